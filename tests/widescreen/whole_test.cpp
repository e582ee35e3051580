// Precision and widescreen paths driven as the game drives them: a GPU DMA
// linked list walked by the DMA controller (the precise-triangle ring and
// its debug command; shared split-screen UI drawn twice and looked up once),
// interpreted guest code at a range cull site, and the 2D background
// validator through its debug command.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/dma.h"
#include "core/gte.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "diag/debug_server_internal.h"
#include "enhance/widescreen.h"
#include "enhance/ws_settings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/gpu_ws_ui.h"
#include "interp/dirty_ram_interp.h"
#include "support/frame_count.h"
#include "tests/interp/child_run.h"

namespace {

constexpr uint32_t kMadr2 = 0x1F8010A0u, kBcr2 = 0x1F8010A4u, kChcr2 = 0x1F8010A8u, kDpcr = 0x1F8010F0u;

uint32_t vtx(int x, int y) { return (static_cast<uint32_t>(y) & 0x7FF) << 16 | (static_cast<uint32_t>(x) & 0x7FF); }

// A GPU linked list in main RAM, walked by DMA channel 2.
class LinkedList {
 public:
  explicit LinkedList(uint32_t base) : next_(base) {}
  // Appends a node holding the command words; returns its address.
  uint32_t node(const std::vector<uint32_t>& words) {
    const uint32_t a = next_;
    next_ += 4 * static_cast<uint32_t>(words.size() + 1) + 16;
    nodes_.push_back({a, words});
    return a;
  }
  void walk() {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      const uint32_t next = i + 1 < nodes_.size() ? (nodes_[i + 1].addr & 0xFFFFFF) : 0xFFFFFF;
      psx_write_word(nodes_[i].addr, static_cast<uint32_t>(nodes_[i].words.size()) << 24 | next);
      for (size_t k = 0; k < nodes_[i].words.size(); ++k)
        psx_write_word(nodes_[i].addr + 4 + 4 * static_cast<uint32_t>(k), nodes_[i].words[k]);
    }
    dma_write(kMadr2, nodes_.front().addr & 0xFFFFFF);
    dma_write(kBcr2, 0);
    dma_write(kChcr2, 0x01000401u);  // linked list, from RAM; walked at once outside the service loop
    ASSERT_EQ(dma_gpu_linked_list_active(), 0);
  }

 private:
  struct Node {
    uint32_t addr;
    std::vector<uint32_t> words;
  };
  uint32_t next_;
  std::vector<Node> nodes_;
};

struct RectDraw {
  int x, w, copy;
};
std::vector<RectDraw> g_rects;
void rec_flat_rect(int x, int, int w, int, uint16_t) { g_rects.push_back({x, w, ws_shared_ui_copy}); }

class Walked : public ::testing::Test {
 protected:
  GpuBackend table = SW_BACKEND;
  void SetUp() override {
    memory_init("/dev/zero");
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    dma_init();
    dma_write(kDpcr, 0x0FEDCBA9u);  // every channel on
    table.draw_flat_rect = rec_flat_rect;
    gr_set_table_for_tests(&table, 0);
    frame_count_restore(40);
    gpu_init();
    gpu_set_vblank_callback(nullptr);
    gpu_write_gp1(0x08000001);  // 320 wide
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x05000000);
    area(0, 319);
    g_rects.clear();
  }
  void TearDown() override { gr_set_table_for_tests(nullptr, 0); }
  static void area(uint32_t l, uint32_t r) {
    gpu_write_gp0(0xE3000000 | l);
    gpu_write_gp0(0xE4000000 | (239u << 10) | r);
  }
  static std::string run(const std::string& request) { return debug_server_run_request(request.c_str()); }
};

// ---------------------------------------------------------------------------
// Precise-triangle ring
// ---------------------------------------------------------------------------

TEST_F(Walked, TheTriangleRingHoldsTheWholeTriangleAsTheGpuPreparedIt) {
  gte_geometry_correction_set(1);
  LinkedList list(0x80100000);
  const uint32_t tri = list.node({0x30102030, vtx(100, 50), 0x00405060, vtx(140, 50), 0x00708090, vtx(120, 90)});
  list.walk();

  const std::string all = run(R"({"cmd":"pgxp_tri_ring","id":3})");
  char want[512];
  std::snprintf(want, sizeof want,
                "{\"id\":3,\"ok\":true,\"total\":1,\"count\":1,\"tris\":[{\"seq\":0,\"f\":0,\"a\":\"0x%08X\","
                "\"op\":\"0x30\",\"pass\":0,\"v\":[[1,\"0x00320064\",100,50,6553600,3276800,0,0],"
                "[3,\"0x0032008C\",140,50,9175040,3276800,0,0],[5,\"0x005A0078\",120,90,7864320,5898240,0,0]]}]}\n",
                (tri & 0xFFFFFF) + 4);
  EXPECT_EQ(all, want);
  // The box filter tests the integer vertices: a box around them that
  // leaves out (0, 0) finds the triangle, one beside them does not.
  EXPECT_NE(run(R"({"cmd":"pgxp_tri_ring","x0":90,"y0":40,"x1":150,"y1":100})").find("\"count\":1,"),
            std::string::npos);
  EXPECT_NE(run(R"({"cmd":"pgxp_tri_ring","x0":-5,"y0":-5,"x1":5,"y1":5})").find("\"count\":0,"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Shared split-screen UI
// ---------------------------------------------------------------------------

class SharedUi : public Walked {
 protected:
  void SetUp() override {
    Walked::SetUp();
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);  // scaled 16:9
    gpu_ws_set_auto_ui_squash(1);
    gpu_ws_set_netplay_local_viewport(1, 0);
  }
  // Both halves drawn in one frame, then `frames` frames without them.
  static void split_seen(int frames) {
    area(0, 159);
    area(160, 319);
    gpu_vblank_tick();
    for (int i = 0; i < frames; ++i) gpu_vblank_tick();
  }
  // An interface element across the centre of the full-width area.
  static void walk_ui() {
    LinkedList list(0x80100000);
    list.node({});
    list.node({0xE3000000, 0xE4000000 | (239u << 10) | 319u});
    list.node({0x60808080, vtx(140, 10), 0x000A0028});
    list.walk();
  }
};

TEST_F(SharedUi, EightFramesAfterTheSplitTheItemIsDrawnOncePerHalf) {
  int left = -1, right = -1, active = -1;
  split_seen(8);
  gpu_vertical_split_debug(&active, &left, &right);
  ASSERT_EQ(left, 8);
  ASSERT_EQ(right, 8);
  walk_ui();
  ASSERT_EQ(g_rects.size(), 2u);
  EXPECT_EQ(g_rects[0].copy, 0);
  EXPECT_EQ(g_rects[1].copy, 1);
  EXPECT_EQ(g_rects[0].x + 160, g_rects[1].x) << "a quarter view to each side";
}

TEST_F(SharedUi, NineFramesAfterTheSplitItIsDrawnOnce) {
  split_seen(9);
  walk_ui();
  ASSERT_EQ(g_rects.size(), 1u);
  EXPECT_EQ(g_rects[0].copy, -1);
}

TEST_F(SharedUi, OneCommandIsOneCandidateAndAStillTransformSaysSo) {
  split_seen(0);
  walk_ui();
  ASSERT_EQ(g_rects.size(), 2u);
  uint64_t candidates = 0, transforms = 0;
  gpu_ws_get_auto_ui_counts(&candidates, &transforms);
  EXPECT_EQ(candidates, 1u) << "the front's lookup serves both copies";
  EXPECT_EQ(transforms, 2u);
  // The GPU still holds the element's command: its item is anchored at the
  // centre, 160. Vertices on the anchor stay; others are squashed.
  int x[4] = {160, 160, 160, 160}, y[4] = {10, 10, 20, 20};
  EXPECT_EQ(ws_auto_ui_transform_quad(x, y), 0);
  EXPECT_EQ(x[0], 160);
  int px[3] = {160, 160, 160}, py[3] = {10, 12, 14};
  EXPECT_EQ(ws_auto_ui_transform_part(px, py, 3), 0);
  int qx[4] = {150, 170, 150, 170}, qy[4] = {10, 10, 20, 20};
  EXPECT_EQ(ws_auto_ui_transform_quad(qx, qy), 1);
  EXPECT_EQ(qx[0], 152);
  EXPECT_EQ(qx[1], 168);
}

// ---------------------------------------------------------------------------
// Range cull site in interpreted code
// ---------------------------------------------------------------------------

constexpr uint32_t kCode = 0x80030000;

// sltiu t0, a0, imm at a range site, interpreted; t0 after the run.
std::string range_site_result(uint32_t a0, uint32_t imm) {
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  interrupts_init();
  psx_icache_reset();
  frame_count_restore(100);
  gpu_init();
  CPUState ctx{};
  psx_cpu_state_reset(&ctx);
  memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
  dirty_ram_ld_delay_discard();
  dirty_ram_mark_executable_range(0, g_psx_ram_size);
  const uint32_t words[] = {(0x0Bu << 26) | (4u << 21) | (8u << 16) | (imm & 0xFFFF), 0x03E00008u, 0};
  std::memcpy(memory_get_ram_ptr() + (kCode & 0x1FFFFF), words, sizeof words);
  const uint32_t site[] = {kCode};
  gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, site, 1);
  ctx.gpr[4] = a0;
  ctx.gpr[31] = 0xBFC00000;
  const int margin = psx_ws_x_margin();
  dirty_ram_dispatch(&ctx, kCode, 0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "t0 %u margin %d", ctx.gpr[8], margin);
  return buf;
}

class RangeSite : public ::testing::TestWithParam<int> {};

TEST_P(RangeSite, AtMarginZeroAHighImmediateComparesAsTheGuestDoes) {
  // SLTIU sign-extends its immediate and compares unsigned: 0xFFF0 is
  // 0xFFFFFFF0, so nearly every operand is below it.
  const uint32_t operands[] = {0u, 5u, 0xFFF0u, 0x10000u, 0x7FFFFFFFu, 0xFFFFFFEFu, 0xFFFFFFF0u, 0xFFFFFFFFu};
  for (uint32_t a : operands) {
    const unsigned guest = a < 0xFFFFFFF0u ? 1u : 0u;
    char want[64];
    std::snprintf(want, sizeof want, "t0 %u margin 0", guest);
    EXPECT_EQ(in_child(GetParam(), [&] { return range_site_result(a, 0xFFF0); }), want) << std::hex << a;
  }
  // A low immediate is unchanged: 320.
  EXPECT_EQ(in_child(GetParam(), [] { return range_site_result(319, 320); }), "t0 1 margin 0");
  EXPECT_EQ(in_child(GetParam(), [] { return range_site_result(320, 320); }), "t0 0 margin 0");
}

INSTANTIATE_TEST_SUITE_P(Interpreters, RangeSite, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "decoded" : "reference"; });

// ---------------------------------------------------------------------------
// 2D background validator
// ---------------------------------------------------------------------------

class Background : public Walked {
 protected:
  // Native-wide with 54 pixels a side; one layer 4 blocks wide, every block
  // number 1, tile entry = column; the layer scrolled to (512, scroll_y).
  static void layer(int scroll_y) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(57, 32, 0, 0, 2);
    ASSERT_EQ(ws_nw_configured_offset(), 54);
    gpu_ws_bg2d_configure(0x800971F8, 0x800A21B8, 0x800CD338, 0x8008EC10, 64, 1, 84, 1000);
    const uint32_t rec = 0x800971F8;
    psx_write_half(rec + 10, 512);
    psx_write_half(rec + 14, static_cast<uint16_t>(scroll_y));
    psx_write_byte(rec + 77, 0);
    psx_write_byte(rec + 78, 3);
    psx_write_byte(rec + 82, 0x80);
    psx_write_byte(0x800CD338, 4);
    psx_write_half(0x8008EC10, 64);
    psx_write_word(0x1F800004, 0x80120000);
    psx_write_word(0x1F800008, 0x80130000);
    for (uint32_t i = 0; i < 64; ++i) psx_write_byte(0x80120000 + i, 1);
    for (uint32_t r = 0; r < 16; ++r)
      for (uint32_t c = 0; c < 16; ++c) psx_write_half(0x80130000 + 512 + r * 32 + c * 2, 100 + c);
  }
  // The validator's reply before and after the refill fills the ring:
  // entries compared, entries that differ from the map.
  void check(int scroll_y, int rows) {
    layer(scroll_y);
    run(R"({"cmd":"vorn4_freshfix","on":0})");
    psx_ws_vorn4_bg_cols(21);  // the game's hook: 21 native columns
    const int total = 21 * rows;
    char want[160];
    std::snprintf(want, sizeof want,
                  "{\"id\":0,\"ok\":true,\"freshfix\":0,\"last_refill_cols\":0,\"validate_total\":%d,"
                  "\"validate_bad\":%d}\n",
                  total, total);
    EXPECT_EQ(run(R"({"cmd":"vorn4_freshfix","validate":1})"), want) << "an empty ring";
    // With the refill on, the next frame's hook fills the ring from the map.
    run(R"({"cmd":"vorn4_freshfix","on":1})");
    frame_count_restore(frame_count() + 1);
    psx_ws_vorn4_bg_cols(21);
    const std::string after = run(R"({"cmd":"vorn4_freshfix","validate":1})");
    char tail[96];
    std::snprintf(tail, sizeof tail, "\"validate_total\":%d,\"validate_bad\":0}\n", total);
    EXPECT_NE(after.find(tail), std::string::npos) << after;
  }
};

// 18 rows from y - 16 for each column.
TEST_F(Background, TheValidatorCountsEveryRowOfAColumn) { check(64, 18); }

// The top row lies above 0 and is not compared: 16 of its 17 rows.
TEST_F(Background, TheValidatorLeavesOutRowsAboveTheMap) { check(8, 16); }

}  // namespace
