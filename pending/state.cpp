// Stand-ins for savestates, rewind and netplay until they are built.
#include "state/netplay.h"
#include "state/safe_points.h"

extern "C" {
int psx_netplay_active(void) { return 0; }
void savestate_poll(CPUState*, uint32_t) {}
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
void psx_selfcheck_poll(CPUState*, uint32_t) {}
void psx_rewind_poll(CPUState*, uint32_t) {}
bool psx_selfcheck_enabled(void) { return false; }
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
}
