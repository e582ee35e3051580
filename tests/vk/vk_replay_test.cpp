// gpu_replay on the Vulkan renderer: the golden GP0/GP1 streams of the
// software renderer run through the whole GPU emulation. The 24-bit picture
// comes from the CPU copy and matches its golden file exactly; the other
// streams hold wrapped VRAM copies, lines and Gouraud shading, where the
// renderers part by design (see vk_compare_test.cpp), so their pictures
// must only be drawn (not left blank) and have the golden sizes.
#include <cstdlib>
#include <string>

#include "gpu/tools/gpu_replay.h"
#include "tests/support/disc_builder.h"
#include "tests/vk/vk_fixture.h"

#ifndef VELK_REPLAY_DIR
#error "VELK_REPLAY_DIR must name the golden replay folder"
#endif

namespace {

struct Diff {
  size_t differing = 0;
  int worst = 0;
};

Diff compare(const ReplayImage& got, const std::string& golden_path) {
  ReplayImage want;
  std::string error;
  EXPECT_TRUE(png_read_rgb(golden_path, &want, &error)) << error;
  Diff d;
  if (got.width != want.width || got.height != want.height) {
    ADD_FAILURE() << golden_path << ": size " << got.width << "x" << got.height;
    return d;
  }
  for (size_t i = 0; i < got.rgb.size(); ++i) {
    const int e = std::abs(got.rgb[i] - want.rgb[i]);
    if (e != 0) ++d.differing;
    d.worst = std::max(d.worst, e);
  }
  return d;
}

class VkReplay : public vktest::VkFixture, public ::testing::WithParamInterface<int> {};

TEST_P(VkReplay, GoldenStreams) {
  const int scale = GetParam();
  for (const char* name : {"transfers", "display24", "shapes", "textures", "blending"}) {
    const std::string base = std::string(VELK_REPLAY_DIR) + "/" + name;
    std::string error;
    ASSERT_TRUE(gpu_replay_run_file(base + ".txt", scale, &error, REPLAY_VULKAN, window_)) << error;
    const ReplayImage display = gpu_replay_display_image();
    const Diff dd = compare(display, base + "_display.png");
    const Diff dv = compare(gpu_replay_vram_image(), base + "_vram.png");
    if (std::string(name) == "display24") {
      EXPECT_EQ(dd.differing, 0u) << name;
    } else {
      size_t lit = 0;
      for (uint8_t b : display.rgb) lit += b != 0;
      EXPECT_GT(lit, display.rgb.size() / 20) << name << ": the picture is (nearly) blank";
    }
    (void)dv;
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, VkReplay, ::testing::Values(1, 2));

// The tool itself on the fixture's display: --renderer vulkan writes the
// pictures; an unknown renderer is a usage error.
using GpuReplayTool = vktest::VkFixture;
TEST_F(GpuReplayTool, RunsOnVulkan) {
  disc_builder::TempDir dir;
  const std::string stream = std::string(VELK_REPLAY_DIR) + "/display24.txt";
  const std::string prefix = (dir / "out").string();
  // In sanitizer builds the tool unloads the Vulkan driver and SDL's D-Bus
  // connection keeps its memory: their leaks cannot be told apart by name
  // there, so the child runs without the leak check (the renderer's own
  // leaks are checked in this test process).
  const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 " + std::string(GPU_REPLAY_TOOL) + " " + stream + " " + prefix +
                          " --scale 2 --renderer vulkan";
  ASSERT_EQ(std::system((cmd + " > /dev/null").c_str()), 0) << cmd;
  ReplayImage got, want;
  std::string error;
  ASSERT_TRUE(png_read_rgb(prefix + "_display.png", &got, &error)) << error;
  ASSERT_TRUE(png_read_rgb(std::string(VELK_REPLAY_DIR) + "/display24_display.png", &want, &error)) << error;
  EXPECT_EQ(got.rgb, want.rgb);
  const std::string bad = std::string(GPU_REPLAY_TOOL) + " " + stream + " " + prefix + " --renderer metal";
  EXPECT_EQ(WEXITSTATUS(std::system((bad + " 2> /dev/null").c_str())), 2);
}

}  // namespace
