// Small GP0 streams in the replay tool's format run through the software
// renderer and through the OpenGL renderer; VRAM is compared after the CPU
// copy is brought up to date. Uploads, fills, copies, flat and Gouraud
// geometry, lines and mask-checked draws are exact at every scale. (Copies that
// overlap downwards are left out: the software renderer copies row by row
// and repeats rows it has already written, while the GPU copy goes through a
// scratch surface and is safe in every direction.)
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "gpu/gpu.h"
#include "gpu/tools/gpu_replay.h"
#include "tests/glvram/exact_cases.h"
#include "tests/glvram/gl_fixture.h"

#ifndef VELK_REPLAY_DIR
#error "VELK_REPLAY_DIR must name the golden replay folder"
#endif

namespace {

using gltest::ExactCase;
using gltest::exact_cases;
using gltest::GlFixture;
using gltest::first_difference;

constexpr const char* kHeader =
    "gp1 00000000\n"
    "gp0 E1000000 E3000000 E407FFFF E5000000 E6000000\n";

std::vector<uint16_t> run(const std::string& text, int scale, ReplayRenderer r, sdl::Window* w) {
  std::string error;
  EXPECT_TRUE(gpu_replay_run_text(kHeader + text, scale, &error, r, w)) << error;
  if (r == REPLAY_OPENGL) gl_renderer_sync_cpu();
  const uint16_t* v = gpu_get_vram();
  return std::vector<uint16_t>(v, v + 1024 * 512);
}

class Exact : public GlFixture, public ::testing::WithParamInterface<int> {};

TEST_P(Exact, StreamsMatchTheSoftwareRenderer) {
  const int scale = GetParam();
  for (const ExactCase& c : exact_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint16_t> sw = run(c.stream, 1, REPLAY_SOFTWARE, nullptr);
    const std::vector<uint16_t> gl = run(c.stream, scale, REPLAY_OPENGL, window_);
    if (::testing::Test::HasFatalFailure()) return;
    // The replay brings up its own context: any GL error of the run is
    // still flagged.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(first_difference(sw, gl), "");
    EXPECT_EQ(std::memcmp(sw.data(), gl.data(), sw.size() * 2), 0);
    uint32_t mismatches = 99;
    int box[4];
    EXPECT_EQ(gl_renderer_vram_diff(&mismatches, box, nullptr, nullptr), 1);
    EXPECT_EQ(mismatches, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, Exact, ::testing::Values(1, 2, 4));

}  // namespace

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int channel_gap(uint16_t a, uint16_t b) {
  int d = 0;
  for (int sh : {0, 5, 10}) d = std::max(d, std::abs(((a >> sh) & 31) - ((b >> sh) & 31)));
  return d;
}

// The golden streams (Gouraud shading, lines, slanted and mirrored
// textures, blending, transfers, 24-bit display): both renderers follow the
// console's interpolation and line rules and store bit 15 from the
// set-mask flag alone, so the OpenGL renderer's VRAM is the software
// renderer's word for word at every scale.
TEST_F(GlFixture, GoldenStreams) {
  for (int scale : {1, 2, 4}) {
    for (const char* name : {"transfers", "display24", "textures", "blending", "shapes"}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(scale));
      const std::string text = slurp(std::string(VELK_REPLAY_DIR) + "/" + name + ".txt");
      std::string error;
      ASSERT_TRUE(gpu_replay_run_text(text, 1, &error, REPLAY_SOFTWARE, nullptr)) << error;
      const std::vector<uint16_t> sw(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
      ASSERT_TRUE(gpu_replay_run_text(text, scale, &error, REPLAY_OPENGL, window_)) << error;
      gl_renderer_sync_cpu();
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      const uint16_t* gl = gpu_get_vram();
      EXPECT_EQ(first_difference(sw, std::vector<uint16_t>(gl, gl + 1024 * 512)), "");
    }
  }
}

// Gouraud triangles at 1x without dithering: the same pixels, the same
// colours (both follow the console's colour planes).
TEST_F(GlFixture, GouraudCoverageAndColour) {
  const std::string stream =
      "gp0 02102040 00000000 01000200\n"  // background (not a colour the triangles make)
      "gp0 30000000 00100010 30F8F8F8 00100110 30F80000 00900010\n"
      "gp0 30000000 00A00020 30800080 00A00120 30008000 00F00020\n";
  const std::vector<uint16_t> sw = run(stream, 1, REPLAY_SOFTWARE, nullptr);
  const std::vector<uint16_t> gl = run(stream, 1, REPLAY_OPENGL, window_);
  const uint16_t bg = sw[0];
  int covered = 0, coverage_mismatch = 0, far = 0;
  for (size_t i = 0; i < sw.size(); ++i) {
    const bool a = sw[i] != bg, b = gl[i] != bg;
    covered += a;
    coverage_mismatch += a != b;
    if (a && b && channel_gap(sw[i], gl[i]) > 1) ++far;
  }
  EXPECT_GT(covered, 10000);
  EXPECT_EQ(coverage_mismatch, 0);
  EXPECT_EQ(far, 0);
  EXPECT_EQ(first_difference(sw, gl), "");
}

// Lines at 1x: both renderers draw the console's points, with the same
// colours (and so every pixel either draws lies next to one the other does).
TEST_F(GlFixture, LinesWithinOnePixel) {
  const std::string stream =
      "gp0 40F8F8F8 00100010 00100100\n"  // horizontal
      "gp0 40F8F8F8 00200010 01200010\n"  // vertical
      "gp0 40F8F8F8 00300030 00A00110\n"  // shallow
      "gp0 40F8F8F8 00300130 01200150\n"  // steep
      "gp0 40F8F8F8 01000200 00400180\n"  // backwards
      "gp0 40F8F8F8 01400200 01400200\n"  // one point
      "gp0 5000F800 01500020 00F80000 01800120\n";  // shaded
  const std::vector<uint16_t> sw = run(stream, 1, REPLAY_SOFTWARE, nullptr);
  const std::vector<uint16_t> gl = run(stream, 1, REPLAY_OPENGL, window_);
  auto near = [](const std::vector<uint16_t>& v, int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int xx = x + dx, yy = y + dy;
        if (xx >= 0 && xx < 1024 && yy >= 0 && yy < 512 && v[static_cast<size_t>(yy) * 1024 + xx] != 0) return true;
      }
    return false;
  };
  int drawn = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) {
      const size_t i = static_cast<size_t>(y) * 1024 + x;
      if (sw[i] != 0) {
        ++drawn;
        EXPECT_TRUE(near(gl, x, y)) << "software pixel " << x << "," << y;
      }
      if (gl[i] != 0) {
        EXPECT_TRUE(near(sw, x, y)) << "GL pixel " << x << "," << y;
      }
    }
  EXPECT_GT(drawn, 500);
  EXPECT_EQ(first_difference(sw, gl), "");
}

// The CPU-authoritative dual mode: the software rasteriser at 1x draws
// everything, so the CPU copy equals the pure software run exactly, lines,
// Gouraud shading and textures included.
TEST_F(GlFixture, DualModeEqualsTheSoftwareRun) {
  for (const char* name : {"shapes", "textures", "blending"}) {
    SCOPED_TRACE(name);
    const std::string text = slurp(std::string(VELK_REPLAY_DIR) + "/" + name + ".txt");
    std::string error;
    gl_renderer_set_cpu_auth_dual(false);
    ASSERT_TRUE(gpu_replay_run_text(text, 1, &error, REPLAY_SOFTWARE, nullptr)) << error;
    const std::vector<uint16_t> sw(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
    gl_renderer_set_cpu_auth_dual(true);
    ASSERT_TRUE(gpu_replay_run_text(text, 2, &error, REPLAY_OPENGL, window_)) << error;
    gl_renderer_sync_cpu();
    EXPECT_EQ(std::memcmp(sw.data(), gpu_get_vram(), sw.size() * 2), 0);
    EXPECT_EQ(s_gl.gpu_dirty, 0);
  }
  gl_renderer_set_cpu_auth_dual(false);
}

}  // namespace

