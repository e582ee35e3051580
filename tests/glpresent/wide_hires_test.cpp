// More presentation on llvmpipe under Xvfb: the native-wide surface shown
// in the window (margins from the surface, the 4:3 centre from VRAM), its
// refusals and skip rule; the high-resolution display read at the output
// scale; and a pending dynamic-resolution step taken by the next present.
#include <gtest/gtest.h>

#include <vector>

#include "tests/glpresent/present_fixture.h"
// clang-format off
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_dynres_internal.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_probe.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_wide.h"
// clang-format on

namespace {

using gltest::PresentFixture;

constexpr int kW = 448, kOff = 64;  // a 320-pixel centre and two 64-pixel margins

class WidePresent : public PresentFixture {
 protected:
  void TearDown() override {
    gl_renderer_set_display_aspect(4, 3);
    gl_renderer_set_dynamic_resolution(false);
    PresentFixture::TearDown();
  }
};

// The wide surface of base 0 at scale 1, nearest, in a window of its own
// size and aspect: every window pixel equals the backend's wide display.
TEST_F(WidePresent, WideSurfaceFillsTheWindow) {
  use_window(kW, 240);
  start_gl(1);
  GpuBackend* b = gl_backend_get();
  // No wide width yet: the host must fall back.
  EXPECT_FALSE(gl_renderer_present_wide_fbo(0, 0, 240, 0));
  b->wide_configure(kW, kOff);
  b->wide_set_target(0);
  b->wide_clear(0, 0, 512, 0x001F);                // red everywhere
  b->fill_rect(0, 0, 320, 240, 0x03E0);             // green VRAM: the centre
  b->fill_rect(100, 100, 20, 20, 0x7C00);           // a blue square in it
  gl_renderer_set_display_aspect(kW, 240);
  // A display x no surface serves is refused.
  EXPECT_FALSE(gl_renderer_present_wide_fbo(320, 0, 240, 0));
  EXPECT_EQ(fake_.frames, 0);
  ASSERT_TRUE(gl_renderer_present_wide_fbo(0, 0, 240, 0));
  ASSERT_EQ(fake_.frames, 1);
  std::vector<uint32_t> want(static_cast<size_t>(kW) * 240);
  ASSERT_GT(b->render_wide_display(want.data(), kW * 4, 0, 0, 240), 0);
  int bad = 0;
  for (int y = 0; y < 240 && bad < 5; ++y)
    for (int x = 0; x < kW && bad < 5; ++x) {
      const uint32_t w = want[static_cast<size_t>(y) * kW + static_cast<size_t>(x)] & 0xFFFFFFu;
      if (rgb_at(x, y) != w) {
        ++bad;
        ADD_FAILURE() << "pixel " << x << "," << y << " got " << std::hex << rgb_at(x, y) << " want " << w;
      }
    }
  EXPECT_EQ(rgb_at(10, 120), 0xF80000u);
  EXPECT_EQ(rgb_at(kOff + 5, 5), 0x00F800u);
  EXPECT_EQ(rgb_at(kOff + 110, 110), 0x0000F8u);
  EXPECT_EQ(rgb_at(kW - 10, 120), 0xF80000u);
  PresentEvent r{};
  ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
  EXPECT_EQ(r.path, 1);
  EXPECT_EQ(r.src_w, kW);
  EXPECT_EQ(r.src_h, 240);
  EXPECT_EQ(r.dst_w, kW);
  EXPECT_EQ(fake_.geometry, (std::vector<int>{0, 0, kW, 240, 0, 0, kW, 240, kW, 240}));
}

// Letterboxed by the display aspect, skipped when nothing in its rows
// changed, drawn again after a draw in its rows.
TEST_F(WidePresent, BoxAndSkipRule) {
  use_window(640, 480);
  start_gl(1);
  GpuBackend* b = gl_backend_get();
  b->wide_configure(kW, kOff);
  b->wide_set_target(0);
  b->wide_clear(0, 0, 512, 0x001F);
  b->fill_rect(0, 0, 320, 240, 0x03E0);
  gl_renderer_set_display_aspect(16, 9);
  gl_renderer_present_probe_reset();
  ASSERT_TRUE(gl_renderer_present_wide_fbo(0, 0, 240, 0));
  // 640 x 360 at (0, 60): black bands above and below.
  EXPECT_EQ(rgb_at(320, 30), 0u);
  EXPECT_EQ(rgb_at(320, 450), 0u);
  EXPECT_EQ(rgb_at(5, 240), 0xF80000u);
  EXPECT_EQ(rgb_at(320, 240), 0x00F800u);
  // Nothing changed: skipped.
  EXPECT_TRUE(gl_renderer_present_wide_fbo(0, 0, 240, 0));
  uint64_t skipped = 0, swapped = 0;
  gl_renderer_present_probe_take(&skipped, &swapped, nullptr, nullptr);
  EXPECT_EQ(skipped, 1u);
  EXPECT_EQ(swapped, 1u);
  EXPECT_EQ(fake_.frames, 1);
  // A draw below the rows shown does not count; one inside them does.
  b->fill_rect(0, 300, 16, 16, 0x7C00);
  EXPECT_TRUE(gl_renderer_present_wide_fbo(0, 0, 240, 0));
  EXPECT_EQ(fake_.frames, 1);
  b->fill_rect(600, 200, 16, 16, 0x7C00);
  EXPECT_TRUE(gl_renderer_present_wide_fbo(0, 0, 240, 0));
  EXPECT_EQ(fake_.frames, 2);
}

// Whether an overlay needs a present is the overlay snapshot's answer while
// one is attached (as on the render thread), not the main thread's host.
TEST_F(WidePresent, SkipRuleAsksTheOverlaySnapshot) {
  use_window(640, 480);
  start_gl(1);
  GpuBackend* b = gl_backend_get();
  b->wide_configure(kW, kOff);
  b->wide_set_target(0);
  b->wide_clear(0, 0, 512, 0x001F);
  ASSERT_TRUE(gl_renderer_present_wide_fbo(0, 0, 240, 0));
  ASSERT_TRUE(gl_renderer_present_wide_fbo(0, 0, 240, 0));
  EXPECT_EQ(fake_.frames, 1);
  RthPresentHead head{};
  head.needs_present = 1;
  ASSERT_EQ(rth_overlays_attach(reinterpret_cast<const uint8_t*>(&head), sizeof head), 1);
  EXPECT_TRUE(gl_renderer_present_wide_fbo(0, 0, 240, 0));
  EXPECT_EQ(fake_.frames, 2);
  rth_overlays_detach();
  EXPECT_TRUE(gl_renderer_present_wide_fbo(0, 0, 240, 0));
  EXPECT_EQ(fake_.frames, 2);
}

// The display read at the output scale: the colour surface's pixels, rows
// from VRAM row y, alpha 255; refusals for a short buffer and outside VRAM.
TEST_F(WidePresent, HighResolutionDisplayRead) {
  start_gl(2);
  GpuBackend* b = gl_backend_get();
  b->fill_rect(0, 0, 64, 32, 0x001F);
  b->fill_rect(16, 8, 8, 4, 0x7C00);
  std::vector<uint32_t> px(64 * 2 * 32 * 2, 0);
  int ow = 0, oh = 0;
  ASSERT_EQ(gl_renderer_read_display_hires(0, 0, 64, 32, px.data(), static_cast<int>(px.size()), &ow, &oh),
            128 * 64);
  EXPECT_EQ(ow, 128);
  EXPECT_EQ(oh, 64);
  EXPECT_EQ(px[0], 0xFFF80000u);
  EXPECT_EQ(px[static_cast<size_t>(8 * 2) * 128 + 16 * 2], 0xFF0000F8u);   // row 16, column 32
  EXPECT_EQ(px[static_cast<size_t>(8 * 2 - 1) * 128 + 16 * 2], 0xFFF80000u);
  // Too small a buffer, an empty or outside rectangle: 0, buffer untouched.
  std::vector<uint32_t> small(100, 7);
  EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 64, 32, small.data(), 100, &ow, &oh), 0);
  EXPECT_EQ(small[0], 7u);
  EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 0, 32, px.data(), static_cast<int>(px.size()), nullptr, nullptr), 0);
  EXPECT_EQ(gl_renderer_read_display_hires(1000, 0, 64, 4, px.data(), static_cast<int>(px.size()), nullptr, nullptr),
            0);
  EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 1 << 30, 1, px.data(), static_cast<int>(px.size()), nullptr,
                                           nullptr),
            0);
  EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 4, 4, nullptr, 64, nullptr, nullptr), 0);
}

// A requested step waits for a present, drawn or skipped, and is applied
// at its end; a wide present notes the rows it showed for later steps.
TEST_F(WidePresent, PendingResolutionStepIsTakenByThePresent) {
  gl_renderer_set_dynamic_resolution(true);
  start_gl(2);
  GpuBackend* b = gl_backend_get();
  ASSERT_EQ(gl_renderer_dynamic_resolution_ceiling(), 2);
  b->fill_rect(0, 0, 320, 240, 0x03E0);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  ASSERT_EQ(gl_renderer_request_internal_scale(1), 1);
  EXPECT_EQ(dyn_pending(), 1);
  EXPECT_EQ(s_gl.hr_scale, 2);
  // Nothing changed: the present is skipped, and the step still happens.
  const int frames = fake_.frames;
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(fake_.frames, frames);
  EXPECT_EQ(dyn_pending(), 0);
  EXPECT_EQ(s_gl.hr_scale, 1);
  // The step marks everything dirty: the next present draws, at the new scale.
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(fake_.frames, frames + 1);
  EXPECT_EQ(fake_.centres.back(), 0x00F800u);
  // The wide path: rows noted, then the step back up at its end.
  b->wide_configure(kW, kOff);
  b->wide_set_target(0);
  ASSERT_EQ(gl_renderer_request_internal_scale(2), 1);
  ASSERT_TRUE(gl_renderer_present_wide_fbo(0, 16, 200, 0));
  EXPECT_EQ(s_ws.dyn_y0[0], 16);
  EXPECT_EQ(s_ws.dyn_y1[0], 216);
  EXPECT_EQ(dyn_pending(), 0);
  EXPECT_EQ(s_gl.hr_scale, 2);
  ASSERT_TRUE(gl_renderer_present_wide_fbo(0, 0, 100, 0));
  EXPECT_EQ(s_ws.dyn_y0[0], 0);
  EXPECT_EQ(s_ws.dyn_y1[0], 216);
}

}  // namespace
