// Draw-distance clamp sites and the interpreter's widescreen scanners.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// One clamp site: before the instruction at address (expected word) runs,
// register reg becomes min(reg, maximum).
struct PsxDrawDistanceClampSite {
  uint32_t address;
  uint32_t expected_word;
  uint32_t reg;
  int32_t maximum;
};
extern int g_psx_draw_distance_clamp_live;
const PsxDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t word);

// Automatic cull verdicts for SLTI/SLTIU and BLTZ.
int ws_cull_site(uint32_t pc);
int ws_cull_bltz_site(uint32_t pc);
// The clip-edge rewrite of LH, LHU and LW.
int ws_clip_edge_load(uint32_t pc, int value);
// The backdrop rewrite of ADDI, ADDIU, ADDU and OR: 1 when it replaced the
// instruction.
int ws_backdrop_interp_rewrite(CPUState* ctx, uint32_t pc, uint32_t word);
}
