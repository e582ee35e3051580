#include "gpu/gpu_sw_bands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int kMaxThreads = 16;
// A worker that finished a band polls for the next one this long before it
// sleeps: primitives large enough to be split tend to come in runs, and a
// wake-up through the kernel costs more than a short band.
constexpr auto kSpinTime = std::chrono::microseconds(50);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

int default_threads() {
  const unsigned hw = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(hw), 1, 4);
}

// One job at a time. The caller publishes the job and bumps the generation;
// every worker checks in once per generation (with its band, or at once when
// it has none), and the caller publishes the next job only after all have
// checked in, so no worker ever reads a job while it changes.
struct Pool {
  std::mutex m;
  std::condition_variable wake;
  std::condition_variable done;
  std::vector<std::thread> workers;
  std::atomic<uint64_t> generation{0};
  std::atomic<int> remaining{0};
  int sleeping = 0;  // under m
  bool stop = false; // under m
  void (*fn)(void*, int, int) = nullptr;
  void* ctx = nullptr;
  int bands = 0;

  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(m);
      stop = true;
    }
    wake.notify_all();
    for (std::thread& t : workers) t.join();
  }

  // Returns false when the pool is stopping.
  bool wait_for_job(uint64_t seen) {
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (int spin = 0;; ++spin) {
      if (generation.load(std::memory_order_acquire) != seen) return true;
      if ((spin & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
      cpu_relax();
    }
    std::unique_lock<std::mutex> lock(m);
    ++sleeping;
    wake.wait(lock, [&] { return stop || generation.load(std::memory_order_acquire) != seen; });
    --sleeping;
    return !stop;
  }

  // seen: the generation current when the worker was started (all workers
  // idle), so that it waits for the next job rather than running an old one.
  void work(int index, uint64_t seen) {
    while (wait_for_job(seen)) {
      seen = generation.load(std::memory_order_acquire);
      const int band = index + 1;
      if (band < bands) fn(ctx, band, bands);
      if (remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lock(m);
        done.notify_one();
      }
    }
  }

  // Starts workers up to `count`; returns how many exist.
  int grow(int count) {
    while (static_cast<int>(workers.size()) < count) {
      const int index = static_cast<int>(workers.size());
      const uint64_t current = generation.load(std::memory_order_relaxed);
      try {
        workers.emplace_back([this, index, current] { work(index, current); });
      } catch (const std::system_error&) {
        break;
      }
    }
    return static_cast<int>(workers.size());
  }
};

Pool& pool() {
  static Pool p;
  return p;
}

int g_threads = default_threads();

}  // namespace

void sw_bands_set_threads(int n) { g_threads = std::clamp(n, 1, kMaxThreads); }

int sw_bands_threads(void) { return g_threads; }

void sw_bands_run(int bands, void (*fn)(void* ctx, int band, int bands), void* ctx) {
  bands = std::clamp(bands, 1, g_threads);
  if (bands == 1) {
    fn(ctx, 0, 1);
    return;
  }
  Pool& p = pool();
  const int workers = p.grow(bands - 1);
  bands = std::min(bands, workers + 1);
  if (bands == 1) {
    fn(ctx, 0, 1);
    return;
  }
  p.fn = fn;
  p.ctx = ctx;
  p.bands = bands;
  p.remaining.store(workers, std::memory_order_relaxed);
  p.generation.fetch_add(1, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(p.m);
    if (p.sleeping > 0) p.wake.notify_all();
  }
  fn(ctx, 0, bands);
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (int spin = 0; p.remaining.load(std::memory_order_acquire) != 0; ++spin) {
    if ((spin & 63) == 63 && std::chrono::steady_clock::now() >= until) {
      std::unique_lock<std::mutex> lock(p.m);
      p.done.wait(lock, [&] { return p.remaining.load(std::memory_order_acquire) == 0; });
      break;
    }
    cpu_relax();
  }
}
