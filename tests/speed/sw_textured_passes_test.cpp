// The 1x pass of a large textured triangle drawn by one of the threads that
// draw its high-resolution rows, at the same time: a scene of textured
// triangles far from, right beside and over their own texture pages and
// CLUTs, reading texels and CLUT entries that the primitives just before
// drew, copied or transferred, must give the one-thread picture, pixel for
// pixel, on any number of threads and with the number changing between
// primitives.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gpu/gpu_sw_bands.h"
#include "gpu/gpu_sw_renderer.h"
#include "tests/speed/sw_scene.h"
#include "tests/speed/xorshift_rng.h"

namespace {

using Picture = SwScenePicture;

// A box placed relative to a texture page of `cols` columns at (px, py):
// far away (anywhere), just beside one of its edges, or over it.
void place(Rng& rng, int px, int py, int cols, int* cx, int* cy) {
  switch (rng.range(0, 3)) {
    case 0:
      *cx = rng.range(0, 1023);
      *cy = rng.range(0, 511);
      break;
    case 1:  // left or right of the page, a few to a hundred columns off
      *cx = rng.range(0, 1) ? px - rng.range(1, 100) : px + cols + rng.range(1, 100);
      *cy = py + rng.range(-20, 260);
      break;
    case 2:  // above or below it
      *cx = px + rng.range(-40, cols + 40);
      *cy = rng.range(0, 1) ? py - rng.range(1, 40) : py + 256 + rng.range(1, 40);
      break;
    default:
      *cx = px + rng.range(0, cols);
      *cy = py + rng.range(0, 255);
      break;
  }
}

// threads 0: the count changes between primitives.
Picture draw_scene(std::vector<uint16_t>& vram, int scale, int threads, uint32_t seed) {
  Rng rng{seed};
  sw_scene_begin(vram, rng, scale, threads);
  const int counts[] = {2, 16, 1, 7};
  for (int i = 0; i < 300; ++i) {
    if (threads == 0 && i % 23 == 0) sw_bands_set_threads(counts[(i / 23) % 4]);
    const int depth = rng.range(0, 2);
    const int page_x = rng.range(0, 15), page_y = rng.range(0, 1);
    const int texpage = page_x | page_y << 4 | depth << 7;
    const int px = page_x * 64, py = page_y * 256, cols = depth == 2 ? 256 : (depth == 1 ? 128 : 64);
    const int clut_x = 16 * rng.range(0, depth == 1 ? 48 : 63), clut_y = rng.range(0, 511);
    const int blend = rng.range(-1, 3);
    sw_set_semi_transparency(blend >= 0, blend < 0 ? 0 : blend);
    sw_set_mask_bits(rng.range(0, 3) == 0, rng.range(0, 3) == 0);
    // What the triangle reads is written just before it: a triangle, a copy
    // or a transfer onto its page or CLUT, near where the triangle will go.
    int cx, cy;
    place(rng, px, py, cols, &cx, &cy);
    switch (rng.range(0, 4)) {
      case 0:
        sw_draw_gouraud_triangle(cx, cy, static_cast<uint16_t>(rng.next()), cx + rng.range(-60, 60), cy + 50,
                                 static_cast<uint16_t>(rng.next()), cx + 40, cy + rng.range(-60, 60),
                                 static_cast<uint16_t>(rng.next()));
        break;
      case 1:
        sw_copy_rect(rng.range(0, 900), rng.range(0, 450), cx, cy, rng.range(1, 90), rng.range(1, 60));
        break;
      case 2: {
        std::vector<uint16_t> block(32 * 8);
        for (uint16_t& p : block) p = static_cast<uint16_t>(rng.next());
        sw_vram_transfer_in(rng.range(0, 1) ? clut_x : cx, rng.range(0, 1) ? clut_y : cy, 32, 8, block.data());
        break;
      }
      case 3:
        sw_fill_rect(cx & ~15, cy, rng.range(1, 4) * 16, rng.range(1, 30), static_cast<uint16_t>(rng.next()));
        break;
      default:
        break;
    }
    // The textured triangle: large enough to be split into bands at the
    // high resolution, its 1x pass far from, beside or over its texels.
    place(rng, px, py, cols, &cx, &cy);
    const int size = rng.range(30, 110);
    int x[3], y[3], u[3], v[3];
    for (int k = 0; k < 3; ++k) {
      x[k] = cx + rng.range(-size, size);
      y[k] = cy + rng.range(-size, size);
      u[k] = rng.range(0, 255);
      v[k] = rng.range(0, 255);
    }
    if (rng.range(0, 2) == 0) {
      sw_draw_shaded_textured_triangle(x[0], y[0], u[0], v[0], rng.next() & 0xFFFFFF, x[1], y[1], u[1], v[1],
                                       rng.next() & 0xFFFFFF, x[2], y[2], u[2], v[2], rng.next() & 0xFFFFFF, clut_x,
                                       clut_y, texpage, rng.range(0, 1));
    } else {
      sw_set_color_modulation(rng.range(0, 255), rng.range(0, 255), rng.range(0, 255), rng.range(0, 1));
      sw_draw_textured_triangle(x[0], y[0], u[0], v[0], x[1], y[1], u[1], v[1], x[2], y[2], u[2], v[2], clut_x,
                                clut_y, texpage);
    }
  }
  Picture out;
  sw_scene_end(vram, &out);
  return out;
}

TEST(SwTexturedPasses, TheOneXPassBesideTheHighResolutionRowsGivesTheOneThreadPicture) {
  std::vector<uint16_t> vram(1024 * 512);
  const int default_threads = sw_bands_threads();
  for (int scale : {2, 4}) {
    for (uint32_t seed : {11u, 424242u}) {
      const Picture one = draw_scene(vram, scale, 1, seed);
      ASSERT_FALSE(one.hires.empty());
      for (int threads : {2, 5, 16, 0}) {
        const Picture many = draw_scene(vram, scale, threads, seed);
        sw_scene_expect_same(one, many, scale, sw_scene_where(scale, seed, threads));
      }
    }
  }
  sw_renderer_set_scale(1);
  sw_bands_set_threads(default_threads);
}

}  // namespace
