// The overlay services' millisecond clock.
#include "interp/overlay_clock.h"

#include "support/clock.h"

namespace {
// Serves the time from a replaceable function, or from the support clock while that pointer is
// null.
uint64_t (*s_source)(void) = nullptr;
}

extern "C" {
uint64_t overlay_clock_ms(void) { return s_source != nullptr ? s_source() : support_clock_ms(); }
void overlay_clock_set_source(uint64_t (*source)(void)) { s_source = source; }
}
