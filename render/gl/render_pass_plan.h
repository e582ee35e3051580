// Render-pass store routing.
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
