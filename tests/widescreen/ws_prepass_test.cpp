// The UI prepass over the GPU linked list and the automatic UI placement:
// grouping, candidates and their limits, ranks and the ordering pass, role
// keys, validation during the walk (and a list rewritten mid-walk), caps,
// and the transforms of placed rectangles and quads.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "enhance/widescreen.h"
#include "enhance/ws_settings.h"
#include "enhance/ws_ui_group.h"
#include "gpu/gpu.h"
#include "gpu/gpu_decode_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/gpu_ws_ui.h"
#include "support/frame_count.h"

namespace {

// ---------------------------------------------------------------------------
// Grouping
// ---------------------------------------------------------------------------

TEST(UiGroup, ThirdsRuleAndJoins) {
  // Boxes of width 2 centred at 106, 107, 213 and 214, far apart vertically.
  WsUiGroupBox b[4] = {{1, 105, 2, 0, 4, 0, 0}, {2, 106, 2, 40, 4, 0, 0}, {3, 212, 2, 80, 4, 0, 0}, {4, 213, 2, 120, 4, 0, 0}};
  ws_ui_group_assign(b, 4, 320, 0, 0);
  EXPECT_EQ(b[0].anchor, 0);
  EXPECT_EQ(b[1].anchor, 160);
  EXPECT_EQ(b[2].anchor, 160);
  EXPECT_EQ(b[3].anchor, 320);
  EXPECT_EQ(ws_ui_anchor_for_bounds(105, 2, 320), 0);
  EXPECT_EQ(ws_ui_anchor_for_bounds(212, 2, 320), 160);
  EXPECT_EQ(ws_ui_anchor_for_bounds(213, 2, 320), 320);
  // Same key: 24 pixels apart one group, 25 two (not consecutive: a box between).
  WsUiGroupBox k[3] = {{7, 0, 10, 0, 10, 0, 0}, {9, 200, 10, 100, 10, 0, 0}, {7, 34, 10, 50, 10, 0, 0}};
  ws_ui_group_assign(k, 3, 320, 0, 0);
  EXPECT_EQ(k[0].group, k[2].group);
  k[2].x = 35;
  ws_ui_group_assign(k, 3, 320, 0, 0);
  EXPECT_NE(k[0].group, k[2].group);
  // Consecutive boxes 25 apart do not join, 24 apart within 4 pixels do.
  WsUiGroupBox c[2] = {{1, 0, 10, 0, 10, 0, 0}, {2, 34, 10, 12, 10, 0, 0}};
  ws_ui_group_assign(c, 2, 320, 0, 0);
  EXPECT_EQ(c[0].group, c[1].group);
  c[1].x = 35;
  ws_ui_group_assign(c, 2, 320, 0, 0);
  EXPECT_NE(c[0].group, c[1].group);
  // In place: a group spanning 10..50 keeps its centre 30.
  WsUiGroupBox p[2] = {{1, 10, 20, 0, 10, 0, 0}, {1, 30, 20, 0, 10, 0, 0}};
  ws_ui_group_assign(p, 2, 320, 0, 1);
  EXPECT_EQ(p[0].anchor, 30);
  EXPECT_EQ(p[1].anchor, 30);
  // Dense: every box at the centre, each its own group.
  std::vector<WsUiGroupBox> d(40, WsUiGroupBox{1, 0, 10, 0, 10, 0, 0});
  ws_ui_group_assign(d.data(), 40, 320, 1, 0);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(d[static_cast<size_t>(i)].anchor, 160);
    EXPECT_EQ(d[static_cast<size_t>(i)].group, i);
  }
  ws_ui_group_assign(nullptr, 3, 320, 0, 0);
  ws_ui_group_assign(d.data(), 40, 0, 0, 0);
}

// ---------------------------------------------------------------------------
// Prepass
// ---------------------------------------------------------------------------

constexpr uint32_t kList = 0x80100000;

class Prepass : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    frame_count_restore(50);
    gpu_init();
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x05000000);
    gpu_write_gp0(0xE3000000);
    gpu_write_gp0(0xE4000000 | (239u << 10) | 319u);
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_auto_ui_squash(1);
    next_ = kList;
    nodes_.clear();
  }
  // Appends a node with the given command words; returns its address.
  uint32_t node(std::vector<uint32_t> words) {
    const uint32_t a = next_;
    next_ += 4 * static_cast<uint32_t>(words.size() + 1) + 16;
    nodes_.push_back({a, words});
    return a;
  }
  // Writes the list (each node linked to the next) and runs the prepass.
  void run() {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      const uint32_t next = i + 1 < nodes_.size() ? (nodes_[i + 1].addr & 0xFFFFFF) : 0xFFFFFF;
      psx_write_word(nodes_[i].addr, static_cast<uint32_t>(nodes_[i].words.size()) << 24 | next);
      for (size_t k = 0; k < nodes_[i].words.size(); ++k)
        psx_write_word(nodes_[i].addr + 4 + 4 * static_cast<uint32_t>(k), nodes_[i].words[k]);
    }
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(kList);
  }
  static std::vector<uint32_t> rect(int x, int y, int w, int h) {
    return {0x60808080u, static_cast<uint32_t>(x & 0xFFFF) | static_cast<uint32_t>(y) << 16,
            static_cast<uint32_t>(w) | static_cast<uint32_t>(h) << 16};
  }
  static void current(uint32_t node_addr, const std::vector<uint32_t>& words) {
    gp0_cmd_source_addr = node_addr + 4;
    gp0_words_needed = static_cast<int32_t>(words.size());
    for (size_t i = 0; i < words.size(); ++i) gp0_cmd_buf[i] = words[i];
  }
  struct Node {
    uint32_t addr;
    std::vector<uint32_t> words;
  };
  uint32_t next_ = kList;
  std::vector<Node> nodes_;
};

TEST_F(Prepass, CandidatesRanksAndLimits) {
  node(rect(10, 10, 20, 20));  // before the first empty node: rank none
  node({});                    // rank 0
  node(rect(250, 225, 10, 10));
  node({});  // rank 1
  node(rect(0, 0, 320, 240));   // spans the view: too big
  node(rect(10, 10, 161, 61));  // too big
  node(rect(10, 150, 161, 60));
  node(rect(10, 60, 160, 61));
  node(rect(5, 5, 0, 16));                                           // degenerate
  node({0x40808080, 0x00100010, 0x00200020});                        // a line: opcode
  node({0x28808080, 0x00000010, 0x00100000, 0x00100020, 0x00200010});  // a diamond quad
  run();
  EXPECT_EQ(ws_ui_prepass_rank, 1);
  EXPECT_EQ(ws_ui_reject[3], 2u) << "too_big";
  EXPECT_EQ(ws_ui_reject[2], 1u) << "degenerate";
  EXPECT_EQ(ws_ui_reject[0], 1u) << "opcode";
  EXPECT_EQ(ws_ui_reject[1], 1u) << "not_axis";
  // Kept: the two rank-1 rectangles; the rank-0 one and the diamond (not
  // enclosed) are dropped by the ordering pass.
  ASSERT_EQ(ws_ui_prepass_count, 2);
  EXPECT_EQ(ws_ui_items()[0].w, 161);
  EXPECT_EQ(ws_ui_items()[1].h, 61);
  EXPECT_EQ(ws_ui_reject[5], 2u) << "rank";
  EXPECT_EQ(ws_ui_rankdrop_count, 2u);
  EXPECT_EQ(ws_ui_prepass_node_count, 11);
}

TEST_F(Prepass, UiGroupsJson) {
  node({});
  node(rect(20, 20, 40, 10));
  run();
  std::vector<char> buf(4096);
  const int len = psx_ws_ui_groups_json(buf.data(), buf.size());
  const std::string s(buf.data(), static_cast<size_t>(len));
  EXPECT_EQ(s.substr(0, 21), "\"active\":1,\"squash\":1");
  EXPECT_NE(s.find("\"join_gap\":24,"), std::string::npos);
  EXPECT_NE(s.find("\"n\":1,\"rank_dropped\":[],\"items\":[{\"i\":0,\"op\":\"60\""), std::string::npos) << s;
  EXPECT_NE(s.find("\"band\":1,\"family\":2,\"anchor\":0,"), std::string::npos) << s;
  EXPECT_EQ(s.back(), ']');
  // A short buffer leaves the items out but still closes the lists.
  const size_t room = s.find("\"rank_dropped\"") + 40;
  std::vector<char> small(room);
  const int n = psx_ws_ui_groups_json(small.data(), room);
  ASSERT_LT(static_cast<size_t>(n), room);
  EXPECT_EQ(std::string(small.data(), static_cast<size_t>(n)).substr(static_cast<size_t>(n) - 12), "],\"items\":[]");
}

TEST_F(Prepass, NoEmptyNodeNoItems) {
  node(rect(10, 10, 20, 20));
  node(rect(40, 10, 20, 20));
  run();
  EXPECT_EQ(ws_ui_prepass_count, 0);
  for (uint32_t c : ws_ui_reject) EXPECT_EQ(c, 0u);
  EXPECT_EQ(ws_ui_prepass_node_count, 2) << "kept for validation";
}

TEST_F(Prepass, RoleKeysByBandAndKind) {
  node({});
  // Two textured rectangles with one CLUT in bands 0-23 and 24-47.
  node({0x64808080, 0x00000010, 0x7D000000, 0x00040004});
  node({0x64808080, 0x00200010, 0x7D000000, 0x00040004});
  // An untextured rectangle and an untextured triangle inside it, both
  // centred on line 82 (band value 24).
  node({0x60808080, 0x004C00FA, 0x000C0014});
  node({0x20808080, 0x00500100, 0x00500104, 0x00540100});
  run();
  ASSERT_EQ(ws_ui_prepass_count, 4);
  const WsUiItem* it = ws_ui_items();
  EXPECT_NE(it[0].key, it[1].key) << "one CLUT in two bands";
  EXPECT_EQ(it[2].key, (12u * 0x9E3779B1u) ^ 24u ^ 2u);
  EXPECT_EQ(it[3].key, 24u ^ 1u) << "an untextured polygon starts from 0";
  EXPECT_EQ(it[3].not_rect, 1);
  EXPECT_EQ(ws_ui_reject[8], 1u) << "enclosed";
}

TEST_F(Prepass, NinthDroppedItemIsNotRecorded) {
  node({});
  for (int i = 0; i < 9; ++i) node(rect(10 + 20 * i, 200, 5, 5));  // rank 0, dropped
  node({});
  node(rect(10, 10, 20, 20));
  run();
  EXPECT_EQ(ws_ui_prepass_count, 1);
  EXPECT_EQ(ws_ui_reject[5], 9u);
  EXPECT_EQ(ws_ui_rankdrop_count, 8u);
}

TEST_F(Prepass, ValidationDiscardsAListRewrittenMidWalk) {
  node({});
  const std::vector<uint32_t> hud = rect(20, 20, 40, 10);
  const uint32_t hud_node = node(hud);
  run();
  ASSERT_EQ(ws_ui_prepass_count, 1);
  // The walk sees the recorded list: still valid.
  gpu_ws_validate_linked_list_header(kList, psx_read_word(kList));
  gpu_ws_validate_linked_list_node(hud_node, 3);
  ASSERT_EQ(ws_ui_prepass_count, 1);
  // The HUD rectangle is placed about its anchor (left third: 0).
  current(hud_node, hud);
  int x = 20, y = 20, w = 40, h = 10;
  EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
  EXPECT_EQ(x, 15);
  EXPECT_EQ(w, 30);
  // The game rewrites the rectangle's words during the walk: reason 5.
  psx_write_word(hud_node + 8, 0x00140018);
  gpu_ws_validate_linked_list_node(hud_node, 3);
  EXPECT_EQ(ws_ui_prepass_count, 0);
  EXPECT_EQ(ws_ui_stale_why[5], 1u);
  x = 20;
  EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 0) << "no placement for the rest of the walk";
  // A changed header (reason 3) and an unknown node (reason 2).
  psx_write_word(hud_node + 8, hud[1]);
  run();
  ASSERT_EQ(ws_ui_prepass_count, 1);
  gpu_ws_validate_linked_list_header(kList, psx_read_word(kList) ^ 0x10);
  EXPECT_EQ(ws_ui_stale_why[3], 1u);
  run();
  gpu_ws_validate_linked_list_node(0x80180000, 0);
  EXPECT_EQ(ws_ui_stale_why[2], 1u);
  run();
  gpu_ws_validate_linked_list_node(hud_node, 4);
  EXPECT_EQ(ws_ui_stale_why[4], 1u);
  // A changed command found by the item lookup itself: reason 1.
  run();
  std::vector<uint32_t> other = hud;
  other[2] ^= 1;
  current(hud_node, other);
  EXPECT_EQ(ws_auto_ui_item(), 0);
  EXPECT_EQ(ws_ui_stale_why[1], 1u);
}

TEST_F(Prepass, NodeCapAndLoopingLists) {
  // 8193 nodes: discarded, cap counted once.
  for (int i = 0; i < 8193; ++i) node({});
  run();
  EXPECT_EQ(ws_ui_prepass_node_count, 0);
  EXPECT_EQ(ws_ui_prepass_count, 0);
  EXPECT_EQ(ws_ui_reject[4], 1u);
  // A node that links to itself: the walk cap ends it without a hang.
  psx_write_word(0x80200000, 0x00200000);
  gpu_ws_prepass_linked_list(0x80200000);
  EXPECT_EQ(ws_ui_prepass_count, 0);
}

TEST_F(Prepass, OffUnlessSquashScaledAndWide) {
  node({});
  node(rect(20, 20, 40, 10));
  gpu_ws_set_auto_ui_squash(0);
  run();
  EXPECT_EQ(ws_ui_prepass_node_count, 0);
  gpu_ws_set_auto_ui_squash(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  run();
  EXPECT_EQ(ws_ui_prepass_node_count, 0) << "native-wide: the factor is 1/1";
}

TEST_F(Prepass, SquashRoundingAndRanks) {
  EXPECT_EQ(ws_ui_x(5, 0, 1.0), 4);
  EXPECT_EQ(ws_ui_x(-5, 0, 1.0), -4);
  EXPECT_EQ(ws_ui_x(2, 0, 1.0), 2);
  EXPECT_EQ(ws_ui_x(45, 30, 1.0), 41);
  // The live rank counts empty nodes during the walk.
  gpu_ws_begin_linked_list();
  EXPECT_EQ(gp0_ot_rank, 0xFFFFu);
  gpu_set_gp0_linked_list_node(kList, 0);
  gpu_set_gp0_linked_list_node(kList, 3);
  gpu_set_gp0_linked_list_node(kList, 0);
  EXPECT_EQ(gp0_ot_rank, 1u);
  gpu_ws_restore_linked_list_rank(7);
  EXPECT_EQ(gp0_ot_rank, 7u);
  gpu_ws_end_linked_list();
  EXPECT_EQ(gp0_ot_rank, 0xFFFFu);
  // A rectangle of width 1 keeps width 1.
  node({});
  const std::vector<uint32_t> dot = rect(200, 20, 1, 1);
  const uint32_t n = node(dot);
  run();
  current(n, dot);
  int x = 200, y = 20, w = 1, h = 1;
  ASSERT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(x, 190) << "the middle third: squashed about 160";
  // A sprite-tagged command is never auto-placed.
  CPUState ctx{};
  ctx.gpr[4] = n;
  ctx.read_word = [](uint32_t) -> uint32_t { return 0; };
  gpu_ws_configure(16, 9, 0x80001000, 0, 1);
  psx_ws_sprite_tag(&ctx);
  x = 200;
  EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 0);
}

}  // namespace
