// The internal-scale choice, the environment readers, the scratch size and
// the wide-aspect fit, as tables.
#include <gtest/gtest.h>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_vram.h"

namespace {

constexpr uint64_t kMiB = 1048576ull;

TEST(GlScale, ChoiceTable) {
  struct Case {
    int requested, max_dim;
    uint64_t budget;
    const char* hires;
    int surface, out, window, reason;
  } cases[] = {
      {1, 16384, 2048 * kMiB, nullptr, 1, 1, 0, 0},
      {8, 16384, 2048 * kMiB, nullptr, 8, 8, 0, 0},
      // The budget stops the full surface at 11; the window reaches 16.
      {16, 16384, 512 * kMiB, nullptr, 1, 16, 1, 0},
      {16, 16384, 512 * kMiB, "0", 11, 11, 0, 2},
      // The ceiling.
      {40, 0, 0, "0", 32, 32, 0, 4},
      // A 4,096 GPU limit stops the full surface at 4; the window holds 8.
      {8, 4096, 2048 * kMiB, nullptr, 1, 8, 1, 0},
      {8, 4096, 2048 * kMiB, "0", 4, 4, 0, 1},
      // Forced window even where the full surface fits.
      {4, 16384, 2048 * kMiB, "1", 1, 4, 1, 0},
      // No budget at all.
      {32, 0, 0, nullptr, 32, 32, 0, 0},
      {0, 16384, 2048 * kMiB, nullptr, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const GlScaleChoice got = gl_scale_choose(c.requested, c.max_dim, c.budget, c.hires);
    EXPECT_EQ(got.surface_scale, c.surface) << c.requested << " " << c.max_dim << " " << (c.hires ? c.hires : "-");
    EXPECT_EQ(got.out_scale, c.out) << c.requested;
    EXPECT_EQ(got.window, c.window) << c.requested;
    EXPECT_EQ(got.clamp_reason, c.reason) << c.requested << " " << (c.hires ? c.hires : "-");
  }
  EXPECT_EQ(gl_scale_choose(16, 16384, 512 * kMiB, nullptr).window_scale, 16);
}

TEST(GlScale, EnvironmentReaders) {
  struct Budget {
    const char* env;
    uint64_t bytes;
  } budgets[] = {
      {nullptr, 2048 * kMiB}, {"", 2048 * kMiB},  {"512", 512 * kMiB},      {"0", 0},
      {"abc", 2048 * kMiB},   {"512x", 2048 * kMiB}, {"99999999999", 2048 * kMiB}, {"16777216", 16777216ull * kMiB},
      // Reading stops once the value passes 16,777,216; ending right there keeps it.
      {"18030000", 18030000ull * kMiB},
  };
  for (const Budget& b : budgets) EXPECT_EQ(gl_scale_budget(b.env), b.bytes) << (b.env ? b.env : "(unset)");
  EXPECT_EQ(gl_scale_max_dim(16384, 16384, 16384, 16384, nullptr), 16384);
  EXPECT_EQ(gl_scale_max_dim(16384, 8192, 16384, 16384, nullptr), 8192);
  EXPECT_EQ(gl_scale_max_dim(16384, 16384, 16384, 16384, "4096"), 4096);
  EXPECT_EQ(gl_scale_max_dim(4096, 4096, 4096, 4096, "16384"), 4096);  // never raised
  EXPECT_EQ(gl_scale_max_dim(0, 0, 0, 0, "2048"), 2048);
  EXPECT_EQ(gl_scale_max_dim(0, 0, 0, 0, "-5"), 0);
  EXPECT_EQ(gl_scale_max_dim(16384, 0, 0, 0, "junk"), 16384);
}

TEST(GlScale, ScratchAndReach) {
  struct Scratch {
    int scale, w, h;
  } scratch[] = {{1, 1024, 512}, {2, 2048, 1024}, {3, 2048, 1536}, {4, 2048, 2048}, {8, 2048, 2048}};
  for (const Scratch& s : scratch) {
    int w = 0, h = 0;
    gl_scale_scratch_size(s.scale, &w, &h);
    EXPECT_EQ(w, s.w) << s.scale;
    EXPECT_EQ(h, s.h) << s.scale;
  }
  EXPECT_EQ(gl_scale_max_reach(0, 0), 32);
  EXPECT_EQ(gl_scale_max_reach(0, 8 * kMiB), 1);
  EXPECT_EQ(gl_scale_max_reach(0, 2048 * kMiB), 22);
  EXPECT_EQ(gl_scale_max_reach(16384, 2048 * kMiB), 32);  // the window reaches 16384 / 512
  EXPECT_EQ(gl_scale_max_reach(4096, 2048 * kMiB), 8);
}

TEST(GlScale, FitWideAspect) {
  s_gl.raster_ok = 1;
  s_gl.gl_max_dim = 4096;
  s_gl.out_scale = 8;
  s_gl.alloc_scale = 0;
  int n = 16, d = 9;
  EXPECT_EQ(gl_renderer_fit_wide_aspect(320, &n, &d), 0);  // 426 fits in 512
  EXPECT_EQ(n, 16);
  n = 21;
  d = 9;
  EXPECT_EQ(gl_renderer_fit_wide_aspect(320, &n, &d), 1);  // 560 does not
  EXPECT_EQ(n, 511);
  EXPECT_EQ(d, 240);
  n = 16;
  d = 9;
  EXPECT_EQ(gl_renderer_fit_wide_aspect(640, &n, &d), 1);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(d, 3);
  EXPECT_EQ(gl_renderer_fit_wide_aspect(0, &n, &d), 0);
  EXPECT_EQ(gl_renderer_fit_wide_aspect(320, nullptr, &d), 0);
  s_gl.raster_ok = 0;
  n = 21;
  EXPECT_EQ(gl_renderer_fit_wide_aspect(320, &n, &d), 0);  // not ready
}

}  // namespace
