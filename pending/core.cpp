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

// The device service loop does not count its cycle diagnostics yet: the
// switch and the counters exist and stay 0.
#include "core/plp_cycle_diag.h"

extern "C" {
int g_plp_cycle_diag = 0;
uint64_t g_plp_adv_calls = 0;
uint64_t g_plp_adv_sum = 0;
uint32_t g_plp_adv_max_chunk = 0;
uint64_t g_plp_svc_calls = 0;
}
