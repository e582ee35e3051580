// Stand-ins for guest execution core services not built yet.
//
// They behave as the console does without the feature.
#include <cstdio>

#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "host/bios_launch.h"

extern "C" {

// The scheduler's anomalous bail-outs, the ring of recently entered
// functions and the recursion guard's function: nothing records them yet.
uint64_t g_psx_bail_anomaly = 0;
uint32_t g_psx_recent_fn[64] = {};
uint32_t g_psx_recent_fn_i = 0;
uint32_t g_psx_recursion_func = 0;

}  // extern "C"
