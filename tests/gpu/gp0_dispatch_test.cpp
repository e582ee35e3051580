/*
 * Checks how GP0 command words are decoded into calls on the backend table. DispatchFixture
 * installs a copy of the software table whose drawing slots write one line of text each to
 * g_calls; a test sends words and compares that text, so a dropped primitive shows up as a missing
 * line. SetUp resets the GPU and opens the drawing area before it clears the log, and tests can
 * still replace further slots afterwards.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "tests/support/call_log.h"

namespace {

using call_log::g_calls;
using call_log::note;

void rec_flat_tri(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  note("tri %d,%d %d,%d %d,%d c%04X", x0, y0, x1, y1, x2, y2, c);
}
// Colours arrive here as 24 bits with red lowest, while the flat recorders get 15-bit values.
void rec_gouraud(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2) {
  note("gtri %d,%d c%06X %d,%d c%06X %d,%d c%06X", x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void rec_tex_tri(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                 int u2, int v2, int cx, int cy, int page) {
  note("ttri %d,%d/%d,%d %d,%d/%d,%d %d,%d/%d,%d clut %d,%d page %03X", x0, y0, u0, v0, x1, y1, u1,
       v1, x2, y2, u2, v2, cx, cy, page);
}
void rec_flat_rect(int x, int y, int w, int h, uint16_t c) { note("rect %d,%d %dx%d c%04X", x, y, w, h, c); }
void rec_tex_rect(int x, int y, int w, int h, int u, int v, int cx, int cy, int page) {
  note("trect %d,%d %dx%d uv %d,%d clut %d,%d page %03X", x, y, w, h, u, v, cx, cy, page);
}
// Logs neither CLUT nor page, so the tests cannot see a change in those arguments of the scaled
// form.
void rec_tex_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx,
                         uint16_t cy, uint16_t page) {
  note("srect %d,%d %dx%d uv %d,%d-%d,%d", x, y, w, h, u0, v0, u1, v1);
  (void)cx, (void)cy, (void)page;
}
// The colour is left out of the text, so the flat line test checks positions only.
void rec_line(int x0, int y0, int x1, int y1, uint16_t c) { note("line %d,%d-%d,%d", x0, y0, x1, y1); }
void rec_sline(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
  note("sline %d,%d c%06X-%d,%d c%06X", x0, y0, c0, x1, y1, c1);
}
// Logs the enable flag and the first coordinate; the other five values are dropped.
void rec_precise(int en, int x0, int, int, int, int, int) { note("precise %d %d", en, x0); }
void rec_mod(int r, int g, int b, int raw) { note("mod %d %d %d %d", r, g, b, raw); }

struct DispatchFixture : testing::Test {
  // A copy, so that SW_BACKEND itself stays unchanged. It is installed by address and lives in the
  // fixture, which is why TearDown must take it out again.
  GpuBackend table = SW_BACKEND;
  bool record_precise = false;
  void SetUp() override {
    table.draw_flat_triangle = rec_flat_tri;
    table.draw_gouraud_triangle = rec_gouraud;
    table.draw_textured_triangle = rec_tex_tri;
    table.draw_flat_rect = rec_flat_rect;
    table.draw_textured_rect = rec_tex_rect;
    table.draw_textured_rect_scaled = rec_tex_rect_scaled;
    table.draw_line = rec_line;
    table.draw_shaded_line = rec_sline;
    gr_set_table_for_tests(&table, 0);
    gpu_init();
    // Drawing area: the whole VRAM.
    send({0xE3000000, 0xE4000000 | (511u << 10) | 1023u});
    g_calls.clear();
  }
  void TearDown() override { gr_set_table_for_tests(nullptr, 0); }
  static void send(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
  }
  // Packs a vertex as two 11-bit two's complement numbers, x in the low half and y in the high
  // half. -1 becomes 0x7FF, and the mask keeps a negative x from spilling into y.
  static uint32_t vtx(int x, int y) {
    return (static_cast<uint32_t>(y) & 0x7FF) << 16 | (static_cast<uint32_t>(x) & 0x7FF);
  }
};

using Gp0Polygons = DispatchFixture;
using Gp0Rects = DispatchFixture;
using Gp0Lines = DispatchFixture;

}  // namespace

// A triangle is dropped once its extent reaches 1024 in x or 512 in y. From -1 to 1023 is 1024 and
// goes; from -256 to 255 is 511 and stays.
TEST_F(Gp0Polygons, TriangleCoordinateLimits) {
  send({0x20000000, vtx(0, 0), vtx(1023, 0), vtx(0, 10)});
  send({0x20000000, vtx(-1, 0), vtx(1023, 0), vtx(0, 10)});  // x extent 1024
  send({0x20000000, vtx(0, -256), vtx(5, 255), vtx(0, 10)});  // y extent 511
  send({0x20000000, vtx(0, -256), vtx(5, 256), vtx(0, 10)});  // y extent 512
  EXPECT_EQ(g_calls, std::vector<std::string>({"tri 0,0 1023,0 0,10 c0000", "tri 0,-256 5,255 0,10 c0000"}));
}

TEST_F(Gp0Polygons, QuadDrawsOnlyItsAcceptedTriangle) {
  // v0 far left rejects (v0, v1, v2); (v2, v1, v3) is fine.
  send({0x28001F00 | 0xFF, vtx(-1000, 0), vtx(100, 0), vtx(10, 10), vtx(100, 10)});
  // The first triangle spans 1100 in x. In the colour, red 0xFF becomes 31 and green 0x1F becomes
  // 3, so 31 | 3 << 5 gives 0x007F.
  EXPECT_EQ(g_calls, std::vector<std::string>({"tri 10,10 100,0 100,10 c007F"}));
}

TEST_F(Gp0Polygons, AxisAlignedFlatQuads) {
  // Semi-transparent: one rectangle; opaque: two triangles. Offset applied.
  send({0xE5000000 | 10u | (20u << 11)});
  send({0x2A0000FF, vtx(0, 0), vtx(8, 0), vtx(0, 4), vtx(8, 4)});
  send({0x280000FF, vtx(0, 0), vtx(8, 0), vtx(0, 4), vtx(8, 4)});
  EXPECT_EQ(g_calls, std::vector<std::string>({"rect 10,20 8x4 c001F", "tri 10,20 18,20 10,24 c001F",
                                               "tri 10,24 18,20 18,24 c001F"}));
  // An opaque quad covering the whole display (256 x 240 after reset) is one rectangle.
  g_calls.clear();
  // The drawing offset of (10, 20) still applies and does not prevent the single rectangle, but a
  // width of 255 instead of 256 brings back the two triangles.
  send({0x28000000, vtx(0, 0), vtx(256, 0), vtx(0, 240), vtx(256, 240)});
  send({0x28000000, vtx(0, 0), vtx(255, 0), vtx(0, 240), vtx(255, 240)});
  EXPECT_EQ(g_calls, std::vector<std::string>({"rect 10,20 256x240 c0000", "tri 10,20 265,20 10,260 c0000",
                                               "tri 10,260 265,20 265,260 c0000"}));
}

TEST_F(Gp0Polygons, TexturedQuadSpriteForms) {
  // The CLUT sits in the upper half of the first texture word, with x in units of 16, and the page
  // in the upper half of the second. The lower halves hold u in the low byte and v in the high
  // byte.
  const uint32_t clut = (64u / 16) << 16 | 300u << 22;  // CLUT (64, 300)
  const uint32_t page = 0x0185u << 16;                  // x base 5, 8-bit... attribute bits
  // Matching screen and texture rectangles: an unscaled sprite.
  send({0x2C808080, vtx(0, 0), clut | 0x0000, vtx(16, 0), page | 0x0010, vtx(0, 8), 0x0800,
        vtx(16, 8), 0x0810});
  // Left vertices carry the larger u: mirrored scaled form.
  send({0x2C808080, vtx(0, 0), clut | 0x0010, vtx(16, 0), page | 0x0000, vtx(0, 8), 0x0810,
        vtx(16, 8), 0x0800});
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0], "trect 0,0 16x8 uv 0,0 clut 64,300 page 185");
  // The mirrored form keeps the screen rectangle and swaps the u ends, 16 to 0, where the plain
  // sprite starts at 0.
  EXPECT_EQ(g_calls[1], "srect 0,0 16x8 uv 16,0-0,8");
  // The page attribute went into the draw mode.
  EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x185u);
}

TEST_F(Gp0Polygons, TexturedTriangleGetsModulationAndPreciseSetup) {
  table.set_color_modulation = rec_mod;
  table.set_precise_triangle = rec_precise;
  // The colour 0x102030 has red in its low byte, hence 48, 32, 16 in the log. The last 1 is the
  // raw texture flag, the lowest bit of the command byte 0x25.
  send({0x25102030, vtx(1, 2), 0x00000304, vtx(30, 2), 0x00050000 | 0x0506, vtx(1, 40), 0x0708});
  EXPECT_EQ(g_calls, std::vector<std::string>({"mod 48 32 16 1", "precise 0 0",
                                               "ttri 1,2/4,3 30,2/6,5 1,40/8,7 clut 0,0 page 005"}));
  // The counters add up over the test. The three triangles each stop at a different reason:
  // correction switched off, no source address, and then no depth for the vertices.
  uint64_t attempts, armed, off, no_src, no_depth;
  gpu_texture_correction_stats(&attempts, &armed, &off, &no_src, &no_depth);
  EXPECT_EQ(attempts, 1u);
  EXPECT_EQ(off, 1u);
  gpu_texture_correction_set(1);
  send({0x25102030, vtx(1, 2), 0x00000304, vtx(30, 2), 0x00050000 | 0x0506, vtx(1, 40), 0x0708});
  gpu_texture_correction_stats(&attempts, &armed, &off, &no_src, &no_depth);
  EXPECT_EQ(no_src, 1u);  // no source address announced
  gpu_set_gp0_source(0x80010000);
  send({0x25102030, vtx(1, 2), 0x00000304, vtx(30, 2), 0x00050000 | 0x0506, vtx(1, 40), 0x0708});
  gpu_texture_correction_stats(&attempts, &armed, &off, &no_src, &no_depth);
  EXPECT_EQ(no_depth, 1u);  // no depth known for the vertices
  EXPECT_EQ(attempts, 3u);
}

TEST_F(Gp0Polygons, GouraudQuadCaptureAndAreaTest) {
  // Arming comes before the quad, since the capture records quads as they are sent.
  gpu_arm_shaded_quad_capture();
  send({0x380000FF, vtx(0, 0), 0x0000FF00, vtx(8, 0), 0x00FF0000, vtx(0, 8), 0x00FFFFFF, vtx(8, 8)});
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0], "gtri 0,0 c0000FF 8,0 c00FF00 0,8 cFF0000");
  GpuShadedQuadRecord* r = nullptr;
  ASSERT_EQ(gpu_get_shaded_quad_capture(&r), 1u);
  EXPECT_EQ(r[0].x[3], 8);
  EXPECT_EQ(r[0].color[2], 0x00FF0000u);
  // Wholly outside the drawing area: nothing.
  g_calls.clear();
  // Moves the top left corner of the area to (100, 100), so the quad from 0 to 8 misses it.
  send({0xE3000000 | (100u << 10) | 100u});
  send({0x380000FF, vtx(0, 0), 0x0000FF00, vtx(8, 0), 0x00FF0000, vtx(0, 8), 0x00FFFFFF, vtx(8, 8)});
  EXPECT_TRUE(g_calls.empty());
}

// Sizes of 1024 and 512 come out as 1023 and 511 and do not wrap to 0, while a real width of 0
// draws nothing. In the texture word 0x0102, u is 2 and v is 1.
TEST_F(Gp0Rects, SizesAndClamps) {
  send({0x60000000, vtx(0, 0), 0x02000400});
  send({0x60000000, vtx(0, 0), 0x00050000});  // width 0: nothing
  send({0x64808080, vtx(0, 0), 0x00000000, 0x01FF03FF});
  send({0x68000000, vtx(3, 4)});
  send({0x70000000, vtx(3, 4)});
  send({0x74808080, vtx(3, 4), 0x00000102});
  send({0x7C808080, vtx(3, 4), 0x00000102});
  EXPECT_EQ(g_calls, std::vector<std::string>({"rect 0,0 1023x511 c0000", "trect 0,0 1023x511 uv 0,0 clut 0,0 page 000",
                                               "rect 3,4 1x1 c0000", "rect 3,4 8x8 c0000",
                                               "trect 3,4 8x8 uv 2,1 clut 0,0 page 000",
                                               "trect 3,4 16x16 uv 2,1 clut 0,0 page 000"}));
}

// The 16 x 16 rectangle ends at (18, 19), well short of the area, and is still passed on, so
// clipping it is left to the backend.
TEST_F(Gp0Rects, DotsAndFlatSpritesSkipTheAreaTest) {
  send({0xE3000000 | (100u << 10) | 100u});  // area starts at (100, 100)
  send({0x6C808080, vtx(3, 4), 0});
  send({0x78000000, vtx(3, 4)});
  send({0x68000000, vtx(3, 4)});  // flat dot: tested, dropped
  send({0x70000000, vtx(3, 4)});  // 8 x 8: tested, dropped
  EXPECT_EQ(g_calls, std::vector<std::string>({"trect 3,4 1x1 uv 0,0 clut 0,0 page 000", "rect 3,4 16x16 c0000"}));
}

// The first line spans 1100 in x and the last 512 in y, so both are dropped; 1023 and 511 are the
// longest that pass. The offset (2, 3) is added to both ends, which gives 1025 and 514.
TEST_F(Gp0Lines, LengthLimitAndOffset) {
  send({0xE5000000 | 2u | (3u << 11)});
  send({0x40000000, vtx(-600, 0), vtx(500, 0)});
  send({0x40000000, vtx(0, 0), vtx(1023, 0)});
  send({0x500000FF, vtx(0, 0), 0x00FF0000, vtx(0, 511)});
  send({0x50000000, vtx(0, 0), 0, vtx(0, -512)});  // span 512
  EXPECT_EQ(g_calls, std::vector<std::string>({"line 2,3-1025,3", "sline 2,3 c0000FF-2,514 cFF0000"}));
}
