// Precise vertex tracking.
#pragma once

#include <cstdint>

extern "C" {
// Forgets the precise value kept for the guest word at addr.
void pgxp_invalidate_word(uint32_t addr);
// Non-zero when a precise position (16.16) and depth were found for the
// vertex word stored at addr (all ones: unknown address).
int pgxp_get_precise_vertex(uint32_t addr, uint32_t word, int x, int y, int* x16, int* y16,
                            uint16_t* depth);
// The same query without statistics; 2 means a precise position exists.
int pgxp_probe_precise_vertex(uint32_t addr, uint32_t word, int x, int y);
void pgxp_note_triangle(int precise_vertices);
void pgxp_note_triangle_detail(int precise_vertices, const int* x16, const int* y16);
void pgxp_note_rect_bypass(int all_precise);
// Switches precise-vertex tracking (first use allocates its shadows).
void pgxp_set_enabled(int on);
}
