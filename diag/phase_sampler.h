// The execution-phase sampler: a detached thread that wakes once a
// millisecond and counts which kind of code the emulator is running
// (interpreter, native overlay, compiled guest code, GPU port work) in
// per-second buckets and, for native and compiled code, in hot-address
// tables. The phase_profile and phase_hot debug commands read it.
//
// The sampler alone writes the counters and the command handlers read them
// from the emulation thread; every counter is a relaxed atomic word, so the
// two threads never race on a plain variable (a reply may still mix counts
// of neighbouring milliseconds, which is fine for statistics).
#pragma once

#include <atomic>
#include <cstdint>

constexpr int kPhaseBuckets = 64;
constexpr int kPhotSlots = 4096;
constexpr int kPhotProbes = 16;

// Execution phases as psx_exec_phase reports them.
enum PhaseKind : unsigned {
  PHASE_INTERP = 1,
  PHASE_NATIVE = 2,
  PHASE_STATIC = 3,
  PHASE_GPU = 4,
};

// One second's counts; the bucket of second s is s modulo 64.
struct PhaseBucket {
  std::atomic<uint64_t> sec{0};
  std::atomic<uint32_t> total{0}, interp{0}, native{0}, stat{0}, gpu{0}, exc{0};
};

// A hot-address table: slot addresses (0 = free), their sample counts, and
// the samples that found no slot among the 16 probed.
struct PhotTable {
  std::atomic<uint32_t> addr[kPhotSlots];
  std::atomic<uint64_t> cnt[kPhotSlots];
  std::atomic<uint64_t> drops{0};
};

extern PhaseBucket s_phase_bucket[kPhaseBuckets];
extern std::atomic<uint64_t> s_phase_samples_all, s_phase_interp_all, s_phot_native_total, s_phot_static_total;
extern PhotTable s_phot_native, s_phot_static;

// Starts the detached sampler thread (once per process; later calls do
// nothing). Returns false when the thread could not be started.
bool phase_sampler_start(void);
// Body of the sampler thread: runs until the process ends.
void* phase_sampler_main(void* arg);
// Counts one sample taken at monotonic millisecond ms with the phase, the
// exception flag, the running native entry and the last compiled entry.
void phase_sampler_count(uint64_t ms, unsigned phase, int in_exception, uint32_t native_entry,
                         uint32_t static_entry);
// Counts one sample of addr in the table (an address of 0 is ignored).
void phot_add_to(std::atomic<uint32_t>* addrs, std::atomic<uint64_t>* counts, std::atomic<uint64_t>* drops,
                 uint32_t addr);
// The monotonic clock in milliseconds the sampler and phase_profile use (the
// support clock); a test may put its own clock in place (null restores it).
uint64_t phase_sampler_now_ms(void);
void phase_sampler_set_clock(uint64_t (*now_ms)(void));
