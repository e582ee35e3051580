// The parity trace.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
void parity_trace_note_write(uint32_t addr, uint32_t width, uint32_t pc);
int parity_trace_is_armed(void);
typedef uint32_t (*ParityWordReader)(CPUState* ctx, uint32_t addr);
void parity_trace_record(uint32_t kind, uint32_t addr, uint32_t ra, uint32_t sp, uint32_t value,
                         ParityWordReader reader, CPUState* ctx);
}
