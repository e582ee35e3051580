// The render-pass side of the OpenGL renderer shared by its files: the
// transaction record (gl_pass.cpp), generations (gl_pass_gen.cpp), stereo
// pairs and local views (gl_stereo.cpp) and the OpenXR wrapper
// (gl_openxr.cpp). Only render/gl/ and its tests include this header.
#pragma once

#include <cstdint>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_interp_schedule.h"
#include "render/gl/gl_pass.h"
#include "render/gl/render_pass_plan.h"

// Transaction kinds.
enum GlPassKind : int { kGlPassRender = 0, kGlPassStereo = 1, kGlPassLocal = 2 };

// The open transaction and its counters.
struct GlPassState {
  uint8_t active = 0;
  int local = 0;
  int kind = 0;
  int x = 0, y = 0, w = 0, h = 0;
  int allocs = 0, allocs_begin = 0;
  uint32_t leaks = 0;
  int force_refuse = -1;
  int verify = -1;
  int pv_ok = 1;
  // The capture rectangle of the open pass (the pass rectangle or the
  // present crop inside it) and whether it reads a wide surface.
  int cap_x = 0, cap_y = 0, cap_w = 0, cap_h = 0;
  int wide = 0;
  uint64_t journaled = 0;
  uint64_t reused = 0;
};
extern GlPassState s_pass;
extern GlPassBeginDiag s_pass_begin_diag;

// Availability of each kind (no render-thread guard; the public functions
// add it).
int pass_code_render(void);
int pass_code_stereo(void);
int pass_code_local(void);
// 1 when PSX_RENDER_PASS_REFUSE or the debug switch refuses passes.
int pass_forced_refusal(void);
// Opens a transaction of `kind`; 1 on success, else 0 with the reason in
// the begin diagnostics.
int pass_txn_begin(int kind, int x, int y, int w, int h, int open_generation, uint32_t plan_period, int reuse);
// Puts VRAM back as it was at begin; a commit keeps the colour picture.
void pass_txn_restore(int commit);
// The write guard of every VRAM-changing backend operation: 0 lets the write
// proceed, 1 drops it.
int pass_refuse_write(const char* kind, int x, int y, int w, int h);
// The guard for a write that may wrap around the VRAM edges: each piece is
// guarded; 1 when any piece is refused.
int pass_refuse_wrapped(const char* kind, int x, int y, int w, int h);
// (Re)creates a colour framebuffer of w x h with an optional depth-stencil
// renderbuffer; 1 when it is ready.
int pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* cur_w, int* cur_h, int w, int h,
                        GLenum internal_format, GLenum format, GLenum type);
void pass_blit(GLuint read_fbo, GLuint draw_fbo, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask);
// The framebuffer of the wide surface based at x, 0 when none.
GLuint pass_wide_fbo_for(int x);
// Flushes the batches and the pending CPU uploads.
void pass_flush_all(void);
// Drops every pass object (the context is gone) and frees CPU buffers.
void gl_pass_release(void);

// The interpolation state a pass depends on (gl_interp.cpp).
struct GlInterpPassView {
  int enabled, suspended, flip_source, valid, source_path, w, h;
  double source_hz;
  int hold, blend_mode;
  FrameInterpolationSchedule* schedule;
  uint64_t now, freq;
  uint64_t idle_ticks, present_ticks;  // running totals
  double present_cost_ema;
};
void interp_pass_view(GlInterpPassView* out);

// Generations (gl_pass_gen.cpp).
// Chooses the write slot for a pass that opens a generation and records it
// and its flags in the begin diagnostics.
void pass_gen_note_begin(int open_generation);
// Opens the write slot (open_generation) or checks it; null or a failure
// reason.
const char* pass_gen_begin(int open_generation, uint32_t plan_period, int x, int y, int w, int h, int req_w, int req_h);
// Captures the pass picture into the write slot when it is wanted.
void pass_gen_end_capture(uint32_t alpha, int ok);
// Copies the capture rectangle of the colour (or wide) surface into tex.
void pass_capture_rect(GLuint tex, int cap_x, int cap_y, int cap_w, int cap_h, int wide);
void pass_gen_release(void);
// Interpolation hooks: a new real frame was captured (flip-aware source);
// a source interval began; a scheduled present (1 when a generation picture
// was shown); the interpolation source changed.
void pass_gen_on_real_frame(int origin_x, int origin_y, int path, int w, int h);
void pass_gen_interval_start(void);
int pass_gen_present(double tick);
void pass_gen_clear_all(void);
// Pure helpers: pictures a slot may hold for a capture size; the position
// a picture of `alpha` takes among n sorted alphas (the first is the base
// picture); the budget percentage from PSX_RENDER_PASS_BUDGET's text.
int pass_gen_image_cap(int w, int h);
int pass_gen_insert_pos(const int32_t* alphas, int n, int32_t alpha);
int pass_budget_pct_parse(const char* text);

// Stereo (gl_stereo.cpp): the staging pair's rectangle for an eye pass.
void stereo_stage_rect(int x, int y, int w, int h);
void stereo_release(void);

// Dump folders: a relative name without ".." placed under the dumps folder;
// 0 (and a message) when the name is refused.
int pass_dump_folder(const char* name, char* out, int cap);
// The same check alone: 1 with the folder path in out, else 0.
int pass_dump_name_check(const char* name, char* out, int cap);
