// The end of every OpenGL present: the host's overlay images drawn over the
// picture in a fixed order, pending screenshots read back and written as
// PNG files (one at a time, or a burst of consecutive frames), then the
// buffer swap.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/clock.h"
#include "support/png_write.h"
#include "render/gl/gl_depth24.h"
#include "render/gl/gl_dynres_internal.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_frame_gen_internal.h"
#include "render/gl/gl_openxr.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_shaders.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gl_rth.h"
#include "render/render_platform.h"

namespace {

constexpr int kBurstMax = 240;
constexpr uint32_t kMarkArgb = 0xFFFFE040u;  // opaque; red 255, green 224, blue 64

struct Swap {
  GLuint osd_tex = 0;
  int osd_tw = 0, osd_th = 0;
  int osd_blend = 0;
  int ov3_hint = 0;
  GLuint touch_prog = 0, touch_vao = 0, touch_vbo = 0;
  int touch_uSize = -1, touch_failed = 0;
  int gen_only = -1;
  int burst = -1;
  // Burst in progress.
  int b_i = 0, b_w = 0, b_h = 0;
  bool b_running = false;
  bool b_failed = false;
  std::vector<std::vector<uint8_t>> b_px;
  std::vector<char> b_kind;
  std::vector<uint64_t> b_flip;
  std::string b_path;
  int forced = -1;
  int swap_fail = 0;
};
Swap s_sw;

int env_gen_only(void) {
  if (s_sw.gen_only < 0) {
    const char* v = std::getenv("PSX_PRESENT_SHOT_GENERATED");
    s_sw.gen_only = (v != nullptr && v[0] != '\0' && v[0] != '0') ? 1 : 0;
  }
  return s_sw.gen_only;
}

// The per-frame arrays of a burst of n frames; false when they cannot be
// had.
bool burst_arrays(int n) {
  const size_t want = static_cast<size_t>(n);
  if (s_sw.b_px.size() == want && s_sw.b_kind.size() == want && s_sw.b_flip.size() == want) return true;
  try {
    s_sw.b_px.assign(want, {});
    s_sw.b_kind.assign(want, 'r');
    s_sw.b_flip.assign(want, 0);
  } catch (const std::bad_alloc&) {
    std::vector<std::vector<uint8_t>>().swap(s_sw.b_px);
    std::vector<char>().swap(s_sw.b_kind);
    std::vector<uint64_t>().swap(s_sw.b_flip);
    return false;
  }
  return true;
}

// The burst length: decimal, clamped to 0..240; anything not a number is 0.
// A positive length holds the per-frame arrays; when they cannot be had
// the length becomes 0.
int env_burst(void) {
  if (s_sw.burst < 0) {
    const char* v = std::getenv("PSX_PRESENT_SHOT_BURST");
    long n = 0;
    if (v != nullptr && v[0] != '\0') {
      char* end = nullptr;
      n = std::strtol(v, &end, 10);
      if (end == v || *end != '\0') n = 0;
    }
    s_sw.burst = static_cast<int>(std::clamp<long>(n, 0, kBurstMax));
    if (s_sw.burst > 0 && !burst_arrays(s_sw.burst)) s_sw.burst = 0;
  }
  return s_sw.burst;
}

// The window as RGB rows, top row first.
bool read_window_rgb(int W, int H, std::vector<uint8_t>* out) {
  const size_t row = static_cast<size_t>(W) * 3;
  std::vector<uint8_t> raw;
  try {
    raw.resize(row * static_cast<size_t>(H));
    out->resize(raw.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, raw.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  for (int y = 0; y < H; ++y)
    std::memcpy(out->data() + static_cast<size_t>(y) * row, raw.data() + static_cast<size_t>(H - 1 - y) * row, row);
  return true;
}

bool write_png_file(const std::string& path, const uint8_t* rgb, int w, int h) {
  return png_write_file(path.c_str(), rgb, w, h) != 0;
}

void burst_finish(void) {
  const GlPresentHost* host = gl_present_host();
  bool ok = !s_sw.b_failed && s_sw.b_i > 0;
  for (int i = 0; i < s_sw.b_i; ++i) {
    char name[640];
    std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", s_sw.b_path.c_str(), i, s_sw.b_kind[i],
                  static_cast<unsigned long long>(s_sw.b_flip[i]));
    if (!write_png_file(name, s_sw.b_px[i].data(), s_sw.b_w, s_sw.b_h)) ok = false;
    std::vector<uint8_t>().swap(s_sw.b_px[i]);
  }
  host->shot_done(ok ? 1 : 0);
  s_sw.b_running = false;
  s_sw.b_failed = false;
  s_sw.b_i = 0;
}

void burst_capture(int W, int H) {
  if (!read_window_rgb(W, H, &s_sw.b_px[s_sw.b_i])) {
    // Out of memory: the burst ends with the frames it holds (none for the
    // first frame, which reports the failure).
    burst_finish();
    return;
  }
  // A frame shown by frame generation is a generated one ('g'); every frame
  // carries frame generation's flip count.
  s_sw.b_kind[s_sw.b_i] = fg_state::s_fg_presenting != 0 ? 'g' : 'r';
  s_sw.b_flip[s_sw.b_i] = fg_state::s_fg_flips;
  ++s_sw.b_i;
}

void serve_screenshots(int W, int H) {
  const GlPresentHost* host = gl_present_host();
  const int n = env_burst();
  if (n == 0) {
    // Restricted to generated frames, a single shot waits for a frame that
    // frame generation presents.
    if (env_gen_only() != 0 && fg_state::s_fg_presenting == 0) return;
    char path[512];
    if (host->shot_take(path, sizeof path) == 0) return;
    path[sizeof path - 1] = '\0';
    std::vector<uint8_t> rgb;
    const bool ok = W > 0 && H > 0 && read_window_rgb(W, H, &rgb) && write_png_file(path, rgb.data(), W, H);
    host->shot_done(ok ? 1 : 0);
    return;
  }
  if (!s_sw.b_running) {
    char path[512];
    if (host->shot_take(path, sizeof path) == 0) return;
    path[sizeof path - 1] = '\0';
    if (W <= 0 || H <= 0) {
      host->shot_done(0);
      return;
    }
    if (!burst_arrays(n)) {
      // Without the arrays there is no burst: later shots are single ones.
      s_sw.burst = 0;
      host->shot_done(0);
      return;
    }
    s_sw.b_running = true;
    s_sw.b_failed = false;
    s_sw.b_i = 0;
    s_sw.b_w = W;
    s_sw.b_h = H;
    s_sw.b_path = path;
    burst_capture(W, H);
  } else if (W != s_sw.b_w || H != s_sw.b_h) {
    // The window changed size: the burst ends with what it holds.
    burst_finish();
    return;
  } else {
    burst_capture(W, H);
  }
  if (s_sw.b_running && s_sw.b_i >= n) burst_finish();
}

void draw_touch(int W, int H) {
  const GlPresentHost* host = gl_present_host();
  const sdl::Vertex* v = nullptr;
  const int n = host->touch_triangles(W, H, &v);
  if (n <= 0 || v == nullptr || s_sw.touch_failed != 0) return;
  if (s_sw.touch_prog == 0) {
    s_sw.touch_prog = build_program_ex(kGlTouchVs, kGlTouchFs, 0);
    if (s_sw.touch_prog == 0) {
      s_sw.touch_failed = 1;
      return;
    }
    s_sw.touch_uSize = p_glGetUniformLocation(s_sw.touch_prog, "u_size");
    p_glGenVertexArrays(1, &s_sw.touch_vao);
    p_glBindVertexArray(s_sw.touch_vao);
    at_GenBuffers(1, &s_sw.touch_vbo);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_sw.touch_vbo);
    p_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 32, nullptr);
    p_glEnableVertexAttribArray(0);
    p_glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(8));
    p_glEnableVertexAttribArray(1);
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  p_glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
  glViewport(0, 0, W, H);
  p_glUseProgram(s_sw.touch_prog);
  if (s_sw.touch_uSize >= 0) p_glUniform2f(s_sw.touch_uSize, static_cast<float>(W), static_cast<float>(H));
  p_glBindVertexArray(s_sw.touch_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_sw.touch_vbo);
  at_BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n) * 32, v, GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, n);
  p_glBindVertexArray(0);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);
  p_glUseProgram(0);
  glDisable(GL_BLEND);
}

void draw_frame_edges(int x, int y, int w, int h, int t, uint32_t argb, int W, int H) {
  const uint32_t px = argb;
  gl_draw_osd_image(&px, 1, 1, w, t, x, y, W, H);
  gl_draw_osd_image(&px, 1, 1, w, t, x, y + h - t, W, H);
  gl_draw_osd_image(&px, 1, 1, t, h, x, y, W, H);
  gl_draw_osd_image(&px, 1, 1, t, h, x + w - t, y, W, H);
}

void draw_overlays(int W, int H) {
  const GlPresentHost* host = gl_present_host();
  const int o = std::clamp(H / 480, 1, 8);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (host->osd_image(&px, &w, &h) != 0) gl_draw_osd_image(px, w, h, w * o, h * o, 8 * o, 8 * o, W, H);
  px = nullptr;
  if (host->volume_image(&px, &w, &h) != 0) {
    const int x = W - w * o - 8 * o > 0 ? W - w * o - 8 * o : 8 * o;
    const int y = H > h * o ? (H - h * o) / 2 : 8 * o;
    gl_draw_osd_image(px, w, h, w * o, h * o, x, y, W, H);
  }
  px = nullptr;
  if (host->rewind_image(&px, &w, &h) != 0) {
    const int dh = static_cast<int64_t>(h) * H >= 3840 ? static_cast<int>(static_cast<int64_t>(h) * H / 480) : h;
    const int y = H - static_cast<int>(host->rewind_slide() * static_cast<float>(dh) + 0.5f);
    gl_draw_osd_image(px, w, h, W, dh, 0, y, W, H);
  }
  draw_touch(W, H);
  s_sw.ov3_hint = 0;
  px = nullptr;
  bool menu = host->game_menu_image(&px, &w, &h) != 0;
  if (!menu) {
    px = nullptr;
    menu = host->savestate_menu_image(&px, &w, &h) != 0;
  }
  if (!menu) {
    px = nullptr;
    s_sw.ov3_hint = host->menu_hint_image(&px, &w, &h) != 0 ? 1 : 0;
    menu = s_sw.ov3_hint != 0;
  }
  if (menu) {
    s_sw.osd_blend = s_sw.ov3_hint;
    gl_draw_osd_image(px, w, h, W, H, 0, 0, W, H);
    s_sw.osd_blend = 0;
    glDisable(GL_BLEND);
  }
  px = nullptr;
  if (host->dbgov_image(&px, &w, &h) != 0) {
    host->dbgov_render_tick();
    gl_draw_osd_image(px, w, h, w * o, h * o, 8 * o, 8 * o, W, H);
    const int t = H >= 960 ? o : 2;
    for (int i = 0;; ++i) {
      int rx = 0, ry = 0, rw = 0, rh = 0;
      const int r = host->dbgov_mark_rect(i, &rx, &ry, &rw, &rh);
      if (r == 0) break;
      if (r < 0) continue;
      draw_frame_edges(rx, ry, rw, rh, t, kMarkArgb, W, H);
    }
    int hx = 0, hy = 0, hw = 0, hh = 0;
    uint32_t colour = 0;
    if (host->dbgov_highlight(&hx, &hy, &hw, &hh, &colour) != 0) draw_frame_edges(hx, hy, hw, hh, t, colour, W, H);
  } else {
    host->dbgov_render_tick();
  }
}

}  // namespace

void gl_draw_osd_image(const uint32_t* pixels, int w, int h, int dw, int dh, int x, int y, int W, int H) {
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0 || dw <= 0 || dh <= 0 || pixels == nullptr || s_gl.present_prog == 0)
    return;
  p_glActiveTexture(GL_TEXTURE0);
  if (s_sw.osd_tex == 0) {
    at_GenTextures(1, &s_sw.osd_tex);
    s_sw.osd_tw = s_sw.osd_th = 0;
  }
  glBindTexture(GL_TEXTURE_2D, s_sw.osd_tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (w == s_sw.osd_tw && h == s_sw.osd_th) {
    at_TexSubImage2D(__LINE__, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  } else {
    at_TexImage2D(GL_RGBA8, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    s_sw.osd_tw = w;
    s_sw.osd_th = h;
  }
  if (y + dh > H) dh = H - y;
  if (x + dw > W) dw = W - x;
  if (dw <= 0 || dh <= 0) return;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  if (s_sw.osd_blend != 0) {
    glEnable(GL_BLEND);
    p_glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  glViewport(x, H - y - dh, dw, dh);
  p_glUseProgram(s_gl.present_prog);
  present_prog_plain();
  p_glBindVertexArray(s_gl.present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
}

void gl_swap_with_osd(void) {
  gl_openxr_native_submit();
  int W = 0, H = 0;
  present_window_size(&W, &H);
  if (s_gl.present_prog != 0 && s_gl.ctx != nullptr && W > 0 && H > 0) draw_overlays(W, H);
  gl_present_host()->osd_present_done();
  serve_screenshots(W, H);
  // A real frame held back for frame generation is kept, not shown.
  if (fg_capture_real_swap(W, H) != 0) return;
  gl_swap_now();
}

void gl_swap_now(void) {
  ++s_pres.swaps_total;
  // Dynamic resolution keeps the swap's ticks in its own ledger.
  const bool ledger = dyn_on() != 0;
  const uint64_t c0 = ledger ? interp_counter() : 0;
  // On the render thread the swap's duration is kept apart: it is neither
  // the guest frame's cost nor a generated frame's.
  const bool timed = rt_on_render_thread() != 0;
  const uint64_t t0 = timed ? rt_now_ns() : 0;
  // With the present thread the slot is handed over; a slot that could not
  // take the frame leaves it in the window for this thread to swap.
  if (pt_swap() == 0) gl_window_swap();
  if (timed) {
    const uint64_t t1 = rt_now_ns();
    rth_note_swap_ns(t1 > t0 ? t1 - t0 : 0);
  }
  if (ledger) {
    const uint64_t c1 = interp_counter();
    dyn_ledger_add(kDynLedgerSwap, c1 > c0 ? c1 - c0 : 0);
  }
}

void gl_window_swap_prepare(void) {
  if (s_sw.forced < 0) {
    const char* v = std::getenv("PSX_GL_FORCE_SWAP1");
    s_sw.forced = (v != nullptr && v[0] == '1') ? 1 : 0;
  }
}

void gl_window_swap(void) {
  at_note_swap();
  gl_window_swap_prepare();
  if (s_sw.forced != 0) render_platform()->gl_set_swap_interval(1);
  if (s_gl.win == nullptr) return;
  if (!render_platform()->gl_swap_window(s_gl.win)) {
    if (s_sw.swap_fail < 5)
      std::printf("velkarion: GL swap failed: %s (window %p, current %p)\n", render_platform()->error_text(),
                  static_cast<void*>(s_gl.win), static_cast<void*>(render_platform()->gl_current_window()));
    ++s_sw.swap_fail;
  }
}

void gl_swap_reread_env(void) {
  s_sw.gen_only = -1;
  s_sw.burst = -1;
  s_sw.forced = -1;
}

void gl_swap_release(void) {
  const int gen_only = s_sw.gen_only, burst = s_sw.burst, forced = s_sw.forced;
  s_sw = Swap{};
  s_sw.gen_only = gen_only;
  s_sw.burst = burst;
  s_sw.forced = forced;
}

int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* dst, int capacity, int* out_w, int* out_h) {
  gl_rth_acquire("read_display_hires");
  // Rows of the output width, packed: w at the output scale, 4 bytes a pixel.
  const int64_t stride = static_cast<int64_t>(w) * s_gl.out_scale * 4;
  if (w <= 0 || stride > INT32_MAX) return 0;
  return gl_read_display_argb(x, y, w, h, dst, static_cast<int>(stride), capacity, out_w, out_h);
}

// Render-pass and dynamic-resolution costs are timed on SDL's performance
// counter, which needs no SDL initialisation.
uint64_t gl_renderer_perf_ticks(void) { return support_clock_ns(); }
uint64_t gl_renderer_perf_frequency(void) { return kSupportClockFrequency; }
