/*
 * Picks a level between floor and ceiling from how much of each frame period was busy.
 * dynres_sample takes one sample per frame and adds it to a window; close_window turns a full
 * window into a load, checks the last step against its prediction and may step down or undo. Going
 * up is split: close_window only sets up_ready, and a later sample with enough spare time makes
 * the step. Forcing, holds and gaps throw the open window away together with any unverified step.
 * All state lives in the controller, and now must come from one clock that does not run backwards.
 */
#include "dynres/dynres.h"

#include <algorithm>

#include "dynres/dynres_shared.h"

using namespace dynres_shared;

namespace {

// The open window restarts; a step not verified yet is never verified.
void window_reset(DynresController* c) {
  if (c->win_count > 0) c->held_windows += 1;
  c->win_period_s = c->win_busy_s = c->win_interval_s = 0.0;
  c->win_count = c->win_late = 0;
  c->prev_load = -1.0;
  c->headroom_acc_s = 0.0;
  c->up_ready = 0;
  c->pending = DynresPendingStep{};
}

void step_down(DynresController* c, double load, const char* reason, double now) {
  const int from = c->level;
  const double s = c->scaled_share;
  int target = c->floor;
  // Takes the highest level below this one whose predicted load meets the target. From level 5
  // with floor 1 it tries 4, 3 and 2; if none fits, it goes to 1 whatever the prediction.
  for (int t = from - 1; t >= c->floor + 1; --t) {
    const double predicted = from == 1 ? load : predict(s, from, t, load);
    if (predicted <= c->params.down_target_load) {
      target = t;
      break;
    }
  }
  note_relapse(c, from, now);
  c->pending = DynresPendingStep{1, from, target, 0, 1, load, predict(s, from, target, load), 0.0};
  c->level = target;
  c->last_down_t = c->last_step_t = now;
  c->last_step_up = 0;
  c->headroom_acc_s = 0.0;
  c->up_ready = 0;
  c->prev_load = -1.0;
  c->downs += 1;
  set_reason(c, reason, now);
}

void step_up(DynresController* c, double load, double now) {
  const int from = c->level;
  const int to = from + 1;
  c->pending = DynresPendingStep{1, from, to, 0, 0, load, predict(c->scaled_share, from, to, load), 0.0};
  c->level = to;
  c->up_arrival_t[to] = now;
  c->last_step_t = now;
  c->last_step_up = 1;
  c->headroom_acc_s = 0.0;
  c->up_ready = 0;
  c->prev_load = -1.0;
  c->ups += 1;
  set_reason(c, "headroom", now);
}

int close_window(DynresController* c, double now) {
  const DynresParams& p = c->params;
  c->last_load = c->win_busy_s / c->win_period_s;
  c->last_late = c->win_late;
  c->last_vblank_hz = c->win_interval_s > 0.0 ? c->win_count / c->win_interval_s : 0.0;
  c->windows += 1;
  const double window_period_s = c->win_period_s;
  c->win_period_s = c->win_busy_s = c->win_interval_s = 0.0;
  c->win_count = c->win_late = 0;

  // Verify the last step on the second window after it.
  bool first_after_step = false;
  if (c->pending.active) {
    const int seen = c->pending.windows;
    c->pending.windows += 1;
    // The first window after a step is not judged, since after a step up it may still contain
    // frames from the old level.
    if (seen == 0) {
      first_after_step = true;
    } else {
      const DynresPendingStep step = c->pending;
      c->pending = DynresPendingStep{};
      const double expected_fall = step.before - step.predicted;
      // The measured fall must reach undo_ratio of the predicted one. With a ratio of 0.25, a load
      // of 1.0 predicted to drop to 0.8 has to fall by 0.05: 0.97 leads to an undo, 0.9 goes to
      // learn.
      if (step.down && expected_fall > 0.0 && expected_fall * p.undo_ratio > step.before - c->last_load) {
        block_down_steps(c, now);
        c->undo_level = step.from;
        c->undo_at = now + p.undo_delay_s;
        set_reason(c, "down step did not lower the load (not resolution-bound)", now);
      } else {
        learn(c, step, c->last_load);
      }
    }
  }

  // A failed down step goes back once its delay has passed.
  bool undo_waiting = false;
  if (c->undo_level != 0) {
    if (now >= c->undo_at) {
      const int back = clamp_level(c->undo_level, c->floor, c->ceiling);
      c->undo_level = 0;
      if (back != c->level) {
        c->undos += 1;
        c->level = back;
        c->last_step_t = now;
        c->last_step_up = 1;
        c->prev_load = -1.0;
        c->headroom_acc_s = 0.0;
        c->up_ready = 0;
        set_reason(c, "undo", now);
        return c->level;
      }
    } else {
      undo_waiting = true;
    }
  }

  up_block_reset(c, now);
  const double previous = c->prev_load;
  // Stored before the early return, so the unjudged window still counts as the first of two busy
  // ones.
  c->prev_load = c->last_load;
  if (first_after_step || undo_waiting) return c->level;

  const bool busy = (c->last_load >= p.busy_load && c->last_late >= p.busy_late) ||
                    (c->last_load > p.busy2_load && previous > p.busy2_load);
  if (busy) {
    c->headroom_acc_s = 0.0;
    c->up_ready = 0;
    // Enough late frames override the minimum interval between down steps, but not
    // down_blocked_until.
    if (c->level > c->floor && now >= c->down_blocked_until &&
        (now - c->last_down_t >= p.down_min_interval_s || c->last_late >= p.late_frames_down)) {
      step_down(c, c->last_load, c->last_late < p.busy_late ? "busy for two windows" : "busy with late frames", now);
    }
    return c->level;
  }
  if (c->level >= c->ceiling) {
    c->headroom_acc_s = 0.0;
    c->up_ready = 0;
    return c->level;
  }
  // Headroom must be unbroken: one window with a late frame or too high a prediction for the next
  // level starts the count again.
  if (c->last_late == 0 && predict(c->scaled_share, c->level, c->level + 1, c->last_load) <= p.up_load) {
    c->headroom_acc_s += window_period_s;
  } else {
    c->headroom_acc_s = 0.0;
  }
  const double settle = c->last_step_up ? p.settle_up_s : p.settle_down_s;
  c->up_ready = c->headroom_acc_s >= p.headroom_s - 1e-9 && now - c->last_step_t >= settle &&
                now >= c->up_blocked_until[c->level + 1];
  return c->level;
}

}  // namespace

// The values go in by position, so they must keep the order of the fields of DynresParams.
void dynres_default_params(DynresParams* params) {
  if (params == nullptr) return;
  *params = DynresParams{0.5,  1.1,  4.0,  1.0,   0.9,   2,     0.92,  0.8,  2.0,  6,    0.3,  1.0,  30.0,
                         480.0, 300.0, 0.75, 3.0, 3.0, 5.0, 10.0, 10.0, 160.0, 60.0, 0.6, 0.3, 0.004};
}

void dynres_init(DynresController* c, const DynresParams* params, int floor, int ceiling, int level) {
  DynresParams defaults;
  dynres_default_params(&defaults);
  init_common(c, params, defaults, floor, ceiling, level);
  c->prev_load = -1.0;
  c->last_down_t = kDynresNever;
  c->step_cost_s = c->params.step_cost_init_s;
}

double dynres_predict(const DynresController* c, int from, int to, double load) {
  return predict(c->scaled_share, from, to, load);
}

double dynres_up_blocked_s(const DynresController* c, unsigned level, double now) { return up_blocked_s(c, level, now); }

void dynres_hold(DynresController* c, double now, double seconds) {
  c->hold_until = std::max(c->hold_until, now + std::max(seconds, 0.0));
  window_reset(c);
}

void dynres_note_step_cost(DynresController* c, double seconds) {
  if (seconds <= 0.0) return;
  // Moving average: a cost of 4 ms followed by a measured 14 ms becomes 4 + 10 x 0.3 = 7 ms.
  c->step_cost_s += (seconds - c->step_cost_s) * 0.3;
}

int dynres_force(DynresController* c, int level) {
  if (level <= 0) {
    c->forced = 0;
    c->last_reason = "force released";
    window_reset(c);
    return c->level;
  }
  const int l = clamp_level(level, c->floor, c->ceiling);
  c->forced = c->level = l;
  c->undo_level = 0;
  c->last_reason = "forced";
  window_reset(c);
  return l;
}

int dynres_sample(DynresController* c, const DynresSample* s, double now) {
  const DynresParams& p = c->params;
  if (c->forced != 0 || s == nullptr || s->period_s <= 0.0) return c->level;
  if (s->held) {
    window_reset(c);
    return c->level;
  }
  if (now < c->hold_until) {
    if (c->win_count > 0) window_reset(c);
    return c->level;
  }
  // A long interruption says nothing about load: with gap_factor 4 and a period of 16 ms, an
  // interval over 64 ms starts a hold instead of counting as late.
  if (s->interval_s > p.gap_factor * s->period_s) {
    dynres_hold(c, now, p.gap_hold_s);
    set_reason(c, "gap", now);
    return c->level;
  }
  const double busy = std::max(s->busy_s, 0.0);
  // Steps up only on a frame whose spare time covers the cost of the step: 16 ms less 10 ms busy
  // leaves 6 ms, enough for a cost of 4 ms.
  if (c->up_ready && s->period_s - busy >= c->step_cost_s && c->level < c->ceiling) {
    step_up(c, c->last_load, now);
    return c->level;
  }
  c->win_period_s += s->period_s;
  c->win_busy_s += busy;
  c->win_interval_s += s->interval_s;
  c->win_count += 1;
  if (s->interval_s > s->period_s * p.late_factor) c->win_late += 1;
  // The window is measured in summed frame periods, and 1e-9 makes up for their rounding.
  if (c->win_period_s >= p.window_s - 1e-9) return close_window(c, now);
  return c->level;
}
