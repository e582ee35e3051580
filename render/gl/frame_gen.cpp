// Frame generation's pacing maths: slots, plans, due times, phases, and the
// breaker, cost estimator, pace note and ceiling records.
#include "render/gl/frame_gen.h"

#include <algorithm>
#include <cmath>

int fg_slots(double dt, double refresh_hz) {
  if (!(dt > 0.0) || !(refresh_hz > 0.0)) return 0;
  // 0.985 leaves 1.5 % of tolerance before a further slot is counted.
  const double inv = 1.0 / (refresh_hz * dt);
  for (int n = 1; n <= 63; ++n)
    if (static_cast<double>(n) * inv >= 0.985) return n;
  return 64;
}

double fg_plan_hz(double dt, double refresh_hz) {
  if (!(dt > 0.0) || !(refresh_hz > 0.0)) return refresh_hz;
  return static_cast<double>(fg_slots(dt, refresh_hz)) / dt;
}

int fg_plan(int ceiling, double dt, double plan_hz, double real_cost, double gen_cost, double budget_fraction) {
  if (ceiling <= 0 || !(dt > 0.0) || !(plan_hz > 0.0)) return 0;
  const double slots_f = std::floor(plan_hz * dt + 0.5);
  if (!(slots_f > 1.0)) return 0;
  // Slots beyond what an int holds cannot be planned anyway: the ceiling caps them.
  const int slots = slots_f > 1e9 ? 1000000000 : static_cast<int>(slots_f);
  const int cap = std::min(slots - 1, ceiling);
  const double budget = dt * budget_fraction;
  const double left = budget - std::max(real_cost, 0.0);
  if (!(left > 0.0)) return 0;
  if (!(gen_cost > 0.0)) return left >= budget / 3.0 ? 1 : 0;
  const double n = std::floor(left / gen_cost);
  if (n >= static_cast<double>(cap)) return cap;
  return n > 0.0 ? static_cast<int>(n) : 0;
}

double fg_step_s(int n, double dt, double refresh_hz) {
  if (refresh_hz > 0.0) return 1.0 / refresh_hz;
  if (n > 0 && dt > 0.0) return dt / static_cast<double>(n + 1);
  return std::max(dt, 0.0);
}

uint64_t fg_next_due(uint64_t due, uint64_t now, uint64_t step) {
  // due - 1 < now treats due 0 as "no schedule" (it wraps to the maximum).
  if (due - 1 < now && now - due < step / 2) return due + step;
  return now + step;
}

double fg_clock_phase(uint64_t elapsed, uint64_t step, uint64_t flip) {
  if (flip == 0) return 0.0;
  const double x = (static_cast<double>(elapsed) + static_cast<double>(step)) / static_cast<double>(flip);
  return x < 0.985 ? x : 0.0;
}

void fg_breaker_init(FgBreaker* b, double base, double max, double window) {
  *b = FgBreaker{};
  b->base = base;
  b->max = max;
  b->window = window;
  b->open_at = -1e30;
  b->last = -1e30;
}

double fg_breaker_trip(FgBreaker* b, const char* reason, double now) {
  b->trips += 1;
  b->reason = reason;
  if (now < b->open_at) return b->open_at;  // already closed: only counted
  // A repeat trip soon after re-opening doubles the back-off.
  if (b->backoff > 0.0 && now - b->last <= b->window)
    b->backoff = std::min(2.0 * b->backoff, b->max);
  else
    b->backoff = b->base;
  b->open_at = now + b->backoff;
  b->last = b->open_at;
  return b->open_at;
}

int fg_breaker_open(const FgBreaker* b, double now) { return now >= b->open_at ? 1 : 0; }

void fg_cost_init(FgCostEstimator* e, double base_interval, double max_interval) {
  *e = FgCostEstimator{};
  e->interval = base_interval;
  e->base_interval = base_interval;
  e->max_interval = max_interval;
  e->over_since = -1.0;
}

void fg_cost_cold(FgCostEstimator* e, int n) { e->cold_left = std::max(e->cold_left, static_cast<int32_t>(n)); }

void fg_cost_add(FgCostEstimator* e, double sample, double budget) {
  if (!(sample > 0.0)) return;
  if (e->cold_left > 0) {
    // Frames right after a surface or program was created are not representative.
    e->cold_left -= 1;
    e->cold_skipped += 1;
    return;
  }
  e->samples += 1;
  if (e->probing != 0) {
    e->ema = sample;
    e->probing = 0;
    if (budget > 0.0 && sample > budget)
      e->interval = std::min(2.0 * e->interval, e->max_interval);
    else
      e->interval = e->base_interval;
  } else if (e->ema > 0.0) {
    if (e->clamp_jumps != 0) sample = std::min(sample, 4.0 * e->ema);
    e->ema = 0.2 * sample + 0.8 * e->ema;
  } else {
    e->ema = sample;
  }
  if (budget <= 0.0 || budget >= e->ema) e->over_since = -1.0;
}

double fg_cost_estimate(FgCostEstimator* e, double now, double budget) {
  if (!(e->ema > 0.0)) return 0.0;
  if (e->probing != 0) {
    if (now - e->probe_t0 < e->interval) return e->ema;
    // The probe ran a whole interval without a sample.
    e->probing = 0;
    e->over_since = now;
  }
  if (budget > 0.0 && budget < e->ema) {
    if (e->over_since < 0.0) {
      e->over_since = now;
    } else if (now - e->over_since >= e->interval) {
      // Plan one frame to measure again: an estimate that once exceeded the
      // budget would otherwise never be measured again.
      e->over_since = now;
      e->probing = 1;
      e->probe_t0 = now;
      e->probes += 1;
      return 0.0;
    }
  } else {
    e->over_since = -1.0;
  }
  return e->ema;
}

int fg_pace_note(FgPaceNote* p, double now, double interval, double tolerance) {
  if (!(interval > 0.0)) return 0;
  if (p->started == 0) {
    p->started = 1;
    p->expected = now + interval;
    return 0;
  }
  const int late = now > p->expected + tolerance ? 1 : 0;
  // Small jitter keeps the schedule's phase.
  if (late == 0 && now >= p->expected - interval) now = p->expected;
  p->expected = now + interval;
  return late;
}

void fg_ceiling_init(FgCeiling* c, int max, double step) {
  c->cur = max;
  c->max = max;
  c->last = -1e30;
  c->step = step;
}

void fg_ceiling_trip(FgCeiling* c, int n, double now) {
  if (n <= 0) return;
  const int m = n < 3 ? 2 : n;
  if (c->cur >= m) c->cur = m - 1;
  c->last = now;
}

int fg_ceiling_get(FgCeiling* c, double now) {
  while (c->cur < c->max && now - c->last >= c->step) {
    c->cur += 1;
    c->last = c->last < -1e29 ? now : c->last + c->step;
  }
  return c->cur;
}
