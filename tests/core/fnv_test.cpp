/*
 * Checks the 64-bit FNV-1a hash against known values and confirms that hashing in pieces matches
 * one pass.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/fnv.h"

TEST(Fnv1a64, SystemInitialValueAndChaining) {
  EXPECT_EQ(psx_fnv1a64("", 0), 0x14650FB0739D0383ull);
  // One byte by hand: (init ^ 'a') * prime.
  EXPECT_EQ(psx_fnv1a64("a", 1), (0x14650FB0739D0383ull ^ 0x61) * 0x100000001B3ull);
  const char* text = "velkarion packet tag";
  uint64_t whole = psx_fnv1a64(text, std::strlen(text));
  uint64_t part = psx_fnv1a64_update(PSX_FNV1A64_INIT, text, 5);
  // The first result seeds the second call: 5 bytes, then the remaining 15 of 20.
  part = psx_fnv1a64_update(part, text + 5, std::strlen(text) - 5);
  EXPECT_EQ(whole, part);
  EXPECT_NE(whole, psx_fnv1a64("velkarion packet taG", std::strlen(text)));
}
