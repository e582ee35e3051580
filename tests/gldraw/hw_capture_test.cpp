// The OpenGL renderer against the console: the three drawing programs of
// tests/data/gpu-captures (Gouraud triangles, lines in every direction,
// flipped texture rectangles) as GP0 streams on llvmpipe, the VRAM read
// back from the GPU at internal scale 1. Every pixel outside the primitives
// drawn with dithering on must be the console's; the differing pixels
// inside those (this renderer does not dither) are counted and printed.
#include <string>

#include "gpu/gpu.h"
#include "gpu/tools/gpu_replay.h"
#include "tests/glvram/gl_fixture.h"
#include "tests/support/gpu_captures.h"

namespace {

class GlCaptures : public gltest::GlFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  std::vector<uint16_t> run(const std::string& text, ReplayRenderer r) {
    std::string error;
    EXPECT_TRUE(gpu_replay_run_text(text, 1, &error, r, r == REPLAY_OPENGL ? window_ : nullptr)) << error;
    if (r == REPLAY_OPENGL) {
      watch_errors();
      gl_renderer_sync_cpu();
    }
    const uint16_t* v = gpu_get_vram();
    return std::vector<uint16_t>(v, v + 1024 * 512);
  }
};

TEST_P(GlCaptures, VramIsTheConsolePicture) {
  const std::string program = GetParam();
  gpu_captures::Reference ref;
  std::string error;
  ASSERT_TRUE(gpu_captures::reference(
      program, [&](const std::string& text) { return run(text, REPLAY_SOFTWARE); }, &ref, &error))
      << error;
  const std::vector<uint16_t> gl = run(gpu_captures::stream(program), REPLAY_OPENGL);
  ASSERT_EQ(gr_backend(), 1);
  const gpu_captures::Comparison c = gpu_captures::compare(gl, ref.console, ref.dithered);
  EXPECT_EQ(c.differing, 0u) << program << ": first difference " << gpu_captures::describe_first(c);
  gpu_captures::print_dithered(program + " on OpenGL", c);
  gr_set_backend(0);
}

INSTANTIATE_TEST_SUITE_P(Programs, GlCaptures, testing::ValuesIn(gpu_captures::programs()),
                         gpu_captures::TestName());

}  // namespace
