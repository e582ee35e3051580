// The CD-ROM controller.
#pragma once

#include <cstdint>

extern "C" {
// Advances the controller by n cycles.
void cdrom_advance(uint32_t n);
// Cycles to the next interrupt or internal deadline (0 when due now);
// 0xFFFFFFFF when mask bit 2 is clear or nothing is scheduled.
uint32_t cdrom_cycles_to_irq(uint32_t mask);
// Registers 0x1F801800..0x1F801803.
uint32_t cdrom_read(uint32_t addr);
void cdrom_write(uint32_t addr, uint32_t value);
// The game executable has started.
void cdrom_notify_game_started(void);
}
