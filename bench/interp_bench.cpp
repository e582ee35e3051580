// Interpreter speed: a CPU-bound guest program (CRC-32 over 64 KiB, several
// passes) run through the headless runner, against the same C compiled for
// the host in the same run.
//
// usage: velk_bench_interp [crc_bench.exe] [repeats]
// Reports guest instructions per host second, guest cycles per host second
// as a multiple of the console's 33,868,800 cycles/s, and how many times
// slower the interpreted run is than the native one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_clock.h"
#include "tests/guest/runner/guest_runner.h"

extern "C" {
#include "bench/guest/crc_kernel.h"
}

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : VELK_CRC_BENCH_EXE;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;

  // Native: the same setup and passes.
  volatile unsigned int sink = 0;
  double native_best = 1e9;
  unsigned int native_crc = 0;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    crc_setup();
    native_crc = crc_run();
    sink = sink + native_crc;
    const double s = seconds_since(t0);
    if (s < native_best) native_best = s;
  }

  double interp_best = 1e9;
  guest_runner::Result best{};
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const guest_runner::Result res = guest_runner::run_file(path, ~0ull, false);
    const double s = seconds_since(t0);
    if (res.exit_code != 0 || !res.error.empty()) {
      std::fprintf(stderr, "interpreted run failed (%d): %s\n", res.exit_code, res.error.c_str());
      return 1;
    }
    if (s < interp_best) {
      interp_best = s;
      best = res;
    }
  }
  char want[16];
  std::snprintf(want, sizeof want, "%08X\n", native_crc);
  if (best.output != want) {
    std::fprintf(stderr, "guest CRC %s differs from native %s", best.output.c_str(), want);
    return 1;
  }
  const double ips = double(best.insns) / interp_best;
  const double cps = double(best.cycles) / interp_best;
  std::printf("workload: CRC-32 over %u KiB x %u passes (best of %d runs)\n", CRC_BUF_BYTES / 1024, CRC_PASSES,
              repeats);
  std::printf("interpreted: %.3f s, %llu guest instructions, %llu guest cycles\n", interp_best,
              static_cast<unsigned long long>(best.insns), static_cast<unsigned long long>(best.cycles));
  std::printf("guest instructions per host second: %.1f M\n", ips / 1e6);
  std::printf("guest cycles per host second: %.1f M = %.2f x console speed (33,868,800 cycles/s)\n", cps / 1e6,
              cps / 33868800.0);
  std::printf("native: %.4f s; interpreted / native time: %.1f x\n", native_best, interp_best / native_best);
  return 0;
}
