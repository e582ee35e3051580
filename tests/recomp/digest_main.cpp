// velk_guest_digest <exe>: runs a guest program through the headless runner
// in a build that links no compiled code (the empty image), and prints what
// the equivalence check compares, on one line.
#include <cstdio>
#include <string>

#include "tests/recomp/harness.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velk_guest_digest <exe>\n");
    return 2;
  }
  const GuestRun r = harness_run_interpreted(argv[1], 4000000000ull);
  std::printf("%s\n", harness_format(r).c_str());
  return 0;
}
