// A guest program through the headless runner (interpreted, decoded and
// reference step) with an SLTI 321 site and a BLTZ site whose addresses come
// from the program's ELF symbols: with widescreen off only x 0..320 is drawn;
// in native-wide 16:9 the triangles in the margins are drawn too.
#include <gtest/gtest.h>

#include <string>

#include <cstdio>

#include "core/gte.h"
#include "gpu/gpu.h"
#include "core/memory.h"
#include "enhance/pgxp.h"
#include "enhance/widescreen.h"
#include "enhance/ws_settings.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "tests/guest/runner/guest_runner.h"
#include "tests/interp/child_run.h"
#include "ws_cull_sites.h"

namespace {

std::string run(bool wide) {
  // nm prints the addresses sign-extended to 64 bits.
  const uint32_t slti[] = {static_cast<uint32_t>(WS_SITE_SLTI)}, bltz[] = {static_cast<uint32_t>(WS_SITE_BLTZ)};
  gpu_ws_set_explicit_cull_sites(nullptr, 0, slti, 1, nullptr, 0);
  gpu_ws_set_branch_cull_sites(bltz, 1, nullptr, 0, nullptr, 0);
  if (wide) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
  }
  const guest_runner::Result r = guest_runner::run_file(VELK_WS_CULL_EXE, 200000000ull, false);
  return r.output + (r.error.empty() ? "" : "error: " + r.error) + " exit " + std::to_string(r.exit_code) +
         " margin " + std::to_string(psx_ws_x_margin());
}

class GuestCull : public ::testing::TestWithParam<int> {};

TEST_P(GuestCull, MarginTrianglesAppearOnlyWhenWide) {
  // x = -60..380 in steps of 20: 0..320 is 17 triangles; margin 53 keeps
  // -40..360, 21 triangles.
  EXPECT_EQ(in_child(GetParam(), [] { return run(false); }), "drawn 00000011\n exit 0 margin 0");
  EXPECT_EQ(in_child(GetParam(), [] { return run(true); }), "drawn 00000015\n exit 0 margin 53");
}

INSTANTIATE_TEST_SUITE_P(Steps, GuestCull, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(i.param ? "decoded" : "reference"); });

// The projected quad: with geometry correction on, the drawn triangle is
// precise and the query answers 2 for the SWC2-stored words; positions moved
// by ADDIU and SW keep their precision only in CPU mode.
std::string run_quad(int cpu_mode) {
  gte_geometry_correction_set(1);
  pgxp_set_cpu_mode(cpu_mode);
  const guest_runner::Result r = guest_runner::run_file(VELK_WS_QUAD_EXE, 200000000ull, false);
  unsigned packet = 0, moved = 0;
  if (std::sscanf(r.output.c_str(), "packet %x moved %x", &packet, &moved) != 2) return "output: " + r.output + r.error;
  auto answers = [](uint32_t p) {
    std::string out;
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t a = p + 8 + 4 * i;
      const uint32_t w = psx_read_word(a);
      const int ix = static_cast<int32_t>((w & 0x7FF) << 21) >> 21, iy = static_cast<int32_t>((w >> 16 & 0x7FF) << 21) >> 21;
      out += std::to_string(pgxp_probe_precise_vertex(a, w, ix, iy));
    }
    return out;
  };
  PGXPStats st{};
  pgxp_get_stats(&st);
  return "packet " + answers(packet) + " moved " + answers(moved) + " tri_precise " +
         std::to_string(st.tri_precise > 0 ? 1 : 0) + " exit " + std::to_string(r.exit_code);
}

class GuestQuad : public ::testing::TestWithParam<int> {};

TEST_P(GuestQuad, ProjectedPositionsArePreciseAndCpuModeCarriesThem) {
  const std::string with_cpu = in_child(GetParam(), [] { return run_quad(1); });
  EXPECT_EQ(with_cpu, "packet 222 moved 222 tri_precise 1 exit 0");
  const std::string without = in_child(GetParam(), [] { return run_quad(0); });
  EXPECT_EQ(without.substr(0, 11), "packet 222 ") << without;
  EXPECT_EQ(without.find("moved 2"), std::string::npos) << without;
  EXPECT_NE(without.find("tri_precise 1 exit 0"), std::string::npos) << without;
}

INSTANTIATE_TEST_SUITE_P(Steps, GuestQuad, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(i.param ? "decoded" : "reference"); });

// The HUD in the last slot of a DMA-sent list: the prepass run by the DMA
// finds it and the GPU front squashes it toward the right edge (x 280..299
// becomes 290..304) in scaled 16:9 with automatic UI squash; without
// widescreen it stays where the game put it.
std::string run_hud(bool squash) {
  gpu_init();  // the software renderer draws into VRAM
  if (squash) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_auto_ui_squash(1);
  }
  const guest_runner::Result r = guest_runner::run_file(VELK_WS_HUD_EXE, 200000000ull, false);
  std::string row;
  for (uint32_t x = 276; x < 308; ++x) row += gpu_vram_peek(x, 12) != 0 ? '#' : '.';
  return r.output + row + " items " + std::to_string(ws_ui_prepass_count);
}

class GuestHud : public ::testing::TestWithParam<int> {};

TEST_P(GuestHud, LastSlotInterfaceIsPlacedByTheDmaPrepass) {
  EXPECT_EQ(in_child(GetParam(), [] { return run_hud(false); }), "sent\n....####################........ items 0");
  EXPECT_EQ(in_child(GetParam(), [] { return run_hud(true); }), "sent\n..............###############... items 1");
}

INSTANTIATE_TEST_SUITE_P(Steps, GuestHud, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(i.param ? "decoded" : "reference"); });

}  // namespace
