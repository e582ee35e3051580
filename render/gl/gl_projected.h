// Projected triangles: textured triangles in homogeneous clip space from
// the widescreen code, clipped and drawn with full perspective.
#pragma once

// One projected vertex: homogeneous position X, Y, W (W the clip w),
// texture coordinates u, v in texels and colour r, g, b in 0..1.
struct GlProjVertex {
  double x, y, w;
  double u, v;
  double r, g, b;
};
static_assert(sizeof(GlProjVertex) == 64, "eight doubles");

extern "C" {
// Clips, fans and draws one triangle; perspective 1 textures the pieces
// perspective-correctly.
void gl_renderer_draw_projected_triangle(const GlProjVertex vertices[3], int tpage, int clut_x, int clut_y, int raw,
                                         int semi, int perspective);
// 1 when projected triangles can be drawn now: the GL rasteriser usable, a
// wide target current and no CPU-authoritative mode on.
int gl_renderer_projective_supported(void);
}

// The clip bounds in VRAM pixels (x min, x max, y min, y max) and the
// clipped polygon of a triangle (at most cap vertices; 0 when nothing is
// left).
void gl_projected_clip_bounds(double out[4]);
int gl_projected_clip(const GlProjVertex tri[3], GlProjVertex* out, int cap);

// Installs (on) or removes the renderer's projected-triangle calls for the
// native-wide redraw of the widescreen code; the renderer installs them once
// its pipeline is ready and removes them at shutdown.
void gl_projected_install(int on);
