// What the save states, rewind and the self-check ask of the front end around
// them: the outcome of a request, the front end's own reset after a restore,
// an on-screen message and the label of a hotkey, as a record of callbacks
// the host registers at start-up. Every slot may be null: without a front
// end an outcome and a message show nothing, a restore resets only the
// machine, and a hotkey has no label (the panels then name the built-in key).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
struct StateFrontend {
  // A request refused before it was queued (operation 0 save, 1 load).
  void (*on_savestate_refused)(int op, int slot, const char* text);
  // Every finished request.
  void (*on_savestate_notify)(int op, int slot, int ok);
  // The front end's reset after a state load and before the guest resumes;
  // after a rollback snapshot load.
  void (*on_savestate_loaded)(void);
  void (*on_rb_snap_loaded)(void);
  // An on-screen message (at most 63 characters) for duration_ms.
  void (*osd_push)(const char* text, int32_t duration_ms);
  // The label of a hotkey action's first key binding into buf ("" when
  // unbound); returns buf.
  const char* (*keymap_label)(int action, char* buf, size_t size);
};

// The registered callbacks (all null until the host registers).
extern StateFrontend g_state_frontend;
// Copies the callbacks in; null clears every slot.
void state_frontend_set(const StateFrontend* frontend);

inline void state_frontend_on_savestate_refused(int op, int slot, const char* text) {
  if (g_state_frontend.on_savestate_refused != nullptr) g_state_frontend.on_savestate_refused(op, slot, text);
}
inline void state_frontend_on_savestate_notify(int op, int slot, int ok) {
  if (g_state_frontend.on_savestate_notify != nullptr) g_state_frontend.on_savestate_notify(op, slot, ok);
}
inline void state_frontend_on_savestate_loaded(void) {
  if (g_state_frontend.on_savestate_loaded != nullptr) g_state_frontend.on_savestate_loaded();
}
inline void state_frontend_on_rb_snap_loaded(void) {
  if (g_state_frontend.on_rb_snap_loaded != nullptr) g_state_frontend.on_rb_snap_loaded();
}
inline void state_frontend_osd_push(const char* text, int32_t duration_ms) {
  if (g_state_frontend.osd_push != nullptr) g_state_frontend.osd_push(text, duration_ms);
}
// Without a registered keymap the label is empty ("" for a null or empty
// buffer, else buf cleared).
inline const char* state_frontend_keymap_label(int action, char* buf, size_t size) {
  if (g_state_frontend.keymap_label != nullptr) return g_state_frontend.keymap_label(action, buf, size);
  if (buf == nullptr || size == 0) return "";
  buf[0] = '\0';
  return buf;
}
}  // extern "C"
