// The OpenGL renderer's shutdown and its allocation trace: every creation
// and deletion of a GL object and every large transfer is counted, and with
// PSX_GL_ALLOC_TRACE on the counts are printed every two seconds.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "render/gl/gl_depth24.h"
#include "render/gl/gl_hd_textures.h"
#include "render/gl/gl_dynres_internal.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_hiw.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_openxr.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_wide.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_projected.h"
#include "render/gl/gl_render_thread.h"
#include "render/render_platform.h"
#include "support/clock.h"

namespace {

// Wraps GL calls that create, delete or fill objects so that they add to one shared set of
// counters, and takes the whole renderer down at the end. The wrappers with a tick count first,
// let at_tick print and clear the totals when the interval is over, and call GL last. Most
// counters rise even with the trace off; the blit counts and the report need it on. Shutdown keeps
// a strict order: the render thread stops, GL objects are deleted while the context exists, the
// context goes, and then the remembered names and sizes are cleared so that a later start cannot
// mistake them for live objects.
struct AllocTrace {
  int tex_gen, tex_del, tex_img;
  uint64_t tex_bytes;
  int fb_gen, fb_del;
  int rb_gen, rb_del;
  uint64_t rb_bytes;
  int buf_gen, buf_del, buf_data;
  uint64_t buf_bytes;
  int sub;
  uint64_t sub_bytes;
  int sub_line, sub_w, sub_h;
  int blit, blit0;
  std::atomic<int> swaps;  // also counted by the present thread
  int copy, copy_line;
  int on = -1;
  uint64_t t0;
};

AllocTrace s_at;

// Only the report interval uses this replaceable clock; the glFinish timing in at_tick reads
// support_clock_ns directly.
uint64_t (*s_at_clock)(void) = support_clock_ms;

// The environment is read once and the answer kept in s_at.on, where -1 means not asked yet. Only
// the first character counts: unset, empty or "0" gives off, while "1" or "yes" gives on.
bool trace_on(void) {
  if (s_at.on < 0) {
    const char* v = std::getenv("PSX_GL_ALLOC_TRACE");
    s_at.on = (v != nullptr && v[0] != '\0' && v[0] != '0') ? 1 : 0;
  }
  return s_at.on == 1;
}

}  // namespace

// A null pointer puts the default clock back, so at_tick can call s_at_clock without a check.
void at_set_clock(uint64_t (*ms)(void)) { s_at_clock = ms != nullptr ? ms : support_clock_ms; }

void at_tick(void) {
  if (!trace_on()) return;
  const uint64_t now = s_at_clock();
  // Zero marks that no interval has begun, so a clock reading of 0 is stored as 1. The first tick
  // only starts the interval; counts made before it stay and go into the first report.
  if (s_at.t0 == 0) {
    s_at.t0 = now != 0 ? now : 1;
    return;
  }
  // An interval ends only when a wrapper ticks. With t0 at 5000, a tick at 6999 returns and one at
  // 7000 reports; if no call comes until 9000, that report covers four seconds.
  if (now - s_at.t0 < 2000) return;
  const uint64_t c0 = support_clock_ns();
  // Waiting for the GPU shows how much work was still queued. It stalls the pipeline, which is why
  // it comes after the trace and interval checks.
  glFinish();
  const uint64_t c1 = support_clock_ns();
  const double finish_ms = static_cast<double>(c1 - c0) * 1000.0 / static_cast<double>(kSupportClockFrequency);
  std::printf(
      "velkarion: GL alloc/2s tex gen %d del %d img %d (%llu MB) | fb gen %d del %d | rb gen %d del %d (%llu MB) | "
      "buf gen %d del %d data %d (%llu MB) | sub %d (%llu MB) | blit %d to-window %d | swaps %d | big sub line %d "
      "%dx%d | copy %d line %d | finish %.1f ms err 0x%x\n",
      s_at.tex_gen, s_at.tex_del, s_at.tex_img, static_cast<unsigned long long>(s_at.tex_bytes >> 20), s_at.fb_gen,
      s_at.fb_del, s_at.rb_gen, s_at.rb_del, static_cast<unsigned long long>(s_at.rb_bytes >> 20), s_at.buf_gen,
      s_at.buf_del, s_at.buf_data, static_cast<unsigned long long>(s_at.buf_bytes >> 20), s_at.sub,
      static_cast<unsigned long long>(s_at.sub_bytes >> 20), s_at.blit, s_at.blit0, s_at.swaps.load(), s_at.sub_line,
      s_at.sub_w, s_at.sub_h, s_at.copy, s_at.copy_line, finish_ms, glGetError());
  // From here to the end each counter goes back to zero, so the next report shows one interval and
  // not a running total. A counter added to AllocTrace needs its reset here too.
  s_at.swaps = 0;
  s_at.sub_line = s_at.sub_w = s_at.sub_h = 0;
  s_at.copy = s_at.copy_line = 0;
  s_at.sub = 0;
  s_at.sub_bytes = 0;
  s_at.blit = s_at.blit0 = 0;
  // The sizes stay 0x0 in the report when no window is current.
  int ww = 0, wh = 0, pw = 0, ph = 0;
  if (sdl::Window* w = render_platform()->gl_current_window()) {
    render_platform()->window_size(w, &ww, &wh);
    render_platform()->window_size_in_pixels(w, &pw, &ph);
  }
  GLint vp[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, vp);
  std::printf("velkarion: GL sizes window %dx%d pixels %dx%d egl %dx%d viewport %dx%d\n", ww, wh, pw, ph, -1, -1,
              vp[2], vp[3]);
  std::fflush(stdout);
  s_at.fb_gen = s_at.fb_del = s_at.rb_gen = s_at.rb_del = 0;
  s_at.tex_gen = s_at.tex_del = s_at.tex_img = 0;
  s_at.buf_gen = s_at.buf_del = s_at.buf_data = 0;
  s_at.tex_bytes = s_at.rb_bytes = s_at.buf_bytes = 0;
  // The new interval starts at the time read before glFinish, so the cost of the report itself
  // falls into the next interval.
  s_at.t0 = now;
}

// Because the count is raised before the tick, a report printed by this very call already includes
// names that GL creates only afterwards. The other ticking wrappers behave the same way.
void at_GenTextures(GLsizei n, GLuint* names) {
  s_at.tex_gen += n;
  at_tick();
  glGenTextures(n, names);
}

void at_TexImage2D(GLenum internal_format, int w, int h, GLenum format, GLenum type, const void* pixels) {
  ++s_at.tex_img;
  // Four bytes a texel is an estimate used for any format: 1024x512 counts as 2097152 bytes,
  // printed as 2 MB after the shift by 20. Widening before the product keeps large sizes from
  // overflowing int.
  s_at.tex_bytes += static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4;
  at_tick();
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal_format), w, h, 0, format, type, pixels);
}

void at_DeleteTextures(GLsizei n, const GLuint* names) {
  s_at.tex_del += n;
  at_tick();
  glDeleteTextures(n, names);
}

void at_GenFramebuffers(GLsizei n, GLuint* names) {
  s_at.fb_gen += n;
  at_tick();
  p_glGenFramebuffers(n, names);
}

void at_DeleteFramebuffers(GLsizei n, const GLuint* names) {
  s_at.fb_del += n;
  at_tick();
  p_glDeleteFramebuffers(n, names);
}

// Zero names are skipped and the variables are cleared afterwards, so a second call on the same
// surface does nothing. The framebuffer goes before its attachments. rb may be null for surfaces
// without a renderbuffer, but tex and fbo must point to valid variables.
void delete_surface(GLuint* tex, GLuint* rb, GLuint* fbo) {
  if (*fbo != 0) at_DeleteFramebuffers(1, fbo);
  if (*tex != 0) at_DeleteTextures(1, tex);
  if (rb != nullptr && *rb != 0) at_DeleteRenderbuffers(1, rb);
  *tex = *fbo = 0;
  if (rb != nullptr) *rb = 0;
}

void at_GenRenderbuffers(GLsizei n, GLuint* names) {
  s_at.rb_gen += n;
  at_tick();
  p_glGenRenderbuffers(n, names);
}

void at_DeleteRenderbuffers(GLsizei n, const GLuint* names) {
  s_at.rb_del += n;
  at_tick();
  p_glDeleteRenderbuffers(n, names);
}

void at_RenderbufferStorage(GLenum format, int w, int h) {
  s_at.rb_bytes += static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4;
  at_tick();
  p_glRenderbufferStorage(GL_RENDERBUFFER, format, w, h);
}

void at_GenBuffers(GLsizei n, GLuint* names) {
  s_at.buf_gen += n;
  at_tick();
  p_glGenBuffers(n, names);
}

void at_DeleteBuffers(GLsizei n, const GLuint* names) {
  s_at.buf_del += n;
  at_tick();
  p_glDeleteBuffers(n, names);
}

void at_BufferData(GLenum target, GLsizeiptr bytes, const void* data, GLenum usage) {
  ++s_at.buf_data;
  s_at.buf_bytes += static_cast<uint64_t>(bytes);
  at_tick();
  p_glBufferData(target, bytes, data, usage);
}

void at_TexSubImage2D(int line, int x, int y, int w, int h, GLenum format, GLenum type, const void* pixels) {
  ++s_at.sub;
  s_at.sub_bytes += static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4;
  // Keeps the caller's line and size for the largest upload of the interval. 256x256 (65536
  // texels) replaces 512x64 (32768), while an equal area keeps the earlier one.
  if (static_cast<int64_t>(w) * h > static_cast<int64_t>(s_at.sub_w) * s_at.sub_h) {
    s_at.sub_line = line;
    s_at.sub_w = w;
    s_at.sub_h = h;
  }
  at_tick();
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, format, type, pixels);
}

void at_BlitFramebuffer(int x0, int y0, int x1, int y1, int dx0, int dy0, int dx1, int dy1, GLbitfield mask,
                        GLenum filter) {
  // The binding query is an extra driver call, so it is made only while tracing. Draw framebuffer
  // 0 is the window, which is what blit0 counts. There is no tick here, so a blit never triggers
  // the report.
  if (trace_on()) {
    ++s_at.blit;
    GLint draw = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    if (draw == 0) ++s_at.blit0;
  }
  p_glBlitFramebuffer(x0, y0, x1, y1, dx0, dy0, dx1, dy1, mask, filter);
}

void at_note_swap(void) { ++s_at.swaps; }

// For framebuffers created or deleted without the wrappers above: it only adjusts the totals, with
// no GL call and no tick.
void at_count_framebuffers(int created, int deleted) {
  s_at.fb_gen += created;
  s_at.fb_del += deleted;
}

// Also runs when no context exists: the GL deletions are skipped, and the remaining frees and
// resets still happen.
extern "C" void gl_renderer_shutdown(void) {
  // The native-wide redraw stops drawing projected triangles here.
  gl_projected_install(0);
  // The render thread ends first: the context and the CPU copy come back.
  gl_renderer_render_thread_stop();
  // The native surface goes off with the OpenXR wrapper's GL objects, and
  // the host's OpenXR layer forgets its input and hands.
  gl_openxr_release();
  gl_openxr_host()->shutdown();
  // Stereo pairs, pass buffers, journal copies and generations are deleted
  // while the context still holds them (without one only forgotten).
  gl_pass_release();
  if (s_gl.ctx != nullptr) {
    pt_end();
    gl_renderer_clear_hd_texture_cache();
    hiw_flush_queue();
    hiw_release();
    wide_free_all();
    if (s_gl.bank_tex != nullptr) {
      // Entry 0 is left out of this loop. The array itself is freed only further down, since it
      // holds the names being deleted here.
      for (int i = 1; i < kGlBankCount; ++i)
        if (s_gl.bank_tex[i] != 0) at_DeleteTextures(1, &s_gl.bank_tex[i]);
    }
    // The CPU copy gets the last GPU results before the context goes.
    ensure_cpu();
    // The context is released from the window before it is destroyed, and ctx becomes null so that
    // the later release calls see there is none.
    render_platform()->gl_make_current(s_gl.win, nullptr);
    render_platform()->gl_destroy_context(s_gl.ctx);
    s_gl.ctx = nullptr;
  }
  std::free(s_gl.bank_tex);
  s_gl.bank_tex = nullptr;
  s_gl.selected_bank_tex = 0;
  s_gl.selected_bank_live_clut = 0;
  std::free(s_gl.conv);
  s_gl.conv = nullptr;
  // With raster_ok at 0, rebuild_mask_stencils returns at once and stereo and local passes report
  // that they are not ready.
  s_gl.raster_ok = 0;
  s_gl.present_w = s_gl.present_h = 0;
  // Every object went with the context.
  s_gl.raw_tex = s_gl.raw_fbo = s_gl.up_tex = s_gl.hr_tex = s_gl.hr_rb = s_gl.hr_fbo = 0;
  s_gl.scratch_tex = s_gl.scratch_fbo = s_gl.hiw_scratch_tex = s_gl.hiw_scratch_fbo = 0;
  // The size must go with the texture: rebuild_target_stencil allocates only when the scratch is
  // smaller than needed, so an old size would make it skip allocation in a new context.
  s_gl.scratch_w = s_gl.scratch_h = 0;
  s_gl.present_tex = s_gl.present_vao = 0;
  for (GLuint& t : s_gl.interp_tex) t = 0;
  s_gl.present_prog = s_gl.interp_prog = s_gl.geo_prog = s_gl.tex_prog = 0;
  s_gl.blit_prog = s_gl.blit_hi_prog = s_gl.pack_prog = s_gl.stencil_prog = 0;
  s_gl.geo_vao = s_gl.geo_vbo = s_gl.tex_vao = s_gl.tex_vbo = s_gl.tb_vao = s_gl.tb_vbo = 0;
  s_gl.blit_vao = s_gl.blit_vbo = s_gl.empty_vao = 0;
  s_gl.hr_alloc = 0;
  s_gl.fb_n = s_gl.tb_n = 0;
  // Without a context the tiles' names are only forgotten.
  hiw_release();
  gl_wide_reset();
  gl_depth24_reset();
  gl_present_release();
  dyn_reset();
  fg_forget_gl_objects();
}
