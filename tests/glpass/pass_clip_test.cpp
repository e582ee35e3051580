// Render passes whose guest drawing reaches outside the pass rectangle, on
// llvmpipe: triangles, rectangles, lines and sprites are clipped to the
// rectangle on the colour surface and on the current wide surface, so that
// after the rollback the colour surface, the raw surface, the CPU copy and
// the wide surface equal their state before the pass and the GPU and CPU
// copies of VRAM still agree; at scales 1 and 2, with a wide target and
// without, and through the render thread. A dynamic-resolution step asked
// for during a pass waits for the next present; a promoted generation is
// shown by every scheduled present whatever the interpolation source.
#include "tests/glpass/gen_fixture.h"

// After the fixture, which brings the SDL adapter before the GL headers.
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_wide.h"

namespace {

using gentest::GenFixture;

constexpr int kW = 448, kOff = 64;

// The whole of wide slot 0: colour bytes and stencil.
std::vector<uint8_t> read_wide_slot(void) {
  const int o = s_gl.out_scale;
  const size_t n = static_cast<size_t>(kW * o) * 512 * o;
  std::vector<uint8_t> out(n * 5);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_wide_slot_fbo(0));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kW * o, 512 * o, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glReadPixels(0, 0, kW * o, 512 * o, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, out.data() + n * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return out;
}

// What the guest draws during the pass: every primitive kind reaching past
// the rectangle (0, 0)-(320, 240) to the right and below, a sprite read
// from a texture outside it.
void draw_across(GpuBackend* b) {
  b->draw_flat_triangle(280, 200, 420, 230, 300, 300, 0x001F);
  b->draw_gouraud_triangle(-30, 220, 0x7C00, 100, 260, 0x03E0, 10, 300, 0x001F);
  b->draw_flat_rect(250, 220, 150, 60, 0x03E0);
  b->draw_line(10, 100, 500, 300, 0x7FFF);
  b->set_color_modulation(128, 128, 128, 1);
  b->draw_textured_rect(300, 10, 64, 16, 0, 0, 0, 0, 8 | 16 | (2 << 7));
  b->set_semi_transparency(1, 1);
  b->draw_flat_rect(200, 230, 80, 40, 0x4210);
  b->set_semi_transparency(0, 0);
}

// Both copies of VRAM agree: a diff of the GPU copy (packed from the colour
// surface) against the CPU copy finds nothing.
uint32_t vram_mismatches(void) {
  gl_renderer_sync_cpu();
  uint32_t n = 99;
  int box[4], xy[16];
  uint16_t words[16];
  EXPECT_GE(gl_renderer_vram_diff(&n, box, xy, words), 1);
  return n;
}

// A render pass opening a generation over the displayed picture, with and
// without a wide target current.
TEST_F(GenFixture, RenderPassDrawsOnlyInsideItsRectangle) {
  for (int scale : {1, 2}) {
    for (bool wide : {false, true}) {
      SCOPED_TRACE(std::to_string(scale) + "x" + (wide ? " with a wide target" : ""));
      start_gl(scale);
      interp_on();
      GpuBackend* b = gl_backend_get();
      if (wide) {
        b->wide_configure(kW, kOff);
        b->wide_set_target(0);
        b->wide_clear(0, 0, 512, 0x0421);
      }
      std::vector<uint16_t> tex(64 * 16, 0x7FE0);
      b->vram_transfer_in(512, 256, 64, 16, tex.data());
      b->fill_rect(320, 0, 200, 400, 0x2108);
      b->fill_rect(0, 240, 320, 100, 0x5294);
      frame(0x7C00);
      ASSERT_EQ(gl_renderer_pass_unavailable(), 0);
      const std::vector<uint16_t> words = gltest::read_all(b);
      const passtest::Surfaces before = passtest::read_surfaces();
      const std::vector<uint8_t> wide_before = wide ? read_wide_slot() : std::vector<uint8_t>{};
      ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1) << diag_reason();
      const uint32_t leaks = gl_renderer_pass_leaks();
      draw_across(b);
      EXPECT_EQ(gl_renderer_pass_leaks(), leaks);
      gl_renderer_pass_end(20000, 1);
      EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
      const passtest::Surfaces after = passtest::read_surfaces();
      EXPECT_TRUE(after.colour == before.colour);
      EXPECT_TRUE(after.raw == before.raw);
      EXPECT_TRUE(after.cpu == before.cpu);
      if (wide) EXPECT_TRUE(read_wide_slot() == wide_before);
      EXPECT_TRUE(gltest::read_all(b) == words);
      EXPECT_EQ(vram_mismatches(), 0u);
      gl_renderer_set_interpolation(false, 0, 60.0, 0.0, 60.0);
      gl_renderer_set_interpolation_source(0);
      gl_renderer_shutdown();
    }
  }
}

// A stereo eye drawn while the render thread runs: the guard brings the
// context and the public copy over, the drawing is clipped the same way.
TEST_F(GenFixture, StereoEyeThroughTheRenderThreadDrawsOnlyInsideItsRectangle) {
  for (int scale : {1, 2}) {
    SCOPED_TRACE(std::to_string(scale) + "x");
    gpu_init();
    start_gl_on(scale, gpu_get_vram());
    gr_set_table_for_tests(gl_backend_get(), 1);
    gpu_driven_ = true;
    GpuBackend* b = gl_backend_get();
    for (int i = 0; i < 8; ++i) b->fill_rect(i * 128, 0, 128, 512, uint16_t(0x1F << (i % 3 * 5)) | uint16_t(i));
    std::vector<uint16_t> tex(64 * 16, 0x7FE0);
    b->vram_transfer_in(512, 256, 64, 16, tex.data());
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    b = gl_backend_get();
    ASSERT_EQ(b, &GL_RT_BACKEND);
    // Drawing before the pass goes through the ring.
    b->draw_flat_rect(600, 300, 50, 50, 0x03FF);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_sync_cpu();
    const std::vector<uint16_t> words = gltest::read_all(b);
    const passtest::Surfaces before = passtest::read_surfaces();
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1);
    draw_across(b);
    EXPECT_EQ(gl_renderer_stereo_end(0, 1), 1);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    const passtest::Surfaces after = passtest::read_surfaces();
    EXPECT_TRUE(after.colour == before.colour);
    EXPECT_TRUE(after.raw == before.raw);
    EXPECT_TRUE(after.cpu == before.cpu);
    EXPECT_TRUE(gltest::read_all(b) == words);
    EXPECT_EQ(vram_mismatches(), 0u);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_stop();
    gl_renderer_shutdown();
  }
}

GlDynresStats dynres(void) {
  GlDynresStats st{};
  gl_renderer_dynres_stats(&st);
  return st;
}

// A step asked for inside a pass returns 0, counts one deferral and leaves
// the scale; the pass rolls back exactly; the next present applies the
// step; the next pass takes fresh buffers at the new scale.
TEST_F(GenFixture, DynamicResolutionStepInsideAPassWaitsForThePresent) {
  gl_renderer_set_dynamic_resolution(true);
  start_gl(2);
  ASSERT_EQ(gl_renderer_dynamic_resolution_ceiling(), 2);
  GpuBackend* b = gl_backend_get();
  b->fill_rect(0, 0, 320, 240, 0x7C00);
  const passtest::Surfaces before = passtest::read_surfaces();
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 1), 1);
  b->fill_rect(10, 10, 50, 50, 0x001F);
  EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 0);
  EXPECT_EQ(dynres().deferred, 1u);
  EXPECT_EQ(dynres().steps, 0u);
  EXPECT_EQ(s_gl.hr_scale, 2);
  EXPECT_EQ(gl_renderer_stereo_end(0, 1), 1);
  EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
  EXPECT_TRUE(passtest::read_surfaces() == before);
  EXPECT_EQ(dynres().pending, 1);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(s_gl.hr_scale, 1);
  EXPECT_EQ(dynres().steps, 1u);
  EXPECT_EQ(dynres().pending, 0);
  // The backup belonged to scale 2: asked for reuse, the pass still makes
  // a new one.
  const int allocs = s_pass.allocs;
  const uint64_t reused = gl_renderer_pass_backups_reused();
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 1), 1);
  EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
  EXPECT_GT(s_pass.allocs, allocs);
  EXPECT_EQ(gl_renderer_pass_backups_reused(), reused);
  gl_renderer_set_dynamic_resolution(false);
}

// A generation promoted by a matching real frame keeps being shown by the
// scheduled presents of the next interval once the source is the plain one.
TEST_F(GenFixture, ScheduledPresentsTryThePromotedGenerationWithThePlainSource) {
  start_interp();
  frame(0x7C00);
  pass(1, 32768);
  frame(0x001F);
  ASSERT_EQ(pdiag().promotions, 1u);
  const uint64_t shown = pdiag().pass_presents;
  ASSERT_GT(shown, 0u);
  gl_interp_source_for_tests(0);
  frame(0x03E0);
  EXPECT_GT(pdiag().pass_presents, shown);
  EXPECT_EQ(pdiag().promotions, 1u);
}

}  // namespace
