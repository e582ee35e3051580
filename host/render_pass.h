// Mod render passes: what the bus and MMIO dispatch ask of them.
#pragma once

#include <cstdint>

// The last failed render pass as the statistics keep it.
struct RenderPassFailure {
  char reason[96];  // empty: no failure recorded
  uint64_t attempt, plan, guest_cycle;
  uint32_t status, alpha_q16, struct_size;
  uint32_t rect_x, rect_y, rect_w, rect_h;
  // The OpenGL side.
  char gl_reason[96];
  char gl_resource[96];
  uint32_t gl_status;
  int32_t active, open_gen, generation, valid, promoted, hr_scale, out_scale, source_path, wide, requested_w,
      requested_h, capture_w, capture_h;
  int32_t gen_x, gen_y, gen_w, gen_h;
  uint32_t fbo_status, gl_error_before, gl_error;
};

// Render-pass statistics.
struct RenderPassStats {
  uint64_t plans, planned, wanted, refused;
  uint64_t pass_attempts, argument_refused, status_refused, begin_refused, checkpoint_refused;
  RenderPassFailure last_failure;
  uint64_t passes, local_views, local_attempts, aborted, discarded, watchdog, vram_leaks;
  uint64_t device_reads;
  uint32_t last_device_read, last_device_read_width;
  uint64_t nesting_repairs;
  char last_abort_detail[1024];
  uint64_t verify_checks, verify_mismatch, spans, span_failures;
  uint64_t dropped_spu, dropped_cd, dropped_timer, dropped_dma, dropped_gpu, dropped_other;
  double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
  uint64_t guest_cycles_last;
  int32_t disabled;
};

// Stereo pair statistics (176 bytes).
struct RenderStereoStats {
  uint64_t attempts, pairs, refused, failed, shed;
  uint64_t last_pair_id, last_guest_cycle;
  uint64_t eye_cycles[2];
  uint64_t eye_hashes[2];
  int32_t eye_view[2][3];
  double last_pair_ms, avg_pair_ms;
  int32_t last_eye;
  uint32_t pad;
  const char* last_failure;  // null: none
  uint64_t last_failed_attempt;
  uint64_t retained_pair_id;
  int32_t last_failed_eye;
  uint32_t pad2;
  const char* last_failed_reason;  // null: none
};
static_assert(sizeof(RenderStereoStats) == 176, "the stereo statistics record is 176 bytes");

extern "C" {
// During a render pass: may this device register be read (width in bytes)?
int render_pass_mmio_read_allowed(uint32_t addr, uint32_t width);
// Forgets the render-pass state of the session (start-up, before the mods
// are activated).
void render_pass_reset_session(void);
// Copies the render-pass and the stereo statistics.
void render_pass_get_stats(RenderPassStats* out);
void render_stereo_get_stats(RenderStereoStats* out);
// Status codes of the render-pass, local-view and stereo transactions.
uint32_t psx_mod_render_pass_status(void);
uint32_t psx_mod_render_local_view_status(void);
uint32_t psx_mod_render_stereo_status(void);
}

extern "C" {
// Non-zero while a local-view render pass runs (netplay view plans let plan
// hooks act only there).
int psx_mod_local_view_scope(void);
}
