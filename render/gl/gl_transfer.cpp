// The backend operations that move VRAM rectangles: fill, VRAM-to-VRAM copy,
// single-word writes, transfers in and out, display renders from the CPU
// copy, drawing area and offset, and the scale and filter setters.
#include <algorithm>
#include <cstdio>

#include "gpu/gpu_sw_renderer.h"
#include "render/gl/gl_backend_ops.h"
#include "render/gl/gl_depth.h"
#include "render/gl/gl_depth24.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_hiw.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_rth.h"

// Flush sites of this file (see GL_SITE).
static constexpr int kGlSiteFile = 6;

namespace {

// Runs the software side of a fill or copy on the CPU copy, bit-faithful
// under HD-native authority.
template <typename F>
void software_side(F&& f) {
  if (s_gl.hd_native_authority != 0) {
    const int prev = sw_faithful_authority();
    sw_set_faithful_authority(1);
    f();
    sw_set_faithful_authority(prev);
  } else {
    f();
  }
}

// A piece of a wrapping rectangle: offsets inside it and its size.
struct Piece {
  int k0, j0, w, h;
};

// Splits [0, n) at the given cut points (each inside (0, n) or ignored).
int split(int n, int c1, int c2, int out[4]) {
  int cuts[4] = {0, 0, 0, 0};
  int m = 0;
  cuts[m++] = 0;
  for (int c : {std::min(c1, c2), std::max(c1, c2)})
    if (c > 0 && c < n && c != cuts[m - 1]) cuts[m++] = c;
  cuts[m++] = n;
  for (int i = 0; i < m; ++i) out[i] = cuts[i];
  return m;
}

// The pieces of a copy of w x h from (sx, sy) to (dx, dy) inside which
// neither source nor destination wraps.
int copy_pieces(int sx, int sy, int dx, int dy, int w, int h, Piece out[9]) {
  int cx[4], cy[4];
  const int nx = split(w, 1024 - sx, 1024 - dx, cx);
  const int ny = split(h, 512 - sy, 512 - dy, cy);
  int n = 0;
  for (int j = 0; j + 1 < ny; ++j)
    for (int i = 0; i + 1 < nx; ++i) out[n++] = Piece{cx[i], cy[j], cx[i + 1] - cx[i], cy[j + 1] - cy[j]};
  return n;
}

}  // namespace

// The software rasteriser draws the same primitive into the CPU copy. A
// render pass or a generated frame is not the guest's own picture: it lands
// in the pass image or the private surfaces and must leave the CPU copy as
// it was.
int gl_mirror_condition(void) {
  return s_gl.raster_ok != 1 || s_gl.depth24_skip_up != 0 ||
         ((s_gl.hd_native_authority != 0 || s_gl.cpu_auth_dual != 0) && s_pass.active == 0 && fg_drawing() == 0);
}

int stage_tex_grow(GLuint tex, int* cur_w, int* cur_h, int need_w, int need_h, const char* label, int* logged) {
  if (*cur_w >= need_w && *cur_h >= need_h) return 1;
  const int nw = std::max(*cur_w, need_w), nh = std::max(*cur_h, need_h);
  bool ok = nw >= 1 && nh >= 1 && (s_gl.gl_max_dim <= 0 || (nw <= s_gl.gl_max_dim && nh <= s_gl.gl_max_dim));
  if (ok) {
    gl_drain_errors();
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    at_TexImage2D(GL_RGBA8, nw, nh, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (glGetError() == GL_NO_ERROR) {
      *cur_w = nw;
      *cur_h = nh;
      return 1;
    }
    if (*cur_w > 0 && *cur_h > 0) at_TexImage2D(GL_RGBA8, *cur_w, *cur_h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_drain_errors();
    ok = false;
  }
  if (*logged == 0) {
    *logged = 1;
    std::printf("velkarion: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", label, nw, nh, s_gl.gl_max_dim,
                *cur_w, *cur_h);
  }
  return 0;
}

void glb_init(uint16_t* vram) {
  // Whatever was drawn under the old state lands first.
  if (s_gl.raster_ok != 0) GL_FLUSH_BATCHES();
  s_gl.vram = vram;
  sw_renderer_init(vram);
  // The software rasteriser starts over with its drawing state reset; the
  // GPU side starts from the same state, so both draw alike.
  s_gl.semi_en = s_gl.semi_mode = 0;
  s_gl.mask_set = s_gl.mask_check = 0;
  s_gl.tw_mask_x = s_gl.tw_mask_y = s_gl.tw_off_x = s_gl.tw_off_y = 0;
  s_gl.mod_r = s_gl.mod_g = s_gl.mod_b = 128;
  s_gl.mod_raw = 0;
  s_gl.tex_filter = 0;
  s_gl.area_x1 = s_gl.area_y1 = 0;
  s_gl.area_x2 = 1023;
  s_gl.area_y2 = 511;
  s_gl.off_x = s_gl.off_y = 0;
  s_gl.pc_valid = s_gl.pq_valid = s_gl.pz_valid = s_gl.projected_uv_valid = 0;
}

void glb_set_scale(int scale) {
  s_gl.req_scale = std::clamp(scale, 1, 32);
  sw_renderer_set_scale(1);
}

int glb_scale(void) { return s_gl.out_scale; }

int glb_set_texture_filter(int mode) {
  s_gl.tex_filter = (mode >= 0 && mode < 4) ? mode : 0;
  sw_set_texture_filter(mode != 0 ? 1 : 0);
  return s_gl.tex_filter;
}

int glb_texture_filter(void) { return s_gl.tex_filter; }

void glb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  if (w >= 1 && h >= 1 && pass_refuse_wrapped("fill", x, y, w, h) != 0) return;
  depth24_upload_policy();
  if (gl_mirror_condition() != 0) software_side([&] { sw_fill_rect(x, y, w, h, colour); });
  if (s_gl.raster_ok == 0) return;
  if (w < 1 || h < 1) return;
  GL_FLUSH_BATCHES();
  gl_depth_invalidate(2);
  flush_cpu_upload();
  const int s = s_gl.hr_scale;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_gl.hr_fbo);
  glViewport(0, 0, 1024 * s, 512 * s);
  glEnable(GL_SCISSOR_TEST);
  x &= 1023;
  y &= 511;
  w = std::min(w, 1024);
  h = std::min(h, 512);
  const int rr = colour & 31, gg = (colour >> 5) & 31, bb = (colour >> 10) & 31;
  auto chan = [](int v) { return s_gl.accurate_blend != 0 ? static_cast<float>(v * 8) / 255.f : v / 31.f; };
  const float r = chan(rr), g = chan(gg), b = chan(bb);
  const int wx = std::min(w, 1024 - x), hy = std::min(h, 512 - y);
  fill_segment(x, y, wx, hy, r, g, b);
  if (x + w > 1024) fill_segment(0, y, x + w - 1024, hy, r, g, b);
  if (y + h > 512) fill_segment(x, 0, wx, y + h - 512, r, g, b);
  if (x + w > 1024 && y + h > 512) fill_segment(0, 0, x + w - 1024, y + h - 512, r, g, b);
  // The same segments in the high-resolution window's tiles.
  hiw_clear_rect(x, y, wx, hy, r, g, b);
  if (x + w > 1024) hiw_clear_rect(0, y, x + w - 1024, hy, r, g, b);
  if (y + h > 512) hiw_clear_rect(x, 0, wx, y + h - 512, r, g, b);
  if (x + w > 1024 && y + h > 512) hiw_clear_rect(0, 0, x + w - 1024, y + h - 512, r, g, b);
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (gl_cpu_authoritative() == 0) s_gl.gpu_dirty = 1;
  coh_event(kCohFill, x, y, x + w - 1, y + h - 1);
  mark_present_dirty(x, y, std::min(x + w - 1, 1023), std::min(y + h - 1, 511));
}

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (w >= 1 && h >= 1 && pass_refuse_wrapped("copy", dx, dy, w, h) != 0) return;
  depth24_upload_policy();
  const bool mirrored = gl_mirror_condition() != 0;
  if (mirrored) software_side([&] { sw_copy_rect(sx, sy, dx, dy, w, h); });
  if (s_gl.raster_ok == 0) return;
  if (w < 1 || h < 1) return;
  GL_FLUSH_BATCHES();
  flush_cpu_upload();
  sx &= 1023;
  sy &= 511;
  dx &= 1023;
  dy &= 511;
  w = std::min(w, 1024);
  h = std::min(h, 512);
  const int s = s_gl.hr_scale;
  Piece pieces[9];
  const int np = copy_pieces(sx, sy, dx, dy, w, h, pieces);
  if (stage_tex_grow(s_gl.scratch_tex, &s_gl.scratch_w, &s_gl.scratch_h, w * s, h * s, "copy/stencil scratch",
                     &s_gl.scratch_refused_logged) == 0) {
    // Without room to stage the copy on the GPU it is done on the CPU copy
    // and the destination uploaded, so it is never lost.
    if (!mirrored) {
      readback_cpu_copy();
      sw_copy_rect(sx, sy, dx, dy, w, h);
    }
    up_add_transfer(dx, dy, w, h);
    if (!mirrored && rt_on_render_thread() != 0) {
      // On the render thread the copy landed in its private copy only: it
      // goes up from there now, and the public copy takes the destination
      // back from the GPU when the main thread next reads.
      flush_cpu_upload();
      for (int i = 0; i < np; ++i) {
        const Piece& p = pieces[i];
        const int qx = (dx + p.k0) & 1023, qy = (dy + p.j0) & 511;
        rth_note_priv_read(qx, qy, qx + p.w - 1, qy + p.h - 1);
      }
    }
  } else {
    // Every source piece into the scratch first, so overlapping source and
    // destination are safe in every direction, wrapping included.
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_gl.scratch_fbo);
    for (int i = 0; i < np; ++i) {
      const Piece& p = pieces[i];
      const int px = (sx + p.k0) & 1023, py = (sy + p.j0) & 511;
      at_BlitFramebuffer(s * px, s * py, s * (px + p.w), s * (py + p.h), s * p.k0, s * p.j0, s * (p.k0 + p.w),
                         s * (p.j0 + p.h), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    gl_begin_surface_blit(s_gl.scratch_tex, s_gl.mask_set, 1);
    for (int i = 0; i < np; ++i) {
      const Piece& p = pieces[i];
      const int qx = (dx + p.k0) & 1023, qy = (dy + p.j0) & 511;
      glScissor(s * qx, s * qy, s * p.w, s * p.h);
      p_glUniform2i(s_gl.uBlitSrcOff, s * (p.k0 - qx), s * (p.j0 - qy));
      for (int pass = 1; pass <= 2; ++pass) {
        // Pass 2 draws the texels with the mask bit, which keep it.
        gl_apply_stencil(pass == 2 || s_gl.mask_set != 0, s_gl.mask_check);
        p_glUniform1i(s_gl.uBlitPass, pass);
        gl_blit_quad(static_cast<float>(qx), static_cast<float>(qy), static_cast<float>(qx + p.w),
                     static_cast<float>(qy + p.h));
      }
    }
    gl_leave_clean();
    // The same copy in the high-resolution window's tiles.
    for (int i = 0; i < np; ++i) {
      const Piece& p = pieces[i];
      hiw_copy_piece((sx + p.k0) & 1023, (sy + p.j0) & 511, (dx + p.k0) & 1023, (dy + p.j0) & 511, p.w, p.h, p.k0,
                     p.j0);
    }
    for (int i = 0; i < np; ++i) {
      const Piece& p = pieces[i];
      const int qx = (dx + p.k0) & 1023, qy = (dy + p.j0) & 511;
      rect_add(&s_gl.pack_dirty, qx, qy, qx + p.w - 1, qy + p.h - 1);
      if (gl_cpu_authoritative() == 0) {
        rect_add(&s_gl.cpu_dirty, qx, qy, qx + p.w - 1, qy + p.h - 1);
        s_gl.gpu_dirty = 1;
      }
    }
  }
  coh_event(kCohCopySrc, sx, sy, sx + w - 1, sy + h - 1);
  coh_event(kCohCopy, dx, dy, dx + w - 1, dy + h - 1);
  for (int i = 0; i < np; ++i) {
    const Piece& p = pieces[i];
    const int qx = (dx + p.k0) & 1023, qy = (dy + p.j0) & 511;
    mark_present_dirty(qx, qy, qx + p.w - 1, qy + p.h - 1);
  }
}

void glb_vram_write(int x, int y, uint16_t word) {
  if (pass_refuse_write("poke", x & 1023, y & 511, 1, 1) != 0) return;
  depth24_upload_policy();
  x &= 1023;
  y &= 511;
  sw_vram_write(x, y, word);
  up_add(x, y, x, y);
}

uint16_t glb_vram_read(int x, int y) {
  depth24_upload_policy();
  ensure_cpu();
  return sw_vram_read(x, y);
}

void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* words) {
  if (w >= 1 && h >= 1 && pass_refuse_wrapped("upload", x, y, w, h) != 0) return;
  depth24_upload_policy();
  sw_vram_transfer_in(x, y, w, h, words);
  // A movie frame over the 24-bit band stays on the CPU side.
  if (depth24_skip_transfer(x, y, w, h) != 0) return;
  up_add_transfer(x, y, w, h);
  coh_event(kCohUpload, x, y, x + w - 1, y + h - 1);
}

void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
  depth24_upload_policy();
  ensure_cpu();
  sw_vram_transfer_out(x, y, w, h, out);
}

int glb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
  depth24_upload_policy();
  ensure_cpu();
  return sw_render_display(out, pitch, x, y, w, h);
}

int glb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
  depth24_upload_policy();
  ensure_cpu();
  return sw_render_display_hires(out, pitch, x, y, w, h);
}

void glb_set_draw_area(int x1, int y1, int x2, int y2) {
  GL_FLUSH_BATCHES();
  if (x1 != s_gl.area_x1 || y1 != s_gl.area_y1 || x2 != s_gl.area_x2 || y2 != s_gl.area_y2) gl_depth_invalidate(1);
  s_gl.area_x1 = x1;
  s_gl.area_y1 = y1;
  s_gl.area_x2 = x2;
  s_gl.area_y2 = y2;
  sw_set_draw_area(x1, y1, x2, y2);
}

void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }

void glb_set_draw_offset(int x, int y) {
  GL_FLUSH_BATCHES();
  s_gl.off_x = x;
  s_gl.off_y = y;
  sw_set_draw_offset(x, y);
}
