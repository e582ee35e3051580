// The high-resolution rows of flat and gouraud triangles drawn by queued
// band workers while the caller goes on: a scene whose primitives overlap,
// blend over and mask against what earlier ones drew, read it back as
// texels, copy it, fill over it, read the high-resolution picture in the
// middle, change the render state and the thread count between primitives,
// must give the one-thread picture, pixel for pixel, on any number of
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gpu_sw_bands.h"
#include "gpu/gpu_sw_renderer.h"
#include "tests/speed/sw_scene.h"
#include "tests/speed/xorshift_rng.h"

namespace {

struct Picture : SwScenePicture {
  std::vector<uint32_t> readback;  // sw_render_display_hires in the middle of the scene
};

// Draws the scene of `seed` at `scale` on `threads` threads (0: change the
// count between primitives).
Picture draw_scene(std::vector<uint16_t>& vram, int scale, int threads, uint32_t seed) {
  Rng rng{seed};
  sw_scene_begin(vram, rng, scale, threads);
  Picture out;
  const int counts[] = {2, 16, 1, 7};
  for (int i = 0; i < 400; ++i) {
    if (i % 37 == 0) {
      // A large triangle still being drawn by the workers when the count
      // changes, and one blended over it right after: with fewer than three
      // threads that one is drawn by the caller and its helpers.
      sw_set_semi_transparency(1, 1);
      sw_set_mask_bits(0, 0);
      sw_draw_gouraud_triangle(0, 0, 0x1111, 320, 10, 0x2222, 20, 240, 0x0333);
      if (threads == 0) sw_bands_set_threads(counts[(i / 37) % 4]);
      sw_draw_gouraud_triangle(5, 0, 0x0421, 300, 30, 0x2108, 0, 230, 0x1084);
    }
    // Render state changes between primitives: a queued job keeps the state
    // it was drawn with.
    const int blend = rng.range(-1, 3);
    sw_set_semi_transparency(blend >= 0, blend < 0 ? 0 : blend);
    sw_set_mask_bits(rng.range(0, 3) == 0, rng.range(0, 3) == 0);
    if (i % 50 == 0) sw_set_draw_area(rng.range(0, 60), rng.range(0, 40), rng.range(900, 1023), rng.range(400, 511));
    // Most primitives land in one corner, over each other.
    const int cx = rng.range(0, 300), cy = rng.range(0, 200);
    const int size = rng.range(0, 3) == 0 ? 150 : rng.range(2, 50);
    int x[3], y[3];
    for (int k = 0; k < 3; ++k) {
      x[k] = cx + rng.range(-size, size);
      y[k] = cy + rng.range(-size, size);
    }
    const uint16_t c0 = static_cast<uint16_t>(rng.next()), c1 = static_cast<uint16_t>(rng.next()),
                   c2 = static_cast<uint16_t>(rng.next());
    switch (rng.range(0, 13)) {
      case 0:
      case 1:
      case 2:
        sw_draw_gouraud_triangle(x[0], y[0], c0, x[1], y[1], c1, x[2], y[2], c2);
        break;
      case 3:
      case 4:
        sw_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], c0);
        break;
      case 5:
      case 6: {
        // Texels (4- and 8-bit and 15-bit pages over the corner being
        // drawn) and CLUTs from the area the triangles above draw into.
        const int page = rng.range(0, 4) | rng.range(0, 2) << 7;
        sw_set_color_modulation(rng.range(0, 255), rng.range(0, 255), rng.range(0, 255), rng.range(0, 1));
        sw_draw_textured_triangle(x[0], y[0], rng.range(0, 255), rng.range(0, 255), x[1], y[1], rng.range(0, 255),
                                  rng.range(0, 255), x[2], y[2], rng.range(0, 255), rng.range(0, 255),
                                  16 * rng.range(0, 15), rng.range(0, 200), page);
        break;
      }
      case 7:
        sw_draw_textured_rect(cx, cy, rng.range(1, 64), rng.range(1, 64), rng.range(0, 255), rng.range(0, 255),
                              16 * rng.range(0, 15), rng.range(0, 200), rng.range(0, 4) | rng.range(0, 2) << 7);
        break;
      case 8:
        // Copies read the high-resolution pixels the queued rows write.
        sw_copy_rect(rng.range(0, 300), rng.range(0, 200), rng.range(0, 400), rng.range(0, 300), rng.range(1, 80),
                     rng.range(1, 60));
        break;
      case 9:
        sw_fill_rect(cx, cy, rng.range(1, 60), rng.range(1, 40), c0);
        break;
      case 10:
        sw_draw_shaded_line(x[0], y[0], c0, x[1], y[1], c1);
        break;
      case 11:
        sw_draw_flat_rect(cx, cy, rng.range(1, 90), rng.range(1, 90), c0);
        break;
      case 12: {
        std::vector<uint16_t> block(16 * 16, c1);
        sw_vram_transfer_in(cx, cy, 16, 16, block.data());
        sw_vram_write(cx + 20, cy, c2);
        break;
      }
      default:
        if (out.readback.empty()) {
          out.readback.resize(static_cast<size_t>(320 * scale) * (240 * scale));
          sw_render_display_hires(out.readback.data(), 320 * scale * 4, 0, 0, 320, 240);
        }
        break;
    }
  }
  sw_scene_end(vram, &out);
  return out;
}

TEST(SwRowsQueue, QueuedRowsGiveTheOneThreadPictureOnAnyNumberOfThreads) {
  std::vector<uint16_t> vram(1024 * 512);
  const int default_threads = sw_bands_threads();
  for (int scale : {2, 4}) {
    for (uint32_t seed : {7u, 1234567u}) {
      const Picture one = draw_scene(vram, scale, 1, seed);
      ASSERT_FALSE(one.hires.empty());
      ASSERT_FALSE(one.readback.empty());
      for (int threads : {2, 5, 16, 0}) {
        const Picture many = draw_scene(vram, scale, threads, seed);
        const std::string where = sw_scene_where(scale, seed, threads);
        sw_scene_expect_same(one, many, scale, where);
        EXPECT_TRUE(one.readback == many.readback) << where << ": picture read in the middle";
      }
    }
  }
  sw_renderer_set_scale(1);
  sw_bands_set_threads(default_threads);
}

// The queue itself: every row of every job drawn once, in the order queued
// within each band, whatever the thread count, and a drain waits for all.
TEST(SwRowsQueue, EveryRowOfEveryJobRunsOnceInQueueOrder) {
  constexpr int kRows = 4096;
  static std::vector<int> last_job;   // per row: the last job that drew it
  static std::vector<int> draws;      // per row: rows drawn
  struct Ctx {
    int job;
  };
  const int default_threads = sw_bands_threads();
  for (int threads : {1, 2, 3, 8, 16}) {
    sw_bands_set_threads(threads);
    last_job.assign(kRows, -1);
    draws.assign(kRows, 0);
    Rng rng{static_cast<uint32_t>(threads) * 977u + 1};
    std::vector<int> want_last(kRows, -1), want_draws(kRows, 0);
    static std::atomic<bool> in_order;
    in_order.store(true);
    for (int job = 0; job < 3000; ++job) {
      const int y0 = rng.range(0, kRows - 1), y1 = std::min(kRows - 1, y0 + rng.range(0, 300));
      for (int y = y0; y <= y1; ++y) {
        want_last[y] = job;
        ++want_draws[y];
      }
      const Ctx ctx{job};
      sw_rows_queue(
          y0, y1,
          [](const void* p, int a, int b) {
            const int j = static_cast<const Ctx*>(p)->job;
            for (int y = a; y <= b; ++y) {
              if (last_job[y] >= j) in_order.store(false);
              last_job[y] = j;
              ++draws[y];
            }
          },
          &ctx, sizeof ctx);
    }
    sw_rows_drain();
    EXPECT_TRUE(in_order.load()) << threads << " threads";
    EXPECT_TRUE(last_job == want_last) << threads << " threads";
    EXPECT_TRUE(draws == want_draws) << threads << " threads";
  }
  sw_bands_set_threads(default_threads);
}

// The high-resolution buffer at every scale, made again on every change of
// scale (in memory of its own, in large pages where the system has them):
// it reads as zero when made, even where the buffer before it was drawn;
// every pixel of it, the last row's last one included, is drawn and read
// back; and triangles queued into it draw the one-thread picture.
TEST(SwHiresBuffer, EveryScaleGivesAZeroedBufferWhosePixelsAreAllDrawn) {
  std::vector<uint16_t> vram(1024 * 512, 0);
  const int default_threads = sw_bands_threads();
  sw_renderer_init(vram.data());
  for (int scale : {2, 3, 4, 4, 2}) {
    sw_renderer_set_scale(scale);
    int w = 0, h = 0;
    const uint16_t* hr = sw_hires_buffer(&w, &h);
    ASSERT_NE(hr, nullptr) << "scale " << scale;
    ASSERT_EQ(w, 1024 * scale);
    ASSERT_EQ(h, 512 * scale);
    const size_t n = static_cast<size_t>(w) * h;
    EXPECT_EQ(std::count(hr, hr + n, uint16_t{0}), static_cast<std::ptrdiff_t>(n)) << "scale " << scale;
    sw_fill_rect(0, 0, 1024, 512, 0x7C1F);
    hr = sw_hires_buffer(nullptr, nullptr);
    EXPECT_EQ(std::count(hr, hr + n, uint16_t{0x7C1F}), static_cast<std::ptrdiff_t>(n)) << "scale " << scale;
    EXPECT_EQ(hr[n - 1], 0x7C1F);
  }
  // Queued rows over the whole buffer against the rows of one thread.
  std::vector<uint16_t> one;
  for (int threads : {1, 16}) {
    sw_bands_set_threads(threads);
    sw_renderer_set_scale(4);
    sw_draw_gouraud_triangle(0, 0, 0x001F, 1023, 0, 0x03E0, 0, 511, 0x7C00);
    sw_draw_gouraud_triangle(1023, 0, 0x7FFF, 1023, 511, 0x0421, 0, 511, 0x3DEF);
    int w = 0, h = 0;
    const uint16_t* hr = sw_hires_buffer(&w, &h);
    std::vector<uint16_t> picture(hr, hr + static_cast<size_t>(w) * h);
    if (threads == 1) {
      one = picture;
    } else {
      EXPECT_TRUE(picture == one) << threads << " threads";
    }
  }
  sw_renderer_set_scale(1);
  sw_bands_set_threads(default_threads);
}

}  // namespace
