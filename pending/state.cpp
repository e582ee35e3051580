// Stand-ins for savestates, rewind and netplay until they are built: no
// netplay session is ever active and no boot state is captured.
#include "state/boot_state.h"
#include "state/netplay.h"

extern "C" {
int psx_netplay_active(void) { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
void boot_state_trigger_capture(CPUState*) {}
}
