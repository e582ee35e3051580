// One stream of backend calls through two renderers: the software renderer
// at 1x (the reference) and the Vulkan renderer at scale 1, 2 and 4 on
// lavapipe, compared word for word after a transfer out of all of VRAM.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/vk/vk_fixture.h"

namespace {

using Stream = std::function<void(GpuBackend*)>;

enum class Tier {
  kExact,      // every word equal
  kColour1,    // each channel within 1, mask bits equal
};

struct Case {
  const char* name;
  Tier tier;
  Stream run;
  // Textures with bit-15 texels whose mask bits are not compared (both
  // renderers store the set-mask flag alone as bit 15, so none is needed now).
  bool mask_from_texels = false;
};

void reset_state(GpuBackend* b) {
  b->set_draw_area(0, 0, 1023, 511);
  b->set_mask_bits(0, 0);
  b->set_semi_transparency(0, 0);
  b->set_texture_window(0);
  b->set_color_modulation(128, 128, 128, 0);
  b->set_texture_filter(0);
}

// A background that is not empty, so that draws over it and copies of it
// show up; deterministic.
void background(GpuBackend* b) {
  std::vector<uint16_t> bg(256 * 256);
  uint32_t s = 12345;
  for (uint16_t& w : bg) {
    s = s * 1103515245u + 12345u;
    w = static_cast<uint16_t>(s >> 16);
  }
  b->vram_transfer_in(512, 0, 256, 256, bg.data());
}

// A 4-bit texture page at (0, 256), an 8-bit one at (64, 256), 15-bit texels
// at (128, 256), and colour tables at (0, 480) and (0, 481).
void textures(GpuBackend* b, bool bit15 = false) {
  std::vector<uint16_t> t4(64 * 64), t8(64 * 64), t15(64 * 64), clut16(16), clut256(256);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      t4[y * 64 + x] = static_cast<uint16_t>((x * 4 + y) * 0x1111u);
      t8[y * 64 + x] = static_cast<uint16_t>(((x + y) & 255) | ((x * 3 + y) & 255) << 8);
      t15[y * 64 + x] = static_cast<uint16_t>(((x + y * 64) * 37u) & 0x7FFF) | ((bit15 && x % 7 == 0) ? 0x8000 : 0);
      if (t15[y * 64 + x] == 0) t15[y * 64 + x] = 1;
    }
  t15[5 * 64 + 5] = 0;  // a cut-out texel
  for (int i = 0; i < 16; ++i) clut16[i] = i == 0 ? 0 : static_cast<uint16_t>(i * 2 | (31 - i * 2) << 5 | i << 10 | (bit15 && i == 9 ? 0x8000 : 0));
  for (int i = 0; i < 256; ++i) clut256[i] = i == 0 ? 0 : static_cast<uint16_t>((i * 0x4321u) & 0x7FFF) | 1;
  b->vram_transfer_in(0, 256, 64, 64, t4.data());
  b->vram_transfer_in(64, 256, 64, 64, t8.data());
  b->vram_transfer_in(128, 256, 64, 64, t15.data());
  b->vram_transfer_in(0, 480, 16, 1, clut16.data());
  b->vram_transfer_in(0, 481, 256, 1, clut256.data());
}

// Texture page words: x in units of 64, y bit 4, depth in bits 7-8.
uint16_t page(int px, int py, int depth) { return static_cast<uint16_t>((px & 15) | (py ? 16 : 0) | depth << 7); }

const Case kCases[] = {
    {"Transfers", Tier::kExact,
     [](GpuBackend* b) {
       background(b);
       std::vector<uint16_t> d(16 * 16);
       for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint16_t>(0x8000 | i * 131);
       b->vram_transfer_in(1020, 510, 16, 16, d.data());  // wraps both ways
       b->vram_transfer_in(30, 40, 3, 5, d.data());
       b->vram_write(5, 6, 0x7FFF);
       b->vram_write(1030, 520, 0x8000);  // wraps to (6, 8)
     }},
    {"Fills", Tier::kExact,
     [](GpuBackend* b) {
       background(b);
       b->fill_rect(10, 20, 30, 40, 0x7C1F);
       b->fill_rect(1000, 500, 40, 30, 0x03E0);  // wraps past column 1023 and row 511
       b->fill_rect(600, 100, 8, 8, 0x8000);
     }},
    {"CopiesWithMaskRules", Tier::kExact,
     [](GpuBackend* b) {
       background(b);
       b->fill_rect(100, 100, 16, 16, 0x801F);  // mask bit set
       b->fill_rect(120, 100, 16, 16, 0x03E0);
       b->copy_rect(520, 10, 40, 300, 32, 24);
       b->set_mask_bits(1, 0);
       b->copy_rect(530, 30, 200, 300, 16, 16);
       b->set_mask_bits(0, 1);
       b->copy_rect(540, 40, 96, 96, 48, 48);  // lands partly on the masked block
       b->set_mask_bits(1, 1);
       b->copy_rect(550, 50, 110, 110, 30, 30);
     }},
    {"FlatPrimitivesAtIntegerVertices", Tier::kExact,
     [](GpuBackend* b) {
       background(b);
       b->draw_flat_triangle(10, 10, 100, 20, 40, 90, 0x1234);
       b->draw_flat_triangle(200, 10, 150, 80, 260, 60, 0x7C00);
       b->draw_flat_rect(300, 300, 33, 17, 0x03FF);
       b->set_draw_area(520, 20, 600, 80);
       b->draw_flat_triangle(500, 0, 700, 40, 540, 120, 0x2A5);
       b->set_draw_area(0, 0, 1023, 511);
       b->set_mask_bits(1, 0);
       b->draw_flat_rect(400, 400, 10, 10, 0x001F);
       b->set_mask_bits(0, 1);
       b->draw_flat_rect(395, 395, 20, 20, 0x7FE0);  // spares the masked square
     }},
    {"RawTexturingFourEightFifteenBit", Tier::kExact,
     [](GpuBackend* b) {
       textures(b);
       b->set_color_modulation(128, 128, 128, 1);
       b->draw_textured_rect(300, 20, 64, 40, 0, 0, 0, 480, page(0, 1, 0));
       b->draw_textured_rect(300, 80, 64, 40, 8, 4, 0, 481, page(1, 1, 1));
       b->draw_textured_rect(300, 140, 48, 40, 0, 0, 0, 0, page(2, 1, 2));
       // Sides of powers of two: the software renderer's span steps are then
       // exact in floating point.
       // Texture coordinates that change only from row to row, over heights of
       // powers of two: the software renderer's edge steps are then exact in
       // floating point (its steps along a row are not, for most widths).
       b->draw_textured_triangle(400, 20, 0, 0, 464, 20, 0, 0, 400, 84, 64, 64, 0, 480, page(0, 1, 0));
       b->draw_textured_triangle(400, 100, 8, 0, 432, 100, 8, 0, 400, 132, 40, 32, 0, 0, page(2, 1, 2));
       b->set_texture_window(0x1F | 0x1F << 5 | 0x02 << 10 | 0x01 << 15);  // 8 x 8 window
       b->draw_textured_rect(500, 20, 48, 48, 0, 0, 0, 0, page(2, 1, 2));
       b->draw_textured_rect(560, 20, 48, 48, 0, 0, 0, 480, page(0, 1, 0));
       b->set_texture_window(0);
       b->draw_textured_rect_scaled(600, 100, 64, 16, 64, 0, 0, 16, 0, 0, page(2, 1, 2));  // mirrored
     }},
    {"OffVramInputClippedOrWrapped", Tier::kExact,
     [](GpuBackend* b) {
       b->draw_flat_rect(-10, -10, 30, 30, 0x0421);
       b->draw_flat_rect(1010, 500, 40, 40, 0x7C00);
       b->draw_flat_triangle(-500, -500, 2000, 100, 100, 2000, 0x0210);
       b->fill_rect(-4, -4, 8, 8, 0x7FFF);  // wraps to the far corners
       std::vector<uint16_t> clut(256);
       for (int i = 0; i < 256; ++i) clut[i] = static_cast<uint16_t>(i * 97 + 1) & 0x7FFF;
       b->vram_transfer_in(1020, 300, 256, 1, clut.data());  // a colour table past column 1023 wraps
       std::vector<uint16_t> tex(64 * 16);
       for (size_t i = 0; i < tex.size(); ++i) tex[i] = static_cast<uint16_t>(i * 0x0807u);
       b->vram_transfer_in(64, 256, 64, 16, tex.data());
       b->set_color_modulation(128, 128, 128, 1);
       b->draw_textured_rect(200, 400, 64, 16, 0, 0, 1020, 300, page(1, 1, 1));
     }},
    // Both renderers follow the console's colour planes.
    {"GouraudExact", Tier::kExact,
     [](GpuBackend* b) {
       b->draw_gouraud_triangle(10, 10, 0x0000FF, 200, 30, 0x00FF00, 60, 180, 0xFF0000);
       b->draw_gouraud_triangle(300, 300, 0xF8F8F8, 400, 310, 0x000000, 320, 400, 0x808080);
     }},
    {"ModulationWithinOne", Tier::kColour1,
     [](GpuBackend* b) {
       textures(b);
       b->set_color_modulation(128, 128, 128, 0);
       b->draw_textured_rect(300, 140, 48, 40, 0, 0, 0, 0, page(2, 1, 2));
       b->set_color_modulation(200, 64, 128, 0);
       b->draw_textured_rect(300, 200, 48, 40, 0, 0, 0, 0, page(2, 1, 2));
       b->draw_shaded_textured_triangle(400, 200, 0, 0, 0x8040C8, 464, 200, 0, 0, 0x8040C8, 400, 264, 64, 64,
                                        0x8040C8, 0, 480, page(0, 1, 0), 0);
     }},
    {"BlendingWithinOne", Tier::kColour1,
     [](GpuBackend* b) {
       background(b);
       textures(b, true);
       for (int mode = 0; mode < 4; ++mode) {
         b->set_semi_transparency(1, mode);
         b->draw_flat_rect(520 + mode * 40, 10, 30, 30, 0x4631);
         b->draw_flat_triangle(520 + mode * 40, 60, 550 + mode * 40, 60, 520 + mode * 40, 100, 0x7C1F);
         b->set_color_modulation(128, 128, 128, 1);
         b->draw_textured_rect(520 + mode * 40, 120, 32, 32, 0, 0, 0, 0, page(2, 1, 2));
       }
     }},
    // Both renderers draw the console's points.
    {"LinesExact", Tier::kExact,
     [](GpuBackend* b) {
       b->draw_line(10, 10, 200, 60, 0x7FFF);
       b->draw_line(10, 100, 10, 200, 0x001F);
       b->draw_line(300, 100, 250, 300, 0x03E0);
       b->draw_line(400, 400, 400, 400, 0x7C00);  // a point
       b->draw_shaded_line(500, 10, 0x0000FF, 700, 11, 0xFF0000);
     }},
};

std::vector<uint16_t> run_software(const Case& c) {
  std::vector<uint16_t> vram(1024 * 512, 0);
  SW_BACKEND.init(vram.data());
  SW_BACKEND.set_scale(1);
  reset_state(&SW_BACKEND);
  c.run(&SW_BACKEND);
  return vram;
}

std::string where(int i) { return "(" + std::to_string(i % 1024) + ", " + std::to_string(i / 1024) + ")"; }

void compare(const Case& c, const std::vector<uint16_t>& sw, const std::vector<uint16_t>& vk) {
  int bad = 0;
  for (int i = 0; i < 1024 * 512 && bad < 8; ++i) {
    const uint16_t keep = c.mask_from_texels ? 0x7FFF : 0xFFFF;
    const uint16_t a = sw[i] & keep, b = vk[i] & keep;
    if (a == b) continue;
    if (c.tier == Tier::kColour1) {
      const bool ok = (a & 0x8000) == (b & 0x8000) && std::abs((a & 31) - (b & 31)) <= 1 &&
                      std::abs(((a >> 5) & 31) - ((b >> 5) & 31)) <= 1 &&
                      std::abs(((a >> 10) & 31) - ((b >> 10) & 31)) <= 1;
      if (ok) continue;
    }
    ++bad;
    ADD_FAILURE() << c.name << " at " << where(i) << ": software " << std::hex << a << ", vulkan " << b;
  }
}

class VkCompare : public vktest::VkFixture, public ::testing::WithParamInterface<int> {};

TEST_P(VkCompare, EveryStreamMatchesSoftware) {
  const int S = GetParam();
  std::vector<std::vector<uint16_t>> ref;
  for (const Case& c : kCases) ref.push_back(run_software(c));
  start_vulkan(S);
  GpuBackend* b = vk_backend_get();
  for (size_t k = 0; k < std::size(kCases); ++k) {
    // A clean VRAM for every stream: zeros uploaded, nothing queued.
    std::vector<uint16_t> zero(1024 * 512, 0);
    b->vram_transfer_in(0, 0, 1024, 512, zero.data());
    reset_state(b);
    kCases[k].run(b);
    compare(kCases[k], ref[k], vktest::read_all(b));
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, VkCompare, ::testing::Values(1, 2, 4));

}  // namespace
