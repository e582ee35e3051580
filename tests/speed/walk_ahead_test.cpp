// The GPU linked-list walker's count of the cycles ahead on which it surely
// steps, across nodes: the headers read ahead, the end marker, the node
// limit, a refused header and the count's limit, each checked against the
// walk stepped one cycle at a time. And the words a driver sends itself
// inside a node, against the same walk stepped by dma_gpu_ll_advance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "core/dma_gpu_ll.h"

namespace {

// Guest memory as a word map; the header peek refuses refuse_peek.
struct Walk {
  std::map<uint32_t, uint32_t> mem;
  uint32_t refuse_peek = 0xFFFFFFFFu;
  uint32_t refuse_node = 0xFFFFFFFFu;  // begin_node refuses this node (with a logging ops)
  size_t emitted = 0;
  std::vector<std::pair<uint32_t, uint32_t>> sent;  // (address, word) of each word emitted
  DmaGpuLinkedList w{};
};

DmaGpuLlOps ops() {
  DmaGpuLlOps o{};
  o.resolve_address = [](void*, uint32_t a) { return a & 0xFFFFFCu; };
  o.read_word = [](void* c, uint32_t a) {
    auto& m = static_cast<Walk*>(c)->mem;
    auto it = m.find(a);
    return it == m.end() ? 0u : it->second;
  };
  o.emit_word = [](void* c, uint32_t, uint32_t) { ++static_cast<Walk*>(c)->emitted; };
  return o;
}

// Reads a header ahead of the walk from the word map, refusing refuse_peek.
int peek(void* c, uint32_t a, uint32_t* word) {
  Walk* t = static_cast<Walk*>(c);
  if (a == t->refuse_peek) return 0;
  auto it = t->mem.find(a);
  *word = it == t->mem.end() ? 0u : it->second;
  return 1;
}

TEST(WalkAhead, TheCountRunsAcrossNodesAndTheWalkStepsOnEachOfItsCycles) {
  // Two words, an empty node, three words and the end: 3 + 1 + 4 cycles.
  const std::map<uint32_t, uint32_t> list = {{0x100, 0x02000200}, {0x104, 1}, {0x108, 2}, {0x200, 0x00000300},
                                             {0x300, 0x03FFFFFF}, {0x304, 3}, {0x308, 4}, {0x30C, 5}};
  struct Case {
    const char* what;
    uint32_t after;  // cycles the walk has run
    uint32_t limit;
    uint32_t refuse_peek;
    uint32_t node_limit;
    uint32_t expected;
  };
  const Case cases[] = {
      {"from the first header to the end", 0, 4096, 0xFFFFFFFFu, 0x40000, 8},
      {"inside the first node", 1, 4096, 0xFFFFFFFFu, 0x40000, 7},
      {"at the first node's last word", 2, 4096, 0xFFFFFFFFu, 0x40000, 6},
      {"at the empty node's header", 3, 4096, 0xFFFFFFFFu, 0x40000, 5},
      {"inside the last node: its words only", 5, 4096, 0xFFFFFFFFu, 0x40000, 3},
      {"the limit reached by a whole node", 0, 2, 0xFFFFFFFFu, 0x40000, 3},
      {"the limit reached on a node's end", 0, 3, 0xFFFFFFFFu, 0x40000, 3},
      {"the limit one past it", 0, 4, 0xFFFFFFFFu, 0x40000, 4},
      {"a refused header ends the count before it", 0, 4096, 0x300, 0x40000, 4},
      {"a refused first header: not known", 0, 4096, 0x100, 0x40000, 1},
      {"the node limit ends the count", 0, 4096, 0xFFFFFFFFu, 2, 4},
      {"no limit: the node under way only", 1, 0, 0xFFFFFFFFu, 0x40000, 2},
  };
  const DmaGpuLlOps o = ops();
  for (const Case& c : cases) {
    Walk t;
    t.mem = list;
    t.refuse_peek = c.refuse_peek;
    dma_gpu_ll_start(&t.w, 0x100, c.node_limit);
    dma_gpu_ll_advance(&t.w, c.after, &o, &t);
    ASSERT_TRUE(t.w.active) << c.what;
    const uint32_t sure = dma_gpu_ll_cycles_sure_ahead(&t.w, &o, &t, peek, c.limit);
    EXPECT_EQ(sure, c.expected) << c.what;
    EXPECT_GE(sure, dma_gpu_ll_cycles_sure(&t.w)) << c.what << ": never less than the node under way";
    // The walk steps on every one of those cycles and is still active after
    // all but the last.
    for (uint32_t i = 0; i < sure; ++i) {
      ASSERT_TRUE(t.w.active) << c.what << ", cycle " << i;
      const uint32_t steps = t.w.steps;
      dma_gpu_ll_advance(&t.w, 1, &o, &t);
      EXPECT_EQ(t.w.steps, steps + 1) << c.what << ", cycle " << i;
    }
  }
  // A whole walk ends exactly on the count's last cycle.
  Walk t;
  t.mem = list;
  dma_gpu_ll_start(&t.w, 0x100, 0x40000);
  const uint32_t sure = dma_gpu_ll_cycles_sure_ahead(&t.w, &o, &t, peek, 4096);
  dma_gpu_ll_advance(&t.w, sure - 1, &o, &t);
  EXPECT_TRUE(t.w.active);
  dma_gpu_ll_advance(&t.w, 1, &o, &t);
  EXPECT_FALSE(t.w.active);
  EXPECT_EQ(t.emitted, 5u);
  // Idle, between steps or without a peek, nothing is known ahead.
  EXPECT_EQ(dma_gpu_ll_cycles_sure_ahead(&t.w, &o, &t, peek, 4096), 1u);
  Walk u;
  u.mem = list;
  dma_gpu_ll_start(&u.w, 0x100, 0x40000);
  EXPECT_EQ(dma_gpu_ll_cycles_sure_ahead(&u.w, &o, &u, nullptr, 4096), 1u);
  u.w.cycles_to_next_step = 2;
  EXPECT_EQ(dma_gpu_ll_cycles_sure_ahead(&u.w, &o, &u, peek, 4096), 1u);
}

TEST(WalkAhead, ACountStoppedAtALimitAgreesWithTheWholeCountUpToThatLimit) {
  // The service loop asks no further than the run it can take (to the next
  // SPU sample, within the step): a count stopped there must give the same
  // cycles up to it as the count that runs on to the end. Nodes of 0 to 6
  // words, asked from every cycle of the walk with every limit.
  std::map<uint32_t, uint32_t> list;
  const uint32_t sizes[] = {3, 0, 6, 1, 0, 0, 4, 2, 5, 1};
  uint32_t at = 0x1000;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const uint32_t next = i + 1 == std::size(sizes) ? 0xFFFFFFu : at + 0x40;
    list[at] = sizes[i] << 24 | next;
    for (uint32_t k = 0; k < sizes[i]; ++k) list[at + 4 + 4 * k] = 0x1000000u * k + i;
    at += 0x40;
  }
  const DmaGpuLlOps o = ops();
  Walk whole;
  whole.mem = list;
  dma_gpu_ll_start(&whole.w, 0x1000, 0x40000);
  const uint32_t total = dma_gpu_ll_cycles_sure_ahead(&whole.w, &o, &whole, peek, 4096);
  ASSERT_EQ(total, 10u + 22u) << "a cycle per header, one per word";
  for (uint32_t after = 0; after + 1 < total; ++after) {
    Walk t;
    t.mem = list;
    dma_gpu_ll_start(&t.w, 0x1000, 0x40000);
    dma_gpu_ll_advance(&t.w, after, &o, &t);
    ASSERT_TRUE(t.w.active) << after;
    if (t.w.cycles_to_next_step != 1) continue;
    const uint32_t full = dma_gpu_ll_cycles_sure_ahead(&t.w, &o, &t, peek, 4096);
    EXPECT_EQ(full, total - after) << after;
    for (uint32_t limit = 1; limit <= total + 1; ++limit) {
      const uint32_t stopped = dma_gpu_ll_cycles_sure_ahead(&t.w, &o, &t, peek, limit);
      EXPECT_LE(stopped, full) << after << ", limit " << limit;
      EXPECT_EQ(std::min(stopped, limit), std::min(full, limit)) << after << ", limit " << limit;
    }
  }
}

// A list in a small flat RAM, read through ops whose resolve masks.
constexpr uint32_t kRamBytes = 0x10000;
constexpr uint32_t kRamMask = kRamBytes - 4;
struct FlatRam {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kRamBytes);
  DmaGpuLinkedList w{};
  uint32_t word(uint32_t a) const {
    uint32_t v;
    std::memcpy(&v, bytes.data() + (a & kRamMask), 4);
    return v;
  }
  void put(uint32_t a, uint32_t v) { std::memcpy(bytes.data() + (a & kRamMask), &v, 4); }
};

DmaGpuLlOps flat_ops() {
  DmaGpuLlOps o{};
  o.resolve_address = [](void*, uint32_t a) { return a & kRamMask; };
  o.read_word = [](void* c, uint32_t a) { return static_cast<FlatRam*>(c)->word(a); };
  return o;
}

int flat_peek(void* c, uint32_t a, uint32_t* word) {
  *word = static_cast<FlatRam*>(c)->word(a);
  return 1;
}

TEST(WalkAhead, TheCountOverPlainRamIsTheCountThroughTheCallbacks) {
  // The DMA controller counts ahead over main RAM without callbacks: it must
  // give what the callbacks give, from every cycle of a walk, with every
  // limit and node limit. Lists of 0- to 7-word nodes in a small RAM whose
  // links carry bits above the mask (resolved away), a self loop stopped by
  // the node limit, and the end marker.
  uint32_t seed = 12345;
  const auto next_rand = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  const DmaGpuLlOps o = flat_ops();
  for (int list = 0; list < 24; ++list) {
    FlatRam ram;
    const uint32_t nodes = 1 + next_rand() % 12;
    const bool loops = list % 6 == 5;
    uint32_t at = 0x100 + 4 * (next_rand() % 64);
    const uint32_t start = at;
    for (uint32_t i = 0; i < nodes; ++i) {
      const uint32_t words = next_rand() % 8;
      uint32_t next = at + 0x40 + 4 * (next_rand() % 16);
      if (list % 3 == 1) next |= (next_rand() % 0x80u) << 16;  // bits above the mask
      const bool last = i + 1 == nodes;
      const uint32_t link = last ? (loops ? start : 0xFFFFFFu) : (next & 0xFFFFFFu);
      ram.put(at, words << 24 | link);
      for (uint32_t k = 0; k < words; ++k) ram.put(at + 4 + 4 * k, next_rand());
      at = next & kRamMask;
    }
    for (const uint32_t node_limit : {0x40000u, 1u, 3u}) {
      FlatRam walk = ram;
      dma_gpu_ll_start(&walk.w, start, node_limit);
      for (uint32_t cycle = 0; walk.w.active && cycle < 400; ++cycle) {
        for (uint32_t limit : {1u, 2u, 3u, 5u, 8u, 17u, 64u, 4096u}) {
          const uint32_t callbacks = dma_gpu_ll_cycles_sure_ahead(&walk.w, &o, &walk, flat_peek, limit);
          const uint32_t plain = dma_gpu_ll_cycles_sure_ahead_ram(&walk.w, walk.bytes.data(), kRamMask, limit);
          ASSERT_EQ(plain, callbacks) << "list " << list << ", node limit " << node_limit << ", cycle " << cycle
                                      << ", limit " << limit;
        }
        dma_gpu_ll_advance(&walk.w, 1, &o, &walk);
      }
      if (!loops || node_limit < 0x40000u) EXPECT_FALSE(walk.w.active) << "list " << list;
      dma_gpu_ll_cancel(&walk.w);
      // Idle, and between steps, nothing is known ahead.
      EXPECT_EQ(dma_gpu_ll_cycles_sure_ahead_ram(&walk.w, walk.bytes.data(), kRamMask, 4096), 1u);
      dma_gpu_ll_start(&walk.w, start, node_limit);
      walk.w.cycles_to_next_step = 2;
      EXPECT_EQ(dma_gpu_ll_cycles_sure_ahead_ram(&walk.w, walk.bytes.data(), kRamMask, 4096), 1u);
    }
  }
}

// As ops(), every emitted word logged and refuse_node refused.
DmaGpuLlOps logging_ops() {
  DmaGpuLlOps o = ops();
  o.emit_word = [](void* c, uint32_t a, uint32_t word) { static_cast<Walk*>(c)->sent.emplace_back(a, word); };
  o.begin_node = [](void* c, uint32_t node, uint32_t) { return node == static_cast<Walk*>(c)->refuse_node ? 0 : 1; };
  return o;
}

TEST(WalkAhead, WordsSentInsideANodeLeaveTheWalkAsAOneCycleStepDoes) {
  // Each walk is run twice, a cycle at a time: once by dma_gpu_ll_advance
  // alone, once sending every word it can inside its node itself (resolve,
  // read, emit, dma_gpu_ll_word_sent); after every cycle both walks and
  // the words they sent must be the same.
  struct Case {
    const char* what;
    std::map<uint32_t, uint32_t> list;
    uint32_t node_limit;
    uint32_t refuse_node;
    uint32_t inside;  // the words the driver sends itself
  };
  const Case cases[] = {
      {"two words, an empty node, three words",
       {{0x100, 0x02000200}, {0x104, 1}, {0x108, 2}, {0x200, 0x00000300}, {0x300, 0x03FFFFFF}, {0x304, 3},
        {0x308, 4}, {0x30C, 5}},
       0x40000, 0xFFFFFFFFu, 2 + 3},
      {"a one-word node ending the list", {{0x100, 0x01FFFFFF}, {0x104, 7}}, 0x40000, 0xFFFFFFFFu, 1},
      {"a node of five words, then two",
       {{0x100, 0x05000200}, {0x104, 1}, {0x108, 2}, {0x10C, 3}, {0x110, 4}, {0x114, 5}, {0x200, 0x02FFFFFF},
        {0x204, 6}, {0x208, 7}},
       0x40000, 0xFFFFFFFFu, 5 + 2},
      {"a refused node is paced, not sent",
       {{0x100, 0x03000200}, {0x104, 1}, {0x108, 2}, {0x10C, 3}, {0x200, 0x02FFFFFF}, {0x204, 4}, {0x208, 5}},
       0x40000, 0x100, 2},
      {"the node limit ends the walk after a node",
       {{0x100, 0x03000200}, {0x104, 1}, {0x108, 2}, {0x10C, 3}, {0x200, 0x02FFFFFF}, {0x204, 4}, {0x208, 5}}, 1,
       0xFFFFFFFFu, 3},
  };
  const DmaGpuLlOps o = logging_ops();
  for (const Case& c : cases) {
    Walk ref, drv;
    for (Walk* t : {&ref, &drv}) {
      t->mem = c.list;
      t->refuse_node = c.refuse_node;
      dma_gpu_ll_start(&t->w, 0x100, c.node_limit);
    }
    uint32_t inside = 0;
    for (int cycle = 0; ref.w.active && cycle < 64; ++cycle) {
      dma_gpu_ll_advance(&ref.w, 1, &o, &ref);
      if (dma_gpu_ll_word_inside(&drv.w)) {
        const uint32_t address = o.resolve_address(&drv, dma_gpu_ll_word_address(&drv.w));
        o.emit_word(&drv, address, o.read_word(&drv, address));
        dma_gpu_ll_word_sent(&drv.w, &o, &drv);
        ++inside;
      } else {
        dma_gpu_ll_advance(&drv.w, 1, &o, &drv);
      }
      ASSERT_EQ(std::memcmp(&ref.w, &drv.w, sizeof ref.w), 0) << c.what << ", cycle " << cycle;
      ASSERT_EQ(ref.sent, drv.sent) << c.what << ", cycle " << cycle;
    }
    EXPECT_FALSE(ref.w.active) << c.what;
    EXPECT_EQ(inside, c.inside) << c.what;
  }
  // Between steps, idle or refused, no word is sent from inside.
  Walk t;
  t.mem = cases[0].list;
  dma_gpu_ll_start(&t.w, 0x100, 0x40000);
  EXPECT_FALSE(dma_gpu_ll_word_inside(&t.w)) << "at a header";
  dma_gpu_ll_advance(&t.w, 1, &o, &t);
  EXPECT_TRUE(dma_gpu_ll_word_inside(&t.w));
  t.w.cycles_to_next_step = 2;
  EXPECT_FALSE(dma_gpu_ll_word_inside(&t.w)) << "a step not due on the next cycle";
  dma_gpu_ll_cancel(&t.w);
  EXPECT_FALSE(dma_gpu_ll_word_inside(&t.w)) << "idle";
}

}  // namespace
