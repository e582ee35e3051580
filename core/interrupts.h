// The interrupt controller (I_STAT, I_MASK) and its line into COP0 Cause bit 10.
#pragma once

#include <cstdint>

extern "C" {
// The one way a device raises an interrupt: sets bit `line` of I_STAT, mirrors
// (I_STAT & I_MASK & 0x7FF) != 0 into Cause bit 10 and notes line and detail
// in the device trace. Lines: 0 VBlank, 2 CD-ROM, 4-6 root counters, 7 serial
// port, 9 SPU.
void psx_irq_raise(uint32_t line, uint32_t detail);

// I_STAT and I_MASK (bits 0-10). Bits used by the devices: 0 VBlank, 2 CD-ROM,
// 3 DMA, 4-6 root counters, 7 serial port, 9 SPU.
extern uint32_t i_stat;
extern uint32_t i_mask;

// 1 while the guest runs its exception handler.
int psx_get_in_exception(void);
}
