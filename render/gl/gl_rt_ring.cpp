// Render thread and command ring (see gl_rt_ring.h).
//
// Head (bytes published) is written only by the producer and tail (bytes
// consumed) only by the consumer, each with a sequentially consistent store
// that publishes the bytes written before it. A sleeper sets its flag under
// the mutex and re-tests its condition there before waiting; a waker first
// publishes its change, then tests the flag and broadcasts under the mutex,
// so no wake-up is lost. Durations and tick deadlines come from the ring's
// clock (the support clock unless a test set another); the timed sleep waits
// on CLOCK_MONOTONIC for as long as that clock says is left. Statistics that
// other threads read are relaxed atomics.
#include "render/gl/gl_rt_ring.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "support/clock.h"

namespace {

using Counter = std::atomic<uint64_t>;

// The producer's open record, wake counters and sequence number are plain fields because one
// thread alone uses them; whatever both threads touch is atomic or under the mutex. parked says
// that the render thread has let go of the context, held that the main thread has taken it.
struct RtState {
  uint8_t* buffer = nullptr;
  uint64_t size = 0, mask = 0;
  int32_t max_frames = 1;
  void (*exec)(void*, const RtRecordHeader*, const void*) = nullptr;
  int (*context)(void*, int) = nullptr;
  void* user = nullptr;
  uint64_t (*tick)(void*, uint64_t) = nullptr;
  uint64_t tick_at = 0;  // render thread only
  std::atomic<uint64_t> head{0}, tail{0};
  std::atomic<uint64_t> frames_produced{0}, frames_consumed{0};
  std::atomic<int> render_sleeping{0}, main_waiting{0}, running{0}, parked{0}, held{0};
  pthread_mutex_t mutex;
  pthread_cond_t work, progress;
  int acquire_requested = 0, stop_requested = 0;  // under the mutex
  uint64_t open_pos = 0, open_size = 0;
  int record_open = 0;
  uint64_t since_wake_bytes = 0, since_wake_records = 0;
  uint32_t sequence = 0;
  // Statistics.
  Counter records{0}, bytes{0}, acquires{0}, releases{0}, oversize{0}, frame_waits{0}, ring_full_waits{0},
      frame_wait_ns{0}, ring_full_wait_ns{0}, acquire_ns{0}, busy_ns{0}, idle_ns{0}, high_water{0},
      backpressure{0};
  // The last 64 acquires, stored at event_count modulo 64, so a newer one replaces the oldest.
  RtAcquireEvent events[64];
  std::atomic<uint64_t> event_count{0};
  pthread_t thread;
};

RtState s_rt;
// Set to 1 inside render_main() alone, so each thread can tell which one it is without a lock.
thread_local int t_render = 0;

uint64_t monotonic_ns(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
// Atomic because a clock can be set on one thread while the other is reading the time.
std::atomic<uint64_t (*)(void)> s_clock{support_clock_ns};

void add(Counter& c, uint64_t v) { c.fetch_add(v, std::memory_order_relaxed); }
uint64_t get(const Counter& c) { return c.load(std::memory_order_relaxed); }

void init_sync(void) {
  pthread_mutex_init(&s_rt.mutex, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // The timed sleep in render_main() builds its deadline from CLOCK_MONOTONIC. With the default
  // attribute the wait would compare that deadline with the wall clock.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&s_rt.work, &attr);
  pthread_cond_init(&s_rt.progress, &attr);
  pthread_condattr_destroy(&attr);
}

void destroy_sync(void) {
  pthread_cond_destroy(&s_rt.work);
  pthread_cond_destroy(&s_rt.progress);
  pthread_mutex_destroy(&s_rt.mutex);
}

// Wakes the render thread when it sleeps.
void wake_render(void) {
  // Reset even when the render thread is awake, so the batch limits in rt_cmd_commit() count from
  // the last call and not from the last real wake-up.
  s_rt.since_wake_bytes = s_rt.since_wake_records = 0;
  if (s_rt.render_sleeping.load() != 0) {
    pthread_mutex_lock(&s_rt.mutex);
    pthread_cond_broadcast(&s_rt.work);
    pthread_mutex_unlock(&s_rt.mutex);
  }
}

// Blocks the main thread until `ready` holds, the render thread woken first.
template <typename Ready>
void main_wait(Ready ready) {
  // The render thread may be asleep with records below the batch limit still unread. Without this
  // wake-up both threads could wait for each other.
  wake_render();
  pthread_mutex_lock(&s_rt.mutex);
  s_rt.main_waiting.exchange(1);
  while (!ready()) pthread_cond_wait(&s_rt.progress, &s_rt.mutex);
  s_rt.main_waiting.exchange(0);
  pthread_mutex_unlock(&s_rt.mutex);
}

void notify_main(void) {
  if (s_rt.main_waiting.load() != 0) {
    pthread_mutex_lock(&s_rt.mutex);
    pthread_cond_broadcast(&s_rt.progress);
    pthread_mutex_unlock(&s_rt.mutex);
  }
}

void run_tick(void) {
  if (s_rt.tick == nullptr || s_rt.tick_at == 0) return;
  const uint64_t now = rt_now_ns();
  if (now < s_rt.tick_at) return;
  // Cleared before the call so that a deadline set through rt_tick_at() inside the tick can be
  // told from the expired one. If the tick sets 300 and returns 500, 300 stands; a return of 0
  // adds no deadline.
  s_rt.tick_at = 0;
  const uint64_t next = s_rt.tick(s_rt.user, now);
  // A deadline set from inside the tick stands when it is earlier.
  if (next != 0 && (s_rt.tick_at == 0 || next < s_rt.tick_at)) s_rt.tick_at = next;
  add(s_rt.busy_ns, rt_now_ns() - now);
}

void* render_main(void*) {
  t_render = 1;
  s_rt.context(s_rt.user, 1);
  bool bound = true;
  uint64_t tail = s_rt.tail.load();
  for (;;) {
    run_tick();
    // The record is executed before tail moves past it, so its payload stays in place while in
    // use, and a producer that sees the new tail knows that the work is done. Opcode 0 is reserved
    // for the ring: with the frame flag it counts a finished frame, without it the record is
    // filler to skip.
    if (s_rt.head.load() != tail) {
      const uint64_t t0 = rt_now_ns();
      const auto* h = reinterpret_cast<const RtRecordHeader*>(s_rt.buffer + (tail & s_rt.mask));
      const uint32_t size = h->size;
      if (h->opcode != 0)
        s_rt.exec(s_rt.user, h, h + 1);
      else if ((h->flags & kRtFrameEndFlag) != 0)
        s_rt.frames_consumed.fetch_add(1);
      tail += size;
      s_rt.tail.store(tail);
      add(s_rt.busy_ns, rt_now_ns() - t0);
      notify_main();
      continue;
    }
    bool moved = false;
    // Spins briefly before sleeping, so that a short gap between two records does not cost a sleep
    // and a wake-up.
    for (int i = 0; i < 4096; ++i) {
      if (s_rt.head.load(std::memory_order_relaxed) != tail) {
        moved = true;
        break;
      }
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (moved) continue;
    const uint64_t idle0 = rt_now_ns();
    pthread_mutex_lock(&s_rt.mutex);
    s_rt.render_sleeping.exchange(1);
    while (s_rt.head.load() == tail && s_rt.stop_requested == 0 && s_rt.acquire_requested == 0) {
      if (s_rt.tick != nullptr && s_rt.tick_at != 0) {
        const uint64_t now = rt_now_ns();
        if (now >= s_rt.tick_at) break;
        // Only the time left comes from the ring's clock. With a deadline of 5000000 and a clock
        // of 3000000, the sleep ends 2 ms after the present monotonic time.
        const uint64_t until = monotonic_ns() + (s_rt.tick_at - now);
        timespec ts;
        ts.tv_sec = static_cast<time_t>(until / 1000000000ull);
        ts.tv_nsec = static_cast<long>(until % 1000000000ull);
        pthread_cond_timedwait(&s_rt.work, &s_rt.mutex, &ts);
      } else {
        pthread_cond_wait(&s_rt.work, &s_rt.mutex);
      }
    }
    s_rt.render_sleeping.exchange(0);
    // The thread parks only with an empty queue. The context is released before parked is
    // announced, since the main thread binds it as soon as it sees that flag.
    if (s_rt.acquire_requested != 0 && s_rt.head.load() == tail) {
      pthread_mutex_unlock(&s_rt.mutex);
      s_rt.context(s_rt.user, 0);
      bound = false;
      pthread_mutex_lock(&s_rt.mutex);
      s_rt.parked.exchange(1);
      pthread_cond_broadcast(&s_rt.progress);
      while (s_rt.acquire_requested != 0 && s_rt.stop_requested == 0) pthread_cond_wait(&s_rt.work, &s_rt.mutex);
      // Cleared under the same lock as the loop's last test. A new acquire therefore finds either
      // a thread that is still parked or a 0 that makes it wait.
      s_rt.parked.exchange(0);
      if (s_rt.stop_requested == 0) {
        pthread_mutex_unlock(&s_rt.mutex);
        s_rt.context(s_rt.user, 1);
        bound = true;
        pthread_mutex_lock(&s_rt.mutex);
      }
    }
    const bool stop = s_rt.stop_requested != 0;
    pthread_mutex_unlock(&s_rt.mutex);
    add(s_rt.idle_ns, rt_now_ns() - idle0);
    // A stop ends the loop only with the queue empty; otherwise the next round carries on with the
    // records that are left.
    if (stop && s_rt.head.load() == tail) break;
  }
  // A thread stopped while parked has already given up the context, so it must not release it a
  // second time.
  if (bound) s_rt.context(s_rt.user, 0);
  t_render = 0;
  return nullptr;
}

// Called while no render thread runs, which is why plain resets without the mutex are enough.
void clear_state(void) {
  s_rt.tick_at = 0;
  s_rt.head.store(0);
  s_rt.tail.store(0);
  s_rt.frames_produced.store(0);
  s_rt.frames_consumed.store(0);
  s_rt.render_sleeping.store(0);
  s_rt.main_waiting.store(0);
  s_rt.parked.store(0);
  s_rt.held.store(0);
  s_rt.acquire_requested = s_rt.stop_requested = 0;
  s_rt.open_pos = s_rt.open_size = 0;
  s_rt.record_open = 0;
  s_rt.since_wake_bytes = s_rt.since_wake_records = 0;
  s_rt.sequence = 0;
  for (Counter* c : {&s_rt.records, &s_rt.bytes, &s_rt.acquires, &s_rt.releases, &s_rt.oversize, &s_rt.frame_waits,
                     &s_rt.ring_full_waits, &s_rt.frame_wait_ns, &s_rt.ring_full_wait_ns, &s_rt.acquire_ns,
                     &s_rt.busy_ns, &s_rt.idle_ns, &s_rt.high_water, &s_rt.backpressure})
    c->store(0);
  std::memset(s_rt.events, 0, sizeof s_rt.events);
  s_rt.event_count.store(0);
}

}  // namespace

uint64_t rt_now_ns(void) { return s_clock.load(std::memory_order_relaxed)(); }

void rt_set_clock(uint64_t (*now_ns)(void)) {
  s_clock.store(now_ns != nullptr ? now_ns : support_clock_ns, std::memory_order_relaxed);
}

int rt_start(const RtConfig* c) {
  // The size must be a power of two of at least 1 MiB, so that a position can be reduced with size
  // - 1 as a mask. It also makes the size a multiple of the 64-byte alignment that aligned_alloc
  // is given.
  if (c == nullptr || s_rt.running.load() != 0 || c->exec == nullptr || c->context == nullptr ||
      c->ring_bytes < 1048576ull || (c->ring_bytes & (c->ring_bytes - 1)) != 0)
    return 0;
  auto* buf = static_cast<uint8_t*>(std::aligned_alloc(64, c->ring_bytes));
  if (buf == nullptr) return 0;
  clear_state();
  s_rt.buffer = buf;
  s_rt.size = c->ring_bytes;
  s_rt.mask = c->ring_bytes - 1;
  s_rt.max_frames = c->max_frames < 2 ? 1 : c->max_frames;
  s_rt.exec = c->exec;
  s_rt.context = c->context;
  s_rt.user = c->user;
  s_rt.tick = c->tick;
  init_sync();
  // The caller lets go of the context before the thread exists, because the thread's first step is
  // to bind it. If the thread cannot be created, the caller takes it back.
  s_rt.context(s_rt.user, 0);
  s_rt.running.exchange(1);
  if (pthread_create(&s_rt.thread, nullptr, render_main, nullptr) != 0) {
    s_rt.running.exchange(0);
    s_rt.context(s_rt.user, 1);
    destroy_sync();
    std::free(s_rt.buffer);
    s_rt.buffer = nullptr;
    return 0;
  }
  return 1;
}

void rt_stop(void) {
  if (s_rt.running.load() == 0) return;
  // A thread parked by an acquire has drained its queue and left the
  // context with the caller; a running one finishes its queue first, and
  // the context comes back to the caller once it has ended.
  const bool held = s_rt.held.load() != 0;
  // held is read once at the start, since it is cleared further down and still decides at the end
  // whether the context has to be bound again.
  if (!held) rt_drain();
  pthread_mutex_lock(&s_rt.mutex);
  s_rt.acquire_requested = 0;
  s_rt.stop_requested = 1;
  pthread_cond_broadcast(&s_rt.work);
  pthread_mutex_unlock(&s_rt.mutex);
  pthread_join(s_rt.thread, nullptr);
  s_rt.running.exchange(0);
  s_rt.held.exchange(0);
  if (!held) s_rt.context(s_rt.user, 1);
  destroy_sync();
  std::free(s_rt.buffer);
  s_rt.buffer = nullptr;
}

void* rt_cmd_begin(int opcode, int flags, uint32_t payload_bytes) {
  if (opcode == 0 || s_rt.running.load() == 0 || s_rt.record_open != 0) return nullptr;
  // Adds the 16-byte header and rounds up to a multiple of 16: 20 payload bytes give 48. All sizes
  // being such multiples, any gap at the end of the ring has room for a header.
  const uint64_t size = (static_cast<uint64_t>(payload_bytes) + 31) & ~15ull;
  // With no record above half the ring, a record and the filler before it together stay below the
  // ring's size, so waiting for space always comes to an end.
  if (size > s_rt.size / 2) {
    add(s_rt.oversize, 1);
    return nullptr;
  }
  const uint64_t head = s_rt.head.load(std::memory_order_relaxed);
  const uint64_t pos = head & s_rt.mask;
  // A record is not split across the end. In a ring of 1048576 bytes, a record of 96 at position
  // 1048512 would overrun, so 64 bytes become filler and the record starts at 0.
  const uint64_t filler = pos + size > s_rt.size ? s_rt.size - pos : 0;
  const uint64_t need = head + filler + size;
  if (need - s_rt.tail.load() > s_rt.size) {
    const uint64_t t0 = rt_now_ns();
    add(s_rt.ring_full_waits, 1);
    if (need - s_rt.tail.load() > s_rt.size) main_wait([need] { return need - s_rt.tail.load() <= s_rt.size; });
    add(s_rt.ring_full_wait_ns, rt_now_ns() - t0);
    add(s_rt.backpressure, 1);
  }
  if (filler != 0) {
    auto* f = reinterpret_cast<RtRecordHeader*>(s_rt.buffer + pos);
    *f = RtRecordHeader{static_cast<uint32_t>(filler), 0, 0, 0, 0};
  }
  const uint64_t at = head + filler;
  // Head is not moved yet, so the consumer sees neither the filler nor this record until
  // rt_cmd_commit() publishes both with one store.
  auto* h = reinterpret_cast<RtRecordHeader*>(s_rt.buffer + (at & s_rt.mask));
  *h = RtRecordHeader{static_cast<uint32_t>(size), static_cast<uint16_t>(opcode), static_cast<uint16_t>(flags),
                      payload_bytes, ++s_rt.sequence};
  s_rt.open_pos = at;
  s_rt.open_size = size;
  s_rt.record_open = 1;
  return h + 1;
}

void rt_cmd_commit(void) {
  if (s_rt.record_open == 0) return;
  s_rt.record_open = 0;
  const uint64_t head = s_rt.open_pos + s_rt.open_size;
  s_rt.head.store(head);
  add(s_rt.records, 1);
  add(s_rt.bytes, s_rt.open_size);
  const uint64_t used = head - s_rt.tail.load();
  // Only the producer writes this maximum, so a separate load and store is enough.
  if (used > get(s_rt.high_water)) s_rt.high_water.store(used, std::memory_order_relaxed);
  s_rt.since_wake_bytes += s_rt.open_size;
  s_rt.since_wake_records += 1;
  // Waking in batches of 128 KiB or 256 records saves a lock and a wake-up for each record.
  // Smaller batches are picked up at the next frame end or wait.
  if (s_rt.since_wake_bytes >= 131072 || s_rt.since_wake_records >= 256) wake_render();
}

void rt_frame_end(void) {
  if (s_rt.running.load() == 0) return;
  s_rt.frames_produced.fetch_add(1);
  if (s_rt.held.load() != 0) {
    // While the main thread holds the context it has drawn the frame itself, so the frame counts
    // as finished at once and the difference between the counters is unchanged.
    s_rt.frames_consumed.fetch_add(1);
    return;
  }
  const uint64_t head = s_rt.head.load(std::memory_order_relaxed);
  if (head + 16 - s_rt.tail.load() > s_rt.size)
    main_wait([head] { return head + 16 - s_rt.tail.load() <= s_rt.size; });
  // Needs no filler: positions are multiples of 16, so the 16 bytes fit before the end of the
  // ring.
  auto* h = reinterpret_cast<RtRecordHeader*>(s_rt.buffer + (head & s_rt.mask));
  *h = RtRecordHeader{16, 0, kRtFrameEndFlag, 0, ++s_rt.sequence};
  s_rt.head.store(head + 16);
  wake_render();
  const auto over = [] {
    return s_rt.frames_produced.load() - s_rt.frames_consumed.load() > static_cast<uint64_t>(s_rt.max_frames);
  };
  // Limits how far the main thread runs ahead. With a limit of 1, 5 frames produced and 3 consumed
  // make it wait until the fourth is consumed.
  if (over()) {
    const uint64_t t0 = rt_now_ns();
    add(s_rt.frame_waits, 1);
    main_wait([&over] { return !over(); });
    add(s_rt.frame_wait_ns, rt_now_ns() - t0);
    add(s_rt.backpressure, 1);
  }
}

void rt_drain(void) {
  if (s_rt.running.load() == 0 || s_rt.held.load() != 0) return;
  // Main-thread call: the target is its own last published head, so an open record that is not yet
  // committed is not waited for.
  const uint64_t target = s_rt.head.load(std::memory_order_relaxed);
  if (s_rt.tail.load() == target) return;
  main_wait([target] { return s_rt.tail.load() == target; });
}

void rt_acquire(const char* reason) {
  if (s_rt.running.load() == 0 || s_rt.held.load() != 0) return;
  const uint64_t t0 = rt_now_ns();
  // Everything recorded so far is executed before the context changes hands, so direct calls that
  // follow see its results.
  rt_drain();
  pthread_mutex_lock(&s_rt.mutex);
  s_rt.acquire_requested = 1;
  pthread_cond_broadcast(&s_rt.work);
  pthread_mutex_unlock(&s_rt.mutex);
  if (s_rt.parked.load() == 0) main_wait([] { return s_rt.parked.load() != 0; });
  s_rt.context(s_rt.user, 1);
  s_rt.held.exchange(1);
  add(s_rt.acquires, 1);
  const uint64_t wait = rt_now_ns() - t0;
  add(s_rt.acquire_ns, wait);
  const uint64_t n = s_rt.event_count.load(std::memory_order_relaxed);
  s_rt.events[n & 63] = RtAcquireEvent{s_rt.frames_produced.load(), wait, reason != nullptr ? reason : "?"};
  s_rt.event_count.store(n + 1);
}

void rt_release(void) {
  if (s_rt.running.load() == 0 || s_rt.held.load() == 0) return;
  // The context is let go before the request is cleared, because the render thread binds it as
  // soon as it leaves its parked loop.
  s_rt.context(s_rt.user, 0);
  pthread_mutex_lock(&s_rt.mutex);
  s_rt.acquire_requested = 0;
  pthread_cond_broadcast(&s_rt.work);
  pthread_mutex_unlock(&s_rt.mutex);
  s_rt.held.exchange(0);
  add(s_rt.releases, 1);
}

int rt_running(void) { return s_rt.running.load(); }
int rt_held(void) { return s_rt.held.load(); }
int rt_on_render_thread(void) { return t_render; }
uint64_t rt_render_idle_ns(void) { return get(s_rt.idle_ns); }
uint64_t rt_backpressure_events(void) { return get(s_rt.backpressure); }

int64_t rt_frames_ahead(void) {
  // The oldest unfinished frame is the one being worked on and does not count as ahead: 5 produced
  // and 3 consumed give 1.
  const int64_t d = static_cast<int64_t>(s_rt.frames_produced.load() - s_rt.frames_consumed.load()) - 1;
  return d < 0 ? 0 : d;
}

void rt_get_stats(RtStats* out) {
  if (out == nullptr) return;
  *out = RtStats{get(s_rt.records),
                 get(s_rt.bytes),
                 s_rt.frames_produced.load(),
                 s_rt.frames_consumed.load(),
                 get(s_rt.acquires),
                 get(s_rt.releases),
                 get(s_rt.oversize),
                 get(s_rt.frame_waits),
                 get(s_rt.ring_full_waits),
                 get(s_rt.frame_wait_ns),
                 get(s_rt.ring_full_wait_ns),
                 get(s_rt.acquire_ns),
                 get(s_rt.busy_ns),
                 get(s_rt.idle_ns),
                 get(s_rt.high_water),
                 s_rt.max_frames,
                 s_rt.running.load(),
                 s_rt.held.load()};
}

int rt_acquire_events(RtAcquireEvent* out, int max) {
  const uint64_t n = s_rt.event_count.load();
  if (out == nullptr || max <= 0 || n == 0) return 0;
  int count = max < 64 ? max : 64;
  if (static_cast<uint64_t>(count) > n) count = static_cast<int>(n);
  // Newest first. After 70 acquires, a request for 3 reads entries 69, 68 and 67, stored at 5, 4
  // and 3.
  for (int i = 0; i < count; ++i) out[i] = s_rt.events[(n - 1 - static_cast<uint64_t>(i)) & 63];
  return count;
}

void rt_tick_at(uint64_t deadline_ns) {
  // tick_at has no lock and belongs to the render thread, so a call from another thread is
  // ignored. An earlier deadline replaces a later one, not the reverse.
  if (deadline_ns == 0 || t_render == 0) return;
  if (s_rt.tick_at == 0 || deadline_ns < s_rt.tick_at) s_rt.tick_at = deadline_ns;
}
