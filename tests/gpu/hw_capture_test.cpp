// The software renderer against the console: three drawing programs of a
// public hardware test suite (Gouraud triangles of many sizes, flat and
// Gouraud lines in every direction, flipped texture rectangles) run as GP0
// streams, and the 1x VRAM must be the console's picture pixel for pixel,
// apart from the primitives drawn with dithering on (this renderer does not
// dither; their differing pixels are counted and printed). Every kernel
// family this processor runs draws them: the per-pixel walk, the four-lane
// kernels, the eight-pixel AVX2 ones and the sixteen-pixel AVX-512 ones; at
// internal scale 2 too, whose 1x picture must not change.
#include <gtest/gtest.h>

#include <string>

#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_sw_span.h"
#include "gpu/tools/gpu_replay.h"
#include "tests/support/gpu_captures.h"

namespace {

std::vector<uint16_t> run_software(const std::string& text, int scale) {
  std::string error;
  EXPECT_TRUE(gpu_replay_run_text(text, scale, &error)) << error;
  return gpu_captures::words_of_rgb(gpu_replay_vram_image().rgb);
}

struct Kernels {
  const char* name;
  bool reference, wide, sixteen;
};

// Selects a kernel family; false when this processor cannot run it.
bool select(const Kernels& k) {
  sw_set_reference_raster(k.reference ? 1 : 0);
  const bool wide = sw_span_set_wide_kernels(k.wide);
  const bool sixteen = sw_span_set_avx512_kernels(k.sixteen);
  return wide == k.wide && sixteen == k.sixteen;
}

void restore() {
  sw_set_reference_raster(0);
  sw_span_set_wide_kernels(true);
  sw_span_set_avx512_kernels(true);
}

class SoftwareCaptures : public testing::TestWithParam<std::string> {};

TEST_P(SoftwareCaptures, EveryKernelFamilyDrawsTheConsolePicture) {
  const std::string program = GetParam();
  restore();
  gpu_captures::Reference ref;
  std::string error;
  ASSERT_TRUE(gpu_captures::reference(
      program, [](const std::string& text) { return run_software(text, 1); }, &ref, &error))
      << error;
  const Kernels families[] = {{"per-pixel walk", true, false, false},
                              {"four-lane", false, false, false},
                              {"eight-pixel", false, true, false},
                              {"sixteen-pixel", false, true, true}};
  int ran = 0;
  for (const Kernels& k : families) {
    if (!select(k)) continue;
    ++ran;
    for (int scale : {1, 2}) {
      const gpu_captures::Comparison c =
          gpu_captures::compare(run_software(gpu_captures::stream(program), scale), ref.console, ref.dithered);
      EXPECT_EQ(c.differing, 0u) << program << ", " << k.name << " kernels, scale " << scale
                                 << ": first difference " << gpu_captures::describe_first(c);
      gpu_captures::print_dithered(program + ", " + k.name + " kernels, scale " + std::to_string(scale), c);
    }
  }
  restore();
  EXPECT_GE(ran, 2);  // the per-pixel walk and the four-lane kernels run everywhere
}

INSTANTIATE_TEST_SUITE_P(Programs, SoftwareCaptures, testing::ValuesIn(gpu_captures::programs()),
                         gpu_captures::TestName());

}  // namespace
