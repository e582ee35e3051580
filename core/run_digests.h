// The run digests: FNV-1a chains over every interrupt raised (line, guest
// cycle: core/interrupts) and every device register read (address, value,
// guest cycle: core/read_digest, counted by core/mmio). The lockstep tests
// compare them between runs and the run report prints them.
//
// They cost a multiply chain on every raise and read, and the read digest a
// worker thread for the runs of reads a poll fast-forward skips, so they run
// only when PSX_RUN_DIGESTS asks for them (a flag, read once). Off, nothing
// is folded or counted: the read count and both digests stay at their
// starting values, and the run report says the digests were off.
#pragma once

#include "core/psx_env.h"

extern PsxEnvSwitch g_run_digests_switch;

inline bool run_digests_on() { return psx_env_switch(&g_run_digests_switch) != 0; }
