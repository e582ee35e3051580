/*
 * Holds the single frame counter, with functions that add one, set it, or hand out its address for
 * reading.
 */
#include "support/frame_count.h"

uint64_t g_frame_count_value = 0;

void frame_count_advance(void) { g_frame_count_value += 1; }

void frame_count_restore(uint64_t n) { g_frame_count_value = n; }

const uint64_t* frame_count_source(void) { return &g_frame_count_value; }
