// The software rasteriser's span kernels and band threads against its
// per-pixel reference routines: the same scene of primitives is drawn both
// ways from the same VRAM, and the 1x image, the high-resolution buffer, the
// wide surface and the dirty rows must come out identical. The table covers
// every primitive kind with every blend mode, mask setting, texture depth,
// texture window and modulation kind, at scale 1 and at higher scales with
// one and with several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/gpu_sw_bands.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_sw_span.h"
#include "gpu/gpu_vram_dirty.h"
#include "tests/speed/xorshift_rng.h"
#include "gpu/tools/gpu_replay.h"

namespace {

enum Kind {
  kFlatTri,
  kGouraudTri,
  kTexturedTri,
  kShadedTexturedTri,     // a modulation colour per vertex
  kShadedTexturedOneMod,  // the same colour at every vertex
  kFlatRect,
  kTexturedRect,
  kScaledRect,  // stretched, shrunk or mirrored texel range
  kLine,
  kKinds
};

const char* const kKindNames[kKinds] = {"flat triangle",  "gouraud triangle", "textured triangle",
                                        "shaded textured", "shaded textured (one colour)",
                                        "flat rectangle", "textured rectangle", "scaled rectangle",
                                        "line"};

struct Prim {
  Kind kind;
  int x[3], y[3], u[3], v[3];
  uint32_t c[3];
  int w, h, u1, v1;
  int clut_x, clut_y, texpage, raw;
};

// Render state of one scene.
struct SceneState {
  int blend;   // -1 opaque, 0-3 blend mode
  int mask;    // bit 0 set-mask, bit 1 check-mask
  int window;  // texture window on
  int mod;     // 0 neutral modulation, 1 other colour, 2 raw
};

std::string describe(const SceneState& s) {
  return "blend " + std::to_string(s.blend) + ", mask " + std::to_string(s.mask) + ", window " +
         std::to_string(s.window) + ", modulation " + std::to_string(s.mod);
}

std::string describe(const Prim& p) {
  std::string out = kKindNames[p.kind];
  out += " at (" + std::to_string(p.x[0]) + "," + std::to_string(p.y[0]) + ") (" + std::to_string(p.x[1]) +
         "," + std::to_string(p.y[1]) + ") (" + std::to_string(p.x[2]) + "," + std::to_string(p.y[2]) +
         "), size " + std::to_string(p.w) + "x" + std::to_string(p.h) + ", page " +
         std::to_string(p.texpage) + ", depth " + std::to_string((p.texpage >> 7) & 3);
  return out;
}

// A scene: every kind, textured kinds at every depth (3 reads as 15-bit),
// with small, medium and large sizes, clipped and off-surface positions,
// wrapping texel ranges and textures read from the area being drawn.
// At higher scales the scene is smaller: each primitive costs scale^2 more.
std::vector<Prim> make_scene(uint32_t seed, int scale) {
  Rng rng{seed};
  std::vector<Prim> prims;
  const int sizes[] = {3, 24, 90, scale == 1 ? 260 : 120};
  for (int round = 0; round < (scale == 1 ? 4 : 2); ++round) {
    for (int kind = 0; kind < kKinds; ++kind) {
      const bool textured = kind == kTexturedTri || kind == kShadedTexturedTri || kind == kShadedTexturedOneMod ||
                            kind == kTexturedRect || kind == kScaledRect;
      for (int depth = 0; depth < (textured ? 4 : 1); ++depth) {
        Prim p{};
        p.kind = static_cast<Kind>(kind);
        const int size = sizes[rng.range(0, 3)];
        const int cx = rng.range(-60, 1080), cy = rng.range(-40, 560);
        for (int k = 0; k < 3; ++k) {
          p.x[k] = cx + rng.range(-size, size);
          p.y[k] = cy + rng.range(-size, size);
          p.u[k] = rng.range(0, 255);
          p.v[k] = rng.range(0, 255);
          p.c[k] = rng.next() & 0xFFFFFF;
        }
        if (kind == kShadedTexturedOneMod) p.c[1] = p.c[2] = p.c[0];
        if (kind == kGouraudTri || kind == kFlatTri || kind == kLine)
          for (uint32_t& c : p.c) c &= 0x7FFF;
        p.w = rng.range(1, size + 1);
        p.h = rng.range(1, size + 1);
        p.u1 = p.u[0] + rng.range(-300, 300);
        p.v1 = p.v[0] + rng.range(-300, 300);
        p.clut_x = 16 * rng.range(0, 63);
        p.clut_y = rng.range(0, 511);
        p.texpage = rng.range(0, 15) | rng.range(0, 1) << 4 | depth << 7;
        p.raw = rng.range(0, 1);
        prims.push_back(p);
      }
    }
  }
  // A triangle and a sprite drawn over their own texture page and CLUT.
  Prim self{};
  self.kind = kTexturedTri;
  self.x[0] = 640, self.y[0] = 0, self.x[1] = 760, self.y[1] = 10, self.x[2] = 650, self.y[2] = 120;
  self.u[0] = 0, self.v[0] = 0, self.u[1] = 200, self.v[1] = 20, self.u[2] = 10, self.v[2] = 240;
  self.clut_x = 640, self.clut_y = 40;
  self.texpage = 10 | 1 << 7;
  prims.push_back(self);
  self.kind = kTexturedRect;
  self.w = 100, self.h = 60;
  self.clut_x = 640, self.clut_y = 5;
  self.texpage = 10;
  prims.push_back(self);
  // Sprites on their own 8-bit and 15-bit pages away from their CLUTs: one
  // over the texels it reads, pixels reading texels drawn just before them
  // in their row (kept in order), and one beside its texels (drawn as any
  // other sprite).
  for (int depth = 1; depth < 3; ++depth) {
    Prim sprite{};
    sprite.kind = kTexturedRect;
    sprite.x[0] = 643, sprite.y[0] = 0, sprite.w = 40, sprite.h = 20;
    sprite.clut_x = 0, sprite.clut_y = 480;
    sprite.texpage = 10 | depth << 7;
    prims.push_back(sprite);
    sprite.x[0] = 700, sprite.y[0] = 40, sprite.h = 30;
    prims.push_back(sprite);
  }
  // Triangles at every depth whose texel column steps by about one a pixel,
  // forwards and backwards: the kernels then read a group's texels from one
  // short run of bytes (the scenes with a texture window wrap the runs).
  const int columns[][3] = {{10, 70, 12}, {200, 140, 198}, {190, 250, 192}, {70, 10, 72}};
  for (int depth = 0; depth < 3; ++depth)
    for (int r = 0; r < 4; ++r) {
      Prim run{};
      run.kind = kTexturedTri;
      const int x = 60 + 70 * r, y = 280 + 60 * depth;
      run.x[0] = x, run.y[0] = y, run.x[1] = x + 60, run.y[1] = y + 4, run.x[2] = x + 3, run.y[2] = y + 50;
      for (int k = 0; k < 3; ++k) run.u[k] = columns[r][k];
      run.v[0] = 5, run.v[1] = 9, run.v[2] = 60;
      run.clut_x = 320, run.clut_y = 3;
      run.texpage = 7 | depth << 7;
      prims.push_back(run);
    }
  // Triangles with two vertices on one row at the same v: the texel row
  // does not change along any of their rows (the scaled kernels then form
  // the row part of the texel addresses once a row), at every depth, on a
  // page inside VRAM and on one whose columns run past its right edge.
  for (int depth = 0; depth < 4; ++depth)
    for (int page : {6, 15}) {
      Prim level{};
      level.kind = depth == 3 ? kShadedTexturedTri : kTexturedTri;
      const int x = 80 + 230 * (depth & 1) + (page == 15 ? 460 : 0), y = 40 + 110 * (depth >> 1);
      level.x[0] = x, level.y[0] = y, level.x[1] = x + 150, level.y[1] = y, level.x[2] = x + 20, level.y[2] = y + 90;
      level.u[0] = 3, level.u[1] = 180, level.u[2] = 40;
      level.v[0] = level.v[1] = 17 + 30 * depth, level.v[2] = 240 - 20 * depth;
      for (uint32_t& c : level.c) c = 0x8040C0 + 0x101010u * static_cast<uint32_t>(depth);
      level.clut_x = 256, level.clut_y = 7;
      level.texpage = page | depth << 7;
      prims.push_back(level);
    }
  // The same kind of triangle away from its page at every depth, its texel
  // columns running from 255 down to 0 along its rows, flat and shaded: the
  // kernels that form a group's addresses from u & 255 alone draw them where
  // the page ends before VRAM's right edge (page 6; page 15 at 4 bits ends
  // at the edge; at 8 and 15 bits it runs past it).
  for (int depth = 0; depth < 3; ++depth)
    for (int page : {6, 15})
      for (int shaded = 0; shaded < 2; ++shaded) {
        Prim level{};
        level.kind = shaded ? kShadedTexturedTri : kTexturedTri;
        const int x = 40 + 330 * depth + (page == 15 ? 160 : 0), y = 362 + 70 * shaded;
        level.x[0] = x, level.y[0] = y, level.x[1] = x + 140, level.y[1] = y, level.x[2] = x + 30, level.y[2] = y + 60;
        level.u[0] = 255, level.u[1] = 0, level.u[2] = 120;
        level.v[0] = level.v[1] = 200 - 40 * depth, level.v[2] = 10;
        for (int k = 0; k < 3; ++k) level.c[k] = 0x30A0F0u + 0x202020u * static_cast<uint32_t>(k);
        level.clut_x = 512, level.clut_y = 9;
        level.texpage = page | depth << 7;
        prims.push_back(level);
      }
  // Level triangles whose groups' texels do not lie in one short run: the
  // texel column steps by about four a pixel (shrunk), or runs from 40 down
  // to 0 on the page at VRAM's top left corner (the run before it would
  // start outside VRAM), at every depth.
  for (int depth = 0; depth < 3; ++depth)
    for (int shrunk = 0; shrunk < 2; ++shrunk) {
      Prim level{};
      level.kind = kTexturedTri;
      const int x = 560 + 150 * shrunk, y = 300 + 60 * depth;
      level.x[0] = x, level.y[0] = y, level.x[1] = x + 60, level.y[1] = y, level.x[2] = x + 10, level.y[2] = y + 50;
      if (shrunk)
        level.u[0] = 0, level.u[1] = 250, level.u[2] = 30;
      else
        level.u[0] = 40, level.u[1] = 0, level.u[2] = 36;
      level.v[0] = level.v[1] = 0, level.v[2] = 3;
      level.clut_x = 512, level.clut_y = 9;
      level.texpage = (shrunk ? 6 : 0) | depth << 7;
      prims.push_back(level);
    }
  // Level triangles on the last texel row of VRAM whose columns run up to
  // the page's column 255 and down from it, on the 4-bit page at VRAM's
  // bottom right corner and the 15-bit one that ends there: the texels of
  // their rows' right ends are the last ones in VRAM.
  for (int depth : {0, 2})
    for (int down = 0; down < 2; ++down) {
      Prim level{};
      level.kind = kTexturedTri;
      const int x = 20 + 90 * (2 * (depth >> 1) + down), y = 8;
      level.x[0] = x, level.y[0] = y, level.x[1] = x + 70, level.y[1] = y, level.x[2] = x + 15, level.y[2] = y + 40;
      if (down)
        level.u[0] = 255, level.u[1] = 190, level.u[2] = 250;
      else
        level.u[0] = 190, level.u[1] = 255, level.u[2] = 200;
      level.v[0] = level.v[1] = 255, level.v[2] = 215;
      level.clut_x = 512, level.clut_y = 9;
      level.texpage = (depth == 0 ? 31 : 28) | depth << 7;
      prims.push_back(level);
    }
  return prims;
}

void apply_state(const SceneState& s, Rng* rng) {
  sw_set_semi_transparency(s.blend >= 0, s.blend < 0 ? 0 : s.blend);
  sw_set_mask_bits(s.mask & 1, (s.mask >> 1) & 1);
  sw_set_texture_window(s.window ? (rng->next() & 0xFFFFF) : 0);
  if (s.mod == 0)
    sw_set_color_modulation(128, 128, 128, 0);
  else
    sw_set_color_modulation(rng->range(0, 255), rng->range(0, 255), rng->range(0, 255), s.mod == 2);
  sw_set_draw_area(rng->range(0, 40), rng->range(0, 30), rng->range(980, 1023), rng->range(480, 511));
}

void draw(const Prim& p) {
  switch (p.kind) {
    case kFlatTri:
      sw_draw_flat_triangle(p.x[0], p.y[0], p.x[1], p.y[1], p.x[2], p.y[2], static_cast<uint16_t>(p.c[0]));
      break;
    case kGouraudTri:
      sw_draw_gouraud_triangle(p.x[0], p.y[0], p.c[0], p.x[1], p.y[1], p.c[1], p.x[2], p.y[2], p.c[2]);
      break;
    case kTexturedTri:
      sw_draw_textured_triangle(p.x[0], p.y[0], p.u[0], p.v[0], p.x[1], p.y[1], p.u[1], p.v[1], p.x[2],
                                p.y[2], p.u[2], p.v[2], p.clut_x, p.clut_y, p.texpage);
      break;
    case kShadedTexturedTri:
    case kShadedTexturedOneMod:
      sw_draw_shaded_textured_triangle(p.x[0], p.y[0], p.u[0], p.v[0], p.c[0], p.x[1], p.y[1], p.u[1],
                                       p.v[1], p.c[1], p.x[2], p.y[2], p.u[2], p.v[2], p.c[2], p.clut_x,
                                       p.clut_y, p.texpage, p.raw);
      break;
    case kFlatRect:
      sw_draw_flat_rect(p.x[0], p.y[0], p.w, p.h, static_cast<uint16_t>(p.c[0]));
      break;
    case kTexturedRect:
      sw_draw_textured_rect(p.x[0], p.y[0], p.w, p.h, p.u[0], p.v[0], p.clut_x, p.clut_y, p.texpage);
      break;
    case kScaledRect:
      sw_draw_textured_rect_scaled(p.x[0], p.y[0], p.w, p.h, p.u[0], p.v[0], p.u1, p.v1,
                                   static_cast<uint16_t>(p.clut_x), static_cast<uint16_t>(p.clut_y),
                                   static_cast<uint16_t>(p.texpage));
      break;
    case kLine:
      sw_draw_shaded_line(p.x[0], p.y[0], p.c[0], p.x[1], p.y[1], p.c[1]);
      break;
    case kKinds:
      break;
  }
}

// VRAM with every texel kind: transparent 0x0000, 0x8000, semi-transparent
// and opaque texels, and pixels with and without the mask bit.
std::vector<uint16_t> start_vram() {
  std::vector<uint16_t> v(1024 * 512);
  Rng rng{12345};
  for (uint16_t& p : v) {
    const uint32_t r = rng.next();
    p = (r & 15) == 0 ? 0 : (r & 15) == 1 ? 0x8000 : static_cast<uint16_t>(r >> 8);
  }
  return v;
}

struct Config {
  int scale;
  int threads;
  int wide;
};

struct Result {
  std::vector<uint16_t> vram, hires;
  std::vector<uint32_t> wide;
  std::vector<uint64_t> dirty;
};

class SpanEquivalence : public testing::TestWithParam<Config> {
 protected:
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
  const std::vector<uint16_t> start = start_vram();

  void SetUp() override {
#ifdef VELK_SPAN_FOUR_LANES
    // The four-lane kernels, as a processor without AVX2 runs them.
    ASSERT_FALSE(sw_span_set_wide_kernels(false));
#endif
#ifdef VELK_SPAN_EIGHT_LANES
    // The eight-pixel kernels for every kind, as a processor with AVX2 and
    // without AVX-512 runs them.
    ASSERT_FALSE(sw_span_set_avx512_kernels(false));
#endif
    sw_renderer_init(vram.data());
    sw_renderer_set_scale(GetParam().scale);
    ASSERT_EQ(sw_renderer_scale(), GetParam().scale);
    gpu_vram_dirty_set_tracking(1);
  }
  void TearDown() override {
    sw_set_reference_raster(0);
    gpu_vram_dirty_set_tracking(0);
    sw_wide_configure(0, 0);
  }

  // Draws the first n primitives of the scene from the start picture.
  Result run(const std::vector<Prim>& prims, size_t n, const SceneState& state, uint32_t seed,
             bool reference, int threads) {
    sw_set_reference_raster(reference);
    sw_bands_set_threads(threads);
    sw_vram_transfer_in(0, 0, 1024, 512, start.data());
    if (GetParam().wide) {
      sw_wide_configure(480, 80);
      sw_wide_clear(0, 0, 512, 0x1234);
      sw_wide_set_target(0);
    }
    gpu_vram_dirty_clear();
    Rng rng{seed};
    apply_state(state, &rng);
    for (size_t i = 0; i < n; ++i) draw(prims[i]);
    Result r;
    r.vram = vram;
    int w = 0, h = 0;
    if (const uint16_t* hr = sw_hires_buffer(&w, &h)) r.hires.assign(hr, hr + static_cast<size_t>(w) * h);
    if (GetParam().wide) {
      r.wide.resize(static_cast<size_t>(480) * 512 * 16);
      int ww = 0, wh = 0;
      const int got = sw_wide_dump_full(r.wide.data(), static_cast<int>(r.wide.size()), &ww, &wh, 0);
      EXPECT_GT(got, 0);
      r.wide.resize(static_cast<size_t>(got));
    }
    const uint64_t* mask = gpu_vram_dirty_mask();
    r.dirty.assign(mask, mask + 8);
    return r;
  }

  static bool same(const Result& a, const Result& b) {
    return a.vram == b.vram && a.hires == b.hires && a.wide == b.wide && a.dirty == b.dirty;
  }

  static std::string first_difference(const Result& a, const Result& b) {
    auto at = [](const auto& x, const auto& y, const char* what, int width) -> std::string {
      if (x.size() != y.size()) return std::string(what) + " sizes differ";
      for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != y[i])
          return std::string(what) + " differs at (" + std::to_string(i % width) + ", " +
                 std::to_string(i / width) + "): reference " + std::to_string(x[i]) + ", spans " +
                 std::to_string(y[i]);
      return "";
    };
    int w = 0;
    sw_hires_buffer(&w, nullptr);
    for (const std::string& s : {at(a.vram, b.vram, "1x pixel", 1024), at(a.hires, b.hires, "high-resolution pixel", w),
                                 at(a.wide, b.wide, "wide pixel", 480 * GetParam().scale),
                                 at(a.dirty, b.dirty, "dirty word", 8)})
      if (!s.empty()) return s;
    return "";
  }

  // Draws the scene both ways; on a difference, names the first primitive
  // that makes one.
  void check_scene(const SceneState& state, uint32_t seed, int threads) {
    const std::vector<Prim> prims = make_scene(seed, GetParam().scale);
    const Result want = run(prims, prims.size(), state, seed, true, 1);
    const Result got = run(prims, prims.size(), state, seed, false, threads);
    if (same(want, got)) return;
    size_t lo = 0, hi = prims.size();  // prefix lo matches, prefix hi does not
    while (hi - lo > 1) {
      const size_t mid = (lo + hi) / 2;
      if (same(run(prims, mid, state, seed, true, 1), run(prims, mid, state, seed, false, threads)))
        lo = mid;
      else
        hi = mid;
    }
    const Result a = run(prims, hi, state, seed, true, 1), b = run(prims, hi, state, seed, false, threads);
    ADD_FAILURE() << describe(state) << ", " << threads << " thread(s): primitive " << hi - 1 << " ("
                  << describe(prims[hi - 1]) << "): " << first_difference(a, b);
  }
};

}  // namespace

// Every state combination at scale 1; at higher scales every blend mode and
// mask setting, with window and modulation kinds taking turns.
TEST_P(SpanEquivalence, EveryKindBlendMaskDepthAndWindowMatchesTheReference) {
  const bool full = GetParam().scale == 1;
  uint32_t seed = 1;
  for (int blend = -1; blend <= 3; ++blend)
    for (int mask = 0; mask < 4; ++mask) {
      const int turn = ((blend + 1) * 4 + mask) % 6;  // the window and modulation kind of this pair
      for (int window = 0; window < 2; ++window)
        for (int mod = 0; mod < 3; ++mod) {
          ++seed;
          if (!full && window * 3 + mod != turn) continue;
          check_scene(SceneState{blend, mask, window, mod}, seed * 2654435761u, GetParam().threads);
        }
    }
}

// Bands of rows on several threads give the one-thread picture.
TEST_P(SpanEquivalence, ThreadsDrawTheOneThreadPicture) {
  const SceneState state{0, 2, 1, 1};
  const std::vector<Prim> prims = make_scene(77, GetParam().scale);
  const Result one = run(prims, prims.size(), state, 77, false, 1);
  const Result many = run(prims, prims.size(), state, 77, false, std::max(2, GetParam().threads));
  EXPECT_TRUE(same(one, many)) << first_difference(one, many);
}

INSTANTIATE_TEST_SUITE_P(Scales, SpanEquivalence,
                         testing::Values(Config{1, 1, 0}, Config{2, 1, 0}, Config{2, 4, 0}, Config{3, 3, 0},
                                         Config{4, 4, 0}, Config{2, 4, 1}),
                         [](const testing::TestParamInfo<Config>& info) {
                           return "scale" + std::to_string(info.param.scale) + "_threads" +
                                  std::to_string(info.param.threads) + (info.param.wide ? "_wide" : "");
                         });

namespace {

std::string hex(uint32_t w) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", w);
  return buf;
}

uint32_t xy(int x, int y) { return static_cast<uint32_t>(y & 0xFFFF) << 16 | static_cast<uint32_t>(x & 0xFFFF); }

// A GP0 stream through the whole GPU: a 4-, 8- and 15-bit texture and CLUTs
// uploaded, then every primitive kind with the dithering bit off and on,
// every blend mode, both mask bits and a texture window.
std::string draw_mode_stream() {
  std::string s = "gp1 00000000\ngp1 08000001\ngp1 03000000\n";
  s += "gp0 E3000000 E407FFFF E5000000\n";
  Rng rng{99};
  s += "gp0 A0000000 " + hex(xy(640, 0)) + " " + hex(xy(128, 256)) + "\n";
  for (int i = 0; i < 128 * 256 / 2; ++i) {
    const uint32_t a = rng.next(), b = rng.next();
    const uint32_t lo = (a & 7) == 0 ? 0 : (a >> 8) & 0xFFFF, hi = (b & 7) == 0 ? 0 : (b >> 8) & 0xFFFF;
    s += "gp0 " + hex(lo | hi << 16) + "\n";
  }
  for (int dither = 0; dither < 2; ++dither)
    for (int semi = 0; semi < 4; ++semi)
      for (int mask = 0; mask < 4; ++mask) {
        const int ox = 40 * semi + 160 * mask, oy = 40 + 120 * dither + 10 * semi;
        for (int depth = 0; depth < 3; ++depth) {
          const uint32_t page = 10 | depth << 7 | semi << 5;
          s += "gp0 " + hex(0xE1000000 | page | dither << 9 | 1 << 10) + "\n";
          s += "gp0 " + hex(0xE6000000 | mask) + "\n";
          s += "gp0 " + hex(0xE2000000 | (depth == 1 ? (3 | 2 << 5 | 1 << 10 | 1 << 15) : 0)) + "\n";
          const uint32_t clut = static_cast<uint32_t>((640 / 16) | (depth * 7) << 6) << 16;
          const int x = ox + 13 * depth, y = oy + 9 * depth;
          // Shaded triangle, semi-transparent.
          s += "gp0 " + hex(0x32000000 | (rng.next() & 0xFFFFFF)) + " " + hex(xy(x, y)) + " " +
               hex(rng.next() & 0xFFFFFF) + " " + hex(xy(x + 70, y + 20)) + " " + hex(rng.next() & 0xFFFFFF) +
               " " + hex(xy(x + 10, y + 90)) + "\n";
          // Textured quad, semi-transparent, modulated.
          s += "gp0 " + hex(0x2E000000 | (rng.next() & 0xFFFFFF)) + " " + hex(xy(x + 5, y + 3)) + " " +
               hex(clut | 0x0000) + " " + hex(xy(x + 85, y + 7)) + " " + hex(page << 16 | 0x00F0) + " " +
               hex(xy(x, y + 70)) + " " + hex(0xE010) + " " + hex(xy(x + 90, y + 80)) + " " + hex(0xF0F0) +
               "\n";
          // Shaded textured triangle, raw texture.
          s += "gp0 " + hex(0x37000000 | (rng.next() & 0xFFFFFF)) + " " + hex(xy(x + 20, y)) + " " +
               hex(clut | 0x1020) + " " + hex(rng.next() & 0xFFFFFF) + " " + hex(xy(x + 95, y + 40)) + " " +
               hex(page << 16 | 0x30C0) + " " + hex(rng.next() & 0xFFFFFF) + " " + hex(xy(x + 30, y + 85)) +
               " " + hex(0xB040) + "\n";
          // Sprite and flat rectangle, semi-transparent.
          s += "gp0 " + hex(0x66000000 | (rng.next() & 0xFFFFFF)) + " " + hex(xy(x + 40, y + 30)) + " " +
               hex(clut | 0x2030) + " " + hex(xy(50, 36)) + "\n";
          s += "gp0 " + hex(0x62000000 | (rng.next() & 0xFFFFFF)) + " " + hex(xy(x + 60, y + 50)) + " " +
               hex(xy(30, 25)) + "\n";
        }
      }
  return s;
}

// VRAM and the high-resolution buffer after a stream, drawn both ways.
void expect_stream_matches(const std::string& text, const char* name) {
#ifdef VELK_SPAN_FOUR_LANES
  sw_span_set_wide_kernels(false);
#endif
#ifdef VELK_SPAN_EIGHT_LANES
  sw_span_set_avx512_kernels(false);
#endif
  for (int scale : {1, 2, 4}) {
    std::vector<uint16_t> images[2][2];
    for (int reference = 0; reference < 2; ++reference) {
      sw_set_reference_raster(reference);
      sw_bands_set_threads(4);
      std::string error;
      ASSERT_TRUE(gpu_replay_run_text(text, scale, &error)) << name << ": " << error;
      const ReplayImage vram = gpu_replay_vram_image();
      images[reference][0].assign(vram.rgb.begin(), vram.rgb.end());
      int w = 0, h = 0;
      if (const uint16_t* hr = sw_hires_buffer(&w, &h)) images[reference][1].assign(hr, hr + static_cast<size_t>(w) * h);
    }
    sw_set_reference_raster(0);
    EXPECT_TRUE(images[0][0] == images[1][0]) << name << " at scale " << scale << ": 1x image";
    EXPECT_TRUE(images[0][1] == images[1][1]) << name << " at scale " << scale << ": high-resolution buffer";
  }
}

}  // namespace

// Draw modes through the GPU: the dithering bit (which the rasteriser does
// not use), blend modes, mask bits and a texture window, at scales 1, 2, 4.
TEST(SpanEquivalenceStreams, DrawModesThroughTheGpuMatchTheReference) {
  expect_stream_matches(draw_mode_stream(), "draw modes");
}

// The golden GP0/GP1 streams through the whole GPU (draw modes, dithering
// bit, texture windows, transfers) give the same 1x image and high-resolution
// buffer with the span kernels as with the reference routines.
TEST(SpanEquivalenceStreams, GoldenStreamsMatchTheReferenceAtEveryScale) {
  for (const char* name : {"shapes", "textures", "blending", "transfers", "display24"}) {
    std::ifstream f(std::string(VELK_REPLAY_DIR) + "/" + name + ".txt");
    ASSERT_TRUE(f) << name;
    std::stringstream text;
    text << f.rdbuf();
    expect_stream_matches(text.str(), name);
  }
}
