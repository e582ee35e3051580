// PAL and NTSC video timing: the length of a frame and of a scan line.
#pragma once

#include <cstdint>

extern "C" {
extern uint32_t g_psx_vblank_cycles;     // cycles per frame: 677376 PAL, 564480 NTSC
extern uint32_t g_psx_hblank_cycles;     // cycles per scan line: 2157 PAL, 2146 NTSC
extern uint32_t g_psx_lines_per_frame;   // 314 PAL, 263 NTSC

// The GPU's video mode request; returns 1 when the timing changed.
int psx_video_timing_set_pal(int pal);
// Force NTSC cadence for a PAL picture: -1 read PSX_FORCE_NTSC_TIMING, 0 off,
// 1 on. Returns 1 when the timing changed.
int psx_video_timing_force_ntsc(int v);
int psx_video_timing_is_pal(void);
int psx_video_timing_generation(void);
}
