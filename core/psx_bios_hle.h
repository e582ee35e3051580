// BIOS call emulation and boot skip: the hook the dispatcher offers every
// target first.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// Returns 1 when the call at the physical target was emulated (the
// dispatcher continues at ra), 0 otherwise. Null while emulation is off.
typedef int (*PsxBiosHleHook)(CPUState* ctx, uint32_t phys);
extern PsxBiosHleHook g_psx_bios_hle_hook;
// Switches kernel-call emulation and the boot skip on or off for the active
// image and installs or removes the hook.
void psx_bios_hle_configure(int emulation, int boot_skip);

// The plan start-up derives from the requested switches and what the active
// image offers.
struct PsxBiosHlePlan {
  int kernel_calls;            // emulate kernel calls
  int boot_skip;               // skip the shell
  int warn_no_kernel_anchor;   // emulation asked for, no DeliverEvent anchor
  int warn_no_shell_anchor;    // boot skip wanted, no shell-entry anchor
};
PsxBiosHlePlan psx_bios_hle_plan(int hle_requested, int keep_intro, int fast_boot, int has_kernel_anchor,
                                 int has_shell_anchor, int game_code_present);
const char* psx_bios_hle_backend_name(void);
int psx_bios_hle_boot_skip_enabled(void);
// The BIOS emulation's boot turbo is running (the host then paces as if
// loading).
int psx_bios_hle_boot_turbo_active(void);
}
