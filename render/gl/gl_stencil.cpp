// Mask-bit stencils: stencil bit 0 of the colour surface mirrors the mask
// bit (alpha of 0.5 or more). Where drawing left it stale it is rebuilt from
// alpha before the next draw that checks the mask.
#include <algorithm>

#include "render/gl/gl_hiw.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_wide.h"

namespace {

// The stencil program over the bound target, scissored or not, with the
// scratch as its source at `off`.
void stencil_pass(int off_x, int off_y) {
  glDisable(GL_BLEND);
  glEnable(GL_STENCIL_TEST);
  glStencilMask(1);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);
  glStencilFunc(GL_ALWAYS, 1, 1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  p_glUseProgram(s_gl.stencil_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_gl.scratch_tex);
  p_glUniform1i(s_gl.uStencilSrc, 0);
  p_glUniform2i(s_gl.uStencilOff, off_x, off_y);
  p_glBindVertexArray(s_gl.empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

}  // namespace

int rebuild_target_stencil_tiled(GLuint fbo, int tw_total, int th_total, int x, int y, int w, int h) {
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  w = std::min(w, tw_total - x);
  h = std::min(h, th_total - y);
  if (w <= 0 || h <= 0) return 1;
  const int tw = std::min(w, 2048), th = std::min(h, 2048);
  if (stage_tex_grow(s_gl.scratch_tex, &s_gl.scratch_w, &s_gl.scratch_h, tw, th, "copy/stencil scratch",
                     &s_gl.scratch_refused_logged) == 0)
    return 0;
  for (int by = y; by < y + h; by += th) {
    const int bh = std::min(th, y + h - by);
    for (int bx = x; bx < x + w; bx += tw) {
      const int bw = std::min(tw, x + w - bx);
      glDisable(GL_SCISSOR_TEST);
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
      p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_gl.scratch_fbo);
      at_BlitFramebuffer(bx, by, bx + bw, by + bh, 0, 0, bw, bh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      glViewport(0, 0, tw_total, th_total);
      glEnable(GL_SCISSOR_TEST);
      glScissor(bx, by, bw, bh);
      stencil_pass(bx, by);
    }
  }
  p_glUniform2i(s_gl.uStencilOff, 0, 0);
  gl_leave_clean();
  return 1;
}

void rebuild_target_stencil(GLuint fbo, int w, int h) {
  if (s_gl.scratch_w < w || s_gl.scratch_h < h) {
    const int nw = std::max(s_gl.scratch_w, w), nh = std::max(s_gl.scratch_h, h);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_gl.scratch_tex);
    at_TexImage2D(GL_RGBA8, nw, nh, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    s_gl.scratch_w = nw;
    s_gl.scratch_h = nh;
  }
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_gl.scratch_fbo);
  at_BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, w, h);
  stencil_pass(0, 0);
  gl_leave_clean();
}

void rebuild_mask_stencils(void) {
  if (s_gl.stencil_valid != 0 || s_gl.raster_ok == 0) return;
  hiw_flush_queue();
  const int s = s_gl.hr_scale;
  if (s_gl.out_scale == 1) {
    rebuild_target_stencil(s_gl.hr_fbo, 1024 * s, 512 * s);
  } else if (s_gl.stencil_stale.valid != 0) {
    const VramRect r = s_gl.stencil_stale;
    if (rebuild_target_stencil_tiled(s_gl.hr_fbo, 1024 * s, 512 * s, r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s,
                                     (r.y1 - r.y0 + 1) * s) == 0) {
      // Without a scratch the rectangle stays stale, so the next draw that
      // checks the mask tries again.
      return;
    }
    // The window's tiles hold the same columns at the output scale.
    if (s_gl.hiw != 0) {
      const int o = s_gl.out_scale;
      for (int i = 0; i < hiw_tile_count(); ++i) {
        const HiwTile* t = hiw_tile_at(i);
        const int c0 = std::max(r.x0, t->x0), c1 = std::min(r.x1 + 1, t->x1);
        if (c1 <= c0) continue;
        rebuild_target_stencil_tiled(t->fbo, (t->x1 - t->x0) * o, 512 * o, (c0 - t->x0) * o, r.y0 * o, (c1 - c0) * o,
                                     (r.y1 - r.y0 + 1) * o);
      }
    }
  }
  gl_wide_rebuild_stencils(s_gl.out_scale == 1 ? 1 : 0);
  s_gl.stencil_stale = VramRect{};
  s_gl.stencil_valid = 1;
}

void wide_stencil_ready(void) { gl_wide_stencil_ready(); }
