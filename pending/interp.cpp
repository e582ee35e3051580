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






// No dirty block is logged.
uint64_t g_dirty_ram_block_log_seq = 0;
DirtyRamBlockLogEntry g_dirty_ram_block_log = {};
// No control-flow transfer is logged.
uint64_t g_dirty_ram_flow_log_seq = 0;
DirtyRamFlowLogEntry g_dirty_ram_flow_log = {};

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
