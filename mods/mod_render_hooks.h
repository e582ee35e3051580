// What the mod runtime asks of the render passes: whether a local-view pass
// is running (a netplay view plan lets plan hooks act only inside one), and
// the reset of the projection histories when the plugins of a launch
// activate, as a record the render passes register at start-up. Every slot
// may be null: without render passes no local-view pass ever runs and there
// is no projection history to reset.
#pragma once

extern "C" {
struct ModRenderHooks {
  // Non-zero while a local-view render pass runs.
  int (*local_view_scope)(void);
  // Forgets every projection history and stops a capture in progress.
  void (*projection_reset_session)(void);
};

// The registered hooks (all null until the render passes register).
extern ModRenderHooks g_mod_render_hooks;
// Copies the hooks in; null clears every slot.
void mod_render_hooks_set(const ModRenderHooks* hooks);

inline int mod_render_local_view_scope(void) {
  return g_mod_render_hooks.local_view_scope != nullptr ? g_mod_render_hooks.local_view_scope() : 0;
}
inline void mod_render_projection_reset_session(void) {
  if (g_mod_render_hooks.projection_reset_session != nullptr) g_mod_render_hooks.projection_reset_session();
}
}  // extern "C"
