// What fills the window beside the picture box (a bezel image, a pillarbox
// fill taken from the picture or from a background snapshot) and the held
// frame, a copy of the last picture shown again while the guest is paused.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "diag/gpu_timeline.h"
#include "diag/latency_ring.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_shaders.h"
#include "render/gl/gl_shaders.h"
#include "render/gl/gl_rth.h"

// Draws into the window area beside the picture box and replays a stored copy of the last picture.
// All of it shares the one static s_fill. present_side_mirror picks the fill by mode: strips cut
// straight from the picture, two flat bars, or a background that gl_renderer_bg_snapshot or
// gl_renderer_bg_from_rgba must have stored shortly before. The hold_capture functions fill the
// held texture, and gl_renderer_present_hold_last draws it and swaps. Framebuffer 0 is bound again
// after each offscreen step, so later draws reach the window.
static constexpr int kGlSiteFile = 13;

namespace {

struct Fill {
  GLuint bezel_tex = 0;
  // -1 means the environment has not been read yet; pillarbox_fill_mode replaces it on first use.
  int mode = -1;
  // Background snapshot.
  GLuint bgs_tex = 0, bgs_fbo = 0;
  int bgs_tw = 0, bgs_th = 0;
  // 0 is no background yet, 1 a copy from the VRAM framebuffer, 2 an upload of CPU pixels.
  int bgs_src = 0;
  uint32_t bgs_key = 0;
  // Counts mode 4 side draws since the last refresh. It is raised only while at most 999, so it
  // stops at 1000, which is also the "nothing stored" start value.
  int bgs_age = 1000;
  // Flat fill.
  GLuint sfill_prog = 0, sfill_tex = 0, sfill_fbo = 0;
  // sfill_failed stays set after a failed program build, so the build is not tried again on every
  // present.
  int sfill_h = 0, sfill_failed = 0;
  int uTex = -1, uUvRect = -1, uStrip = -1, uDv = -1;
  // Held frame.
  GLuint hold_tex = 0, hold_fbo = 0;
  int hold_tw = 0, hold_th = 0;
  // 0 is nothing held, 1 a copy of the whole window, 2 the picture alone, which still has to be
  // fitted to the window.
  int hold_kind = 0;
  int hold_force_4_3 = 0, hold_linear = 0;
};
Fill s_fill;

// Acts on the texture bound at the time. Only level 0 is ever uploaded here, so the minifying
// filter must be one without mipmaps, or the texture would be incomplete.
void clamp_linear_params(GLint filter) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// (Re)allocates an RGBA8 texture of w x h with its framebuffer. The texture
// is attached whenever it is reallocated and whenever the framebuffer is
// made, also for a texture that already had the size (one uploaded without
// a framebuffer).
void sized_target(GLuint* tex, GLuint* fbo, int* tw, int* th, int w, int h, GLint filter) {
  // The filter is set only when the texture is made; a later call with another filter does not
  // change it. Storage depends on the size test below, so a new texture needs *tw or *th to differ
  // from the request.
  if (*tex == 0) {
    at_GenTextures(1, tex);
    glBindTexture(GL_TEXTURE_2D, *tex);
    clamp_linear_params(filter);
  }
  bool attach = false;
  if (*fbo == 0) {
    at_GenFramebuffers(1, fbo);
    attach = true;
  }
  if (*tw != w || *th != h) {
    glBindTexture(GL_TEXTURE_2D, *tex);
    // Null pixels only reserve storage; the contents are undefined until the caller draws or blits
    // into it.
    at_TexImage2D(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    *tw = w;
    *th = h;
    attach = true;
  }
  if (attach) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
}

// Matching is exact and case-sensitive; an unset or unknown value gives 0, no fill.
int read_fill_mode(void) {
  const char* v = std::getenv("PSX_PILLARBOX_FILL");
  if (v == nullptr) return 0;
  if (std::strcmp(v, "mirror") == 0) return 1;
  if (std::strcmp(v, "flat") == 0) return 2;
  if (std::strcmp(v, "tile") == 0) return 3;
  if (std::strcmp(v, "bg") == 0) return 4;
  return 0;
}

// Renders the picture into a texture 2 texels wide and sh high, column 0 from a strip near the
// left edge and column 1 from one near the right, then stretches each column over its own bar.
void flat_fill(GLuint tex, int sx, int sy, int sw, int sh, float uw, float uh, int ox, int oy, int fw, int fh) {
  if (sh < 1 || s_fill.sfill_failed != 0) return;
  if (s_fill.sfill_prog == 0) {
    s_fill.sfill_prog = build_program_ex(kGlUvRectVs, kGlFlatFillFs, 0);
    if (s_fill.sfill_prog == 0) {
      s_fill.sfill_failed = 1;
      return;
    }
    s_fill.uTex = p_glGetUniformLocation(s_fill.sfill_prog, "u_tex");
    s_fill.uUvRect = p_glGetUniformLocation(s_fill.sfill_prog, "u_uv_rect");
    s_fill.uStrip = p_glGetUniformLocation(s_fill.sfill_prog, "u_strip");
    s_fill.uDv = p_glGetUniformLocation(s_fill.sfill_prog, "u_dv");
  }
  // The width is always 2, so only the height is remembered. Passing 0 while there is no texture
  // forces the first allocation.
  int tw = s_fill.sfill_tex != 0 ? 2 : 0;
  int th = s_fill.sfill_h;
  sized_target(&s_fill.sfill_tex, &s_fill.sfill_fbo, &tw, &th, 2, sh, GL_LINEAR);
  s_fill.sfill_h = th;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_fill.sfill_fbo);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  p_glUseProgram(s_fill.sfill_prog);
  if (s_fill.uTex >= 0) p_glUniform1i(s_fill.uTex, 0);
  if (s_fill.uDv >= 0) p_glUniform1f(s_fill.uDv, 1.f / uh);
  if (s_fill.uUvRect >= 0)
    p_glUniform4f(s_fill.uUvRect, 0.f, static_cast<float>(sy) / uh, 0.f, static_cast<float>(sy + sh) / uh);
  // Inset and strip width scale from a 320-wide picture. With sx 0 and sw 640, a is 4 and b is 48,
  // so the strips span 4 to 52 on the left and 588 to 636 on the right.
  const float a = 2.f * static_cast<float>(sw) / 320.f;
  const float b = 24.f * static_cast<float>(sw) / 320.f;
  const float fsx = static_cast<float>(sx), fsw = static_cast<float>(sw);
  p_glBindVertexArray(s_gl.present_vao);
  // The one-pixel viewport selects the column being written, so u_strip has to be set anew before
  // each of the two draws.
  glViewport(0, 0, 1, sh);
  if (s_fill.uStrip >= 0) p_glUniform2f(s_fill.uStrip, (fsx + a) / uw, (fsx + a + b) / uw);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glViewport(1, 0, 1, sh);
  if (s_fill.uStrip >= 0) p_glUniform2f(s_fill.uStrip, (fsx + fsw - a - b) / uw, (fsx + fsw - a) / uw);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  const float fsh = static_cast<float>(sh);
  present_target_quad(s_fill.sfill_tex, 0.f, 0.f, 1.f, fsh, 1, 2.f, fsh, 0, oy, ox, fh, 0, 1, 1);
  present_target_quad(s_fill.sfill_tex, 1.f, 0.f, 1.f, fsh, 1, 2.f, fsh, fw + ox, oy, ox, fh, 0, 1, 1);
}

}  // namespace

int pillarbox_fill_mode(void) {
  if (s_fill.mode < 0) s_fill.mode = read_fill_mode();
  return s_fill.mode;
}
// For when the environment variable has changed: the next pillarbox_fill_mode call reads it again.
void pillarbox_fill_mode_reread(void) { s_fill.mode = -1; }

// Covers the whole window with blending off, so the picture box has to be drawn after it.
void present_bezel(int W, int H, int bx, int by, int bw, int bh) {
  if (s_fill.bezel_tex == 0 || W <= 0 || H <= 0 || s_gl.present_prog == 0) return;
  if (bx < 1 && by < 1 && bw >= W && bh >= H) return;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glViewport(0, 0, W, H);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_fill.bezel_tex);
  p_glUseProgram(s_gl.present_prog);
  present_prog_plain();
  p_glBindVertexArray(s_gl.present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
}

// ox is both the left edge of the picture box and the width of each bar; the right bar is taken to
// be equally wide. At least 32 source columns are required, which keeps ws at 1 or more even in
// tile mode (10 * 32 / 320 = 1).
void present_side_mirror(GLuint tex, int sx, int sy, int sw, int sh, int linear, float units_w, float units_h, int ox,
                         int oy, int fw, int fh, int S) {
  const int mode = pillarbox_fill_mode();
  if (fw < 1 || sw < 32 || ox <= 0 || mode == 0) return;
  if (mode == 4) {
    if (s_fill.bgs_age > 999) return;
    // Tested before the increment, so ages 0 to 3 are drawn: one refresh lasts for four side
    // draws.
    const bool stale = s_fill.bgs_age > 3;
    ++s_fill.bgs_age;
    if (s_fill.bgs_tex == 0 || stale) return;
    const float tw = static_cast<float>(s_fill.bgs_tw), th = static_cast<float>(s_fill.bgs_th);
    // present_target_quad takes the flip from shared state, so it must go back to 0 or later quads
    // would be mirrored too.
    s_pres.ptq_hflip = 1;
    // Full-size flipped copies sit one box width to either side and the window edge cuts them off.
    // With fw 1440 and ox 240 they start at -1200 and 1680, leaving 240 columns of each visible.
    present_target_quad(s_fill.bgs_tex, 0.f, 0.f, tw, th, linear, tw, th, ox - fw, oy, fw, fh, 1, 1, 1);
    present_target_quad(s_fill.bgs_tex, 0.f, 0.f, tw, th, linear, tw, th, ox + fw, oy, fw, fh, 1, 1, 1);
    s_pres.ptq_hflip = 0;
    return;
  }
  if (mode == 2) {
    flat_fill(tex, sx, sy, sw, sh, units_w, units_h, ox, oy, fw, fh);
    return;
  }
  const int k = mode == 1 ? 48 : 10;
  const int ws = k * sw / 320;
  // Scales the strip by the same ratio as the picture. In mirror mode with sw 320 and fw 1440, ws
  // is 48 and wd is 216.
  const int wd = static_cast<int>(static_cast<float>(ws) * static_cast<float>(fw) / static_cast<float>(sw) + 0.5f);
  // A zero width would never move x, and the loops below would not end.
  if (wd < 1) return;
  const float fsy = static_cast<float>(sy), fws = static_cast<float>(ws), fsh = static_cast<float>(sh);
  int n = 0;
  int x = ox;
  // Works outward from the picture until the window edge is passed. With ox 240 and wd 216, strips
  // land at 24 and -192. Mirror mode flips every other one, starting with the first, so
  // neighbouring edges match; tile mode flips none.
  do {
    x -= wd;
    s_pres.ptq_hflip = (mode == 1 && n % 2 == 0) ? 1 : 0;
    present_target_quad(tex, static_cast<float>(sx), fsy, fws, fsh, linear, units_w, units_h, x, oy, wd, fh, 1, 1, S);
    ++n;
  } while (x > 0);
  n = 0;
  x = fw + ox;
  do {
    s_pres.ptq_hflip = (mode == 1 && n % 2 == 0) ? 1 : 0;
    present_target_quad(tex, static_cast<float>(sx + sw - ws), fsy, fws, fsh, linear, units_w, units_h, x, oy, wd, fh,
                        1, 1, S);
    ++n;
    x += wd;
  } while (x < fw + 2 * ox);
  s_pres.ptq_hflip = 0;
}

void hold_ensure_tex(int w, int h) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  sized_target(&s_fill.hold_tex, &s_fill.hold_fbo, &s_fill.hold_tw, &s_fill.hold_th, w, h, GL_NEAREST);
}

// The texture stays allocated for the next capture; kind 0 alone makes
// gl_renderer_present_hold_last refuse.
void hold_drop(void) { s_fill.hold_kind = 0; }

// Must run before the swap, since the back buffer is undefined afterwards. An early return leaves
// the previous held frame in place.
void hold_capture_drawable(void) {
  if (s_gl.ctx == nullptr) return;
  int W = 0, H = 0;
  present_window_size(&W, &H);
  if (W <= 0 || H <= 0) return;
  hold_ensure_tex(W, H);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_fill.hold_fbo);
  // A blit obeys the scissor test, so a leftover scissor box would cut the copy.
  glDisable(GL_SCISSOR_TEST);
  p_glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  s_fill.hold_kind = 1;
  s_fill.hold_force_4_3 = 0;
  s_fill.hold_linear = 0;
}

// The rectangle is in unscaled units, while the framebuffer is out_scale times larger.
void hold_capture_native_fbo(GLuint fbo, int sx, int sy, int w, int h, int force_4_3, int linear) {
  if (w <= 0 || h <= 0 || fbo == 0 || s_gl.ctx == nullptr) return;
  const int S = std::max(s_gl.out_scale, 1);
  int tw = w * S, th = h * S;
  if (s_gl.hiw != 0) {
    int W = 0, H = 0, ox = 0, oy = 0, fw = 0, fh = 0;
    present_window_size(&W, &H);
    present_fit(W, H, force_4_3, s_pres.aspect_num, s_pres.aspect_den, &ox, &oy, &fw, &fh);
    // Stores the on-screen size when that has fewer pixels: 640x480 at scale 4 is 2560x1920, so a
    // 1440x1080 box is kept instead. The products are 64-bit so they cannot overflow.
    if (fw > 0 && fh > 0 && static_cast<int64_t>(fw) * fh < static_cast<int64_t>(tw) * th) {
      tw = fw;
      th = fh;
    }
  }
  hold_ensure_tex(tw, th);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_fill.hold_fbo);
  glDisable(GL_SCISSOR_TEST);
  // Linear filtering matters only when the blit resizes; a 1:1 copy stays nearest and exact.
  const bool differ = tw != w * S || th != h * S;
  p_glBlitFramebuffer(sx * S, sy * S, (sx + w) * S, (sy + h) * S, 0, 0, tw, th, GL_COLOR_BUFFER_BIT,
                      (linear != 0 && differ) ? GL_LINEAR : GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  s_fill.hold_kind = 2;
  s_fill.hold_force_4_3 = force_4_3;
  s_fill.hold_linear = linear;
}

// Forgets all names and sizes without issuing deletes, so the next use creates the objects anew.
// The fill mode is kept because it comes from the environment, not from GL.
void gl_present_fill_release(void) {
  const int mode = s_fill.mode;
  s_fill = Fill{};
  s_fill.mode = mode;
}

extern "C" {

// Null or empty input removes the bezel and counts as success. The old image is dropped first, so
// a return of 0 also leaves no bezel.
int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h) {
  gl_rth_acquire("set_bezel");
  if (s_fill.bezel_tex != 0 && s_gl.ctx != nullptr) at_DeleteTextures(1, &s_fill.bezel_tex);
  s_fill.bezel_tex = 0;
  if (rgba == nullptr || w <= 0 || h <= 0) return 1;
  if (s_gl.ctx == nullptr || s_gl.raster_ok == 0) return 0;
  at_GenTextures(1, &s_fill.bezel_tex);
  if (s_fill.bezel_tex == 0) return 0;
  glBindTexture(GL_TEXTURE_2D, s_fill.bezel_tex);
  clamp_linear_params(GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  at_TexImage2D(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return 1;
}

int gl_renderer_has_bezel(void) { return s_fill.bezel_tex != 0 ? 1 : 0; }

}  // extern "C"

int gl_renderer_pillarbox_bg_mode(void) { return pillarbox_fill_mode() == 4 ? 1 : 0; }

void gl_renderer_bg_snapshot(int x, int y, int w, int h) {
  gl_rth_acquire("bg_snapshot");
  if (w < 16 || h < 16 || s_gl.ctx == nullptr || s_gl.raster_ok == 0 || s_gl.hiw != 0 || s_gl.hr_fbo == 0) return;
  // Queued drawing and CPU uploads must reach the framebuffer first, or the blit would copy a
  // picture without them.
  GL_FLUSH_FLAT();
  GL_FLUSH_TEX();
  if (s_gl.fb_n > 0) GL_FLUSH_FLAT();
  flush_cpu_upload();
  const int S = std::max(s_gl.out_scale, 1);
  sized_target(&s_fill.bgs_tex, &s_fill.bgs_fbo, &s_fill.bgs_tw, &s_fill.bgs_th, w * S, h * S, GL_LINEAR);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.hr_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_fill.bgs_fbo);
  glDisable(GL_SCISSOR_TEST);
  p_glBlitFramebuffer(S * x, S * y, S * (x + w), S * (y + h), 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  s_fill.bgs_age = 0;
  // Also defeats the same-key shortcut in gl_renderer_bg_from_rgba, whose pixels this copy has
  // just replaced.
  s_fill.bgs_src = 1;
}

// Only a VRAM copy counts, not a CPU upload; the age limit matches the four draws
// present_side_mirror allows.
int gl_renderer_bg_rect_fresh(void) { return (s_fill.bgs_src == 1 && s_fill.bgs_age < 4) ? 1 : 0; }

void gl_renderer_bg_from_rgba(const uint32_t* rgba, int w, int h, uint32_t key) {
  // The same picture as the one uploaded last only renews it; the context
  // is borrowed only for an upload.
  if (s_fill.bgs_src == 2 && s_fill.bgs_key == key && s_fill.bgs_tw == w && s_fill.bgs_th == h) {
    s_fill.bgs_age = 0;
    return;
  }
  gl_rth_acquire("bg_from_rgba");
  if (w <= 0 || h <= 0 || rgba == nullptr || s_gl.ctx == nullptr || s_gl.raster_ok == 0) return;
  if (s_fill.bgs_tex == 0) {
    at_GenTextures(1, &s_fill.bgs_tex);
    glBindTexture(GL_TEXTURE_2D, s_fill.bgs_tex);
    clamp_linear_params(GL_LINEAR);
  }
  glBindTexture(GL_TEXTURE_2D, s_fill.bgs_tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  at_TexImage2D(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  // A snapshot may have made this framebuffer earlier; sized_target would not attach again for an
  // equal size, so the link is renewed here.
  if (s_fill.bgs_fbo != 0) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_fill.bgs_fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_fill.bgs_tex, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  s_fill.bgs_tw = w;
  s_fill.bgs_th = h;
  s_fill.bgs_key = key;
  s_fill.bgs_src = 2;
  s_fill.bgs_age = 0;
}

// Returns 0 without swapping when nothing is held or there is no window to draw to, and 1 once the
// picture was shown.
extern "C" int gl_renderer_present_hold_last(void) {
  gl_rth_acquire("present_hold_last");
  if (s_gl.ctx == nullptr || s_gl.win == nullptr || s_fill.hold_kind == 0 || s_fill.hold_tex == 0) return 0;
  int W = 0, H = 0;
  present_window_size(&W, &H);
  if (W <= 0 || H <= 0) return 0;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, W, H);
  glClearColor(0.f, 0.f, 0.f, 1.f);
  glClear(GL_COLOR_BUFFER_BIT);
  const int tw = s_fill.hold_tw, th = s_fill.hold_th;
  const float ftw = static_cast<float>(tw), fth = static_cast<float>(th);
  if (s_fill.hold_kind == 1) {
    // The window copy keeps its own aspect.
    const int64_t a = static_cast<int64_t>(tw) * H, b = static_cast<int64_t>(th) * W;
    int vx = 0, vy = 0, vw = W, vh = H;
    if (a < b) {
      vw = std::max<int>(1, static_cast<int>(a / th));
      vx = (W - vw) / 2;
    } else if (a > b) {
      vh = std::max<int>(1, static_cast<int>(static_cast<int64_t>(W) * th / tw));
      vy = (H - vh) / 2;
    }
    present_target_quad(s_fill.hold_tex, 0.f, 0.f, ftw, fth, 0, ftw, fth, vx, vy, vw, vh, 0, 0, 1);
  } else {
    int ox = 0, oy = 0, fw = 0, fh = 0;
    // The box is worked out from the present window size, so a resize since the capture is
    // honoured.
    present_fit(W, H, s_fill.hold_force_4_3, s_pres.aspect_num, s_pres.aspect_den, &ox, &oy, &fw, &fh);
    present_target_quad(s_fill.hold_tex, 0.f, 0.f, ftw, fth, s_fill.hold_linear, ftw, fth, ox, oy, fw, fh, 1, 1, 1);
    // Turns the held picture into a window copy, so the next repeat takes the branch above. It has
    // to come after the draw and before the swap.
    hold_capture_drawable();
  }
  gpu_timeline_note(6, 4, 0);
  latency_ring_mark(2);
  gl_swap_with_osd();
  latency_ring_mark(3);
  ++s_pres.probe_swap;
  return 1;
}
