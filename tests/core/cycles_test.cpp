// Guest clock: batching, the device service loop, latencies, frozen time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "interp/dirty_ram_interp.h"
#include "tests/core/fake_neighbours.h"

namespace {

// A scripted set of devices: each query answers the distance to the next
// scripted event at or after the current count; every step is recorded.
struct ScriptedDevices {
  // Event times are absolute cycle counts, not distances. A test fills the lists and the
  // operations below turn them into answers.
  std::vector<uint64_t> vblank, timers, cdrom, dma, sio, spu;
  std::vector<std::string> calls;
  std::vector<uint32_t> steps;  // k of every device step (from the sio advance)
  int scheduled_calls = 0;
};
// The device operations are plain functions without a context argument, so they find the running
// test's script through this pointer.
ScriptedDevices* g_dev = nullptr;

// Distance from the raw count to the nearest event, or 0xFFFFFFFF when nothing is ahead. An event
// exactly at the count gives 0, and past events are ignored. The comparison is made in 64 bits
// before narrowing, so a very distant event cannot wrap into a near one.
uint32_t distance(const std::vector<uint64_t>& events) {
  uint32_t best = 0xFFFFFFFFu;
  for (uint64_t e : events) {
    if (e >= psx_cycle_count && e - psx_cycle_count < best) best = uint32_t(e - psx_cycle_count);
  }
  return best;
}

// Initialised by position: the VBlank look, then six distance queries, then six advance functions.
// Swapping entries of the same signature would still compile. The queries that take a mask check
// that it is all ones.
const PsxDeviceOps kScripted = {
    [] { ++g_dev->scheduled_calls; },
    [](int) { return distance(g_dev->vblank); },
    [](uint32_t mask) {
      EXPECT_EQ(mask, 0xFFFFFFFFu);
      return distance(g_dev->timers);
    },
    [](uint32_t mask) {
      EXPECT_EQ(mask, 0xFFFFFFFFu);
      return distance(g_dev->cdrom);
    },
    [] { return distance(g_dev->dma); },
    [](uint32_t mask) {
      EXPECT_EQ(mask, 0xFFFFFFFFu);
      return distance(g_dev->sio);
    },
    [] { return distance(g_dev->spu); },
    [](uint32_t n) {
      // The serial port is the first device advanced in a step, so recording the length here notes
      // each step exactly once.
      g_dev->steps.push_back(n);
      g_dev->calls.push_back("sio");
      // Events at or before the stepped count have happened.
      for (auto* list : {&g_dev->vblank, &g_dev->timers, &g_dev->cdrom, &g_dev->dma, &g_dev->sio, &g_dev->spu}) {
        // Relies on the count having been moved before the devices are advanced. An event left in
        // the list at the current count would keep answering 0, and the loop would go on in single
        // cycles.
        std::erase_if(*list, [](uint64_t e) { return e <= psx_cycle_count; });
      }
    },
    [](uint32_t) { g_dev->calls.push_back("cdrom"); },
    [](uint32_t) { g_dev->calls.push_back("dma"); },
    [](uint32_t) { g_dev->calls.push_back("timers"); },
    [](uint32_t) { g_dev->calls.push_back("interrupts"); },
    [] { g_dev->calls.push_back("spu"); },
};

// Runs the clock against the scripted devices. The reset leaves the service cycle at 0, so without
// sync_now the first charge of a test services at once.
class Clock : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the operations are installed, and cleared after they are removed, because any
    // service in between would dereference it.
    g_dev = &dev;
    psx_devices_set_ops(&kScripted);
    psx_cycles_reset_for_boot();
  }
  void TearDown() override {
    psx_devices_set_ops(nullptr);
    g_dev = nullptr;
  }
  // Brings the devices to the current count so a test starts synced.
  void sync_now() {
    // Moves the deadline ahead to the nearest scripted event or the horizon, then forgets the
    // steps this took, so the test sees only its own.
    psx_devices_service_to_now();
    dev.steps.clear();
    dev.calls.clear();
  }
  ScriptedDevices dev;
};

TEST_F(Clock, EventInsideTheSpanGetsAStepOfItsOwn) {
  sync_now();
  // Added after the sync, so the deadline is still 0x4000 and the advance of 300 services nothing
  // by itself. The later sync then walks the span: up to one cycle before the event, one cycle
  // onto it, and the remaining 200.
  dev.vblank = {100};
  psx_advance_cycles(300);
  psx_devices_mmio_sync();  // the deadline lies further ahead
  EXPECT_EQ(dev.steps, (std::vector<uint32_t>{99, 1, 200}));
  EXPECT_EQ(psx_cycle_count, 300u);
  EXPECT_EQ(psx_get_cycle_count(), 300u);
}

TEST_F(Clock, NearEventsStepOneCycle) {
  struct Case {
    uint64_t event;
    std::vector<uint32_t> steps;
  };
  // An event one cycle ahead is one step of 1; an event due now counts as 1.
  for (const Case& c : {Case{1, {1, 9}}, Case{0, {1, 9}}, Case{10, {9, 1}}, Case{2, {1, 1, 8}}}) {
    // No sync follows, so the service cycle is 0 and the advance below services by itself. With
    // the event at 2 the walk is 1 cycle to stand just before it, 1 onto it, then the last 8.
    psx_cycles_reset_for_boot();
    dev = ScriptedDevices{};
    dev.timers = {c.event};
    psx_advance_cycles(10);
    EXPECT_EQ(dev.steps, c.steps) << "event at " << c.event;
  }
}

TEST_F(Clock, DevicesAdvanceInTheFixedOrder) {
  sync_now();
  psx_advance_cycles(5);
  // Five cycles do not reach the deadline, so the devices would stay behind without this call. The
  // whole span is a single step, hence each device appears once.
  psx_devices_mmio_sync();
  EXPECT_EQ(dev.calls, (std::vector<std::string>{"sio", "cdrom", "dma", "timers", "interrupts", "spu"}));
  EXPECT_GE(dev.scheduled_calls, 1) << "VBlank is looked at before the first step";
}

TEST_F(Clock, EachDeviceQueryStopsTheLoop) {
  // Every query takes part in the step choice.
  std::vector<uint64_t> ScriptedDevices::*lists[] = {&ScriptedDevices::vblank, &ScriptedDevices::timers,
                                                    &ScriptedDevices::cdrom,  &ScriptedDevices::dma,
                                                    &ScriptedDevices::sio,    &ScriptedDevices::spu};
  // Each round scripts one device only. A query missing from the step choice would show up as a
  // single step of 80.
  for (auto list : lists) {
    psx_cycles_reset_for_boot();
    dev = ScriptedDevices{};
    (dev.*list) = {50};
    psx_advance_cycles(80);
    EXPECT_EQ(dev.steps, (std::vector<uint32_t>{49, 1, 30}));
  }
}

// The count is 0 throughout, so the deadline, an absolute cycle, equals the distance to the event.
// With no event in sight it stops at 0x4000, which bounds how long the devices can go without
// service.
TEST_F(Clock, DeadlineIsTheNearestEventCappedAtTheHorizon) {
  sync_now();
  EXPECT_EQ(psx_devices_recompute_deadline(), 0x4000u);
  EXPECT_EQ(psx_next_service_cycle, 0x4000u);
  dev.cdrom = {300};
  EXPECT_EQ(psx_devices_recompute_deadline(), 300u);
  dev.cdrom = {0};
  EXPECT_EQ(psx_devices_recompute_deadline(), 1u) << "an event due now still lies one cycle ahead";
}

TEST_F(Clock, ZeroServiceCycleMakesTheFirstChargeService) {
  ASSERT_EQ(psx_next_service_cycle, 0u);
  // The event at 0 is already due and is used up by the first step, leaving the one at 1000 to
  // become the next deadline.
  dev.sio = {0, 1000};
  psx_cyc_charge(3);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycle_count, 3u);
  EXPECT_FALSE(dev.steps.empty());
  EXPECT_EQ(psx_next_service_cycle, 1000u);
}

// With the deadline far off, a batch is still emptied once it reaches 64 cycles. Until then
// psx_cycle_count alone lags behind, so code that needs the time must ask psx_get_cycle_count.
TEST_F(Clock, BatchOutsideCompiledCodeFlushesWithin64Cycles) {
  sync_now();  // deadline 0x4000
  uint64_t charged = 0;
  for (int i = 0; i < 63; ++i) {
    psx_cyc_charge(1);
    ++charged;
    EXPECT_EQ(psx_get_cycle_count(), charged) << "count plus batch is the time at every moment";
  }
  EXPECT_EQ(g_psx_cyc_batch, 63u);
  EXPECT_EQ(psx_cycle_count, 0u);
  psx_cyc_charge(1);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycle_count, 64u);
}

// The deadline at 10 is nearer than 64 and takes over as the limit, so the batch cannot carry the
// clock past an event outside compiled code.
TEST_F(Clock, BatchLimitIsTheDistanceToTheServiceCycle) {
  dev.timers = {10};
  sync_now();
  ASSERT_EQ(psx_next_service_cycle, 10u);
  for (int i = 0; i < 9; ++i) psx_cyc_charge(1);
  EXPECT_EQ(g_psx_cyc_batch, 9u);
  EXPECT_TRUE(dev.steps.empty());
  psx_cyc_charge(1);  // reaches the service cycle
  EXPECT_EQ(psx_cycle_count, 10u);
  EXPECT_EQ(dev.steps, (std::vector<uint32_t>{9, 1}));
}

TEST_F(Clock, InsideCompiledFramesTheBatchWaitsForTheBlockFlush) {
  dev.timers = {10};
  sync_now();
  // Stands in for an open compiled frame. It is cleared by hand at the end so no later code runs
  // in deferred mode.
  g_psx_cyc_bb_defer = 1;
  for (int i = 0; i < 500; ++i) psx_cyc_charge(1);
  EXPECT_EQ(g_psx_cyc_batch, 500u);
  EXPECT_EQ(psx_cycle_count, 0u);
  EXPECT_EQ(psx_get_cycle_count(), 500u);
  EXPECT_TRUE(dev.steps.empty()) << "a crossed service cycle waits for the block boundary";
  psx_cyc_batch_flush();
  EXPECT_EQ(psx_cycle_count, 500u);
  EXPECT_EQ(psx_get_cycle_count(), 500u);
  EXPECT_EQ(dev.steps, (std::vector<uint32_t>{9, 1, 490}));
  g_psx_cyc_bb_defer = 0;
}

// The two charges add up to more than 32 bits hold: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in the
// batch. The excess has to reach the 64-bit count even though the frame defers flushing.
TEST_F(Clock, BatchOverflowLosesNoCycles) {
  sync_now();
  g_psx_cyc_bb_defer = 1;
  psx_cyc_charge(0xFFFFFFF0u);
  psx_cyc_charge(0x20u);
  EXPECT_EQ(psx_get_cycle_count(), 0xFFFFFFF0ull + 0x20u);
  g_psx_cyc_bb_defer = 0;
}

// A device may itself charge cycles while being serviced. Such a charge goes directly into the
// count without batching, and a second service request returns without stepping, which prevents
// recursion.
TEST_F(Clock, NestedServiceRequestsOnlyAddToTheCount) {
  sync_now();
  psx_in_device_service = 1;
  psx_cyc_charge(7);
  EXPECT_EQ(psx_cycle_count, 7u);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  psx_devices_service_to_now();
  EXPECT_TRUE(dev.steps.empty());
  psx_in_device_service = 0;
}

TEST_F(Clock, WatchdogAndPcSampleRunOnTheirPeriods) {
  g_fake.log.clear();
  // 0x20 advances of 0x10000 make 0x200000 cycles: the watchdog runs on every advance, the PC
  // sample once per 0x100000.
  for (int i = 0; i < 0x20; ++i) psx_advance_cycles(0x10000);
  EXPECT_EQ(fake_calls("starvation_watchdog_check").size(), 0x20u);
  EXPECT_EQ(fake_calls("starvation_ring_pc_sample").size(), 2u);
}

TEST_F(Clock, CycleSampleHookCountsElapsedPeriods) {
  // Static so that the hook, a lambda without captures, can reach it; cleared because it outlives
  // the test body.
  static std::vector<std::pair<uint64_t, uint32_t>> samples;
  samples.clear();
  psx_cycle_sample_period = 1000;
  psx_cycle_sample_hook = [](uint64_t c, uint32_t e) { samples.emplace_back(c, e); };
  psx_advance_cycles(10);    // schedules the first sample at 1010
  // Sample points 1010 and 2010 are both passed in this one advance. The hook is called once with
  // the count of missed periods, and the next point is 3010.
  psx_advance_cycles(2500);  // reaches 2510: two periods elapsed
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0], (std::pair<uint64_t, uint32_t>{2510, 2}));
  EXPECT_LE(psx_next_service_cycle, 3010u) << "the deadline does not pass the next sample";
  psx_cycle_sample_period = 0;
  psx_cycle_sample_hook = nullptr;
}

// The cost depends on how many significant bits the operand has: 7 up to 0x7FF, 10 up to 0xFFFFF,
// 14 above. The signed form measures negatives by their complement, so -0x800 counts as 0x7FF and
// costs 7 while -0x801 costs 10. Read as unsigned, every negative is a huge number and costs 14.
TEST(MultiplyLatency, ByOperandMagnitude) {
  struct Case {
    int64_t v;
    uint32_t s, u;
  };
  const Case cases[] = {
      {0, 7, 7},           {0x7FF, 7, 7},        {0x800, 10, 10},        {0xFFFFF, 10, 10},
      {0x100000, 14, 14},  {-0x800, 7, 14},      {-0x801, 10, 14},       {-1, 7, 14},
      {INT32_MIN, 14, 14}, {0x7FFFFFFF, 14, 14},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(psx_mult_latency_s(int32_t(c.v)), c.s) << c.v;
    EXPECT_EQ(psx_mult_latency_u(uint32_t(c.v)), c.u) << c.v;
  }
}

class Stalls : public Clock {
 protected:
  void SetUp() override {
    Clock::SetUp();
    sync_now();
    ctx.pending_load_reg = PSX_LOAD_SLOT_NONE;
    ctx.last_retired_load = PSX_LOAD_SLOT_NONE;
  }
  CPUState ctx{};
};

// The first stall shows that a single remaining cycle is not charged: the ready time is pulled
// back to the present instead. From two cycles on, the full wait is paid.
TEST_F(Stalls, MfhiWaitsForTheResult) {
  psx_muldiv_set(&ctx, 10);
  EXPECT_EQ(ctx.muldiv_ready_cycle, 10u);
  psx_advance_cycles(9);  // one cycle before ready: free
  psx_muldiv_stall(&ctx);
  EXPECT_EQ(psx_cycle_count, 9u);
  EXPECT_EQ(ctx.muldiv_ready_cycle, 9u);

  psx_muldiv_set(&ctx, 10);  // ready at 19
  psx_advance_cycles(8);     // two cycles before: costs 2
  // Cycles spent waiting also use up a load's free cycles: the 2-cycle stall takes this countdown
  // from 3 to 1.
  ctx.absorb_index = 5;
  ctx.load_countdown[5] = 3;
  psx_muldiv_stall(&ctx);
  EXPECT_EQ(psx_cycle_count, 19u);
  EXPECT_EQ(ctx.load_countdown[5], 1u);
  psx_muldiv_stall(&ctx);  // already done
  EXPECT_EQ(psx_cycle_count, 19u);
}

TEST_F(Stalls, MfhiFlushesTheBatchFirst) {
  g_psx_cyc_bb_defer = 1;
  psx_muldiv_set(&ctx, 37);
  // These 30 cycles sit in the batch while the raw count is still 0. A stall measured from the raw
  // count would wait the full 37 again and end at 67 rather than 37.
  psx_cyc_charge(30);
  psx_muldiv_stall(&ctx);
  EXPECT_EQ(psx_get_cycle_count(), 37u);
  g_psx_cyc_bb_defer = 0;
}

TEST_F(Stalls, GteCommandsSerialiseAndReadsBecomePendingLoads) {
  EXPECT_EQ(psx_gte_cmd_latency(0x01), 14u);  // RTPS
  EXPECT_EQ(psx_gte_cmd_latency(0x30), 22u);  // RTPT
  // 0x4A0016 masked with 0x3F is 0x16, so the other bits of the command word do not matter. A code
  // with no entry costs 0.
  EXPECT_EQ(psx_gte_cmd_latency(0x4A0016), 43u) << "only the low six bits select";
  EXPECT_EQ(psx_gte_cmd_latency(0x02), 0u);
  psx_gte_set(&ctx, 22);
  EXPECT_EQ(ctx.gte_ready_cycle, 22u);
  psx_gte_set(&ctx, 14);  // waits for the running command first
  EXPECT_EQ(psx_cycle_count, 22u);
  EXPECT_EQ(ctx.gte_ready_cycle, 36u);
  psx_advance_cycles(4);
  // Read at cycle 26 with the result due at 36. The clock moves the 10 cycles and the same 10
  // becomes the pending latency for register 9, so following instructions can absorb it like a
  // load. The second read finds the result ready and records 0.
  psx_gte_read(&ctx, 9);
  EXPECT_EQ(psx_cycle_count, 36u);
  EXPECT_EQ(ctx.pending_load_latency, 10u);
  EXPECT_EQ(ctx.pending_load_reg, 9u);
  psx_gte_read(&ctx, 10);
  EXPECT_EQ(ctx.pending_load_latency, 0u);
  EXPECT_EQ(ctx.pending_load_reg, 10u);
  psx_gte_set(&ctx, 5);
  psx_gte_stall(&ctx);
  EXPECT_EQ(psx_cycle_count, 41u);
}

TEST_F(Clock, ScaledChargesCarryTheFraction) {
  sync_now();
  // A 16.16 reciprocal: 65536 / 3 rounded down. Three charges sum to 65535, just short of a whole
  // cycle; the fourth makes 87380, which yields one cycle and leaves 21844 as the fraction.
  g_psx_gcs_recip_q16 = 21845;  // scale 3
  uint64_t seen[4];
  for (int i = 0; i < 4; ++i) {
    psx_cyc_charge(1);
    seen[i] = psx_get_cycle_count();
  }
  EXPECT_EQ(seen[0], 0u);
  EXPECT_EQ(seen[2], 0u);
  EXPECT_EQ(seen[3], 1u);
  EXPECT_EQ(g_psx_gcs_frac, 21844u);
  g_psx_gcs_recip_q16 = 0x10000;
}

TEST_F(Clock, CpuChargesTakeTheOpenBatchAndServiceOnTheDeadline) {
  // A CPU charge (an uncached fetch, a stall) moves the open batch and its
  // own cycles into the count at once and services the devices when that
  // reaches the deadline; scaled time converts the charge first.
  struct Case {
    const char* what;
    uint32_t recip_q16;
    int in_service;
    uint32_t batch;
    uint32_t n;
    uint64_t count;
    uint32_t batch_after;
    std::vector<uint32_t> steps;
  };
  // In the last case 30 cycles scale to 30 * 21845 >> 16 = 9, which with the 5 in the batch gives
  // 14. In the case before it 2 cycles scale to nothing, so the batch stays open and the count
  // does not move.
  const Case cases[] = {
      {"below the deadline", 0x10000, 0, 5, 4, 9, 0, {}},
      {"onto the deadline", 0x10000, 0, 5, 5, 10, 0, {9, 1}},
      {"past the deadline", 0x10000, 0, 3, 20, 23, 0, {9, 1, 13}},
      {"no open batch", 0x10000, 0, 0, 12, 12, 0, {9, 1, 2}},
      {"inside the service loop", 0x10000, 1, 0, 20, 20, 0, {}},
      {"scaled below one cycle", 21845, 0, 5, 2, 0, 5, {}},
      {"scaled", 21845, 0, 5, 30, 14, 0, {9, 1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    psx_cycles_reset_for_boot();
    dev = ScriptedDevices{};
    dev.timers = {10};
    sync_now();
    ASSERT_EQ(psx_next_service_cycle, 10u);
    // The batch is built before the scale is set, so its cycles are whole ones and only the CPU
    // charge is converted.
    for (uint32_t i = 0; i < c.batch; ++i) psx_cyc_charge(1);
    ASSERT_EQ(g_psx_cyc_batch, c.batch);
    g_psx_gcs_recip_q16 = c.recip_q16;
    g_psx_gcs_frac = 0;
    psx_in_device_service = c.in_service;
    psx_cpu_charge(c.n);
    psx_in_device_service = 0;
    g_psx_gcs_recip_q16 = 0x10000;
    EXPECT_EQ(psx_cycle_count, c.count);
    EXPECT_EQ(g_psx_cyc_batch, c.batch_after);
    if (c.batch_after == 0) {
      // The limit was measured from the old count, so it has to be dropped together with the
      // batch.
      EXPECT_EQ(g_psx_cyc_batch_limit, 0u);
    }
    EXPECT_EQ(dev.steps, c.steps);
  }
}

// Nested begins are refused, so the saved state belongs to one owner, and ending the freeze
// returns the clock to the 10 cycles charged before it. The limit of 1000 is only tested about
// every 0x4000 cycles, so an overrun is noticed late.
TEST_F(Clock, RenderFreezeDiscardsItsTime) {
  sync_now();
  psx_cyc_charge(10);
  PsxCycleFreezeState st{};
  static int overruns = 0;
  ASSERT_EQ(psx_cycle_freeze_begin(&st, 1000, [] { ++overruns; }), 1);
  EXPECT_EQ(psx_cycle_freeze_begin(&st, 0, nullptr), 0) << "time is already frozen";
  EXPECT_EQ(g_psx_render_pass_active, 1);
  for (int i = 0; i < 5000; ++i) psx_cyc_charge(1);
  EXPECT_TRUE(dev.steps.empty()) << "frozen time services no device";
  for (int i = 0; i < 0x4000; ++i) psx_cyc_charge(1);  // passes the first limit check
  EXPECT_EQ(overruns, 1);
  for (int i = 0; i < 0x8000; ++i) psx_cyc_charge(1);
  EXPECT_EQ(overruns, 1) << "the overrun callback runs once";
  psx_cycle_freeze_end(&st);
  EXPECT_EQ(psx_get_cycle_count(), 10u);
  EXPECT_EQ(g_psx_render_pass_active, 0);
  EXPECT_EQ(g_psx_guest_time_frozen, 0);
  EXPECT_EQ(psx_cycle_freeze_begin(nullptr, 0, nullptr), 0);
}

// Like a render freeze, but it can be given up midway. End returns 1 if the time was still frozen
// and is thrown away, or 0 if it had thawed, in which case the cycles counted so far are kept too,
// not just those after the thaw.
TEST_F(Clock, UnchargedSectionsDiscardOrThaw) {
  struct Case {
    uint32_t body;
    bool touch_device_after_1000;
    int result;
    uint64_t kept;
  };
  const Case cases[] = {
      {5000, false, 1, 0},       // never reaches a limit test: discarded
      {20000, false, 0, 20000},  // thaws at start + 0x4000 and keeps it all
      {5000, true, 0, 5000},     // a device register access thaws at once
  };
  for (const Case& c : cases) {
    psx_cycles_reset_for_boot();
    dev = ScriptedDevices{};
    psx_advance_cycles(100);
    const uint64_t start = psx_get_cycle_count();
    PsxCycleFreezeState st{};
    ASSERT_EQ(psx_cycle_uncharged_begin(&st, 1000), 1);
    EXPECT_EQ(g_psx_render_pass_active, 0);
    for (uint32_t i = 0; i < c.body; ++i) {
      psx_cyc_charge(1);
      // By this point 1501 cycles are counted. The device access puts them on the clock and the
      // other 3499 run normally, which gives the 5000 kept.
      if (c.touch_device_after_1000 && i == 1500) {
        psx_devices_mmio_sync();
        EXPECT_EQ(g_psx_guest_time_frozen, 0);
      }
    }
    // The count of frozen cycles is read before the end call and only in the case that is still
    // frozen.
    if (c.result == 1) {
      EXPECT_EQ(psx_cycle_uncharged_counted(), c.body);
    }
    EXPECT_EQ(psx_cycle_uncharged_end(&st), c.result) << c.body;
    EXPECT_EQ(psx_get_cycle_count(), start + c.kept) << c.body;
  }
}

// During replay, charges outside a window vanish. A window counts from the start value it is
// given, so 1000 plus 50 returns 1050, while the real clock stays at 0 and no device is stepped.
// Ending without a window returns 0.
TEST_F(Clock, LockstepReplayMovesTimeOnlyInsideAWindow) {
  sync_now();
  g_ls_replay_active = 1;
  EXPECT_EQ(psx_cycle_replay_end(), 0u);
  psx_cyc_charge(50);
  EXPECT_EQ(psx_get_cycle_count(), 0u);
  ASSERT_EQ(psx_cycle_replay_begin(1000), 1);
  EXPECT_EQ(psx_cycle_replay_begin(5), 0) << "one window at a time";
  psx_cyc_charge(50);
  EXPECT_EQ(psx_cycle_replay_end(), 1050u);
  EXPECT_EQ(psx_cycle_count, 0u);
  EXPECT_TRUE(dev.steps.empty());
  g_ls_replay_active = 0;
  EXPECT_EQ(psx_cycle_replay_begin(1000), 0) << "refused outside replay";
}

// The service cycle stays at 0 in this mode, so every charge is serviced at once and split into
// single cycles whatever the devices answer.
TEST_F(Clock, ExactSteppingStepsEveryCycle) {
  sync_now();
  g_event_step_conservative = 1;
  psx_cyc_charge(3);
  EXPECT_EQ(dev.steps, (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(psx_cycle_count, 3u);
  EXPECT_EQ(psx_next_service_cycle, 0u);
  g_event_step_conservative = 0;
}

TEST(ClockEnv, ConservativeSteppingNeedsALeadingOne) {
  // A word that suggests "on" still leaves the mode off, because the value has to begin with 1.
  setenv("PSX_EVENT_STEP_CONSERVATIVE", "yes", 1);
  psx_event_step_conservative_env_init();
  EXPECT_EQ(g_event_step_conservative, 0);
}

TEST_F(Clock, RestoreResetsBatchingAndCpuTiming) {
  psx_cycle_count = 5000;
  // Left over from before the restore and not part of the restored time: the batch is dropped, not
  // flushed, so the clock remains at 5000. Clearing the deferral count lets charges made after the
  // restore be serviced again.
  g_psx_cyc_batch = 7;
  g_psx_cyc_bb_defer = 2;
  CPUState ctx{};
  ctx.load_countdown[4] = 3;
  ctx.absorb_index = 4;
  ctx.pending_load_reg = 4;
  ctx.pending_load_latency = 5;
  g_fake.log.clear();
  psx_cycles_resync_after_restore(&ctx);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  EXPECT_EQ(psx_next_service_cycle, 0u);
  EXPECT_EQ(ctx.muldiv_ready_cycle, 5000u);
  EXPECT_EQ(ctx.gte_ready_cycle, 5000u);
  EXPECT_EQ(ctx.load_countdown[4], 0u);
  EXPECT_EQ(ctx.pending_load_reg, PSX_LOAD_SLOT_NONE);
  EXPECT_EQ(ctx.last_retired_load, PSX_LOAD_SLOT_NONE);
  EXPECT_EQ(fake_calls("dirty_ram_ld_delay_discard").size(), 1u);
  // With the timing section restored the CPU fields stay, and the flag is consumed.
  ctx.pending_load_reg = 6;
  // A one-shot flag saying that the timing fields in ctx came from the saved state. If it were not
  // consumed, a later restore without that section would keep stale load state.
  g_boot_state_cpu_timing_restored = 1;
  psx_cycles_resync_after_restore(&ctx);
  EXPECT_EQ(ctx.pending_load_reg, 6u);
  EXPECT_EQ(g_boot_state_cpu_timing_restored, 0);
  // The devices are not replayed over the restored span.
  psx_cyc_charge(1);
  // A single step of 1 proves that the devices' own position was moved to 5000 as well; otherwise
  // this charge would step them through all the cycles before it.
  EXPECT_EQ(dev.steps, (std::vector<uint32_t>{1}));
}

}  // namespace
