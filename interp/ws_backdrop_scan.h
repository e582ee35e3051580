// Recognition of the game's parallax computation in a window of guest code:
// a MULT by the constant 0x66666667 with a camera-derived operand, MFHI,
// SRA by 5, and two uses of the result with different immediates. The
// smaller immediate's site gets kind 1, the other kind 2, both with the
// difference as magnitude.
#pragma once

#include <cstdint>

extern "C" {

enum { kBackdropMaxSites = 32 };

struct BackdropSite {
  uint32_t address;  // physical
  uint8_t kind;      // 1 or 2
  uint16_t magnitude;
};

// Scans words[0, n) (the first at physical address lo) and fills at most 32
// sites; returns their number. The window stays the one the two searches
// below work on.
int ws_backdrop_scan(const uint32_t* words, int n, uint32_t lo, BackdropSite* sites);
// Sets the window of the two searches (tests).
void ws_backdrop_set_window(const uint32_t* words, int n);

// Backward data-flow over the window from the word before index, not below
// low: the constant value of reg (1 and *value) within depth steps, and
// whether reg derives from the camera halfword at 0x1F800176.
int psx_ws_bd_constant(int index, int low, int reg, int depth, int* value);
int psx_ws_bd_camera(int index, int low, int reg, int depth);
}
