// The netplay presentation glue outside a match and its pieces: the split
// viewport's aspect at game start, the driver-vsync trust test, the stall
// limit, the hold interval and the split-screen crop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <vector>

#include "core/scheduler.h"
#include "host/host_frame.h"
#include "host/host_objects.h"
#include "host/host_settings.h"
#include "host/mod_owned.h"
#include "host/netplay_glue.h"
#include "host/netplay_host.h"
#include "host/settings_apply.h"
#include "render/gl/gl_renderer.h"
#include "tests/support/disc_builder.h"

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

// Start-up's "game.toml" phase for a title with a split local viewport of
// this aspect word (the callers reset the other host settings it fills).
void start_with_split_viewport(const char* aspect) {
  VelkarionV4::GameConfig g;
  g.local_viewport = "vertical_split";
  g.local_viewport_aspect = aspect;
  StartupChoices choices;
  // Start-up's messages are caught and thrown away. Both captures must end before this returns,
  // because gtest allows one capturer per stream at a time and the callers open their own.
  CaptureStdout();
  testing::internal::CaptureStderr();
  settings_apply_game_config(g, &choices);
  testing::internal::GetCapturedStderr();
  GetCapturedStdout();
}

TEST(NetplayGlue, WithoutNetplayTheViewportIsClearedAndTheAspectLeftAlone) {
  for (const char* aspect : {"", "16:9", "21:9", "adaptive", "fixed"}) {
    start_with_split_viewport(aspect);
    // The reset brings the aspect back to 4:3 but leaves the split viewport flag set, so the call
    // below runs with a viewport configured and netplay off.
    host_settings_reset();
    EXPECT_EQ(g_netplay_local_viewport, 1);
    CaptureStdout();
    apply_netplay_local_viewport_aspect(false);
    EXPECT_EQ(GetCapturedStdout(), "") << aspect;
    EXPECT_EQ(g_video_aspect_num, 4);
    EXPECT_EQ(g_video_aspect_den, 3);
  }
  // The frame's per-present questions answer at once.
  EXPECT_EQ(netplay_barrier_admit(0), 0);
  EXPECT_EQ(netplay_local_viewport_slot(), -1);
  // Eight pixels make a picture 4 wide and 2 high. The width goes in by pointer, so a refused crop
  // has to leave it at 4 for the whole picture to be presented.
  std::vector<uint32_t> px(8, 7);
  int width = 4;
  EXPECT_FALSE(crop_present_to_netplay_local_viewport(px.data(), &width, 2));
  EXPECT_EQ(width, 4);
  EXPECT_FALSE(netplay_replay_catchup_should_live_present(24));
  // These globals outlive the test and host_settings_reset() does not clear the viewport flag, so
  // they are put back by hand.
  g_netplay_local_viewport = 0;
  g_netplay_local_viewport_aspect = 0;
}

// Each row gives the aspect before the call and the aspect and adaptive flag after it. "fixed"
// goes by the ratio already set: 42:18 equals 21:9 (42 * 9 = 18 * 21 = 378) and becomes 21:9,
// while 4:3 becomes 16:9.
TEST(NetplayGlue, SplitViewportAspectChoices) {
  struct {
    const char* choice;
    int num_before, den_before, num, den;
    uint8_t adaptive;
  } cases[] = {{"16:9", 4, 3, 16, 9, 0},
               {"21:9", 4, 3, 21, 9, 0},
               {"adaptive", 4, 3, 16, 9, 1},
               {"fixed", 42, 18, 21, 9, 0},
               {"fixed", 4, 3, 16, 9, 0}};
  for (const auto& c : cases) {
    start_with_split_viewport(c.choice);
    host_settings_reset();
    g_video_aspect_num = c.num_before;
    g_video_aspect_den = c.den_before;
    // Cleared for each row, so that the 1 set by the "adaptive" row cannot reach the "fixed" rows
    // after it.
    g_ws_adaptive_view = 0;
    CaptureStdout();
    apply_netplay_local_viewport_aspect(true);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(g_video_aspect_num, c.num) << c.choice;
    EXPECT_EQ(g_video_aspect_den, c.den) << c.choice;
    EXPECT_EQ(g_ws_adaptive_view, c.adaptive) << c.choice;
    // The fixed message is expected in every row; the adaptive choice prints its own line as well.
    EXPECT_NE(out.find("velkarion: mod selected fixed display aspect"), std::string::npos);
    if (c.adaptive) {
      EXPECT_NE(out.find("velkarion: mod selected adaptive display aspect (initial 16:9, range 4:3 through 21:9)"),
                std::string::npos);
    }
  }
  // The adaptive choice reports a range up to 21:9, so its limits go back to 16:9 together with
  // the flags; later tests in the process share them.
  g_netplay_local_viewport = 0;
  g_netplay_local_viewport_aspect = 0;
  g_ws_adaptive_view = 0;
  g_ws_adaptive_max_num = 16;
  g_ws_adaptive_max_den = 9;
}

// A result of 1 means that the driver's vsync is not trusted. Either the kernel text or one of the
// two WSL variables is enough for that, and PSX_TRUST_DRIVER_VSYNC overrides both kinds of
// evidence.
TEST(NetplayGlue, DriverVsyncTrust) {
  disc_builder::TempDir dir;
  const std::string plain = (dir / "plain").string(), wsl = (dir / "wsl").string();
  disc_builder::write_text(dir / "plain", "Linux version 6.1.0-13-amd64 (gcc-12)\n");
  disc_builder::write_text(dir / "wsl", "Linux version 5.15.90.1-microsoft-standard-WSL2\n");
  // The machine running the test may itself be WSL, so its own variables must go before the kernel
  // text alone can decide.
  unsetenv("WSL_INTEROP");
  unsetenv("WSL_DISTRO_NAME");
  unsetenv("PSX_TRUST_DRIVER_VSYNC");
  EXPECT_EQ(host_driver_vsync_check(plain.c_str()), 0);
  EXPECT_EQ(host_driver_vsync_check(wsl.c_str()), 1);
  EXPECT_EQ(host_driver_vsync_check((dir / "missing").c_str()), 0) << "unreadable: trusted";
  setenv("WSL_DISTRO_NAME", "Debian", 1);
  EXPECT_EQ(host_driver_vsync_check(plain.c_str()), 1);
  setenv("PSX_TRUST_DRIVER_VSYNC", "0", 1);
  EXPECT_EQ(host_driver_vsync_check(plain.c_str()), 1) << "\"0\" counts as absent";
  setenv("PSX_TRUST_DRIVER_VSYNC", "1", 1);
  // Text and variable both point to WSL here, and the override still wins.
  EXPECT_EQ(host_driver_vsync_check(wsl.c_str()), 0);
  unsetenv("WSL_DISTRO_NAME");
  unsetenv("PSX_TRUST_DRIVER_VSYNC");
  setenv("WSL_INTEROP", "/run/WSL/1_interop", 1);
  EXPECT_EQ(host_driver_vsync_check(plain.c_str()), 1);
  unsetenv("WSL_INTEROP");
}

// Both limits belong to the range: 2000 and 600000 are taken, 1999 and 600001 fall back to 20000
// instead of being clamped. Trailing text, an empty or null string, a negative number and one too
// large for an integer get the same default.
TEST(NetplayGlue, AdmitStallLimit) {
  struct {
    const char* text;
    int ms;
  } cases[] = {{"1999", 20000}, {"2000", 2000}, {"600000", 600000}, {"600001", 20000},
               {"45000x", 20000}, {"", 20000},   {"-5000", 20000},    {"99999999999999999999", 20000}};
  for (const auto& c : cases) EXPECT_EQ(netplay_admit_stall_parse(c.text), c.ms) << c.text;
  EXPECT_EQ(netplay_admit_stall_parse(nullptr), 20000);
}

TEST(NetplayGlue, HoldInterval) {
  EXPECT_EQ(netplay_hold_interval_ms(20.0), 20);
  EXPECT_EQ(netplay_hold_interval_ms(16.68335), 17);
  EXPECT_EQ(netplay_hold_interval_ms(5.0), 8);
  EXPECT_EQ(netplay_hold_interval_ms(40.0), 33);
  EXPECT_EQ(netplay_hold_interval_ms(0.0), 8);
}

TEST(NetplayGlue, CropKeepsTheLocalHalfOfEachRow) {
  // An odd width shows where the spare column goes: each half is 641 / 2 = 320 wide and the right
  // one starts at 641 - 320 = 321, so column 320 belongs to neither.
  const int width = 641, rows = 3;
  for (int port = 0; port < 2; ++port) {
    std::vector<uint32_t> px(size_t(width) * rows);
    for (int r = 0; r < rows; ++r)
      for (int x = 0; x < width; ++x) px[size_t(r) * width + x] = uint32_t(r * 1000 + x);
    netplay_crop_rows(px.data(), width, rows, port);
    const int first = port == 0 ? 0 : 321;
    for (int r = 0; r < rows; ++r) {
      // The cropped rows are packed, so row r starts at r * 320 and no longer at r * 641. Each
      // pixel holds its old row and column: for port 1, row 2 must start with 2 * 1000 + 321 =
      // 2321.
      EXPECT_EQ(px[size_t(r) * 320], uint32_t(r * 1000 + first)) << port;
      EXPECT_EQ(px[size_t(r) * 320 + 319], uint32_t(r * 1000 + first + 319)) << port;
    }
  }
}

}  // namespace

namespace {

TEST(NetplayGlue, TeardownKeepingTheLobbyReleasesTheSessionButStays) {
  // Everything the teardown has to release is set up first; otherwise the checks below would also
  // hold for a teardown that did nothing.
  ASSERT_TRUE(ensure_sdl_pixel_buf_capacity(64));
  s_netplay_sw_gpu_locked = true;
  s_netplay_gl_present = true;
  s_netplay_sim_native_scale = true;
  g_netplay_vsync_forced_off = true;
  gl_renderer_set_cpu_auth_dual(true);
  // The request is pending when the teardown starts, and the last check expects it to be used up,
  // so that it cannot trigger a second return.
  psx_request_return_to_lobby();
  teardown_game_session_keep_lobby();
  EXPECT_EQ(sdl_pixel_buf, nullptr);
  EXPECT_EQ(sdl_pixel_buf_capacity, 0u);
  EXPECT_FALSE(s_netplay_sw_gpu_locked);
  EXPECT_FALSE(s_netplay_gl_present);
  EXPECT_FALSE(s_netplay_sim_native_scale);
  EXPECT_FALSE(g_netplay_vsync_forced_off);
  EXPECT_EQ(gl_renderer_cpu_auth_dual(), 0);
  EXPECT_EQ(psx_return_to_lobby_requested(), 0);
}

}  // namespace
