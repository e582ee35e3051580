/*
 * Drives the GPU port with register words and checks what happens around VBlank and on the way to
 * the screen. A tick flips the field state, publishes the frame's draw offset range and calls the
 * presenter, which can also be run later through a deferred flag. Further tests cover how much of
 * a 24-bit row may be shown, how VRAM becomes display colours, and the logs of uploads and
 * downloads. The fixture resets the port and the call counter before each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gpu/gpu.h"

namespace {
// The presenter callback takes no argument, so its count has to live in a global.
int g_present_calls = 0;
void count_present() { ++g_present_calls; }
// Arms again on the first call only; doing so on every call would keep the flush from ending.
void rearm_once() {
  if (++g_present_calls == 1) gpu_vblank_arm_deferred_present();
}

struct VblankFixture : testing::Test {
  void SetUp() override {
    gpu_init();
    g_present_calls = 0;
  }
};
using Vblank = VblankFixture;
using Depth24 = VblankFixture;
using DisplayPixel = VblankFixture;
using History = VblankFixture;
}  // namespace

TEST_F(Vblank, TickTogglesLcfAndCallsThePresenter) {
  gpu_vblank_tick();  // no callback: still toggles
  EXPECT_EQ(gpu_read_gpustat() >> 31, 1u);
  gpu_set_vblank_callback(count_present);
  gpu_vblank_tick();
  EXPECT_EQ(gpu_read_gpustat() >> 31, 0u);
  EXPECT_EQ(g_present_calls, 1);
  // Interlace: the field follows NOT lcf.
  gpu_write_gp1(0x08000020);
  gpu_vblank_tick();  // lcf 1 -> field 0
  EXPECT_EQ(gpu_read_gpustat() & (1u << 13), 0u);
  gpu_vblank_tick();  // lcf 0 -> field 1
  EXPECT_NE(gpu_read_gpustat() & (1u << 13), 0u);
}

TEST_F(Vblank, DrawOffsetRangeRollsOver) {
  gpu_write_gp0(0xE5000000 | (5u << 11));
  // The y offset is an 11-bit signed field from bit 11: 0x7FD is 2045 - 2048 = -3.
  gpu_write_gp0(0xE5000000 | ((0x7FFu - 2) << 11));  // y = -3
  // The range is readable only for a finished frame, so the tick has to come before the query.
  gpu_vblank_tick();
  int32_t mn, mx, cnt;
  gpu_get_draw_offset_range(&mn, &mx, &cnt);
  EXPECT_EQ(mn, -3);
  EXPECT_EQ(mx, 5);
  EXPECT_EQ(cnt, 2);
  gpu_vblank_tick();  // a frame without offsets keeps the last values
  gpu_get_draw_offset_range(&mn, &mx, &cnt);
  EXPECT_EQ(cnt, 2);
}

TEST_F(Vblank, DeferredPresentRunsUntilNotRearmed) {
  gpu_set_vblank_callback(rearm_once);
  gpu_vblank_flush_present();  // nothing pending
  EXPECT_EQ(g_present_calls, 0);
  gpu_vblank_arm_deferred_present();
  EXPECT_EQ(gpu_vblank_present_pending(), 1);
  // An arm made inside the callback must survive that call, so this one flush presents twice.
  gpu_vblank_flush_present();
  EXPECT_EQ(g_present_calls, 2);  // re-armed once inside the callback
  EXPECT_EQ(gpu_vblank_present_pending(), 0);
  gpu_vblank_arm_deferred_present();
  gpu_vblank_clear_deferred_present();
  gpu_vblank_flush_present();
  EXPECT_EQ(g_present_calls, 2);
}

TEST_F(Depth24, RgbLimitAndHold) {
  // The limit says how many of the requested pixels have 24-bit data behind them; a 15-bit display
  // gets its request back unchanged.
  EXPECT_EQ(gpu_depth24_rgb_limit(1000, 100), 100u);  // 15-bit display
  gpu_write_gp1(0x08000010);                           // 24-bit
  EXPECT_EQ(gpu_depth24_rgb_limit(1000, 100), 0u);     // nothing uploaded
  // A 1024-wide upload while 24-bit raises the right edge to 1024.
  gpu_write_gp0(0xA0000000);
  gpu_write_gp0(0x00000000);
  // A width field of 0 means 1024, and 1024 pixels at two per word need the 512 words below.
  gpu_write_gp0(0x00010000);  // 1024 x 1
  for (int i = 0; i < 512; ++i) gpu_write_gp0(0);
  // From column 1000 to the edge at 1024 there are 24 columns, or 48 bytes, and at three bytes a
  // pixel that is 16 pixels.
  EXPECT_EQ(gpu_depth24_rgb_limit(1000, 100), 16u);
  EXPECT_EQ(gpu_depth24_rgb_limit(1022, 100), 1u);  // c = 4
  EXPECT_EQ(gpu_depth24_rgb_limit(1023, 100), 0u);  // c = 2
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 0), 0u);
  // A height change holds presentation for three VBlanks and clears the edge.
  gpu_write_gp1(0x07000000 | 16 | (256 << 10));
  // The height goes from 256 - 16 = 240 to 200 - 16 = 184. Data uploaded for the old picture no
  // longer counts, so the limit falls from 16 to 0.
  gpu_write_gp1(0x07000000 | 16 | (200 << 10));
  EXPECT_EQ(gpu_depth24_rgb_limit(1000, 100), 0u);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
}

TEST_F(Depth24, PresentRowConvertsBytesAndPadsWithBlack) {
  uint8_t* row = reinterpret_cast<uint8_t*>(gpu_get_vram() + 3 * 1024);
  for (int i = 0; i < 2048; ++i) row[i] = static_cast<uint8_t>(i * 7);
  GpuDisplayInfo info{};
  info.display_y = 3;
  std::vector<uint32_t> out(700, 0);
  gpu_depth24_present_row(&info, 0, out.data(), 700);
  EXPECT_EQ(out[0], 0xFF000000u | 0u << 16 | 7u << 8 | 14u);
  // A VRAM row is 2048 bytes. Pixel 681 uses bytes 2043 to 2045 and is the last whole one; pixel
  // 682 would need byte 2048, in the next row, so it is black.
  const uint32_t b = 3 * 681;
  EXPECT_EQ(out[681], 0xFF000000u | static_cast<uint32_t>(static_cast<uint8_t>(b * 7)) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>((b + 1) * 7)) << 8 |
                          static_cast<uint8_t>((b + 2) * 7));
  EXPECT_EQ(out[682], 0xFF000000u);
  EXPECT_EQ(out[699], 0xFF000000u);
  info.display_x = 1023;  // b = 2046: the whole row is black
  gpu_depth24_present_row(&info, 0, out.data(), 4);
  EXPECT_EQ(out[0], 0xFF000000u);
}

TEST_F(DisplayPixel, RawColoursAndScreenKinds) {
  gpu_get_vram()[0] = 0x7FFF;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  uint8_t r, g, b;
  gpu_display_pixel_rgb(&info, 0, 0, &r, &g, &b);
  // Here 31 becomes 31 * 8 = 248, without filling the low bits up to 255.
  EXPECT_EQ(r, 248);
  EXPECT_EQ(g, 248);
  EXPECT_EQ(b, 248);
  EXPECT_EQ(gpu_set_screen_kind(9), 0);
  EXPECT_EQ(gpu_set_screen_kind(1), 1);
  EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFFF6F6F6u);
  // The variable takes effect when gpu_set_screen_kind runs, so each change is followed by a call.
  // While it is set, the number passed does not decide the result.
  setenv("PSX_SCREEN", "trinitron", 1);
  gpu_set_screen_kind(2);  // rebuilt: the environment wins
  EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFFF9F9F9u);
  setenv("PSX_SCREEN", "raw", 1);
  gpu_set_screen_kind(1);
  EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFFF8F8F8u);
  // The environment belongs to the whole process, so it must not leak into later tests.
  unsetenv("PSX_SCREEN");
  // 24-bit: three bytes from the row.
  uint8_t* row = reinterpret_cast<uint8_t*>(gpu_get_vram());
  // Bytes 3 to 5 are pixel 1 at three bytes a pixel.
  row[3] = 10;
  row[4] = 20;
  row[5] = 30;
  info.depth24 = 1;
  EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFF0A141Eu);
  EXPECT_EQ(gpu_display_pixel_argb(&info, 682, 0), 0xFF000000u);
}

TEST_F(History, A0KeepsTheFirst128Uploads) {
  for (int i = 0; i < 129; ++i) {
    gpu_write_gp0(0xA0000000);
    // The x position carries the loop number, so an entry shows which upload it came from.
    gpu_write_gp0(static_cast<uint32_t>(i));
    gpu_write_gp0(0x00010004);  // 4 x 1: two words
    gpu_write_gp0(0x11112222);
    gpu_write_gp0(0x33334444);
  }
  EXPECT_EQ(gpu_get_a0_count(), 128);
  uint32_t x, y, w, h, w0, w1, count;
  // Recording stops when the log is full: entry 127 is the upload with x 127, and the 129th upload
  // is not kept.
  ASSERT_EQ(gpu_get_a0_history(127, &x, &y, &w, &h, &w0, &w1, &count), 1);
  EXPECT_EQ(x, 127u);
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(w0, 0x11112222u);
  EXPECT_EQ(w1, 0x33334444u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(gpu_get_a0_history(128, &x, &y, &w, &h, &w0, &w1, &count), 0);
  EXPECT_EQ(gpu_get_a0_history(-1, &x, &y, &w, &h, &w0, &w1, &count), 0);
}

TEST_F(History, C0RingKeepsTheLatest256) {
  for (int i = 0; i < 300; ++i) {
    gpu_write_gp0(0xC0000000);
    gpu_write_gp0(static_cast<uint32_t>(i));
    gpu_write_gp0(0x00010002);  // 2 x 1: one word
    // Takes the one word of the download, so the transfer is finished before the next command.
    gpu_read_gpuread();
  }
  EXPECT_EQ(gpu_get_c0_total(), 300u);
  EXPECT_EQ(gpu_get_c0_count(), 256);
  uint32_t x, y, w, h, f, sp, s1, w0, w1, words;
  ASSERT_EQ(gpu_get_c0_history(0, &x, &y, &w, &h, &f, &sp, &s1, &w0, &w1, &words), 1);
  // Index 0 is the oldest entry kept: 300 - 256 = 44. Index 255 is the newest, 299.
  EXPECT_EQ(x, 44u);  // the 45th command
  EXPECT_EQ(words, 1u);
  ASSERT_EQ(gpu_get_c0_history(255, &x, &y, &w, &h, &f, &sp, &s1, &w0, &w1, &words), 1);
  EXPECT_EQ(x, 299u);
  EXPECT_EQ(gpu_get_c0_history(256, &x, &y, &w, &h, &f, &sp, &s1, &w0, &w1, &words), 0);
  EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
  // The same 12 words as the longest command a snapshot record may hold.
  EXPECT_EQ(gpu_gp0_ring_max_words(), 12u);
}
