// Texture-window batching between start-up and the debug server: with
// PSX_GL_TEXWIN_BATCH set to 1 start-up switches batching on, and the
// gl_texwin_batch command then switches it off for good (the variable acts
// at start-up only), its reply and the getter agreeing.
#include <gtest/gtest.h>

#include <string>

#include "host/settings_apply.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_vram.h"
#include "tests/debug_commands/command_fixture.h"
#include "tests/startup/startup_test_util.h"

namespace {

using debug_commands_test::run;

TEST(TexwinBatching, EnvironmentActsAtStartUpAndTheCommandAfterIt) {
  gl_renderer_set_texture_window_batching(0);
  StartupChoices choices;
  testing::internal::CaptureStdout();
  settings_apply_video_after_gpu(&choices, {}, startup_test::table_env({{"PSX_GL_TEXWIN_BATCH", "1"}}));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(gl_renderer_get_texture_window_batching(), 1);
  // The variable is still set in the process: the command decides anyway.
  setenv("PSX_GL_TEXWIN_BATCH", "1", 1);
  EXPECT_EQ(run(R"({"cmd":"gl_texwin_batch","on":0})"), "{\"id\":0,\"ok\":true,\"on\":0}\n");
  EXPECT_EQ(gl_renderer_get_texture_window_batching(), 0);
  EXPECT_EQ(run(R"({"cmd":"gl_texwin_batch"})"), "{\"id\":0,\"ok\":true,\"on\":0}\n");
  EXPECT_EQ(run(R"({"cmd":"gl_texwin_batch","on":3})"), "{\"id\":0,\"ok\":true,\"on\":1}\n");
  unsetenv("PSX_GL_TEXWIN_BATCH");
}

}  // namespace
