// Shadow verification of native overlay code: what the GTE asks of it.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// Whether a native/interpreted comparison run is in progress.
int psx_overlay_shadow_diff_active(void);
// Escape fix-ups of the shadow runs: an exception escape of the given
// delivery epoch, a scheduler escape; and the chance to refuse a guest
// thread switch (non-zero: bail first).
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);
int overlay_loader_shadow_native_thread_switch_bail(void);

// What the native dispatcher asks of the shadow comparison: whether diff
// mode selects a candidate for verification, the verified run itself (1
// served), whether a comparison is running this candidate's native side,
// whether diff mode keeps a resume point of the candidate interpreted, and
// the escape notice (scheduler: 1 for a scheduler escape).
int overlay_shadow_selects(int candidate);
int overlay_shadow_run(CPUState* ctx, int candidate, uint32_t addr);
int overlay_shadow_native_side_of(int candidate);
int overlay_shadow_range_gated(int candidate);
void overlay_shadow_escape(uint64_t epoch, int scheduler);
}
