// Bookkeeping that needs no GL context: primitive marks, the
// backend's scale and filter setters, texture bank 0 and the empty
// aggregate record.
#include <gtest/gtest.h>

#include <cstring>

#include "gpu/gpu_render.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_backend_ops.h"
#include "render/gl/gl_internal.h"

namespace {

TEST(GlPrimMarks, PreciseGrowthClippingAndEvents) {
  s_gl.raster_ok = 0;
  s_gl.pack_dirty = s_gl.cpu_dirty = s_gl.stencil_stale = VramRect{};
  std::memset(s_gl.present_dirty, 0, sizeof s_gl.present_dirty);
  s_gl.area_x1 = s_gl.area_y1 = 0;
  s_gl.area_x2 = 1023;
  s_gl.area_y2 = 511;
  s_gl.out_scale = 2;
  s_gl.pc_valid = 1;
  const int xs[3] = {10, 20, 10}, ys[3] = {10, 10, 20};
  mark_prim_dirty(xs, ys, 3);
  EXPECT_EQ(s_gl.pack_dirty.x0, 10);
  EXPECT_EQ(s_gl.pack_dirty.x1, 21);
  EXPECT_EQ(s_gl.pack_dirty.y1, 21);
  EXPECT_EQ(s_gl.stencil_stale.valid, 1);
  EXPECT_EQ(s_gl.cpu_dirty.x1, 21);
  EXPECT_EQ(s_gl.gpu_dirty, 1);
  EXPECT_EQ(s_gl.present_dirty[0], 3ull);  // tiles 0 and 1 of row 0
  EXPECT_EQ(s_gl.present_dirty[1], 3ull);
  s_gl.pc_valid = 0;
  // Outside the draw area: an event, no marks.
  s_gl.pack_dirty = s_gl.cpu_dirty = VramRect{};
  s_gl.area_x1 = 100;
  s_gl.area_x2 = 200;
  const uint64_t before = s_gl.coh_seq;
  const int ox[2] = {10, 20}, oy[2] = {10, 12};
  const uint64_t marks = s_gl.probe_dirty_marks;
  mark_prim_dirty(ox, oy, 2);
  EXPECT_EQ(s_gl.coh_seq, before + 1);
  EXPECT_EQ(s_gl.pack_dirty.valid, 0);
  EXPECT_EQ(s_gl.cpu_dirty.valid, 0);
  EXPECT_EQ(s_gl.probe_dirty_marks, marks);
  CohEvent e{};
  ASSERT_EQ(gl_renderer_coh_get(before, &e), 1);
  EXPECT_EQ(e.kind, kCohDraw);
  EXPECT_EQ(e.x0, 100);  // clipped to the draw area, before the VRAM limits
  EXPECT_EQ(e.x1, 20);
  // In a CPU-authoritative mode the CPU copy is never marked stale.
  s_gl.area_x1 = 0;
  s_gl.area_x2 = 1023;
  s_gl.gpu_dirty = 0;
  s_gl.cpu_auth_dual = 1;
  mark_prim_dirty(ox, oy, 2);
  EXPECT_EQ(s_gl.cpu_dirty.valid, 0);
  EXPECT_EQ(s_gl.gpu_dirty, 0);
  EXPECT_EQ(s_gl.pack_dirty.valid, 1);
  s_gl.cpu_auth_dual = 0;
}

TEST(GlBackendSetters, ScaleAndFilterLimits) {
  GpuBackend* b = gl_backend_get();
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->name, "opengl");
  b->set_scale(0);
  EXPECT_EQ(s_gl.req_scale, 1);
  b->set_scale(40);
  EXPECT_EQ(s_gl.req_scale, 32);
  b->set_texture_filter(5);
  EXPECT_EQ(b->texture_filter(), 0);
  b->set_texture_filter(3);
  EXPECT_EQ(b->texture_filter(), 3);
  EXPECT_EQ(b->hd_texture_note, nullptr);
  EXPECT_EQ(b->vram_upload_open, nullptr);
}

TEST(GlBackendSetters, PrecisionDataLastsOneTriangle) {
  GpuBackend* b = gl_backend_get();
  std::vector<uint16_t> vram(1024 * 512, 0);
  b->init(vram.data());
  b->set_perspective_triangle(1, 1.f, 0.f, 1.f);
  EXPECT_EQ(s_gl.pq_valid, 0);
  b->set_perspective_triangle(1, 1.f, 2.f, 1.f);
  EXPECT_EQ(s_gl.pq_valid, 1);
  b->set_precise_triangle(1, 65536, 0, 0, 0, 0, 0);
  EXPECT_FLOAT_EQ(s_gl.pc_x[0], 1.f);
  // Without a context every draw reaches only the software rasteriser.
  b->draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x7FFF);
  EXPECT_EQ(s_gl.pc_valid, 0);
  EXPECT_EQ(s_gl.pq_valid, 0);
  EXPECT_EQ(vram[1 * 1024 + 1], 0x7FFF);
  b->init(nullptr);
}

TEST(GlTextureBanks, BankZeroAlwaysDeselects) {
  EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
  EXPECT_EQ(gl_renderer_select_texture_bank(0x10000), 1);  // selects by the low 16 bits
  EXPECT_EQ(gl_renderer_select_texture_bank(5), 0);        // not ready
  EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
}

TEST(GlDiag, AggregateIsEmpty) {
  unsigned char rec[144];
  std::memset(rec, 0xAB, sizeof rec);
  EXPECT_EQ(gl_renderer_perf_aggregate(3, rec), 0);
  for (unsigned char c : rec) EXPECT_EQ(c, 0);
  EXPECT_EQ(gl_renderer_perf_prim_split(), 0.0);
}

}  // namespace
