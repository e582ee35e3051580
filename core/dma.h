// The DMA controller.
#pragma once

#include <cstdint>

extern "C" {
// Shared transfer context: above zero while DMA data moves; the channel
// moving data (-1 idle), its MADR and BCR, and the PC that started it.
extern int32_t g_dma_exec_depth;
extern int32_t g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;

// Device service: advance by n cycles; cycles to the next internal event
// (0xFFFFFFFF never); cycles to the next DMA interrupt enabled in mask.
void dma_advance(uint32_t n);
uint32_t dma_cycles_to_internal_event(void);
uint32_t dma_cycles_to_irq(uint32_t mask);

// Registers 0x1F801080..0x1F8010FF.
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
// A store of part of a register: only the bits in lanes change.
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t lanes);
// Cycles until DMA may raise an interrupt that DICR lets through (0xFFFFFFFF
// when I_MASK bit 3 is clear or nothing is pending).
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask);
}
