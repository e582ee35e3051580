// The presentation glue's netplay paths on a fake session (the interface is
// a fake, the glue is the real one): the local view is this machine's half
// of the split layout, the desync line prints the interface's input words,
// the barrier stages player 1's pad, and the host frame's netplay input path
// finishes the netplay frame.
#include <gtest/gtest.h>

#include <string>

#include "enhance/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "host/frame_pacing.h"
#include "host/host_frame.h"
#include "host/host_settings.h"
#include "host/load_turbo.h"
#include "host/netplay_glue.h"
#include "host/pad_ext.h"
#include "host/startup_state.h"
#include "tests/frame/frame_clock.h"
#include "tests/frame/netplay_fakes.h"

namespace {

class NetplayGluePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    netplay_fake::reset();
    netplay_fake::answers["psx_netplay_active"] = 1;
    host_settings_reset();
    gpu_init();
    g_headless = true;
  }
};

// A 320 x 240 display at (0, 0) whose last frame was drawn as two halves.
void split_screen_frame(void) {
  gpu_write_gp1(0x08000001u);  // 320 wide, 15-bit
  gpu_write_gp1(0x05000000u);
  gpu_write_gp1(0x06C60260u);
  gpu_write_gp1(0x07040010u);
  gpu_write_gp1(0x03000000u);
  // The drawing area covers the left half, then the right half.
  for (uint32_t half = 0; half < 2; ++half) {
    gpu_write_gp0(0xE3000000u | (half * 160u));
    gpu_write_gp0(0xE4000000u | (239u << 10) | (half * 160u + 159u));
  }
  gpu_vblank_tick();
}

TEST_F(NetplayGluePaths, TheLocalViewIsThisMachinesHalfOfTheSplitLayout) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  for (int slot : {0, 1}) {
    SCOPED_TRACE(slot);
    gpu_ws_set_netplay_local_viewport(1, slot);
    split_screen_frame();
    int lx = 0, lw = 0, ly = 0, lh = 0;
    ASSERT_EQ(ws_local_viewport_layout(&lx, &lw, &ly, &lh), 1);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    int x = -1, y = -1, w = -1, h = -1;
    // Without the interface's local-view request there is none.
    netplay_fake::answers["psx_netplay_local_view"] = 0;
    EXPECT_FALSE(netplay_game_local_view(&info, &x, &y, &w, &h));
    netplay_fake::answers["psx_netplay_local_view"] = 1;
    ASSERT_TRUE(netplay_game_local_view(&info, &x, &y, &w, &h));
    EXPECT_EQ(x, lx - info.display_x);
    EXPECT_EQ(y, ly - info.display_y);
    EXPECT_EQ(w, lw);
    EXPECT_EQ(h, lh);
    EXPECT_EQ(x, slot * 160);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 240);
  }
  // No split layout: no view.
  gpu_ws_set_netplay_local_viewport(0, 0);
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  int x = 0, y = 0, w = 0, h = 0;
  EXPECT_FALSE(netplay_game_local_view(&info, &x, &y, &w, &h));
}

// Player 1 for the barrier's pad: a mod's controller source holding Cross,
// the left stick pushed left.
int cross_held(PSXModControllerState* s) {
  s->buttons = 0xBFFFu;
  s->lx = 10;
  s->ly = 128;
  s->rx = 128;
  s->ry = 128;
  s->analog = 1;
  return 1;
}

TEST_F(NetplayGluePaths, TheBarrierStagesPlayerOnesPadAndPrintsTheDesyncWords) {
  ASSERT_EQ(psx_mod_set_controller_source(0, cross_held), 1);
  netplay_fake::answers["psx_netplay_needs_local_sample"] = 1;
  netplay_fake::answers["psx_netplay_is_running"] = 1;
  netplay_fake::answers["psx_netplay_sim_tick"] = 77;
  // The first pass finds the inputs disagreeing: one line names both words,
  // then the barrier waits and the next pass admits.
  netplay_fake::limited["psx_netplay_input_desync"] = {1, 1};
  netplay_fake::local_word = 0xBFFF0001u;
  netplay_fake::remote_word = 0xFFFF0002u;
  testing::internal::CaptureStdout();
  EXPECT_EQ(netplay_barrier_admit(0), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "velkarion: netplay INPUT desync tick=77 local=bfff0001 remote=ffff0002 \xE2\x80\x94 stalled\n");
  EXPECT_EQ(netplay_fake::count("psx_netplay_stage_local"), 1);
  EXPECT_EQ(netplay_fake::staged.buttons, 0xBFFFu);
  EXPECT_EQ(netplay_fake::staged.lx, 10);
  EXPECT_EQ(netplay_fake::staged.type, 1);
  EXPECT_EQ(netplay_fake::staged.valid, 1);
  psx_mod_set_controller_source(0, nullptr);
}

const LoadTurboInputs kQuietMachine = {
    [] { return 1; }, [] { return 0; }, [] { return 0; }, [] { return 0; }, [] { return 0; },
    [] { return 0; }, [] { return 0u; }, [] {}, [] { return 0; }, [] { return 0; },
    [] { return 0; }, [](bool) {},
};

TEST_F(NetplayGluePaths, ANetplayHostFrameFinishesTheNetplayFrame) {
  load_turbo_set_inputs(&kQuietMachine);
  frame_test::install_fake_pacer_clock();
  host_frame_reset_for_run();
  g_frame_period_ms = 20.0;
  g_guest_frame_period_ms = 20.0;
  for (int active : {1, 0}) {
    SCOPED_TRACE(active);
    netplay_fake::reset();
    netplay_fake::answers["psx_netplay_active"] = active;
    sdl_vblank_present();
    EXPECT_EQ(netplay_fake::count("psx_netplay_finish_frame"), active);
  }
  load_turbo_set_inputs(nullptr);
  frame_pacer_set_clock(nullptr);
}

}  // namespace
