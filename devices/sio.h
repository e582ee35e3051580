// The serial port: controllers and memory cards.
#pragma once

#include <cstdint>

extern "C" {
// Advances the port by n cycles (nothing for 0 or with timed transfers off).
void sio_advance(uint32_t n);
// Cycles to the port's next event; 0xFFFFFFFF when mask bit 7 is clear or
// nothing is in flight.
uint32_t sio_cycles_to_irq(uint32_t mask);
uint32_t sio_read(uint32_t addr);
void sio_write(uint32_t addr, uint32_t value);
// Advances the port; with 0 only counts down a pending interrupt 7.
void sio_tick(uint32_t cycles);
// Lets the port react to I_MASK bit 7 being set or cleared.
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
// A memory-card transfer is open on either slot.
bool sio_card_protocol_active(void);
// Progress counter: changes whenever the port makes progress.
uint32_t sio_get_seq(void);
}
