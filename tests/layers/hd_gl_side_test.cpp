// The texture-pack front end reaches the OpenGL renderer only through the
// side the renderer registers. The renderer's side is in place once the
// runtime is loaded, and a session's calls reach it (here: the renderer's
// native VRAM authority, which it keeps without a context as well). With
// nothing registered a session still opens and closes, as it does where no
// OpenGL renderer is linked: nothing to hold, no authority to set.
#include <gtest/gtest.h>

#include <string>

#include "enhance/hd_textures.h"
#include "render/gl/gl_hd_textures.h"
#include "render/gl/gl_internal.h"
#include "tests/support/work_dir.h"

namespace {

class HdTexturesGlSide : public testing::Test {
 protected:
  void TearDown() override {
    gpu_hd_textures_shutdown();
    gl_hd_textures_register();
  }
  bool configure() {
    char error[512] = "";
    const std::string root = (dir.path() / "pack").string();
    const bool ok = gpu_hd_textures_configure(root.c_str(), 1, 0, error, sizeof error) == 1;
    EXPECT_STREQ(error, "");
    return ok;
  }
  work_dir::ScopedWorkDir dir;
};

TEST_F(HdTexturesGlSide, TheRenderersSideIsInPlaceAtLoadAndTakesTheSessionsCalls) {
  ASSERT_TRUE(configure());
  EXPECT_EQ(s_gl.hd_native_authority, 1);
  gpu_hd_textures_shutdown();
  EXPECT_EQ(s_gl.hd_native_authority, 0);
}

TEST_F(HdTexturesGlSide, WithNoSideASessionRunsWithoutTheRendererUntilItRegisters) {
  gpu_hd_textures_set_gl_side(nullptr);
  ASSERT_TRUE(configure());
  EXPECT_EQ(gpu_hd_textures_active(), 1);
  gpu_hd_textures_set_dump_enabled(1);
  gpu_hd_textures_reset_tracking();
  HdTextureDiag diag{};
  gpu_hd_textures_get_diag(&diag);
  EXPECT_EQ(diag.active, 1u);
  EXPECT_EQ(s_gl.hd_native_authority, 0) << "the renderer was not reached";
  gpu_hd_textures_shutdown();
  EXPECT_EQ(gpu_hd_textures_active(), 0);

  // The registration start-up repeats puts the renderer's side back.
  gl_hd_textures_register();
  ASSERT_TRUE(configure());
  EXPECT_EQ(s_gl.hd_native_authority, 1);
}

}  // namespace
