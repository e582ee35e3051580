// Stand-ins for interpreter and overlay services until they are built: no
// native overlay cache is used and no draw-distance clamp is installed.
#include "interp/draw_distance.h"
#include "interp/overlay_loader.h"

extern "C" {

void overlay_loader_init(const char*, const char*, uint32_t) {}

void psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClamp*, int) {}

}  // extern "C"
