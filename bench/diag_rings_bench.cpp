// Cost of the always-on recorders against an empty call:
//   ./bench/velk_bench_diag_rings
// event_ring_record (every device event), gpu_timeline_note (every GPU
// milestone) and gcp_record (every cycle-profile sample).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "diag/event_ring.h"
#include "diag/gpu_timeline.h"
#include "diag/guest_cycle_profile.h"

namespace {

// An out-of-line call that does nothing: the floor every hook pays.
__attribute__((noinline)) void empty_hook(uint32_t a, uint32_t b) {
  benchmark::DoNotOptimize(a);
  benchmark::DoNotOptimize(b);
}

void BM_EmptyCall(benchmark::State& state) {
  uint32_t i = 0;
  for (auto _ : state) empty_hook(9, ++i);
}
BENCHMARK(BM_EmptyCall);

void BM_EventRingRecord(benchmark::State& state) {
  uint32_t i = 0;
  for (auto _ : state) event_ring_record_aux(9, 16, ++i);
}
BENCHMARK(BM_EventRingRecord);

void BM_GpuTimelineNote(benchmark::State& state) {
  uint32_t i = 0;
  for (auto _ : state) gpu_timeline_note(1, 0, ++i);
}
BENCHMARK(BM_GpuTimelineNote);

void BM_CycleProfileSample(benchmark::State& state) {
  uint64_t c = 0;
  for (auto _ : state) gcp_record(c += 4096, 1);
}
BENCHMARK(BM_CycleProfileSample);

}  // namespace
