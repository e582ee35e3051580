// velk_guest_digest <exe> [repeats]: runs a guest program through the
// headless runner in a build that links no compiled code (the empty image),
// and prints what the equivalence check compares, on one line. With a
// repeat count it runs the program that often (state capture off) and
// prints the best wall time in seconds on a second line (the benchmark's
// interpreted figure).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/recomp/harness.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: velk_guest_digest <exe> [repeats]\n");
    return 2;
  }
  const GuestRun r = harness_run_interpreted(argv[1], 4000000000ull);
  std::printf("%s\n", harness_format(r).c_str());
  if (argc == 3) {
    double best = 1e9;
    for (int i = 0, n = std::atoi(argv[2]); i < n; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      harness_run_interpreted(argv[1], 4000000000ull, false);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (s < best) best = s;
    }
    std::printf("%.6f\n", best);
  }
  return 0;
}
