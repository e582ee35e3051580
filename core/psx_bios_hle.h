// BIOS call emulation and boot skip: the hook the dispatcher offers every
// target first, the plan start-up derives from the player's request, and
// the ring of BIOS calls the hook has seen.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// Returns 1 when the call at the physical target was emulated (the
// dispatcher continues at ra), 0 otherwise. Null while emulation is off.
typedef int (*PsxBiosHleHook)(CPUState* ctx, uint32_t phys);
extern PsxBiosHleHook g_psx_bios_hle_hook;
// Switches kernel-call emulation and the boot skip on or off for the active
// image (each needs its anchor there), clears the shell-skipped mark and
// installs or removes the hook.
void psx_bios_hle_configure(int emulation, int boot_skip);
// The hook: serves the event calls of the B0 table and the first call of
// the shell entry; records every A0, B0 and C0 call.
int bios_hle_dispatch(CPUState* ctx, uint32_t phys);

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
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
// "HLE (LLE fallback)" with kernel-call emulation on, else
// "LLE (recompiled BIOS)".
const char* psx_bios_hle_backend_name(void);
// The BIOS emulation's boot turbo is running (the host then paces as if
// loading): boot skip on and the game not started yet.
int psx_bios_hle_boot_turbo_active(void);

// One BIOS call the hook saw; identical consecutive calls fold into one.
enum { PSX_HLE_RING_SIZE = 16384 };
enum { PSX_HLE_PASSED = 0, PSX_HLE_SERVED = 1, PSX_HLE_BOOT_SKIP = 2 };
struct PsxHleRecord {
  uint64_t seq;
  uint64_t first_cycle;
  uint64_t last_cycle;
  uint32_t vector;    // 0xA0, 0xB0, 0xC0, or the shell entry for a boot skip
  uint32_t function;  // t1 at the call, 0 for a boot skip
  uint32_t a[4];      // a0..a3
  uint32_t ra;
  uint32_t result;    // v0 set by the emulation, 0 when not served
  uint32_t repeats;
  uint32_t thread;    // current thread control block, 0 when unreadable
  uint8_t how;        // PSX_HLE_PASSED, PSX_HLE_SERVED or PSX_HLE_BOOT_SKIP
  uint8_t in_exception;
};
// Records one call seen at ctx (folding it into one of the newest eight
// records when identical).
void hle_record(CPUState* ctx, uint32_t vector, uint32_t function, uint8_t how, uint32_t result);
// How many records were ever written, and the one with that sequence number
// while it is still in the ring (else null).
uint64_t psx_hle_ring_seq(void);
const PsxHleRecord* psx_hle_ring_entry(uint64_t seq);
}
