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
}
