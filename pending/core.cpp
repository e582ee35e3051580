// Stand-ins for guest execution core services not built yet.
//
// They behave as the console does without the feature: the VSync-query
// acceleration never takes over or registers a site.
#include <cstdio>

#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_vsync_query.h"
#include "host/bios_launch.h"

extern "C" {

// The VSync-query acceleration.
int psx_vsync_query_hle_try(CPUState*, uint32_t) { return 0; }
void psx_vsync_query_hle_add_event_horizon_site(uint32_t) {}
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t) {}

// The scheduler's anomalous bail-outs, the ring of recently entered
// functions and the recursion guard's function: nothing records them yet.
uint64_t g_psx_bail_anomaly = 0;
uint32_t g_psx_recent_fn[64] = {};
uint32_t g_psx_recent_fn_i = 0;
uint32_t g_psx_recursion_func = 0;

}  // extern "C"
