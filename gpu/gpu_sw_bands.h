// Worker threads of the software rasteriser: a large primitive drawn into the
// high-resolution buffer or a wide surface is split into bands of rows, one
// set of bands per thread. Rows of a triangle or rectangle are independent
// (every pixel depends only on its own row's values, the texture source is
// the 1x image and not the surface drawn into), so the picture is the same
// whatever the number of threads.
//
// The rasteriser is called from one thread at a time; sw_bands_run returns
// only when every band is done, so its callers see no threads at all.
#pragma once

// Threads used for one primitive, the calling thread included: 1-16. The
// default is the machine's hardware threads, at most 4. The workers start on
// the first split and stop at exit.
void sw_bands_set_threads(int n);
int sw_bands_threads(void);

// Runs fn(ctx, band, bands) for band 0..bands-1, band 0 on the calling
// thread; bands is at most sw_bands_threads().
void sw_bands_run(int bands, void (*fn)(void* ctx, int band, int bands), void* ctx);
