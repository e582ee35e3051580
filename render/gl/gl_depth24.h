// 24-bit display handling inside the OpenGL renderer.
#pragma once

#include <cstdint>

#include "render/gl/gl_vram.h"

// Enters or leaves 24-bit skip mode to match the display.
void depth24_upload_policy(void);
// Merges the displayed area into the scanout band (24-bit display only).
void depth24_mark_scanout_band(void);
// A transfer of that rectangle covers the displayed band.
int depth24_transfer_covers_band(int x, int y, int w, int h);
// 1 when a transfer in skip mode is kept on the CPU side (the band is
// marked instead); a full-VRAM transfer restarts the band and is uploaded.
int depth24_skip_transfer(int x, int y, int w, int h);
VramRect depth24_band(void);
// Forgets the band and leaves skip mode (shut-down).
void gl_depth24_reset(void);
// The frame being presented shows 24-bit pixels.
int gl_present_depth24(void);

// Reads a VRAM rectangle at the output scale from the GPU into 32-bit ARGB
// rows (stride bytes apart, alpha 255); the pixel count or 0.
int gl_read_display_argb(int x, int y, int w, int h, uint32_t* out, int stride, int capacity, int* out_w,
                         int* out_h);

extern "C" {
// The displayed area at the output scale, from the GPU when it can, else
// the software render of the CPU copy; the pixel count or 0.
int gl_renderer_capture_display_hires(uint32_t* out, int stride, int x, int y, int w, int h);
}
