// Shared between the interpreter step and the dispatch fallback.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

// Reads an instruction word: RAM (mask applied) below 8 MiB, else the bus
// without side effects.
uint32_t interp_fetch_word(uint32_t addr);
// One interpreter interrupt poll: publishes the resume address and site
// around psx_check_interrupts and records the poll mark.
void interp_poll_interrupts(CPUState* ctx, uint32_t resume_pc, int site);

// The fixed-site records.
enum DirtySite { DIRTY_SITE_INTERP = 0, DIRTY_SITE_DD954 = 1, DIRTY_SITE_DD264 = 2 };
void dirty_ram_site_note(int site);
