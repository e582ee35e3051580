// The host frame's side of dynamic resolution: once per VBlank it measures
// the last frame, decides whether the frame is representative and whether
// the controller must hold still (with a named reason), switches between
// the frame-window and the render-thread controller when the render thread
// starts or stops, feeds the active controller and applies its level.
#include <algorithm>
#include <cstring>

#include "dynres/dynres_host.h"
#include "gpu/gpu.h"
#include "host/frame_diag.h"
#include "host/host_frame.h"
#include "render/gl/gl_dynres.h"

namespace {

// The feed compares these three reasons by pointer, so each use has to name the constant; another
// literal with the same text may have a different address.
const char* const kGameEntry = "game entry";
const char* const kSavestateLoad = "savestate load";
const char* const kWindowResize = "window resize";

double ticks_s(uint64_t ticks, uint64_t freq) { return double(ticks) / double(freq); }

// The controller's decision text when it was made at this very time.
template <typename C>
const char* decision(const C& c, double now) {
  return c.last_reason != nullptr && c.last_reason_t == now ? c.last_reason : "";
}

// Takes the running totals as they stand now, so the first differences after a switch leave out
// what piled up before it.
void rt_baselines(DynresHost* d) {
  const DynresServices& s = g_dynres_services;
  s.render_thread_costs(d->rt_costs_prev);
  RtStats st{};
  s.rt_stats(&st);
  d->bp_prev_ns = st.ring_full_wait_ns + st.frame_wait_ns;
  s.frame_gen_costs(&d->fg_prev_generated, &d->fg_prev_measured, &d->fg_prev_cost_ns);
}

// The render thread started or stopped: the incoming controller starts
// again from its own parameters at the renderer's scale.
void switch_controller(DynresHost* d, bool rt_active) {
  const DynresServices& s = g_dynres_services;
  d->rt_mode = rt_active ? 1 : 0;
  s.render_thread_measure(rt_active ? 1 : 0);
  GlDynresStats st{};
  s.stats(&st);
  const int floor = d->fw.floor, ceiling = d->fw.ceiling;
  if (rt_active) {
    // Copied out first, like the forced level below, because the init call resets the record that
    // both live in.
    const DynrtParams params = d->rt.params;
    const int forced = d->rt.forced;
    dynrt_init(&d->rt, &params, floor, ceiling, st.scale);
    if (forced > 0) dynrt_force(&d->rt, forced);
    rt_baselines(d);
  } else {
    const DynresParams params = d->fw.params;
    const int forced = d->fw.forced;
    dynres_init(&d->fw, &params, floor, ceiling, st.scale);
    if (forced > 0) dynres_force(&d->fw, forced);
  }
}

// The hold's reason stays shown until the hold ends.
void note_reason(DynresHost* d, const char* reason, double now, double hold_until) {
  // A new reason replaces the shown one at once; without one, the old text is cleared only when
  // hold_until has been reached.
  if (reason != nullptr) {
    d->hold_reason = reason;
  } else if (now >= hold_until) {
    d->hold_reason = "";
  }
}

}  // namespace

// Works on differences of running totals, so the first call after a pause only stores baselines
// and the next one yields a frame. Holds reach the controller before its sample. The level is
// applied last, after the clock was read, so a step's time falls into the next interval.
void dynres_feed_frame(void) {
  DynresHost& d = g_dynres;
  const DynresServices& s = g_dynres_services;
  if (!d.enabled || !s.opengl_presenting()) {
    d.last_sample_ticks = 0;  // the next sample is a baseline again
    return;
  }
  const uint64_t t = s.perf_counter();
  const uint64_t f = std::max<uint64_t>(1, s.perf_frequency());
  uint64_t ledger[6] = {};
  s.host_ledger(ledger);
  if (d.last_sample_ticks == 0) {
    // Zero in last_sample_ticks means "no baseline", so a clock reading of 0 is stored as 1.
    d.last_sample_ticks = t != 0 ? t : 1;
    std::memcpy(d.prev_ledger, ledger, sizeof ledger);
    d.prev_pacer_wait = g_frame_report_wait_ticks;
    return;
  }

  // Measurements of the frame that ended, in seconds.
  const double period = g_frame_period_ms / 1000.0;
  const double interval = ticks_s(t - d.last_sample_ticks, f);
  const double passes = ticks_s(ledger[1] - d.prev_ledger[1], f);
  const uint64_t presents = ledger[4] - d.prev_ledger[4];
  // Takes out all but one average present: 3 presents lasting 6 ms in total give 2/3 * 6 = 4 ms.
  // With 0 or 1 present nothing is taken out.
  const double present_share =
      presents >= 2 ? double(presents - 1) / double(presents) * ticks_s(ledger[2] - d.prev_ledger[2], f) : 0.0;
  double swap = ticks_s(ledger[3] - d.prev_ledger[3], f);
  // When ledger[1] did not advance and the interval exceeds late_factor periods, the swap time is
  // not deducted below and so counts as busy time.
  if (passes <= 0.0 && d.fw.params.late_factor * period < interval) swap = 0.0;
  const double wait = ticks_s(g_frame_report_wait_ticks - d.prev_pacer_wait, f);
  const double source = ticks_s(ledger[0] - d.prev_ledger[0], f);
  const double steps = ticks_s(d.step_ticks, f);
  const double now = ticks_s(t, f);
  d.last_sample_ticks = t != 0 ? t : 1;
  std::memcpy(d.prev_ledger, ledger, sizeof ledger);
  d.prev_pacer_wait = g_frame_report_wait_ticks;
  d.step_ticks = 0;

  // The step ran after the previous clock reading, so the interval that contains it is known only
  // now; hence the late trace row.
  if (d.step_traced) {
    d.step_traced = 0;
    d.last_interval_ms = interval * 1000.0;
    if (d.trace != nullptr) {
      std::fprintf(d.trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", now - d.trace_t0, d.last_to,
                   d.last_from, d.last_to, d.last_step_ms, d.last_interval_ms);
      std::fflush(d.trace);
    }
  }

  // Whether this frame counts and how long the controller holds still.
  const char* reason = nullptr;
  // `held` excludes this one frame, `hold` stops the controller for that many seconds. The checks
  // run in order and a later one overwrites both reason and hold: an overlay compile on the game
  // entry frame turns 5 s into 1 s.
  double hold = 0.0;
  int held = 0;
  const bool started = s.game_started() != 0;
  if (!started) {
    reason = "boot";
    held = 1;
  } else if (!d.game_started_seen) {
    reason = kGameEntry;
    hold = 5.0;
  }
  d.game_started_seen = started ? 1 : 0;
  GpuDisplayInfo info{};
  s.display_info(&info);
  if (info.depth24 || info.disabled || s.mdec_recently_active(2)) {
    reason = "FMV or no display";
    hold = 1.0;
    held = 1;
  } else if (s_presentation_fast_forward) {
    reason = "fast-forward";
    hold = 1.0;
    held = 1;
  }
  if (s.overlay_compile_busy()) {
    reason = "overlay compile";
    hold = 1.0;
    held = 1;
  }
  if (s.netplay_resimulating()) {
    reason = "resim";
    hold = 1.0;
    held = 1;
  }
  int w = 0, h = 0;
  if (s.window_pixels(&w, &h)) {
    // A stored size of 0 x 0 means none was seen yet, so the first size does not count as a
    // resize.
    if ((w != d.last_win_w || h != d.last_win_h) && (d.last_win_w != 0 || d.last_win_h != 0)) {
      reason = kWindowResize;
      hold = 1.0;
    }
    d.last_win_w = w;
    d.last_win_h = h;
  }
  // A game entry holds the render-thread controller only briefly.
  bool cap = held == 0 && hold > 0.0 && reason == kGameEntry;
  // Used up by one frame. The longer hold wins while the reason becomes the load either way: 2 s
  // against an entry hold of 5 s keeps 5 s, and `cap` is then left as it was.
  if (d.pending_load_hold_s > 0.0) {
    const double m = d.pending_load_hold_s;
    d.pending_load_hold_s = 0.0;
    if (m > hold) cap = held == 0;
    hold = std::max(m, hold);
    reason = kSavestateLoad;
  }
  const bool rt_active = s.render_thread_active() != 0;
  if (rt_active != (d.rt_mode != 0)) {
    switch_controller(&d, rt_active);
    hold = std::max(1.0, hold);
    if (reason == nullptr) reason = rt_active ? "render thread started" : "render thread stopped";
  }

  int level;
  if (!rt_active) {
    DynresController& c = d.fw;
    if (hold > 0.0) dynres_hold(&c, now, hold);
    note_reason(&d, reason, now, c.hold_until);
    // The load is what remains after waits and separately timed work: an interval of 16 ms with 6
    // ms wait, 2 ms source and 1 ms passes leaves 7 ms.
    const double busy = interval - wait - source - swap - passes - present_share - steps;
    const DynresSample sample{period, interval, busy, held};
    level = dynres_sample(&c, &sample, now);
    if (d.trace != nullptr && c.windows != d.fw_logged_windows) {
      std::fprintf(d.trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", now - d.trace_t0, c.level, c.last_load, c.last_late,
                   c.last_vblank_hz, decision(c, now));
      std::fflush(d.trace);
    }
    d.fw_logged_windows = c.windows;
  } else {
    DynrtController& c = d.rt;
    // Cuts the 5 s of a game entry to 0.5 s; a shorter hold stays.
    if (cap) hold = std::min(0.5, hold);
    if (reason == kSavestateLoad || reason == kGameEntry || reason == kWindowResize) dynrt_arm_descent(&c);
    if (hold > 0.0) dynrt_hold(&c, now, hold);
    note_reason(&d, reason, now, c.hold_until);

    uint64_t costs[6] = {};
    s.render_thread_costs(costs);
    RtStats st{};
    s.rt_stats(&st);
    const uint64_t bp_ns = st.ring_full_wait_ns + st.frame_wait_ns;
    const int frames = int(costs[0] - d.rt_costs_prev[0]);
    const double cost_s = double(costs[1] - d.rt_costs_prev[1]) * 1e-9;
    const double bp_s = double(bp_ns - d.bp_prev_ns) * 1e-9;
    d.cpu_ms_sum += double(costs[2] - d.rt_costs_prev[2]) * 1e-6;
    d.gpu_ms_sum += double(costs[3] - d.rt_costs_prev[3]) * 1e-6;
    d.cpu_frames += uint64_t(std::max(frames, 0));
    d.gpu_frames += costs[4] - d.rt_costs_prev[4];
    std::memcpy(d.rt_costs_prev, costs, sizeof costs);
    d.bp_prev_ns = bp_ns;

    uint64_t generated = 0, measured = 0, fg_cost_ns = 0;
    s.frame_gen_costs(&generated, &measured, &fg_cost_ns);
    // Averages the newly measured frames and keeps the last average when there are none. 3
    // measured frames adding 6 ms give 2 ms each; 4 generated frames then add 8 ms to the carry.
    if (measured > d.fg_prev_measured) {
      d.fg_cost_per_frame_s = double(fg_cost_ns - d.fg_prev_cost_ns) * 1e-9 / double(measured - d.fg_prev_measured);
    }
    // The counters are unsigned, so one that went back would wrap to a huge difference; such a
    // sample adds nothing.
    if (generated >= d.fg_prev_generated) d.fg_carry_s += double(generated - d.fg_prev_generated) * d.fg_cost_per_frame_s;
    d.fg_prev_generated = generated;
    d.fg_prev_measured = measured;
    d.fg_prev_cost_ns = fg_cost_ns;
    double fg = 0.0;
    // The carry waits for a sample with render frames, so the estimate enters the load together
    // with their cost. A held sample drops it.
    if (held) {
      d.fg_carry_s = 0.0;
    } else if (frames > 0) {
      fg = d.fg_carry_s;
      d.fg_carry_s = 0.0;
    }

    const int before = c.level;
    const DynrtSample sample{period, interval, frames, cost_s + fg, bp_s, held, fg};
    level = dynrt_sample(&c, &sample, now);
    // A drop in level takes precedence. Otherwise the second hold needs a nonzero over_count and a
    // load that reaches the budget even without frame generation, which is 0.9 at a margin of 0.1.
    if (level < before) {
      s.frame_gen_hold(0, 0.25);
    } else if (c.over_count > 0 && c.load_no_fg >= 1.0 - c.params.margin) {
      s.frame_gen_hold(1, 0.1);
    }
    if (c.windows != d.rt_logged_windows) {
      d.rt_logged_windows = c.windows;
      d.cpu_ms = d.cpu_frames > 0 ? d.cpu_ms_sum / double(d.cpu_frames) : 0.0;
      d.gpu_ms = d.gpu_frames > 0 ? d.gpu_ms_sum / double(d.gpu_frames) : 0.0;
      d.cpu_ms_sum = d.gpu_ms_sum = 0.0;
      d.cpu_frames = d.gpu_frames = 0;
      if (d.trace != nullptr) {
        // The rows below have other columns than the header written at setup, so they get their
        // own, once per trace.
        if (!d.rt_header_written) {
          d.rt_header_written = 1;
          std::fputs("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n", d.trace);
        }
        std::fprintf(d.trace, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", now - d.trace_t0, c.level, c.load,
                     c.bp_share, c.guest_hz, d.cpu_ms, d.gpu_ms, c.guest_bound, decision(c, now));
        std::fflush(d.trace);
      }
    }
  }
  // Runs on each sampled frame, even with an unchanged level, so a step the renderer did not take
  // is tried again on the next one.
  dynres_apply_level(level);
}
