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

// Replays one HD-texture note into the HD texture service, in stream order:
// kind 1 tracks an upload of (x, y, w, h) (no pixels: the service reads the
// VRAM it is bound to), 2 begins an upload, 3 begins a copy from (a, b) to
// (x, y) of w x h, 4 ends the copy, any other kind invalidates the rectangle.
void hd_note_exec(int kind, int x, int y, int w, int h, int a, int b);
// The HD texture service calls the notes become; tests watch them through a
// table of their own (null restores the service's functions).
struct GlHdNoteService {
  void (*track_upload)(int x, int y, int w, int h, const uint16_t* pixels);
  void (*begin_upload)(int x, int y, int w, int h);
  void (*begin_copy)(int sx, int sy, int dx, int dy, int w, int h);
  void (*end_copy)(void);
  void (*invalidate)(int x, int y, int w, int h);
};
void gl_set_hd_note_service(const GlHdNoteService* service);
