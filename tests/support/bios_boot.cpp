/*
 * Powers up the emulated console in this process, runs the guest through the scheduler and
 * collects its console text. power_on must come first: it initialises the shared memory and device
 * state and gives the memory and interrupt code pointers into ctx, so ctx has to stay alive and in
 * place while the guest runs.
 */
#include "tests/support/bios_boot.h"


#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"

namespace bios_boot {

int power_on(CPUState* ctx, const char* disc) {
  memory_init(VELK_BIOS_FILE);
  psx_guest_tty_reset();
  psx_guest_exit_reset();
  psx_cycles_reset_for_boot();
  gpu_init();
  dma_init();
  mdec_init();
  timers_init();
  interrupts_init();
  sio_init();
  spu_init();
  cdrom_init(disc);
  psx_cpu_state_reset(ctx);
  // Set after the CPU reset, which would otherwise overwrite both registers.
  ctx->pc = 0xBFC00000u;
  ctx->cop0[PSX_COP0_SR] = 0x00400000u;
  memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&ctx->cop0[PSX_COP0_CAUSE]);
  const int active = psx_bios_activate(psx_bios_bundled());
  psx_icache_reset();
  return active;
}

void run(CPUState* ctx) { psx_scheduler_run(ctx); }

std::string console_text() {
  static char buf[65536];
  const size_t n = psx_guest_tty_snapshot(buf, sizeof buf, nullptr);
  std::string text;
  // At most 65536 characters come back, the size of the buffer.
  for (size_t i = 0; i < n; ++i) {
    if (buf[i] != '\r') text += buf[i];
  }
  return text;
}

}  // namespace bios_boot
