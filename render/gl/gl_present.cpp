// Display presentation of the OpenGL renderer: the four present entry
// points (the VRAM one shows a published stereo pair side by side in place
// of its picture), the fit rule, the skip rule over the present dirty map, the
// present event ring and probe counters, and present_target_quad, the one
// routine that draws a textured rectangle into the window with the present
// program.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "diag/gpu_timeline.h"
#include "support/clock.h"
#include "support/frame_count.h"
#include "diag/latency_ring.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_depth.h"
#include "render/gl/gl_depth24.h"
#include "render/gl/gl_dynres_internal.h"
#include "render/gl/gl_hiw.h"
#include "render/gl/gl_openxr.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_probe.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_stereo.h"
#include "render/gl/gl_wide.h"
#include "render/present_services.h"
#include "render/render_platform.h"

static constexpr int kGlSiteFile = 12;

GlPresentState s_pres;

namespace {

PresentEvent s_pres_ring[kGlPresRing];

// A table put in place of the installed present services (tests); null
// reads the installed one.
const GlPresentHost* s_host = nullptr;

const GlPresentHost* base_host(void) { return s_host != nullptr ? s_host : present_services(); }

int probe_pixels_on(void) {
  if (s_pres.probe_pixels < 0) {
    const char* v = std::getenv("PSX_GL_PRESENT_PROBE");
    s_pres.probe_pixels = (v != nullptr && v[0] == '1') ? 1 : 0;
  }
  return s_pres.probe_pixels;
}

void set1i(int loc, int v) {
  if (loc >= 0) p_glUniform1i(loc, v);
}
void set1f(int loc, float v) {
  if (loc >= 0) p_glUniform1f(loc, v);
}
void set2f(int loc, float a, float b) {
  if (loc >= 0) p_glUniform2f(loc, a, b);
}

// The scanline uniforms for a source of `lines` rows shown at `scale`
// window lines per row, and the CRT uniforms for texels of px_w x px_h;
// each effect is on when its setting is on and the geometry allows it.
void set_scan_crt(bool scan_fits, float lines, float scale, bool crt_fits, float px_w, float px_h) {
  const int scan = scan_fits && s_pres.scanline_on != 0 ? 1 : 0;
  set1i(s_pres.uScanline, scan);
  if (scan != 0) {
    set1f(s_pres.uScanStrength, s_pres.scanline_strength);
    set1f(s_pres.uScanLines, lines);
    set1f(s_pres.uScanScale, scale);
  }
  const int crt = crt_fits && s_pres.crt_on != 0 ? 1 : 0;
  set1i(s_pres.uCrt, crt);
  if (crt != 0) {
    set2f(s_pres.uCrtPx, 1.0f / px_w, 1.0f / px_h);
    set1f(s_pres.uCrtMask, s_pres.crt_mask);
    set1f(s_pres.uCrtBloom, s_pres.crt_bloom);
  }
}

// Whether any cell of [x0, x1] x [y0, y1] (clipped to VRAM) is dirty.
int dirty_any(int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  if (x1 < x0 || y1 < y0) return 0;
  const int c0 = x0 >> 4, c1 = x1 >> 4;
  const uint64_t bits = (c1 - c0 == 63) ? ~0ull : (((1ull << (c1 - c0 + 1)) - 1) << c0);
  for (int r = y0 >> 4; r <= (y1 >> 4); ++r)
    if ((s_gl.present_dirty[r] & bits) != 0) return 1;
  return 0;
}

void count_swap_and_finish(int path) {
  ++s_pres.probe_swap;
  if (s_pres.force_remaining > 0) --s_pres.force_remaining;
  s_gl.last_present_path = path;
}

// The last step of every VRAM and wide present, drawn, skipped or not: a
// pending dynamic-resolution step is applied by whoever holds the context.
void present_take_dyn_step(void) {
  if (dyn_pending() == 0) return;
  if (rt_running() != 0 && rt_on_render_thread() == 0 && rt_held() == 0) return;
  dyn_take_pending();
}

// Whether any cell of the bands covering rows [y0, y1] is marked.
int dirty_rows_any(int y0, int y1) {
  y0 = std::max(y0, 0);
  y1 = std::min(y1, 511);
  for (int r = y0 >> 4; r <= (y1 >> 4) && y0 <= y1; ++r)
    if (s_gl.present_dirty[r] != 0) return 1;
  return 0;
}

// Latency marks around the overlay swap.
void swap_marked(void) {
  latency_ring_mark(2);
  gl_swap_with_osd();
  latency_ring_mark(3);
}

}  // namespace

const PresentServices& kGlPresentHostServices = kPresentServicesEmpty;

void gl_present_set_host(const GlPresentHost* host) { s_host = host; }
const GlPresentHost* gl_present_host(void) {
  const GlPresentHost* base = base_host();
  const GlPresentHost* replay = rth_present_host_override(base);
  return replay != nullptr ? replay : base;
}

void present_window_size(int* w, int* h) {
  *w = *h = 0;
  if (s_gl.win == nullptr || !render_platform()->window_size_in_pixels(s_gl.win, w, h)) *w = *h = 0;
}

void present_fit(int W, int H, int force_4_3, int num, int den, int* ox, int* oy, int* fw, int* fh) {
  int bw = W, bh = 0;
  if (force_4_3 != 0) {
    bh = 3 * W / 4;
    if (H < bh) {
      bh = H;
      bw = 4 * H / 3;
    }
  } else {
    if (num <= 0 || den <= 0) {
      num = 4;
      den = 3;
    }
    bh = static_cast<int>(static_cast<int64_t>(W) * den / num);
    if (H < bh) {
      bw = static_cast<int>(static_cast<int64_t>(H) * num / den);
      bh = H;
    }
  }
  *fw = bw;
  *fh = bh;
  *ox = (W - bw) / 2;
  *oy = (H - bh) / 2;
}

// The window as the target of a present: default framebuffer, no scissor,
// blending or stencil, the whole window as the viewport, and black margins
// unless the fitted picture covers the window.
static void present_begin_window(int W, int H, int ox, int oy, int fw, int fh) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  glViewport(0, 0, W, H);
  if (!(ox <= 0 && oy <= 0 && fw >= W && fh >= H)) {
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
}

void present_prog_locations(void) {
  const GLuint p = s_gl.present_prog;
  if (p == s_pres.loc_prog) return;
  s_pres.loc_prog = p;
  auto loc = [p](const char* n) { return p != 0 ? p_glGetUniformLocation(p, n) : -1; };
  s_pres.uTexSize = loc("u_tex_size");
  s_pres.uSharpScale = loc("u_sharp_scale");
  s_pres.uSharp = loc("u_sharp");
  s_pres.uGamma = loc("u_gamma");
  s_pres.uChroma = loc("u_chroma");
  s_pres.uScanline = loc("u_scanline");
  s_pres.uCrt = loc("u_crt");
  s_pres.uCrtPx = loc("u_crt_px");
  s_pres.uCrtMask = loc("u_crt_mask");
  s_pres.uCrtBloom = loc("u_crt_bloom");
  s_pres.uScanStrength = loc("u_scanline_strength");
  s_pres.uScanLines = loc("u_scanline_lines");
  s_pres.uScanScale = loc("u_scanline_scale");
}

void present_prog_plain(void) {
  present_prog_locations();
  set1i(s_gl.uPresTex, 0);
  set1f(s_pres.uGamma, 1.0f);
  set1i(s_pres.uSharp, 0);
  set1i(s_pres.uScanline, 0);
  set1i(s_pres.uCrt, 0);
  set1i(s_pres.uChroma, 0);
  if (s_gl.uPresUvRect >= 0) p_glUniform4f(s_gl.uPresUvRect, 0.f, 0.f, 1.f, 1.f);
}

void present_target_quad(GLuint tex, float sx, float sy, float sw, float sh, int linear, float tex_w, float tex_h,
                         int vx, int vy, int vw, int vh, int top_down, int apply_gamma, int S) {
  if (s_gl.present_prog == 0 || tex == 0 || tex_w <= 0.f || tex_h <= 0.f) return;
  const float fs = static_cast<float>(S);
  const bool area = S >= 2 && vw > 0 && vh > 0 && sw > 0.f && sh > 0.f &&
                    (fs * sw / static_cast<float>(vw) > 1.25f || fs * sh / static_cast<float>(vh) > 1.25f);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(vx, vy, vw, vh);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  const GLint filt = (linear != 0 || area) ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filt);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filt);
  p_glUseProgram(s_gl.present_prog);
  present_prog_locations();
  set1i(s_gl.uPresTex, 0);
  set1f(s_pres.uGamma, apply_gamma != 0 ? s_pres.gamma : 1.0f);
  set1i(s_pres.uChroma, 0);
  if (area) {
    set1i(s_pres.uSharp, 3);
    set2f(s_pres.uTexSize, tex_w * fs, tex_h * fs);
    set2f(s_pres.uSharpScale, static_cast<float>(vw) / (fs * sw), static_cast<float>(vh) / (fs * sh));
  } else {
    set1i(s_pres.uSharp, 0);
  }
  // Scanlines and the CRT look follow the source lines, so they need a
  // source stored top row first.
  const float lines = top_down != 0 ? tex_h : 0.f;
  set_scan_crt(vh > 0 && lines > 0.f && sh > 0.f, lines, static_cast<float>(vh) / (sh > 0.f ? sh : 1.f),
               lines > 0.f && tex_w > 0.f, tex_w, tex_h);
  const float h = S >= 2 ? 0.5f / fs : 0.5f;
  float uA = (sx + h) / tex_w, uB = (sx + sw - h) / tex_w;
  const float vA = (sy + h) / tex_h, vB = (sy + sh - h) / tex_h;
  if (s_pres.ptq_hflip != 0) std::swap(uA, uB);
  if (s_gl.uPresUvRect >= 0) {
    if (top_down != 0)
      p_glUniform4f(s_gl.uPresUvRect, uA, vA, uB, vB);
    else
      p_glUniform4f(s_gl.uPresUvRect, uA, vB, uB, vA);
  }
  p_glBindVertexArray(s_gl.present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
}

void present_dirty_rect(int x0, int y0, int x1, int y1, int mark) {
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  if (x1 < x0 || y1 < y0) return;
  const int c0 = x0 >> 4, c1 = x1 >> 4;
  const uint64_t bits = (c1 - c0 == 63) ? ~0ull : (((1ull << (c1 - c0 + 1)) - 1) << c0);
  for (int r = y0 >> 4; r <= (y1 >> 4); ++r) {
    if (mark != 0)
      s_gl.present_dirty[r] |= bits;
    else
      s_gl.present_dirty[r] &= ~bits;
  }
  if (mark != 0) ++s_gl.probe_dirty_marks;
}

void present_force(int count) {
  for (uint64_t& w : s_gl.present_dirty) w = ~0ull;
  s_gl.last_present_path = -1;
  s_pres.force_remaining = count;
  hold_drop();
}

void gl_perf_present_enter(void) {
  // The backdrop-gate counters of the frame go to the diagnostics and start
  // afresh.
  g_bdg_prims = static_cast<int>(s_gl.bdg_prims);
  g_bdg_applied = static_cast<int>(s_gl.bdg_applied);
  s_gl.bdg_prims = 0;
  s_gl.bdg_applied = 0;
  // A depth buffer that was used is cleared before the next frame's first
  // depth-tested triangle.
  gl_depth_invalidate(4);
  // The widescreen gate's match counters belong to the main thread.
  if (rt_on_render_thread() == 0) psx_ws_dbg_gate_frame_snapshot();
}

void pres_record(int path, int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh) {
  if (path == 0 || path == 1 || path == 4) paa_run(vx, vy, vw, vh);
  gl_openxr_note_present(path, vx, vy, vw, vh);
  if (path == 0 || path == 1 || path == 4 || path == 5) {
    int W = 0, H = 0;
    present_window_size(&W, &H);
    base_host()->present_geometry(sx, sy, sw, sh, vx, vy, vw, vh, W, H);
  }
  PresentEvent& e = s_pres_ring[s_pres.pres_seq % kGlPresRing];
  e = PresentEvent{};
  e.frame = static_cast<uint32_t>(frame_count());
  e.ticks = static_cast<uint32_t>(support_clock_ms());
  e.path = static_cast<uint8_t>(path);
  e.src_x = static_cast<int16_t>(sx);
  e.src_y = static_cast<int16_t>(sy);
  e.src_w = static_cast<int16_t>(sw);
  e.src_h = static_cast<int16_t>(sh);
  e.dst_x = static_cast<int16_t>(vx);
  e.dst_y = static_cast<int16_t>(vy);
  e.dst_w = static_cast<int16_t>(vw);
  e.dst_h = static_cast<int16_t>(vh);
  if (probe_pixels_on() != 0) {
    e.gl_error = static_cast<uint16_t>(glGetError());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (vw > 0 && vh > 0) {
      uint8_t px[4] = {0, 0, 0, 0};
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      glReadPixels(vx + vw / 2, vy + vh / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
      e.win_r = px[0];
      e.win_g = px[1];
      e.win_b = px[2];
    }
    if (path == 0 && sw > 0 && sh > 0 && s_gl.hr_fbo != 0) {
      uint8_t px[4] = {0, 0, 0, 0};
      const int S = s_gl.hr_scale;
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.hr_fbo);
      glReadPixels((sx + sw / 2) * S, (sy + sh / 2) * S, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
      e.src_r = px[0];
      e.src_g = px[1];
      e.src_b = px[2];
      e.probe_valid = 1;
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
  }
  ++s_pres.pres_seq;
}

// The published stereo pair side by side in place of the VRAM picture of
// w x h: when the pair is valid and fresh, was taken over exactly that
// rectangle at the current scale, side-by-side presentation is on, no pass
// is open and stereo is available. 1 when the pair was shown and swapped.
static int present_stereo_pair(int w, int h) {
  if (s_stereo.valid == 0 || s_stereo.mode != 1 || s_pass.active != 0) return 0;
  const GlStereoPair& p = s_stereo.pair[s_stereo.current];
  const int S = s_gl.hr_scale;
  if (p.w != w || p.h != h || p.eye_w[0] != S * w || p.eye_w[1] != S * w || p.eye_tex[0] == 0 || p.eye_tex[1] == 0)
    return 0;
  if (stereo_published_fresh(psx_get_cycle_count(), g_psx_vblank_cycles) == 0 || pass_code_stereo() != 0) return 0;
  gl_perf_present_enter();
  int W = 0, H = 0;
  present_window_size(&W, &H);
  // Two eyes side by side: the box of twice the display aspect, split in
  // the middle.
  int ox = 0, oy = 0, fw = 0, fh = 0;
  present_fit(W, H, 0, 2 * s_pres.aspect_num, s_pres.aspect_den, &ox, &oy, &fw, &fh);
  present_begin_window(W, H, ox, oy, fw, fh);
  const int half = fw / 2;
  for (int e = 0; e < 2; ++e) {
    const float ew = static_cast<float>(p.eye_w[e]), eh = static_cast<float>(p.eye_h[e]);
    present_target_quad(p.eye_tex[e], 0.f, 0.f, ew, eh, 0, ew, eh, e == 0 ? ox : ox + half, oy,
                        e == 0 ? half : fw - half, fh, 1, 1, 1);
  }
  pres_record(5, p.x, p.y, p.w, p.h, ox, oy, fw, fh);
  hold_capture_drawable();
  swap_marked();
  ++s_stereo.presents;
  present_dirty_rect(p.x, p.y, p.x + p.w - 1, p.y + p.h - 1, 0);
  count_swap_and_finish(5);
  return 1;
}

extern "C" {

static void present_vram_direct(int x, int y, int w, int h, int smooth, int force_4_3);

void gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_4_3) {
  if (rth_present_vram_hook(x, y, w, h, smooth, force_4_3) != 0) return;
  present_vram_direct(x, y, w, h, smooth, force_4_3);
  present_take_dyn_step();
}

static void present_vram_direct(int x, int y, int w, int h, int smooth, int force_4_3) {
  int dx = 0, dy = 0;
  gl_present_host()->display_origin(&dx, &dy);
  s_pres.crop_dx = x - dx;
  s_pres.crop_dy = y - dy;
  s_pres.crop_w = w;
  s_pres.crop_h = h;
  if (s_gl.ctx == nullptr || s_gl.raster_ok == 0) return;
  GL_FLUSH_FLAT();
  GL_FLUSH_TEX();
  flush_cpu_upload();
  if (present_stereo_pair(w, h) != 0) return;
  const int dirty = dirty_any(x, y, x + w - 1, y + h - 1);
  const bool skip = s_pres.force_remaining <= 0 && s_gl.last_present_path == 0 && x == s_pres.last_dx &&
                    y == s_pres.last_dy && w == s_pres.last_dw && h == s_pres.last_dh && dirty == 0 &&
                    gl_present_host()->overlay_needs_present() == 0 && base_host()->vsync_paced() == 0 &&
                    gl_renderer_interpolation_owns_cadence() == 0 && gl_openxr_native_enabled() == 0;
  if (skip) {
    ++s_pres.probe_skip;
    gpu_timeline_note(7, 0, static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 16));
    gl_perf_present_enter();
    return;
  }
  gl_perf_present_enter();
  int W = 0, H = 0;
  present_window_size(&W, &H);
  int ox = 0, oy = 0, fw = 0, fh = 0;
  present_fit(W, H, force_4_3, s_pres.aspect_num, s_pres.aspect_den, &ox, &oy, &fw, &fh);
  // The colour surface; in high-resolution-window mode the tile holding the
  // display at the output scale, or without one the surface at its scale.
  GLuint src = s_gl.hr_tex, cap_fbo = s_gl.hr_fbo;
  int S = s_gl.hiw != 0 ? s_gl.hr_scale : s_gl.out_scale;
  int sx = x;
  float tile_w = 0.f;
  if (s_gl.hiw != 0) {
    hiw_flush_queue();
    hiw_note_present(x, x + w);
    const HiwTile* t = hiw_ensure(x, x + w);
    cap_fbo = 0;
    if (t != nullptr) {
      src = t->tex;
      cap_fbo = t->fbo;
      S = s_gl.out_scale;
      sx = x - t->x0;
      tile_w = static_cast<float>(t->x1 - t->x0);
    }
  }
  present_begin_window(W, H, ox, oy, fw, fh);
  // Interpolation may take the frame: it then runs the presents of this
  // source interval itself.
  if (interp_capture(cap_fbo, sx, y, w, h, smooth, force_4_3, 0, x, y, dirty) != 0) {
    hold_capture_native_fbo(cap_fbo, sx, y, w, h, force_4_3, smooth);
    interp_present_source_interval();
    present_dirty_rect(x, y, x + w - 1, y + h - 1, 0);
    if (s_pres.force_remaining > 0) --s_pres.force_remaining;
    s_gl.last_present_path = 0;
    s_pres.last_dx = x;
    s_pres.last_dy = y;
    s_pres.last_dw = w;
    s_pres.last_dh = h;
    return;
  }
  present_bezel(W, H, ox, oy, fw, fh);
  float units_w = 1024.f, units_h = 512.f;
  if (tile_w > 0.f) {
    units_w = tile_w;
  } else if (s_gl.hr_alloc > s_gl.hr_scale && s_gl.hr_scale >= 1) {
    units_w = 1024.f * static_cast<float>(s_gl.hr_alloc) / static_cast<float>(s_gl.hr_scale);
    units_h = 512.f * static_cast<float>(s_gl.hr_alloc) / static_cast<float>(s_gl.hr_scale);
  }
  present_side_mirror(src, sx, y, w, h, smooth, units_w, units_h, ox, oy, fw, fh, S);
  present_target_quad(src, static_cast<float>(sx), static_cast<float>(y), static_cast<float>(w),
                      static_cast<float>(h), smooth, units_w, units_h, ox, oy, fw, fh, 1, 1, S);
  pres_record(0, x, y, w, h, ox, oy, fw, fh);
  // The timeline names the presenter: 2 the OpenGL VRAM present (1 the wide
  // surface, 3 the software presenter, 4 the repeat of the last image).
  gpu_timeline_note(6, 2, static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 16));
  hold_capture_drawable();
  swap_marked();
  present_dirty_rect(x, y, x + w - 1, y + h - 1, 0);
  count_swap_and_finish(0);
  s_pres.last_dx = x;
  s_pres.last_dy = y;
  s_pres.last_dw = w;
  s_pres.last_dh = h;
  coh_event(kCohPresent, x, y, x + w - 1, y + h - 1);
}

static bool present_wide_direct(int base_x, int y, int h, int smooth);

bool gl_renderer_present_wide_fbo(int base_x, int y, int h, int smooth) {
  bool recorded = false;
  if (rth_present_wide_hook(base_x, y, h, smooth, &recorded) != 0) return recorded;
  const bool shown = present_wide_direct(base_x, y, h, smooth);
  present_take_dyn_step();
  return shown;
}

// The wide surface keyed by base_x, fitted to the display aspect: no bezel
// and no pillarbox fill, as the surface fills the width itself. false when
// no wide surface serves base_x (the host then presents the VRAM path).
static bool present_wide_direct(int base_x, int y, int h, int smooth) {
  if (s_gl.ctx == nullptr || s_gl.raster_ok == 0 || s_gl.wide_w < 1) return false;
  int slot = -1;
  for (int i = 0; i < kGlWideSlots; ++i)
    if (s_ws.fbo[i] != 0 && s_ws.base[i] == base_x) slot = i;
  if (slot < 0) return false;
  const GLuint fbo = s_ws.fbo[slot];
  const int ww = s_gl.wide_w;
  // The rows shown are carried over by a resolution step.
  if (s_gl.alloc_scale > 0) {
    const int r0 = std::max(y, 0), r1 = std::min(y + h, 512);
    if (r0 < r1) {
      if (s_ws.dyn_y0[slot] >= s_ws.dyn_y1[slot]) {
        s_ws.dyn_y0[slot] = r0;
        s_ws.dyn_y1[slot] = r1;
      } else {
        s_ws.dyn_y0[slot] = std::min(s_ws.dyn_y0[slot], r0);
        s_ws.dyn_y1[slot] = std::max(s_ws.dyn_y1[slot], r1);
      }
    }
  }
  GL_FLUSH_FLAT();
  GL_FLUSH_TEX();
  flush_cpu_upload();
  // The wide surface's redraw of the batches just flushed may wait in the
  // queue: it is drawn before the surface is shown.
  hiw_flush_queue();
  const int dirty = dirty_rows_any(y, y + h - 1);
  const bool skip = s_pres.force_remaining <= 0 && s_gl.last_present_path == 1 && base_x == s_pres.last_dx &&
                    y == s_pres.last_dy && ww == s_pres.last_dw && h == s_pres.last_dh && dirty == 0 &&
                    gl_present_host()->overlay_needs_present() == 0 && base_host()->vsync_paced() == 0 &&
                    gl_renderer_interpolation_owns_cadence() == 0 && gl_openxr_native_enabled() == 0;
  const uint32_t note = static_cast<uint32_t>(base_x) | (static_cast<uint32_t>(y) << 16);
  if (skip) {
    ++s_pres.probe_skip;
    gpu_timeline_note(7, 1, note);
    gl_perf_present_enter();
    return true;
  }
  gl_perf_present_enter();
  int W = 0, H = 0;
  present_window_size(&W, &H);
  int ox = 0, oy = 0, fw = 0, fh = 0;
  present_fit(W, H, 0, s_pres.aspect_num, s_pres.aspect_den, &ox, &oy, &fw, &fh);
  present_begin_window(W, H, ox, oy, fw, fh);
  // The 4:3 centre comes from the colour surface in wide-fast mode.
  wide_blit_center(fbo, base_x);
  const auto finish = [&]() {
    present_dirty_rect(0, y, 1023, y + h - 1, 0);
    s_pres.last_dx = base_x;
    s_pres.last_dy = y;
    s_pres.last_dw = ww;
    s_pres.last_dh = h;
  };
  if (interp_capture(fbo, 0, y, ww, h, smooth, 0, 1, base_x, y, dirty) != 0) {
    hold_capture_native_fbo(fbo, 0, y, ww, h, 0, smooth);
    interp_present_source_interval();
    finish();
    if (s_pres.force_remaining > 0) --s_pres.force_remaining;
    s_gl.last_present_path = 1;
    return true;
  }
  const int S = s_gl.out_scale;
  const float f = s_ws.as[slot] > S && S >= 1 ? static_cast<float>(s_ws.as[slot]) / static_cast<float>(S) : 1.f;
  present_target_quad(s_ws.tex[slot], 0.f, static_cast<float>(y), static_cast<float>(ww), static_cast<float>(h),
                      smooth, static_cast<float>(ww) * f, 512.f * f, ox, oy, fw, fh, 1, 1, S);
  pres_record(1, 0, y, ww, h, ox, oy, fw, fh);
  gpu_timeline_note(6, 1, note);
  hold_capture_drawable();
  swap_marked();
  finish();
  count_swap_and_finish(1);
  coh_event(kCohPresent, 0, y, ww - 1, y + h - 1);
  return true;
}

void gl_renderer_present(const uint32_t* pixels, int w, int h, int smooth, int force_4_3, int visible_w) {
  gl_rth_acquire("present");
  if (s_gl.ctx == nullptr || s_gl.present_prog == 0) return;
  interp_reset();
  int W = 0, H = 0;
  present_window_size(&W, &H);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, W, H);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  glClearColor(0.f, 0.f, 0.f, 1.f);
  glClear(GL_COLOR_BUFFER_BIT);
  int ox = 0, oy = 0, fw = 0, fh = 0;
  present_fit(W, H, force_4_3, s_pres.aspect_num, s_pres.aspect_den, &ox, &oy, &fw, &fh);
  // Short pictures keep their share of a 240-line screen.
  if (h >= 1 && h <= 191) {
    const int nh = std::max(1, fh * h / 240);
    oy += (fh - nh) / 2;
    fh = nh;
  }
  int vw = fw;
  if (visible_w > 0 && visible_w < w) vw = std::max(1, fw * visible_w / w);
  const int f = smooth != 0 ? s_pres.fmv_filter - 1 : -1;
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_gl.present_tex);
  const GLint filt = f >= 0 ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filt);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filt);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (pixels != nullptr && w > 0 && h > 0) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (w == s_gl.present_w && h == s_gl.present_h) {
      at_TexSubImage2D(__LINE__, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    } else {
      at_TexImage2D(GL_RGBA, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
      s_gl.present_w = w;
      s_gl.present_h = h;
    }
  }
  glViewport(ox, oy, vw, fh);
  p_glUseProgram(s_gl.present_prog);
  present_prog_locations();
  set1i(s_gl.uPresTex, 0);
  set1f(s_pres.uGamma, s_pres.gamma);
  const float fw_f = static_cast<float>(w), fh_f = static_cast<float>(h);
  if (w >= 1 && h >= 1 && f >= 1) {
    set1i(s_pres.uSharp, f);
    set2f(s_pres.uTexSize, fw_f, fh_f);
    set2f(s_pres.uSharpScale, static_cast<float>(vw) / fw_f, static_cast<float>(fh) / fh_f);
  } else {
    set1i(s_pres.uSharp, 0);
  }
  set_scan_crt(h > 0 && fh > 0, fh_f, h > 0 ? static_cast<float>(fh) / fh_f : 1.f, h > 0 && w > 0, fw_f, fh_f);
  if (s_gl.uPresUvRect >= 0) {
    if (visible_w > 0 && visible_w < w)
      p_glUniform4f(s_gl.uPresUvRect, 0.5f / fw_f, 0.5f / fh_f, static_cast<float>(visible_w) / fw_f - 0.5f / fw_f,
                    1.f - 0.5f / fh_f);
    else if (w >= 1 && h >= 1)
      p_glUniform4f(s_gl.uPresUvRect, 0.5f / fw_f, 0.5f / fh_f, 1.f - 0.5f / fw_f, 1.f - 0.5f / fh_f);
    else
      p_glUniform4f(s_gl.uPresUvRect, 0.f, 0.f, 1.f, 1.f);
  }
  const bool chroma = s_pres.fmv_chroma != 0 && gl_present_depth24() != 0;
  if (chroma) {
    set1i(s_pres.uChroma, 1);
    set2f(s_pres.uTexSize, fw_f, fh_f);
    ++s_pres.fmv_chroma_frames;
  } else {
    set1i(s_pres.uChroma, 0);
  }
  p_glBindVertexArray(s_gl.present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  if (chroma) set1i(s_pres.uChroma, 0);
  p_glUseProgram(0);
  pres_record(2, 0, 0, w, h, ox, oy, vw, fh);
  hold_capture_drawable();
  swap_marked();
  count_swap_and_finish(2);
}

void gl_renderer_present_blank(void) {
  gl_rth_acquire("present_blank");
  if (s_gl.ctx == nullptr) return;
  interp_reset();
  int W = 0, H = 0;
  present_window_size(&W, &H);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, W, H);
  glClearColor(0.f, 0.f, 0.f, 1.f);
  glClear(GL_COLOR_BUFFER_BIT);
  pres_record(3, 0, 0, 0, 0, 0, 0, W, H);
  hold_capture_drawable();
  swap_marked();
  count_swap_and_finish(3);
}

void gl_renderer_invalidate_present(void) {
  gl_rth_acquire("invalidate_present");
  present_force(8);
  interp_reset();
  stereo_invalidate();
}

int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
  gl_rth_acquire("present_rect_dirty");
  if (w <= 0 || h <= 0 || s_gl.raster_ok == 0) return 0;
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min(x + w, 1024) - 1, y1 = std::min(y + h, 512) - 1;
  return dirty_any(x0, y0, x1, y1);
}

void gl_renderer_present_probe_reset(void) {
  gl_rth_acquire("present_probe_reset");
  s_pres.probe_skip = s_pres.probe_swap = 0;
  s_gl.probe_dirty_marks = 0;
}

void gl_renderer_present_probe_take(uint64_t* skipped, uint64_t* swapped, uint64_t* dirty_marks,
                                    int32_t* force_remaining) {
  gl_rth_acquire("present_probe_take");
  if (skipped != nullptr) *skipped = s_pres.probe_skip;
  if (swapped != nullptr) *swapped = s_pres.probe_swap;
  if (dirty_marks != nullptr) *dirty_marks = s_gl.probe_dirty_marks;
  if (force_remaining != nullptr) *force_remaining = s_pres.force_remaining;
  s_pres.probe_skip = s_pres.probe_swap = 0;
  s_gl.probe_dirty_marks = 0;
}

uint64_t gl_renderer_pres_total(void) {
  gl_rth_acquire("pres_total");
  return s_pres.pres_seq;
}

int gl_renderer_pres_get(uint64_t seq, PresentEvent* out) {
  gl_rth_acquire("pres_get");
  const uint64_t total = s_pres.pres_seq;
  if (out == nullptr || seq >= total || total - seq > kGlPresRing) return 0;
  *out = s_pres_ring[seq % kGlPresRing];
  return 1;
}

}  // extern "C"

void gl_present_release(void) {
  gl_present_fill_release();
  gl_swap_release();
  gl_present_settings_release();
  gl_interp_release();
  s_pres.loc_prog = 0;
}
