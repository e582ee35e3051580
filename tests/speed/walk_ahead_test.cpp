// The GPU linked-list walker's count of the cycles ahead on which it surely
// steps, across nodes: the headers read ahead, the end marker, the node
// limit, a refused header and the count's limit, each checked against the
// walk stepped one cycle at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "core/dma_gpu_ll.h"

namespace {

// Guest memory as a word map; the header peek refuses refuse_peek.
struct Walk {
  std::map<uint32_t, uint32_t> mem;
  uint32_t refuse_peek = 0xFFFFFFFFu;
  size_t emitted = 0;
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

}  // namespace
