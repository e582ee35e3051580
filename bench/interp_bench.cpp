// Interpreter speed: the workload suite (bench/bench_suite.h: CRC-32, GTE
// transform and project, memset/memcpy of 1 MiB, insertion sort) run through
// the headless runner, against the same C compiled for the host in the same
// run.
//
// usage: velk_bench_interp [repeats [workload]]
// With a workload name (crc32, gte, memory, sort) only that one runs, for
// profiling one workload.
// Prints per workload the best interpreted and native times, guest
// instructions per host second and the time ratio interpreted / native,
// then the geometric mean of the ratios.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/bench_suite.h"
#include "tests/guest/runner/guest_runner.h"

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  SuitePrograms programs;
  std::string error;
  if (!programs.create(VELK_SUITE_BENCH_EXE, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  bench_print_machine("velk_bench_interp");
  std::printf("best of %d runs per workload\n", repeats);
  std::vector<double> ratios;
  const char* only = argc > 2 ? argv[2] : nullptr;
  for (unsigned n = 0; n < kSuiteCount; ++n) {
    const SuiteWorkload& w = kSuiteWorkloads[n];
    if (only != nullptr && std::strcmp(only, w.name) != 0) continue;
    unsigned native_sum = 0;
    const double native = suite_native_best(n, repeats, &native_sum);
    double interp = 1e9;
    guest_runner::Result best{};
    for (int r = 0; r < repeats; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      const guest_runner::Result res = guest_runner::run_file(programs.path(n), ~0ull, false);
      const double s = seconds_since(t0);
      if (res.exit_code != 0 || !res.error.empty()) {
        std::fprintf(stderr, "%s: interpreted run failed (%d): %s\n", w.name, res.exit_code, res.error.c_str());
        return 1;
      }
      if (s < interp) {
        interp = s;
        best = res;
      }
    }
    if (w.native_checksum_matches && best.output != suite_hex_line(native_sum)) {
      std::fprintf(stderr, "%s: guest checksum %s differs from native %s", w.name, best.output.c_str(),
                   suite_hex_line(native_sum).c_str());
      return 1;
    }
    ratios.push_back(interp / native);
    std::printf("%-7s %s: native %.4f s, interpreted %.4f s (%.1f M guest instructions/s, %.2f x console), "
                "interpreted / native %.1f x\n",
                w.name, w.what, native, interp, double(best.insns) / interp / 1e6,
                double(best.cycles) / interp / 33868800.0, interp / native);
  }
  std::printf("geometric mean interpreted / native: %.1f x\n", suite_geomean(ratios));
  return 0;
}
