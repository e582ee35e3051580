// The OpenGL renderer's counters for the post-load probe.
#pragma once

#include <cstdint>

extern "C" {
void gl_renderer_present_probe_reset(void);
// Skipped presents, swaps, dirty marks and forced presents since the last
// take (the take resets them).
void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* dirty_marks, int32_t* forced);
// Whether the GPU copy of the VRAM rectangle is newer than the CPU copy.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
}
