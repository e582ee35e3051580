// The device-read digest: a read made and a run of skipped reads added at
// once give the same digest as the reads one by one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "core/interrupts.h"
#include "core/mmio.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/timers.h"
#include "tests/core/fake_neighbours.h"

namespace {

// One read's step of the digest: the address and value, then the cycle.
uint64_t read_step(uint64_t d, uint32_t addr, uint32_t value, uint64_t cycle) {
  constexpr uint64_t kPrime = 0x100000001B3ull;
  d = (d ^ (uint64_t(addr) << 32 | value)) * kPrime;
  return (d ^ cycle) * kPrime;
}

class ReadDigest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The digests are kept only on request, as the lockstep tests ask.
    setenv("PSX_RUN_DIGESTS", "1", 1);
    psx_env_reset_for_tests();
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    g_fake = FakeNeighbours{};
    g_fake.record_advances = false;
  }
};

TEST_F(ReadDigest, ARegisterReadStepsTheDigestOnItsCycle) {
  // I_MASK, read between device events and after a full sync.
  for (const uint32_t mask : {0x0001u, 0x0405u}) {
    mmio_write32(0x1F801074u, mask);
    psx_cyc_charge(7);
    uint64_t reads = 0;
    const uint64_t before = mmio_read_digest(&reads);
    const uint64_t cycle = psx_get_cycle_count();
    EXPECT_EQ(mmio_read32(0x1F801074u), mask);
    uint64_t reads_after = 0;
    EXPECT_EQ(mmio_read_digest(&reads_after), read_step(before, 0x1F801074u, mask, cycle));
    EXPECT_EQ(reads_after, reads + 1);
  }
}

// Without the switch a register read and a run of skipped reads fold and
// count nothing, and an interrupt raise is counted but not folded.
TEST_F(ReadDigest, NothingIsFoldedWithTheDigestsOff) {
  unsetenv("PSX_RUN_DIGESTS");
  psx_env_reset_for_tests();
  uint64_t reads = 0, raises = 0;
  const uint64_t read_digest = mmio_read_digest(&reads);
  const uint64_t raise_digest = interrupts_raise_digest(&raises);
  mmio_write32(0x1F801074u, 0x0001u);
  EXPECT_EQ(mmio_read32(0x1F801074u), 0x0001u);
  mmio_read_digest_repeat(0x1F801070u, 0x80u, 100, 9, 70000);
  psx_irq_raise(0, 0);
  uint64_t reads_after = 0, raises_after = 0;
  EXPECT_EQ(mmio_read_digest(&reads_after), read_digest);
  EXPECT_EQ(reads_after, 0u);
  EXPECT_EQ(reads, 0u);
  EXPECT_EQ(interrupts_raise_digest(&raises_after), raise_digest);
  EXPECT_EQ(raises_after, raises + 1);
}

TEST_F(ReadDigest, SkippedReadsAreTheReadsOneByOne) {
  struct Case {
    uint64_t n, first, period;
  };
  // Counts on both sides of the rounds the bulk step takes together, and
  // periods of one cycle, a typical poll and one that wraps the cycle sum.
  const Case cases[] = {{0, 100, 9},  {1, 100, 9},   {2, 5, 1},     {3, 77, 12},         {4, 1000, 16},
                        {5, 1, 3},    {7, 42, 1},    {8, 9, 1 << 20}, {9, 3, 40},        {33, 123456, 24},
                        {1000, 0, 7}, {6, UINT64_MAX - 10, 5}};
  for (const Case& c : cases) {
    const uint32_t addr = 0x1F801070u + uint32_t(c.n % 2) * 4u;
    const uint32_t value = 0x80u | uint32_t(c.n);
    uint64_t reads = 0;
    uint64_t expected = mmio_read_digest(&reads);
    for (uint64_t i = 0; i < c.n; ++i) expected = read_step(expected, addr, value, c.first + i * c.period);
    mmio_read_digest_repeat(addr, value, c.first, c.period, c.n);
    uint64_t reads_after = 0;
    EXPECT_EQ(mmio_read_digest(&reads_after), expected) << "n " << c.n << " period " << c.period;
    EXPECT_EQ(reads_after, reads + c.n);
  }
}

}  // namespace

namespace {

TEST_F(ReadDigest, RunsFoldedOnTheWorkerKeepTheOrderOfTheReadsAround) {
  // Runs long enough to go to the worker in several batches, with register
  // reads and short runs queued behind them, and the value asked in the
  // middle: every read lands in its place in the chain.
  uint64_t reads = 0;
  uint64_t expected = mmio_read_digest(&reads);
  const uint64_t start_reads = reads;
  uint64_t count = 0;
  uint64_t cycle = 1000;
  for (int round = 0; round < 40; ++round) {
    const uint64_t n = (round % 3 == 0) ? 70000 + uint64_t(round) : uint64_t(round % 7);
    const uint32_t value = 0x100u + uint32_t(round);
    for (uint64_t i = 0; i < n; ++i) expected = read_step(expected, 0x1F801070u, value, cycle + i * 13);
    mmio_read_digest_repeat(0x1F801070u, value, cycle, 13, n);
    cycle += n * 13 + 5;
    count += n;
    // A real read behind the run (I_MASK, on the current cycle).
    psx_cyc_charge(3);
    const uint64_t at = psx_get_cycle_count();
    const uint32_t mask = mmio_read32(0x1F801074u);
    expected = read_step(expected, 0x1F801074u, mask, at);
    ++count;
    if (round == 20) {
      uint64_t mid = 0;
      EXPECT_EQ(mmio_read_digest(&mid), expected);
      EXPECT_EQ(mid, start_reads + count);
    }
  }
  uint64_t end = 0;
  EXPECT_EQ(mmio_read_digest(&end), expected);
  EXPECT_EQ(end, start_reads + count);
}

}  // namespace
