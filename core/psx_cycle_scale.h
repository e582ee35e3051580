// The guest cycle scale (the CPU charged 1/N of its cycles while the devices
// keep their timing) and idle skip (a polling loop's wait jumped over).
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
uint32_t psx_guest_cycle_scale_set(uint32_t n);
void psx_guest_cycle_scale_set_gated(int gated);
void psx_mod_set_guest_cycle_scale_gate(int open);
void psx_guest_cycle_scale_gate_open(int open);
typedef uint32_t (*PsxGcsRamReader)(uint32_t phys, uint32_t size);
void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader);
int psx_guest_cycle_scale_ram_gate_add(uint32_t addr, uint32_t size, uint32_t mask, uint32_t value);
void psx_guest_cycle_scale_ram_gate_clear(void);
uint32_t psx_guest_cycle_scale(void);
uint32_t psx_mod_guest_cycle_scale(void);
uint32_t psx_guest_cycle_scale_config(void);
// psx_guest_cycle_scale_vblank, _snapshot and _restore: core/psx_cycles.h.

// Idle skip: -1 not decided, 0 off, 1 on.
extern int g_idle_skip_enabled;
bool psx_idle_skip_is_enabled(void);
void psx_idle_note_check(CPUState* ctx, uint32_t pc);
uint32_t psx_idle_cycles_to_next_observable_event(void);
// Forgets the candidate loop (after a state restore).
void psx_idle_reset(void);
// Skips taken, cycles skipped, last skip's address and quantum.
void psx_idle_skip_stats(uint64_t* skips, uint64_t* cycles, uint32_t* last_pc, uint32_t* last_quantum);
}
