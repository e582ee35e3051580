// Stand-ins for guest execution core services not built yet.
//
// They behave as the console does without the feature: no BIOS call is
// emulated, the VSync-query acceleration never takes over or registers a
// site, and no BIOS module can be built or loaded (a real BIOS image runs
// only through a backend compiled into the program).
#include <cstdio>

#include "core/psx_bios_hle.h"
#include "core/psx_bios_module.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_vsync_query.h"
#include "host/bios_launch.h"

extern "C" {

// BIOS call emulation and the VSync-query acceleration.
void psx_bios_hle_configure(int, int) { g_psx_bios_hle_hook = nullptr; }
int psx_vsync_query_hle_try(CPUState*, uint32_t) { return 0; }
void psx_vsync_query_hle_add_event_horizon_site(uint32_t) {}
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t) {}

// BIOS modules: unsupported, so none is cached or acquired; the known
// images are still recognised.
int psx_bios_module_supported(const char*) { return 0; }
const char* psx_bios_module_known_id(uint32_t crc32, uint32_t size) {
  for (const PsxKnownBiosImage& k : psx_known_bios_images) {
    if (k.crc32 == crc32 && k.size == size) return k.display_name;
  }
  return nullptr;
}
int psx_bios_module_is_cached(const char*, const char*) { return 0; }
const PsxBiosBackend* psx_bios_module_acquire(const char*, const char*, int, char* reason, size_t reason_size) {
  if (reason != nullptr && reason_size > 0)
    std::snprintf(reason, reason_size, "this build cannot build or load BIOS modules");
  return nullptr;
}

// The scheduler's anomalous bail-outs, the ring of recently entered
// functions and the recursion guard's function: nothing records them yet.
uint64_t g_psx_bail_anomaly = 0;
uint32_t g_psx_recent_fn[64] = {};
uint32_t g_psx_recent_fn_i = 0;
uint32_t g_psx_recursion_func = 0;

}  // extern "C"

// BIOS call emulation is not built: the plan leaves everything off, so the
// recompiled BIOS runs its own code and plays its own intro.
extern "C" {
PsxBiosHlePlan psx_bios_hle_plan(int, int, int, int, int, int) { return PsxBiosHlePlan{0, 0, 0, 0}; }
const char* psx_bios_hle_backend_name(void) { return "LLE (recompiled BIOS)"; }
int psx_bios_hle_boot_skip_enabled(void) { return 0; }
// Without BIOS emulation there is no boot turbo.
int psx_bios_hle_boot_turbo_active(void) { return 0; }
}

// Diagnostic rings and counters the core does not keep yet: empty.
#include "core/diag_rings.h"

extern "C" {
uint64_t g_d44_seq = 0;
PsxD44Record g_d44_ring[32] = {};
uint64_t g_irqctx_seq = 0;
PsxIrqCtxRecord g_irqctx_ring[4096] = {};
uint64_t g_exc_src_deliveries[12] = {};
uint64_t g_exc_src_cycles[12] = {};
uint64_t g_exc_exits_total = 0, g_exc_cycles_total = 0;
uint32_t g_async_rfe_resume_pc = 0;
uint64_t g_async_rfe_set_count = 0;
uint32_t g_sentinel_reach_async = 0;
uint32_t g_pczero_async_rfe = 0;
uint64_t g_nestgate_depth = 0, g_nestgate_rfepend = 0, g_nestgate_escreason = 0, g_nestgate_iec = 0;
uint64_t g_cdrom_deliver_count = 0;
}
