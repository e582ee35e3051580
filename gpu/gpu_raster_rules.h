// How the console's GPU interpolates attributes and walks lines, as every
// renderer follows it (the software rasteriser exactly; the OpenGL and
// Vulkan renderers through their vertex values and line points).
//
// Attribute planes. A triangle's attribute (an 8-bit colour channel, a texel
// coordinate) is one plane over the screen in fixed point with
// kGpuPlaneFrac fraction bits: its steps per pixel in x and y are the
// cross-product quotients scaled by 2^kGpuPlaneFrac and truncated toward
// zero, its value at the triangle's first vertex (in the order the
// primitive gives) has half a unit added, and a pixel (x, y) takes the
// integer part of base + gx * (x - x0) + gy * (y - y0): the plane's value
// at the pixel, rounded to the nearest whole number, with the steps'
// truncation. The console's pictures of Gouraud triangles of many sizes
// are reproduced exactly by this rule.
//
// Lines. A line from (x0, y0) to (x1, y1) has n = max(|dx|, |dy|) + 1
// points, both ends included: point k steps k pixels along the longer axis,
// and on the other axis lies at the exact position on the line rounded to
// the nearest pixel, a half rounded towards larger y in y and towards
// smaller x in x. A shaded line steps each 8-bit channel in the same fixed
// point: from c0 with half a unit added, by (c1 - c0) / (n - 1) truncated.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

constexpr int kGpuPlaneFrac = 12;

// num / den scaled by 2^kGpuPlaneFrac, truncated toward zero (den != 0).
// Only the narrowest slivers of a scaled surface reach past 32 bits; their
// steps are held at the limit.
inline int32_t gpu_plane_step(int64_t num, int64_t den) {
  const int64_t q = num * (int64_t{1} << kGpuPlaneFrac) / den;
  return static_cast<int32_t>(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}

// One attribute's plane over a triangle: its fixed-point value at vertex 0
// (half a unit added) and its steps in x and y (0 when the vertices are
// collinear).
struct GpuPlane {
  int32_t base, gx, gy;
};

inline GpuPlane gpu_tri_plane(const int xs[3], const int ys[3], int a0, int a1, int a2) {
  GpuPlane p{static_cast<int32_t>(a0 * (1 << kGpuPlaneFrac) + (1 << (kGpuPlaneFrac - 1))), 0, 0};
  const int64_t den =
      static_cast<int64_t>(xs[1] - xs[0]) * (ys[2] - ys[0]) - static_cast<int64_t>(xs[2] - xs[0]) * (ys[1] - ys[0]);
  if (den == 0) return p;
  const int64_t d1 = static_cast<int64_t>(a1) - a0, d2 = static_cast<int64_t>(a2) - a0;
  p.gx = gpu_plane_step(d1 * (ys[2] - ys[0]) - d2 * (ys[1] - ys[0]), den);
  p.gy = gpu_plane_step(d2 * (xs[1] - xs[0]) - d1 * (xs[2] - xs[0]), den);
  return p;
}

// The plane's fixed-point value at (x, y) (any real position), relative to
// vertex 0 at (x0, y0), in units of 2^-kGpuPlaneFrac.
inline double gpu_plane_value(const GpuPlane& p, int x0, int y0, double x, double y) {
  return static_cast<double>(p.base) + static_cast<double>(p.gx) * (x - x0) + static_cast<double>(p.gy) * (y - y0);
}

// Floor division (b > 0).
inline int64_t gpu_floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((b - 1 - a) / b); }

// Calls point(x, y, k) for the points k = 0 .. n - 1 of the line, in order
// from (x0, y0); returns n.
template <typename Point>
int gpu_line_points(int x0, int y0, int x1, int y1, Point&& point) {
  const int64_t dx = x1 - x0, dy = y1 - y0;
  const int64_t n = std::max(std::abs(dx), std::abs(dy));
  for (int64_t k = 0; k <= n; ++k) {
    int64_t x = x0, y = y0;
    if (n > 0) {
      if (std::abs(dx) >= std::abs(dy)) {
        x = x0 + (dx > 0 ? k : -k);
        y = y0 + gpu_floor_div(2 * dy * k + n, 2 * n);
      } else {
        y = y0 + (dy > 0 ? k : -k);
        x = x0 - gpu_floor_div(n - 2 * dx * k, 2 * n);
      }
    }
    point(static_cast<int>(x), static_cast<int>(y), static_cast<int>(k));
  }
  return static_cast<int>(n + 1);
}

// The colours of a line's points: each 8-bit channel of the 24-bit colours
// (0xBBGGRR) c0 and c1 stepped over the n points as the console steps them,
// cut to five bits (no dithering); colour(k) is point k's 15-bit colour.
struct GpuLineShade {
  int32_t start[3], step[3];
  GpuLineShade(uint32_t c0, uint32_t c1, int points) {
    const int n = std::max(points - 1, 1);
    for (int k = 0; k < 3; ++k) {
      const int a = static_cast<int>((c0 >> (8 * k)) & 0xFF), b = static_cast<int>((c1 >> (8 * k)) & 0xFF);
      start[k] = a * (1 << kGpuPlaneFrac) + (1 << (kGpuPlaneFrac - 1));
      step[k] = (b - a) * (1 << kGpuPlaneFrac) / n;
    }
  }
  uint16_t colour(int k) const {
    int c[3];
    for (int i = 0; i < 3; ++i) c[i] = std::clamp((start[i] + k * step[i]) >> kGpuPlaneFrac, 0, 255) >> 3;
    return static_cast<uint16_t>(c[0] | c[1] << 5 | c[2] << 10);
  }
};

// The number of points of a line.
inline int gpu_line_point_count(int x0, int y0, int x1, int y1) {
  return std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1;
}
