// The high-resolution rows of textured triangles are drawn by the band
// workers after the GP0 command that drew the triangle has returned, and
// they read their texels and CLUT entries from the 1x image then. Whatever
// writes the image next — a CPU-to-VRAM transfer, a fill, a copy, the 1x
// rows of a later primitive, a savestate load, the power-on reset — must
// let them finish where they read first. Each scene is sent through the GP0
// port of a whole machine at internal scale 4, once on one thread (every
// row drawn before the command returns) and then on several; the 1x image
// and the high-resolution buffer must be the same pixel for pixel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gpu/gpu_sw_bands.h"
#include "gpu/gpu_sw_renderer.h"
#include "tests/speed/xorshift_rng.h"
#include "tests/state/machine_fixture.h"

namespace {

using namespace state_test;

constexpr int kScale = 4;

void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

uint32_t xy(int x, int y) { return static_cast<uint32_t>(y & 0xFFFF) << 16 | static_cast<uint32_t>(x & 0xFFFF); }

// GP0(A0h): the rectangle's pixels from rng, two a word.
void upload(int x, int y, int w, int h, Rng& rng) {
  gp0({0xA0000000u, xy(x, y), xy(w, h)});
  for (int i = 0; i < (w * h + 1) / 2; ++i) gpu_write_gp0(rng.next() & 0x7FFF7FFFu);
}

// Texture pages used below: 4-bit at page 9 (VRAM x 576, rows 256-511),
// 8-bit at page 10 (x 640) and 15-bit at page 12 (x 768); their CLUTs in
// row 480 at x 0 (256 entries) and x 512 (16 entries).
constexpr uint32_t kPage4 = 9 | 16, kPage8 = 10 | 16 | 1 << 7, kPage15 = 12 | 16 | 2 << 7;
constexpr uint32_t kClut8 = 480 << 6 | 0, kClut4 = 480 << 6 | 512 / 16;

// GP0(24h): a textured triangle with modulation 0x808080 (texels as they
// are), large enough at scale 4 that its queued rows are still being drawn
// when the next commands arrive.
void textured_triangle(uint32_t page, uint32_t clut, int x0, int y0, int x1, int y1, int x2, int y2) {
  gp0({0x24808080u, xy(x0, y0), clut << 16 | 0x0000, xy(x1, y1), page << 16 | 0x00F0, xy(x2, y2), 0xF000});
}

// Two of them over columns left..left + 180, rows top..top + 230 (clear of
// the pages and the CLUTs when left <= 380 and top <= 240).
void big_textured(uint32_t page, uint32_t clut, int left, int top) {
  textured_triangle(page, clut, left, top, left + 180, top + 10, left + 10, top + 230);
  textured_triangle(page, clut, left + 180, top, left, top + 230, left + 180, top + 220);
}

struct Scene {
  const char* name;
  // Sent after the first textured triangles are queued; a second round of
  // them follows below the first.
  std::function<void(CPUState*, const std::vector<uint8_t>&, Rng&)> write;
};

struct Picture {
  std::vector<uint16_t> vram, hires;
};

Picture draw(const Scene& scene, int threads, CPUState* ctx) {
  init_machine(ctx);
  gr_set_scale(kScale);
  sw_bands_set_threads(threads);
  Rng rng{12345};
  gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
  upload(576, 256, 448, 256, rng);  // the three pages
  upload(0, 480, 256, 1, rng);
  upload(512, 480, 16, 1, rng);
  uint8_t* saved = nullptr;
  size_t saved_len = 0;
  EXPECT_EQ(boot_state_save_buffer(ctx, kBios, kEntry, &saved, &saved_len), 1);
  const std::vector<uint8_t> state(saved, saved + saved_len);
  std::free(saved);
  upload(576, 256, 448, 256, rng);  // new texels after the save
  for (int round = 0; round < 2; ++round) {
    // Side by side: the picture shows every texel each triangle read.
    big_textured(kPage8, kClut8, 0, 235 * round);
    big_textured(kPage4, kClut4, 190, 235 * round);
    big_textured(kPage15, 0, 380, 235 * round);
    if (round == 0) scene.write(ctx, state, rng);
  }
  Picture p;
  int w = 0, h = 0;
  const uint16_t* hr = sw_hires_buffer(&w, &h);
  EXPECT_EQ(w, 1024 * kScale);
  if (hr != nullptr) p.hires.assign(hr, hr + static_cast<size_t>(w) * h);
  const uint16_t* v = gpu_get_vram();
  p.vram.assign(v, v + 1024 * 512);
  return p;
}

std::string first_difference(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, int width) {
  if (a.size() != b.size()) return "sizes differ";
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return "(" + std::to_string(i % width) + ", " + std::to_string(i / width) + "): " + std::to_string(a[i]) +
             " against " + std::to_string(b[i]);
  return "";
}

const Scene kScenes[] = {
    {"CPU-to-VRAM transfer over the pages",
     [](CPUState*, const std::vector<uint8_t>&, Rng& rng) { upload(576, 256, 448, 256, rng); }},
    {"CPU-to-VRAM transfer over the CLUTs",
     [](CPUState*, const std::vector<uint8_t>&, Rng& rng) {
       upload(0, 480, 256, 1, rng);
       upload(512, 480, 16, 1, rng);
     }},
    {"fill over the pages and a CLUT",
     [](CPUState*, const std::vector<uint8_t>&, Rng&) {
       gp0({0x02123456u, xy(576, 256), xy(448, 200)});
       gp0({0x02654321u, xy(0, 480), xy(256, 1)});
     }},
    {"copy onto the pages and the CLUTs",
     [](CPUState*, const std::vector<uint8_t>&, Rng&) {
       gp0({0x80000000u, xy(0, 0), xy(576, 256), xy(448, 256)});
       gp0({0x80000000u, xy(100, 100), xy(0, 480), xy(528, 1)});
     }},
    {"flat and gouraud triangles drawn into the pages and the CLUT row",
     [](CPUState*, const std::vector<uint8_t>&, Rng&) {
       gp0({0x20FF8040u, xy(560, 250), xy(1023, 260), xy(700, 511)});
       gp0({0x30102030u, xy(0, 470), 0x00406080u, xy(700, 478), 0x00A0C0E0u, xy(40, 490)});
     }},
    {"a textured triangle drawn into the other pages",
     [](CPUState*, const std::vector<uint8_t>&, Rng&) {
       textured_triangle(kPage8, kClut8, 600, 250, 1023, 300, 640, 511);
     }},
    {"a rectangle over the pages",
     [](CPUState*, const std::vector<uint8_t>&, Rng&) { gp0({0x60336699u, xy(600, 300), xy(300, 150)}); }},
    {"savestate load",
     [](CPUState* ctx, const std::vector<uint8_t>& state, Rng&) {
       EXPECT_EQ(boot_state_load_buffer(state.data(), state.size(), kBios, kEntry, ctx), 1);
       gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
     }},
    {"power-on reset",
     [](CPUState*, const std::vector<uint8_t>&, Rng& rng) {
       gpu_init();
       gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
       upload(576, 256, 448, 256, rng);
       upload(0, 480, 256, 1, rng);
       upload(512, 480, 16, 1, rng);
     }},
};

TEST(SwTexturedQueue, WritesOverQueuedTexelsGiveTheOneThreadPicture) {
  CPUState ctx{};
  const int default_threads = sw_bands_threads();
  for (const Scene& scene : kScenes) {
    const Picture one = draw(scene, 1, &ctx);
    ASSERT_EQ(one.hires.size(), size_t{1024 * kScale} * (512 * kScale)) << scene.name;
    for (int threads : {3, 16}) {
      const Picture many = draw(scene, threads, &ctx);
      const std::string where = std::string(scene.name) + ", " + std::to_string(threads) + " threads";
      EXPECT_EQ(first_difference(one.vram, many.vram, 1024), "") << where << ": 1x image";
      EXPECT_EQ(first_difference(one.hires, many.hires, 1024 * kScale), "") << where << ": high-resolution buffer";
    }
  }
  sw_bands_set_threads(default_threads);
  gr_set_scale(1);
}

}  // namespace
