// The host frame's netplay steps on a fake session: the callback's tail
// (admission, catch-up, pacing after presenting), the presentation step's
// re-simulation holds, the local and split views of a real SDL window, the
// presenter chosen for each view, and the session exits of the event drain.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/scheduler.h"
#include "gpu/gpu.h"
#include "host/frame_pacing.h"
#include "host/host_events.h"
#include "host/host_frame.h"
#include "host/host_objects.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/load_turbo.h"
#include "host/present_shot.h"
#include "host/present_step.h"
#include "host/sdl/sdl_adapter.h"
#include "host/startup_state.h"
#include "host/window_setup.h"
#include "tests/frame/frame_clock.h"
#include "tests/frame/frame_fixtures.h"
#include "tests/frame/netplay_fakes.h"
#include "tests/support/disc_builder.h"
#include "tests/support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

// Step names in the order the host frame reports them through g_host_frame_step_note. Tests look
// for a name here to learn whether a step ran, so the list must be cleared before each frame under
// examination.
std::vector<std::string> g_steps;
void record(const char* step) { g_steps.push_back(step); }

// A started machine that never loads, plays no movie and has no boot turbo. Load turbo therefore
// stays out of the way, and a missing pacing step can only come from the netplay conditions under
// test. The entries are positional, as in any aggregate initialiser.
const LoadTurboInputs kQuietMachine = {
    [] { return 1; }, [] { return 0; }, [] { return 0; }, [] { return 0; }, [] { return 0; },
    [] { return 0; }, [] { return 0u; }, [] {}, [] { return 0; }, [] { return 0; },
    [] { return 0; }, [](bool) {},
};

bool has(const std::vector<std::string>& steps, const char* s) {
  for (const auto& x : steps) {
    if (x == s) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The callback's netplay tail, without a window.

class Tail : public ::testing::Test {
 protected:
  // The fakes are reset before the session is marked active, since the reset drops earlier
  // answers. The step note, the quiet inputs and the fake pacer clock are in place before
  // host_frame_reset_for_run, so no test waits on real time.
  void SetUp() override {
    netplay_fake::reset();
    netplay_fake::answers["psx_netplay_active"] = 1;
    host_settings_reset();
    gpu_init();
    g_headless = false;
    g_steps.clear();
    g_host_frame_step_note = record;
    load_turbo_set_inputs(&kQuietMachine);
    frame_test::install_fake_pacer_clock();
    host_frame_reset_for_run();
    g_frame_period_ms = 20.0;
    g_guest_frame_period_ms = 20.0;
    g_low_latency_input = 0;
    g_return_to_lobby_req = 0;
  }
  // The hooks are global pointers into this file and its helpers, so they are taken out for the
  // tests that follow.
  void TearDown() override {
    g_host_frame_step_note = nullptr;
    load_turbo_set_inputs(nullptr);
    frame_pacer_set_clock(nullptr);
    g_return_to_lobby_req = 0;
  }
};

// Runs the whole callback once per row and checks three separate outcomes: whether the frame was
// admitted, whether it used up catch-up budget, and whether it was paced. Only the return to the
// lobby prevents admission; the other reasons not to wait still admit the frame.
TEST_F(Tail, AdmitsThenPacesAfterPresentingUnlessTheFrameMustNotWait) {
  struct Case {
    const char* name;
    bool headless, lobby, resim, tip, depth24;
    int budget;
    bool admit, catchup, pace;
  };
  const Case cases[] = {
      {"plain", false, false, false, false, false, 0, true, false, true},
      {"speed-skipped (headless)", true, false, false, false, false, 0, true, false, false},
      {"return to lobby", false, true, false, false, false, 0, false, false, false},
      {"resimulating", false, false, true, false, false, 0, true, false, false},
      {"tip holding", false, false, false, true, false, 0, true, false, false},
      {"catch-up budget", false, false, false, false, false, 2, true, true, false},
      {"catch-up budget, 24-bit", false, false, false, false, true, 2, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeroes the call counts so that each row can expect exact numbers. It also drops the answers,
    // so the session has to be made active again.
    netplay_fake::reset();
    netplay_fake::answers["psx_netplay_active"] = 1;
    netplay_fake::answers["psx_netplay_is_resimulating"] = c.resim;
    netplay_fake::answers["psx_netplay_rb_tip_holding"] = c.tip;
    netplay_fake::answers["psx_netplay_catchup_budget"] = c.budget;
    g_headless = c.headless;
    g_return_to_lobby_req = c.lobby ? 1 : 0;
    // GP1(08h) sets the display mode, and bit 4 selects 24-bit colour. The word is 0x08000001 for
    // a 15-bit row and 0x08000011 for a 24-bit one.
    gpu_write_gp1(0x08000001u | (c.depth24 ? 0x10u : 0u));
    g_steps.clear();
    sdl_vblank_present();
    EXPECT_EQ(has(g_steps, "netplay_admit"), c.admit);
    EXPECT_EQ(netplay_fake::count("netplay_barrier_admit"), c.admit ? 1 : 0);
    // Expected in every row, the lobby return included, so the flush does not depend on admission
    // or pacing.
    EXPECT_EQ(netplay_fake::count("psx_netplay_rb_flush_resume"), 1);
    // A budget alone is not enough: with 2 frames of budget a 15-bit frame consumes one and skips
    // pacing, while a 24-bit frame consumes none and is paced as usual.
    EXPECT_EQ(netplay_fake::count("psx_netplay_catchup_consume_frame"), c.catchup ? 1 : 0);
    EXPECT_EQ(has(g_steps, "netplay_pace"), c.pace);
    // The body itself never paces a netplay frame.
    EXPECT_FALSE(has(g_steps, "pace"));
  }
}

TEST_F(Tail, WithoutNetplayTheTailDoesNothing) {
  netplay_fake::answers["psx_netplay_active"] = 0;
  sdl_vblank_present();
  EXPECT_EQ(netplay_fake::count("netplay_barrier_admit"), 0);
  EXPECT_EQ(netplay_fake::count("psx_netplay_rb_flush_resume"), 0);
  EXPECT_FALSE(has(g_steps, "netplay_pace"));
  // Without a session the body paces the frame under the name "pace"; with one, pacing moves to
  // the tail as "netplay_pace". Exactly one of the two may wait for a frame.
  EXPECT_TRUE(has(g_steps, "pace"));
}

// ---------------------------------------------------------------------------
// The presenter chosen for a displayed frame.

PresentFacts facts(bool gl, bool fbo, bool vk) {
  // A base frame that each case alters. The width is odd on purpose of the split cases: 321 halves
  // to 160, so the right half starts at column 161 and a rounding mistake would show.
  PresentFacts f{};
  f.info.display_x = 64;
  f.info.display_y = 8;
  f.info.width = 321;
  f.info.height = 224;
  f.gl_active = gl;
  f.gl_fbo_present = fbo;
  f.vk_active = vk;
  f.width = 321;
  f.picture_h = 224;
  // Has to be set explicitly, because the zero from the initialiser is a valid slot and would make
  // every case a split view.
  f.slot = -1;
  return f;
}

TEST(PresentRoute, EachViewGoesToItsPresenter) {
  struct Case {
    const char* name;
    PresentFacts f;
    PresentRoute want;
  };
  // Each push_back copies f, so the later edits of the same f do not reach the rows already
  // stored.
  std::vector<Case> cases;
  {
    PresentFacts f = facts(true, false, false);
    f.local = true;
    // The view is relative to the display origin: 64 + 10 = 74 and 8 + 20 = 28 in VRAM.
    f.view = {10, 20, 100, 50};
    cases.push_back({"OpenGL local view from VRAM", f, {PresentRouteKind::kGlVram, 74, 28, 100, 50, 1}});
  }
  {
    PresentFacts f = facts(true, false, false);
    f.slot = 1;
    cases.push_back({"OpenGL split slot 1: the right half", f, {PresentRouteKind::kGlVram, 64 + 161, 8, 160, 224, 0}});
    f.slot = 0;
    cases.push_back({"OpenGL split slot 0: the left half", f, {PresentRouteKind::kGlVram, 64, 8, 160, 224, 0}});
  }
  {
    PresentFacts f = facts(true, false, false);
    f.slot = 1;
    f.wide_split = true;
    f.wide = true;
    f.width = 426;
    // In the wide split the x comes from split_base_x, 160, instead of display_x, 64, and the
    // width stays 426 although a slot is set. Without the split, the wide picture goes back to x
    // 64.
    f.split_base_x = 160;
    cases.push_back({"OpenGL wide split", f, {PresentRouteKind::kGlWide, 160, 8, 426, 224, 0}});
    f.slot = -1;
    f.wide_split = false;
    cases.push_back({"OpenGL wide", f, {PresentRouteKind::kGlWide, 64, 8, 426, 224, 0}});
  }
  {
    PresentFacts f = facts(true, false, false);
    f.projection = true;
    cases.push_back({"OpenGL from VRAM", f, {PresentRouteKind::kGlVram, 64, 8, 321, 224, 1}});
    // 24-bit colour outranks the VRAM route that the same facts gave one row earlier; the
    // rectangle is then all zero.
    f.depth24 = true;
    cases.push_back({"OpenGL 24-bit: CPU picture", f, {PresentRouteKind::kCpu, 0, 0, 0, 0, 0}});
  }
  cases.push_back({"OpenGL with its own frame buffer", facts(true, true, false), {PresentRouteKind::kCpu, 0, 0, 0, 0, 0}});
  {
    PresentFacts f = facts(false, false, true);
    cases.push_back({"Vulkan from VRAM", f, {PresentRouteKind::kVkVram, 64, 8, 321, 224, 0}});
    f.wide = true;
    cases.push_back({"Vulkan wide", f, {PresentRouteKind::kVkWide, 64, 8, 321, 224, 0}});
    f.wide = false;
    f.depth24 = true;
    f.native43 = true;
    // Differs from info.height, 224, so the row shows that the expected height of 240 follows
    // picture_h.
    f.picture_h = 240;
    cases.push_back({"Vulkan 24-bit", f, {PresentRouteKind::kVkCpu24, 0, 0, 321, 240, 1}});
    f = facts(false, false, true);
    // The same slot that OpenGL cuts straight out of VRAM goes through the CPU picture under
    // Vulkan.
    f.slot = 0;
    cases.push_back({"Vulkan split: CPU picture", f, {PresentRouteKind::kCpu, 0, 0, 0, 0, 0}});
  }
  cases.push_back({"SDL presenter", facts(false, false, false), {PresentRouteKind::kCpu, 0, 0, 0, 0, 0}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PresentRoute r = present_route(c.f);
    EXPECT_EQ(int(r.kind), int(c.want.kind));
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.w, c.want.w);
    EXPECT_EQ(r.h, c.want.h);
    EXPECT_EQ(r.flag43, c.want.flag43);
  }
}

// ---------------------------------------------------------------------------
// Holds and views on a real window with SDL's software renderer.

using frame_test::Png;

// The presentation step alone on a real window, with the netplay fakes
// reset and the test pattern drawn.
class NetplayWindow : public frame_test::SoftwareWindow {
 protected:
  // The fakes are cleared before the window is set up, so that no answer from an earlier test is
  // seen during setup. The pattern comes last because it needs the initialised fixture.
  void SetUp() override {
    netplay_fake::reset();
    SoftwareWindow::SetUp();
    draw_pattern();
  }
  // Drops the result, so tests that care whether a frame was shown or held call host_present_frame
  // themselves.
  void present() override { host_present_frame(); }
};

// The rows share one watermark, the highest tick shown so far, so their order matters. Tick 5
// raises it, which holds the second 5 and the 4, and 6 passes again. The movie row has catch-up
// set too, so a movie hold outranks catch-up; catch-up in turn shows the invalid tick and even
// tick 0, which is behind.
TEST_F(NetplayWindow, ResimulationShowsOnlyFramesPastTheLastPresentedTick) {
  netplay_fake::answers["psx_netplay_is_resimulating"] = 1;
  struct Step {
    const char* name;
    long long tick;
    bool media, catchup;
    bool live;
  };
  const Step steps[] = {
      {"tick 5 is new", 5, false, false, true},
      {"tick 5 again is held", 5, false, false, false},
      {"tick 4 is behind", 4, false, false, false},
      {"tick 6 is new", 6, false, false, true},
      {"a movie holds even a new tick", 7, true, true, false},
      {"an invalid tick is held", 0xFFFFFFFFll, false, false, false},
      {"unless the catch-up shows it live", 0xFFFFFFFFll, false, true, true},
      {"tick 0 with catch-up", 0, false, true, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    netplay_fake::answers["psx_netplay_sim_tick"] = s.tick;
    netplay_fake::answers["psx_netplay_rb_fmv_media_active"] = s.media;
    netplay_fake::glue.catchup_live = s.catchup;
    // The counters run on through all rows, so each row compares the difference. A frame must
    // either be noted as presented or hold the last tick, never both.
    const int holds = netplay_fake::count("netplay_hold_last_present_tick");
    const int presents = netplay_fake::count("netplay_note_present");
    EXPECT_EQ(host_present_frame(), s.live);
    EXPECT_EQ(netplay_fake::count("netplay_note_present") - presents, s.live ? 1 : 0);
    EXPECT_EQ(netplay_fake::count("netplay_hold_last_present_tick") - holds, s.live ? 0 : 1);
  }
}

// Tick 9 is shown live, outside re-simulation, and must still count as presented. When
// re-simulation reaches 9 again it is held, and 10 is the first new one.
TEST_F(NetplayWindow, LiveFramesRaiseTheWatermarkOutsideResimulation) {
  netplay_fake::answers["psx_netplay_sim_tick"] = 9;
  EXPECT_TRUE(host_present_frame());
  netplay_fake::answers["psx_netplay_is_resimulating"] = 1;
  netplay_fake::answers["psx_netplay_sim_tick"] = 9;
  EXPECT_FALSE(host_present_frame());
  netplay_fake::answers["psx_netplay_sim_tick"] = 10;
  EXPECT_TRUE(host_present_frame());
}

TEST_F(NetplayWindow, ALocalViewShowsOnlyItsRectangle) {
  netplay_fake::glue.local = true;
  netplay_fake::glue.view_x = 160;
  netplay_fake::glue.view_y = 0;
  netplay_fake::glue.view_w = 160;
  netplay_fake::glue.view_h = 224;
  Png png;
  ASSERT_TRUE(shot(&png));
  // The blue right half fills the whole logical width.
  EXPECT_EQ(png.at(20, 240), 0x0000F8u);
  // Probes near both edges: if the view were shown at its original place and size, the left probe
  // would not be blue.
  EXPECT_EQ(png.at(620, 240), 0x0000F8u);
  // The fake counts only crops it carries out, so zero means that no slot crop was applied on top
  // of the local view.
  EXPECT_EQ(netplay_fake::count("crop_present_to_netplay_local_viewport"), 0);
}

TEST_F(NetplayWindow, ASplitSlotIsCroppedToItsHalf) {
  for (int slot : {0, 1}) {
    SCOPED_TRACE(slot);
    netplay_fake::glue.slot = slot;
    Png png;
    ASSERT_TRUE(shot(&png));
    // The pattern is red on the left and blue on the right. The chosen half is stretched over the
    // full width, so both probes must show the same colour.
    const uint32_t want = slot == 0 ? 0xF80000u : 0x0000F8u;
    EXPECT_EQ(png.at(20, 240), want);
    EXPECT_EQ(png.at(620, 240), want);
  }
  EXPECT_EQ(netplay_fake::count("crop_present_to_netplay_local_viewport"), 2);
}

TEST_F(NetplayWindow, WithoutAViewThePictureIsWhole) {
  Png png;
  ASSERT_TRUE(shot(&png));
  EXPECT_EQ(png.at(100, 240), 0xF80000u);
  EXPECT_EQ(png.at(540, 240), 0x0000F8u);
  EXPECT_EQ(netplay_fake::count("netplay_note_present"), 1);
}

// ---------------------------------------------------------------------------
// The event drain ends a netplay session through the session's own exit.

// Only a display and SDL's events: the session exit ends the process, so the
// fixture keeps nothing that only a destructor would remove.
class NetplayExits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.started()) << xvfb_.error();
    ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO)) << sdl::GetError();
    netplay_fake::reset();
    host_settings_reset();
    host_events_reset();
    g_headless = false;
  }
  // xvfb_ is a member and is destroyed after this runs, so SDL shuts down while its display still
  // exists.
  void TearDown() override { sdl::Quit(); }
  xvfb::XvfbDisplay xvfb_{320, 240};
};

TEST_F(NetplayExits, EscapeAndWindowCloseEndTheSession) {
  // In this style googletest starts the test binary again for each death test, so the child builds
  // its own display and SDL state instead of inheriting them through a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  netplay_fake::answers["psx_netplay_active"] = 1;
  // The exit code 3 and the text both come from the fake netplay_soft_exit, so a match proves that
  // the drain reached the session's exit, and with which reason.
  EXPECT_EXIT(
      {
        sdl::Event e{};
        e.type = sdl::EVENT_KEY_DOWN;
        e.key.key = sdl::KEY_ESCAPE;
        sdl::PushEvent(&e);
        drain_host_events();
      },
      ::testing::ExitedWithCode(3), "netplay_soft_exit netplay_escape");
  // The Escape event above was pushed in a child process only, so this queue holds nothing of it
  // and the quit event is tested by itself.
  EXPECT_EXIT(
      {
        sdl::Event e{};
        e.type = sdl::EVENT_QUIT;
        sdl::PushEvent(&e);
        drain_host_events();
      },
      ::testing::ExitedWithCode(3), "netplay_soft_exit sdl_window_close");
}

}  // namespace
