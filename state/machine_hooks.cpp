// The state layer's machine hooks (see machine_hooks.h).
#include "state/machine_hooks.h"

#include "core/safe_point_hook.h"
#include "devices/cdrom.h"
#include "interp/fntrace.h"
#include "state/boot_state.h"
#include "state/safe_points.h"
#include "state/savestate_scope.h"

extern "C" void state_register_machine_hooks(void) {
  const PsxSafePointHooks polls = {
      savestate_poll,        psx_netplay_poll_snap, psx_selfcheck_poll, psx_rewind_poll,
      psx_selfcheck_enabled, psx_netplay_rb_recover_null_pc,
  };
  psx_safe_point_set_hooks(&polls);
  cdrom_set_disc_scope_hook(savestate_set_disc_scope);
  fntrace_set_game_start_hook(boot_state_trigger_capture);
}

namespace {
// The services are in place from the program's load, before any start-up
// step or a tool that drives the runtime without start-up reaches them.
const bool s_registered_at_load = (state_register_machine_hooks(), true);
}  // namespace
