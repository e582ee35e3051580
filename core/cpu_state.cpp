// Globals shared with generated code.
#include "core/psx_generated.h"

extern "C" {
int g_psx_cyc_bb_defer = 0;
uint32_t g_psx_last_fn_entry = 0;
uint32_t g_debug_last_store_pc = 0;
int g_psx_precise_slice = 0;
int g_psx_load_delay = -1;
int g_psx_cps_mode = 0;
}

#include "core/cpu_state.h"
#include "core/memory.h"

extern "C" void psx_cpu_state_reset(CPUState* ctx) {
  *ctx = CPUState{};
  // The clear leaves both fields at 0, which is a valid register number, so they are set to slot
  // 32, meaning no register, after it; set any earlier, they would be wiped again.
  ctx->pending_load_reg = PSX_LOAD_SLOT_NONE;
  ctx->last_retired_load = PSX_LOAD_SLOT_NONE;
  ctx->read_word = psx_read_word;
  ctx->write_word = psx_write_word;
  ctx->read_half = psx_read_half;
  ctx->write_half = psx_write_half;
  ctx->read_byte = psx_read_byte;
  ctx->write_byte = psx_write_byte;
}
