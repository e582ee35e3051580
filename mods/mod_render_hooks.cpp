// The render-pass record of the mod runtime (see mod_render_hooks.h).
#include "mods/mod_render_hooks.h"

extern "C" {

ModRenderHooks g_mod_render_hooks = {};

void mod_render_hooks_set(const ModRenderHooks* hooks) {
  g_mod_render_hooks = hooks != nullptr ? *hooks : ModRenderHooks{};
}

}  // extern "C"
