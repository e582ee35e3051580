// The OpenGL renderer's side of mod render transactions: render passes,
// stereo eyes and local views. The renderer captures what the guest draws
// during a transaction into a pass image, an eye image or the local-view
// surface, accepts VRAM writes only inside the transaction's rectangle, and
// keeps or throws away what was drawn when the transaction ends.
#pragma once

#include <cstdint>

// Why the renderer refused the last pass, eye or local-view begin, and what
// it was looking at.
struct GlPassBeginDiag {
  const char* reason;    // static text, null when none
  const char* resource;  // the object being created when begin failed, null when none
  uint32_t status;       // the availability code computed at begin
  uint32_t fbo_status;   // the last framebuffer completeness status
  uint32_t gl_error_before, gl_error;
  int32_t active;
  // The generation slot the pass writes, its flags and rectangle.
  int32_t open_gen, generation, valid, promoted;
  int32_t gen_x, gen_y, gen_w, gen_h;
  int32_t hr_scale, out_scale, source_path;
  int32_t wide;
  int32_t requested_w, requested_h;  // the capture size the pass would produce
  int32_t capture_w, capture_h;      // the interpolation capture size
};

extern "C" {
// 0 when a transaction of that kind may run now, else 1 (not ready), 2
// (refused in the present configuration) or, for passes, 6 (no valid
// interpolation frame yet).
int gl_renderer_pass_unavailable(void);
int gl_renderer_stereo_unavailable(void);
int gl_renderer_local_view_unavailable(void);
// Plans up to capacity in-between phases over period guest frames starting
// lead frames ahead; the number written, *dropped the phases left out.
int gl_renderer_pass_plan(uint32_t period, uint32_t lead, uint32_t* phases, uint32_t capacity, uint32_t* dropped);
int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, uint32_t plan_period, int unchanged);
void gl_renderer_pass_begin_diag(GlPassBeginDiag* out);
void gl_renderer_pass_end(uint32_t phase, int commit);
uint32_t gl_renderer_pass_leaks(void);
void gl_renderer_pass_note_cost(uint64_t ticks);
// Presents the generation pictures that fell due while passes ran; the
// tick limit it presented up to, 0 when it did nothing.
double gl_renderer_pass_service_presents(void);
// Stores whether the passes draw the picture shown after the guest's flip
// (0 or 1) and returns it.
int gl_renderer_pass_set_flip_shown(int shown);
int gl_renderer_pass_verify_vram(void);
int gl_renderer_stereo_begin(int x, int y, int w, int h, int unchanged);
int gl_renderer_stereo_end(int eye, int commit);
int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]);
int gl_renderer_stereo_set_presentation(int mode);
void gl_renderer_stereo_stage_reset(void);
void gl_renderer_stereo_reset(void);
int gl_renderer_local_view_begin(int x, int y, int w, int h);
int gl_renderer_local_view_end(int commit);
// The performance counter the transaction times are taken from.
uint64_t gl_renderer_perf_ticks(void);
uint64_t gl_renderer_perf_frequency(void);
// Whether the mods allow render passes during netplay (non-zero: allowed),
// asked when a pass would draw in CPU-authoritative dual mode. The mod
// transaction layer registers its answer at start-up; with none registered
// (or null) passes are refused there.
void gl_renderer_set_pass_netplay_query(uint32_t (*allowed)(void));
}

extern "C" {
// 1 when a render pass may begin now.
int gl_renderer_pass_ready(void);
}
