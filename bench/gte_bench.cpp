// Cost of one GTE command through gte_execute, as compiled guest code calls
// it: the projection commands, the three-vertex lighting command and MVMVA.
#include <benchmark/benchmark.h>

#include "core/gte.h"

namespace {

// A plausible scene: a rotated model in front of the camera, lights and
// colours set, depth cue on.
CPUState scene() {
  CPUState ctx{};
  const uint32_t ctrl[32] = {
      0x0B500E00, 0xF5000000, 0x0E000B50, 0x00000000, 0x00001000,  // rotation
      0x00000010, 0xFFFFFFE0, 0x00000800,                          // translation
      0x08000400, 0x0C000200, 0x01000600, 0x04000800, 0x00000400,  // light matrix
      0x00000100, 0x00000080, 0x00000040,                          // background colour
      0x10000800, 0x04000C00, 0x02000600, 0x08000400, 0x00000C00,  // light colour
      0x00000FF0, 0x00000800, 0x00000400,                          // far colour
      160 << 16, 120 << 16, 0x200, 0xFFFFFEF8, 0x01400000, 0x155, 0x100, 0};
  for (int i = 0; i < 32; ++i) gte_write_ctrl(&ctx, static_cast<uint8_t>(i), ctrl[i]);
  const uint32_t data[8] = {0x00400020, 0x00000100, 0xFFC00040, 0xFFFFFF00, 0x00100FF0,
                            0x00000080, 0x30808080, 0};
  for (int i = 0; i < 7; ++i) gte_write_data(&ctx, static_cast<uint8_t>(i), data[i]);
  gte_write_data(&ctx, 8, 0x800);
  gte_write_data(&ctx, 9, 0x123);
  gte_write_data(&ctx, 10, 0x456);
  gte_write_data(&ctx, 11, 0x789);
  return ctx;
}

void run(benchmark::State& state, uint32_t command) {
  CPUState ctx = scene();
  CPUState start = ctx;
  uint32_t n = 0;
  for (auto _ : state) {
    gte_execute(&ctx, command);
    benchmark::DoNotOptimize(ctx.cop2_data[14]);
    if (++n == 1024) {  // keep the registers in range
      n = 0;
      ctx = start;
    }
  }
}

void BM_Rtps(benchmark::State& state) { run(state, 0x0080001); }
void BM_Rtpt(benchmark::State& state) { run(state, 0x0080030); }
void BM_Ncdt(benchmark::State& state) { run(state, 0x0080416); }
void BM_Mvmva(benchmark::State& state) { run(state, 0x0080412 | (1u << 17) | (0u << 15) | (1u << 13)); }

}  // namespace

BENCHMARK(BM_Rtps);
BENCHMARK(BM_Rtpt);
BENCHMARK(BM_Ncdt);
BENCHMARK(BM_Mvmva);
