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
  out[0] = static_cast<float>((c & 31) * 8) / 255.f;
  out[1] = static_cast<float>(((c >> 5) & 31) * 8) / 255.f;
  out[2] = static_cast<float>(((c >> 10) & 31) * 8) / 255.f;
}

void put_vertex(float* v, float x, float y, const float c[4]) {
  v[0] = x;
  v[1] = y;
  v[2] = c[0];
  v[3] = c[1];
  v[4] = c[2];
  v[5] = c[3];
}

// Draws vertices at once on the colour surface (no batch), then redraws
// them into the current wide surface with the primitive's backdrop gate.
void draw_immediate(GLenum mode, const float* v, int n, int semi, int gate) {
  wide_stencil_ready();
  // Native lines are never queued: what the queue holds from before goes
  // first, unless the queue serves the window's tiles (the line is drawn
  // on the 1x surface only).
  if (mode == GL_LINES && !(s_gl.hiw != 0 && hiw_tile_count() > 0)) hiw_flush_queue();
  hr_begin(1);
  gl_apply_blend_stencil(semi, s_gl.mask_set);
  if (mode == GL_LINES) glLineWidth(static_cast<float>(s_gl.hr_scale));
  p_glUseProgram(s_gl.geo_prog);
  p_glBindVertexArray(s_gl.geo_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_gl.geo_vbo);
  at_BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n) * 24, v, GL_STREAM_DRAW);
  glDrawArrays(mode, 0, n);
  int wide = 0;
  if (gl_wide_redraw_wanted(1) != 0) {
    float mn = v[0], mx = v[0];
    for (int i = 1; i < n; ++i) {
      mn = std::min(mn, v[i * 6]);
      mx = std::max(mx, v[i * 6]);
    }
    if (gl_wide_skip(gl_wide_stretch_off(), mn, mx) == 0) {
      wide = 1;
      float scale = 1.f, centre = 0.f;
      gl_wide_stretch(gate, &scale, &centre);
      gl_wide_note_stale(v, 6, n, scale, centre);
    }
  }
  // Triangles reach the window tiles (and a deferred wide redraw) through
  // the queue; native lines are drawn only where they are.
  int queued = 0;
  if (mode == GL_TRIANGLES)
    queued =
        hiw_batch_queue(2, v, n, 6, (semi < 0 ? 0x80 : 0) | (semi & 3), s_gl.mask_set, 0, 0, 0, wide, 0, gate, 0);
  if (wide != 0 && (queued & 2) == 0) {
    if (hiw_flush_before_wide_redraw()) {
      gl_geo_bind_upload(v, static_cast<GLsizeiptr>(n) * 24);
      gl_apply_blend_stencil(semi, s_gl.mask_set);
    }
    gl_wide_begin_redraw(0, gate);
    if (gl_wide_ablate() != 2) glDrawArrays(mode, 0, n);
    gl_wide_end_redraw(0);
  }
  gl_leave_clean();
}

}  // namespace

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
    const int w = std::max(x2 - x1 + 1, 0);
    const int h = std::max(y2 - y1 + 1, 0);
    glScissor(x1 * s, y1 * s, w * s, h * s);
  } else {
    glScissor(0, 0, 1024 * s, 512 * s);
  }
}

void gl_line_quad(float x0, float y0, const float c0[4], float x1, float y1, const float c1[4], float out[36]) {
  const float p0x = x0 + 0.5f, p0y = y0 + 0.5f, p1x = x1 + 0.5f, p1y = y1 + 0.5f;
  const float ex = p1x - p0x, ey = p1y - p0y;
  float ox, oy, gx, gy;
  if (std::fabs(ex) >= std::fabs(ey)) {
    const float h = ex >= 0.f ? 0.5f : -0.5f;
    ox = h;
    oy = ex != 0.f ? ey * h / ex : 0.f;
    gx = 0.f;
    gy = 0.5f;
  } else {
    const float h = ey >= 0.f ? 0.5f : -0.5f;
    ox = ex * h / ey;
    oy = h;
    gx = 0.5f;
    gy = 0.f;
  }
  const float ax = p0x - ox, ay = p0y - oy, bx = p1x + ox, by = p1y + oy;
  put_vertex(out + 0, ax - gx, ay - gy, c0);
  put_vertex(out + 6, bx - gx, by - gy, c1);
  put_vertex(out + 12, ax + gx, ay + gy, c0);
  put_vertex(out + 18, bx - gx, by - gy, c1);
  put_vertex(out + 24, ax + gx, ay + gy, c0);
  put_vertex(out + 30, bx + gx, by + gy, c1);
}

void mark_present_dirty(int x0, int y0, int x1, int y1) {
  x0 = std::clamp(x0, 0, 1023);
  x1 = std::clamp(x1, 0, 1023);
  y0 = std::clamp(y0, 0, 511);
  y1 = std::clamp(y1, 0, 511);
  if (x1 < x0 || y1 < y0) return;
  const int c0 = x0 >> 4, c1 = x1 >> 4;
  const uint64_t bits = (c1 - c0 == 63) ? ~0ull : (((1ull << (c1 - c0 + 1)) - 1) << c0);
  for (int r = y0 >> 4; r <= (y1 >> 4); ++r) s_gl.present_dirty[r] |= bits;
  ++s_gl.probe_dirty_marks;
}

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
  if (s_gl.pc_valid != 0) {
    ++maxx;
    ++maxy;
  }
  const int x1 = std::max(s_gl.area_x1, minx), y1 = std::max(s_gl.area_y1, miny);
  const int x2 = std::min(maxx, s_gl.area_x2), y2 = std::min(maxy, s_gl.area_y2);
  const int mx1 = std::max(x1, 0), my1 = std::max(y1, 0), mx2 = std::min(x2, 1023), my2 = std::min(y2, 511);
  const bool empty = mx2 < mx1 || my2 < my1;
  if (!empty) {
    rect_add(&s_gl.pack_dirty, mx1, my1, mx2, my2);
    if (s_gl.out_scale > 1) rect_add(&s_gl.stencil_stale, mx1, my1, mx2, my2);
  }
  if (gl_cpu_authoritative() == 0) {
    if (!empty) rect_add(&s_gl.cpu_dirty, mx1, my1, mx2, my2);
    s_gl.gpu_dirty = 1;
  }
  coh_event(kCohDraw, x1, y1, x2, y2);
  if (!empty) mark_present_dirty(mx1, my1, mx2, my2);
}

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
  if (2 * off >= w) return 0;
  const int tagged = replay ? (s_rth.x_prim != 0 && s_rth.x_tagged != 0 ? 1 : 0) : psx_ws_prim_is_tagged();
  if (tagged != 0) return 0;
  int mn = xs[0], mx = xs[0];
  for (int i = 1; i < count; ++i) {
    mn = std::min(mn, xs[i]);
    mx = std::max(mx, xs[i]);
  }
  const int64_t base = s_gl.wide_cur_base, thresh = g_ws_bd_phase_thresh;
  return (mn >= base - thresh && mx <= base + w - 2 * off + thresh) ? 1 : 0;
}

void gl_flat_rect(int x, int y, int w, int h, uint16_t c, int semi) {
  const uint16_t cs[3] = {c, c, c};
  const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
  const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
  const int64_t W = s_gl.wide_w, off = s_gl.wide_off, base = s_gl.wide_cur_base;
  const bool full = s_gl.wide_cur != 0 && 2 * off < W && x <= base &&
                    static_cast<int64_t>(x) + w - base >= W - 2 * off;
  if (!full) {
    gpu_geometry(kGlTriangles, xa, ya, cs, 3, semi);
    gpu_geometry(kGlTriangles, xb, yb, cs, 3, semi);
    return;
  }
  // The rectangle covers the whole 4:3 part of the wide view: its
  // triangles reach the colour surface only, and its rows are filled across
  // the whole wide surface, margins included.
  GL_FLUSH_BATCHES();
  gl_wide_set_suppress(1);
  gpu_geometry(kGlTriangles, xa, ya, cs, 3, semi);
  gpu_geometry(kGlTriangles, xb, yb, cs, 3, semi);
  GL_FLUSH_FLAT();
  gl_wide_set_suppress(0);
  gl_wide_fill_rows(y, h, c, semi);
}

void gpu_geometry(int type, const int* xs, const int* ys, const uint16_t* colours, int count, int semi) {
  float rgb[3][3];
  for (int i = 0; i < count && i < 3; ++i) colour_of(colours[i], rgb[i]);
  gpu_geometry_rgb(type, xs, ys, rgb, count, semi);
}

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
  if (s_gl.tb_n > 0) GL_FLUSH_TEX();
  flush_cpu_upload();
  const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
  mark_prim_dirty(xs, ys, 2);
  const int gate = bd_prim_gate(xs, 2, 0);
  const int n = gpu_line_point_count(x0, y0, x1, y1);
  const GpuLineShade shade(shaded != 0 ? c0 : 0, shaded != 0 ? c1 : 0, n);
  const float mask = static_cast<float>(s_gl.mask_set);
  gpu_line_points(x0, y0, x1, y1, [&](int x, int y, int k) {
    const uint16_t c15 = shaded != 0 ? shade.colour(k) : static_cast<uint16_t>(c0);
    float c[4];
    colour_of(c15, c);
    c[3] = mask;
    const float l = static_cast<float>(x), t = static_cast<float>(y), r = l + 1.f, b = t + 1.f;
    float q[36];
    put_vertex(q + 0, l, t, c);
    put_vertex(q + 6, r, t, c);
    put_vertex(q + 12, l, b, c);
    put_vertex(q + 18, r, t, c);
    put_vertex(q + 24, l, b, c);
    put_vertex(q + 30, r, b, c);
    flat_batch_append(0, semi, gate, 0, 8184, q, 6);
  });
}

void gpu_geometry_rgb(int type, const int* xs, const int* ys, const float (*rgb)[3], int count, int semi) {
  if (s_gl.tb_n > 0) GL_FLUSH_TEX();
  flush_cpu_upload();
  mark_prim_dirty(xs, ys, count);
  const int mask = s_gl.mask_set;
  float c[3][4];
  for (int i = 0; i < count && i < 3; ++i) {
    c[i][0] = rgb[i][0];
    c[i][1] = rgb[i][1];
    c[i][2] = rgb[i][2];
    c[i][3] = static_cast<float>(mask);
  }
  const bool is_line = type == kGlLines && count == 2;
  const int gate = bd_prim_gate(xs, count, 0);
  if (is_line && s_gl.hr_scale == 1 && s_gl.hiw == 0 && s_gl.wide_cur != 0 && gate == 0) {
    // Native line batch.
    float v[12];
    put_vertex(v, static_cast<float>(xs[0]), static_cast<float>(ys[0]), c[0]);
    put_vertex(v + 6, static_cast<float>(xs[1]), static_cast<float>(ys[1]), c[1]);
    flat_batch_append(1, semi, 0, 0, 8188, v, 2);
    return;
  }
  if (is_line && s_gl.out_scale >= 2 && gate == 0) {
    // Line quad batch.
    float q[36];
    gl_line_quad(static_cast<float>(xs[0]), static_cast<float>(ys[0]), c[0], static_cast<float>(xs[1]),
                 static_cast<float>(ys[1]), c[1], q);
    flat_batch_append(0, semi, 0, 0, 8184, q, 6);
    if (s_gl.hiw != 0 && s_gl.fbl_n < kGlLineSideCap) {
      float* e = &s_gl.fbl[s_gl.fbl_n * 12];
      put_vertex(e, static_cast<float>(xs[0]), static_cast<float>(ys[0]), c[0]);
      put_vertex(e + 6, static_cast<float>(xs[1]), static_cast<float>(ys[1]), c[1]);
      s_gl.fbl_at[s_gl.fbl_n] = s_gl.fb_n - 6;
      ++s_gl.fbl_n;
    }
    return;
  }
  if (type == kGlTriangles && count == 3) {
    // Opaque precise triangles may be depth-tested; their depth (with the
    // perspective-colour flag) rides in the colour's alpha.
    const int depth = gl_depth_wanted(semi);
    if (depth != 0) depth_before_tri();
    float v[18];
    for (int i = 0; i < 3; ++i) {
      const float x = s_gl.pc_valid != 0 ? s_gl.pc_x[i] : static_cast<float>(xs[i]);
      const float y = s_gl.pc_valid != 0 ? s_gl.pc_y[i] : static_cast<float>(ys[i]);
      put_vertex(v + 6 * i, x, y, c[i]);
    }
    if (s_gl.pc_valid != 0 && s_gl.pz_valid != 0) {
      float z[3] = {s_gl.pz[0], s_gl.pz[1], s_gl.pz[2]};
      if (depth != 0) {
        float px[3] = {v[0], v[6], v[12]}, py[3] = {v[1], v[7], v[13]}, w[9];
        if (seam_expand(px, py, w, gl_seam_width()) != 0) {
          const float inv_z[3] = {1.f / z[0], 1.f / z[1], 1.f / z[2]};
          for (int i = 0; i < 3; ++i) {
            v[6 * i] = px[i];
            v[6 * i + 1] = py[i];
          }
          seam_attr(w, v + 2, 6, 3, gl_depth_cpersp() != 0 ? inv_z : nullptr);
          const float z0[3] = {z[0], z[1], z[2]};
          for (int i = 0; i < 3; ++i) z[i] = seam_depth(w + 3 * i, z0, z0[i]);
        }
      }
      const float cp = gl_depth_cpersp() != 0 ? 65536.f : 0.f;
      for (int i = 0; i < 3; ++i)
        if (z[i] > 0.f) v[6 * i + 5] += 2.f * (std::floor(z[i]) + cp);
    }
    flat_batch_append(0, semi, gate, depth, 8187, v, 3);
    pgxp_tri_log_tri('G', depth, semi, v, 6);
    return;
  }
  // Immediate draw.
  GL_FLUSH_FLAT();
  // A line of one point is still one pixel: GL draws nothing for a line of
  // length 0, so it goes as its quad like lines above 1x.
  const bool point = is_line && xs[0] == xs[1] && ys[0] == ys[1];
  if (is_line && (s_gl.hr_scale > 1 || point)) {
    float q[36];
    gl_line_quad(static_cast<float>(xs[0]), static_cast<float>(ys[0]), c[0], static_cast<float>(xs[1]),
                 static_cast<float>(ys[1]), c[1], q);
    draw_immediate(GL_TRIANGLES, q, 6, semi, gate);
    return;
  }
  float v[18];
  const int n = std::min(count, 3);
  for (int i = 0; i < n; ++i) put_vertex(v + 6 * i, static_cast<float>(xs[i]), static_cast<float>(ys[i]), c[i]);
  draw_immediate(is_line ? GL_LINES : GL_TRIANGLES, v, n, semi, gate);
}

void fill_segment(int x, int y, int w, int h, float r, float g, float b) {
  if (w <= 0 || h <= 0) return;
  const int s = s_gl.hr_scale;
  glScissor(x * s, y * s, w * s, h * s);
  glClearColor(r, g, b, 0.f);
  glClearStencil(0);
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  const int x1 = std::min(x + w - 1, 1023), y1 = std::min(y + h - 1, 511);
  if (x1 < x || y1 < y) return;
  rect_add(&s_gl.pack_dirty, x, y, x1, y1);
  if (gl_cpu_authoritative() == 0) rect_add(&s_gl.cpu_dirty, x, y, x1, y1);
}
