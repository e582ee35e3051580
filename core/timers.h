// The three root counters at 0x1F801100..0x1F80112F.
#pragma once

#include <cstdint>

extern "C" {
void timers_init(void);
void timers_advance(uint32_t n);
// Cycles until the next counter event that can raise an interrupt enabled in
// mask; 0xFFFFFFFF for none.
uint32_t timers_cycles_to_irq(uint32_t mask);
uint32_t timers_read(uint32_t addr);
void timers_write(uint32_t addr, uint32_t value);
void timers_get_snapshot(uint16_t counters[3], uint32_t modes[3], uint16_t targets[3],
                         uint32_t toggles[3], uint32_t fractions[3]);
void timers_set_snapshot(const uint16_t counters[3], const uint32_t modes[3],
                         const uint16_t targets[3], const uint32_t toggles[3],
                         const uint32_t fractions[3]);
// 1 when every counter counts guest cycles alone (no counter in a sync mode
// or on the dot clock or HBlank clock): between their own events the
// counters then depend on no other device and can be stepped on their own.
int timers_run_on_cycles_alone(void);
// Interrupts raised per counter (diagnostics).
uint64_t timers_irq_count(uint32_t counter);
}
