// The GPU linked-list walker on its own: cycle costs, ranks, the end marker,
// refused nodes and the node limit.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/dma_gpu_ll.h"

namespace {

// Guest memory as a word map and a record of every callback.
struct Walk {
  // An address with no entry reads as 0.
  std::map<uint32_t, uint32_t> mem;
  std::vector<std::string> calls;
  std::vector<std::pair<uint32_t, uint32_t>> emitted;  // (address, word)
  // No word count equals -1, so nothing is refused by default.
  int refuse_words = -1;                                // begin_node refuses nodes of this size
  int completions = 0;
  // Stays -1 until the completion callback runs, then holds its argument: 0 for the end marker, 1
  // for a walk cut short.
  int stopped_early = -1;
  DmaGpuLinkedList w{};
};

// Builds callbacks that capture nothing and reach their Walk through the context pointer, so that
// pointer must be a Walk.
DmaGpuLlOps ops() {
  DmaGpuLlOps o{};
  // Keeps 24 address bits and aligns down to a word.
  o.resolve_address = [](void*, uint32_t a) { return a & 0xFFFFFCu; };
  o.read_word = [](void* c, uint32_t a) {
    auto& m = static_cast<Walk*>(c)->mem;
    auto it = m.find(a);
    return it == m.end() ? 0u : it->second;
  };
  o.observe_header = [](void* c, uint32_t node, uint32_t header) {
    static_cast<Walk*>(c)->calls.push_back("header " + std::to_string(node) + " " + std::to_string(header >> 24));
  };
  o.begin_node = [](void* c, uint32_t node, uint32_t words) {
    Walk* t = static_cast<Walk*>(c);
    t->calls.push_back("begin " + std::to_string(node) + " " + std::to_string(words));
    return int(words) == t->refuse_words ? 0 : 1;
  };
  o.emit_word = [](void* c, uint32_t a, uint32_t word) { static_cast<Walk*>(c)->emitted.push_back({a, word}); };
  o.complete = [](void* c, int stopped) {
    Walk* t = static_cast<Walk*>(c);
    ++t->completions;
    t->stopped_early = stopped;
  };
  return o;
}

// Advances one cycle at a time until the walk ends; returns the cycles spent.
uint32_t cycles_to_finish(Walk& t, const DmaGpuLlOps& o) {
  uint32_t n = 0;
  // The bound turns a walk that never ends into a wrong cycle count instead of a hang.
  while (t.w.active && n < 10000) {
    dma_gpu_ll_advance(&t.w, 1, &o, &t);
    ++n;
  }
  return n;
}

TEST(GpuLinkedList, ThreeEmptyNodesTakeThreeCycles) {
  Walk t;
  t.mem = {{0x100, 0x000110}, {0x110, 0x000120}, {0x120, 0xFFFFFF}};
  const DmaGpuLlOps o = ops();
  dma_gpu_ll_start(&t.w, 0x100, 0x40000);
  // All ones means that no empty node has been ranked yet; the three nodes then take ranks 0, 1
  // and 2.
  EXPECT_EQ(t.w.rank, 0xFFFFFFFFu);
  EXPECT_EQ(cycles_to_finish(t, o), 3u);
  EXPECT_EQ(t.w.rank, 2u);
  EXPECT_EQ(t.w.nodes, 3u);
  EXPECT_EQ(t.completions, 1);
  EXPECT_EQ(t.stopped_early, 0);
  EXPECT_TRUE(t.emitted.empty());
  EXPECT_EQ(t.calls, (std::vector<std::string>{"header 256 0", "begin 256 0", "header 272 0", "begin 272 0",
                                               "header 288 0", "begin 288 0"}));
  // A finished walk reports no coming event.
  EXPECT_EQ(dma_gpu_ll_cycles_to_event(&t.w), 0xFFFFFFFFu);
}

TEST(GpuLinkedList, ANodeOfThreeWordsCostsFourCycles) {
  const DmaGpuLlOps o = ops();
  {
    Walk t;
    // The header's top byte is the word count, 3, and its low 24 bits are the link, here the end
    // marker.
    t.mem = {{0x200, 0x03FFFFFF}, {0x204, 0xA}, {0x208, 0xB}, {0x20C, 0xC}};
    dma_gpu_ll_start(&t.w, 0x200, 0x40000);
    EXPECT_EQ(cycles_to_finish(t, o), 4u);
    EXPECT_EQ(t.emitted, (std::vector<std::pair<uint32_t, uint32_t>>{{0x204, 0xA}, {0x208, 0xB}, {0x20C, 0xC}}));
    // Steps count the header and three words; the begin-node step is free and not included.
    EXPECT_EQ(t.w.steps, 4u);
    EXPECT_EQ(t.w.rank, 0xFFFFFFFFu) << "a node with words is no ordering-table entry";
  }
  {
    // Two cycles: the header, the free begin-node step and the first word.
    Walk t;
    t.mem = {{0x200, 0x03FFFFFF}, {0x204, 0xA}, {0x208, 0xB}, {0x20C, 0xC}};
    dma_gpu_ll_start(&t.w, 0x200, 0x40000);
    dma_gpu_ll_advance(&t.w, 2, &o, &t);
    // State 3 is the middle of a node's words: one is sent and two remain.
    EXPECT_EQ(t.w.state, 3);
    EXPECT_EQ(t.w.word_index, 1u);
    EXPECT_EQ(t.emitted.size(), 1u);
    EXPECT_EQ(t.w.cycles_to_next_step, 1u);
    // Running the rest with all ones finishes the list at once.
    dma_gpu_ll_advance(&t.w, 0xFFFFFFFFu, &o, &t);
    EXPECT_EQ(t.emitted.size(), 3u);
    EXPECT_EQ(t.completions, 1);
  }
}

TEST(GpuLinkedList, PacingKeepsPartialCyclesAndNeverReportsZero) {
  Walk t;
  t.mem = {{0x300, 0x02000310}, {0x304, 1}, {0x308, 2}, {0x310, 0x01FFFFFF}, {0x314, 3}};
  const DmaGpuLlOps o = ops();
  dma_gpu_ll_start(&t.w, 0x300, 0x40000);
  dma_gpu_ll_advance(&t.w, 0, &o, &t);
  EXPECT_EQ(t.w.steps, 0u) << "0 cycles do nothing";
  dma_gpu_ll_advance(&t.w, 5, nullptr, &t);
  EXPECT_EQ(t.w.steps, 0u) << "no callbacks, no steps";
  uint32_t total = 0;
  while (t.w.active) {
    const uint32_t next = dma_gpu_ll_cycles_to_event(&t.w);
    // A zero here would make the loop spin forever, since advancing by 0 does nothing.
    ASSERT_GE(next, 1u);
    dma_gpu_ll_advance(&t.w, next, &o, &t);
    total += next;
  }
  // Two nodes plus three words make five cycles, even though each advance is sized by the walker's
  // own answer.
  EXPECT_EQ(total, 2u + 3u) << "(nodes + words) cycles";
  EXPECT_EQ(t.emitted.size(), 3u);
}

TEST(GpuLinkedList, ARefusedNodeIsPacedButNotSent) {
  Walk t;
  t.refuse_words = 2;
  t.mem = {{0x400, 0x02000410}, {0x404, 1}, {0x408, 2}, {0x410, 0x01FFFFFF}, {0x414, 3}};
  const DmaGpuLlOps o = ops();
  dma_gpu_ll_start(&t.w, 0x400, 0x40000);
  // The refused node still costs 1 + 2 cycles and the next one 1 + 1; only the word at 0x414 is
  // sent.
  EXPECT_EQ(cycles_to_finish(t, o), 5u);
  EXPECT_EQ(t.emitted, (std::vector<std::pair<uint32_t, uint32_t>>{{0x414, 3}}));
}

TEST(GpuLinkedList, ASelfLoopStopsAtTheNodeLimit) {
  Walk t;
  // The node has no words and links to itself, so the end marker never comes.
  t.mem = {{0x500, 0x000500}};
  DmaGpuLlOps o = ops();
  // Both callbacks are optional; without begin_node the walk simply goes on.
  o.observe_header = nullptr;
  o.begin_node = nullptr;
  dma_gpu_ll_start(&t.w, 0x500, 0x40000);
  dma_gpu_ll_advance(&t.w, 0xFFFFFFFFu, &o, &t);
  EXPECT_EQ(t.completions, 1);
  EXPECT_EQ(t.stopped_early, 1);
  // Each visit counts as a node, although only one address is involved. One advance with all ones
  // runs through all 0x40000.
  EXPECT_EQ(t.w.nodes, 0x40000u);
  EXPECT_EQ(t.w.current_node, 0x500u);
  EXPECT_EQ(t.w.active, 0);
}

TEST(GpuLinkedList, AnInvalidStateEndsTheWalkAndCancelCallsNothing) {
  Walk t;
  const DmaGpuLlOps o = ops();
  dma_gpu_ll_start(&t.w, 0x600, 0x40000);
  // Forces a state the walker does not have; it must complete as stopped early rather than stay
  // active.
  t.w.state = 7;
  dma_gpu_ll_advance(&t.w, 1, &o, &t);
  EXPECT_EQ(t.stopped_early, 1);
  EXPECT_EQ(t.w.active, 0);

  Walk u;
  dma_gpu_ll_start(&u.w, 0x600, 0x40000);
  dma_gpu_ll_cancel(&u.w);
  EXPECT_EQ(u.w.active, 0);
  // A cancelled walk ignores later cycles, and the completion callback is not called for it,
  // unlike the invalid state above.
  dma_gpu_ll_advance(&u.w, 10, &o, &u);
  EXPECT_EQ(u.completions, 0);
  EXPECT_TRUE(u.calls.empty());
}

}  // namespace
