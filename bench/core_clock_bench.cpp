// Cost of the per-instruction timing services and of one device-service pass.
//   ./bench/velk_bench_core_clock
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "core/timers.h"

namespace {

void reset_machine(CPUState* ctx) {
  psx_cycles_reset_for_boot();
  interrupts_init();
  timers_init();
  psx_devices_service_to_now();
  std::memset(ctx, 0, sizeof *ctx);
  ctx->pending_load_reg = PSX_LOAD_SLOT_NONE;
  ctx->last_retired_load = PSX_LOAD_SLOT_NONE;
  g_psx_load_delay = 1;
}

// Inside a compiled frame, as generated code runs it.
void BM_CycStep(benchmark::State& state) {
  CPUState ctx;
  reset_machine(&ctx);
  g_psx_cyc_bb_defer = 1;
  uint32_t mask = 0x104;
  for (auto _ : state) {
    psx_cyc_step(&ctx, mask);
    mask ^= 0x300;
    benchmark::DoNotOptimize(ctx.load_countdown);
  }
  g_psx_cyc_bb_defer = 0;
  psx_cyc_batch_flush();
}
BENCHMARK(BM_CycStep);

// Outside compiled code: the batch flushes every 64 cycles and the devices
// are serviced every 0x4000.
void BM_CycStepOutsideFrames(benchmark::State& state) {
  CPUState ctx;
  reset_machine(&ctx);
  for (auto _ : state) {
    psx_cyc_step(&ctx, 0x104);
    benchmark::DoNotOptimize(ctx.load_countdown);
  }
}
BENCHMARK(BM_CycStepOutsideFrames);

void BM_LoadWordRam(benchmark::State& state) {
  CPUState ctx;
  reset_machine(&ctx);
  g_psx_cyc_bb_defer = 1;
  uint32_t addr = 0x80010000u;
  for (auto _ : state) {
    benchmark::DoNotOptimize(psx_cyc_load_word(&ctx, addr, 9, 0x10));
    addr = 0x80010000u + ((addr + 4) & 0xFFFF);
  }
  g_psx_cyc_bb_defer = 0;
  psx_cyc_batch_flush();
}
BENCHMARK(BM_LoadWordRam);

// One service pass over 0x4000 cycles with every device idle.
void BM_IdleServicePass(benchmark::State& state) {
  CPUState ctx;
  reset_machine(&ctx);
  for (auto _ : state) {
    psx_cycle_count += 0x4000;
    psx_devices_service_to_now();
  }
}
BENCHMARK(BM_IdleServicePass);

}  // namespace
