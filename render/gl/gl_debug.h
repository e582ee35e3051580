// The OpenGL renderer's diagnostics and run-time switches as the debug
// server reads and sets them: coherency and present rings, timing
// aggregates, batch flush sites, interpolation, render-pass figures, raw
// VRAM reads and comparisons, and the presentation switches. Without a
// context the getters answer from the renderer's module state.
#pragma once

#include <cstdint>

#include "render/gl/gl_dynres.h"
#include "render/gl/gl_vram.h"

// One CPU/GPU coherency event (16 bytes).
struct GlCohEvent {
  uint32_t frame;
  uint8_t kind;  // 1 flush .. 11 diff
  uint8_t pad;
  int16_t left, top, right, bottom;
  uint16_t pad2;
};
static_assert(sizeof(GlCohEvent) == 16, "coherency events are 16 bytes");

// One renderer present, an event of the present ring (36 bytes).
struct PresentEvent {
  uint32_t frame;
  uint32_t ticks;  // SDL milliseconds since start
  uint8_t path;  // 0 vram, 1 wide, 2 cpu, 3 blank, 4 interp, 5 stereo
  uint8_t win_r, win_g, win_b;
  uint16_t gl_error;
  int16_t src_x, src_y, src_w, src_h;
  int16_t dst_x, dst_y, dst_w, dst_h;
  uint8_t src_r, src_g, src_b, probe_valid;
  uint16_t pad;
};
static_assert(sizeof(PresentEvent) == 36, "present events are 36 bytes");

// Per-frame timing aggregate (eighteen doubles).
struct GlPerfAggregate {
  double n, total_ms_avg, total_ms_max, emu_cpu_ms_avg, present_wall_ms_avg, scene_gpu_ms_avg, scene_gpu_ms_max,
      present_gpu_ms_avg, present_gpu_ms_max, prims_avg, mirror_gpu_ms_avg, mirror_gpu_ms_max, mirror_passes_avg,
      cpu_flush_ms_avg, cpu_wide_ms_avg, batches_avg, wide_sets_avg, fbo_creates_avg;
};
static_assert(sizeof(GlPerfAggregate) == 144, "the aggregate is 144 bytes");

// Render-pass figures of the renderer.
struct GlPassDiag {
  uint64_t promotions, pass_presents, blended_presents, expired, unmatched_flips, early_presents, cost_us,
      frame_images, late_presents, cost_rewarms;
};

// The pass admission record.
struct GlPassPlanDiag {
  uint64_t plans, frame, zero_credit_refusals;
  double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
  uint32_t wanted, planned;
};

// The published stereo pair.
struct GlStereoDiag {
  uint64_t pair_id, guest_cycle, presents;
  uint32_t valid, staged_mask, mode, width, height;
};

// One stereo capture record (48 bytes).
struct GlStereoCapture {
  uint64_t pair_id;
  uint64_t guest_cycle;
  uint32_t width, height;
  int32_t view_offset[2][3];  // left and right eye
};
static_assert(sizeof(GlStereoCapture) == 48, "stereo capture records are 48 bytes");

extern "C" {
uint64_t gl_renderer_pres_total(void);
int gl_renderer_pres_get(uint64_t seq, PresentEvent* out);
void gl_renderer_interpolation_diag(uint32_t* enabled, uint32_t* suspended, uint32_t* history, double* host_hz,
                                    double* target_hz, uint64_t* swaps);
void gl_renderer_interpolation_source_diag(uint32_t* flip_source, uint32_t* flip_period, uint64_t* captures,
                                           uint64_t* duplicates);
void gl_renderer_pass_diag(GlPassDiag* out);
void gl_renderer_pass_plan_diag(GlPassPlanDiag* out);
uint64_t gl_renderer_pass_journaled(void);
uint64_t gl_renderer_pass_backups_reused(void);
uint32_t gl_renderer_pass_image_textures(uint64_t* bytes);
void gl_renderer_pass_dump_arm(const char* folder, int count);
void gl_renderer_pass_force_refuse(int on);

int gl_renderer_post_aa(void);
uint64_t gl_renderer_post_aa_passes(void);
double gl_renderer_post_aa_gpu_us(void);
int gl_renderer_fmv_chroma_smoothing(void);
uint64_t gl_renderer_fmv_chroma_frames(void);
int gl_renderer_texture_lod(void);
int gl_renderer_anisotropy(void);
int gl_renderer_accurate_blending(void);
void gl_renderer_set_ws_ablate(int mode);
int gl_renderer_get_ws_ablate(void);
int gl_renderer_get_wide_fast(void);

void gl_renderer_stereo_diag(GlStereoDiag* out);
int gl_renderer_stereo_capture_records(GlStereoCapture* out, int max);
void gl_renderer_stereo_dump_arm(const char* folder, int count);
}
