// The parity trace.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
void parity_trace_note_write(uint32_t addr, uint32_t width, uint32_t pc);
int parity_trace_is_armed(void);
// Configures the trace: the watched thread control block, the trigger
// address, the EPC and state offsets, up to 6 watched addresses.
void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t epc_offset, uint32_t state_offset,
                         const uint32_t* watch, int count);
void parity_trace_arm(int on);
typedef uint32_t (*ParityWordReader)(CPUState* ctx, uint32_t addr);
void parity_trace_record(uint32_t kind, uint32_t addr, uint32_t ra, uint32_t sp, uint32_t value,
                         ParityWordReader reader, CPUState* ctx);
}
