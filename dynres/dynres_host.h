// Dynamic resolution around the two controllers (dynres/dynres.h): the one
// host record g_dynres, its set-up after the OpenGL renderer came up, the
// application of a level to the renderer, the per-frame feed of the host
// frame, and the functions of the debug server. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dynres/dynres.h"

struct GlDynresStats;
struct GpuDisplayInfo;
struct RtStats;

struct DynresHost {
  uint8_t enabled;
  DynresController fw;  // frame-window controller
  DynrtController rt;   // render-thread controller
  uint8_t rt_mode;      // the render-thread controller is the active one

  // The feed's baselines (performance-counter ticks; 0 before the first
  // sample) and what it learned of the frame.
  uint64_t last_sample_ticks;
  uint64_t prev_ledger[6];
  uint64_t prev_pacer_wait;
  uint64_t step_ticks;  // spent in steps since the feed last read it
  int32_t last_win_w, last_win_h;
  uint8_t game_started_seen;
  double pending_load_hold_s;  // set by a savestate load, consumed by the feed
  const char* hold_reason;     // "" when none

  // The trace and the step record.
  std::FILE* trace;
  double trace_t0;
  int32_t last_from, last_to;
  double last_step_ms;
  uint8_t step_traced;  // a step line is due
  double last_interval_ms;

  // Render-thread accounting.
  uint64_t rt_costs_prev[6];
  uint64_t bp_prev_ns;
  uint64_t fg_prev_generated, fg_prev_measured, fg_prev_cost_ns;
  double fg_cost_per_frame_s;
  double fg_carry_s;
  double cpu_ms_sum, gpu_ms_sum;
  uint64_t cpu_frames, gpu_frames;
  double cpu_ms, gpu_ms;  // means of the last closed window
  uint64_t fw_logged_windows, rt_logged_windows;
  uint8_t rt_header_written;
};
extern DynresHost g_dynres;

// The services dynamic resolution calls, replaceable by tests.
struct DynresServices {
  int (*ceiling)(void);
  void (*stats)(GlDynresStats* out);
  int (*step_now)(int level);
  void (*host_ledger)(uint64_t out[6]);
  void (*render_thread_costs)(uint64_t out[6]);
  int (*render_thread_active)(void);
  int (*render_thread_measure)(int on);
  void (*frame_gen_costs)(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns);
  void (*frame_gen_hold)(int kind, double seconds);
  void (*rt_stats)(RtStats* out);
  uint64_t (*perf_counter)(void);
  uint64_t (*perf_frequency)(void);
  // Physical lines of the primary display; 0 when unknown.
  int (*display_lines)(void);
  int (*mod_internal_resolution_request)(void);
  int (*game_started)(void);
  void (*display_info)(GpuDisplayInfo* out);
  int (*mdec_recently_active)(uint32_t frames);
  int (*overlay_compile_busy)(void);
  int (*netplay_resimulating)(void);
  // Window size in pixels; false without a window.
  bool (*window_pixels)(int* w, int* h);
  bool (*opengl_presenting)(void);
};
extern const DynresServices k_dynres_services_real;
extern DynresServices g_dynres_services;

// Once after the renderer is set up: the floor and ceiling, both
// controllers at the ceiling, PSX_DYNRES_FORCE and PSX_DYNRES_TRACE.
void dynres_setup(void);
// Steps the renderer to the level when it is not there yet, timing the step.
void dynres_apply_level(int level);
// One host frame's measurement, hold decision, sample and level (called
// every VBlank; does nothing unless enabled with the OpenGL presenter).
void dynres_feed_frame(void);

extern "C" {
// Each pointer may be null: enabled, current scale, floor (0 when not
// enabled), ceiling.
void psx_dynres_summary(int* enabled, int* level, int* floor, int* ceiling);
// Forces the active controller (0 releases); the level in force, or -1
// when dynamic resolution is not enabled.
int psx_dynres_force(int level);
// The status as JSON members without the enclosing braces.
void psx_dynres_status_json(char* buf, size_t size);
}
