// Built-in plugins "psx.fast-loading" and "psx.cd-speed": faster loading
// pacing and the CD-ROM speed, from their options, through one host setter
// each. The setters print their own acceptance or refusal.
#include "mods/mod_plugin_host.h"
#include "mods/mod_registry.h"

namespace {

void builtin_fast_loading_activate() {
  const ModPluginHost& h = g_mod_plugin_host;
  char uncapped[16];
  if (h.option("uncapped", uncapped, sizeof uncapped) != 0 && mod_option_is_true(uncapped)) {
    h.set_load_acceleration(0, 0);  // multiplier 0: uncapped
    return;
  }
  char multiplier[32];
  uint32_t m = 4;
  if (h.option("multiplier", multiplier, sizeof multiplier) != 0) m = mod_option_positive(multiplier, 4);
  h.set_load_acceleration(m, 0);
}

void builtin_cd_speed_activate() {
  const ModPluginHost& h = g_mod_plugin_host;
  char instant[16];
  if (h.option("instant", instant, sizeof instant) != 0 && mod_option_is_true(instant)) {
    char budget[32];
    const uint32_t b = h.option("instant_budget", budget, sizeof budget) != 0 ? mod_option_positive(budget, 32) : 32;
    h.set_disc_speed(0, b);
    return;
  }
  char multiplier[32];
  const uint32_t m =
      h.option("multiplier", multiplier, sizeof multiplier) != 0 ? mod_option_positive(multiplier, 4) : 4;
  h.set_disc_speed(m, 0);
}

}  // namespace

extern "C" void psx_register_builtin_speed_plugins(void) {
  psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
  psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
}

namespace {
const bool s_registered = (psx_register_builtin_speed_plugins(), true);
}  // namespace
