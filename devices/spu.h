// The sound processing unit.
#pragma once

#include <cstdint>

extern "C" {
// SPU registers 0x1F801C00..0x1F801FFF (16-bit registers).
uint32_t spu_read(uint32_t addr);
void spu_write(uint32_t addr, uint32_t value);
// The current SPUCNT; bit 6 is the sound interrupt enable.
uint32_t spu_ctrl_read(void);
// DMA channel 4: one word to or from SPU RAM at the transfer address.
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
}
