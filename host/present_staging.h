// Staging of the software presenter's pictures: the 24-bit (movie) scan-out
// with its two-frame blank when a movie starts and its black trailing
// margin, and the 60 fps smoothing of pictures a game shows twice.
#pragma once

#include <cstdint>

#include "gpu/gpu.h"

// Once per presented frame with the display's 24-bit flag.
void depth24_cutover_tick(int is_24bit);
// The 24-bit picture into pixels (width x full height, opaque black around).
void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* pixels, int width);
// Frames still to blank (the cut-over state; tests and state loads).
int depth24_cutover_blank(void);
void depth24_reset(void);
// After a restored state: no frame still to blank; with the movie picture
// involved also no gap seen, and the decoder taken as active as given.
void depth24_after_restore(bool movie, int decoder_active);

// Smooths a picture shown on two VBlanks into picture, blend, next
// picture; may change pixels in place.
void smooth_60_present(uint32_t* pixels, int width, int height, bool eligible);
void smooth_60_reset(void);
