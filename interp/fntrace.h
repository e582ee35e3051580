// The per-dispatch hook and the game-started flag.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
struct FntraceTailRecord {
  uint64_t cycle;
  uint32_t target;
  uint32_t ra;
  uint32_t sp;
};
struct FntraceSpdomRecord {
  uint64_t seq;
  uint64_t cycle;
  uint32_t prev_sp;
  uint32_t new_sp;
  uint32_t target;
  uint32_t ra;
  uint32_t thread;
  uint32_t frame;
};
struct FntraceRecord {
  uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
};
enum { FNTRACE_TAIL = 128, FNTRACE_SPDOM = 512, FNTRACE_RING = 4194304, FNTRACE_ARM_MAX = 32 };

extern FntraceTailRecord g_disp_tail[FNTRACE_TAIL];
extern uint64_t g_disp_tail_seq;
extern FntraceSpdomRecord g_spdom_ring[FNTRACE_SPDOM];
extern uint64_t g_spdom_seq;
extern FntraceRecord* g_fntrace_ring;  // allocated on the first traced dispatch
extern uint64_t g_fntrace_seq;
// The instruction-log freeze flag of the dispatch fallback.
extern int g_insn_log_frozen;

void fntrace_record(CPUState* ctx, uint32_t target, uint32_t bail_ra);
void fntrace_set_game_range(uint32_t entry, uint32_t unused);
int fntrace_is_game_started(void);
void fntrace_restore_game_started(int started);
void fntrace_maybe_mark_game_started(CPUState* ctx, uint32_t target);
void fntrace_mark_game_started(CPUState* ctx);
// Runs when the game starts (after the boot scratch is cleared and the
// CD-ROM told): the save layer's boot-state capture registers here; without
// one (null) nothing more happens.
void fntrace_set_game_start_hook(void (*hook)(CPUState* ctx));
// The entry of the disc's boot program, watched without any of the game
// start's effects, so that the host can tell whether the boot program ever
// ran (a run without a game description has no game entry).
// 0 stops the watch; setting it clears the reached mark.
void fntrace_watch_boot_entry(uint32_t entry);
int fntrace_boot_entry_reached(void);
void fntrace_arm(uint32_t addr);
void fntrace_arm_clear(void);
int fntrace_arm_count(void);
uint32_t fntrace_arm_get(int index);
int fntrace_arm_is_all(void);
void fntrace_arm_from_env(const char* name);
void fntrace_clear(void);
uint32_t parity_host_frame(void);
uint64_t parity_host_cycle(void);
uint32_t parity_rw_cb(CPUState* ctx, uint32_t addr);
}
