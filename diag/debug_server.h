// The debug server and the globals the devices copy into their traces.
#pragma once

#include <cstdint>

extern "C" {
// Services pending debug-server requests on the main thread; returns at once
// when the server is not running.
void debug_server_poll(void);
// Hook offered every serial-port register write.
void debug_server_log_sio_write(uint32_t value);

// Guest address of the compiled function now running (the last guest
// store's address is g_debug_last_store_pc in core/psx_generated.h).
extern uint32_t g_debug_current_func_addr;
}
