// The parity trace.
#pragma once

#include <cstdint>

extern "C" {
void parity_trace_note_write(uint32_t addr, uint32_t width, uint32_t pc);
}
