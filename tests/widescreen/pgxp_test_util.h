// Helpers shared by the precision tests: shadow entries seeded directly.
#pragma once

#include <cstdint>

#include "enhance/pgxp_internal.h"
#include "tests/core/gte_test_util.h"

namespace pgxp_test {

using namespace gte_test;

// Writes a memory shadow entry with the given contents in the current
// generation (nothing for an address without an entry).
inline void seed_raw(uint32_t addr, uint32_t word, int32_t x, int32_t y, int16_t z, uint16_t flags) {
  PGXPValue* e = pgxp_internal::ptr_w(addr);
  if (e == nullptr) return;
  *e = PGXPValue{};
  e->x = x;
  e->y = y;
  e->z = z;
  e->flags = flags;
  e->word = word;
  e->generation = pgxp_internal::g_gen;
}

// A complete precise position (with depth when z is not 0) plus extra flags.
inline void seed_word(uint32_t addr, uint32_t word, int32_t x, int32_t y, int16_t z, uint16_t extra = 0) {
  seed_raw(addr, word, x, y, z,
           static_cast<uint16_t>(PGXP_VALID_X | PGXP_VALID_Y | (z != 0 ? PGXP_VALID_Z : 0) | extra));
}

// The memory shadow entry of an address (null: none).
inline const PGXPValue* entry(uint32_t addr) { return pgxp_internal::ptr_r(addr); }
inline bool live(const PGXPValue& v) { return v.generation == pgxp_internal::g_gen; }

}  // namespace pgxp_test
