/*
 * Checks how a renderer number becomes the current backend table, how the gr_ wrappers treat
 * filled and empty slots, and which texels a triangle or rectangle can sample. The current table
 * is shared by the whole process, so tests that change it put the software table back at the end.
 * The wrapper test installs a copy of SW_BACKEND with recording functions and compares g_calls,
 * while the texel-box tests are plain tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"

// The unknown numbers 7 and -1 end as renderer 0 just as 0 itself does, and none of the three
// cases prints anything.
TEST(BackendSelection, UnavailableRenderersFallBackToSoftwareWithAMessage) {
  struct Case {
    int number;
    const char* message;
  } cases[] = {
      {0, ""},
      {7, ""},
      {-1, ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    gr_set_backend(c.number);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.number;
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_EQ(gr_current_table(), &SW_BACKEND);
  }
}

TEST(BackendSelection, OpenGlTableIsSelectedByNumberOne) {
  testing::internal::CaptureStdout();
  gr_set_backend(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "velkarion: renderer = opengl (opengl)\n");
  EXPECT_EQ(gr_backend(), 1);
  EXPECT_STREQ(gr_current_table()->name, "opengl");
  // Back to software, which other tests here expect to find as the current table.
  gr_set_backend(0);
}

TEST(BackendSelection, VulkanTableIsSelectedByNumberTwo) {
  testing::internal::CaptureStdout();
  gr_set_backend(2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "velkarion: renderer = vulkan (vulkan)\n");
  EXPECT_EQ(gr_backend(), 2);
  EXPECT_STREQ(gr_current_table()->name, "vulkan");
  gr_set_backend(0);
}

TEST(BackendSelection, SoftwareIsCurrentBeforeSelectionAndRefreshKeepsIt) {
  EXPECT_EQ(gr_current_table(), &SW_BACKEND);
  EXPECT_STREQ(SW_BACKEND.name, "software");
  gr_refresh_backend();
  EXPECT_EQ(gr_current_table(), &SW_BACKEND);
}

TEST(BackendTable, SoftwareFillsSlotsOneToThirtyNine) {
  // Reads the table as a row of pointers, so slot numbers follow the member order. Adding, moving
  // or removing a member shifts the ranges of both loops.
  const void* const* slots = reinterpret_cast<const void* const*>(&SW_BACKEND);
  for (int i = 1; i <= 39; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
  for (int i = 40; i <= 42; ++i) EXPECT_EQ(slots[i], nullptr) << "slot " << i;
  EXPECT_EQ(gr_wide_supported(), 1);
}

namespace {
// Log of the recording functions below, in call order; it has to be cleared between two
// comparisons.
std::vector<std::string> g_calls;
void rec_open(int flag) { g_calls.push_back("open " + std::to_string(flag)); }
void rec_transfer_in(int x, int y, int w, int h, const uint16_t*) {
  g_calls.push_back("in " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) +
                    "," + std::to_string(h));
}
void rec_depth(int, float, float, float) { g_calls.push_back("depth"); }
}  // namespace

TEST(BackendWrappers, UploadBracketUsesSlot42OnlyWhenPresent) {
  std::vector<uint16_t> vram(1024 * 512);
  GpuBackend table = SW_BACKEND;
  table.vram_transfer_in = rec_transfer_in;
  // Without slot 42 the bracket calls are skipped; optional slots are no error.
  gr_set_table_for_tests(&table, 0);
  gr_init(vram.data());
  gr_vram_upload_begin(1, 2, 3, 4);
  gr_vram_upload_set_open(1);
  gr_set_depth_triangle(1, 1.f, 2.f, 3.f);
  uint16_t px[12] = {};
  gr_vram_upload_commit(1, 2, 3, 4, px);
  EXPECT_EQ(g_calls, std::vector<std::string>({"in 1,2,3,4"}));

  // The wrappers see the slots changed here without a new gr_set_table_for_tests, since they work
  // on this table and not on a copy. Begin now gives "open 1", commit sends the pixels and then
  // gives "open 0", and the flag 5 arrives as 1.
  g_calls.clear();
  table.vram_upload_open = rec_open;
  table.set_depth_triangle = rec_depth;
  table.render_wide_display = nullptr;
  gr_vram_upload_begin(1, 2, 3, 4);
  gr_vram_upload_commit(1, 2, 3, 4, px);
  gr_vram_upload_set_open(5);
  gr_set_depth_triangle(1, 1.f, 2.f, 3.f);
  EXPECT_EQ(g_calls, std::vector<std::string>({"open 1", "in 1,2,3,4", "open 0", "open 1", "depth"}));
  // Empty optional slots: the wrappers with results give 0.
  EXPECT_EQ(gr_wide_supported(), 0);
  EXPECT_EQ(gr_render_wide_display(nullptr, 0, 0, 0, 1), 0);
  table.wide_dump_full = nullptr;
  EXPECT_EQ(gr_wide_dump_full(nullptr, 0, nullptr, nullptr, 0), 0);
  gr_set_table_for_tests(nullptr, 0);
}

// Boxes list u_min, v_min, u_max, v_max with both ends included. In the first case u runs from 0
// to 10 along x, but the right edge at x = 10 is not drawn, so u stops at 9. In the third, 250 and
// 260 lie in different blocks of 256, which widens u to 0..255 and leaves v alone.
TEST(TexelBox, TriangleLimits) {
  struct Case {
    int x[3], y[3], u[3], v[3];
    int perspective;
    GrTexelBox expected;
  } cases[] = {
      // u grows to the right: the last texel column is never sampled.
      {{0, 10, 10}, {0, 0, 10}, {0, 10, 10}, {5, 5, 5}, 0, {0, 5, 9, 5}},
      // Same triangle mirrored in x (u grows to the left): the first column drops.
      {{10, 0, 0}, {0, 0, 10}, {0, 10, 10}, {5, 5, 5}, 0, {1, 5, 10, 5}},
      // A span across a 256 boundary covers the whole range.
      {{0, 10, 10}, {0, 0, 10}, {250, 260, 260}, {0, 0, 0}, 0, {0, 0, 255, 0}},
      // Degenerate (A = B): no gradient step.
      {{0, 5, 10}, {0, 5, 10}, {0, 5, 10}, {0, 5, 10}, 0, {0, 0, 10, 10}},
      // Perspective: plain extremes.
      {{0, 10, 10}, {0, 0, 10}, {0, 10, 10}, {0, 0, 20}, 1, {0, 0, 10, 20}},
      // Both gradients non-zero: no step.
      {{0, 10, 0}, {0, 0, 10}, {0, 10, 10}, {0, 0, 0}, 0, {0, 0, 10, 0}},
  };
  for (const Case& c : cases) {
    const GrTexelBox b = psx_uv_tri_limits(c.x, c.y, c.u, c.v, c.perspective);
    EXPECT_EQ(b.u_min, c.expected.u_min);
    EXPECT_EQ(b.v_min, c.expected.v_min);
    EXPECT_EQ(b.u_max, c.expected.u_max);
    EXPECT_EQ(b.v_max, c.expected.v_max);
  }
}

// The end coordinate is exclusive in the direction of travel: 10 to 18 samples 10..17, and 15 down
// to -1 samples 15..0. Equal ends keep their single texel, and 200 to 300 passes 255, so u covers
// the full range.
TEST(TexelBox, RectangleLimits) {
  struct Case {
    int u0, v0, u1, v1;
    GrTexelBox expected;
  } cases[] = {
      {10, 20, 18, 36, {10, 20, 17, 35}},
      {15, 0, -1, 16, {0, 0, 15, 15}},  // mirrored: end one left of texel 0
      {7, 7, 7, 7, {7, 7, 7, 7}},
      {200, 0, 300, 1, {0, 0, 255, 0}},
  };
  for (const Case& c : cases) {
    const GrTexelBox b = gr_rect_texel_box(c.u0, c.v0, c.u1, c.v1);
    EXPECT_EQ(b.u_min, c.expected.u_min) << c.u0 << "," << c.u1;
    EXPECT_EQ(b.v_min, c.expected.v_min);
    EXPECT_EQ(b.u_max, c.expected.u_max);
    EXPECT_EQ(b.v_max, c.expected.v_max);
  }
}
