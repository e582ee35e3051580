// Native-wide surfaces on the GPU: the four slots and the refusals, clears
// and margin clears with their row limits, the view, the ablation switch,
// reads that never allocate, and the redraw of flat and textured draws into
// the current surface (margins drawn, the 4:3 centre copied from VRAM in
// wide-fast mode), and the mask stencils of the surfaces: which columns a
// rebuild covers and what stays stale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

// Stencil bit 0 of a slot along one row at the first sample of each 1x
// column.
std::vector<int> stencil_row(int slot, int row) {
  const int o = s_gl.out_scale;
  std::vector<uint8_t> px(static_cast<size_t>(kW * o));
  p_glBindFramebuffer(GL_FRAMEBUFFER, gl_wide_slot_fbo(slot));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, row * o, kW * o, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, px.data());
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  std::vector<int> out(kW);
  for (int c = 0; c < kW; ++c) out[static_cast<size_t>(c)] = px[static_cast<size_t>(c) * o] & 1;
  return out;
}

// Switching the mask check on rebuilds the wide surfaces' stencils from
// alpha: at 1x every surface whole; above 1x the stale rectangle, and in
// wide-fast mode only its parts in the margins (the centre is copied from
// VRAM before it is shown and stays stale).
TEST_F(Wide, MaskCheckRebuildsTheStaleStencil) {
  struct Row {
    const char* name;
    int scale, wide_fast, x0, x1;  // stale columns [x0, x1), rows 100..119
    int rebuilt[2][2];             // column ranges whose stencil follows alpha
    int stale_x0, stale_x1;        // what stays stale (x1 = 0: nothing)
  };
  const Row rows[] = {
      {"margins and centre", 2, 1, 10, 400, {{10, 64}, {384, 400}}, 64, 384},
      {"left margin only", 2, 1, 10, 50, {{10, 50}, {0, 0}}, 0, 0},
      {"centre only", 2, 1, 100, 200, {{0, 0}, {0, 0}}, 100, 200},
      {"right margin and centre", 2, 1, 300, 448, {{384, 448}, {0, 0}}, 300, 384},
      {"without wide-fast", 2, 0, 10, 400, {{10, 400}, {0, 0}}, 0, 0},
      {"1x: the whole surface", 1, 1, 0, 0, {{0, kW}, {0, 0}}, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    start(r.scale);
    b_->wide_configure(kW, kOff);
    b_->wide_clear(0, 0, 512, 0x8000);  // alpha (mask) and stencil 1 everywhere
    gl_renderer_set_wide_fast(r.wide_fast);
    // The stencil goes stale: 0 under a mask bit of 1.
    p_glBindFramebuffer(GL_FRAMEBUFFER, gl_wide_slot_fbo(0));
    glDisable(GL_SCISSOR_TEST);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_wide_set_stale(0, r.x1 > r.x0 ? VramRect{r.x0, 100, r.x1 - 1, 119, 1} : VramRect{});
    s_gl.stencil_valid = 0;
    b_->set_mask_bits(0, 1);
    EXPECT_EQ(s_gl.stencil_valid, 1);
    const std::vector<int> in = stencil_row(0, 110);
    for (int c = 0; c < kW; ++c) {
      const bool want = (c >= r.rebuilt[0][0] && c < r.rebuilt[0][1]) || (c >= r.rebuilt[1][0] && c < r.rebuilt[1][1]);
      if (in[static_cast<size_t>(c)] != (want ? 1 : 0)) {
        ADD_FAILURE() << "column " << c << " stencil " << in[static_cast<size_t>(c)];
        break;
      }
    }
    // Rows outside the rectangle are left alone (but for the whole 1x rebuild).
    EXPECT_EQ(stencil_row(0, 130)[200], r.scale == 1 ? 1 : 0);
    const VramRect st = gl_wide_stale(0);
    EXPECT_EQ(st.valid, r.stale_x1 > 0 ? 1 : 0);
    if (r.stale_x1 > 0) {
      EXPECT_EQ(st.x0, r.stale_x0);
      EXPECT_EQ(st.x1 + 1, r.stale_x1);
      EXPECT_EQ(st.y0, 100);
      EXPECT_EQ(st.y1, 119);
    }
    b_->set_mask_bits(0, 0);
    gl_renderer_set_wide_fast(1);
    gl_renderer_shutdown();
  }
}

// A draw into a wide surface marks its footprint with two pixels of slack
// before and three after; a draw with the mask check marks nothing.
TEST_F(Wide, DrawFootprintMarksTheStencilStale) {
  start(2);
  b_->wide_configure(kW, kOff);
  b_->wide_set_target(0);
  ASSERT_NE(s_gl.wide_cur, 0u);
  const float tri[3 * 6] = {100.5f, 0.2f, 0, 0, 0, 0, 120.2f, 5.f, 0, 0, 0, 0, 110.f, 10.7f, 0, 0, 0, 0};
  gl_wide_note_stale(tri, 6, 3, 1.f, 0.f);
  const VramRect r = gl_wide_stale(0);
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.y0, 0);
  EXPECT_EQ(r.y1, 13);
  EXPECT_EQ(r.x0, kOff + 100 - 2);
  EXPECT_EQ(r.x1, kOff + 121 + 2);
  gl_wide_set_stale(0, VramRect{});
  s_gl.mask_check = 1;
  gl_wide_note_stale(tri, 6, 3, 1.f, 0.f);
  EXPECT_EQ(gl_wide_stale(0).valid, 0);
  s_gl.mask_check = 0;
}

// PSX_GL_WIDE_STENCIL_FULL=1: a rebuild covers whole wide surfaces, and
// draws into the current one rebuild nothing on their own.
TEST_F(Wide, FullStencilSwitchRebuildsWholeSurfaces) {
  setenv("PSX_GL_WIDE_STENCIL_FULL", "1", 1);
  start(2);
  b_->wide_configure(kW, kOff);
  b_->wide_clear(0, 0, 512, 0x8000);
  p_glBindFramebuffer(GL_FRAMEBUFFER, gl_wide_slot_fbo(0));
  glDisable(GL_SCISSOR_TEST);
  glStencilMask(0xFF);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_EQ(gl_wide_stencil_full(), 1);  // read once: later changes no longer count
  unsetenv("PSX_GL_WIDE_STENCIL_FULL");
  gl_wide_set_stale(0, VramRect{10, 100, 20, 110, 1});
  s_gl.stencil_valid = 0;
  b_->set_mask_bits(0, 1);
  for (int row : {0, 300, 511}) {
    const std::vector<int> in = stencil_row(0, row);
    EXPECT_EQ(std::count(in.begin(), in.end(), 1), kW) << row;
  }
  EXPECT_EQ(gl_wide_stale(0).valid, 0);
  // Without wide-fast a draw into the target would rebuild its stale
  // rectangle first; in full mode it is left for the next switch.
  gl_renderer_set_wide_fast(0);
  b_->wide_set_target(0);
  gl_wide_set_stale(0, VramRect{10, 100, 20, 110, 1});
  gl_wide_stencil_ready();
  EXPECT_EQ(gl_wide_stale(0).valid, 1);
  gl_renderer_set_wide_fast(1);
  b_->set_mask_bits(0, 0);
}

}  // namespace
