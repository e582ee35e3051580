// Stand-ins for guest execution core services not built yet.
//
// Without a dispatcher no guest code runs: dispatching an address does
// nothing, as it does before any BIOS backend is active.
#include "core/psx_generated.h"

extern "C" void OpenBIOS_psx_dispatch(CPUState*, uint32_t) {}
extern "C" void OpenBIOS_psx_dispatch_call(CPUState*, uint32_t, uint32_t) {}
