// Small GP0 streams in the replay tool's format run through the software
// renderer and through the OpenGL renderer; VRAM is compared after the CPU
// copy is brought up to date. Uploads, fills, copies, flat geometry and
// mask-checked draws are exact at every scale; Gouraud shading and lines are
// compared at 1x within the rasterisers' known differences. (Copies that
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

// The "textures" stream: sprites, rectangles (plain, wrapped, windowed) and
// quads, the 64 x 64 quad scaled from 31 texels among them, are exact.
// Three slanted triangles differ, by as much as measured here, and no
// more:
// - The texel choice. The GPU interpolates u and v per pixel and floors
//   them at the 1x read-back sample, (x + 1/64, y + 1/64) at every scale.
//   The software renderer walks the edges: on each row it takes u and v at
//   the exact edge crossing but gives them to the edge's rounded pixel, and
//   interpolates between those two integer ends. Its sample point thus lies
//   0 to 0.9 pixel left of the pixel, varying from row to row with the edge
//   rounding; no plane, so no fixed offset of the GPU's sample, follows
//   that. With a texture naming its texels, the two disagree on the texel
//   of 396, 799 and 451 to 462 pixels of these triangles (10 to 13% of
//   them); the best fixed offset (-0.16 to -0.34 pixel in x) still leaves
//   277 to 370, and any offset below 0 breaks the 1:1 sprites and quads,
//   whose u is an exact integer at the pixel.
// - The modulation of the Gouraud-shaded triangle: the software renderer
//   truncates the interpolated colour to 5 bits and scales the texel by it
//   in integers (texel x m >> 4), the GPU multiplies at full precision and
//   rounds once into 8 bits; most of its differences are these, within a
//   5-bit step or two.
// - A few edge pixels (38 in all), where the rasterisers' sample points
//   differ as for slanted flat edges.
// The counts are the same at 2x and 4x, whose VRAM equals the 1x one.
void textures_within_measured_bounds(const uint16_t* sw, const uint16_t* gl) {
  struct Box {
    const char* what;
    int x0, y0, x1, y1;
    int max_differ, max_coverage;
  };
  const Box boxes[] = {
      {"4-bit triangle with red modulation", 220, 10, 310, 100, 99, 35},
      {"shaded textured triangle", 10, 100, 120, 220, 5097, 1},
      {"rotated 15-bit quad", 140, 100, 230, 200, 555, 2},
  };
  const uint16_t background = sw[0];
  int outside = 0;
  int differ[3] = {0, 0, 0}, coverage[3] = {0, 0, 0};
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) {
      const size_t i = static_cast<size_t>(y) * 1024 + x;
      if (gl[i] == sw[i]) continue;
      int k = 0;
      while (k < 3 && !(x >= boxes[k].x0 && x <= boxes[k].x1 && y >= boxes[k].y0 && y <= boxes[k].y1)) ++k;
      if (k == 3) {
        if (outside++ < 3) ADD_FAILURE() << "pixel " << x << "," << y << " differs outside the slanted triangles";
        continue;
      }
      ++differ[k];
      coverage[k] += gl[i] == background || sw[i] == background;
    }
  EXPECT_EQ(outside, 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_LE(differ[k], boxes[k].max_differ) << boxes[k].what;
    EXPECT_LE(coverage[k], boxes[k].max_coverage) << boxes[k].what;
  }
}

// The golden streams: those without Gouraud shading, lines or slanted
// textured triangles are exact at every scale; the textures stream is
// within its measured bounds; the blending stream (a Gouraud
// background) is within one 5-bit step, mask bits exact but for the STP
// texels the GPU keeps. The shapes stream holds slanted edges through
// pixel corners and steep Gouraud gradients, where the two rasterisers'
// sample points differ by design; it must draw, equal in size and mask.
TEST_F(GlFixture, GoldenStreams) {
  std::vector<uint16_t> textures_1x;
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
      int differ = 0, far = 0, mask = 0, stp_mask = 0;
      for (int i = 0; i < 1024 * 512; ++i) {
        if (gl[i] == sw[i]) continue;
        ++differ;
        far += channel_gap(gl[i], sw[i]) > 1;
        if ((gl[i] & 0x8000) != (sw[i] & 0x8000)) {
          // The GPU keeps a texel's STP bit as the mask bit; the software
          // renderer stores the mask-set flag alone.
          if ((gl[i] & 0x8000) != 0) ++stp_mask;
          else ++mask;
        }
      }
      const std::string n = name;
      if (n == "blending") {
        EXPECT_EQ(far, 0);
        EXPECT_EQ(stp_mask, 256);  // the STP half of the semi-transparent sprite
      } else if (n == "shapes") {
        EXPECT_LT(differ, 1024 * 512 / 16);
      } else if (n == "textures") {
        textures_within_measured_bounds(sw.data(), gl);
        if (scale == 1) {
          textures_1x.assign(gl, gl + 1024 * 512);
        } else {
          EXPECT_EQ(first_difference(textures_1x, std::vector<uint16_t>(gl, gl + 1024 * 512)), "");
        }
      } else {
        EXPECT_EQ(differ, 0);
      }
      if (n != "blending") {
        EXPECT_EQ(stp_mask, 0);
      }
      EXPECT_EQ(mask, 0);
    }
  }
}

// Gouraud triangles at 1x without dithering: the same pixels, each colour
// within one 5-bit step. The triangles have colours that grow to the right
// and downwards (both rasterisers then truncate the same way) and edges that
// both rasterisers' sample points treat alike (axis-aligned, or right edges
// running down to the left).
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
}

// Lines at 1x: every pixel either renderer draws lies within one pixel of a
// pixel the other draws.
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

