// The UI prepass walking guest RAM as a GPU ordering-table list: any RAM
// contents and start address give a finished prepass (no fault, no hang),
// and the validation of the same walk keeps the prepass.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/memory.h"
#include "core/mod_memory.h"
#include "enhance/widescreen.h"
#include "enhance/ws_settings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/gpu_ws_ui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool s_ready = false;
  if (!s_ready) {
    memory_init("/dev/zero");
    gpu_init();
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x03000000);
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_auto_ui_squash(1);
    s_ready = true;
  }
  if (size < 4) return 0;
  uint32_t start = 0;
  std::memcpy(&start, data, 4);
  // The rest of the input fills the start of RAM (the list may point anywhere).
  uint8_t* ram = memory_get_ram_ptr();
  const size_t n = size - 4 < g_psx_ram_size ? size - 4 : g_psx_ram_size;
  std::memset(ram, 0, 0x10000);
  std::memcpy(ram, data + 4, n);
  gpu_ws_begin_linked_list();
  gpu_ws_prepass_linked_list(start & 0x00FFFFFCu);
  // Walk the recorded nodes as the DMA would: validation must not discard.
  const int items = ws_ui_prepass_count;
  uint32_t addr = start & 0x00FFFFFCu;
  for (int i = 0; i < 64 && items > 0; ++i) {
    const uint32_t header = psx_read_word(psx_mod_gpu_dma_resolve_address(addr));
    gpu_ws_validate_linked_list_header(addr, header);
    gpu_ws_validate_linked_list_node(addr, header >> 24);
    if ((header & 0xFFFFFF) == 0xFFFFFF) break;
    addr = header & 0xFFFFFF;
  }
  if (items > 0 && ws_ui_prepass_count != items) __builtin_trap();
  gpu_ws_end_linked_list();
  return 0;
}
