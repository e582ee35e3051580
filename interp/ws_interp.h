// Draw-distance clamp sites and the interpreter's widescreen scanners.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "interp/draw_distance.h"

extern "C" {
// Draw-distance clamp: live when enabled with at least one site; the site at
// (pc, word), whose register is held at or below its maximum before the
// instruction runs.
extern int g_psx_draw_distance_clamp_live;
const PsxDrawDistanceClamp* psx_draw_distance_clamp_find(uint32_t pc, uint32_t word);

// Automatic cull verdicts for SLTI/SLTIU and BLTZ.
int ws_cull_site(uint32_t pc);
int ws_cull_bltz_site(uint32_t pc);
// The clip-edge rewrite of LH, LHU and LW.
int ws_clip_edge_load(uint32_t pc, int value);
// The backdrop rewrite of ADDI, ADDIU, ADDU and OR: 1 when it replaced the
// instruction.
int ws_backdrop_interp_rewrite(CPUState* ctx, uint32_t pc, uint32_t word);
// Scan windows copied so far by the cull and backdrop scanners (one per
// cache miss).
uint64_t ws_interp_window_copies(void);
// The backdrop range the last rewrite saw (start and end addresses).
extern uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;
}
