// The 8 x 8 bitmap font of the on-screen display and the state panels:
// font8x8 "basic", characters 32 to 126, 8 rows from the top, bit 0 the
// leftmost pixel. Data only.
#pragma once

#include <cstdint>

// The glyph of character c (32..126) is FONT8X8[c - 32].
extern const uint8_t FONT8X8[95][8];
