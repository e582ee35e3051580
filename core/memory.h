// The guest memory bus.
#pragma once

#include <cstdint>

extern "C" {
// Hooked bus accesses, as guest code makes them (RAM with its mirrors, the
// scratchpad, the BIOS ROM and the I/O registers with their side effects).
uint32_t psx_read_word(uint32_t addr);
uint32_t psx_read_half(uint32_t addr);
uint32_t psx_read_byte(uint32_t addr);
void psx_write_word(uint32_t addr, uint32_t value);
void psx_write_half(uint32_t addr, uint32_t value);
void psx_write_byte(uint32_t addr, uint32_t value);

// Host pointers to guest RAM (g_psx_ram_size bytes) and the 1 KiB scratchpad.
uint8_t* memory_get_ram_ptr(void);
uint8_t* memory_get_scratchpad_ptr(void);
extern uint32_t g_psx_ram_size;
// Normalised key of a GPU packet address.
uint32_t psx_gpu_packet_key(uint32_t address);
}
