// The picture settings of the OpenGL presentation (aspect, gamma,
// scanlines, CRT look, FMV filter and chroma smoothing, post-AA) and the
// post-AA pass over the drawn picture.
#include <algorithm>
#include <cmath>

#include "render/gl/gl_present.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_shaders.h"
#include "render/gl/gl_shaders.h"
#include "render/gl/gl_rth.h"

namespace {

struct PostAa {
  GLuint prog = 0, tex = 0;
  int tw = 0, th = 0;
  int failed = 0;
  int uTex = -1, uRcp = -1, uUvRect = -1, uQuality = -1;
};
PostAa s_paa;

float clamp01(float v) {
  if (!(v >= 0.f)) return 0.f;  // also not-a-number
  return v > 1.f ? 1.f : v;
}

}  // namespace

void paa_run(int vx, int vy, int vw, int vh) {
  if (s_pres.post_aa == 0 || s_gl.ctx == nullptr || s_paa.failed != 0) return;
  int W = 0, H = 0;
  present_window_size(&W, &H);
  const int x0 = std::max(vx, 0);
  int w = vw + std::min(vx, 0);
  if (x0 + w > W) w = W - x0;
  const int y0 = std::max(vy, 0);
  int h = vh + std::min(vy, 0);
  if (y0 + h > H) h = H - y0;
  if (w <= 2 || h <= 2) return;
  if (s_paa.prog == 0) {
    s_paa.prog = build_program_ex(kGlUvRectVs, kGlPostAaFs, 0);
    if (s_paa.prog == 0) {
      s_paa.failed = 1;
      return;
    }
    s_paa.uTex = p_glGetUniformLocation(s_paa.prog, "u_tex");
    s_paa.uRcp = p_glGetUniformLocation(s_paa.prog, "u_rcp");
    s_paa.uUvRect = p_glGetUniformLocation(s_paa.prog, "u_uv_rect");
    s_paa.uQuality = p_glGetUniformLocation(s_paa.prog, "u_quality");
  }
  p_glActiveTexture(GL_TEXTURE0);
  if (s_paa.tex == 0) {
    make_clamped_texture(&s_paa.tex);
  }
  glBindTexture(GL_TEXTURE_2D, s_paa.tex);
  if (s_paa.tw != w || s_paa.th != h) {
    at_TexImage2D(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    s_paa.tw = w;
    s_paa.th = h;
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x0, y0, w, h);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glViewport(x0, y0, w, h);
  p_glUseProgram(s_paa.prog);
  if (s_paa.uTex >= 0) p_glUniform1i(s_paa.uTex, 0);
  if (s_paa.uRcp >= 0) p_glUniform2f(s_paa.uRcp, 1.f / static_cast<float>(w), 1.f / static_cast<float>(h));
  if (s_paa.uQuality >= 0) p_glUniform1i(s_paa.uQuality, s_pres.post_aa == 2 ? 1 : 0);
  // The copy is stored bottom row first.
  if (s_paa.uUvRect >= 0) p_glUniform4f(s_paa.uUvRect, 0.f, 1.f, 1.f, 0.f);
  p_glBindVertexArray(s_gl.present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  ++s_pres.paa_passes;
}

void gl_present_settings_release(void) { s_paa = PostAa{}; }

extern "C" {

void gl_renderer_set_post_aa(int mode) {
  gl_rth_acquire("post_aa");
  s_pres.post_aa = (mode >= 0 && mode <= 2) ? mode : 0;
}
int gl_renderer_post_aa(void) {
  gl_rth_acquire("post_aa");
  return s_pres.post_aa;
}
uint64_t gl_renderer_post_aa_passes(void) {
  gl_rth_acquire("post_aa_stats");
  return s_pres.paa_passes;
}
double gl_renderer_post_aa_gpu_us(void) { return 0.0; }

void gl_renderer_set_fmv_chroma_smoothing(int on) {
  gl_rth_acquire("fmv_chroma");
  s_pres.fmv_chroma = on != 0 ? 1 : 0;
}
int gl_renderer_fmv_chroma_smoothing(void) { return s_pres.fmv_chroma; }
uint64_t gl_renderer_fmv_chroma_frames(void) {
  gl_rth_acquire("fmv_chroma_stats");
  return s_pres.fmv_chroma_frames;
}

void gl_renderer_set_fmv_filter(int filter) {
  gl_rth_acquire("set_fmv_filter");
  if (filter >= 0 && filter <= 3) s_pres.fmv_filter = filter;
}

void gl_renderer_set_display_aspect(int num, int den) {
  gl_rth_acquire("set_display_aspect");
  if (num > 0 && den > 0) {
    s_pres.aspect_num = num;
    s_pres.aspect_den = den;
  } else {
    s_pres.aspect_num = 4;
    s_pres.aspect_den = 3;
  }
}

void gl_renderer_set_scanlines(int on, float strength) {
  gl_rth_acquire("set_scanlines");
  s_pres.scanline_on = on != 0 ? 1 : 0;
  s_pres.scanline_strength = clamp01(strength);
}

int gl_renderer_get_scanlines(float* strength) {
  if (strength != nullptr) *strength = s_pres.scanline_strength;
  return s_pres.scanline_on;
}

void gl_renderer_set_crt(int on, float mask, float bloom) {
  gl_rth_acquire("set_crt");
  s_pres.crt_on = on != 0 ? 1 : 0;
  s_pres.crt_mask = clamp01(mask);
  s_pres.crt_bloom = clamp01(bloom);
}

void gl_renderer_set_post_gamma(float gamma) {
  gl_rth_acquire("set_post_gamma");
  float g = std::isfinite(gamma) ? gamma : 1.0f;
  g = std::clamp(g, 0.5f, 3.0f);
  if (std::fabs(g - 1.0f) <= 0.005f) g = 1.0f;
  if (g == s_pres.gamma) return;
  s_pres.gamma = g;
  // Every picture shown so far used the old curve.
  present_force(2);
}

float gl_renderer_get_post_gamma(void) { return s_pres.gamma; }

}  // extern "C"
