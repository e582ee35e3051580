// The GPU measured by a guest program as a hardware test program measures
// it (tests/guest/hw_gpu.c), run interpreted and compiled: what it prints
// must be the console's values from the GPU document.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/bios_kernel/hw_gpu_expected.h"
#include "tests/bios_kernel/kernel_run.h"

namespace {

TEST(HardwareGpu, DrawingRulesMatchTheConsoleInterpretedAndCompiled) {
  const kernel_run::Run run = kernel_run::boot_both("hw_gpu");
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_EQ(run.console, hw_gpu_expected::console());
}

}  // namespace
