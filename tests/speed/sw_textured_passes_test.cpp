// The 1x pass of a large textured triangle drawn by one of the threads that
// draw its high-resolution rows, at the same time: a scene of textured
// triangles far from, right beside and over their own texture pages and
// CLUTs, reading texels and CLUT entries that the primitives just before
// drew, copied or transferred, must give the one-thread picture, pixel for
// pixel, on any number of threads and with the number changing between
// primitives.
#include <gtest/gtest.h>

#include <algorithm>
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
// A textured triangle, Gouraud-shaded or with a random flat modulation.
void draw_textured(Rng& rng, const int* x, const int* y, const int* u, const int* v, int clut_x, int clut_y,
                   int texpage) {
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
    draw_textured(rng, x, y, u, v, clut_x, clut_y, texpage);
  }
  Picture out;
  sw_scene_end(vram, &out);
  return out;
}

// The scene drawn at scales 2 and 4 on 2, 5, 16 and the default number of
// threads equals the one-thread picture.
void expect_every_thread_count_draws_the_one_thread_picture(
    Picture (*draw)(std::vector<uint16_t>&, int, int, uint32_t), std::initializer_list<uint32_t> seeds) {
  std::vector<uint16_t> vram(1024 * 512);
  const int default_threads = sw_bands_threads();
  for (int scale : {2, 4}) {
    for (uint32_t seed : seeds) {
      const Picture one = draw(vram, scale, 1, seed);
      ASSERT_FALSE(one.hires.empty());
      for (int threads : {2, 5, 16, 0}) {
        const Picture many = draw(vram, scale, threads, seed);
        sw_scene_expect_same(one, many, scale, sw_scene_where(scale, seed, threads));
      }
    }
  }
  sw_renderer_set_scale(1);
  sw_bands_set_threads(default_threads);
}

TEST(SwTexturedPasses, TheOneXPassBesideTheHighResolutionRowsGivesTheOneThreadPicture) {
  expect_every_thread_count_draws_the_one_thread_picture(draw_scene, {11u, 424242u});
}

// Textured triangles reading a small box of texels somewhere in their page,
// their 1x pass placed over the page but away from the box, right beside
// it, or over it (writing texels its own high-resolution rows read), some
// with a texture window, some with a precise (sub-pixel) high-resolution
// pass, some reading texels up to the page's edge; each after a write onto
// its page near the box.
Picture draw_box_scene(std::vector<uint16_t>& vram, int scale, int threads, uint32_t seed) {
  Rng rng{seed};
  sw_scene_begin(vram, rng, scale, threads);
  const int counts[] = {2, 16, 1, 5};
  for (int i = 0; i < 240; ++i) {
    if (threads == 0 && i % 19 == 0) sw_bands_set_threads(counts[(i / 19) % 4]);
    const int depth = rng.range(0, 2);
    const int page_x = rng.range(0, 15), page_y = rng.range(0, 1);
    const int texpage = page_x | page_y << 4 | depth << 7;
    const int shift = depth == 0 ? 2 : (depth == 1 ? 1 : 0);
    const int clut_x = 16 * rng.range(0, depth == 1 ? 48 : 63), clut_y = rng.range(0, 511);
    sw_set_texture_window(rng.range(0, 5) == 0 ? rng.next() & 0xFFFFF : 0);
    const int blend = rng.range(-1, 3);
    sw_set_semi_transparency(blend >= 0, blend < 0 ? 0 : blend);
    // The texel box: 8-60 texels a side, now and then against the page's edge.
    const int bw = rng.range(8, 60), bh = rng.range(8, 60);
    const int bu = rng.range(0, 4) == 0 ? (rng.range(0, 1) ? 0 : 255 - bw) : rng.range(0, 255 - bw);
    const int bv = rng.range(0, 4) == 0 ? (rng.range(0, 1) ? 0 : 255 - bh) : rng.range(0, 255 - bh);
    // Its pixels in VRAM.
    const int box_x = page_x * 64 + (bu >> shift), box_y = page_y * 256 + bv;
    const int box_w = std::max(1, bw >> shift);
    if (rng.range(0, 1) == 0)
      sw_fill_rect((box_x + rng.range(-8, 8)) & ~15, box_y + rng.range(-8, 8), 16, rng.range(1, 12),
                   static_cast<uint16_t>(rng.next()));
    else
      sw_draw_gouraud_triangle(box_x, box_y, static_cast<uint16_t>(rng.next()), box_x + box_w, box_y + 20,
                               static_cast<uint16_t>(rng.next()), box_x + 10, box_y + bh,
                               static_cast<uint16_t>(rng.next()));
    // Where the 1x pass goes: over the page away from the box, beside the
    // box (0-3 pixels off its left or right side), over it, or with its
    // last or first row a row or two from the box's top or bottom row.
    const int size = rng.range(40, 90);
    int cx, cy;
    switch (rng.range(0, 3)) {
      case 0:
        cx = page_x * 64 + rng.range(0, 63);
        cy = page_y * 256 + (bv < 128 ? rng.range(170, 250) : rng.range(0, 80));
        break;
      case 1:
        cx = rng.range(0, 1) ? box_x - rng.range(0, 3) - size : box_x + box_w + rng.range(0, 3);
        cy = box_y + rng.range(0, bh);
        break;
      case 2:
        cx = box_x + rng.range(-size / 2, box_w);
        cy = rng.range(0, 1) ? box_y - size + rng.range(-2, 2) : box_y + bh + rng.range(-2, 2);
        break;
      default:
        cx = box_x + rng.range(0, box_w);
        cy = box_y + rng.range(0, bh);
        break;
    }
    // Now and then with a flat bottom, and the texels with a flat top (a
    // whole row of texels read at the box's edge, a whole row written next
    // to it).
    const bool flat = rng.range(0, 1) == 0;
    int x[3] = {cx, cx + size, cx + rng.range(0, size)}, y[3] = {cy, cy + (flat ? size : rng.range(0, 20)), cy + size};
    int u[3] = {bu, bu + bw, bu + rng.range(0, bw)}, v[3] = {bv, flat ? bv : bv + rng.range(0, bh), bv + bh};
    if (rng.range(0, 3) == 0) {
      // A precise pass (16.16 vertices): up to half a pixel off the whole ones.
      int p[6];
      for (int k = 0; k < 3; ++k) {
        p[2 * k] = x[k] * 65536 + rng.range(-32767, 32767);
        p[2 * k + 1] = y[k] * 65536 + rng.range(-32767, 32767);
      }
      sw_set_precise_triangle(1, p[0], p[1], p[2], p[3], p[4], p[5]);
    }
    draw_textured(rng, x, y, u, v, clut_x, clut_y, texpage);
  }
  sw_set_texture_window(0);
  Picture out;
  sw_scene_end(vram, &out);
  return out;
}

TEST(SwTexturedPasses, TheOneXPassBesideOrOverTheTexelsItsRowsReadGivesTheOneThreadPicture) {
  expect_every_thread_count_draws_the_one_thread_picture(draw_box_scene, {7u, 90210u});
}

}  // namespace
