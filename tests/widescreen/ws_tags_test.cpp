// Packet tags and primitive roles: freshness, the content guard, the probe
// window's victim rule, the tagging limits, roles, the backdrop test with its
// debug gate and phase, and a reveal-clear tag found through a RAM mirror
// by the real GPU command front.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "enhance/widescreen.h"
#include "enhance/ws_settings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_decode_state.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "support/frame_count.h"

namespace {

int g_clears = 0;
void rec_clear(int, int, int, uint16_t, int) { ++g_clears; }

class Tags : public ::testing::Test {
 protected:
  GpuBackend table = SW_BACKEND;
  void SetUp() override {
    memory_init("/dev/zero");
    table.wide_clear_margins = rec_clear;
    gr_set_table_for_tests(&table, 0);
    frame_count_restore(100);
    gpu_init();
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x05000000);
    gpu_write_gp0(0xE3000000);
    gpu_write_gp0(0xE4000000 | (239u << 10) | 319u);
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0x80001000, 0, 2);
    g_clears = 0;
  }
  void TearDown() override { gr_set_table_for_tests(nullptr, 0); }
  // A packet at header address p: header word, then the command words.
  static void packet(uint32_t p, std::initializer_list<uint32_t> words) {
    psx_write_word(p, 0x04FFFFFF);
    uint32_t a = p + 4;
    for (uint32_t w : words) {
      psx_write_word(a, w);
      a += 4;
    }
  }
  // Makes the GPU's current command the packet's words from source p + 4.
  static void current(uint32_t p, int n) {
    gp0_cmd_source_addr = p + 4;
    gp0_words_needed = n;
    for (int i = 0; i < n; ++i) gp0_cmd_buf[i] = psx_read_word(p + 4 + 4 * static_cast<uint32_t>(i));
  }
};

const std::initializer_list<uint32_t> kQuad = {0x28102030, 0x00100010, 0x00100040, 0x00400010, 0x00400040};
const std::initializer_list<uint32_t> kRect = {0x64808080, 0x00100010, 0x00000010, 0x00100020};

TEST(TagsHash, ContentGuard) {
  EXPECT_EQ(ws_content_hash(nullptr, 0), 0x44BD2BD473CCF799ull);
  const uint32_t zero = 0;
  EXPECT_NE(ws_content_hash(&zero, 1), ws_content_hash(nullptr, 0));
  const uint32_t a[] = {1, 2}, b[] = {1, 3};
  EXPECT_NE(ws_content_hash(a, 2), ws_content_hash(b, 2));
}

TEST_F(Tags, FreshForThreeFramesAndGuardedByContent) {
  packet(0x80020000, kQuad);
  gpu_ws_tag_hud_prim(0x80020000, 5);
  current(0x80020000, 5);
  const uint32_t key = psx_gpu_packet_key(0x80020004);
  int anchor = 0;
  for (uint32_t d = 0; d <= 2; ++d)
    EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, key, 5, 100 + d, &anchor), 1) << d;
  EXPECT_EQ(anchor, 1) << "the sign of the anchor";
  EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, key, 5, 103, &anchor), -1);
  EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, key, 5, 99, &anchor), -1) << "a frame from the past";
  EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, key, 4, 100, &anchor), -2);
  EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, key + 4, 5, 100, &anchor), 0);
  EXPECT_EQ(ws_hud_anchor_lookup_result(nullptr, key, 5, 100, &anchor), 0);
  EXPECT_EQ(ws_explicit_hud_anchor(&anchor), 1);
  // One byte rewritten: the guarded lookups fail, an unguarded sprite tag
  // of the same packet still answers.
  gp0_cmd_buf[2] ^= 0x100;
  EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, key, 5, 100, &anchor), -2);
  EXPECT_EQ(ws_explicit_hud_anchor(&anchor), 0);
  WsTagStats hud{};
  gpu_ws_get_tag_stats(&hud, nullptr);
  EXPECT_EQ(hud.tag_calls, 1u);
  EXPECT_EQ(hud.hit, 1u);
  EXPECT_EQ(hud.guard_mismatch, 1u);
  CPUState ctx{};
  ctx.gpr[4] = 0x80020000;
  ctx.read_word = [](uint32_t) -> uint32_t { return 0x0000FFF0; };  // anchor -16
  psx_ws_sprite_tag(&ctx);
  EXPECT_EQ(ws_last_tag_stamp, 100u);
  EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
  gpu_ws_configure(16, 9, 0x80001000, 0, 1);
  EXPECT_EQ(ws_tagged_anchor(&anchor), 1);
  EXPECT_EQ(anchor, -16);
}

TEST_F(Tags, NinthPacketOfAHomeSlotTakesAStaleSlotOrHome) {
  // Packets 0x4000 apart share the home slot of the 4096-entry tables.
  for (uint32_t i = 0; i < 8; ++i) {
    frame_count_restore(100 + (i < 2 ? 0 : 10));  // the first two stale by the end
    packet(0x80030000 + i * 0x4000, kQuad);
    gpu_ws_tag_hud_prim(0x80030000 + i * 0x4000, -1);
  }
  frame_count_restore(110);
  packet(0x80030000 + 8 * 0x4000, kQuad);
  gpu_ws_tag_hud_prim(0x80030000 + 8 * 0x4000, -1);
  current(0x80030000 + 8 * 0x4000, 5);
  EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, psx_gpu_packet_key(0x80030000 + 8 * 0x4000 + 4), 5, 110,
                                        nullptr),
            1);
  // The second (the last stale one in the window) was replaced, the first not.
  current(0x80030000, 5);
  EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, psx_gpu_packet_key(0x80030004), 5, 110, nullptr), -1);
  current(0x80034000, 5);
  EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, psx_gpu_packet_key(0x80034004), 5, 110, nullptr), 0);
  // None stale: the home slot goes.
  packet(0x80030000 + 9 * 0x4000, kQuad);
  gpu_ws_tag_hud_prim(0x80030000 + 9 * 0x4000, -1);
  current(0x80030000, 5);
  EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, psx_gpu_packet_key(0x80030004), 5, 110, nullptr), 0);
}

TEST_F(Tags, TaggingLimits) {
  struct Rect {
    uint32_t uv, size;
    int period;
    bool stored;
  };
  const Rect rects[] = {{0x10, 0x00100020, 32, true},  {0x10, 0x00100020, 0, false},  {0x10, 0x00100020, 4097, false},
                        {0x10, 0x00100101, 32, false}, {0x10, 0x00000020, 32, false}, {0x10, 0x02000020, 32, false},
                        {200, 0x00100039, 32, false},  {199, 0x00100039, 32, true}};
  uint32_t p = 0x80040000;
  for (const Rect& r : rects) {
    packet(p, {0x64808080, 0x00100010, r.uv, r.size});
    gpu_ws_tag_repeat_rect(p, r.period);
    const uint32_t key = psx_gpu_packet_key(p + 4);
    bool found = false;
    for (const WsRepeatRectTag& e : ws_repeat_rect_tags) found = found || (e.valid && e.addr == key);
    EXPECT_EQ(found, r.stored) << std::hex << r.uv << " " << r.size << " " << std::dec << r.period;
    p += 0x100;
  }
  // Radial masks: scale 64 stored, 64.5 returned unstored, 0.5 gives 1.0.
  packet(0x80050000, kQuad);
  EXPECT_FLOAT_EQ(gpu_ws_tag_radial_screen_mask_quad(0x80050000, 64.0f), 64.0f);
  packet(0x80050100, kQuad);
  EXPECT_FLOAT_EQ(gpu_ws_tag_radial_screen_mask_quad(0x80050100, 64.5f), 64.5f);
  packet(0x80050200, kQuad);
  EXPECT_FLOAT_EQ(gpu_ws_tag_radial_screen_mask_quad(0x80050200, 0.5f), 1.0f);
  packet(0x80050300, {0x2C808080, 0x00100010, 0, 0x00100040, 0, 0x00400010});  // a 9-word command: not a mask
  gpu_ws_tag_radial_screen_mask_quad(0x80050300, 2.0f);
  int stored = 0;
  const uint8_t* r = ws_radial_screen_mask_tags;
  for (uint32_t i = 0; i < 256; ++i) stored += r[i * 40 + 9];
  EXPECT_EQ(stored, 1);
  // Screen masks need 5 words; a misaligned or unreadable packet is refused.
  packet(0x80060000, kQuad);
  gpu_ws_tag_screen_mask_quad(0x80060000);
  gpu_ws_tag_screen_mask_quad(0x80060002);
  gpu_ws_tag_screen_mask_quad(0x1F801800);
  current(0x80060000, 5);
  EXPECT_EQ(ws_hud_anchor_lookup_result(ws_screen_mask_tags, psx_gpu_packet_key(0x80060004), 5, 100, nullptr), 1);
  // At 4:3 nothing native-wide is tagged.
  gpu_ws_configure(4, 3, 0, 0, 2);
  packet(0x80060100, kRect);
  gpu_ws_tag_black_reveal_rect(0x80060100);
  current(0x80060100, 4);
  EXPECT_EQ(ws_hud_anchor_lookup_result(ws_reveal_clear_tags, psx_gpu_packet_key(0x80060104), 4, 100, nullptr), 0);
}

TEST_F(Tags, RolesKeptTogetherOnlyInOneFrame) {
  packet(0x80070000, kQuad);
  current(0x80070004, 5);  // roles are keyed by the header key: S - 4
  gpu_ws_tag_hud_primitive(0x80070004, -3);
  gpu_ws_tag_world_primitive(0x80070004, 1);
  EXPECT_EQ(ws_tagged_world_primitive(), 1);
  EXPECT_EQ(ws_hud_primitive_sign(), -1);
  frame_count_restore(frame_count() + 1);
  gpu_ws_tag_world_primitive(0x80070004, 1);
  EXPECT_EQ(ws_hud_primitive_sign(), 0) << "a later world tag clears the HUD sign";
  EXPECT_EQ(ws_tagged_world_primitive(), 1);
  frame_count_restore(frame_count() + 3);
  EXPECT_EQ(ws_tagged_world_primitive(), 0) << "aged out";
}

TEST_F(Tags, BackdropTestDebugGateAndPhase) {
  packet(0x80080000, kQuad);
  current(0x80080000, 5);
  g_dbg_mode = 1;
  g_dbg_lo = g_dbg_hi = 0x00080004;
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "lo equal to hi never matches";
  g_dbg_hi = 0x00080010;
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
  g_dbg_mode = 7;
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
  EXPECT_EQ(psx_ws_dbg_gate_frame_snapshot(), 0u);
  EXPECT_EQ(g_dbg_match_n, 2u);
  g_dbg_mode = 0;
  // Phase backdrop: backdrop until the frame's first gouraud polygon.
  gpu_ws_set_nw_phase_backdrop(1);
  frame_count_restore(frame_count() + 1);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
  ws_bg_phase_note(0x30);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
  frame_count_restore(frame_count() + 1);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "a new frame starts a new phase";
  // Textured edges answer 2 for textured polygons; world roles are never backdrop.
  gpu_ws_set_nw_phase_backdrop(0);
  gpu_ws_set_nw_textured_edges(1, 120);
  gp0_cmd_buf[0] = 0x2C808080;
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 2);
  gpu_ws_tag_world_primitive(0x80080000, 1);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
  // Background tags make the full composite necessary.
  EXPECT_EQ(gpu_ws_background_requires_full_composite(), 0);
  packet(0x80080100, kQuad);
  gpu_ws_tag_background_prim(0x80080100);
  EXPECT_EQ(gpu_ws_background_requires_full_composite(), 1);
  EXPECT_EQ(gpu_ws_background_stretch_active(), 1);
  current(0x80080100, 5);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
}

TEST_F(Tags, RevealClearIsFoundThroughARamMirror) {
  packet(0x80090000, kRect);
  gpu_ws_tag_black_reveal_rect(0x80090000);
  // The same packet reached through the mirror at 0x00290000.
  uint32_t a = 0x80290004;
  for (uint32_t w : kRect) {
    gpu_set_gp0_source(a);
    gpu_write_gp0(w);
    a += 4;
  }
  EXPECT_GT(g_clears, 0);
}

}  // namespace
