// Lockstep record and replay of guest bus accesses: one run of guest code
// is recorded access by access, then the same work is replayed against the
// trace (reads fed from it, writes checked against it) without touching the
// machine. The native overlays' shadow comparison uses it.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// 1 when recording could begin (nothing else records or replays).
int ls_shadow_record_begin(void);
// 1 when the trace is replayable; the number of accesses and whether an
// exception was entered while recording.
int ls_shadow_record_end(int* ops, int* saw_exception);
// 1 when replay mode began on a complete, replayable trace.
int ls_shadow_replay_begin(void);
// 1 when the replay consumed exactly the whole trace without a mismatch; the
// index reached and the first mismatch (kind 1 read address or order, 2
// write address or order, 3 write value).
int ls_shadow_replay_end(int* index, int* kind, int* pc, int* addr, int* expected, int* actual);
void ls_shadow_abort(void);
// The function verifier around calls into compiled game code: enter arms a
// recording of the call at addr (flag 0: do not arm; a call entered while a
// verified call runs is part of it), exit ends it and, unless it is skipped
// and counted, replays it in the interpreter and compares the result with
// ctx (ran: whether compiled code ran).
void ls_func_enter(uint32_t addr, int flag);
void ls_func_exit(uint32_t addr, CPUState* ctx, int ran);
// The verifiers' settings: frame windows (last 0 = off) and record-only
// switches of the block and the function verifier.
void ls_set_window(uint32_t first, uint32_t last);
void ls_set_record_only(int on);
void ls_func_set_window(uint32_t first, uint32_t last);
void ls_func_set_record_only(int on);
// The block-start hook of compiled code built with lockstep hooks: starts
// the armed function verifier's recording, and in the block verifier's
// window replays the block recorded since the previous start (ctx is the
// compiled state at this block) and records the new one.
void ls_at_leader(uint32_t block, const CPUState* ctx);
// The first divergence of each verifier as JSON (within size).
int ls_get_func_json(char* buf, int size);
int ls_get_diverge_json(char* buf, int size);
void ls_suppress_begin(void);
void ls_suppress_end(void);
}
