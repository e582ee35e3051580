// VSync-query acceleration during disc loads.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// Offered every compiled game entry before it runs: non-zero when the
// acceleration took the call over.
int psx_vsync_query_hle_try(CPUState* ctx, uint32_t addr);
}
