// What start-up's settings phases hand on: the local viewport of "game.toml"
// reaches the host's globals, and the precise-geometry switches take the
// session's decision.
#include <gtest/gtest.h>

#include <string>

#include "host/host_settings.h"
#include "host/netplay_glue.h"
#include "host/netplay_host.h"
#include "host/settings_apply.h"
#include "tests/startup/startup_test_util.h"

using startup_test::table_env;

namespace {

// The session's answer, and what it says it saw.
PGXPSessionResult g_decided = {};
// The fakes capture nothing, so a test passes its data to them through these two globals and must
// fill them before the settings phase runs.
PGXPSessionInputs g_seen = {};

// The video phase's services that reach the renderers and the session,
// replaced by silent fakes; the rest stay real.
void install_video_fakes() {
  StartupServices& s = g_startup_services;
  // Copying the real table first drops replacements left by an earlier test and keeps real every
  // service not replaced below. The table is global, so a test that calls this has to put the real
  // one back.
  s = k_startup_services_real;
  s.sdl_get_primary_display = []() -> sdl::DisplayID { return 0; };
  s.psx_mod_internal_resolution_request = [] { return 0; };
  s.gr_set_scale = [](int) {};
  s.gr_set_texture_filter = [](int) {};
  // Ignores the settings it is given, so the outcome depends on g_decided alone. The inputs
  // pointer may be null and is then left alone.
  s.psx_pgxp_session_arm = [](const PGXPSessionSettings*, PGXPSessionInputs* inputs) {
    if (inputs != nullptr) *inputs = g_seen;
    return g_decided;
  };
  // Returns the requested state, as if the renderer had accepted it.
  s.gl_renderer_set_pgxp_depth = [](int on) { return on; };
  s.gl_renderer_set_fmv_chroma_smoothing = [](int) {};
  s.gl_renderer_set_texture_lod = [](int, int) {};
  s.gl_renderer_set_accurate_blending = [](int) {};
  s.gl_renderer_set_pgxp_color_perspective = [](int) {};
  s.gl_renderer_set_pgxp_seam = [](int) {};
  s.gl_renderer_set_pgxp_depth_threshold = [](float) {};
  s.gl_renderer_set_texture_window_batching = [](int on) { return on; };
  s.gl_renderer_set_scanlines = [](int, float) {};
  s.gl_renderer_set_crt = [](int, float, float) {};
  s.gl_renderer_set_display_aspect = [](int, int) {};
  s.vk_renderer_set_display_aspect = [](int, int) {};
  s.gpu_set_screen_kind = [](uint32_t k) { return static_cast<int>(k); };
  s.host_volume_set = [](int) {};
}

TEST(StartupReach, TheLocalViewportOfTheDescriptionReachesTheHost) {
  g_startup_services = k_startup_services_real;
  struct Case {
    const char *viewport, *aspect, *renderer;
    // Expected globals: 16:9 is code 1, 21:9 is 2 and adaptive is 3; "projection" is 1 and
    // "native_wide" is 0.
    int on, aspect_code, projection;
  };
  // The globals are not reset between rows, so a row shows a write where its value differs from
  // the row before: the aspect goes 1, 3, 2 and the projection 1, 0, 1. The last row turns the
  // viewport off after it was on, and its aspect and renderer must still be stored.
  for (const Case& c : {Case{"vertical_split", "16:9", "projection", 1, 1, 1},
                        Case{"vertical_split", "adaptive", "native_wide", 1, 3, 0},
                        Case{"", "21:9", "projection", 0, 2, 1}}) {
    VelkarionV4::GameConfig g;
    g.local_viewport = c.viewport;
    g.local_viewport_aspect = c.aspect;
    g.local_viewport_renderer = c.renderer;
    StartupChoices choices;
    // Keeps the phase's messages out of the test output. GoogleTest allows one capture per stream
    // at a time, so both must be ended before the next row.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    settings_apply_game_config(g, &choices, table_env({}));
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_netplay_local_viewport, c.on) << c.viewport;
    EXPECT_EQ(g_netplay_local_viewport_aspect, c.aspect_code) << c.aspect;
    EXPECT_EQ(g_netplay_local_viewport_projection, c.projection) << c.renderer;
  }
}

TEST(StartupReach, PreciseGeometryTakesTheSessionsDecision) {
  // Decided: geometry correction off, perspective texturing on, CPU mode
  // undecided. The settings said the opposite; what the environment said
  // only the session reads.
  for (bool with_env : {false, true}) {
    SCOPED_TRACE(with_env ? "with the environment" : "without");
    // Each pass starts over, because the first one leaves the session's decision in the globals
    // that the second sets up again.
    host_settings_reset();
    install_video_fakes();
    g_video_geometry_correction = 1;
    g_video_perspective_texturing = 0;
    g_video_pgxp_cpu_mode = 1;
    // Correction 0, perspective 1 and CPU mode -1, where -1 means no decision.
    g_decided = {0, 1, -1, 0};
    g_seen = {};
    // -1 stands for a variable that is not set. These values must agree with the table built
    // below, since the fake session reports them instead of reading that table.
    g_seen.env_geometry_correction = with_env ? 1 : -1;
    g_seen.env_perspective_texturing = with_env ? 0 : -1;
    g_seen.env_cpu_mode = with_env ? 0 : -1;
    const std::map<std::string, std::string> env =
        with_env ? std::map<std::string, std::string>{{"PSX_GEOMETRY_CORRECTION", "1"},
                                                      {"PSX_PERSPECTIVE_TEXTURING", "0"},
                                                      {"PSX_PGXP_CPU_MODE", "0"}}
                 : std::map<std::string, std::string>{};
    StartupChoices choices;
    testing::internal::CaptureStdout();
    settings_apply_video_after_gpu(&choices, {}, table_env(env));
    const std::string out = testing::internal::GetCapturedStdout();
    // The settings 1 and 0 become 0 and 1, in the pass where the environment repeats the settings
    // as well. The CPU mode keeps its 1 because the session left it undecided, even when
    // PSX_PGXP_CPU_MODE is "0".
    EXPECT_EQ(g_video_geometry_correction, 0);
    EXPECT_EQ(g_video_perspective_texturing, 1);
    EXPECT_EQ(g_video_pgxp_cpu_mode, 1);
    // Searches for the line inside the output, so other messages may surround it.
    EXPECT_NE(out.find("velkarion: geometry correction off, perspective texturing on\n"), std::string::npos) << out;
  }
  // Failed EXPECT checks do not leave the test early, so this still runs and later tests get the
  // real services.
  g_startup_services = k_startup_services_real;
}

}  // namespace
