// Savestate sections of the DMA controller and the mod arenas: any input is
// refused or restored, and the restored controller then runs without fault.
#include <cstddef>
#include <cstdint>

#include "core/dma.h"
#include "core/mod_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool s_arenas = false;
  if (!s_arenas) {
    // A small layout so that well-formed arena sections are reachable.
    psx_mod_memory_alloc(8, 0);
    psx_mod_gpu_dma_memory_alloc(16, 0);
    s_arenas = true;
  }
  const uint32_t n = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
  psx_mod_memory_snapshot_read(data, n);
  dma_init();
  if (dma_snapshot_read(data, n)) {
    // Let every restored stream, walk and delayed completion run for a while.
    for (int i = 0; i < 64; ++i) dma_advance(97);
    (void)dma_cycles_to_internal_event();
    (void)dma_cycles_to_irq(0xFFFFFFFFu);
  }
  return 0;
}
