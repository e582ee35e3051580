// The state layer's machine hooks (see machine_hooks.h).
#include "state/machine_hooks.h"

#include "core/safe_point_hook.h"
#include "devices/cdrom.h"
#include "devices/disc_identity.h"
#include "interp/fntrace.h"
#include "state/boot_state.h"
#include "state/safe_points.h"
#include "state/savestate_scope.h"

namespace {
// A disc of the roster was mounted: the slot names carry its number, and
// states taken from now on its identity.
void disc_selected(int n) {
  savestate_set_disc_scope(n);
  const char* path = cdrom_disc_roster_path(cdrom_disc_selected());
  if (path != nullptr && path[0] != '\0') {
    boot_state_set_disc_identity(VelkarionV4::identify_disc(path, "", 0, false, false, nullptr).serial.c_str());
  }
}
}  // namespace

extern "C" void state_register_machine_hooks(void) {
  const PsxSafePointHooks polls = {
      savestate_poll,        psx_netplay_poll_snap, psx_selfcheck_poll, psx_rewind_poll,
      psx_selfcheck_enabled, psx_netplay_rb_recover_null_pc,
  };
  psx_safe_point_set_hooks(&polls);
  cdrom_set_disc_scope_hook(disc_selected);
  fntrace_set_game_start_hook(boot_state_trigger_capture);
}

namespace {
// The services are in place from the program's load, before any start-up
// step or a tool that drives the runtime without start-up reaches them.
const bool s_registered_at_load = (state_register_machine_hooks(), true);
}  // namespace
