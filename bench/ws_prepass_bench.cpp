// The UI prepass over an 8,192-node ordering-table list (6,144 slots and
// 2,048 nodes of one rectangle each), against walking the same list as
// the DMA does (headers and words read through the bus), alone and with the
// per-node validation of the prepass.
//   ./bench/velk_bench_ws_prepass
#include <benchmark/benchmark.h>

#include "core/memory.h"
#include "core/mod_memory.h"
#include "enhance/widescreen.h"
#include "enhance/ws_settings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/gpu_ws_ui.h"
#include "support/frame_count.h"

namespace {

// Builds one linked list in emulated RAM, then times three passes over it: a plain walk, the
// prepass, and a walk that also makes the validation calls. The benchmarks share that list and the
// GPU state, which whichever runs first sets up outside its timed loop.
constexpr uint32_t kStart = 0x80100000;
constexpr int kNodes = 8192;

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  memory_init("/dev/zero");
  frame_count_restore(10);
  gpu_init();
  gpu_write_gp1(0x08000001);
  gpu_write_gp1(0x03000000);
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_auto_ui_squash(1);
  uint32_t a = kStart;
  for (int i = 0; i < kNodes; ++i) {
    // One node in four carries a rectangle: 8192 / 4 = 2048, the first at i = 1. The last node, i
    // = 8191, is an empty slot.
    const bool slot = (i % 4) != 1;
    const uint32_t size = slot ? 0 : 3;
    // Nodes lie back to back, so the link is the address just past this node's words, cut to 24
    // bits: the three-word node at 0x80100004 links to 0x100014. The last node gets the end marker
    // 0xFFFFFF, which stops walk().
    const uint32_t next = i + 1 < kNodes ? ((a + 4 + 4 * size) & 0xFFFFFF) : 0xFFFFFF;
    psx_write_word(a, size << 24 | next);
    if (!slot) {
      const uint32_t x = static_cast<uint32_t>(i * 5 % 300), y = static_cast<uint32_t>(i * 3 % 220);
      psx_write_word(a + 4, 0x60808080u);
      psx_write_word(a + 8, x | y << 16);
      psx_write_word(a + 12, 0x00080008u);
    }
    a += 4 + 4 * size;
  }
}

template <bool kValidate>
uint32_t walk() {
  uint32_t sum = 0, addr = kStart & 0xFFFFFF;
  // The bound ends the walk even if a broken link forms a cycle.
  for (int i = 0; i < kNodes + 1; ++i) {
    const uint32_t node = psx_mod_gpu_dma_resolve_address(addr);
    const uint32_t header = psx_read_word(node);
    if (kValidate) gpu_ws_validate_linked_list_header(addr, header);
    const uint32_t n = header >> 24;
    if (kValidate) gpu_ws_validate_linked_list_node(addr, n);
    for (uint32_t k = 0; k < n; ++k) sum += psx_read_word(node + 4 + 4 * k);
    if ((header & 0xFFFFFF) == 0xFFFFFF) break;
    addr = header & 0xFFFFFF;
  }
  return sum;
}

void BM_DmaWalkAlone(benchmark::State& state) {
  setup();
  for (auto _ : state) benchmark::DoNotOptimize(walk<false>());
}

void BM_Prepass(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    gpu_ws_prepass_linked_list(kStart);
    benchmark::DoNotOptimize(ws_ui_prepass_count);
  }
  state.counters["items"] = ws_ui_prepass_count;
  state.counters["nodes"] = ws_ui_prepass_node_count;
  state.counters["rank_dropped"] = ws_ui_reject[5];
}

void BM_DmaWalkValidated(benchmark::State& state) {
  setup();
  // Runs once before timing, so the loop measures the walk and its validation calls without the
  // prepass cost.
  gpu_ws_prepass_linked_list(kStart);
  for (auto _ : state) benchmark::DoNotOptimize(walk<true>());
  state.counters["items_after"] = ws_ui_prepass_count;
}

BENCHMARK(BM_DmaWalkAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Prepass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DmaWalkValidated)->Unit(benchmark::kMicrosecond);

}  // namespace
