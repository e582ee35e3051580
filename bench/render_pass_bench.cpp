// One mod render-pass transaction on a machine with 2 MiB of RAM: the
// checkpoint, frozen guest time, an empty callback, the restore; and the
// same with the two state hashes verification adds. To be read against a
// 20 ms PAL frame that holds up to 16 passes (pal_frame_share_x16: the share
// of the frame 16 such passes take).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "renderpass/render_pass.h"
#include "renderpass/render_pass_checkpoint.h"
#include "renderpass/render_pass_gl.h"

namespace {

CPUState s_ctx;
uint64_t s_ticks = 0;

int ready() { return 0; }
int plan(uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t* dropped) {
  *dropped = 0;
  return 0;
}
int pass_begin(int, int, int, int, int, uint32_t, int) { return 1; }
void begin_diag(GlPassBeginDiag* d) { *d = GlPassBeginDiag{}; }
void pass_end(uint32_t, int) {}
uint32_t leaks() { return 0; }
void note_cost(uint64_t) {}
void nothing() {}
double no_presents() { return 0.0; }
int flip(int shown) { return shown != 0 ? 1 : 0; }
int yes() { return 1; }
int eye_begin(int, int, int, int, int) { return 1; }
int eye_end(int, int) { return 1; }
int publish(uint64_t, uint64_t, const int32_t[2][3]) { return 1; }
int presentation(int) { return 1; }
int lv_begin(int, int, int, int) { return 1; }
int lv_end(int) { return 1; }
uint64_t ticks() { return ++s_ticks; }
uint64_t frequency() { return 1000000; }

// The renderer's side answers ready and costs nothing, so the figures are
// the host's own.
const RenderPassGlApi kReadyRenderer = {
    ready, ready,   ready,     plan,      pass_begin,   begin_diag,   pass_end, leaks,
    note_cost, no_presents, flip,   yes,      eye_begin,    eye_end,      publish,  presentation,
    nothing,   nothing, lv_begin, lv_end, ticks,        frequency,
};

void machine() {
  static bool ready_once = false;
  if (ready_once) return;
  ready_once = true;
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  interrupts_init();
  timers_init();
  psx_icache_reset();
  psx_cpu_state_reset(&s_ctx);
  memory_set_sr_ptr(&s_ctx.cop0[12]);
  psx_irq_set_cause_ptr(&s_ctx.cop0[13]);
  gr_set_backend(0);
  gpu_init();
  dma_init();
  mdec_init();
  sio_init();
  spu_init();
  cdrom_init(nullptr);
  uint8_t* ram = memory_get_ram_ptr();
  for (uint32_t i = 0; i < memory_get_ram_bytes(); ++i) ram[i] = uint8_t(i * 131u);
  render_pass_set_gl_api(&kReadyRenderer);
  render_pass_reset_session();
}

int empty_callback(CPUState*, void*, uint32_t) { return 1; }

void report(benchmark::State& state) {
  state.counters["ram_bytes"] = double(memory_get_ram_bytes());
  state.counters["pal_frame_share_x16"] =
      benchmark::Counter(0.020 / 16.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Transaction(benchmark::State& state) {
  machine();
  const PSXModRenderRect rect{16, 32768, 0, 0, 320, 240};
  for (auto _ : state) benchmark::DoNotOptimize(psx_mod_render_pass(&s_ctx, &rect, empty_callback, nullptr));
  report(state);
}
BENCHMARK(BM_Transaction)->Unit(benchmark::kMicrosecond);

// Verification hashes the whole machine before and after the transaction.
void BM_TransactionVerified(benchmark::State& state) {
  machine();
  const PSXModRenderRect rect{16, 32768, 0, 0, 320, 240};
  for (auto _ : state) {
    benchmark::DoNotOptimize(render_checkpoint_state_hash(&s_ctx));
    benchmark::DoNotOptimize(psx_mod_render_pass(&s_ctx, &rect, empty_callback, nullptr));
    benchmark::DoNotOptimize(render_checkpoint_state_hash(&s_ctx));
  }
  report(state);
}
BENCHMARK(BM_TransactionVerified)->Unit(benchmark::kMicrosecond);

}  // namespace
