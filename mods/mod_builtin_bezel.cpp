// Built-in plugin "psx.bezel": the feature's "artwork" resource becomes the
// bezel image around the picture.
#include <cstdio>

#include "mods/mod_plugin_host.h"
#include "mods/mod_registry.h"

namespace {

void builtin_bezel_activate() {
  const ModPluginHost& h = g_mod_plugin_host;
  char path[1024];
  if (h.resource("artwork", path, sizeof path) != 0) {
    h.set_bezel_artwork(path);
    return;
  }
  std::fputs("velkarion: bezel artwork enabled with no image selected\n", stdout);
}

}  // namespace

extern "C" void psx_register_builtin_bezel_plugin(void) {
  psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate);
}

namespace {
const bool s_registered = (psx_register_builtin_bezel_plugin(), true);
}  // namespace
