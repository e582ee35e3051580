// Globals shared with generated code.
#include "core/psx_generated.h"

extern "C" {
int g_psx_cyc_bb_defer = 0;
uint32_t g_psx_last_fn_entry = 0;
uint32_t g_debug_last_store_pc = 0;
int g_psx_precise_slice = 0;
int g_psx_load_delay = -1;
int g_psx_cps_mode = 0;
}
