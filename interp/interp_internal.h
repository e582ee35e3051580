// Shared between the interpreter step and the dispatch fallback.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/cpu_state.h"
#include "core/memory.h"

// Reads an instruction word: RAM (mask applied) below 8 MiB, else the bus
// without side effects.
uint32_t interp_fetch_word_slow(uint32_t addr);
inline uint32_t interp_fetch_word(uint32_t addr) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys < 0x800000u) {
    uint32_t w;
    std::memcpy(&w, g_psx_ram + (phys & g_psx_ram_mask & ~3u), 4);
    return w;
  }
  return interp_fetch_word_slow(addr);
}

// The interpreter's load-delay slot (kernel and ROM code only).
struct InterpLoadDelay {
  uint32_t target;
  uint32_t value;
  uint32_t age;
  uint32_t armed;
};
extern InterpLoadDelay g_interp_ld;
// One interpreter interrupt poll: publishes the resume address and site
// around psx_check_interrupts and records the poll mark.
void interp_poll_interrupts(CPUState* ctx, uint32_t resume_pc, int site);

// The fixed-site records.
enum DirtySite { DIRTY_SITE_INTERP = 0, DIRTY_SITE_DD954 = 1, DIRTY_SITE_DD264 = 2 };
void dirty_ram_site_note(int site);

// Counts a fingerprinted native-candidate dispatch at phys against the
// armed instruction-log freeze address.
void dirty_ram_insn_freeze_note(uint32_t phys);
