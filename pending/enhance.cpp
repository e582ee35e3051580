// Stand-ins for widescreen services not built yet. They behave as the
// runtime does without them: no split screen is noted.
#include "enhance/widescreen.h"

extern "C" {

void split_trace_note_draw_area(void) {}

}  // extern "C"
