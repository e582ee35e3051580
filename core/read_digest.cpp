// The device-read digest and its worker (see read_digest.h).
#include "core/read_digest.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kPrime = 0x100000001B3ull;
// Reads in the queue before it goes to the worker: each hand-over wakes it
// once, and a batch takes it well under a millisecond.
constexpr uint64_t kHandOverReads = 1u << 16;
// Runs queued behind a busy worker before the CPU's thread waits for it
// (32 bytes each).
constexpr size_t kQueueRunsLimit = size_t(1) << 18;

struct Run {
  uint64_t word, first, period, n;
};

// Never destroyed: the worker may still wait on it when the program exits.
struct Digest {
  uint64_t value = 0xCBF29CE484222325ull;
  // The CPU's thread's queue, not yet handed over.
  std::vector<Run> queue;
  uint64_t queued_reads = 0;
  // The batch the worker folds into value while busy; the CPU's thread
  // touches neither while busy is set.
  std::vector<Run> batch;
  std::atomic<bool> busy{false};
  std::mutex m;
  std::condition_variable wake;
  bool started = false;
  bool no_worker = false;  // the thread could not be started: all inline
};

Digest& digest() {
  static Digest* d = new Digest;
  return *d;
}

void fold_runs(Digest& d, const std::vector<Run>& runs) {
  uint64_t v = d.value;
  for (const Run& r : runs) v = read_digest_fold(v, r.word, r.first, r.period, r.n);
  d.value = v;
}

void worker_loop(Digest* d) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(d->m);
      d->wake.wait(lock, [d] { return d->busy.load(std::memory_order_acquire); });
    }
    fold_runs(*d, d->batch);
    d->batch.clear();
    d->busy.store(false, std::memory_order_release);
  }
}

// Waits for the worker's batch (a spin: a batch is short, and the wait may
// come from a crash report, where no lock is taken).
void wait_idle(Digest& d) {
  while (d.busy.load(std::memory_order_acquire)) std::this_thread::yield();
}

// The queue, and the worker's batch before it, folded in: the value is
// current and the worker idle.
void settle(Digest& d) {
  wait_idle(d);
  if (!d.queue.empty()) {
    fold_runs(d, d.queue);
    d.queue.clear();
    d.queued_reads = 0;
  }
}

void hand_over(Digest& d) {
  if (!d.started && !d.no_worker) {
    try {
      std::thread(worker_loop, &d).detach();
      d.started = true;
    } catch (const std::system_error&) {
      d.no_worker = true;
    }
  }
  if (d.no_worker) {
    settle(d);
    return;
  }
  // While the worker still folds the last batch the queue grows on and
  // goes over at a later hand-over: the CPU's thread waits only when the
  // queue holds kQueueRunsLimit runs.
  if (d.busy.load(std::memory_order_acquire)) {
    if (d.queue.size() < kQueueRunsLimit) return;
    wait_idle(d);
  }
  d.batch.swap(d.queue);
  d.queue.clear();
  d.queued_reads = 0;
  {
    std::lock_guard<std::mutex> lock(d.m);
    d.busy.store(true, std::memory_order_release);
  }
  d.wake.notify_one();
}

}  // namespace

uint64_t read_digest_fold(uint64_t d, uint64_t word, uint64_t first, uint64_t period, uint64_t n) {
  uint64_t cycle = first;
  // The chain is serial; four reads a turn leave the loop's own count and
  // branch to one in four reads.
  const uint64_t period2 = 2 * period, period3 = 3 * period, period4 = 4 * period;
  uint64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    d = (d ^ word) * kPrime;
    d = (d ^ cycle) * kPrime;
    d = (d ^ word) * kPrime;
    d = (d ^ (cycle + period)) * kPrime;
    d = (d ^ word) * kPrime;
    d = (d ^ (cycle + period2)) * kPrime;
    d = (d ^ word) * kPrime;
    d = (d ^ (cycle + period3)) * kPrime;
    cycle += period4;
  }
  for (; i < n; ++i) {
    d = (d ^ word) * kPrime;
    d = (d ^ cycle) * kPrime;
    cycle += period;
  }
  return d;
}

void read_digest_add(uint64_t word, uint64_t cycle) {
  Digest& d = digest();
  if (d.queue.empty() && !d.busy.load(std::memory_order_acquire)) {
    d.value = ((d.value ^ word) * kPrime ^ cycle) * kPrime;
    return;
  }
  d.queue.push_back({word, cycle, 0, 1});
  ++d.queued_reads;
}

void read_digest_repeat(uint64_t word, uint64_t first, uint64_t period, uint64_t n) {
  if (n == 0) return;
  Digest& d = digest();
  d.queue.push_back({word, first, period, n});
  d.queued_reads += n;
  if (d.queued_reads >= kHandOverReads) hand_over(d);
}

uint64_t read_digest_value(void) {
  Digest& d = digest();
  settle(d);
  return d.value;
}
