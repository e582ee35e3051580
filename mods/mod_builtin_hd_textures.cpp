// Built-in plugin "psx.hd-textures": loads the feature's "pack" resource as
// the HD-texture pack, replacements on unless the option says otherwise and
// dumping off unless it says "true".
#include "mods/mod_plugin_host.h"
#include "mods/mod_registry.h"

namespace {

void builtin_hd_textures_activate() {
  const ModPluginHost& h = g_mod_plugin_host;
  char value[16];
  bool replacements = true;
  if (h.option("replacements", value, sizeof value) != 0) replacements = mod_option_is_true(value);
  const bool dump = h.option("dump", value, sizeof value) != 0 && mod_option_is_true(value);
  h.set_hd_texture_pack("pack", replacements ? 1 : 0, dump ? 1 : 0);
}

}  // namespace

extern "C" void psx_register_builtin_hd_textures_plugin(void) {
  psx_mod_register_activation_plugin("psx.hd-textures", builtin_hd_textures_activate);
}

namespace {
const bool s_registered = (psx_register_builtin_hd_textures_plugin(), true);
}  // namespace
