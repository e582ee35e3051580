/* The frame benchmark's sound: 24 SPU voices looping one ADPCM sample
   through the reverb, with a vibrato and re-keyed voices every frame. */
#ifndef VELK_BENCH_FRAME_SPU_H
#define VELK_BENCH_FRAME_SPU_H

#include "guest.h"

/* Uploads the sample to sound RAM by DMA channel 4, sets up the reverb and
   the voices (pitch, envelope, volume), enables the SPU and keys every
   voice on. */
void frame_spu_init(void);
/* One frame of music: a new pitch for every voice and, every eighth frame,
   three voices keyed on again. */
void frame_spu_update(u32 frame);

#endif
