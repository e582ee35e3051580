// The high-resolution window and the deferred draw queue: tiles over bands
// of VRAM columns at the output scale while VRAM stays at 1x, allocated and
// merged on demand, cleared with fills and fed by uploads; and the queue of
// batches that is replayed into the tiles (each record scissored to its
// drawing area within the tile) and into wide surfaces.
#include "render/gl/gl_hiw.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_ws.h"
#include "render/gl/gl_depth.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_textured.h"
#include "render/gl/gl_wide.h"

namespace {

// Everything the window and the queue share lives here: the tiles are packed at the front of t,
// with n of them live, and each queued record points into one common vertex store by offset.
struct HiwState {
  HiwTile t[kHiwMaxTiles];
  int n = 0;
  // The column range last presented; it is used just to pick which tile the scale report describes
  // and has no effect on drawing.
  int last_x0 = 0, last_x1 = 0;
  int grows = 0;
  // Shared by the allocation failure message and the "does not fit" message, so after either has
  // been printed both stay silent until hiw_reset.
  uint8_t refused_logged = 0;
  // The queue.
  HqRecord* hq = nullptr;
  // Records and floats in use against those allocated. Emptying the queue sets the used counts to
  // 0 and keeps the memory for the next batches.
  int hq_n = 0, hq_cap = 0;
  float* hq_v = nullptr;
  int64_t hq_vn = 0, hq_vcap = 0;
  // Sticky depth mode: hiw_enqueue copies it into each record, and it holds until the next
  // hiw_set_depth_cur.
  int depth_cur = 0;
  uint64_t cmds = 0, flushes = 0;
  // PSX_GL_WIDE_QUEUE, -1 until read.
  int wide_queue = -1;
};

HiwState s_hiw;

// Never below 1, because the result sizes textures and is passed to the blit program as a divisor.
int window_scale(void) { return std::max(s_gl.out_scale, 1); }

bool ready(void) { return s_gl.raster_ok != 0 && s_gl.ctx != nullptr; }

// Estimates a tile's memory: 512 rows times 8 bytes per pixel (RGBA8 colour plus 24-bit depth with
// 8-bit stencil) gives the 4096, and both axes grow with the scale. 320 columns at 4x come to 320
// * 4096 * 16 = 20971520 bytes, or 20 MiB.
uint64_t tile_bytes(int cols, int w) {
  return static_cast<uint64_t>(cols) * 4096ull * static_cast<uint64_t>(w) * static_cast<uint64_t>(w);
}

// Zeroes the tile in either case, but deletes its GL objects only while a context exists. It copes
// with a half-built tile, since names that are still 0 are skipped.
void delete_tile(HiwTile& t) {
  if (s_gl.ctx != nullptr) {
    at_tick();
    if (t.fbo != 0) at_DeleteFramebuffers(1, &t.fbo);
    if (t.rb != 0) at_DeleteRenderbuffers(1, &t.rb);
    if (t.tex != 0) at_DeleteTextures(1, &t.tex);
  }
  t = HiwTile{};
}

void log_alloc_failure(int pw, int ph) {
  if (s_hiw.refused_logged != 0) return;
  s_hiw.refused_logged = 1;
  std::printf("velkarion: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n", pw, ph);
}

// The mapping uniforms of the geometry and textured programs.
void set_mapping(float shift, float xoff, float xhalf) {
  // Uniforms belong to the program in use, so both programs are updated in turn. The textured
  // program is left current, which is why callers set prev_kind back to 0 before drawing records.
  p_glUseProgram(s_gl.geo_prog);
  p_glUniform1f(s_gl.uGeoShift, shift);
  p_glUniform1f(s_gl.uGeoXoff, xoff);
  p_glUniform1f(s_gl.uGeoXhalf, xhalf);
  p_glUseProgram(s_gl.tex_prog);
  p_glUniform1f(s_gl.uTexShift, shift);
  p_glUniform1f(s_gl.uTexXoff, xoff);
  p_glUniform1f(s_gl.uTexXhalf, xhalf);
  p_glUniform1i(s_gl.uTexVram, 0);
  p_glUniform1i(s_gl.uTexPalette, 1);
}

// Blending and stencil of a flat record, as the flat batch sets them.
void flat_blend_stencil(const HqRecord& r) {
  // Bit 7 wins over the low bits: mode 0x80 gives -1 (no blending), while mode 2 gives semi mode
  // 2.
  gl_apply_blend_stencil_ex((r.mode & 0x80) != 0 ? -1 : (r.mode & 3), r.mask_set, r.mask_check);
}

// Draws one record into the bound target; the program, vertex array and
// buffer change only when the record kind differs from `*prev_kind`.
void draw_record(const HqRecord& r, int* prev_kind, bool wide) {
  // The record holds an offset rather than a pointer because the store can move when grow_queue
  // reallocates it.
  const float* v = s_hiw.hq_v + r.first;
  if (r.kind == 1) {
    if (*prev_kind != 1) {
      p_glUseProgram(s_gl.tex_prog);
      p_glBindVertexArray(s_gl.tex_vao);
      p_glBindBuffer(GL_ARRAY_BUFFER, s_gl.tex_vbo);
      *prev_kind = 1;
    }
    // Offset, stretch and centre can differ between records aimed at the same wide surface, so
    // they are set for each one. Tile replay leaves them alone and relies on the mapping set once
    // per tile.
    if (wide) {
      p_glUniform1f(s_gl.uTexXoff, static_cast<float>(r.wide_xoff));
      p_glUniform1f(s_gl.uTexXscale, r.xscale);
      p_glUniform1f(s_gl.uTexXcenter, r.xcenter);
    }
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, r.vram_tex);
    p_glUniform1i(s_gl.uTexVram, 0);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, r.palette_tex);
    p_glUniform1i(s_gl.uTexPalette, 1);
    p_glActiveTexture(GL_TEXTURE2);
    // A record without a replacement texture gets the upload texture on unit 2, so the sampler has
    // a texture bound either way.
    glBindTexture(GL_TEXTURE_2D, r.hd_tex != 0 ? r.hd_tex : s_gl.up_tex);
    p_glUniform1i(s_gl.uTexHd, 2);
    p_glActiveTexture(GL_TEXTURE0);
    p_glUniform1i(s_gl.uTexMaskset, r.mask_set);
    at_BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(r.count) * kGlTexVertexFloats * 4, v, GL_STREAM_DRAW);
    depth_apply_ex(r.depth, 1);
    // The pass selector is stored in an unsigned byte, and the cast brings negative values back: a
    // stored 255 is passed on as -1.
    tex_draw_passes_ex(0, r.count, static_cast<int8_t>(r.mode), r.mask_set, r.mask_check, 0);
    depth_restore_ex(r.depth, 1, 0, r.count);
  } else {
    if (*prev_kind != 2) {
      p_glUseProgram(s_gl.geo_prog);
      p_glBindVertexArray(s_gl.geo_vao);
      p_glBindBuffer(GL_ARRAY_BUFFER, s_gl.geo_vbo);
      *prev_kind = 2;
    }
    if (wide) {
      p_glUniform1f(s_gl.uGeoXoff, static_cast<float>(r.wide_xoff));
      p_glUniform1f(s_gl.uGeoXscale, r.xscale);
      p_glUniform1f(s_gl.uGeoXcenter, r.xcenter);
    }
    flat_blend_stencil(r);
    // A flat vertex is 24 bytes, that is six floats, so flat batches must be enqueued with
    // floats_per_vertex 6, and textured ones with kGlTexVertexFloats; otherwise this reads the
    // wrong range of the store.
    at_BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(r.count) * 24, v, GL_STREAM_DRAW);
    depth_apply_ex(r.depth, 0);
    glDrawArrays(GL_TRIANGLES, 0, r.count);
    depth_restore_ex(r.depth, 0, 0, r.count);
  }
}

// The second half of a flush: wide replay, state reset, emptying.
void hiw_flush_tail(void) {
  // Runs after the tile replay and walks the queue once more in submission order. Records with
  // wide_fbo 0 were meant for the tiles alone and are passed over.
  const int w = window_scale();
  GLuint cur = 0;
  bool drew = false;
  int prev_kind = 0;
  for (int i = 0; i < s_hiw.hq_n; ++i) {
    const HqRecord& r = s_hiw.hq[i];
    if (r.wide_fbo == 0) continue;
    // Records may aim at different wide surfaces within one queue, so target, viewport and mapping
    // are set up again at each change. Clearing prev_kind makes the next record bind its own
    // program and buffer.
    if (r.wide_fbo != cur) {
      cur = r.wide_fbo;
      p_glBindFramebuffer(GL_FRAMEBUFFER, cur);
      glViewport(0, 0, w * s_gl.wide_w, 512 * w);
      glEnable(GL_SCISSOR_TEST);
      set_mapping(s_gl.shift_hi, 0.f, static_cast<float>(s_gl.wide_w) / 2.f);
      prev_kind = 0;
    }
    // The scissor box is stored in unscaled columns and rows. Negative sizes are raised to 0
    // because glScissor rejects them with an error and would keep the previous box.
    glScissor(r.wide_sx * w, r.wide_sy * w, std::max(r.wide_sw, 0) * w, std::max(r.wide_sh, 0) * w);
    draw_record(r, &prev_kind, true);
    drew = true;
  }
  if (drew) {
    // Puts the stretch back to neutral in both programs. Tile replay and the mapping reset do not
    // touch these uniforms, so a later draw would otherwise inherit the last wide record's
    // stretch.
    p_glUseProgram(s_gl.geo_prog);
    p_glUniform1f(s_gl.uGeoXscale, 1.f);
    p_glUniform1f(s_gl.uGeoXcenter, 0.f);
    p_glUseProgram(s_gl.tex_prog);
    p_glUniform1f(s_gl.uTexXscale, 1.f);
    p_glUniform1f(s_gl.uTexXcenter, 0.f);
  }
  // Returns both programs to the mapping of the 1x surface: no column offset and half of its 1024
  // columns.
  set_mapping(s_gl.shift_hr, 0.f, 512.f);
  gl_leave_clean();
  if (s_gl.hiw == 0) p_glBindFramebuffer(GL_FRAMEBUFFER, s_gl.hr_fbo);
  s_hiw.hq_n = 0;
  s_hiw.hq_vn = 0;
}

// Makes room for one more record and the given number of floats. On failure the existing contents
// stay valid, because realloc leaves the old block alone and the pointer and capacity are updated
// only after success.
bool grow_queue(int64_t floats) {
  if (s_hiw.hq_n >= s_hiw.hq_cap) {
    // Stops the doubling well before the int capacity could overflow.
    if (s_hiw.hq_cap > (1 << 24)) return false;
    const int cap = s_hiw.hq_cap == 0 ? 256 : s_hiw.hq_cap * 2;
    void* p = std::realloc(s_hiw.hq, sizeof(HqRecord) * static_cast<size_t>(cap));
    if (p == nullptr) return false;
    s_hiw.hq = static_cast<HqRecord*>(p);
    s_hiw.hq_cap = cap;
  }
  const int64_t need = s_hiw.hq_vn + floats;
  if (need > s_hiw.hq_vcap) {
    // Doubles from 65536 floats until the need fits: with an empty store, 100000 floats lead to a
    // capacity of 131072.
    int64_t cap = s_hiw.hq_vcap == 0 ? 65536 : s_hiw.hq_vcap;
    while (cap < need && cap <= (int64_t{1} << 40)) cap *= 2;
    if (cap < need) return false;
    void* p = std::realloc(s_hiw.hq_v, sizeof(float) * static_cast<size_t>(cap));
    if (p == nullptr) return false;
    s_hiw.hq_v = static_cast<float*>(p);
    s_hiw.hq_vcap = cap;
  }
  return true;
}

}  // namespace

// Existing tiles are neither changed nor deleted until the new one is complete and seeded, so a
// null return leaves the window as it was. On success tiles may move within the array, so pointers
// to tiles obtained earlier must be fetched again.
HiwTile* hiw_alloc_tile(int x0, int x1, unsigned replace_mask) {
  const int W = window_scale();
  if (x1 <= x0) return nullptr;
  // 1. Memory of the new tile and of every tile kept beside it.
  uint64_t cost = tile_bytes(x1 - x0, W);
  int kept = 0;
  for (int i = 0; i < s_hiw.n; ++i) {
    // Tiles about to be replaced do not count towards the budget or the tile limit.
    if ((replace_mask >> i) & 1u) continue;
    cost += tile_bytes(s_hiw.t[i].x1 - s_hiw.t[i].x0, W);
    ++kept;
  }
  if (kept > kHiwMaxTiles - 1) return nullptr;
  // 2. GPU limit and budget.
  const int pw = (x1 - x0) * W, ph = 512 * W;
  // A limit or budget of 0 switches that check off. 1024 columns at 8x need 8192x4096 pixels, so a
  // GPU limit of 4096 refuses them.
  if (s_gl.gl_max_dim > 0 && (pw > s_gl.gl_max_dim || ph > s_gl.gl_max_dim)) return nullptr;
  if (s_gl.vram_budget != 0 && s_gl.vram_budget < cost) return nullptr;
  // 3. The objects.
  HiwTile nt;
  nt.x0 = x0;
  nt.x1 = x1;
  // Errors left over from earlier calls are discarded first, so that the glGetError check below
  // reports on these allocations.
  gl_drain_errors();
  at_tick();
  nt.tex = make_tex(GL_RGBA8, pw, ph, GL_RGBA, GL_UNSIGNED_BYTE);
  at_tick();
  at_GenRenderbuffers(1, &nt.rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, nt.rb);
  at_RenderbufferStorage(GL_DEPTH24_STENCIL8, pw, ph);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (glGetError() != GL_NO_ERROR || nt.tex == 0) {
    gl_drain_errors();
    delete_tile(nt);
    log_alloc_failure(pw, ph);
    return nullptr;
  }
  at_tick();
  if (make_fbo(&nt.fbo, nt.tex, nt.rb) == 0) {
    const GLenum st = nt.fbo != 0 ? p_glCheckFramebufferStatus(GL_FRAMEBUFFER) : 0;
    std::printf("velkarion: GL FBO incomplete (0x%X)\n", static_cast<unsigned>(st));
    s_gl.last_fbo_status = static_cast<int>(st);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    delete_tile(nt);
    log_alloc_failure(pw, ph);
    return nullptr;
  }
  // Depth starts cleared, stencil at 0 (the rebuild below sets the mask).
  p_glBindFramebuffer(GL_FRAMEBUFFER, nt.fbo);
  // glClear obeys the scissor box and the stencil and depth write masks, so all three are opened
  // up before the whole tile is cleared.
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, pw, ph);
  glClearDepth(1.0);
  glClearStencil(0);
  glStencilMask(0xFF);
  glDepthMask(GL_TRUE);
  glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  // 4. Seed from the 1x surface, then keep the detail of overlapping tiles.
  const int s = s_gl.hr_scale;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.hr_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, nt.fbo);
  at_BlitFramebuffer(x0 * s, 0, x1 * s, 512 * s, 0, 0, pw, ph, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // Runs after the 1x seed so that sharper pixels replace the coarse ones wherever an old tile
  // overlaps, including tiles that are deleted right after. For a new tile [0, 640) and an old one
  // [320, 640) at 4x, pixels 0 to 1280 of the old tile land at 1280 to 2560.
  for (int i = 0; i < s_hiw.n; ++i) {
    const HiwTile& o = s_hiw.t[i];
    const int c0 = std::max(o.x0, x0), c1 = std::min(o.x1, x1);
    if (c0 >= c1) continue;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, o.fbo);
    at_BlitFramebuffer((c0 - o.x0) * W, 0, (c1 - o.x0) * W, ph, (c0 - x0) * W, 0, (c1 - x0) * W, ph,
                       GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // 5. Replace, keep the others in order, append.
  int k = 0;
  for (int i = 0; i < s_hiw.n; ++i) {
    if ((replace_mask >> i) & 1u) {
      delete_tile(s_hiw.t[i]);
      continue;
    }
    s_hiw.t[k++] = s_hiw.t[i];
  }
  for (int i = k; i < kHiwMaxTiles; ++i) s_hiw.t[i] = HiwTile{};
  s_hiw.t[k] = nt;
  s_hiw.n = k + 1;
  s_gl.hiw_tiles = s_hiw.n;
  ++s_hiw.grows;
  // 6. The mask-bit stencil over the whole tile.
  rebuild_target_stencil_tiled(nt.fbo, pw, ph, 0, 0, pw, ph);
  // 7. Report.
  std::printf("velkarion: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, W, pw, ph,
              static_cast<unsigned long long>(tile_bytes(x1 - x0, W) >> 20), s_hiw.n, s_hiw.n == 1 ? "" : "s");
  return &s_hiw.t[k];
}

// Tries three layouts, from the most merged to the least, and takes the first that can be
// allocated.
HiwTile* hiw_ensure(int x0, int x1) {
  if (s_gl.hiw == 0 || !ready()) return nullptr;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, 1024);
  if (x1 <= x0) return nullptr;
  // Pending draws must reach the tiles first: the caller gets a tile that is up to date, and a new
  // tile copies its detail from the old ones.
  hiw_flush_queue();
  for (int i = 0; i < s_hiw.n; ++i)
    if (s_hiw.t[i].x0 <= x0 && x1 <= s_hiw.t[i].x1) return &s_hiw.t[i];
  // Widens the range to multiples of 64 columns, so [70, 390) becomes [64, 448).
  const int a0 = x0 / 64 * 64, a1 = std::min((x1 + 63) / 64 * 64, 1024);
  int u0 = a0, u1 = a1, o0 = a0, o1 = a1;
  unsigned all = 0, ovl = 0;
  int novl = 0;
  for (int i = 0; i < s_hiw.n; ++i) {
    const HiwTile& t = s_hiw.t[i];
    u0 = std::min(u0, t.x0);
    u1 = std::max(u1, t.x1);
    all |= 1u << i;
    if (t.x1 > a0 && t.x0 < a1) {
      o0 = std::min(o0, t.x0);
      o1 = std::max(o1, t.x1);
      ovl |= 1u << i;
      ++novl;
    }
  }
  // First choice is one tile spanning the request and all current tiles. If that is refused, only
  // the overlapping tiles are merged; this is skipped when every tile overlaps, as it would repeat
  // the first attempt. The last choice puts the bare request beside the others, which avoids
  // paying for gaps: [640, 960) next to [0, 320) needs 640 columns instead of 960.
  HiwTile* t = hiw_alloc_tile(u0, u1, all);
  if (t == nullptr && novl > 0 && novl < s_hiw.n) t = hiw_alloc_tile(o0, o1, ovl);
  if (t == nullptr && s_hiw.n > 0) t = hiw_alloc_tile(a0, a1, 0);
  if (t == nullptr) {
    if (s_hiw.refused_logged == 0) {
      s_hiw.refused_logged = 1;
      std::printf(
          "velkarion: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, %llu MiB "
          "budget); that display presents at 1x\n",
          a0, a1, s_gl.out_scale, s_hiw.n, s_hiw.n == 1 ? "" : "s", s_gl.gl_max_dim,
          static_cast<unsigned long long>(s_gl.vram_budget >> 20));
    }
    return nullptr;
  }
  return t;
}

// The returned pointer is good until the next enqueue, which may move the array. Callers fill in
// mode, mask_set, textures and the wide fields afterwards.
HqRecord* hiw_enqueue(int kind, const float* v, int count, int floats_per_vertex) {
  if (count < 0 || floats_per_vertex <= 0) return nullptr;
  const int64_t floats = static_cast<int64_t>(count) * floats_per_vertex;
  if (!grow_queue(floats)) return nullptr;
  HqRecord* r = &s_hiw.hq[s_hiw.hq_n++];
  // Zeroing matters for fields the caller may leave unset: wide_fbo 0 means no wide replay, and
  // hd_tex 0 means no replacement texture.
  std::memset(r, 0, sizeof *r);
  if (floats > 0) std::memcpy(s_hiw.hq_v + s_hiw.hq_vn, v, sizeof(float) * static_cast<size_t>(floats));
  r->kind = kind == 1 ? 1 : 2;
  r->first = s_hiw.hq_vn;
  r->count = count;
  r->mask_check = s_gl.mask_check != 0 ? 1 : 0;
  r->depth = static_cast<uint8_t>(s_hiw.depth_cur);
  // The drawing area, narrowed to the render pass's rectangle while one is
  // open: queued draws reach no more of a surface than direct ones.
  int x1 = s_gl.area_x1, y1 = s_gl.area_y1, x2 = s_gl.area_x2, y2 = s_gl.area_y2;
  gl_pass_clip(&x1, &y1, &x2, &y2);
  r->area_x1 = x1;
  r->area_y1 = y1;
  r->area_x2 = x2;
  r->area_y2 = y2;
  r->xscale = 1.f;
  s_hiw.hq_vn += floats;
  ++s_hiw.cmds;
  return r;
}

void hiw_wide_set(HqRecord* r, int gate) {
  if (r == nullptr) return;
  r->wide_fbo = s_gl.wide_cur;
  // Turns VRAM columns into columns of the wide surface; the view shift counts only while the wide
  // view is enabled.
  r->wide_xoff = s_gl.wide_off + gl_wide_view_enabled() * s_gl.wide_view_shift - s_gl.wide_cur_base;
  const int w = s_gl.wide_w;
  gl_wide_stretch(gate, &r->xscale, &r->xcenter);
  if (r->xscale != 1.f) ++s_gl.bdg_applied;
  const int y = std::max(r->area_y1, 0);
  // The last row is inclusive and is cut at 511: rows 16 to 239 give 224, rows 16 to 600 give 496,
  // and an inverted area gives 0.
  const int h = std::max(r->area_y2 + 1 <= 512 ? r->area_y2 - y + 1 : 512 - y, 0);
  r->wide_sy = y;
  r->wide_sh = h;
  if (s_gl.hiw != 0) {
    r->wide_sx = 0;
    r->wide_sw = w;
  } else {
    // The local view's pads narrow the columns (see wide_target_begin).
    int pad_l = 0, pad_r = 0;
    if (gl_wide_view_enabled() != 0) {
      pad_l = s_ws.view_pad_left;
      pad_r = s_ws.view_pad_right;
    }
    r->wide_sx = pad_l;
    r->wide_sw = std::max(w - pad_l - pad_r, 0);
  }
}

void hiw_flush_queue(void) {
  if (s_hiw.hq_n == 0) return;
  ++s_hiw.flushes;
  // Nothing can be drawn without a context, so the records are dropped instead of being kept for
  // later.
  if (s_gl.raster_ok == 0 || s_gl.ctx == nullptr) {
    s_hiw.hq_n = 0;
    s_hiw.hq_vn = 0;
    return;
  }
  const int W = window_scale();
  if (s_gl.hiw != 0 && s_hiw.n > 0) {
    // Going tile by tile binds each target at most once, while the inner loop keeps submission
    // order, which blending and mask checks depend on. A record that spans two tiles is drawn in
    // both.
    for (int ti = 0; ti < s_hiw.n; ++ti) {
      const HiwTile& t = s_hiw.t[ti];
      bool bound = false;
      int prev_kind = 0;
      for (int i = 0; i < s_hiw.hq_n; ++i) {
        const HqRecord& r = s_hiw.hq[i];
        // The area's right edge is inclusive and the tile's is exclusive. Area columns 0 to 319 on
        // tile [64, 384) give [64, 320), which at 4x is a scissor box starting at 0 and 1024
        // pixels wide.
        const int cx0 = std::max(r.area_x1, t.x0), cx1 = std::min(r.area_x2 + 1, t.x1);
        const int y0 = std::max(r.area_y1, 0), y1 = std::min(r.area_y2, 511);
        if (cx0 >= cx1 || y1 < y0) continue;
        if (!bound) {
          bound = true;
          p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
          glViewport(0, 0, (t.x1 - t.x0) * W, 512 * W);
          glEnable(GL_SCISSOR_TEST);
          set_mapping(s_gl.shift_hi, static_cast<float>(-t.x0), static_cast<float>(t.x1 - t.x0) / 2.f);
          prev_kind = 0;
        }
        glScissor((cx0 - t.x0) * W, y0 * W, (cx1 - cx0) * W, (y1 - y0 + 1) * W);
        draw_record(r, &prev_kind, false);
      }
    }
  }
  hiw_flush_tail();
}

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b) {
  if (w <= 0 || h <= 0 || s_gl.hiw == 0 || s_hiw.n == 0 || !ready()) return;
  // Draws queued before the fill have to land before it, or they would later paint over the
  // cleared area.
  hiw_flush_queue();
  const int W = window_scale();
  const int y0 = std::max(y, 0), y1 = std::min(y + h, 512);
  if (y1 <= y0) return;
  for (int i = 0; i < s_hiw.n; ++i) {
    const HiwTile& t = s_hiw.t[i];
    const int c0 = std::max(x, t.x0), c1 = std::min(x + w, t.x1);
    if (c0 >= c1) continue;
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glViewport(0, 0, (t.x1 - t.x0) * W, 512 * W);
    glEnable(GL_SCISSOR_TEST);
    glScissor((c0 - t.x0) * W, y0 * W, (c1 - c0) * W, (y1 - y0) * W);
    glClearColor(r, g, b, 0.f);
    glClearStencil(0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void hiw_set_depth_cur(int depth) { s_hiw.depth_cur = depth; }

int hiw_wide_queue_on(void) {
  if (s_hiw.wide_queue < 0) {
    const char* e = std::getenv("PSX_GL_WIDE_QUEUE");
    s_hiw.wide_queue = (e != nullptr && e[0] == '0') ? 0 : 1;
  }
  return s_hiw.wide_queue;
}

// With tiles present, a batch is queued if it has a wide redraw or its drawing area meets a tile's
// columns. Without tiles, only a wide redraw can queue it, and only if the environment setting
// allows that. A result of 3 means queued with the wide redraw included, 1 means queued for the
// tiles alone, and 0 leaves everything to the caller.
int hiw_batch_queue(int kind, const float* v, int count, int floats_per_vertex, int mode, int mask_set, GLuint vram_tex,
                    GLuint palette_tex, GLuint hd_tex, int wide, int gate, int depth) {
  hiw_set_depth_cur(depth);
  const bool wide_applies = wide != 0 && s_gl.wide_cur != 0 && gl_wide_ablate() == 0;
  bool queue = false;
  if (s_gl.hiw != 0 && s_hiw.n > 0) {
    bool meets = false;
    if (s_gl.area_x2 >= s_gl.area_x1 && s_gl.area_y2 >= s_gl.area_y1) {
      // Compares columns only, since a tile covers all rows. Both area edges are inclusive, so an
      // area ending at column 64 still meets a tile that starts there.
      for (int i = 0; i < s_hiw.n && !meets; ++i) meets = s_hiw.t[i].x0 <= s_gl.area_x2 && s_gl.area_x1 < s_hiw.t[i].x1;
    }
    queue = wide_applies || meets;
  } else {
    queue = wide_applies && hiw_wide_queue_on() != 0;
  }
  if (!queue) return 0;
  HqRecord* r = hiw_enqueue(kind, v, count, floats_per_vertex);
  if (r == nullptr) {
    hiw_flush_queue();
    return 4;
  }
  r->mode = static_cast<uint8_t>(mode);
  r->mask_set = mask_set != 0 ? 1 : 0;
  r->vram_tex = vram_tex;
  r->palette_tex = palette_tex;
  r->hd_tex = hd_tex;
  if (wide_applies) {
    hiw_wide_set(r, gate);
    return 3;
  }
  return 1;
}

void hiw_upload_rects(const VramRect* list, int n) {
  if (n <= 0 || s_gl.hiw == 0 || s_hiw.n == 0 || !ready()) return;
  // Earlier draws go in first so that the uploaded texels end up on top of them.
  hiw_flush_queue();
  const int O = window_scale();
  for (int ti = 0; ti < s_hiw.n; ++ti) {
    const HiwTile& t = s_hiw.t[ti];
    bool bound = false;
    for (int i = 0; i < n; ++i) {
      const VramRect& r = list[i];
      // Upload rectangles have inclusive ends: columns 0 to 255 on tile [64, 384) become [64,
      // 256).
      const int a = std::max(t.x0, r.x0), b = std::min(r.x1 + 1, t.x1);
      if (a >= b) continue;
      if (!bound) {
        bound = true;
        p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        glViewport(0, 0, O * (t.x1 - t.x0), O * 512);
        glEnable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        p_glUseProgram(s_gl.blit_hi_prog);
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, s_gl.up_tex);
        p_glUniform1i(s_gl.uBhSrc, 0);
        p_glUniform1i(s_gl.uBhMaskset, 0);
        p_glUniform1i(s_gl.uBhSrcDiv, O);
        // Tile pixels divided by the scale count from the tile's left edge, so adding t.x0 gives
        // the VRAM column in the upload texture.
        p_glUniform2i(s_gl.uBhSrcOff, t.x0, 0);
        p_glUniform1f(s_gl.uBhShift, s_gl.shift_hi);
        p_glUniform1f(s_gl.uBhXoff, static_cast<float>(-t.x0));
        p_glUniform1f(s_gl.uBhXhalf, static_cast<float>(t.x1 - t.x0) / 2.f);
        p_glBindVertexArray(s_gl.blit_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_gl.blit_vbo);
        glEnable(GL_STENCIL_TEST);
        glStencilMask(1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
      }
      const int h = r.y1 - r.y0 + 1;
      glScissor(O * (a - t.x0), O * r.y0, O * (b - a), O * h);
      // Two passes because the stencil reference is fixed per draw: the first writes 0 and the
      // second 1 into stencil bit 0, the mask bit. The test itself always succeeds, so uploads
      // ignore mask protection.
      for (int pass = 1; pass <= 2; ++pass) {
        glStencilFunc(GL_ALWAYS, pass == 1 ? 0 : 1, 1);
        p_glUniform1i(s_gl.uBhPass, pass);
        gl_blit_quad(static_cast<float>(a), static_cast<float>(r.y0), static_cast<float>(b),
                     static_cast<float>(r.y1 + 1));
      }
    }
    if (bound) gl_leave_clean();
  }
}

void hiw_copy_piece(int px, int py, int qx, int qy, int w, int h, int k0, int j0) {
  if (w <= 0 || h <= 0 || s_gl.hiw == 0 || s_hiw.n == 0 || !ready()) return;
  hiw_flush_queue();
  const int O = window_scale();
  for (int ti = 0; ti < s_hiw.n; ++ti) {
    const HiwTile t = s_hiw.t[ti];
    const int d0 = std::max(qx, t.x0), d1 = std::min(qx + w, t.x1);
    if (d0 >= d1) continue;
    // The source of these columns at full detail, when one tile holds it.
    const int s0 = d0 + (px - qx), s1 = d1 + (px - qx);
    int src = -1;
    for (int i = 0; i < s_hiw.n && src < 0; ++i)
      if (s_hiw.t[i].x0 <= s0 && s1 <= s_hiw.t[i].x1) src = i;
    // The detail goes through a scratch texture because the source tile may also be the
    // destination, and a texture cannot be sampled safely while it is being drawn to. If the
    // scratch cannot be had, the 1x copy is used.
    if (src >= 0 && s_gl.hiw_scratch_fbo != 0 &&
        stage_tex_grow(s_gl.hiw_scratch_tex, &s_gl.hiw_scratch_w, &s_gl.hiw_scratch_h, O * (d1 - d0), O * h,
                       "high-resolution copy scratch", &s_gl.hiw_scratch_refused_logged) != 0) {
      const HiwTile& st = s_hiw.t[src];
      glDisable(GL_SCISSOR_TEST);
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, st.fbo);
      p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_gl.hiw_scratch_fbo);
      at_BlitFramebuffer(O * (s0 - st.x0), O * py, O * (s1 - st.x0), O * (py + h), 0, 0, O * (d1 - d0), O * h,
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      // From here on src is no longer a tile index but a flag: 1 for the high-resolution scratch,
      // 0 for the 1x copy.
      src = 1;
    } else {
      src = 0;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glViewport(0, 0, O * (t.x1 - t.x0), O * 512);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    p_glUseProgram(s_gl.blit_hi_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glUniform1i(s_gl.uBhSrc, 0);
    if (src == 1) {
      // Full detail from the high-resolution scratch.
      glBindTexture(GL_TEXTURE_2D, s_gl.hiw_scratch_tex);
      p_glUniform1i(s_gl.uBhSrcDiv, 1);
      // The offset cancels the destination position: tile pixel O * (d0 - t.x0) in row O * qy
      // lands on scratch pixel (0, 0).
      p_glUniform2i(s_gl.uBhSrcOff, O * (t.x0 - d0), -O * qy);
    } else {
      // The 1x copy staged in the copy scratch.
      glBindTexture(GL_TEXTURE_2D, s_gl.scratch_tex);
      p_glUniform1i(s_gl.uBhSrcDiv, O);
      // Here tile pixels are first divided by the scale, so column qx in row qy lands on (k0, j0)
      // of the staged copy.
      p_glUniform2i(s_gl.uBhSrcOff, t.x0 - qx + k0, j0 - qy);
    }
    p_glUniform1i(s_gl.uBhMaskset, s_gl.mask_set);
    p_glUniform1f(s_gl.uBhShift, s_gl.shift_hi);
    p_glUniform1f(s_gl.uBhXoff, static_cast<float>(-t.x0));
    p_glUniform1f(s_gl.uBhXhalf, static_cast<float>(t.x1 - t.x0) / 2.f);
    p_glBindVertexArray(s_gl.blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_gl.blit_vbo);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    glScissor(O * (d0 - t.x0), O * qy, O * (d1 - d0), O * h);
    for (int pass = 1; pass <= 2; ++pass) {
      // Pass 2 draws the texels with the mask bit, which keep it.
      gl_apply_stencil(pass == 2 || s_gl.mask_set != 0, s_gl.mask_check);
      p_glUniform1i(s_gl.uBhPass, pass);
      gl_blit_quad(static_cast<float>(d0), static_cast<float>(qy), static_cast<float>(d1), static_cast<float>(qy + h));
    }
    gl_leave_clean();
  }
}

void hiw_note_present(int x0, int x1) {
  s_hiw.last_x0 = x0;
  s_hiw.last_x1 = x1;
}

void hiw_fill_scale_info(GlScaleInfo* out) {
  out->hires_window_tiles = s_hiw.n;
  out->hires_window_grows = s_hiw.grows;
  // Without tiles, just the two counters above are written; the size fields keep what the caller
  // put there.
  if (s_hiw.n == 0) return;
  const int W = window_scale();
  // Falls back to the first tile when no range has been presented or no tile holds the whole
  // range.
  const HiwTile* pick = &s_hiw.t[0];
  for (int i = 0; i < s_hiw.n; ++i) {
    if (s_hiw.t[i].x0 <= s_hiw.last_x0 && s_hiw.last_x1 <= s_hiw.t[i].x1 && s_hiw.last_x1 > s_hiw.last_x0) {
      pick = &s_hiw.t[i];
      break;
    }
  }
  out->hires_window_x = pick->x0;
  out->hires_window_w = pick->x1 - pick->x0;
  out->hires_fbo_w = (pick->x1 - pick->x0) * s_gl.out_scale;
  out->hires_fbo_h = 512 * s_gl.out_scale;
  uint64_t bytes = 0;
  // The memory figure sums all tiles, whereas position and size describe the picked one.
  for (int i = 0; i < s_hiw.n; ++i) bytes += tile_bytes(s_hiw.t[i].x1 - s_hiw.t[i].x0, W);
  out->hires_window_mib = static_cast<int32_t>(bytes >> 20);
}

bool hiw_flush_before_wide_redraw(void) {
  if (s_hiw.hq_n == 0) return false;
  hiw_flush_queue();
  return true;
}

int hiw_tile_count(void) { return s_hiw.n; }
const HiwTile* hiw_tile_at(int i) { return i >= 0 && i < s_hiw.n ? &s_hiw.t[i] : nullptr; }
int hiw_queue_records(void) { return s_hiw.hq_n; }
uint64_t hiw_queue_cmds(void) { return s_hiw.cmds; }
uint64_t hiw_queue_flushes(void) { return s_hiw.flushes; }
int hiw_grows(void) { return s_hiw.grows; }

// Forgets the tiles' GL names without deleting them, so live tiles have to go through hiw_release.
// The queue's memory, the depth mode and the command and flush counts are kept.
void hiw_reset(void) {
  for (int i = 0; i < kHiwMaxTiles; ++i) s_hiw.t[i] = HiwTile{};
  s_hiw.n = 0;
  s_hiw.last_x0 = s_hiw.last_x1 = 0;
  s_hiw.grows = 0;
  s_hiw.refused_logged = 0;
  s_hiw.hq_n = 0;
  s_hiw.hq_vn = 0;
  s_gl.hiw_tiles = 0;
}

void hiw_release(void) {
  // Must run before hiw_reset, which wipes the names, and while the context still exists, since
  // delete_tile makes no GL calls without one.
  for (int i = 0; i < s_hiw.n; ++i) delete_tile(s_hiw.t[i]);
  std::free(s_hiw.hq);
  std::free(s_hiw.hq_v);
  s_hiw.hq = nullptr;
  s_hiw.hq_v = nullptr;
  // Capacities return to 0 together with the pointers, so the next enqueue allocates afresh
  // instead of writing through null.
  s_hiw.hq_cap = 0;
  s_hiw.hq_vcap = 0;
  s_hiw.cmds = s_hiw.flushes = 0;
  hiw_reset();
}

void hiw_reset_env_for_tests(void) { s_hiw.wide_queue = -1; }
