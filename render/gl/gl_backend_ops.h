// The operations of the OpenGL renderer's direct backend table.
#pragma once

#include <cstdint>

struct GpuBackend;

// The direct table, named "opengl".
extern GpuBackend GL_BACKEND;

// The software rasteriser must draw the same primitive into the CPU copy.
int gl_mirror_condition(void);

void glb_init(uint16_t* vram);
void glb_set_scale(int scale);
int glb_scale(void);
int glb_set_texture_filter(int mode);
int glb_texture_filter(void);
void glb_fill_rect(int x, int y, int w, int h, uint16_t colour);
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void glb_vram_write(int x, int y, uint16_t word);
uint16_t glb_vram_read(int x, int y);
void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* words);
void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out);
int glb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h);
int glb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);
void glb_set_draw_area(int x1, int y1, int x2, int y2);
void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void glb_set_draw_offset(int x, int y);
