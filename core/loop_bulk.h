// Bulk rounds of settled word fill and word copy loops.
//
// A loop of core/loop_shape's form, run round by round, does per round the
// same store (and load), the same register steps and the same cycles once
// its timing is settled (the scoreboard state at the round's start and end
// is the same). psx_loop_bulk_rounds does the next rounds of such a loop at
// once: as many whole rounds as the loop would run with nothing but its own
// work happening, that is
//  - before the round whose branch leaves the loop,
//  - while the rounds' cycles stay below the next device service
//    (psx_next_service_cycle: a round that reaches it would service the
//    devices at its end),
//  - before the interrupt check that polls (every PSX_CHECK_POLL_PERIOD-th;
//    every other check at a round's end only counts itself),
//  - while every store goes to a page that is plain as a whole
//    (psx_ram_store_plain_at and psx_ram_store_page_whole: above the floor,
//    not the watched word's page, clear of the text guard's window, no
//    executed code or overlay watch on it), and every load to main RAM,
//  - and, for a copy whose source and destination overlap, only while
//    copying in one go gives what word by word gives.
// It writes the words (a fill as a run of stores, a copy as one move), adds
// the rounds' cycles to psx_cycle_count, counts the rounds' quiet interrupt
// checks and stores, and leaves every register as the last of those rounds
// leaves it (in ctx->gpr). Everything else a round touches (the scoreboard,
// the instruction cache, the last store pc) is as the rounds left it already,
// since each round leaves them the same.
//
// The caller is code that has just finished a round that branches back: the
// modes a store tests (psx_ram_store_modes_plain) were found plain and
// nothing but the loop ran since, the round's check was quiet, and the
// round's cycles were added. PSX_LOOP_BULK=0 turns the bulk step off (the
// rounds then run one by one, the reference the tests compare with).
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "core/loop_shape.h"

// One loop as compiled code or the interpreter meets it: its words, and
// its shape once read.
struct PsxLoopSite {
  uint32_t pc;
  uint32_t n;
  uint32_t words[kPsxLoopShapeMaxInsns];
  int8_t state;  // 0 unread, -1 not a fill or copy, 1 one, > 1 one to try again state - 1 calls later
  PsxLoopShape shape;
};

// Runs the next whole rounds of the site's loop at once, each costing
// round_cycles; returns how many (0: none could, the caller goes on round by
// round). The loop's registers are read from and written to ctx->gpr.
uint32_t psx_loop_bulk_rounds(CPUState* ctx, PsxLoopSite* site, uint32_t round_cycles);

// The same with the shape already read (shape->kind not NONE), and at most
// max_rounds rounds (the caller's own bounds).
uint32_t psx_loop_bulk_shape_rounds(CPUState* ctx, const PsxLoopShape* shape, uint32_t round_cycles,
                                    uint64_t max_rounds = ~0ull);
