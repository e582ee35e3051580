// Precise-vertex tracking in interpreted code: the CPU-bound CRC-32 guest
// program run through the headless runner with tracking off, with tracking
// on (positions carried through moves and bitwise operations) and with CPU
// mode on as well (scalars through arithmetic).
//
// usage: velk_bench_pgxp [crc_bench.exe] [repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "enhance/pgxp.h"
#include "tests/guest/runner/guest_runner.h"

namespace {

// Best time of the runs, or a negative value when a run failed.
double best_run(const std::string& path, int repeats, uint64_t* insns) {
  double best = 1e9;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const guest_runner::Result res = guest_runner::run_file(path, ~0ull, false);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (res.exit_code != 0 || !res.error.empty()) {
      std::fprintf(stderr, "interpreted run failed (%d): %s\n", res.exit_code, res.error.c_str());
      return -1;
    }
    *insns = res.insns;
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : VELK_CRC_BENCH_EXE;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  uint64_t insns = 0;
  struct Mode {
    const char* name;
    int enabled, cpu_mode;
  };
  const Mode modes[] = {{"tracking off", 0, 0}, {"tracking on", 1, 0}, {"tracking on, CPU mode", 1, 1}};
  double off = 0;
  std::printf("workload: crc_bench interpreted (best of %d runs)\n", repeats);
  for (const Mode& m : modes) {
    pgxp_set_enabled(m.enabled);
    pgxp_set_cpu_mode(m.cpu_mode);
    const double s = best_run(path, repeats, &insns);
    if (s < 0) return 1;
    if (m.enabled == 0) off = s;
    std::printf("%-24s %.4f s  %.1f M guest instructions/s  %.2f x the time with tracking off\n", m.name, s,
                double(insns) / s / 1e6, s / off);
  }
  return 0;
}
