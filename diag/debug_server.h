// The debug server's life cycle: its start on a loopback port. Once started
// it installs its entry points in the diagnostics' link (diag/debug_link.h),
// through which the machine polls it and the host stops it.
#pragma once

extern "C" {
// Starts the server on 127.0.0.1 (port 0 or less: 4370; above 65535
// refused): start-time switches from the environment, the listener, the io
// thread "psx-dbg-io".
void debug_server_init(int port);
// Always 0: a connection lasts one request.
int debug_server_is_connected(void);
}
