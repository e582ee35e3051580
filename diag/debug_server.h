// The debug server's hooks and the globals the core and devices copy into
// their traces.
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
// Starts the server on 127.0.0.1 (port 0 or less: 4370; above 65535
// refused): start-time switches from the environment, the listener, the io
// thread "psx-dbg-io".
void debug_server_init(int port);
// Services pending debug-server requests on the main thread; returns at once
// when the server is not running.
void debug_server_poll(void);
// Hook offered every serial-port register write.
void debug_server_log_sio_write(uint32_t value);
// Dispatch trace of BIOS table dispatches; the thread-switch and
// restore-event hooks.
void debug_server_trace_dispatch(uint32_t key);
void debug_server_log_thread_event(uint32_t kind, CPUState* ctx, uint32_t from, uint32_t to, uint32_t pc);
void debug_server_log_restore_event(uint32_t kind, uint32_t pc, uint32_t escape_kind);
// Stops the debug server (nothing when it never started).
void debug_server_shutdown(void);
// Waits while the debug server holds the guest paused.
void debug_server_wait_if_paused(void);
// Hands the one CPU record to the diagnostics (start-up, once it exists);
// the reports read the guest registers through debug_cpu_ptr.
void debug_server_set_cpu(CPUState* cpu);
// Whether the server listens, its port and the error of a failed start;
// every output is optional.
void debug_server_get_status(int* listening, int* port, int* last_error);
// Milliseconds the server's reply sends spent stalled, and the number of
// clients it dropped.
uint64_t debug_server_get_tcp_stall_ms(void);
uint32_t debug_server_get_tcp_drops(void);
// Always 0: a connection lasts one request.
int debug_server_is_connected(void);

// Reply functions for command handlers: append one line to the reply of the
// running command (nothing outside a command).
void debug_server_send_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debug_server_send_line(const char* text);
void send_ok(int id);
}
