// The GPU command front and dispatcher with widescreen switched on through
// fakes of the widescreen services: wide views and margin clears, the
// census, overhangs, the backdrop-extent record, shared split-screen UI,
// screen masks, reveal clears, tiled backgrounds and margin repeats, and the
// widescreen state kept across snapshots and render-pass checkpoints.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "enhance/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "support/fnv.h"
#include "support/frame_count.h"
#include "tests/support/call_log.h"

namespace {

using call_log::g_calls;
using call_log::note;

// What the fake widescreen layer answers.
struct Fake {
  int native_43 = 0;
  int margin = 0;
  int offset = 0;
  // As the tests use it, the third value is the view shift and the last two are the left and right
  // pads.
  WsView view{0, 0, 0, 0, 0};
  // While this is false the packet hook leaves the caller's view as it is, so the camera view
  // stands.
  bool packet_view_set = false;
  WsView packet_view{0, 0, 0, 0, 0};
  int explicit_anchor = 0;
  int tagged = 0;
  int tagged_world = 0;
  int backdrop = 0;
  int xmin = 0, xmax = 0;
  int auto_ui_item = 0;
  const void* lookup_table = nullptr;  // the table that finds the packet
  // 1 reports a match and -2 a tag whose content has changed.
  int lookup_result = 1;
  // Written by the fake, not by the tests: the word count passed in the latest lookup, whichever
  // table was asked.
  int lookup_words = -1;
  int screen_tag = 0, tag_anchor = 0, tag_period = 0, tag_tile = 0;
  int viewport = 0, viewport_x = 0, viewport_w = 0;
  int quad_shift = 0;  // added to x by the UI, backdrop and HUD transforms of quads
  int bdx_evaluations = 0;
  std::vector<std::string> bdx_rects;
  void (*sync_target)() = nullptr;
};
// Global because the hooks are plain function pointers and cannot capture. They read it at call
// time, so a test can change an answer between two commands.
Fake g_fake;

GpuWsOps fake_ops() {
  // Starts from the real operations, so hooks that are not replaced below keep their real
  // behaviour.
  GpuWsOps o = gpu_ws_ops_real;
  o.present_native_43 = [] { return g_fake.native_43; };
  o.draw_area_wide_x_margin = [] { return g_fake.margin; };
  o.nw_configured_offset = [] { return g_fake.offset; };
  o.view_current = [](WsView* v) { *v = g_fake.view; };
  o.view_packet = [](WsView* v) {
    if (g_fake.packet_view_set) *v = g_fake.packet_view;
  };
  o.explicit_hud_anchor = [](int* a) {
    *a = 0;
    return g_fake.explicit_anchor;
  };
  o.prim_is_tagged = [] { return g_fake.tagged; };
  o.tagged_world_primitive = [] { return g_fake.tagged_world; };
  o.prim_in_backdrop = [] { return g_fake.backdrop; };
  o.prim_sx_extent = [](uint32_t, int* lo, int* hi) {
    *lo = g_fake.xmin;
    *hi = g_fake.xmax;
  };
  o.auto_ui_item = [] { return g_fake.auto_ui_item; };
  // Just the table chosen by the test answers and all others report no match. This lets a test
  // switch on one feature, such as masks or reveal clears, without the others.
  o.hud_anchor_lookup_result = [](const void* table, uint32_t, int words, uint32_t, int* out) {
    *out = 0;
    g_fake.lookup_words = words;
    return table == g_fake.lookup_table ? g_fake.lookup_result : 0;
  };
  o.screen_tag = [](int* a, int* p, int* t) {
    *a = g_fake.tag_anchor;
    *p = g_fake.tag_period;
    *t = g_fake.tag_tile;
    return g_fake.screen_tag;
  };
  o.local_viewport_layout = [](int* x, int* w, int* y, int* h) {
    *x = g_fake.viewport_x;
    *w = g_fake.viewport_w;
    *y = *h = 0;
    return g_fake.viewport;
  };
  o.bdx_rect = [](int x0, int y0, int x1, int y1) { note("bdx %d,%d-%d,%d", x0, y0, x1, y1); };
  o.bdx_evaluate = [] { ++g_fake.bdx_evaluations; };
  // Moves x alone and reports whether anything moved. A shift of 0 therefore reads as "not an
  // auto-UI item".
  o.auto_ui_transform_quad = [](int* x, int*) {
    for (int k = 0; k < 4; ++k) x[k] += g_fake.quad_shift;
    return g_fake.quad_shift != 0 ? 1 : 0;
  };
  o.nw_backdrop_stretch_quad = [](int* x, int*) {
    for (int k = 0; k < 4; ++k) x[k] += g_fake.quad_shift;
  };
  o.nw_sync_target = [] {
    if (g_fake.sync_target != nullptr) g_fake.sync_target();
  };
  return o;
}
// Handed over by address in SetUp, so it has to outlive the test body.
GpuWsOps g_ops;

void rec_flat_tri(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t) {
  note("tri %d,%d %d,%d %d,%d", x0, y0, x1, y1, x2, y2);
}
// Also logs ws_shared_ui_copy as it stands during the call, which shows which split-screen half is
// being drawn. It is -1 outside shared drawing.
void rec_flat_rect(int x, int y, int w, int h, uint16_t c) {
  note("rect %d,%d %dx%d c%04X copy %d", x, y, w, h, c, ws_shared_ui_copy);
}
void rec_tex_rect(int x, int y, int w, int h, int u, int v, int, int, int) {
  note("trect %d,%d %dx%d uv %d,%d", x, y, w, h, u, v);
}
// The second texel pair is exclusive: a 64-wide piece from u 5 ends at 69.
void rec_tex_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t, uint16_t,
                         uint16_t) {
  note("srect %d,%d %dx%d uv %d,%d-%d,%d", x, y, w, h, u0, v0, u1, v1);
}
void rec_wide_view(int en, int shift, int pl, int pr) { note("view %d %d %d %d", en, shift, pl, pr); }
void rec_wide_clear(int base, int y, int h, uint16_t c, int sides) {
  note("clear %d %d %d c%d s%d", base, y, h, c, sides);
}
// Does nothing, so that semi-transparency changes do not clutter the exact call lists.
void rec_semi(int, int) {}

struct WideFixture : testing::Test {
  GpuBackend table = SW_BACKEND;
  void SetUp() override {
    table.draw_flat_triangle = rec_flat_tri;
    table.draw_flat_rect = rec_flat_rect;
    table.draw_textured_rect = rec_tex_rect;
    table.draw_textured_rect_scaled = rec_tex_rect_scaled;
    table.wide_set_view = rec_wide_view;
    table.wide_clear_margins = rec_wide_clear;
    table.set_semi_transparency = rec_semi;
    gr_set_table_for_tests(&table, 0);
    g_ops = fake_ops();
    gpu_ws_set_ops(&g_ops);
    // A known frame number, since the frame stamps and ages in the tests are compared with 100.
    frame_count_restore(100);
    gpu_init();
    // 2 is native-wide mode. Tests use 0 for widescreen off and 1 for widescreen that is not
    // native-wide.
    ws_mode = 2;
    // A 320 x 240 display at (0, 0), switched on; drawing area the display.
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x05000000);  // records display base 0
    send({0xE3000000, 0xE4000000 | (239u << 10) | 319u});
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // The expected margins, overhang limits and strip widths are all worked out from this size, so
    // a test stops here if it is wrong.
    ASSERT_EQ(info.width, 320);
    ASSERT_EQ(info.height, 240);
    // The set-up commands may have logged calls of their own.
    g_calls.clear();
  }
  void TearDown() override {
    gpu_ws_set_ops(nullptr);
    gr_set_table_for_tests(nullptr, 0);
  }
  static void send(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
  }
  // Sends a command as if read from guest address src.
  static void send_from(uint32_t src, std::initializer_list<uint32_t> words) {
    uint32_t a = src;
    for (uint32_t w : words) {
      // The source address is set before its word goes in, and advances by 4 per word as in a
      // packet in memory. src itself may be misaligned, which one test relies on.
      gpu_set_gp0_source(a);
      gpu_write_gp0(w);
      a += 4;
    }
  }
  // Packs signed coordinates into 11 bits each, so -8 becomes 7F8h and is decoded back to -8.
  // Values must lie within -1024 to 1023.
  static uint32_t vtx(int x, int y) {
    return (static_cast<uint32_t>(y) & 0x7FF) << 16 | (static_cast<uint32_t>(x) & 0x7FF);
  }
  // Matches at the start of the text only, so "rect" does not pick up "trect" or "srect".
  static std::vector<std::string> calls_with(const char* prefix) {
    std::vector<std::string> out;
    for (const std::string& c : g_calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
};

using WideFront = WideFixture;
using WideRects = WideFixture;
using WideQuads = WideFixture;
using WideState = WideFixture;

// The corners are (0, 0), (16, 0) and (0, 16), logged as "tri 0,0 16,0 0,16".
const uint32_t kFlatTri[] = {0x20000000, 0x00000000, 0x00000010, 0x00100000};

void send_tri() {
  for (uint32_t w : kFlatTri) gpu_write_gp0(w);
}

}  // namespace

// ---- widescreen off ----

TEST_F(WideFront, WidescreenOffLeavesTheWideStateAlone) {
  gpu_ws_set_ops(nullptr);  // the neutral widescreen layer
  ws_mode = 0;
  const uint32_t src = 0x80050000;
  send_from(src, {kFlatTri[0], kFlatTri[1], kFlatTri[2], kFlatTri[3]});
  // A quad is split into the triangles 0-1-2 and 2-1-3, so one command logs two calls.
  send_from(src, {0x280000FF, vtx(-8, 0), vtx(330, 0), vtx(-8, 40), vtx(330, 40)});
  send_from(src, {0x64808080, vtx(10, 0), 0x00000205, 0x00100040});
  send_from(src, {0x7C808080, vtx(2, 3), 0});
  EXPECT_EQ(g_calls, std::vector<std::string>({"tri 0,0 16,0 0,16", "tri -8,0 330,0 -8,40",
                                               "tri -8,40 330,0 330,40", "trect 10,0 64x16 uv 5,2",
                                               "trect 2,3 16x16 uv 0,0"}));
  uint64_t total = 0;
  EXPECT_EQ(gpu_ws_census_ring(&total), nullptr);
  EXPECT_EQ(ws_bdx.active, 0);
  EXPECT_EQ(ws_ovh_frame, -1);
  EXPECT_EQ(ws_shared_ui_copy, -1);
}

// ---- wide view and per-row margin clears ----

TEST_F(WideFront, CameraViewClearsEachRowBandOncePerFrame) {
  // Having these addresses set brings the camera view into play. What lies at 80100000h does not
  // matter for the view, because the fake supplies its numbers.
  ws_view_camera_addr = ws_view_min_addr = ws_view_max_addr = ws_view_active_addr = 0x80100000;
  g_fake.view = WsView{0, 320, 0, 8, 8};
  g_fake.packet_view_set = true;
  g_fake.packet_view = WsView{0, 320, 5, 8, 6};
  send_tri();
  send_tri();  // same row, same frame: no second clear
  send({0xE1000000});  // environment commands get the view but never clear
  frame_count_restore(101);
  send_tri();
  // The clear comes before the view is set and covers the drawing area's rows, 0 to 239. The
  // logged shift and pads, 5, 8 and 6, are those of the packet view, not the camera view's 0, 8
  // and 8.
  EXPECT_EQ(g_calls, std::vector<std::string>({"clear 0 0 240 c0 s3", "view 1 5 8 6", "tri 0,0 16,0 0,16",
                                               "view 1 5 8 6", "tri 0,0 16,0 0,16", "view 1 5 8 6",
                                               "clear 0 0 240 c0 s3", "view 1 5 8 6", "tri 0,0 16,0 0,16"}));
}

TEST_F(WideFront, MarginClearNeedsPadsADisplayBaseAndNativeWide) {
  ws_view_camera_addr = ws_view_min_addr = ws_view_max_addr = ws_view_active_addr = 0x80100000;
  g_fake.view = WsView{0, 320, 0, 0, 0};  // no pads, no host background
  // The three conditions are removed one at a time, and each one alone is enough to stop the
  // clear.
  send_tri();
  EXPECT_TRUE(calls_with("clear").empty());
  g_fake.view = WsView{0, 320, 0, 8, 8};
  send({0xE3000000 | 512u});  // drawing area at x 512: not a display base
  send_tri();
  EXPECT_TRUE(calls_with("clear").empty());
  send({0xE3000000});
  g_fake.native_43 = 1;  // shown at 4:3: no clear, view off
  g_calls.clear();
  send_tri();
  // At 4:3 the view call is still made, with enable and shift 0, but the pads are passed on
  // unchanged.
  EXPECT_EQ(g_calls, std::vector<std::string>({"view 0 0 8 8", "tri 0,0 16,0 0,16"}));
}

TEST_F(WideFront, HostBackgroundClearsOncePerGeneration) {
  // A host background asks for margin clears by itself, without camera view or pads. The clear is
  // tied to the generation number instead of the frame, so three triangles give two clears.
  g_bg2d_host_size = 0x1000;
  g_bg2d_host_generation = 7;
  send_tri();
  frame_count_restore(101);
  send_tri();  // new frame, same generation: already cleared
  g_bg2d_host_generation = 8;
  send_tri();
  EXPECT_EQ(calls_with("clear"), std::vector<std::string>({"clear 0 0 240 c0 s3", "clear 0 0 240 c0 s3"}));
  // Without a camera view the view itself stays disabled.
  EXPECT_EQ(calls_with("view").front(), "view 0 0 0 0");
}

TEST_F(WideFront, HudPacketsAreNotShifted) {
  ws_view_camera_addr = ws_view_min_addr = ws_view_max_addr = ws_view_active_addr = 0x80100000;
  g_fake.view = WsView{0, 320, 12, 4, 4};
  // The packet range is half open, [lo, hi). For a HUD packet the view stays enabled, but its
  // shift and pads are zeroed so that the item keeps its place.
  ws_nw_left_hud_packet_lo = 0x80020000;
  ws_nw_left_hud_packet_hi = 0x80020100;
  struct Case {
    uint32_t src;
    int explicit_anchor;
    const char* view;
  } cases[] = {
      {0x80030000, 0, "view 1 12 4 4"},
      {0x80020010, 0, "view 1 0 0 0"},  // inside the left-HUD range
      {0x80020100, 0, "view 1 12 4 4"},  // the range ends before hi
      {0x80030000, 1, "view 1 0 0 0"},  // an explicit HUD anchor
  };
  for (const Case& c : cases) {
    g_fake.explicit_anchor = c.explicit_anchor;
    g_calls.clear();
    send_from(c.src, {kFlatTri[0], kFlatTri[1], kFlatTri[2], kFlatTri[3]});
    EXPECT_EQ(calls_with("view"), std::vector<std::string>({c.view})) << std::hex << c.src;
  }
}

TEST_F(WideFront, WidenedAreaFollowsTheViewShift) {
  // Margin 32: the left bound is -32, and 16 further with a view shift of 16.
  g_fake.margin = 32;
  // The rectangle covers x -40 to -37. That is wholly left of a bound of -32, so nothing is
  // logged, but inside a bound of -48.
  const std::initializer_list<uint32_t> rect = {0x60000000, vtx(-40, 0), 0x00040004};
  send(rect);
  EXPECT_TRUE(g_calls.empty());
  ws_view_camera_addr = ws_view_min_addr = ws_view_max_addr = ws_view_active_addr = 0x80100000;
  g_fake.view = WsView{0, 320, 16, 0, 0};
  send(rect);
  EXPECT_EQ(calls_with("rect"), std::vector<std::string>({"rect -40,0 4x4 c0000 copy -1"}));
}

// ---- census, overhangs, backdrop-extent record ----

TEST_F(WideFront, CensusRecordsDrawingCommands) {
  uint64_t total = 0;
  // There is no ring until the census has been switched on for the first time.
  EXPECT_EQ(gpu_ws_census_ring(&total), nullptr);
  gpu_ws_census_set(1);
  uint8_t* sp = memory_get_scratchpad_ptr();
  // The scratchpad values are read as little-endian halfwords, so 34h followed by 12h gives 1234h.
  sp[0x176] = 0x34;
  sp[0x177] = 0x12;
  sp[0x186] = 0xCD;
  sp[0x187] = 0xAB;
  g_fake.xmin = -50;
  g_fake.xmax = 70;
  g_fake.tagged = 1;
  send({0xE3000000 | 64u});
  send({0xE1000000});  // not a drawing command
  send_from(0x80040000, {0x20000000, vtx(-3, 9), vtx(5, 5), vtx(6, 6)});
  const GpuWsCensusRecord* ring = gpu_ws_census_ring(&total);
  ASSERT_NE(ring, nullptr);
  ASSERT_EQ(total, 1u);
  const GpuWsCensusRecord& r = ring[0];
  EXPECT_EQ(r.frame, 100u);
  EXPECT_EQ(r.source, 0x80040000u);
  EXPECT_EQ(r.scratch_176, 0x1234);
  EXPECT_EQ(r.scratch_186, 0xABCD);
  // x and y are taken from the first vertex, (-3, 9), whereas xmin and xmax come from the extent
  // hook. The fake's -50 and 70 are deliberately unlike the vertices, so the two sources cannot be
  // confused.
  EXPECT_EQ(r.x, -3);
  EXPECT_EQ(r.y, 9);
  EXPECT_EQ(r.xmin, -50);
  EXPECT_EQ(r.xmax, 70);
  EXPECT_EQ(r.draw_area_left, 64);
  EXPECT_EQ(r.opcode, 0x20);
  EXPECT_EQ(r.tagged, 1);
  // Switching the census off stops the recording, but the total can still be read.
  gpu_ws_census_set(0);
  send_tri();
  gpu_ws_census_ring(&total);
  EXPECT_EQ(total, 1u);
}

TEST_F(WideFront, FourOverhangsMarkAFrameAndTwoInARowSustainIt) {
  // Display width 320: an extent beyond [-24, 344] is an overhang.
  auto polys = [](int n, int xmin, int xmax) {
    g_fake.xmin = xmin;
    g_fake.xmax = xmax;
    for (int i = 0; i < n; ++i) send_tri();
  };
  // Three overhangs are one short of the four that mark a frame. The inside and tagged polygons
  // that follow must not make up the difference.
  polys(3, -25, 100);
  polys(5, -24, 344);  // inside: not counted
  g_fake.tagged = 1;
  polys(5, -100, 100);  // tagged: not counted
  g_fake.tagged = 0;
  EXPECT_EQ(ws_ovh_count, 3);
  EXPECT_NE(ws_last_ovh_stamp, 100u);
  polys(1, 0, 345);
  EXPECT_EQ(ws_last_ovh_stamp, 100u);
  EXPECT_NE(ws_sust_ovh_stamp, 100u);
  frame_count_restore(101);
  polys(4, -30, 0);
  // On the first polygon of frame 101 the count of frame 100 moves to ws_ovh_prev. Both frames
  // reach four, so 101 is marked as sustained too.
  EXPECT_EQ(ws_ovh_prev, 4);
  EXPECT_EQ(ws_last_ovh_stamp, 101u);
  EXPECT_EQ(ws_sust_ovh_stamp, 101u);
  frame_count_restore(103);  // a frame without overhangs in between
  polys(4, -30, 0);
  // Frame 102 was skipped, so the previous count is 0 rather than the 4 of frame 101, and the
  // sustained stamp stays at 101.
  EXPECT_EQ(ws_ovh_prev, 0);
  EXPECT_EQ(ws_last_ovh_stamp, 103u);
  EXPECT_EQ(ws_sust_ovh_stamp, 101u);
  // Rectangles and lines are no polygons.
  frame_count_restore(104);
  for (int i = 0; i < 4; ++i) send({0x60000000, vtx(0, 0), 0x00040004});
  EXPECT_EQ(ws_last_ovh_stamp, 103u);
  // Widescreen off: nothing is counted.
  ws_mode = 0;
  frame_count_restore(105);
  polys(4, -100, 0);
  EXPECT_EQ(ws_last_ovh_stamp, 103u);
}

// The record spans the display plus the offset on both sides, in columns of 8 pixels: (320 + 2 *
// 64) / 8 = 56. At offset 3936 this reaches 1024 columns, and a larger offset is held at that
// start and width, although the offset field still keeps 4000.
TEST_F(WideFront, BackdropExtentRecordRestartsEachFrame) {
  struct Case {
    int offset;
    int start_x, columns;
  } cases[] = {{64, -64, 56}, {3936, -3936, 1024}, {4000, -3936, 1024}};
  for (const Case& c : cases) {
    // Zeroing the record makes its frame differ from 100, so every case starts a new record
    // without advancing the counter.
    std::memset(&ws_bdx, 0, sizeof ws_bdx);
    g_fake.offset = c.offset;
    send_tri();
    EXPECT_EQ(ws_bdx.frame, 100u);
    EXPECT_EQ(ws_bdx.active, 1);
    EXPECT_EQ(ws_bdx.disp_w, 320);
    EXPECT_EQ(ws_bdx.disp_h, 240);
    EXPECT_EQ(ws_bdx.offset, c.offset);
    EXPECT_EQ(ws_bdx.start_x, c.start_x) << c.offset;
    EXPECT_EQ(ws_bdx.columns, c.columns) << c.offset;
    EXPECT_EQ(ws_bdx.band_h, 8);
    EXPECT_EQ(ws_bdx.bands, 30);
    // The extent starts inverted, so the first rectangle fed in sets both ends.
    EXPECT_EQ(ws_bdx.min_x, 0x7FFFFFFF);
    EXPECT_EQ(ws_bdx.max_x, INT32_MIN);
  }
}

TEST_F(WideFront, BackdropExtentRecordIsFedAndEvaluated) {
  g_fake.offset = 64;
  send({0xE5000000 | 100u});  // the record takes undisplaced positions
  // Size 00200030h is 48 x 32, so the far corner is (-10 + 48, 4 + 32) = (38, 36). The two
  // commands after it have fixed sizes of 16 and 8.
  send({0x64808080, vtx(-10, 4), 0, 0x00200030});
  send({0x7C808080, vtx(2, 3), 0});
  send({0x74808080, vtx(2, 3), 0});
  g_fake.tagged = 1;
  send({0x7C808080, vtx(2, 3), 0});  // tagged: closes the record instead
  g_fake.tagged = 0;
  EXPECT_EQ(calls_with("bdx"), std::vector<std::string>({"bdx -10,4-38,36", "bdx 2,3-18,19", "bdx 2,3-10,11"}));
  EXPECT_EQ(g_fake.bdx_evaluations, 1);
  EXPECT_EQ(ws_bdx.pending, 0);
  send_tri();  // already evaluated
  EXPECT_EQ(g_fake.bdx_evaluations, 1);
  // A rectangle in the backdrop, or flat, is not fed.
  frame_count_restore(101);
  g_calls.clear();
  g_fake.backdrop = 1;
  send({0x7C808080, vtx(2, 3), 0});
  g_fake.backdrop = 0;
  send({0x60000000, vtx(0, 0), 0x00040004});
  EXPECT_TRUE(calls_with("bdx").empty());
  EXPECT_EQ(g_fake.bdx_evaluations, 2);
  // A record still pending when the next frame starts is evaluated first.
  frame_count_restore(102);
  send({0x7C808080, vtx(2, 3), 0});
  frame_count_restore(103);
  send({0x7C808080, vtx(2, 3), 0});
  EXPECT_EQ(g_fake.bdx_evaluations, 3);
  EXPECT_EQ(ws_bdx.frame, 103u);
  // The frame counter went backwards: the result is zeroed, not evaluated.
  std::memset(ws_bdx.result, 0xAB, sizeof ws_bdx.result);
  ws_bdx.map[0] = 0xAB;
  frame_count_restore(50);
  send({0x7C808080, vtx(2, 3), 0});
  EXPECT_EQ(g_fake.bdx_evaluations, 3);
  EXPECT_EQ(ws_bdx.frame, 50u);
  EXPECT_EQ(ws_bdx.result[0], 0);
  EXPECT_EQ(ws_bdx.result[79], 0);
  EXPECT_EQ(ws_bdx.map[0], 0);
}

// Neither native-wide without an offset nor an offset while shown at 4:3 may open a record.
TEST_F(WideFront, BackdropExtentRecordOnlyWithNativeWideAndAnOffset) {
  send({0x7C808080, vtx(2, 3), 0});
  g_fake.offset = 64;
  g_fake.native_43 = 1;
  send({0x7C808080, vtx(2, 3), 0});
  EXPECT_TRUE(calls_with("bdx").empty());
  EXPECT_EQ(ws_bdx.active, 0);
}

// ---- shared split-screen UI ----

TEST_F(WideFront, SharedSplitScreenUiIsDrawnOncePerHalf) {
  ws_mode = 1;
  ws_local_viewport_cfg = 1;
  // Both halves count as on screen, since ages 0 and 7 are within the limit of eight frames.
  split_recent_left_age = 0;
  split_recent_right_age = 7;
  g_fake.auto_ui_item = 1;
  const uint32_t src = 0x80050000;
  // The matching record is second, behind one with a different key, so the prepass list has to be
  // searched and not just its first entry read.
  ws_ui_prepass[0].key = 0x1234;
  ws_ui_prepass[1].key = psx_gpu_packet_key(src);
  ws_ui_prepass[1].shared = 1;
  ws_ui_prepass_count = 2;
  const std::initializer_list<uint32_t> rect = {0x60000000, vtx(1, 2), 0x00040004};
  send_from(src, rect);
  EXPECT_EQ(g_calls, std::vector<std::string>({"rect 1,2 4x4 c0000 copy 0", "rect 1,2 4x4 c0000 copy 1"}));
  EXPECT_EQ(ws_shared_ui_copy, -1);
  // A flat quad (bit 27) qualifies too; a triangle does not.
  g_calls.clear();
  send_from(src, {0x28000000, vtx(0, 0), vtx(4, 0), vtx(0, 4), vtx(4, 4)});
  // Two triangles for each of the two halves. The lone triangle further down is drawn once.
  EXPECT_EQ(g_calls.size(), 4u);
  g_calls.clear();
  send_from(src, {kFlatTri[0], kFlatTri[1], kFlatTri[2], kFlatTri[3]});
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(WideFront, SharedUiConditions) {
  const uint32_t src = 0x80050000;
  const uint32_t state_addr = 0x80060000;
  // Each row differs from the first in one input, so a wrong draw count points straight at the
  // condition that failed. Two draws mean shared, one means ordinary drawing. Ages 8 and 9 sit on
  // either side of the limit.
  struct Case {
    const char* what;
    int mode, left_age, tagged, shared, prepass_count, state_value;
    size_t draws;
  } cases[] = {
      {"shared", 0, 0, 0, 1, 1, 5, 2},
      {"native-wide", 2, 0, 0, 1, 1, 5, 1},
      {"left half seen eight frames ago", 0, 8, 0, 1, 1, 5, 2},
      {"left half not seen lately", 0, 9, 0, 1, 1, 5, 1},
      {"tagged", 0, 0, 1, 1, 1, 5, 1},
      {"not shared", 0, 0, 0, 0, 1, 5, 1},
      {"beyond the prepass count", 0, 0, 0, 1, 0, 5, 1},
      {"viewport state not listed", 0, 0, 0, 1, 1, 6, 1},
  };
  for (const Case& c : cases) {
    ws_mode = c.mode;
    ws_local_viewport_cfg = 1;
    ws_local_viewport_state_addr = state_addr;
    ws_local_viewport_state_values[0] = 3;
    ws_local_viewport_state_values[1] = 5;
    ws_local_viewport_state_value_count = 2;
    const uint32_t v = static_cast<uint32_t>(c.state_value);
    // The viewport state is read from guest RAM, so the value is stored there, with the address
    // reduced to an offset within 2 MB. 5 is in the list {3, 5} and 6 is not.
    std::memcpy(memory_get_ram_ptr() + (state_addr & 0x1FFFFF), &v, 4);
    split_recent_left_age = static_cast<uint8_t>(c.left_age);
    split_recent_right_age = 0;
    g_fake.tagged = c.tagged;
    g_fake.auto_ui_item = 1;
    ws_ui_prepass[0].key = psx_gpu_packet_key(src);
    ws_ui_prepass[0].shared = static_cast<uint8_t>(c.shared);
    ws_ui_prepass_count = c.prepass_count;
    g_calls.clear();
    send_from(src, {0x60000000, vtx(1, 2), 0x00040004});
    EXPECT_EQ(calls_with("rect").size(), c.draws) << c.what;
  }
}

// ---- flat-quad screen masks ----

TEST_F(WideQuads, ScreenMasksReachIntoTheMargins) {
  // With a 320-pixel display the visible span is -64 to 384, or -54 to 394 once the drawing offset
  // of 10 is added.
  g_fake.margin = 64;
  g_fake.lookup_table = ws_screen_mask_tags;
  g_fake.quad_shift = 100;  // UI, backdrop and HUD transforms move x by 100
  send({0xE5000000 | 10u});  // drawing offset x 10
  struct Case {
    const char* what;
    int x0, y0, x1, y1, x2, y2, x3, y3;
    std::vector<std::string> strips;
    const char* last;  // the mask itself, untransformed
  } cases[] = {
      {"top band", -8, 0, 330, 0, -8, 40, 330, 40,
       {"rect -54,0 56x40 c001F copy -1", "rect 340,0 54x40 c001F copy -1"}, "tri 2,40 340,0 340,40"},
      {"bottom band reaching the margin edges", -64, 200, 384, 200, -64, 240, 384, 240, {},
       "tri -54,240 394,200 394,240"},
      {"full-screen mask: the left strip only", -8, 0, 330, 0, -8, 240, 330, 240,
       {"rect -54,0 56x240 c001F copy -1"}, "rect 2,0 338x240 c001F copy -1"},
      {"full-height left mask", -20, 0, 100, 0, -20, 240, 60, 240, {"rect -54,0 44x240 c001F copy -1"},
       "tri -10,240 110,0 70,240"},
      {"full-height right mask", 200, 0, 330, 0, 240, 240, 330, 240, {"rect 340,0 54x240 c001F copy -1"},
       "tri 250,240 340,0 340,240"},
      {"full-height right mask inside the display", 200, 0, 300, 0, 240, 240, 300, 240, {},
       "tri 250,240 310,0 310,240"},
  };
  // In the top band the mask runs from 2 to 340 after the offset, so the strips are 2 + 54 = 56
  // and 394 - 340 = 54 pixels wide. A mask edge that stops inside the display, such as x 300, gets
  // no strip. The full-screen mask is drawn as one rectangle, 340 - 2 = 338 wide, instead of two
  // triangles.
  for (const Case& c : cases) {
    g_calls.clear();
    send_from(0x80070000, {0x280000FF, vtx(c.x0, c.y0), vtx(c.x1, c.y1), vtx(c.x2, c.y2), vtx(c.x3, c.y3)});
    // Guarantees a call beyond the strips. Without it the range built below could run past the end
    // of g_calls.
    ASSERT_GT(g_calls.size(), c.strips.size()) << c.what;
    // The strips come first, then the mask.
    EXPECT_EQ(std::vector<std::string>(g_calls.begin(), g_calls.begin() + c.strips.size()), c.strips) << c.what;
    EXPECT_EQ(g_calls.back(), c.last) << c.what;
  }
  // The lookup is made with the full length of a flat quad: command, colour included, plus four
  // vertices.
  EXPECT_EQ(g_fake.lookup_words, 5);
}

TEST_F(WideQuads, OtherQuadsGetTheTransforms) {
  g_fake.margin = 64;
  g_fake.quad_shift = 100;
  g_fake.lookup_table = ws_screen_mask_tags;
  g_fake.lookup_result = -2;  // content changed: not a mask
  send_from(0x80070000, {0x280000FF, vtx(-8, 0), vtx(330, 0), vtx(-8, 40), vtx(330, 40)});
  // No strips are drawn, and x has moved twice by the fake shift of 100: -8 + 200 = 192.
  EXPECT_EQ(g_calls, std::vector<std::string>({"tri 192,0 530,0 192,40", "tri 192,40 530,0 530,40"}));
  // Outside native-wide mode the table is not consulted.
  g_calls.clear();
  g_fake.lookup_result = 1;
  ws_mode = 1;
  send_from(0x80070000, {0x280000FF, vtx(-8, 0), vtx(330, 0), vtx(-8, 40), vtx(330, 40)});
  EXPECT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0], "tri 192,0 530,0 192,40");
}

// ---- textured rectangles: reveal clear, tiled background, margin repeats ----

TEST_F(WideRects, RevealClearPicksTheSurfaceOfTheDrawingArea) {
  g_fake.lookup_table = ws_reveal_clear_tags;
  // The rows go through the ways a clear can find its surface: the local viewport at x 160, the
  // area being displayed, and a display base recorded earlier. In the last row the drawing area at
  // 640 fits none of them, so there is no clear.
  struct Case {
    const char* what;
    int viewport;
    int viewport_cfg;
    uint32_t display_x;  // GP1(05h)
    uint32_t area_left;
    const char* clear;
  } cases[] = {
      {"local viewport", 1, 1, 0, 160, "clear 160 20 30 c0 s3"},
      {"displayed area", 0, 0, 0, 0, "clear 0 20 30 c0 s3"},
      {"recorded display base", 0, 1, 0, 0, "clear 0 20 30 c0 s3"},
      {"nothing", 0, 1, 320, 640, nullptr},
  };
  for (const Case& c : cases) {
    g_fake.viewport = c.viewport;
    g_fake.viewport_x = 160;
    g_fake.viewport_w = 160;
    ws_local_viewport_cfg = c.viewport_cfg;
    // Apart from moving the display, this write records the address as a display base.
    gpu_write_gp1(0x05000000 | c.display_x);
    send({0xE3000000 | c.area_left, 0xE4000000 | (239u << 10) | (c.area_left + 319)});
    g_calls.clear();
    send_from(0x80080000, {0x64808080, vtx(static_cast<int>(c.area_left), 20), 0, 0x001E0010});
    std::vector<std::string> clears = calls_with("clear");
    if (c.clear == nullptr)
      EXPECT_TRUE(clears.empty()) << c.what;
    else
      EXPECT_EQ(clears, std::vector<std::string>({c.clear})) << c.what;
    EXPECT_EQ(calls_with("trect").size(), 1u) << c.what;  // drawing continues
  }
  EXPECT_EQ(g_fake.lookup_words, 4);
}

TEST_F(WideRects, RevealClearRowsAreClippedToTheDrawingArea) {
  g_fake.lookup_table = ws_reveal_clear_tags;
  // The offset moves y from 8 to 3, so the 256 rows span 3 to 258. The drawing area keeps rows 10
  // to 239 of them, which is 230 rows.
  send({0xE3000000 | (10u << 10), 0xE5000000 | (static_cast<uint32_t>(-5) & 0x7FF) << 11});
  send_from(0x80080000, {0x64808080, vtx(0, 8), 0, 0x01000010});
  EXPECT_EQ(calls_with("clear"), std::vector<std::string>({"clear 0 10 230 c0 s3"}));
  // Not in RAM, or not word-aligned: no lookup.
  g_calls.clear();
  send_from(0x1F800000, {0x64808080, vtx(0, 8), 0, 0x01000010});
  send_from(0x80080002, {0x64808080, vtx(0, 8), 0, 0x01000010});
  EXPECT_TRUE(calls_with("clear").empty());
}

TEST_F(WideRects, TiledBackgroundRepeatsAcrossTheVisibleSpan) {
  g_fake.screen_tag = 1;
  g_fake.tag_anchor = 0;
  g_fake.tag_period = 64;
  // The rectangle at x 10 is repeated every 64 pixels in both directions wherever a copy meets the
  // display. -54 is the first whose right edge, 10, passes x 0, and 266 is the last to start
  // before 320.
  send({0x64808080, vtx(10, 0), 0x00000205, 0x00100040});
  EXPECT_EQ(g_calls, std::vector<std::string>({
                         "srect -54,0 64x16 uv 5,2-69,18",
                         "srect 10,0 64x16 uv 5,2-69,18",
                         "srect 74,0 64x16 uv 5,2-69,18",
                         "srect 138,0 64x16 uv 5,2-69,18",
                         "srect 202,0 64x16 uv 5,2-69,18",
                         "srect 266,0 64x16 uv 5,2-69,18",
                     }));
}

TEST_F(WideRects, TiledBackgroundSquashedAboutTheAnchorWithATileWidth) {
  // Squash 3/4 about x 160; tile width 32 starts the texels at u 0 and moves x left by u.
  ws_xnum = 3;
  ws_xden = 4;
  g_fake.screen_tag = 1;
  g_fake.tag_anchor = 160;
  g_fake.tag_period = 100;
  g_fake.tag_tile = 32;
  // Positions are squashed as distances from the anchor, and halves round away from it. Tile -34
  // lies 194 to the left, scaled to 145.5 and rounded to 146, giving x 14. Tile 166 lies 6 to the
  // right, 4.5 becomes 5, giving 165. The tile at -134 ends at -102, before the visible span, and
  // is left out.
  send({0x64808080, vtx(170, 0), 0x00000004, 0x00100040});
  // Visible span L = 160 - 160 * 4/3 = -53 to R = 160 + 160 * 4/3 = 373;
  // tiles at 166 + 100 k for k from -3 to 2, those meeting [-53, 373).
  EXPECT_EQ(g_calls, std::vector<std::string>({
                         "srect 14,0 24x16 uv 0,0-32,16",   // tx -34
                         "srect 89,0 24x16 uv 0,0-32,16",   // tx 66
                         "srect 165,0 24x16 uv 0,0-32,16",  // tx 166
                         "srect 240,0 24x16 uv 0,0-32,16",  // tx 266
                         "srect 315,0 24x16 uv 0,0-32,16",  // tx 366
                     }));
}

TEST_F(WideRects, TooManyTilesDrawOneRectangleOfTheTileWidth) {
  g_fake.screen_tag = 1;
  g_fake.tag_period = 2;  // 160 tiles
  g_fake.tag_tile = 8;
  // In this fallback the tile width still applies: x is 20 - 4 = 16, u starts at 0, and 8 replaces
  // the width of 64. The call is the plain rectangle, not the scaled one.
  send({0x64808080, vtx(20, 0), 0x00000004, 0x00100040});
  EXPECT_EQ(g_calls, std::vector<std::string>({"trect 16,0 8x16 uv 0,0"}));
}

namespace {

// Builds the content hash a repeat tag has to carry: FNV-1a over the words' bytes, lowest byte
// first, with the word count folded in at the end. If this differed from the GPU's own
// calculation, no tag would match and no repeats would be drawn.
uint64_t words_hash(std::initializer_list<uint32_t> words) {
  uint64_t h = PSX_FNV1A64_INIT;
  for (uint32_t w : words) {
    const uint8_t b[4] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
                          static_cast<uint8_t>(w >> 24)};
    h = psx_fnv1a64_update(h, b, 4);
  }
  return (words.size() ^ h) * PSX_FNV1A64_PRIME;
}

}  // namespace

TEST_F(WideRects, MarginRepeatsFillBothMargins) {
  g_fake.margin = 64;
  const uint32_t src = 0x80090010;
  const std::initializer_list<uint32_t> cmd = {0x64808080, vtx(8, 0), 0x00000010, 0x00100020};
  // Tags are kept by packet key (mirrors folded).
  WsRepeatRectTag& e = ws_repeat_rect_tags[((psx_gpu_packet_key(src) >> 2) + 3) & 255];  // a later probe
  e.valid = 1;
  e.addr = psx_gpu_packet_key(src);
  e.frame = 99;
  e.period = 32;
  e.words = 4;
  e.hash = words_hash(cmd);
  send_from(src, cmd);
  // The rectangle covers [8, 40); copies every 32 pixels, clipped to
  // [-64, 0) and [320, 384), texels advanced by the clipped amount.
  EXPECT_EQ(g_calls, std::vector<std::string>({
                         "trect 8,0 32x16 uv 16,0",
                         "trect -64,0 8x16 uv 40,0",
                         "trect -56,0 32x16 uv 16,0",
                         "trect -24,0 24x16 uv 16,0",
                         "trect 320,0 8x16 uv 40,0",
                         "trect 328,0 32x16 uv 16,0",
                         "trect 360,0 24x16 uv 16,0",
                     }));
}

TEST_F(WideRects, MarginRepeatsNeedAFreshMatchingTag) {
  g_fake.margin = 64;
  const uint32_t src = 0x80090010;
  const std::initializer_list<uint32_t> cmd = {0x64808080, vtx(8, 0), 0x00000010, 0x00100020};
  // Seven draws mean the original plus six copies, and one means the tag was refused. The frame is
  // 100, so a tag of frame 98 is still fresh and one of 97 is not. The packet at src + 400h starts
  // at the same slot, since 400h / 4 = 256, so the stored address is what has to tell the two
  // apart.
  struct Case {
    const char* what;
    uint32_t frame;
    int period;
    int words;
    uint64_t hash_xor;
    uint32_t area_right;
    uint32_t src;
    size_t draws;
  } cases[] = {
      {"fresh", 98, 32, 4, 0, 319, src, 7},
      {"three frames old", 97, 32, 4, 0, 319, src, 1},
      {"from a later frame", 101, 32, 4, 0, 319, src, 1},
      {"content changed", 100, 32, 4, 1, 319, src, 1},
      {"other word count", 100, 32, 3, 0, 319, src, 1},
      {"no period", 100, 0, 4, 0, 319, src, 1},
      {"area not one display wide", 100, 32, 4, 0, 330, src, 1},
      {"other packet", 100, 32, 4, 0, 319, src + 0x400, 1},
      {"period so small that more than 128 pieces", 100, 1, 4, 0, 319, src, 1},
  };
  for (const Case& c : cases) {
    // The tag sits in the first slot probed, and every case overwrites it.
    WsRepeatRectTag& e = ws_repeat_rect_tags[(psx_gpu_packet_key(src) >> 2) & 255];
    e.valid = 1;
    e.addr = psx_gpu_packet_key(src);
    e.frame = c.frame;
    e.period = c.period;
    e.words = static_cast<uint8_t>(c.words);
    e.hash = words_hash(cmd) ^ c.hash_xor;
    send({0xE4000000 | (239u << 10) | c.area_right});
    g_calls.clear();
    send_from(c.src, cmd);
    EXPECT_EQ(g_calls.size(), c.draws) << c.what;
  }
}

// ---- widescreen state across resets, snapshots and checkpoints ----

TEST_F(WideState, SnapshotLoadAndResetForgetTheScene) {
  std::vector<uint8_t> rec(288);
  gpu_snapshot_write(rec.data());
  // Puts recognisable values into the scene state. It is run before each reset, because the first
  // one has already cleaned everything.
  auto dirty = [] {
    ws_scene_latch[3] = 9;
    ws_bdx.frame = 77;
    ws_last_gte_stamp = ws_last_3d_stamp = ws_last_tag_stamp = ws_last_ovh_stamp = 5;
    ws_sust_world3d_stamp = ws_last_world3d_stamp = ws_sust_ovh_stamp = 5;
    ws_ovh_frame = ws_gte_frame = 3;
    ws_ovh_prev = ws_ovh_count = ws_gte_prev_verts = ws_gte_count = 4;
    s_ws_scene_hold[1] = 7;
    // Index 9 is the valid flag of an entry, here the second one of 32 bytes. The byte before it
    // is set as well, to show that the rest of the entry survives.
    ws_hud_anchor_tags[32 + 9] = 1;
    ws_hud_anchor_tags[32 + 8] = 0x5A;
    // The last entry of the table, so a loop that stops early would be noticed.
    ws_screen_mask_tags[WS_TAG_TABLE_BYTES - 32 + 9] = 1;
    // Radial entries are 80 bytes long and carry two flags, at bytes 9 and 49. Both have to be
    // cleared.
    ws_radial_screen_mask_tags[80 + 9] = 1;
    ws_radial_screen_mask_tags[80 + 49] = 1;
    ws_repeat_rect_tags[255].valid = 1;
    ws_repeat_rect_tags[255].period = 12;
    ws_background_tags_used = 6;
    s_ws_fmv_frame_cache = 42;
  };
  auto expect_clean = [](const char* when) {
    EXPECT_EQ(ws_scene_latch[3], 0) << when;
    EXPECT_EQ(ws_bdx.frame, 0u) << when;
    // A reset sets the stamps to 1000 frames before the current one, so nothing looks recent. With
    // the counter at 2000 the subtraction cannot go below zero.
    for (uint32_t s : {ws_last_gte_stamp, ws_last_3d_stamp, ws_last_tag_stamp, ws_last_ovh_stamp,
                       ws_sust_world3d_stamp, ws_last_world3d_stamp, ws_sust_ovh_stamp})
      EXPECT_EQ(s, static_cast<uint32_t>(2000 - 1000)) << when;
    EXPECT_EQ(ws_ovh_frame, -1) << when;
    EXPECT_EQ(ws_gte_frame, -1) << when;
    EXPECT_EQ(ws_ovh_prev + ws_ovh_count + ws_gte_prev_verts + ws_gte_count, 0) << when;
    EXPECT_EQ(s_ws_scene_hold[0], 0u);
    // The second hold value goes back to 1, not to 0 like the first.
    EXPECT_EQ(s_ws_scene_hold[1], 1u) << when;
    EXPECT_EQ(ws_hud_anchor_tags[32 + 9], 0) << when;
    EXPECT_EQ(ws_hud_anchor_tags[32 + 8], 0x5A) << when;  // only the valid flag goes
    EXPECT_EQ(ws_screen_mask_tags[WS_TAG_TABLE_BYTES - 32 + 9], 0) << when;
    EXPECT_EQ(ws_radial_screen_mask_tags[80 + 9], 0) << when;
    EXPECT_EQ(ws_radial_screen_mask_tags[80 + 49], 0) << when;
    EXPECT_EQ(ws_repeat_rect_tags[255].valid, 0) << when;
    EXPECT_EQ(ws_background_tags_used, 0) << when;
  };
  frame_count_restore(2000);
  dirty();
  ASSERT_EQ(gpu_snapshot_read(rec.data(), 288), 1);
  expect_clean("snapshot");
  EXPECT_EQ(s_ws_fmv_frame_cache, 42);  // a load keeps the FMV cache
  dirty();
  // One byte short of the 288-byte record, so the load has to be refused.
  EXPECT_EQ(gpu_snapshot_read(rec.data(), 287), 0);
  EXPECT_EQ(ws_last_gte_stamp, 5u);  // a refused record changes nothing
  gpu_write_gp1(0x00000000);
  expect_clean("GP1(00h)");
  // Unlike a snapshot load, which kept 42 above, the GP1 reset also drops this cache.
  EXPECT_EQ(s_ws_fmv_frame_cache, -1);
}

namespace {

// The wide-target sync run during a checkpoint restore scribbles over the scene state.
void scribbling_sync() {
  ws_last_ovh_stamp = 0xDEAD;
  ws_gte_count = 0xDEAD;
  ws_bdx.count = 0xDEAD;
  s_ws_fmv_cached = 0xDEAD;
  note("sync");
}

}  // namespace

TEST_F(WideState, CheckpointRestoresTheWidescreenTables) {
  g_fake.sync_target = scribbling_sync;
  // Gives every table its own value, the seed plus a number, so tables restored into each other's
  // place would show up. With seed 10h the first holds 10h, the next 11h, and so on.
  auto fill = [](uint8_t seed) {
    std::memset(ws_tags, seed, sizeof ws_tags);
    std::memset(ws_hud_anchor_tags, seed + 1, sizeof ws_hud_anchor_tags);
    std::memset(ws_background_tags, seed + 2, sizeof ws_background_tags);
    std::memset(ws_reveal_clear_tags, seed + 3, sizeof ws_reveal_clear_tags);
    std::memset(ws_screen_mask_tags, seed + 4, sizeof ws_screen_mask_tags);
    std::memset(ws_radial_screen_mask_tags, seed + 5, sizeof ws_radial_screen_mask_tags);
    std::memset(ws_repeat_rect_tags, seed + 6, sizeof ws_repeat_rect_tags);
    std::memset(ws_primitive_roles, seed + 7, sizeof ws_primitive_roles);
    std::memset(ws_ui_prepass, seed + 8, sizeof ws_ui_prepass);
    std::memset(ws_ui_prepass_nodes, seed + 9, sizeof ws_ui_prepass_nodes);
    std::memset(ws_scene_latch, seed + 10, sizeof ws_scene_latch);
    std::memset(&ws_bdx, seed + 11, sizeof ws_bdx);
    const int32_t v = seed;
    // The same counts for both seeds, so record 2 and node 3 are the first ones beyond what is
    // held.
    ws_ui_prepass_count = 2;
    ws_ui_prepass_node_count = 3;
    ws_ui_prepass_rank = ws_auto_ui_dense = ws_background_tags_used = v;
    ws_shared_ui_copy = v;
    ws_background_tag_frame = ws_last_tag_stamp = static_cast<uint32_t>(v);
    // Shifted above bit 31, so a copy cut to 32 bits would lose the value.
    s_bg_phase_frame = static_cast<uint64_t>(v) << 40;
    s_bg_phase_over = v;
    ws_gte_frame = ws_gte_count = ws_gte_prev_verts = v;
    ws_last_gte_stamp = ws_last_world3d_stamp = ws_sust_world3d_stamp = static_cast<uint32_t>(v);
    ws_ovh_frame = ws_ovh_count = ws_ovh_prev = v;
    ws_last_ovh_stamp = ws_sust_ovh_stamp = static_cast<uint32_t>(v);
    s_ws_scene_hold[2] = static_cast<uint32_t>(v);
    s_ws_fmv_frame_cache = s_ws_fmv_cached = v;
  };
  fill(0x10);
  ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
  // Overwrites everything after the save, so a value from the 10h series can only come from the
  // restore.
  fill(0x60);
  g_calls.clear();
  gpu_pass_checkpoint_restore();
  EXPECT_EQ(g_calls, std::vector<std::string>({"sync"}));
  EXPECT_EQ(ws_tags[WS_TAGS_BYTES - 1], 0x10);
  EXPECT_EQ(ws_hud_anchor_tags[0], 0x11);
  EXPECT_EQ(ws_background_tags[5], 0x12);
  EXPECT_EQ(ws_reveal_clear_tags[WS_TAG_TABLE_BYTES - 1], 0x13);
  EXPECT_EQ(ws_screen_mask_tags[77], 0x14);
  EXPECT_EQ(ws_radial_screen_mask_tags[0], 0x15);
  EXPECT_EQ(ws_repeat_rect_tags[255].valid, 0x16);
  EXPECT_EQ(ws_primitive_roles[WS_PRIMITIVE_ROLES_BYTES - 1], 0x17);
  // Only the held prepass records and nodes come back.
  EXPECT_EQ(ws_ui_prepass[1].reserved[66], 0x18);
  // The record just past the count was not restored, so it still has its byte from the second
  // fill, 60h + 8.
  EXPECT_EQ(ws_ui_prepass[2].key & 0xFF, 0x68u);
  EXPECT_EQ(ws_ui_prepass_nodes[2][23], 0x19);
  EXPECT_EQ(ws_ui_prepass_nodes[3][0], 0x69);
  EXPECT_EQ(ws_scene_latch[15], 0x1A);
  EXPECT_EQ(ws_bdx.map[4095], 0x1B);
  for (int32_t v : {ws_ui_prepass_rank, ws_auto_ui_dense, ws_background_tags_used, ws_shared_ui_copy,
                    s_bg_phase_over, ws_gte_frame, ws_gte_prev_verts, ws_ovh_frame, ws_ovh_count, ws_ovh_prev,
                    s_ws_fmv_frame_cache})
    EXPECT_EQ(v, 0x10);
  EXPECT_EQ(s_bg_phase_frame, uint64_t{0x10} << 40);
  EXPECT_EQ(ws_last_tag_stamp, 0x10u);
  EXPECT_EQ(ws_last_gte_stamp, 0x10u);
  EXPECT_EQ(s_ws_scene_hold[2], 0x10u);
  // The values the target sync overwrote stand as saved.
  EXPECT_EQ(ws_last_ovh_stamp, 0x10u);
  EXPECT_EQ(ws_gte_count, 0x10);
  // memset filled the record with 10h + 11 = 1Bh, so a 32-bit field holds that byte four times.
  EXPECT_EQ(ws_bdx.count, 0x1B1B1B1B);
  EXPECT_EQ(s_ws_fmv_cached, 0x10);
}

TEST_F(WideState, CheckpointWithOutOfRangePrepassCountsStaysInBounds) {
  // One count is far larger than the array and the other is negative. The amount copied must be
  // limited, yet the counts themselves come back exactly as they were.
  ws_ui_prepass_count = 1 << 30;
  ws_ui_prepass_node_count = -5;
  ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
  gpu_pass_checkpoint_restore();
  EXPECT_EQ(ws_ui_prepass_count, 1 << 30);
  EXPECT_EQ(ws_ui_prepass_node_count, -5);
}
