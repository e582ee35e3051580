// The render-thread resolution controller: while the OpenGL render thread
// runs, its cost per rendered frame and the main thread's waits for it
// (back-pressure) drive the internal scale, with a strike rule for failed
// down steps and an armed fast descent after events that raise the load
// at once.
#include <algorithm>

#include "dynres/dynres.h"
#include "dynres/dynres_shared.h"

using namespace dynres_shared;

namespace {

// Turns per-frame samples into time windows, and each full window into a decision on the scale
// level. dynrt_sample drops forced, held and gap samples, sums the rest, and hands over to
// close_window once enough period time has gathered. close_window derives the load and
// back-pressure share, judges an earlier step still pending, then goes down, up or stays; its
// ordinary steps go through step_to, which files the prediction a later window is judged by. All
// state lives in the DynrtController, which dynrt_init must fill first, and the caller supplies
// the clock in seconds.
void window_reset(DynrtController* c) {
  if (c->win_count > 0) c->held_windows += 1;
  c->win_period_s = c->win_interval_s = c->win_cost_s = c->win_bp_s = c->win_fg_s = 0.0;
  c->win_count = c->win_frames = 0;
  c->headroom_acc_s = 0.0;
  c->over_count = 0;
  // Dropping the pending step means that a step interrupted by a hold or a force is neither judged
  // nor learned from.
  c->pending = DynresPendingStep{};
}

void disarm_descent(DynrtController* c) {
  c->descent_armed = 0;
  c->descent_used = 0;
  // A deadline of 0.0 means the countdown has not begun; close_window starts it.
  c->descent_deadline = 0.0;
}

void step_to(DynrtController* c, int target, const char* reason, double now) {
  const int from = c->level;
  const bool down = target < from;
  // Keeps the load before the step and the load the model expects after it. With a share of 0.8,
  // going from 4 to 3 at load 1.0 predicts 1.0 * (9/16 * 0.8 + 0.2) = 0.65.
  c->pending = DynresPendingStep{1, from, target, 0, down ? 1 : 0, c->load, predict(c->scaled_share, from, target, c->load),
                                 c->bp_share};
  if (down) {
    note_relapse(c, from, now);
    c->downs += 1;
  } else {
    c->up_arrival_t[target] = now;
    c->ups += 1;
  }
  c->level = target;
  c->last_step_t = now;
  c->over_count = 0;
  c->headroom_acc_s = 0.0;
  set_reason(c, reason, now);
}

// Judges one full window and returns the level in force. The sums are copied and cleared first, so
// every return below leaves an empty window behind.
int close_window(DynrtController* c, double now) {
  const DynrtParams& p = c->params;
  const double n = c->win_count, a = c->win_period_s, b = c->win_interval_s, f = c->win_frames, g = c->win_cost_s,
               q = c->win_fg_s, d = c->win_bp_s;
  c->win_period_s = c->win_interval_s = c->win_cost_s = c->win_bp_s = c->win_fg_s = 0.0;
  c->win_count = c->win_frames = 0;
  c->windows += 1;

  // Too few rendered frames measured to judge the render thread.
  if (f <= 0 || p.thin_ratio * n > f) {
    // A thin window keeps the previous load but breaks any run of over-budget or headroom windows.
    // The test for f <= 0 also guards the divisions by f below.
    c->thin_windows += 1;
    c->over_count = 0;
    c->headroom_acc_s = 0.0;
    c->pending = DynresPendingStep{};
    return c->level;
  }
  const double mean_period = a / n;
  // Load is the cost per rendered frame over the mean host period. With 12 frames costing 0.12 s
  // in 15 samples spanning 0.24 s, it is 10 ms / 16 ms = 0.625.
  c->load = (g / f) / mean_period;
  c->load_no_fg = ((g - q) / f) / mean_period;
  c->bp_share = b > 0.0 ? d / b : 0.0;
  c->guest_hz = b > 0.0 ? n / b : 0.0;

  // The time limit runs from the first window with enough frames after arming, not from the arming
  // itself.
  if (c->descent_armed && c->descent_deadline == 0.0) c->descent_deadline = now + p.descent_window_s;
  if (c->descent_armed && now > c->descent_deadline) disarm_descent(c);

  const double mean_interval = b / n;
  // Frames come late although the render queue is idle and the render cost is small against the
  // interval, so a lower scale would not help. This keeps the window from counting as over budget.
  c->guest_bound = c->bp_share < p.bp_idle_share && mean_interval > mean_period * p.slow_factor &&
                   mean_interval * p.guest_cost_ratio > g / f;
  if (c->guest_bound) c->guest_bound_windows += 1;

  bool first_after_step = false;
  if (c->pending.active) {
    const int seen = c->pending.windows;
    c->pending.windows += 1;
    // The first window after a step is only counted; the second one judges the step.
    if (seen == 0) {
      first_after_step = true;
    } else {
      const DynresPendingStep step = c->pending;
      c->pending = DynresPendingStep{};
      // With a load of 1.2 before and 0.8 predicted, the expected fall is 0.4. At an undo ratio of
      // 0.5, a measured 1.1 falls by 0.1, less than the required 0.2, and the step fell short.
      const double expected_fall = step.before - step.predicted;
      const bool fell_short =
          step.down && expected_fall > 0.0 && expected_fall * p.undo_ratio > step.before - c->load;
      // The queue drained: the step worked even when the cost fell little.
      const bool queue_drained = step.bp_before >= p.bp_over_share && c->bp_share < p.bp_idle_share;
      if (fell_short && !queue_drained) {
        disarm_descent(c);
        if (!c->strike) {
          c->strike = 1;
          c->strike_level = step.from;
          c->strike_t = now;
          set_reason(c, "down step removed less than predicted (one strike)", now);
        } else {
          c->strike = 0;
          block_down_steps(c, now);
          // Returns to where the first failed step began: after failures from 5 to 4 and from 4 to
          // 3, the level goes back to 5.
          const int back = clamp_level(std::max(c->strike_level, step.from), c->floor, c->ceiling);
          if (back != c->level) {
            c->undos += 1;
            c->last_step_t = now;
          }
          c->level = back;
          c->over_count = 0;
          c->headroom_acc_s = 0.0;
          set_reason(c, "two down steps did not lower the cost: undone, down steps blocked", now);
          return c->level;
        }
      } else {
        if (step.down) c->strike = 0;
        learn(c, step, c->load);
      }
    }
  }

  // Skipped in the first window after a step, and placed after the judgement, so a strike that was
  // valid when the step was taken still counts when that step is judged.
  if (!first_after_step && c->strike && now - c->strike_t > p.strike_expire_s) c->strike = 0;
  up_block_reset(c, now);
  if (first_after_step) return c->level;

  c->over = !c->guest_bound && (c->bp_share >= p.bp_over_share || c->load >= 1.0 - p.margin);
  if (c->over) {
    c->over_count += 1;
    c->headroom_acc_s = 0.0;
    const bool queue_full = c->bp_share >= p.bp_over_share;
    // A hard overload steps at once; a mild one must last over_windows windows in a row.
    const bool hard = queue_full || c->load >= p.hard_load;
    if (c->level <= c->floor) {
      c->last_reason = "over budget at the floor";
      return c->level;
    }
    // over_count has already risen, so a lasting overload can step in the first window after the
    // block ends.
    if (now < c->down_blocked_until) return c->level;
    if (!hard && c->over_count < p.over_windows) return c->level;
    const char* reason = queue_full ? "queue full (render thread behind)"
                         : hard     ? "render cost over the interval"
                                    : "render cost over budget";
    int target = c->level - 1;
    if (c->descent_armed && (c->load >= p.hard_load || c->over_count >= p.over_windows)) {
      const int fast = dynrt_descent_target(c, c->level, c->load);
      if (fast < target) {
        target = fast;
        c->fast_downs += 1;
        reason = "fast descent (predicted from area)";
      }
    }
    // Marks the descent as in use; it stays armed through further over-budget windows until one
    // fits, the deadline passes or a step falls short.
    if (c->descent_armed) c->descent_used = 1;
    step_to(c, target, reason, now);
    return c->level;
  }

  c->over_count = 0;
  if (c->descent_used) disarm_descent(c);
  if (c->guest_bound) c->last_reason = "guest-bound (no step)";
  if (c->level >= c->ceiling) {
    c->headroom_acc_s = 0.0;
    return c->level;
  }
  // The next level must be predicted to fit too. From 2 to 3 with a share of 0.8, a load of 0.4
  // becomes 0.4 * (2.25 * 0.8 + 0.2) = 0.8, which is compared with up_load.
  if (c->bp_share < p.bp_idle_share && predict(c->scaled_share, c->level, c->level + 1, c->load) <= p.up_load) {
    c->headroom_acc_s += a;
  } else {
    c->headroom_acc_s = 0.0;
  }
  // Headroom keeps adding up during the settle time and an up block, so the step can follow as
  // soon as both allow it. The small tolerance absorbs rounding in the summed periods.
  if (c->headroom_acc_s >= p.headroom_s - 1e-9 && now - c->last_step_t >= p.settle_s &&
      now >= c->up_blocked_until[c->level + 1]) {
    disarm_descent(c);
    step_to(c, c->level + 1, "headroom", now);
  }
  return c->level;
}

}  // namespace

// The values are positional and must stay in the field order of DynrtParams.
void dynrt_default_params(DynrtParams* params) {
  if (params == nullptr) return;
  *params = DynrtParams{0.25, 0.15, 2,     1.0,  0.05, 0.01, 1.03,  0.9,  0.7, 3.0, 2.0, 0.3, 20.0, 320.0,
                        300.0, 2.0, 10.0, 10.0, 160.0, 60.0, 0.8, 0.3, 4.0, 1.0, 0.5, 6.0, 0.78};
}

void dynrt_init(DynrtController* c, const DynrtParams* params, int floor, int ceiling, int level) {
  DynrtParams defaults;
  dynrt_default_params(&defaults);
  init_common(c, params, defaults, floor, ceiling, level);
  // A new controller starts armed; a descent window of zero or less turns the fast descent off.
  if (c->params.descent_window_s > 0.0) c->descent_armed = 1;
}

double dynrt_predict(const DynrtController* c, int from, int to, double load) {
  return predict(c->scaled_share, from, to, load);
}

double dynrt_up_blocked_s(const DynrtController* c, unsigned level, double now) { return up_blocked_s(c, level, now); }

// Overlapping holds extend and never shorten: with a hold until 12, one second more asked for at
// 10 leaves it at 12.
void dynrt_hold(DynrtController* c, double now, double seconds) {
  c->hold_until = std::max(c->hold_until, now + std::max(seconds, 0.0));
  window_reset(c);
}

// Zero or less releases the force and leaves the level where it is until later windows move it.
// Other values are clamped, and sampling then returns early while the force lasts.
int dynrt_force(DynrtController* c, int level) {
  if (level <= 0) {
    c->forced = 0;
    c->last_reason = "force released";
    window_reset(c);
    return c->level;
  }
  const int l = clamp_level(level, c->floor, c->ceiling);
  c->forced = c->level = l;
  c->last_reason = "forced";
  window_reset(c);
  return l;
}

void dynrt_arm_descent(DynrtController* c) {
  if (c->params.descent_window_s <= 0.0) return;
  c->descent_armed = 1;
  c->descent_used = 0;
  c->descent_deadline = 0.0;
}

// Finds the highest lower level whose load fits, scaling the whole load by area, unlike predict.
// From level 8 at load 1.5 with a target of 0.8, 7 gives 1.15, 6 gives 0.84 and 5 gives 0.59, so 5
// is returned. The floor is returned untested when nothing above it fits.
int dynrt_descent_target(const DynrtController* c, int level, double load) {
  for (int t = level - 1; t >= c->floor + 1; --t) {
    if ((double(t) * t) / (double(level) * level) * load <= c->params.descent_target_load) return t;
  }
  return c->floor;
}

int dynrt_sample(DynrtController* c, const DynrtSample* s, double now) {
  const DynrtParams& p = c->params;
  if (c->forced != 0 || s == nullptr || s->period_s <= 0.0) return c->level;
  if (s->held) {
    window_reset(c);
    return c->level;
  }
  if (now < c->hold_until) {
    if (c->win_count > 0) window_reset(c);
    return c->level;
  }
  // Waiting for the render thread is taken out first, so back-pressure is not mistaken for a gap.
  // With a 16 ms period and a factor of 3, a 100 ms interval holding 60 ms of waiting leaves 40
  // ms, under the 48 ms limit.
  if (s->interval_s - std::max(s->bp_s, 0.0) > p.gap_factor * s->period_s) {
    dynrt_hold(c, now, p.gap_hold_s);
    set_reason(c, "gap", now);
    return c->level;
  }
  c->win_period_s += s->period_s;
  c->win_interval_s += s->interval_s;
  c->win_count += 1;
  // Samples without a rendered frame still add time and count, which is what the thin-window test
  // measures against.
  if (s->frames > 0 && s->cost_s >= 0.0) {
    c->win_frames += s->frames;
    c->win_cost_s += s->cost_s;
    // Capped at the sample's cost so that load_no_fg cannot go negative.
    c->win_fg_s += std::min(s->cost_s, std::max(s->fg_s, 0.0));
  }
  if (s->bp_s > 0.0) c->win_bp_s += s->bp_s;
  if (c->win_period_s >= p.window_s - 1e-9) return close_window(c, now);
  return c->level;
}
