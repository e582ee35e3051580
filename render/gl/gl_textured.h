// Textured drawing inside the OpenGL renderer: the textured triangle and
// rectangle, the passes of a textured batch, and the HD texture service the
// textured path consults (replaceable by tests).
#pragma once

#include <cstdint>

struct GpuHdTextureImage;

enum : int { kGlHdCacheEntries = 1024 };

// Draws one textured triangle into the textured batch. colours holds three
// rgb triples (0..1); semi is -1 (opaque) or the blend mode 0..3; limits,
// when given, are u min, v min, u max, v max (inclusive).
void gpu_textured_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3],
                           const float colours[9], int tpage, int clut_x, int clut_y, int raw, int semi,
                           const int* limits);
// Texel limits of a triangle drawn without given limits (perspective: the
// coordinates' range; affine: the exclusive edge dropped along the axis each
// coordinate follows, a mirrored axis raising us/vs by one).
void gl_tex_triangle_limits(const int xs[3], const int ys[3], float us[3], float vs[3], int persp, int out[4]);
// A triangle's texel coordinates and modulation colours (0..1) as values of
// the console's fixed-point planes (gpu/gpu_raster_rules.h) at its vertices
// for the textured program: the surface's interpolation then gives every
// pixel the planes' values at the pixel, rounded as the console rounds them
// (the program then subtracts the half again for its filters).
// kGlTexConsolePlanes in the vertices' sampling word says so.
enum : int { kGlTexConsolePlanes = 32 };
void gl_console_planes(const int xs[3], const int ys[3], const int us[3], const int vs[3], const float colours[9],
                       float fu[3], float fv[3], float out_colours[9]);
// A textured rectangle as two triangles; u1, v1 are the exclusive ends (a
// mirrored axis has u1 < u0).
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                       int tpage, int semi);
// Draws count bound textured vertices from first with the semi-transparency
// and mask passes of the batch key.
void tex_draw_passes_ex(int first, int count, int key, int mask_set, int mask_check, int update_stencil);

// The HD texture service as the textured path calls it.
typedef bool (*GlHdSource)(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const int box[4], uint32_t window,
                           int semi, GpuHdTextureImage* image);
typedef void (*GlHdRelease)(GpuHdTextureImage* image);
typedef void (*GlHdNote)(int evicted);
typedef void (*GlHdApplied)(void);
void gl_textured_set_hd_service(GlHdSource source, GlHdRelease release, GlHdNote note, GlHdApplied applied);
void gl_textured_reset_hd_service(void);
// Bytes and entries held by the HD texture cache.
uint64_t gl_hd_cache_bytes(void);
int gl_hd_cache_count(void);
