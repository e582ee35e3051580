// Built-in plugin "psx.pgxp": asks for precise geometry, with the CPU-mode
// and culling refinements its options switch on.
#include "mods/mod_plugin_host.h"
#include "mods/mod_registry.h"

namespace {

void builtin_pgxp_activate() {
  const ModPluginHost& h = g_mod_plugin_host;
  char cpu_mode[16];
  char culling[16];
  const bool cpu = h.option("cpu_mode", cpu_mode, sizeof cpu_mode) != 0 && mod_option_is_true(cpu_mode);
  const bool cull = h.option("culling", culling, sizeof culling) != 0 && mod_option_is_true(culling);
  h.pgxp_request(1, cpu ? 1 : 0, cull ? 1 : 0);
}

}  // namespace

extern "C" void psx_register_builtin_pgxp_plugin(void) {
  psx_mod_register_activation_plugin("psx.pgxp", builtin_pgxp_activate);
}

namespace {
const bool s_registered = (psx_register_builtin_pgxp_plugin(), true);
}  // namespace
