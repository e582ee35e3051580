// Stand-ins for the host frame loop's services until it is built: the debug
// overlay's inspector is off, so no draws are recorded.
#include "host/debug_overlay.h"
#include "host/host_frame.h"

extern "C" {
uint64_t s_frame_count = 0;
int psx_dbgov_wants_draws(void) { return 0; }
void psx_dbgov_note_draw(const int*, const int*, int, const int*, int, int, int, uint32_t, int) {}
}
