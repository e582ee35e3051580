// The internal render scale that reaches a wanted number of lines.
#pragma once

#include <cstdint>

// wanted: target lines (-1: match the display); reference: lines of one
// scale step (240 when not above 0); display: display height in physical
// pixels (0 when unknown); largest: the renderer's highest scale;
// ss_milli: supersampling in thousandths (limited to 1000..4000). The
// result is at least 1.
int32_t psx_resolve_internal_scale_ss(int32_t wanted, int32_t reference, int32_t display, int32_t largest,
                                      int32_t ss_milli);
