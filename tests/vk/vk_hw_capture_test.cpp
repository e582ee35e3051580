// The Vulkan renderer against the console: the three drawing programs of
// tests/data/gpu-captures (Gouraud triangles, lines in every direction,
// flipped texture rectangles) as GP0 streams on lavapipe, the VRAM read
// back from the GPU at internal scale 1. Every pixel outside the primitives
// drawn with dithering on must be the console's; the differing pixels
// inside those (this renderer does not dither) are counted and printed.
#include <cstdio>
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
  std::vector<uint16_t> console;
  std::string error;
  ASSERT_TRUE(gpu_captures::console_vram(program, &console, &error)) << error;
  const std::vector<uint8_t> dithered = gpu_captures::dithered_pixels(
      run(gpu_captures::stream(program), REPLAY_SOFTWARE), run(gpu_captures::stream(program, false), REPLAY_SOFTWARE));
  const std::vector<uint16_t> vk = run(gpu_captures::stream(program), REPLAY_VULKAN);
  ASSERT_EQ(gr_backend(), 2);
  const gpu_captures::Comparison c = gpu_captures::compare(vk, console, dithered);
  EXPECT_EQ(c.differing, 0u) << program << ": first difference " << gpu_captures::describe_first(c);
  std::printf("%s on Vulkan: %zu of %zu pixels inside dithered primitives differ\n", program.c_str(),
              c.dithered_differing, c.dithered);
  gr_set_backend(0);
}

INSTANTIATE_TEST_SUITE_P(Programs, VkCaptures, testing::ValuesIn(gpu_captures::programs()),
                         [](const testing::TestParamInfo<std::string>& i) {
                           std::string n = i.param;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
