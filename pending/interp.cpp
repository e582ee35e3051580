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


void psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClamp*, int) {}

// The mods' draw-distance clamp switch has no clamp to turn on.
void psx_mod_set_draw_distance_clamp(int) {}


// No dirty block is logged.
uint64_t g_dirty_ram_block_log_seq = 0;
DirtyRamBlockLogEntry g_dirty_ram_block_log = {};

}



