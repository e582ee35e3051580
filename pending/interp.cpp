// Stand-ins for the interpreter and overlay services until they are built:
// no draw-distance clamp installed, no overlay compile service and no
// dirty-block log.
#include <initializer_list>

#include "core/psx_generated.h"
#include "interp/autocompile.h"
#include "interp/data_shards.h"
#include "interp/dirty_ram_interp.h"
#include "interp/draw_distance.h"
#include "interp/fntrace.h"
#include "interp/overlay_capture.h"
#include "interp/overlay_loader.h"
#include "interp/overlay_shadow.h"
#include "interp/precise_slice.h"
#include "interp/ws_interp.h"

extern "C" {


// Draw-distance clamp and the interpreter's backdrop rewrite: off.
int g_psx_draw_distance_clamp_live = 0;
const PsxDrawDistanceClamp* psx_draw_distance_clamp_find(uint32_t, uint32_t) { return nullptr; }
int ws_backdrop_interp_rewrite(CPUState*, uint32_t, uint32_t) { return 0; }

// Overlay capture: nothing is captured around DMA.
void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}

void psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClamp*, int) {}

// The mods' draw-distance clamp switch has no clamp to turn on.
void psx_mod_set_draw_distance_clamp(int) {}

// The overlay compile service is not running, so it is not degraded.
const char* autocompile_degraded_reason(void) { return nullptr; }

// No dirty block is logged.
uint64_t g_dirty_ram_block_log_seq = 0;
DirtyRamBlockLogEntry g_dirty_ram_block_log = {};
// No control-flow transfer is logged.
uint64_t g_dirty_ram_flow_log_seq = 0;
DirtyRamFlowLogEntry g_dirty_ram_flow_log = {};

}

// Overlay capture and the background compiler: nothing is captured or
// compiled, so shut-down has nothing to stop or write.
extern "C" {
void overlay_autocapture_shutdown(void) {}
void overlay_capture_wait_pending(void) {}
void overlay_capture_write_json(void) {}
void autocompile_shutdown(void) {}
}

// The overlay system's start-up is not built: it has nothing to start.
#include "interp/overlay_startup.h"

void overlay_cache_startup(const OverlayStartupConfig&) {}

// Overlay auto-capture and the code providers are not built: nothing to do
// per frame.
#include "interp/overlay_capture.h"

extern "C" {
void overlay_autocapture_tick(void) {}
int code_provider_poll_active(void) { return 0; }
}

// The interpreter's gate, freeze-on-target, s3 and ra watches: nothing
// reads the gate or fills the snapshots, so they hold what the debug server
// stores.
#include "interp/interp_watches.h"

extern "C" {
uint32_t g_insn_gate_lo = 0, g_insn_gate_hi = 0;
uint32_t g_insn_freeze_on_target = 0;
int g_freeze_snap_valid = 0;
uint32_t g_freeze_snap_pc = 0, g_freeze_snap_insn = 0, g_freeze_snap_tcb = 0;
uint32_t g_freeze_snap_gpr[32] = {};
uint32_t g_s3_smear_lo = 0, g_s3_smear_hi = 0, g_s3_smear_excl = 0;
int g_s3_smear_valid = 0;
uint32_t g_s3_smear_pc = 0, g_s3_smear_insn = 0, g_s3_smear_old = 0, g_s3_smear_new = 0, g_s3_smear_tgt = 0,
         g_s3_smear_frame = 0;
uint32_t g_ra_load_watch = 0;
int g_ra_load_snap_valid = 0;
uint32_t g_ra_load_snap_pc = 0, g_ra_load_snap_insn = 0, g_ra_load_snap_before_ra = 0, g_ra_load_snap_srcaddr = 0;
uint32_t g_ra_load_snap_gpr[32] = {};
}
