// Stand-ins for savestates, rewind and netplay until they are built.
#include "state/boot_state.h"
#include "state/netplay.h"

extern "C" int psx_netplay_active(void) { return 0; }
extern "C" void boot_state_trigger_capture(CPUState*) {}
