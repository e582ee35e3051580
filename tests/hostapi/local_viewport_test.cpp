// The local viewport of "game.toml" [netplay] as start-up hands it to the
// host: the widescreen refresh of a title whose split view is drawn by the
// projection renderer scales the picture instead of keeping the native-wide
// surface, also offline.
#include <gtest/gtest.h>

#include <string>

#include "config/game_config.h"
#include "host/frame_services.h"
#include "host/host_frame.h"
#include "host/host_settings.h"
#include "host/mod_owned.h"
#include "host/netplay_glue.h"
#include "host/settings_apply.h"
#include "host/startup_services.h"
#include "host/ws_projection.h"
#include "tests/hostapi/host_api_fakes.h"

using hostapi_test::calls;
using hostapi_test::world;

namespace {

class LocalViewport : public ::testing::Test {
 protected:
  void SetUp() override {
    host_settings_reset();
    ws_projection_reset();
    g_startup_services = k_startup_services_real;
    hostapi_test::install_fakes();
  }
  void TearDown() override {
    hostapi_test::remove_fakes();
    g_netplay_local_viewport = 0;
    g_netplay_local_viewport_projection = 0;
  }
  // Start-up's "game.toml" phase for a native-wide title with this split
  // view, then the first refresh of a 16:9 picture once the game runs.
  std::string refresh_after_start(const char* viewport, const char* renderer) {
    VelkarionV4::GameConfig g;
    g.local_viewport = viewport;
    g.local_viewport_renderer = renderer;
    g.native_wide = true;
    StartupChoices choices;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    settings_apply_game_config(g, &choices);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ws_projection_reset();
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    world().game_started = 1;
    g_ws_engaged = 0;
    calls().clear();
    refresh_widescreen_projection();
    return calls().empty() ? std::string() : calls().back();
  }
};

TEST_F(LocalViewport, AProjectionSplitViewScalesThePictureOffline) {
  EXPECT_EQ(refresh_after_start("vertical_split", "projection"), "gpu_ws_configure(16,9,0,0,1)");
  EXPECT_EQ(g_netplay_local_viewport, 1);
  EXPECT_EQ(g_netplay_local_viewport_projection, 1);
}

TEST_F(LocalViewport, ANativeWideSplitViewKeepsTheWideSurface) {
  EXPECT_EQ(refresh_after_start("vertical_split", "native_wide"), "gpu_ws_configure(16,9,0,0,2)");
  EXPECT_EQ(refresh_after_start("", "projection"), "gpu_ws_configure(16,9,0,0,2)");
  EXPECT_EQ(g_netplay_local_viewport, 0);
}

}  // namespace
