// Vertex placement of frame generation: where every vertex of the drawn
// frame stands at a phase between two captured frames (camera path, own
// path, neighbours' motion, seams kept closed), the interface pieces'
// interpolation, and the per-view motion used by reprojection.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/gl/frame_gen.h"

namespace {

// Computes screen displacements for triangle corners at a phase between two captured frames, and
// applies them to position arrays indexed 3 * triangle + corner. fg_cam_place copies the newer
// positions, derives camera and object motion from the fitted views, spreads it to neighbours,
// averages it over seams, and finally moves the vertices and records edge margins. Until that last
// step the position arrays stay unmoved, because the grid and both hash tables look vertices up by
// them. The hud functions pair primitives of two lists in drawing order and interpolate between
// them, without using the camera fit. fg_view_affine gives the same camera path as a matrix and an
// offset, which fg_moves_alone uses to test for motion of an object's own.
struct Mat3 {
  double m[3][3];
};

// Expects a unit quaternion and does not normalise it; any other length would put scale into the
// matrix. Vectors are columns, so a point is rotated by taking each row's dot product with it.
Mat3 quat_mat(double w, double x, double y, double z) {
  Mat3 r;
  r.m[0][0] = 1 - 2 * (y * y + z * z);
  r.m[0][1] = 2 * (x * y - w * z);
  r.m[0][2] = 2 * (x * z + w * y);
  r.m[1][0] = 2 * (x * y + w * z);
  r.m[1][1] = 1 - 2 * (x * x + z * z);
  r.m[1][2] = 2 * (y * z - w * x);
  r.m[2][0] = 2 * (x * z - w * y);
  r.m[2][1] = 2 * (y * z + w * x);
  r.m[2][2] = 1 - 2 * (x * x + y * y);
  return r;
}

// The rotation about q's axis by alpha times its angle (the shorter way).
Mat3 partial_rotation(const double q[4], double alpha) {
  const double w = q[0];
  // The scalar part is the cosine of half the angle. Its absolute value picks the shorter way
  // round, and the cap at 1 keeps acos defined when rounding pushes it slightly above.
  const double half = std::acos(std::min(std::fabs(w), 1.0));
  const double sine = std::sqrt(std::max(1.0 - w * w, 0.0));
  // Without a turn there is no axis, and dividing by sine below would blow up. The negated test
  // also sends NaN to the identity.
  if (!(sine > 1e-9)) return quat_mat(1, 0, 0, 0);
  double x = q[1], y = q[2], z = q[3];
  // q and -q are the same rotation, so the axis is flipped to agree with the absolute value taken
  // for the half angle.
  if (w < 0) {
    x = -x;
    y = -y;
    z = -z;
  }
  // Dividing by sine makes the axis unit length, then the new half angle scales it. For a 90
  // degree turn at alpha 0.5, the half angle goes from 45 to 22.5 degrees, a 45 degree turn.
  const double sa = std::sin(alpha * half) / sine;
  return quat_mat(std::cos(alpha * half), x * sa, y * sa, z * sa);
}

// a x b^T (b transposed).
Mat3 mul_bt(const Mat3& a, const Mat3& b) {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * b.m[j][0] + a.m[i][1] * b.m[j][1] + a.m[i][2] * b.m[j][2];
  return r;
}

// Rounds v x 16 to a table key; false for positions no key can hold.
bool key16(float v, int32_t* out) {
  // Keys are sixteenths of a pixel, so positions that differ by rounding noise usually share one:
  // 10.03 gives 160.48 and key 160, while 10.04 gives 160.64 and key 161.
  const double s = std::nearbyint(static_cast<double>(v) * 16.0);
  // The bounds are 2^30 either way, which keeps the integer conversion defined. Written as a
  // negated range test, it rejects NaN as well.
  if (!(s > -1073741824.0 && s < 1073741824.0)) return false;
  *out = static_cast<int32_t>(s);
  return true;
}

// Smallest power of two from 64 up to 2^31 that reaches the request, or 2^31 if none does; 80
// gives 128. SumTable relies on the power of two, since its mask is size - 1.
uint32_t table_size(uint64_t at_least) {
  uint64_t n = 64;
  while (n < at_least && n < (1ull << 31)) n <<= 1;
  return static_cast<uint32_t>(n);
}

// Open-addressed sums of displacements keyed by two integers.
struct SumTable {
  struct Slot {
    int32_t kx = 0, ky = 0;
    uint32_t used;
    uint32_t n;
    double sx, sy;
  };
  std::vector<Slot> slots;
  uint32_t mask = 0;
  uint32_t fill = 0;

  // size must be a power of two. All slots are reset, so earlier sums are gone.
  void init(uint32_t size) {
    slots.assign(size, Slot{0, 0, 0, 0, 0.0, 0.0});
    mask = size - 1;
    fill = 0;
  }
  // Linear probing from the hashed slot, wrapping through the mask. Returns null when the key is
  // absent and insert is false, or when the table is too full to take a new key; callers then skip
  // that vertex. A new slot starts with n at 0, so the caller adds both the sum and the count.
  Slot* find(int32_t kx, int32_t ky, bool insert) {
    uint32_t h = (static_cast<uint32_t>(kx) * 73856093u ^ static_cast<uint32_t>(ky) * 19349663u) & mask;
    for (uint32_t probes = 0; probes <= mask; ++probes, h = (h + 1) & mask) {
      Slot& s = slots[h];
      if (s.used == 0) {
        if (!insert || fill >= mask) return nullptr;  // keep one slot free so probing ends
        s = Slot{kx, ky, 1, 0, 0.0, 0.0};
        fill += 1;
        return &s;
      }
      if (s.kx == kx && s.ky == ky) return &s;
    }
    return nullptr;
  }
};

// The motion of each view at alpha: p -> M (p - t) + alpha t.
struct ViewMotion {
  // M is the partial rotation times the inverse of the full one. At alpha 1 it is the identity and
  // the point stays in the newer frame; at alpha 0 it undoes the whole camera motion. tv holds the
  // full translation and at the part reached at alpha.
  Mat3 M[4];
  double tv[4][3], at[4][3];
  uint32_t views;
};

// The displacement of a camera or object vertex (steps 3a to 3c); false for
// the other classes and for vertices without a usable depth.
bool own_displacement(const FgPrim& p, int v, const FgCamVert& cv, const ViewMotion& vm, double alpha, float* out_dx,
                      float* out_dy, uint32_t* clamped) {
  // On a false return the outputs are left untouched, so the caller's initial zeros stand as the
  // displacement.
  if (cv.cls != kFgCamera && cv.cls != kFgObject) return false;
  const double pb[3] = {p.pos[v][0], p.pos[v][1], p.pos[v][2]};
  double q[3];
  if (cv.cls == kFgObject) {
    // An object vertex runs in a straight line from its position in the other frame at alpha 0 to
    // its newer position at alpha 1.
    for (int c = 0; c < 3; ++c) q[c] = cv.other[c] + alpha * (pb[c] - cv.other[c]);
  } else {
    if (cv.view < 0 || static_cast<uint32_t>(cv.view) >= vm.views) return false;
    const int k = cv.view;
    const double d[3] = {pb[0] - vm.tv[k][0], pb[1] - vm.tv[k][1], pb[2] - vm.tv[k][2]};
    for (int r = 0; r < 3; ++r)
      q[r] = vm.M[k].m[r][0] * d[0] + vm.M[k].m[r][1] * d[1] + vm.M[k].m[r][2] * d[2] + vm.at[k][r];
  }
  const double zb = pb[2];
  // The newer depth is a divisor below, so depths under 1 and NaN are refused before any
  // projection.
  if (!(zb >= 1.0)) return false;
  // The camera path must not pass through the vertex: its depth is floored.
  const double floor_z = std::max(0.25 * zb, 16.0);
  // With a newer depth of 100 the floor is 25, with 40 it is 16. A point whose path brings it to
  // depth 5 is projected as if at the floor, which bounds the division and adds one to the clamp
  // count. The result is the projected path point minus the projected newer point, both scaled by
  // H, so the screen centre cancels out.
  double depth = q[2];
  if (!(depth >= floor_z)) {
    *clamped += 1;
    depth = floor_z;
  }
  const double H = p.scale[v];
  *out_dx = static_cast<float>(H * q[0] / depth - H * pb[0] / zb);
  *out_dy = static_cast<float>(H * q[1] / depth - H * pb[1] / zb);
  return true;
}

// Views whose area is below 0.15 of the largest (small insets such as
// mirrors and maps stay still) when the fit asks for it.
void small_views(const FgCamFit* fit, uint32_t views, bool small[4]) {
  for (int k = 0; k < 4; ++k) small[k] = false;
  // With no request or no views, nothing is marked small and every view keeps its motion.
  if (fit->small_views == 0 || views == 0) return;
  double largest = 0.0;
  double area[4] = {};
  for (uint32_t k = 0; k < views; ++k) {
    const float* a = fit->views[k].area;
    area[k] = static_cast<double>(a[2] - a[0]) * static_cast<double>(a[3] - a[1]);
    largest = std::max(largest, area[k]);
  }
  // If the largest view is 320 by 240, its area is 76800 and the limit 11520; a 100 by 100 inset
  // with 10000 counts as small.
  for (uint32_t k = 0; k < views; ++k) small[k] = area[k] < 0.15 * largest;
}

// Moves a vertex by its displacement and widens its view's margins where
// it stood at an edge (step 10).
void move_vertex(float* xs, float* ys, size_t n, const FgCamVert& cv, const FgCamFit* fit, uint32_t views,
                 float dx, float dy, float* margins) {
  const float x = xs[n], y = ys[n];
  xs[n] = x + dx;
  ys[n] = y + dy;
  if (margins == nullptr) return;
  const int v = cv.view;
  if (cv.cls == kFgUnchanged || v < 0 || v >= 4 || static_cast<uint32_t>(v) >= views) return;
  // A NaN displacement has already gone into the position, but it must not reach the margins.
  if (std::isnan(dx) || std::isnan(dy)) return;
  const float* a = fit->views[v].area;
  float* m = margins + 4 * v;
  // Margins are left, top, right and bottom, four floats per view. Each keeps the largest inward
  // distance that a vertex within one pixel of that edge has moved: left edge 0, x 0 and dx 3 give
  // 3. Outward movement is negative and loses to the zero the caller starts from.
  if (x <= a[0] + 1) m[0] = std::max(m[0], x + dx - a[0]);
  if (y <= a[1] + 1) m[1] = std::max(m[1], y + dy - a[1]);
  if (x >= a[2] - 1) m[2] = std::max(m[2], a[2] - (x + dx));
  if (y >= a[3] - 1) m[3] = std::max(m[3], a[3] - (y + dy));
}

// Placements still to be made as if no scratch memory could be had.
std::atomic<int> s_fail_scratch{0};

}  // namespace

// Makes the next n placements that reach the scratch step run without scratch memory; negative n
// counts as 0.
void fg_place_fail_scratch_for_tests(int n) { s_fail_scratch.store(n > 0 ? n : 0); }

void fg_cam_place(const FgPrimList* prims, FgCamFit* fit, const FgCamVert* verts, float* xs, float* ys,
                  float* margins, double alpha) {
  // Sixteen floats, four margins for each of four views, zeroed before any early return so the
  // caller gets defined values.
  if (margins != nullptr) std::memset(margins, 0, sizeof(float) * 16);
  const uint32_t nt = prims->count;
  const size_t nv = static_cast<size_t>(nt) * 3;
  // The newer frame's positions are written first, so a return without a usable fit or phase
  // leaves a valid undisplaced frame.
  for (uint32_t i = 0; i < nt; ++i)
    for (int v = 0; v < 3; ++v) {
      xs[3 * static_cast<size_t>(i) + v] = prims->items[i].sx[v];
      ys[3 * static_cast<size_t>(i) + v] = prims->items[i].sy[v];
    }
  // At phase 1 the newer frame is already right. The negated comparison also catches NaN, and on
  // this path the clamp and guess counts in fit are not updated.
  if (!(alpha < 1.0) || fit->ok == 0) return;
  if (!(alpha > 0.0)) alpha = 0.0;

  // Per view: p -> R_alpha R^T (p - t) + alpha t.
  ViewMotion vm;
  // Capped at 4 because ViewMotion and the small flags hold four entries.
  const uint32_t views = std::min<uint32_t>(fit->view_count, 4);
  vm.views = views;
  for (uint32_t k = 0; k < views; ++k) {
    const FgCamView& v = fit->views[k];
    const Mat3 R = quat_mat(v.q[0], v.q[1], v.q[2], v.q[3]);
    vm.M[k] = mul_bt(partial_rotation(v.q, alpha), R);
    for (int c = 0; c < 3; ++c) {
      vm.tv[k][c] = v.t[c];
      vm.at[k][c] = alpha * v.t[c];
    }
  }
  bool small[4];
  small_views(fit, views, small);
  auto is_small = [&](const FgCamVert& cv) {
    return cv.view >= 0 && static_cast<uint32_t>(cv.view) < views && small[cv.view];
  };

  std::vector<float> dx, dy;
  std::vector<uint8_t> placed;
  bool scratch = true;
  int fail = s_fail_scratch.load();
  // Takes one unit from the counter atomically. A failed exchange reloads fail, so the loop ends
  // either at zero or after one successful decrement, where fail still holds the old positive
  // value.
  while (fail > 0 && !s_fail_scratch.compare_exchange_weak(fail, fail - 1)) {
  }
  if (fail > 0) scratch = false;
  if (scratch) {
    try {
      dx.assign(nv, 0.0f);
      dy.assign(nv, 0.0f);
      placed.assign(nv, 0);
    } catch (const std::bad_alloc&) {
      scratch = false;
    }
  }
  if (!scratch) {
    // Without scratch memory only the neighbour and seam steps are
    // skipped: camera and object vertices still move along their paths
    // (depth floor and clamp count included); neighbours keep a zero
    // displacement.
    uint32_t clamped = 0;
    for (uint32_t i = 0; i < nt; ++i) {
      for (int v = 0; v < 3; ++v) {
        const size_t n = 3 * static_cast<size_t>(i) + v;
        float ddx = 0.0f, ddy = 0.0f;
        if (!own_displacement(prims->items[i], v, verts[n], vm, alpha, &ddx, &ddy, &clamped)) ddx = ddy = 0.0f;
        if (is_small(verts[n])) ddx = ddy = 0.0f;
        move_vertex(xs, ys, n, verts[n], fit, views, ddx, ddy, margins);
      }
    }
    fit->clamped = clamped;
    fit->guessed = 0;
    return;
  }

  uint32_t clamped = 0;
  // Displacements are gathered here and not yet applied. Vertices without a measured motion keep
  // zero until the neighbour step.
  for (uint32_t i = 0; i < nt; ++i) {
    const FgPrim& p = prims->items[i];
    for (int v = 0; v < 3; ++v) {
      const size_t n = 3 * static_cast<size_t>(i) + v;
      own_displacement(p, v, verts[n], vm, alpha, &dx[n], &dy[n], &clamped);
    }
  }

  uint32_t guessed = 0;
  try {
    // Neighbours on an edge between two measured vertices take the edge's
    // interpolated motion. A coarse grid finds the candidates.
    size_t n3 = 0;
    int64_t cx0 = INT64_MAX, cy0 = INT64_MAX, cx1 = INT64_MIN, cy1 = INT64_MIN;
    // Cells are 16 pixels wide: x = 40 falls in cell 2 and x = -1 in cell -1. Extreme values and
    // NaN are pinned to a million cells either way, so the conversion to an integer stays defined.
    auto cell_of = [](float v) -> int64_t {
      const double c = std::floor(static_cast<double>(v) / 16.0);
      if (!(c > -1e6)) return -1000000;
      if (!(c < 1e6)) return 1000000;
      return static_cast<int64_t>(c);
    };
    for (size_t n = 0; n < nv; ++n) {
      if (verts[n].cls == kFgNeighbour) ++n3;
      const int64_t cx = cell_of(xs[n]), cy = cell_of(ys[n]);
      cx0 = std::min(cx0, cx);
      cx1 = std::max(cx1, cx);
      cy0 = std::min(cy0, cy);
      cy1 = std::max(cy1, cy);
    }
    if (n3 > 0) {
      // Cells -64 to 128 cover pixels -1024 up to 2064, which limits the grid to 193 by 193 heads
      // however far off screen vertices lie. Neighbours outside are left for the triangle average.
      cx0 = std::max<int64_t>(cx0, -64);
      cy0 = std::max<int64_t>(cy0, -64);
      cx1 = std::min<int64_t>(cx1, 128);
      cy1 = std::min<int64_t>(cy1, 128);
      // The starting distance doubles as the limit: an edge must pass within 0.75 pixel of a
      // neighbour. After that only a strictly closer edge replaces the motion, so on a tie the
      // earlier edge stays.
      std::vector<float> best(nv, 0.75f);
      if (cx0 <= cx1 && cy0 <= cy1) {
        const int64_t gw = cx1 - cx0 + 1, gh = cy1 - cy0 + 1;
        std::vector<int32_t> head(static_cast<size_t>(gw * gh), -1);
        std::vector<int32_t> next(nv, -1);
        for (size_t n = 0; n < nv; ++n) {
          if (verts[n].cls != kFgNeighbour) continue;
          const int64_t cx = cell_of(xs[n]), cy = cell_of(ys[n]);
          if (cx < cx0 || cx > cx1 || cy < cy0 || cy > cy1) continue;
          const size_t c = static_cast<size_t>((cy - cy0) * gw + (cx - cx0));
          // Each cell is a linked list threaded through next, with -1 as its end.
          next[n] = head[c];
          head[c] = static_cast<int32_t>(n);
        }
        for (uint32_t i = 0; i < nt; ++i) {
          for (int e = 0; e < 3; ++e) {
            const size_t ia = 3 * static_cast<size_t>(i) + e;
            const size_t ib = 3 * static_cast<size_t>(i) + (e + 1) % 3;
            const uint8_t ca = verts[ia].cls, cb = verts[ib].cls;
            if ((ca != kFgCamera && ca != kFgObject) || (cb != kFgCamera && cb != kFgObject)) continue;
            const double ax = xs[ia], ay = ys[ia], bx = xs[ib], by = ys[ib];
            const double ex = bx - ax, ey = by - ay;
            const double len2 = ex * ex + ey * ey;
            // The projection divides by the squared length, so edges shorter than one pixel are
            // passed over; NaN fails this test too.
            if (!(len2 >= 1.0)) continue;
            const int64_t ex0 = std::max(cell_of(static_cast<float>(std::min(ax, bx))), cx0);
            const int64_t ex1 = std::min(cell_of(static_cast<float>(std::max(ax, bx))), cx1);
            const int64_t ey0 = std::max(cell_of(static_cast<float>(std::min(ay, by))), cy0);
            const int64_t ey1 = std::min(cell_of(static_cast<float>(std::max(ay, by))), cy1);
            if (ex0 > ex1 || ey0 > ey1) continue;
            // Bounds the work per edge: a box of 64 by 64 cells is still searched, 65 by 64 is
            // not.
            if ((ex1 - ex0 + 1) * (ey1 - ey0 + 1) > 4096) continue;
            for (int64_t cy = ey0; cy <= ey1; ++cy) {
              for (int64_t cx = ex0; cx <= ex1; ++cx) {
                for (int32_t q = head[static_cast<size_t>((cy - cy0) * gw + (cx - cx0))]; q >= 0; q = next[q]) {
                  const double qx = xs[q] - ax, qy = ys[q] - ay;
                  // Position of the neighbour along the edge, 0 at the first end and 1 at the
                  // second. Both ends are excluded. With end motions 0 and 8, a neighbour at s =
                  // 0.25 gets 2.
                  const double s = (qx * ex + qy * ey) / len2;
                  if (!(s > 0.0 && s < 1.0)) continue;
                  const double rx = qx - s * ex, ry = qy - s * ey;
                  const double dist = std::sqrt(rx * rx + ry * ry);
                  if (!(dist < best[q])) continue;
                  best[q] = static_cast<float>(dist);
                  dx[q] = static_cast<float>(dx[ia] + s * (dx[ib] - dx[ia]));
                  dy[q] = static_cast<float>(dy[ia] + s * (dy[ib] - dy[ia]));
                  placed[q] = 1;
                }
              }
            }
          }
        }
      }

      // The others take the mean motion of their triangle's measured
      // vertices, averaged over every triangle that shares the position.
      SumTable table;
      // Twice the number of neighbour vertices keeps the table at most half full, so probe runs
      // stay short.
      table.init(table_size(2 * static_cast<uint64_t>(n3)));
      std::vector<uint8_t> added(nv, 0);
      for (uint32_t i = 0; i < nt; ++i) {
        const size_t b0 = 3 * static_cast<size_t>(i);
        double mx = 0.0, my = 0.0;
        int m = 0;
        for (int v = 0; v < 3; ++v) {
          const uint8_t c = verts[b0 + v].cls;
          if ((c != kFgCamera && c != kFgObject) || std::isnan(dx[b0 + v]) || std::isnan(dy[b0 + v])) continue;
          mx += dx[b0 + v];
          my += dy[b0 + v];
          ++m;
        }
        if (m == 0) continue;
        mx /= m;
        my /= m;
        double spread = 0.0;
        for (int v = 0; v < 3; ++v) {
          const uint8_t c = verts[b0 + v].cls;
          if ((c != kFgCamera && c != kFgObject) || std::isnan(dx[b0 + v]) || std::isnan(dy[b0 + v])) continue;
          const double ex = dx[b0 + v] - mx, ey = dy[b0 + v] - my;
          spread = std::max(spread, ex * ex + ey * ey);
        }
        // Spread is a squared distance from the mean, so this means more than one pixel. Motions
        // of 0 and 4 have mean 2 and spread 4: they disagree, and each neighbour corner fed from
        // this triangle adds one to the guess count.
        const bool disagrees = spread > 1.0;
        for (int v = 0; v < 3; ++v) {
          const size_t n = b0 + v;
          // Vertices already placed on an edge keep that motion, which is better founded than a
          // triangle mean.
          if (verts[n].cls != kFgNeighbour || placed[n] != 0) continue;
          int32_t kx = 0, ky = 0;
          if (!key16(xs[n], &kx) || !key16(ys[n], &ky)) continue;
          SumTable::Slot* s = table.find(kx, ky, true);
          if (s == nullptr) continue;
          s->sx += mx;
          s->sy += my;
          s->n += 1;
          added[n] = 1;
          if (disagrees) guessed += 1;
        }
      }
      // A second pass is needed because a sum is complete after the last triangle has been added.
      // The positions are still unmoved, so the keys match those of the first pass.
      for (size_t n = 0; n < nv; ++n) {
        if (added[n] == 0) continue;
        int32_t kx = 0, ky = 0;
        key16(xs[n], &kx);
        key16(ys[n], &ky);
        const SumTable::Slot* s = table.find(kx, ky, false);
        if (s == nullptr || s->n == 0) continue;
        dx[n] = static_cast<float>(s->sx / s->n);
        dy[n] = static_cast<float>(s->sy / s->n);
      }
    }

    // Seams: vertices at one position of one view move together.
    SumTable seams;
    // Seams are averaged after the neighbours have their motion, so that it takes part in the
    // mean. Six slots per triangle are two per vertex.
    seams.init(table_size(6 * static_cast<uint64_t>(nt)));
    std::vector<uint8_t> in_seam(nv, 0);
    for (size_t n = 0; n < nv; ++n) {
      if (verts[n].cls == kFgUnchanged) continue;
      int32_t kx = 0, ky = 0;
      if (!key16(xs[n], &kx) || !key16(ys[n], &ky)) continue;
      // The view goes into the top byte of the x key, so vertices of two views at the same screen
      // position are summed apart. The lookup below must build the key in exactly the same way.
      kx = static_cast<int32_t>(static_cast<uint32_t>(kx) ^ (static_cast<uint32_t>(static_cast<int32_t>(verts[n].view)) << 24));
      SumTable::Slot* s = seams.find(kx, ky, true);
      if (s == nullptr) continue;
      s->sx += dx[n];
      s->sy += dy[n];
      s->n += 1;
      in_seam[n] = 1;
    }
    for (size_t n = 0; n < nv; ++n) {
      if (in_seam[n] == 0) continue;
      int32_t kx = 0, ky = 0;
      key16(xs[n], &kx);
      key16(ys[n], &ky);
      kx = static_cast<int32_t>(static_cast<uint32_t>(kx) ^ (static_cast<uint32_t>(static_cast<int32_t>(verts[n].view)) << 24));
      const SumTable::Slot* s = seams.find(kx, ky, false);
      if (s == nullptr || s->n == 0) continue;
      // Each vertex of the group gets the same mean, so no gap opens between triangles: motions of
      // 2 and 3 both become 2.5.
      dx[n] = static_cast<float>(s->sx / s->n);
      dy[n] = static_cast<float>(s->sy / s->n);
    }
  } catch (const std::bad_alloc&) {
    // Without scratch memory the neighbour and seam steps are skipped.
  }
  fit->clamped = clamped;
  fit->guessed = guessed;

  for (size_t n = 0; n < nv; ++n) {
    // Small insets (mirrors, maps) stay still.
    if (is_small(verts[n])) dx[n] = dy[n] = 0.0f;
    move_vertex(xs, ys, n, verts[n], fit, views, dx[n], dy[n], margins);
  }
}

// Returns 0 if a corner is NaN, infinite or out of range. Corners before it may then already be
// written, while whole is not, so the outputs count only after a return of 1.
int fg_round_positions(const float xs[3], const float ys[3], int origin_x, int origin_y, int out_x[3], int out_y[3],
                       double exact_x[3], double exact_y[3], int* whole) {
  // 16.16 fixed point of the precise corners must hold the result too.
  constexpr double kLimit = 32767.0;
  int w = 1;
  for (int v = 0; v < 3; ++v) {
    const double x = static_cast<double>(xs[v]) + origin_x, y = static_cast<double>(ys[v]) + origin_y;
    if (!std::isfinite(x) || !std::isfinite(y) || !(std::fabs(x) <= kLimit) || !(std::fabs(y) <= kLimit)) return 0;
    // Halves round towards positive infinity on both sides of zero: 2.5 becomes 3 and -2.5 becomes
    // -2.
    const double rx = std::floor(x + 0.5), ry = std::floor(y + 0.5);
    out_x[v] = static_cast<int>(rx);
    out_y[v] = static_cast<int>(ry);
    exact_x[v] = x;
    exact_y[v] = y;
    if (rx != x || ry != y) w = 0;
  }
  *whole = w;
  return 1;
}

namespace {

bool no_source(const FgPrim& p) { return p.vkey[0] == 0 && p.vkey[1] == 0 && p.vkey[2] == 0; }

}  // namespace

// Writes only the corners of matched pieces that moved, so the caller must fill xs and ys with a's
// positions beforehand.
void fg_hud_lerp(double t, float tol, const FgPrimList* a, const FgPrimList* b, float* xs, float* ys) {
  if (!(t > 0.0 && t < 1.0) || a == nullptr || b == nullptr || a->count == 0) return;
  uint32_t c = 0;
  for (uint32_t i = 0; i < a->count; ++i) {
    const FgPrim& pa = a->items[i];
    if (!no_source(pa)) continue;
    // Partners are matched in drawing order with a short look-ahead.
    int64_t m = -1;
    int seen = 0;
    // The search starts behind the last partner, so no piece of b is used twice and order is kept.
    // Only primitives without a vertex source count towards the eight tried.
    for (uint32_t j = c; j < b->count && seen < 8; ++j) {
      const FgPrim& pb = b->items[j];
      if (!no_source(pb)) continue;
      ++seen;
      if (pb.draw_key == pa.draw_key && pb.view_key == pa.view_key) {
        m = j;
        break;
      }
    }
    if (m < 0) continue;
    const FgPrim& pb = b->items[m];
    bool within = true, moved = false;
    float ddx[3], ddy[3];
    for (int v = 0; v < 3; ++v) {
      ddx[v] = pb.sx[v] - pa.sx[v];
      ddy[v] = pb.sy[v] - pa.sy[v];
      // One corner beyond tol on either axis, or NaN, rejects the whole piece, so a jump is not
      // drawn as a slide.
      if (!(std::fabs(ddx[v]) <= tol) || !(std::fabs(ddy[v]) <= tol)) within = false;
      if (ddx[v] != 0.0f || ddy[v] != 0.0f) moved = true;
    }
    if (within && moved) {
      for (int v = 0; v < 3; ++v) {
        // A corner moving from 10 to 14 stands at 11 for t = 0.25.
        xs[3 * static_cast<size_t>(i) + v] = static_cast<float>(pa.sx[v] + ddx[v] * t);
        ys[3 * static_cast<size_t>(i) + v] = static_cast<float>(pa.sy[v] + ddy[v] * t);
      }
    }
    // The partner is used up even when the move was too large. A piece without any partner leaves
    // the cursor where it was.
    c = static_cast<uint32_t>(m) + 1;
  }
}

void fg_hud_match(const FgPrimList* a, const FgPrimList* b, uint8_t* flags, float tol) {
  if (a == nullptr || flags == nullptr) return;
  std::memset(flags, 0, a->count);
  if (b == nullptr || a->count == 0) return;
  const size_t nv = static_cast<size_t>(a->count) * 3;
  float* xs = static_cast<float*>(std::malloc(nv * sizeof(float)));
  float* ys = static_cast<float*>(std::malloc(nv * sizeof(float)));
  if (xs != nullptr && ys != nullptr) {
    for (uint32_t i = 0; i < a->count; ++i)
      for (int v = 0; v < 3; ++v) {
        xs[3 * static_cast<size_t>(i) + v] = a->items[i].sx[v];
        ys[3 * static_cast<size_t>(i) + v] = a->items[i].sy[v];
      }
    // Runs the interpolation at the midpoint as a matcher: a piece whose corners come back changed
    // has a partner and moved within tol.
    fg_hud_lerp(0.5, tol, a, b, xs, ys);
    for (uint32_t i = 0; i < a->count; ++i) {
      const FgPrim& p = a->items[i];
      const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
      const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
      // Pieces wider or taller than 48 pixels are not flagged.
      if (!(w <= 48.0f && h <= 48.0f)) continue;
      bool differs = false;
      for (int v = 0; v < 3; ++v) {
        const size_t n = 3 * static_cast<size_t>(i) + v;
        if (!(xs[n] == p.sx[v]) || !(ys[n] == p.sy[v])) differs = true;  // NaN counts as different
      }
      flags[i] = differs ? 1 : 0;
    }
  }
  // free accepts null, so one failed allocation needs no separate path; the flags then stay 0.
  std::free(xs);
  std::free(ys);
}

// Here t is the phase and v.t the view's translation. Returns 0 and leaves M and T untouched for a
// view the fit does not hold.
int fg_view_affine(const FgCamFit* fit, int view, float M[9], float T[3], double t) {
  if (fit == nullptr || view < 0 || static_cast<uint32_t>(view) >= fit->view_count || view >= 4) return 0;
  const FgCamView& v = fit->views[view];
  const Mat3 R = quat_mat(v.q[0], v.q[1], v.q[2], v.q[3]);
  const Mat3 m = mul_bt(partial_rotation(v.q, t), R);
  for (int r = 0; r < 3; ++r) {
    double mt = 0.0;
    for (int c = 0; c < 3; ++c) {
      M[3 * r + c] = static_cast<float>(m.m[r][c]);
      mt += m.m[r][c] * v.t[c];
    }
    // Expands M (p - v.t) + t v.t into M p + T, the path own_displacement uses for camera
    // vertices.
    T[r] = static_cast<float>(t * v.t[r] - mt);
  }
  return 1;
}

// Answers 1 when all three corners are object vertices with a view and at least one lies away from
// where camera motion alone would have put it.
int fg_moves_alone(const FgPrimList* prims, const FgCamFit* fit, const FgCamVert* verts, uint32_t i) {
  if (prims == nullptr || fit == nullptr || verts == nullptr || i >= prims->count) return 0;
  const FgCamVert* tv = verts + 3 * static_cast<size_t>(i);
  for (int v = 0; v < 3; ++v)
    if (tv[v].cls != kFgObject || tv[v].view < 0) return 0;
  const FgPrim& p = prims->items[i];
  for (int v = 0; v < 3; ++v) {
    float M[9], T[3];
    // t = 0 takes the newer point back to where the camera alone would put it.
    if (fg_view_affine(fit, tv[v].view, M, T, 0.0) == 0) continue;
    double d2 = 0.0;
    for (int r = 0; r < 3; ++r) {
      const double x = static_cast<double>(M[3 * r]) * p.pos[v][0] + static_cast<double>(M[3 * r + 1]) * p.pos[v][1] +
                       static_cast<double>(M[3 * r + 2]) * p.pos[v][2] + T[r] - tv[v].other[r];
      d2 += x * x;
    }
    // The tolerance grows with depth: at depth 999 it is 40 units, so a gap of 50 counts as own
    // motion and one of 30 does not.
    const double lim = 0.04 * (std::fabs(static_cast<double>(p.pos[v][2])) + 1.0);
    if (std::sqrt(d2) > lim) return 1;
  }
  return 0;
}
