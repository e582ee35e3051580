// Built-in plugin "psx.8mb-ram": 8 MiB of main RAM for the boot that follows
// (activation has already withdrawn any earlier request).
#include "mods/mod_plugin_host.h"
#include "mods/mod_registry.h"

namespace {

void builtin_8mb_ram_activate() { g_mod_plugin_host.set_main_ram_8mb(1); }

}  // namespace

extern "C" void psx_register_builtin_ram_plugins(void) {
  psx_mod_register_activation_plugin("psx.8mb-ram", builtin_8mb_ram_activate);
}

namespace {
const bool s_registered = (psx_register_builtin_ram_plugins(), true);
}  // namespace
