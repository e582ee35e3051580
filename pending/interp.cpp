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

}



