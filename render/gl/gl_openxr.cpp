// The OpenXR wrapper of the OpenGL renderer. The headset connection lives in
// the host's OpenXR layer, reached through the table the host installs; here
// are the refusals around its calls (never while a render-pass transaction
// or an XR frame is open), the native surface settings, and the callbacks
// that copy a stereo eye or the window picture into a swapchain texture,
// blitting when the formats allow and drawing with a small colour program
// otherwise.
#include <cmath>
#include <cstdio>

#include "support/frame_count.h"
#include "render/gl/gl_hd_textures.h"
#include "render/gl/gl_openxr.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_stereo.h"

namespace {

// State kept between calls: the native surface settings, the last presented rectangle and the GL
// objects that are built on first use and dropped by gl_openxr_release.
struct XrState {
  int native_enabled = 0, native_pending = 0;
  double native_distance = 0, native_width = 0, native_units = 0;
  // x, y, width and height of the last noted present; it gives the quad its shape and the native
  // copy its source area.
  int native_rect[4] = {0, 0, 0, 0};
  // Serial of the stereo pair that was current at begin, 0 when none was valid; the end call
  // compares against it to tell whether a new pair has arrived.
  uint64_t begin_pair = 0;
  GLuint color_prog = 0;
  GLuint native_tex = 0;
  int u_tex = -1, u_linear = -1, u_gamma = -1, u_uv_rect = -1;
};
XrState s_xr;

// No headset: nothing to report, no frame, no layer, no session.
void none_stats(PsxOpenXrStats* out) { *out = PsxOpenXrStats{}; }
int none_begin(uint32_t, uint32_t, double) { return 0; }
int none_quad(double, double, double) { return 0; }
int none_end(PsxOpenXrCopyFn) { return 0; }
void none_pair_metadata(uint64_t, uint64_t) {}
void none_native_metadata(uint64_t) {}
int none_session_active(void) { return 0; }
int none_enable(int) { return 0; }
int none_recenter(void) { return 0; }
int none_view(int, PsxOpenXrEye*) { return 0; }
int none_input(PsxOpenXrInput*) { return 0; }
int none_hands(PsxOpenXrHands*) { return 0; }
void none_shutdown(void) {}

// Not null at any time, because installing null selects the empty table; callers therefore use it
// unchecked.
const GlOpenXrHost* s_host = &kGlOpenXrHostNone;
// A test's layer in front of the host's (null: none).
const GlOpenXrLayer* s_test_layer = nullptr;

// A test layer replaces only the frame calls (stats, begin, quad, end, metadata). Session, enable,
// recenter, view, input and hands still go to the installed host.
const GlOpenXrLayer* layer(void) { return s_test_layer != nullptr ? s_test_layer : &s_host->layer; }

constexpr GLenum kSrgb8Alpha8 = 0x8C43;

// Makes one oversized triangle from gl_VertexID, without vertex data: p is (0,0), (2,0), (0,2), so
// the corners land at (-1,-1), (3,-1), (-1,3) and cover the whole viewport.
const char* const kColorVs = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
  v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
}
)";

const char* const kColorFs = R"(#version 330 core
uniform sampler2D u_tex;
uniform int u_linear;
uniform float u_gamma;
in vec2 v_uv;
out vec4 o_color;
void main() {
  vec4 c = texture(u_tex, v_uv);
  vec3 rgb = c.rgb;
  if (u_gamma != 1.0) rgb = pow(max(rgb, vec3(0.0)), vec3(1.0 / u_gamma));
  if (u_linear != 0)
    rgb = mix(pow((rgb + 0.055) / 1.055, vec3(2.4)), rgb / 12.92, lessThanEqual(rgb, vec3(0.04045)));
  o_color = vec4(rgb, c.a);
}
)";

PsxOpenXrStats read_stats(void) {
  // Zeroed first, so fields a layer does not fill read as 0.
  PsxOpenXrStats st{};
  layer()->stats(&st);
  return st;
}

bool xr_frame_open(void) { return read_stats().frame_open != 0; }

// Comes first in every psx_mod_openxr entry, before pass, stereo or native state is read; new
// entries need the same order.
void guard(const char* reason) { gl_renderer_render_thread_sync(reason); }

// GL state a copy callback changes and puts back.
struct CopySave {
  GLboolean scissor, srgb;
  // read_buf is filled and put back by openxr_copy_native alone; copy_save leaves it 0 and
  // copy_restore ignores it.
  GLint read_fb, draw_fb, read_buf;
};

CopySave copy_save(void) {
  CopySave s{};
  s.scissor = glIsEnabled(GL_SCISSOR_TEST);
  s.srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.read_fb);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.draw_fb);
  return s;
}

void copy_restore(const CopySave& s) {
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(s.read_fb));
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(s.draw_fb));
  if (s.scissor) glEnable(GL_SCISSOR_TEST); else glDisable(GL_SCISSOR_TEST);
  if (s.srgb) glEnable(GL_FRAMEBUFFER_SRGB); else glDisable(GL_FRAMEBUFFER_SRGB);
}

// A draw framebuffer over the target texture; 0 when it is not complete.
GLuint target_fbo(GLuint target) {
  GLuint fbo = 0;
  at_GenFramebuffers(1, &fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  if (p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    at_DeleteFramebuffers(1, &fbo);
    return 0;
  }
  // Left bound for drawing and owned by the caller, who deletes it after the copy. A failed call
  // leaves framebuffer 0 bound instead, so the caller has to run copy_restore in both cases.
  return fbo;
}

bool finite_all(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

// The native surface's quad layer: its distance and width, and the height
// that keeps the presented picture's shape (0 before a picture was shown).
int native_quad(void) {
  const int w = s_xr.native_rect[2], h = s_xr.native_rect[3];
  // A 640x480 picture on a surface 2.0 wide gives a height of 1.5.
  const double height = w > 0 && h > 0 ? s_xr.native_width * double(h) / double(w) : 0.0;
  return layer()->quad(s_xr.native_distance, s_xr.native_width, height);
}

}  // namespace

// The entries are positional and must follow the field order of GlOpenXrHost, with the six layer
// calls first.
const GlOpenXrHost kGlOpenXrHostNone = {
    {none_stats, none_begin, none_quad, none_end, none_pair_metadata, none_native_metadata},
    none_session_active,
    none_enable,
    none_recenter,
    none_view,
    none_input,
    none_hands,
    none_shutdown,
};

void gl_openxr_set_layer(const GlOpenXrLayer* test_layer) { s_test_layer = test_layer; }

// Only the pointer is kept, so the table must stay alive until another one is installed.
void gl_openxr_install_host(const GlOpenXrHost* host) { s_host = host != nullptr ? host : &kGlOpenXrHostNone; }

const GlOpenXrHost* gl_openxr_host(void) { return s_host; }

int gl_openxr_session_active(void) { return s_host->session_active(); }

void gl_openxr_note_present(int path, int x, int y, int w, int h) {
  if (path >= 4) return;
  s_xr.native_rect[0] = x;
  s_xr.native_rect[1] = y;
  s_xr.native_rect[2] = w;
  s_xr.native_rect[3] = h;
  // The rectangle above is stored even while the native surface is off, so the picture's shape is
  // already known when it is switched on; only the pending mark depends on the setting.
  if (s_xr.native_enabled != 0) s_xr.native_pending = 1;
}

int gl_openxr_native_enabled(void) { return s_xr.native_enabled; }
int gl_openxr_native_pending(void) { return s_xr.native_pending; }

void gl_openxr_release(void) {
  s_xr.native_enabled = 0;
  s_xr.native_pending = 0;
  if (s_gl.ctx != nullptr) {
    if (s_xr.color_prog != 0 && p_glDeleteProgram != nullptr) p_glDeleteProgram(s_xr.color_prog);
    if (s_xr.native_tex != 0) at_DeleteTextures(1, &s_xr.native_tex);
  }
  // The names are cleared even without a context, so the next draw or copy builds new objects
  // instead of using names from a lost context.
  s_xr.color_prog = 0;
  s_xr.native_tex = 0;
}

void gl_openxr_native_submit(void) {
  // During a render pass the pending mark stays set, so a later call can still submit the picture.
  if (s_xr.native_enabled == 0 || s_xr.native_pending == 0 || s_pass.active != 0) return;
  // Cleared before the rectangle is checked: a picture that does not fit the window is dropped,
  // not tried again on each call.
  s_xr.native_pending = 0;
  const int x = s_xr.native_rect[0], y = s_xr.native_rect[1], w = s_xr.native_rect[2], h = s_xr.native_rect[3];
  int W = 0, H = 0;
  present_window_size(&W, &H);
  // The sums are widened to 64 bits so that a large x + w cannot overflow int. A rectangle that
  // ends exactly at the window's edge passes.
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || int64_t(x) + w > W || int64_t(y) + h > H) return;
  const GlOpenXrLayer* xr = layer();
  xr->begin(512, 240, s_xr.native_units);
  const int quad = native_quad();
  if (quad != 0) xr->native_metadata(frame_count());
  // Reached also when the quad was refused, then without a copy callback, so the begin above has
  // its matching end.
  xr->end(quad != 0 ? openxr_copy_native : nullptr);
}

extern "C" {

int psx_mod_openxr_enable(int enable) {
  guard("openxr_enable");
  if (s_pass.active != 0 || xr_frame_open()) return 0;
  return s_host->enable(enable);
}

double psx_mod_openxr_recenter(void) {
  guard("openxr_recenter");
  return double(s_host->recenter());
}

int psx_mod_openxr_quad(void) {
  guard("openxr_quad");
  if (s_pass.active != 0) return 0;
  return native_quad();
}

int psx_mod_openxr_native_surface(double distance, double width, double units) {
  guard("openxr_native_surface");
  if (!finite_all(distance, width, units) || s_pass.active != 0 || xr_frame_open()) return 0;
  // Applies to switching off as well: without compiled support no setting changes.
  if (read_stats().compiled == 0) return 0;
  // Distance 0 switches the surface off, and width and units then need only be finite. Otherwise
  // all three must be in range: distance 2, width 3, units 100 is accepted, while distance 0.1
  // returns 0 and keeps the former settings.
  if (distance != 0.0 &&
      !(units >= 1.0 && units <= 65536.0 && width > 0.0 && width <= 10.0 && distance >= 0.25 && distance <= 20.0))
    return 0;
  s_xr.native_enabled = distance != 0.0 ? 1 : 0;
  // A picture noted under the old settings is not submitted; the next noted present sets the mark
  // again.
  s_xr.native_pending = 0;
  s_xr.native_distance = distance;
  s_xr.native_width = width;
  s_xr.native_units = units;
  return 1;
}

int psx_mod_openxr_begin(uint32_t width, uint32_t height, double value) {
  guard("openxr_begin");
  // The native surface runs its own begin and end on the same layer, so a stereo frame is refused
  // while it is enabled.
  if (s_xr.native_enabled != 0 || s_pass.active != 0 || pass_code_stereo() != 0) return 0;
  if (width < 1 || width > 1024 || height < 1 || height > 512) return 0;
  s_xr.begin_pair = s_stereo.valid != 0 ? s_stereo.pair[s_stereo.current].serial : 0;
  return layer()->begin(width, height, value);
}

int psx_mod_openxr_view(int eye, PsxOpenXrEye* out) {
  guard("openxr_view");
  return s_host->view(eye, out);
}

int psx_mod_openxr_input(PsxOpenXrInput* rec) {
  guard("openxr_input");
  if (s_pass.active != 0) return 0;
  return s_host->input(rec);
}

int psx_mod_openxr_hands(PsxOpenXrHands* rec) {
  guard("openxr_hands");
  return s_host->hands(rec);
}

int psx_mod_openxr_end(int submit) {
  guard("openxr_end");
  const GlStereoPair& p = s_stereo.pair[s_stereo.current];
  // Metadata goes out only for a pair that arrived after begin; an unchanged serial means the
  // current pair is the old one.
  if (submit != 0 && s_stereo.valid != 0 && s_pass.active == 0 && p.serial != s_xr.begin_pair)
    layer()->pair_metadata(p.serial, p.guest_cycle);
  // Called whatever `submit` says, since that argument only governs the metadata above.
  return layer()->end(openxr_copy_eye);
}

// Draws into the draw framebuffer bound by the caller, who must already have switched off the
// scissor test and GL_FRAMEBUFFER_SRGB. The program is built on first use; after a failed build it
// stays 0 and the next call tries again.
int openxr_color_draw(uint32_t source, int width, int height, int flip, int linearise, float gamma) {
  if (s_xr.color_prog == 0) {
    s_xr.color_prog = build_program_ex(kColorVs, kColorFs, 0);
    if (s_xr.color_prog != 0) {
      s_xr.u_tex = p_glGetUniformLocation(s_xr.color_prog, "u_tex");
      s_xr.u_linear = p_glGetUniformLocation(s_xr.color_prog, "u_linear");
      s_xr.u_gamma = p_glGetUniformLocation(s_xr.color_prog, "u_gamma");
      s_xr.u_uv_rect = p_glGetUniformLocation(s_xr.color_prog, "u_uv_rect");
    }
  }
  if (s_xr.color_prog == 0 || s_gl.present_vao == 0) return 0;
  GLint prog = 0, vao = 0, viewport[4] = {0, 0, 0, 0}, unit = 0, tex0 = 0, min_f = 0, mag_f = 0;
  GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  // Texture bindings belong to a unit, so unit 0 is selected before its binding is read. The
  // restore runs the other way round: first the binding on unit 0, then the caller's active unit.
  p_glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex0);
  glBindTexture(GL_TEXTURE_2D, source);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_f);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_f);
  // Filters are stored in the source texture itself, so its other users would see linear filtering
  // if they were not put back.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glViewport(0, 0, width, height);
  p_glUseProgram(s_xr.color_prog);
  p_glUniform1i(s_xr.u_tex, 0);
  p_glUniform1i(s_xr.u_linear, linearise != 0 ? 1 : 0);
  p_glUniform1f(s_xr.u_gamma, gamma);
  // The shader takes v from 1 - p.y, so without flip v is 0 at the bottom and the picture keeps
  // its GL orientation; with flip v is 1 at the bottom and it is turned upside down.
  p_glUniform4f(s_xr.u_uv_rect, 0.f, flip != 0 ? 0.f : 1.f, 1.f, flip != 0 ? 1.f : 0.f);
  p_glBindVertexArray(s_gl.present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // Everything saved goes back.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_f);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_f);
  glBindTexture(GL_TEXTURE_2D, GLuint(tex0));
  p_glActiveTexture(GLenum(unit));
  p_glBindVertexArray(GLuint(vao));
  p_glUseProgram(GLuint(prog));
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  glColorMask(mask[0], mask[1], mask[2], mask[3]);
  return 1;
}

int openxr_copy_eye(int eye, uint32_t target, int width, int height) {
  if (eye < 0 || eye > 1 || s_stereo.valid == 0) return 0;
  const GlStereoPair& p = s_stereo.pair[s_stereo.current];
  // Binding framebuffer 0 would read the window instead of an eye.
  if (p.eye_fbo[eye] == 0) return 0;
  const CopySave saved = copy_save();
  const PsxOpenXrStats st = read_stats();
  int result = 0;
  const GLuint fbo = target_fbo(target);
  if (fbo != 0) {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, p.eye_fbo[eye]);
    // A blit cannot apply gamma, so it serves only gamma 1 with an sRGB swapchain; every other
    // case is drawn.
    if (st.swapchain_format == int64_t(kSrgb8Alpha8) && s_pres.gamma == 1.0f) {
      // The source rows run from eye_h down to 0, which flips the picture just as flip 1 does in
      // the drawn path.
      at_BlitFramebuffer(0, p.eye_h[eye], p.eye_w[eye], 0, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
      result = 1;
    } else {
      // With GL_FRAMEBUFFER_SRGB off the shader's output is stored unconverted: an sRGB target
      // takes encoded values as they are, any other format gets them linearised.
      result = openxr_color_draw(p.eye_tex[eye], width, height, 1,
                                 st.swapchain_format != int64_t(kSrgb8Alpha8) ? 1 : 0, s_pres.gamma);
    }
    glFlush();
  }
  copy_restore(saved);
  if (fbo != 0) {
    GLuint f = fbo;
    at_DeleteFramebuffers(1, &f);
  }
  return result;
}

// The eye index is ignored: either eye gets the same window picture.
int openxr_copy_native(int, uint32_t target, int width, int height) {
  CopySave saved = copy_save();
  glGetIntegerv(GL_READ_BUFFER, &saved.read_buf);
  const PsxOpenXrStats st = read_stats();
  int result = 0;
  const GLuint fbo = target_fbo(target);
  if (fbo != 0) {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    // Framebuffer 0 is the present thread's slot while that thread runs.
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // GL_BACK names a buffer of the window's own framebuffer; the thread's slot is a framebuffer
    // object and has colour attachments instead.
    glReadBuffer(pt_running() != 0 ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    // Old errors are removed so that the glGetError below reports on this copy alone.
    gl_drain_errors();
    const int x = s_xr.native_rect[0], y = s_xr.native_rect[1], w = s_xr.native_rect[2], h = s_xr.native_rect[3];
    bool drawn = true;
    if (st.swapchain_format == int64_t(kSrgb8Alpha8)) {
      at_BlitFramebuffer(x, y, x + w, y + h, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    } else {
      if (s_xr.native_tex == 0) {
        make_clamped_texture(&s_xr.native_tex);
      }
      glBindTexture(GL_TEXTURE_2D, s_xr.native_tex);
      // Storage is specified anew on each copy, so a changed rectangle size needs no tracking; the
      // texture name is kept for reuse.
      glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, x, y, w, h, 0);
      glBindTexture(GL_TEXTURE_2D, 0);
      drawn = openxr_color_draw(s_xr.native_tex, width, height, 0, 1, 1.0f) != 0;
    }
    glFlush();
    // When the draw failed glGetError is not reached, and the drain below empties the queue in
    // either case.
    result = drawn && glGetError() == GL_NO_ERROR ? 1 : 0;
    gl_drain_errors();
  }
  copy_restore(saved);
  // The read buffer is state of the bound read framebuffer, so it goes back only after
  // copy_restore has rebound the one it was read from.
  glReadBuffer(GLenum(saved.read_buf));
  if (fbo != 0) {
    GLuint f = fbo;
    at_DeleteFramebuffers(1, &f);
  }
  return result;
}

}  // extern "C"
