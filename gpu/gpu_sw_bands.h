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

#include <cstdint>

// Threads used for one primitive, the calling thread included: 1-16. The
// default is the machine's hardware threads, at most 16. Workers start on the
// first split and stop at exit.
void sw_bands_set_threads(int n);
int sw_bands_threads(void);

// Runs fn(ctx, band) once for every band 0..bands-1, spread over up to
// sw_bands_threads() threads, the calling thread among them.
void sw_bands_run(int bands, void (*fn)(void* ctx, int band), void* ctx);

// Primitives of the 1x image (VRAM itself) in bands: a triangle or
// rectangle whose rows read nothing that another of its rows writes
// (untextured ones, and textured ones that draw nowhere near their texture
// page and CLUT) and that covers at least kSwBands1xPixels pixels is split
// into bands of rows over the band workers, as the scaled surfaces' large
// primitives are. Each pixel then gets what one thread gives it, and the
// rows marked dirty are the same. Smaller ones, and textured ones that may
// read what they draw, are drawn on the calling thread.
// On by default; off draws every 1x primitive on the calling thread (tests,
// and the benchmark's one-thread lines).
//
// The threshold as measured by velk_bench_gpu_fill's BandsBySize lines
// (triangles of 64 to 448 pixels a side, on one thread and on 2, 4, 8 and
// every thread) on a 15-thread AMD EPYC (Zen 2, AVX2) shared with other
// builds (load average 18 to 64): one thread and every thread took the
// same time at about 33,000 pixels for textured triangles (a triangle of
// 256 pixels a side) and between 18,000 and 33,000 for Gouraud ones; every
// smaller primitive took longer in bands (a 128-pixel textured triangle,
// 8,000 pixels, one and a half to three times as long), larger ones up to
// three times less on the quieter runs. A 1x primitive's rows cost too
// little to pay for the hand-over below that.
constexpr long kSwBands1xPixels = 32768;
void sw_bands_set_1x(int on);
int sw_bands_1x(void);
// Jobs of sw_bands_run split over more than one thread so far (tests tell
// from it that a primitive was drawn in bands).
uint64_t sw_bands_split_jobs(void);

// Queued rows: the high-resolution rows of triangles and rectangles
// (untextured ones, and textured ones and sprites reading held texels,
// gpu/gpu_sw_texels.h) are drawn by the workers while the calling thread
// goes on with the next primitive.
// A job covers rows y_first..y_last; its rows are cut into bands of
// kSwRowsBandRows at fixed places of the surface, and the jobs of a band
// are run by one worker at a time in the order queued (whichever worker
// holds the band's stripe then). So every pixel sees the jobs that touch
// it in the order they were queued, on whatever number of workers: the
// picture is that of one thread.
// fn(ctx, y0, y1) draws rows y0..y1 from a copy of ctx (`size` bytes,
// trivially copyable, at most kSwRowsContext) taken when queued. With one
// thread, or once the pool has stopped, the job runs at once.
//
// The caller must drain the queue before it reads or writes the surface
// the jobs draw into (or anything a job reads) by other means.
constexpr int kSwRowsBandRows = 8;
constexpr unsigned kSwRowsContext = 448;
using SwRowsFn = void (*)(const void* ctx, int y0, int y1);
void sw_rows_queue(int y_first, int y_last, SwRowsFn fn, const void* ctx, unsigned size);
// Returns when every queued job is drawn.
void sw_rows_drain(void);
// The number of jobs queued so far: a job queued now is number
// sw_rows_queued() once sw_rows_queue returns (a job run at once takes no
// number). sw_rows_wait(n) returns when jobs 1..n are drawn;
// sw_rows_drawn(n) tells whether they are, without waiting.
uint64_t sw_rows_queued(void);
void sw_rows_wait(uint64_t jobs);
bool sw_rows_drawn(uint64_t jobs);
