// The host frame counter: the number of emulated VBlanks the host frame has
// handled since the run started. One owner: frame_count_advance (the host
// frame, once per VBlank) is the only place that adds 1, and
// frame_count_restore the only one that sets it (0 when a run starts, the
// saved value when a snapshot is put back). Everything else reads it.
#pragma once

#include <cstdint>

// The count itself. Read it through frame_count(); it is visible here only so
// that the read is inline and costs nothing in the hot paths that stamp
// records with the frame.
extern uint64_t g_frame_count_value;

inline uint64_t frame_count(void) { return g_frame_count_value; }
// One more emulated VBlank.
void frame_count_advance(void);
// Sets the count: 0 when a run starts, a snapshot's value when it is restored.
void frame_count_restore(uint64_t n);
// Where the count lives, for readers that keep a pointer to it (the BIOS
// module's host table, the geometry trace); they only read through it.
const uint64_t* frame_count_source(void);
