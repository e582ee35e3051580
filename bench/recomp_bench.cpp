// Compiled guest code speed: the CPU-bound CRC-32 guest program compiled by
// tools/recompiler, against the same program interpreted and the same C
// compiled for the host, in one run.
//
// usage: velk_bench_recomp [repeats]
// Reports guest instructions per host second (the instruction count is the
// interpreted run's: the same program runs the same instructions), that
// rate in guest cycles as a multiple of the console's 33,868,800 cycles/s,
// and the time ratios compiled / native and interpreted / compiled.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_clock.h"
#include "tests/recomp/harness.h"

extern "C" {
#include "bench/guest/crc_kernel.h"
}

namespace {

template <typename F>
double best_of(int repeats, F&& f) {
  double best = 1e9;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double s = seconds_since(t0);
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
  volatile unsigned int sink = 0;
  unsigned int native_crc = 0;
  const double native = best_of(repeats, [&] {
    crc_setup();
    native_crc = crc_run();
    sink = sink + native_crc;
  });
  GuestRun interp, compiled;
  // The interpreted figure comes from the digest tool, a build without
  // compiled code, which times its own runs.
  double interp_s = 0;
  interp = harness_run_reference(VELK_DIGEST_TOOL, VELK_CRC_BENCH_EXE, repeats, &interp_s);
  if (!interp.error.empty() || interp_s <= 0) {
    std::fprintf(stderr, "interpreted run failed: %s\n", interp.error.c_str());
    return 1;
  }
  // The first run starts from the state the interpreted reference starts
  // from (later runs in this process find the instruction cache warm), so
  // it is the one whose guest cycles are compared.
  const GuestRun first = harness_run_compiled(VELK_CRC_BENCH_EXE, ~0ull, false);
  const double compiled_s = best_of(repeats, [&] { compiled = harness_run_compiled(VELK_CRC_BENCH_EXE, ~0ull, false); });
  char want[16];
  std::snprintf(want, sizeof want, "%08X\n", native_crc);
  if (interp.tty != want || compiled.tty != want) {
    std::fprintf(stderr, "guest CRC differs: native %s interpreted %s compiled %s", want, interp.tty.c_str(),
                 compiled.tty.c_str());
    return 1;
  }
  if (first.cycles != interp.cycles) {
    std::fprintf(stderr, "guest cycles differ: interpreted %llu compiled %llu\n",
                 static_cast<unsigned long long>(interp.cycles), static_cast<unsigned long long>(first.cycles));
    return 1;
  }
  const double insns = double(interp.interpreted);
  std::printf("workload: CRC-32 over %u KiB x %u passes (best of %d runs)\n", CRC_BUF_BYTES / 1024, CRC_PASSES,
              repeats);
  std::printf("guest: %llu instructions, %llu cycles; compiled run interpreted %llu instructions\n",
              static_cast<unsigned long long>(interp.interpreted), static_cast<unsigned long long>(first.cycles),
              static_cast<unsigned long long>(first.interpreted));
  std::printf("compiled:    %.4f s, %.1f M guest instructions/s, %.2f x console speed\n", compiled_s,
              insns / compiled_s / 1e6, double(compiled.cycles) / compiled_s / 33868800.0);
  std::printf("interpreted: %.4f s, %.1f M guest instructions/s, %.2f x console speed\n", interp_s,
              insns / interp_s / 1e6, double(interp.cycles) / interp_s / 33868800.0);
  std::printf("native:      %.4f s\n", native);
  std::printf("compiled / native time: %.1f x; interpreted / compiled time: %.1f x\n", compiled_s / native,
              interp_s / compiled_s);
  return 0;
}
