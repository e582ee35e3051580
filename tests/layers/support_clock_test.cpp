// The frame counter's one owner (advance, restore, read, the pointer its
// pointer readers keep) and the one monotonic clock: ms and ns agree, the
// SDL adapter's ticks and performance counter are that clock, and each
// clock seam that a test can read back uses a fake while one is set and the
// support clock again once it is cleared with null.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "diag/phase_sampler.h"
#include "host/frame_pacing.h"
#include "host/host_osd.h"
#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_screens.h"
#include "render/gl/gl_rt_ring.h"
#include "support/clock.h"
#include "support/frame_count.h"

namespace {

TEST(LayersFrameCount, AdvanceAddsOneAndRestorePutsAValueBack) {
  frame_count_restore(0);
  EXPECT_EQ(frame_count(), 0u);
  frame_count_advance();
  frame_count_advance();
  EXPECT_EQ(frame_count(), 2u);
  // A snapshot's value, beyond 32 bits: the count is 64-bit and kept whole.
  frame_count_restore(0x1'0000'0005ull);
  EXPECT_EQ(frame_count(), 0x1'0000'0005ull);
  frame_count_advance();
  EXPECT_EQ(frame_count(), 0x1'0000'0006ull);
  // The readers that keep a pointer see every later change.
  const uint64_t* source = frame_count_source();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(*source, 0x1'0000'0006ull);
  frame_count_restore(41);
  EXPECT_EQ(*source, 41u);
  frame_count_restore(UINT64_MAX);
  frame_count_advance();
  EXPECT_EQ(frame_count(), 0u) << "wraps as the unsigned counter always did";
}

TEST(LayersClock, MonotonicAndMillisecondsAgreeWithNanoseconds) {
  EXPECT_EQ(support_clock_frequency(), 1000000000u);
  EXPECT_EQ(kSupportClockFrequency, 1000000000u);
  uint64_t last = support_clock_ns();
  for (int i = 0; i < 1000; ++i) {
    const uint64_t ns1 = support_clock_ns();
    const uint64_t ms = support_clock_ms();
    const uint64_t ns2 = support_clock_ns();
    ASSERT_LE(last, ns1);
    ASSERT_LE(ns1, ns2);
    ASSERT_LE(ns1 / 1000000u, ms);
    ASSERT_LE(ms, ns2 / 1000000u);
    last = ns2;
  }
}

TEST(LayersClock, TheAdapterTicksAreTheSupportClock) {
  const uint64_t ns1 = support_clock_ns();
  const uint64_t ticks_ns = sdl::GetTicksNS();
  const uint64_t ticks_ms = sdl::GetTicks();
  const uint64_t counter = sdl::GetPerformanceCounter();
  const uint64_t ns2 = support_clock_ns();
  EXPECT_LE(ns1, ticks_ns);
  EXPECT_LE(ticks_ns, ns2);
  EXPECT_LE(ns1 / 1000000u, ticks_ms);
  EXPECT_LE(ticks_ms, ns2 / 1000000u);
  // The performance counter is the same clock in nanoseconds.
  EXPECT_EQ(sdl::GetPerformanceFrequency(), kSupportClockFrequency);
  EXPECT_LE(ticks_ns, counter);
  EXPECT_LE(counter, ns2);
}

// One clock seam: installs a fake (true) or null (false), and reads the time
// the seam then uses, in the seam's own unit.
struct Seam {
  const char* name;
  bool nanoseconds;
  std::function<void(bool fake)> set;
  std::function<uint64_t()> read;
};

constexpr uint64_t kFakeTime = 123456789u;
constexpr uint32_t kVolumeMs = 1000;

uint64_t fake_u64(void) { return kFakeTime; }
uint64_t fake_u64_cpp() { return kFakeTime; }
uint32_t fake_u32(void) { return uint32_t(kFakeTime); }

// The pacer's deadline when none is scheduled: its clock's now plus one
// period (1 s, which both clocks below count in nanoseconds).
uint64_t pacer_now(void) {
  uint64_t deadline = 0;
  frame_pacer_wait(&deadline, 1000.0);
  return deadline - 1000000000u;
}
uint64_t pacer_fake_frequency(void) { return 1000000000u; }
void pacer_fake_sleep(uint32_t) {}
const FramePacerClock kFakePacer = {fake_u64, pacer_fake_frequency, pacer_fake_sleep};

const Seam kSeams[] = {
    {"phase_sampler", false, [](bool f) { phase_sampler_set_clock(f ? fake_u64 : nullptr); },
     [] { return phase_sampler_now_ms(); }},
    {"rt_ring", true, [](bool f) { rt_set_clock(f ? fake_u64 : nullptr); }, [] { return rt_now_ns(); }},
    {"screens", false, [](bool f) { kr::screens_set_clock(f ? fake_u64_cpp : nullptr); },
     [] { return kr::screens_ticks(); }},
    // The volume bar ends duration_ms after the OSD's now.
    {"host_osd", false, [](bool f) { host_osd_set_clock(f ? fake_u32 : nullptr); },
     [] { return uint64_t(host_osd_show_volume(50, kVolumeMs) - kVolumeMs); }},
    {"frame_pacer", true, [](bool f) { frame_pacer_set_clock(f ? &kFakePacer : nullptr); }, pacer_now},
};

TEST(LayersClockSeams, AFakeIsUsedWhileSetAndNullFallsBackToTheSupportClock) {
  for (const Seam& s : kSeams) {
    SCOPED_TRACE(s.name);
    s.set(true);
    EXPECT_EQ(s.read(), kFakeTime) << "the fake clock";
    s.set(false);
    const uint64_t before = s.nanoseconds ? support_clock_ns() : support_clock_ms();
    const uint64_t seen = s.read();
    const uint64_t after = s.nanoseconds ? support_clock_ns() : support_clock_ms();
    EXPECT_LE(before, seen);
    EXPECT_LE(seen, after);
  }
  host_osd_reset();
}

}  // namespace
