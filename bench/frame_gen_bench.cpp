// Frame generation's camera fit plus vertex placement for captured frames of
// 2,000 and 10,000 triangles, against 85 % of a 60 Hz frame (14.17 ms): the
// share of the budget a generated frame's fit would take.
#include <benchmark/benchmark.h>

#include <vector>

#include "render/gl/frame_gen.h"
#include "tests/framegen/fg_scene.h"

namespace {

constexpr double kBudgetS = 0.85 / 60.0;

void BM_FitAndPlace(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // A moving camera over n sources; one in 50 moves by itself, and every
  // tenth triangle has a vertex without a source (placed from neighbours).
  const std::vector<fgscene::Pt> pa = fgscene::points(n, 17);
  const double axis[3] = {0, 1, 0}, t[3] = {12, -3, 25};
  std::vector<fgscene::Pt> pb;
  for (int i = 0; i < n; ++i) {
    fgscene::Pt p = fgscene::move(pa[i], axis, 0.03, t);
    if (i % 50 == 0) p.x += 15;
    pb.push_back(p);
  }
  fgscene::List a, b;
  fgscene::add_strip(&a, pa, n, 1, 1, fgscene::kFull);
  fgscene::add_strip(&b, pb, n, 1, 1, fgscene::kFull);
  for (uint32_t i = 0; i < b.l.count; i += 10) b.l.items[i].vkey[1] = 0;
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
