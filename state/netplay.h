// Netplay: what the rest of the runtime asks of it.
#pragma once

extern "C" {
// Whether a netplay game is running.
int psx_netplay_active(void);
}
