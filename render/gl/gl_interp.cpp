// Temporal interpolation: each presented source frame is captured into a
// texture, and between two captures the window is presented several times
// with a blend of the previous and the current capture whose weight follows
// time on the present schedule. In the flip-aware mode a capture is taken
// only when the guest shows a new frame and each VBlank of a guest frame
// presents one slice of the blend. While it runs it owns the presentation
// cadence: the presents of one source interval are paced with sleeps.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "diag/latency_ring.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_dynres_internal.h"
#include "render/gl/gl_interp_schedule.h"
#include "render/gl/gl_openxr.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rth.h"
#include "render/gl/render_pass_plan.h"
#include "support/clock.h"
#include "support/sleep.h"

namespace {

// Keeps a short history of source captures and turns it into paced presents. interp_capture fills
// the history and sets the phase range; interp_present_source_interval then walks the schedule
// over that range and falls back to interp_present_pair when no render-pass generation is shown.
// Both work on the one record s_interp, while the capture textures and the blend program live in
// s_gl. A capture has to come first, because interp_present_pair refuses an empty history. Changes
// of rate, source, suspension or OpenXR state go through interp_reset, so captures from before and
// after them are not blended.
struct Interp {
  int enabled = 0;
  // The target and source rates are 0 while interpolation is disabled; host_hz keeps the value
  // last given.
  double host_hz = 0.0, target_hz = 0.0, source_hz = 0.0;
  int blend_mode = 0;
  // With hold set, the pair present uses weight 1 instead of the scheduled weight.
  int hold = 0;
  int source = 0;
  int xr_gated = 0;
  int diag = 0;
  GLuint fbo = 0;
  // Number of usable captures: 0 none, 1 only cur, 2 both prev and cur.
  int valid = 0;
  // Indices into s_gl.interp_tex. With a single capture both are 0, so a pair present blends that
  // capture with itself.
  int cur = 0, prev = 0;
  // Three sizes are kept: w and h of the capture textures, src_w and src_h of the region in
  // surface pixels, nat_w and nat_h of the same region at 1x. The last pair drives the scanline
  // and CRT uniforms.
  int w = 0, h = 0;
  int src_w = 0, src_h = 0;
  int nat_w = 0, nat_h = 0;
  int source_path = -1;
  int force_4_3 = 0, linear = 0;
  int origin_x = -1, origin_y = -1;
  FrameFlipTracker flip{0, 0, 0};  // as a file static: zero until the first reset
  // The part of the blend that the next source interval covers; 0 to 1 is a whole blend.
  double phase_lo = 0.0, phase_hi = 1.0;
  FrameInterpolationSchedule schedule{};
  uint64_t captures = 0, duplicates = 0, swaps = 0;
  uint64_t present_ticks = 0;
  // Smoothed cost of one pair present in counter ticks, swap included.
  double present_cost_ema = 0.0;
  uint64_t idle_ticks = 0;
  // Cadence diagnostics baseline.
  bool base_set = false;
  uint64_t base_t = 0, base_captures = 0, base_swaps = 0;
  // Interpolation program locations.
  GLuint loc_prog = 0;
  int uBlendMode = -1, uGamma = -1, uScanline = -1, uScanStrength = -1, uScanLines = -1, uScanScale = -1,
      uCrt = -1, uCrtPx = -1, uCrtMask = -1, uCrtBloom = -1;
};
Interp s_interp;

const GlInterpEnv kHostEnv = {support_clock_ns, support_clock_frequency, psx_host_sleep_micros,
                              gl_openxr_session_active};
// Clock, sleep and OpenXR query go through this pointer, so a replacement environment changes all
// of them together.
const GlInterpEnv* s_env = &kHostEnv;

// Whether OpenXR is active; a change restarts interpolation.
int xr_check(void) {
  const int a = s_env->xr_active() != 0 ? 1 : 0;
  if (a != s_interp.xr_gated) {
    s_interp.xr_gated = a;
    // Runs on entering and on leaving OpenXR, so a picture from before the session is not blended
    // with one from after it.
    interp_reset();
  }
  return a;
}

// Waits until the counter reaches `t`: sleeps while more than 300 us
// remain (leaving 200 us), then spins.
void wait_until(uint64_t t, uint64_t f) {
  // A zero deadline or frequency means there is nothing to wait for; it also keeps the division
  // below defined.
  if (f == 0 || t == 0) return;
  const uint64_t start = s_env->counter();
  for (;;) {
    const uint64_t now = s_env->counter();
    if (now >= t) break;
    const double remaining_us = static_cast<double>(t - now) * 1e6 / static_cast<double>(f);
    // With 1000 us remaining this sleeps 800 us and looks again. The cap of 4.0e9 keeps the value
    // within uint32_t, whose maximum is about 4.29e9.
    if (remaining_us > 300.0) s_env->sleep_us(static_cast<uint32_t>(std::min(remaining_us - 200.0, 4.0e9)));
  }
  const uint64_t end = s_env->counter();
  if (end > start) {
    // The whole wait counts as idle, the spinning part included, so pacing is not mistaken for
    // rendering work.
    s_interp.idle_ticks += end - start;
    dyn_ledger_add(kDynLedgerIdle, end - start);
  }
}

void prog_locations(void) {
  const GLuint p = s_gl.interp_prog;
  // Locations are looked up again only when the program name changes, so the per-present cost is
  // one comparison.
  if (p == s_interp.loc_prog) return;
  s_interp.loc_prog = p;
  auto loc = [p](const char* n) { return p != 0 ? p_glGetUniformLocation(p, n) : -1; };
  s_interp.uBlendMode = loc("u_blend_mode");
  s_interp.uGamma = loc("u_gamma");
  s_interp.uScanline = loc("u_scanline");
  s_interp.uScanStrength = loc("u_scanline_strength");
  s_interp.uScanLines = loc("u_scanline_lines");
  s_interp.uScanScale = loc("u_scanline_scale");
  s_interp.uCrt = loc("u_crt");
  s_interp.uCrtPx = loc("u_crt_px");
  s_interp.uCrtMask = loc("u_crt_mask");
  s_interp.uCrtBloom = loc("u_crt_bloom");
}

void set1i(int l, int v) {
  // A location of -1 means the program has no such active uniform, and the value is skipped.
  if (l >= 0) p_glUniform1i(l, v);
}
void set1f(int l, float v) {
  if (l >= 0) p_glUniform1f(l, v);
}

}  // namespace

// Only the pointer is kept, so the environment must outlive its use; null brings back the host's.
void gl_interp_set_env(const GlInterpEnv* env) { s_env = env != nullptr ? env : &kHostEnv; }

void gl_interp_source_for_tests(int source) { s_interp.source = source == 1 ? 1 : 0; }

void interp_reset(void) {
  s_interp.valid = 0;
  // A zero size differs from that of any real capture, so the next one counts as changed: it sizes
  // the textures again and sets cur and prev to 0. That is why the indices are not touched here.
  s_interp.w = s_interp.h = 0;
  s_interp.src_w = s_interp.src_h = 0;
  s_interp.nat_w = s_interp.nat_h = 0;
  s_interp.source_path = -1;
  frame_interpolation_schedule_reset(&s_interp.schedule);
  frame_flip_tracker_reset(&s_interp.flip);
  s_interp.origin_x = s_interp.origin_y = -1;
  s_interp.phase_lo = 0.0;
  s_interp.phase_hi = 1.0;
  // The render-pass generations belonged to the captures just dropped.
  pass_gen_clear_all();
}

int interp_is_on(void) { return s_interp.enabled; }

// Render-pass code reads time here so that it shares the clock of the schedule, an injected one
// included.
uint64_t interp_counter(void) { return s_env->counter(); }

void interp_phase(double* lo, double* hi) {
  *lo = s_interp.phase_lo;
  *hi = s_interp.phase_hi;
}

void interp_pass_view(GlInterpPassView* out) {
  out->enabled = s_interp.enabled;
  out->suspended = s_gl.interp_suspended;
  out->flip_source = s_interp.source;
  out->valid = s_interp.valid;
  out->source_path = s_interp.source_path;
  out->w = s_interp.w;
  out->h = s_interp.h;
  out->source_hz = s_interp.source_hz;
  out->hold = s_interp.hold;
  out->blend_mode = s_interp.blend_mode;
  // This is a pointer to the live schedule, not a copy; it changes with the next interval, unlike
  // the values around it.
  out->schedule = &s_interp.schedule;
  out->now = s_env->counter();
  out->freq = s_env->frequency();
  out->idle_ticks = s_interp.idle_ticks;
  out->present_ticks = s_interp.present_ticks;
  out->present_cost_ema = s_interp.present_cost_ema;
}

// Returns 1 when the frame was handled, either captured or recognised as a repeat of the current
// guest frame, and 0 when interpolation takes no part in it. Coordinates and sizes are in 1x
// pixels and are multiplied by the output scale here.
int interp_capture(GLuint fbo, int sx, int sy, int w, int h, int linear, int force_4_3, int path, int origin_x,
                   int origin_y, int dirty) {
  if (s_interp.enabled == 0) return 0;
  const int xr = xr_check();
  if (w <= 0 || h <= 0 || fbo == 0 || xr != 0 || s_gl.interp_suspended != 0) return 0;
  const int S = std::max(s_gl.out_scale, 1);
  const int src_w = w * S, src_h = h * S;
  int cw = src_w, ch = src_h;
  if (s_gl.hiw != 0 && s_gl.win != nullptr) {
    int W = 0, H = 0, ox = 0, oy = 0, fw = 0, fh = 0;
    present_window_size(&W, &H);
    present_fit(W, H, force_4_3, s_pres.aspect_num, s_pres.aspect_den, &ox, &oy, &fw, &fh);
    // Captures at the size of the fitted picture when that has fewer pixels than the source. A
    // 320x240 region at scale 8 is 2560x1920 or 4,915,200 pixels; a fit of 1440x1080 has 1,555,200
    // and is used instead. The products are 64-bit so large surfaces cannot overflow int.
    if (fw > 0 && fh > 0 && static_cast<int64_t>(fw) * fh < static_cast<int64_t>(cw) * ch) {
      cw = fw;
      ch = fh;
    }
  }
  // Any difference here makes the older captures unfit to blend with the new one, even when the
  // texture size happens to stay the same.
  const bool changed = cw != s_interp.w || ch != s_interp.h || src_w != s_interp.src_w || src_h != s_interp.src_h ||
                       w != s_interp.nat_w || h != s_interp.nat_h || path != s_interp.source_path ||
                       force_4_3 != s_interp.force_4_3;
  if (s_interp.source != 0) {
    const int fresh = frame_flip_is_new_frame(changed ? 1 : 0, s_interp.valid == 0 ? 1 : 0, dirty, origin_x, origin_y,
                                              s_interp.origin_x, s_interp.origin_y);
    // Stored for repeats too, so the next VBlank is compared with the origin seen last.
    s_interp.origin_x = origin_x;
    s_interp.origin_y = origin_y;
    frame_flip_tracker_vblank(&s_interp.flip, fresh, &s_interp.phase_lo, &s_interp.phase_hi);
    if (fresh == 0) {
      // The captures stay; this VBlank presents the next slice.
      ++s_interp.duplicates;
      return 1;
    }
  } else {
    // Without flip tracking every call is a new capture, and its interval runs through the whole
    // blend.
    s_interp.phase_lo = 0.0;
    s_interp.phase_hi = 1.0;
  }
  if (changed) {
    // The storage allocated below has undefined contents, so the history must be empty until a
    // copy has been made.
    s_interp.valid = 0;
    s_interp.w = cw;
    s_interp.h = ch;
    s_interp.src_w = src_w;
    s_interp.src_h = src_h;
    s_interp.nat_w = w;
    s_interp.nat_h = h;
    s_interp.cur = s_interp.prev = 0;
    for (GLuint t : s_gl.interp_tex) {
      glBindTexture(GL_TEXTURE_2D, t);
      at_TexImage2D(GL_RGBA8, cw, ch, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
  }
  // Overwrites the older capture and keeps the newest. From an empty history the targets run 0, 1,
  // 0, 1: the first capture goes to 0, the second to 1 - 0, and from then on each takes the place
  // of prev.
  const int target = s_interp.valid == 1 ? 1 - s_interp.cur : (s_interp.valid == 2 ? s_interp.prev : 0);
  const GLuint tex = s_gl.interp_tex[target];
  // The scissor test would also cut the framebuffer blit below.
  glDisable(GL_SCISSOR_TEST);
  // At equal size the pixels are copied straight into the texture, which needs no draw
  // framebuffer; otherwise a blit scales them.
  if (cw == src_w && ch == src_h) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindTexture(GL_TEXTURE_2D, tex);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, S * sx, S * sy, src_w, src_h);
  } else {
    // Created on the first scaled capture; the texture attached to it changes with the target.
    if (s_interp.fbo == 0) at_GenFramebuffers(1, &s_interp.fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_interp.fbo);
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBlitFramebuffer(S * sx, S * sy, S * sx + src_w, S * sy + src_h, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                        linear != 0 ? GL_LINEAR : GL_NEAREST);
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (s_interp.valid >= 1) {
    // The old cur must move to prev before cur takes the new target, or both would name the same
    // texture.
    s_interp.prev = s_interp.cur;
    s_interp.valid = 2;
  } else {
    s_interp.valid = 1;
  }
  s_interp.cur = target;
  s_interp.linear = linear;
  s_interp.force_4_3 = force_4_3;
  s_interp.source_path = path;
  ++s_interp.captures;
  if (s_interp.source != 0) pass_gen_on_real_frame(origin_x, origin_y, path, cw, ch);
  return 1;
}

// Draws one blend of two textures to the window and swaps. Returns 0 without drawing when the
// context, the program or a capture is lacking, or while suspended or under OpenXR. The textures
// are parameters, but picture shape, filter and native size come from the last capture.
int interp_present_pair(float alpha, GLuint prev, GLuint curr, int blend_mode) {
  if (s_gl.ctx == nullptr || s_interp.enabled == 0) return 0;
  if (xr_check() != 0 || s_gl.interp_suspended != 0 || s_interp.valid == 0 || s_gl.interp_prog == 0) return 0;
  const uint64_t t0 = s_env->counter();
  int W = 0, H = 0, ox = 0, oy = 0, fw = 0, fh = 0;
  present_window_size(&W, &H);
  present_fit(W, H, s_interp.force_4_3, s_pres.aspect_num, s_pres.aspect_den, &ox, &oy, &fw, &fh);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, W, H);
  // Clearing is needed only when the fitted picture leaves part of the window uncovered. glClear
  // ignores the viewport, so it reaches the borders as well.
  if (!(ox <= 0 && oy <= 0 && fw >= W && fh >= H)) {
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  present_bezel(W, H, ox, oy, fw, fh);
  // Framebuffer and viewport are set again so the picture does not depend on what the bezel
  // drawing left bound.
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(ox, oy, fw, fh);
  const GLint filt = s_interp.linear != 0 ? GL_LINEAR : GL_NEAREST;
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, prev);
  // Filters belong to the texture object, so they are set on both textures at every present; the
  // wish for linear filtering can change from capture to capture.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filt);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filt);
  p_glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, curr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filt);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filt);
  p_glUseProgram(s_gl.interp_prog);
  prog_locations();
  set1i(s_gl.uInterpPrev, 0);
  set1i(s_gl.uInterpCurr, 1);
  set1f(s_gl.uInterpAlpha, alpha);
  set1i(s_interp.uBlendMode, blend_mode);
  set1f(s_interp.uGamma, s_pres.gamma);
  // The captures hold just the displayed region, so the whole texture is sampled.
  if (s_gl.uInterpUvRect >= 0) p_glUniform4f(s_gl.uInterpUvRect, 0.f, 0.f, 1.f, 1.f);
  const int nw = s_interp.nat_w, nh = s_interp.nat_h;
  // The test on nh guards the division below.
  const int scan = (nh > 0 && s_pres.scanline_on != 0 && fh > 0) ? 1 : 0;
  set1i(s_interp.uScanline, scan);
  if (scan != 0) {
    set1f(s_interp.uScanStrength, s_pres.scanline_strength);
    set1f(s_interp.uScanLines, static_cast<float>(nh));
    // Output rows per native line: a picture 1080 high from 240 lines gives 4.5.
    set1f(s_interp.uScanScale, static_cast<float>(fh) / static_cast<float>(nh));
  }
  const int crt = (nw != 0 && nh != 0 && s_pres.crt_on != 0) ? 1 : 0;
  set1i(s_interp.uCrt, crt);
  if (crt != 0) {
    // The size of one native pixel in texture coordinates, 1/320 by 1/240 for a 320x240 picture.
    if (s_interp.uCrtPx >= 0) p_glUniform2f(s_interp.uCrtPx, 1.f / static_cast<float>(nw), 1.f / static_cast<float>(nh));
    set1f(s_interp.uCrtMask, s_pres.crt_mask);
    set1f(s_interp.uCrtBloom, s_pres.crt_bloom);
  }
  glDisable(GL_BLEND);
  p_glBindVertexArray(s_gl.present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  // interp_capture binds textures without choosing a unit, so unit 0 has to be active again.
  p_glActiveTexture(GL_TEXTURE0);
  pres_record(4, 0, 0, s_interp.w, s_interp.h, ox, oy, fw, fh);
  // Cleared before the swap so that the ticks read afterwards belong to this swap alone.
  dyn_last_swap_clear();
  gl_swap_with_osd();
  ++s_interp.swaps;
  ++s_pres.probe_swap;
  const uint64_t cost = s_env->counter() - t0;
  // The total and the average include the swap, unlike the ledger entry below.
  s_interp.present_ticks += cost;
  s_interp.present_cost_ema = render_pass_ema(s_interp.present_cost_ema, static_cast<double>(cost));
  // The dynamic-resolution ledger keeps the swap apart from the present.
  const uint64_t swap = dyn_last_swap_ticks();
  // With a cost of 900 ticks and a swap of 700, 200 are booked. The comparison stops the unsigned
  // difference from wrapping when the swap reads longer than the whole.
  dyn_ledger_add(kDynLedgerPresent, cost > swap ? cost - swap : 0);
  return 1;
}

// Presents one source interval and returns at its end, so the caller is held to the source's pace.
// When the schedule does not start a phase, it returns at once without presenting or waiting.
void interp_present_source_interval(void) {
  const uint64_t t = s_env->counter();
  const uint64_t f = s_env->frequency();
  if (frame_interpolation_schedule_begin_phase(&s_interp.schedule, t, f, s_interp.source_hz, s_interp.target_hz,
                                               s_interp.phase_lo, s_interp.phase_hi) == 0)
    return;
  // Counts the interval for render-pass planning and promotes a pending
  // generation.
  pass_gen_interval_start();
  uint64_t when = 0;
  float alpha = 0.f;
  // The counter is read afresh on every turn, so the schedule sees the time taken by the waits and
  // presents before it.
  while (frame_interpolation_schedule_next(&s_interp.schedule, s_env->counter(), &when, &alpha) != 0) {
    if (f != 0 && when != 0) wait_until(when, f);
    latency_ring_mark(2);
    // A promoted render-pass generation is shown where it stands, whatever
    // the source; the pair present is the fallback.
    if (pass_gen_present(static_cast<double>(when)) == 0)
      interp_present_pair(s_interp.hold != 0 ? 1.0f : alpha, s_gl.interp_tex[s_interp.prev],
                          s_gl.interp_tex[s_interp.cur], s_interp.blend_mode);
    latency_ring_mark(3);
  }
  // The last present may finish early; the rest of the interval is waited out here. A deadline
  // already past costs no sleep.
  wait_until(frame_interpolation_schedule_end(&s_interp.schedule), f);
  const uint64_t now = s_env->counter();
  // The first interval only sets the baseline. Later ones report once five seconds have passed:
  // 300 captures in 5 s print as 60.00 captures/s. With diagnostics off the baseline stays put, so
  // the first report after switching them on averages over the whole time since.
  if (!s_interp.base_set) {
    s_interp.base_set = true;
    s_interp.base_t = now;
    s_interp.base_captures = s_interp.captures;
    s_interp.base_swaps = s_interp.swaps;
  } else if (s_interp.diag != 0 && f != 0 && now - s_interp.base_t >= 5 * f) {
    const double secs = static_cast<double>(now - s_interp.base_t) / static_cast<double>(f);
    std::printf("velkarion: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                static_cast<double>(s_interp.captures - s_interp.base_captures) / secs,
                static_cast<double>(s_interp.swaps - s_interp.base_swaps) / secs);
    s_interp.base_t = now;
    s_interp.base_captures = s_interp.captures;
    s_interp.base_swaps = s_interp.swaps;
  }
}

void gl_interp_release(void) {
  // Only the name is dropped here, and a zero name makes the next scaled capture create a
  // framebuffer. Zeroing loc_prog forces a new lookup even if a later program gets the same name.
  s_interp.fbo = 0;
  s_interp.loc_prog = 0;
  interp_reset();
}

extern "C" {

void gl_renderer_set_interpolation(bool enabled, int mode, double host_hz, double target_hz, double source_hz) {
  gl_rth_acquire("set_interpolation");
  // Without a target the host rate is used, and the target never falls below the source: target 0,
  // host 144 and source 60 give 144, while target 30 and source 60 give 60.
  double target = target_hz > 0.0 ? target_hz : host_hz;
  if (source_hz > target) target = source_hz;
  // Rates outside these limits disable interpolation instead of being clamped. The comparisons are
  // false for NaN, so that disables it too.
  const bool valid = enabled && source_hz >= 1.0 && source_hz <= 1000.0 && target <= 1000.0 && source_hz <= target;
  const char* d = std::getenv("PSX_GL_INTERP_DIAG");
  s_interp.diag = (d != nullptr && d[0] != '\0' && d[0] != '0') ? 1 : 0;
  const double new_target = valid ? target : 0.0;
  const double new_source = valid ? source_hz : 0.0;
  // Only a change of state or rate drops the captures; a new blend mode alone keeps them. The test
  // has to come before the fields are overwritten.
  if ((valid ? 1 : 0) != s_interp.enabled || new_source != s_interp.source_hz || new_target != s_interp.target_hz)
    interp_reset();
  s_interp.enabled = valid ? 1 : 0;
  s_interp.host_hz = host_hz;
  s_interp.target_hz = new_target;
  s_interp.source_hz = new_source;
  // Mode 1 selects the adaptive blend and mode 2 hold; every other value is the linear blend. The
  // two flags are never set together.
  s_interp.blend_mode = mode == 1 ? 1 : 0;
  s_interp.hold = mode == 2 ? 1 : 0;
  if (valid)
    std::printf(
        "velkarion: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the render thread "
        "(%s; no motion vectors)\n",
        target, source_hz,
        mode == 1 ? "change-adaptive blend" : (mode == 2 ? "hold, in-between frames from render passes" : "linear blend"));
  else
    std::printf("velkarion: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
}

void gl_renderer_set_interpolation_blend(int mode) {
  gl_rth_acquire("set_interpolation_blend");
  s_interp.blend_mode = mode == 1 ? 1 : 0;
  s_interp.hold = mode == 2 ? 1 : 0;
}

void gl_renderer_set_interpolation_suspended(int suspended) {
  // A non-zero result ends the call before any state is touched.
  if (rth_record_small(kRthInterpSuspend, suspended != 0 ? 1 : 0) != 0) return;
  const int v = suspended != 0 ? 1 : 0;
  // Suspending and resuming both empty the history, so the first present after a pause does not
  // blend in a picture from before it.
  if (v != s_gl.interp_suspended) interp_reset();
  s_gl.interp_suspended = v;
}

void gl_renderer_set_interpolation_source(int source) {
  gl_rth_acquire("set_interpolation_source");
  const int v = source == 1 ? 1 : 0;
  // The two sources set the phase range differently, so the flip tracker, the origins and the
  // captures start afresh.
  if (v != s_interp.source) interp_reset();
  s_interp.source = v;
  if (v != 0 && s_interp.enabled != 0)
    std::printf("velkarion: GL temporal blending follows guest frame flips (flip-aware source)\n");
}

// Tells the caller whether presents are paced here. It does not ask for a capture, so it can be 1
// while the history is still empty. The OpenXR check may reset interpolation as a side effect.
int gl_renderer_interpolation_owns_cadence(void) {
  if (s_gl.ctx == nullptr || s_interp.enabled == 0) return 0;
  return (xr_check() == 0 && s_gl.interp_suspended == 0) ? 1 : 0;
}

void gl_renderer_interpolation_diag(uint32_t* enabled, uint32_t* suspended, uint32_t* history, double* host_hz,
                                    double* target_hz, uint64_t* swaps) {
  gl_rth_acquire("interpolation_diag");
  if (enabled != nullptr) *enabled = static_cast<uint32_t>(s_interp.enabled);
  if (suspended != nullptr) *suspended = static_cast<uint32_t>(s_gl.interp_suspended);
  // 0, 1 or 2 captures, as in valid.
  if (history != nullptr) *history = static_cast<uint32_t>(s_interp.valid);
  if (host_hz != nullptr) *host_hz = s_interp.host_hz;
  if (target_hz != nullptr) *target_hz = s_interp.target_hz;
  if (swaps != nullptr) *swaps = s_interp.swaps;
}

void gl_renderer_interpolation_source_diag(uint32_t* flip_source, uint32_t* flip_period, uint64_t* captures,
                                           uint64_t* duplicates) {
  gl_rth_acquire("interpolation_source_diag");
  if (flip_source != nullptr) *flip_source = static_cast<uint32_t>(s_interp.source);
  // The period comes from the flip tracker, which interp_capture feeds only in the flip-aware
  // mode.
  if (flip_period != nullptr) *flip_period = s_interp.flip.cadence;
  if (captures != nullptr) *captures = s_interp.captures;
  if (duplicates != nullptr) *duplicates = s_interp.duplicates;
}

}  // extern "C"
