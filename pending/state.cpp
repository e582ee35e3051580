// Stand-ins for savestates, rewind and netplay until they are built.
#include "state/netplay.h"

extern "C" int psx_netplay_active(void) { return 0; }
