// Precision geometry and widescreen: the services and state the GPU front
// and the software rasteriser read.
#pragma once

#include <cstdint>

extern "C" {
// 0 off, 1 scaled, 2 native-wide.
extern int ws_mode;
// Picture squash ratio; equal when the picture is not squashed.
extern int ws_xnum;
extern int ws_xden;
// Up to four recorded display bases (GP1(05h) maintains them).
extern int ws_fb_base[4];
extern int ws_fb_n;
// Clear the wide margins when the display is switched off.
extern int ws_clear_reveal;
// Backdrop stretching in native-wide mode, and its factor in percent.
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;

// Non-zero (packet base) when the current command comes from a host-built
// background packet.
uint32_t ws_bg2d_host_packet(void);
// The current command is a tagged world primitive.
int ws_tagged_world_primitive(void);
// This frame is presented at 4:3 although native-wide is configured.
int gpu_ws_present_native_43(void);
// Non-zero with the local viewport's x and width when split-screen local
// viewports are active.
int ws_local_viewport_layout(int* x, int* width, int* y, int* height);
// Notes which half of the display the drawing area covers.
void split_trace_note_draw_area(void);
// Re-derives the wide-surface configuration and target.
void ws_nw_sync_target(void);
// Resets the scene latches, stamps, counters, tag tables and FMV cache that
// the widescreen front keeps beside the GPU (GPU reset and snapshot restore).
void ws_reset_scene_state(void);
// The GP0 primitive being executed belongs to the game's backdrop.
int psx_ws_prim_in_backdrop(void);
}
