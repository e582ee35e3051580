// The interrupt controller (I_STAT, I_MASK) and its line into COP0 Cause bit 10.
#pragma once

#include <cstdint>

extern "C" {
// The one way a device raises an interrupt: sets bit `line` of I_STAT, mirrors
// (I_STAT & I_MASK & 0x7FF) != 0 into Cause bit 10 and notes line and detail
// in the device trace. Lines: 0 VBlank, 2 CD-ROM, 4-6 root counters, 7 serial
// port, 9 SPU.
void psx_irq_raise(uint32_t line, uint32_t detail);
}

extern "C" {
// Interrupt delivery: a delivered exception handler is running.
bool psx_get_in_exception(void);
// The resume PC given by generated code at the current interrupt check, and
// the guest PC of the last interrupt check.
uint32_t psx_compiled_irq_resume_pc(void);
uint32_t psx_last_irq_check_pc(void);
}
