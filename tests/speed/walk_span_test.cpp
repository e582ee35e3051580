// The CPU held for a GPU linked-list walk: the words of a node, and the
// nodes after it whose headers are read ahead, are charged several cycles
// at once where the walker surely steps on each. Against
// the reference that steps every device at every sync (and the walk one
// cycle at a time), every walk ends on the same cycle, the root counters,
// VBlank and the DMA completion raise on the same cycles, and the hold's
// figures (cycles, words, rounds) are the same, for lists of every node
// size with counter targets, VBlanks and SPU sample events falling inside
// them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "core/timers.h"
#include "diag/event_ring.h"
#include "gpu/gpu.h"
#include "tests/speed/poll_trace.h"

namespace {

constexpr uint32_t kIMask = 0x1F801074u;
constexpr uint32_t kIStat = 0x1F801070u;
constexpr uint32_t kMadr2 = 0x1F8010A0u, kBcr2 = 0x1F8010A4u, kChcr2 = 0x1F8010A8u;
constexpr uint32_t kDpcr = 0x1F8010F0u, kDicr = 0x1F8010F4u;
constexpr uint32_t kT0 = 0x1F801100u, kT2 = 0x1F801120u;
constexpr uint32_t kListBase = 0x100000u;
constexpr uint32_t kSpuCnt = 0x1F801DAAu;

struct Case {
  const char* name;
  std::vector<uint32_t> node_words;  // words of each node, in list order
  uint32_t t0_target, t2_target;     // root counter targets (interrupt at the target, reset, repeat)
  uint32_t lead;                     // cycles charged before each walk
  uint32_t vblank_at = 0;            // when not 0: the VBlank falls this many cycles into each walk
  uint32_t sample_period = 0;        // the cycle samples' period (0: none)
  bool spu_events = false;           // the SPU's sample events on (its interrupt armed, a pump set)
};

std::vector<std::pair<uint64_t, uint32_t>> g_samples;
void note_sample(uint64_t cycle, uint32_t count) { g_samples.emplace_back(cycle, count); }
std::vector<uint64_t> g_pumps;
void note_pump() { g_pumps.push_back(psx_get_cycle_count()); }

struct Outcome {
  std::vector<uint64_t> walk_end;  // the cycle each walk returns on
  std::vector<uint32_t> istat;     // I_STAT after each walk
  std::vector<std::pair<uint64_t, uint32_t>> samples;  // the cycle samples taken
  std::vector<uint64_t> pumps;                          // the cycles of the SPU sample events
  // The device events of the run (interrupt raises, counter hits, transfer
  // starts and ends): kind, detail, aux, cycle and I_STAT of each.
  std::vector<std::vector<uint64_t>> events;
  uint64_t raises = 0;
  uint64_t hold_cycles = 0, hold_words = 0, hold_steps = 0;
  uint16_t counters[3] = {};
  bool operator==(const Outcome&) const = default;
};

void put(uint32_t off, uint32_t v) { std::memcpy(memory_get_ram_ptr() + off, &v, 4); }

// A list of the case's nodes: drawing settings, NOPs and flat triangles,
// the last node with the end marker.
void write_list(const Case& c) {
  uint32_t at = kListBase;
  for (size_t n = 0; n < c.node_words.size(); ++n) {
    const uint32_t words = c.node_words[n];
    const uint32_t next = n + 1 == c.node_words.size() ? 0xFFFFFFu : at + 4 + 4 * words;
    put(at, words << 24 | next);
    for (uint32_t w = 0; w < words; ++w) {
      uint32_t word = 0;  // NOP
      if (words >= 4 && w + 4 <= words && w % 4 == 0) {
        const uint32_t tri[4] = {0x20102030u | (uint32_t(n) << 8), 0x00100010u, 0x00100040u | (w << 16), 0x00400020u};
        for (uint32_t k = 0; k < 4; ++k) put(at + 4 + 4 * (w + k), tri[k]);
        w += 3;
        continue;
      }
      if (w % 3 == 1) word = 0xE1000000u | (n & 0x1FFu);  // draw mode
      put(at + 4 + 4 * w, word);
    }
    at = next;
  }
}

Outcome run(const Case& c, bool eager) {
  CPUState ctx;
  poll_trace::reset_machine(&ctx, false);
  dma_init();
  gpu_init();
  g_psx_device_schedule.eager = eager ? 1 : 0;
  g_samples.clear();
  psx_cycle_sample_period = c.sample_period;
  psx_cycle_sample_hook = c.sample_period != 0 ? note_sample : nullptr;
  g_pumps.clear();
  psx_set_midframe_audio_pump(c.spu_events ? note_pump : nullptr);
  mmio_write16(kSpuCnt, c.spu_events ? 0x8040u : 0u);
  psx_devices_note_changed();
  DmaGpuHoldStats before{};
  dma_debug_get_gpu_hold(&before, nullptr);
  uint64_t raises0 = 0;
  interrupts_raise_digest(&raises0);
  event_ring_clear();
  const uint64_t events0 = event_ring_total();
  write_list(c);
  mmio_write32(kIMask, 0x7FFu);
  mmio_write32(kDpcr, 0x00000800u);          // channel 2 on
  mmio_write32(kDicr, 0x00840000u);          // master and channel 2 interrupts on
  mmio_write32(kT0 + 8, c.t0_target);
  mmio_write32(kT0 + 4, 0x58);               // reset at the target, interrupt there, repeat
  mmio_write32(kT2 + 8, c.t2_target);
  mmio_write32(kT2 + 4, 0x58);
  Outcome o;
  for (int walk = 0; walk < 40; ++walk) {
    uint32_t lead = c.lead + 97u * uint32_t(walk);
    if (c.vblank_at != 0) {
      const uint32_t to_vblank = interrupts_cycles_to_vblank();
      lead = to_vblank > c.vblank_at + uint32_t(walk) ? to_vblank - c.vblank_at - uint32_t(walk) : 1;
    }
    psx_advance_cycles(lead);
    mmio_write32(kMadr2, kListBase);
    mmio_write32(kBcr2, 0);
    mmio_write32(kChcr2, 0x01000401u);       // linked list, from RAM
    o.walk_end.push_back(psx_get_cycle_count());
    const uint32_t istat = mmio_read32(kIStat);
    o.istat.push_back(istat);
    mmio_write32(kIStat, ~istat);            // acknowledge
    mmio_write32(kDicr, 0x7F840000u);        // and the DMA flags
  }
  uint64_t raises = 0;
  interrupts_raise_digest(&raises);
  o.raises = raises - raises0;
  for (uint64_t seq = events0; seq < event_ring_total(); ++seq) {
    EventRingEntry e{};
    if (event_ring_get(seq, &e) == 0) continue;
    o.events.push_back({e.kind, e.detail, e.aux, e.cycle, e.istat});
  }
  DmaGpuHoldStats after{};
  dma_debug_get_gpu_hold(&after, nullptr);
  o.hold_cycles = after.cycles - before.cycles;
  o.hold_words = after.words - before.words;
  o.hold_steps = after.steps - before.steps;
  uint16_t counters[3];
  uint32_t modes[3], toggles[3], fractions[3];
  uint16_t targets[3];
  timers_get_snapshot(counters, modes, targets, toggles, fractions);
  std::memcpy(o.counters, counters, sizeof counters);
  o.samples = g_samples;
  o.pumps = g_pumps;
  psx_set_midframe_audio_pump(nullptr);
  mmio_write16(kSpuCnt, 0);
  psx_cycle_sample_period = 0;
  psx_cycle_sample_hook = nullptr;
  g_psx_device_schedule.eager = 0;
  return o;
}

TEST(WalkSpan, HeldWalksEndAndRaiseOnTheEagerReferenceCycles) {
  const Case cases[] = {
      {"empty and one-word nodes", {0, 1, 0, 1, 1, 0, 2}, 7, 13, 50},
      {"short nodes, targets every few words", {2, 3, 2, 3, 4, 2}, 3, 5, 11},
      {"triangles, targets inside them", {4, 8, 12, 4, 16, 8}, 9, 6, 300},
      {"long nodes", {64, 128, 255, 200}, 101, 37, 1000},
      {"mixed sizes, a VBlank inside each walk", {255, 0, 255, 7, 255, 1, 255, 33, 255}, 2000, 411, 0, 300},
      {"VBlank on a node's first words", {3, 40, 40, 40}, 50000, 61, 0, 5},
      {"one long node, target on its first and last words", {255}, 2, 254, 1},
      {"cycle samples inside nodes", {255, 17, 64, 3, 128}, 500, 77, 40, 0, 37},
      {"cycle samples a period apart longer than the nodes", {9, 9, 9, 9, 9, 9, 9, 9}, 1000, 33, 20, 0, 4096},
      // Sample events every 768 cycles, on words, headers and between walks.
      {"SPU sample events inside long nodes", {255, 255, 17, 255, 3, 255}, 700, 1301, 5, 0, 0, true},
      {"SPU sample events, counter targets and a VBlank in each walk", {64, 0, 255, 9, 128, 255, 1}, 97, 229, 0, 900, 0,
       true},
      // Runs of headers counted ahead across nodes, cut by the VBlank.
      {"many empty and short nodes, a VBlank inside each walk", {0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1}, 5,
       9, 0, 7},
      {"short nodes, the VBlank on a header", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 31, 17, 0, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome ref = run(c, true);
    const Outcome fast = run(c, false);
    ASSERT_GT(ref.hold_words, 0u);
    ASSERT_GT(ref.raises, 0u);
    if (c.vblank_at != 0) {
      EXPECT_NE(ref.istat[3] & 1u, 0u) << "no VBlank during the walk";
    }
    EXPECT_EQ(fast.walk_end, ref.walk_end);
    EXPECT_EQ(fast.istat, ref.istat);
    EXPECT_EQ(fast.raises, ref.raises);
    ASSERT_EQ(fast.events.size(), ref.events.size());
    for (size_t i = 0; i < ref.events.size(); ++i) {
      ASSERT_EQ(fast.events[i], ref.events[i]) << "event " << i << " (kind, detail, aux, cycle, I_STAT)";
    }
    EXPECT_EQ(fast.samples, ref.samples);
    EXPECT_EQ(fast.pumps, ref.pumps);
    if (c.spu_events) {
      EXPECT_GT(ref.pumps.size(), 40u);
    }
    if (c.sample_period != 0) {
      EXPECT_FALSE(ref.samples.empty());
    }
    EXPECT_EQ(fast.hold_cycles, ref.hold_cycles);
    EXPECT_EQ(fast.hold_words, ref.hold_words);
    EXPECT_EQ(fast.hold_steps, ref.hold_steps);
    EXPECT_EQ(0, std::memcmp(fast.counters, ref.counters, sizeof ref.counters));
  }
}

}  // namespace
