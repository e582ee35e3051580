// Native overlay libraries against the interpreter: the overlay game (two
// overlays copied into RAM at run time and called often) run interpreted,
// then with its overlays served by native libraries from a temporary cache,
// and the same overlay C compiled for the host. Also the cost of one native
// dispatch on the fast path (valid candidate, unchanged pages).
//
// usage: velk_bench_overlay [overlay_game_bench.exe] [repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_clock.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_generated.h"
#include "interp/overlay_loader.h"
#include "tests/guest/runner/guest_runner.h"
#include "tests/native/overlay_game_cache.h"
#include "tests/support/disc_builder.h"

extern "C" {
#include "tests/guest/overlay_game_ov1.c"
#include "tests/guest/overlay_game_ov2.c"
}

namespace {

volatile u32 g_host_calls = 0;
u32 host_game_cb(u32 x) {
  g_host_calls = g_host_calls + 1;
  return (x >> 7) + 3;
}

struct Best {
  double seconds = 1e9;
  guest_runner::Result result;
};

bool run_best(const std::string& path, int repeats, Best* best) {
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    guest_runner::Result res = guest_runner::run_file(path, ~0ull, false);
    const double s = seconds_since(t0);
    if (res.exit_code != 0 || !res.error.empty()) {
      std::fprintf(stderr, "run failed (%d): %s\n", res.exit_code, res.error.c_str());
      return false;
    }
    if (s < best->seconds) {
      best->seconds = s;
      best->result = res;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : VELK_OVERLAY_GAME_BENCH;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  g_psx_cps_mode = 1;  // generated code is in the continuation-passing form

  Best interp;
  if (!run_best(path, repeats, &interp)) return 1;

  disc_builder::TempDir tmp;
  const std::string root = overlay_game_cache::lay_out(tmp.path() / "cache", 0x1234u);
  overlay_loader_init(root.c_str(), "GAME", 0x1234u);
  Best native;
  if (!run_best(path, repeats, &native)) return 1;
  if (native.result.output != interp.result.output || native.result.cycles != interp.result.cycles) {
    std::fprintf(stderr, "native run differs from the interpreted run\n");
    return 1;
  }

  // The same overlay C compiled for the host, with the game's rounds.
  double host_best = 1e9;
  volatile u32 sink = 0;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    u32 total = 0;
    for (u32 round = 0; round < 4096; ++round) total += ov1_main(64 + (round & 15), host_game_cb, ov2_main);
    sink = sink + total;
    const double s = seconds_since(t0);
    if (s < host_best) host_best = s;
  }

  // One native dispatch on the fast path: the second overlay's function,
  // valid and unchanged, called again and again.
  CPUState* ctx = const_cast<CPUState*>(guest_runner::last_context());
  const int n = 2000000;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    ctx->gpr[4] = uint32_t(i);
    ctx->gpr[31] = 0x80010000u;
    overlay_loader_dispatch(ctx, 0x80110000u);
  }
  const double per_dispatch = seconds_since(t0) / n;

  const double insns = double(interp.result.insns);
  const double cycles = double(interp.result.cycles);
  std::printf("workload: overlay game, 4096 rounds (best of %d runs); %llu guest instructions, %llu guest cycles\n",
              repeats, static_cast<unsigned long long>(interp.result.insns),
              static_cast<unsigned long long>(interp.result.cycles));
  std::printf("interpreted: %.3f s, %.1f M guest instructions/s, %.2f x console speed\n", interp.seconds,
              insns / interp.seconds / 1e6, cycles / interp.seconds / 33868800.0);
  std::printf("native overlays: %.3f s, %.1f M guest instructions/s, %.2f x console speed (%llu still interpreted)\n",
              native.seconds, insns / native.seconds / 1e6, cycles / native.seconds / 33868800.0,
              static_cast<unsigned long long>(native.result.insns));
  std::printf("interpreted / native-overlay time: %.1f x\n", interp.seconds / native.seconds);
  std::printf("host C of the same overlays: %.4f s; native-overlay / host C time: %.1f x\n", host_best,
              native.seconds / host_best);
  std::printf("native dispatch on the fast path: %.1f ns per call\n", per_dispatch * 1e9);
  return sink == 0xFFFFFFFFu ? 2 : 0;
}
