// The one table through which mod render transactions reach the OpenGL
// renderer. The program uses the renderer's own functions; tests install a
// table of their own to observe and steer the renderer's answers.
#pragma once

#include <cstdint>

#include "render/gl/gl_pass.h"

struct RenderPassGlApi {
  int (*pass_unavailable)(void);
  int (*stereo_unavailable)(void);
  int (*local_view_unavailable)(void);
  int (*pass_plan)(uint32_t period, uint32_t lead, uint32_t* phases, uint32_t capacity, uint32_t* dropped);
  int (*pass_begin)(int x, int y, int w, int h, int open_generation, uint32_t plan_period, int unchanged);
  void (*pass_begin_diag)(GlPassBeginDiag* out);
  void (*pass_end)(uint32_t phase, int commit);
  uint32_t (*pass_leaks)(void);
  void (*pass_note_cost)(uint64_t ticks);
  double (*pass_service_presents)(void);
  int (*pass_set_flip_shown)(int shown);
  int (*pass_verify_vram)(void);
  int (*stereo_begin)(int x, int y, int w, int h, int unchanged);
  int (*stereo_end)(int eye, int commit);
  int (*stereo_publish)(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]);
  int (*stereo_set_presentation)(int mode);
  void (*stereo_stage_reset)(void);
  void (*stereo_reset)(void);
  int (*local_view_begin)(int x, int y, int w, int h);
  int (*local_view_end)(int commit);
  uint64_t (*perf_ticks)(void);
  uint64_t (*perf_frequency)(void);
};

// The renderer's own table.
extern const RenderPassGlApi render_pass_gl_renderer;
// Installs a table (null restores the renderer's).
void render_pass_set_gl_api(const RenderPassGlApi* api);
