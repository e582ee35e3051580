/*
 * Turns SDL's queued events into host actions, and holds the guest still while a menu, the rewind
 * panel or the paused debug overlay is up. A hotkey taken by drain_host_events only flips state,
 * such as savestate_menu_open; the blocking happens later, when host_run_pause_loops finds that
 * state set. The four loops share one shape: pause_enter, then passes of events, navigation and
 * pause_tail, then pause_exit, which arms the input guard. Time comes from g_host_ticks_ms as a
 * 32-bit count that wraps, so deadlines are compared through signed differences.
 */
#include "host/host_events.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/cdrom.h"
#include "diag/freeze_heartbeat.h"
#include "diag/latency_ring.h"
#include "diag/starvation_ring.h"
#include "host/debug_overlay.h"
#include "host/frame_diag.h"
#include "host/frame_services.h"
#include "host/game_menu.h"
#include "host/host_frame.h"
#include "host/host_objects.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/input_host.h"
#include "host/input_types.h"
#include "host/local_mouse_policy.h"
#include "host/present_step.h"
#include "host/shutdown.h"
#include "host/startup_state.h"
#include "host/touch_pad.h"
#include "host/window_setup.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "host/netplay_glue.h"
#include "state/netplay.h"
#include "state/psx_rewind.h"
#include "state/savestate_menu.h"

uint8_t savestate_menu_open = 0;
int savestate_menu_slot = 0;
// The key that opened the menu, ignored by savestate_menu_key until its release sets this back to
// 0. It is also 0 when a pad shortcut opened the menu, since there is then no key release to wait
// for.
int savestate_menu_open_key = 0;
bool savestate_menu_ignore_toggle_release = false;
uint32_t g_savestate_input_guard_min_until = 0;
uint32_t g_savestate_input_guard_max_until = 0;

namespace {

// The cast drops the upper half of SDL's 64-bit count, so the result wraps after about 49.7 days.
// Compare two ticks by casting their difference to int32_t, not with a plain less-than.
uint32_t sdl_ticks_ms(void) { return static_cast<uint32_t>(sdl::GetTicks()); }

// Host hotkey actions.
enum { kFullscreen, kTurbo, kVolumeUp, kVolumeDown, kDisplayPerf, kRewind, kSaveStateMenu, kScanlines,
       kTurboToggle, kCaptureMark, kDebugStats, kDebugInspect };

// Gamepad buttons (SDL3 numbering).
enum { kSouth = 0, kEast = 1, kWest = 2, kBack = 4, kRightStick = 8, kDpadUp = 11, kDpadDown = 12,
       kDpadLeft = 13, kDpadRight = 14 };

// savestate_menu_poll_nav's memory.
int s_prev_toggle = 0, s_prev_load = 0, s_prev_save = 0, s_prev_cancel = 0;
// The direction that was last stepped, -1 or +1, and 0 once the stick and the direction buttons
// are back at rest.
int s_held_dir = 0;
uint32_t s_last_step_ms = 0;

bool matches(int action, const sdl::KeyboardEvent& k) {
  return host_keymap_match_event(action, k.key, k.scancode, k.mod) != 0;
}

// Reads the variable once and keeps the answer for the life of the process. Only the first
// character counts: "1" and "yes" switch it on, while "0", "01", an empty value and an unset
// variable leave it off.
bool cd_reinsert_enabled(void) {
  static int on = -1;
  if (on < 0) {
    const char* v = std::getenv("PSX_DEBUG_CD_REINSERT");
    on = v != nullptr && v[0] != '\0' && v[0] != '0' ? 1 : 0;
  }
  return on == 1;
}

// Closing the window ends a netplay session through its own exit.
[[noreturn]] void quit_from_window(void) {
  // The session's exit has to come first, because host_quit_process does not return and nothing
  // after it would run.
  if (psx_netplay_active()) netplay_soft_exit("sdl_window_close");
  host_quit_process("sdl_window_close");
}

}  // namespace

void host_savestate_menu_closed_notice(void) {
  if (host_osd_message() == nullptr) host_osd_push("Save states closed", 800);
}

namespace {

// Clears the flag that keeps savestate_menu_host_pause_loop running, so the loop ends after the
// current pass. The selected slot is kept for the next opening.
void close_menu_with_notice(void) {
  savestate_menu_open = 0;
  psx_savestate_menu_set_state(0, savestate_menu_slot);
  host_savestate_menu_closed_notice();
}

// Closes the menu only when the request is accepted; a refused one leaves it open so another slot
// can be chosen. The open flag is read again after the call, so a menu that is already closed by
// then is left alone. No closing notice is pushed here.
void submit_slot(bool save) {
  if (savestate_submit_slot(savestate_menu_slot, save ? 1 : 0) && savestate_menu_open) {
    savestate_menu_open = 0;
    psx_savestate_menu_set_state(0, savestate_menu_slot);
  }
}

void step_slot(int dir) {
  // Adding 12 before the remainder keeps the value from going negative: from slot 0 a step of -1
  // gives 11, and from slot 11 a step of +1 gives 0.
  savestate_menu_slot = (savestate_menu_slot + dir + 12) % 12;
  psx_savestate_menu_set_state(1, savestate_menu_slot);
}

// Tests run from top to bottom and the first match usually returns, so their order decides which
// action wins when two share a key. One-shot actions ignore key repeats; only the volume steps
// further down accept them.
void handle_key_down(const sdl::KeyboardEvent& k) {
  const bool ctrl = (k.mod & sdl::KMOD_CTRL) != 0;
  const bool netplay = psx_netplay_active() != 0;
  if (k.key == sdl::KEY_ESCAPE && netplay) netplay_soft_exit("netplay_escape");
  // The game menu opens only when no save-state menu, rewind panel or game menu is up already. A
  // menu without an is_open function counts as closed.
  if ((k.key == sdl::KEY_ESCAPE || k.key == sdl::KEY_AC_BACK) && !k.repeat && g_game_menu != nullptr &&
      !savestate_menu_open && !psx_rewind_is_open() &&
      (g_game_menu->is_open == nullptr || !g_game_menu->is_open())) {
    psx_local_mouse_reset();
    if (g_game_menu->open != nullptr) g_game_menu->open();
    return;
  }
  if (k.key == sdl::KEY_F5 && !k.repeat) {
    psx_dbgov_toggle_pause();
    return;
  }
  // Ctrl+C re-inserts the disc: a debugging aid, only behind its switch,
  // and only on the first press (never on the key's repeats).
  const bool cd_reinsert = k.key == sdl::KEY_C && ctrl && cd_reinsert_enabled();
  // These are toggles or single actions. On a held key the repeats would flip them back and forth,
  // so repeats are kept out of the whole block.
  if (!k.repeat) {
    if (matches(kRewind, k)) {
      psx_local_mouse_reset();
      psx_rewind_toggle();
      return;
    }
    if (matches(kSaveStateMenu, k)) {
      psx_local_mouse_reset();
      savestate_menu_toggle(k.key);
      return;
    }
    if (cd_reinsert) {
      std::printf("[DEBUG] Forzando reinserción de CD...\n");
      debug_force_cd_reinsert();
      host_osd_push("CD reinsert", 1500);
      return;
    }
    if (matches(kTurboToggle, k)) {
      g_manual_turbo_latched = !g_manual_turbo_latched;
      host_show_fast_forward_latch();
      return;
    }
    if (matches(kDebugStats, k)) {
      psx_dbgov_toggle_stats();
      return;
    }
    if (matches(kDebugInspect, k)) {
      psx_dbgov_toggle_inspect();
      return;
    }
    if (matches(kCaptureMark, k)) {
      host_osd_push("Capture mark needs a debug-tools build", 2000);
      return;
    }
    if (matches(kDisplayPerf, k)) {
      fps_telemetry_toggle();
      return;
    }
    if (matches(kScanlines, k)) {
      // The notice reads g_video_scanlines after the call, so it reports the state the call left
      // behind and not the one that was asked for.
      psx_video_set_scanlines(g_video_scanlines ? 0 : 1, g_video_scanline_strength);
      host_osd_push(g_video_scanlines ? "Scanlines on" : "Scanlines off", 1200);
      return;
    }
  } else if (cd_reinsert) {
    return;  // a held Ctrl+C does nothing more
  }
  // Repeats are accepted on purpose here: holding the key keeps moving the volume in steps of 5.
  if (matches(kVolumeUp, k)) {
    host_volume_adjust(+5);
    return;
  }
  if (matches(kVolumeDown, k)) {
    host_volume_adjust(-5);
    return;
  }
  if (!k.repeat && matches(kFullscreen, k)) {
    // The window's real flags decide the direction, not the setting. From a window, the configured
    // mode is used, or 1 if the setting is 0: with g_fullscreen at 2 the result is 2. From
    // fullscreen, or without a window, the mode is 0.
    const bool windowed = sdl_window != nullptr && (sdl::GetWindowFlags(sdl_window) & sdl::WINDOW_FULLSCREEN) == 0;
    const int mode = windowed ? (g_fullscreen == 0 ? 1 : g_fullscreen) : 0;
    if (psx_window_fullscreen_set(sdl_window, mode) != 0) {
      host_osd_push("Fullscreen change failed", 1500);
    } else {
      host_osd_push(mode == 0 ? "Windowed" : "Fullscreen", 1500);
    }
  }
}

// Common entry and exit of the pause loops.
void pause_enter(bool mouse_begin) {
  // The debug overlay's loop passes false, since it handles clicks and the wheel itself through
  // debug_overlay_mouse_event.
  if (mouse_begin) psx_local_mouse_begin(sdl_window, false);
  psx_local_mouse_reset();
  freeze_heartbeat_set_paused(1);
}

// Undoes pause_enter and then arms the input guard. The key or button that closed the menu is
// often still down at this moment, and the guard lets callers tell that press from a new one.
void pause_exit(void) {
  freeze_heartbeat_set_paused(0);
  psx_local_mouse_reset();
  savestate_input_guard_arm();
}

// What a menu's pause loop last presented. Its picture is the frozen frame
// under the display and the menu's image, so it is presented again only
// when one of them may have changed: on entry, after any event (a key, a
// touch, the window uncovered or resized), when the display's notices
// change, and when the menu's image differs from the one presented, which
// is compared every fourth pass (the menu may change by itself: a
// highlight that ends, a held pad button). Between those the loop only
// polls and sleeps.
struct PausedPicture {
  bool presented = false;
  uint32_t osd = 0;
  // Counts only the quiet passes, those with no event and no new notice, and so picks which of
  // them compare the image.
  int pass = 0;
  int w = 0, h = 0;
  // A copy of the pixels and not a pointer, so a menu that redraws into the same buffer is still
  // seen to differ.
  std::vector<uint32_t> image;
};

// The image of the open menu: the game menu's, else the save-state menu's.
bool menu_image(const uint32_t** px, int* w, int* h) {
  *px = nullptr;
  *w = *h = 0;
  if (psx_game_menu_overlay_image(px, w, h) && *px != nullptr && *w > 0 && *h > 0) return true;
  *px = nullptr;
  // On a false return the outputs may hold what this call left in them. The caller must go by the
  // return value before it reads any pixels.
  return psx_savestate_menu_overlay_image(px, w, h) && *px != nullptr && *w > 0 && *h > 0;
}

bool paused_picture_changed(PausedPicture& p, bool input) {
  bool changed = !p.presented || input || host_osd_version() != p.osd;
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  // The counter moves only if nothing else forced a change, because the && stops early. Quiet
  // passes 1, 2 and 3 return here and pass 4 goes on to compare, which with the 8 ms sleep means
  // roughly every 32 ms or slower.
  if (!changed && ++p.pass % 4 != 0) return false;
  const bool menu = menu_image(&px, &w, &h);
  const size_t n = menu ? size_t(w) * size_t(h) : 0;
  if (!changed)
    changed = w != p.w || h != p.h || (n != 0 && std::memcmp(px, p.image.data(), n * sizeof(uint32_t)) != 0);
  if (changed) {
    p.w = w;
    p.h = h;
    p.image.assign(px, px + n);
  }
  return changed;
}

// The end of every pass of a pause loop. picture: the loop's record of what
// it presented (null: present on every pass); input: whether the pass took
// any event.
void pause_tail(PausedPicture* picture = nullptr, bool input = true) {
  // The guest stays frozen in a pause loop: a soft-exit signal is taken here
  // as the host frame would take it.
  host_poll_soft_exit();
  // Without a record the picture is presented on every pass, which is what the rewind and debug
  // loops ask for by calling with no arguments.
  if (picture == nullptr || paused_picture_changed(*picture, input)) {
    rewind_pause_present();
    if (picture != nullptr) {
      picture->presented = true;
      // Read after presenting, so a version change made during the present itself does not cause
      // another one on the next pass.
      picture->osd = host_osd_version();
    }
  }
  // Runs on passes that present nothing too, so that a long stay in a menu still gives the
  // watchdog its sign of life.
  starvation_watchdog_heartbeat();
  sdl::Delay(8);
}

// Quit and gamepad hot-plug, shared by the loops; true when handled.
bool common_event(const sdl::Event& e, bool drop_any_removed) {
  switch (e.type) {
    case sdl::EVENT_QUIT:
      // Does not return, so there is no fall into the next case although no break follows.
      quit_from_window();
    case sdl::EVENT_GAMEPAD_ADDED:
      refresh_player_devices();
      return true;
    case sdl::EVENT_GAMEPAD_REMOVED:
      // With drop_any_removed set, the removal of any pad resets player 1's slot and re-scans the
      // devices. Otherwise only the pad whose id is stored there does.
      if (drop_any_removed || e.gdevice.which == g_players[0].instance_id) host_drop_player_gamepad();
      return true;
    default:
      return false;
  }
}

// One pass of pad navigation for the open menu: read the levels, derive the edges from the last
// pass, store the new levels, then act. The levels are stored before acting, so the early returns
// below cannot leave old ones behind.
void savestate_menu_poll_nav(uint32_t now) {
  sdl::Gamepad* pad = g_players[0].gamepad;
  int dir = 0;
  int load = 0, save = 0, cancel = 0;
  if (pad != nullptr) {
    const int x = sdl::GetGamepadAxisLeftX(pad);
    if (sdl::GetGamepadButton(pad, kDpadLeft) || sdl::GetGamepadButton(pad, kDpadUp) || x < -16000) dir = -1;
    // Tested after the left side, so right wins if both are held. The stick counts beyond 16000 of
    // about 32767, roughly half of its travel.
    if (sdl::GetGamepadButton(pad, kDpadRight) || sdl::GetGamepadButton(pad, kDpadDown) || x > 16000) dir = +1;
    load = sdl::GetGamepadButton(pad, kSouth);
    save = sdl::GetGamepadButton(pad, kWest);
    cancel = sdl::GetGamepadButton(pad, kEast);
  }
  // The chord that opened the menu is usually still held on the first pass. It cancels only after
  // one pass has seen it released and a later pass sees it pressed again.
  const int toggle = hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu) ? 1 : 0;
  bool toggle_cancel = false;
  if (savestate_menu_ignore_toggle_release) {
    // Opened by the toggle: it must be released once before it closes.
    if (!toggle) savestate_menu_ignore_toggle_release = false;
  } else {
    toggle_cancel = toggle && !s_prev_toggle;
  }
  const bool load_edge = load && !s_prev_load;
  const bool save_edge = save && !s_prev_save;
  const bool cancel_edge = (cancel && !s_prev_cancel) || toggle_cancel;
  s_prev_toggle = toggle;
  s_prev_load = load;
  s_prev_save = save;
  s_prev_cancel = cancel;
  if (load_edge) submit_slot(false);
  // An accepted load has already closed the menu by this point, so the flag is tested again before
  // saving and before cancelling.
  if (save_edge && savestate_menu_open) submit_slot(true);
  if (cancel_edge && savestate_menu_open) close_menu_with_notice();
  if (!savestate_menu_open) return;
  if (dir == 0) {
    s_held_dir = 0;
    return;
  }
  // A new direction steps at once and a held one every 160 ms: pressed at tick 1000, it steps
  // again on the first pass at 1160 or later. The signed difference keeps this right when the tick
  // wraps.
  if (dir != s_held_dir || static_cast<int32_t>(now - s_last_step_ms) >= 160) {
    step_slot(dir);
    s_held_dir = dir;
    s_last_step_ms = now;
  }
}

void savestate_menu_key(const sdl::KeyboardEvent& k) {
  if (k.repeat) return;
  // The press that opened the menu must not also close or operate it. The pause loop clears the
  // stored key when its release arrives, and from then on the same key works here.
  if (savestate_menu_open_key != 0 && k.key == uint32_t(savestate_menu_open_key)) return;
  // The number row selects without submitting: 1 to 9 give slots 0 to 8, then 0, minus and equals
  // give 9, 10 and 11.
  if (k.key >= sdl::KEY_1 && k.key <= sdl::KEY_9) {
    savestate_menu_slot = int(k.key - sdl::KEY_1);
    psx_savestate_menu_set_state(1, savestate_menu_slot);
  } else if (k.key == sdl::KEY_0) {
    savestate_menu_slot = 9;
    psx_savestate_menu_set_state(1, savestate_menu_slot);
  } else if (k.key == sdl::KEY_MINUS) {
    savestate_menu_slot = 10;
    psx_savestate_menu_set_state(1, savestate_menu_slot);
  } else if (k.key == sdl::KEY_EQUALS) {
    savestate_menu_slot = 11;
    psx_savestate_menu_set_state(1, savestate_menu_slot);
  } else if (matches(kSaveStateMenu, k) || k.key == sdl::KEY_ESCAPE || k.key == sdl::KEY_BACKSPACE) {
    close_menu_with_notice();
  } else if (k.key == sdl::KEY_LEFT || k.key == sdl::KEY_UP) {
    step_slot(-1);
  } else if (k.key == sdl::KEY_RIGHT || k.key == sdl::KEY_DOWN) {
    step_slot(+1);
  } else if (k.key == sdl::KEY_RETURN || k.key == sdl::KEY_SPACE) {
    // Return or Space loads the slot, and with Shift held it saves to it.
    submit_slot((k.mod & sdl::KMOD_SHIFT) != 0);
  } else if (k.key == sdl::KEY_L) {
    submit_slot(false);
  } else if (k.key == sdl::KEY_S) {
    submit_slot(true);
  }
}

}  // namespace

uint32_t (*g_host_ticks_ms)(void) = sdl_ticks_ms;

void host_show_fast_forward_latch(void) {
  char text[64];
  if (!g_manual_turbo_latched) {
    std::snprintf(text, sizeof text, "Fast forward: off");
  } else {
    // A negative multiplier means no upper limit and is shown as "max". The function pointer, when
    // set, takes the place of the configured value.
    const int m = g_host_frame_ff_multiplier != nullptr ? g_host_frame_ff_multiplier() : manual_fast_forward_multiplier();
    if (m < 0) {
      std::snprintf(text, sizeof text, "Fast forward: max (locked)");
    } else {
      std::snprintf(text, sizeof text, "Fast forward: %dx (locked)", m);
    }
  }
  host_osd_push(text, 900);
}

void host_drop_player_gamepad(void) {
  PlayerInput& p = g_players[0];
  if (p.gamepad != nullptr) {
    // The motors must be stopped while the handle is still open, and only if the last recorded
    // strengths were not zero.
    if (p.rumble_small != 0 || p.rumble_large != 0) sdl::RumbleGamepad(p.gamepad, 0, 0, 0);
    sdl::CloseGamepad(p.gamepad);
  }
  p.gamepad = nullptr;
  // With -1 stored, a later removal event for the old id no longer matches this slot.
  p.instance_id = -1;
  p.wheel = false;
  p.rumble_small = p.rumble_large = 0;
  p.rumble_valid = 0;
  p.rumble_error_shown = 0;
  // Comes last, so that the scan finds the slot already empty and the old handle closed.
  refresh_player_devices();
}

// Returns true when the overlay has used the event up. Motion updates the overlay but returns
// false, so the mouse code further along still sees it; a press of button 1 is consumed.
bool debug_overlay_mouse_event(const sdl::Event* e) {
  if (e == nullptr || !psx_dbgov_inspect_active() || sdl_window == nullptr) return false;
  if (e->type == sdl::EVENT_MOUSE_WHEEL) {
    // While the guest runs, the wheel is left to the other handlers. It cycles the overlay only
    // when paused.
    if (!psx_dbgov_paused()) return false;
    if (e->mouse.wheel_y != 0.0f) psx_dbgov_cycle(e->mouse.wheel_y < 0.0f ? +1 : -1);
    return true;
  }
  if (e->type == sdl::EVENT_MOUSE_MOTION || e->type == sdl::EVENT_MOUSE_BUTTON_DOWN) {
    int w = 0, h = 0, pw = 0, ph = 0;
    sdl::GetWindowSize(sdl_window, &w, &h);
    sdl::GetWindowSizeInPixels(sdl_window, &pw, &ph);
    // Mouse positions come in window units while the overlay gets pixels. In a window 960 units
    // wide with 1920 pixels the factor is 2, so x = 100 becomes 200. If a size is not known, the
    // factor is 1.
    const float sx = (w > 0 && pw > 0) ? float(pw) / float(w) : 1.0f;
    const float sy = (h > 0 && ph > 0) ? float(ph) / float(h) : 1.0f;
    psx_dbgov_mouse_motion(int(e->mouse.x * sx), int(e->mouse.y * sy));
    if (e->type == sdl::EVENT_MOUSE_BUTTON_DOWN && e->mouse.button == 1) {
      psx_dbgov_mouse_click();
      return true;
    }
  }
  return false;
}

bool drain_host_events(void) {
  sdl::Event e;
  while (sdl::PollEvent(&e)) {
    // Handlers are asked in a fixed order: touch pad, debug overlay, local mouse, then the switch.
    // The first one that returns true keeps the event from the rest.
    if (touch_pad_event(&e)) {
      if (e.type == sdl::EVENT_FINGER_DOWN) {
        const uint64_t now = sdl::GetTicksNS();
        // Reports how long the touch waited in the queue. A timestamp ahead of now gives 0,
        // because the unsigned subtraction would otherwise wrap to a huge value.
        input_trace_touch(now > e.timestamp ? now - e.timestamp : 0);
      }
      continue;
    }
    if (debug_overlay_mouse_event(&e)) continue;
    if (psx_local_mouse_event(&e)) continue;
    switch (e.type) {
      case sdl::EVENT_GAMEPAD_ADDED:
        refresh_player_devices();
        break;
      case sdl::EVENT_GAMEPAD_REMOVED:
        if (e.gdevice.which == g_players[0].instance_id) host_drop_player_gamepad();
        break;
      case sdl::EVENT_QUIT:
        quit_from_window();
      case sdl::EVENT_KEY_DOWN:
        handle_key_down(e.key);
        break;
      default:
        break;
    }
  }
  return true;
}

void savestate_menu_toggle(uint32_t key) {
  psx_local_mouse_reset();
  // The menu cannot be opened or closed over the rewind panel. Otherwise this call only sets
  // state, and the loop itself starts at the next host_run_pause_loops.
  if (psx_rewind_is_open()) return;
  if (savestate_menu_open) {
    close_menu_with_notice();
  } else {
    savestate_menu_open = 1;
    savestate_menu_ignore_toggle_release = true;
    savestate_menu_open_key = int(key);
    psx_savestate_menu_set_state(1, savestate_menu_slot);
  }
}

void savestate_menu_host_pause_loop(void) {
  pause_enter(true);
  PausedPicture picture;
  while (savestate_menu_open) {
    sdl::Event e;
    bool input = false;
    while (sdl::PollEvent(&e)) {
      // Set for any event, even one that no handler uses, because an uncovered or resized window
      // also needs its picture drawn again.
      input = true;
      psx_local_mouse_event(&e);
      if (common_event(e, true)) continue;
      if (e.type == sdl::EVENT_KEY_DOWN) {
        savestate_menu_key(e.key);
      } else if (e.type == sdl::EVENT_KEY_UP && savestate_menu_open_key != 0 &&
                 e.key.key == uint32_t(savestate_menu_open_key)) {
        savestate_menu_open_key = 0;
      }
    }
    // A key in this pass may have closed the menu. pause_tail still runs once more after that,
    // with input set, so the screen is presented in its new state.
    if (savestate_menu_open) savestate_menu_poll_nav(g_host_ticks_ms());
    pause_tail(&picture, input);
  }
  pause_exit();
}

void rewind_poll_nav(uint32_t now) {
  int n = 0;
  const bool* keys = sdl::GetKeyboardState(&n);
  auto key = [&](int sc) { return keys != nullptr && sc < n && keys[sc]; };
  int accept = key(sdl::SCANCODE_RETURN) || key(sdl::SCANCODE_SPACE);
  int cancel = key(sdl::SCANCODE_ESCAPE) || key(sdl::SCANCODE_BACKSPACE);
  int left = key(sdl::SCANCODE_LEFT);
  int right = key(sdl::SCANCODE_RIGHT);
  // In this word a clear bit means pressed: 0xFF7F has only bit 0x0080 clear, so left becomes 1.
  // The raw gamepad is read below as well, so the panel also responds to buttons the pad mapping
  // does not carry.
  const uint16_t pad = pad_buttons_for(g_players[0], 1, true);
  if ((pad & 0x0080u) == 0) left = 1;
  if ((pad & 0x0020u) == 0) right = 1;
  if ((pad & 0x4000u) == 0) accept = 1;
  if ((pad & 0x0001u) == 0 || (pad & 0x0004u) == 0 || (pad & 0x2000u) == 0) cancel = 1;
  if (sdl::Gamepad* gp = g_players[0].gamepad) {
    const int x = sdl::GetGamepadAxisLeftX(gp);
    if (sdl::GetGamepadButton(gp, kDpadLeft) || x < -16000) left = 1;
    if (sdl::GetGamepadButton(gp, kDpadRight) || x > 16000) right = 1;
    if (sdl::GetGamepadButton(gp, kSouth)) accept = 1;
    if (sdl::GetGamepadButton(gp, kEast) || sdl::GetGamepadButton(gp, kBack) || sdl::GetGamepadButton(gp, kRightStick))
      cancel = 1;
  }
  // Levels are passed along with the time, not edges; this function keeps no memory of earlier
  // passes.
  psx_rewind_nav_held(left, right, accept, cancel, now);
}

void rewind_host_pause_loop(void) {
  pause_enter(true);
  while (psx_rewind_is_open()) {
    // Without a window there are no events to take and nothing to present, so a headless pass
    // polls, keeps the watchdog fed and sleeps for just 1 ms.
    if (g_headless) {
      host_poll_soft_exit();
      rewind_poll_nav(g_host_ticks_ms());
      starvation_watchdog_heartbeat();
      sdl::Delay(1);
      continue;
    }
    sdl::Event e;
    while (sdl::PollEvent(&e)) {
      psx_local_mouse_event(&e);
      if (common_event(e, true)) continue;
      if (e.type == sdl::EVENT_KEY_DOWN && !e.key.repeat && matches(kRewind, e.key)) psx_rewind_toggle();
    }
    rewind_poll_nav(g_host_ticks_ms());
    pause_tail();
  }
  pause_exit();
}

void game_menu_host_pause_loop(void) {
  pause_enter(true);
  PausedPicture picture;
  while (g_game_menu != nullptr && g_game_menu->is_open != nullptr && g_game_menu->is_open()) {
    sdl::Event e;
    bool input = false;
    while (sdl::PollEvent(&e)) {
      input = true;
      psx_local_mouse_event(&e);
      if (common_event(e, true)) continue;
      // Fingers belong to the menu while it is open, so they are taken before touch_pad_event
      // could turn them into pad input. Kind 0 is down, 1 is motion, and 2 covers both up and
      // cancelled.
      if (e.type == sdl::EVENT_FINGER_DOWN || e.type == sdl::EVENT_FINGER_UP || e.type == sdl::EVENT_FINGER_MOTION ||
          e.type == sdl::EVENT_FINGER_CANCELED) {
        if (g_game_menu->touch != nullptr) {
          const int kind = e.type == sdl::EVENT_FINGER_DOWN ? 0 : (e.type == sdl::EVENT_FINGER_MOTION ? 1 : 2);
          g_game_menu->touch(e.tfinger.x, e.tfinger.y, kind);
        }
        continue;
      }
      if (touch_pad_event(&e)) continue;
      if (e.type == sdl::EVENT_KEY_DOWN && g_game_menu->key != nullptr) {
        g_game_menu->key(e.key.key, e.key.scancode, e.key.mod, e.key.repeat ? 1 : 0);
      }
    }
    // Refreshes SDL's pad state before the tick, so a menu that reads the gamepad there sees
    // current buttons.
    sdl::UpdateGamepads();
    if (g_game_menu->tick != nullptr) g_game_menu->tick(g_host_ticks_ms());
    pause_tail(&picture, input);
  }
  pause_exit();
}

void dbgov_host_pause_loop(void) {
  pause_enter(false);
  while (psx_dbgov_paused()) {
    sdl::Event e;
    while (sdl::PollEvent(&e)) {
      if (debug_overlay_mouse_event(&e)) continue;
      if (e.type == sdl::EVENT_QUIT) quit_from_window();
      if (e.type != sdl::EVENT_KEY_DOWN) continue;
      const sdl::KeyboardEvent& k = e.key;
      if ((k.key == sdl::KEY_ESCAPE || k.key == sdl::KEY_F5) && !k.repeat) {
        psx_dbgov_toggle_pause();
      } else if (k.key == sdl::KEY_F4 && !k.repeat) {
        // Toggles ignore repeats, while Page Up, Page Down and Tab accept them, so holding one of
        // those keeps cycling.
        psx_dbgov_toggle_inspect();
      } else if (k.key == sdl::KEY_PAGEDOWN) {
        psx_dbgov_cycle(+1);
      } else if (k.key == sdl::KEY_PAGEUP) {
        psx_dbgov_cycle(-1);
      } else if (k.key == sdl::KEY_TAB) {
        psx_dbgov_cycle((k.mod & sdl::KMOD_SHIFT) != 0 ? -1 : +1);
      } else if ((k.key == sdl::KEY_RETURN || k.key == sdl::KEY_SPACE) && !k.repeat) {
        psx_dbgov_mouse_click();
      }
    }
    psx_dbgov_paused_tick();
    pause_tail();
  }
  pause_exit();
}

void host_run_pause_loops(void) {
  // Each check reads the state after the loops before it have ended. Something opened by an
  // earlier loop can therefore run in this same call, while one whose check has already passed
  // waits for the next call.
  if (savestate_menu_open) savestate_menu_host_pause_loop();
  if (psx_rewind_is_open()) rewind_host_pause_loop();
  if (g_game_menu != nullptr && g_game_menu->is_open != nullptr && g_game_menu->is_open()) game_menu_host_pause_loop();
  if (psx_dbgov_paused()) dbgov_host_pause_loop();
}

void savestate_input_guard_arm(void) {
  const uint32_t now = g_host_ticks_ms();
  g_savestate_input_guard_min_until = now + 90;
  g_savestate_input_guard_max_until = now + 700;
  // A maximum of 0 means no guard, so a sum that wraps to exactly 0 is moved to 1. This happens
  // when the tick is 0xFFFFFD44, which is 700 below the wrap.
  if (g_savestate_input_guard_max_until == 0) g_savestate_input_guard_max_until = 1;
}

// Armed at tick 1000, the guard is active up to 1089 whatever is held, then from 1090 to 1699 only
// while an input is held, and it ends at 1700 at the latest. The first check that finds nothing
// held clears it early, so a later press is not blocked.
int savestate_input_guard_active(void) {
  if (g_savestate_input_guard_max_until == 0) return 0;
  const uint32_t now = g_host_ticks_ms();
  if (static_cast<int32_t>(now - g_savestate_input_guard_max_until) >= 0) {
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return 0;
  }
  if (static_cast<int32_t>(now - g_savestate_input_guard_min_until) < 0) return 1;
  int n = 0;
  const bool* keys = sdl::GetKeyboardState(&n);
  auto key = [&](int sc) { return keys != nullptr && sc < n && keys[sc]; };
  bool held = key(sdl::SCANCODE_RETURN) || key(sdl::SCANCODE_KP_ENTER) || key(sdl::SCANCODE_SPACE) ||
              key(sdl::SCANCODE_L);
  // 0xFFFF is the pad word with nothing pressed, so any other value means that a key bound to the
  // pad is down.
  if (!held && psx_keybinds_pad_word(keys, 1) != 0xFFFF) held = true;
  if (!held && sdl::AnyGamepadButtonHeld()) held = true;
  if (held) return 1;
  g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
  return 0;
}

void fps_telemetry_toggle(void) {
  // A negative value means the environment has not been read yet. It is read before the flip, so
  // with the variable switched on the first toggle turns the readout off.
  if (s_fps_telemetry_enabled < 0) {
    const char* v = std::getenv("PSX_FPS_TELEMETRY");
    s_fps_telemetry_enabled = v != nullptr && v[0] != '\0' && v[0] != '0' ? 1 : 0;
  }
  s_fps_telemetry_enabled = s_fps_telemetry_enabled ? 0 : 1;
  s_fps_last_time = 0;
  s_fps_last_frame = 0;
  if (s_fps_telemetry_enabled) {
    s_fps_base_title.clear();
    host_osd_push("FPS readout on", 1500);
  } else {
    // The saved title has to be put back before it is cleared. An empty one means there is nothing
    // to restore.
    if (sdl_window != nullptr && !s_fps_base_title.empty()) sdl::SetWindowTitle(sdl_window, s_fps_base_title.c_str());
    host_osd_set_status(nullptr);
    s_fps_base_title.clear();
    host_osd_push("FPS readout off", 1500);
  }
}

// Presents for all the pause loops, not just rewind's. OpenGL shows its last frame again with
// interpolation suspended, Vulkan uses its blank present, and the SDL renderer redraws the held
// texture if there is one.
void rewind_pause_present(void) {
  psx_rewind_present_tick(g_host_ticks_ms());
  if (g_gl_active) {
    gl_renderer_set_interpolation_suspended(1);
    gl_renderer_present_hold_last();
    return;
  }
  if (g_vk_active) {
    vk_renderer_present_blank();
    return;
  }
  if (sdl_renderer == nullptr) return;
  sdl::SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  sdl::RenderClear(sdl_renderer);
  if (s_sw_hold_valid && sdl_texture != nullptr) {
    const sdl::FRect src{float(s_sw_hold_src.x), float(s_sw_hold_src.y), float(s_sw_hold_src.w), float(s_sw_hold_src.h)};
    const sdl::FRect dst{float(s_sw_hold_dst.x), float(s_sw_hold_dst.y), float(s_sw_hold_dst.w), float(s_sw_hold_dst.h)};
    sdl::RenderTexture(sdl_renderer, sdl_texture, &src, &dst);
  }
  // Drawn after the frame so that notices lie on top, and before RenderPresent so that they are
  // part of this picture.
  host_osd_draw_sdl(sdl_renderer);
  sdl::RenderPresent(sdl_renderer);
  host_osd_present_done();
}

// Leaves savestate_menu_slot alone, so the chosen slot carries over into the next run.
void host_events_reset(void) {
  savestate_menu_open = 0;
  savestate_menu_open_key = 0;
  savestate_menu_ignore_toggle_release = false;
  g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
  s_prev_toggle = s_prev_load = s_prev_save = s_prev_cancel = 0;
  s_held_dir = 0;
  s_last_step_ms = 0;
}
