// The GTE's quick paths against its exact ones, through the entry points
// the interpreter and compiled code call.
//
// Register writes: a write to a register file in read form changes only its
// register and the words derived from it; the same write to the same file
// marked as not in read form (LZCR 0) first repairs the whole file. Both
// must leave the same 64 words.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/gte.h"

namespace {

// Values at the edges of every register's form: sign and zero extension of
// 16 bits, the ORGB clamp, LZCS with either sign and zero.
constexpr uint32_t kEdgeValues[] = {
    0x00000000u, 0x00000001u, 0x00007FFFu, 0x00008000u, 0x0000FFFFu, 0x00010000u, 0x00000F7Fu,
    0x00000F80u, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFF8000u, 0x12345678u, 0xEDCBA987u,
};

// A register file in read form with a different word in every register,
// made by writes through the entry points from a cleared record.
CPUState read_form_file(uint32_t seed) {
  CPUState ctx{};
  uint32_t x = seed;
  for (uint8_t r = 0; r < 32; ++r) {
    x = x * 1103515245u + 12345u;
    gte_write_ctrl(&ctx, r, x ^ (x >> 7));
  }
  for (uint8_t r = 0; r < 32; ++r) {
    x = x * 1103515245u + 12345u;
    gte_write_data(&ctx, r, x ^ (x >> 11));
  }
  return ctx;
}

std::string first_difference(const CPUState& got, const CPUState& want) {
  for (int i = 0; i < 32; ++i) {
    if (got.cop2_data[i] != want.cop2_data[i]) return "data " + std::to_string(i);
    if (got.cop2_ctrl[i] != want.cop2_ctrl[i]) return "control " + std::to_string(i);
  }
  return "";
}

TEST(GteQuickWrites, EveryRegisterWrittenQuicklyEqualsTheWriteAfterAFullRepair) {
  for (const uint32_t seed : {1u, 77u, 0xBEEFu}) {
    const CPUState base = read_form_file(seed);
    ASSERT_NE(base.cop2_data[31], 0u);
    for (const bool ctrl : {false, true}) {
      for (uint8_t r = 0; r < 32; ++r) {
        for (const uint32_t v : kEdgeValues) {
          CPUState quick = base;
          CPUState exact = base;
          exact.cop2_data[31] = 0;  // not in read form: the full repair runs first
          if (ctrl) {
            gte_write_ctrl(&quick, r, v);
            gte_write_ctrl(&exact, r, v);
          } else {
            gte_write_data(&quick, r, v);
            gte_write_data(&exact, r, v);
          }
          EXPECT_EQ(first_difference(quick, exact), "")
              << (ctrl ? "CTC2 " : "MTC2 ") << int(r) << " = 0x" << std::hex << v << " seed " << seed;
          for (uint8_t k = 0; k < 32; ++k) {
            ASSERT_EQ(gte_read_data(&quick, k), gte_read_data(&exact, k)) << "MFC2 " << int(k);
            ASSERT_EQ(gte_read_ctrl(&quick, k), gte_read_ctrl(&exact, k)) << "CFC2 " << int(k);
          }
        }
      }
    }
  }
}

}  // namespace
