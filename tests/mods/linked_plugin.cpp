// A compiled-in plugin built the way plugins are: an object library whose
// registrar nothing refers to. Its activation registers a savestate
// callback under "test.linked.ran", which shows that it ran.
#include "mods/mod_registry.h"

namespace {

void savestate_restored() {}
void activate() { VelkarionV4::mod_register_savestate_plugin("test.linked.ran", savestate_restored); }
void vblank() {}

const bool s_registered = psx_mod_register_activation_plugin("test.linked", activate) == 1 &&
                          psx_mod_register_vblank_plugin("test.linked", vblank) == 1;

}  // namespace
