// The diagnostics' hooks the machine calls and the globals the core and
// devices copy into their traces (defined in diag/debug_hooks.cpp). They
// record only; the debug server above reads what they leave.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// The compiled function being run and the CPU record registered with the
// diagnostics (null until start-up registers it). The last guest store's
// address is g_debug_last_store_pc in core/psx_generated.h.
extern uint32_t g_debug_current_func_addr;
extern CPUState* debug_cpu_ptr;
// RAM read watch switch: while set, word reads of RAM are reported.
extern int g_ram_read_watch_active;
void debug_server_trace_ram_read_watch(uint32_t offset, uint32_t value);
void debug_server_trace_mmio_read(uint32_t addr, uint32_t value, uint32_t width);
void debug_server_trace_mmio_write(uint32_t addr, uint32_t value, uint32_t width);
// Hook offered every serial-port register write.
void debug_server_log_sio_write(uint32_t value);
// Dispatch trace of BIOS table dispatches; the thread-switch and
// restore-event hooks.
void debug_server_trace_dispatch(uint32_t key);
void debug_server_log_thread_event(uint32_t kind, CPUState* ctx, uint32_t from, uint32_t to, uint32_t pc);
void debug_server_log_restore_event(uint32_t kind, uint32_t pc, uint32_t escape_kind);
// Waits while the debug server holds the guest paused.
void debug_server_wait_if_paused(void);
// Hands the one CPU record to the diagnostics (start-up, once it exists);
// the reports read the guest registers through debug_cpu_ptr.
void debug_server_set_cpu(CPUState* cpu);
}
