// Present schedule and guest flip tracker of temporal interpolation.
#include "render/gl/gl_interp_schedule.h"

#include <algorithm>
#include <cmath>

namespace {

// A blend bound: not-a-number and non-positive values count as 0.
double clamp_bound(double v) {
  // Written as a negation because any comparison with not-a-number is false, so `v <= 0.0` would
  // let it through.
  if (!(v > 0.0)) return 0.0;
  return v > 1.0 ? 1.0 : v;
}

}  // namespace

extern "C" {

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
  if (s != nullptr) *s = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                             double source_hz, double present_hz, double lo, double hi) {
  if (s == nullptr) return 0;
  const double tps = static_cast<double>(ticks_per_second);
  // source_hz is at least 1 and may not exceed present_hz, so this also keeps both divisors below
  // away from zero.
  const bool rates_ok = ticks_per_second != 0 && std::isfinite(source_hz) && std::isfinite(present_hz) &&
                        source_hz >= 1.0 && source_hz <= 1000.0 && present_hz <= 1000.0 && source_hz <= present_hz;
  if (!rates_ok || tps / source_hz < 1.0 || tps / present_hz < 1.0) {
    frame_interpolation_schedule_reset(s);
    return 0;
  }
  const double src = tps / source_hz;
  const double step = tps / present_hz;
  const double t = static_cast<double>(now);
  // The old phase is continued only while `now` lies between one source interval before its end
  // and four after it.
  if (s->end <= 0.0 || s->end > t + src || t > s->end + 4.0 * src) {
    // No phase yet, a clock that went back, or a long gap: start afresh.
    s->start = t;
    s->end = t + src;
    s->next = t + step;
  } else {
    // The new phase follows the old one; presents stay on one grid.
    s->start = s->end;
    // Counted from the old end, not from `now`, so jitter in the call times does not add up.
    s->end = s->end + src;
  }
  s->phase_end = s->end;
  s->step = step;
  s->blend_lo = clamp_bound(lo);
  s->blend_hi = std::max(clamp_bound(hi), s->blend_lo);
  while (t >= s->next + step) s->next += step;
  return 1;
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                       double source_hz, double present_hz) {
  return frame_interpolation_schedule_begin_phase(s, now, ticks_per_second, source_hz, present_hz, 0.0, 1.0);
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* time, float* alpha) {
  // The half tick absorbs rounding, so a present on the phase end still belongs to it. At 1000
  // ticks per second, 50 Hz to 100 Hz, begun afresh at 100: presents fall at 110 (weight 0.5) and
  // 120 (weight 1), then 130 is past 120.5 and waits for the next phase.
  if (s == nullptr || s->step <= 0.0 || s->next > s->phase_end + 0.5) return 0;
  const double n = s->next;
  s->next += s->step;
  // A late present takes its weight from the actual time, held at the phase end.
  const double c = std::min(s->phase_end, std::max(static_cast<double>(now), n));
  const double len = s->phase_end - s->start;
  const double frac = len > 0.0 ? (c - s->start) / len : 1.0;
  if (time != nullptr) *time = static_cast<uint64_t>(c + 0.5);
  if (alpha != nullptr)
    *alpha = static_cast<float>(s->blend_lo + (s->blend_hi - s->blend_lo) * std::clamp(frac, 0.0, 1.0));
  return 1;
}

int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, uint64_t now, uint64_t* time, double limit) {
  if (s == nullptr || s->step <= 0.0 || s->next <= 0.0) return 0;
  const double t = static_cast<double>(now);
  // Presents already late are skipped, but never beyond the limit.
  while (t >= s->next + s->step && limit >= s->next + s->step) s->next += s->step;
  // With next 110, step 10 and now 135, the loop above stops at 130 under a far limit, but at 120
  // under a limit of 125.
  if (s->next > t || s->next > limit) return 0;
  if (time != nullptr) *time = static_cast<uint64_t>(s->next + 0.5);
  return 1;
}

double frame_interpolation_schedule_consume(FrameInterpolationSchedule* s) {
  if (s == nullptr) return 0.0;
  if (s->step <= 0.0) return s->step;
  // Pairs with the due query, which leaves `next` in place; the next query advances by itself and
  // needs no consume.
  s->next += s->step;
  return s->next;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s) {
  if (s == nullptr || !(s->phase_end > 0.0)) return 0;
  return static_cast<uint64_t>(s->phase_end + 0.5);
}

void frame_flip_tracker_reset(FrameFlipTracker* t) {
  if (t == nullptr) return;
  t->since_flip = 0;
  t->cadence = 1;
  t->flips = 0;
}

int frame_flip_tracker_vblank(FrameFlipTracker* t, int new_frame, double* lo, double* hi) {
  if (t == nullptr) {
    if (lo != nullptr) *lo = 0.0;
    if (hi != nullptr) *hi = 1.0;
    return 0;
  }
  // A zero-filled tracker that was not reset would otherwise divide by zero below.
  if (t->cadence == 0) t->cadence = 1;
  if (new_frame != 0) {
    // The first flip measures nothing: there is no earlier frame to time.
    if (t->flips != 0) t->cadence = std::clamp<uint32_t>(t->since_flip, 1u, 4u);
    // Wrapping to 0 would make a later flip look like the first one.
    if (t->flips != UINT32_MAX) ++t->flips;
    t->since_flip = 0;
  }
  // Read before the increment below, so a flip gets index 0 and the next flip finds the full
  // count. Flips two VBlanks apart give cadence 2 and the slices 0..0.5 and 0.5..1.
  const uint32_t i = t->since_flip;
  const double cad = static_cast<double>(t->cadence);
  // A frame that outlasts the cadence gets lo = hi = 1, which holds the final weight.
  if (lo != nullptr) *lo = std::clamp(static_cast<double>(i) / cad, 0.0, 1.0);
  if (hi != nullptr) *hi = std::clamp(static_cast<double>(i + 1) / cad, 0.0, 1.0);
  if (t->since_flip < 65535u) ++t->since_flip;
  return static_cast<int>(i);
}

int frame_flip_is_new_frame(int a, int b, int c, int x, int y, int last_x, int last_y) {
  return (a != 0 || b != 0 || c != 0 || x != last_x || y != last_y) ? 1 : 0;
}

}  // extern "C"
