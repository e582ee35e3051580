// The local mouse policy's engine: when a mod's mouse policy may steer the
// right stick with the captured mouse, and when it must let go. Pure logic:
// times are injected (nanoseconds on SDL's tick clock) and the host acts
// through three callbacks (capture the mouse, suppress a control in the
// keyboard bindings, show a notice).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// What the engine reports to the mod.
struct PSXModMouseEvent {
  uint32_t struct_size;  // 32
  uint32_t kind;         // 0 reset, 1 capture begin, 2 motion, 3 hold press, 4 hold release
  uint64_t time;         // ns; 0 where stated
  double dx, dy;         // relative motion (kind 2)
};
static_assert(sizeof(PSXModMouseEvent) == 32);
static_assert(offsetof(PSXModMouseEvent, dx) == 16);

// What the mod supplies on a pad sample (pre-filled {16, 0, 128, 128}).
struct PSXModMouseSample {
  uint32_t struct_size;  // 16
  uint32_t active;       // 1: x and y replace the right stick
  uint32_t x, y;         // 0..255
};
static_assert(sizeof(PSXModMouseSample) == 16);

// A mod's registration.
struct PSXModMousePolicy {
  uint32_t struct_size;  // 32
  uint32_t hold_kind;    // 0 none, 1 the right mouse button, 2 the left Alt key
  int (*allowed)(uint32_t buttons);
  void (*event)(const PSXModMouseEvent* event);
  void (*sample)(uint64_t time_ns, PSXModMouseSample* sample);
};
static_assert(sizeof(PSXModMousePolicy) == 32);
static_assert(offsetof(PSXModMousePolicy, allowed) == 8);
static_assert(offsetof(PSXModMousePolicy, sample) == 24);

}  // extern "C"

namespace psx {

// 1..5 the mouse buttons (left, middle, right, X1, X2), 6 Escape, 7 left Alt.
enum MouseControl : int { kMouseNone = 0, kMouseLeft = 1, kMouseRight = 3, kMouseEscape = 6, kMouseLeftAlt = 7 };

// The keyboard-binding code of a control (0 for none).
int mouse_control_code(int control);

// The host's view, handed to the engine on each update.
struct LocalMouseHost {
  uint16_t buttons = 0xFFFF;  // the pad's active-low word
  uint8_t live = 0;           // local input may drive the pad
  uint8_t focused = 0;        // the game window has focus, shown and not minimized
  uint8_t pad_valid = 0;
  uint8_t pad_analog = 0;     // the pad type is not digital
  uint8_t stick_moved = 0;    // the right stick is away from centre
  uint8_t start_pressed = 0;
  uint8_t hold_bound = 0;     // the hold control is bound to a player-1 input
};

struct LocalMouseCallbacks {
  bool (*capture)(void* user, bool enable);
  void (*suppress)(void* user, int control);
  void (*notice)(void* user, const char* text);
  void* user;
};

class LocalMousePolicy {
 public:
  explicit LocalMousePolicy(const LocalMouseCallbacks& callbacks) : cb_(callbacks) {}

  bool install(const PSXModMousePolicy* policy);
  bool installed() const { return policy_.struct_size != 0; }
  // Disengages (the policy stays).
  void reset();
  // Disengages, forgets the policy and zeroes every time and flag.
  void clear();
  void dispatch(uint32_t kind, uint64_t time, double dx, double dy);
  int hold_control() const;
  bool allowed() const;
  void update(uint64_t now, const LocalMouseHost& host);
  bool valid_time(uint64_t event_time, uint64_t now);
  // A press or release of a control; true when the event is consumed.
  bool control(uint64_t event_time, uint64_t now, int control, bool pressed, bool repeat);
  void sync_left(uint64_t now, bool left_down);
  void motion(uint64_t event_time, uint64_t now, double dx, double dy);
  void sample(uint64_t now, uint8_t* x, uint8_t* y);

  bool captured() const { return captured_; }
  const LocalMouseHost& host() const { return host_; }

 private:
  bool timely(uint64_t event_time, uint64_t now) const;
  LocalMouseCallbacks cb_;
  PSXModMousePolicy policy_{};
  LocalMouseHost host_{};
  uint64_t last_update_ = 0, last_event_ = 0, valid_from_ = 0;
  bool has_update_ = false, event_time_valid_ = false, captured_ = false, hold_held_ = false, hold_latched_ = false,
       left_held_ = false, capture_pending_ = false, hold_sent_ = false, bound_notice_shown_ = false,
       capture_fail_notice_shown_ = false;
};

}  // namespace psx
