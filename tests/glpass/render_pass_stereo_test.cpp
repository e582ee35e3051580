// Stereo pairs, their dumps and the OpenXR wrapper on llvmpipe.
#include <cmath>
#include <fstream>
#include <string>

#include "tests/glpass/pass_fixture.h"
// After the fixture, which brings the SDL adapter before the GL headers.
#include "gpu/gpu.h"
#include "render/gl/gl_openxr.h"
#include "render/gl/gl_present_internal.h"
#include "tests/glpass/xr_fake_layer.h"
#include "vr/psx_openxr.h"

namespace passtest {
namespace {

const int32_t kViews[2][3] = {{-3, 0, 0}, {3, 0, 0}};

// One eye pass that fills its rectangle with a colour.
int eye(PassFixture* f, GpuBackend* b, int which, int x, int y, int w, int h, uint16_t colour) {
  (void)f;
  if (gl_renderer_stereo_begin(x, y, w, h, 0) == 0) return -1;
  b->fill_rect(x, y, w, h, colour);
  return gl_renderer_stereo_end(which, 1);
}

TEST_F(PassFixture, PublishNeedsBothEyesAndKeepsThePreviousPair) {
  start(1);
  gl_renderer_stereo_stage_reset();
  ASSERT_EQ(eye(this, b_, 0, 0, 0, 32, 16, 0x001F), 1);
  ASSERT_EQ(eye(this, b_, 1, 0, 0, 32, 16, 0x7C00), 1);
  ASSERT_EQ(gl_renderer_stereo_publish(7, 1000, kViews), 1);
  GlStereoDiag d{};
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.pair_id, 7u);
  EXPECT_EQ(d.valid, 1u);
  EXPECT_EQ(d.width, 32u);
  EXPECT_EQ(d.height, 16u);
  // Only the left eye of the next pair: refused, pair 7 stays.
  gl_renderer_stereo_stage_reset();
  ASSERT_EQ(eye(this, b_, 0, 0, 0, 32, 16, 0x03E0), 1);
  EXPECT_EQ(gl_renderer_stereo_publish(8, 2000, kViews), 0);
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.pair_id, 7u);
  EXPECT_EQ(d.staged_mask, 1u);
  // A failed pass ends without capture (1); an eye index out of range ends
  // a successful pass without capture (0).
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 32, 16, 0), 1);
  EXPECT_EQ(gl_renderer_stereo_end(1, 0), 1);
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 32, 16, 0), 1);
  EXPECT_EQ(gl_renderer_stereo_end(2, 1), 0);
  EXPECT_EQ(gl_renderer_stereo_end(0, 1), 0);  // nothing open
  // Presentation modes.
  EXPECT_EQ(gl_renderer_stereo_set_presentation(2), 0);
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.mode, 0u);
  EXPECT_EQ(gl_renderer_stereo_set_presentation(1), 1);
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.mode, 1u);
  // Freshness: at most 24 VBlanks old.
  EXPECT_EQ(stereo_published_fresh(1000 + 24 * 100, 100), 1);
  EXPECT_EQ(stereo_published_fresh(1000 + 24 * 100 + 1, 100), 0);
  // Dropping the cached presentation drops the pair too.
  gl_renderer_invalidate_present();
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.valid, 0u);
  EXPECT_EQ(d.staged_mask, 0u);
  EXPECT_EQ(d.mode, 1u);
  gl_renderer_stereo_reset();
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.valid, 0u);
  EXPECT_EQ(d.mode, 0u);
  EXPECT_EQ(stereo_published_fresh(1000, 100), 0);
}

// A 24-bit display, asked from the main thread, makes both kinds not
// possible now (1).
TEST_F(PassFixture, TwentyFourBitDisplayRefusesStereoAndLocalViews) {
  start(1);
  gl_renderer_set_cpu_auth_dual(true);
  gpu_init();
  ASSERT_EQ(gl_renderer_local_view_unavailable(), 0);
  gpu_write_gp1(0x08000010u);  // display mode: 24-bit colour
  ASSERT_EQ(gpu_display_is_depth24(), 1);
  EXPECT_EQ(gl_renderer_stereo_unavailable(), 1);
  EXPECT_EQ(gl_renderer_local_view_unavailable(), 1);
  gpu_write_gp1(0x08000000u);
  EXPECT_EQ(gl_renderer_local_view_unavailable(), 0);
  EXPECT_EQ(gl_renderer_stereo_unavailable(), 2);  // dual mode refuses stereo
  gl_renderer_set_cpu_auth_dual(false);
}

TEST_F(PassFixture, EyesAreCapturedUpToSixteenMillionPixels) {
  start(8);
  ASSERT_EQ(s_gl.hr_scale, 8) << "llvmpipe did not give the 8x surface";
  // 640 x 480 at 8x is 19.7 million pixels: refused, the end says so.
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 640, 480, 0), 1);
  EXPECT_EQ(gl_renderer_stereo_end(0, 1), 0);
  EXPECT_EQ(s_stereo.pair[1].eye_mask, 0u);
  // 512 x 512 at 8x is exactly 16,777,216: captured.
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 512, 512, 0), 1);
  EXPECT_EQ(gl_renderer_stereo_end(0, 1), 1);
  EXPECT_EQ(s_stereo.pair[1].eye_mask, 1u);
}

TEST_F(PassFixture, EyesOfSixHundredFortyByFourHundredEightyAtFourAreCaptured) {
  start(4);
  ASSERT_EQ(s_gl.hr_scale, 4);
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 640, 480, 0), 1);
  EXPECT_EQ(gl_renderer_stereo_end(1, 1), 1);
  EXPECT_EQ(s_stereo.pair[1].eye_w[1], 2560);
  EXPECT_EQ(s_stereo.pair[1].eye_h[1], 1920);
}

TEST_F(PassFixture, DumpsAreConfinedAndCappedAtOneHundredPairs) {
  start(1);
  InTempDir dir;
  testing::internal::CaptureStderr();
  gl_renderer_stereo_dump_arm("../outside", 5);
  gl_renderer_stereo_dump_arm("/tmp/abs", 5);
  gl_renderer_stereo_dump_arm("a/../../b", 5);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("velkarion: dump folder refused (../outside)"), std::string::npos) << err;
  EXPECT_NE(err.find("velkarion: dump folder refused (/tmp/abs)"), std::string::npos) << err;
  EXPECT_EQ(s_stereo.dump_left, 0);
  gl_renderer_stereo_dump_arm("pairs/run1", 250);
  EXPECT_EQ(s_stereo.dump_left, 100);
  ASSERT_TRUE(std::filesystem::is_directory(dir.path() / "dumps" / "pairs" / "run1"));
  for (uint64_t serial = 1; serial <= 101; ++serial) {
    gl_renderer_stereo_stage_reset();
    ASSERT_EQ(eye(this, b_, 0, 0, 0, 8, 4, 0x001F), 1);
    ASSERT_EQ(eye(this, b_, 1, 0, 0, 8, 4, 0x7C00), 1);
    ASSERT_EQ(gl_renderer_stereo_publish(serial, serial * 10, kViews), 1);
  }
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "dumps" / "pairs" / "run1")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 300u);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "dumps/pairs/run1/p000100_sbs.png"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "dumps/pairs/run1/p000101_left.png"));
  GlStereoCapture recs[120];
  ASSERT_EQ(gl_renderer_stereo_capture_records(recs, 120), 100);
  EXPECT_EQ(recs[99].pair_id, 100u);
  EXPECT_EQ(recs[0].width, 8u);
  EXPECT_EQ(recs[0].view_offset[1][0], 3);
  // A count of 0 stops dumping.
  gl_renderer_stereo_dump_arm("pairs/run2", 0);
  EXPECT_EQ(s_stereo.dump_left, 0);
  // The pass dumps are confined the same way.
  testing::internal::CaptureStderr();
  gl_renderer_pass_dump_arm("../../etc", 3);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("dump folder refused"), std::string::npos);
}

TEST_F(PassFixture, OpenXrRefusalsWithoutARuntime) {
  start(1);
  EXPECT_EQ(psx_mod_openxr_enable(1), 0);
  PsxOpenXrStats st{};
  psx_openxr_stats(&st);
  EXPECT_EQ(st.compiled, 0u);
  ASSERT_NE(st.stage, nullptr);
  EXPECT_STREQ(st.stage, "not_compiled");
  EXPECT_EQ(psx_mod_openxr_native_surface(2, 1, 100), 0);
  EXPECT_EQ(psx_mod_openxr_native_surface(0, 1, 100), 0);
  EXPECT_EQ(psx_mod_openxr_begin(1025, 240, 1.0), 0);
  EXPECT_EQ(psx_mod_openxr_begin(320, 240, 1.0), 0);
  EXPECT_EQ(psx_mod_openxr_quad(), 0);
  EXPECT_EQ(psx_mod_openxr_end(1), 0);
  PsxOpenXrInput in{};
  in.size = 96;
  EXPECT_EQ(psx_mod_openxr_input(&in), 1);
  // Refused while a transaction is open.
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 8, 8, 0), 1);
  EXPECT_EQ(psx_mod_openxr_input(&in), 0);
  EXPECT_EQ(psx_mod_openxr_enable(0), 0);
  gl_renderer_stereo_end(0, 0);
  EXPECT_EQ(psx_mod_openxr_enable(0), 1);
}

TEST_F(PassFixture, EyeIsCopiedIntoAnSrgbTextureUpsideDown) {
  start(1);
  // The eye: its first VRAM rows blue, the rest red.
  gl_renderer_stereo_stage_reset();
  for (int e = 0; e < 2; ++e) {
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 16, 16, 0), 1);
    b_->fill_rect(0, 0, 16, 4, 0x7C00);
    b_->fill_rect(0, 4, 16, 12, 0x001F);
    ASSERT_EQ(gl_renderer_stereo_end(e, 1), 1);
  }
  ASSERT_EQ(gl_renderer_stereo_publish(1, 1, kViews), 1);
  const std::vector<uint32_t> eye_px = xrtest::read_texture(s_stereo.pair[s_stereo.current].eye_tex[0], 16, 16);
  ASSERT_GE(eye_px[0] & 0xFF, 0xF0u);            // row 0 (first in GL) is blue
  ASSERT_GE(eye_px[15 * 16] >> 16, 0xF0u);       // the last row is red

  // A layer whose swapchain is sRGB and which is compiled in.
  xrtest::LayerScope xr;
  xr.layer.stats.swapchain_format = 0x8C43;  // GL_SRGB8_ALPHA8
  for (float gamma : {1.0f, 1.2f}) {
    s_pres.gamma = gamma;
    GLuint target = xrtest::make_target(GL_SRGB8_ALPHA8, 16, 16);
    GLint read_before = -1;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_before);
    ASSERT_EQ(openxr_copy_eye(0, target, 16, 16), 1) << gamma;
    GLint read_after = -2;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_after);
    EXPECT_EQ(read_after, read_before);
    const std::vector<uint32_t> out = xrtest::read_texture(target, 16, 16);
    // Upside down: the first GL row of the target is red, the last blue.
    EXPECT_GE(out[0] >> 16, 0xC0u) << gamma;
    EXPECT_EQ(out[0] & 0xFF, 0u) << gamma;
    EXPECT_GE(out[15 * 16] & 0xFF, 0xC0u) << gamma;
    EXPECT_EQ(out[15 * 16] >> 16, 0u) << gamma;
    glDeleteTextures(1, &target);
  }
  s_pres.gamma = 1.0f;
  // The native surface: distance 0.2 is refused, 0 turns it off, once the
  // layer is compiled in.
  EXPECT_EQ(psx_mod_openxr_native_surface(0.2, 1, 100), 0);
  EXPECT_EQ(psx_mod_openxr_native_surface(2, 1, 100), 1);
  EXPECT_EQ(psx_mod_openxr_begin(320, 240, 1.0), 0);  // the native surface is on
  EXPECT_EQ(psx_mod_openxr_native_surface(0, 1, 100), 1);
  EXPECT_EQ(psx_mod_openxr_native_surface(std::nan(""), 1, 100), 0);

  // An XR frame: refusals never reach the layer; begin hands the size and
  // the value through; a pair published during the frame goes to the
  // layer's pair metadata, and its end fills the swapchain image through the
  // eye copy.
  EXPECT_EQ(psx_mod_openxr_begin(1025, 240, 1.0), 0);
  EXPECT_EQ(psx_mod_openxr_begin(320, 513, 1.0), 0);
  EXPECT_EQ(xr.layer.begins, 0);
  ASSERT_EQ(psx_mod_openxr_begin(16, 16, 7.5), 1);
  EXPECT_EQ(xr.layer.begin_w, 16u);
  EXPECT_EQ(xr.layer.begin_h, 16u);
  EXPECT_EQ(xr.layer.begin_value, 7.5);
  gl_renderer_stereo_stage_reset();
  for (int e = 0; e < 2; ++e) {
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 16, 16, 0), 1);
    ASSERT_EQ(gl_renderer_stereo_end(e, 1), 1);
  }
  ASSERT_EQ(gl_renderer_stereo_publish(2, 22, kViews), 1);
  xr.layer.target = xrtest::make_target(GL_SRGB8_ALPHA8, 16, 16);
  xr.layer.target_w = xr.layer.target_h = 16;
  xr.layer.copy_eye = 1;
  EXPECT_EQ(psx_mod_openxr_end(1), 1);
  EXPECT_EQ(xr.layer.copy, &openxr_copy_eye);
  EXPECT_EQ(xr.layer.copy_result, 1);
  EXPECT_EQ(xr.layer.pair_metas, 1);
  EXPECT_EQ(xr.layer.pair_id, 2u);
  EXPECT_EQ(xr.layer.pair_cycle, 22u);
  // No new pair since begin, or no submission: no metadata.
  ASSERT_EQ(psx_mod_openxr_begin(16, 16, 7.5), 1);
  EXPECT_EQ(psx_mod_openxr_end(1), 1);
  ASSERT_EQ(psx_mod_openxr_begin(16, 16, 7.5), 1);
  gl_renderer_stereo_stage_reset();
  for (int e = 0; e < 2; ++e) {
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 16, 16, 0), 1);
    ASSERT_EQ(gl_renderer_stereo_end(e, 1), 1);
  }
  ASSERT_EQ(gl_renderer_stereo_publish(3, 33, kViews), 1);
  EXPECT_EQ(psx_mod_openxr_end(0), 1);
  EXPECT_EQ(xr.layer.pair_metas, 1);
  EXPECT_EQ(xr.layer.ends, 3);
  glDeleteTextures(1, &xr.layer.target);
  // Recentring answers the layer's 0.
  EXPECT_EQ(psx_mod_openxr_recenter(), 0.0);
}

}  // namespace
}  // namespace passtest
