// The render thread and its command ring with fake callbacks: record sizes
// and limits, the filler at the wrap, frames in flight, borrowing the
// context, stopping while held, acquire events and ticks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "render/gl/gl_rt_ring.h"

namespace {

struct Fake {
  std::atomic<int> owner{0};  // 1 main, 2 render, 0 nobody
  std::atomic<int> executed{0};
  std::atomic<int> gate{1};   // opcode 7 blocks while 0
  std::atomic<int> ticks{0};
  std::atomic<int> context_calls{0};
  std::vector<int> opcodes;   // written by the render thread only
  std::vector<uint32_t> sequences;
};
Fake* g = nullptr;

void exec(void*, const RtRecordHeader* h, const void*) {
  g->opcodes.push_back(h->opcode);
  g->sequences.push_back(h->sequence);
  if (h->opcode == 7)
    while (g->gate.load() == 0) std::this_thread::yield();
  if (h->opcode == 9) rt_tick_at(rt_now_ns());
  g->executed.fetch_add(1);
}

int context(void*, int on) {
  g->context_calls.fetch_add(1);
  if (on != 0) {
    // The context is never current on both threads.
    EXPECT_EQ(g->owner.load(), 0);
    g->owner.store(rt_on_render_thread() != 0 ? 2 : 1);
  } else {
    g->owner.store(0);
  }
  return 1;
}

// The ring's clock in these tests: it moves only when a test moves it.
std::atomic<uint64_t> g_now{1000};
uint64_t fake_now(void) { return g_now.load(); }
constexpr uint64_t kHour = 3600ull * 1000000000ull;

// The first tick asks for an earlier deadline from inside and returns a
// later one; the second asks for the next in an hour; later ones for none.
std::atomic<uint64_t> g_tick_now[3];
uint64_t tick(void*, uint64_t now) {
  const int n = g->ticks.fetch_add(1) + 1;
  if (n <= 3) g_tick_now[n - 1].store(now);
  if (n == 1) {
    rt_tick_at(1);  // earlier than what this tick returns: it wins
    return now + kHour;
  }
  if (n == 2) return now + kHour;
  return 0;
}

class Ring : public ::testing::Test {
 protected:
  void SetUp() override {
    g = &fake_;
    fake_.owner.store(1);  // the main thread has the context before start
    g_now.store(1000);
    rt_set_clock(fake_now);
  }
  void TearDown() override {
    rt_stop();
    rt_set_clock(nullptr);
    g = nullptr;
  }
  void start(int max_frames, bool with_tick = false) {
    RtConfig c{1048576, max_frames, exec, context, nullptr, with_tick ? tick : nullptr};
    ASSERT_EQ(rt_start(&c), 1);
  }
  static const RtRecordHeader* header(void* payload) { return static_cast<const RtRecordHeader*>(payload) - 1; }
  void put(int opcode, uint32_t payload) {
    void* p = rt_cmd_begin(opcode, 0, payload);
    ASSERT_NE(p, nullptr);
    rt_cmd_commit();
  }
  Fake fake_;
};

TEST(RingStart, RefusesBadConfigurations) {
  Fake f;
  g = &f;
  RtConfig c{1048576, 1, exec, context, nullptr, nullptr};
  EXPECT_EQ(rt_start(nullptr), 0);
  RtConfig bad = c;
  bad.ring_bytes = 524288;
  EXPECT_EQ(rt_start(&bad), 0);
  bad.ring_bytes = 1048576 + 4096;
  EXPECT_EQ(rt_start(&bad), 0);
  bad = c;
  bad.exec = nullptr;
  EXPECT_EQ(rt_start(&bad), 0);
  bad = c;
  bad.context = nullptr;
  EXPECT_EQ(rt_start(&bad), 0);
  EXPECT_EQ(f.context_calls.load(), 0);
  EXPECT_EQ(rt_cmd_begin(1, 0, 0), nullptr);  // not running
  g = nullptr;
}

TEST_F(Ring, RecordSizesAndLimits) {
  start(8);
  const struct {
    uint32_t payload, size;
  } cases[] = {{0, 16}, {1, 32}, {16, 32}, {17, 48}, {524272, 524288}};
  for (const auto& c : cases) {
    void* p = rt_cmd_begin(3, 0x12, c.payload);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(header(p)->size, c.size);
    EXPECT_EQ(header(p)->payload, c.payload);
    EXPECT_EQ(header(p)->flags, 0x12);
    EXPECT_EQ(rt_cmd_begin(3, 0, 0), nullptr);  // one record open at a time
    rt_cmd_commit();
  }
  EXPECT_EQ(rt_cmd_begin(0, 0, 0), nullptr);
  EXPECT_EQ(rt_cmd_begin(3, 0, 524273), nullptr);  // one byte past half the ring
  rt_drain();
  RtStats st{};
  rt_get_stats(&st);
  EXPECT_EQ(st.oversize, 1u);
  EXPECT_EQ(st.records, 5u);
  EXPECT_EQ(st.bytes, 16u + 32 + 32 + 48 + 524288);
  EXPECT_EQ(fake_.executed.load(), 5);
}

TEST_F(Ring, FillerAtTheWrapIsSkipped) {
  start(8);
  void* first = rt_cmd_begin(1, 0, 409600 - 16);
  ASSERT_NE(first, nullptr);
  rt_cmd_commit();
  put(2, 409600 - 16);
  void* third = rt_cmd_begin(3, 0, 409600 - 16);  // 819,200 + 409,600 passes the end
  ASSERT_EQ(third, first);                          // starts at position 0
  rt_cmd_commit();
  rt_drain();
  EXPECT_EQ(fake_.opcodes, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(fake_.sequences, (std::vector<uint32_t>{1, 2, 3}));
  RtStats st{};
  rt_get_stats(&st);
  EXPECT_EQ(st.records, 3u);
}

TEST_F(Ring, OneFrameInFlightHoldsTheProducer) {
  start(1);
  EXPECT_EQ(rt_frames_ahead(), 0);
  fake_.gate.store(0);
  put(7, 0);      // the render thread blocks in it
  rt_frame_end();  // one frame in flight: returns
  std::atomic<int> returned{0};
  std::thread producer([&] {
    rt_frame_end();
    returned.store(1);
  });
  RtStats st{};
  do {
    std::this_thread::yield();
    rt_get_stats(&st);
  } while (st.frame_waits == 0);
  EXPECT_EQ(returned.load(), 0);  // frame 1's marker has not run
  fake_.gate.store(1);
  producer.join();
  EXPECT_EQ(returned.load(), 1);
  rt_get_stats(&st);
  EXPECT_GE(st.frames_consumed, 1u);
  EXPECT_EQ(st.frame_waits, 1u);
  EXPECT_GE(rt_backpressure_events(), 1u);
}

TEST_F(Ring, AcquireDrainsThenParksAndReleaseHandsBack) {
  start(8);
  // Read once: the render thread may take the context between two reads.
  const int owner = fake_.owner.load();
  EXPECT_TRUE(owner == 2 || owner == 0) << owner;
  for (int i = 0; i < 100; ++i) put(4, 64);
  rt_acquire("readback");
  EXPECT_EQ(fake_.executed.load(), 100);
  EXPECT_EQ(fake_.owner.load(), 1);
  EXPECT_EQ(rt_held(), 1);
  // While held a frame is produced and consumed at once and drain returns.
  rt_frame_end();
  rt_drain();
  EXPECT_EQ(rt_frames_ahead(), 0);
  rt_release();
  EXPECT_EQ(rt_held(), 0);
  put(4, 0);
  rt_drain();
  EXPECT_EQ(fake_.owner.load(), 2);
  RtAcquireEvent ev[4];
  ASSERT_EQ(rt_acquire_events(ev, 4), 1);
  EXPECT_STREQ(ev[0].reason, "readback");
  rt_acquire(nullptr);
  ASSERT_EQ(rt_acquire_events(ev, 4), 2);
  EXPECT_STREQ(ev[0].reason, "?");
  rt_release();
}

TEST_F(Ring, StopWhileHeldKeepsTheContextOnTheMainThread) {
  start(2);
  put(4, 0);
  rt_acquire("stop");
  rt_stop();
  EXPECT_EQ(rt_running(), 0);
  EXPECT_EQ(rt_held(), 0);
  EXPECT_EQ(fake_.owner.load(), 1);
}

TEST_F(Ring, StopWhileRunningExecutesEverythingFirst) {
  start(8);
  for (int i = 0; i < 500; ++i) put(5, 100);
  rt_frame_end();
  rt_stop();
  EXPECT_EQ(fake_.executed.load(), 500);
  EXPECT_EQ(fake_.owner.load(), 1);
}

TEST_F(Ring, AcquireEventsNewestFirst) {
  start(8);
  for (int i = 0; i < 100; ++i) {
    rt_acquire(i % 2 == 0 ? "even" : "odd");
    rt_release();
  }
  RtAcquireEvent ev[100];
  ASSERT_EQ(rt_acquire_events(ev, 16), 16);
  EXPECT_STREQ(ev[0].reason, "odd");
  EXPECT_STREQ(ev[1].reason, "even");
  EXPECT_EQ(rt_acquire_events(ev, 100), 64);
  EXPECT_EQ(rt_acquire_events(ev, 0), 0);
}

// Ticks on the ring's clock: a deadline that has passed runs at the next
// check, an earlier deadline set from inside a tick wins over the later one
// it returns, and a deadline still ahead waits, through wake-ups, until the
// clock reaches it. The tick is checked before every record, so a record
// behind the one that moves the deadline (or behind the clock's move) makes
// the check happen before the frame end the drain waits for.
TEST_F(Ring, TickDeadlinesFollowTheRingClock) {
  start(8, true);
  put(9, 0);  // sets a deadline of now: already passed
  put(4, 0);
  // A few records do not wake a render thread that already sleeps; the
  // frame end hands them over, as a frame does.
  rt_frame_end();
  rt_drain();
  EXPECT_EQ(fake_.ticks.load(), 2);
  EXPECT_EQ(g_tick_now[0].load(), 1000u);
  EXPECT_EQ(g_tick_now[1].load(), 1000u);
  // The second tick's deadline is an hour ahead: a frame wakes the thread,
  // the tick does not run.
  g_now.store(1000 + kHour - 1);
  put(4, 0);
  rt_frame_end();
  rt_drain();
  EXPECT_EQ(fake_.ticks.load(), 2);
  g_now.store(1000 + kHour);
  put(4, 0);
  rt_frame_end();
  rt_drain();
  EXPECT_EQ(fake_.ticks.load(), 3);
  EXPECT_EQ(g_tick_now[2].load(), 1000 + kHour);
}

}  // namespace
