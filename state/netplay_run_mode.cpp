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
