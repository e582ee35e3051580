// Stand-ins for guest execution core services not built yet.
//
// They behave as the console does without the feature: no BIOS call is
// emulated and the VSync-query acceleration never takes over or registers a
// site.
#include "core/psx_bios_hle.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_vsync_query.h"

extern "C" {

// BIOS call emulation and the VSync-query acceleration.
void psx_bios_hle_configure(int, int) { g_psx_bios_hle_hook = nullptr; }
int psx_vsync_query_hle_try(CPUState*, uint32_t) { return 0; }
void psx_vsync_query_hle_add_event_horizon_site(uint32_t) {}
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t) {}

// Savestate loader flag.
int g_boot_state_cpu_timing_restored = 0;

// The scheduler's anomalous bail-outs, the ring of recently entered
// functions and the recursion guard's function: nothing records them yet.
uint64_t g_psx_bail_anomaly = 0;
uint32_t g_psx_recent_fn[64] = {};
uint32_t g_psx_recent_fn_i = 0;
uint32_t g_psx_recursion_func = 0;

}  // extern "C"
