// Precise vertex tracking.
#pragma once

#include <cstdint>

extern "C" {
// Forgets the precise value kept for the guest word at addr.
void pgxp_invalidate_word(uint32_t addr);
}
