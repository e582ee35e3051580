// Precise depth inside the OpenGL renderer: which triangles are
// depth-tested, the clears of the depth buffer, the depth bracket of a batch
// draw, seam expansion and the triangle log.
#pragma once

#include <cstdint>
#include <cstdio>

// Depth rendering, perspective colour and seam mode as set.
int gl_depth_on(void);
int gl_depth_cpersp(void);
int gl_depth_seam(void);
// The near limit (PSX_PGXP_DEPTH_NEAR, default 1024).
float gl_depth_near(void);
// 1 when the coming triangle (semi -1 opaque) is to be depth-tested: depth
// rendering on, precise positions and depths valid, nearest depth at or
// beyond the near limit.
int gl_depth_wanted(int semi);
// The depth buffer must be cleared before the next depth-tested triangle;
// reasons 1 (area), 2 (fill) and 4 (present) only once depth was used.
void gl_depth_invalidate(int reason);
void depth_before_tri(void);
// Depth state around a batch draw: flag 0 none, 1 depth-tested, 2 clear quad.
void depth_apply_ex(int flag, int textured);
void depth_restore_ex(int flag, int textured, int first, int count);
// The seam width for the current setting and output scale (0: none).
float gl_seam_width(void);
// Grows the triangle by width along the miters of its corners; the moved
// vertices' weights over the unmoved triangle go to weights (three per
// vertex). 0, changing nothing, when refused.
int seam_expand(float xs[3], float ys[3], float weights[9], float width);
// Re-evaluates `components` attributes of three vertices (stride floats
// apart) at the moved vertices, hyperbolically with inverse weights inv.
void seam_attr(const float weights[9], float* attrs, int stride, int components, const float* inv);
// The depth at a moved vertex from its weights, clamped to 1..65535.
float seam_depth(const float weights[3], const float z[3], float unchanged);
// The open triangle log, or null while "<PSX_PGXP_TRI_LOG>.on" is missing.
FILE* pgxp_tri_log(void);
void pgxp_tri_log_tri(char kind, int depth_flag, int semi, const float* vertices, int stride);
// The depth buffer's bookkeeping (need-clear and its reason, used, last
// average depth, triangle and clear counters, clear reasons), saved and put
// back whole around frames that must leave no trace, such as generated ones.
struct GlDepthBook {
  uint8_t need_clear;
  int need_reason;
  uint8_t used;
  float last_avg;
  uint64_t tris, clears, seam_tris;
  uint64_t reasons[5];
};
GlDepthBook gl_depth_book_save(void);
void gl_depth_book_restore(const GlDepthBook& b);
// No clear is owed: the next depth-tested triangle starts on the buffer as it is.
void gl_depth_forget_clear(void);
// Forgets the settings, statistics and the environment read (tests).
void gl_depth_reset_for_tests(void);

extern "C" {
int gl_renderer_get_pgxp_color_perspective(void);
int gl_renderer_get_pgxp_seam(void);
}
