// Backdrop widening, the camera view, the widescreen debug record and the 2D
// background layer hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "enhance/widescreen.h"
#include "enhance/ws_settings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "support/frame_count.h"

namespace {

// The first three addresses are two bytes apart because the tests write them as halfwords; the
// last one is written as a byte.
constexpr uint32_t kCam = 0x80080000, kMin = 0x80080002, kMax = 0x80080004, kActive = 0x80080006;

class Backdrop : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    // Tests quote this frame number: the ring JSON shows "f":300, and the debug record and the
    // layer record both report frame 300.
    frame_count_restore(300);
    gpu_init();
    // Selects a 320 pixel display mode, switches the display on and puts its start at (0, 0). The
    // 320 is the base of the offsets and margins expected below.
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x05000000);
  }
  // Native-wide with 54 pixels per side (57:32 at 320 pixels), shown wide.
  static void wide54() {
    gpu_ws_set_full_2d(1);
    // 57:32 against 4:3 widens 320 to 320 * 171 / 128 = 427.5 pixels, so 53.75 a side, which comes
    // out as 54. Tests rely on that 54, hence the check right here; ASSERT_EQ needs the helper to
    // return void.
    gpu_ws_configure(57, 32, 0, 0, 2);
    ASSERT_EQ(ws_nw_configured_offset(), 54);
  }
};

TEST_F(Backdrop, BackdropXScalesAboutTheCentre) {
  wide54();
  // In native-wide mode x moves to 160 + (x - 160) * 428 / 320. The centre stays put, 0 becomes
  // 160 - 214 = -54, and 1 becomes 160 - 212.66, rounded to -53.
  EXPECT_EQ(psx_ws_backdrop_x(160), 160);
  EXPECT_EQ(psx_ws_backdrop_x(0), -54);
  EXPECT_EQ(psx_ws_backdrop_x(320), 374);
  EXPECT_EQ(psx_ws_backdrop_x(1), -53);
  EXPECT_EQ(psx_ws_backdrop_x(0x10000 + 160), 160) << "the low 16 bits count";
  // Mode 1 squeezes by 3/4 instead of widening: 0 gives 160 - 120 = 40, and 319 gives 160 +
  // 119.25, so 279.
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(psx_ws_backdrop_x(0), 40);
  EXPECT_EQ(psx_ws_backdrop_x(319), 279);
  gpu_ws_set_full_2d(0);
  EXPECT_EQ(psx_ws_backdrop_x(0), 0) << "shown at 4:3";
  // Sites: at most 16, masked, order kept.
  std::vector<uint32_t> sites(20);
  for (uint32_t i = 0; i < 20; ++i) sites[i] = 0x80010000 + 4 * i;
  psx_ws_set_backdrop_sites(sites.data(), 20);
  // The sixteenth entry is 0x80010000 + 60 = 0x8001003C, asked for here through its KSEG1 address.
  // The seventeenth, 0x80010040, is past the cap.
  EXPECT_EQ(psx_ws_is_backdrop_site(0xA001003C), 1);
  EXPECT_EQ(psx_ws_is_backdrop_site(0x80010040), 0);
  EXPECT_NE(g_psx_ws_interp_live, 0);
  // A null list empties the sites even with a positive count.
  psx_ws_set_backdrop_sites(nullptr, 3);
  EXPECT_EQ(psx_ws_is_backdrop_site(0x80010000), 0);
}

TEST_F(Backdrop, AutomaticValueAndRing) {
  wide54();
  gpu_ws_set_margin_override(54);
  // Automatic backdrop switch off: unchanged, nothing recorded.
  char json[256];
  // The third argument is a weight: the shift is 640 * 54 / 320 = 108 pixels. The second argument
  // picks the direction, 0 subtracting with a floor of 0 and 1 adding.
  EXPECT_EQ(psx_ws_backdrop_value(100, 0, -640), 100);
  psx_ws_backdrop_ring_json(json, sizeof json);
  EXPECT_EQ(std::string(json), "\"seq\":0,\"n\":0,\"ents\":[]");
  gpu_ws_set_auto_hooks(0, 1);
  EXPECT_EQ(psx_ws_backdrop_preload(), 1);
  EXPECT_EQ(psx_ws_backdrop_value(100, 1, -640), 100) << "not adaptive: unchanged but recorded";
  gpu_ws_set_adaptive_backdrop_preload(1);
  EXPECT_EQ(psx_ws_backdrop_value(100, 0, -640), 0) << "100 - 108 clamped";
  EXPECT_EQ(psx_ws_backdrop_value(100, 1, -640), 208);
  // A one-shot flag: the next value call clears it and leaves no ring entry. If it stayed set,
  // later calls would go unrecorded too.
  g_ws_bd_from_interp = 1;
  EXPECT_EQ(psx_ws_backdrop_value(100, 1, 0), 100) << "weight 0: no shift";
  EXPECT_EQ(g_ws_bd_from_interp, 0) << "consumed";
  psx_ws_backdrop_ring_json(json, sizeof json);
  EXPECT_EQ(std::string(json).substr(0, 23), "\"seq\":3,\"n\":3,\"ents\":[{") << "the interpreter's call adds none";
  // This is the first recorded call, made before the adaptive switch: input and result are both
  // 100, direction 1 appears as k 2, and the weight loses its sign.
  EXPECT_NE(std::string(json).find("\"k\":2,\"wc\":640,\"o\":100,\"fin\":100"), std::string::npos) << json;
  EXPECT_EQ(std::string(json).back(), ']');
}

TEST_F(Backdrop, RingJsonShowsTheNewest512) {
  // Distinct arguments make a swapped JSON field visible; the program counter doubles as the
  // call's index.
  for (uint32_t i = 0; i < 600; ++i) psx_ws_backdrop_ring_note(i, 1, 2, 3, 4, 5, 6, 7, 0x80001000, 0x80002000);
  std::vector<char> buf(256 * 1024);
  const int len = psx_ws_backdrop_ring_json(buf.data(), buf.size());
  const std::string s(buf.data(), static_cast<size_t>(len));
  EXPECT_EQ(s.substr(0, 22), "\"seq\":600,\"n\":512,\"ent");
  // Of 600 notes the newest 512 remain, so the oldest one shown has index 600 - 512 = 88, which is
  // 0x58.
  EXPECT_NE(s.find("[{\"f\":300,\"pc\":\"00000058\",\"k\":1,\"wc\":2,\"o\":3,\"fin\":4,\"ext\":5,\"cam\":6,\"cnt\":7,"
                   "\"base\":\"80001000\",\"dl\":\"80002000\"}"),
            std::string::npos);
  // A short buffer is cut at an entry boundary and still closed.
  char small[700];
  // An entry here is about 110 characters long, so 700 bytes hold just a few. The return value is
  // the length without the terminator, which is why small[n - 1] is the last character.
  const int n = psx_ws_backdrop_ring_json(small, sizeof small);
  EXPECT_LT(n, 700);
  EXPECT_EQ(small[n - 1], ']');
  EXPECT_EQ(small[n - 2], '}');
}

TEST_F(Backdrop, CameraView) {
  wide54();
  gpu_ws_set_view_anchor(kCam, kMin, kMax, kActive);
  WsView v{};
  ws_view_current(&v);
  EXPECT_EQ(v.x0, 54) << "the default before any sample";
  EXPECT_EQ(v.x1, 54);
  // The camera stands at its minimum with 400 pixels of room on the right. All 108 extra pixels
  // therefore go right, and the picture moves from offset 54 to 0, a shift of -54. Writing memory
  // is not enough: ws_view_sample must run before ws_view_current sees it.
  psx_write_half(kCam, 100);
  psx_write_half(kMin, 100);
  psx_write_half(kMax, 500);
  psx_write_byte(kActive, 1);
  ws_view_sample();
  ws_view_current(&v);
  EXPECT_EQ(v.x0, 0);
  EXPECT_EQ(v.x1, 108);
  EXPECT_EQ(v.shift, -54);
  psx_write_half(kMax, 130);  // 30 pixels of room on the right
  ws_view_sample();
  ws_view_current(&v);
  // The right side can use 30 of the 108 pixels. The other 78 become padding, 39 a side, so the
  // picture starts at 39 instead of 54 and the shift is -15.
  EXPECT_EQ(v.x0, 0);
  EXPECT_EQ(v.x1, 30);
  EXPECT_EQ(v.pad_left, 39);
  EXPECT_EQ(v.pad_right, 39);
  EXPECT_EQ(v.shift, -15);
  frame_count_restore(frame_count() + 2);
  ws_view_current(&v);
  EXPECT_EQ(v.x0, 54) << "a sample is trusted for its frame and the next";
  psx_write_byte(kActive, 0);
  ws_view_sample();
  ws_view_current(&v);
  EXPECT_EQ(v.x0, 54);
  // The override replaces the limits read from guest memory; camera 100 lies outside 50..60.
  gpu_ws_set_view_bounds_override(1, 50, 60);
  psx_write_byte(kActive, 1);
  ws_view_sample();
  ws_view_current(&v);
  EXPECT_EQ(v.x0, 54) << "the camera outside the bounds: centred";
}

TEST_F(Backdrop, DebugRecord) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 1);
  WidescreenDebugInfo d{};
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.configured, 1);
  EXPECT_EQ(d.active, 1);
  EXPECT_EQ(d.game_mode, 1);
  EXPECT_EQ(d.present_native_43, 0);
  EXPECT_EQ(d.x_margin, 53);
  EXPECT_EQ(d.xnum, 3);
  EXPECT_EQ(d.xden, 4);
  EXPECT_EQ(d.mode, 1);
  EXPECT_EQ(d.nw_extra, 0);
  EXPECT_EQ(d.cur_frame, 300u);
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_get_debug(&d);
  // Native-wide reports both sides together, 2 * 53, while the scaled mode above adds no width and
  // reports 0.
  EXPECT_EQ(d.nw_extra, 106);
  EXPECT_EQ(d.view.x0, 53);
  gpu_ws_get_debug(nullptr);
}

// ---------------------------------------------------------------------------
// 2D background layers
// ---------------------------------------------------------------------------

TEST_F(Backdrop, LayerHooksUnwidened) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(psx_ws_bg2d_cols(21), 21);
  EXPECT_EQ(psx_ws_bg2d_startx(100), 100);
  EXPECT_EQ(psx_ws_bg2d_stream_left(100), 100);
  EXPECT_EQ(psx_ws_bg2d_stream_right(100), 100);
  EXPECT_EQ(psx_ws_bg2d_startcol(5, 63), 5);
  EXPECT_EQ(psx_ws_bg2d_undercap(600, 500), 0) << "the guest's cap";
  EXPECT_EQ(psx_ws_vorn4_bg_undercap(999), 1);
  EXPECT_EQ(gpu_ws_bg2d_get_view(0, nullptr), 0);
  EXPECT_EQ(gpu_ws_vorn4_refill_cols(), 0);
}

TEST_F(Backdrop, LayerHooksWidened) {
  wide54();
  gpu_ws_vorn4_set_freshfix(0);
  // 54 pixels need four 16-pixel columns. That gives 21 + 8 columns, a start 64 pixels further
  // left, and start column (2 - 4) & 63 = 62.
  EXPECT_EQ(psx_ws_bg2d_cols(21), 29) << "4 extra columns a side";
  EXPECT_EQ(psx_ws_bg2d_startx(100), 36);
  EXPECT_EQ(psx_ws_vorn4_bg_stream_left(100), 36);
  EXPECT_EQ(psx_ws_bg2d_stream_right(100), 164);
  EXPECT_EQ(psx_ws_bg2d_startcol(2, 63), 62);
  EXPECT_EQ(psx_ws_vorn4_bg_startcol(2), 62);
  EXPECT_EQ(psx_ws_bg2d_undercap(600, 500), 1) << "the configured cap 1000";
  EXPECT_EQ(psx_ws_vorn4_bg_bufbase(77), 77);
  // With a host arena the guest's own values stand.
  gpu_ws_bg2d_set_host_arena(0x80100000, 4096);
  EXPECT_EQ(psx_ws_bg2d_cols(21), 21);
  EXPECT_EQ(psx_ws_bg2d_stream_right(100), 100);
  gpu_ws_bg2d_begin_view_layer(0, 0x80100000, 1);
  EXPECT_EQ(g_bg2d_host_generation, 1u);
  // Releases the arena, since the fixture has no TearDown to do it.
  gpu_ws_bg2d_set_host_arena(0, 0);
}

TEST_F(Backdrop, LayerAtTheMapStartShowsTheExtraOnTheRight) {
  wide54();
  gpu_ws_set_view_anchor(kCam, kMin, kMax, kActive);
  // By the camera alone the view would be centred, with 300 pixels free on the left and 700 on the
  // right. The layer's own record has to override that.
  psx_write_half(kCam, 300);
  psx_write_half(kMin, 0);
  psx_write_half(kMax, 1000);
  psx_write_byte(kActive, 1);
  ws_view_sample();
  // Layer 0 record: scroll x 0, map columns 0..3 (0..1024), no parent.
  const uint32_t rec = 0x800971F8;
  psx_write_half(rec + 10, 0);
  psx_write_byte(rec + 77, 0);
  psx_write_byte(rec + 78, 3);
  // Map columns are 256 pixels wide, so this layer spans 1024. At scroll 0 nothing lies to its
  // left, and the 704 pixels to the right of the screen take all 108 extra ones.
  psx_write_byte(rec + 82, 0x80);
  gpu_ws_bg2d_begin_view_layer(0, 0x80110000, 1);
  gpu_ws_bg2d_end_view_layer(0, 0x80110400);
  WsView v{};
  EXPECT_EQ(gpu_ws_bg2d_get_view(0, &v), 320);
  EXPECT_EQ(v.x0, 0);
  EXPECT_EQ(v.x1, 108);
  EXPECT_EQ(v.shift, -54);
  uint32_t start = 0, end = 0, frame = 0;
  ASSERT_EQ(gpu_ws_bg2d_view_layer_record(0, &start, &end, &frame), 1);
  EXPECT_EQ(start, 0x80110000u);
  EXPECT_EQ(end, 0x80110400u);
  EXPECT_EQ(frame, 300u);
  EXPECT_EQ(gpu_ws_bg2d_view_layer_record(8, nullptr, nullptr, nullptr), 0);
}

TEST_F(Backdrop, RefillWritesWidenedColumnsFromTheMap) {
  wide54();
  // One layer, map 4 blocks wide, every block number 1, tile entry = column.
  gpu_ws_bg2d_configure(0x800971F8, 0x800A21B8, 0x800CD338, 0x8008EC10, 64, 1, 84, 1000);
  const uint32_t rec = 0x800971F8;
  psx_write_half(rec + 10, 512);  // scroll x
  psx_write_half(rec + 14, 64);   // scroll y
  psx_write_byte(rec + 77, 0);
  psx_write_byte(rec + 78, 3);
  psx_write_byte(rec + 82, 0x80);
  psx_write_byte(0x800CD338, 4);
  psx_write_half(0x8008EC10, 64);
  // Scratchpad pointers: the first leads to the map of block numbers, the second to the tile
  // entries of the blocks.
  psx_write_word(0x1F800004, 0x80120000);
  psx_write_word(0x1F800008, 0x80130000);
  for (uint32_t i = 0; i < 64; ++i) psx_write_byte(0x80120000 + i, 1);
  // A block is 16 x 16 halfwords, 512 bytes, so block 1 starts at offset 512.
  for (uint32_t r = 0; r < 16; ++r)
    for (uint32_t c = 0; c < 16; ++c) psx_write_half(0x80130000 + 512 + r * 32 + c * 2, 100 + c);
  gpu_ws_vorn4_set_freshfix(1);
  int bad = -1;
  // 21 native columns of 18 rows each (the top row 48 is on the map).
  const int before = gpu_ws_vorn4_validate(&bad);
  EXPECT_EQ(before, 21 * 18);
  EXPECT_EQ(bad, 21 * 18) << "the ring is still empty";
  // Asking for the column count also fills the ring, with 29 columns rather than 21. Validation
  // still compares the 21 native ones, so its total stays the same.
  psx_ws_vorn4_bg_cols(21);
  EXPECT_EQ(gpu_ws_vorn4_refill_cols(), 29);
  EXPECT_EQ(gpu_ws_vorn4_validate(&bad), 21 * 18);
  EXPECT_EQ(bad, 0);
}

}  // namespace
