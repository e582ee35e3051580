// The game's frame blend: presentation-only blending on the game's own
// frame flips, at the display's refresh rate.
#include <cstring>

#include "mods/mod_plugin_host.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"

namespace {

void frame_blend_activate() {
  const ModPluginHost& h = g_mod_plugin_host;
  char blend[16];
  const bool adaptive = h.option("blend", blend, sizeof blend) != 0 && std::strcmp(blend, "adaptive") == 0;
  h.set_frame_interpolation_source(1);
  h.set_frame_interpolation_blend(adaptive ? 1 : 0);
  if (h.set_frame_interpolation(0) == 0) psx_mod_counter_add("korvalen.frame-blend.refused", 1);
}

}  // namespace

extern "C" void korvalen_register_frame_blend(void) {
  psx_mod_register_activation_plugin("korvalen.frame-blend", frame_blend_activate);
}

namespace {
const bool s_registered = (korvalen_register_frame_blend(), true);
}  // namespace
