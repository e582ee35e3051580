// The load-delay timing of a RAM load on the fast path, shared by the loads
// of compiled code (core/psx_cycles) and the interpreter's (interp/
// interp_decoded). Header only: both inline it into their hot paths, each
// with its own way of charging cycles.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "core/psx_generated.h"

// Whether RAM loads make their load timing (the load-delay model is on).
__attribute__((always_inline)) inline bool psx_load_delay_on() {
  return g_psx_load_delay > 0 || (g_psx_load_delay < 0 && psx_load_delay_enabled());
}

// A RAM load to dest, after its instruction's step has absorbed its cycle
// and cleared its registers' countdowns. The pending load retires into its
// countdown slot (one to the same register into slot 0, where it is lost),
// the slot the next instruction absorbs from is cleared, charge_cycles(n)
// takes the load's cycles (7 when no load retired, else 5), and the load to
// dest becomes the pending one.
template <typename ChargeFn>
__attribute__((always_inline)) inline void psx_ram_load_timing(CPUState* ctx, uint32_t dest, ChargeFn charge_cycles) {
  const uint8_t pending = ctx->pending_load_reg;
  const uint8_t slot = pending == dest ? 0 : pending;
  ctx->load_countdown[slot] = uint8_t(ctx->pending_load_latency);
  ctx->last_retired_load = slot;
  const uint8_t s = uint8_t((slot & 31) | ctx->absorb_index);
  ctx->pending_load_reg = PSX_LOAD_SLOT_NONE;
  ctx->load_countdown[s] = 0;
  ctx->absorb_index = 0;
  ctx->pending_load_latency = 5;
  charge_cycles(ctx->last_retired_load == PSX_LOAD_SLOT_NONE ? 7u : 5u);
  ctx->pending_load_reg = uint8_t(dest);
}
