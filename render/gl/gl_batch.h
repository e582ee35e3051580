// The textured batch's key and append operation, for the textured draw path
// and the tests of the flush reasons.
#pragma once

#include <cstdint>

// The state a textured triangle carries into the batch key.
struct GlTexKey {
  int semi;            // batch-key semi value (-1, 0..3, 4 mixed)
  int flush_after;     // flush right after appending
  int mask;            // mask-set bit
  int filter;          // sampling word
  int gate;            // backdrop gate
  int twin[4];         // texture window: mask x, mask y, offset x, offset y
  int depth;           // depth-tested
  unsigned bank_tex;   // texture bank texture, 0 none
  int bank_live_clut;  // the bank takes its palette from live VRAM
  unsigned hd_tex;     // HD replacement texture, 0 none
};

// Appends one triangle (three vertices of 27 floats), flushing first for the
// first difference in the key (counted under its reason) or a full batch.
void tex_batch_append(const GlTexKey& key, const float* vertices3);
// Vertices in the textured batch.
int tex_batch_count(void);
