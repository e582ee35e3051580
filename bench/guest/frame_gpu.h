/* The frame benchmark's picture: a double-buffered 320x240 15-bit display
   and, every frame, an ordering table of 320 primitives (flat, Gouraud and
   textured triangles and quads, sprites) after a fill, sent to the GPU by
   DMA channel 2 as a linked list. */
#ifndef VELK_BENCH_FRAME_GPU_H
#define VELK_BENCH_FRAME_GPU_H

#include "guest.h"

/* Resets the GPU, sets up the display (320x240, 15-bit, PAL, on) and
   uploads the texture and its colour table. */
void frame_gpu_init(void);
/* Builds frame `frame` into the back buffer: clears its ordering table by
   DMA channel 6 and links the drawing environment, the fill and the
   primitives into it. */
void frame_gpu_build(u32 frame);
/* Waits for the previous list, shows the picture it drew, sends the back
   buffer's list by DMA channel 2 and swaps the buffers. */
void frame_gpu_submit(void);
/* Waits until the last list sent has been drawn. */
void frame_gpu_finish(void);

#endif
