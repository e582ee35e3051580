// The GP0 decoding state of the GPU emulation that the widescreen layer
// reads: the command being decoded (its words, word count and the guest
// address it came from), the drawing area and offset, the texture page and
// the display origin. Defined in gpu.cpp; internal to the GPU and the
// widescreen layer.
#pragma once

#include <cstdint>

extern int32_t texpage_x;
extern int32_t texpage_y;
extern int32_t semi_transparency;
extern int32_t texpage_colors;
// Inclusive drawing area, and the drawing offset.
extern uint32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
extern int32_t draw_offset_x, draw_offset_y;
// Display origin last set by GP1(05h).
extern uint32_t display_area_x, display_area_y;
// The command being decoded: its words, its word count, and the guest
// address of its first word (all ones without provenance).
extern uint32_t gp0_cmd_buf[16];
extern int32_t gp0_words_needed;
extern uint32_t gp0_cmd_source_addr;
