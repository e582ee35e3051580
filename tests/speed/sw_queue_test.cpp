// The software renderer's draw thread: a mixed stream of calls through the
// table SW_BACKEND (triangles, textured primitives sampling what earlier
// queued primitives drew, fills, copies, writes and transfers in and out,
// setter changes between draws, repeated setter values around state set by
// another route, readbacks between them) gives with the queue on exactly the
// VRAM, high-resolution buffer, dirty rows and readbacks it gives with the
// queue off; and a read at each drain point sees every earlier queued draw.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_queue.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_vram_dirty.h"
#include "tests/speed/sw_scene.h"
#include "tests/speed/xorshift_rng.h"

namespace {

const GpuBackend& B = SW_BACKEND;

int coord(Rng& r) { return r.range(-64, 1087); }
int row(Rng& r) { return r.range(-32, 543); }
uint16_t colour(Rng& r) { return static_cast<uint16_t>(r.next()); }
// Texture pages over all of VRAM, all depths, and CLUTs anywhere: the texels
// are whatever earlier calls of the stream left there.
int texpage(Rng& r) { return static_cast<int>(r.next() & 0x1FF); }

// A table that sets the software renderer's state directly, as the OpenGL
// table mirrors its state into it.
GpuBackend mirroring_table() {
  GpuBackend t = SW_BACKEND;
  t.set_semi_transparency = sw_set_semi_transparency;
  t.set_mask_bits = sw_set_mask_bits;
  t.set_texture_window = sw_set_texture_window;
  t.set_color_modulation = sw_set_color_modulation;
  return t;
}

// Setter values, the renderer's state then set by another route (direct
// sw_set_ calls after a drain, the table's init, or another table made
// current for a while), the same values again and a textured draw that reads
// them: the repeated calls are not repeats of what the renderer holds and
// must reach it.
void other_route(Rng& r, uint16_t* vram) {
  const int mod[4] = {r.range(0, 255), r.range(0, 255), r.range(0, 255), r.range(0, 1)};
  const int semi[2] = {1, r.range(0, 3)};
  const int mask[2] = {1, r.range(0, 1)};
  const uint32_t window = 0x8000u | (r.next() & 0x7FFF);
  auto set_all = [&] {
    B.set_color_modulation(mod[0], mod[1], mod[2], mod[3]);
    B.set_semi_transparency(semi[0], semi[1]);
    B.set_mask_bits(mask[0], mask[1]);
    B.set_texture_window(window);
  };
  set_all();
  switch (r.range(0, 2)) {
    case 0:
      sw_queue_drain();
      sw_set_color_modulation(mod[0] ^ 0x40, mod[1], mod[2] ^ 0x80, mod[3] ^ 1);
      sw_set_semi_transparency(0, semi[1] ^ 2);
      sw_set_mask_bits(0, mask[1] ^ 1);
      sw_set_texture_window(0);
      break;
    case 1: B.init(vram); break;
    default: {
      static GpuBackend mirror = mirroring_table();
      gr_set_table_for_tests(&mirror, 1);
      gr_set_color_modulation(mod[0] ^ 0x10, mod[1] ^ 0x20, mod[2], mod[3]);
      gr_set_semi_transparency(semi[0], semi[1] ^ 1);
      gr_set_mask_bits(mask[0] ^ 1, mask[1]);
      gr_set_texture_window(window ^ 0x421);
      gr_set_table_for_tests(nullptr, 0);
      break;
    }
  }
  set_all();
  const int x = r.range(0, 900), y = r.range(0, 400);
  B.draw_textured_triangle(x, y, r.range(0, 255), r.range(0, 255), x + 120, y + r.range(0, 150), r.range(0, 255),
                           r.range(0, 255), x + r.range(-150, 150), y + 100, r.range(0, 255), r.range(0, 255),
                           r.range(0, 63), r.range(0, 511), texpage(r));
}

// The precise and perspective data set twice with the same values, a
// triangle after each: a drawn triangle switches both off, so the second call
// must reach the renderer.
void same_triangle_data_twice(Rng& r) {
  const int x = r.range(0, 900), y = r.range(0, 400);
  const int xs[3] = {x, x + r.range(-150, 150), x + r.range(-150, 150)};
  const int ys[3] = {y, y + r.range(20, 150), y + r.range(-100, 100)};
  int p[6];
  for (int k = 0; k < 3; ++k) {
    p[2 * k] = xs[k] * 65536 + r.range(0, 65535);
    p[2 * k + 1] = ys[k] * 65536 + r.range(0, 65535);
  }
  const float w[3] = {0.25f + 0.25f * r.range(0, 3), 1.0f, 2.0f + r.range(0, 4)};
  const int uv[6] = {r.range(0, 255), r.range(0, 255), r.range(0, 255), r.range(0, 255), r.range(0, 255),
                     r.range(0, 255)};
  const int page = texpage(r), clut_y = r.range(0, 511);
  for (int twice = 0; twice < 2; ++twice) {
    B.set_precise_triangle(1, p[0], p[1], p[2], p[3], p[4], p[5]);
    B.set_perspective_triangle(1, w[0], w[1], w[2]);
    B.draw_textured_triangle(xs[0], ys[0], uv[0], uv[1], xs[1], ys[1], uv[2], uv[3], xs[2], ys[2], uv[4], uv[5], 0,
                             clut_y, page);
  }
}

// One call of the stream; readbacks go to out.
void one_call(Rng& r, uint16_t* vram, std::vector<uint32_t>* out) {
  switch (r.range(0, 27)) {
    case 0: B.set_semi_transparency(r.range(0, 1), r.range(0, 3)); break;
    case 1: B.set_mask_bits(r.range(0, 1), r.range(0, 1)); break;
    case 2: B.set_texture_window(r.range(0, 3) == 0 ? r.next() & 0xFFFFF : 0); break;
    case 3: B.set_color_modulation(r.range(0, 255), r.range(0, 255), r.range(0, 255), r.range(0, 1)); break;
    case 4: B.set_draw_area(r.range(0, 600), r.range(0, 300), r.range(300, 1023), r.range(150, 511)); break;
    case 5:
      B.fill_rect(r.range(0, 1023) & ~15, r.range(0, 511), r.range(0, 400), r.range(0, 200), colour(r));
      break;
    case 6:
      B.copy_rect(r.range(0, 1023), r.range(0, 511), r.range(0, 1023), r.range(0, 511), r.range(1, 200),
                  r.range(1, 100));
      break;
    case 7: B.draw_flat_triangle(coord(r), row(r), coord(r), row(r), coord(r), row(r), colour(r)); break;
    case 8:
      B.draw_gouraud_triangle(coord(r), row(r), colour(r), coord(r), row(r), colour(r), coord(r), row(r), colour(r));
      break;
    case 9:
    case 10: {
      const int x = r.range(0, 900), y = r.range(0, 400);
      B.draw_textured_triangle(x, y, r.range(0, 255), r.range(0, 255), x + r.range(-150, 150), y + r.range(0, 150),
                               r.range(0, 255), r.range(0, 255), x + r.range(-150, 150), y + r.range(-100, 100),
                               r.range(0, 255), r.range(0, 255), r.range(0, 63), r.range(0, 511), texpage(r));
      break;
    }
    case 11: {
      const int x = r.range(0, 900), y = r.range(0, 400);
      if (r.range(0, 2) == 0) B.set_perspective_triangle(1, 0.5f + r.range(0, 8), 1.0f, 2.0f + r.range(0, 4));
      B.draw_shaded_textured_triangle(x, y, r.range(0, 255), r.range(0, 255), r.next() & 0xFFFFFF,
                                      x + r.range(-150, 150), y + r.range(0, 150), r.range(0, 255), r.range(0, 255),
                                      r.next() & 0xFFFFFF, x + r.range(-150, 150), y + r.range(-100, 100),
                                      r.range(0, 255), r.range(0, 255), r.next() & 0xFFFFFF, r.range(0, 63),
                                      r.range(0, 511), texpage(r), r.range(0, 1));
      B.set_perspective_triangle(0, 0, 0, 0);
      break;
    }
    case 12: B.draw_flat_rect(coord(r), row(r), r.range(0, 300), r.range(0, 200), colour(r)); break;
    case 13:
      B.draw_textured_rect(coord(r), row(r), r.range(0, 256), r.range(0, 256), r.range(0, 255), r.range(0, 255),
                           r.range(0, 63), r.range(0, 511), texpage(r));
      break;
    case 14:
      B.draw_textured_rect_scaled(coord(r), row(r), r.range(1, 300), r.range(1, 200), r.range(0, 255),
                                  r.range(0, 255), r.range(0, 255), r.range(0, 255),
                                  static_cast<uint16_t>(r.range(0, 63)), static_cast<uint16_t>(r.range(0, 511)),
                                  static_cast<uint16_t>(texpage(r)));
      break;
    case 15: B.draw_line(coord(r), row(r), coord(r), row(r), colour(r)); break;
    case 16: B.draw_shaded_line(coord(r), row(r), colour(r), coord(r), row(r), colour(r)); break;
    case 17: B.vram_write(r.range(0, 2047), r.range(0, 1023), colour(r)); break;
    case 18: {
      // The caller's buffer changes at once after the call: the queue keeps
      // its own copy.
      const int w = r.range(1, 120), h = r.range(1, 60);
      std::vector<uint16_t> px(static_cast<size_t>(w) * h);
      for (uint16_t& p : px) p = colour(r);
      B.vram_transfer_in(r.range(0, 1100), r.range(0, 560), w, h, px.data());
      for (uint16_t& p : px) p = 0x1234;
      break;
    }
    case 19: {
      const int w = r.range(1, 64), h = r.range(1, 16);
      std::vector<uint16_t> px(static_cast<size_t>(w) * h);
      B.vram_transfer_out(r.range(0, 1100), r.range(0, 560), w, h, px.data());
      out->insert(out->end(), px.begin(), px.end());
      break;
    }
    case 20: out->push_back(B.vram_read(r.range(0, 1023), r.range(0, 511))); break;
    case 21: {
      int a[4];
      B.get_draw_area(&a[0], &a[1], &a[2], &a[3]);
      out->insert(out->end(), a, a + 4);
      break;
    }
    case 22: {
      uint32_t px[8 * 4];
      B.render_display(px, 8 * 4, r.range(0, 1023), r.range(0, 511), 8, 4);
      out->insert(out->end(), px, px + 32);
      break;
    }
    case 23: {
      uint32_t px[8 * 4 * 16] = {};
      const int n = B.render_display_hires(px, 8 * 4 * 4, r.range(0, 1023), r.range(0, 511), 8, 4);
      out->insert(out->end(), px, px + std::min(n, 8 * 4 * 16));
      break;
    }
    case 24:
      // No wide surfaces here: the view and target settings are ordered
      // with the draws all the same.
      B.wide_set_view(r.range(0, 1), r.range(-8, 8), r.range(0, 8), r.range(0, 8));
      B.wide_disable_target();
      break;
    case 25: other_route(r, vram); break;
    case 26: same_triangle_data_twice(r); break;
    default: B.set_precise_triangle(0, 0, 0, 0, 0, 0, 0); break;
  }
}

struct Result {
  SwScenePicture picture;
  std::vector<uint32_t> readbacks;
  uint64_t queued = 0;
};

Result run_stream(int scale, uint32_t seed, bool queue_on) {
  sw_queue_set_enabled(queue_on ? 1 : 0);
  const uint64_t before = sw_queue_count();
  Rng r{seed};
  std::vector<uint16_t> vram(1024 * 512);
  for (uint16_t& p : vram) p = static_cast<uint16_t>(r.next());
  B.init(vram.data());
  B.set_scale(scale);
  sw_bands_set_threads(3);
  B.vram_transfer_in(0, 0, 1024, 512, vram.data());
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  Result out;
  const int calls = scale == 1 ? 3000 : 600;
  for (int i = 0; i < calls; ++i) one_call(r, vram.data(), &out.readbacks);
  out.queued = sw_queue_count() - before;
  // The whole image read back through the table (a drain point) first; the
  // array itself only after that.
  std::vector<uint16_t> whole(vram.size());
  B.vram_transfer_out(0, 0, 1024, 512, whole.data());
  out.readbacks.insert(out.readbacks.end(), whole.begin(), whole.end());
  sw_scene_end(vram, &out.picture);
  B.set_scale(1);
  sw_queue_set_enabled(1);
  return out;
}

TEST(SwDrawQueue, MixedStreamIsTheOneThreadPicture) {
  struct Case {
    int scale;
    uint32_t seed;
  };
  const Case cases[] = {{1, 0x1234567u}, {1, 0x9E3779B9u}, {1, 0xC0FFEEu}, {4, 0x1234567u}, {4, 0xBADF00Du}};
  for (const Case& c : cases) {
    const std::string where = "scale " + std::to_string(c.scale) + ", seed " + std::to_string(c.seed);
    const Result off = run_stream(c.scale, c.seed, false);
    const Result on = run_stream(c.scale, c.seed, true);
    EXPECT_EQ(off.queued, 0u) << where;
    EXPECT_GT(on.queued, c.scale == 1 ? 1000u : 200u) << where;
    sw_scene_expect_same(off.picture, on.picture, c.scale, where);
    EXPECT_TRUE(off.readbacks == on.readbacks) << where << ": readbacks";
  }
}

// More calls than the ring holds queued behind slow drawing: the queueing
// thread waits for room and overwrites no record not yet run. Writes and
// setter changes between them, against the same calls run at once.
TEST(SwDrawQueue, FullRingWaitsForRoom) {
  std::vector<uint16_t> pictures[2];
  for (int on = 0; on < 2; ++on) {
    sw_queue_set_enabled(on);
    const uint64_t before = sw_queue_count();
    std::vector<uint16_t> vram(1024 * 512, 0);
    B.init(vram.data());
    for (int i = 0; i < 12; ++i) B.draw_gouraud_triangle(-100, -100, 0x1F, 1200, 0, 0x3E0, 0, 700, 0x7C00);
    Rng r{0x5EED5u};
    for (int i = 0; i < 60000; ++i) {
      if ((i & 7) == 0) B.set_mask_bits(r.range(0, 1), r.range(0, 1));
      B.vram_write(i & 1023, (i >> 10) & 511, static_cast<uint16_t>(i * 7));
    }
    if (on)
      EXPECT_GE(sw_queue_count() - before, 60012u);
    else
      EXPECT_EQ(sw_queue_count() - before, 0u);
    pictures[on].resize(vram.size());
    B.vram_transfer_out(0, 0, 1024, 512, pictures[on].data());
  }
  sw_queue_set_enabled(1);
  EXPECT_TRUE(pictures[0] == pictures[1]);
}

// Queues heavy drawing and then a full-VRAM fill of `fill`; the read that
// follows at once must see the fill.
void queue_load_then_fill(uint16_t fill) {
  for (int i = 0; i < 24; ++i)
    B.draw_gouraud_triangle(-100, -100, 0x1F, 1200, 0, 0x3E0, 0, 700, 0x7C00);
  B.fill_rect(0, 0, 1024, 512, fill);
}

TEST(SwDrawQueue, EveryDrainPointSeesEarlierDraws) {
  constexpr uint16_t kFill = 0x2A55;
  struct Point {
    const char* name;
    std::function<bool()> read;  // true when the fill is seen
  };
  const Point points[] = {
      {"vram_read", [] { return B.vram_read(1000, 500) == kFill; }},
      {"vram_transfer_out",
       [] {
         uint16_t px[4];
         B.vram_transfer_out(1000, 508, 2, 2, px);
         return px[3] == kFill;
       }},
      {"render_display",
       [] {
         uint32_t px[2];
         B.render_display(px, 8, 1020, 511, 2, 1);
         return px[1] == sw_rgb555_to_argb(kFill);
       }},
      {"render_display_hires",
       [] {
         uint32_t px[2];
         B.render_display_hires(px, 8, 1020, 511, 2, 1);
         return px[1] == sw_rgb555_to_argb(kFill);
       }},
      {"gpu_get_vram", [] { return gpu_get_vram()[511 * 1024 + 1023] == kFill; }},
      {"gpu_get_vram_ptr", [] { return gpu_get_vram_ptr()[511 * 1024 + 1022] == kFill; }},
      {"gpu_vram_peek", [] { return gpu_vram_peek(1021, 511) == kFill; }},
      {"gpu_display_pixel_rgb",
       [] {
         GpuDisplayInfo info{};
         info.display_x = 1000;
         info.display_y = 511;
         uint8_t rr = 0, gg = 0, bb = 0;
         gpu_display_pixel_rgb(&info, 20, 0, &rr, &gg, &bb);
         uint8_t er = 0, eg = 0, eb = 0;
         sw_queue_drain();
         gpu_display_pixel_rgb(&info, 20, 0, &er, &eg, &eb);
         return rr == er && gg == eg && bb == eb && gpu_get_vram()[511 * 1024 + 1020] == kFill;
       }},
      {"dirty rows",
       [] {
         const uint64_t* mask = gpu_vram_dirty_mask();
         return (mask[7] >> 63) == 1;
       }},
      {"perspective count",
       [] {
         const int before = sw_perspective_triangle_count();
         B.set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
         return sw_perspective_triangle_count() == before + 1;
       }},
      {"draw area",
       [] {
         B.set_draw_area(3, 4, 2000, 300);
         int a[4];
         B.get_draw_area(&a[0], &a[1], &a[2], &a[3]);
         return a[0] == 3 && a[1] == 4 && a[2] == 1023 && a[3] == 300;
       }},
      {"GP0 upload",
       [] {
         // CPU to VRAM, 2 x 1 at (1000, 500): written on this thread after
         // the queued fill.
         for (uint32_t w : {0xA0000000u, (500u << 16) | 1000u, (1u << 16) | 2u, 0x11112222u}) gpu_write_gp0(w);
         return B.vram_read(1000, 500) == 0x2222 && B.vram_read(1001, 500) == 0x1111;
       }},
  };
  for (const Point& p : points) {
    sw_queue_set_enabled(1);
    gpu_init();
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    const uint64_t before = sw_queue_count();
    queue_load_then_fill(kFill);
    EXPECT_GT(sw_queue_count(), before) << p.name;
    EXPECT_TRUE(p.read()) << p.name;
    gpu_vram_dirty_set_tracking(0);
  }
}

}  // namespace
