// Tables of the renderer's arithmetic: letterbox, CPU frame rows, overlay
// places, the upload queue's merge rules and transfer split, the rectangle
// uv box, and the timing JSON's limits; no device is needed for most.
#include <gtest/gtest.h>

#include <string>

#include "render/vk/vk_internal.h"
#include "render/vk/vk_renderer.h"

namespace {

using vkr::Rect4;

// The picture takes the largest size of the asked aspect that fits, and the spare space is halved:
// at 1920 x 1080 and 4:3 the width is 1080 * 4 / 3 = 1440, so x is (1920 - 1440) / 2 = 240. An odd
// remainder rounds down, as in the 100 x 100 case, where 25 spare rows give y 12.
TEST(VkTables, Letterbox) {
  struct Case {
    int W, H, num, den;
    Rect4 want;
  } cases[] = {
      {1920, 1080, 4, 3, {240, 0, 1440, 1080}},
      {1280, 1024, 4, 3, {0, 32, 1280, 960}},
      {1920, 1080, 16, 9, {0, 0, 1920, 1080}},
      {640, 480, 4, 3, {0, 0, 640, 480}},
      {100, 100, 0, 3, {0, 12, 100, 75}},  // a bad aspect is 4:3
  };
  for (const Case& c : cases) {
    const Rect4 r = vkr::letterbox(c.W, c.H, c.num, c.den);
    EXPECT_EQ(r.x, c.want.x) << c.W << "x" << c.H;
    EXPECT_EQ(r.y, c.want.y) << c.W << "x" << c.H;
    EXPECT_EQ(r.w, c.want.w) << c.W << "x" << c.H;
    EXPECT_EQ(r.h, c.want.h) << c.W << "x" << c.H;
  }
}

// Rows are the picture height times lines / 240, centred from the picture's own y: 1080 * 224 /
// 240 = 1008, which leaves 72 rows and a top of 36.
TEST(VkTables, CpuFrameRows) {
  int top = 0, rows = 0;
  vkr::cpu_frame_rows(224, 0, 1080, &top, &rows);  // 320 x 224 in a 1440 x 1080 picture
  EXPECT_EQ(rows, 1008);
  EXPECT_EQ(top, 36);
  vkr::cpu_frame_rows(240, 0, 1080, &top, &rows);
  EXPECT_EQ(rows, 1080);
  EXPECT_EQ(top, 0);
  // 480 lines would scale to 1000 rows; the result is capped at the picture's 500, and top stays
  // at the picture's y of 10.
  vkr::cpu_frame_rows(480, 10, 500, &top, &rows);
  EXPECT_EQ(rows, 500);
  EXPECT_EQ(top, 10);
  vkr::cpu_frame_rows(1, 0, 100, &top, &rows);  // at least one row
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(top, 49);
}

// The OSD and volume bar keep an 8-pixel margin and are cut to fit: 200 x 60 at (8, 8) in 100 x 50
// leaves 92 x 42. The rewind strip shows h * slide rows at the bottom edge, so 176 * 0.5 = 88 rows
// start at 720 - 88 = 632.
TEST(VkTables, OverlayPlaces) {
  struct Case {
    const char* what;
    int kind, W, H, w, h;
    float slide;
    Rect4 want;
  } cases[] = {
      {"osd", 0, 1280, 720, 300, 40, 0, {8, 8, 300, 40}},
      {"osd wider than the image", 0, 100, 50, 200, 60, 0, {8, 8, 92, 42}},
      {"volume bar", 1, 1280, 720, 32, 240, 0, {1240, 240, 32, 240}},
      {"volume bar in a tiny image", 1, 30, 100, 32, 240, 0, {8, 8, 22, 92}},
      {"rewind half out", 2, 1280, 720, 640, 176, 0.5f, {320, 632, 640, 88}},
      {"rewind fully out", 2, 1280, 720, 640, 176, 1.0f, {320, 544, 640, 176}},
      {"rewind hidden", 2, 1280, 720, 640, 176, 0.0f, {320, 720, 0, 0}},
      {"rewind taller than the image", 2, 600, 100, 640, 176, 1.0f, {0, 0, 600, 100}},
      {"save-state menu", 3, 1280, 720, 640, 480, 0, {320, 120, 640, 480}},
      {"save-state menu in a small image", 3, 320, 240, 640, 480, 0, {0, 0, 320, 240}},
  };
  for (const Case& c : cases) {
    const Rect4 r = vkr::overlay_place(c.kind, c.W, c.H, c.w, c.h, c.slide);
    EXPECT_EQ(r.w, c.want.w) << c.what;
    EXPECT_EQ(r.h, c.want.h) << c.what;
    // A hidden overlay has no size, so its position is not checked.
    if (c.want.w > 0) {
      EXPECT_EQ(r.x, c.want.x) << c.what;
      EXPECT_EQ(r.y, c.want.y) << c.what;
      EXPECT_LE(r.x + r.w, c.W) << c.what;
      EXPECT_LE(r.y + r.h, c.H) << c.what;
      EXPECT_GE(r.y, 0) << c.what;
    }
  }
  EXPECT_TRUE(vkr::overlay_format_ok(VK_FORMAT_B8G8R8A8_UNORM));
  EXPECT_TRUE(vkr::overlay_format_ok(VK_FORMAT_B8G8R8A8_SRGB));
  // Overlay pixels are 0xAARRGGBB words copied as they are, which lie in memory as B, G, R, A; an
  // RGBA image would swap red and blue.
  EXPECT_FALSE(vkr::overlay_format_ok(VK_FORMAT_R8G8B8A8_UNORM));
}

// Corners are inclusive: {0, 0, 9, 9} covers 10 x 10 pixels, and a rectangle starting at x 10
// touches it.
struct R {
  int x0, y0, x1, y1;
};

bool operator==(const R& a, const R& b) { return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1; }

TEST(VkTables, UploadQueueMerges) {
  struct Case {
    const char* what;
    std::vector<R> adds, want;
  } cases[] = {
      {"touching columns widen", {{0, 0, 9, 9}, {10, 0, 19, 9}}, {{0, 0, 19, 9}}},
      {"a gap keeps two", {{0, 0, 9, 9}, {11, 0, 19, 9}}, {{0, 0, 9, 9}, {11, 0, 19, 9}}},
      {"touching rows lengthen", {{0, 0, 9, 9}, {0, 10, 9, 19}}, {{0, 0, 9, 19}}},
      {"inside changes nothing", {{0, 0, 9, 9}, {2, 2, 3, 3}}, {{0, 0, 9, 9}}},
      {"covering replaces", {{2, 2, 3, 3}, {0, 0, 9, 9}}, {{0, 0, 9, 9}}},
      {"clamped to VRAM", {{1000, 500, 1100, 600}}, {{1000, 500, 1023, 511}}},
      {"empty is dropped", {{5, 5, 4, 9}}, {}},
  };
  for (const Case& c : cases) {
    std::vector<R> got;
    // The queue is global and outlives a case, so it is emptied first; otherwise new rectangles
    // could merge with old ones.
    vkr::s_up_nrects = 0;
    for (const R& r : c.adds) vkr::up_add(r.x0, r.y0, r.x1, r.y1);
    for (int i = 0; i < vkr::s_up_nrects; ++i)
      got.push_back({vkr::s_up_rects[i].x0, vkr::s_up_rects[i].y0, vkr::s_up_rects[i].x1, vkr::s_up_rects[i].y1});
    EXPECT_EQ(got.size(), c.want.size()) << c.what;
    // Stops at the shorter list, so a wrong count is reported above without reading past either
    // end.
    for (size_t i = 0; i < std::min(got.size(), c.want.size()); ++i) EXPECT_TRUE(got[i] == c.want[i]) << c.what;
  }
}

// From x 1020, 16 columns split into 4 up to 1023 and 12 from 0; from y 510, 16 rows split into 2
// and 14. The pieces are queued with the column wrap first, then the row wrap.
TEST(VkTables, TransferSplitsWhereItWraps) {
  vkr::s_up_nrects = 0;
  vkr::up_add_transfer(1020, 510, 16, 16);
  ASSERT_EQ(vkr::s_up_nrects, 4);
  const R want[4] = {{1020, 510, 1023, 511}, {0, 510, 11, 511}, {1020, 0, 1023, 13}, {0, 0, 11, 13}};
  for (int i = 0; i < 4; ++i) {
    const R got{vkr::s_up_rects[i].x0, vkr::s_up_rects[i].y0, vkr::s_up_rects[i].x1, vkr::s_up_rects[i].y1};
    EXPECT_TRUE(got == want[i]) << i;
  }
  vkr::s_up_nrects = 0;
  vkr::up_add_transfer(0, 0, 1024, 512);
  ASSERT_EQ(vkr::s_up_nrects, 1);
  EXPECT_TRUE((R{vkr::s_up_rects[0].x0, vkr::s_up_rects[0].y0, vkr::s_up_rects[0].x1, vkr::s_up_rects[0].y1} ==
               R{0, 0, 1023, 511}));
  vkr::s_up_nrects = 0;
  // 2053 modulo 1024 is 5 and -3 modulo 512 is 509; the 2 rows end at 510, so nothing splits.
  vkr::up_add_transfer(2048 + 5, -3, 4, 2);  // origins wrap into VRAM
  ASSERT_EQ(vkr::s_up_nrects, 1);
  EXPECT_TRUE((R{vkr::s_up_rects[0].x0, vkr::s_up_rects[0].y0, vkr::s_up_rects[0].x1, vkr::s_up_rects[0].y1} ==
               R{5, 509, 8, 510}));
  vkr::s_up_nrects = 0;
  vkr::up_add_transfer(0, 0, 0, 5);
  EXPECT_EQ(vkr::s_up_nrects, 0);
}

TEST(VkTables, RectangleUvBox) {
  struct Case {
    int u0, u1;
    int want0, want1, mn, mx;
  } cases[] = {
      {64, 0, 65, 1, 1, 64},    // mirrored: both ends move up by one
      {0, 64, 0, 64, 0, 63},
      {10, 10, 10, 10, 10, 10},
      {200, 300, 200, 300, 0, 255},  // crosses 256
  };
  for (const Case& c : cases) {
    int a = c.u0, b = c.u1, mn = 0, mx = 0;
    // rect_axis rewrites both ends in place and gives the inclusive texel range: 0 to 64 samples
    // 0..63, since the far end is exclusive. Equal ends keep their one texel, and a range past 255
    // widens to the full 0..255.
    vkr::rect_axis(&a, &b, &mn, &mx);
    EXPECT_EQ(a, c.want0) << c.u0 << "," << c.u1;
    EXPECT_EQ(b, c.want1) << c.u0 << "," << c.u1;
    EXPECT_EQ(mn, c.mn) << c.u0 << "," << c.u1;
    EXPECT_EQ(mx, c.mx) << c.u0 << "," << c.u1;
  }
}

TEST(VkTables, PerfJsonWithNothingPresented) {
  char buf[64];
  EXPECT_EQ(vk_perf_json(buf, sizeof buf, 10), 2);
  EXPECT_STREQ(buf, "[]");
  // The return value counts the characters written, without the terminator, and not the length the
  // whole text would need.
  EXPECT_EQ(vk_perf_json(buf, 2, 10), 1);  // too small for "[]": cut, terminated
  EXPECT_STREQ(buf, "[");
}

}  // namespace
