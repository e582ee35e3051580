// Netplay: what the rest of the runtime asks of it.
#pragma once

#include <cstdint>

extern "C" {
// Whether a netplay game is running.
int psx_netplay_active(void);

// The rollback engine's last safe block resume PC.
uint32_t psx_netplay_rb_sticky_bb_pc(void);
}  // extern "C"
