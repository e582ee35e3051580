// The interpreter's way into the bulk rounds of word fill and copy loops
// (core/loop_bulk): at the start of a round of a self loop whose checked
// straight run takes its timing at once (its round is settled), when the
// round before began here too with nothing else run in between, that round
// shows what one round does to the chain loop's counters (the chain count,
// the words run, the overlay address misses, the cycles); the next rounds
// are then done at once, each doing the same, while the chain loop would
// only go on round after round: below its instruction guard and its every
// 4,096th branch, and within the bulk step's own bounds.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "interp/decode_cache.h"

// At the start of a round at pc, whose run is run_words entries from e up to
// and including the branch (its delay slot follows), with calls_out the
// interpreter's count of call outs, *count the chain loop's count and guard
// its instruction guard: the rounds done at once (0: none), *count moved on
// by them.
// *never (when not null) is set when the loop's words are of no shape the
// bulk step takes: every later round start of the same words with the same
// calls_out gets 0 too, with nothing changed, so the caller may leave the
// call out until either changes.
uint32_t interp_loop_bulk(CPUState* ctx, uint32_t pc, const InterpDecoded* e, uint32_t run_words, uint64_t calls_out,
                          uint32_t* count, uint32_t guard, bool* never = nullptr);
