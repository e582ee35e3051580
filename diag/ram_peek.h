// Guest memory windows that the exit report and the freeze dump print
// around the registers of a stopped machine.
#pragma once

#include <cstdint>

extern "C" {
// Where up to len bytes at guest address addr can be read: the scratchpad
// (cut at its 1,024-byte end) or main RAM (physical address below 0x800000,
// folded by the RAM mask and cut at the end of RAM). Returns the number of
// bytes that can be read from *src; 0 for any other address or when the
// memory does not exist.
uint32_t ram_peek_resolve(uint32_t addr, uint32_t len, const uint8_t** src);
// First address of the 64-byte window around ra and the 48-byte window
// around s0 (word-aligned, starting 32 and 16 bytes before).
uint32_t ram_peek_ra_start(uint32_t ra);
uint32_t ram_peek_s0_start(uint32_t s0);
// The target of the J or JAL eight bytes before ra (the call that set it),
// read from the scratchpad or RAM; 0 when ra is below 8, the word cannot be
// read, it is another instruction, or the target is 0.
uint32_t ram_peek_jal_target(uint32_t ra);
}
