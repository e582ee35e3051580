// Mod render passes: what the bus and MMIO dispatch ask of them.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

// The record a mod passes for one transaction (struct_size 16). phase: a
// render pass's phase (1..65535, a fraction of the guest frame in 1/65536),
// a stereo pair's frame budget (1..8 VBlanks), 0 for eyes and local views.
// The rectangle is the part of VRAM the transaction may draw into.
struct PSXModRenderRect {
  uint32_t struct_size;
  uint32_t phase;
  uint16_t x, y, w, h;
};
static_assert(sizeof(PSXModRenderRect) == 16);

// The render pose a mod may set inside a pass (struct_size 76): a 3 x 3
// rotation in 4.12 (row-major), a translation, mode 0 (rotation and
// translation) or 1 (also the projection below), the reference projection
// distance the focal lengths are scaled against (0: as they are), and the
// focal lengths and projection centre in 16.16.
struct PSXModRenderView {
  uint32_t struct_size;
  int32_t rotation[9];
  int32_t translation[3];
  int32_t mode;
  uint32_t ref_h;
  int32_t fx, fy, cx, cy;
};
static_assert(sizeof(PSXModRenderView) == 76);

// Pass and local-view callbacks get the phase, stereo callbacks the eye
// (0 or 1); nonzero keeps what was drawn.
typedef int (*PSXModRenderPassFn)(CPUState* cpu, void* user, uint32_t phase);
typedef int (*PSXModRenderStereoFn)(CPUState* cpu, void* user, uint32_t eye);

// The last failed render pass as the statistics keep it.
struct RenderPassFailure {
  char reason[96];  // empty: no failure recorded
  uint64_t attempt, plan, guest_cycle;
  uint32_t status, alpha_q16, struct_size;  // alpha_q16: the record's phase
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
  uint32_t watchdog_fired;  // the running transaction hit the watchdog
};

// Stereo pair statistics (176 bytes). shed counts pairs skipped for their
// budget; retained_pair_id is the last published pair when the last one
// failed.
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

// Render passes: plan the phases of the next guest frames, then run one
// pass per phase. Each returns 1 when what was drawn was kept.
uint32_t psx_mod_render_pass_plan(uint32_t period, uint32_t lead, uint32_t* phases, uint32_t capacity);
int psx_mod_render_pass(CPUState* cpu, const PSXModRenderRect* rect, PSXModRenderPassFn fn, void* user);
int psx_mod_render_stereo(CPUState* cpu, const PSXModRenderRect* rect, PSXModRenderStereoFn fn, void* user);
int psx_mod_render_local_view(CPUState* cpu, const PSXModRenderRect* rect, PSXModRenderPassFn fn, void* user);
// Inside a pass only: the whole render pose, or its translation alone.
int psx_mod_render_view(const PSXModRenderView* view);
int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z);
// Inside a pass only: interprets guest code from start to end.
int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t end);
// Setters: passes during netplay, pass images shown at guest flips, and the
// stereo presentation mode.
int psx_mod_set_render_pass_netplay(int allowed);
int psx_mod_set_render_pass_flip(int shown);
int psx_mod_set_stereo_presentation(int mode);
// The netplay permission as the renderer asks it.
uint32_t render_pass_netplay_enabled(void);
}

// The guest-cycle watchdog of a transaction, and the lowered limit a
// PSX_RENDER_PASS_WATCHDOG text asks for: a decimal number from 1,000 to
// 7,999,999, else 0 (the default stays).
inline constexpr uint64_t kRenderPassWatchdogCycles = 8000000;
uint64_t render_pass_watchdog_parse(const char* text);

extern "C" {
// Non-zero while a local-view render pass runs (netplay view plans let plan
// hooks act only there).
int psx_mod_local_view_scope(void);
}

// Registers the local-view scope and the projection reset with the mod
// runtime (mods/mod_render_hooks.h); start-up calls it before any plugin
// activates.
void render_pass_register_mod_hooks(void);
