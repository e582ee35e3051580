// What dynamic resolution asks of the OpenGL renderer: its scale range and
// statistics, the immediate scale step, the host-side time ledger and the
// render thread's costs and waits.
#pragma once

#include <cstdint>

#include "render/gl/gl_rt_ring.h"

// The renderer's dynamic-resolution statistics, copied under its spin flag.
struct GlDynresStats {
  int32_t scale;    // current internal scale (the render thread's while it owns the context)
  int32_t ceiling;  // 0 when off
  int32_t pending;  // a step waits for the next present
  uint64_t steps;     // steps applied
  uint64_t deferred;  // steps put off because a render pass was active
  uint64_t refused;   // steps refused (not available, or the surface could not be allocated)
  int32_t last_from;  // scale before the last step
  int32_t last_to;    // scale after the last step
  double last_ms;     // the whole last step
  double prep_ms;     // draining the batches, uploads and pack before it
  double seed_ms;     // 1x copy and rectangle copies, reallocation and reseed
  double rects_ms;    // rectangles drawn back at the new scale
  double wide_ms;     // wide surfaces and the scratch resize
  int32_t rectangles;  // rectangles the last step carried at full detail (0 to 2)
  uint64_t hr_reallocs;    // colour surfaces reallocated
  uint64_t wide_reallocs;  // wide surfaces reallocated
};

// Host time spent while dynamic resolution is on, in performance-counter
// ticks: waiting between interpolated presents, render passes, interpolated
// presents without their swap, buffer swaps; then the present and swap
// counts. gl_renderer_host_ledger copies these six counters in this order.
struct GlHostLedger {
  uint64_t idle_ticks;
  uint64_t pass_ticks;
  uint64_t present_ticks;
  uint64_t swap_ticks;
  uint64_t presents;
  uint64_t swaps;
};
static_assert(sizeof(GlHostLedger) == 6 * sizeof(uint64_t), "six counters");

extern "C" {
// The highest internal scale allocated for dynamic resolution; 0 when off
// or when the raster path cannot change scale.
int gl_renderer_dynamic_resolution_ceiling(void);
// A null pointer does nothing.
void gl_renderer_dynres_stats(GlDynresStats* out);
// Clamps the level to [1, ceiling] and switches at once (or records the step
// for the render thread); 1 when done or recorded, 0 when it cannot.
int gl_renderer_step_internal_scale_now(int level);
// Clamps the level to [1, ceiling] and leaves the step to the next present
// (or records it for the render thread); 0 without a ceiling.
int gl_renderer_request_internal_scale(int level);
// The six GlHostLedger counters in order (counted while dynamic resolution
// is on); a null pointer does nothing.
void gl_renderer_host_ledger(uint64_t out[6]);
// Frames measured, render cost ns, CPU ns, GPU ns, GPU-timed frames, frames
// dropped; a null pointer does nothing.
void gl_renderer_render_thread_costs(uint64_t out[6]);
int gl_renderer_render_thread_active(void);
// Switches the render thread's cost measurement; the previous switch.
int gl_renderer_render_thread_measure(int on);
// Generated frames, measured frames, measured cost ns.
void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns);
// Holds frame generation: kind 0 "dynres stepped down", 1 "dynres over
// budget".
void gl_renderer_frame_gen_hold(int kind, double seconds);
}
