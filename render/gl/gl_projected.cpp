// Projected triangles: a textured triangle handed over in homogeneous clip
// space is clipped against the near plane and the widened draw area, fanned
// and drawn as precise, optionally perspective-textured triangles sharing
// the texel limits of the whole triangle.
#include <algorithm>
#include <cmath>

#include "gpu/gpu_ws.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_projected.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_textured.h"

namespace {

// Takes a triangle in homogeneous coordinates through clipping, a fan split and the divide by w,
// then hands each piece to gpu_textured_triangle. The exact positions, 1/w and texture coordinates
// travel beside the integer arguments in s_gl, and flags there mark them valid for that one draw.
// A triangle accepted by rth_record_projected goes no further in that call. The widescreen code
// reaches the same entry point through a table of two function pointers.
constexpr int kMaxPoly = 9;

// Nine slots are enough: each of the five clip planes adds at most one vertex to a convex polygon,
// so a triangle ends with at most 3 + 5 = 8.
struct Poly {
  GlProjVertex v[kMaxPoly];
  int n = 0;
};

// Keeps the part of the polygon where dist(vertex) >= 0.
template <typename Dist>
void clip(const Poly& in, Poly* out, Dist&& dist) {
  out->n = 0;
  for (int i = 0; i < in.n; ++i) {
    const GlProjVertex& a = in.v[i];
    const GlProjVertex& b = in.v[(i + 1) % in.n];
    const double da = dist(a), db = dist(b);
    if (da >= 0 && out->n < kMaxPoly) out->v[out->n++] = a;
    // The edge crosses the plane, so exactly one distance is negative and da - db cannot be zero.
    // With da = 3 and db = -1, t is 0.75. Emitting the crossing after vertex a keeps the winding
    // order.
    if ((da >= 0) != (db >= 0) && out->n < kMaxPoly) {
      const double t = da / (da - db);
      GlProjVertex m;
      const double* pa = &a.x;
      const double* pb = &b.x;
      double* pm = &m.x;
      // Walks the vertex as eight consecutive doubles, so w, texture coordinates and colour are
      // cut at the same t. Blending before the divide by w keeps them right in perspective.
      for (int k = 0; k < 8; ++k) pm[k] = pa[k] + (pb[k] - pa[k]) * t;
      out->v[out->n++] = m;
    }
  }
}

// Drops only the flags; the arrays in s_gl keep their old values.
void clear_precision(void) {
  s_gl.pc_valid = 0;
  s_gl.pq_valid = 0;
  s_gl.projected_uv_valid = 0;
  s_gl.pz_valid = 0;
}

bool finite_vertex(const GlProjVertex& v) {
  const double* p = &v.x;
  for (int k = 0; k < 8; ++k)
    if (!std::isfinite(p[k])) return false;
  return true;
}

// A value that converts to int without overflow, with room to spare.
bool int_safe(double v) { return std::isfinite(v) && std::fabs(v) < 1048576.0; }

}  // namespace

void gl_projected_clip_bounds(double out[4]) {
  // d moves VRAM x to wide-surface x. With d = 50, a surface 420 wide and an area of 0..319, x
  // runs from min(0, -50) - 1 = -51 to max(320, 370) + 1 = 371.
  const double d = static_cast<double>(s_gl.wide_view_shift + s_gl.wide_off - s_gl.wide_cur_base);
  out[0] = std::min(static_cast<double>(s_gl.area_x1), -d) - 1.0;
  out[1] = std::max(static_cast<double>(s_gl.area_x2 + 1), static_cast<double>(s_gl.wide_w) - d) + 1.0;
  out[2] = static_cast<double>(s_gl.area_y1) - 1.0;
  out[3] = static_cast<double>(s_gl.area_y2) + 1.0;
}

int gl_projected_clip(const GlProjVertex tri[3], GlProjVertex* out, int cap) {
  Poly a, b;
  for (int i = 0; i < 3; ++i) a.v[i] = tri[i];
  a.n = 3;
  double bx[4];
  gl_projected_clip_bounds(bx);
  // Must come first: it leaves w at 1 or more, so the later tests can multiply a bound by w
  // instead of dividing, and the caller can divide by w.
  clip(a, &b, [](const GlProjVertex& v) { return v.w - 1.0; });
  clip(b, &a, [&](const GlProjVertex& v) { return v.x - bx[0] * v.w; });
  clip(a, &b, [&](const GlProjVertex& v) { return bx[1] * v.w - v.x; });
  clip(b, &a, [&](const GlProjVertex& v) { return v.y - bx[2] * v.w; });
  clip(a, &b, [&](const GlProjVertex& v) { return bx[3] * v.w - v.y; });
  // Five passes alternate between the two buffers, so the result ends in b.
  const int n = std::min(b.n, cap);
  for (int i = 0; i < n; ++i) out[i] = b.v[i];
  return n;
}

extern "C" void gl_renderer_draw_projected_triangle(const GlProjVertex vertices[3], int tpage, int clut_x,
                                                   int clut_y, int raw, int semi, int perspective) {
  if (vertices != nullptr && rth_record_projected(vertices, tpage, clut_x, clut_y, raw, semi, perspective) != 0) return;
  if (vertices == nullptr || s_gl.raster_ok != 1) {
    clear_precision();
    return;
  }
  // Guest arithmetic made these: a non-finite or far out-of-range value
  // drops the triangle before anything is converted to an integer.
  for (int i = 0; i < 3; ++i) {
    // Positions may be huge here because clipping works in doubles; u and v are converted to int
    // before clipping, so they need the tighter limit.
    if (!finite_vertex(vertices[i]) || !int_safe(vertices[i].u) || !int_safe(vertices[i].v) ||
        std::fabs(vertices[i].w) > 1e30 || std::fabs(vertices[i].x) > 1e30 || std::fabs(vertices[i].y) > 1e30) {
      clear_precision();
      return;
    }
  }
  // Minimum u, minimum v, maximum u, maximum v of the uncut triangle, so cut edges do not narrow
  // the texel range of a piece.
  int lim[4] = {static_cast<int>(vertices[0].u), static_cast<int>(vertices[0].v), static_cast<int>(vertices[0].u),
                static_cast<int>(vertices[0].v)};
  for (int i = 1; i < 3; ++i) {
    lim[0] = std::min(lim[0], static_cast<int>(vertices[i].u));
    lim[1] = std::min(lim[1], static_cast<int>(vertices[i].v));
    lim[2] = std::max(lim[2], static_cast<int>(vertices[i].u));
    lim[3] = std::max(lim[3], static_cast<int>(vertices[i].v));
  }
  GlProjVertex poly[kMaxPoly];
  const int n = gl_projected_clip(vertices, poly, kMaxPoly);
  // Five vertices give the pieces 0-1-2, 0-2-3 and 0-3-4; fewer than three give none.
  for (int k = 1; k + 1 < n; ++k) {
    const GlProjVertex* p[3] = {&poly[0], &poly[k], &poly[k + 1]};
    int xs[3], ys[3], us[3], vs[3];
    float cs[9];
    bool ok = true;
    // All three corners are tested before s_gl is written; a bad piece is skipped and the rest
    // still draw.
    for (int i = 0; i < 3; ++i) {
      const double sx = p[i]->x / p[i]->w, sy = p[i]->y / p[i]->w;
      if (!int_safe(sx) || !int_safe(sy)) ok = false;
    }
    if (!ok) continue;
    for (int i = 0; i < 3; ++i) {
      const double sx = p[i]->x / p[i]->w, sy = p[i]->y / p[i]->w;
      s_gl.pc_x[i] = static_cast<float>(sx);
      s_gl.pc_y[i] = static_cast<float>(sy);
      s_gl.pq[i] = static_cast<float>(1.0 / p[i]->w);
      s_gl.proj_u[i] = static_cast<float>(p[i]->u);
      s_gl.proj_v[i] = static_cast<float>(p[i]->v);
      // Floor, not truncation: -0.5 must become -1, or pixels left of zero would shift right.
      xs[i] = static_cast<int>(std::floor(sx));
      ys[i] = static_cast<int>(std::floor(sy));
      us[i] = static_cast<int>(p[i]->u);
      vs[i] = static_cast<int>(p[i]->v);
      cs[3 * i] = static_cast<float>(p[i]->r);
      cs[3 * i + 1] = static_cast<float>(p[i]->g);
      cs[3 * i + 2] = static_cast<float>(p[i]->b);
    }
    s_gl.pc_valid = 1;
    s_gl.pq_valid = perspective != 0 ? 1 : 0;
    s_gl.projected_uv_valid = 1;
    s_gl.pz_valid = 0;
    gpu_textured_triangle(xs, ys, us, vs, cs, tpage, clut_x, clut_y, raw, semi, lim);
    // Otherwise the next ordinary triangle would pick up this piece's coordinates.
    clear_precision();
  }
  clear_precision();
}

extern "C" int gl_renderer_projective_supported(void) {
  // While the render thread owns the context its wide target is not the
  // main thread's to read: the recording side's copy answers.
  const int wide_cur = rth_main_recording() != 0 ? s_rth.m_cur : s_gl.wide_cur;
  return (s_gl.raster_ok == 1 && wide_cur != 0 && s_gl.hd_native_authority == 0 && s_gl.cpu_auth_dual == 0 &&
          s_gl.depth24_skip_up == 0)
             ? 1
             : 0;
}

namespace {

// The widescreen redraw hands vertices over as eight doubles each, in the
// order of GlProjVertex.
int projective_supported(void) { return gl_renderer_projective_supported(); }

// Each source holds x, y, w, u, v, r, g, b in that order, with w third.
void projective_draw(const double* v0, const double* v1, const double* v2, int page, int clut_x, int clut_y, int raw,
                     int semi, int correction) {
  GlProjVertex v[3];
  const double* src[3] = {v0, v1, v2};
  for (int i = 0; i < 3; ++i) {
    GlProjVertex& d = v[i];
    d.x = src[i][0];
    d.y = src[i][1];
    d.w = src[i][2];
    d.u = src[i][3];
    d.v = src[i][4];
    d.r = src[i][5];
    d.g = src[i][6];
    d.b = src[i][7];
  }
  gl_renderer_draw_projected_triangle(v, page, clut_x, clut_y, raw, semi, correction);
}

// Filled by position, and static, so the pointer handed out stays valid.
const GpuWsProjectiveOps kGlProjective = {projective_supported, projective_draw};

}  // namespace

void gl_projected_install(int on) { gpu_ws_set_projective_ops(on != 0 ? &kGlProjective : nullptr); }
