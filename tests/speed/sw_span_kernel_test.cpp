// The span kernels on rows handed to them directly, against the per-pixel
// walk's formula for the same row: cases that whole primitives reach too
// rarely to be sure of, such as row ends whose colours lie outside the
// channels' range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gpu_sw_span.h"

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

}  // namespace
