// The camera fit of frame generation: the same source vertex is found in two
// captured frames, a rigid motion of view space is fitted to those pairs by
// random consensus and refinement, and every vertex of the second frame is
// classified (camera, object, neighbour, unchanged).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "render/gl/frame_gen.h"

// Finds how the camera moved between two recorded triangle lists and labels the second list's
// vertices by how they move. Triangles collect in a growable list; fg_cam_fit then splits the
// second list into at most four views and runs fit_view on each, which gathers sorted sources from
// both lists, pairs them by key, searches for a rigid motion and tests it against the configured
// limits. Vertex entries are written only after a view passes those tests, and a last pass over
// whole triangles settles the vertices that could not be measured. The sort order of src_cmp is
// shared by gathering, pairing and classification, so the three must change together.
void fg_prims_reset(FgPrimList* list) { list->count = 0; }

// Leaves the list empty with capacity 0, so it can be freed again or filled anew.
void fg_prims_free(FgPrimList* list) {
  std::free(list->items);
  list->items = nullptr;
  list->count = 0;
  list->capacity = 0;
}

// Returns 0 with the list unchanged when it cannot grow. Growth may move the array, so pointers
// into items do not survive a call, and tri must not point into the same list.
int fg_prims_add(FgPrimList* list, const FgPrim* tri) {
  if (list->count >= list->capacity) {
    const uint32_t cap = list->capacity == 0 ? 1024u : list->capacity * 2u;
    // Capacity runs 1024, 2048 and so on; doubling 2^31 wraps to 0, which this test turns into a
    // failure instead of a tiny reallocation.
    if (cap <= list->capacity) return 0;
    void* p = std::realloc(list->items, static_cast<size_t>(cap) * sizeof(FgPrim));
    // A failed realloc leaves the old block valid, so items is replaced only after this check.
    if (p == nullptr) return 0;
    list->items = static_cast<FgPrim*>(p);
    list->capacity = cap;
  }
  list->items[list->count++] = *tri;
  return 1;
}

// Bytes are taken by shifting, so the result does not depend on the machine's byte order:
// 0x01020304 enters as 04, 03, 02, 01. With n 0 the seed comes back, and passing one result as the
// next seed equals hashing the joined words.
uint32_t fg_hash(uint32_t seed, const uint32_t* words, uint32_t n) {
  uint32_t h = seed;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t w = words[i];
    for (int b = 0; b < 4; ++b) {
      h ^= w & 0xFFu;
      h *= 16777619u;
      w >>= 8;
    }
  }
  return h;
}

// With these values a view of 100 pairs needs 50 inliers, while one of 30 pairs needs 24, because
// min_count outweighs the half. With partial 0, one failed significant view fails the whole fit.
void fg_cam_defaults(FgCamConfig* config) {
  config->iterations = 64;
  config->tolerance = 1.0f;
  config->min_inlier_frac = 0.5f;
  config->min_count = 24;
  config->max_turn = 0.35f;
  config->max_move = 0.5f;
  config->object_tolerance = 0.25f;
  config->partial = 0;
  config->small_views = 0;
}

namespace {

// Two floats order equal only when equal (and so both ordered); an unordered
// pair orders the left one after.
int float_cmp(float a, float b) {
  if (a == b) return 0;
  if (a < b) return -1;
  return 1;
}

}  // namespace

// The key is compared first so that sources with equal keys lie side by side, which the binary
// search in fit_view relies on. The scale takes no part, so a lookup may pass any scale.
int src_cmp(const FgSrc* a, const FgSrc* b) {
  if (a->key != b->key) return a->key < b->key ? -1 : 1;
  int c = float_cmp(a->x, b->x);
  if (c != 0) return c;
  c = float_cmp(a->y, b->y);
  if (c != 0) return c;
  return float_cmp(a->z, b->z);
}

// Sources with the same key but different positions are all kept; only exact repeats of key and
// position collapse. Vertices with key 0 have no identity and are left out.
uint32_t gather(const FgPrimList* list, uint32_t view_key, FgSrc* out) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < list->count; ++i) {
    const FgPrim& p = list->items[i];
    if (p.view_key != view_key) continue;
    for (int v = 0; v < 3; ++v)
      if (p.vkey[v] != 0) out[n++] = FgSrc{p.vkey[v], p.pos[v][0], p.pos[v][1], p.pos[v][2], p.scale[v]};
  }
  // A merge sort: it stays within bounds even when NaN makes the order inconsistent.
  std::stable_sort(out, out + n, [](const FgSrc& a, const FgSrc& b) { return src_cmp(&a, &b) < 0; });
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (kept > 0 && src_cmp(&out[kept - 1], &out[i]) == 0) continue;  // the first one's scale stays
    out[kept++] = out[i];
  }
  return kept;
}

namespace {

// Needs a unit quaternion, since nothing is normalised here. For example (0.7071, 0, 0, 0.7071)
// gives R[1][0] = 1 and R[0][0] = 0, a quarter turn taking x to y.
void quat_matrix(const double q[4], double R[3][3]) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  R[0][0] = 1 - 2 * (y * y + z * z);
  R[0][1] = 2 * (x * y - w * z);
  R[0][2] = 2 * (x * z + w * y);
  R[1][0] = 2 * (x * y + w * z);
  R[1][1] = 1 - 2 * (x * x + z * z);
  R[1][2] = 2 * (y * z - w * x);
  R[2][0] = 2 * (x * z - w * y);
  R[2][1] = 2 * (y * z + w * x);
  R[2][2] = 1 - 2 * (x * x + y * y);
}

}  // namespace

// Least-squares rotation by Horn's quaternion method, then the translation that joins the
// centroids. A single pair, or points that all coincide, gives the identity rotation: (0,0,0) onto
// (5,0,0) yields translation (5,0,0).
int fit_rigid(const float* a, const float* b, const uint32_t* idx, uint32_t n, double out[7]) {
  if (n == 0) return 0;
  double ca[3] = {0, 0, 0}, cb[3] = {0, 0, 0};
  for (uint32_t i = 0; i < n; ++i) {
    const float* pa = a + 3 * static_cast<size_t>(idx[i]);
    const float* pb = b + 3 * static_cast<size_t>(idx[i]);
    for (int k = 0; k < 3; ++k) {
      ca[k] += pa[k];
      cb[k] += pb[k];
    }
  }
  for (int k = 0; k < 3; ++k) {
    ca[k] /= n;
    cb[k] /= n;
  }
  // S correlates the centred a points (rows) with the centred b points (columns). Swapping the two
  // would give the inverse rotation.
  double S[3][3] = {};
  for (uint32_t i = 0; i < n; ++i) {
    const float* pa = a + 3 * static_cast<size_t>(idx[i]);
    const float* pb = b + 3 * static_cast<size_t>(idx[i]);
    const double da[3] = {pa[0] - ca[0], pa[1] - ca[1], pa[2] - ca[2]};
    const double db[3] = {pb[0] - cb[0], pb[1] - cb[1], pb[2] - cb[2]};
    for (int u = 0; u < 3; ++u)
      for (int v = 0; v < 3; ++v) S[u][v] += da[u] * db[v];
  }
  const double Sxx = S[0][0], Sxy = S[0][1], Sxz = S[0][2];
  const double Syx = S[1][0], Syy = S[1][1], Syz = S[1][2];
  const double Szx = S[2][0], Szy = S[2][1], Szz = S[2][2];
  double N[4][4] = {
      {Sxx + Syy + Szz, Syz - Szy, Szx - Sxz, Sxy - Syx},
      {Syz - Szy, Sxx - Syy - Szz, Sxy + Syx, Szx + Sxz},
      {Szx - Sxz, Sxy + Syx, -Sxx + Syy - Szz, Syz + Szy},
      {Sxy - Syx, Szx + Sxz, Syz + Szy, -Sxx - Syy + Szz},
  };
  double V[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  // Cyclic Jacobi: the eigenvector of N's largest eigenvalue is the rotation.
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = 0.0;
    for (int p = 0; p < 4; ++p)
      for (int q = p + 1; q < 4; ++q) off += N[p][q] * N[p][q];
    if (off < 1e-30) break;
    for (int p = 0; p < 4; ++p) {
      for (int q = p + 1; q < 4; ++q) {
        if (std::fabs(N[p][q]) < 1e-300) continue;
        // Picks the rotation that makes N[p][q] zero, using the smaller of the two possible
        // angles. Equal diagonal entries give theta 0, t 1 and so a turn of 45 degrees.
        const double theta = (N[q][q] - N[p][p]) / (2.0 * N[p][q]);
        const double sign = theta < 0.0 ? -1.0 : 1.0;
        const double t = sign / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (int k = 0; k < 4; ++k) {
          const double kp = N[k][p], kq = N[k][q];
          N[k][p] = c * kp - s * kq;
          N[k][q] = s * kp + c * kq;
        }
        for (int k = 0; k < 4; ++k) {
          const double pk = N[p][k], qk = N[q][k];
          N[p][k] = c * pk - s * qk;
          N[q][k] = s * pk + c * qk;
        }
        // V collects the same rotations, so its column k stays the eigenvector that belongs to
        // N[k][k].
        for (int k = 0; k < 4; ++k) {
          const double kp = V[k][p], kq = V[k][q];
          V[k][p] = c * kp - s * kq;
          V[k][q] = s * kp + c * kq;
        }
      }
    }
  }
  int best = 0;
  for (int k = 1; k < 4; ++k)
    if (N[k][k] > N[best][best]) best = k;
  double q[4] = {V[0][best], V[1][best], V[2][best], V[3][best]};
  const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // Written as a negated comparison so that a NaN from bad input positions fails here too.
  if (!(len > 0.0)) return 0;
  for (double& c : q) c /= len;
  // q and -q describe the same rotation; the sign with w >= 0 is chosen so that each result has
  // one form.
  if (q[0] < 0.0)
    for (double& c : q) c = -c;
  double R[3][3];
  quat_matrix(q, R);
  for (int k = 0; k < 4; ++k) out[k] = q[k];
  for (int r = 0; r < 3; ++r) out[4 + r] = cb[r] - (R[r][0] * ca[0] + R[r][1] * ca[1] + R[r][2] * ca[2]);
  return 1;
}

namespace {

struct Pair {
  float a[3];
  float b[3];
  float scale;
  uint32_t bsrc;  // index among the gathered B sources
};

// R is the matrix of q, kept so that testing many pairs does not rebuild it. model_from sets both
// together; changing q alone would leave R stale.
struct Model {
  double q[4];
  double t[3];
  double R[3][3];
};

void model_from(const double out[7], Model* m) {
  for (int k = 0; k < 4; ++k) m->q[k] = out[k];
  for (int k = 0; k < 3; ++k) m->t[k] = out[4 + k];
  quat_matrix(m->q, m->R);
}

// Measures the full view-space distance, so an error in depth counts like one across the screen.
// At depth 1000 with scale 500, a tolerance of 1 pixel allows 2 units. The floors of 1 keep the
// limit usable near depth 0 and avoid dividing by a zero scale.
bool is_inlier(const Model& m, const Pair& p, float tolerance) {
  double d2 = 0.0;
  for (int r = 0; r < 3; ++r) {
    const double v = m.R[r][0] * p.a[0] + m.R[r][1] * p.a[1] + m.R[r][2] * p.a[2] + m.t[r] - p.b[r];
    d2 += v * v;
  }
  // The tolerance in pixels as view-space units at b's depth.
  const double tol = static_cast<double>(tolerance) * std::max(std::fabs(static_cast<double>(p.b[2])), 1.0) /
                     std::max(static_cast<double>(p.scale), 1.0);
  return d2 < tol * tol;
}

double dist2(const float* a, const float* b) {
  double d = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double v = static_cast<double>(a[k]) - static_cast<double>(b[k]);
    d += v * v;
  }
  return d;
}

// Indices of the pairs marked as inliers.
uint32_t inlier_indices(const std::vector<uint8_t>& inl, std::vector<uint32_t>* idx) {
  idx->clear();
  for (uint32_t i = 0; i < inl.size(); ++i)
    if (inl[i] != 0) idx->push_back(i);
  return static_cast<uint32_t>(idx->size());
}

// Shared by successive views so the buffers keep their memory. asrc and bsrc may be longer than
// what gather filled, so loops must stop at na and nb, not at size().
struct ViewScratch {
  std::vector<FgSrc> asrc, bsrc;
  std::vector<Pair> pairs;
  std::vector<float> pa, pb;
  std::vector<uint8_t> inlier;
  std::vector<uint32_t> idx;
};

// Fits one view; returns its reason on failure, nullptr when ok.
const char* fit_view(const FgPrimList* a, const FgPrimList* b, const FgCamConfig* cfg, uint32_t vi, FgCamView* view,
                     FgCamVert* verts, ViewScratch* s) {
  const uint32_t key = view->view_key;
  for (uint32_t i = 0; i < b->count; ++i) {
    if (b->items[i].view_key == key) {
      for (int k = 0; k < 4; ++k) view->area[k] = b->items[i].area[k];
      break;
    }
  }
  // gather writes through a plain pointer, so there must be room for three sources per triangle
  // beforehand.
  s->asrc.resize(static_cast<size_t>(a->count) * 3);
  s->bsrc.resize(static_cast<size_t>(b->count) * 3);
  const uint32_t na = gather(a, key, s->asrc.data());
  const uint32_t nb = gather(b, key, s->bsrc.data());
  view->vertices = nb;

  // Pairs: the nearest A source with the same key, unless a second one is
  // nearly as near (the match would be a guess).
  s->pairs.clear();
  for (uint32_t j = 0; j < nb; ++j) {
    const FgSrc& bs = s->bsrc[j];
    // Finds the first A source whose key is not below bs.key; the scan that follows covers the run
    // of equal keys.
    uint32_t lo = 0, hi = na;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (s->asrc[mid].key < bs.key)
        lo = mid + 1;
      else
        hi = mid;
    }
    const float bp[3] = {bs.x, bs.y, bs.z};
    int64_t best = -1;
    double d1 = HUGE_VAL, d2 = HUGE_VAL;
    uint32_t found = 0;
    for (uint32_t k = lo; k < na && s->asrc[k].key == bs.key; ++k) {
      const float ap[3] = {s->asrc[k].x, s->asrc[k].y, s->asrc[k].z};
      const double d = std::sqrt(dist2(ap, bp));
      ++found;
      if (best < 0 || d < d1) {
        d2 = d1;
        d1 = d;
        best = k;
      } else if (d < d2) {
        d2 = d;
      }
    }
    if (best < 0) continue;
    // Distances 2 and 5 pass because 2 <= 2.5, while 3 and 5 are dropped. A lone candidate is
    // accepted at any distance and left to the consensus to reject.
    if (found > 1 && !(d1 <= 0.5 * d2)) continue;
    const FgSrc& as = s->asrc[static_cast<size_t>(best)];
    // Pairs are added in rising j, so bsrc is strictly increasing; the binary search during
    // classification depends on it. Several B sources may share one A source.
    s->pairs.push_back(Pair{{as.x, as.y, as.z}, {bs.x, bs.y, bs.z}, bs.scale, j});
  }
  const uint32_t np = static_cast<uint32_t>(s->pairs.size());
  view->pairs = np;
  if (np < cfg->min_count) return "few pairs";
  if (cfg->iterations < 1) return "no consistent camera";

  s->pa.resize(static_cast<size_t>(np) * 3);
  s->pb.resize(static_cast<size_t>(np) * 3);
  for (uint32_t i = 0; i < np; ++i)
    for (int k = 0; k < 3; ++k) {
      s->pa[3 * i + k] = s->pairs[i].a[k];
      s->pb[3 * i + k] = s->pairs[i].b[k];
    }

  // Random consensus with a fixed generator: the same frames give the same fit.
  uint32_t state = np ^ 0x9E3779B9u;
  Model best{};
  uint32_t best_count = 0;
  double out[7];
  for (uint32_t it = 0; it < cfg->iterations; ++it) {
    uint32_t pick[3];
    for (uint32_t& p : pick) {
      state = state * 1664525u + 1013904223u;
      // The low bits of such a generator repeat with short periods, so they are shifted out before
      // the modulo.
      p = (state >> 8) % np;
    }
    // Three different pairs are needed to fix a rotation. A repeated pick still uses up its
    // iteration, so fewer models than iterations may be tested.
    if (pick[0] == pick[1] || pick[0] == pick[2] || pick[1] == pick[2]) continue;
    if (fit_rigid(s->pa.data(), s->pb.data(), pick, 3, out) == 0) continue;
    Model m;
    model_from(out, &m);
    uint32_t count = 0;
    for (uint32_t i = 0; i < np; ++i) count += is_inlier(m, s->pairs[i], cfg->tolerance) ? 1u : 0u;
    // On a tie the earlier model stays.
    if (count > best_count) {
      best_count = count;
      best = m;
    }
  }
  if (best_count < 3) return "no consistent camera";

  // Refinement: refit on all inliers, twice.
  s->inlier.assign(np, 0);
  auto mark = [&](const Model& m) {
    for (uint32_t i = 0; i < np; ++i) s->inlier[i] = is_inlier(m, s->pairs[i], cfg->tolerance) ? 1 : 0;
  };
  // Each refit works on the flags of the model before it, so marking has to come first. If a refit
  // fails, the previous model is kept.
  mark(best);
  if (inlier_indices(s->inlier, &s->idx) >= 3 &&
      fit_rigid(s->pa.data(), s->pb.data(), s->idx.data(), static_cast<uint32_t>(s->idx.size()), out) != 0)
    model_from(out, &best);
  mark(best);
  if (inlier_indices(s->inlier, &s->idx) > 2 &&
      fit_rigid(s->pa.data(), s->pb.data(), s->idx.data(), static_cast<uint32_t>(s->idx.size()), out) != 0)
    model_from(out, &best);
  // Marks once more so the flags belong to the final model; both the inlier count and the
  // classification below read them.
  mark(best);
  uint32_t inliers = 0;
  for (uint32_t i = 0; i < np; ++i) inliers += s->inlier[i];
  view->inliers = inliers;
  for (int k = 0; k < 4; ++k) view->q[k] = best.q[k];
  for (int k = 0; k < 3; ++k) view->t[k] = best.t[k];

  // Median depth of the view from a 64-bin histogram of B's sources.
  double median = 0.0;
  if (nb > 0) {
    double zmin = s->bsrc[0].z, zmax = s->bsrc[0].z;
    for (uint32_t j = 1; j < nb; ++j) {
      zmin = std::min(zmin, static_cast<double>(s->bsrc[j].z));
      zmax = std::max(zmax, static_cast<double>(s->bsrc[j].z));
    }
    if (zmin != zmax && std::isfinite(zmin) && std::isfinite(zmax)) {
      uint32_t bins[64] = {};
      for (uint32_t j = 0; j < nb; ++j) {
        // The factor just under 64 puts the deepest source in bin 63 rather than one past the end.
        // NaN depths fall into bin 0, since converting NaN to int is undefined.
        const double f = std::floor((s->bsrc[j].z - zmin) / (zmax - zmin) * 63.999);
        const int bin = f >= 0.0 && f < 64.0 ? static_cast<int>(f) : (f >= 64.0 ? 63 : 0);
        bins[bin] += 1;
      }
      uint32_t run = 0;
      int at = 63;
      for (int k = 0; k < 64; ++k) {
        run += bins[k];
        // Stops at the first bin where at least half the sources are reached, and takes that bin's
        // centre. Depths from 0 to 6400 with bin 20 give 6400 * 20.5 / 64 = 2050.
        if (2 * static_cast<uint64_t>(run) >= nb) {
          at = k;
          break;
        }
      }
      median = zmin + (zmax - zmin) * (at + 0.5) / 64.0;
    } else {
      median = zmin;
    }
  }

  // A unit quaternion holds the cosine of half the angle in w. Rounding can push w slightly above
  // 1, where acos would return NaN, hence the cap.
  const double turn = 2.0 * std::acos(std::min(std::fabs(view->q[0]), 1.0));
  const double move = std::sqrt(view->t[0] * view->t[0] + view->t[1] * view->t[1] + view->t[2] * view->t[2]);
  if (static_cast<double>(inliers) < static_cast<double>(np) * cfg->min_inlier_frac || inliers < cfg->min_count)
    return "few inliers";
  if (turn > cfg->max_turn) return "camera turned too far";
  if (median > 0.0 && move > median * cfg->max_move) return "camera moved too far";

  // Classify the view's vertices: with the camera, or moving by themselves
  // when their pair disagrees with the camera but stays near its old place.
  for (uint32_t i = 0; i < b->count; ++i) {
    const FgPrim& p = b->items[i];
    if (p.view_key != key) continue;
    for (int v = 0; v < 3; ++v) {
      if (p.vkey[v] == 0) continue;
      FgCamVert& cv = verts[3 * static_cast<size_t>(i) + v];
      // Every vertex with a key starts as moving with the camera; without a pair it keeps this
      // class and paired stays 0.
      cv.cls = kFgCamera;
      cv.view = static_cast<int8_t>(vi);
      const FgSrc probe{p.vkey[v], p.pos[v][0], p.pos[v][1], p.pos[v][2], 0.0f};
      uint32_t lo = 0, hi = np;
      while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (src_cmp(&s->bsrc[s->pairs[mid].bsrc], &probe) < 0)
          lo = mid + 1;
        else
          hi = mid;
      }
      // No match means this source was dropped during pairing, for lack of a candidate or because
      // two were too close to tell apart.
      if (lo >= np || src_cmp(&s->bsrc[s->pairs[lo].bsrc], &probe) != 0) continue;
      cv.paired = 1;
      const Pair& pr = s->pairs[lo];
      const double d = std::sqrt(dist2(pr.a, pr.b));
      // At depth 1000 with object_tolerance 0.25 the limit is 251 units. An outlier that lies
      // farther away is taken for a wrong match and stays with the camera.
      if (s->inlier[lo] == 0 && d < cfg->object_tolerance * std::fabs(static_cast<double>(pr.b[2])) + 1.0) {
        cv.cls = kFgObject;
        for (int k = 0; k < 3; ++k) cv.other[k] = pr.a[k];
      }
    }
  }
  return nullptr;
}

// View -1 means that no view applies, so it must be tested before it is used as an index.
void clear_verts(FgCamVert* verts, uint32_t n_tri) {
  for (size_t i = 0; i < static_cast<size_t>(n_tri) * 3; ++i) verts[i] = FgCamVert{kFgUnchanged, -1, 0, {0, 0, 0}};
}

}  // namespace

// Works in order: reset the outputs, list the views, fit each one, judge the failures, then settle
// and count the classes. The class counts are filled only on success.
int fg_cam_fit(const FgPrimList* a, const FgPrimList* b, const FgCamConfig* config, FgCamFit* fit, FgCamVert* verts) {
  *fit = FgCamFit{};
  fit->small_views = static_cast<int32_t>(config->small_views);
  fit->tri_count = b->count;
  clear_verts(verts, b->count);
  if (b->count == 0) {
    fit->reason = "no projections";
    return 0;
  }

  uint32_t view_tris[4] = {};
  for (uint32_t i = 0; i < b->count; ++i) {
    const FgPrim& p = b->items[i];
    // A triangle without any vertex key offers nothing to match, so it neither opens a view nor
    // adds to one's triangle count.
    if (p.vkey[0] == 0 && p.vkey[1] == 0 && p.vkey[2] == 0) continue;
    uint32_t k = 0;
    while (k < fit->view_count && fit->views[k].view_key != p.view_key) ++k;
    if (k == fit->view_count) {
      // views has four entries, so a fifth distinct key ends the whole fit rather than dropping a
      // view.
      if (fit->view_count == 4) {
        fit->reason = "too many views";
        return 0;
      }
      fit->views[k] = FgCamView{};
      fit->views[k].view_key = p.view_key;
      fit->view_count += 1;
    }
    view_tris[k] += 1;
  }
  if (fit->view_count == 0) {
    fit->reason = "no projections";
    return 0;
  }

  bool failed = false;
  bool any_ok = false;
  ViewScratch scratch;  // per-view scratch, freed before return
  for (uint32_t k = 0; k < fit->view_count; ++k) {
    FgCamView* view = &fit->views[k];
    const char* why;
    try {
      why = fit_view(a, b, config, k, view, verts, &scratch);
    } catch (const std::bad_alloc&) {
      // Running out of memory counts as an ordinary failure of this view, so the exception does
      // not reach the caller and later views are still tried.
      why = "out of memory";
    }
    if (why == nullptr) {
      view->ok = 1;
      any_ok = true;
      continue;
    }
    view->reason = why;
    // Only a view with enough triangles to matter fails the whole fit.
    if (view_tris[k] >= config->min_count) {
      // Keeps the reason of the first significant failure. It remains set when a partial fit is
      // accepted, so success must be read from ok, not from an empty reason.
      if (!failed) fit->reason = why;
      failed = true;
    }
  }

  const size_t nv = static_cast<size_t>(b->count) * 3;
  if (failed) {
    if (config->partial != 0 && any_ok) {
      for (size_t i = 0; i < nv; ++i) {
        const int8_t v = verts[i].view;
        if (v >= 0 && fit->views[v].ok == 0) verts[i] = FgCamVert{kFgUnchanged, -1, 0, {0, 0, 0}};
      }
    } else {
      // Only the class is reset here; view, paired and other may still hold values, so readers
      // must go by cls first.
      for (size_t i = 0; i < nv; ++i) verts[i].cls = kFgUnchanged;
      fit->ok = 0;
      return 0;
    }
  }
  fit->ok = 1;

  for (uint32_t i = 0; i < b->count; ++i) {
    FgCamVert* tv = &verts[3 * static_cast<size_t>(i)];
    // Unmeasured camera vertices of a triangle that moves by itself follow
    // their neighbours instead of the camera.
    if (tv[0].cls == kFgObject || tv[1].cls == kFgObject || tv[2].cls == kFgObject)
      for (int v = 0; v < 3; ++v)
        if (tv[v].cls == kFgCamera && tv[v].paired == 0) tv[v].cls = kFgNeighbour;
    // Counted after the step above, which changes classes but never clears one. With none
    // classified there is no neighbour to follow, and with three there is nothing to fill.
    int classified = 0;
    for (int v = 0; v < 3; ++v) classified += tv[v].cls != kFgUnchanged ? 1 : 0;
    if (classified == 1 || classified == 2) {
      const FgPrim& p = b->items[i];
      for (int v = 0; v < 3; ++v) {
        // Only vertices without a key are filled in. With keys 7, 0, 9 and both keyed vertices on
        // the camera, the middle one becomes a neighbour and takes its view from vertex 2.
        if (tv[v].cls != kFgUnchanged || p.vkey[v] != 0) continue;
        tv[v].cls = kFgNeighbour;
        tv[v].view = tv[2].view >= 0 ? tv[2].view : (tv[1].view >= 0 ? tv[1].view : tv[0].view);
      }
    }
  }
  // Counting comes last, after all reclassification, so the four totals add up to three per
  // triangle.
  for (size_t i = 0; i < nv; ++i) {
    switch (verts[i].cls) {
      case kFgCamera: fit->n_camera += 1; break;
      case kFgObject: fit->n_object += 1; break;
      case kFgNeighbour: fit->n_neighbour += 1; break;
      default: fit->n_unchanged += 1; break;
    }
  }
  return 1;
}
