// Widescreen: the services the guest execution core uses.
#pragma once

#include <cstdint>

extern "C" {

// Re-derives whether precise vertex tracking is on; returns whether it is active.
int gpu_pgxp_rederive_enable(void);
// 1 when the precise NCLIP sign is wanted for the current widescreen mode.
int gpu_ws_precise_nclip_enabled(void);
// 1 when the current frame is shown at 4:3.
int gpu_ws_present_native_43(void);
// Counts GTE projections (1 or 3 vertices) for the frame classifier.
void psx_ws_note_gte_project(uint32_t vertices);

}  // extern "C"
