// 1x primitives drawn in bands over the band workers (sw_bands_set_1x): mixed
// streams of every primitive kind at scale 1 (large and small, blended, with
// mask bits, under changing draw areas and texture windows; textured ones on
// pages and CLUTs far from the rows they draw and over them, so that some
// read what they or earlier primitives drew) give, with the bands on at any
// number of threads and with the draw thread on or off, the VRAM and the
// dirty rows the stream gives on one thread with the bands off, bit for bit.
// The primitives at the size where splitting starts are split from there on
// and not below, and a textured primitive that may read its own rows never is.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_bands.h"
#include "gpu/gpu_sw_queue.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_vram_dirty.h"
#include "tests/speed/sw_scene.h"
#include "tests/speed/xorshift_rng.h"

namespace {

const GpuBackend& B = SW_BACKEND;

uint16_t colour(Rng& r) { return static_cast<uint16_t>(r.next()); }

// A texture page and CLUT row: far from the rows the stream draws (0..299 at
// columns 0..599: pages at columns 640 and up of the upper half, or any page
// of the lower half with a CLUT there), or over them (pages 0..8 of the
// upper half, CLUTs in rows 0..299).
void texture(Rng& r, int* page, int* clut_x, int* clut_y) {
  const int depth = r.range(0, 2);
  if (r.range(0, 1) == 0) {
    *page = (depth == 2 ? 10 : r.range(10, 15)) | (r.range(0, 1) ? 16 : 0) | depth << 7;
    *clut_x = 16 * r.range(0, 15);
    *clut_y = r.range(320, 511);
  } else {
    *page = r.range(0, 8) | depth << 7;
    *clut_x = 16 * r.range(0, 20);
    *clut_y = r.range(0, 299);
  }
}

// One primitive or state change of the stream, drawn mostly inside rows
// 0..299 and columns 0..599, often larger than the bands' threshold.
void one_call(Rng& r) {
  const int x = r.range(-40, 560), y = r.range(-20, 280);
  const int size = r.range(0, 2) == 0 ? r.range(100, 300) : r.range(2, 100);
  int page = 0, cx = 0, cy = 0;
  switch (r.range(0, 13)) {
    case 0:
      B.set_semi_transparency(r.range(0, 2) == 0, r.range(0, 3));
      break;
    case 1: B.set_mask_bits(r.range(0, 2) == 0, r.range(0, 2) == 0); break;
    case 2: B.set_texture_window(r.range(0, 3) == 0 ? r.next() & 0xFFFFF : 0); break;
    case 3: B.set_color_modulation(r.range(0, 255), r.range(0, 255), r.range(0, 255), r.range(0, 1)); break;
    case 4:
      B.set_draw_area(r.range(0, 100), r.range(0, 60), r.range(200, 1023), r.range(120, 511));
      break;
    case 5:
      B.draw_flat_triangle(x, y, x + r.range(-size, size), y + size, x + size, y + r.range(-size, size), colour(r));
      break;
    case 6:
      B.draw_gouraud_triangle(x, y, colour(r), x + r.range(-size, size), y + size, colour(r), x + size,
                              y + r.range(-size, size), colour(r));
      break;
    case 7:
    case 8:
      texture(r, &page, &cx, &cy);
      B.draw_textured_triangle(x, y, r.range(0, 255), r.range(0, 255), x + r.range(-size, size), y + size,
                               r.range(0, 255), r.range(0, 255), x + size, y + r.range(-size, size), r.range(0, 255),
                               r.range(0, 255), cx, cy, page);
      break;
    case 9:
      texture(r, &page, &cx, &cy);
      B.draw_shaded_textured_triangle(x, y, r.range(0, 255), r.range(0, 255), r.next() & 0xFFFFFF,
                                      x + r.range(-size, size), y + size, r.range(0, 255), r.range(0, 255),
                                      r.next() & 0xFFFFFF, x + size, y + r.range(-size, size), r.range(0, 255),
                                      r.range(0, 255), r.next() & 0xFFFFFF, cx, cy, page, r.range(0, 1));
      break;
    case 10: B.draw_flat_rect(x, y, size + r.range(0, 40), size, colour(r)); break;
    case 11:
      texture(r, &page, &cx, &cy);
      B.draw_textured_rect(x, y, r.range(1, 256), size, r.range(0, 255), r.range(0, 255), cx, cy, page);
      break;
    case 12:
      // Texels changed under later primitives, a copy and a fill.
      if (r.range(0, 1) == 0)
        B.copy_rect(r.range(0, 600), r.range(0, 300), r.range(0, 1000), r.range(0, 500), r.range(1, 100),
                    r.range(1, 60));
      else
        B.fill_rect(r.range(0, 1000) & ~15, r.range(0, 500), r.range(1, 200), r.range(1, 100), colour(r));
      break;
    default: B.draw_shaded_line(x, y, colour(r), x + size, y + r.range(-size, size), colour(r)); break;
  }
}

struct StreamRun {
  SwScenePicture picture;
  uint64_t splits = 0;  // jobs split over threads
};

StreamRun run_stream(uint32_t seed, bool bands, int threads, bool queue) {
  sw_queue_set_enabled(queue ? 1 : 0);
  sw_bands_set_1x(bands ? 1 : 0);
  Rng r{seed};
  std::vector<uint16_t> vram(1024 * 512);
  sw_scene_begin(vram, r, 1, threads);
  const uint64_t before = sw_bands_split_jobs();
  for (int i = 0; i < 1500; ++i) one_call(r);
  StreamRun out;
  out.splits = sw_bands_split_jobs() - before;
  std::vector<uint16_t> whole(vram.size());
  B.vram_transfer_out(0, 0, 1024, 512, whole.data());  // a drain point
  sw_scene_end(vram, &out.picture);
  sw_bands_set_1x(1);
  sw_queue_set_enabled(1);
  return out;
}

TEST(SwBands1x, MixedStreamsInBandsGiveTheOneThreadPicture) {
  const int default_threads = sw_bands_threads();
  struct Case {
    int threads;
    bool queue;
  };
  const Case cases[] = {{2, false}, {3, true}, {5, false}, {16, true}, {0, false}};
  for (uint32_t seed : {3u, 424242u}) {
    const StreamRun one = run_stream(seed, false, 1, false);
    EXPECT_EQ(one.splits, 0u);
    for (const Case& c : cases) {
      const StreamRun many = run_stream(seed, true, c.threads == 0 ? default_threads : c.threads, c.queue);
      const std::string where = "seed " + std::to_string(seed) + ", " + std::to_string(c.threads) + " threads, queue " +
                                (c.queue ? "on" : "off");
      EXPECT_GT(many.splits, 0u) << where << ": nothing drawn in bands";
      sw_scene_expect_same(one.picture, many.picture, 1, where);
    }
  }
  sw_bands_set_threads(default_threads);
}

// A rectangle of exactly kSwBands1xPixels pixels is split and one a row
// shorter is not; a triangle or rectangle far over the threshold whose
// texture page or CLUT lies under its own rows is drawn on one thread, and
// gives the one-thread picture (it reads texels its own earlier rows drew).
TEST(SwBands1x, SplitsFromTheThresholdAndNeverOverItsOwnTexels) {
  const int default_threads = sw_bands_threads();
  constexpr int kWidth = 128;
  static_assert(kSwBands1xPixels % kWidth == 0);
  constexpr int kRows = static_cast<int>(kSwBands1xPixels / kWidth);
  struct Draw {
    const char* what;
    bool split;
    void (*draw)();
  };
  const Draw draws[] = {
      {"flat rectangle at the threshold", true, [] { B.draw_flat_rect(8, 4, kWidth, kRows, 0x1234); }},
      {"flat rectangle a row under it", false, [] { B.draw_flat_rect(8, 4, kWidth, kRows - 1, 0x4321); }},
      {"sprite at the threshold, page away", true,
       [] { B.draw_textured_rect(8, 4, kWidth, kRows, 0, 0, 0, 480, 12 | 1 << 7); }},
      {"sprite over its own page", false, [] { B.draw_textured_rect(8, 4, kWidth, kRows, 0, 0, 0, 480, 0 | 1 << 7); }},
      {"sprite over its own CLUT", false,
       [] { B.draw_textured_rect(8, 4, kWidth, kRows, 0, 0, 64, 4 + kRows / 2, 12 | 0 << 7); }},
      {"triangle over its own page", false,
       [] {
         B.draw_textured_triangle(0, 0, 0, 200, 300, 10, 255, 200, 20, 250, 10, 0, 0, 480, 0 | 2 << 7);
       }},
      {"triangle reading its page beside its rows", false,
       [] { B.draw_textured_triangle(0, 0, 20, 120, 250, 0, 220, 120, 0, 90, 20, 200, 0, 480, 0 | 2 << 7); }},
      {"large gouraud triangle", true,
       [] { B.draw_gouraud_triangle(0, 0, 0x001F, 400, 10, 0x03E0, 30, 300, 0x7C00); }},
  };
  for (const Draw& d : draws) {
    SwScenePicture pictures[2];
    uint64_t splits[2] = {};
    for (int bands = 0; bands < 2; ++bands) {
      sw_bands_set_1x(bands);
      Rng r{99};
      std::vector<uint16_t> vram(1024 * 512);
      sw_scene_begin(vram, r, 1, 4);
      B.set_color_modulation(128, 128, 128, 0);
      const uint64_t before = sw_bands_split_jobs();
      d.draw();
      splits[bands] = sw_bands_split_jobs() - before;
      sw_queue_drain();
      sw_scene_end(vram, &pictures[bands]);
    }
    EXPECT_EQ(splits[0], 0u) << d.what;
    EXPECT_EQ(splits[1], d.split ? 1u : 0u) << d.what;
    sw_scene_expect_same(pictures[0], pictures[1], 1, d.what);
  }
  sw_bands_set_1x(1);
  sw_bands_set_threads(default_threads);
}

}  // namespace
