// Worker threads of the software rasteriser: a large primitive drawn into the
// high-resolution buffer or a wide surface is split into bands of rows that
// the calling thread and the workers take one at a time. Rows of a triangle
// or rectangle are independent (every pixel depends only on its own row's
// values, and the texture source is the 1x image, not the surface drawn
// into), so the picture is the same whatever the number of threads and
// whichever thread draws which band.
//
// The rasteriser is called from one thread at a time; sw_bands_run returns
// only when every band is drawn, so its callers see no threads at all. A
// worker that is slow to start (a busy machine) takes no band: the others,
// the calling thread included, draw them all.
#pragma once

// Threads used for one primitive, the calling thread included: 1-16. The
// default is the machine's hardware threads, at most 16. Workers start on the
// first split and stop at exit.
void sw_bands_set_threads(int n);
int sw_bands_threads(void);

// Runs fn(ctx, band) once for every band 0..bands-1, spread over up to
// sw_bands_threads() threads, the calling thread among them.
void sw_bands_run(int bands, void (*fn)(void* ctx, int band), void* ctx);
