// Native-wide surfaces on the GPU: the four slots and the refusals, clears
// and margin clears with their row limits, the view, the ablation switch,
// reads that never allocate, and the redraw of flat and textured draws into
// the current surface (margins drawn, the 4:3 centre copied from VRAM in
// wide-fast mode).
#include <gtest/gtest.h>

#include <vector>

// The fixture first: it brings the SDL adapter in before the GL headers.
#include "tests/glvram/gl_fixture.h"
// clang-format off
#include "render/gl/gl_debug.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_wide.h"
// clang-format on

namespace {

using gltest::GlFixture;

constexpr int kW = 448, kOff = 64;  // 320 centre + two 64-pixel margins

class Wide : public GlFixture {
 protected:
  void start(int scale) {
    start_gl(scale);
    b_ = gl_backend_get();
    ASSERT_NE(b_->wide_configure, nullptr);
  }
  // Wide surface pixel (column, row) at the first sample, ARGB.
  uint32_t at(int base, int col, int row) {
    const int o = s_gl.out_scale;
    std::vector<uint32_t> px(static_cast<size_t>(kW * o) * o);
    if (b_->render_wide_display(px.data(), kW * o * 4, base, row, 1) == 0) return 0;
    return px[static_cast<size_t>(col) * o];
  }
  GpuBackend* b_ = nullptr;
};

TEST_F(Wide, SlotsClearsAndSwitches) {
  start(2);
  b_->wide_configure(kW, kOff);
  // Reads never allocate.
  std::vector<uint32_t> px(kW * 2 * 2);
  EXPECT_EQ(b_->render_wide_display(px.data(), kW * 8, 0, 0, 1), 0);
  EXPECT_EQ(gl_wide_slot_count(), 0);
  // Four display buffers get slots 0-3; a fifth gets none.
  for (int i = 0; i < 4; ++i) {
    b_->wide_set_target(i * 320);
    EXPECT_NE(s_gl.wide_cur, 0u);
    EXPECT_EQ(gl_wide_slot_base(i), i * 320);
  }
  b_->wide_set_target(100);
  EXPECT_EQ(s_gl.wide_cur, 0u);
  EXPECT_EQ(s_gl.wide_cur_base, 100);
  EXPECT_EQ(gl_wide_slot_count(), 4);
  // The same width keeps the slots; another frees them.
  b_->wide_configure(kW, kOff);
  EXPECT_EQ(gl_wide_slot_count(), 4);
  b_->wide_configure(kW + 32, kOff);
  EXPECT_EQ(gl_wide_slot_count(), 0);
  b_->wide_configure(kW, kOff);
  // A clear allocates; rows past 511 stop at the surface's end; a clear
  // starting at row 512 does nothing.
  b_->wide_clear(0, 500, 40, 0x001F);
  EXPECT_EQ(gl_wide_slot_count(), 1);
  EXPECT_EQ(at(0, 10, 511) & 0xFFFFFF, 0xF80000u);  // red at 248
  EXPECT_EQ(at(0, 10, 499) & 0xFFFFFF, 0u);
  b_->wide_clear(0, 512, 10, 0x03E0);
  EXPECT_EQ(at(0, 10, 511) & 0xFFFFFF, 0xF80000u);
  // Margin clears: left only, right only; none with a margin covering all.
  b_->wide_clear_margins(0, 0, 8, 0x7C00, 1);
  b_->wide_clear_margins(0, 0, 8, 0x03E0, 2);
  EXPECT_EQ(at(0, 5, 3) & 0xFFFFFF, 0x0000F8u);
  EXPECT_EQ(at(0, kW - 5, 3) & 0xFFFFFF, 0x00F800u);
  EXPECT_EQ(at(0, kW / 2, 3) & 0xFFFFFF, 0u);
  b_->wide_configure(kW, kW / 2);
  b_->wide_clear_margins(0, 0, 8, 0x7FFF, 3);
  EXPECT_EQ(at(0, 5, 3) & 0xFFFFFF, 0x0000F8u);  // unchanged
  // The view: disabled stores zeros whatever was passed.
  b_->wide_set_view(1, 7, 3, 4);
  EXPECT_EQ(gl_wide_view_enabled(), 1);
  EXPECT_EQ(s_gl.wide_view_shift, 7);
  b_->wide_set_view(0, 7, 3, 4);
  EXPECT_EQ(s_gl.wide_view_shift, 0);
  // Ablation: 0..3, else 0; mode 1 makes clears do nothing.
  for (int m : {3, 7, -1, 1}) {
    gl_renderer_set_ws_ablate(m);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), (m >= 0 && m <= 3) ? m : 0) << m;
  }
  b_->wide_configure(kW, kOff);
  b_->wide_clear(0, 0, 4, 0x7FFF);
  EXPECT_EQ(at(0, 200, 1) & 0xFFFFFF, 0u);
  gl_renderer_set_ws_ablate(0);
  // Disabling the target.
  b_->wide_set_target(0);
  EXPECT_NE(s_gl.wide_cur, 0u);
  b_->wide_disable_target();
  EXPECT_EQ(s_gl.wide_cur, 0u);
}

TEST_F(Wide, SurfaceBeyondTheGpuLimitIsRefused) {
  start(2);
  s_gl.gl_max_dim = 800;
  b_->wide_configure(kW, kOff);  // 896 wide at 2x
  b_->wide_set_target(0);
  EXPECT_EQ(s_gl.wide_cur, 0u);
  EXPECT_EQ(gl_wide_slot_count(), 0);
}

// Draws reach the wide surface: a flat rectangle left of the display buffer
// lands in the left margin, one inside the centre comes over with the
// wide-fast copy from VRAM; a textured sprite reaching into the right
// margin is redrawn there.
TEST_F(Wide, DrawsAreRedrawnIntoTheCurrentSurface) {
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    start(scale);
    b_->set_draw_area(0, 0, 1023, 511);
    b_->wide_configure(kW, kOff);
    b_->wide_set_target(320);  // display buffer at x 320
    b_->wide_clear(320, 0, 512, 0x0000);
    b_->draw_flat_rect(300, 10, 10, 10, 0x001F);  // 20 left of the buffer: margin columns 44..53
    b_->draw_flat_rect(400, 10, 10, 10, 0x03E0);  // inside the centre: skipped, copied
    std::vector<uint16_t> tex(16, 0x7C00);
    b_->vram_transfer_in(896, 0, 16, 1, tex.data());
    b_->set_color_modulation(128, 128, 128, 1);
    b_->draw_textured_rect(636, 30, 16, 1, 0, 0, 0, 0, (896 / 64) | (2 << 7));  // reaches 651: right margin
    EXPECT_EQ(at(320, 48, 12) & 0xFFFFFF, 0xF80000u);
    EXPECT_EQ(at(320, 400 - 320 + kOff, 12) & 0xFFFFFF, 0x00F800u);
    EXPECT_EQ(at(320, 650 - 320 + kOff, 30) & 0xFFFFFF, 0x0000F8u);
    // Without wide-fast the centre draw goes to the surface directly.
    gl_renderer_set_wide_fast(0);
    b_->draw_flat_rect(420, 40, 4, 4, 0x7C1F);
    b_->fill_rect(420, 40, 4, 4, 0);  // VRAM no longer has it: the wide copy is the redraw's
    EXPECT_EQ(at(320, 421 - 320 + kOff, 41) & 0xFFFFFF, 0xF800F8u);
    gl_renderer_set_wide_fast(1);
    gl_renderer_shutdown();
  }
}

}  // namespace
