// The arithmetic of temporal interpolation, apart from GL and globals: a
// present schedule that lays a regular grid of present times over
// consecutive source intervals (one guest frame or one VBlank) with the
// blend weight of each present, and a guest flip tracker that measures how
// many VBlanks a guest frame lasts and which slice of the blend range the
// current VBlank covers. Times are unsigned tick counts of any clock; the
// caller passes the clock's ticks per second.
#pragma once

#include <cstdint>

// Seven doubles in this order; all zero after a reset.
struct FrameInterpolationSchedule {
  double end;        // end of the current source interval
  double next;       // time of the next present
  double start;      // start of the current phase
  double phase_end;  // end of the current phase (read by the present and end queries)
  double step;       // present interval in ticks; 0: no schedule
  double blend_lo;   // blend weight at the phase start, 0..1
  double blend_hi;   // blend weight at the phase end, lo..1
};
static_assert(sizeof(FrameInterpolationSchedule) == 56, "seven doubles");

// Three 32-bit values in this order.
struct FrameFlipTracker {
  uint32_t since_flip;  // VBlanks since the last guest flip (saturates at 65,535)
  uint32_t cadence;     // VBlanks the previous guest frame lasted, 1..4
  uint32_t flips;       // guest flips seen (saturates)
};
static_assert(sizeof(FrameFlipTracker) == 12, "three 32-bit values");

extern "C" {
void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s);
// Plans the next phase at `now` with the blend range 0..1; 1 when a phase
// was planned, 0 when refused (the schedule is then reset).
int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                       double source_hz, double present_hz);
// The same with the blend range lo..hi.
int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                             double source_hz, double present_hz, double lo, double hi);
// The next present of the phase with its time and blend weight (each out
// may be null); 0 when the phase has no more presents.
int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* time, float* alpha);
// 1 when a present is due by `now` (and not after `limit`), with its time;
// it does not advance past the reported present.
int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, uint64_t now, uint64_t* time, double limit);
// Advances past the reported present; the new next (or the step when that
// is not positive).
double frame_interpolation_schedule_consume(FrameInterpolationSchedule* s);
// The phase end rounded to ticks, 0 when there is none.
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s);

void frame_flip_tracker_reset(FrameFlipTracker* t);
// Once per VBlank: the blend slice [lo, hi] of this VBlank (each out may be
// null) and its index within the current guest frame.
int frame_flip_tracker_vblank(FrameFlipTracker* t, int new_frame, double* lo, double* hi);
// A capture is a new guest frame when a, b or c is set (size change, no
// valid capture, dirty display cells) or the display origin moved.
int frame_flip_is_new_frame(int a, int b, int c, int x, int y, int last_x, int last_y);
}
