// Untextured geometry: flat and Gouraud triangles, lines (the console's
// points, each a quad of one VRAM pixel), flat rectangles, the colour clear
// of fills, and the bookkeeping of every primitive (dirty marks and the
// backdrop gate).
#include <algorithm>
#include <cmath>

#include "enhance/widescreen.h"
#include "gpu/gpu_raster_rules.h"
#include "gpu/gpu_ws.h"
#include "render/gl/gl_depth.h"
#include "render/gl/gl_hiw.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_wide.h"

// Flush sites of this file (see GL_SITE).
static constexpr int kGlSiteFile = 5;

namespace {

// A 15-bit colour as the 8-bit channels the geometry program cuts back to
// five bits (c << 3), over 255.
void colour_of(uint16_t c, float out[3]) {
  // A channel of 31 becomes 248/255; shifting the 8-bit value right by three gives 31 again.
  out[0] = static_cast<float>((c & 31) * 8) / 255.f;
  out[1] = static_cast<float>(((c >> 5) & 31) * 8) / 255.f;
  out[2] = static_cast<float>(((c >> 10) & 31) * 8) / 255.f;
}

// Six floats: a position in VRAM pixels, the colour, and an alpha that holds the mask bit and
// sometimes a packed depth.
void put_vertex(float* v, float x, float y, const float c[4]) {
  v[0] = x;
  v[1] = y;
  v[2] = c[0];
  v[3] = c[1];
  v[4] = c[2];
  v[5] = c[3];
}

}  // namespace

// Makes the scaled VRAM surface the target. A clip of 0 opens all 1024x512 pixels; otherwise
// drawing is held to the current area.
void hr_begin(int clip) {
  const int s = s_gl.hr_scale;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_gl.hr_fbo);
  glViewport(0, 0, 1024 * s, 512 * s);
  glEnable(GL_SCISSOR_TEST);
  if (clip != 0) {
    // The drawing area, and only the render pass's rectangle of it while
    // a pass is open: the pass restores no more than that rectangle.
    int x1 = s_gl.area_x1, y1 = s_gl.area_y1, x2 = s_gl.area_x2, y2 = s_gl.area_y2;
    gl_pass_clip(&x1, &y1, &x2, &y2);
    // The corners are inclusive, hence the 1: columns 0 to 319 are 320 wide. An inverted area
    // becomes size 0, because glScissor rejects negative sizes and would keep the old rectangle.
    const int w = std::max(x2 - x1 + 1, 0);
    const int h = std::max(y2 - y1 + 1, 0);
    glScissor(x1 * s, y1 * s, w * s, h * s);
  } else {
    glScissor(0, 0, 1024 * s, 512 * s);
  }
}

// Marks tiles of 16x16 pixels, one 64-bit word per tile row and one bit per column. Corners are
// inclusive.
void mark_present_dirty(int x0, int y0, int x1, int y1) {
  x0 = std::clamp(x0, 0, 1023);
  x1 = std::clamp(x1, 0, 1023);
  y0 = std::clamp(y0, 0, 511);
  y1 = std::clamp(y1, 0, 511);
  if (x1 < x0 || y1 < y0) return;
  const int c0 = x0 >> 4, c1 = x1 >> 4;
  // Columns 40 to 100 touch tiles 2 to 6: five bits shifted by two, 0x7C. The full row is handled
  // apart because shifting a 64-bit value by 64 is undefined.
  const uint64_t bits = (c1 - c0 == 63) ? ~0ull : (((1ull << (c1 - c0 + 1)) - 1) << c0);
  for (int r = y0 >> 4; r <= (y1 >> 4); ++r) s_gl.present_dirty[r] |= bits;
  ++s_gl.probe_dirty_marks;
}

// Records what a primitive may change, from the bounding box of its corners. Needs at least one
// corner.
void mark_prim_dirty(const int* xs, const int* ys, int count) {
  ++s_gl.scene_prims;
  ++s_gl.bdg_prims;
  int minx = xs[0], maxx = xs[0], miny = ys[0], maxy = ys[0];
  for (int i = 1; i < count; ++i) {
    minx = std::min(minx, xs[i]);
    maxx = std::max(maxx, xs[i]);
    miny = std::min(miny, ys[i]);
    maxy = std::max(maxy, ys[i]);
  }
  // Precise positions can lie a fraction beyond the whole-number corners, so the box grows by one
  // pixel to the right and below.
  if (s_gl.pc_valid != 0) {
    ++maxx;
    ++maxy;
  }
  const int x1 = std::max(s_gl.area_x1, minx), y1 = std::max(s_gl.area_y1, miny);
  const int x2 = std::min(maxx, s_gl.area_x2), y2 = std::min(maxy, s_gl.area_y2);
  // The drawing area may reach outside VRAM, so the box is cut a second time before it is used for
  // the dirty rectangles.
  const int mx1 = std::max(x1, 0), my1 = std::max(y1, 0), mx2 = std::min(x2, 1023), my2 = std::min(y2, 511);
  const bool empty = mx2 < mx1 || my2 < my1;
  if (!empty) {
    rect_add(&s_gl.pack_dirty, mx1, my1, mx2, my2);
    if (s_gl.out_scale > 1) rect_add(&s_gl.stencil_stale, mx1, my1, mx2, my2);
  }
  if (gl_cpu_authoritative() == 0) {
    if (!empty) rect_add(&s_gl.cpu_dirty, mx1, my1, mx2, my2);
    // Set even when the box is empty, unlike the rectangles.
    s_gl.gpu_dirty = 1;
  }
  coh_event(kCohDraw, x1, y1, x2, y2);
  if (!empty) mark_present_dirty(mx1, my1, mx2, my2);
}

// Returns 0 for a primitive that is not to be stretched, otherwise nonzero backdrop bits. The
// tests run in order of priority: flat backdrops first, then the phase mode, and the position test
// only when neither has decided.
int bd_prim_gate(const int* xs, int count, int textured) {
  // Backdrops are stretched only into a native-wide surface.
  const int w = s_gl.wide_w, off = s_gl.wide_off;
  if (s_gl.wide_cur == 0 || w <= 0 || g_ws_bd_stretch_on == 0) return 0;
  // The widescreen module's answers describe the main thread's current
  // primitive; on the render thread the snapshot recorded with the command
  // answers (bit 0 of its flags: a snapshot was taken).
  const bool replay = s_rth.on == 1 && rt_on_render_thread() != 0;
  if (textured == 0 && (replay ? s_rth.r_flat_bd : gpu_ws_nw_flat_backdrop_enabled()) != 0) return 1;
  if (g_ws_bd_phase_mode != 0) {
    if (replay) return s_rth.x_prim != 0 ? (s_rth.x_backdrop & 3) : 0;
    return psx_ws_prim_in_backdrop() & 3;
  }
  // The margins leave no centre to compare with.
  if (2 * off >= w) return 0;
  const int tagged = replay ? (s_rth.x_prim != 0 && s_rth.x_tagged != 0 ? 1 : 0) : psx_ws_prim_is_tagged();
  if (tagged != 0) return 0;
  int mn = xs[0], mx = xs[0];
  for (int i = 1; i < count; ++i) {
    mn = std::min(mn, xs[i]);
    mx = std::max(mx, xs[i]);
  }
  const int64_t base = s_gl.wide_cur_base, thresh = g_ws_bd_phase_thresh;
  // The primitive must lie within the centre view, give or take the threshold. With base 0, width
  // 426, margins of 53 and a threshold of 16, its x range must fit in -16 to 336.
  return (mn >= base - thresh && mx <= base + w - 2 * off + thresh) ? 1 : 0;
}

// Draws the rectangle as two triangles that share a diagonal.
void gl_flat_rect(int x, int y, int w, int h, uint16_t c, int semi) {
  const uint16_t cs[3] = {c, c, c};
  const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
  const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
  // Held in 64 bits so that the sums below cannot overflow an int.
  const int64_t W = s_gl.wide_w, off = s_gl.wide_off, base = s_gl.wide_cur_base;
  // With base 0, width 426 and margins of 53, a rectangle from x = 0 with width 320 just
  // qualifies.
  const bool full = s_gl.wide_cur != 0 && 2 * off < W && x <= base &&
                    static_cast<int64_t>(x) + w - base >= W - 2 * off;
  if (!full) {
    gpu_geometry(xa, ya, cs, semi);
    gpu_geometry(xb, yb, cs, semi);
    return;
  }
  // The rectangle covers the whole 4:3 part of the wide view: its
  // triangles reach the colour surface only, and its rows are filled across
  // the whole wide surface, margins included.
  GL_FLUSH_BATCHES();
  // The flushes on both sides matter: triangles batched earlier must still reach the wide surface,
  // and these two must be drawn before suppression ends.
  gl_wide_set_suppress(1);
  gpu_geometry(xa, ya, cs, semi);
  gpu_geometry(xb, yb, cs, semi);
  GL_FLUSH_FLAT();
  gl_wide_set_suppress(0);
  gl_wide_fill_rows(y, h, c, semi);
}

void gpu_geometry(const int xs[3], const int ys[3], const uint16_t colours[3], int semi) {
  float rgb[3][3];
  for (int i = 0; i < 3; ++i) colour_of(colours[i], rgb[i]);
  gpu_geometry_rgb(xs, ys, rgb, semi);
}

// Evaluates each channel's colour plane at the vertex moved back by the sample offset. When GL
// then interpolates at its sample point, it meets the value the plane has at the pixel's own
// coordinate. Results are fixed-point, so the division removes both the fraction bits and the 255.
void gl_gouraud_vertex_colours(const int xs[3], const int ys[3], const uint32_t colours[3], float out[3][3]) {
  const double kSample = gl_sample_offset_vram();
  for (int ch = 0; ch < 3; ++ch) {
    const int shift = 8 * ch;
    const GpuPlane p = gpu_tri_plane(xs, ys, static_cast<int>((colours[0] >> shift) & 0xFF),
                                     static_cast<int>((colours[1] >> shift) & 0xFF),
                                     static_cast<int>((colours[2] >> shift) & 0xFF));
    for (int i = 0; i < 3; ++i)
      out[i][ch] = static_cast<float>(gpu_plane_value(p, xs[0], ys[0], xs[i] - kSample, ys[i] - kSample) /
                                      (255.0 * (1 << kGpuPlaneFrac)));
  }
}

void gl_line_points(int x0, int y0, int x1, int y1, uint32_t c0, uint32_t c1, int shaded, int semi) {
  // Waiting textured triangles came first and must be drawn first, or the line would end up
  // beneath them.
  if (s_gl.tb_n > 0) GL_FLUSH_TEX();
  flush_cpu_upload();
  const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
  mark_prim_dirty(xs, ys, 2);
  const int gate = bd_prim_gate(xs, 2, 0);
  const int n = gpu_line_point_count(x0, y0, x1, y1);
  const GpuLineShade shade(shaded != 0 ? c0 : 0, shaded != 0 ? c1 : 0, n);
  const float mask = static_cast<float>(s_gl.mask_set);
  gpu_line_points(x0, y0, x1, y1, [&](int x, int y, int k) {
    // An unshaded line passes c0 as a finished 15-bit colour; a shaded one takes its colour from
    // the step k along the line.
    const uint16_t c15 = shaded != 0 ? shade.colour(k) : static_cast<uint16_t>(c0);
    float c[4];
    colour_of(c15, c);
    c[3] = mask;
    // The quad spans exactly one VRAM pixel, which becomes a block of S by S on the scaled
    // surface.
    const float l = static_cast<float>(x), t = static_cast<float>(y), r = l + 1.f, b = t + 1.f;
    float q[36];
    put_vertex(q + 0, l, t, c);
    put_vertex(q + 6, r, t, c);
    put_vertex(q + 12, l, b, c);
    put_vertex(q + 18, r, t, c);
    put_vertex(q + 24, l, b, c);
    put_vertex(q + 30, r, b, c);
    flat_batch_append(semi, gate, 0, 8184, q, 6);
  });
}

// Common end of the untextured triangle paths: it keeps drawing order against textured batches,
// marks the dirty area and appends three vertices to the flat batch.
void gpu_geometry_rgb(const int xs[3], const int ys[3], const float (*rgb)[3], int semi) {
  if (s_gl.tb_n > 0) GL_FLUSH_TEX();
  flush_cpu_upload();
  mark_prim_dirty(xs, ys, 3);
  const int mask = s_gl.mask_set;
  float c[3][4];
  for (int i = 0; i < 3; ++i) {
    c[i][0] = rgb[i][0];
    c[i][1] = rgb[i][1];
    c[i][2] = rgb[i][2];
    c[i][3] = static_cast<float>(mask);
  }
  const int gate = bd_prim_gate(xs, 3, 0);
  // Opaque precise triangles may be depth-tested; their depth (with the
  // perspective-colour flag) rides in the colour's alpha.
  const int depth = gl_depth_wanted(semi);
  if (depth != 0) depth_before_tri();
  float v[18];
  for (int i = 0; i < 3; ++i) {
    // Precise positions replace the whole-number ones when valid; the dirty marks and the backdrop
    // gate still use the whole-number ones.
    const float x = s_gl.pc_valid != 0 ? s_gl.pc_x[i] : static_cast<float>(xs[i]);
    const float y = s_gl.pc_valid != 0 ? s_gl.pc_y[i] : static_cast<float>(ys[i]);
    put_vertex(v + 6 * i, x, y, c[i]);
  }
  if (s_gl.pc_valid != 0 && s_gl.pz_valid != 0) {
    float z[3] = {s_gl.pz[0], s_gl.pz[1], s_gl.pz[2]};
    if (depth != 0) {
      float px[3] = {v[0], v[6], v[12]}, py[3] = {v[1], v[7], v[13]}, w[9];
      // Moves the corners outward to close seams. w receives, for each new corner, its weights
      // over the three old ones.
      if (seam_expand(px, py, w, gl_seam_width()) != 0) {
        const float inv_z[3] = {1.f / z[0], 1.f / z[1], 1.f / z[2]};
        for (int i = 0; i < 3; ++i) {
          v[6 * i] = px[i];
          v[6 * i + 1] = py[i];
        }
        // Colours are recomputed at the moved corners, or the gradient would stretch with the
        // triangle. Only the three colour floats change, not the mask in alpha.
        seam_attr(w, v + 2, 6, 3, gl_depth_cpersp() != 0 ? inv_z : nullptr);
        // Each new depth depends on all three old ones, so they are copied before the loop
        // overwrites them.
        const float z0[3] = {z[0], z[1], z[2]};
        for (int i = 0; i < 3; ++i) z[i] = seam_depth(w + 3 * i, z0, z0[i]);
      }
    }
    const float cp = gl_depth_cpersp() != 0 ? 65536.f : 0.f;
    for (int i = 0; i < 3; ++i)
      if (z[i] > 0.f) v[6 * i + 5] += 2.f * (std::floor(z[i]) + cp);
  }
  flat_batch_append(semi, gate, depth, 8187, v, 3);
  pgxp_tri_log_tri('G', depth, semi, v, 6);
}

// Clears through the scissor, so the caller must already have the scaled surface bound and the
// scissor test on. The scissor rectangle is left changed.
void fill_segment(int x, int y, int w, int h, float r, float g, float b) {
  if (w <= 0 || h <= 0) return;
  const int s = s_gl.hr_scale;
  glScissor(x * s, y * s, w * s, h * s);
  glClearColor(r, g, b, 0.f);
  glClearStencil(0);
  // glClear obeys the stencil write mask; a narrower mask left by earlier drawing would keep old
  // bits.
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  // Only the dirty marks are cut to VRAM; the clear itself is limited by the surface.
  const int x1 = std::min(x + w - 1, 1023), y1 = std::min(y + h - 1, 511);
  if (x1 < x || y1 < y) return;
  rect_add(&s_gl.pack_dirty, x, y, x1, y1);
  if (gl_cpu_authoritative() == 0) rect_add(&s_gl.cpu_dirty, x, y, x1, y1);
}
