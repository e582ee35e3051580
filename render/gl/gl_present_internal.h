// The presentation side of the OpenGL renderer, shared by its files: the
// present state, the present services it reads (the installed table, or a
// fake with images a test puts in place), and the routines the present
// paths, the bezel and fill, the held frame and the overlay swap share.
// Only render/gl/ and its tests include this header.
#pragma once

#include <cstdint>
#include <cstdio>

#include "render/gl/gl_internal.h"
#include "render/present_services.h"

// What a present asks of the host and its neighbours: the present services
// both renderers share.
using GlPresentHost = PresentServices;

// The renderer's own answers (the empty services), a base for tests' tables.
extern const PresentServices& kGlPresentHostServices;
// A table in place of the installed services (tests put theirs; null reads
// the installed one again), and the table a present reads: the replay's when
// a recorded present is being replayed, else that one.
void gl_present_set_host(const GlPresentHost* host);
const GlPresentHost* gl_present_host(void);

// Presentation state and the picture settings.
struct GlPresentState {
  int last_dx = 0, last_dy = 0, last_dw = 0, last_dh = 0;
  int force_remaining = 0;
  int crop_dx = 0, crop_dy = 0, crop_w = 0, crop_h = 0;
  uint64_t probe_skip = 0, probe_swap = 0;
  uint64_t pres_seq = 0;
  int probe_pixels = -1;
  // Picture settings.
  int aspect_num = 4, aspect_den = 3;
  float gamma = 1.0f;
  int scanline_on = 0;
  float scanline_strength = 0.5f;
  int crt_on = 0;
  float crt_mask = 0.5f, crt_bloom = 0.35f;
  int fmv_filter = 0;
  int fmv_chroma = 0;
  uint64_t fmv_chroma_frames = 0;
  int post_aa = 0;
  uint64_t paa_passes = 0;
  // Present program locations (looked up for the program in `loc_prog`).
  GLuint loc_prog = 0;
  int uTexSize = -1, uSharpScale = -1, uSharp = -1, uGamma = -1, uChroma = -1, uScanline = -1, uCrt = -1,
      uCrtPx = -1, uCrtMask = -1, uCrtBloom = -1, uScanStrength = -1, uScanLines = -1, uScanScale = -1;
  // Swaps requested.
  uint64_t swaps_total = 0;
  // Mirrored source in present_target_quad (pillarbox strips).
  int ptq_hflip = 0;
};
extern GlPresentState s_pres;

// One present event (the diagnostics' present record).
struct PresentEvent;
enum : int { kGlPresRing = 4096 };

// The window size in pixels (0 x 0 without a window).
void present_window_size(int* w, int* h);
// The integer fit rule: the picture box in the W x H window, centred, in GL
// window coordinates (origin bottom left).
void present_fit(int W, int H, int force_4_3, int num, int den, int* ox, int* oy, int* fw, int* fh);
// Looks up the present program's uniform locations when the program changed.
void present_prog_locations(void);
// Sets the plain-draw uniforms of the present program (it must be bound):
// no sharpening, scanlines or CRT, gamma 1, the whole texture.
void present_prog_plain(void);
// Draws the source rectangle of `tex` (units tex_w x tex_h; S the texture's
// scale over those units) into the window viewport with the present program.
void present_target_quad(GLuint tex, float sx, float sy, float sw, float sh, int linear, float tex_w, float tex_h,
                         int vx, int vy, int vw, int vh, int top_down, int apply_gamma, int S);
// Sets (mark 1) or clears (mark 0) the dirty cells of [x0, x1] x [y0, y1].
void present_dirty_rect(int x0, int y0, int x1, int y1, int mark);
// Records a present event (and runs post-AA for paths 0, 1 and 4).
void pres_record(int path, int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh);
// The present bookkeeping step.
void gl_perf_present_enter(void);
// Post-AA over the picture viewport.
void paa_run(int vx, int vy, int vw, int vh);
// Sets every dirty cell, forgets the last path and forces `count` presents.
void present_force(int count);

// Bezel, pillarbox fill and held frame (gl_present_fill.cpp).
void present_bezel(int W, int H, int bx, int by, int bw, int bh);
void present_side_mirror(GLuint tex, int sx, int sy, int sw, int sh, int linear, float units_w, float units_h, int ox,
                         int oy, int fw, int fh, int S);
void hold_capture_drawable(void);
void hold_capture_native_fbo(GLuint fbo, int sx, int sy, int w, int h, int force_4_3, int linear);
void hold_ensure_tex(int w, int h);
void hold_drop(void);
// The fill mode read from PSX_PILLARBOX_FILL (0..4); tests re-read it.
int pillarbox_fill_mode(void);
void pillarbox_fill_mode_reread(void);

// Overlays, screenshots and swap (gl_swap.cpp).
void gl_swap_with_osd(void);
void gl_draw_osd_image(const uint32_t* pixels, int w, int h, int dw, int dh, int x, int y, int W, int H);
void gl_swap_now(void);
void gl_window_swap(void);
// Reads the swap's settings now, before another thread swaps.
void gl_window_swap_prepare(void);
// Burst and screenshot settings re-read from the environment (tests).
void gl_swap_reread_env(void);

// The context is gone: every presentation object with it.
void gl_present_release(void);
void gl_present_fill_release(void);
void gl_present_settings_release(void);
void gl_swap_release(void);

// Temporal interpolation (gl_interp.cpp). Its clock, sleeps and the OpenXR
// check go through a table so tests can drive them; null restores the
// host's.
struct GlInterpEnv {
  uint64_t (*counter)(void);
  uint64_t (*frequency)(void);
  void (*sleep_us)(uint32_t us);
  int (*xr_active)(void);
};
void gl_interp_set_env(const GlInterpEnv* env);
// Sets the interpolation source (1 flip-aware) without the reset that the
// public setter makes (a test seam: what is held stays held).
void gl_interp_source_for_tests(int source);
// Drops the captures and restarts the schedule and the flip tracker; the
// render-pass generations shown between the captures close with them.
void interp_reset(void);
// Whether interpolation is on (valid settings).
int interp_is_on(void);
// The performance counter as interpolation reads it (tests drive it).
uint64_t interp_counter(void);
// Offers a presented frame; 1 when interpolation takes it (captured, or a
// flip-aware duplicate that presents the next slice).
int interp_capture(GLuint fbo, int sx, int sy, int w, int h, int linear, int force_4_3, int path, int origin_x,
                   int origin_y, int dirty);
// The interpolated presents of one source interval, paced on the clock.
void interp_present_source_interval(void);
int interp_present_pair(float alpha, GLuint prev, GLuint curr, int blend_mode);
// The blend range of the current source interval (tests).
void interp_phase(double* lo, double* hi);
void gl_interp_release(void);
