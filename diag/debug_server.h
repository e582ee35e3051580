// Debug-server hooks the execution core calls.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// The compiled function being run and the CPU record registered with the
// diagnostics (null until start-up registers it).
extern uint32_t g_debug_current_func_addr;
extern CPUState* debug_cpu_ptr;
// RAM read watch switch: while set, word reads of RAM are reported.
extern int g_ram_read_watch_active;
void debug_server_trace_ram_read_watch(uint32_t offset, uint32_t value);
void debug_server_trace_mmio_read(uint32_t addr, uint32_t value, uint32_t width);
void debug_server_trace_mmio_write(uint32_t addr, uint32_t value, uint32_t width);
}
