// The savestate container reader: any input is refused or loaded, never a
// crash. Inputs whose first byte is even get a valid header for the running
// build put in front (section count from the second byte), so the fuzzer
// reaches the section parser, the inflater and the size rules without
// having to find the build constants first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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
#include "state/boot_state.h"
#include "support/bytes.h"

namespace {
CPUState s_ctx;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool s_ready = false;
  if (!s_ready) {
    memory_init("/dev/zero");
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    psx_icache_reset();
    psx_cpu_state_reset(&s_ctx);
    memory_set_sr_ptr(&s_ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&s_ctx.cop0[PSX_COP0_CAUSE]);
    gr_set_backend(0);
    gpu_init();
    dma_init();
    mdec_init();
    sio_init();
    spu_init();
    cdrom_init(nullptr);
    s_ready = true;
  }
  if (size == 0) return 0;
  const uint32_t bios = 0xB105B105u, entry = 0x80010000u;
  if ((data[0] & 1) != 0) {
    boot_state_load_buffer(data + 1, size - 1, bios, entry, &s_ctx);
    return 0;
  }
  std::vector<uint8_t> c(BOOT_STATE_HEADER_BYTES);
  psx_put_le32(&c[0], BOOT_STATE_MAGIC);
  psx_put_le32(&c[4], BOOT_STATE_VERSION);
  psx_put_le32(&c[8], bios);
  psx_put_le32(&c[12], entry);
  psx_put_le32(&c[16], boot_state_codegen_hash());
  psx_put_le32(&c[20], uint32_t(boot_state_abi_tag()));
  psx_put_le32(&c[24], boot_state_codegen_version());
  psx_put_le32(&c[28], size > 1 ? data[1] : 1);
  psx_put_le32(&c[32], boot_state_layout_word());
  if (size > 2) c.insert(c.end(), data + 2, data + size);
  boot_state_load_buffer(c.data(), c.size(), bios, entry, &s_ctx);
  return 0;
}
