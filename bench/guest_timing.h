// The best of several headless runs of a guest program, for the benchmarks
// that time the interpreter with and without a runtime feature.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_clock.h"
#include "tests/guest/runner/guest_runner.h"

// Seconds of the fastest of repeats runs of exe; a failed run ends the
// benchmark with "<what> failed (<exit code>): <error>".
inline double best_guest_run(const std::string& exe, int repeats, const char* what) {
  double best = 1e9;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const guest_runner::Result res = guest_runner::run_file(exe, ~0ull, false);
    const double s = seconds_since(t0);
    if (res.exit_code != 0 || !res.error.empty()) {
      std::fprintf(stderr, "%s failed (%d): %s\n", what, res.exit_code, res.error.c_str());
      std::exit(1);
    }
    if (s < best) best = s;
  }
  return best;
}
