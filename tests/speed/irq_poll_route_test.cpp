// A guest loop that polls the interrupt controller through the bus, as
// interpreted and compiled code read a device register (the slow word and
// halfword loads), with a VBlank and a root counter raising interrupts that
// it acknowledges: with the devices' steps deferred between events and with
// the reference that steps every device at every sync, every read sees the
// same value on the same guest cycle, and every interrupt is raised on the
// same cycle. With a cycle-sample hook installed, the services that fall
// due for a sample alone leave the devices' steps waiting: the hook is
// called with the same cycles and weights, and the reads are the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "core/timers.h"
#include "tests/speed/poll_trace.h"

namespace {

constexpr uint32_t kIStat = 0x1F801070u;
constexpr uint32_t kIMask = 0x1F801074u;
constexpr uint32_t kTimer2Mode = 0x1F801124u;
constexpr uint32_t kTimer2Target = 0x1F801128u;
constexpr uint32_t kLines = 0x41u;  // VBlank and root counter 2

using poll_trace::Read;

struct Trace {
  std::vector<Read> reads;
  uint64_t raises = 0;
  uint32_t vblanks = 0;
  uint32_t timer_irqs = 0;
};

// The poll loop: charges of 1 to 64 cycles between reads, every fourth
// block inside a compiled frame (whose batch has no limit), every seventh
// read an I_MASK halfword, each raised line acknowledged by a store.
Trace poll(bool eager, const char* how) {
  CPUState ctx;
  poll_trace::reset_machine(&ctx, false);
  g_psx_device_schedule.eager = eager ? 1 : 0;
  Trace t;
  uint64_t raises_before = 0;
  interrupts_raise_digest(&raises_before);
  mmio_write32(kIMask, kLines);
  mmio_write32(kTimer2Target, 5000);
  mmio_write32(kTimer2Mode, 0x58);  // reset at the target, interrupt there, repeat
  for (uint32_t i = 0; i < 40000; ++i) {
    const bool compiled = (i / 16) % 4 == 3;
    if (compiled) ++g_psx_cyc_bb_defer;
    psx_cyc_charge(1 + (i * 37u) % 64u);
    uint32_t v;
    if (i % 7 == 6) {
      v = psx_cyc_load_half_slow(&ctx, 0xBF800000u | (kIMask & 0xFFFFFu), 2, 0);
    } else {
      v = psx_cyc_load_word_slow(&ctx, 0x80000000u | kIStat, 2, 0);
    }
    t.reads.push_back({v, psx_get_cycle_count()});
    if (compiled) {
      --g_psx_cyc_bb_defer;
      psx_cyc_batch_flush();
    }
    if (i % 7 != 6 && (v & kLines) != 0) {
      if (v & 1u) ++t.vblanks;
      if (v & 0x40u) ++t.timer_irqs;
      mmio_write32(kIStat, ~(v & kLines));
    }
  }
  uint64_t raises_after = 0;
  interrupts_raise_digest(&raises_after);
  t.raises = raises_after - raises_before;
  g_psx_device_schedule.eager = -1;
  EXPECT_GT(t.vblanks, 0u) << how;
  EXPECT_GT(t.timer_irqs, 100u) << how;
  return t;
}

TEST(IrqPollRoute, ReadsSeeTheSameValuesOnTheSameCyclesAsTheEagerReference) {
  const Trace ref = poll(true, "eager");
  const Trace fast = poll(false, "deferred");
  ASSERT_NO_FATAL_FAILURE(poll_trace::expect_same_reads(fast.reads, ref.reads));
  EXPECT_EQ(fast.raises, ref.raises);
  EXPECT_EQ(fast.vblanks, ref.vblanks);
  EXPECT_EQ(fast.timer_irqs, ref.timer_irqs);
}

constexpr uint32_t kTimer2Count = 0x1F801120u;
constexpr uint32_t kDicr = 0x1F8010F4u;

std::vector<std::pair<uint64_t, uint32_t>> s_samples;
void note_sample(uint64_t cycle, uint32_t periods) { s_samples.emplace_back(cycle, periods); }

struct SampledTrace {
  Trace t;
  std::vector<std::pair<uint64_t, uint32_t>> samples;
  uint64_t most_behind = 0;  // the longest span the devices' steps waited
};

// The poll loop with a sample every 1,000 cycles: I_STAT reads between
// charges of 1 to 64 cycles, now and then a charge over several sample
// periods, a root counter read (its counters alone brought up to date), a
// DICR read (every device brought up to date) and an acknowledge.
SampledTrace poll_sampled(bool eager) {
  CPUState ctx;
  poll_trace::reset_machine(&ctx, false);
  s_samples.clear();
  psx_cycle_sample_period = 1000;
  psx_cycle_sample_hook = note_sample;
  g_psx_device_schedule.eager = eager ? 1 : 0;
  SampledTrace st;
  Trace& t = st.t;
  uint64_t raises_before = 0;
  interrupts_raise_digest(&raises_before);
  mmio_write32(kIMask, kLines);
  mmio_write32(kTimer2Target, 7000);
  mmio_write32(kTimer2Mode, 0x58);
  for (uint32_t i = 0; i < 30000; ++i) {
    psx_cyc_charge(i % 97 == 96 ? 3500 : 1 + (i * 37u) % 64u);
    if (psx_devices_steps_behind() > st.most_behind) st.most_behind = psx_devices_steps_behind();
    uint32_t v;
    if (i % 11 == 10) {
      v = psx_cyc_load_word_slow(&ctx, 0x80000000u | kTimer2Count, 2, 0);
    } else if (i % 13 == 12) {
      v = psx_cyc_load_word_slow(&ctx, 0x80000000u | kDicr, 2, 0);
    } else {
      v = psx_cyc_load_word_slow(&ctx, 0x80000000u | kIStat, 2, 0);
    }
    t.reads.push_back({v, psx_get_cycle_count()});
    if (i % 11 != 10 && i % 13 != 12 && (v & kLines) != 0) {
      if (v & 1u) ++t.vblanks;
      if (v & 0x40u) ++t.timer_irqs;
      mmio_write32(kIStat, ~(v & kLines));
    }
  }
  uint64_t raises_after = 0;
  interrupts_raise_digest(&raises_after);
  t.raises = raises_after - raises_before;
  st.samples = s_samples;
  psx_cycle_sample_period = 0;
  psx_cycle_sample_hook = nullptr;
  g_psx_device_schedule.eager = -1;
  return st;
}

TEST(IrqPollRoute, ServicesDueForACycleSampleAloneLeaveTheStepsWaitingWithTheSameResults) {
  const SampledTrace ref = poll_sampled(true);
  const SampledTrace fast = poll_sampled(false);
  EXPECT_GT(ref.t.vblanks, 0u);
  EXPECT_GT(ref.t.timer_irqs, 100u);
  EXPECT_GT(ref.samples.size(), 1000u);
  // The reference steps every device at every sync; the deferred run left
  // them waiting over more than one sample period (a read that needs no
  // step waits up to the next service at most: a sample period here).
  EXPECT_EQ(ref.most_behind, 0u);
  EXPECT_GT(fast.most_behind, 2000u);
  ASSERT_NO_FATAL_FAILURE(poll_trace::expect_same_reads(fast.t.reads, ref.t.reads));
  EXPECT_EQ(fast.t.raises, ref.t.raises);
  EXPECT_EQ(fast.t.vblanks, ref.t.vblanks);
  EXPECT_EQ(fast.t.timer_irqs, ref.t.timer_irqs);
  ASSERT_EQ(fast.samples.size(), ref.samples.size());
  for (size_t i = 0; i < ref.samples.size(); ++i) {
    ASSERT_EQ(fast.samples[i], ref.samples[i]) << "sample " << i;
  }
}

}  // namespace
