// The polls the interrupt check makes at its safe points, as a record of
// hooks the state layer (savestates, rewind, the determinism self-check,
// netplay snapshots) fills at start-up. Every slot may be null: without the
// state layer a safe point polls nothing, the self-check is off and no
// netplay rollback recovers a flow that ended at 0.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
struct PsxSafePointHooks {
  // Each runs at a safe point with the pc the guest resumes at.
  void (*savestate_poll)(CPUState* ctx, uint32_t resume_pc);
  void (*netplay_poll_snap)(CPUState* ctx, uint32_t resume_pc);
  void (*selfcheck_poll)(CPUState* ctx, uint32_t resume_pc);
  void (*rewind_poll)(CPUState* ctx, uint32_t resume_pc);
  // True while the determinism self-check runs (it keeps the idle skip off).
  bool (*selfcheck_enabled)(void);
  // Non-zero with *pc when the netplay rollback recovers a flow that ended at 0.
  int (*netplay_recover_null_pc)(CPUState* ctx, uint32_t* pc);
};

// The registered hooks (all null until the state layer registers).
extern PsxSafePointHooks g_psx_safe_point_hooks;
// Copies the hooks in; null clears every slot.
void psx_safe_point_set_hooks(const PsxSafePointHooks* hooks);

// The self-check's answer, false without the hook.
inline bool psx_safe_point_selfcheck_enabled(void) {
  return g_psx_safe_point_hooks.selfcheck_enabled != nullptr && g_psx_safe_point_hooks.selfcheck_enabled();
}
}  // extern "C"
