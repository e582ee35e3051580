// Interrupt controller, VBlank and its holds, video timing, sound sample events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/interrupts.h"
#include "core/psx_cycle_scale.h"
#include "core/psx_exceptions.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "tests/core/fake_neighbours.h"

namespace {

class Irq : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    cause = 0x30000000u;  // unrelated Cause bits must survive the mirror
    psx_irq_set_cause_ptr(&cause);
    g_fake = FakeNeighbours{};
  }
  size_t device_steps() const { return fake_calls("sio_advance").size(); }
  uint32_t cause = 0;
};

TEST_F(Irq, CauseMirrorsPendingAndEnabledInterrupts) {
  psx_irq_raise(2, 0);
  EXPECT_EQ(i_stat, 0x4u);
  EXPECT_EQ(cause, 0x30000000u) << "masked: the CPU line stays low";
  mmio_write16(0x1F801074u, 0x4);  // enable CD-ROM
  EXPECT_EQ(cause, 0x30000400u);
  mmio_write16(0x1F801070u, 0xFFFB);  // acknowledge it
  EXPECT_EQ(cause, 0x30000000u);
  psx_irq_raise(11, 0);  // beyond the CPU's lines
  mmio_write32(0x1F801074u, 0xFFFFFFFFu);
  EXPECT_EQ(i_mask, 0x7FFu);
  EXPECT_EQ(cause & 0x400u, 0u) << "bits above 10 never reach the CPU";
  EXPECT_EQ(fake_calls("device_trace_note(2,0)").size(), 1u);
}

TEST_F(Irq, VBlankIsRaisedAtTheFrameCycle) {
  psx_guest_cycle_scale_set(2);
  psx_guest_cycle_scale_set_ram_reader([](uint32_t, uint32_t) { return 7u; });
  ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x1000, 4, 0xFFFFFFFFu, 7), 1);
  ASSERT_EQ(psx_guest_cycle_scale(), 1u);
  EXPECT_EQ(interrupts_cycles_to_vblank(), 564480u);
  psx_advance_cycles(564479);
  psx_devices_mmio_sync();
  EXPECT_EQ(i_stat & 1u, 0u);
  EXPECT_EQ(interrupts_cycles_to_vblank(), 1u);
  psx_advance_cycles(1);
  psx_devices_mmio_sync();
  EXPECT_EQ(i_stat & 1u, 1u);
  EXPECT_EQ(g_vblank_raise_count, 1u);
  EXPECT_EQ(fake_calls("gpu_vblank_tick"), (std::vector<std::string>{"gpu_vblank_tick(564480)"}));
  EXPECT_EQ(psx_guest_cycle_scale(), 2u) << "the VBlank evaluated the scale's RAM predicates";
  EXPECT_EQ(interrupts_cycles_to_vblank(), 564480u);
}

TEST_F(Irq, VBlankHeldInsideAHandlerWithoutSteppingEveryCycle) {
  psx_exceptions_set_in_exception_for_tests(true);
  for (int i = 0; i < 3 * 564480 / 1000 + 10; ++i) psx_advance_cycles(1000);
  psx_devices_mmio_sync();
  EXPECT_EQ(g_fake.gpu_ticks, 0u);
  EXPECT_EQ(interrupts_cycles_to_vblank(), 0u) << "a held VBlank reads as due";
  // Guest-visible timing is unchanged, but the loop moves to the next other
  // event instead of one cycle at a time.
  EXPECT_LT(device_steps(), 5000u);
  psx_exceptions_set_in_exception_for_tests(false);
  const uint64_t released = psx_get_cycle_count();
  psx_cyc_charge(1);  // the deadline sits on the next cycle while held
  EXPECT_EQ(g_fake.gpu_ticks, 3u) << "every VBlank of the hold, each with its own tick";
  // The service loop looks at VBlank first, at the cycle the devices had reached.
  EXPECT_EQ(fake_calls("gpu_vblank_tick").back(), "gpu_vblank_tick(" + std::to_string(released) + ")");
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), uint32_t(released + 1 - 3 * 564480));
}

TEST_F(Irq, MemoryCardTransferHoldsVBlankForAtMostTenFrames) {
  const uint32_t frame = 564480;
  g_fake.card_active = true;
  g_fake.sio_seq = 1;  // progress, seen by the service at cycle 0
  psx_advance_cycles(1);
  psx_devices_mmio_sync();
  for (int f = 0; f < 5; ++f) psx_advance_cycles(frame);
  psx_devices_mmio_sync();
  EXPECT_EQ(g_fake.gpu_ticks, 0u) << "port advanced 5 frames ago: held";
  for (int f = 0; f < 6; ++f) psx_advance_cycles(frame);
  psx_devices_mmio_sync();
  // Released exactly 10 frames after the progress: ten VBlanks at once, then
  // the eleventh on time.
  EXPECT_EQ(g_fake.gpu_ticks, 11u);
  const auto ticks = fake_calls("gpu_vblank_tick");
  EXPECT_EQ(ticks[0], "gpu_vblank_tick(" + std::to_string(10 * frame) + ")");
  EXPECT_EQ(ticks[9], ticks[0]);
  EXPECT_EQ(ticks[10], "gpu_vblank_tick(" + std::to_string(11 * frame) + ")");
  EXPECT_LT(device_steps(), 2000u);
}

TEST_F(Irq, CardHoldEndsWhenTheTransferCloses) {
  g_fake.card_active = true;
  g_fake.sio_seq = 7;
  psx_advance_cycles(564480 + 100);
  psx_devices_mmio_sync();
  EXPECT_EQ(g_fake.gpu_ticks, 0u);
  g_fake.card_active = false;
  psx_advance_cycles(1);
  psx_devices_mmio_sync();
  EXPECT_EQ(g_fake.gpu_ticks, 1u);
}

TEST_F(Irq, SampleEventsAreStepsOfTheirOwn) {
  static std::vector<uint64_t> pumps;
  pumps.clear();
  psx_set_midframe_audio_pump([] { pumps.push_back(psx_get_cycle_count()); });
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu) << "SPUCNT bit 6 clear";
  g_fake.spu_ctrl = 0x40;
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 768u);
  psx_advance_cycles(2400);
  psx_devices_mmio_sync();
  EXPECT_EQ(pumps, (std::vector<uint64_t>{768, 1536, 2304}));
}

TEST_F(Irq, NextEventCountsOnlyEnabledSources) {
  g_fake.cdrom_to_irq = 500;
  EXPECT_EQ(cycles_to_next_event(), 500u);
  i_mask = 1;
  psx_advance_cycles(564480 - 100);
  psx_devices_mmio_sync();
  EXPECT_EQ(cycles_to_next_event(), 100u);
  g_fake.cdrom_to_irq = 0xFFFFFFFFu;
  i_mask = 0;
  EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
}

TEST(VideoTiming, PalNtscAndForcedNtsc) {
  EXPECT_EQ(g_psx_vblank_cycles, 564480u);
  EXPECT_EQ(g_psx_hblank_cycles, 2146u);
  EXPECT_EQ(g_psx_lines_per_frame, 263u);
  setenv("PSX_FORCE_NTSC_TIMING", "1", 1);
  EXPECT_EQ(psx_video_timing_set_pal(1), 0) << "NTSC forced: nothing changes";
  EXPECT_EQ(g_psx_vblank_cycles, 564480u);
  EXPECT_EQ(psx_video_timing_force_ntsc(0), 1);
  EXPECT_EQ(g_psx_vblank_cycles, 677376u);
  EXPECT_EQ(g_psx_hblank_cycles, 2157u);
  EXPECT_EQ(g_psx_lines_per_frame, 314u);
  EXPECT_EQ(psx_video_timing_is_pal(), 1);
  EXPECT_EQ(psx_video_timing_force_ntsc(0), 0);
  const int gen = psx_video_timing_generation();
  EXPECT_EQ(psx_video_timing_force_ntsc(-1), 1) << "-1 reads the environment again";
  EXPECT_EQ(g_psx_vblank_cycles, 564480u);
  EXPECT_EQ(psx_video_timing_generation(), gen + 1);
  setenv("PSX_FORCE_NTSC_TIMING", "0", 1);
  EXPECT_EQ(psx_video_timing_force_ntsc(-1), 1);
  EXPECT_EQ(psx_video_timing_set_pal(0), 1);
  EXPECT_EQ(g_psx_vblank_cycles, 564480u);
}

}  // namespace

namespace {

// Runs a guest-time script and returns the cycles at which VBlanks were
// raised. VBlank is held inside a handler for a while, then behind a
// memory-card transfer whose port makes progress twice, stalls, and finally
// closes the transfer.
std::vector<std::string> run_hold_script(uint64_t card_close_at) {
  psx_cycles_reset_for_boot();
  interrupts_init();
  timers_init();
  g_fake = FakeNeighbours{};
  g_fake.record_advances = false;
  g_fake.sio_progress_at = {2'100'003, 2'700'011};
  g_fake.card_close_at = card_close_at;
  for (uint64_t t = 0; t < 10'000'000; t += 997) {
    const uint64_t now = psx_get_cycle_count();
    psx_exceptions_set_in_exception_for_tests(now >= 400'000 && now < 1'900'000);  // left by guest code
    if (now >= 2'000'000 && now < 2'000'997) g_fake.card_active = true;
    psx_advance_cycles(997);
  }
  psx_devices_mmio_sync();
  return fake_calls("gpu_vblank_tick");
}

TEST(VBlankHold, SameRaiseCyclesAsSteppingEveryCycle) {
  // The literal reading: a held VBlank reads 0, so the loop and the deadline
  // step one cycle at a time until it is raised.
  PsxDeviceOps literal = psx_device_ops_real;
  literal.vblank_distance = [](int) { return interrupts_cycles_to_vblank(); };
  // The card hold ends by the 10-frame rule, or earlier when the transfer closes.
  for (uint64_t close_at : {~0ull, 5'000'017ull}) {
    const std::vector<std::string> fast = run_hold_script(close_at);
    const uint64_t fast_steps = g_fake.sio_steps;
    psx_devices_set_ops(&literal);
    const std::vector<std::string> exact = run_hold_script(close_at);
    psx_devices_set_ops(nullptr);
    EXPECT_EQ(fast.size(), 17u);
    EXPECT_EQ(fast, exact);
    const std::string release =
        "gpu_vblank_tick(" + std::to_string(close_at == 5'000'017ull ? close_at : 2'700'011 + 10 * 564480) + ")";
    EXPECT_NE(std::find(fast.begin(), fast.end(), release), fast.end()) << "the card hold ends at " << release;
    EXPECT_LT(fast_steps * 100, g_fake.sio_steps) << fast_steps << " steps against " << g_fake.sio_steps;
  }
}

TEST(SampleEvents, OffWhenTheSettingIsZero) {
  setenv("PSX_SPU_SAMPLE_EVENTS", "0", 1);
  psx_set_midframe_audio_pump([] {});
  g_fake.spu_ctrl = 0x40;
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
}

}  // namespace
