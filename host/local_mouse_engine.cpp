/*
 * Lets one installed policy drive two axis bytes from the mouse while a left press holds it
 * captured. update stores the host's state and drops the capture when allowed() fails; control and
 * motion check event times and pass events on through dispatch; sample asks the policy for the
 * axis values. Failures end in reset, which frees the mouse and tells the policy to start over.
 */
#include "host/local_mouse_engine.h"

#include <algorithm>
#include <cmath>

namespace psx {

namespace {
constexpr uint64_t kMaxAge = 250'000'000;  // 250 ms
}

// Controls 1 to 5 give 0x201 to 0x205, clear of the two key codes; 0 means no code.
int mouse_control_code(int control) {
  if (control >= 1 && control <= 5) return 0x200 + control;
  if (control == kMouseEscape) return 41;
  if (control == kMouseLeftAlt) return 226;
  return 0;
}

// Kinds sent are 0 reset, 1 captured, 2 motion, 3 hold begun and 4 hold ended. The event is a
// local, so its pointer is valid only during the call.
void LocalMousePolicy::dispatch(uint32_t kind, uint64_t time, double dx, double dy) {
  if (!installed()) return;
  const PSXModMouseEvent e{32, kind, time, dx, dy};
  policy_.event(&e);
}

// Events stamped before the last update are refused from here on. A hold control still down is
// latched: it must be released before it can begin a hold.
void LocalMousePolicy::reset() {
  if (captured_) cb_.capture(cb_.user, false);
  valid_from_ = last_update_;
  event_time_valid_ = false;
  captured_ = false;
  hold_latched_ = hold_held_;
  hold_sent_ = false;
  if (installed()) dispatch(0, 0, 0.0, 0.0);
}

// Copies the policy, and refuses a second one until clear has run.
bool LocalMousePolicy::install(const PSXModMousePolicy* p) {
  if (p == nullptr || installed() || p->struct_size != 32 || p->hold_kind > 2 || p->allowed == nullptr ||
      p->event == nullptr || p->sample == nullptr)
    return false;
  policy_ = *p;
  reset();
  return true;
}

void LocalMousePolicy::clear() {
  // Must come first, as reset needs the old policy and capture state to free the mouse and send
  // kind 0.
  reset();
  policy_ = PSXModMousePolicy{};
  host_ = LocalMouseHost{};
  last_update_ = last_event_ = valid_from_ = 0;
  has_update_ = event_time_valid_ = captured_ = hold_held_ = hold_latched_ = left_held_ = capture_pending_ =
      hold_sent_ = bound_notice_shown_ = capture_fail_notice_shown_ = false;
}

int LocalMousePolicy::hold_control() const {
  return policy_.hold_kind == 1 ? kMouseRight : policy_.hold_kind == 2 ? kMouseLeftAlt : kMouseNone;
}

bool LocalMousePolicy::allowed() const {
  return installed() && host_.live && host_.focused && host_.pad_valid && host_.pad_analog && !host_.stick_moved &&
         !host_.start_pressed && policy_.allowed(host_.buttons) != 0;
}

// At 1,000 ms an event from 800 ms can pass, while one from 700 ms is too old. Equal stamps are in
// order.
bool LocalMousePolicy::timely(uint64_t t, uint64_t now) const {
  return now >= t && now - t <= kMaxAge && t >= valid_from_ && (!event_time_valid_ || t >= last_event_);
}

// An untimely event ends the capture; an accepted one becomes the mark that later events must not
// precede.
bool LocalMousePolicy::valid_time(uint64_t t, uint64_t now) {
  if (!timely(t, now)) {
    reset();
    return false;
  }
  last_event_ = t;
  event_time_valid_ = true;
  return true;
}

void LocalMousePolicy::update(uint64_t now, const LocalMouseHost& host) {
  host_ = host;
  if (has_update_ && (now < last_update_ || now - last_update_ > kMaxAge)) {
    // Set before reset, which copies it into valid_from_.
    last_update_ = now;
    reset();
  } else {
    last_update_ = now;
    has_update_ = true;
    if (!allowed()) reset();
  }
  if (!host_.hold_bound) {
    bound_notice_shown_ = false;
    return;
  }
  if (!bound_notice_shown_) {
    bound_notice_shown_ = true;
    cb_.notice(cb_.user, "Mouse hold disabled: control is bound to P1");
  }
  // Reached only while the hold control is bound: a running hold is ended once and stays latched.
  if (captured_ && !hold_latched_) {
    hold_latched_ = true;
    if (hold_sent_) {
      hold_sent_ = false;
      dispatch(4, 0, 0.0, 0.0);
      last_event_ = std::max(last_event_, now);
      event_time_valid_ = true;
    }
  }
}

// Returns true for a left press that tried to capture, for its release, and for the Escape that
// ends a capture. The hold control gives false.
bool LocalMousePolicy::control(uint64_t t, uint64_t now, int control, bool pressed, bool repeat) {
  if (control == kMouseNone) return false;
  if (control == kMouseLeft) {
    const bool was_held = left_held_;
    left_held_ = pressed;
    if (pressed) {
      if (repeat || was_held || captured_ || !allowed()) return false;
      if (!valid_time(t, now)) return false;
      cb_.suppress(cb_.user, kMouseLeft);
      capture_pending_ = true;
      if (cb_.capture(cb_.user, true)) {
        captured_ = true;
        hold_latched_ = hold_held_;
        dispatch(1, t, 0.0, 0.0);
        return true;
      }
      // captured_ is still false here, so reset alone would not make this call.
      cb_.capture(cb_.user, false);
      reset();
      if (!capture_fail_notice_shown_) {
        capture_fail_notice_shown_ = true;
        cb_.notice(cb_.user, "Mouse capture failed; native controls remain active");
      }
      return true;
    }
    const bool clean = captured_ && allowed() && timely(t, now) && (!has_update_ || (now >= last_update_ && now - last_update_ <= kMaxAge));
    const bool pending = capture_pending_;
    capture_pending_ = false;
    if (captured_ || pending) reset();
    // The release stamp replaces the last update as the cutoff: with an update at 100 ms and a
    // release stamped 96, a new press stamped 98 is still taken.
    if (clean) valid_from_ = t;
    return pending;
  }
  const int hold = hold_control();
  if (hold != kMouseNone && control == hold) {
    const bool was_held = hold_held_;
    hold_held_ = pressed;
    if (pressed) {
      if (!repeat && !was_held && captured_ && !host_.hold_bound && !hold_latched_) {
        if (timely(t, now)) {
          last_event_ = t;
          event_time_valid_ = true;
          hold_sent_ = true;
          dispatch(3, t, 0.0, 0.0);
        } else {
          cb_.capture(cb_.user, false);
          reset();
        }
      }
      return false;
    }
    hold_latched_ = false;
    if (captured_ && hold_sent_) {
      hold_sent_ = false;
      dispatch(4, 0, 0.0, 0.0);
      // An unusable stamp falls back to the last update, so the hold still ends.
      const uint64_t when = now >= t && now - t <= kMaxAge ? t : last_update_;
      last_event_ = std::max(last_event_, when);
      event_time_valid_ = true;
    }
    return false;
  }
  if (control == kMouseEscape && pressed && captured_) {
    cb_.suppress(cb_.user, kMouseEscape);
    reset();
    return true;
  }
  return false;
}

// Makes up for a release event that never came. Time 0 normally fails timely, so the cutoff stays
// at the last update.
void LocalMousePolicy::sync_left(uint64_t now, bool left_down) {
  if (!left_down && left_held_) control(0, now, kMouseLeft, false, false);
}

void LocalMousePolicy::motion(uint64_t t, uint64_t now, double dx, double dy) {
  if (!captured_) return;
  if (allowed() && std::isfinite(dx) && std::isfinite(dy) && std::fabs(dx) <= 1e9 && std::fabs(dy) <= 1e9) {
    if (!valid_time(t, now)) return;
    // Zero motion still advances the event time but is not sent.
    if (dx != 0.0 || dy != 0.0) dispatch(2, t, dx, dy);
    return;
  }
  reset();
}

// The bytes change only when the policy reports active 1 with values below 256. A malformed answer
// ends the capture.
void LocalMousePolicy::sample(uint64_t now, uint8_t* x, uint8_t* y) {
  if (!captured_) return;
  if (allowed()) {
    PSXModMouseSample s{16, 0, 128, 128};
    policy_.sample(now, &s);
    if (s.struct_size == 16 && s.active < 2 && s.x < 256 && s.y < 256) {
      if (s.active == 1) {
        *x = static_cast<uint8_t>(s.x);
        *y = static_cast<uint8_t>(s.y);
      }
      return;
    }
  }
  cb_.capture(cb_.user, false);
  reset();
}

}  // namespace psx
