// The netplay layer's answers handed to the machine's run-mode record (see
// netplay_run_mode.h).
#include "state/netplay_run_mode.h"

#include "core/run_mode.h"
#include "state/netplay.h"

extern "C" void netplay_run_mode_register(void) {
  const PsxRunMode mode = {
      psx_netplay_active,           psx_netplay_is_resimulating, psx_netplay_sim_tick,
      psx_netplay_cd_bisect_active, psx_netplay_rb_sticky_bb_pc,
  };
  psx_run_mode_set(&mode);
}

namespace {
// The answers are in place from the program's load, before any start-up
// step or a tool that drives the runtime without start-up reaches them.
const bool s_registered_at_load = (netplay_run_mode_register(), true);
}  // namespace
