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

// The per-pixel walk's channel value at pixel x of a row.
int channel(float left, float right, int x, int x_left, float inv) {
  const float f = static_cast<float>(x - x_left) * inv;
  return std::clamp(static_cast<int>(left + (right - left) * f), 0, 31);
}

struct Ends {
  float left, right;
};

// Gouraud rows whose ends lie in and out of 0-31, per channel: each kernel
// family must clamp exactly where the walk does (a row with every end in
// range may skip the clamp, one with any end out of it may not).
TEST(SpanKernelRows, GouraudRowEndsInAndOutOfRangeMatchTheWalk) {
  const Ends ends[] = {{0.001f, 31.001f}, {31.001f, 0.001f}, {-5.0f, 40.0f}, {40.0f, -5.0f}, {31.4f, 31.49f},
                       {31.6f, 31.6f},    {32.2f, 32.2f},    {35.0f, 2.0f},  {-0.4f, 20.0f}, {-1.2f, 5.0f},
                       {-1.5f, -0.2f},    {-40.0f, -3.0f}};
  constexpr int kEnds = sizeof(ends) / sizeof(ends[0]);
  const int widths[] = {1, 3, 8, 9, 16, 23, 64};
  const SwSpanPixel px{0, 0, 0, 0x8000};
  for (bool wide : {true, false}) {
    const bool on = sw_span_set_wide_kernels(wide);
    if (wide && !on) continue;  // no AVX2 here: the four-lane pass below covers this machine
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
          s.inv_span = 1.0f / static_cast<float>(w);
          for (int k = 0; k < 3; ++k) {
            s.left[k] = k == ch ? ends[e].left : 3.5f + k;
            s.right[k] = k == ch ? ends[e].right : 28.25f - k;
          }
          const uint32_t wrote = kernel(px, &s, 1);
          std::vector<uint16_t> want(128, 0x1234);
          for (int x = s.x_first; x <= s.x_last; ++x)
            want[x] = static_cast<uint16_t>(channel(s.left[0], s.right[0], x, s.x_left, s.inv_span) |
                                            channel(s.left[1], s.right[1], x, s.x_left, s.inv_span) << 5 |
                                            channel(s.left[2], s.right[2], x, s.x_left, s.inv_span) << 10 | 0x8000);
          EXPECT_EQ(wrote, 1u);
          EXPECT_EQ(row, want) << (wide ? "eight-pixel" : "four-lane") << " kernel, width " << w << ", channel "
                               << ch << ", ends " << ends[e].left << " .. " << ends[e].right;
        }
  }
  sw_span_set_wide_kernels(true);
}

}  // namespace
