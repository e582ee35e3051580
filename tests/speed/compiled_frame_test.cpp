// The frame benchmark's program booted from a disc by the interpreted
// program and by the build with its code compiled in (armed by a game
// description, as the benchmark starts it): both runs draw their 600
// frames and end alike, with the same console, status, guest cycles and
// RAM. The compiled run once ended with other RAM than the interpreted one.
#include <gtest/gtest.h>

#include "tests/bios_kernel/kernel_run.h"

namespace {

TEST(FrameBenchmark, CompiledRunEndsAsTheInterpretedRun) {
  kernel_run::Options options;
  options.process.timeout = std::chrono::minutes(5);
  const kernel_run::Run interpreted = kernel_run::boot(VELKARION, kernel_run::guest_exe("frame_bench"), options);
  EXPECT_EQ(interpreted.console, "frames 600\n");
  EXPECT_EQ(interpreted.compiled_entries, 0u);
  const kernel_run::Run compiled = kernel_run::boot_compiled(VELK_FRAME_BENCH_PROGRAM, "frame_bench", options);
  kernel_run::expect_same_run(compiled, interpreted);
}

}  // namespace
