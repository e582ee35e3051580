// Stand-ins for the interpreter and overlay code until they are built: no
// shadow comparison ever runs.
#include "interp/overlay_shadow.h"

extern "C" int psx_overlay_shadow_diff_active(void) { return 0; }
