// velk_guest_run <program.exe> [--max-cycles N]: runs a guest test program
// headless; prints what it prints and exits with its exit code. A refused
// executable or a failed run prints the reason on standard error and exits
// non-zero.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/guest/runner/guest_runner.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: velk_guest_run <program.exe> [--max-cycles N]\n");
    return 2;
  }
  uint64_t max_cycles = 3386880000ull;  // 100 seconds of console time
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--max-cycles") == 0) max_cycles = std::strtoull(argv[i + 1], nullptr, 0);
  }
  const guest_runner::Result r = guest_runner::run_file(argv[1], max_cycles, true);
  if (!r.error.empty()) std::fprintf(stderr, "velk_guest_run: %s\n", r.error.c_str());
  return r.exit_code;
}
