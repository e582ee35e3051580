// Coherency bookkeeping, flush sites, the coherency ring, peeks, diffs and
// stencil rebuilds, with the refusals that must lose nothing.
#include <cstring>
#include <string>
#include <vector>

#include "mods/mod_texture_banks.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_hd_textures.h"
#include "tests/glvram/gl_fixture.h"

namespace {

using gltest::GlFixture;

std::vector<VramRect> queued(void) { return std::vector<VramRect>(s_gl.up_rects, s_gl.up_rects + s_gl.up_nrects); }

bool same(const VramRect& r, int x0, int y0, int x1, int y1) {
  return r.x0 == x0 && r.y0 == y0 && r.x1 == x1 && r.y1 == y1 && r.valid == 1;
}

TEST(GlUploadList, MergingRulesAndCollapseWhileNotReady) {
  s_gl.raster_ok = 0;
  s_gl.up_nrects = 0;
  up_add(10, 10, 20, 20);
  up_add(12, 12, 18, 18);  // inside: nothing queued
  ASSERT_EQ(s_gl.up_nrects, 1);
  up_add(100, 100, 110, 110);
  up_add(0, 0, 30, 30);  // contains the first only
  ASSERT_EQ(s_gl.up_nrects, 2);
  EXPECT_TRUE(same(s_gl.up_rects[0], 0, 0, 30, 30));
  up_add(111, 100, 120, 110);  // same rows, touching
  EXPECT_TRUE(same(s_gl.up_rects[1], 100, 100, 120, 110));
  up_add(100, 111, 120, 115);  // same columns, touching
  EXPECT_TRUE(same(s_gl.up_rects[1], 100, 100, 120, 115));
  up_add(50, 50, 40, 60);  // empty
  up_add(1000, 500, 1100, 600);  // clamped to VRAM
  EXPECT_TRUE(same(s_gl.up_rects[2], 1000, 500, 1023, 511));
  s_gl.up_nrects = 0;
  for (int i = 0; i < 16; ++i) up_add(i * 40, 0, i * 40 + 10, 5);
  ASSERT_EQ(s_gl.up_nrects, 16);
  up_add(0, 300, 5, 305);  // a 17th with the renderer not ready: one bounding box
  ASSERT_EQ(s_gl.up_nrects, 1);
  EXPECT_TRUE(same(s_gl.up_rects[0], 0, 0, 610, 305));
}

TEST(GlUploadList, TransferPieces) {
  s_gl.raster_ok = 0;
  struct Case {
    int x, y, w, h;
    std::vector<VramRect> want;
  } cases[] = {
      {1000, 5, 100, 10, {{1000, 5, 1023, 14, 1}, {0, 5, 75, 14, 1}}},
      {1020, 505, 16, 16, {{1020, 505, 1023, 511, 1}, {0, 505, 11, 511, 1}, {1020, 0, 1023, 8, 1}, {0, 0, 11, 8, 1}}},
      {2048 + 5, 512 + 6, 4, 4, {{5, 6, 8, 9, 1}}},  // masked into VRAM
      {0, 0, 5000, 9000, {{0, 0, 1023, 511, 1}}},    // limited to 1024 x 512
      {10, 10, 0, 5, {}},
      {10, 10, 5, -1, {}},
  };
  for (const Case& c : cases) {
    s_gl.up_nrects = 0;
    up_add_transfer(c.x, c.y, c.w, c.h);
    const std::vector<VramRect> got = queued();
    ASSERT_EQ(got.size(), c.want.size()) << c.x << "," << c.y;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(same(got[i], c.want[i].x0, c.want[i].y0, c.want[i].x1, c.want[i].y1)) << c.x << " piece " << i;
  }
}

TEST(GlBatchClassify, Table) {
  struct Case {
    int semi, mask_check, batchable;
    uint32_t key, flush_after;
  } cases[] = {
      {-1, 0, 0, 0xFFFFFFFFu, 0}, {-1, 1, 1, 0xFFFFFFFFu, 0}, {0, 0, 0, 4, 1}, {1, 0, 1, 4, 0},
      {3, 0, 1, 4, 0},           {2, 0, 1, 2, 0},            {2, 0, 0, 2, 1}, {1, 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    const uint64_t v = gl_batch_classify(c.semi, c.mask_check, c.batchable);
    EXPECT_EQ(static_cast<uint32_t>(v), c.key) << c.semi << " " << c.mask_check;
    EXPECT_EQ(static_cast<uint32_t>(v >> 32), c.flush_after) << c.semi << " " << c.mask_check;
  }
  EXPECT_STREQ(gl_batch_policy_name(), "LLE");
}

TEST(GlCoherencyRing, KeepsTheNewest65536Of70000) {
  s_gl.coh_seq = 0;
  for (int i = 0; i < 70000; ++i) coh_event(kCohDraw, i & 1023, 0, 0, 0);
  EXPECT_EQ(gl_renderer_coh_total(), 70000u);
  CohEvent e{};
  EXPECT_EQ(gl_renderer_coh_get(4463, &e), 0);
  EXPECT_EQ(gl_renderer_coh_get(70000, &e), 0);
  ASSERT_EQ(gl_renderer_coh_get(4464, &e), 1);
  EXPECT_EQ(e.x0, 4464 & 1023);
  EXPECT_EQ(e.kind, kCohDraw);
  ASSERT_EQ(gl_renderer_coh_get(69999, &e), 1);
  EXPECT_EQ(e.x0, 69999 & 1023);
  EXPECT_EQ(gl_renderer_coh_get(5000, nullptr), 0);
}

TEST_F(GlFixture, FlatFlushSites) {
  start_gl(1);
  GpuBackend* b = gl_backend_get();
  uint32_t ids[128];
  uint64_t counts[128];
  // A note on an empty batch records nothing.
  batch_site_note(1, 4242);
  EXPECT_EQ(gl_renderer_batch_sites(1, ids, counts, 128), 0);
  // A key change (semi-transparency) flushes the flat batch at one site.
  b->draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
  b->set_semi_transparency(1, 1);
  b->draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
  int n = gl_renderer_batch_sites(1, ids, counts, 128);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(counts[0], 1u);
  const uint32_t key_site = ids[0];
  // Capacity: 2,730 triangles fill the batch; the next flushes it first.
  b->set_semi_transparency(0, 0);
  b->fill_rect(0, 0, 1, 1, 0);  // flushes what is pending
  for (int i = 0; i < 2730; ++i) b->draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x3E0);
  EXPECT_EQ(s_gl.fb_n, 8190);
  b->draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x3E0);
  EXPECT_EQ(s_gl.fb_n, 3);
  n = gl_renderer_batch_sites(1, ids, counts, 128);
  bool capacity_site = false;
  for (int i = 0; i < n; ++i) capacity_site |= ids[i] != key_site && counts[i] == 1;
  EXPECT_TRUE(capacity_site);
  // Flat flushes never count as textured flushes.
  uint64_t diag[9];
  gl_renderer_batch_diag(diag);
  EXPECT_EQ(diag[0], 0u);
  EXPECT_EQ(gl_renderer_batch_sites(0, ids, counts, 128), 0);
  EXPECT_EQ(b->vram_read(1, 1), 0x3E0);
}

TEST_F(GlFixture, PeekBoundsAndContent) {
  start_gl(2);
  GpuBackend* b = gl_backend_get();
  std::vector<uint16_t> words(1024 * 512);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
  b->vram_transfer_in(0, 0, 1024, 512, words.data());
  b->draw_flat_rect(500, 200, 4, 4, 0x8000 | 0x1F);  // a primitive with the mask-set bit off draws 0x001F
  std::vector<uint16_t> out(1024 * 512, 0);
  EXPECT_EQ(gl_renderer_fbo_peek(1020, 0, 8, 1, out.data()), 0);
  EXPECT_EQ(gl_renderer_fbo_peek(-1, 0, 8, 1, out.data()), 0);
  EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 0, 1, out.data()), 0);
  EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 8, 1, nullptr), 0);
  const uint64_t before = gl_renderer_coh_total();
  ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, out.data()), 1);
  EXPECT_GT(gl_renderer_coh_total(), before);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) {
      const bool drawn = x >= 500 && x < 504 && y >= 200 && y < 204;
      const uint16_t want = drawn ? 0x001F : words[static_cast<size_t>(y) * 1024 + x];
      if (out[static_cast<size_t>(y) * 1024 + x] != want) {
        ADD_FAILURE() << "peek at " << x << "," << y;
        return;
      }
    }
  ASSERT_EQ(gl_renderer_fbo_peek_deferred(8, 9, 2, 2, out.data()), 1);
  EXPECT_EQ(out[0], words[9 * 1024 + 8]);
  EXPECT_EQ(gl_renderer_fbo_peek_deferred(1023, 0, 2, 1, out.data()), 0);
}

TEST_F(GlFixture, DiffCountsBoxesAndSamples) {
  start_gl(1);
  uint32_t count = 7;
  int box[4];
  int xy[16];
  uint16_t w[16];
  ASSERT_EQ(gl_renderer_vram_diff(&count, box, xy, w), 1);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(box[0], 1024);
  EXPECT_EQ(box[1], 512);
  EXPECT_EQ(box[2], -1);
  EXPECT_EQ(box[3], -1);
  // 10,000 words changed behind the renderer's back.
  for (int i = 0; i < 10000; ++i) vram_[100 * 1024 + i] = 0x1234;
  ASSERT_EQ(gl_renderer_vram_diff(&count, box, xy, w), 9);
  EXPECT_EQ(count, 10000u);
  EXPECT_EQ(box[0], 0);
  EXPECT_EQ(box[1], 100);
  EXPECT_EQ(box[2], 1023);
  EXPECT_EQ(box[3], 109);
  for (int s = 0; s < 8; ++s) {
    const int n = 977 * s;  // the 1st, 978th, ... mismatch (0-based index)
    EXPECT_EQ(xy[2 * s], n % 1024) << s;
    EXPECT_EQ(xy[2 * s + 1], 100 + n / 1024) << s;
    EXPECT_EQ(w[2 * s], 0) << "GPU word";
    EXPECT_EQ(w[2 * s + 1], 0x1234) << "CPU word";
  }
}

TEST_F(GlFixture, RuntimeUploadCountersStayZeroWhenOff) {
  setenv("PSX_RUNTIME_PERF_DIAG", "0", 1);
  start_gl(1);
  gl_backend_get()->vram_write(3, 3, 0x7FFF);
  EXPECT_EQ(gl_backend_get()->vram_read(3, 3), 0x7FFF);
  uint64_t d[6];
  gl_renderer_runtime_diag(d);
  for (uint64_t v : d) EXPECT_EQ(v, 0u);
}

TEST_F(GlFixture, RuntimeUploadCountersCountWhenOn) {
  setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
  start_gl(1);  // the first flush uploads all of VRAM
  gl_renderer_flush_cpu_uploads();
  uint64_t d[6];
  gl_renderer_runtime_diag(d);
  EXPECT_EQ(d[0], 1u);
  EXPECT_EQ(d[1], 1u);
  EXPECT_EQ(d[2], 1024u * 512u);
}

std::vector<int> s_blit_widths;
PFNGLBLITFRAMEBUFFERPROC s_real_blit = nullptr;
void APIENTRY recording_blit(GLint x0, GLint y0, GLint x1, GLint y1, GLint a, GLint b, GLint c, GLint d,
                             GLbitfield m, GLenum f) {
  s_blit_widths.push_back(x1 - x0);
  s_real_blit(x0, y0, x1, y1, a, b, c, d, m, f);
}

TEST_F(GlFixture, StencilRebuildTilesAndFollowsAlpha) {
  start_gl(4);
  GpuBackend* b = gl_backend_get();
  // Masked and unmasked columns, then a stencil left stale on purpose.
  std::vector<uint16_t> words(1024 * 32);
  for (size_t i = 0; i < words.size(); ++i) words[i] = (i % 1024) % 3 == 0 ? 0x8000 : 0x0001;
  b->vram_transfer_in(0, 100, 1024, 32, words.data());
  gl_renderer_flush_cpu_uploads();
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_gl.hr_fbo);
  glDisable(GL_SCISSOR_TEST);
  glStencilMask(0xFF);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // 3,000 x 100 target pixels: two tiles of 2,048 and 952 columns.
  s_real_blit = p_glBlitFramebuffer;
  p_glBlitFramebuffer = recording_blit;
  s_blit_widths.clear();
  ASSERT_EQ(rebuild_target_stencil_tiled(s_gl.hr_fbo, 4096, 2048, 0, 400, 3000, 100), 1);
  p_glBlitFramebuffer = s_real_blit;
  ASSERT_EQ(s_blit_widths.size(), 2u);
  EXPECT_EQ(s_blit_widths[0], 2048);
  EXPECT_EQ(s_blit_widths[1], 952);
  // Through the whole path: a stale rectangle rebuilt when mask checking
  // goes on, then a mask-checked fill-colour draw keeps the masked columns.
  s_gl.stencil_valid = 0;
  rect_add(&s_gl.stencil_stale, 0, 100, 1023, 131);
  b->set_mask_bits(0, 1);
  EXPECT_EQ(s_gl.stencil_valid, 1);
  EXPECT_EQ(s_gl.stencil_stale.valid, 0);
  b->draw_flat_rect(0, 100, 1024, 32, 0x7C00);
  const std::vector<uint16_t> v = gltest::read_all(b);
  for (int x = 0; x < 1024; ++x) {
    const uint16_t want = x % 3 == 0 ? 0x8000 : 0x7C00;
    if (v[110 * 1024 + x] != want) {
      ADD_FAILURE() << "column " << x << ": " << std::hex << v[110 * 1024 + x];
      break;
    }
  }
}

TEST_F(GlFixture, RefusedStencilScratchKeepsTheRectangleStale) {
  start_gl(2);
  s_gl.stencil_valid = 0;
  rect_add(&s_gl.stencil_stale, 0, 0, 1023, 511);
  const int max_dim = s_gl.gl_max_dim;
  const int sw = s_gl.scratch_w, sh = s_gl.scratch_h;
  // A scratch that cannot grow beyond 1,024 pixels (the tiles want 2,048).
  s_gl.gl_max_dim = 1024;
  s_gl.scratch_w = s_gl.scratch_h = 16;
  testing::internal::CaptureStdout();
  gl_backend_get()->set_mask_bits(0, 1);
  gl_backend_get()->set_mask_bits(0, 0);
  gl_backend_get()->set_mask_bits(0, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(s_gl.stencil_valid, 0);
  EXPECT_EQ(s_gl.stencil_stale.valid, 1);
  size_t lines = 0;
  for (size_t p = out.find("velkarion: GL copy/stencil scratch"); p != std::string::npos;
       p = out.find("velkarion: GL copy/stencil scratch", p + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << out;
  s_gl.gl_max_dim = max_dim;
  s_gl.scratch_w = sw;
  s_gl.scratch_h = sh;
  gl_backend_get()->set_mask_bits(0, 0);
  gl_backend_get()->set_mask_bits(0, 1);
  EXPECT_EQ(s_gl.stencil_valid, 1);
}

TEST_F(GlFixture, RefusedCopyScratchCopiesOnTheCpuCopy) {
  start_gl(2);
  GpuBackend* b = gl_backend_get();
  std::vector<uint16_t> words(64 * 64);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(i * 31 + 7);
  b->vram_transfer_in(10, 10, 64, 64, words.data());
  b->draw_flat_rect(20, 20, 8, 8, 0x03FF);
  s_gl.gl_max_dim = 64;  // the scratch cannot grow to 64 x 64 at 2x
  s_gl.scratch_w = s_gl.scratch_h = 16;
  testing::internal::CaptureStdout();
  b->copy_rect(10, 10, 300, 200, 64, 64);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("velkarion: GL copy/stencil scratch"), std::string::npos) << out;
  const std::vector<uint16_t> v = gltest::read_all(b);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool drawn = x >= 10 && x < 18 && y >= 10 && y < 18;
      const uint16_t want = drawn ? 0x03FF : words[static_cast<size_t>(y) * 64 + x];
      ASSERT_EQ(v[static_cast<size_t>(200 + y) * 1024 + 300 + x], want) << x << "," << y;
    }
}

// The textured batch's key and flush reasons (the textured draw path fills
// it; here the triangles are appended directly).
TEST_F(GlFixture, TexturedBatchFlushReasons) {
  start_gl(1);
  float tri[3 * kGlTexVertexFloats] = {};
  for (int v = 0; v < 3; ++v) {
    tri[v * kGlTexVertexFloats] = static_cast<float>(v == 1 ? 8 : 0);
    tri[v * kGlTexVertexFloats + 1] = static_cast<float>(v == 2 ? 8 : 0);
  }
  uint64_t d[9];
  auto reasons = [&](int i) {
    gl_renderer_batch_diag(d);
    return d[1 + i];
  };
  GlTexKey opaque{};
  opaque.semi = -1;
  // 2,730 triangles fill the batch exactly; the next flushes with reason 6.
  for (int i = 0; i < 2730; ++i) tex_batch_append(opaque, tri);
  EXPECT_EQ(tex_batch_count(), 8190);
  EXPECT_EQ(reasons(6), 0u);
  tex_batch_append(opaque, tri);
  EXPECT_EQ(reasons(6), 1u);
  EXPECT_EQ(tex_batch_count(), 3);
  // Mask-set differs: reason 2.
  GlTexKey masked = opaque;
  masked.mask = 1;
  tex_batch_append(masked, tri);
  EXPECT_EQ(reasons(2), 1u);
  // A semi-transparent triangle without a bank: reason 0 (flush-after
  // differs), appended, and flushed at once on its own.
  const uint64_t cls = gl_batch_classify(1, 0, 0);
  GlTexKey semi = masked;
  semi.semi = static_cast<int>(static_cast<uint32_t>(cls));
  semi.flush_after = static_cast<int>(cls >> 32);
  const uint64_t total = d[0];
  tex_batch_append(semi, tri);
  gl_renderer_batch_diag(d);
  EXPECT_EQ(reasons(0), 1u);
  EXPECT_EQ(tex_batch_count(), 0);
  EXPECT_EQ(d[0], total + 2);
  // Texture windows: shared with window batching on and the mask check off,
  // reason 5 with the mask check on.
  gl_renderer_set_texture_window_batching(1);
  GlTexKey w1 = opaque, w2 = opaque;
  w2.twin[0] = 3;
  tex_batch_append(w1, tri);
  tex_batch_append(w2, tri);
  EXPECT_EQ(reasons(5), 0u);
  EXPECT_EQ(tex_batch_count(), 6);
  gl_backend_get()->set_mask_bits(0, 1);
  tex_batch_append(w1, tri);
  tex_batch_append(w2, tri);
  EXPECT_EQ(reasons(5), 1u);
  uint32_t ids[128];
  uint64_t counts[128];
  EXPECT_GE(gl_renderer_batch_sites(0, ids, counts, 128), 2);
}

TEST_F(GlFixture, HdNativeAuthorityKeepsTheCpuCopyAsReference) {
  start_gl(2);
  GpuBackend* b = gl_backend_get();
  b->draw_flat_rect(0, 0, 4, 4, 0x001F);  // pending GPU content
  gl_renderer_set_hd_texture_mode(1);
  EXPECT_EQ(vram_[0], 0x001F) << "entering reads pending GPU content back first";
  EXPECT_EQ(s_gl.gpu_dirty, 0);
  // Under the authority the software rasteriser draws too and nothing is
  // read back.
  b->draw_flat_rect(8, 8, 4, 4, 0x03E0);
  EXPECT_EQ(vram_[8 * 1024 + 8], 0x03E0);
  EXPECT_EQ(s_gl.gpu_dirty, 0);
  vram_[100] = 0x4321;  // the raw surface is refreshed from the CPU copy
  uint16_t w = 0;
  ASSERT_EQ(gl_renderer_fbo_peek(100, 0, 1, 1, &w), 1);
  EXPECT_EQ(w, 0x4321);
  // Leaving restages all of VRAM from the CPU copy.
  vram_[200] = 0x1111;
  gl_renderer_set_hd_texture_mode(0);
  EXPECT_EQ(s_gl.hd_native_authority, 0);
  uint32_t mismatches = 1;
  ASSERT_GE(gl_renderer_vram_diff(&mismatches, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(gl_renderer_restage_vram_after_savestate(), 0);
  gl_renderer_set_cpu_auth_dual(true);
  EXPECT_EQ(gl_renderer_restage_vram_after_savestate(), 1);
  gl_renderer_set_cpu_auth_dual(false);
}

TEST_F(GlFixture, TextureBanksUploadOnFirstSelection) {
  start_gl(1);
  std::vector<uint16_t> px(32 * 16);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint16_t>(i);
  ASSERT_EQ(psx_mod_define_texture_bank(7, 32, 16, px.data()), 1);
  EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
  EXPECT_EQ(gl_renderer_select_texture_bank(9), 0) << "an undefined bank is refused";
  EXPECT_EQ(s_gl.selected_bank_tex, 0u);
  ASSERT_EQ(gl_renderer_select_texture_bank_live_clut(7), 1);
  const GLuint t = s_gl.selected_bank_tex;
  EXPECT_NE(t, 0u);
  EXPECT_EQ(s_gl.selected_bank_live_clut, 1);
  EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
  EXPECT_EQ(s_gl.selected_bank_tex, 0u);
  EXPECT_EQ(s_gl.selected_bank_live_clut, 0);
  ASSERT_EQ(gl_renderer_select_texture_bank(0x10007), 1);
  EXPECT_EQ(s_gl.selected_bank_tex, t) << "uploaded once, selected by the low 16 bits";
  // The dual mode refuses banks unless a netplay profile asks for them.
  gl_renderer_set_cpu_auth_dual(true);
  EXPECT_EQ(gl_renderer_select_texture_bank(7), 0);
  EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
  gl_renderer_set_cpu_auth_dual(false);
}

TEST_F(GlFixture, SeventeenthUploadFlushesTheFirstSixteen) {
  start_gl(1);
  gl_renderer_flush_cpu_uploads();
  for (int i = 0; i < 16; ++i) up_add(i * 40, 0, i * 40 + 10, 5);
  ASSERT_EQ(s_gl.up_nrects, 16);
  const uint64_t before = gl_renderer_coh_total();
  up_add(0, 300, 5, 305);
  EXPECT_EQ(s_gl.up_nrects, 1);
  EXPECT_TRUE(same(s_gl.up_rects[0], 0, 300, 5, 305));
  EXPECT_EQ(gl_renderer_coh_total(), before + 16) << "one flush event per uploaded rectangle";
}

TEST_F(GlFixture, PackBeforeSamplingOnlyWhereTheDrawReads) {
  start_gl(2);
  struct Case {
    int tpage_x, tpage_y, mode, clut_x, clut_y;
    bool packs;
  } cases[] = {
      {0, 0, 2, 0, 0, true},          // 15-bit page over the dirty rectangle
      {512, 0, 2, 100, 300, false},   // 15-bit never tests a palette
      {448, 0, 0, 100, 300, true},    // a clean 4-bit page whose 16-entry palette row is dirty
      {-1, 0, 0, 100, 300, true},     // negative page: only the palette row
      {-1, 0, 0, 100, 200, false},
      {-1, 0, 1, 0, 300, true},       // 8-bit palette of 256 entries from column 0
      {-1, 0, 2, 100, 300, false},
  };
  for (const Case& c : cases) {
    s_gl.pack_dirty = VramRect{};
    rect_add(&s_gl.pack_dirty, 100, 300, 110, 300);  // a palette row drawn on the GPU
    if (c.tpage_x == 0) rect_add(&s_gl.pack_dirty, 10, 10, 20, 20);
    flush_pack_if_sampling(c.tpage_x, c.tpage_y, c.mode, c.clut_x, c.clut_y);
    EXPECT_EQ(s_gl.pack_dirty.valid == 0, c.packs) << c.tpage_x << " mode " << c.mode << " clut " << c.clut_x << ","
                                                   << c.clut_y;
  }
}

}  // namespace
