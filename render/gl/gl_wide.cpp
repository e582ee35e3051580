// Native-wide surfaces: up to four wider off-screen surfaces, one per
// display buffer (keyed by the display's VRAM x), that hold the frame with
// a margin on each side; their allocation, the backend operations that
// configure, select, clear and read them, the set-up of a redraw into the
// current one, the wide-fast centre copy from VRAM, the ablation switch and
// the redraw of batches and immediate primitives into the current surface.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/gpu_ws.h"
#include "render/gl/gl_backend_ops.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_depth.h"
#include "render/gl/gl_hiw.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_textured.h"
#include "render/gl/gl_wide.h"

// Keeps a small pool of off-screen surfaces, each tied to a display buffer by its VRAM x, so that
// primitives drawn into VRAM can be drawn again with extra columns left and right. Selecting a
// target finds or allocates its slot and makes it current; a redraw is then a begin, the caller's
// draw and an end that restores the program uniforms. Draws made without the mask check grow the
// slot's stale rectangle, whose stencil is rebuilt before it is needed for a mask test. Operations
// that free, switch or read surfaces flush pending work first.
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;

// Flush sites of this file (see GL_SITE).
static constexpr int kGlSiteFile = 14;

// Parallel arrays indexed by slot. A zero fbo marks a free slot, so a slot's base means nothing
// until its fbo has been tested.
WideSlots s_ws;

namespace {

bool ready(void) { return s_gl.raster_ok != 0 && s_gl.ctx != nullptr; }

// The zero test matters: free slots also hold fbo 0, and without it a call with no current surface
// would match one of them instead of returning -1.
int slot_of_fbo(GLuint fbo) {
  for (int i = 0; i < kGlWideSlots; ++i)
    if (fbo != 0 && s_ws.fbo[i] == fbo) return i;
  return -1;
}

int slot_of_base(int x) {
  for (int i = 0; i < kGlWideSlots; ++i)
    if (s_ws.fbo[i] != 0 && s_ws.base[i] == x) return i;
  return -1;
}

// Expands the 5-bit channels as the VRAM fill does, so cleared margins match a centre filled with
// the same word: 31 becomes 248/255 with accurate_blend and 1.0 without it. Bit 15, the mask bit,
// goes into alpha.
void clear_colour(uint16_t c, float out[4]) {
  auto chan = [](int v) { return s_gl.accurate_blend != 0 ? static_cast<float>(v * 8) / 255.f : v / 31.f; };
  out[0] = chan(c & 31);
  out[1] = chan((c >> 5) & 31);
  out[2] = chan((c >> 10) & 31);
  out[3] = (c & 0x8000) != 0 ? 1.f : 0.f;
}

// x, w, y0 and y1 are surface pixels, already multiplied by the output scale. Alpha and stencil
// both receive the colour's mask bit, so the cleared rows stay consistent and need no stale
// rectangle.
void clear_rows(int slot, int x, int w, int y0, int y1, uint16_t colour) {
  const int o = s_gl.out_scale;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_ws.fbo[slot]);
  glViewport(0, 0, s_gl.wide_w * o, 512 * o);
  glEnable(GL_SCISSOR_TEST);
  glScissor(x, y0, w, y1 - y0);
  float c[4];
  clear_colour(colour, c);
  glClearColor(c[0], c[1], c[2], c[3]);
  glClearStencil((colour & 0x8000) != 0 ? 1 : 0);
  // glClear honours the stencil write mask; a mask left closed by an earlier draw would keep the
  // old stencil values.
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  gl_leave_clean();
}

// The whole surface's rows as 32-bit pixels with alpha 255.
int read_rows(int slot, int y0, int n, uint32_t* out, int stride_bytes) {
  // Reads into a tightly packed buffer first because the caller's stride may differ from w * 4.
  // Returns the number of pixels, or 0 when the buffer cannot be allocated.
  const int w = s_gl.wide_w * s_gl.out_scale;
  std::vector<uint32_t> tmp;
  try {
    tmp.resize(static_cast<size_t>(w) * static_cast<size_t>(n));
  } catch (...) {
    return 0;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_ws.fbo[slot]);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, y0, w, n, GL_BGRA, GL_UNSIGNED_BYTE, tmp.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  for (int r = 0; r < n; ++r) {
    uint32_t* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + static_cast<size_t>(r) * stride_bytes);
    const uint32_t* src = tmp.data() + static_cast<size_t>(r) * w;
    // The surface's alpha carries the mask bit rather than opacity, so it is overwritten instead
    // of passed on.
    for (int i = 0; i < w; ++i) dst[i] = src[i] | 0xFF000000u;
  }
  return w * n;
}

}  // namespace

// On success the caller owns all three handles; on failure they have gone through delete_surface
// and 0 is returned. The new surface starts with alpha and stencil both zero, which agree, so a
// fresh slot can begin with an empty stale rectangle.
int wide_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo) {
  const int w = s_gl.wide_w * scale, h = 512 * scale;
  at_tick();
  *tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
  at_tick();
  at_GenRenderbuffers(1, rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
  at_RenderbufferStorage(GL_DEPTH24_STENCIL8, w, h);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  at_tick();
  if (*tex == 0 || make_fbo(fbo, *tex, *rb) == 0) {
    const GLenum st = *fbo != 0 ? p_glCheckFramebufferStatus(GL_FRAMEBUFFER) : 0;
    std::printf("velkarion: GL FBO incomplete (0x%X)\n", static_cast<unsigned>(st));
    s_gl.last_fbo_status = static_cast<int>(st);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    delete_surface(tex, rb, fbo);
    return 0;
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  // The scissor also limits glClear, so it has to be off for the clear to reach the whole surface.
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, w, h);
  glClearColor(0.f, 0.f, 0.f, 0.f);
  glClearStencil(0);
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return 1;
}

// Without a context the GL names can only be forgotten, not deleted. wide_cur is a copy of one
// slot's fbo, so it is cleared too; otherwise it would name a deleted framebuffer.
void wide_free_all(void) {
  for (int i = 0; i < kGlWideSlots; ++i) {
    if (s_gl.ctx != nullptr) {
      at_tick();
      delete_surface(&s_ws.tex[i], &s_ws.rb[i], &s_ws.fbo[i]);
    }
    s_ws.fbo[i] = s_ws.tex[i] = s_ws.rb[i] = 0;
    s_ws.base[i] = -1;
    s_ws.as[i] = 0;
    s_ws.stale[i] = VramRect{};
  }
  s_gl.wide_cur = 0;
}

// Finds the surface for display base x or allocates it on first use. Returns 0 when wide output is
// off, the size exceeds the GPU limit, allocation fails or no slot is free. Slots are not evicted:
// a new base keeps getting 0 until wide_free_all empties the pool.
GLuint wide_fbo_for(int x) {
  if (s_gl.wide_w <= 0) return 0;
  const int found = slot_of_base(x);
  if (found >= 0) return s_ws.fbo[found];
  // The limit is tested at the larger of the two scales, although the surface is allocated at
  // out_scale. With wide_w 428 and m 8 the size is 3424x4096, which a limit of 4096 accepts and
  // 4095 refuses.
  const int m = std::max(s_gl.out_scale, s_gl.alloc_scale);
  if (s_gl.gl_max_dim > 0 && (s_gl.wide_w * m > s_gl.gl_max_dim || 512 * m > s_gl.gl_max_dim)) {
    if (s_ws.refused_logged == 0) {
      std::printf("velkarion: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                  s_gl.wide_w * m, 512 * m, m, s_gl.gl_max_dim);
      s_ws.refused_logged = 1;
    }
    return 0;
  }
  for (int i = 0; i < kGlWideSlots; ++i) {
    if (s_ws.fbo[i] != 0) continue;
    if (wide_alloc_surface(s_gl.out_scale, &s_ws.tex[i], &s_ws.rb[i], &s_ws.fbo[i]) == 0) return 0;
    s_ws.as[i] = s_gl.out_scale;
    s_ws.base[i] = x;
    s_ws.stale[i] = VramRect{};
    s_ws.dyn_y0[i] = s_ws.dyn_y1[i] = 0;
    return s_ws.fbo[i];
  }
  return 0;
}

// Expects the program that owns the given locations to be in use, since glUniform acts on the
// current program. Negative locations are skipped.
void wide_target_begin(int xoff, int xoff_loc, int xhalf_loc) {
  const int o = s_gl.out_scale;
  // Ablation mode 3 leaves the bound framebuffer alone; gl_wide_end_redraw skips its hr_begin in
  // the same mode, so the two conditions must change together.
  if (s_ws.ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, s_gl.wide_cur);
  // Over a 1x colour surface the wide surface still draws at the output
  // scale: the bound program takes that scale's pixel-centre shift.
  if (s_gl.hiw != 0) p_glUniform1f(xoff_loc == s_gl.uTexXoff ? s_gl.uTexShift : s_gl.uGeoShift, s_gl.shift_hi);
  glViewport(0, 0, s_gl.wide_w * o, 512 * o);
  glEnable(GL_SCISSOR_TEST);
  // The rows of the drawing area, narrowed to the render pass's rows while
  // one is open: the pass backs up and restores only those.
  int x1 = s_gl.area_x1, y1 = s_gl.area_y1, x2 = s_gl.area_x2, y2 = s_gl.area_y2;
  gl_pass_clip(&x1, &y1, &x2, &y2);
  // Turns inclusive rows into a start and a count: y1 -5 and y2 239 give top 0 and h 240. An
  // inverted or off-screen area gives 0 rows, never a negative scissor height.
  const int top = std::max(y1, 0), bottom = y2;
  const int h = std::max(std::min(bottom + 1, 512) - top, 0);
  // Only the rows follow the drawing area. Its columns are ignored on purpose of the wide surface,
  // whose margins lie outside them; the view pads, in 1x pixels, narrow the columns instead.
  glScissor(o * s_ws.view_pad_left, top * o, o * (s_gl.wide_w - s_ws.view_pad_left - s_ws.view_pad_right), h * o);
  if (xoff_loc >= 0) p_glUniform1f(xoff_loc, static_cast<float>(xoff));
  if (xhalf_loc >= 0) p_glUniform1f(xhalf_loc, static_cast<float>(s_gl.wide_w) / 2.f);
}

// Tells whether the centre may be copied from VRAM instead of drawn wide. gl_wide_skip and
// centre_copied test the same conditions and must stay in step: a primitive skipped there reaches
// the wide picture only through this copy.
int wide_center_from_colour(void) {
  return s_ws.wide_fast != 0 && rth_ws_local_viewport_width() <= 0 &&
                 rth_ws_background_requires_full_composite() == 0 && s_ws.view_enabled == 0
             ? 1
             : 0;
}

void wide_blit_center(GLuint fbo, int x) {
  if (wide_center_from_colour() == 0 || s_gl.wide_w <= 0) return;
  // The centre is what the two margins leave: wide_w 428 with wide_off 54 gives c 320, so VRAM
  // columns x to x + 319 land on wide columns 54 to 373.
  const int c = s_gl.wide_w - 2 * s_gl.wide_off;
  if (c <= 0 || fbo == 0) return;
  const int slot = slot_of_fbo(fbo);
  if (slot >= 0) {
    // The blits below move colour only, so the stencil under the centre no longer follows the
    // alpha. All 512 rows become stale.
    VramRect& r = s_ws.stale[slot];
    const int c0 = std::max(s_gl.wide_off, 0), c1 = std::min(s_gl.wide_off + c, s_gl.wide_w);
    if (c1 > c0) {
      if (r.valid == 0) r = VramRect{c0, 0, c1 - 1, 511, 1};
      else r = VramRect{std::min(r.x0, c0), 0, std::max(r.x1, c1 - 1), 511, 1};
    }
  }
  const int o = s_gl.out_scale, s = s_gl.hr_scale;
  if (s_gl.hiw != 0) {
    // The centre from the window's tiles; columns no tile holds come from
    // the 1x surface.
    const HiwTile* one = hiw_ensure(x, x + c);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    // The 1x picture goes in first and the tiles are blitted over it; in the other order it would
    // cover their finer pixels.
    if (one == nullptr) {
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.hr_fbo);
      at_BlitFramebuffer(s * x, 0, s * (x + c), 512 * s, o * s_gl.wide_off, 0, o * (s_gl.wide_off + c), 512 * o,
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    for (int i = 0; i < hiw_tile_count(); ++i) {
      const HiwTile* t = hiw_tile_at(i);
      if (one != nullptr && t != one) continue;
      // Copies only the overlap of tile and centre. With x 320, c 320, wide_off 54 and a tile
      // starting at 512, c0 is 512 and the piece lands from wide column 246, times the output
      // scale.
      const int c0 = std::max(x, t->x0), c1 = std::min(x + c, t->x1);
      if (c0 >= c1) continue;
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t->fbo);
      at_BlitFramebuffer((c0 - t->x0) * o, 0, (c1 - t->x0) * o, 512 * o, (c0 - x + s_gl.wide_off) * o, 0,
                         (c1 - x + s_gl.wide_off) * o, 512 * o, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    return;
  }
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.hr_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  at_BlitFramebuffer(s * x, 0, s * (x + c), 512 * s, o * s_gl.wide_off, 0, o * (s_gl.wide_off + c), 512 * o,
                     GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

int gl_wide_ablate(void) { return s_ws.ablate; }
int gl_wide_view_enabled(void) { return s_ws.view_enabled; }
int gl_wide_slot_count(void) {
  int n = 0;
  for (GLuint f : s_ws.fbo) n += f != 0;
  return n;
}
int gl_wide_slot_base(int slot) { return slot >= 0 && slot < kGlWideSlots ? s_ws.base[slot] : -1; }
VramRect gl_wide_stale(int slot) { return slot >= 0 && slot < kGlWideSlots ? s_ws.stale[slot] : VramRect{}; }
void gl_wide_set_stale(int slot, VramRect r) {
  if (slot >= 0 && slot < kGlWideSlots) s_ws.stale[slot] = r;
}
GLuint gl_wide_slot_fbo(int slot) { return slot >= 0 && slot < kGlWideSlots ? s_ws.fbo[slot] : 0; }

// Forgets the handles without deleting any GL object; releasing live surfaces is the job of
// wide_free_all.
void gl_wide_reset(void) {
  s_ws = WideSlots{};
  s_gl.wide_cur = 0;
  s_gl.wide_w = s_gl.wide_off = s_gl.wide_cur_base = s_gl.wide_view_shift = 0;
}

// ---- The redraw of a draw into the current wide surface ----

int gl_wide_redraw_wanted(int flat) {
  // Suppression concerns flat draws only; textured ones are still redrawn. Ablation mode 1 stops
  // both.
  if (flat != 0 && s_ws.suppress != 0) return 0;
  return (s_gl.wide_cur != 0 && s_ws.ablate != 1) ? 1 : 0;
}

void gl_wide_set_suppress(int on) { s_ws.suppress = on != 0 ? 1 : 0; }

// Yields the identity, scale 1 and centre 0, unless stretching is on, the gate is nonzero and the
// margins leave a centre. The centre returned is a VRAM x: base 320 with a 320-pixel centre gives
// 480.
void gl_wide_stretch(int gate, float* scale, float* centre) {
  *scale = 1.f;
  *centre = 0.f;
  const int w = s_gl.wide_w, off = s_gl.wide_off;
  if (w <= 0 || g_ws_bd_stretch_on == 0 || gate == 0 || 2 * off >= w) return;
  // A percentage below 1 picks the factor that makes the centre fill the surface: 428 / 320 =
  // 1.3375. Otherwise 130 means 1.3.
  float f = g_ws_bd_stretch_pct < 1 ? static_cast<float>(w) / static_cast<float>(w - 2 * off)
                                    : static_cast<float>(g_ws_bd_stretch_pct) / 100.f;
  if (gate == 2) {
    // Textured edges: a negative factor stretches only outside the centre
    // band (the programs' edge stretch).
    int edge_pct = 0;
    gpu_ws_nw_textured_edges(&edge_pct);
    // The sign selects the mapping and the magnitude is the factor: an edge percentage of 150
    // gives -1.5, and without one the factor above is negated.
    f = edge_pct >= 1 ? -(static_cast<float>(edge_pct) / 100.f) : -f;
  }
  *scale = f;
  *centre = static_cast<float>(w - 2 * off) / 2.f + static_cast<float>(s_gl.wide_cur_base);
}

// Returns 1 when the redraw can be left out because the primitive lies wholly in the centre, which
// is copied from VRAM later. A zero first argument forbids skipping.
int gl_wide_skip(int gate_or_stretch_off, float min_x, float max_x) {
  if (s_ws.wide_fast == 0 || gate_or_stretch_off == 0) return 0;
  if (rth_ws_local_viewport_width() > 0 || rth_ws_background_requires_full_composite() != 0) return 0;
  if (s_ws.view_enabled != 0) return 0;
  const int w = s_gl.wide_w, off = s_gl.wide_off, base = s_gl.wide_cur_base;
  if (2 * off >= w) return 0;
  // Rounds outward so that a primitive touching a margin is not skipped. With base 0 and a
  // 320-pixel centre, max_x 319 is skipped but 319.2 rounds to 320 and is redrawn.
  const int lo = static_cast<int>(std::floor(min_x)), hi = static_cast<int>(std::ceil(max_x));
  return (lo >= base && hi < base + w - 2 * off) ? 1 : 0;
}

// Records where a draw left the stencil behind the alpha. v holds n vertices, stride floats apart,
// each beginning with x and y in VRAM pixels. With the mask check on, nothing is recorded.
void gl_wide_note_stale(const float* v, int stride, int n, float xscale, float xcenter) {
  if (s_gl.mask_check != 0 || n <= 0) return;
  const int slot = slot_of_fbo(s_gl.wide_cur);
  if (slot < 0) return;
  // Moves VRAM x to a wide column: base 320 and margin 54 without a view shift give -266, so x 320
  // becomes column 54.
  const int xoff = s_gl.wide_off + s_gl.wide_view_shift - s_gl.wide_cur_base;
  float x0 = v[0], x1 = v[0], y0 = v[1], y1 = v[1];
  for (int i = 1; i < n; ++i) {
    x0 = std::min(x0, v[i * stride]);
    x1 = std::max(x1, v[i * stride]);
    y0 = std::min(y0, v[i * stride + 1]);
    y1 = std::max(y1, v[i * stride + 1]);
  }
  // The footprint where the stretched redraw lands (the programs' mapping).
  if (xscale < 0.f) {
    // Inside [l, r] x stays put; beyond it the distance to the edge is multiplied by k. Width 428
    // and k 1.3375 give half 160, so around centre 160 an x of -40 moves to -53.5. The mapping
    // keeps order, so converting the two extremes is enough.
    const float k = -xscale, half = static_cast<float>(s_gl.wide_w) / 2.f / k;
    const float l = xcenter - half, r = xcenter + half;
    auto edge = [&](float x) { return x < l ? l + (x - l) * k : (x > r ? r + (x - r) * k : x); };
    x0 = edge(x0);
    x1 = edge(x1);
  } else if (xscale != 1.f) {
    // Scales the whole span about the centre: with 1.3375 and centre 160, x 0 goes to -54, which a
    // margin of 54 puts at column 0.
    x0 = (x0 - xcenter) * xscale + xcenter;
    x1 = (x1 - xcenter) * xscale + xcenter;
  }
  // Two pixels of slack before and three after the footprint cover the
  // pixels the rasteriser reaches past the vertices at the output scale.
  const int a = std::max(static_cast<int>(std::floor(x0)) + xoff - 2, 0);
  // Clamps the exclusive end, then makes it inclusive: x1 100.2 with xoff 54 gives 101 + 54 + 3 =
  // 158, stored as 157.
  const int b = std::min(static_cast<int>(std::ceil(x1)) + xoff + 3, s_gl.wide_w) - 1;
  const int c = std::max(static_cast<int>(std::floor(y0)) - 2, 0);
  const int d = std::min(static_cast<int>(std::ceil(y1)) + 3, 512) - 1;
  if (a > b || c > d) return;
  // One bounding box per slot: distant draws make it cover untouched pixels too, which costs
  // rebuild work but loses no stale ones.
  VramRect& r = s_ws.stale[slot];
  if (r.valid == 0) r = VramRect{a, c, b, d, 1};
  else r = VramRect{std::min(r.x0, a), std::min(r.y0, c), std::max(r.x1, b), std::max(r.y1, d), 1};
}

// Needs the matching program in use and a current surface, and must be paired with
// gl_wide_end_redraw using the same textured value.
void gl_wide_begin_redraw(int textured, int gate) {
  const int xoff = s_gl.wide_off + s_ws.view_enabled * s_gl.wide_view_shift - s_gl.wide_cur_base;
  float scale = 1.f, centre = 0.f;
  gl_wide_stretch(gate, &scale, &centre);
  if (scale != 1.f) ++s_gl.bdg_applied;
  if (textured != 0) {
    wide_target_begin(xoff, s_gl.uTexXoff, s_gl.uTexXhalf);
    p_glUniform1f(s_gl.uTexXscale, scale);
    p_glUniform1f(s_gl.uTexXcenter, centre);
  } else {
    wide_target_begin(xoff, s_gl.uGeoXoff, s_gl.uGeoXhalf);
    p_glUniform1f(s_gl.uGeoXscale, scale);
    p_glUniform1f(s_gl.uGeoXcenter, centre);
  }
}

// Puts back the values for VRAM drawing: no stretch, no offset and 512, half of VRAM's 1024
// columns. Left as they were, the next VRAM draw with this program would land displaced.
void gl_wide_end_redraw(int textured) {
  if (textured != 0) {
    p_glUniform1f(s_gl.uTexXscale, 1.f);
    p_glUniform1f(s_gl.uTexXcenter, 0.f);
    p_glUniform1f(s_gl.uTexXoff, 0.f);
    p_glUniform1f(s_gl.uTexXhalf, 512.f);
    if (s_gl.hiw != 0) p_glUniform1f(s_gl.uTexShift, s_gl.shift_hr);
  } else {
    p_glUniform1f(s_gl.uGeoXscale, 1.f);
    p_glUniform1f(s_gl.uGeoXcenter, 0.f);
    p_glUniform1f(s_gl.uGeoXoff, 0.f);
    p_glUniform1f(s_gl.uGeoXhalf, 512.f);
    if (s_gl.hiw != 0) p_glUniform1f(s_gl.uGeoShift, s_gl.shift_hr);
  }
  if (s_ws.ablate != 3) hr_begin(1);
}

int gl_wide_stretch_off(void) { return g_ws_bd_stretch_on == 0 ? 1 : 0; }

// Fills rows y to y + h - 1 across the full width, margins included, with the geometry program.
// Both y and h are 1x rows.
void gl_wide_fill_rows(int y, int h, uint16_t colour, int semi) {
  if (s_gl.wide_cur == 0 || s_ws.ablate == 1 || h <= 0) return;
  // With the mask check on, the fill depends on the stencil, so stale parts are rebuilt before it
  // draws.
  gl_wide_stencil_ready();
  hiw_flush_queue();
  const int w = s_gl.wide_w, o = s_gl.out_scale;
  // Without the mask check the fill leaves the stencil behind its alpha.
  const int slot = slot_of_fbo(s_gl.wide_cur);
  const int r0 = std::max(y, 0), r1 = std::min(y + h, 512);
  if (s_gl.mask_check == 0 && slot >= 0 && r1 > r0 && w > 0) {
    VramRect& r = s_ws.stale[slot];
    if (r.valid == 0) r = VramRect{0, r0, w - 1, r1 - 1, 1};
    else r = VramRect{0, std::min(r.y0, r0), w - 1, std::max(r.y1, r1 - 1), 1};
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_gl.wide_cur);
  glViewport(0, 0, w * o, 512 * o);
  glEnable(GL_SCISSOR_TEST);
  int x1 = s_gl.area_x1, y1 = s_gl.area_y1, x2 = s_gl.area_x2, y2 = s_gl.area_y2;
  gl_pass_clip(&x1, &y1, &x2, &y2);
  const int top = std::max(y1, 0);
  const int rows = std::max(std::min(y2 + 1, 512) - top, 0);
  glScissor(0, top * o, w * o, rows * o);
  gl_apply_blend_stencil(semi, s_gl.mask_set);
  const float cr = static_cast<float>((colour & 31) * 8) / 255.f;
  const float cg = static_cast<float>(((colour >> 5) & 31) * 8) / 255.f;
  const float cb = static_cast<float>(((colour >> 10) & 31) * 8) / 255.f;
  const float a = static_cast<float>(s_gl.mask_set);
  const float x0f = 0.f, x1f = static_cast<float>(w), y0f = static_cast<float>(y), y1f = static_cast<float>(y + h);
  // Two triangles, six floats per vertex: x, y, red, green, blue and alpha, where alpha is the
  // mask bit the fill sets.
  const float v[36] = {x0f, y0f, cr, cg, cb, a, x1f, y0f, cr, cg, cb, a, x0f, y1f, cr, cg, cb, a,
                       x1f, y0f, cr, cg, cb, a, x0f, y1f, cr, cg, cb, a, x1f, y1f, cr, cg, cb, a};
  gl_geo_bind_upload(v, sizeof v);
  // Wide-surface columns straight: no offset, the surface's half width.
  p_glUniform1f(s_gl.uGeoXoff, 0.f);
  p_glUniform1f(s_gl.uGeoXhalf, static_cast<float>(w) / 2.f);
  if (s_gl.hiw != 0) p_glUniform1f(s_gl.uGeoShift, s_gl.shift_hi);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  if (s_gl.hiw != 0) p_glUniform1f(s_gl.uGeoShift, s_gl.shift_hr);
  p_glUniform1f(s_gl.uGeoXoff, 0.f);
  p_glUniform1f(s_gl.uGeoXhalf, 512.f);
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_gl.hr_fbo);
  gl_leave_clean();
}

// ---- Mask stencils of the wide surfaces ----

int gl_wide_stencil_full(void) {
  // Read once: a debugging switch that trades the per-draw rebuilds for a
  // rebuild of whole surfaces whenever the mask check is switched on.
  static const int full = [] {
    const char* e = std::getenv("PSX_GL_WIDE_STENCIL_FULL");
    // Only a value beginning with 1 turns the switch on; unset or anything else leaves it off.
    return e != nullptr && e[0] == '1' ? 1 : 0;
  }();
  return full;
}

namespace {

// Wide-fast with nothing that forces the centre to be drawn wide: the
// centre of each surface comes from VRAM before it is shown.
bool centre_copied(void) {
  return s_ws.wide_fast != 0 && rth_ws_local_viewport_width() <= 0 &&
         rth_ws_background_requires_full_composite() == 0 && s_ws.view_enabled == 0;
}

// Rebuilds columns [c0, c1) x rows [r0, r1) (1x wide pixels) of a slot.
int rebuild_columns(int slot, int c0, int c1, int r0, int r1) {
  const int o = s_gl.out_scale;
  // Converts half-open 1x ranges to an origin and size: columns [54, 374) and rows [0, 240) at
  // scale 2 become 108, 0 and 640x480.
  return rebuild_target_stencil_tiled(s_ws.fbo[slot], s_gl.wide_w * o, 512 * o, c0 * o, r0 * o, (c1 - c0) * o,
                                      (r1 - r0) * o);
}

}  // namespace

// Rebuilds the stencil inside the slot's stale rectangle and then shrinks or empties it. Free
// slots and empty rectangles return at once.
void wst_rebuild(int slot, int margins_only) {
  if (slot < 0 || slot >= kGlWideSlots || s_ws.fbo[slot] == 0) return;
  VramRect& r = s_ws.stale[slot];
  if (r.valid == 0) return;
  // The stored rectangle is inclusive; the rebuild works half-open.
  const int x0 = r.x0, x1 = r.x1 + 1, y0 = r.y0, y1 = r.y1 + 1;
  const int m = s_gl.wide_off, w = s_gl.wide_w;
  if (margins_only != 0 && m > 0 && m < w - m) {
    // Only the margins now: the centre is overwritten by the centre copy
    // before it is shown, so its stencil waits for a full rebuild.
    const int l1 = std::min(x1, m), r0 = std::max(x0, w - m);
    // With margin 54, width 428 and stale columns [20, 400), this rebuilds [20, 54) and [374,
    // 400). A failure on either side returns with the rectangle untouched, so both are tried
    // again.
    if (l1 > x0 && rebuild_columns(slot, x0, l1, y0, y1) == 0) return;
    if (x1 > r0 && rebuild_columns(slot, r0, x1, y0, y1) == 0) return;
    // What is left is the part inside the centre, here columns 54 to 373 inclusive. It must stay
    // recorded, or a later full rebuild would miss it.
    if (x0 < w - m && x1 > m) {
      r.x0 = std::max(x0, m);
      r.x1 = std::min(x1, w - m) - 1;
      return;
    }
    r = VramRect{};
    return;
  }
  // A refused scratch keeps the rectangle stale for the next attempt.
  if (rebuild_columns(slot, x0, x1, y0, y1) != 0) r = VramRect{};
}

// With whole set, rebuilds complete surfaces and empties their stale rectangles. Otherwise it
// handles stale parts only, and just the margins when the centre will be copied from VRAM.
void gl_wide_rebuild_stencils(int whole) {
  const int o = s_gl.out_scale;
  for (int i = 0; i < kGlWideSlots; ++i) {
    if (s_ws.fbo[i] == 0) continue;
    if (whole != 0) {
      rebuild_target_stencil(s_ws.fbo[i], s_gl.wide_w * o, 512 * o);
      s_ws.stale[i] = VramRect{};
      continue;
    }
    // The debugging switch marks everything stale, so the normal path below covers the full
    // surface.
    if (gl_wide_stencil_full() != 0 && s_gl.wide_w > 0) s_ws.stale[i] = VramRect{0, 0, s_gl.wide_w - 1, 511, 1};
    wst_rebuild(i, (centre_copied() && gl_wide_stencil_full() == 0) ? 1 : 0);
  }
}

// Meant to run before a draw that tests the mask. Does nothing without a current surface or the
// mask check, at output scale 1, or under the full-rebuild switch.
void gl_wide_stencil_ready(void) {
  if (s_gl.wide_cur == 0 || s_gl.mask_check == 0 || s_gl.out_scale <= 1) return;
  if (gl_wide_stencil_full() != 0) return;
  const int slot = slot_of_fbo(s_gl.wide_cur);
  if (slot < 0 || s_ws.stale[slot].valid == 0) return;
  // In wide-fast mode the centre is not drawn wide, and the margins were
  // rebuilt when the mask check was switched on.
  if (centre_copied()) return;
  hiw_flush_queue();
  wst_rebuild(slot, 0);
}

// ---- Backend operations ----

void glb_wide_configure(int width, int margin) {
  if (s_gl.raster_ok == 0) return;
  // Pending draws may still be aimed at the surfaces about to be freed, so they are flushed before
  // anything changes.
  GL_FLUSH_TEX();
  hiw_flush_queue();
  if (width <= 0) {
    wide_free_all();
    s_gl.wide_w = s_gl.wide_off = 0;
    return;
  }
  // Surface size is fixed at allocation, so a new width frees them all; they return on demand
  // through wide_fbo_for. The refusal message is rearmed because the new width may fit or fail
  // afresh.
  if (width != s_gl.wide_w) {
    wide_free_all();
    s_ws.refused_logged = 0;
  }
  s_gl.wide_w = width;
  s_gl.wide_off = margin;
}

void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  const int e = enabled != 0 ? 1 : 0;
  // A disabled view is stored as zeros. Calls that differ only in ignored values then count as
  // unchanged, and gl_wide_note_stale can add the shift without testing the view.
  const int sh = e != 0 ? shift : 0, l = e != 0 ? pad_left : 0, r = e != 0 ? pad_right : 0;
  // Returning before the flush keeps repeated identical calls from splitting batches.
  if (e == s_ws.view_enabled && sh == s_gl.wide_view_shift && l == s_ws.view_pad_left && r == s_ws.view_pad_right)
    return;
  GL_FLUSH_BATCHES();
  hiw_flush_queue();
  s_ws.view_enabled = e;
  s_gl.wide_view_shift = sh;
  s_ws.view_pad_left = l;
  s_ws.view_pad_right = r;
}

void glb_wide_set_target(int x) {
  if (s_gl.raster_ok == 0) {
    s_gl.wide_cur = 0;
    return;
  }
  // Batches are redrawn into whichever surface is current, so those queued for the old target must
  // go out before wide_cur changes.
  GL_FLUSH_BATCHES();
  hiw_flush_queue();
  // May be 0 when no surface can be had; gl_wide_redraw_wanted then turns redraws off while VRAM
  // drawing goes on.
  s_gl.wide_cur = wide_fbo_for(x);
  s_gl.wide_cur_base = x;
}

void glb_wide_disable_target(void) {
  GL_FLUSH_BATCHES();
  hiw_flush_queue();
  s_gl.wide_cur = 0;
}

// x is the display base that names the surface, not a column, and the surface is allocated if
// needed. y and h are 1x rows.
void glb_wide_clear(int x, int y, int h, uint16_t colour) {
  if (!ready() || s_ws.ablate == 1) return;
  GL_FLUSH_TEX();
  hiw_flush_queue();
  const GLuint fbo = wide_fbo_for(x);
  const int slot = slot_of_fbo(fbo);
  if (slot < 0) return;
  const int o = s_gl.out_scale;
  // Scales first, then clamps to the surface: y -8 and h 248 at scale 2 give rows 0 to 479.
  const int y0 = std::max(o * y, 0), y1 = std::min(o * (y + h), 512 * o);
  if (y0 >= y1) return;
  clear_rows(slot, 0, s_gl.wide_w * o, y0, y1, colour);
}

void glb_wide_clear_margins(int x, int y, int h, uint16_t colour, int sides) {
  if (!ready() || s_ws.ablate == 1 || s_gl.wide_off <= 0) return;
  GL_FLUSH_BATCHES();
  hiw_flush_queue();
  const GLuint fbo = wide_fbo_for(x);
  const int slot = slot_of_fbo(fbo);
  if (slot < 0) return;
  const int o = s_gl.out_scale;
  const int y0 = std::max(o * y, 0), y1 = std::min(o * (y + h), 512 * o);
  const int m = o * s_gl.wide_off;
  // Margins that meet or overlap would leave no centre, so nothing is cleared then.
  if (y0 >= y1 || 2 * m >= o * s_gl.wide_w) return;
  // Bit 0 of sides selects the left margin and bit 1 the right. At scale 2 with width 428 and
  // margin 54 these are columns 0 to 107 and 748 to 855.
  if ((sides & 1) != 0) clear_rows(slot, 0, m, y0, y1, colour);
  if ((sides & 2) != 0) clear_rows(slot, o * s_gl.wide_w - m, m, y0, y1, colour);
}

// Reads an existing surface only and returns 0 for an unknown base instead of allocating. pitch is
// in bytes; the result is the number of pixels written.
int glb_render_wide_display(uint32_t* out, int pitch, int x, int y, int h) {
  if (!ready() || s_gl.wide_w <= 0 || out == nullptr) return 0;
  const int slot = slot_of_base(x);
  if (slot < 0) return 0;
  GL_FLUSH_BATCHES();
  // Batches and CPU uploads must reach VRAM before wide_blit_center, which takes the centre from
  // there; reversed, the centre would miss them.
  flush_cpu_upload();
  hiw_flush_queue();
  wide_blit_center(s_ws.fbo[slot], x);
  glFinish();
  const int o = s_gl.out_scale;
  const int y0 = std::max(o * y, 0);
  const int n = std::min(o * h, 512 * o - y0);
  if (n <= 0) return 0;
  return read_rows(slot, y0, n, out, pitch);
}

int glb_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int x) {
  if (!ready() || s_gl.wide_w <= 0 || out == nullptr) return 0;
  const int slot = slot_of_base(x);
  if (slot < 0) return 0;
  GL_FLUSH_TEX();
  flush_cpu_upload();
  hiw_flush_queue();
  wide_blit_center(s_ws.fbo[slot], x);
  glFinish();
  const int o = s_gl.out_scale;
  const int w = s_gl.wide_w * o;
  int n = 512 * o;
  // capacity counts pixels, and zero or less means no limit. Only whole rows are kept: capacity
  // 100000 with w 856 gives 116 rows. The 64-bit product cannot overflow in the comparison.
  if (capacity > 0 && static_cast<int64_t>(capacity) < static_cast<int64_t>(w) * n) n = capacity / w;
  if (n < 1) return 0;
  const int got = read_rows(slot, 0, n, out, w * 4);
  if (got == 0) return 0;
  if (out_w != nullptr) *out_w = w;
  if (out_h != nullptr) *out_h = n;
  return got;
}

extern "C" int gl_renderer_set_wide_fast(int on) {
  gl_rth_acquire("set_wide_fast");
  s_ws.wide_fast = on != 0 ? 1 : 0;
  return s_ws.wide_fast;
}
extern "C" int gl_renderer_get_wide_fast(void) { return s_ws.wide_fast; }
extern "C" void gl_renderer_set_ws_ablate(int mode) {
  gl_rth_acquire("set_ws_ablate");
  // The unsigned cast turns negative modes into large values, so one comparison sends everything
  // outside 0 to 3 to 0, the normal mode.
  s_ws.ablate = static_cast<unsigned>(mode) <= 3u ? mode : 0;
}
extern "C" int gl_renderer_get_ws_ablate(void) { return s_ws.ablate; }
