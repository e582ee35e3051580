// The high-resolution rows of textured triangles queued to the band workers
// read a copy of their texels taken when queued. Behind a large triangle
// that keeps the workers busy, textured triangles read texels and CLUT
// entries that the primitives just before drew (in other bands of the
// high-resolution buffer), and the 1x image is then changed under them
// straight in memory, as the GPU's own VRAM store changes it without the
// rasteriser seeing it. Every picture must be that of one thread, where
// each triangle's rows are drawn before it returns. On one and two threads
// those rows read a held copy too, taken as they are drawn: their pictures
// must be those of the four-lane kernels, which read the page itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "gpu/gpu_sw_bands.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_sw_span.h"
#include "tests/speed/sw_scene.h"
#include "tests/speed/xorshift_rng.h"

namespace {

using Picture = SwScenePicture;

// A box of the 8-bit page at (640, 0): texels u 0..63, v 0..63 are VRAM
// columns 640..671, rows 0..63; its CLUT is row 500 from column 0.
constexpr int kPage = 10 | 1 << 7;
constexpr int kPageX = 640, kClutY = 500;

// Writes n pixels of row y from x straight into the 1x image.
void poke(std::vector<uint16_t>& vram, Rng& rng, int x, int y, int n) {
  for (int i = 0; i < n; ++i) vram[static_cast<size_t>(y) * 1024 + ((x + i) & 1023)] = static_cast<uint16_t>(rng.next());
}

struct Box {
  int x, y, w, h;
};

// Changes texels or the CLUT straight in memory under the queued rows, one
// of four ways picked by rng: every pixel of `block`, the whole CLUT row,
// one pixel of `pixel`, or nothing.
void change_texels(std::vector<uint16_t>& vram, Rng& rng, Box block, Box pixel) {
  switch (rng.range(0, 3)) {
    case 0:
      for (int r = 0; r < block.h; ++r) poke(vram, rng, block.x, block.y + r, block.w);
      break;
    case 1:
      poke(vram, rng, 0, kClutY, 256);
      break;
    case 2:
      poke(vram, rng, pixel.x + rng.range(0, pixel.w - 1), pixel.y + rng.range(0, pixel.h - 1), 1);
      break;
    default:
      break;
  }
}

Picture draw_scene(std::vector<uint16_t>& vram, int scale, int threads, uint32_t seed) {
  Rng rng{seed};
  sw_scene_begin(vram, rng, scale, threads);
  sw_set_semi_transparency(0, 0);
  sw_set_mask_bits(0, 0);
  for (int round = 0; round < 12; ++round) {
    // Work for every band, so that what follows is queued behind it.
    sw_draw_gouraud_triangle(0, 0, 0x001F, 1023, 0, 0x03E0, 0, 511, 0x7C00);
    for (int i = 0; i < 10; ++i) {
      // Which texels: one of two boxes (the same one again and again, or
      // two that do not meet), at times drawn over by a triangle first.
      const int bu = rng.range(0, 1) ? 0 : 128, bv = rng.range(0, 1) ? 0 : 128;
      const int box_x = kPageX + bu / 2, box_y = bv;
      if (rng.range(0, 2) == 0)
        sw_draw_gouraud_triangle(box_x, box_y, static_cast<uint16_t>(rng.next()), box_x + 40, box_y + 10,
                                 static_cast<uint16_t>(rng.next()), box_x + 5, box_y + 60,
                                 static_cast<uint16_t>(rng.next()));
      // The textured triangle, below or beside the page (other bands, other
      // columns), flat or shaded.
      const int x = rng.range(0, 900), y = rng.range(260, 440);
      const int u[3] = {bu, bu + 63, bu + rng.range(0, 63)}, v[3] = {bv, bv + rng.range(0, 63), bv + 63};
      if (rng.range(0, 1)) {
        sw_set_color_modulation(128, 128, 128, 0);
        sw_draw_textured_triangle(x, y, u[0], v[0], x + 64, y + 8, u[1], v[1], x + 10, y + 64, u[2], v[2], 0,
                                  kClutY, kPage);
      } else {
        sw_draw_shaded_textured_triangle(x, y, u[0], v[0], rng.next() & 0xFFFFFF, x + 64, y + 8, u[1], v[1],
                                         rng.next() & 0xFFFFFF, x + 10, y + 64, u[2], v[2],
                                         rng.next() & 0xFFFFFF, 0, kClutY, kPage, 0);
      }
      // Then the texels and CLUT change under the queued rows.
      change_texels(vram, rng, {box_x, box_y, 32, 64}, {box_x, box_y, 32, 64});
    }
  }
  Picture out;
  sw_scene_end(vram, &out);
  return out;
}

// Sprites and flat rectangles queued likewise: sprites read boxes of the
// page (or, with a texture window, the window's box; or, where their
// columns wrap past 255, the page's whole width) that the primitives just
// before drew over (a flat rectangle, a triangle, another sprite, in the 1x
// image), flat rectangles draw over queued rows in the high-resolution
// buffer, and the page and CLUT are changed straight in memory after.
Picture draw_rect_scene(std::vector<uint16_t>& vram, int scale, int threads, uint32_t seed) {
  Rng rng{seed};
  sw_scene_begin(vram, rng, scale, threads);
  sw_set_semi_transparency(0, 0);
  sw_set_mask_bits(0, 0);
  sw_set_color_modulation(128, 128, 128, 0);
  for (int round = 0; round < 12; ++round) {
    sw_draw_gouraud_triangle(0, 0, 0x001F, 1023, 0, 0x03E0, 0, 511, 0x7C00);
    for (int i = 0; i < 10; ++i) {
      const int bu = rng.range(0, 1) ? 0 : 128, bv = rng.range(0, 1) ? 0 : 128;
      const int box_x = kPageX + bu / 2, box_y = bv;
      switch (rng.range(0, 3)) {
        case 0:
          sw_draw_flat_rect(box_x + rng.range(0, 20), box_y + rng.range(0, 40), rng.range(1, 24), rng.range(1, 24),
                            static_cast<uint16_t>(rng.next()));
          break;
        case 1:
          sw_draw_gouraud_triangle(box_x, box_y, static_cast<uint16_t>(rng.next()), box_x + 40, box_y + 10,
                                   static_cast<uint16_t>(rng.next()), box_x + 5, box_y + 60,
                                   static_cast<uint16_t>(rng.next()));
          break;
        case 2:
          sw_draw_textured_rect(box_x + rng.range(0, 20), box_y + rng.range(0, 40), rng.range(1, 30),
                                rng.range(1, 30), bu + 64, bv, 0, kClutY, kPage);
          break;
        default:
          break;
      }
      // A window over the box at times; columns past 255 at times.
      const bool window = rng.range(0, 3) == 0;
      // Masks 0x1C: 32 texels a side, from the box's first texel.
      sw_set_texture_window(window ? 0x1Cu | 0x1Cu << 5 | static_cast<uint32_t>(bu / 8) << 10 |
                                         static_cast<uint32_t>(bv / 8) << 15
                                   : 0u);
      const int u = rng.range(0, 4) == 0 ? 240 : bu + rng.range(0, 16), v = bv + rng.range(0, 16);
      const int x = rng.range(0, 900), y = rng.range(260, 440);
      if (rng.range(0, 1)) sw_set_color_modulation(rng.range(0, 255), 128, 200, 0);
      sw_draw_textured_rect(x, y, rng.range(1, 64), rng.range(1, 48), u, v, 0, kClutY, kPage);
      sw_set_color_modulation(128, 128, 128, 0);
      sw_set_texture_window(0);
      // A flat rectangle over queued rows.
      if (rng.range(0, 2) == 0)
        sw_draw_flat_rect(x + rng.range(-8, 8), y + rng.range(-8, 8), rng.range(1, 40), rng.range(1, 40),
                          static_cast<uint16_t>(rng.next()));
      change_texels(vram, rng, {box_x, box_y, 32, 64}, {box_x, box_y, 32, 64});
    }
  }
  Picture out;
  sw_scene_end(vram, &out);
  return out;
}

// Stretched sprites (a texel box drawn over a rectangle of another size,
// mirrored at times) and textured triangles whose texel coordinates run
// past the page's edge and wrap (their rows then read the page's whole
// width or height), queued likewise behind work for every band: each reads
// texels and CLUT entries the primitive just before drew in the 1x image,
// and the page and CLUT are changed straight in memory after. The
// triangles also take a page at the right end of VRAM, whose columns run
// past column 1023 and whose rows are drawn at once.
Picture draw_wrap_scene(std::vector<uint16_t>& vram, int scale, int threads, uint32_t seed) {
  Rng rng{seed};
  sw_scene_begin(vram, rng, scale, threads);
  sw_set_semi_transparency(0, 0);
  sw_set_mask_bits(0, 0);
  sw_set_color_modulation(128, 128, 128, 0);
  constexpr int kRightPage = 15 | 1 << 7;  // 8-bit page at column 960
  for (int round = 0; round < 12; ++round) {
    sw_draw_gouraud_triangle(0, 0, 0x001F, 1023, 0, 0x03E0, 0, 511, 0x7C00);
    for (int i = 0; i < 10; ++i) {
      const int bu = rng.range(0, 1) ? 0 : 128, bv = rng.range(0, 1) ? 0 : 128;
      const int box_x = kPageX + bu / 2, box_y = bv;
      if (rng.range(0, 2) == 0)
        sw_draw_flat_rect(box_x + rng.range(0, 50), box_y + rng.range(0, 100), rng.range(1, 24), rng.range(1, 24),
                          static_cast<uint16_t>(rng.next()));
      const int x = rng.range(0, 900), y = rng.range(260, 440);
      if (rng.range(0, 1)) {
        // Texels u0..u1, v0..v1 (mirrored when u1 < u0) over w x h pixels,
        // at times running past either end of the page.
        int u0 = bu + rng.range(0, 60), v0 = bv + rng.range(0, 60);
        int u1 = rng.range(0, 3) == 0 ? u0 - rng.range(1, 40) : u0 + rng.range(1, 70);
        const int v1 = rng.range(0, 3) == 0 ? v0 - rng.range(1, 40) : v0 + rng.range(1, 70);
        switch (rng.range(0, 3)) {
          case 0:
            u0 = rng.range(0, 8);
            u1 = u0 - rng.range(10, 40);
            break;
          case 1:
            u0 = rng.range(236, 250);
            u1 = u0 + rng.range(10, 40);
            break;
          default:
            break;
        }
        if (rng.range(0, 1)) sw_set_color_modulation(rng.range(0, 255), 128, 200, 0);
        sw_draw_textured_rect_scaled(x, y, rng.range(1, 90), rng.range(1, 60), u0, v0, u1, v1, 0, kClutY, kPage);
        sw_set_color_modulation(128, 128, 128, 0);
      } else {
        // Coordinates from 0 or up to 255 (past the page's edge by the
        // rows' step), or a whole page.
        const int kind = rng.range(0, 2);
        const int u[3] = {kind == 0 ? 0 : 200, kind == 1 ? 255 : 63, kind == 2 ? 255 : rng.range(0, 255)};
        const int v[3] = {kind == 2 ? 0 : bv, rng.range(0, 255), kind == 2 ? 255 : bv + 63};
        const int page = rng.range(0, 4) == 0 ? kRightPage : kPage;
        // Large enough for their rows to be queued over the held texels
        // (and, at times, a small one over a whole page, drawn at once).
        const int size = kind == 2 ? (rng.range(0, 1) ? 20 : 160) : 100;
        if (rng.range(0, 1)) {
          sw_draw_textured_triangle(x, y, u[0], v[0], x + size, y + 8, u[1], v[1], x + 10, y + size, u[2], v[2], 0,
                                    kClutY, page);
        } else {
          sw_draw_shaded_textured_triangle(x, y, u[0], v[0], rng.next() & 0xFFFFFF, x + size, y + 8, u[1], v[1],
                                           rng.next() & 0xFFFFFF, x + 10, y + size, u[2], v[2],
                                           rng.next() & 0xFFFFFF, 0, kClutY, page, 0);
        }
      }
      change_texels(vram, rng, {box_x, box_y, 64, 128}, {kPageX, 0, 128, 256});
    }
  }
  Picture out;
  sw_scene_end(vram, &out);
  return out;
}

// Quads of two textured triangles on 4-bit, 8-bit and 15-bit pages, each
// drawn twice (at two places, large enough to be queued) over the same
// texel rectangle of any size and offset, with one pixel of the page behind
// that rectangle (its first or last texel column, at any row) or one CLUT
// entry changed straight in memory in between: the second quad's rows must
// see the change, however the held copy of the first quad's box is compared
// with the page and whatever the box's width.
Picture draw_depth_scene(std::vector<uint16_t>& vram, int scale, int threads, uint32_t seed) {
  struct Page {
    int texpage, shift;  // shift: texels per VRAM pixel, as a shift
  };
  constexpr Page kPages[] = {{10, 2}, {10 | 1 << 7, 1}, {10 | 2 << 7, 0}};
  Rng rng{seed};
  sw_scene_begin(vram, rng, scale, threads);
  sw_set_semi_transparency(0, 0);
  sw_set_mask_bits(0, 0);
  sw_set_color_modulation(128, 128, 128, 0);
  for (int round = 0; round < 6; ++round) {
    sw_draw_gouraud_triangle(0, 0, 0x001F, 1023, 0, 0x03E0, 0, 511, 0x7C00);
    for (int i = 0; i < 8; ++i) {
      const Page& page = kPages[rng.range(0, 2)];
      const int u0 = rng.range(0, 120), v0 = rng.range(0, 120);
      const int u1 = u0 + rng.range(8, 100), v1 = v0 + rng.range(8, 100);
      auto quad = [&](int x, int y) {
        constexpr int kSize = 96;
        sw_draw_textured_triangle(x, y, u0, v0, x + kSize, y, u1, v0, x, y + kSize, u0, v1, 0, kClutY, page.texpage);
        sw_draw_textured_triangle(x + kSize, y, u1, v0, x + kSize, y + kSize, u1, v1, x, y + kSize, u0, v1, 0, kClutY,
                                  page.texpage);
      };
      quad(rng.range(0, 900), rng.range(260, 400));
      // The last texel a pixel samples is u1 - 1, v1 - 1 (the right and
      // bottom edges are not drawn).
      const int row = rng.range(v0, v1 - 1);
      switch (rng.range(0, 2)) {
        case 0:
          poke(vram, rng, kPageX + ((u1 - 1) >> page.shift), row, 1);
          break;
        case 1:
          poke(vram, rng, kPageX + (u0 >> page.shift), row, 1);
          break;
        default:
          poke(vram, rng, rng.range(0, page.shift == 2 ? 15 : 255), kClutY, 1);
          break;
      }
      quad(rng.range(0, 900), rng.range(260, 400));
    }
  }
  Picture out;
  sw_scene_end(vram, &out);
  return out;
}

// Textured triangles drawn over their own page and CLUT (their 1x pass
// changes texels and CLUT entries their high-resolution rows read), next to
// the page, and far from it, on 4-bit, 8-bit and 15-bit pages, with the page
// changed straight in memory between them. On one or two threads their
// high-resolution rows are drawn before each returns, over the colours of
// their texel box held as they are drawn: after the 1x pass where that pass
// writes near those texels.
Picture draw_over_page_scene(std::vector<uint16_t>& vram, int scale, int threads, uint32_t seed) {
  constexpr int kPages[] = {10, 10 | 1 << 7, 10 | 2 << 7};
  Rng rng{seed};
  sw_scene_begin(vram, rng, scale, threads);
  sw_set_semi_transparency(0, 0);
  sw_set_mask_bits(0, 0);
  for (int i = 0; i < 60; ++i) {
    const int page = kPages[rng.range(0, 2)];
    int x = 0, y = 0;
    switch (rng.range(0, 3)) {
      case 0:  // over the texels it reads
        x = kPageX + rng.range(-16, 24);
        y = rng.range(0, 40);
        break;
      case 1:  // over the CLUT
        x = rng.range(0, 200);
        y = kClutY - rng.range(0, 40);
        break;
      case 2:  // beside the page
        x = kPageX - rng.range(70, 120);
        y = rng.range(0, 100);
        break;
      default:
        x = rng.range(0, 900);
        y = rng.range(260, 440);
        break;
    }
    const int u0 = rng.range(0, 100), v0 = rng.range(0, 100);
    const int u[3] = {u0, u0 + rng.range(10, 80), u0 + rng.range(0, 40)};
    const int v[3] = {v0, v0 + rng.range(0, 40), v0 + rng.range(10, 80)};
    const int size = rng.range(8, 70);
    if (rng.range(0, 1)) {
      sw_set_color_modulation(rng.range(0, 1) ? 128 : rng.range(0, 255), 128, 128, 0);
      sw_draw_textured_triangle(x, y, u[0], v[0], x + size, y + rng.range(0, 10), u[1], v[1], x + rng.range(0, 10),
                                y + size, u[2], v[2], 0, kClutY, page);
    } else {
      sw_draw_shaded_textured_triangle(x, y, u[0], v[0], rng.next() & 0xFFFFFF, x + size, y + 4, u[1], v[1],
                                       rng.next() & 0xFFFFFF, x + 6, y + size, u[2], v[2], rng.next() & 0xFFFFFF, 0,
                                       kClutY, page, 0);
    }
    if (rng.range(0, 3) == 0) change_texels(vram, rng, {kPageX, 0, 64, 128}, {kPageX, 0, 64, 128});
  }
  sw_set_color_modulation(128, 128, 128, 0);
  Picture out;
  sw_scene_end(vram, &out);
  return out;
}

// A scene drawn at scales 2 and 4 on 1, 2 and 3 threads gives the picture
// the four-lane kernels give on one thread (they read the page itself, never
// a held copy of it), for each seed.
void expect_the_direct_picture(Picture (*draw)(std::vector<uint16_t>&, int, int, uint32_t),
                               std::initializer_list<uint32_t> seeds) {
  std::vector<uint16_t> vram(1024 * 512);
  const int default_threads = sw_bands_threads();
  for (int scale : {2, 4}) {
    for (uint32_t seed : seeds) {
      sw_span_set_wide_kernels(false);
      const Picture direct = draw(vram, scale, 1, seed);
      if (!sw_span_set_wide_kernels(true)) GTEST_SKIP() << "the processor runs the four-lane kernels only";
      for (int threads : {1, 2, 3}) {
        const Picture held = draw(vram, scale, threads, seed);
        sw_scene_expect_same(direct, held, scale, sw_scene_where(scale, seed, threads));
      }
    }
  }
  sw_renderer_set_scale(1);
  sw_bands_set_threads(default_threads);
}

// A scene drawn at scales 2 and 4 on 3 and 16 threads gives the picture it
// gives on one, for each seed.
void expect_every_thread_count_draws_alike(Picture (*draw)(std::vector<uint16_t>&, int, int, uint32_t),
                                           std::initializer_list<uint32_t> seeds) {
  std::vector<uint16_t> vram(1024 * 512);
  const int default_threads = sw_bands_threads();
  for (int scale : {2, 4}) {
    for (uint32_t seed : seeds) {
      const Picture one = draw(vram, scale, 1, seed);
      for (int threads : {3, 16}) {
        const Picture many = draw(vram, scale, threads, seed);
        sw_scene_expect_same(one, many, scale, sw_scene_where(scale, seed, threads));
      }
    }
  }
  sw_renderer_set_scale(1);
  sw_bands_set_threads(default_threads);
}

TEST(SwTexelCopies, HeldTexelsOfRowsDrawnAtOnceGiveThePictureOfThePage) {
  expect_the_direct_picture(draw_over_page_scene, {19u, 8191u});
  expect_the_direct_picture(draw_depth_scene, {3u});
}

TEST(SwTexelCopies, QueuedStretchedSpriteAndWrappingTriangleRowsGiveTheOneThreadPicture) {
  expect_every_thread_count_draws_alike(draw_wrap_scene, {11u, 2718u});
}

TEST(SwTexelCopies, QueuedSpriteAndFlatRectangleRowsGiveTheOneThreadPicture) {
  expect_every_thread_count_draws_alike(draw_rect_scene, {7u, 4242u});
}

TEST(SwTexelCopies, QueuedTexturedRowsReadTheTexelsOfWhenTheyWereQueued) {
  expect_every_thread_count_draws_alike(draw_scene, {5u, 31337u});
}

TEST(SwTexelCopies, QueuedRowsOfEveryDepthSeeAChangeAtEitherEndOfTheirTexelBox) {
  expect_every_thread_count_draws_alike(draw_depth_scene, {3u, 977u, 65521u});
}

}  // namespace
