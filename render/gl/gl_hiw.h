// The high-resolution window of the OpenGL renderer and its deferred draw
// queue. When the whole VRAM does not fit at the wanted scale, VRAM stays at
// 1x and up to four tiles, each a band of VRAM columns over all 512 rows,
// hold the displayed area at the output scale. Batches drawn on the 1x
// surface are queued with their vertices and state and replayed into the
// tiles they touch (and into the current wide surface) when something needs
// the tiles current.
#pragma once

#include <cstdint>

#include "render/gl/gl_internal.h"

enum : int { kHiwMaxTiles = 4 };

// One tile: VRAM columns [x0, x1) (x0 a multiple of 64) at the output scale
// W, colour texture with a depth-stencil renderbuffer. Tile pixel (i, j)
// shows VRAM column x0 + i / W and row j / W.
struct HiwTile {
  int x0 = 0, x1 = 0;
  GLuint tex = 0, fbo = 0, rb = 0;
};

// One queued draw (a flat or textured batch) and, when `wide_fbo` is set,
// its replay into a wide surface.
struct HqRecord {
  uint8_t kind;  // 1 textured, 2 flat
  uint8_t mode;  // textured: pass selector (as int8); flat: bit 7 no blending, bits 0-1 semi mode
  uint8_t mask_set;
  uint8_t mask_check;
  uint32_t vram_tex, palette_tex, hd_tex;
  int32_t area_x1, area_y1, area_x2, area_y2;
  int64_t first;  // first float in the vertex store
  int32_t count;  // vertices
  uint32_t wide_fbo;
  int32_t wide_xoff;
  float xscale, xcenter;
  int32_t wide_sx, wide_sy, wide_sw, wide_sh;
  uint8_t depth;  // 0 none, 1 tested, 2 depth-only pass
};

// The tile covering VRAM columns [x0, x1), allocated (merging or replacing
// tiles) when needed; null when the window is off, the range is empty or no
// tile can be had (that display then presents at 1x).
HiwTile* hiw_ensure(int x0, int x1);
// A new tile over [x0, x1) replacing the tiles whose bits are set in
// `replace_mask`, seeded from the 1x surface and the tiles it overlaps;
// null when it does not fit (four tiles, GPU limit, budget, GL failure).
HiwTile* hiw_alloc_tile(int x0, int x1, unsigned replace_mask);
// Appends a record with a copy of count x floats_per_vertex floats; null
// when the queue cannot grow (the caller flushes and draws unqueued).
HqRecord* hiw_enqueue(int kind, const float* v, int count, int floats_per_vertex);
// Fills the wide fields of a record from the current wide surface (gate 0
// no stretch, 1 backdrop stretch, 2 textured-edge stretch).
void hiw_wide_set(HqRecord* r, int gate);
// Replays every queued record into the tiles it touches and the wide
// surfaces it aims at, resets the programs' mapping and empties the queue.
void hiw_flush_queue(void);
// Clears a VRAM rectangle to (r, g, b, 0), stencil 0, in every tile.
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
// Depth mode of the next enqueued record (set by the batch flushes).
void hiw_set_depth_cur(int depth);

// The queue decision of a batch just drawn on the colour surface: queues it
// for the window tiles it touches and, when `wide` (a wide redraw is wanted
// and not skipped), for the current wide surface. Returns bit 0 when
// queued, bit 1 when the queue took over the wide redraw, bit 2 when the
// queue could not grow and was replayed instead (GL bindings are then gone).
int hiw_batch_queue(int kind, const float* v, int count, int floats_per_vertex, int mode, int mask_set, GLuint vram_tex,
                    GLuint palette_tex, GLuint hd_tex, int wide, int gate, int depth);
// PSX_GL_WIDE_QUEUE (read once): on unless its first character is '0'.
int hiw_wide_queue_on(void);

// Copies the upload rectangles (staged in the upload texture) into the tiles.
void hiw_upload_rects(const VramRect* list, int n);

// Repeats one non-wrapping piece of a VRAM copy (source columns from px,
// destination from qx, w x h, staged at 1x in the copy scratch at (k0, j0))
// in the tiles: from a tile at full detail when one holds the source, else
// from the 1x copy.
void hiw_copy_piece(int px, int py, int qx, int qy, int w, int h, int k0, int j0);

// The display range presented last, for the scale report.
void hiw_note_present(int x0, int x1);
void hiw_fill_scale_info(GlScaleInfo* out);

// State for diagnostics and tests.
// A wide redraw drawn now (not left in the queue) must land after the
// queued draws: replays them first. True when it did; the replay leaves no
// program, vertex array or buffer bound and used the caller's buffer.
bool hiw_flush_before_wide_redraw(void);
int hiw_tile_count(void);
const HiwTile* hiw_tile_at(int i);
int hiw_queue_records(void);
uint64_t hiw_queue_cmds(void);
uint64_t hiw_queue_flushes(void);
int hiw_grows(void);

// Initialisation empties the window (no GL calls); shutdown releases the
// tiles (with the context) and the queue's memory.
void hiw_reset(void);
void hiw_release(void);
// Forgets the environment read (tests).
void hiw_reset_env_for_tests(void);
