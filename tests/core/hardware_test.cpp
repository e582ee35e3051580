// Console behaviour of the root counters and the DMA controller that
// hardware test programs measure: the dot clock's rate at each horizontal
// resolution, the ordering-table clear's control bits, start and address
// wrap, and forced CD-ROM and MDEC-out transfers with nothing to move (the
// device table is the real one, over the fake neighbours: the drive and the
// MDEC never have data).
#include <gtest/gtest.h>

#include <cstring>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "tests/core/fake_neighbours.h"

namespace {

constexpr uint32_t kT0 = 0x1F801100u;
constexpr uint32_t kDpcr = 0x1F8010F0u;
constexpr uint32_t kMadr6 = 0x1F8010E0u, kBcr6 = 0x1F8010E4u, kChcr6 = 0x1F8010E8u;
constexpr uint32_t kMadr3 = 0x1F8010B0u, kBcr3 = 0x1F8010B4u, kChcr3 = 0x1F8010B8u;

class Hardware : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    dma_init();
    g_fake = FakeNeighbours{};
    g_fake.record_advances = false;
    std::memset(memory_get_ram_ptr(), 0, g_psx_ram_size);
    dma_write(kDpcr, 0x0FEDCBA9u);
  }
  static uint32_t ram(uint32_t off) {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + off, 4);
    return v;
  }
  static void set_ram(uint32_t off, uint32_t v) { std::memcpy(memory_get_ram_ptr() + off, &v, 4); }
};

TEST_F(Hardware, DotClockFollowsTheHorizontalResolution) {
  // The video clock (11/7 of the CPU clock) divided by 10, 8, 7, 5 or 4:
  // 7,000 cycles are 11,000 video cycles. GP1(08h) bit 6 (368 pixels)
  // overrides bits 0-1.
  struct Row {
    int hres1, hres2;
    uint32_t dots;
  };
  for (const Row& r : {Row{0, 0, 1100}, Row{1, 0, 1375}, Row{0, 1, 1571}, Row{3, 1, 1571}, Row{2, 0, 2200},
                       Row{3, 0, 2750}}) {
    g_fake.gpu_hres1 = r.hres1;
    g_fake.gpu_hres2 = r.hres2;
    timers_write(kT0 + 4, 0x100);
    timers_advance(6999);
    timers_advance(1);
    EXPECT_EQ(timers_read(kT0), r.dots) << r.hres1 << " " << r.hres2;
  }
  // The next-interrupt distance in whole cycles, rounded up: at 256 pixels a
  // dot is 70/11 cycles, so 10 dots take 63.6 cycles.
  g_fake.gpu_hres1 = 0;
  g_fake.gpu_hres2 = 0;
  timers_write(kT0 + 8, 10);
  timers_write(kT0 + 4, 0x150);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 64u);
  timers_advance(63);
  EXPECT_EQ(timers_irq_count(0), 0u);
  timers_advance(1);
  EXPECT_EQ(timers_irq_count(0), 1u);
}

TEST_F(Hardware, CounterWithResetShowsItsTarget) {
  // Counting 0..target: the target is visible for one tick, then 0.
  timers_write(kT0 + 8, 3);
  timers_write(kT0 + 4, 0x08);
  uint32_t seen[9];
  for (uint32_t& v : seen) {
    v = timers_read(kT0);
    timers_advance(1);
  }
  const uint32_t want[9] = {0, 1, 2, 3, 0, 1, 2, 3, 0};
  EXPECT_EQ(std::memcmp(seen, want, sizeof seen), 0);
  // A counter written equal to its target goes to 0 on the next tick, and
  // reaches the target again target + 1 ticks later.
  timers_write(kT0 + 4, 0x58);
  timers_write(kT0, 3);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 4u);
  timers_advance(1);
  EXPECT_EQ(timers_read(kT0), 0u);
  EXPECT_EQ(timers_irq_count(0), 0u);
  timers_advance(3);
  EXPECT_EQ(timers_irq_count(0), 1u);
}

TEST_F(Hardware, OrderingTableClearControlBitsAndStart) {
  // Only bits 24, 28 and 30 are kept; bit 1 reads 1.
  dma_write(kDpcr, 0x07654321u);  // channel 6 off
  dma_write(kChcr6, 0xFFFFFFFFu);
  EXPECT_EQ(dma_read(kChcr6), 0x51000002u);
  dma_write(kChcr6, 0);
  EXPECT_EQ(dma_read(kChcr6), 0x00000002u);
  dma_write(kDpcr, 0x0FEDCBA9u);
  // Without bit 28 nothing starts: there is no device to request it.
  set_ram(0x1004, 0xAAAAAAAAu);
  dma_write(kMadr6, 0x80001004u);
  dma_write(kBcr6, 2);
  dma_write(kChcr6, 0x01000000u);
  EXPECT_EQ(dma_read(kChcr6), 0x01000002u);
  EXPECT_EQ(ram(0x1004), 0xAAAAAAAAu);
  dma_write(kChcr6, 0x11000000u);
  EXPECT_EQ(dma_read(kChcr6), 0x00000002u);
  EXPECT_EQ(ram(0x1004), 0x1000u);
  EXPECT_EQ(ram(0x1000), 0xFFFFFFu);
}

TEST_F(Hardware, OrderingTableClearWrapsPastRamBelowZero) {
  // Counting down from 8 with 5 words: 8, 4 and 0 are written, the counter
  // wraps to 0xFFFFFC and the last two words reach no memory; the top of RAM
  // keeps its content.
  for (uint32_t off : {0x1FFFF8u, 0x1FFFFCu}) set_ram(off, 0x5A5A5A5Au);
  dma_write(kMadr6, 0x00000008u);
  dma_write(kBcr6, 5);
  dma_write(kChcr6, 0x11000002u);
  EXPECT_EQ(ram(8), 4u);
  EXPECT_EQ(ram(4), 0u);
  EXPECT_EQ(ram(0), 0xFFFFFCu);
  EXPECT_EQ(ram(0x1FFFFC), 0x5A5A5A5Au);
  EXPECT_EQ(ram(0x1FFFF8), 0x5A5A5A5Au);
  EXPECT_EQ(dma_read(kChcr6), 2u);
}

TEST_F(Hardware, ForcedCdromTransferWithoutDataCompletes) {
  // The drive holds no data. A forced burst (bit 28) reads the empty FIFO
  // and completes; a start that waits for the drive's request stays busy.
  set_ram(0x2000, 0x77777777u);
  dma_write(kMadr3, 0x80002000u);
  dma_write(kBcr3, 0x00010004u);
  dma_write(kChcr3, 0x11000000u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
  dma_advance(3);
  EXPECT_EQ(dma_read(kChcr3) & (1u << 24), 1u << 24);
  dma_advance(1);
  EXPECT_EQ(dma_read(kChcr3) & (1u << 24), 0u);
  EXPECT_EQ(ram(0x2000), 0u);
  EXPECT_EQ(dma_read(kMadr3), 0x2010u);
  dma_write(kMadr3, 0x80002000u);
  dma_write(kChcr3, 0x01000000u);
  dma_advance(1000);
  EXPECT_EQ(dma_read(kChcr3) & (1u << 24), 1u << 24);
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(Hardware, ForcedMdecOutMovesItsFirstBlockWithoutData) {
  // The MDEC has no output. Bit 28 moves the first block (14 cycles a word)
  // without the MDEC's request; the next blocks wait for it.
  constexpr uint32_t kMadr1 = 0x1F801090u, kBcr1 = 0x1F801094u, kChcr1 = 0x1F801098u;
  set_ram(0x3000, 0x77777777u);
  set_ram(0x3010, 0x77777777u);
  dma_write(kMadr1, 0x80003000u);
  dma_write(kBcr1, 0x00010004u);  // one block of 4 words
  dma_write(kChcr1, 0x11000200u);
  dma_advance(4 * 14 - 1);
  EXPECT_EQ(dma_read(kChcr1) & (1u << 24), 1u << 24);
  dma_advance(1);
  EXPECT_EQ(dma_read(kChcr1) & (1u << 24), 0u);
  EXPECT_EQ(ram(0x3000), 0u);
  dma_write(kMadr1, 0x80003010u);
  dma_write(kBcr1, 0x00020002u);  // two blocks of 2 words
  dma_write(kChcr1, 0x11000200u);
  dma_advance(1000);
  EXPECT_EQ(dma_read(kMadr1), 0x3018u) << "the first block only";
  EXPECT_EQ(dma_read(kChcr1) & (1u << 24), 1u << 24);
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
  dma_write(kChcr1, 0);
  // Without bit 28 nothing moves.
  set_ram(0x3010, 0x77777777u);
  dma_write(kMadr1, 0x80003010u);
  dma_write(kBcr1, 0x00010004u);
  dma_write(kChcr1, 0x01000200u);
  dma_advance(1000);
  EXPECT_EQ(ram(0x3010), 0x77777777u);
  EXPECT_EQ(dma_read(kChcr1) & (1u << 24), 1u << 24);
}

}  // namespace
