// The presentation counters (see present_counters.h).
#include "diag/present_counters.h"

extern "C" {
uint32_t g_present_slow_count = 0;
int g_present_vsync_disabled = 0;
}
