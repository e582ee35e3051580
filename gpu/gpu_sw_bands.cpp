#include "gpu/gpu_sw_bands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "gpu/gpu_sw_queue.h"

namespace {

constexpr int kMaxThreads = 16;
// A worker that found no more bands polls for the next job this long before
// it sleeps, and the caller polls as long for the last band: primitives large
// enough to be split come in runs, and a wake-up through the kernel costs
// more than a band.
constexpr auto kSpinTime = std::chrono::microseconds(50);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// One step of a wait by polling: a short while a pause, then the processor
// handed to any other thread that is ready. On a machine with more ready
// threads than cores, a worker that was preempted while it draws a band
// (the job cannot end without it) then gets the core back sooner.
inline void poll_pause(int spin) {
  if (spin < 128)
    cpu_relax();
  else
    std::this_thread::yield();
}

// Every hardware thread of the machine (up to kMaxThreads): a split
// primitive's bands go to all cores.
int default_threads() {
  const unsigned hw = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(hw), 1, kMaxThreads);
}

// One job at a time. The ticket holds the job's generation, its number of
// bands and the next band to hand out; a thread takes a band by moving the
// ticket on with a compare-and-swap, so a band is taken only while the
// ticket still holds the value it was read from: a worker that wakes late
// cannot take a band of a job that is over, and the band count it checks is
// that of the job whose band it takes. The job's function and context
// are read only after a band was taken: the caller cannot finish that job,
// and publish the next one, before the band is done.
constexpr int kTicketBits = 24;  // bands per job and next band: 24 bits each
constexpr uint64_t kTicketMask = (uint64_t{1} << kTicketBits) - 1;
constexpr int kMaxBands = static_cast<int>(kTicketMask);

// Waits for a worker when the workers stop at exit. An exit run on the
// worker itself leaves it alone: a thread cannot wait for itself.
void join_at_exit(std::thread& t) {
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();
  } else if (t.joinable()) {
    t.join();
  }
}

// Set when the pool has stopped at exit: later splits run on the caller.
bool g_pool_stopped = false;

struct Pool {
  std::mutex m;
  std::condition_variable wake;
  std::condition_variable finished;
  std::vector<std::thread> workers;
  // Each on a cache line of its own: every thread moves the ticket on; idle
  // workers poll the announced generation, which changes once per job, so
  // their polling does not take the ticket's line from the threads that
  // take bands; every thread adds to the count once per job while the
  // caller polls it; the job's description is written between jobs and
  // then only read.
  //
  // Publishing a job costs the caller one write to each line the workers
  // read, and every such write takes the line back from all of them: the
  // caller therefore writes only what changed (the description of the job
  // is mostly that of the one before: the same function and context), keeps
  // its own copy of the generation, counts the bands drawn over all jobs
  // instead of resetting the count, and takes the mutex only when a worker
  // sleeps.
  alignas(64) std::atomic<uint64_t> ticket{0};
  alignas(64) std::atomic<uint32_t> announced{0};  // generation of the latest job
  std::atomic<int> sleeping{0};                    // workers asleep or about to sleep on `wake`
  alignas(64) std::atomic<uint32_t> done{0};       // bands drawn, over every job
  std::atomic<bool> waiting{false};                // the caller sleeps until the job is done
  // Workers 0..helpers-1 take part in the current job (fewer than exist
  // after the thread count was lowered). Read without the job's guarantees:
  // a worker that reads another job's value only helps or stays out.
  alignas(64) std::atomic<int> helpers{0};
  void (*fn)(void*, int) = nullptr;
  void* ctx = nullptr;
  // The caller's own, on a line of their own.
  alignas(64) uint32_t generation = 0;  // of the latest job
  uint32_t target = 0;                  // `done` once the latest job is drawn
  bool stop = false;                    // under m

  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(m);
      stop = true;
    }
    wake.notify_all();
    for (std::thread& t : workers) join_at_exit(t);
    g_pool_stopped = true;
  }

  // Ticket: generation (16 bits) | bands (24) | next band (24).
  static uint32_t generation_of(uint64_t t) { return static_cast<uint32_t>(t >> (2 * kTicketBits)); }
  static uint64_t make_ticket(uint32_t generation, int job_bands) {
    return static_cast<uint64_t>(generation & 0xFFFF) << (2 * kTicketBits) |
           static_cast<uint64_t>(job_bands) << kTicketBits;
  }

  // Takes the next band of job `generation`; false when it has none left or
  // a later job has started.
  bool take(uint32_t generation, int* band) {
    uint64_t t = ticket.load(std::memory_order_acquire);
    for (;;) {
      if (generation_of(t) != generation) return false;
      const uint64_t next = t & kTicketMask, total = (t >> kTicketBits) & kTicketMask;
      if (next >= total) return false;
      if (ticket.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        *band = static_cast<int>(next);
        return true;
      }
    }
  }

  // Draws bands of job `generation` while there are any. The caller waits
  // for `done` to reach its target; a band finished while it sleeps
  // wakes it. (Sequentially consistent: either the caller sees the count or
  // the worker sees the caller waiting.)
  void help(uint32_t generation) {
    int band, drawn = 0;
    while (take(generation, &band)) {
      fn(ctx, band);
      ++drawn;
    }
    if (drawn == 0) return;
    done.fetch_add(static_cast<uint32_t>(drawn), std::memory_order_seq_cst);
    if (waiting.load(std::memory_order_seq_cst)) {
      std::lock_guard<std::mutex> lock(m);
      finished.notify_one();
    }
  }

  // Waits for a generation other than `seen`; false when the pool stops.
  bool wait_for_job(uint32_t seen, uint32_t* generation) {
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (int spin = 0;; ++spin) {
      *generation = announced.load(std::memory_order_acquire);
      if (*generation != seen) return true;
      if ((spin & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
      poll_pause(spin);
    }
    // The count and the generation are sequentially consistent, as in run:
    // either the caller sees this worker counted (and wakes it) or the
    // worker sees the new generation.
    std::unique_lock<std::mutex> lock(m);
    sleeping.fetch_add(1, std::memory_order_seq_cst);
    wake.wait(lock, [&] {
      *generation = announced.load(std::memory_order_seq_cst);
      return stop || *generation != seen;
    });
    sleeping.fetch_sub(1, std::memory_order_relaxed);
    return !stop;
  }

  void work(int index, uint32_t seen) {
    uint32_t generation;
    while (wait_for_job(seen, &generation)) {
      if (index < helpers.load(std::memory_order_relaxed)) help(generation);
      seen = generation;
    }
  }

  // Starts workers up to `count` (between jobs); returns how many exist.
  int grow(int count) {
    while (static_cast<int>(workers.size()) < count) {
      const int index = static_cast<int>(workers.size());
      const uint32_t current = announced.load(std::memory_order_relaxed);
      try {
        workers.emplace_back([this, index, current] { work(index, current); });
      } catch (const std::system_error&) {
        break;
      }
    }
    return static_cast<int>(workers.size());
  }

  void run(int job_helpers, int job_bands, void (*job_fn)(void*, int), void* job_ctx) {
    // Every band of the jobs before was drawn and counted before the last
    // one returned, and a worker takes (and counts) bands of the current
    // generation only: `done` reaches the new target when this job's bands
    // are drawn.
    if (helpers.load(std::memory_order_relaxed) != job_helpers) helpers.store(job_helpers, std::memory_order_relaxed);
    if (fn != job_fn) fn = job_fn;
    if (ctx != job_ctx) ctx = job_ctx;
    target += static_cast<uint32_t>(job_bands);
    generation = (generation + 1) & 0xFFFF;
    ticket.store(make_ticket(generation, job_bands), std::memory_order_release);
    announced.store(generation, std::memory_order_seq_cst);
    if (sleeping.load(std::memory_order_seq_cst) > 0) {
      std::lock_guard<std::mutex> lock(m);
      wake.notify_all();
    }
    help(generation);
    const uint32_t bands = target;
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (int spin = 0; done.load(std::memory_order_acquire) != bands; ++spin) {
      if ((spin & 63) == 63 && std::chrono::steady_clock::now() >= until) {
        std::unique_lock<std::mutex> lock(m);
        waiting.store(true, std::memory_order_seq_cst);
        finished.wait(lock, [&] { return done.load(std::memory_order_seq_cst) == bands; });
        waiting.store(false, std::memory_order_relaxed);
        break;
      }
      poll_pause(spin);
    }
  }
};

Pool& pool() {
  static Pool p;
  return p;
}

int g_threads = 0;  // 0 until set: the default
int g_bands_1x = 1;
std::atomic<uint64_t> g_split_jobs{0};  // read by tests on other threads

// The queue of row jobs (sw_rows_queue): a ring of slots the calling thread
// fills in order and the workers read in order. The bands of the surface
// (rows b * kSwRowsBandRows ..) are dealt into kStripes stripes, band b to
// stripe b % kStripes; a stripe has its own count of jobs done, and a worker
// that claims a stripe draws that stripe's bands of every job queued past
// its count, in order, then moves the count on and lets the stripe go. Any
// worker may claim any stripe, one at a time: the jobs of a band still run
// one after another in queue order, and a worker that the machine takes
// off its core holds back only the stripe it holds (the others go on with
// the rest), where a band owned by one worker for good waited for it
// whenever it was off its core. A slot is filled again only when every
// stripe is past it.
constexpr int kQueueSlots = 256;
constexpr int kStripes = 2 * kMaxThreads;

struct RowsSlot {
  SwRowsFn fn;
  int y_first, y_last;
  alignas(16) unsigned char ctx[kSwRowsContext];
};

struct alignas(64) RowsStripe {
  std::atomic<uint64_t> done{0};  // jobs this stripe is past
  std::atomic<bool> busy{false};  // claimed by a worker
};

struct RowsQueue {
  std::mutex m;
  std::condition_variable wake;     // workers wait here for a job
  std::condition_variable advanced; // the caller waits here for the workers
  std::vector<std::thread> threads;
  RowsSlot slots[kQueueSlots];
  alignas(64) std::atomic<uint64_t> head{0};  // jobs queued
  alignas(64) std::atomic<int> sleeping{0};
  // The number of workers taking part (the caller's `workers`, low 32 bits)
  // and a count of its changes (high 32 bits), in one word: a worker that
  // sleeps while it takes no part wakes on any change.
  std::atomic<uint64_t> setup{0};
  std::atomic<bool> caller_waiting{false};
  RowsStripe stripes[kStripes];
  // The calling thread's own.
  uint64_t queued = 0;      // its copy of head
  uint64_t all_past = 0;    // every stripe was past this many jobs when last looked
  int workers = 0;          // workers taking part in the jobs queued now
  bool stop = false;        // under m

  ~RowsQueue() {
    drain();
    {
      std::lock_guard<std::mutex> lock(m);
      stop = true;
    }
    wake.notify_all();
    for (std::thread& t : threads) join_at_exit(t);
    threads.clear();
    workers = 0;
    setup.store(0);
  }

  // Sequentially consistent loads: in wait_past they pair with the workers'
  // stores of the counts and loads of caller_waiting (either the caller
  // sees the count or the worker sees the caller waiting); an acquire load
  // after the flag's store could be ordered before it.
  uint64_t slowest() const {
    uint64_t low = queued;
    for (const RowsStripe& s : stripes) low = std::min(low, s.done.load(std::memory_order_seq_cst));
    return low;
  }

  // Waits until every stripe is past `jobs` jobs.
  void wait_past(uint64_t jobs) {
    if (all_past >= jobs) return;
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (int spin = 0;; ++spin) {
      all_past = slowest();
      if (all_past >= jobs) return;
      if ((spin & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
      poll_pause(spin);
    }
    std::unique_lock<std::mutex> lock(m);
    caller_waiting.store(true, std::memory_order_seq_cst);
    advanced.wait(lock, [&] { return (all_past = slowest()) >= jobs; });
    caller_waiting.store(false, std::memory_order_relaxed);
  }

  void drain() { wait_past(queued); }

  // The workers taking part, from a value of `setup`.
  static int active_of(uint64_t setup_word) { return static_cast<int>(setup_word & 0xFFFFFFFFu); }

  // Draws the bands of stripe `stripe` in the jobs of slot `job`.
  void draw_stripe(uint64_t job, int stripe) const {
    const RowsSlot& s = slots[job % kQueueSlots];
    const int b0 = s.y_first / kSwRowsBandRows;
    for (int b = b0 + ((stripe - b0 % kStripes) % kStripes + kStripes) % kStripes; b * kSwRowsBandRows <= s.y_last;
         b += kStripes)
      s.fn(s.ctx, std::max(s.y_first, b * kSwRowsBandRows), std::min(s.y_last, b * kSwRowsBandRows + kSwRowsBandRows - 1));
  }

  // Claims, one after another, every stripe that is behind `head_now` and
  // not held by another worker, and draws its jobs up to the head as read
  // after the claim; once it lets a stripe go it reads the head again and
  // takes the stripe back for the jobs queued meanwhile. Returns whether it
  // claimed one.
  //
  // Sequentially consistent claims, releases and head loads: a worker that
  // found a stripe held (after it read the head) and then waits for the
  // head to move has the holder's load of the head after its release
  // ordered after its own load of the head, so the holder sees every job
  // the waiter saw and draws them itself, whether or not it still takes
  // part: no job is left with every worker waiting.
  bool claim_stripes(int w, uint64_t head_now) {
    bool claimed = false;
    for (int i = 0; i < kStripes; ++i) {
      const int stripe = (w + i) % kStripes;
      RowsStripe& st = stripes[stripe];
      while (st.done.load(std::memory_order_acquire) < head_now && !st.busy.load(std::memory_order_seq_cst) &&
             !st.busy.exchange(true, std::memory_order_seq_cst)) {
        claimed = true;
        uint64_t done = st.done.load(std::memory_order_relaxed);
        const uint64_t until = head.load(std::memory_order_seq_cst);
        for (; done < until; ++done) draw_stripe(done, stripe);
        st.done.store(done, std::memory_order_seq_cst);
        st.busy.store(false, std::memory_order_seq_cst);
        if (caller_waiting.load(std::memory_order_seq_cst)) {
          std::lock_guard<std::mutex> lock(m);
          advanced.notify_all();
        }
        head_now = head.load(std::memory_order_seq_cst);
      }
    }
    return claimed;
  }

  // Draws stripes of the jobs queued while the worker takes part; sleeps
  // while it does not.
  void work(int w) {
    uint64_t seen = setup.load(std::memory_order_acquire);
    for (;;) {
      seen = setup.load(std::memory_order_acquire);
      if (w >= active_of(seen)) {
        std::unique_lock<std::mutex> lock(m);
        wake.wait(lock, [&] { return stop || setup.load(std::memory_order_acquire) != seen; });
        if (stop) return;
        continue;
      }
      uint64_t head_now = head.load(std::memory_order_seq_cst);
      if (claim_stripes(w, head_now)) continue;
      // Nothing left to claim: every stripe is past head_now or held by a
      // worker that looks again once it lets go. Wait for the next job.
      const uint64_t looked = head_now;
      const auto until = std::chrono::steady_clock::now() + kSpinTime;
      for (int spin = 0; (head_now = head.load(std::memory_order_seq_cst)) == looked; ++spin) {
        if ((spin & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
        poll_pause(spin);
      }
      if (head_now != looked) continue;
      std::unique_lock<std::mutex> lock(m);
      sleeping.fetch_add(1, std::memory_order_seq_cst);
      wake.wait(lock, [&] {
        return stop || setup.load(std::memory_order_acquire) != seen || head.load(std::memory_order_seq_cst) != looked;
      });
      sleeping.fetch_sub(1, std::memory_order_relaxed);
      if (stop && head.load(std::memory_order_seq_cst) == looked) return;  // stopped with nothing left
    }
  }

  // Makes `count` workers take part (between jobs); returns how many do.
  int set_workers(int count) {
    if (count == workers) return workers;
    drain();
    while (static_cast<int>(threads.size()) < count) {
      const int index = static_cast<int>(threads.size());
      try {
        threads.emplace_back([this, index] { work(index); });
      } catch (const std::system_error&) {
        break;
      }
    }
    workers = std::min(count, static_cast<int>(threads.size()));
    {
      std::lock_guard<std::mutex> lock(m);
      const uint64_t changes = (setup.load(std::memory_order_relaxed) >> 32) + 1;
      setup.store(changes << 32 | static_cast<uint32_t>(workers), std::memory_order_seq_cst);
    }
    wake.notify_all();
    return workers;
  }

  void push(int y_first, int y_last, SwRowsFn fn, const void* ctx, unsigned size) {
    if (queued - all_past >= kQueueSlots) wait_past(queued - kQueueSlots + 1);
    RowsSlot& s = slots[queued % kQueueSlots];
    s.fn = fn;
    s.y_first = y_first;
    s.y_last = y_last;
    std::memcpy(s.ctx, ctx, size);
    ++queued;
    head.store(queued, std::memory_order_seq_cst);
    if (sleeping.load(std::memory_order_seq_cst) > 0) {
      std::lock_guard<std::mutex> lock(m);
      wake.notify_all();
    }
  }
};

bool g_queue_stopped = false;

struct RowsQueueHolder {
  RowsQueue q;
  ~RowsQueueHolder() { g_queue_stopped = true; }
};

RowsQueue& rows_queue() {
  static RowsQueueHolder h;
  return h.q;
}

}  // namespace

void sw_rows_queue(int y_first, int y_last, SwRowsFn fn, const void* ctx, unsigned size) {
  if (y_first > y_last) return;
  const int threads = g_queue_stopped || size > kSwRowsContext ? 1 : sw_bands_threads();
  if (threads < 2) {
    if (!g_queue_stopped) sw_rows_drain();
    fn(ctx, y_first, y_last);
    return;
  }
  RowsQueue& q = rows_queue();
  if (q.set_workers(threads - 1) == 0) {
    fn(ctx, y_first, y_last);
    return;
  }
  q.push(y_first, y_last, fn, ctx, size);
}

void sw_rows_drain(void) {
  if (g_queue_stopped) return;
  RowsQueue& q = rows_queue();
  if (q.all_past != q.queued) q.drain();
}

uint64_t sw_rows_queued(void) { return g_queue_stopped ? 0 : rows_queue().queued; }

void sw_rows_wait(uint64_t jobs) {
  if (g_queue_stopped) return;
  RowsQueue& q = rows_queue();
  q.wait_past(std::min(jobs, q.queued));
}

bool sw_rows_drawn(uint64_t jobs) {
  if (g_queue_stopped) return true;
  RowsQueue& q = rows_queue();
  jobs = std::min(jobs, q.queued);
  if (q.all_past >= jobs) return true;
  q.all_past = q.slowest();
  return q.all_past >= jobs;
}

void sw_bands_set_threads(int n) {
  // The draw thread reads the count when it splits a queued primitive.
  sw_queue_drain();
  g_threads = std::clamp(n, 1, kMaxThreads);
}

int sw_bands_threads(void) {
  if (g_threads == 0) g_threads = default_threads();
  return g_threads;
}

void sw_bands_run(int bands, void (*fn)(void* ctx, int band), void* ctx) {
  if (bands <= 0) return;
  const int threads = bands > kMaxBands || g_pool_stopped ? 1 : std::min(sw_bands_threads(), bands);
  const int workers = threads < 2 ? 0 : std::min(pool().grow(threads - 1), threads - 1);
  if (workers == 0) {
    for (int b = 0; b < bands; ++b) fn(ctx, b);
    return;
  }
  g_split_jobs.store(g_split_jobs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  pool().run(workers, bands, fn, ctx);
}

void sw_bands_set_1x(int on) {
  // The draw thread reads the switch when it draws a queued primitive.
  sw_queue_drain();
  g_bands_1x = on != 0;
}

int sw_bands_1x(void) { return g_bands_1x; }

uint64_t sw_bands_split_jobs(void) {
  sw_queue_drain();
  return g_split_jobs.load(std::memory_order_relaxed);
}
