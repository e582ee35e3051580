// State shared by the precise-vertex tracker's units: the value shadow of
// guest memory and of the CPU and GTE registers, the generation that makes
// values stale, the switches and the counters.
#pragma once

#include <cstdint>

#include "enhance/pgxp.h"

namespace pgxp_internal {

// The exact real value of which a register's integer is a rounded form.
struct PGXPScalar {
  double value;
  int32_t integer;
  uint32_t generation;  // 0 = stale
};

// Main array: RAM (mirrors folded) at 0, the mod GPU-DMA window at 0x200000,
// the mod memory arena at 0x400000. The scratchpad has its own 256 entries,
// numbered after the main ones for the checkpoint bitmap.
constexpr uint32_t kMainEntries = 0x440000;
constexpr uint32_t kScratchEntries = 256;
constexpr uint32_t kScratchBitBase = kMainEntries;
constexpr uint32_t kHi = 32;
constexpr uint32_t kLo = 33;

extern PGXPValue* g_main;  // null until the first enable
extern PGXPValue g_scratch[kScratchEntries];
extern PGXPValue g_cpu[34];
extern PGXPValue g_gte_data[32];
extern PGXPValue g_gte_ctrl[32];
extern PGXPScalar g_cpu_s[34];
extern PGXPScalar g_gte_data_s[32];
extern PGXPScalar g_gte_ctrl_s[32];

extern uint32_t g_gen;   // never 0
extern int g_enabled;
extern int g_suppress;   // suppression depth
extern int g_deferred_invalidate;
extern int g_active;     // g_enabled && g_suppress == 0

extern int g_cpu_mode;
extern int g_projection_tracking;
extern int g_position_fallback;
extern int g_preserve_projection;
extern int g_culling;
extern float g_tolerance;

extern PGXPStats g_stats;
extern int g_checkpoint_depth;

inline bool current(const PGXPValue& v) { return v.generation == g_gen; }
inline bool scalar_usable(const PGXPScalar& s, uint32_t v) {
  return s.generation == g_gen && s.integer == static_cast<int32_t>(v);
}
inline void set_plain(PGXPValue* v, uint32_t word) {
  *v = PGXPValue{};
  v->word = word;
  v->generation = g_gen;
}
inline void set_scalar(PGXPScalar* s, double value, uint32_t integer) {
  s->value = value;
  s->integer = static_cast<int32_t>(integer);
  s->generation = g_gen;
}

// Shadow entry of a guest address (null: none). The write-side form logs the
// entry for an open checkpoint before the caller may change it.
PGXPValue* ptr_r(uint32_t addr);
PGXPValue* ptr_w(uint32_t addr);
// Entry number for the checkpoint bitmap of an entry ptr_r returned.
uint32_t entry_bit(const PGXPValue* e);

// A 16-bit register value read as a real number from its entry: current,
// holding exactly v with both halves valid and y equal to v's high half; the
// value is x / 65536, plus 65536 for v in 0x8000..0xFFFF.
inline bool scalar_view(const PGXPValue& e, uint32_t v, double* out) {
  if (!current(e) || e.word != v) return false;
  if ((e.flags & (PGXP_VALID_X | PGXP_VALID_Y)) != (PGXP_VALID_X | PGXP_VALID_Y)) return false;
  if (!(v <= 0xFFFF || static_cast<int32_t>(v) == static_cast<int16_t>(v & 0xFFFF))) return false;
  if (static_cast<uint32_t>(e.y) != (v & 0xFFFF0000u)) return false;
  *out = e.x / 65536.0 + ((v >= 0x8000 && v <= 0xFFFF) ? 65536.0 : 0.0);
  return true;
}

// Makes every value stale (deferred while suppressed).
void bump_generation();
// Sets g_active from the switches.
inline void refresh_active() { g_active = (g_enabled != 0 && g_suppress == 0) ? 1 : 0; }

// Re-reads a current value under a possibly different word: a half that
// changed loses its precision and the depth.
void validate(PGXPValue* v, uint32_t word);
// 0 accept, 1 integer mismatch, 2 outside tolerance.
int accept(int32_t px, int32_t py, int ix, int iy, uint32_t word, uint16_t flags);
// The integer test of one half: px against ix, with the half's neighbour flag
// and the half's 16 bits (for the preserve window).
bool half_passes(int32_t px, int ix, uint16_t half, bool neighbour);

// Checkpoint logging of one entry before it changes (pgxp_session.cpp).
void checkpoint_log(PGXPValue* e, uint32_t bit);
void checkpoint_mark_lossy();
// Allocates the store ring (first enable); false when it failed.
void store_ring_allocate();
void store_ring_note(uint32_t addr, uint32_t value, uint8_t opcode, uint8_t src_reg, const PGXPValue* src,
                     const PGXPValue* result);

}  // namespace pgxp_internal
