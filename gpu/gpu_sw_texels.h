// The texels that queued high-resolution rows read, held for them.
//
// The high-resolution rows of a textured triangle or sprite read their
// texels and CLUT entries from the 1x image. Queued to the band workers
// (gpu/gpu_sw_bands.h), they would be drawn after the caller had gone on
// and changed the 1x image: through the rasteriser's next primitives, or
// straight through the GPU's own VRAM store (uploads, savestates), which
// the rasteriser does not see. So a queued job reads instead from a texture
// of this module's: the colours of the texels in the box it reads, as the
// 1x image gave them when the job was queued (CLUT entries looked up, so
// every depth is drawn as a 15-bit page), kept until the job is drawn.
//
// A few such textures are kept in turn. One that holds the same texels
// from the same page and CLUT (the texture of the primitive before) is
// used again without a copy; else the one whose jobs are all drawn (or
// else the oldest, once its jobs are drawn) is filled.
//
// Called from the rasteriser's thread only.
#pragma once

#include <cstdint>

#include "gpu/gpu_sw_span.h"

// Texel coordinates u0..u1, v0..v1 (inclusive, 0-255) of a page, after
// the texture window.
struct SwTexelRange {
  int u0, v0, u1, v1;
};

// Fills *held with a texture that gives, for the texel coordinates of
// `range` (the range's pixels inside VRAM without wrapping), the colours
// tex gives now, through the same texture window, and keeps them until
// queued row job number `job` (sw_rows_queued() once it is queued) is
// drawn. False when there is no memory for it, or the range is not one
// (the caller then draws the rows before it returns).
bool sw_texels_hold(const SwSpanTexture& tex, const SwTexelRange& range, uint64_t job, SwSpanTexture* held);

// Frees the textures; the queue must be drained.
void sw_texels_release(void);
