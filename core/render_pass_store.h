// The render-pass store rule: where a store the CPU makes while a render
// pass runs may go (RAM and the scratchpad take it, a few registers take it,
// every other device drops it with a reason). Pure functions over a record
// passed by pointer: no globals. The bus applies it; render/gl's pass
// planning reports by its drop classes.
#pragma once

#include <cstdint>

extern "C" {
// Where a store made during a render pass may go.
struct RenderPassStoreTarget {
  uint8_t* ram;
  uint32_t ram_size;
  uint8_t* scratchpad;
  uint32_t scratchpad_size;  // 1024
  int isolated;              // SR.IsC isolates the cache for this store
  void (*mmio_write)(uint32_t addr, uint32_t value, uint32_t width);
};
// Returns -1 when the store was applied or swallowed, else a drop reason.
int render_pass_store_to(const RenderPassStoreTarget* target, uint32_t addr, uint32_t value,
                         uint32_t width);
}

// Drop classes of stores made during a pass (-1 is performed).
enum RenderPassStoreClass : int {
  kRpStorePerformed = -1,
  kRpStoreSpu = 0,
  kRpStoreCd = 1,
  kRpStoreTimer = 2,
  kRpStoreDma = 3,
  kRpStoreGpu = 4,
  kRpStoreOther = 5,
};

// Class of a register store (physical address).
int render_pass_mmio_class(uint32_t phys, uint32_t value, uint32_t width);
