// Netplay's side of the machine's run mode: the answers the machine asks of
// a session (core/run_mode.h), registered at start-up.
#pragma once

extern "C" {
// Registers psx_netplay_active, psx_netplay_is_resimulating and the other
// session answers as the machine's run mode.
void netplay_run_mode_register(void);
}
