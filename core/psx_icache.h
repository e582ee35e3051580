// The instruction-cache timing model.
#pragma once

#include <cstdint>

extern "C" {
// A store made while SR.IsC isolates the cache.
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value);
}
