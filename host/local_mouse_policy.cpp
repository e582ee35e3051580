/*
 * Feeds SDL input and the pad state to one engine object and carries out its requests on the game
 * window and player 1's bindings. Frame starts, events and pad samples each refresh a shared host
 * view before the engine acts on it, so it decides on current focus and bindings. The pad fields
 * in that view keep their last values between samples. Without an installed policy, only leftover
 * binding suppressions are handled.
 */
#include "host/local_mouse_policy.h"

#include <cstdio>

#include "host/host_osd.h"
#include "host/keybinds.h"
#include "host/local_mouse_engine.h"

namespace {

sdl::Window* window_ = nullptr;
psx::LocalMouseHost host_;

bool capture(void*, bool enable) {
  // With no window, a release counts as done and a capture as failed.
  if (window_ == nullptr) return !enable;
  return sdl::SetWindowRelativeMouseMode(window_, enable);
}
void suppress(void*, int control) { psx_keybinds_suppress_control(1, psx::mouse_control_code(control)); }
void notice(void*, const char* text) { host_osd_push(text, 2000); }

psx::LocalMousePolicy& engine(void) {
  // Built on the first call, so a registration does not depend on the order of static
  // initialisation.
  static psx::LocalMousePolicy e(psx::LocalMouseCallbacks{capture, suppress, notice, nullptr});
  return e;
}

bool physically_down(int control) {
  if (control == psx::kMouseLeftAlt) {
    int n = 0;
    const bool* keys = sdl::GetKeyboardState(&n);
    // 226 is SDL's scancode for left Alt; the length is checked before the array is indexed.
    return keys != nullptr && n > 226 && keys[226];
  }
  // SDL's mask keeps button n in bit n - 1: the right button, 3, tests 0x4.
  if (control >= 1 && control <= 5) return (sdl::GetMouseState(nullptr, nullptr) & (1u << (control - 1))) != 0;
  return false;
}

void update(uint64_t now) {
  host_.focused = window_ != nullptr && sdl::GetKeyboardFocus() == window_ &&
                  (sdl::GetWindowFlags(window_) & (sdl::WINDOW_HIDDEN | sdl::WINDOW_MINIMIZED)) == 0;
  const int code = psx::mouse_control_code(engine().hold_control());
  bool bound = false;
  // A code of 0 (no hold control) skips the search, so unbound inputs cannot match it. Otherwise
  // the first hit among the primary and alternate bindings ends it.
  for (int i = 0; code != 0 && i < 24 && !bound; ++i) {
    bound = psx_keybinds_get_button(1, i) == code || psx_keybinds_get_button_alt(1, i) == code;
  }
  host_.hold_bound = bound ? 1 : 0;
  engine().update(now, host_);
}

bool in_window(const sdl::Event* e) { return window_ != nullptr && sdl::GetWindowFromID(e->window_id) == window_; }

// A control's press or release: swallowed while the bindings hold it
// suppressed (the release lifts the suppression), or when the engine takes it.
bool route_control(uint64_t t, uint64_t now, int control, int code, bool pressed, bool repeat) {
  // Read before the release below lifts the suppression; otherwise the release that ends it would
  // reach the bindings.
  const bool suppressed = psx_keybinds_control_suppressed(1, code) != 0;
  if (!pressed) psx_keybinds_release_control(1, code);
  // Called even for a suppressed control, so the engine still learns of the press or release.
  const bool consumed = engine().control(t, now, control, pressed, repeat);
  return suppressed || consumed;
}

}  // namespace

extern "C" int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* policy) {
  if (!engine().install(policy)) {
    std::fprintf(stderr,
                 "velkarion: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is already "
                 "registered)\n",
                 policy != nullptr ? policy->struct_size : 0u, 32u);
    return 0;
  }
  return 1;
}

bool psx_local_mouse_installed(void) { return engine().installed(); }

void psx_local_mouse_begin(sdl::Window* window, bool live) {
  if (!engine().installed()) return;
  // Must precede the assignment below: the capture callback acts on window_, so letting go has to
  // reach the old window.
  if (window != window_) engine().reset();
  window_ = window;
  host_.live = live ? 1 : 0;
  const uint64_t now = sdl::GetTicksNS();
  update(now);
  if (host_.focused) engine().sync_left(now, physically_down(psx::kMouseLeft));
  const int hold = engine().hold_control();
  // Makes up for a release whose event never arrived, such as one that happened while another
  // window had focus.
  if (hold != psx::kMouseNone && !physically_down(hold)) engine().control(0, now, hold, false, false);
}

bool psx_local_mouse_event(const sdl::Event* e) {
  if (e == nullptr) return false;
  const bool key = e->type == sdl::EVENT_KEY_DOWN || e->type == sdl::EVENT_KEY_UP;
  const bool button = e->type == sdl::EVENT_MOUSE_BUTTON_DOWN || e->type == sdl::EVENT_MOUSE_BUTTON_UP;
  if (!engine().installed()) {
    int code = 0;
    bool release = false;
    if (key) {
      code = static_cast<int>(e->key.scancode);
      release = e->type == sdl::EVENT_KEY_UP;
    } else if (button) {
      // Mouse buttons follow 0x200 in the binding codes: the right button gives 0x203.
      code = e->mouse.button >= 1 && e->mouse.button <= 5 ? 0x200 + e->mouse.button : 0;
      release = e->type == sdl::EVENT_MOUSE_BUTTON_UP;
    } else {
      return false;
    }
    const bool suppressed = psx_keybinds_control_suppressed(1, code) != 0;
    if (release) psx_keybinds_release_control(1, code);
    return suppressed;
  }
  const uint64_t now = sdl::GetTicksNS();
  const uint64_t t = e->timestamp;
  update(now);
  const bool lost = (e->type == sdl::EVENT_WINDOW_HIDDEN || e->type == sdl::EVENT_WINDOW_MINIMIZED ||
                     e->type == sdl::EVENT_WINDOW_FOCUS_LOST) &&
                    in_window(e);
  if (lost || e->type == sdl::EVENT_MOUSE_REMOVED) engine().reset();
  if (key && in_window(e)) {
    // 41 is Escape; other keys are left to the normal bindings.
    const int control = e->key.scancode == 226 ? psx::kMouseLeftAlt : e->key.scancode == 41 ? psx::kMouseEscape : 0;
    if (control == 0) return false;
    return route_control(t, now, control, psx::mouse_control_code(control), e->type == sdl::EVENT_KEY_DOWN,
                         e->key.repeat);
  }
  const bool from_mouse = e->mouse.which != sdl::TOUCH_MOUSEID && e->mouse.which != sdl::PEN_MOUSEID;
  // A press must fall in the game window, but a release counts anywhere, so a button let go
  // outside does not stay held. Mouse events synthesised from touch or pen are left out.
  if (button && from_mouse && (in_window(e) || e->type == sdl::EVENT_MOUSE_BUTTON_UP) && e->mouse.button >= 1 &&
      e->mouse.button <= 5) {
    const int control = e->mouse.button;
    return route_control(t, now, control, psx::mouse_control_code(control), e->type == sdl::EVENT_MOUSE_BUTTON_DOWN,
                         false);
  }
  if (e->type == sdl::EVENT_MOUSE_MOTION && from_mouse && in_window(e)) {
    engine().motion(t, now, e->mouse.xrel, e->mouse.yrel);
  }
  return false;
}

void psx_local_mouse_pad(bool pad_valid, bool pad_analog, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
  if (!engine().installed() || rx == nullptr || ry == nullptr) return;
  host_.pad_valid = pad_valid ? 1 : 0;
  host_.pad_analog = pad_analog ? 1 : 0;
  host_.stick_moved = *rx != 0x80 || *ry != 0x80 ? 1 : 0;
  // The word is active-low with Start in bit 3: 0xFFF7 means pressed.
  host_.start_pressed = (buttons & 0x0008u) == 0 ? 1 : 0;
  host_.buttons = buttons;
  const uint64_t now = sdl::GetTicksNS();
  update(now);
  engine().sample(now, rx, ry);
}

void psx_local_mouse_reset(void) {
  engine().reset();
  // The engine sees no valid pad until the next pad sample; window and live flag stay.
  host_.pad_valid = 0;
  host_.pad_analog = 0;
}

void psx_local_mouse_clear(void) {
  // Comes before window_ is nulled, since afterwards the capture callback could no longer release
  // the mouse.
  engine().clear();
  host_ = psx::LocalMouseHost{};
  window_ = nullptr;
}
