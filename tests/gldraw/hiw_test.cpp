// The high-resolution window on the GPU: tiles allocated, merged and
// refused by the GPU limit and the tile count; the deferred queue replayed
// into each tile under its own scissor, with the programs' mapping reset
// afterwards; tiles that follow VRAM through draws, fills, uploads and
// copies; packed 1x VRAM still equal to the software renderer's; and the
// queue of wide redraws with the PSX_GL_WIDE_QUEUE setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

// The fixture first: it brings the SDL adapter in before the GL headers.
#include "tests/glvram/gl_fixture.h"
// clang-format off
#include "render/gl/gl_depth24.h"
#include "render/gl/gl_hiw.h"
#include "render/gl/gl_wide.h"
// clang-format on

namespace {

using gltest::GlFixture;

// A window at W = 4 over a 1x surface: the GPU limit of 2,048 stops the
// full surface at 2x, while a 512-row tile fits at 4x.
class Hiw : public GlFixture {
 protected:
  void start(int scale, const char* max_dim = "2048", const char* budget = nullptr) {
    if (max_dim != nullptr) setenv("PSX_GL_MAX_DIM", max_dim, 1);
    if (budget != nullptr) setenv("PSX_GL_VRAM_BUDGET_MB", budget, 1);
    start_gl(scale);
    b_ = gl_backend_get();
    b_->set_draw_area(0, 0, 1023, 511);
  }
  void TearDown() override {
    unsetenv("PSX_GL_MAX_DIM");
    unsetenv("PSX_GL_VRAM_BUDGET_MB");
    unsetenv("PSX_GL_WIDE_QUEUE");
    hiw_reset_env_for_tests();
    GlFixture::TearDown();
  }
  static void flush_all() {
    flush_flat_batch_impl();
    flush_tex_batch_impl();
  }
  // The tile's pixels, bottom row (VRAM row 0) first.
  static std::vector<uint32_t> pixels_of(const HiwTile* t) {
    const int W = s_gl.out_scale, w = (t->x1 - t->x0) * W, h = 512 * W;
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t->fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
  }
  // A tile pixel as a VRAM word (5-bit channels, mask bit from alpha).
  static uint16_t word_of(uint32_t rgba) {
    const uint32_t r = (rgba & 0xFF) >> 3, g = ((rgba >> 8) & 0xFF) >> 3, b = ((rgba >> 16) & 0xFF) >> 3;
    return static_cast<uint16_t>(r | g << 5 | b << 10 | ((rgba >> 24) >= 128 ? 0x8000u : 0u));
  }
  // The word at VRAM (col, row) from pixel (sx, sy) of its W x W block.
  static uint16_t tile_word(const HiwTile* t, const std::vector<uint32_t>& px, int col, int row, int sx = 0,
                            int sy = 0) {
    const int W = s_gl.out_scale, w = (t->x1 - t->x0) * W;
    return word_of(px[static_cast<size_t>(row * W + sy) * w + static_cast<size_t>((col - t->x0) * W + sx)]);
  }
  GpuBackend* b_ = nullptr;
};

TEST_F(Hiw, WindowChosenWhereTheFullSurfaceDoesNotFit) {
  start(4);
  ASSERT_EQ(s_gl.hiw, 1);
  EXPECT_EQ(s_gl.hr_scale, 1);
  EXPECT_EQ(s_gl.out_scale, 4);
  EXPECT_EQ(hiw_tile_count(), 0);
  GlScaleInfo info{};
  ASSERT_EQ(gl_renderer_scale_info(&info), 1);
  EXPECT_EQ(info.windowed, 1);
  EXPECT_EQ(info.hires_window_tiles, 0);
}

TEST_F(Hiw, TilesMergeWhenTheUnionFits) {
  start(4);
  // Detail below one VRAM pixel in the first tile: a diagonal edge.
  HiwTile* a = hiw_ensure(0, 200);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->x0, 0);
  EXPECT_EQ(a->x1, 256);
  b_->draw_flat_triangle(10, 10, 190, 30, 40, 170, 0x7C1F);
  flush_all();
  hiw_flush_queue();
  const std::vector<uint32_t> before = pixels_of(hiw_tile_at(0));
  // An empty range is refused without replaying the queue.
  b_->draw_flat_rect(5, 5, 3, 3, 0x001F);
  flush_all();
  ASSERT_EQ(hiw_queue_records(), 1);
  EXPECT_EQ(hiw_ensure(100, 90), nullptr);
  EXPECT_EQ(hiw_queue_records(), 1);
  hiw_flush_queue();
  const std::vector<uint32_t> with_dot = pixels_of(hiw_tile_at(0));
  // The next band merges: [0, 512) at 4x is 2,048 pixels wide.
  HiwTile* m = hiw_ensure(256, 512);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(hiw_tile_count(), 1);
  EXPECT_EQ(m->x0, 0);
  EXPECT_EQ(m->x1, 512);
  EXPECT_EQ(hiw_grows(), 2);
  // The old tile's detail survived the merge exactly.
  const std::vector<uint32_t> after = pixels_of(m);
  int diff = 0;
  for (int r = 0; r < 512 * 4; ++r)
    for (int c = 0; c < 256 * 4; ++c)
      diff += after[static_cast<size_t>(r) * 2048 + c] != with_dot[static_cast<size_t>(r) * 1024 + c];
  EXPECT_EQ(diff, 0);
  EXPECT_NE(before, with_dot);
  // A covered range takes the existing tile; a band past the limit is added
  // beside it.
  EXPECT_EQ(hiw_ensure(100, 400), m);
  HiwTile* c = hiw_ensure(512, 832);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(hiw_tile_count(), 2);
  EXPECT_EQ(c->x0, 512);
  EXPECT_EQ(c->x1, 832);
  hiw_note_present(512, 832);
  GlScaleInfo info{};
  ASSERT_EQ(gl_renderer_scale_info(&info), 1);
  EXPECT_EQ(info.hires_window_tiles, 2);
  EXPECT_EQ(info.hires_window_grows, 3);
  EXPECT_EQ(info.hires_window_x, 512);
  EXPECT_EQ(info.hires_window_w, 320);
  EXPECT_EQ(info.hires_fbo_w, 1280);
  EXPECT_EQ(info.hires_fbo_h, 2048);
  EXPECT_EQ(info.hires_window_mib, (832 * 4096 * 16) >> 20);
}

TEST_F(Hiw, FifthBandIsRefused) {
  start(4);
  // Disjoint bands whose union is always wider than the GPU allows.
  const int bands[4][2] = {{0, 64}, {576, 640}, {256, 320}, {896, 960}};
  for (const auto& band : bands) ASSERT_NE(hiw_ensure(band[0], band[1]), nullptr) << band[0];
  ASSERT_EQ(hiw_tile_count(), 4);
  testing::internal::CaptureStdout();
  EXPECT_EQ(hiw_ensure(448, 512), nullptr);
  EXPECT_EQ(hiw_ensure(448, 512), nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "velkarion: GL high-resolution window [448,512) at 4x does not fit beside 4 tiles (GPU limit 2048, "
            "2048 MiB budget); that display presents at 1x\n");
  EXPECT_EQ(hiw_tile_count(), 4);
  // A band overlapping one tile still fits: it replaces that tile.
  HiwTile* t = hiw_ensure(600, 700);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(hiw_tile_count(), 4);
  EXPECT_EQ(t->x0, 576);
  EXPECT_EQ(t->x1, 704);
  // No fifth tile beside four, whatever its size.
  EXPECT_EQ(hiw_alloc_tile(448, 512, 0), nullptr);
}

TEST_F(Hiw, BudgetRefusesTheSecondTile) {
  // 32 MiB: the full surface stops at 2x, the window holds 320 columns at
  // 4x (20 MiB) but not two of them.
  start(4, nullptr, "32");
  ASSERT_EQ(s_gl.hiw, 1);
  ASSERT_NE(hiw_ensure(0, 320), nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(hiw_ensure(640, 960), nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[640,960) at 4x does not fit beside 1 tile (GPU limit"), std::string::npos) << out;
  EXPECT_NE(out.find("32 MiB budget); that display presents at 1x"), std::string::npos) << out;
}

TEST_F(Hiw, ReplayIsScissoredPerTile) {
  start(4);
  ASSERT_NE(hiw_ensure(64, 128), nullptr);
  ASSERT_NE(hiw_ensure(576, 640), nullptr);
  ASSERT_EQ(hiw_tile_count(), 2);
  // An area left of every tile queues nothing.
  b_->set_draw_area(0, 0, 63, 511);
  b_->draw_flat_rect(0, 0, 60, 60, 0x03E0);
  flush_all();
  EXPECT_EQ(hiw_queue_records(), 0);
  // An area across both tiles is replayed into each within its columns.
  b_->set_draw_area(100, 20, 600, 80);
  b_->draw_flat_rect(0, 0, 1000, 200, 0x001F);
  flush_all();
  ASSERT_EQ(hiw_queue_records(), 1);
  const uint64_t flushes = hiw_queue_flushes();
  hiw_flush_queue();
  EXPECT_EQ(hiw_queue_records(), 0);
  EXPECT_EQ(hiw_queue_flushes(), flushes + 1);
  for (int i = 0; i < 2; ++i) {
    const HiwTile* t = hiw_tile_at(i);
    const std::vector<uint32_t> px = pixels_of(t);
    for (int col = t->x0; col < t->x1; ++col) {
      for (int row : {19, 20, 50, 80, 81}) {
        const bool inside = col >= 100 && col <= 600 && row >= 20 && row <= 80;
        for (int s : {0, 3}) ASSERT_EQ(tile_word(t, px, col, row, s, s), inside ? 0x001F : 0) << col << "," << row;
      }
    }
  }
}

TEST_F(Hiw, FlushResetsTheMapping) {
  start(4);
  ASSERT_NE(hiw_ensure(320, 640), nullptr);
  b_->set_color_modulation(128, 128, 128, 1);
  b_->draw_flat_rect(330, 10, 40, 40, 0x1234);
  b_->draw_textured_rect(400, 10, 16, 16, 0, 0, 0, 0, 10 | (2 << 7));
  flush_all();
  b_->draw_flat_triangle(330, 100, 500, 120, 340, 200, 0x4321);
  flush_all();
  ASSERT_EQ(hiw_queue_records(), 3);
  hiw_flush_queue();
  auto get = reinterpret_cast<PFNGLGETUNIFORMFVPROC>(sdl::GL_GetProcAddress("glGetUniformfv"));
  ASSERT_NE(get, nullptr);
  auto value = [&](GLuint prog, int loc) {
    float v = -99.f;
    get(prog, loc, &v);
    return v;
  };
  for (GLuint prog : {s_gl.geo_prog, s_gl.tex_prog}) {
    const bool geo = prog == s_gl.geo_prog;
    EXPECT_EQ(value(prog, geo ? s_gl.uGeoXoff : s_gl.uTexXoff), 0.f);
    EXPECT_EQ(value(prog, geo ? s_gl.uGeoXhalf : s_gl.uTexXhalf), 512.f);
    EXPECT_EQ(value(prog, geo ? s_gl.uGeoShift : s_gl.uTexShift), s_gl.shift_hr);
    EXPECT_EQ(value(prog, geo ? s_gl.uGeoXscale : s_gl.uTexXscale), 1.f);
    EXPECT_EQ(value(prog, geo ? s_gl.uGeoXcenter : s_gl.uTexXcenter), 0.f);
  }
  EXPECT_NE(s_gl.shift_hr, s_gl.shift_hi);
  GLint bound = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
  EXPECT_EQ(bound, 0);
}

// A copy whose source lies in a tile carries its detail below one VRAM
// pixel; a source outside every tile arrives in whole blocks.
TEST_F(Hiw, CopiesKeepTheDetailOfTheirTile) {
  start(4);
  const HiwTile* t = hiw_ensure(0, 512);
  ASSERT_NE(t, nullptr);
  b_->draw_flat_triangle(4, 4, 120, 30, 20, 110, 0x7C1F);
  b_->draw_flat_triangle(600, 4, 700, 30, 620, 110, 0x03E0);
  flush_all();
  b_->copy_rect(0, 0, 200, 200, 128, 128);
  b_->copy_rect(600, 0, 300, 0, 128, 128);
  const std::vector<uint32_t> px = pixels_of(t);
  constexpr int kRow = 512 * 4;
  int differ = 0, mixed = 0, green = 0;
  for (int j = 0; j < 128 * 4; ++j)
    for (int i = 0; i < 128 * 4; ++i) {
      differ += px[static_cast<size_t>(j) * kRow + i] != px[static_cast<size_t>(j + 800) * kRow + i + 800];
      const uint32_t c = px[static_cast<size_t>(j) * kRow + 1200 + i];
      mixed += c != px[static_cast<size_t>(j / 4 * 4) * kRow + 1200 + i / 4 * 4];
      green += (c & 0xFFFFFF) == 0x00F800u;
    }
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(green, 1000);
  // The source did hold detail.
  int src_mixed = 0;
  for (int j = 0; j < 128 * 4; ++j)
    for (int i = 0; i < 128 * 4; ++i)
      src_mixed += px[static_cast<size_t>(j) * kRow + i] != px[static_cast<size_t>(j / 4 * 4) * kRow + i / 4 * 4];
  EXPECT_GT(src_mixed, 100);
}

// The display present allocates the tile that holds the display and the
// display capture reads it at the output scale; a range no single tile
// holds cannot be read from the GPU.
TEST_F(Hiw, PresentAndCaptureUseTheTile) {
  start(4);
  b_->fill_rect(0, 0, 320, 240, 0x0421);
  b_->draw_flat_triangle(10, 10, 300, 40, 30, 200, 0x7C1F);
  flush_all();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  ASSERT_EQ(hiw_tile_count(), 1);
  EXPECT_EQ(hiw_tile_at(0)->x0, 0);
  EXPECT_EQ(hiw_tile_at(0)->x1, 320);
  GlScaleInfo info{};
  ASSERT_EQ(gl_renderer_scale_info(&info), 1);
  EXPECT_EQ(info.hires_window_x, 0);
  EXPECT_EQ(info.hires_window_w, 320);
  // Drawn after the tile exists: reaches it through the queue.
  b_->draw_flat_triangle(100, 120, 310, 130, 120, 235, 0x03E0);
  flush_all();
  constexpr int kW = 320 * 4, kH = 240 * 4;
  std::vector<uint32_t> out(static_cast<size_t>(kW) * kH);
  int ow = 0, oh = 0;
  ASSERT_EQ(gl_read_display_argb(0, 0, 320, 240, out.data(), kW * 4, kW * kH, &ow, &oh), kW * kH);
  EXPECT_EQ(ow, kW);
  EXPECT_EQ(oh, kH);
  // The edges drawn after the tile exists show detail below one VRAM pixel
  // (blocks of more than one colour); those drawn before came from the 1x
  // surface in whole blocks.
  int mixed_green = 0, mixed_other = 0;
  for (int by = 0; by < 240; ++by)
    for (int bx = 0; bx < 320; ++bx) {
      const uint32_t c0 = out[static_cast<size_t>(by * 4) * kW + bx * 4] & 0xFFFFFF;
      bool mixed = false, green = false;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          const uint32_t c = out[static_cast<size_t>(by * 4 + j) * kW + bx * 4 + i] & 0xFFFFFF;
          mixed |= c != c0;
          green |= c == 0x00F800u;
        }
      if (mixed) ++(green ? mixed_green : mixed_other);
    }
  EXPECT_GT(mixed_green, 100);
  EXPECT_EQ(mixed_other, 0);
  EXPECT_EQ(gl_read_display_argb(300, 0, 40, 8, out.data(), 40 * 4 * 4, kW * kH, &ow, &oh), 0);
}

// Flat and textured rectangles, fills, uploads and copies (mask bits
// included) pack to the software renderer's VRAM, and every W x W block of
// the tiles shows the same words.
TEST_F(Hiw, PackedVramAndTilesEqualSoftware) {
  std::vector<uint16_t> texels(16 * 16);
  // Texels without STP: the two renderers already differ on the mask bit
  // that STP texels of raw rectangles write, with or without the window.
  for (int i = 0; i < 256; ++i) texels[static_cast<size_t>(i)] = static_cast<uint16_t>((i * 977 + 13) & 0x7FFF);
  texels[5] = 0;  // transparent
  std::vector<uint16_t> upload(40 * 30);
  for (size_t i = 0; i < upload.size(); ++i) upload[i] = static_cast<uint16_t>(i * 31 + 7);
  const uint32_t page = 10 | (2 << 7);  // 15-bit texels at (640, 0)
  auto run = [&](GpuBackend* b) {
    b->set_draw_area(0, 0, 1023, 511);
    b->vram_transfer_in(640, 0, 16, 16, texels.data());
    b->fill_rect(16, 16, 240, 160, 0x2108);
    b->set_semi_transparency(0, 0);
    b->draw_flat_rect(10, 10, 200, 120, 0x1234);
    b->set_mask_bits(1, 0);
    b->draw_flat_rect(60, 60, 100, 40, 0x7C00);
    b->set_mask_bits(0, 1);
    b->draw_flat_rect(40, 40, 200, 100, 0x03E0);
    b->set_mask_bits(0, 0);
    for (int mode = 0; mode < 4; ++mode) {
      b->set_semi_transparency(1, mode);
      b->draw_flat_rect(20 + 70 * mode, 150, 60, 60, static_cast<uint16_t>(0x4210 + mode * 0x0421));
    }
    b->set_semi_transparency(0, 0);
    b->set_color_modulation(128, 128, 128, 1);
    b->draw_textured_rect(300, 20, 16, 16, 0, 0, 0, 0, page);
    b->draw_textured_rect(330, 200, 16, 16, 0, 0, 0, 0, page);
    b->vram_transfer_in(200, 300, 40, 30, upload.data());
    b->copy_rect(10, 10, 400, 100, 64, 48);    // inside the tile, from the tile
    b->copy_rect(600, 0, 420, 300, 32, 16);    // into the tile from outside it
    b->copy_rect(200, 300, 250, 290, 40, 30);  // beside its source
    b->fill_rect(500, 400, 100, 50, 0x5A5A);
    b->draw_flat_rect(490, 380, 30, 90, 0x0001);
  };
  std::vector<uint16_t> ref(1024 * 512, 0);
  SW_BACKEND.init(ref.data());
  run(&SW_BACKEND);
  start(4);
  const HiwTile* t = hiw_ensure(0, 512);
  ASSERT_NE(t, nullptr);
  run(b_);
  gl_renderer_sync_cpu();
  EXPECT_EQ(gltest::first_difference(ref, vram_), "");
  hiw_flush_queue();
  const std::vector<uint32_t> px = pixels_of(t);
  int diffs = 0, first = -1;
  for (int row = 0; row < 512; ++row)
    for (int col = t->x0; col < t->x1; ++col)
      for (int s : {0, 3})
        if (tile_word(t, px, col, row, s, s) != ref[static_cast<size_t>(row) * 1024 + col]) {
          if (first < 0) first = row * 1024 + col;
          ++diffs;
        }
  EXPECT_EQ(diffs, 0) << "first at x " << first % 1024 << " y " << first / 1024 << ": tile "
                      << (first >= 0 ? tile_word(t, px, first % 1024, first / 1024) : 0) << " sw "
                      << (first >= 0 ? ref[static_cast<size_t>(first)] : 0);
}

// STP texels drawn without mask-set leave their pixels' mask bit clear (bit
// 15 comes from the set-mask flag alone), in the tiles as on the colour
// surface: the next mask-checked draw covers them all.
TEST_F(Hiw, MaskCheckAfterStpTexelsCoversThemInTheTile) {
  std::vector<uint16_t> texels(16 * 16);
  for (int i = 0; i < 256; ++i)
    texels[static_cast<size_t>(i)] = static_cast<uint16_t>(((i * 977 + 13) & 0x7BDE) | 0x0421 | ((i % 3) == 0 ? 0x8000 : 0));
  const uint32_t page = 10 | (2 << 7);  // 15-bit texels at (640, 0)
  start(4);
  const HiwTile* t = hiw_ensure(0, 512);
  ASSERT_NE(t, nullptr);
  b_->vram_transfer_in(640, 0, 16, 16, texels.data());
  b_->fill_rect(280, 0, 64, 64, 0x0000);
  b_->set_color_modulation(128, 128, 128, 1);
  b_->draw_textured_rect(300, 20, 16, 16, 0, 0, 0, 0, page);
  b_->set_mask_bits(0, 1);
  b_->draw_flat_rect(296, 16, 24, 24, 0x001F);
  b_->set_mask_bits(0, 0);
  hiw_flush_queue();
  const std::vector<uint32_t> px = pixels_of(t);
  int stp = 0;
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) {
      const uint16_t texel = texels[static_cast<size_t>(j) * 16 + i];
      for (int sub : {0, 3}) ASSERT_EQ(tile_word(t, px, 300 + i, 20 + j, sub, sub), 0x001F) << i << "," << j;
      stp += (texel & 0x8000) != 0;
    }
  EXPECT_GT(stp, 50);
  EXPECT_EQ(tile_word(t, px, 297, 17), 0x001F);  // beside the sprite: drawn over
}

// Under the window a wide surface draws at the output scale: its redraws go
// through the queue (the tail replay) and its 4:3 centre comes from the tile.
TEST_F(Hiw, WideSurfaceBesideTheWindow) {
  constexpr int kW = 448, kOff = 64, O = 4;
  start(4);
  ASSERT_NE(hiw_ensure(0, 320), nullptr);
  b_->wide_configure(kW, kOff);
  b_->wide_set_target(0);
  ASSERT_NE(s_gl.wide_cur, 0u);
  b_->wide_clear(0, 0, 512, 0x0000);
  b_->draw_flat_triangle(-40, 10, 60, 14, -30, 90, 0x001F);
  b_->draw_flat_triangle(100, 100, 300, 120, 120, 200, 0x03E0);
  flush_all();
  EXPECT_EQ(hiw_queue_records(), 1);  // one batch
  std::vector<uint32_t> px(static_cast<size_t>(kW * O) * 512 * O);
  ASSERT_EQ(b_->render_wide_display(px.data(), kW * O * 4, 0, 0, 512), kW * O * 512 * O);
  EXPECT_EQ(hiw_queue_records(), 0);
  auto at = [&](int wx, int wy) { return px[static_cast<size_t>(wy) * kW * O + wx] & 0xFFFFFF; };
  // The margin (VRAM x -24, row 60) holds the redraw.
  EXPECT_EQ(at((kOff - 24) * O, 60 * O), 0xF80000u);
  // The centre shows the tile's detail along the green triangle's edges.
  int mixed = 0;
  for (int by = 100; by < 200; ++by)
    for (int bx = 100; bx < 300; ++bx) {
      const uint32_t c0 = at((kOff + bx) * O, by * O);
      for (int k = 1; k < O * O; ++k)
        if (at((kOff + bx) * O + k % O, by * O + k / O) != c0) {
          ++mixed;
          break;
        }
    }
  EXPECT_GT(mixed, 50);
  // The redraws leave the programs mapped for the colour surface.
  auto get = reinterpret_cast<PFNGLGETUNIFORMFVPROC>(sdl::GL_GetProcAddress("glGetUniformfv"));
  float shift = 0.f, xhalf = 0.f;
  get(s_gl.geo_prog, s_gl.uGeoShift, &shift);
  get(s_gl.geo_prog, s_gl.uGeoXhalf, &xhalf);
  EXPECT_EQ(shift, s_gl.shift_hr);
  EXPECT_EQ(xhalf, 512.f);
}

// With the window off a wide redraw goes through the queue unless
// PSX_GL_WIDE_QUEUE starts with '0'; other values keep the default, and the
// replayed redraw equals the immediate one.
TEST_F(Hiw, WideQueueSetting) {
  constexpr int kW = 448, kOff = 64;
  start(2, nullptr);
  ASSERT_EQ(s_gl.hiw, 0);
  b_->wide_configure(kW, kOff);
  b_->wide_set_target(0);
  ASSERT_NE(s_gl.wide_cur, 0u);
  auto picture = [&](int* queued) {
    b_->fill_rect(0, 0, 1024, 512, 0x0000);
    b_->wide_clear(0, 0, 512, 0x0000);
    b_->draw_flat_triangle(-40, 10, 60, 14, -30, 90, 0x001F);
    b_->set_semi_transparency(1, 1);
    b_->draw_flat_rect(-20, 30, 300, 20, 0x0210);  // short of the 4:3 width: a batch like the triangle
    b_->set_semi_transparency(0, 0);
    flush_all();
    *queued = hiw_queue_records();
    const int o = s_gl.out_scale;
    std::vector<uint32_t> px(static_cast<size_t>(kW * o) * 100 * o);
    EXPECT_GT(b_->render_wide_display(px.data(), kW * o * 4, 0, 0, 100), 0);
    return px;
  };
  struct Case {
    const char* value;
    bool queue;
  };
  const Case cases[] = {{"0", false}, {nullptr, true}, {"", true},     {"1", true},
                        {"x", true},  {"-1", true},    {"0abc", false}};
  std::vector<uint32_t> reference;
  for (const Case& c : cases) {
    if (c.value != nullptr)
      setenv("PSX_GL_WIDE_QUEUE", c.value, 1);
    else
      unsetenv("PSX_GL_WIDE_QUEUE");
    hiw_reset_env_for_tests();
    int queued = -1;
    const std::vector<uint32_t> px = picture(&queued);
    const std::string name = c.value != nullptr ? std::string("\"") + c.value + "\"" : "unset";
    EXPECT_EQ(hiw_wide_queue_on(), c.queue ? 1 : 0) << name;
    EXPECT_EQ(queued, c.queue ? 2 : 0) << name;
    EXPECT_EQ(hiw_queue_records(), 0) << name;
    if (reference.empty()) {
      reference = px;
      // The margin holds the redraw.
      EXPECT_EQ(px[static_cast<size_t>(60 * 2) * kW * 2 + 40 * 2] & 0xFFFFFF, 0xF80000u);
    } else {
      size_t diffs = 0, first = 0;
      for (size_t i = 0; i < px.size(); ++i)
        if (px[i] != reference[i] && diffs++ == 0) first = i;
      EXPECT_EQ(diffs, 0u) << name << ": first at wide pixel (" << first % (kW * 2) << ", " << first / (kW * 2) << ") "
                           << std::hex << px[first] << " vs " << reference[first];
    }
  }
}

}  // namespace
