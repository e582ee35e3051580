// The kernel set of the software rasteriser follows the processor and the
// cap PSX_SW_KERNELS puts on it: this binary runs once as it is and once
// under each cap (the prefixes "scalar." and "avx2." of its tests).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/gpu_sw_span.h"
#include "gpu/gpu_sw_span_avx2.h"
#include "gpu/gpu_sw_span_avx512.h"

namespace {

// The widest set the processor runs, by its own flags.
std::string processor_best() {
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
  if (avx512 && sw_span_avx512_built != 0) return "avx512";
  if (__builtin_cpu_supports("avx2") && sw_span_avx2_built != 0) return "avx2";
  return "scalar";
}

int rank(const std::string& set) { return set == "avx512" ? 2 : set == "avx2" ? 1 : 0; }

TEST(SwKernelCap, TheSetInUseIsTheNarrowerOfTheProcessorsAndTheCap) {
  const char* cap = std::getenv("PSX_SW_KERNELS");
  const std::string best = processor_best();
  std::string expected = best;
  if (cap != nullptr && rank(cap) < rank(best)) expected = cap;
  EXPECT_EQ(sw_span_kernel_set(), expected) << "cap " << (cap != nullptr ? cap : "(none)");
  EXPECT_EQ(sw_span_avx2_usable(), rank(expected) >= 1);
  EXPECT_EQ(sw_span_avx512_usable(), rank(expected) >= 2);
  // The tests' own switches move within the cap only.
  EXPECT_EQ(sw_span_set_avx512_kernels(true), rank(expected) >= 2);
  EXPECT_EQ(sw_span_set_wide_kernels(true), rank(expected) >= 1);
  EXPECT_FALSE(sw_span_set_wide_kernels(false));
  EXPECT_STREQ(sw_span_kernel_set(), "scalar");
}

}  // namespace
