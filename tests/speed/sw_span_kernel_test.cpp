// The span kernels on rows handed to them directly, against the per-pixel
// walk's formula for the same row: cases that whole primitives reach too
// rarely to be sure of, such as row ends whose colours lie outside the
// channels' range, and rows of every length at both ends of a surface row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_sw_span.h"
#include "tests/speed/xorshift_rng.h"

namespace {

// The per-pixel walk's channel value at pixel x of a row: the 8-bit plane
// clamped to 0-255 and cut to 5 bits.
int channel(int32_t left, int32_t step, int x, int x_left) {
  const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(left) +
                                         static_cast<uint32_t>(step) * static_cast<uint32_t>(x - x_left));
  return std::clamp(v >> kSwPlaneFrac, 0, 255) >> 3;
}

// A channel's 8-bit values at a row's left end and at its last pixel.
struct Ends {
  double left, right;
};

// Gouraud rows whose ends lie in and out of 0-255, per channel: each kernel
// family must clamp exactly where the walk does (a row with every end in
// range may skip the clamp, one with any end out of it may not).
TEST(SpanKernelRows, GouraudRowEndsInAndOutOfRangeMatchTheWalk) {
  const Ends ends[] = {{0.5, 255.5},   {255.5, 0.5},     {-40.0, 320.0}, {320.0, -40.0}, {255.2, 255.9},
                       {255.9, 255.9}, {256.0, 256.0},   {280.0, 16.0},  {-0.4, 160.0},  {-9.6, 40.0},
                       {-12.0, -1.6},  {-320.0, -24.0},  {7.99, 8.0},    {0.0, 0.0}};
  constexpr int kEnds = sizeof(ends) / sizeof(ends[0]);
  const int widths[] = {1, 3, 8, 9, 16, 17, 23, 64};
  const SwSpanPixel px{0, 0, 0, 0x8000};
  for (bool wide : {true, false})
    for (bool sixteen : {true, false}) {
      const bool on = sw_span_set_wide_kernels(wide);
      if (wide && !on) continue;  // no AVX2 here: the four-lane pass below covers this machine
      if (!wide && !sixteen) continue;
      const bool on16 = sw_span_set_avx512_kernels(sixteen);
      if (wide && sixteen && !on16) continue;  // no AVX-512 here
      const char* family = !wide ? "four-lane" : (sixteen ? "sixteen-pixel" : "eight-pixel");
      const SwGouraudSpanFn kernel = sw_span_gouraud_kernel(px);
      for (int w : widths)
        for (int e = 0; e < kEnds; ++e)
          for (int ch = 0; ch < 3; ++ch) {
            // Channel ch takes the case's ends, the others ends in range.
            std::vector<uint16_t> row(128, 0x1234);
            SwTriSpan s{};
            s.row = row.data();
            s.x_left = 20;
            s.x_first = 20 + (w > 4 ? 2 : 0);
            s.x_last = 20 + w - 1;
            for (int k = 0; k < 3; ++k) {
              const double l = k == ch ? ends[e].left : 28.5 + k, r = k == ch ? ends[e].right : 226.25 - k;
              s.left[k] = static_cast<int32_t>(l * (1 << kSwPlaneFrac));
              s.step[k] = w > 1 ? static_cast<int32_t>((r - l) * (1 << kSwPlaneFrac) / (w - 1)) : 0;
            }
            const uint32_t wrote = kernel(px, &s, 1);
            std::vector<uint16_t> want(128, 0x1234);
            for (int x = s.x_first; x <= s.x_last; ++x)
              want[x] = static_cast<uint16_t>(channel(s.left[0], s.step[0], x, s.x_left) |
                                              channel(s.left[1], s.step[1], x, s.x_left) << 5 |
                                              channel(s.left[2], s.step[2], x, s.x_left) << 10 | 0x8000);
            EXPECT_EQ(wrote, 1u);
            EXPECT_EQ(row, want) << family << " kernel, width " << w << ", channel " << ch << ", ends "
                                 << ends[e].left << " .. " << ends[e].right;
          }
    }
  sw_span_set_wide_kernels(true);
  sw_span_set_avx512_kernels(true);
}

// The Gouraud kernel that sets its rows up itself (sw_span_gouraud_rows_kernel)
// on a walk of straight edges: rows of every length from 1 to 20 pixels
// and of 32, from the surface row's first column (rows under eight pixels
// there are drawn through a copy), from its middle and up to its last
// column, the channels' ends in and out of 0-255 and changing from row to
// row, under every blend mode and mask rule, over pixels with and without
// bit 15. Every pixel of the surface must be the walk's: the row's pixels
// by the untextured pixel rules, the rest untouched; the rows reported
// written and their numbers as the walk's.
TEST(SpanKernelRows, GouraudRowsSetUpByTheKernelMatchTheWalk) {
  const bool avx512 = sw_span_set_avx512_kernels(false);
  if (!sw_span_set_wide_kernels(true)) return;  // no AVX2 here: no such kernel
  constexpr int kWidth = 40, kRows = 12;
  struct Plane {
    double at_x0, per_x, per_y;  // 8-bit value at column 0 of row 0 and its steps
  };
  // Per case: channel planes (red in and out of range, green and blue in it
  // or over and under it).
  const Plane planes[][3] = {
      {{10.5, 6.0, 1.5}, {200.5, -4.0, 2.0}, {128.0, 0.25, -0.5}},
      {{-20.0, 14.0, -3.0}, {40.0, 0.0, 30.0}, {300.0, -9.5, 1.0}},
      {{255.9, 0.01, 0.0}, {-0.4, 0.03, 0.0}, {0.5, 0.0, 0.0}},
  };
  const int lengths[] = {1, 2, 3, 5, 7, 8, 9, 12, 15, 16, 17, 20, 32};
  Rng rng{7};
  for (int blend = -1; blend <= 3; ++blend)
    for (int mask = 0; mask < 4; ++mask) {
      const SwSpanPixel px{blend >= 0, blend < 0 ? 0 : blend, (mask >> 1) & 1,
                           static_cast<uint16_t>((mask & 1) ? 0x8000 : 0)};
      const SwGouraudRowsFn kernel = sw_span_gouraud_rows_kernel(px);
      ASSERT_NE(kernel, nullptr);
      for (const auto& plane : planes)
        for (int len : lengths)
          for (int where = 0; where < 3; ++where) {
            const int x0 = where == 0 ? 0 : (where == 1 ? (kWidth - len) / 2 : kWidth - len);
            std::vector<uint16_t> surface(kWidth * kRows);
            for (uint16_t& p : surface) p = static_cast<uint16_t>(rng.next());
            std::vector<uint16_t> want = surface;
            SwTriRows w{};
            // Both edges vertical: every row covers x0 .. x0 + len - 1.
            w.acc_long = static_cast<int64_t>(x0) << 32;
            w.acc_short = static_cast<int64_t>(x0 + len) << 32;
            w.short_at_switch = w.acc_short;
            w.y = 1;
            w.y_last = kRows - 2;
            w.y_switch = kRows;
            w.clip_lo = 0;
            w.clip_hi = kWidth;
            w.pixels = surface.data();
            w.width = kWidth;
            w.x_ref = 3;
            w.y_ref = 2;
            for (int k = 0; k < 3; ++k) {
              const Plane& p = plane[k];
              w.dx[k] = static_cast<int32_t>(p.per_x * (1 << kSwPlaneFrac));
              w.dy[k] = static_cast<int32_t>(p.per_y * (1 << kSwPlaneFrac));
              w.base[k] = static_cast<int32_t>((p.at_x0 + p.per_x * w.x_ref + p.per_y * w.y_ref) * (1 << kSwPlaneFrac));
            }
            uint32_t want_wrote = 0;
            for (int y = w.y; y <= w.y_last; ++y) {
              bool any = false;
              for (int x = x0; x < x0 + len; ++x) {
                int c[3];
                for (int k = 0; k < 3; ++k) {
                  const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(w.base[k]) +
                                                         static_cast<uint32_t>(w.dx[k]) * static_cast<uint32_t>(x - w.x_ref) +
                                                         static_cast<uint32_t>(w.dy[k]) * static_cast<uint32_t>(y - w.y_ref));
                  c[k] = std::clamp(v >> kSwPlaneFrac, 0, 255) >> 3;
                }
                uint16_t& d = want[y * kWidth + x];
                if (px.check_mask && (d & 0x8000) != 0) continue;
                uint16_t colour = static_cast<uint16_t>(c[0] | c[1] << 5 | c[2] << 10);
                if (px.semi) colour = blend_pixels(d, colour, px.mode);
                d = static_cast<uint16_t>(colour | px.set_bits);
                any = true;
              }
              if (any) want_wrote |= 1u << (y - w.y);
            }
            int span_y[kSwSpanBatch], count = 0;
            const uint32_t wrote = kernel(px, &w, span_y, &count);
            const std::string what = "blend " + std::to_string(blend) + ", mask " + std::to_string(mask) +
                                     ", row of " + std::to_string(len) + " from column " + std::to_string(x0) +
                                     ", plane case " + std::to_string(&plane - planes);
            ASSERT_EQ(count, kRows - 2) << what;
            for (int i = 0; i < count; ++i) EXPECT_EQ(span_y[i], 1 + i) << what;
            EXPECT_EQ(wrote, want_wrote) << what;
            EXPECT_EQ(w.y, kRows - 1) << what;
            ASSERT_EQ(surface, want) << what;
          }
    }
  sw_span_set_avx512_kernels(avx512);
}

}  // namespace
