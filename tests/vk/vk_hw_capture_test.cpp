// The Vulkan renderer against the console: the three drawing programs of
// tests/data/gpu-captures (Gouraud triangles, lines in every direction,
// flipped texture rectangles) as GP0 streams on lavapipe, the VRAM read
// back from the GPU at internal scale 1. Every pixel outside the primitives
// drawn with dithering on must be the console's; the differing pixels
// inside those (this renderer does not dither) are counted and printed.
#include <string>

#include "gpu/gpu.h"
#include "gpu/tools/gpu_replay.h"
#include "tests/support/gpu_captures.h"
#include "tests/vk/vk_fixture.h"

namespace {

class VkCaptures : public vktest::VkFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  std::vector<uint16_t> run(const std::string& text, ReplayRenderer r) {
    std::string error;
    EXPECT_TRUE(gpu_replay_run_text(text, 1, &error, r, r == REPLAY_VULKAN ? window_ : nullptr)) << error;
    return gpu_captures::words_of_rgb(gpu_replay_vram_image().rgb);
  }
};

TEST_P(VkCaptures, VramIsTheConsolePicture) {
  const std::string program = GetParam();
  gpu_captures::Reference ref;
  std::string error;
  ASSERT_TRUE(gpu_captures::reference(
      program, [&](const std::string& text) { return run(text, REPLAY_SOFTWARE); }, &ref, &error))
      << error;
  const std::vector<uint16_t> vk = run(gpu_captures::stream(program), REPLAY_VULKAN);
  ASSERT_EQ(gr_backend(), 2);
  const gpu_captures::Comparison c = gpu_captures::compare(vk, ref.console, ref.dithered);
  EXPECT_EQ(c.differing, 0u) << program << ": first difference " << gpu_captures::describe_first(c);
  gpu_captures::print_dithered(program + " on Vulkan", c);
  gr_set_backend(0);
}

INSTANTIATE_TEST_SUITE_P(Programs, VkCaptures, testing::ValuesIn(gpu_captures::programs()),
                         gpu_captures::TestName());

}  // namespace
