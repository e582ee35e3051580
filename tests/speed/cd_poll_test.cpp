// The BIOS's CD-ROM service poll taken through the bus while commands run:
// the index register written, then the interrupt flags and the status read,
// between charges of guest time, every response read and every interrupt
// acknowledged, with commands sent (some while an interrupt is still owed,
// so that they queue) and commands that answer twice. With the devices'
// steps deferred, every read has the value and the cycle of the same read
// with the reference that steps every device at every sync, the same
// interrupts are raised, and the controller's trace ring holds the same
// records. The same holds while the drive reads a disc: between its
// sector events a read only counts its sector delay down, which the
// deferred steps leave for later and the trace shows as the steps would.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "devices/cdrom.h"
#include "tests/speed/poll_trace.h"
#include "tests/support/disc_builder.h"

namespace {

constexpr uint32_t kIStat = 0x1F801070u;
constexpr uint32_t kIMask = 0x1F801074u;
constexpr uint32_t kCdIndex = 0x1F801800u;
constexpr uint32_t kCdData = 0x1F801801u;
constexpr uint32_t kCdParam = 0x1F801802u;
constexpr uint32_t kCdFlags = 0x1F801803u;
constexpr uint32_t kCdLine = 0x04u;

using poll_trace::Read;

// Commands of a drive without a disc: GetStat, Test (the version), GetID
// (an error after a second delay), Nop, Init (two answers) and Mute.
struct Command {
  uint8_t code;
  uint8_t param_count;
  uint8_t param;
};
constexpr Command kCommands[] = {{0x01, 0, 0}, {0x19, 1, 0x20}, {0x1A, 0, 0},
                                 {0x01, 0, 0}, {0x0A, 0, 0},    {0x0B, 0, 0}};

struct Trace {
  std::vector<Read> reads;
  std::vector<CdromTraceRecord> cd;
  uint64_t raises = 0;
  uint32_t cd_irqs = 0;
};

void send(const Command& c) {
  mmio_write8(kCdIndex, 0);
  for (uint8_t k = 0; k < c.param_count; ++k) mmio_write8(kCdParam, c.param);
  mmio_write8(kCdData, c.code);
}

Trace poll(bool eager) {
  CPUState ctx;
  poll_trace::reset_machine(&ctx, true);
  g_psx_device_schedule.eager = eager ? 1 : 0;
  const CdromTraceRecord* ring = nullptr;
  const uint64_t trace_from = cdrom_debug_get_trace(&ring);
  Trace t;
  uint64_t raises_before = 0;
  interrupts_raise_digest(&raises_before);
  mmio_write32(kIMask, kCdLine);
  size_t next = 0;
  for (uint32_t i = 0; i < 24000; ++i) {
    // A command every 3,000 polls, the third of each round while the
    // previous one's interrupt may still be owed.
    if (i % 3000 == 0 && next < std::size(kCommands)) send(kCommands[next++]);
    psx_cyc_charge(1 + (i * 37u) % 64u);
    mmio_write8(kCdIndex, 1);
    const uint32_t flags = psx_cyc_load_byte(&ctx, kCdFlags, 2, 0);
    t.reads.push_back({flags, psx_get_cycle_count()});
    const uint32_t status = psx_cyc_load_byte(&ctx, kCdIndex, 2, 0);
    t.reads.push_back({status, psx_get_cycle_count()});
    if ((flags & 7u) != 0 && i % 5 != 0) {
      ++t.cd_irqs;
      for (int k = 0; k < 16 && (psx_cyc_load_byte(&ctx, kCdIndex, 2, 0) & 0x20u); ++k)
        t.reads.push_back({psx_cyc_load_byte(&ctx, kCdData, 2, 0), psx_get_cycle_count()});
      mmio_write8(kCdIndex, 1);
      mmio_write8(kCdFlags, 0x1F);
      mmio_write32(kIStat, ~kCdLine);
    }
  }
  uint64_t raises_after = 0;
  interrupts_raise_digest(&raises_after);
  t.raises = raises_after - raises_before;
  const uint64_t trace_to = cdrom_debug_get_trace(&ring);
  for (uint64_t s = trace_from; s < trace_to; ++s) t.cd.push_back(ring[s % CDROM_TRACE_RECORDS]);
  g_psx_device_schedule.eager = -1;
  return t;
}

// A disc read polled as the BIOS polls it: Setmode (double speed), Setloc
// and ReadN, then the index written and the flags and status read between
// charges of guest time. Each data-ready interrupt's response is read, the
// sector asked for and a few of its bytes read, and the interrupt
// acknowledged; a Pause ends the read half way and a second ReadN resumes
// it.
Trace poll_reading(bool eager, const std::string& disc) {
  CPUState ctx;
  poll_trace::reset_machine(&ctx, true);
  cdrom_init(disc.c_str());
  g_psx_device_schedule.eager = eager ? 1 : 0;
  const CdromTraceRecord* ring = nullptr;
  const uint64_t trace_from = cdrom_debug_get_trace(&ring);
  Trace t;
  uint64_t raises_before = 0;
  interrupts_raise_digest(&raises_before);
  mmio_write32(kIMask, kCdLine);
  const auto command = [](uint8_t code, std::initializer_list<uint8_t> params) {
    mmio_write8(kCdIndex, 0);
    for (const uint8_t p : params) mmio_write8(kCdParam, p);
    mmio_write8(kCdData, code);
  };
  const auto take_interrupt = [&](uint32_t flags) {
    ++t.cd_irqs;
    for (int k = 0; k < 16 && (psx_cyc_load_byte(&ctx, kCdIndex, 2, 0) & 0x20u); ++k)
      t.reads.push_back({psx_cyc_load_byte(&ctx, kCdData, 2, 0), psx_get_cycle_count()});
    if ((flags & 7u) == 1u) {
      // Data ready: the sector into the data FIFO, its first bytes read.
      mmio_write8(kCdIndex, 0);
      mmio_write8(kCdFlags, 0x80);
      for (int k = 0; k < 8; ++k) t.reads.push_back({psx_cyc_load_byte(&ctx, kCdParam, 2, 0), psx_get_cycle_count()});
      mmio_write8(kCdFlags, 0x00);
    }
    mmio_write8(kCdIndex, 1);
    mmio_write8(kCdFlags, 0x1F);
    mmio_write32(kIStat, ~kCdLine);
  };
  command(0x0E, {0x80});  // Setmode: double speed
  command(0x02, {0x00, 0x02, 0x16});  // Setloc 00:02:16 (sector 16)
  command(0x06, {});  // ReadN
  // Fewer polls than the trace ring holds records (three a poll), each
  // after up to 160 cycles: a few sectors at double speed.
  for (uint32_t i = 0; i < 20000; ++i) {
    if (i == 10000) command(0x09, {});  // Pause
    if (i == 13000) command(0x06, {});  // ReadN again
    psx_cyc_charge(33 + (i * 37u) % 128u);
    mmio_write8(kCdIndex, 1);
    const uint32_t flags = psx_cyc_load_byte(&ctx, kCdFlags, 2, 0);
    t.reads.push_back({flags, psx_get_cycle_count()});
    const uint32_t status = psx_cyc_load_byte(&ctx, kCdIndex, 2, 0);
    t.reads.push_back({status, psx_get_cycle_count()});
    if ((flags & 7u) != 0) take_interrupt(flags);
  }
  uint64_t raises_after = 0;
  interrupts_raise_digest(&raises_after);
  t.raises = raises_after - raises_before;
  const uint64_t trace_to = cdrom_debug_get_trace(&ring);
  EXPECT_LE(trace_to - trace_from, uint64_t(CDROM_TRACE_RECORDS)) << "the trace ring wrapped";
  for (uint64_t s = trace_from; s < trace_to; ++s) t.cd.push_back(ring[s % CDROM_TRACE_RECORDS]);
  g_psx_device_schedule.eager = -1;
  return t;
}

void expect_same_records(const std::vector<CdromTraceRecord>& fast, const std::vector<CdromTraceRecord>& ref) {
  ASSERT_EQ(fast.size(), ref.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    const CdromTraceRecord& f = fast[i];
    const CdromTraceRecord& r = ref[i];
    const auto key = [](const CdromTraceRecord& x) {
      return std::tuple(x.kind, x.a, x.b, x.c, x.frame, x.i_stat, x.index_reg, x.stat_reg, x.irq_enable, x.irq_flag,
                        x.param_count, x.response_pos, x.response_count, x.armed_command, x.armed, x.armed_delay,
                        x.read_delay);
    };
    ASSERT_EQ(key(f), key(r)) << "record " << i << " of kind " << r.kind;
  }
}

TEST(CdPoll, IndexWritesAndFlagReadsBetweenCommandsMatchTheEagerReference) {
  const Trace ref = poll(true);
  const Trace fast = poll(false);
  // Every command was answered, GetID and Init twice.
  EXPECT_GE(ref.cd_irqs, std::size(kCommands) + 2) << "the commands raised too few CD-ROM interrupts";
  ASSERT_NO_FATAL_FAILURE(poll_trace::expect_same_reads(fast.reads, ref.reads));
  EXPECT_EQ(fast.raises, ref.raises);
  EXPECT_EQ(fast.cd_irqs, ref.cd_irqs);
  ASSERT_NO_FATAL_FAILURE(expect_same_records(fast.cd, ref.cd));
}

TEST(CdPoll, IndexWritesAndFlagReadsWhileTheDriveReadsMatchTheEagerReference) {
  disc_builder::TempDir dir;
  disc_builder::IsoSpec spec = disc_builder::default_spec();
  spec.min_sectors = 200;
  const std::string disc = (dir / "disc.iso").string();
  disc_builder::write_file(disc, disc_builder::build_iso(spec));
  const Trace ref = poll_reading(true, disc);
  const Trace fast = poll_reading(false, disc);
  // The reads delivered sectors before and after the pause, and the polls
  // between them saw the drive reading with its sector delay counting down.
  EXPECT_GE(ref.cd_irqs, 8u) << "the read delivered too few sectors";
  uint32_t reading_polls = 0;
  int32_t last_delay = 0;
  uint32_t delays_seen = 0;
  for (const CdromTraceRecord& r : ref.cd) {
    if (r.kind != 'R' || !r.reading || r.a != int32_t(kCdFlags)) continue;
    ++reading_polls;
    if (r.read_delay != last_delay) ++delays_seen;
    last_delay = r.read_delay;
  }
  EXPECT_GT(reading_polls, 10000u);
  EXPECT_GT(delays_seen, 10000u) << "the trace did not show the sector delay counting down";
  ASSERT_NO_FATAL_FAILURE(poll_trace::expect_same_reads(fast.reads, ref.reads));
  EXPECT_EQ(fast.raises, ref.raises);
  EXPECT_EQ(fast.cd_irqs, ref.cd_irqs);
  ASSERT_NO_FATAL_FAILURE(expect_same_records(fast.cd, ref.cd));
}

}  // namespace
