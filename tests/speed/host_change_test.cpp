// A device change made from the host while a guest loop polls the interrupt
// controller through the bus (the CD reinsert of the key binding and the
// debugger, which opens the lid between two guest reads): the device
// schedule is marked changed, so the drive's interrupts that follow are
// raised, and every read sees them, on the same guest cycles as with the
// reference that steps every device at every sync.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "core/timers.h"
#include "tests/speed/poll_trace.h"
#include "devices/cdrom.h"

namespace {

constexpr uint32_t kIStat = 0x1F801070u;
constexpr uint32_t kIMask = 0x1F801074u;
constexpr uint32_t kCdIndex = 0x1F801800u;
constexpr uint32_t kCdFlags = 0x1F801803u;
constexpr uint32_t kLines = 0x05u;  // VBlank and CD-ROM
constexpr uint32_t kChangeAt = 3000;

using poll_trace::Read;

struct Trace {
  std::vector<Read> reads;
  uint64_t raises = 0;
  uint32_t cd_irqs = 0;
};

// The poll loop: charges of 1 to 64 cycles between word reads of I_STAT,
// every raised line acknowledged (the drive's flags as well), the reinsert
// made once, mid-loop, between two reads.
Trace poll(bool eager) {
  CPUState ctx;
  poll_trace::reset_machine(&ctx, true);
  g_psx_device_schedule.eager = eager ? 1 : 0;
  Trace t;
  uint64_t raises_before = 0;
  interrupts_raise_digest(&raises_before);
  mmio_write32(kIMask, kLines);
  for (uint32_t i = 0; i < 20000; ++i) {
    if (i == kChangeAt) debug_force_cd_reinsert();
    psx_cyc_charge(1 + (i * 37u) % 64u);
    const uint32_t v = psx_cyc_load_word_slow(&ctx, 0x80000000u | kIStat, 2, 0);
    t.reads.push_back({v, psx_get_cycle_count()});
    if (v & 0x04u) {
      ++t.cd_irqs;
      mmio_write8(kCdIndex, 1);
      mmio_write8(kCdFlags, 0x1F);
    }
    if (v & kLines) mmio_write32(kIStat, ~(v & kLines));
  }
  uint64_t raises_after = 0;
  interrupts_raise_digest(&raises_after);
  t.raises = raises_after - raises_before;
  g_psx_device_schedule.eager = -1;
  return t;
}

TEST(HostChange, DriveInterruptsAfterACdReinsertComeOnTheEagerReferenceCycles) {
  const Trace ref = poll(true);
  const Trace fast = poll(false);
  EXPECT_GT(ref.cd_irqs, 0u) << "the lid opening raised no CD-ROM interrupt";
  ASSERT_NO_FATAL_FAILURE(poll_trace::expect_same_reads(fast.reads, ref.reads));
  EXPECT_EQ(fast.raises, ref.raises);
  EXPECT_EQ(fast.cd_irqs, ref.cd_irqs);
}

}  // namespace
