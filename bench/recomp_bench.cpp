// Compiled guest code speed: the workload suite (bench/bench_suite.h)
// compiled by tools/recompiler, against the same program interpreted and
// the same C compiled for the host, in one run.
//
// usage: velk_bench_recomp [repeats [workload]]
// With a workload name (crc32, gte, memory, sort) only that one runs, for
// profiling one workload.
// Prints per workload the best compiled, interpreted and native times, the
// compiled rate in guest instructions per host second (the instruction
// count is the interpreted run's: the same program runs the same
// instructions) and the time ratio compiled / native, then the geometric
// means of compiled / native and interpreted / compiled.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/bench_suite.h"
#include "tests/recomp/harness.h"

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  SuitePrograms programs;
  std::string error;
  if (!programs.create(VELK_SUITE_BENCH_EXE, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  bench_print_machine("velk_bench_recomp");
  std::printf("best of %d runs per workload\n", repeats);
  std::vector<double> compiled_ratios, interp_ratios;
  const char* only = argc > 2 ? argv[2] : nullptr;
  for (unsigned n = 0; n < kSuiteCount; ++n) {
    const SuiteWorkload& w = kSuiteWorkloads[n];
    if (only != nullptr && std::strcmp(only, w.name) != 0) continue;
    const std::string& exe = programs.path(n);
    unsigned native_sum = 0;
    const double native = suite_native_best(n, repeats, &native_sum);
    // The interpreted figure comes from the digest tool, a build without
    // compiled code, which times its own runs.
    double interp_s = 0;
    const GuestRun interp = harness_run_reference(VELK_DIGEST_TOOL, exe, repeats, &interp_s);
    if (!interp.error.empty() || interp_s <= 0) {
      std::fprintf(stderr, "%s: interpreted run failed: %s\n", w.name, interp.error.c_str());
      return 1;
    }
    // The first run starts from the state the interpreted reference starts
    // from (later runs in this process find the instruction cache warm), so
    // it is the one whose guest cycles are compared.
    const GuestRun first = harness_run_compiled(exe, ~0ull, false);
    GuestRun compiled;
    double compiled_s = 1e9;
    for (int r = 0; r < repeats; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      compiled = harness_run_compiled(exe, ~0ull, false);
      const double s = seconds_since(t0);
      if (s < compiled_s) compiled_s = s;
    }
    if (interp.tty != compiled.tty || interp.tty != first.tty ||
        (w.native_checksum_matches && interp.tty != suite_hex_line(native_sum))) {
      std::fprintf(stderr, "%s: guest checksum differs: native %s interpreted %s compiled %s", w.name,
                   suite_hex_line(native_sum).c_str(), interp.tty.c_str(), compiled.tty.c_str());
      return 1;
    }
    if (first.cycles != interp.cycles) {
      std::fprintf(stderr, "%s: guest cycles differ: interpreted %llu compiled %llu\n", w.name,
                   static_cast<unsigned long long>(interp.cycles), static_cast<unsigned long long>(first.cycles));
      return 1;
    }
    compiled_ratios.push_back(compiled_s / native);
    interp_ratios.push_back(interp_s / compiled_s);
    std::printf("%-7s %s: native %.4f s, compiled %.4f s (%.1f M guest instructions/s, %.2f x console; "
                "%llu instructions interpreted), interpreted %.4f s, compiled / native %.2f x\n",
                w.name, w.what, native, compiled_s, double(interp.interpreted) / compiled_s / 1e6,
                double(compiled.cycles) / compiled_s / 33868800.0,
                static_cast<unsigned long long>(first.interpreted), interp_s, compiled_s / native);
  }
  std::printf("geometric mean compiled / native: %.2f x; interpreted / compiled: %.1f x\n",
              suite_geomean(compiled_ratios), suite_geomean(interp_ratios));
  return 0;
}
