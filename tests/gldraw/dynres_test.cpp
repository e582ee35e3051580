// Dynamic resolution on the GPU: the steps between surface scales (same
// scale, a shrink whose allocation fails, a refused growth, switching off),
// the requests' clamping, the rectangles carried at full detail, the wide
// surfaces rescaled with the colour surface, and VRAM after steps still
// equal to the software renderer's for flat content.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The fixture first: it brings the SDL adapter in before the GL headers.
#include "tests/glvram/gl_fixture.h"
// clang-format off
#include "gpu/gpu.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_dynres_internal.h"
#include "render/gl/gl_wide.h"
// clang-format on

namespace {

using gltest::GlFixture;

class Dynres : public GlFixture {
 protected:
  void start(int scale, bool on = true) {
    gl_renderer_set_dynamic_resolution(on);
    start_gl(scale);
    b_ = gl_backend_get();
  }
  void TearDown() override {
    gl_renderer_set_dynamic_resolution(false);
    GlFixture::TearDown();
  }
  static GlDynresStats stats() {
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    return st;
  }
  GpuBackend* b_ = nullptr;
};

TEST_F(Dynres, SwitchAndCeiling) {
  start(4);
  EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 4);
  EXPECT_EQ(s_gl.alloc_scale, 4);
  EXPECT_EQ(dyn_resources(), 1);
  // Switching on again reports the ceiling; the resources stay.
  EXPECT_EQ(gl_renderer_set_dynamic_resolution(true), 4);
  GlDynresStats st = stats();
  EXPECT_EQ(st.scale, 4);
  EXPECT_EQ(st.ceiling, 4);
  EXPECT_EQ(st.pending, 0);
  // Requests clamp to 1..ceiling and wait for the next present.
  EXPECT_EQ(gl_renderer_request_internal_scale(0), 1);
  EXPECT_EQ(dyn_pending(), 1);
  EXPECT_EQ(gl_renderer_request_internal_scale(99), 1);
  EXPECT_EQ(dyn_pending(), 0);  // the ceiling is the current scale
  EXPECT_EQ(gl_renderer_request_internal_scale(3), 1);
  EXPECT_EQ(stats().pending, 3);
  dyn_take_pending();
  EXPECT_EQ(s_gl.hr_scale, 3);
  EXPECT_EQ(s_gl.out_scale, 3);
  EXPECT_EQ(dyn_pending(), 0);
  EXPECT_EQ(gl_renderer_request_internal_scale(99), 1);
  EXPECT_EQ(dyn_pending(), 4);
  // Null pointers do nothing.
  gl_renderer_dynres_stats(nullptr);
  gl_renderer_host_ledger(nullptr);
}

TEST_F(Dynres, UnavailableWithoutCeiling) {
  // Scale 1 has nothing to step between; switched off there is no ceiling.
  start(1);
  EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
  EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 0);
  EXPECT_EQ(gl_renderer_request_internal_scale(1), 0);
  EXPECT_EQ(dyn_apply(1), 0);
  EXPECT_EQ(stats().refused, 1u);
  gl_renderer_shutdown();
  gl_renderer_set_dynamic_resolution(false);
  start_gl(2);
  EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
  EXPECT_EQ(s_gl.alloc_scale, 0);
  // Switching on once ready sets the resources up at the current scale.
  EXPECT_EQ(gl_renderer_set_dynamic_resolution(true), 2);
  EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 2);
}

// The step table: same scale, a shrink that keeps the old larger surface,
// a growth that cannot be allocated, switching off below the ceiling.
TEST_F(Dynres, StepTable) {
  start(4);
  const GLuint tex4 = s_gl.hr_tex;
  // Same scale: success, nothing changes, nothing is counted.
  EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 1);
  EXPECT_EQ(s_gl.hr_tex, tex4);
  EXPECT_EQ(stats().steps, 0u);
  // 4 -> 2 while a 2x surface cannot be had: the 4x surface stays and
  // S becomes 2 inside it.
  s_gl.gl_max_dim = 1024;
  EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  EXPECT_EQ(s_gl.hr_scale, 2);
  EXPECT_EQ(s_gl.hr_alloc, 4);
  EXPECT_EQ(s_gl.hr_tex, tex4);
  GlDynresStats st = stats();
  EXPECT_EQ(st.steps, 1u);
  EXPECT_EQ(st.hr_reallocs, 0u);
  EXPECT_EQ(st.last_from, 4);
  EXPECT_EQ(st.last_to, 2);
  EXPECT_EQ(st.refused, 0u);
  // Back to 4 inside the same surface.
  EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 1);
  EXPECT_EQ(s_gl.hr_tex, tex4);
  // 4 -> 2 with a real allocation, then 2 -> 4 refused: stays at 2.
  s_gl.gl_max_dim = 0;
  EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  EXPECT_EQ(s_gl.hr_alloc, 2);
  EXPECT_NE(s_gl.hr_tex, tex4);
  EXPECT_EQ(stats().hr_reallocs, 1u);
  s_gl.gl_max_dim = 2048;
  testing::internal::CaptureStdout();
  EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("velkarion: dynamic resolution 2x -> 4x refused (the surface could not be allocated)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(s_gl.hr_scale, 2);
  EXPECT_EQ(s_gl.out_scale, 2);
  st = stats();
  EXPECT_EQ(st.refused, 1u);
  EXPECT_EQ(st.steps, 3u);
  s_gl.gl_max_dim = 0;
  // Switching off at 2 with a ceiling of 6 schedules a step to 6.
  s_gl.alloc_scale = 6;
  EXPECT_EQ(gl_renderer_set_dynamic_resolution(false), 6);
  EXPECT_EQ(dyn_pending(), 6);
  EXPECT_EQ(stats().pending, 6);
  EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);  // off
  s_gl.alloc_scale = 4;
}

// A drawing area inside the displayed area is carried with it; one
// reaching outside is a second rectangle.
TEST_F(Dynres, CarriedRectangles) {
  gpu_init();
  gpu_write_gp1(0x03000000u);  // display on
  gpu_write_gp1(0x05000000u);  // display start (0, 0)
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  ASSERT_GT(d.width, 16);
  ASSERT_GT(d.height, 16);
  ASSERT_EQ(d.disabled, 0);
  start(2);
  b_->set_draw_area(4, 4, d.width - 5, d.height - 5);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
  EXPECT_EQ(stats().rectangles, 1);
  b_->set_draw_area(d.width - 8, 0, d.width + 40, 100);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  EXPECT_EQ(stats().rectangles, 2);
  // Under a maximum dimension too small for the display at 2x, the drawing
  // area alone is carried.
  s_gl.gl_max_dim = 2 * d.width - 2;
  b_->set_draw_area(d.width - 8, 0, d.width + 7, 15);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
  EXPECT_EQ(stats().rectangles, 1);
  s_gl.gl_max_dim = 0;
}

// Detail drawn at 4x: carried rectangles come back at full detail, the
// rest of the picture comes back from the 1x copy.
TEST_F(Dynres, DetailOfCarriedRectanglesSurvives) {
  start(4);
  gpu_init();
  gpu_write_gp1(0x03000000u);
  gpu_write_gp1(0x05000000u | (512u << 0));  // display at x 512
  b_->set_draw_area(0, 0, 1023, 511);
  // A slanted edge drawn at 4x covers only some samples of each block it
  // crosses (a line covers whole VRAM pixels, as the console draws it).
  for (int x : {100, 600}) b_->draw_flat_triangle(x, 10, x + 50, 47, x + 7, 60, 0x7FFF);
  b_->set_draw_area(0, 0, 255, 255);  // drawing area left: carried, display right: carried
  ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  ASSERT_EQ(stats().rectangles, 2);
  auto read = [&](int x0, int y0, int w, int h) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.hr_fbo);
    glReadPixels(x0, y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
  };
  // In a carried rectangle, a 2x block is not uniform where the 4x edge
  // crossed it only in part: some blocks hold both colours.
  auto mixed_blocks = [&](int vx) {
    const std::vector<uint32_t> px = read(vx * 2, 10 * 2, 50 * 2, 50 * 2);
    int mixed = 0;
    for (int by = 0; by < 50; ++by)
      for (int bx = 0; bx < 50; ++bx) {
        const uint32_t a = px[static_cast<size_t>(by * 2) * 100 + bx * 2];
        const uint32_t c = px[static_cast<size_t>(by * 2 + 1) * 100 + bx * 2 + 1];
        const uint32_t e = px[static_cast<size_t>(by * 2) * 100 + bx * 2 + 1];
        mixed += (a != c || a != e) ? 1 : 0;
      }
    return mixed;
  };
  EXPECT_GT(mixed_blocks(100), 0);
  EXPECT_GT(mixed_blocks(600), 0);
}

// A wide surface follows the step: reallocated at the new scale with its
// margins rescaled, or rescaled in place when a new one cannot be had.
TEST_F(Dynres, WideSurfacesFollowTheStep) {
  constexpr int kW = 448, kOff = 64;
  start(2);
  b_->wide_configure(kW, kOff);
  b_->wide_set_target(0);
  ASSERT_NE(s_gl.wide_cur, 0u);
  b_->wide_clear(0, 0, 512, 0x0000);
  b_->wide_clear_margins(0, 100, 20, 0x001F, 1);  // left margin red
  b_->wide_clear_margins(0, 300, 20, 0x03E0, 2);  // right margin green
  auto at = [&](int col, int row) {
    const int o = s_gl.out_scale;
    std::vector<uint32_t> px(static_cast<size_t>(kW * o) * o);
    if (b_->render_wide_display(px.data(), kW * o * 4, 0, row, 1) == 0) return 0u;
    return px[static_cast<size_t>(col) * o] & 0xFFFFFFu;
  };
  ASSERT_EQ(at(10, 110), 0xF80000u);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
  EXPECT_EQ(stats().wide_reallocs, 1u);
  EXPECT_EQ(s_ws.as[0], 1);
  EXPECT_EQ(s_gl.wide_cur, s_ws.fbo[0]);
  EXPECT_EQ(at(10, 110), 0xF80000u);
  EXPECT_EQ(at(kW - 10, 310), 0x00F800u);
  EXPECT_EQ(at(10, 90), 0u);
  EXPECT_EQ(gl_wide_stale(0).valid, 1);
  // Back up: a new 2x surface.
  ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  EXPECT_EQ(s_ws.as[0], 2);
  EXPECT_EQ(at(10, 119), 0xF80000u);
  EXPECT_EQ(at(kW - 10, 300), 0x00F800u);
  // Stepping down while no new wide surface fits the GPU: rescaled in
  // place inside the 2x surface (the colour surface is kept the same way).
  const GLuint fbo = s_ws.fbo[0];
  s_gl.gl_max_dim = kW - 1;
  ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
  EXPECT_EQ(s_ws.fbo[0], fbo);
  EXPECT_EQ(s_ws.as[0], 2);
  EXPECT_EQ(stats().wide_reallocs, 2u);
  EXPECT_EQ(at(10, 100), 0xF80000u);
  EXPECT_EQ(at(10, 119), 0xF80000u);
  EXPECT_EQ(at(10, 120), 0u);
  EXPECT_EQ(at(kW - 10, 319), 0x00F800u);
  EXPECT_EQ(at(kW - 10, 299), 0u);
  // Growing back needs a 2x surface that no longer fits: the slot is kept
  // (allocated at 2x) and rescaled in place, from the last rows up.
  ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  EXPECT_EQ(s_ws.fbo[0], fbo);
  EXPECT_EQ(at(10, 119), 0xF80000u);
  EXPECT_EQ(at(kW - 10, 300), 0x00F800u);
  EXPECT_EQ(at(kW - 10, 320), 0u);
  s_gl.gl_max_dim = 0;
}

// Flat content drawn before, between and after steps packs to the same
// VRAM as the software renderer's.
TEST_F(Dynres, PackedVramAfterStepsEqualsSoftware) {
  struct Op {
    int x, y, w, h, semi;
    uint16_t colour;
  };
  // Opaque and semi-transparent rectangles (all four modes), overlapping.
  const Op ops[] = {
      {10, 10, 200, 120, -1, 0x1234}, {30, 20, 180, 200, -1, 0xFC1F}, {300, 50, 64, 64, 0, 0x03FF},
      {90, 5, 260, 140, 1, 0x0210},   {600, 300, 100, 100, -1, 0x4321}, {5, 400, 400, 100, 2, 0x2108},
      {50, 50, 300, 200, 3, 0x7FFF},  {700, 10, 300, 480, 0, 0x5555},
  };
  auto draw = [](GpuBackend* b, const Op& o) {
    b->set_semi_transparency(o.semi >= 0 ? 1 : 0, o.semi >= 0 ? o.semi : 0);
    b->draw_flat_rect(o.x, o.y, o.w, o.h, o.colour);
  };
  // The software reference first, on a VRAM of its own.
  std::vector<uint16_t> ref(1024 * 512, 0);
  SW_BACKEND.init(ref.data());
  SW_BACKEND.set_draw_area(0, 0, 1023, 511);
  for (const Op& o : ops) draw(&SW_BACKEND, o);
  // The same draws on the GPU at 4x with steps 4 -> 2 -> 1 -> 4 between them.
  start(4);
  b_->set_draw_area(0, 0, 1023, 511);
  const int steps[] = {2, 2, 1, 4, 4, 3, 2, 4};
  for (size_t i = 0; i < std::size(ops); ++i) {
    draw(b_, ops[i]);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(steps[i]), 1) << i;
  }
  gl_renderer_sync_cpu();
  int diffs = 0, first = -1;
  for (int i = 0; i < 1024 * 512; ++i)
    if (vram_[static_cast<size_t>(i)] != ref[static_cast<size_t>(i)]) {
      if (first < 0) first = i;
      ++diffs;
    }
  EXPECT_EQ(diffs, 0) << "first at x " << (first % 1024) << " y " << (first / 1024);
  EXPECT_GE(stats().steps, 5u);
}

}  // namespace
