// Native-wide surfaces inside the OpenGL renderer: the slots, the backend
// operations of slots 32 to 39, and the redraw of draws into the current
// wide surface.
#pragma once

#include <cstdint>

#include "render/gl/gl_internal.h"

enum : int { kGlWideSlots = 4 };

// The four slots: objects, base x, allocated scale, stale stencil
// rectangle and the rows presented from each (kept for resolution steps).
struct WideSlots {
  GLuint tex[kGlWideSlots] = {0, 0, 0, 0};
  GLuint rb[kGlWideSlots] = {0, 0, 0, 0};
  GLuint fbo[kGlWideSlots] = {0, 0, 0, 0};
  int base[kGlWideSlots] = {-1, -1, -1, -1};
  int as[kGlWideSlots] = {0, 0, 0, 0};
  VramRect stale[kGlWideSlots] = {};
  int dyn_y0[kGlWideSlots] = {0, 0, 0, 0}, dyn_y1[kGlWideSlots] = {0, 0, 0, 0};
  int view_enabled = 0, view_pad_left = 0, view_pad_right = 0;
  int wide_fast = 1;
  int ablate = 0;
  // Set while a full-width flat rectangle's triangles draw: they reach the
  // colour surface only, the rectangle fills the wide rows by itself.
  uint8_t suppress = 0;
  int refused_logged = 0;
};
extern WideSlots s_ws;

GLuint wide_fbo_for(int x);
int wide_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo);
void wide_free_all(void);
void wide_target_begin(int xoff, int xoff_loc, int xhalf_loc);
// 1 when the centre of a wide picture is drawn in the colour surface and
// only copied into the wide surface: the wide surface is in its fast mode and
// neither a split-view width, a full background composite nor the wide view
// asks for the whole surface.
int wide_center_from_colour(void);
void wide_blit_center(GLuint fbo, int x);
// Forgets every slot and setting (a new context).
void gl_wide_reset(void);

// The redraw: wanted at all (flat batches and immediate draws not while
// suppressed); skipped for a draw inside the 4:3 centre (first argument:
// the backdrop stretch is off, or the batch's gate is 0); the footprint,
// stretched as the redraw draws it, into the slot's stale-stencil
// rectangle; the binding and uniforms around it, the stretch of the gate
// included (a factor other than 1 counts one applied backdrop stretch).
int gl_wide_redraw_wanted(int flat);
int gl_wide_skip(int gate_or_stretch_off, float min_x, float max_x);
void gl_wide_note_stale(const float* v, int stride, int n, float xscale, float xcenter);
void gl_wide_begin_redraw(int textured, int gate);
void gl_wide_end_redraw(int textured);
// The stretch factor (u_xscale) and centre (u_xcenter) of a redraw with
// backdrop gate 0 (none), 1 (backdrop) or 2 (textured edges); 1 and 0
// without a stretch. Nothing is counted.
void gl_wide_stretch(int gate, float* scale, float* centre);
void gl_wide_set_suppress(int on);
// A full-width flat rectangle's rows across the whole current wide surface
// (margins included), limited to the drawing area and the render pass.
void gl_wide_fill_rows(int y, int h, uint16_t colour, int semi);
int gl_wide_stretch_off(void);
int gl_wide_ablate(void);
void gl_wide_stencil_ready(void);
// Rebuilds a slot's stale stencil rectangle, or only its parts in the
// margins (the centre part then stays stale).
void wst_rebuild(int slot, int margins_only);
// The wide part of a mask-stencil rebuild: every allocated surface whole
// (output scale 1), else each slot's stale rectangle.
void gl_wide_rebuild_stencils(int whole);
// PSX_GL_WIDE_STENCIL_FULL: always rebuild whole wide surfaces.
int gl_wide_stencil_full(void);

// Slot state for diagnostics and tests.
int gl_wide_slot_count(void);
int gl_wide_slot_base(int slot);
GLuint gl_wide_slot_fbo(int slot);
VramRect gl_wide_stale(int slot);
void gl_wide_set_stale(int slot, VramRect r);
int gl_wide_view_enabled(void);

// Backend operations.
void glb_wide_configure(int width, int margin);
void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void glb_wide_set_target(int x);
void glb_wide_disable_target(void);
void glb_wide_clear(int x, int y, int h, uint16_t colour);
void glb_wide_clear_margins(int x, int y, int h, uint16_t colour, int sides);
int glb_render_wide_display(uint32_t* out, int pitch, int x, int y, int h);
int glb_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int x);

extern "C" {
void gl_renderer_set_ws_ablate(int mode);
int gl_renderer_get_ws_ablate(void);
int gl_renderer_get_wide_fast(void);
}
