// The OpenGL renderer's context: entry points, programs, vertex arrays, the
// object helpers every other file uses, and the swap interval.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "render/gl/gl_dynres_internal.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_shaders.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_projected.h"
#include "render/gl/gl_shaders.h"
#include "render/gl/gl_rth.h"
#include "render/render_platform.h"

// Turns a window into a ready GL renderer and owns s_gl, the state that the helpers here read and
// fill. Initialisation runs in a fixed order: context, entry points, presentation programs, scale
// choice, drawing programs, surfaces, uniforms, vertex arrays, and last the ready flag raster_ok.
// Once the context is current, a failed step goes through fail_path, which destroys the context
// and zeroes the handles before false is returned. The p_ pointers are null until the entry points
// are loaded, so the object helpers need that step behind them. The swap interval may be set
// before a context exists; initialisation then applies the stored value.
GlState s_gl;

// The entry-point tables apply a macro to each name and type, so the same tables define the
// pointers here and later load and check them.
#define GL_DEFINE_ENTRY(name, type) type p_##name = nullptr;
GL_REQUIRED_ENTRY_POINTS(GL_DEFINE_ENTRY)
GL_OPTIONAL_ENTRY_POINTS(GL_DEFINE_ENTRY)
#undef GL_DEFINE_ENTRY
PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw = nullptr;

namespace {

// Null selects the platform's own loader. It is consulted for each entry as it is loaded, so a
// change matters only to a later load.
GlProcLoader s_loader = nullptr;

void* default_loader(const char* name) { return render_platform()->gl_proc_address(name); }

void* load_entry(const char* name) { return (s_loader != nullptr ? s_loader : default_loader)(name); }

// Loads every entry point in table order; 0 when a required one is missing.
int load_entry_points(void) {
// The name serves twice: as text for the loader and as the suffix of the p_ pointer that receives
// the result.
#define GL_LOAD_ENTRY(name, type) p_##name = reinterpret_cast<type>(load_entry(#name));
  GL_REQUIRED_ENTRY_POINTS(GL_LOAD_ENTRY)
  GL_OPTIONAL_ENTRY_POINTS(GL_LOAD_ENTRY)
#undef GL_LOAD_ENTRY
  if (p_glBindFramebuffer != nullptr && p_glBindFramebuffer != gl_bind_fb_redirect) {
    // The driver's bind is kept aside and the public pointer replaced, so binds made through
    // p_glBindFramebuffer pass the redirect. The test against the redirect itself matters: storing
    // the redirect as the raw pointer would make it call itself without end.
    p_glBindFramebuffer_raw = p_glBindFramebuffer;
    p_glBindFramebuffer = gl_bind_fb_redirect;
  }
  // Only the required table is checked. An optional entry may stay null after a successful load,
  // so its users must test the pointer before calling it.
  int ok = 1;
#define GL_CHECK_ENTRY(name, type) \
  if (p_##name == nullptr) ok = 0;
  GL_REQUIRED_ENTRY_POINTS(GL_CHECK_ENTRY)
#undef GL_CHECK_ENTRY
  return ok;
}

// Compiles one shader; 0 (and its log printed) on failure.
GLuint compile_shader(GLenum kind, const char* src) {
  GLuint sh = p_glCreateShader(kind);
  if (sh == 0) return 0;
  p_glShaderSource(sh, 1, &src, nullptr);
  p_glCompileShader(sh);
  GLint ok = 0;
  p_glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (ok == 0) {
    char log[1025];
    GLsizei n = 0;
    p_glGetShaderInfoLog(sh, 1024, &n, log);
    // The buffer has one byte more than GL is told about, so a length of 1024 still ends inside
    // it, at index 1024. A length out of range gives an empty log instead of a stray write.
    log[n >= 0 && n <= 1024 ? n : 0] = '\0';
    std::printf("velkarion: GL shader compile failed: %s\n", log);
    p_glDeleteShader(sh);
    return 0;
  }
  return sh;
}

// Program 0 gives -1, the value GL itself returns for a name it doesn't know. The uniform setters
// skip both cases alike.
int loc(GLuint prog, const char* name) { return prog != 0 ? p_glGetUniformLocation(prog, name) : -1; }

// May run after any partly finished initialisation, so conv and ctx are tested before they are
// released. The zeroed program names also make the uniform setters return early, and raster_ok at
// 0 makes the scale getters answer 0.
void fail_path(void) {
  std::printf("velkarion: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
  if (s_gl.conv != nullptr) {
    std::free(s_gl.conv);
    s_gl.conv = nullptr;
  }
  if (s_gl.ctx != nullptr) render_platform()->gl_destroy_context(s_gl.ctx);
  s_gl.ctx = nullptr;
  s_gl.raster_ok = 0;
  // Every object died with the context.
  s_gl.raw_tex = s_gl.raw_fbo = s_gl.up_tex = s_gl.hr_tex = s_gl.hr_rb = s_gl.hr_fbo = 0;
  s_gl.scratch_tex = s_gl.scratch_fbo = s_gl.hiw_scratch_tex = s_gl.hiw_scratch_fbo = 0;
  s_gl.present_prog = s_gl.interp_prog = s_gl.geo_prog = s_gl.tex_prog = 0;
  s_gl.blit_prog = s_gl.blit_hi_prog = s_gl.pack_prog = s_gl.stencil_prog = 0;
  s_gl.hr_alloc = 0;
  gl_present_release();
}

// Leaves the new array and its buffer bound, because the attribute pointers set right after the
// call are recorded against both. A null vbo makes an array without a buffer, for draws that fetch
// no attributes.
void make_vao(GLuint* vao, GLuint* vbo) {
  p_glGenVertexArrays(1, vao);
  p_glBindVertexArray(*vao);
  if (vbo != nullptr) {
    at_GenBuffers(1, vbo);
    p_glBindBuffer(GL_ARRAY_BUFFER, *vbo);
  }
}

// glUniform acts on the program in use, so that program is saved, switched and put back; the
// caller's binding survives. A missing program or a location of -1 makes the call do nothing.
void set_uniform1f(GLuint prog, int location, float v) {
  if (prog == 0 || location < 0) return;
  GLint prev = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
  p_glUseProgram(prog);
  p_glUniform1f(location, v);
  p_glUseProgram(static_cast<GLuint>(prev));
}

// Integer and sampler uniforms need their own setter: GL rejects glUniform1f on them with an error
// and leaves the value unchanged.
void set_uniform1i(GLuint prog, int location, int v) {
  if (prog == 0 || location < 0) return;
  GLint prev = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
  p_glUseProgram(prog);
  p_glUniform1i(location, v);
  p_glUseProgram(static_cast<GLuint>(prev));
}

// Locations belong to one linked program, so this has to run again whenever either presentation
// program is rebuilt.
void look_up_uniforms(void) {
  GLuint p = s_gl.present_prog;
  s_gl.uPresTex = loc(p, "u_tex");
  s_gl.uPresUvRect = loc(p, "u_uv_rect");
  p = s_gl.interp_prog;
  s_gl.uInterpPrev = loc(p, "u_prev");
  s_gl.uInterpCurr = loc(p, "u_curr");
  s_gl.uInterpAlpha = loc(p, "u_alpha");
  s_gl.uInterpUvRect = loc(p, "u_uv_rect");
}

void look_up_pipeline_uniforms(void) {
  GLuint p = s_gl.tex_prog;
  s_gl.uTexVram = loc(p, "u_vram");
  s_gl.uTexPalette = loc(p, "u_palette");
  s_gl.uTexSemipass = loc(p, "u_semipass");
  s_gl.uTexSemimode = loc(p, "u_semimode");
  s_gl.uTexMaskset = loc(p, "u_maskset");
  s_gl.uTexAniso = loc(p, "u_aniso");
  s_gl.uTexAccurate = loc(p, "u_accurate");
  s_gl.uTexHd = loc(p, "u_hd_texture");
  s_gl.uTexXoff = loc(p, "u_xoff");
  s_gl.uTexXhalf = loc(p, "u_xhalf");
  s_gl.uTexXscale = loc(p, "u_xscale");
  s_gl.uTexXcenter = loc(p, "u_xcenter");
  s_gl.uTexShift = loc(p, "u_shift");
  s_gl.uTexZbias = loc(p, "u_zbias");
  // Carried as vertex attributes; looked up for the driver's sake only.
  for (const char* n : {"u_tpage", "u_clut", "u_depth", "u_raw", "u_limits"}) (void)loc(p, n);
  p = s_gl.blit_prog;
  s_gl.uBlitSrc = loc(p, "u_src");
  s_gl.uBlitPass = loc(p, "u_stp_pass");
  s_gl.uBlitMaskset = loc(p, "u_maskset");
  s_gl.uBlitSrcDiv = loc(p, "u_src_div");
  s_gl.uBlitSrcOff = loc(p, "u_src_off");
  s_gl.uBlitShift = loc(p, "u_shift");
  // This program shares its fragment shader with blit_prog, yet its locations are looked up
  // separately, because GL assigns them per program and the two may differ.
  p = s_gl.blit_hi_prog;
  s_gl.uBhSrc = loc(p, "u_src");
  s_gl.uBhPass = loc(p, "u_stp_pass");
  s_gl.uBhMaskset = loc(p, "u_maskset");
  s_gl.uBhSrcDiv = loc(p, "u_src_div");
  s_gl.uBhSrcOff = loc(p, "u_src_off");
  s_gl.uBhShift = loc(p, "u_shift");
  s_gl.uBhXoff = loc(p, "u_xoff");
  s_gl.uBhXhalf = loc(p, "u_xhalf");
  p = s_gl.pack_prog;
  s_gl.uPackHr = loc(p, "u_hr");
  s_gl.uPackScale = loc(p, "u_scale");
  p = s_gl.stencil_prog;
  s_gl.uStencilSrc = loc(p, "u_src");
  s_gl.uStencilOff = loc(p, "u_off");
  p = s_gl.geo_prog;
  s_gl.uGeoXoff = loc(p, "u_xoff");
  s_gl.uGeoXhalf = loc(p, "u_xhalf");
  s_gl.uGeoXscale = loc(p, "u_xscale");
  s_gl.uGeoXcenter = loc(p, "u_xcenter");
  s_gl.uGeoShift = loc(p, "u_shift");
  s_gl.uGeoZbias = loc(p, "u_zbias");
}

// The canonical position mapping of the geometry and textured programs.
void set_canonical_mapping(void) {
  // Needs the uniform locations and shift_hr in place. Linking leaves a uniform at 0 unless the
  // shader gives it a value, so the scale of 1 and the half width of 512 have to be written before
  // the first draw.
  const float shift = s_gl.shift_hr;
  set_uniform1i(s_gl.tex_prog, s_gl.uTexAniso, s_gl.tex_aniso);
  set_uniform1i(s_gl.tex_prog, s_gl.uTexAccurate, s_gl.accurate_blend);
  set_uniform1f(s_gl.geo_prog, s_gl.uGeoXscale, 1.f);
  set_uniform1f(s_gl.geo_prog, s_gl.uGeoXcenter, 0.f);
  set_uniform1f(s_gl.tex_prog, s_gl.uTexXscale, 1.f);
  set_uniform1f(s_gl.tex_prog, s_gl.uTexXcenter, 0.f);
  set_uniform1f(s_gl.geo_prog, s_gl.uGeoShift, shift);
  set_uniform1f(s_gl.geo_prog, s_gl.uGeoXoff, 0.f);
  set_uniform1f(s_gl.geo_prog, s_gl.uGeoXhalf, 512.f);
  set_uniform1f(s_gl.tex_prog, s_gl.uTexShift, shift);
  set_uniform1f(s_gl.tex_prog, s_gl.uTexXoff, 0.f);
  set_uniform1f(s_gl.tex_prog, s_gl.uTexXhalf, 512.f);
  set_uniform1f(s_gl.blit_prog, s_gl.uBlitShift, shift);
}

}  // namespace

// Leaves the texture bound. The minification filter must be set, since GL's default expects
// mipmaps and a texture without them would count as incomplete.
void make_clamped_texture(GLuint* t) {
  at_GenTextures(1, t);
  glBindTexture(GL_TEXTURE_2D, *t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

// Call it before gl_renderer_init_context, which does the loading. Null goes back to the
// platform's loader.
void gl_renderer_set_proc_loader(GlProcLoader loader) { s_loader = loader; }

// Carries APIENTRY because it stands in for a GL function pointer and must share its calling
// convention. While the present thread is active, a bind of 0 goes to pt_target_fbo(); a bind of
// 5, say, passes through unchanged.
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer) {
  // The present thread's current slot replaces framebuffer 0 while it runs.
  if (framebuffer == 0 && gl_renderer_present_thread_active() != 0) framebuffer = pt_target_fbo();
  p_glBindFramebuffer_raw(target, framebuffer);
}

void gl_drain_errors(void) {
  // Each call takes one recorded error away. The limit of 64 ends the loop even where glGetError
  // keeps reporting errors, as it can without a current context.
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// The final bind goes through the redirect, so while the present thread is active it selects that
// thread's slot and not the window's framebuffer.
void gl_leave_clean(void) {
  glDisable(GL_BLEND);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Both shaders are compiled before either is tested, so one call prints the logs of both when both
// are bad. The caller owns the returned program; 0 means failure with nothing left to delete.
GLuint build_program_ex(const char* vs, const char* fs, int dual) {
  GLuint v = compile_shader(GL_VERTEX_SHADER, vs);
  GLuint f = compile_shader(GL_FRAGMENT_SHADER, fs);
  if (v == 0 || f == 0) {
    // Neither shader outlives a failed program.
    if (v != 0) p_glDeleteShader(v);
    if (f != 0) p_glDeleteShader(f);
    return 0;
  }
  GLuint prog = p_glCreateProgram();
  p_glAttachShader(prog, v);
  p_glAttachShader(prog, f);
  if (dual != 0) {
    // Output bindings take effect at the next link, so they must be set before it. Both outputs
    // share colour number 0: index 0 is the colour and index 1 the second source that dual-source
    // blend factors read.
    p_glBindFragDataLocationIndexed(prog, 0, 0, "frag");
    p_glBindFragDataLocationIndexed(prog, 0, 1, "blend_factor");
  }
  p_glLinkProgram(prog);
  // An attached shader is only marked for deletion and lives on until its program is deleted.
  // Deleting here therefore covers the success and the failure path at once.
  p_glDeleteShader(v);
  p_glDeleteShader(f);
  GLint ok = 0;
  p_glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  if (ok == 0) {
    char log[1025];
    GLsizei n = 0;
    p_glGetProgramInfoLog(prog, 1024, &n, log);
    log[n >= 0 && n <= 1024 ? n : 0] = '\0';
    std::printf("velkarion: GL program link failed: %s\n", log);
    if (p_glDeleteProgram != nullptr) p_glDeleteProgram(prog);
    return 0;
  }
  return prog;
}

// The texture stays bound on return, and make_tex depends on that: its storage call names no
// texture.
GLuint gen_nearest_tex(void) {
  GLuint t = 0;
  at_GenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return t;
}

GLuint make_tex(GLenum internal_format, int w, int h, GLenum format, GLenum type) {
  const GLuint t = gen_nearest_tex();
  at_TexImage2D(internal_format, w, h, format, type, nullptr);
  return t;
}

// An rb of 0 gives a colour-only framebuffer; otherwise rb must hold depth and stencil together.
// The previous binding is not restored, 0 is bound instead. When the result is 0 the name remains
// in *fbo and is still the caller's to delete.
int make_fbo(GLuint* fbo, GLuint tex, GLuint rb) {
  at_GenFramebuffers(1, fbo);
  p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  if (rb != 0) p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
  const GLenum status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
  s_gl.last_fbo_status = static_cast<int>(status);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (status == GL_FRAMEBUFFER_COMPLETE) return 1;
  std::printf("velkarion: GL FBO incomplete (0x%X)\n", static_cast<unsigned>(status));
  return 0;
}

void tex_vertex_layout(void) {
  struct Attr {
    int size, offset;
  };
  // Each entry is a float count and a byte offset, and its index is the attribute location. The
  // entries are packed without gaps: 27 floats in all, the last at byte 104 and ending at 108, so
  // the stride of kGlTexVertexFloats * 4 must not be smaller. A change here has to be matched by
  // whatever writes the vertices.
  static const Attr k[14] = {{2, 0},  {2, 8},  {4, 16}, {2, 32}, {2, 40}, {1, 48},  {1, 52},
                             {4, 56}, {1, 72}, {1, 76}, {1, 80}, {4, 84}, {1, 100}, {1, 104}};
  for (int i = 0; i < 14; ++i) {
    // Recorded in the vertex array now bound, reading from the array buffer now bound. Call it
    // straight after make_vao.
    p_glVertexAttribPointer(static_cast<GLuint>(i), k[i].size, GL_FLOAT, GL_FALSE, kGlTexVertexFloats * 4,
                            reinterpret_cast<const void*>(static_cast<uintptr_t>(k[i].offset)));
    p_glEnableVertexAttribArray(static_cast<GLuint>(i));
  }
}

// The context must be current on the calling thread for everything after step 3. A false result
// leaves ctx null and raster_ok unset by this call.
extern "C" bool gl_renderer_init_context(sdl::Window* window) {
  // 1. The window; no present size yet.
  s_gl.win = window;
  s_gl.present_w = s_gl.present_h = 0;
  // 2-3. A double-buffered context with an 8-bit stencil, made current.
  gl_request_default_framebuffer();
  s_gl.ctx = render_platform()->gl_create_context(window);
  if (s_gl.ctx == nullptr) {
    std::printf("velkarion: GL context creation failed (%s)\n", render_platform()->error_text());
    return false;
  }
  if (!render_platform()->gl_make_current(window, s_gl.ctx)) {
    std::printf("velkarion: MakeCurrent failed (%s)\n", render_platform()->error_text());
    // Nothing but the context exists yet, so it is destroyed directly and fail_path isn't needed.
    render_platform()->gl_destroy_context(s_gl.ctx);
    s_gl.ctx = nullptr;
    return false;
  }
  // 4. The swap interval; an adaptive one the driver refuses becomes 1.
  if (!render_platform()->gl_set_swap_interval(s_gl.swap_interval) && s_gl.swap_interval < 0) {
    // A stored -1 that is refused becomes 1 both in the driver and in s_gl. A refusal of 0 or of a
    // positive interval is left as it is.
    render_platform()->gl_set_swap_interval(1);
    s_gl.swap_interval = 1;
  }
  // 5.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  const GLubyte* version = glGetString(GL_VERSION);
  std::printf("velkarion: OpenGL context created (%s)\n",
              version != nullptr ? reinterpret_cast<const char*>(version) : "?");
  // 6.
  const char* susp = std::getenv("PSX_GL_INTERP_SUSPEND");
  // Only the first character counts, so "1" and "10" both suspend. Any other value leaves the flag
  // as it was and does not clear it.
  if (susp != nullptr && susp[0] == '1') s_gl.interp_suspended = 1;
  // 7-8.
  if (load_entry_points() == 0) {
    fail_path();
    return false;
  }
  // 9-11. Present texture and the two start-up presentation programs.
  make_clamped_texture(&s_gl.present_tex);
  s_gl.present_prog = build_program_ex(kGlUvRectVs, gl_present_program_fs(), 0);
  s_gl.interp_prog = build_program_ex(kGlUvRectVs, gl_interp_program_fs(), 0);
  if (s_gl.present_prog == 0 || s_gl.interp_prog == 0) {
    fail_path();
    return false;
  }
  p_glGenVertexArrays(1, &s_gl.present_vao);
  look_up_uniforms();
  for (GLuint& t : s_gl.interp_tex) make_clamped_texture(&t);
  // 12. Limits, scale, budget and window.
  GLint max_tex = 0, max_rb = 0, vp[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_tex);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &max_rb);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
  // Empties the error queue so that a later glGetError reports only what happens from here on.
  gl_drain_errors();
  gl_choose_scale(max_tex, max_rb, vp[0], vp[1]);
  s_gl.scale_alloc_retries = 0;
  // 13. The drawing and coherency programs.
  s_gl.geo_prog = build_program_ex(kGlGeoVs, kGlGeoFs, 0);
  // The one program built with dual set: its fragment shader's blend_factor output needs the
  // second source index.
  s_gl.tex_prog = build_program_ex(kGlTexVs, kGlTexFs, 1);
  s_gl.blit_prog = build_program_ex(kGlBlitVs, kGlBlitFs, 0);
  s_gl.blit_hi_prog = build_program_ex(kGlBlitHiVs, kGlBlitFs, 0);
  s_gl.pack_prog = build_program_ex(kGlFullScreenVs, kGlPackFs, 0);
  s_gl.stencil_prog = build_program_ex(kGlFullScreenVs, kGlStencilFs, 0);
  // Tested after all six builds, so a single run prints the log of every program that fails.
  if (s_gl.geo_prog == 0 || s_gl.tex_prog == 0 || s_gl.blit_prog == 0 || s_gl.blit_hi_prog == 0 ||
      s_gl.pack_prog == 0 || s_gl.stencil_prog == 0) {
    fail_path();
    return false;
  }
  // 14. The conversion buffer.
  s_gl.conv = static_cast<uint8_t*>(std::malloc(kGlConvBytes));
  if (s_gl.conv == nullptr) {
    fail_path();
    return false;
  }
  // 15. Surfaces.
  if (gl_alloc_surfaces() == 0) {
    fail_path();
    return false;
  }
  // 16. Uniforms and the pixel-centre shifts.
  look_up_pipeline_uniforms();
  // The shifts depend on the scales and must be set before set_canonical_mapping, which uploads
  // shift_hr.
  s_gl.shift_hr = gl_pixel_shift(s_gl.hr_scale);
  s_gl.shift_hi = gl_pixel_shift(s_gl.out_scale);
  set_canonical_mapping();
  // 17. Vertex arrays and buffers.
  make_vao(&s_gl.geo_vao, &s_gl.geo_vbo);
  // A flat vertex is six floats, 24 bytes: two of position at byte 0 and four more at byte 8.
  p_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 24, nullptr);
  p_glEnableVertexAttribArray(0);
  p_glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(8));
  p_glEnableVertexAttribArray(1);
  make_vao(&s_gl.tex_vao, &s_gl.tex_vbo);
  tex_vertex_layout();
  // Attribute layout is state of the vertex array, so this second array needs the same layout set
  // again for its own buffer.
  make_vao(&s_gl.tb_vao, &s_gl.tb_vbo);
  tex_vertex_layout();
  s_gl.tb_ring_cap = s_gl.tb_ring_off = 0;
  make_vao(&s_gl.blit_vao, &s_gl.blit_vbo);
  p_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
  p_glEnableVertexAttribArray(0);
  // Core GL refuses to draw without a bound vertex array, even when the vertex shader reads no
  // attributes.
  make_vao(&s_gl.empty_vao, nullptr);
  p_glBindVertexArray(0);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);
  // 18. A clear colour surface.
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_gl.hr_fbo);
  // glClear obeys the scissor rectangle and the stencil mask. Both are opened first, or parts of
  // the surface and some of its stencil bits would keep undefined contents.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0.f, 0.f, 0.f, 0.f);
  glClearStencil(0);
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // 19. Coherency: the whole CPU copy goes up with the first flush.
  gl_coherency_reset();
  // 20. Ready; dynamic resolution sets up its step when it is switched on.
  s_gl.raster_ok = 1;
  dyn_init_after_ready();
  // 21.
  const char* windowed = s_gl.hiw != 0 ? " windowed" : "";
  if (s_gl.cpu_auth_dual != 0)
    std::printf(
        "velkarion: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO readback)\n",
        s_gl.out_scale, windowed);
  else
    std::printf(
        "velkarion: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
        "copy/upload)\n",
        s_gl.out_scale, windowed);
  std::printf("velkarion: GL textured batching = %s\n", gl_batch_policy_name());
  gl_projected_install(1);
  return true;
}

// The value is stored even without a context, and gl_renderer_init_context applies it later. With
// a context, a refused negative interval falls back to 1.
extern "C" void gl_renderer_set_swap_interval(int interval) {
  gl_rth_acquire("set_swap_interval");
  s_gl.swap_interval = interval;
  if (s_gl.ctx != nullptr && !render_platform()->gl_set_swap_interval(interval) && interval < 0) {
    render_platform()->gl_set_swap_interval(1);
    s_gl.swap_interval = 1;
  }
  // The present thread swaps on a context of its own: every change reaches
  // it, made before or after the context exists.
  pt_interval_changed();
}

// The failure value is -2 because -1 is itself a valid interval, the adaptive one.
extern "C" int gl_renderer_get_swap_interval(void) {
  gl_rth_acquire("get_swap_interval");
  if (s_gl.ctx == nullptr) return -2;
  // While the present thread runs the interval lives on its context: the
  // one stored is the answer.
  if (pt_running() != 0) return s_gl.swap_interval;
  int v = 0;
  if (!render_platform()->gl_get_swap_interval(&v)) return -2;
  return v;
}

// Both scale getters answer 0 until initialisation has finished and again after fail_path, so
// callers can use 0 as "not ready".
extern "C" int gl_renderer_output_scale(void) { return s_gl.raster_ok != 0 ? s_gl.out_scale : 0; }
extern "C" int gl_renderer_surface_scale(void) { return s_gl.raster_ok != 0 ? s_gl.hr_scale : 0; }
