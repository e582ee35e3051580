// Shadow verification of native overlay code: what the GTE asks of it.
#pragma once

#include <cstdint>

extern "C" {
// Whether a native/interpreted comparison run is in progress.
int psx_overlay_shadow_diff_active(void);
// Escape fix-ups of the shadow runs: an exception escape of the given
// delivery epoch, a scheduler escape; and the chance to refuse a guest
// thread switch (non-zero: bail first).
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);
int overlay_loader_shadow_native_thread_switch_bail(void);
}
