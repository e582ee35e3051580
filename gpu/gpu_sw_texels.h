// Copies of the texels that queued high-resolution rows read.
//
// The high-resolution rows of a textured triangle read their texels and
// CLUT entries from the 1x image. Queued to the band workers
// (gpu/gpu_sw_bands.h), they would be drawn after the caller had gone on
// and changed the 1x image: through the rasteriser's next primitives, or
// straight through the GPU's own VRAM store (uploads, savestates), which
// the rasteriser does not see. So a queued job reads instead from a VRAM
// image of this module's that holds, at the boxes the job reads, the
// pixels the 1x image held when the job was queued, and keeps them until
// the job is drawn. Only those boxes are copied; a box whose pixels the
// image already holds (the same texture as the primitive before) is not
// copied again.
//
// Called from the rasteriser's thread only.
#pragma once

#include <cstdint>

// A box of VRAM pixels, inclusive, inside the 1024 x 512 image (no wrap).
struct SwTexelBox {
  int x0, y0, x1, y1;
};

// A 1024 x 512 image holding the pixels of vram at boxes[0..count-1] (at
// most 4) as they are now, and keeping them until queued row job number
// `job` (sw_rows_queued() once it is queued) is drawn; the rest of the
// image holds anything. Null when there is no memory for one (the caller
// then draws the rows before it returns).
const uint16_t* sw_texels_hold(const uint16_t* vram, const SwTexelBox* boxes, int count, uint64_t job);

// Frees the images; the queue must be drained.
void sw_texels_release(void);
