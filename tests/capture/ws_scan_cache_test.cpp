// The interpreter's scanner caches answer a hit from the live instruction
// word alone: the scan window is copied only on a miss (a new address, a
// changed word, or a code generation moved on by new code), and the
// clamp-site setter answers the number it installed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "interp/draw_distance.h"
#include "interp/ws_interp.h"

extern "C" int ws_backdrop_verdict(uint32_t pc, int* kind, int* magnitude);

namespace {

uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, int imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (static_cast<uint32_t>(imm) & 0xFFFF);
}
uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}

// The game's parallax computation with its two uses (immediates 100, 160).
std::vector<uint32_t> parallax() {
  return {i_type(0x0F, 0, 8, 0x6666), i_type(0x0D, 8, 8, 0x6667), i_type(0x0F, 0, 9, 0x1F80),
          i_type(0x21, 9, 10, 0x0176), r_type(8, 10, 0, 0, 0x18), 0, r_type(0, 0, 11, 0, 0x10),
          r_type(0, 11, 12, 5, 0x03), i_type(0x09, 12, 13, 100), i_type(0x09, 12, 14, 160), 0};
}

class ScanCache : public ::testing::Test {
 protected:
  void SetUp() override { memory_init("/dev/zero"); }
  static void place(uint32_t addr, const std::vector<uint32_t>& words) {
    std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFFu), words.data(), words.size() * 4);
  }
};

TEST_F(ScanCache, AHitCopiesNoWindow) {
  place(0x80100000u, parallax());
  const uint32_t site = 0x80100000u + 8 * 4;
  int kind = 0, mag = 0;
  uint64_t copies = ws_interp_window_copies();
  EXPECT_EQ(ws_backdrop_verdict(site, &kind, &mag), 1);
  EXPECT_EQ(ws_interp_window_copies(), copies + 1) << "the first visit scans";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ws_backdrop_verdict(site, &kind, &mag), 1);
  EXPECT_EQ(ws_interp_window_copies(), copies + 1) << "same pc, same word: no copy";
  EXPECT_EQ(mag, 60);

  // New code somewhere moves the generation on: the next visit scans again.
  dirty_ram_mark_executable_range(0x20000, 4);
  EXPECT_EQ(ws_backdrop_verdict(site, &kind, &mag), 1);
  EXPECT_EQ(ws_interp_window_copies(), copies + 2);
  // A changed word at the address scans at once.
  place(site, {i_type(0x09, 12, 13, 40)});
  EXPECT_EQ(ws_backdrop_verdict(site, &kind, &mag), 1);
  EXPECT_EQ(ws_interp_window_copies(), copies + 3);
  EXPECT_EQ(mag, 120);

  // The cull scanners share the rule.
  copies = ws_interp_window_copies();
  ws_cull_site(0x80100010u);
  ws_cull_site(0x80100010u);
  ws_cull_bltz_site(0x80100010u);
  ws_cull_bltz_site(0x80100010u);
  EXPECT_EQ(ws_interp_window_copies(), copies + 2) << "one scan per scanner";
  // Outside RAM there is nothing to scan.
  EXPECT_EQ(ws_cull_site(0x1F801000u), 0);
  EXPECT_EQ(ws_backdrop_verdict(0xBFC00000u, &kind, &mag), 0);
  EXPECT_EQ(ws_interp_window_copies(), copies + 2);
}

TEST(ClampSites, TheSetterAnswersTheNumberInstalled) {
  std::vector<PsxDrawDistanceClamp> sites;
  for (uint32_t i = 0; i < 300; ++i) sites.push_back({0x80020000u + 4 * i, 0x24420001u, 2, 100});
  EXPECT_EQ(psx_draw_distance_set_clamp_sites(nullptr, 3), 0);
  EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), 0), 0);
  EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), 5), 5);
  EXPECT_EQ(psx_draw_distance_clamp_site_count(), 5);
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), 300), 256) << "the cap";
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(psx_draw_distance_clamp_site_count(), 256);
}

}  // namespace
