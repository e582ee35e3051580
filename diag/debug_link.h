// The diagnostics' link to the debug server, which stands above them: the
// machine loops, the fatal halt, the freeze heartbeat and the host reach the
// server only through the entry points it installs here. Until it does,
// every call answers as a server that never started: polling and stopping
// do nothing, the status is "not listening" on the default port 4370 with
// no error, and both send counters are zero.
#pragma once

#include <cstdint>

// The server's entry points while it is set up (every slot may be null).
struct DebugServerLink {
  void (*poll)(void);
  void (*shutdown)(void);
  void (*get_status)(int* listening, int* port, int* last_error);
  uint64_t (*get_tcp_stall_ms)(void);
  uint32_t (*get_tcp_drops)(void);
};

// Installs the server's entry points (the record must outlive its use);
// null puts the never-started answers back.
void debug_link_install(const DebugServerLink* link);

// The start of the server on a port (debug_server_init), installed by the
// program that carries the server; null: starting does nothing.
void debug_link_set_starter(void (*start)(int port));

// Starts the debug server on a port when a starter is installed; without one
// a line on standard error says that the port is ignored.
void debug_link_start(int port);

extern "C" {
// Services pending debug-server requests on the main thread; returns at once
// when the server is not set up (one load and a branch).
void debug_server_poll(void);
// Stops the debug server (nothing when it never started).
void debug_server_shutdown(void);
// Whether the server listens, its port and the error of a failed start;
// every output is optional.
void debug_server_get_status(int* listening, int* port, int* last_error);
// Milliseconds the server's reply sends spent stalled, and the number of
// clients it dropped.
uint64_t debug_server_get_tcp_stall_ms(void);
uint32_t debug_server_get_tcp_drops(void);
}
