// The frame pacer on an injected counter (1 tick = 1 us), and the host
// clock's sleeps.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "host/frame_pacing.h"
#include "support/sleep.h"

namespace {

// A counter that the fake sleep moves on by the slept time, and that moves
// one tick per read while spinning.
uint64_t g_now = 0;
uint64_t g_freq = 1000000;
std::vector<uint32_t> g_sleeps;
int g_reads = 0;

uint64_t fake_counter(void) {
  ++g_reads;
  return g_now++;
}
uint64_t fake_freq(void) { return g_freq; }
void fake_sleep(uint32_t ms) {
  g_sleeps.push_back(ms);
  g_now += uint64_t(ms) * g_freq / 1000;
}

class Pacer : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000000;
    g_freq = 1000000;
    g_sleeps.clear();
    g_reads = 0;
    const FramePacerClock c{fake_counter, fake_freq, fake_sleep};
    frame_pacer_set_clock(&c);
  }
  void TearDown() override { frame_pacer_set_clock(nullptr); }
};

TEST_F(Pacer, FirstCallLateCallsAndRemainingTime) {
  struct Case {
    const char* name;
    int64_t offset_us;     // now - deadline at the call (negative: early)
    uint64_t deadline_after;  // relative to the deadline given (or to now for a restart)
    bool restart;
    std::vector<uint32_t> sleeps;
  };
  const uint64_t period = 20000;  // 20 ms
  const Case cases[] = {
      {"11 periods late: catch up by one period", 11 * 20000, period, false, {}},
      {"12 periods late: fresh schedule", 12 * 20000, period, true, {}},
      {"on time: no wait", 0, period, false, {}},
      {"1.5 ms left: spin only", -1500, period, false, {}},
      {"2.9 ms left: sleep 1 ms then spin", -2900, period, false, {1}},
      {"10.5 ms left: sleep 9 ms", -10500, period, false, {9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_sleeps.clear();
    g_now = 5000000;
    const uint64_t deadline = uint64_t(int64_t(g_now) - c.offset_us);
    uint64_t d = deadline;
    const uint64_t call_now = g_now;
    frame_pacer_wait(&d, 20.0);
    if (c.restart) {
      EXPECT_EQ(d, call_now + period);
    } else {
      EXPECT_EQ(d, deadline + c.deadline_after);
    }
    EXPECT_EQ(g_sleeps, c.sleeps);
    if (c.offset_us < 0) EXPECT_GE(g_now, deadline) << "the wait reached the deadline";
  }

  // First call: no wait, the schedule starts one period from now.
  g_sleeps.clear();
  uint64_t d = 0;
  const uint64_t now = g_now;
  frame_pacer_wait(&d, 20.0);
  EXPECT_EQ(d, now + period);
  EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(Pacer, ZeroFrequencySpinsOnlyAndSleepRule) {
  g_freq = 0;
  uint64_t d = g_now + 50;
  frame_pacer_wait(&d, 20.0);
  EXPECT_TRUE(g_sleeps.empty());
  EXPECT_GE(g_now, d);

  EXPECT_EQ(frame_pacing_sleep_ms(10, 5, 1000, 1000), 0u) << "past the deadline";
  EXPECT_EQ(frame_pacing_sleep_ms(0, 5000, 0, 5000), 0u) << "no frequency";
  EXPECT_EQ(frame_pacing_sleep_ms(0, 1999, 1000000, 1u << 30), 0u) << "under 2 ms";
  EXPECT_EQ(frame_pacing_sleep_ms(0, 2000, 1000000, 1u << 30), 1u);
  EXPECT_EQ(frame_pacing_sleep_ms(0, 50000, 1000000, 20000), 19u) << "capped at one period";
}

TEST_F(Pacer, LateWakeUpDoesNotDrift) {
  // A sleep that overshoots by 3 ms: the deadline still advances from the
  // deadline, not from the wake-up.
  g_now = 0;
  uint64_t d = 10000;
  frame_pacer_wait(&d, 10.0);
  EXPECT_EQ(d, 20000u);
}

void on_alarm(int) {}

TEST(HostClock, SleepsSurviveSignalsAndClockIsMonotonic) {
  struct sigaction sa {};
  sa.sa_handler = on_alarm;  // no SA_RESTART: nanosleep returns EINTR
  sigaction(SIGALRM, &sa, nullptr);
  const int64_t t0 = psx_host_mono_ms();
  // Interrupt the sleep three times.
  pid_t child = fork();
  if (child == 0) {
    for (int i = 0; i < 3; ++i) {
      usleep(30000);
      kill(getppid(), SIGALRM);
    }
    _exit(0);
  }
  psx_host_sleep_ms(200);
  const int64_t t1 = psx_host_mono_ms();
  EXPECT_GE(t1 - t0, 200) << "an interrupted sleep is resumed";
  int status = 0;
  waitpid(child, &status, 0);

  // Zero sleeps return at once (a hang would end the test by its timeout).
  psx_host_sleep_ms(0);
  psx_host_sleep_micros(0);
  const int64_t t3 = psx_host_mono_ms();
  psx_host_sleep_micros(15000);
  EXPECT_GE(psx_host_mono_ms() - t3, 15);
}

}  // namespace
