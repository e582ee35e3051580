// Dynamic resolution: moving the surface scale S between 1 and the ceiling
// chosen at initialisation while the game runs. A step keeps a 1x copy of
// the colour surface on the GPU, carries the displayed area and the drawing
// area over at full detail through the scratch, reallocates the colour
// surface (or keeps a larger one), reseeds it from the 1x copy, draws the
// carried rectangles back at the new scale and rescales the wide surfaces.
// Nothing is read back to the CPU.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "gpu/gpu.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_dynres_internal.h"
#include "render/gl/gl_hiw.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_shaders.h"
#include "render/gl/gl_wide.h"

// Flush sites of this file (see GL_SITE).
static constexpr int kGlSiteFile = 21;

namespace {

// The 1x copy: the top-left sample of each S x S block.
constexpr const char* kDynTopLeftFs = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_s;
out vec4 frag;
void main() {
  frag = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0);
}
)";

// Nearest upscale of the 1x copy to scale u_s.
constexpr const char* kDynSeedFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_s;
out vec4 frag;
void main() {
  frag = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0);
}
)";

// Each pixel at the new scale takes the matching sub-pixel of the block at
// the old scale.
constexpr const char* kDynRescaleFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_old;
uniform int u_new;
uniform ivec2 u_off;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
  ivec2 d = ivec2(gl_FragCoord.xy) - u_off;
  ivec2 b = d / u_new;
  ivec2 r = d - b * u_new;
  frag = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);
}
)";

struct DynState {
  int on = 0;
  int pending = 0;
  int rthm_scale = 1;
  int rth_disp[5] = {0, 0, 0, 0, 0};
  uint8_t rth_disp_valid = 0;
  int timing = -1;
  GLuint tl_tex = 0, tl_fbo = 0;
  GLuint tl_prog = 0, seed_prog = 0, rs_prog = 0;
  int uTlHr = -1, uTlS = -1;
  int uSeedSrc = -1, uSeedS = -1;
  int uRsSrc = -1, uRsOld = -1, uRsNew = -1, uRsOff = -1, uRsSrcOff = -1;
  GlDynresStats stats{};
  GlHostLedger ledger{};
  uint64_t last_swap_ticks = 0;
};
DynState s_dyn;
std::atomic<uint8_t> s_dyn_stats_lock{0};

void stats_lock(void) {
  while (s_dyn_stats_lock.exchange(1, std::memory_order_acquire) != 0) {
  }
}
void stats_unlock(void) { s_dyn_stats_lock.store(0, std::memory_order_release); }

void count_refused(void) {
  stats_lock();
  ++s_dyn.stats.refused;
  stats_unlock();
}

bool ready(void) { return s_gl.raster_ok != 0 && s_gl.ctx != nullptr; }

bool timing_on(void) {
  if (s_dyn.timing < 0) {
    const char* v = std::getenv("PSX_DYNRES_TIMING");
    s_dyn.timing = (v != nullptr && v[0] != '\0' && v[0] != '0') ? 1 : 0;
  }
  return s_dyn.timing != 0;
}

// Ends a phase: with timing on the GPU finishes its work first, so the
// times measure it.
uint64_t phase_end(void) {
  if (timing_on()) glFinish();
  return gl_renderer_perf_ticks();
}

double ms(uint64_t a, uint64_t b) {
  const uint64_t f = std::max<uint64_t>(gl_renderer_perf_frequency(), 1);
  return static_cast<double>(b - a) * 1000.0 / static_cast<double>(f);
}

// A full-surface draw of one of the step programs: scissor, blending and
// stencil off, every colour channel written.
void begin_full_draw(GLuint fbo, int w, int h) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, w, h);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void draw_triangle(void) {
  p_glBindVertexArray(s_gl.empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
}

struct CarryRect {
  int x, y, w, h;
  int off;  // columns of the scratch before it (at 1x)
};

// Clips a rectangle to VRAM; false when nothing is left.
bool clip_rect(int* x, int* y, int* w, int* h) {
  if (*x < 0) {
    *w += *x;
    *x = 0;
  }
  if (*y < 0) {
    *h += *y;
    *y = 0;
  }
  if (*x + *w > 1024) *w = 1024 - *x;
  if (*y + *h > 512) *h = 512 - *y;
  return *w > 0 && *h > 0;
}

// The display rectangle and the drawing area, at most two, each within the
// GPU's maximum dimension at scale S when laid side by side.
int choose_rects(int s, CarryRect out[2]) {
  int disabled = 0, dx = 0, dy = 0, dw = 0, dh = 0;
  if (s_dyn.rth_disp_valid != 0) {
    disabled = s_dyn.rth_disp[0];
    dx = s_dyn.rth_disp[1];
    dy = s_dyn.rth_disp[2];
    dw = s_dyn.rth_disp[3];
    dh = s_dyn.rth_disp[4];
  } else {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    disabled = d.disabled;
    dx = d.display_x;
    dy = d.display_y;
    dw = d.width;
    dh = d.height;
  }
  CarryRect cand[2];
  int nc = 0;
  const bool have_disp = disabled == 0 && dw != 0 && dh != 0;
  if (have_disp) cand[nc++] = CarryRect{dx, dy, dw, dh, 0};
  const int ax1 = s_gl.area_x1, ay1 = s_gl.area_y1, ax2 = s_gl.area_x2, ay2 = s_gl.area_y2;
  if (ax2 >= ax1 && ay2 >= ay1) {
    const bool inside = have_disp && ax1 >= dx && ay1 >= dy && ax2 < dx + dw && ay2 < dy + dh;
    if (!inside) cand[nc++] = CarryRect{ax1, ay1, ax2 - ax1 + 1, ay2 - ay1 + 1, 0};
  }
  int n = 0, width_sum = 0;
  for (int i = 0; i < nc; ++i) {
    CarryRect r = cand[i];
    if (!clip_rect(&r.x, &r.y, &r.w, &r.h)) continue;
    const int64_t md = s_gl.gl_max_dim;
    if (md > 0 && (static_cast<int64_t>(width_sum + r.w) * s > md || static_cast<int64_t>(r.h) * s > md)) continue;
    r.off = width_sum;
    width_sum += r.w;
    out[n++] = r;
  }
  return n;
}

// Rescales the wide surfaces from scale s to t: a new surface when one can
// be had, else in place through the scratch when the old one is large
// enough, else the slot is dropped.
void rescale_wide(int s, int t, uint64_t* reallocs) {
  const int ww = s_gl.wide_w;
  if (ww <= 0) return;
  int spans[2][2];
  int nspans = 0;
  const bool fast = s_ws.wide_fast != 0 && s_ws.view_enabled == 0;
  if (s_gl.wide_off > 0 && fast && ww - 2 * s_gl.wide_off > 0) {
    spans[0][0] = 0;
    spans[0][1] = s_gl.wide_off;
    spans[1][0] = ww - s_gl.wide_off;
    spans[1][1] = ww;
    nspans = 2;
  } else {
    spans[0][0] = 0;
    spans[0][1] = ww;
    nspans = 1;
  }
  for (int i = 0; i < kGlWideSlots; ++i) {
    if (s_ws.fbo[i] == 0) continue;
    int y0 = s_ws.dyn_y0[i], y1 = s_ws.dyn_y1[i];
    if (y0 >= y1) {
      y0 = 0;
      y1 = 512;
    }
    GLuint tex = 0, rb = 0, fbo = 0;
    // A surface past the GPU's maximum dimension is not tried.
    const int md = s_gl.gl_max_dim;
    const bool fits = md <= 0 || (ww * t <= md && 512 * t <= md);
    if (fits && wide_alloc_surface(t, &tex, &rb, &fbo) != 0) {
      for (int k = 0; k < nspans; ++k)
        dyn_rescale_rect(s_ws.tex[i], spans[k][0] * s, y0 * s, s, fbo, spans[k][0], y0, spans[k][1] - spans[k][0],
                         y1 - y0, t);
      if (s_gl.wide_cur == s_ws.fbo[i]) s_gl.wide_cur = fbo;
      delete_surface(&s_ws.tex[i], &s_ws.rb[i], &s_ws.fbo[i]);
      s_ws.tex[i] = tex;
      s_ws.rb[i] = rb;
      s_ws.fbo[i] = fbo;
      s_ws.as[i] = t;
      ++*reallocs;
    } else if (s_ws.as[i] < t) {
      if (s_gl.wide_cur == s_ws.fbo[i]) s_gl.wide_cur = 0;
      delete_surface(&s_ws.tex[i], &s_ws.rb[i], &s_ws.fbo[i]);
      s_ws.base[i] = -1;
      s_ws.as[i] = 0;
      continue;
    } else if (y1 > y0 && stage_tex_grow(s_gl.scratch_tex, &s_gl.scratch_w, &s_gl.scratch_h, ww * s, 64 * s,
                                         "copy/stencil scratch", &s_gl.scratch_refused_logged) != 0) {
      // In place: shrinking walks down from row 0 and growing up from the
      // last row, so no band overwrites rows still to be read.
      const int bands = (y1 - y0 + 63) / 64;
      for (int b = 0; b < bands; ++b) {
        const int k = t < s ? b : bands - 1 - b;
        const int by = y0 + k * 64, bh = std::min(64, y1 - by);
        glDisable(GL_SCISSOR_TEST);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_ws.fbo[i]);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_gl.scratch_fbo);
        at_BlitFramebuffer(0, by * s, ww * s, (by + bh) * s, 0, 0, ww * s, bh * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        for (int q = 0; q < nspans; ++q)
          dyn_rescale_rect(s_gl.scratch_tex, spans[q][0] * s, 0, s, s_ws.fbo[i], spans[q][0], by,
                           spans[q][1] - spans[q][0], bh, t);
      }
    }
    s_ws.stale[i] = VramRect{0, 0, ww - 1, 511, 1};
  }
}

}  // namespace

int hr_alloc_surface(int s, GLuint* tex, GLuint* rb, GLuint* fbo) {
  *tex = *rb = *fbo = 0;
  const int w = 1024 * s, h = 512 * s;
  // A surface past the GPU's maximum dimension cannot be had.
  if (s < 1 || (s_gl.gl_max_dim > 0 && w > s_gl.gl_max_dim)) return 0;
  gl_drain_errors();
  *tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
  at_GenRenderbuffers(1, rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
  at_RenderbufferStorage(GL_DEPTH24_STENCIL8, w, h);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  bool ok = glGetError() == GL_NO_ERROR && *tex != 0 && make_fbo(fbo, *tex, *rb) != 0;
  if (ok) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    glDisable(GL_SCISSOR_TEST);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ok = glGetError() == GL_NO_ERROR;
  }
  if (!ok) {
    delete_surface(tex, rb, fbo);
    return 0;
  }
  return 1;
}

int dyn_resources(void) {
  struct Prog {
    GLuint* prog;
    const char* fs;
  };
  const Prog progs[3] = {{&s_dyn.tl_prog, kDynTopLeftFs}, {&s_dyn.seed_prog, kDynSeedFs}, {&s_dyn.rs_prog, kDynRescaleFs}};
  for (const Prog& p : progs) {
    if (*p.prog != 0) continue;
    *p.prog = build_program_ex(kGlFullScreenVs, p.fs, 0);
    if (*p.prog == 0) return 0;
  }
  s_dyn.uTlHr = p_glGetUniformLocation(s_dyn.tl_prog, "u_hr");
  s_dyn.uTlS = p_glGetUniformLocation(s_dyn.tl_prog, "u_s");
  s_dyn.uSeedSrc = p_glGetUniformLocation(s_dyn.seed_prog, "u_src");
  s_dyn.uSeedS = p_glGetUniformLocation(s_dyn.seed_prog, "u_s");
  s_dyn.uRsSrc = p_glGetUniformLocation(s_dyn.rs_prog, "u_src");
  s_dyn.uRsOld = p_glGetUniformLocation(s_dyn.rs_prog, "u_old");
  s_dyn.uRsNew = p_glGetUniformLocation(s_dyn.rs_prog, "u_new");
  s_dyn.uRsOff = p_glGetUniformLocation(s_dyn.rs_prog, "u_off");
  s_dyn.uRsSrcOff = p_glGetUniformLocation(s_dyn.rs_prog, "u_src_off");
  if (s_dyn.tl_tex == 0) {
    s_dyn.tl_tex = make_tex(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    if (s_dyn.tl_tex == 0 || make_fbo(&s_dyn.tl_fbo, s_dyn.tl_tex, 0) == 0) {
      delete_surface(&s_dyn.tl_tex, nullptr, &s_dyn.tl_fbo);
      return 0;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_dyn.tl_fbo);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.f, 0.f, 0.f, 0.f);
    glClear(GL_COLOR_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  return 1;
}

void dyn_rescale_rect(GLuint src, int sx, int sy, int old_scale, GLuint fbo, int x, int y, int w, int h,
                      int new_scale) {
  begin_full_draw(fbo, 0, 0);
  glViewport(x * new_scale, y * new_scale, w * new_scale, h * new_scale);
  p_glUseProgram(s_dyn.rs_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, src);
  p_glUniform1i(s_dyn.uRsSrc, 0);
  p_glUniform1i(s_dyn.uRsOld, old_scale);
  p_glUniform1i(s_dyn.uRsNew, new_scale);
  p_glUniform2i(s_dyn.uRsOff, x * new_scale, y * new_scale);
  p_glUniform2i(s_dyn.uRsSrcOff, sx, sy);
  draw_triangle();
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

int dyn_record_step(int n) {
  // Steps are recorded for the render thread while it owns the context;
  // otherwise the calling thread applies them.
  return rth_dyn_record_step(n);
}

void dyn_rth_step(int n, const int disp[5]) {
  for (int i = 0; i < 5; ++i) s_dyn.rth_disp[i] = disp[i];
  s_dyn.rth_disp_valid = 1;
  dyn_apply(n);
  s_dyn.rth_disp_valid = 0;
}

int dyn_apply(int n) {
  if (s_gl.alloc_scale <= 0 || !ready() || s_gl.hiw != 0) {
    count_refused();
    return 0;
  }
  const int s = s_gl.hr_scale;
  const int t = std::clamp(n, 1, s_gl.alloc_scale);
  if (t == s) return 1;
  // A render pass restores its backup into the colour surface at the scale
  // it was taken at: the step waits for the next present after the pass.
  if (gl_pass_active() != 0) {
    s_dyn.pending = t;
    stats_lock();
    ++s_dyn.stats.deferred;
    stats_unlock();
    return 0;
  }
  const uint64_t t0 = gl_renderer_perf_ticks();
  // Drain: whatever was drawn at the old scale lands first.
  GL_FLUSH_BATCHES();
  flush_cpu_upload();
  hiw_flush_queue();
  pack_flush();
  const uint64_t t1 = phase_end();
  // The 1x copy of the whole surface.
  begin_full_draw(s_dyn.tl_fbo, 1024, 512);
  p_glUseProgram(s_dyn.tl_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_gl.hr_tex);
  p_glUniform1i(s_dyn.uTlHr, 0);
  p_glUniform1i(s_dyn.uTlS, s);
  draw_triangle();
  // The display and the drawing area at full detail, side by side in the
  // scratch.
  CarryRect rects[2];
  int nrects = choose_rects(s, rects);
  if (nrects > 0) {
    int sum_w = 0, max_h = 0;
    for (int i = 0; i < nrects; ++i) {
      sum_w += rects[i].w;
      max_h = std::max(max_h, rects[i].h);
    }
    if (stage_tex_grow(s_gl.scratch_tex, &s_gl.scratch_w, &s_gl.scratch_h, sum_w * s, max_h * s,
                       "copy/stencil scratch", &s_gl.scratch_refused_logged) == 0)
      nrects = 0;
  }
  if (nrects > 0) {
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_gl.scratch_fbo);
    for (int i = 0; i < nrects; ++i) {
      const CarryRect& r = rects[i];
      at_BlitFramebuffer(r.x * s, r.y * s, (r.x + r.w) * s, (r.y + r.h) * s, r.off * s, 0, (r.off + r.w) * s, r.h * s,
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  }
  const uint64_t t1b = phase_end();
  // The colour surface at the new scale; a shrink may keep the larger one.
  uint64_t hr_reallocs = 0;
  GLuint tex = 0, rb = 0, fbo = 0;
  if (hr_alloc_surface(t, &tex, &rb, &fbo) != 0) {
    delete_surface(&s_gl.hr_tex, &s_gl.hr_rb, &s_gl.hr_fbo);
    s_gl.hr_tex = tex;
    s_gl.hr_rb = rb;
    s_gl.hr_fbo = fbo;
    s_gl.hr_alloc = t;
    hr_reallocs = 1;
  } else if (s_gl.hr_alloc < t) {
    count_refused();
    gl_leave_clean();
    std::printf("velkarion: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", s, t);
    return 0;
  }
  // Reseed the whole surface from the 1x copy.
  begin_full_draw(s_gl.hr_fbo, 1024 * t, 512 * t);
  p_glUseProgram(s_dyn.seed_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_dyn.tl_tex);
  p_glUniform1i(s_dyn.uSeedSrc, 0);
  p_glUniform1i(s_dyn.uSeedS, t);
  draw_triangle();
  const uint64_t t2 = phase_end();
  // The carried rectangles back at the new scale.
  for (int i = 0; i < nrects; ++i)
    dyn_rescale_rect(s_gl.scratch_tex, rects[i].off * s, 0, s, s_gl.hr_fbo, rects[i].x, rects[i].y, rects[i].w,
                     rects[i].h, t);
  const uint64_t t3 = phase_end();
  // Wide surfaces, then the scratch at the size the new scale needs.
  uint64_t wide_reallocs = 0;
  rescale_wide(s, t, &wide_reallocs);
  int sw = 1024 * t, sh = 512 * t;
  if (t >= 3) {
    sw = std::min(sw, 2048);
    sh = std::min(sh, 2048);
  }
  if (s_gl.scratch_tex != 0 && (sw < s_gl.scratch_w || sh < s_gl.scratch_h)) {
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_gl.scratch_tex);
    at_TexImage2D(GL_RGBA8, sw, sh, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    s_gl.scratch_w = sw;
    s_gl.scratch_h = sh;
  }
  gl_leave_clean();
  const uint64_t t4 = phase_end();
  // Adopt the new scale and its pixel-centre shift.
  s_gl.out_scale = s_gl.hr_scale = t;
  s_gl.shift_hi = s_gl.shift_hr = gl_pixel_shift(t);
  const GLuint progs[3] = {s_gl.geo_prog, s_gl.tex_prog, s_gl.blit_prog};
  const int locs[3] = {s_gl.uGeoShift, s_gl.uTexShift, s_gl.uBlitShift};
  for (int i = 0; i < 3; ++i) {
    if (progs[i] == 0 || locs[i] < 0) continue;
    p_glUseProgram(progs[i]);
    p_glUniform1f(locs[i], s_gl.shift_hr);
  }
  p_glUseProgram(0);
  // The stencils and the presented pictures belonged to the old scale.
  s_gl.stencil_valid = 0;
  s_gl.stencil_stale = VramRect{0, 0, 1023, 511, 1};
  if (s_gl.mask_check != 0) rebuild_mask_stencils();
  // The pass backup and the generations' pictures were taken at the old
  // scale.
  gl_pass_backup_invalidate();
  pass_gen_clear_all();
  mark_present_dirty(0, 0, 1023, 511);
  stats_lock();
  GlDynresStats& st = s_dyn.stats;
  ++st.steps;
  st.last_from = s;
  st.last_to = t;
  st.last_ms = ms(t0, t4);
  st.prep_ms = ms(t0, t1);
  st.seed_ms = ms(t1, t2);
  st.rects_ms = ms(t2, t3);
  st.wide_ms = ms(t3, t4);
  st.rectangles = nrects;
  st.hr_reallocs += hr_reallocs;
  st.wide_reallocs += wide_reallocs;
  stats_unlock();
  if (timing_on())
    std::printf(
        "velkarion: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, rects back "
        "%.2f, wide %.2f)\n",
        s, t, ms(t0, t4), ms(t0, t1), ms(t1, t1b), ms(t1b, t2), ms(t2, t3), ms(t3, t4));
  return 1;
}

void dyn_init_after_ready(void) {
  dyn_reset();
  if (s_dyn.on == 0 || s_gl.ctx == nullptr || s_gl.hiw != 0 || s_gl.cpu_auth_dual != 0 || s_gl.hr_scale < 2) return;
  if (dyn_resources() != 0) {
    std::printf("velkarion: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling %dx)\n",
                s_gl.hr_scale, s_gl.hr_scale);
    s_gl.alloc_scale = s_gl.hr_scale;
  } else {
    std::printf("velkarion: GL dynamic resolution unavailable (step resources failed); the scale stays %dx\n",
                s_gl.hr_scale);
  }
}

void dyn_reset(void) {
  // The switch and the timing flag outlive a context; the rest belongs to it.
  const int on = s_dyn.on, timing = s_dyn.timing;
  stats_lock();
  s_dyn = DynState{};
  stats_unlock();
  s_dyn.on = on;
  s_dyn.timing = timing;
  s_gl.alloc_scale = 0;
}

int dyn_pending(void) { return s_dyn.pending; }

void dyn_take_pending(void) {
  if (s_dyn.pending == 0) return;
  const int n = s_dyn.pending;
  s_dyn.pending = 0;
  dyn_apply(n);
}

void dyn_ledger_add(int which, uint64_t ticks) {
  if (s_dyn.on == 0) return;
  switch (which) {
    case kDynLedgerIdle: s_dyn.ledger.idle_ticks += ticks; break;
    case kDynLedgerPass: s_dyn.ledger.pass_ticks += ticks; break;
    case kDynLedgerPresent:
      s_dyn.ledger.present_ticks += ticks;
      ++s_dyn.ledger.presents;
      break;
    case kDynLedgerSwap:
      s_dyn.ledger.swap_ticks += ticks;
      ++s_dyn.ledger.swaps;
      s_dyn.last_swap_ticks = ticks;
      break;
    default: break;
  }
}

int dyn_on(void) { return s_dyn.on; }
uint64_t dyn_last_swap_ticks(void) { return s_dyn.last_swap_ticks; }
void dyn_last_swap_clear(void) { s_dyn.last_swap_ticks = 0; }

extern "C" {

int gl_renderer_set_dynamic_resolution(bool on) {
  if (s_gl.ctx != nullptr) gl_rth_acquire("set_dynamic_resolution");
  s_dyn.on = on ? 1 : 0;
  if (!ready()) return s_dyn.on;
  if (on) {
    const bool have = s_dyn.tl_tex != 0 && s_dyn.tl_prog != 0 && s_dyn.seed_prog != 0 && s_dyn.rs_prog != 0;
    if (have || s_gl.hiw != 0 || s_gl.cpu_auth_dual != 0 || s_gl.hr_scale < 2) return s_gl.alloc_scale;
    if (dyn_resources() == 0) return 0;
    s_gl.alloc_scale = s_gl.hr_scale;
    return s_gl.alloc_scale;
  }
  if (s_gl.alloc_scale > 0) s_dyn.pending = s_gl.alloc_scale;
  return s_gl.alloc_scale;
}

int gl_renderer_dynamic_resolution_ceiling(void) { return ready() && s_dyn.on != 0 ? s_gl.alloc_scale : 0; }

int gl_renderer_request_internal_scale(int level) {
  if (s_gl.alloc_scale <= 0 || !ready()) return 0;
  const int n = std::clamp(level, 1, s_gl.alloc_scale);
  if (dyn_record_step(n) != 0) return 1;
  s_dyn.pending = n == s_gl.hr_scale ? 0 : n;
  return 1;
}

int gl_renderer_step_internal_scale_now(int level) {
  if (s_gl.alloc_scale <= 0 || !ready()) return 0;
  const int n = std::clamp(level, 1, s_gl.alloc_scale);
  if (dyn_record_step(n) != 0) return 1;
  s_dyn.pending = 0;
  return dyn_apply(n) != 0 && s_gl.hr_scale == n ? 1 : 0;
}

void gl_renderer_dynres_stats(GlDynresStats* out) {
  if (out == nullptr) return;
  stats_lock();
  *out = s_dyn.stats;
  stats_unlock();
  // While the render thread owns the context the main thread answers from
  // the recording side: the scale last recorded, and no step pending (steps
  // are recorded, not deferred).
  const bool recording = rth_main_recording() != 0;
  out->scale = recording ? s_rth.m_scale : (s_gl.raster_ok != 0 ? s_gl.hr_scale : 0);
  out->ceiling = gl_renderer_dynamic_resolution_ceiling();
  out->pending = recording ? 0 : s_dyn.pending;
}

void gl_renderer_host_ledger(uint64_t out[6]) {
  if (out == nullptr) return;
  const GlHostLedger& l = s_dyn.ledger;
  out[0] = l.idle_ticks;
  out[1] = l.pass_ticks;
  out[2] = l.present_ticks;
  out[3] = l.swap_ticks;
  out[4] = l.presents;
  out[5] = l.swaps;
}

}  // extern "C"
