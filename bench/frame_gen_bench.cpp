// Frame generation's camera fit plus vertex placement for captured frames of
// 2,000 and 10,000 triangles, against 85 % of a 60 Hz frame (14.17 ms): the
// share of that budget (budget_share) one fit and placement take.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "render/gl/frame_gen.h"
#include "tests/framegen/fg_scene.h"

namespace {

constexpr double kBudgetS = 0.85 / 60.0;

// A terrain-like mesh of about n triangles over a grid of sources in view
// space (small triangles, shared vertices, as a game draws them), seen by a
// camera that turns and moves; one source in 50 moves by itself and every
// tenth triangle has a vertex without a source (placed from neighbours).
void mesh(int n, const double axis[3], double angle, const double t[3], fgscene::List* a, fgscene::List* b) {
  int cols = 2;
  while (2 * cols * cols < n) ++cols;
  const int rows = (n + 2 * cols - 1) / (2 * cols);
  std::vector<fgscene::Pt> pa, pb;
  for (int r = 0; r <= rows; ++r)
    for (int c = 0; c <= cols; ++c) {
      const fgscene::Pt p{(c - cols / 2.0) * 900.0 / cols, (r - rows / 2.0) * 700.0 / rows,
                          1000.0 + 60.0 * std::sin(0.3 * c) + 40.0 * std::cos(0.2 * r)};
      pa.push_back(p);
      fgscene::Pt q = fgscene::move(p, axis, angle, t);
      if ((r * (cols + 1) + c) % 50 == 0) q.x += 15;
      pb.push_back(q);
    }
  int made = 0;
  for (int r = 0; r < rows && made < n; ++r)
    for (int c = 0; c < cols && made < n; ++c)
      for (int half = 0; half < 2 && made < n; ++half, ++made) {
        const int i0 = r * (cols + 1) + c, i1 = i0 + 1, i2 = i0 + cols + 1, i3 = i2 + 1;
        const int idx[3] = {half == 0 ? i0 : i1, half == 0 ? i1 : i3, half == 0 ? i2 : i2};
        const fgscene::Pt* qa[3] = {&pa[idx[0]], &pa[idx[1]], &pa[idx[2]]};
        const fgscene::Pt* qb[3] = {&pb[idx[0]], &pb[idx[1]], &pb[idx[2]]};
        uint32_t keys[3] = {1u + idx[0], 1u + idx[1], 1u + idx[2]};
        a->add(fgscene::tri(qa, keys, 1, fgscene::kFull));
        if (made % 10 == 0) keys[1] = 0;
        b->add(fgscene::tri(qb, keys, 1, fgscene::kFull));
      }
}

void BM_FitAndPlace(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const double axis[3] = {0, 1, 0}, t[3] = {12, -3, 25};
  fgscene::List a, b;
  mesh(n, axis, 0.03, t, &a, &b);
  FgCamConfig cfg;
  fg_cam_defaults(&cfg);
  FgCamFit fit{};
  std::vector<FgCamVert> verts(static_cast<size_t>(n) * 3);
  std::vector<float> xs(static_cast<size_t>(n) * 3), ys(static_cast<size_t>(n) * 3);
  float margins[16];
  int ok = 0;
  for (auto _ : state) {
    ok = fg_cam_fit(&a.l, &b.l, &cfg, &fit, verts.data());
    fg_cam_place(&b.l, &fit, verts.data(), xs.data(), ys.data(), margins, 0.5);
    benchmark::DoNotOptimize(xs.data());
  }
  state.counters["fit_ok"] = ok;
  state.counters["inliers"] = fit.views[0].inliers;
  state.counters["neighbours"] = fit.n_neighbour;
  state.counters["budget_share"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBudgetS, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FitAndPlace)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
