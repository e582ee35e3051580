// Synthetic captured frames for the camera-fit and placement tests: source
// vertices in view space, projected with one projection-plane distance,
// joined into triangles, before and after a rigid camera motion.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "render/gl/frame_gen.h"

namespace fgscene {

constexpr double kH = 300.0;  // projection-plane distance
constexpr double kCx = 160.0, kCy = 120.0;

struct Pt {
  double x, y, z;
};

// Deterministic points: x in [-400, 400], y in [-300, 300], z in [800, 1200].
inline std::vector<Pt> points(int n, uint32_t seed = 1) {
  std::vector<Pt> out;
  uint32_t s = seed;
  auto next = [&s]() {
    s = s * 1103515245u + 12345u;
    return static_cast<double>((s >> 8) & 0xFFFF) / 65535.0;
  };
  for (int i = 0; i < n; ++i) out.push_back(Pt{-400 + 800 * next(), -300 + 600 * next(), 800 + 400 * next()});
  return out;
}

// Rotation by angle about a unit axis, then a translation.
inline Pt move(const Pt& p, const double axis[3], double angle, const double t[3]) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double k[3] = {axis[0], axis[1], axis[2]};
  const double v[3] = {p.x, p.y, p.z};
  const double dot = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
  const double cr[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = v[i] * c + cr[i] * s + k[i] * dot * (1 - c) + t[i];
  return Pt{r[0], r[1], r[2]};
}

inline float sx_of(const Pt& p) { return static_cast<float>(kCx + kH * p.x / p.z); }
inline float sy_of(const Pt& p) { return static_cast<float>(kCy + kH * p.y / p.z); }

inline FgPrim tri(const Pt* p[3], const uint32_t keys[3], uint32_t view_key, const float area[4]) {
  FgPrim t{};
  t.view_key = view_key;
  t.draw_key = view_key ^ 0x5A5A5A5Au;
  for (int k = 0; k < 4; ++k) t.area[k] = area[k];
  for (int v = 0; v < 3; ++v) {
    t.vkey[v] = keys[v];
    t.sx[v] = sx_of(*p[v]);
    t.sy[v] = sy_of(*p[v]);
    t.pos[v][0] = static_cast<float>(p[v]->x);
    t.pos[v][1] = static_cast<float>(p[v]->y);
    t.pos[v][2] = static_cast<float>(p[v]->z);
    t.scale[v] = static_cast<float>(kH);
  }
  return t;
}

// An owning primitive list.
struct List {
  FgPrimList l{nullptr, 0, 0};
  List() = default;
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  ~List() { fg_prims_free(&l); }
  void add(const FgPrim& p) { fg_prims_add(&l, &p); }
};

// Triangle i joins sources i, i + 1, i + 2 (mod n); keys are base + index.
inline void add_strip(List* list, const std::vector<Pt>& pts, int triangles, uint32_t key_base, uint32_t view_key,
                      const float area[4]) {
  const int n = static_cast<int>(pts.size());
  for (int i = 0; i < triangles; ++i) {
    const int a = i % n, b = (i + 1) % n, c = (i + 2) % n;
    const Pt* p[3] = {&pts[a], &pts[b], &pts[c]};
    const uint32_t keys[3] = {key_base + a, key_base + b, key_base + c};
    list->add(tri(p, keys, view_key, area));
  }
}

inline const float kFull[4] = {0, 0, 319, 239};

}  // namespace fgscene
