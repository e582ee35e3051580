// Netplay: what the rest of the runtime asks of it.
#pragma once

#include <cstdint>

extern "C" {
// Whether a netplay game is running.
int psx_netplay_active(void);

// The rollback engine's last safe block resume PC.
uint32_t psx_netplay_rb_sticky_bb_pc(void);
// CD-ROM command bisect logging is wanted; the rollback simulation tick;
// frames are being re-simulated.
int psx_netplay_cd_bisect_active(void);
uint32_t psx_netplay_sim_tick(void);
int psx_netplay_is_resimulating(void);
}  // extern "C"
