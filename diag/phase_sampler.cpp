// The execution-phase sampler thread and its counters.
#include "diag/phase_sampler.h"

#include <pthread.h>
#include <time.h>

#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "interp/dirty_ram_interp.h"
#include "interp/overlay_exec.h"
#include "support/clock.h"

// phase_sampler_start lets one caller create the thread, whose loop sleeps, reads the emulator's
// phase and passes it to phase_sampler_count. That adds the sample to the current second's bucket
// and the running totals, and for native and compiled code to a hot-address table through
// phot_add_to.
PhaseBucket s_phase_bucket[kPhaseBuckets];
std::atomic<uint64_t> s_phase_samples_all{0}, s_phase_interp_all{0}, s_phot_native_total{0}, s_phot_static_total{0};
PhotTable s_phot_native, s_phot_static;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

std::atomic<bool> s_started{false};
std::atomic<uint64_t (*)(void)> s_clock{nullptr};

template <typename T>
void bump(std::atomic<T>& v) {
  // A separate load and store, not an atomic increment: it loses no counts only while a single
  // thread writes.
  v.store(v.load(kRelaxed) + 1, kRelaxed);
}

}  // namespace

uint64_t phase_sampler_now_ms(void) {
  uint64_t (*clock)(void) = s_clock.load(kRelaxed);
  return clock != nullptr ? clock() : support_clock_ms();
}

void phase_sampler_set_clock(uint64_t (*now_ms)(void)) { s_clock.store(now_ms, kRelaxed); }

void phot_add_to(std::atomic<uint32_t>* addrs, std::atomic<uint64_t>* counts, std::atomic<uint64_t>* drops,
                 uint32_t addr) {
  if (addr == 0) return;
  // Word addresses spread by an odd factor: 0x80010000 starts at slot 0, 0x80010004 at 2481 and
  // 0x80010008 at 866. Slots are never freed, so the first empty one proves the address is absent.
  const uint32_t home = ((addr / 4u) * 2481u) % uint32_t(kPhotSlots);
  for (int i = 0; i < kPhotProbes; ++i) {
    const uint32_t slot = (home + uint32_t(i)) % uint32_t(kPhotSlots);
    const uint32_t held = addrs[slot].load(kRelaxed);
    if (held == addr) {
      bump(counts[slot]);
      return;
    }
    if (held == 0) {
      // Count first, then publish the address, so a reader never sees the
      // address with a count of 0.
      counts[slot].store(1, kRelaxed);
      addrs[slot].store(addr, kRelaxed);
      return;
    }
  }
  bump(*drops);
}

void phase_sampler_count(uint64_t ms, unsigned phase, int in_exception, uint32_t native_entry,
                         uint32_t static_entry) {
  const uint64_t s = ms / 1000u;
  PhaseBucket& b = s_phase_bucket[s % kPhaseBuckets];
  // A bucket is reused every 64 seconds: at 64500 ms, s is 64 and bucket 0 still holds second 0,
  // so its counts restart.
  if (b.sec.load(kRelaxed) != s) {
    b.sec.store(s, kRelaxed);
    b.total.store(0, kRelaxed);
    b.interp.store(0, kRelaxed);
    b.native.store(0, kRelaxed);
    b.stat.store(0, kRelaxed);
    b.gpu.store(0, kRelaxed);
    b.exc.store(0, kRelaxed);
  }
  bump(b.total);
  bump(s_phase_samples_all);
  switch (phase) {
    case PHASE_INTERP:
      bump(b.interp);
      bump(s_phase_interp_all);
      break;
    case PHASE_NATIVE:
      bump(b.native);
      bump(s_phot_native_total);
      phot_add_to(s_phot_native.addr, s_phot_native.cnt, &s_phot_native.drops, native_entry);
      break;
    case PHASE_STATIC:
      bump(b.stat);
      bump(s_phot_static_total);
      phot_add_to(s_phot_static.addr, s_phot_static.cnt, &s_phot_static.drops, static_entry);
      break;
    case PHASE_GPU:
      bump(b.gpu);
      break;
    // Any other phase counts only in the totals, so the phase counts may sum to less than total.
    default:
      break;
  }
  // Counted on top of the phase, not instead of it.
  if (in_exception != 0) bump(b.exc);
}

void* phase_sampler_main(void*) {
  pthread_setname_np(pthread_self(), "psx-phase");
  for (;;) {
    timespec req{0, 1000000};
    nanosleep(&req, nullptr);
    // The emulator's state is read without locks: these are statistics and
    // a sample may be off by one phase change.
    phase_sampler_count(phase_sampler_now_ms(), psx_exec_phase(), psx_get_in_exception(),
                        overlay_loader_native_inprogress(), g_psx_last_fn_entry);
  }
  return nullptr;
}

bool phase_sampler_start(void) {
  bool expected = false;
  if (!s_started.compare_exchange_strong(expected, true)) return true;
  pthread_t t;
  if (pthread_create(&t, nullptr, phase_sampler_main, nullptr) != 0) {
    // Clearing the flag lets a later call try again.
    s_started.store(false);
    return false;
  }
  pthread_detach(t);
  return true;
}
