// The motion decoder.
#pragma once

#include <cstdint>

extern "C" {
// Registers 0x1F801820 (data/command) and 0x1F801824 (status/control).
uint32_t mdec_read(uint32_t addr);
void mdec_write(uint32_t addr, uint32_t value);
// DMA channel 0 (input): 1 when a word may go in; one word; up to count
// words straight from host memory, returning how many were taken.
int mdec_dma_write_ready(void);
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);
// DMA channel 1 (output): 1 while output words wait; the next one.
int mdec_dma_read_ready(void);
uint32_t mdec_dma_read_word(void);
// Transfer hooks: start and end of each DMA stream.
void mdec_debug_dma_in_start(uint32_t address);
void mdec_debug_dma_in_end(uint32_t address, uint32_t words);
void mdec_debug_dma_out_start(uint32_t address);
void mdec_debug_dma_out_end(uint32_t address, uint32_t words);
}
