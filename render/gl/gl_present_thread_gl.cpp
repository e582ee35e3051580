// The present thread inside the OpenGL renderer: a second context that
// shares objects with the renderer's context, the swap slots (a colour
// texture, a depth-stencil renderbuffer and a framebuffer each, on the
// render thread's side; a read framebuffer wrapping the same texture on the
// present thread's side, as framebuffers are not shared between contexts),
// the callbacks that copy a slot to the window and swap, and the hand-over
// at the swap.
//
// A slot whose framebuffer is incomplete cannot hold a picture: while the
// current slot is incomplete, framebuffer 0 stays the window's back buffer,
// and its frame is swapped on the render thread once the present thread has
// presented everything queued before it.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_thread.h"
#include "render/render_platform.h"

namespace {

constexpr int kSlots = 4;

int s_pt_want = 0;
int s_pt_slots = 3;
std::atomic<int> s_pt_on{0};
sdl::GLContextState* s_pt_ctx = nullptr;
GLenum s_pt_format = GL_RGBA8;
GLenum s_pt_format_override = 0;

// Render-thread side of each slot.
GLuint s_pts_fbo[kSlots] = {0, 0, 0, 0};
GLuint s_pts_tex[kSlots] = {0, 0, 0, 0};
GLuint s_pts_rb[kSlots] = {0, 0, 0, 0};
int s_pts_w[kSlots] = {0, 0, 0, 0}, s_pts_h[kSlots] = {0, 0, 0, 0};
int s_pts_gen[kSlots] = {0, 0, 0, 0};
int s_pts_bad[kSlots] = {0, 0, 0, 0};

// Present-thread side of each slot.
GLuint s_ptp_fbo[kSlots] = {0, 0, 0, 0};
int s_ptp_gen[kSlots] = {0, 0, 0, 0};

// The swap interval is changed on the main or render thread and applied on
// the present thread through the generation.
std::atomic<int> s_pt_interval_gen{0};
std::atomic<int> s_pt_interval{1};
int s_ptp_interval_gen = -1;

// Framebuffers the present thread created and deleted, folded into the
// allocation trace after it has ended (the trace is the render thread's).
std::atomic<int> s_ptp_fb_gen{0}, s_ptp_fb_del{0};
std::atomic<uint64_t> s_pt_fallbacks{0};

int pt_cb_ctx(void*, int on) {
  if (on != 0) {
    if (!render_platform()->gl_make_current(s_gl.win, s_pt_ctx)) {
      render_platform()->thread_storage_cleanup();
      return 0;
    }
    s_ptp_interval_gen = -1;
    return 1;
  }
  for (int i = 0; i < kSlots; ++i) {
    if (s_ptp_fbo[i] != 0) {
      p_glDeleteFramebuffers(1, &s_ptp_fbo[i]);
      s_ptp_fb_del.fetch_add(1, std::memory_order_relaxed);
    }
    s_ptp_fbo[i] = 0;
    s_ptp_gen[i] = 0;
  }
  glFinish();
  render_platform()->gl_make_current(nullptr, nullptr);
  // The thread ends here; the platform never frees the storage it keeps for
  // a thread it did not create.
  render_platform()->thread_storage_cleanup();
  return 1;
}

uint64_t pt_cb_present(void*, int slot, uint64_t render_fence) {
  const int gen = s_pt_interval_gen.load(std::memory_order_acquire);
  if (s_ptp_interval_gen != gen) {
    s_ptp_interval_gen = gen;
    const int interval = s_pt_interval.load(std::memory_order_relaxed);
    if (!render_platform()->gl_set_swap_interval(interval) && interval < 0) render_platform()->gl_set_swap_interval(1);
  }
  if (render_fence != 0) {
    GLsync f = reinterpret_cast<GLsync>(static_cast<uintptr_t>(render_fence));
    p_glWaitSync(f, 0, GL_TIMEOUT_IGNORED);
    p_glDeleteSync(f);
  }
  if (s_ptp_fbo[slot] == 0) {
    p_glGenFramebuffers(1, &s_ptp_fbo[slot]);
    s_ptp_fb_gen.fetch_add(1, std::memory_order_relaxed);
    s_ptp_gen[slot] = s_pts_gen[slot] - 1;
  }
  if (s_ptp_gen[slot] != s_pts_gen[slot]) {
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
    s_ptp_gen[slot] = s_pts_gen[slot];
  }
  const int w = s_pts_w[slot], h = s_pts_h[slot];
  int W = 0, H = 0;
  present_window_size(&W, &H);
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
  p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  if (w == W && h == H) {
    p_glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  } else {
    glViewport(0, 0, W, H);
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    p_glBlitFramebuffer(0, 0, w, h, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  }
  GLsync done = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  gl_window_swap();
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(done));
}

void pt_cb_dispose(void*, uint64_t fence) {
  if (fence != 0) p_glDeleteSync(reinterpret_cast<GLsync>(static_cast<uintptr_t>(fence)));
}

void free_slot(int i) {
  at_tick();
  if (s_pts_fbo[i] != 0) at_DeleteFramebuffers(1, &s_pts_fbo[i]);
  if (s_pts_rb[i] != 0) at_DeleteRenderbuffers(1, &s_pts_rb[i]);
  if (s_pts_tex[i] != 0) at_DeleteTextures(1, &s_pts_tex[i]);
  s_pts_fbo[i] = s_pts_rb[i] = s_pts_tex[i] = 0;
  s_pts_w[i] = s_pts_h[i] = 0;
  s_pts_bad[i] = 0;
}

bool slot_fbo_bound(GLenum query) {
  GLint cur = 0;
  glGetIntegerv(query, &cur);
  if (cur == 0) return false;
  for (int i = 0; i < kSlots; ++i)
    if (s_pts_fbo[i] != 0 && static_cast<GLuint>(cur) == s_pts_fbo[i]) return true;
  return false;
}

}  // namespace

unsigned pt_target_fbo(void) {
  if (s_pt_on.load(std::memory_order_relaxed) == 0) return 0;
  const int s = pt_current();
  if (s < 0) return 0;
  int W = 0, H = 0;
  present_window_size(&W, &H);
  W = std::max(W, 1);
  H = std::max(H, 1);
  if (s_pts_fbo[s] != 0 && s_pts_w[s] == W && s_pts_h[s] == H) {
    if (s_pts_bad[s] == 0) return s_pts_fbo[s];
    // The frame goes to the window: the present thread must be done with
    // the window before this thread draws into it.
    pt_drain();
    return 0;
  }
  GLint tex_binding = 0, rb_binding = 0, draw_binding = 0, read_binding = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex_binding);
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &rb_binding);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_binding);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_binding);
  free_slot(s);
  at_tick();
  s_pts_tex[s] = make_tex(s_pt_format_override != 0 ? s_pt_format_override : s_pt_format, W, H, GL_RGBA,
                          GL_UNSIGNED_BYTE);
  at_GenRenderbuffers(1, &s_pts_rb[s]);
  p_glBindRenderbuffer(GL_RENDERBUFFER, s_pts_rb[s]);
  at_RenderbufferStorage(GL_DEPTH24_STENCIL8, W, H);
  at_GenFramebuffers(1, &s_pts_fbo[s]);
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_pts_fbo[s]);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[s], 0);
  p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_pts_rb[s]);
  if (p_glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    std::printf("velkarion: present thread: slot FBO incomplete\n");
    s_pts_bad[s] = 1;
  }
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex_binding));
  p_glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(rb_binding));
  p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_binding));
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_binding));
  s_pts_w[s] = W;
  s_pts_h[s] = H;
  ++s_pts_gen[s];
  if (s_pts_bad[s] == 0) return s_pts_fbo[s];
  pt_drain();
  return 0;
}

int pt_swap(void) {
  if (s_pt_on.load(std::memory_order_relaxed) == 0) return 0;
  if (pt_target_fbo() == 0) {
    // The slot cannot hold the frame, which was drawn into the window: the
    // present thread finishes what is queued, then the render thread swaps.
    glFlush();
    pt_drain();
    s_pt_fallbacks.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  GLsync f = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFlush();
  uint64_t present_fence = 0;
  pt_submit(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(f)), &present_fence, nullptr);
  if (present_fence != 0) {
    GLsync pf = reinterpret_cast<GLsync>(static_cast<uintptr_t>(present_fence));
    p_glWaitSync(pf, 0, GL_TIMEOUT_IGNORED);
    p_glDeleteSync(pf);
  }
  if (slot_fbo_bound(GL_DRAW_FRAMEBUFFER_BINDING)) p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  if (slot_fbo_bound(GL_READ_FRAMEBUFFER_BINDING)) p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return 1;
}

void pt_interval_changed(void) {
  s_pt_interval.store(s_gl.swap_interval, std::memory_order_relaxed);
  s_pt_interval_gen.fetch_add(1, std::memory_order_release);
}

void pt_set_slot_format(unsigned internal_format) { s_pt_format_override = internal_format; }

int pt_slots_wanted(void) { return s_pt_slots; }
int pt_wanted(void) { return s_pt_want; }

int pt_setup(void) {
  if (s_pt_want == 0 || s_pt_on.load(std::memory_order_relaxed) != 0 || s_gl.win == nullptr || s_gl.ctx == nullptr)
    return s_pt_on.load(std::memory_order_relaxed);
  if (p_glFenceSync == nullptr || p_glWaitSync == nullptr || p_glDeleteSync == nullptr) {
    std::printf("velkarion: present thread: no sync objects; swaps stay on the render thread\n");
    return 0;
  }
  // The slot format: with an alpha channel unless the window has none.
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
  gl_drain_errors();
  auto get_attach = reinterpret_cast<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC>(
      render_platform()->gl_proc_address("glGetFramebufferAttachmentParameteriv"));
  GLint alpha = 8;
  bool err = false;
  if (get_attach != nullptr) {
    get_attach(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
    err = glGetError() != GL_NO_ERROR;
  }
  s_pt_format = (get_attach == nullptr || err || alpha > 0) ? GL_RGBA8 : GL_RGB8;
  render_platform()->gl_set_attribute(kRenderGlShareWithCurrentContext, 1);
  s_pt_ctx = render_platform()->gl_create_context(s_gl.win);
  render_platform()->gl_set_attribute(kRenderGlShareWithCurrentContext, 0);
  if (s_pt_ctx == nullptr) {
    std::printf("velkarion: present thread: shared context failed (%s); swaps stay on the render thread\n",
                render_platform()->error_text());
    render_platform()->gl_make_current(s_gl.win, s_gl.ctx);
    return 0;
  }
  render_platform()->gl_make_current(nullptr, nullptr);
  render_platform()->gl_make_current(s_gl.win, s_gl.ctx);
  for (int i = 0; i < kSlots; ++i) {
    s_pts_fbo[i] = s_pts_tex[i] = s_pts_rb[i] = 0;
    s_pts_w[i] = s_pts_h[i] = 0;
    s_pts_bad[i] = 0;
    s_ptp_fbo[i] = 0;
    s_ptp_gen[i] = 0;
  }
  s_pt_interval.store(s_gl.swap_interval, std::memory_order_relaxed);
  gl_window_swap_prepare();
  PtConfig cfg{s_pt_slots, pt_cb_ctx, pt_cb_present, pt_cb_dispose, nullptr};
  if (pt_start(&cfg) != 0) {
    s_pt_fallbacks.store(0, std::memory_order_relaxed);
    s_pt_on.store(1, std::memory_order_relaxed);
    std::printf("velkarion: present thread on (%d slots)\n", s_pt_slots);
    return 1;
  }
  std::printf("velkarion: present thread: start failed; swaps stay on the render thread\n");
  render_platform()->gl_destroy_context(s_pt_ctx);
  s_pt_ctx = nullptr;
  render_platform()->gl_make_current(s_gl.win, s_gl.ctx);
  return 0;
}

void pt_end(void) {
  if (s_pt_on.load(std::memory_order_relaxed) != 1) return;
  glFlush();
  pt_stop();
  s_pt_on.store(0, std::memory_order_relaxed);
  at_count_framebuffers(s_ptp_fb_gen.exchange(0), s_ptp_fb_del.exchange(0));
  for (int i = 0; i < kSlots; ++i) {
    if (s_pts_fbo[i] != 0) free_slot(i);
    s_pts_fbo[i] = s_pts_tex[i] = s_pts_rb[i] = 0;
    s_pts_w[i] = s_pts_h[i] = 0;
    s_pts_bad[i] = 0;
  }
  if (s_pt_ctx != nullptr) render_platform()->gl_destroy_context(s_pt_ctx);
  s_pt_ctx = nullptr;
  render_platform()->gl_make_current(s_gl.win, s_gl.ctx);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

extern "C" {

void gl_renderer_set_present_thread(int want, int slots) {
  s_pt_want = want != 0 ? 1 : 0;
  s_pt_slots = slots < 3 ? 2 : std::min(slots, 4);
}

int gl_renderer_present_thread_active(void) { return s_pt_on.load(std::memory_order_relaxed); }

uint64_t gl_renderer_present_thread_fallbacks(void) { return s_pt_fallbacks.load(std::memory_order_relaxed); }

int gl_renderer_present_thread_json(char* buf, int size) {
  PtStats st{};
  pt_get_stats(&st);
  const double avg = st.presents != 0 ? static_cast<double>(st.swap_ns_total) / static_cast<double>(st.presents) / 1e6
                                      : 0.0;
  return std::snprintf(buf, buf != nullptr && size > 0 ? static_cast<size_t>(size) : 0,
                       "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                       "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,"
                       "\"queued_high\":%d}",
                       s_pt_on.load(std::memory_order_relaxed), st.slots,
                       static_cast<unsigned long long>(st.submits), static_cast<unsigned long long>(st.presents),
                       static_cast<unsigned long long>(st.waits), static_cast<double>(st.wait_ns) / 1e6, avg,
                       static_cast<double>(st.swap_ns_max) / 1e6, st.queued_high);
}
}
