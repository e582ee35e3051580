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

// The GPU linked list as the widescreen layer follows it: begin and end of a
// list (rank reset), the pre-scan from its start address, the rank put back
// after a restore, and the per-node checks made during the walk.
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
void gpu_ws_prepass_linked_list(uint32_t address);
void gpu_ws_restore_linked_list_rank(uint32_t rank);
void gpu_ws_validate_linked_list_header(uint32_t node, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t node, uint32_t words);
// Advances the rank by one for an empty node (words 0).
void gpu_set_gp0_linked_list_node(uint32_t node, uint32_t words);

}  // extern "C"
