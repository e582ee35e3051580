// The motion decoder.
#pragma once

#include <cstdint>

extern "C" {
// Registers 0x1F801820 (data/command) and 0x1F801824 (status/control).
uint32_t mdec_read(uint32_t addr);
void mdec_write(uint32_t addr, uint32_t value);
}
