// The host control API and the mod setters: what each setter accepts, what
// a rejection leaves unchanged, the widescreen projection they end in, the
// save-slot submission and the in-game menu queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/debug_fmv_config.h"
#include "host/frame_services.h"
#include "host/host_api.h"
#include "host/host_frame.h"
#include "host/host_settings.h"
#include "host/mod_owned.h"
#include "host/netplay_glue.h"
#include "host/settings_apply.h"
#include "host/startup_state.h"
#include "host/ws_projection.h"
#include "tests/hostapi/host_api_fakes.h"

using hostapi_test::calls;
using hostapi_test::world;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

// Base of the tests here. The settings under test are globals that outlive a test, so each test
// has to start from the same values.
class HostApi : public ::testing::Test {
 protected:
  // The fakes go in last, which leaves the call log empty when the test body begins, whatever the
  // resets did before.
  void SetUp() override {
    host_settings_reset();
    ws_projection_reset();
    g_ws_adaptive_view = 0;
    g_ws_adaptive_max_num = 16;
    g_ws_adaptive_max_den = 9;
    // -1 lets a test tell an untouched override from a stored 0: disc speed (0,256), for instance,
    // stores 0 as its divisor.
    g_mod_disc_speed_divisor = -1;
    g_mod_disc_instant_rate = -1;
    g_mod_texfilter = -1;
    g_mod_native_vblank_rate = 0;
    // 20 ms differs from the period of 60 FPS, about 16.67 ms, so a change made by a rate setter
    // is visible.
    g_guest_frame_period_ms = 20.0;
    g_frame_period_ms = 20.0;
    g_game_menu = nullptr;
    hostapi_test::install_fakes();
  }
  // The menu test registers hooks through a global pointer; clearing it keeps them from reaching
  // the next test.
  void TearDown() override {
    hostapi_test::remove_fakes();
    g_game_menu = nullptr;
  }
};

// Compares the whole text of an entry and ignores its position. Tests that care about order
// compare calls() or calls().back() instead.
bool saw(const std::string& call) {
  for (const std::string& c : calls())
    if (c == call) return true;
  return false;
}

// ---- Display aspect ------------------------------------------------------------

struct AspectCase {
  const char* name;
  // Selects which of the two setters the row goes through.
  bool adaptive;
  uint32_t num, den;
  int result;
  const char* line;  // on stdout when accepted, on stderr when rejected
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const AspectCase& c, std::ostream* os) { *os << c.name; }

// Deriving from HostApi gives each row of the table its own SetUp and TearDown, so no row sees the
// globals left by another.
class AspectSetters : public HostApi, public ::testing::WithParamInterface<AspectCase> {};

TEST_P(AspectSetters, AcceptOrRejectWithTheirLine) {
  const AspectCase& c = GetParam();
  // A known starting aspect, which a rejected row must leave in place.
  g_video_aspect_num = 4;
  g_video_aspect_den = 3;
  // Both streams are captured so that a row also proves the other stream stayed silent. GoogleTest
  // allows one capture per stream at a time, so each must be fetched before the next begins.
  CaptureStdout();
  CaptureStderr();
  const int r = c.adaptive ? psx_mod_set_adaptive_display_aspect(c.num, c.den)
                           : psx_mod_set_fixed_display_aspect(c.num, c.den);
  const std::string out = GetCapturedStdout();
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(r, c.result);
  if (c.result == 1) {
    EXPECT_EQ(out, std::string(c.line) + "\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(g_ws_adaptive_view, c.adaptive ? 1 : 0);
    // An adaptive aspect is stored as the upper limit, not as the current aspect: 21:9 goes into
    // the max pair while the printed line still says initial 4:3. The pair 0:0 is stored as it is
    // and stands for no limit.
    if (c.adaptive) {
      EXPECT_EQ(g_ws_adaptive_max_num, int(c.num));
      EXPECT_EQ(g_ws_adaptive_max_den, int(c.den));
    } else {
      EXPECT_EQ(g_video_aspect_num, int(c.num));
      EXPECT_EQ(g_video_aspect_den, int(c.den));
    }
  } else {
    EXPECT_EQ(err, std::string(c.line) + "\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(g_video_aspect_num, 4);
    EXPECT_EQ(g_video_aspect_den, 3);
    EXPECT_EQ(g_ws_adaptive_view, 0);
    EXPECT_EQ(g_ws_adaptive_max_num, 16);
    EXPECT_EQ(g_ws_adaptive_max_den, 9);
  }
}

// The rejected rows are narrower than 4:3 (5:4 is 1.25 against 1.33) or have a zero width. 0:0 is
// the special case: refused as a fixed aspect, accepted as an adaptive one. The row names become
// part of the test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, AspectSetters,
    ::testing::Values(
        AspectCase{"fixed_4_3", false, 4, 3, 1, "velkarion: mod selected fixed display aspect 4:3"},
        AspectCase{"fixed_16_9", false, 16, 9, 1, "velkarion: mod selected fixed display aspect 16:9"},
        AspectCase{"fixed_3_4", false, 3, 4, 0, "velkarion: mod rejected invalid display aspect 3:4"},
        AspectCase{"fixed_16_100", false, 16, 100, 0, "velkarion: mod rejected invalid display aspect 16:100"},
        AspectCase{"fixed_0_0", false, 0, 0, 0, "velkarion: mod rejected invalid display aspect 0:0"},
        AspectCase{"adaptive_0_0", true, 0, 0, 1,
                   "velkarion: mod selected adaptive display aspect (initial 4:3, fit to window, no upper aspect "
                   "limit)"},
        AspectCase{"adaptive_21_9", true, 21, 9, 1,
                   "velkarion: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)"},
        AspectCase{"adaptive_0_9", true, 0, 9, 0, "velkarion: mod rejected invalid adaptive display aspect 0:9"},
        AspectCase{"adaptive_5_4", true, 5, 4, 0, "velkarion: mod rejected invalid adaptive display aspect 5:4"}),
    [](const ::testing::TestParamInfo<AspectCase>& i) { return std::string(i.param.name); });

// The last argument of gpu_ws_configure is the projection mode. Going back to 4:3 drops the mode
// from 2 to 0 but leaves the native-wide switch on, so a later wide aspect needs no second switch.
TEST_F(HostApi, HostAspectTurnsNativeWideOnAndLaterFourThreeUsesModeZero) {
  g_ws_native_wide = 0;
  CaptureStdout();
  EXPECT_EQ(psx_host_set_display_aspect(16, 9), 1);
  EXPECT_EQ(g_ws_native_wide, 1);
  EXPECT_EQ(g_ws_projection_mode, 2) << "native wide keeps the GTE at 4:3";
  EXPECT_TRUE(saw("gl_renderer_set_display_aspect(16,9)"));
  EXPECT_TRUE(saw("vk_renderer_set_display_aspect(16,9)"));
  EXPECT_EQ(calls().back(), "gpu_ws_configure(16,9,0,0,2)");
  // Without this, the saw() below could be satisfied by an entry from the 16:9 step.
  calls().clear();
  EXPECT_EQ(psx_host_set_display_aspect(4, 3), 1);
  GetCapturedStdout();
  EXPECT_EQ(g_ws_native_wide, 1);
  EXPECT_EQ(g_ws_projection_mode, 0);
  EXPECT_TRUE(saw("gte_set_display_aspect(4,3)"));
  EXPECT_EQ(calls().back(), "gpu_ws_configure(4,3,0,0,0)");
}

// A rejected aspect used to turn native widescreen on before the check; it
// now changes nothing at all.
TEST_F(HostApi, RejectedHostAspectChangesNothing) {
  // Both start at 0, so a switch made before the aspect check would show up below.
  g_ws_native_wide = 0;
  g_ws_projection_mode = 0;
  CaptureStderr();
  EXPECT_EQ(psx_host_set_display_aspect(16, 100), 0);
  EXPECT_EQ(psx_mod_set_display_aspect_live(3, 4), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "velkarion: mod rejected invalid display aspect 16:100\n"
            "velkarion: mod rejected invalid display aspect 3:4\n");
  EXPECT_EQ(g_ws_native_wide, 0);
  EXPECT_EQ(g_ws_projection_mode, 0);
  EXPECT_EQ(g_video_aspect_num, 4);
  EXPECT_TRUE(calls().empty());
}

// With native wide off, a wide aspect goes to the GTE itself and the mode is 1. A local-view-only
// game gets mode 0 instead, yet gpu_ws_configure still receives the requested 21:9.
TEST_F(HostApi, ScaledModeSquashesTheGteAndLocalViewOnlyKeepsModeZero) {
  g_ws_native_wide = 0;
  CaptureStdout();
  EXPECT_EQ(psx_debug_display_aspect(16, 9, 0), 1);
  EXPECT_EQ(g_ws_projection_mode, 1);
  EXPECT_TRUE(saw("gte_set_display_aspect(16,9)"));
  EXPECT_EQ(calls().back(), "gpu_ws_configure(16,9,0,0,1)");
  // The same mode and aspect again: nothing new is handed over.
  calls().clear();
  refresh_widescreen_projection();
  EXPECT_EQ(calls(), std::vector<std::string>{"gte_set_fov_scale(1,1)"});
  world().local_view_only = 1;
  EXPECT_EQ(psx_debug_display_aspect(21, 9, 0), 1);
  GetCapturedStdout();
  EXPECT_EQ(g_ws_projection_mode, 0);
  EXPECT_EQ(calls().back(), "gpu_ws_configure(21,9,0,0,0)");
}

TEST_F(HostApi, BootHoldKeepsFourThreeUntilTheGameStarts) {
  world().game_started = 0;
  // Written straight to the globals rather than through a setter, so the log holds just what the
  // refresh sends. Although 16:9 is wanted, the first refresh sends 4:3 because the game has not
  // started; the second finds the hold engaged and sends only the field of view.
  g_video_aspect_num = 16;
  g_video_aspect_den = 9;
  g_ws_native_wide = 0;
  refresh_widescreen_projection();
  EXPECT_EQ(g_ws_engaged, 1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"gte_set_display_aspect(4,3)", "gpu_ws_configure(4,3,0,0,0)",
                                               "gte_set_fov_scale(1,1)"}));
  calls().clear();
  refresh_widescreen_projection();
  EXPECT_EQ(calls(), std::vector<std::string>{"gte_set_fov_scale(1,1)"}) << "held: no projection while engaged";
}

TEST_F(HostApi, FieldOfViewScale) {
  // The scale is passed as 1000 over scale times 1000, so 1.25 becomes 1000 and 1250. For 0.0004
  // the product is 0.4, yet the second argument is 1, so it does not reach zero. A scale of 1,
  // zero or less gives the neutral 1,1.
  struct {
    double scale;
    const char* call;
  } cases[] = {{0.0004, "gte_set_fov_scale(1000,1)"},
               {1.25, "gte_set_fov_scale(1000,1250)"},
               {1.0, "gte_set_fov_scale(1,1)"},
               {0.0, "gte_set_fov_scale(1,1)"},
               {-2.0, "gte_set_fov_scale(1,1)"}};
  for (const auto& c : cases) {
    calls().clear();
    g_fov_scale = c.scale;
    // Presetting the projection to mode 0 at 4:3 makes it match what the refresh would choose, so
    // no aspect calls are sent and the field-of-view call stands alone in the log.
    g_ws_projection_mode = 0;
    g_ws_projection_num = 4;
    g_ws_projection_den = 3;
    refresh_widescreen_projection();
    EXPECT_EQ(calls(), std::vector<std::string>{c.call}) << c.scale;
  }
}

TEST_F(HostApi, SplitScreenHalvesGetTwiceTheAspectInScaledMode) {
  // A title whose split view the projection renderer draws, as start-up
  // reads its "game.toml".
  VelkarionV4::GameConfig g;
  g.local_viewport = "vertical_split";
  g.local_viewport_renderer = "projection";
  StartupChoices choices;
  CaptureStdout();
  CaptureStderr();
  // The viewport choice gets into the globals through the same routine that handles a parsed
  // config. What it prints is captured and dropped, as it is not under test.
  settings_apply_game_config(g, &choices);
  GetCapturedStderr();
  GetCapturedStdout();
  // Clears the projection state again after the config was applied, so the refresh below has to
  // send its result.
  ws_projection_reset();
  world().netplay_active = 1;
  world().split_screen = 1;
  g_ws_native_wide = 0;
  // The numerator is what gets doubled for a split picture: 16:9 is sent as 32:9, and as plain
  // 16:9 once the display reports 24-bit depth.
  g_video_aspect_num = 16;
  g_video_aspect_den = 9;
  // Projection renderer: the wide surface is not wanted, the picture is
  // scaled, each half 32:9.
  calls().clear();
  refresh_widescreen_projection();
  EXPECT_EQ(calls().back(), "gpu_ws_configure(32,9,0,0,1)");
  // A 24-bit display is not split.
  world().display_depth24 = 1;
  calls().clear();
  refresh_widescreen_projection();
  EXPECT_EQ(calls().back(), "gpu_ws_configure(16,9,0,0,1)");
  // SetUp does not name these two, so they are put back by hand to keep the split view out of
  // later tests. A failed EXPECT does not leave the function, so these lines still run.
  g_netplay_local_viewport = 0;
  g_netplay_local_viewport_projection = 0;
}

// ---- The other mod setters -----------------------------------------------------

TEST_F(HostApi, NativeVblankRate) {
  // 0 means uncapped and is stored as a period of 0 ms. Other rates become 1000 / fps, so 61 gives
  // 16.3934 ms. Host vsync survives only at exactly 60; 61 and uncapped turn it off. The rejected
  // 59 and 1001 leave both vsync and the periods alone.
  struct {
    uint32_t fps;
    int result;
    int vsync_after;
    double period;
    const char* out;
    const char* err;
  } cases[] = {
      {60, 1, 1, 1000.0 / 60, "velkarion: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n", ""},
      {61, 1, 0, 1000.0 / 61, "velkarion: mod selected native guest VBlank pacing at 61 FPS (16.3934 ms/frame)\n", ""},
      {0, 1, 0, 0.0, "velkarion: mod selected uncapped native guest VBlank pacing\n", ""},
      {59, 0, 1, 20.0, "", "velkarion: mod rejected invalid native VBlank rate 59 FPS\n"},
      {1001, 0, 1, 20.0, "", "velkarion: mod rejected invalid native VBlank rate 1001 FPS\n"},
  };
  for (const auto& c : cases) {
    // The rows share one test body, so SetUp does not run between them and each row has to restore
    // the starting values itself.
    g_video_vsync = 1;
    g_mod_native_vblank_rate = 0;
    g_guest_frame_period_ms = g_frame_period_ms = 20.0;
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(psx_mod_set_native_vblank_rate(c.fps), c.result) << c.fps;
    EXPECT_EQ(GetCapturedStdout(), c.out);
    EXPECT_EQ(GetCapturedStderr(), c.err);
    EXPECT_EQ(g_video_vsync, c.vsync_after) << c.fps;
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, c.period);
    EXPECT_DOUBLE_EQ(g_frame_period_ms, c.period);
    // This global is a flag, not the rate: it is 1 after an accepted call, also for 0 FPS, and
    // stays 0 after a rejected one.
    EXPECT_EQ(g_mod_native_vblank_rate, c.result);
  }
}

TEST_F(HostApi, DiscSpeed) {
  // The budget counts only when the divisor is 0: (4,7) stores divisor 4 and leaves the rate at
  // -1, while (0,256) stores both. With divisor 0 a budget of 0 or 257 is refused, and a divisor
  // of 1025 is refused whatever the budget.
  struct {
    uint32_t divisor, budget;
    int result, stored_divisor, stored_rate;
  } cases[] = {{0, 0, 0, -1, -1}, {0, 257, 0, -1, -1}, {1025, 5, 0, -1, -1}, {1025, 0, 0, -1, -1},
               {4, 7, 1, 4, -1},  {0, 256, 1, 0, 256}, {1024, 0, 1, 1024, -1}};
  for (const auto& c : cases) {
    g_mod_disc_speed_divisor = -1;
    g_mod_disc_instant_rate = -1;
    CaptureStderr();
    EXPECT_EQ(psx_mod_set_disc_speed(c.divisor, c.budget), c.result);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(g_mod_disc_speed_divisor, c.stored_divisor) << c.divisor << "," << c.budget;
    EXPECT_EQ(g_mod_disc_instant_rate, c.stored_rate) << c.divisor << "," << c.budget;
    if (c.result == 0) {
      EXPECT_EQ(err, "velkarion: mod rejected disc speed (divisor " + std::to_string(c.divisor) + ", instant budget " +
                         std::to_string(c.budget) + ")\n");
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

// The host setter and the mod setter differ in range and in how they refuse. The host one accepts
// 3 and turns 7 into 0; the mod one ignores 3 and -1 without a line, keeps its override and calls
// no service.
TEST_F(HostApi, TextureFilters) {
  EXPECT_EQ(psx_host_set_texture_filter(7), 0);
  EXPECT_EQ(g_video_texfilter, 0);
  EXPECT_EQ(psx_host_set_texture_filter(3), 3);
  EXPECT_EQ(g_video_texfilter, 3);
  // Drops whatever the host setter logged, so the later checks see only the mod setter's calls.
  calls().clear();
  CaptureStderr();
  psx_mod_set_texture_filter(3);
  psx_mod_set_texture_filter(-1);
  EXPECT_EQ(GetCapturedStderr(), "") << "ignored silently";
  EXPECT_EQ(g_mod_texfilter, -1);
  EXPECT_TRUE(calls().empty());
  psx_mod_set_texture_filter(2);
  EXPECT_EQ(g_mod_texfilter, 2);
  EXPECT_EQ(calls(), std::vector<std::string>{"gr_set_texture_filter(2)"});
}

TEST_F(HostApi, RangeCheckedSettersLeaveEverythingOnRejection) {
  // Starting values chosen so that a stray write shows: renderer 2 and vsync 1 differ from the 1
  // and 0 that the test of accepted setters ends with.
  g_mod_controller_mode_override = -1;
  g_mod_controller_policy = {nullptr, 1, 0};
  g_mod_load_wall_multiplier = -1;
  g_mod_load_release_frames = -1;
  g_video_renderer = 2;
  g_video_vsync = 1;
  CaptureStderr();
  CaptureStdout();
  // Each pair of calls breaks one argument at a time: first the player with a good mode, then the
  // mode with a good player. The policy calls do the same with a null callback and an initial mode
  // of 0.
  EXPECT_EQ(psx_mod_set_controller_mode_override(1, 1), 0);
  EXPECT_EQ(psx_mod_set_controller_mode_override(0, 3), 0);
  EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, nullptr, 1, 1), 0);
  EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, [](const PSXModControllerPolicyInput*) { return 1; }, 0, 1), 0);
  // Just above the limits: a multiplier of 1025 and 61 release frames are refused, each beside an
  // otherwise acceptable value.
  EXPECT_EQ(psx_mod_set_load_acceleration(1025, 0), 0);
  EXPECT_EQ(psx_mod_set_load_acceleration(4, 61), 0);
  EXPECT_EQ(psx_mod_set_frame_interpolation(59), 0);
  EXPECT_EQ(psx_mod_set_frame_interpolation_blend(3), 0);
  EXPECT_EQ(psx_mod_set_frame_interpolation_source(2), 0);
  EXPECT_EQ(psx_mod_set_auto_skip_fmv(2), 0);
  EXPECT_EQ(psx_mod_set_ntsc_timing(-1), 0);
  EXPECT_EQ(psx_mod_set_bezel_artwork(""), 0);
  EXPECT_EQ(psx_mod_set_bezel_artwork(nullptr), 0);
  EXPECT_EQ(GetCapturedStdout(), "");
  // The lines are compared as one string, so their order has to follow the calls above.
  EXPECT_EQ(GetCapturedStderr(),
            "velkarion: mod rejected controller-mode override (player 1, mode 1)\n"
            "velkarion: mod rejected controller-mode override (player 0, mode 3)\n"
            "velkarion: mod rejected controller-presentation policy (player 0, initial mode 1)\n"
            "velkarion: mod rejected controller-presentation policy (player 0, initial mode 0)\n"
            "velkarion: mod rejected load acceleration (multiplier 1025, release frames 0)\n"
            "velkarion: mod rejected load acceleration (multiplier 4, release frames 61)\n"
            "velkarion: mod rejected invalid interpolated frame rate 59 FPS\n"
            "velkarion: mod rejected invalid frame-interpolation blend 3\n"
            "velkarion: mod rejected invalid frame-interpolation source 2\n"
            "velkarion: mod rejected invalid auto-skip-FMV value 2\n"
            "velkarion: mod rejected invalid NTSC timing value -1\n"
            "velkarion: mod rejected empty bezel artwork path\n"
            "velkarion: mod rejected empty bezel artwork path\n");
  EXPECT_EQ(g_mod_controller_mode_override, -1);
  EXPECT_EQ(g_mod_controller_policy.callback, nullptr);
  EXPECT_EQ(g_mod_load_wall_multiplier, -1);
  EXPECT_EQ(g_video_renderer, 2);
  EXPECT_EQ(g_video_vsync, 1);
  EXPECT_EQ(g_frame_interpolation, 0);
  EXPECT_TRUE(g_bezel_path.empty());
  EXPECT_TRUE(calls().empty());
}

TEST_F(HostApi, AcceptedSettersPrintTheirLines) {
  CaptureStdout();
  // A rate of 0 selects blending at the display's refresh rate. The second call replaces it, so
  // the globals checked below hold 120.
  EXPECT_EQ(psx_mod_set_frame_interpolation(0), 1);
  EXPECT_EQ(psx_mod_set_frame_interpolation(120), 1);
  EXPECT_EQ(psx_mod_set_frame_interpolation_blend(2), 1);
  EXPECT_EQ(psx_mod_set_frame_interpolation_source(1), 1);
  EXPECT_EQ(psx_mod_set_auto_skip_fmv(1), 1);
  // The setter answers 1 although the faked timing service returns 0, so its result is not simply
  // that service's answer.
  EXPECT_EQ(psx_mod_set_ntsc_timing(0), 1);
  EXPECT_EQ(psx_mod_set_bezel_artwork("art/bezel.png"), 1);
  // Prints no line when accepted, which is why the expected text ends with the bezel; the two load
  // globals are checked instead.
  EXPECT_EQ(psx_mod_set_load_acceleration(8, 12), 1);
  EXPECT_EQ(GetCapturedStdout(),
            "velkarion: mod selected display-refresh presentation-only temporal blending; guest timing remains stock "
            "(no motion vectors)\n"
            "velkarion: mod selected presentation-only temporal blending at 120 presents/s; guest timing remains "
            "stock (no motion vectors)\n"
            "velkarion: frame-interpolation blend = hold (render passes supply in-between frames)\n"
            "velkarion: frame-interpolation source = guest frame flips\n"
            "velkarion: mod enabled automatic FMV skipping\n"
            "velkarion: mod disabled NTSC timing for PAL video\n"
            "velkarion: mod selected bezel artwork art/bezel.png\n");
  EXPECT_EQ(g_video_renderer, 1);
  EXPECT_EQ(g_video_vsync, 0);
  EXPECT_EQ(g_frame_interpolation, 1);
  EXPECT_EQ(g_frame_interpolation_fps, 120);
  EXPECT_EQ(g_frame_interpolation_blend, 2);
  EXPECT_EQ(g_frame_interpolation_source, 1);
  EXPECT_EQ(g_auto_skip_fmv, 1);
  EXPECT_EQ(g_bezel_path, "art/bezel.png");
  EXPECT_EQ(g_mod_load_wall_multiplier, 8);
  EXPECT_EQ(g_mod_load_release_frames, 12);
  EXPECT_TRUE(saw("psx_video_timing_force_ntsc(0)"));
}

TEST_F(HostApi, RumbleShortcutsAndHudSize) {
  // The vblank counter is given a recognisable value, because an accepted request is stamped with
  // it.
  g_rumble_vblank = 41;
  EXPECT_EQ(psx_mod_set_host_rumble(1, 1, 10), 0);
  EXPECT_EQ(g_mod_rumble.pending, 0);
  // Values are normalised, not refused: the switch 5 is stored as 1 and the strength 900 is
  // clamped to 255.
  EXPECT_EQ(psx_mod_set_host_rumble(0, 5, 900), 1);
  EXPECT_EQ(g_mod_rumble.on, 1);
  EXPECT_EQ(g_mod_rumble.strength, 255);
  EXPECT_EQ(g_mod_rumble.pending, 1);
  EXPECT_EQ(g_mod_rumble.vblank, 41u);
  // Netplay: a resimulated frame or a remote port records nothing.
  g_mod_rumble = PsxModRumble{};
  // The local player holds port 1 here, so a request for port 0 is answered with 1 but stored
  // nowhere.
  world().netplay_active = 1;
  world().local_port = 1;
  EXPECT_EQ(psx_mod_set_host_rumble(0, 1, 10), 1);
  EXPECT_EQ(g_mod_rumble.pending, 0);

  // Allowed shortcuts add up as bits: 2 and 0 give 4 + 1 = 5. The refused 4 sets no bit.
  g_direct_shortcut_allowed = 0;
  EXPECT_EQ(psx_mod_allow_direct_shortcut(4), 0);
  EXPECT_EQ(psx_mod_allow_direct_shortcut(2), 1);
  EXPECT_EQ(psx_mod_allow_direct_shortcut(0), 1);
  EXPECT_EQ(g_direct_shortcut_allowed, 0x5u);

  EXPECT_EQ(psx_mod_set_widescreen_hud_size(2), 0);
  EXPECT_EQ(psx_mod_set_widescreen_hud_size(1), 1);
  // Covers the whole test so far, so it also shows that rumble and shortcuts reached no logging
  // service and that the refused size 2 was not passed on. It has to come before the two blocking
  // setters, which do log.
  EXPECT_EQ(calls(), std::vector<std::string>{"gpu_ws_set_auto_ui_proportional(1)"});
  EXPECT_EQ(psx_mod_set_rewind_blocked(5), 1);
  EXPECT_EQ(psx_mod_set_savestate_blocked(0), 0);
}

TEST_F(HostApi, ScanlinesKeepTheStrengthOutsideZeroToOne) {
  psx_host_set_scanlines(1, 0.25f);
  EXPECT_TRUE(g_video_scanlines);
  EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.25f);
  // A strength outside the range is dropped while the on/off switch still takes effect, so the
  // renderer gets the earlier 0.25 again. Both setter names work on the same stored values.
  psx_video_set_scanlines(1, 1.5f);
  EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.25f);
  float st = 0.0f;
  EXPECT_EQ(psx_video_get_scanlines(&st), 1);
  EXPECT_FLOAT_EQ(st, 0.25f);
  psx_host_set_scanlines(0, -0.1f);
  // The strength pointer is optional; a null one just yields the switch.
  EXPECT_EQ(psx_video_get_scanlines(nullptr), 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"gl_renderer_set_scanlines(1,0.25)", "gl_renderer_set_scanlines(1,0.25)",
                                               "gl_renderer_set_scanlines(0,0.25)"}));
}

TEST_F(HostApi, HostForwardersAndAccessors) {
  // The kind is stored as given, 5, while the return value is the service's answer, which the fake
  // makes 0 for kinds above 3.
  EXPECT_EQ(psx_host_set_screen_kind(5), 0);
  EXPECT_EQ(g_video_screen, 5);
  // The 7 is the fake's own answer, handed through. A null path shuts the pack down instead and
  // returns 1.
  EXPECT_EQ(psx_host_set_hd_pack("packs/hd"), 7);
  EXPECT_EQ(psx_host_set_hd_pack(""), 1);
  EXPECT_EQ(psx_host_set_hd_pack(nullptr), 1);
  // Switches are reduced to 0 or 1 before they are forwarded, so 3 arrives as 1.
  psx_host_set_perspective(3);
  psx_host_set_geometry(0);
  psx_host_set_crt(1, 2.0f, 0.5f);
  EXPECT_EQ(calls(), (std::vector<std::string>{"gpu_set_screen_kind(5)", "gpu_hd_textures_configure_async(packs/hd,1,0)",
                                               "gpu_hd_textures_shutdown()", "gpu_hd_textures_shutdown()",
                                               "gpu_texture_correction_set(1)", "gte_geometry_correction_set(0)",
                                               "gl_renderer_set_crt(1,2.00,0.50)"}));
  psx_host_set_volume(40);
  EXPECT_EQ(psx_host_get_volume(), 40);
  // Puts the volume back to 100 so that the 40 does not carry over.
  psx_host_set_volume(100);

  EXPECT_EQ(psx_smooth_60fps_set(9), 1);
  EXPECT_EQ(g_smooth_60fps, 1);
  uint32_t n = 0, d = 0;
  psx_mod_get_display_aspect(&n, &d);
  psx_mod_get_display_aspect(nullptr, nullptr);
  // Checks both numbers at once: 4 * 10 + 3 is 43 for the aspect 4:3. The call with null pointers
  // before it must leave them alone.
  EXPECT_EQ(n * 10 + d, 43u);
  // Starting at -1 proves that the call writes: untouched values would add up to -2, not 0.
  int w = -1, h = -1;
  psx_host_window_size(&w, &h);
  psx_host_window_size(nullptr, nullptr);
  EXPECT_EQ(w + h, 0) << "no window";
  EXPECT_EQ(psx_debug_window_size(800, 600), 0) << "no window";
  EXPECT_EQ(psx_host_p1_buttons(), 0u) << "no gamepad";
  char buf[64];
  EXPECT_EQ(psx_debug_toggle_key(3, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "unavailable (debug tools not built)");
  // Five bytes hold four characters and the terminator, so the message is cut to "unav" and still
  // ends properly.
  char tiny[5];
  psx_debug_toggle_key(3, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "unav");

  // Three sources for the resolution, each overriding the one before: the setting 480, then the
  // mod's request 720, then the environment value 960. Output pointers that are null are skipped.
  g_video_internal_res = 480;
  int lines = 0, ref = 0;
  psx_video_resolution_info(&lines, &ref, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(lines, 480);
  EXPECT_EQ(ref, 240);
  world().internal_request = 720;
  psx_video_resolution_info(&lines, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(lines, 720);
  g_video_internal_res_env = 960;
  psx_video_resolution_info(&lines, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(lines, 960);

  // Null outputs are skipped here as well. An unset path comes back as the text "(null)" rather
  // than a null pointer, so callers can print it directly.
  uint32_t hold = 0;
  const char* path = nullptr;
  g_fmv_skip_no_xa_hold = 6;
  debug_get_fmv_config(nullptr, nullptr, nullptr, &hold, &path);
  EXPECT_EQ(hold, 6u);
  EXPECT_STREQ(path, "(null)");
}

// The aspect is written straight to the globals and no refresh is called, so the gpu_ws_configure
// entries prove that the switch refreshes by itself. Any non-zero value counts as on: 7 reads back
// as 1 and gives mode 2.
TEST_F(HostApi, NativeWideSwitchReappliesTheProjection) {
  g_video_aspect_num = 16;
  g_video_aspect_den = 9;
  psx_ws_set_native_wide(0);
  EXPECT_EQ(psx_ws_get_native_wide(), 0);
  EXPECT_EQ(calls().back(), "gpu_ws_configure(16,9,0,0,1)");
  psx_ws_set_native_wide(7);
  EXPECT_EQ(psx_ws_get_native_wide(), 1);
  EXPECT_EQ(calls().back(), "gpu_ws_configure(16,9,0,0,2)");
}

// ---- Save slots ----------------------------------------------------------------------

TEST_F(HostApi, LoadOfAnEmptySlotShowsItsNumberAndArmsNoGuard) {
  // Slots count from 0 but are shown from 1, so slot 0 reads "Slot 1". The message is the only
  // entry: no mouse reset, no input guard and no request follow.
  EXPECT_EQ(psx_host_load_state(0), 0);
  EXPECT_EQ(calls(), std::vector<std::string>{"osd(Slot 1 is empty,1200)"});
}

TEST_F(HostApi, SaveAndLoadRequests) {
  // A load resets the mouse and arms the input guard before it asks for the state, and the
  // expected order holds it to that. A save does neither.
  world().slot_exists = 1;
  EXPECT_EQ(psx_host_save_state(11), 1);
  EXPECT_EQ(psx_host_load_state(3), 1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"savestate_request_save(11)", "psx_local_mouse_reset()",
                                               "savestate_input_guard_arm()", "savestate_request_load(3)"}));
  calls().clear();
  // A blocked title and a mode without savestate support end in the same message, and neither
  // reaches a request. The second case applies even with no netplay session active.
  world().title_blocked = 1;
  EXPECT_EQ(psx_host_save_state(0), 0);
  world().title_blocked = 0;
  world().netplay_savestates = 0;
  EXPECT_EQ(psx_host_load_state(0), 0);
  world().netplay_savestates = 1;
  // In a session only the host may save, and the host's request goes through the netplay service
  // instead of the local one.
  world().netplay_active = 1;
  EXPECT_EQ(psx_host_save_state(2), 0) << "a netplay guest";
  world().netplay_host = 1;
  EXPECT_EQ(psx_host_save_state(2), 1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"osd(Save states are unavailable in this game mode,1800)",
                                               "osd(Save states are unavailable in this game mode,1800)",
                                               "osd(Save states are host-only in netplay,1500)",
                                               "psx_netplay_request_save(2)"}));
}

TEST_F(HostApi, QuitGoesThroughTheOneQuitRoutine) {
  // The exception comes from the fake quit service and has to pass through psx_host_quit to get
  // here. The log then shows the origin text that was handed over.
  EXPECT_THROW(psx_host_quit(), std::runtime_error);
  EXPECT_EQ(calls(), std::vector<std::string>{"host_quit_process(game_menu_quit)"});
}

// ---- In-game menu --------------------------------------------------------------------

int s_menu_open = 0;
// Static storage keeps the pixels valid after an image hook returns. The four values suit both
// images, 2 by 2 and 1 by 4.
const uint32_t s_pixels[4] = {1, 2, 3, 4};
// The hooks are plain function pointers and cannot capture, so the test steers this one through a
// file-level variable.
int menu_is_open() { return s_menu_open; }
int menu_image(const uint32_t** p, int* w, int* h) {
  *p = s_pixels;
  *w = 2;
  *h = 2;
  // Differs from the 6 of the hint hook, so the result tells which hook answered.
  return 5;
}
int hint_image(const uint32_t** p, int* w, int* h) {
  *p = s_pixels;
  *w = 1;
  *h = 4;
  return 6;
}

// Walks through three states: no hooks registered, which SetUp guarantees, a table with some
// hooks, and a table with none filled in.
TEST_F(HostApi, MenuQueries) {
  const uint32_t* p = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(psx_game_menu_visible(), 0);
  EXPECT_EQ(psx_game_menu_overlay_image(&p, &w, &h), 0);
  EXPECT_EQ(psx_game_menu_hint_image(&p, &w, &h), 0);

  // The table is filled by position, so the order of the entries matters; the hooks the queries
  // here do not use stay null. Static storage keeps it alive for as long as the program runs.
  static const PsxGameMenuHooks hooks = {nullptr, menu_is_open, nullptr, nullptr, menu_image, nullptr, nullptr,
                                         hint_image};
  psx_game_menu_register(&hooks);
  s_menu_open = 0;
  EXPECT_EQ(psx_game_menu_visible(), 0);
  EXPECT_EQ(psx_game_menu_overlay_image(&p, &w, &h), 0);
  // The hint shows while the menu is closed and the overlay while it is open, so the two images
  // exclude each other.
  EXPECT_EQ(psx_game_menu_hint_image(&p, &w, &h), 6);
  EXPECT_EQ(h, 4);
  s_menu_open = 1;
  EXPECT_EQ(psx_game_menu_visible(), 1);
  EXPECT_EQ(psx_game_menu_overlay_image(&p, &w, &h), 5);
  EXPECT_EQ(psx_game_menu_hint_image(&p, &w, &h), 0) << "no hint while the menu is open";

  // With every hook null, the queries must answer 0 instead of calling through a null pointer.
  static const PsxGameMenuHooks bare = {};
  psx_game_menu_register(&bare);
  EXPECT_EQ(psx_game_menu_visible(), 0);
  EXPECT_EQ(psx_game_menu_overlay_image(&p, &w, &h), 0);
  EXPECT_EQ(psx_game_menu_hint_image(&p, &w, &h), 0);

  // SetUp does not name this flag, so it is cleared before the request and again after it, which
  // keeps the request out of later tests.
  s_return_to_launcher = 0;
  EXPECT_EQ(psx_mod_request_return_to_launcher(), 1);
  EXPECT_EQ(s_return_to_launcher, 1);
  s_return_to_launcher = 0;
}

}  // namespace
