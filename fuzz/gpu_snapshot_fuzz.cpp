// The GPU register record of a savestate: any 288 bytes are restored or
// refused, and the GPU then keeps working on the words that follow.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    gr_set_backend(0);
    gpu_init();
    ready = true;
  }
  if (size < 288) return 0;
  if (!gpu_snapshot_read(data, 288)) return 0;
  // Feed at most 64 following words to the port, skipping opcodes that halt.
  const size_t words = std::min<size_t>((size - 288) / 4, 64);
  for (size_t i = 0; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, data + 288 + 4 * i, 4);
    const uint32_t op = w >> 24;
    if (op == 0x1F || (op >= 0xF0 && op <= 0xFE)) continue;
    gpu_write_gp0(w);
    if (i % 8 == 7) gpu_read_gpuread();
  }
  gpu_write_gp1(0x00000000);
  return 0;
}
