// The OpenXR native surface on llvmpipe with a fake OpenXR layer: every
// present of the game picture leaves it pending with the picture's window
// rectangle, the overlay swap submits it as a 512 x 240 frame with one quad
// of the picture's shape whose swapchain image the layer fills through the
// native copy (also with the present thread, whose slot is framebuffer 0),
// identical presents are not skipped while it is on, and the renderer's
// shutdown turns it off and shuts the host's layer down.
#include <vector>

#include "tests/glpresent/present_fixture.h"
// After the fixture, which brings the SDL adapter before the GL headers.
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_probe.h"
#include "render/gl/gl_present_thread.h"
#include "support/frame_count.h"
#include "tests/glpass/xr_fake_layer.h"

namespace {

constexpr GLenum kRgba8 = 0x8058, kSrgb8Alpha8 = 0x8C43;

class NativeSurface : public gltest::PresentFixture {
 protected:
  void TearDown() override {
    pt_end();
    gl_renderer_set_present_thread(0, 3);
    PresentFixture::TearDown();
  }
  // The game picture: its upper half red, its lower half blue.
  static void picture(void) {
    GpuBackend* b = gl_backend_get();
    b->fill_rect(0, 0, 320, 120, 0x001F);
    b->fill_rect(0, 120, 320, 120, 0x7C00);
  }
  static uint64_t skipped(void) {
    uint64_t n = 0;
    gl_renderer_present_probe_take(&n, nullptr, nullptr, nullptr);
    return n;
  }
  // The swapchain image the layer had filled: its first GL row is the
  // window's lowest row of the picture (blue), its last the highest (red).
  // Full 5-bit channels show as 0xF8, or a little darker once linearised.
  static void expect_picture(GLuint target, int w, int h) {
    const std::vector<uint32_t> px = xrtest::read_texture(target, w, h);
    const uint32_t bottom = px[0], top = px[size_t(w) * size_t(h - 1)];
    EXPECT_GE(bottom & 0xFF, 0xE0u);
    EXPECT_EQ(bottom >> 8, 0u);
    EXPECT_GE(top >> 16, 0xE0u);
    EXPECT_EQ(top & 0xFFFF, 0u);
  }
};

TEST_F(NativeSurface, EveryPresentIsSubmittedAsAQuadWithThePicture) {
  start_gl(1);
  xrtest::LayerScope xr;
  ASSERT_EQ(psx_mod_openxr_native_surface(2.0, 1.5, 100.0), 1);
  EXPECT_EQ(gl_openxr_native_enabled(), 1);
  EXPECT_EQ(gl_openxr_native_pending(), 0);
  picture();
  skipped();
  // Both swapchain formats: blitted (sRGB) or drawn through the colour
  // program (linearised, which keeps pure colours).
  int frames = 0;
  for (GLenum format : {kRgba8, kSrgb8Alpha8}) {
    xr.layer.stats.swapchain_format = int64_t(format);
    xr.layer.target = xrtest::make_target(format, 64, 48);
    xr.layer.target_w = 64;
    xr.layer.target_h = 48;
    xr.layer.copy_result = -1;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    ++frames;
    EXPECT_EQ(gl_openxr_native_pending(), 0);
    EXPECT_EQ(xr.layer.begins, frames);
    EXPECT_EQ(xr.layer.begin_w, 512u);
    EXPECT_EQ(xr.layer.begin_h, 240u);
    EXPECT_EQ(xr.layer.begin_value, 100.0);
    // The 640 x 480 window's 4:3 picture: a quad 1.5 m wide, 1.125 m high.
    EXPECT_EQ(xr.layer.quad_distance, 2.0);
    EXPECT_EQ(xr.layer.quad_width, 1.5);
    EXPECT_EQ(xr.layer.quad_height, 1.125);
    EXPECT_EQ(xr.layer.native_metas, frames);
    EXPECT_EQ(xr.layer.native_frame, frame_count());
    EXPECT_EQ(xr.layer.ends, frames);
    EXPECT_EQ(xr.layer.copy, &openxr_copy_native);
    EXPECT_EQ(xr.layer.copy_result, 1) << format;
    expect_picture(xr.layer.target, 64, 48);
    glDeleteTextures(1, &xr.layer.target);
    xr.layer.target = 0;
  }
  // The mods' quad request uses the same shape.
  xr.layer.quad_height = 0;
  EXPECT_EQ(psx_mod_openxr_quad(), 1);
  EXPECT_EQ(xr.layer.quad_height, 1.125);

  // The second identical present above was drawn: nothing is skipped while
  // the surface is on. Once off, the next identical present is skipped.
  EXPECT_EQ(skipped(), 0u);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(skipped(), 0u);
  ASSERT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 1);
  EXPECT_EQ(gl_openxr_native_enabled(), 0);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(skipped(), 1u);
  EXPECT_EQ(xr.layer.begins, frames + 1);

  // A refused quad: the frame ends without a callback and without metadata.
  ASSERT_EQ(psx_mod_openxr_native_surface(2.0, 1.5, 100.0), 1);
  xr.layer.quad_answer = 0;
  const int metas = xr.layer.native_metas;
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(xr.layer.ends, frames + 2);
  EXPECT_EQ(xr.layer.copy, nullptr);
  EXPECT_EQ(xr.layer.native_metas, metas);
}

TEST_F(NativeSurface, SubmissionWaitsForTheTransactionAndNeedsARectangleInsideTheWindow) {
  start_gl(1);
  xrtest::LayerScope xr;
  // Off: a present leaves nothing pending.
  gl_openxr_note_present(0, 0, 0, 640, 480);
  EXPECT_EQ(gl_openxr_native_pending(), 0);
  ASSERT_EQ(psx_mod_openxr_native_surface(1.0, 1.0, 64.0), 1);
  // Interpolated pairs (path 4) do not count as a picture.
  gl_openxr_note_present(4, 0, 0, 640, 480);
  EXPECT_EQ(gl_openxr_native_pending(), 0);
  // While a transaction is open the picture waits.
  gl_openxr_note_present(0, 0, 0, 640, 480);
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 16, 16, 0), 1);
  gl_openxr_native_submit();
  EXPECT_EQ(gl_openxr_native_pending(), 1);
  EXPECT_EQ(xr.layer.begins, 0);
  gl_renderer_stereo_end(0, 0);
  gl_openxr_native_submit();
  EXPECT_EQ(gl_openxr_native_pending(), 0);
  EXPECT_EQ(xr.layer.begins, 1);
  EXPECT_EQ(xr.layer.begin_value, 64.0);
  // Rectangles not inside the 640 x 480 window are dropped unsubmitted.
  const int rects[][4] = {{600, 0, 100, 100}, {0, 400, 100, 100}, {-1, 0, 10, 10}, {0, 0, 0, 10}};
  for (const auto& r : rects) {
    gl_openxr_note_present(1, r[0], r[1], r[2], r[3]);
    EXPECT_EQ(gl_openxr_native_pending(), 1);
    gl_openxr_native_submit();
    EXPECT_EQ(gl_openxr_native_pending(), 0);
  }
  EXPECT_EQ(xr.layer.begins, 1);
  // The renderer's shutdown turns the surface off and shuts the layer down
  // (its input record is cleared).
  PsxOpenXrInput in{};
  in.size = 96;
  ASSERT_EQ(psx_openxr_input(&in), 1);
  gl_openxr_note_present(0, 0, 0, 640, 480);
  gl_renderer_shutdown();
  EXPECT_EQ(gl_openxr_native_enabled(), 0);
  EXPECT_EQ(gl_openxr_native_pending(), 0);
  PsxOpenXrInput snap{};
  psx_openxr_input_snapshot(&snap);
  EXPECT_EQ(snap.size, 0u);
  EXPECT_EQ(snap.sequence, 0u);
}

// With the present thread framebuffer 0 is its slot: the native copy reads
// the slot's colour attachment.
TEST_F(NativeSurface, TheCopyReadsThePresentThreadsSlot) {
  use_window(320, 240);
  ASSERT_TRUE(sdl::ShowWindow(window_)) << sdl::GetError();
  sdl::SyncWindow(window_);
  start_gl(1);
  gl_renderer_set_present_thread(1, 3);
  testing::internal::CaptureStdout();
  ASSERT_EQ(pt_setup(), 1);
  testing::internal::GetCapturedStdout();
  xrtest::LayerScope xr;
  xr.layer.stats.swapchain_format = int64_t(kRgba8);
  xr.layer.target = xrtest::make_target(kRgba8, 32, 24);
  xr.layer.target_w = 32;
  xr.layer.target_h = 24;
  ASSERT_EQ(psx_mod_openxr_native_surface(2.0, 1.0, 100.0), 1);
  picture();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(xr.layer.ends, 1);
  EXPECT_EQ(xr.layer.copy_result, 1);
  expect_picture(xr.layer.target, 32, 24);
  glDeleteTextures(1, &xr.layer.target);
}

}  // namespace
