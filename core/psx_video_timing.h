// Guest video timing (frame and line lengths of NTSC and PAL).
#pragma once

extern "C" {
// Selects PAL (non-zero) or NTSC timing unless PSX_FORCE_NTSC_TIMING forces
// NTSC; returns 1 when the effective standard changed, else 0.
int psx_video_timing_set_pal(int pal);
}
