// Draw batching: the flat batch, the textured batch and its flush reasons,
// the flush-site table and the batch classification policy.
#include <algorithm>
#include <cstring>

#include "render/gl/gl_batch.h"
#include "render/gl/gl_depth.h"
#include "render/gl/gl_hiw.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_textured.h"
#include "render/gl/gl_wide.h"
#include "render/gl/gl_rth.h"

// Flush sites of this file (see GL_SITE).
static constexpr int kGlSiteFile = 2;

namespace {

// Textured batch storage and key (the vertices are recorded by the textured
// draw path).
float s_tb[kGlTexBatchCap * kGlTexVertexFloats];
// Key of the vertices waiting in s_tb, taken from the first triangle of a batch. Later triangles
// may differ from it in filter while mask checking is off, and in twin as well when twin_batching
// is on, so the flush must not rely on those two fields.
GlTexKey s_tb_key{};

// The textured program, the batch's textures and its vertex array.
void bind_tex_batch_state(void) {
  p_glUseProgram(s_gl.tex_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_tb_key.bank_tex != 0 ? s_tb_key.bank_tex : s_gl.raw_tex);
  p_glUniform1i(s_gl.uTexVram, 0);
  p_glActiveTexture(GL_TEXTURE1);
  // The palette unit follows the bank only when the bank brings its own palette. With
  // bank_live_clut set, the texels come from the bank and the palette from the raw VRAM surface.
  glBindTexture(GL_TEXTURE_2D,
                s_tb_key.bank_tex != 0 && s_tb_key.bank_live_clut == 0 ? s_tb_key.bank_tex : s_gl.raw_tex);
  p_glUniform1i(s_gl.uTexPalette, 1);
  p_glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, s_tb_key.hd_tex != 0 ? s_tb_key.hd_tex : s_gl.up_tex);
  p_glUniform1i(s_gl.uTexHd, 2);
  // Unit 0 is made active again because other code here calls glBindTexture without choosing a
  // unit first.
  p_glActiveTexture(GL_TEXTURE0);
  p_glUniform1i(s_gl.uTexMaskset, s_tb_key.mask);
  p_glBindVertexArray(s_gl.tb_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_gl.tb_vbo);
}

}  // namespace

// Counts one flush of a non-empty batch under its call site; table 0 is the textured batch, any
// other value tests the flat one. It must run before the flush zeroes the vertex count, or nothing
// is counted. The table is open-addressed with linear probing: id 0 marks a free slot, which is
// why site 0 is refused, and the index mask needs kGlSiteSlots to be a power of two. When the
// table is full, a new site is dropped.
void batch_site_note(int table, int site) {
  if (table == 0 ? s_gl.tb_n == 0 : s_gl.fb_n == 0) return;
  const uint32_t id = static_cast<uint32_t>(site);
  if (id == 0) return;
  uint32_t* ids = s_gl.site_id[table];
  uint64_t* counts = s_gl.site_count[table];
  for (int k = 0; k < kGlSiteSlots; ++k) {
    const int slot = static_cast<int>((id + static_cast<uint32_t>(k)) & (kGlSiteSlots - 1));
    if (ids[slot] == id) {
      ++counts[slot];
      return;
    }
    if (ids[slot] == 0) {
      ids[slot] = id;
      counts[slot] = 1;
      return;
    }
  }
}

// Packs the batch key into the low 32 bits and the flush-after flag into bit 32. Semi 2 keeps its
// own key because it needs the subtract equation; without mask checking the other semi modes share
// key 4. So (1, 0, 1) gives 4 and (2, 0, 0) gives 0x100000002. Opaque input gives 0xFFFFFFFF, with
// the flag clear whatever batchable says.
uint64_t gl_batch_policy_lle(int semi, int mask_check, int batchable) {
  if (semi < 0) return static_cast<uint32_t>(-1);
  const int key = (mask_check != 0 || semi == 2) ? semi : 4;
  const uint64_t flush_after = batchable == 0 ? 1u : 0u;
  return static_cast<uint64_t>(static_cast<uint32_t>(key)) | (flush_after << 32);
}

// Differs from the other policy when mask checking is off: opaque triangles also join key 4, and
// the flush-after flag stays clear even when batchable is 0.
uint64_t gl_batch_policy_hle(int semi, int mask_check, int batchable) {
  if (mask_check == 0 && semi != 2) return 4u;
  return gl_batch_policy_lle(semi, mask_check, batchable);
}

extern "C" uint64_t gl_batch_classify(int semi, int mask_check, int batchable) {
  return gl_batch_policy_lle(semi, mask_check, batchable);
}

extern "C" const char* gl_batch_policy_name(void) { return "LLE"; }

// Replaces the whole buffer, so the draw that follows starts at vertex 0. Program, vertex array
// and buffer stay bound for it.
void gl_geo_bind_upload(const float* v, GLsizeiptr bytes) {
  p_glUseProgram(s_gl.geo_prog);
  p_glBindVertexArray(s_gl.geo_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_gl.geo_vbo);
  at_BufferData(GL_ARRAY_BUFFER, bytes, v, GL_STREAM_DRAW);
}

void gl_apply_blend_stencil_ex(int semi, int mask_set, int mask_check) {
  if (semi < 0) {
    glDisable(GL_BLEND);
  } else {
    glEnable(GL_BLEND);
    // The alpha equation stays an addition with factors one and zero in each mode, so the source
    // alpha replaces the old one while only the colour is blended.
    p_glBlendEquationSeparate(semi == 2 ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD, GL_FUNC_ADD);
    if (semi == 1 || semi == 2) {
      p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
    } else if (semi == 3) {
      // 64/255 is about 0.251 and 128/255 below about 0.502, slightly more than the plain
      // fractions: a source of 248 contributes 62.2 here instead of 62.0.
      const float k = s_gl.accurate_blend != 0 ? 64.f / 255.f : 0.25f;
      p_glBlendColor(k, k, k, k);
      p_glBlendFuncSeparate(GL_CONSTANT_COLOR, GL_ONE, GL_ONE, GL_ZERO);
    } else {
      const float k = s_gl.accurate_blend != 0 ? 128.f / 255.f : 0.5f;
      p_glBlendColor(k, k, k, k);
      p_glBlendFuncSeparate(GL_CONSTANT_COLOR, GL_CONSTANT_COLOR, GL_ONE, GL_ZERO);
    }
  }
  gl_apply_stencil(mask_set, mask_check);
}

void gl_apply_stencil(int mask_set, int mask_check) {
  // Stencil bit 0 mirrors the mask bit of each pixel.
  glEnable(GL_STENCIL_TEST);
  glStencilMask(1);
  if (mask_check != 0) {
    // Only pixels whose bit is 0 pass. The reference has to be 0 for that test, so a replace could
    // not write 1; inverting the 0 that just passed does. Later triangles of the same draw are
    // then rejected on those pixels.
    glStencilFunc(GL_EQUAL, 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, mask_set != 0 ? GL_INVERT : GL_KEEP);
  } else {
    // With no check each pixel passes and takes the reference, so drawing with mask_set 0 also
    // clears a bit set earlier.
    glStencilFunc(GL_ALWAYS, mask_set != 0 ? 1 : 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  }
}

void gl_apply_blend_stencil(int semi, int mask) { gl_apply_blend_stencil_ex(semi, mask, s_gl.mask_check); }

// Adds n vertices of 6 floats. The caller must choose limit so that limit + n vertices still fit
// in the batch. The mask-check state is not part of the comparison: the flush reads its current
// value, so waiting vertices have to be flushed before it changes.
void flat_batch_append(int semi, int gate, int depth, int limit, const float* v, int n) {
  const bool differs = s_gl.fb_n > 0 && (s_gl.fb_semi != semi || s_gl.fb_mask != s_gl.mask_set ||
                                         s_gl.fb_gate != gate || s_gl.fb_depth != depth);
  if (differs) GL_FLUSH_FLAT();
  if (s_gl.fb_n > limit) GL_FLUSH_FLAT();
  s_gl.fb_semi = semi;
  s_gl.fb_mask = s_gl.mask_set;
  s_gl.fb_gate = gate;
  s_gl.fb_depth = depth;
  std::memcpy(&s_gl.fb[s_gl.fb_n * 6], v, sizeof(float) * 6 * static_cast<size_t>(n));
  s_gl.fb_n += n;
}

void flush_flat_batch_impl(void) {
  if (s_gl.fb_n == 0) return;
  wide_stencil_ready();
  const int n = s_gl.fb_n, semi = s_gl.fb_semi, mask = s_gl.fb_mask, depth = s_gl.fb_depth;
  // The count is cleared before any drawing, so a flush reached from the calls below finds an
  // empty batch and returns. It also means the vertices are discarded when raster_ok is 0.
  s_gl.fb_n = 0;
  if (s_gl.raster_ok == 0) return;
  hr_begin(1);
  gl_apply_blend_stencil(semi, mask);
  p_glUseProgram(s_gl.geo_prog);
  p_glBindVertexArray(s_gl.geo_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_gl.geo_vbo);
  at_BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n) * 24, s_gl.fb, GL_STREAM_DRAW);
  auto draw = [&] {
    depth_apply_ex(depth, 0);
    glDrawArrays(GL_TRIANGLES, 0, n);
    depth_restore_ex(depth, 0, 0, n);
  };
  draw();
  // The same vertices into the current wide surface, unless they lie inside
  // the 4:3 centre that the wide-fast copy brings over.
  int wide = 0;
  if (gl_wide_redraw_wanted(1) != 0) {
    float mn = s_gl.fb[0], mx = s_gl.fb[0];
    for (int i = 1; i < n; ++i) {
      mn = std::min(mn, s_gl.fb[i * 6]);
      mx = std::max(mx, s_gl.fb[i * 6]);
    }
    if (gl_wide_skip(gl_wide_stretch_off(), mn, mx) == 0) {
      wide = 1;
      float scale = 1.f, centre = 0.f;
      gl_wide_stretch(s_gl.fb_gate, &scale, &centre);
      if (depth != 2) gl_wide_note_stale(s_gl.fb, 6, n, scale, centre);
    }
  }
  // The window tiles (and a deferred wide redraw) take the batch through
  // the queue.
  const int mode = (semi < 0 ? 0x80 : 0) | (semi & 3);
  // The mode byte carries semi in its low two bits and opaque in bit 7: semi -1 becomes 0x83, semi
  // 2 stays 2. In the result, bit 1 set means the wide redraw must not be done here as well.
  const int queued = hiw_batch_queue(2, s_gl.fb, n, 6, mode, mask, 0, 0, 0, wide, s_gl.fb_gate, depth);
  if (wide != 0 && (queued & 2) == 0) {
    // After a queue flush the program, vertex array and vertices are set up again, because the
    // redraw below reads the geometry buffer from vertex 0.
    if (hiw_flush_before_wide_redraw()) gl_geo_bind_upload(s_gl.fb, static_cast<GLsizeiptr>(n) * 24);
    gl_wide_begin_redraw(0, s_gl.fb_gate);
    gl_apply_blend_stencil(semi, mask);
    if (gl_wide_ablate() != 2) draw();
    gl_wide_end_redraw(0);
  }
  gl_leave_clean();
}

void tex_batch_append(const GlTexKey& key, const float* v3) {
  // The differences are tested in a fixed order and only the first is counted: a triangle that
  // changes both semi and mask adds to reason 1 alone. Filter matters only under mask checking;
  // the texture window matters then, or when twin_batching is off.
  if (s_gl.tb_n > 0) {
    int reason = -1;
    if (key.bank_tex != s_tb_key.bank_tex || key.bank_live_clut != s_tb_key.bank_live_clut ||
        key.hd_tex != s_tb_key.hd_tex || key.flush_after != s_tb_key.flush_after)
      reason = 0;
    else if (key.semi != s_tb_key.semi)
      reason = 1;
    else if (key.mask != s_tb_key.mask)
      reason = 2;
    else if (s_gl.mask_check != 0 && key.filter != s_tb_key.filter)
      reason = 3;
    else if (key.gate != s_tb_key.gate)
      reason = 4;
    else if ((s_gl.mask_check != 0 || s_gl.twin_batching == 0) && std::memcmp(key.twin, s_tb_key.twin, 16) != 0)
      reason = 5;
    else if (key.depth != s_tb_key.depth)
      reason = 7;
    if (reason >= 0) {
      ++s_gl.batch_reason[reason];
      GL_FLUSH_TEX();
    }
  }
  if (s_gl.tb_n > kGlTexBatchCap - 3) {
    ++s_gl.batch_reason[6];
    GL_FLUSH_TEX();
  }
  // The key is stored only for an empty batch, which is the state after any of the flushes above.
  if (s_gl.tb_n == 0) {
    s_tb_key = key;
    s_gl.tb_semi = key.semi;
  }
  std::memcpy(&s_tb[s_gl.tb_n * kGlTexVertexFloats], v3, sizeof(float) * kGlTexVertexFloats * 3);
  s_gl.tb_n += 3;
  // A triangle with flush_after is drawn by itself: vertices already waiting have the flag clear,
  // so the key comparison flushes them first, and this line flushes the triangle.
  if (key.flush_after != 0) GL_FLUSH_TEX();
}

int tex_batch_count(void) { return s_gl.tb_n; }

void flush_tex_batch_impl(void) {
  if (s_gl.tb_n == 0) return;
  wide_stencil_ready();
  const int n = s_gl.tb_n, depth = s_tb_key.depth;
  s_gl.tb_n = 0;
  ++s_gl.batch_total;
  if (s_gl.raster_ok == 0) return;
  hr_begin(1);
  bind_tex_batch_state();
  const uint64_t bytes = static_cast<uint64_t>(n) * kGlTexVertexFloats * 4;
  const uint64_t stride = kGlTexVertexFloats * 4;
  int first = 0;
  bool uploaded = false;
  if (p_glMapBufferRange != nullptr && p_glUnmapBuffer != nullptr) {
    // The offset is rounded up to a whole vertex so that it can be given to the draw as a first
    // index. With 27 floats a vertex takes 108 bytes: offset 1000 becomes 1080, and first is 10.
    uint64_t off = (s_gl.tb_ring_off + stride - 1) / stride * stride;
    if (off + bytes > s_gl.tb_ring_cap) {
      const uint64_t cap = bytes > 8388608ull ? bytes : 8388608ull;
      // Asking for new storage leaves the old storage to draws still using it, so writing can
      // restart at offset 0 without a wait.
      at_BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(cap), nullptr, GL_STREAM_DRAW);
      s_gl.tb_ring_cap = cap;
      off = 0;
    }
    // The unsynchronised mapping does not wait for the GPU. That holds only because tb_ring_off
    // moves past each batch, so a range is not written twice in the same storage.
    void* dst = p_glMapBufferRange(GL_ARRAY_BUFFER, static_cast<GLintptr>(off), static_cast<GLsizeiptr>(bytes),
                                   GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
    if (dst != nullptr) {
      std::memcpy(dst, s_tb, bytes);
      p_glUnmapBuffer(GL_ARRAY_BUFFER);
      first = static_cast<int>(off / stride);
      s_gl.tb_ring_off = off + bytes;
      uploaded = true;
    } else {
      // The fallback upload below shrinks the buffer to this one batch. A capacity of 0 makes the
      // next flush allocate the ring again before mapping it.
      s_gl.tb_ring_cap = 0;
    }
  }
  if (!uploaded) {
    at_BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), s_tb, GL_STREAM_DRAW);
    first = 0;
  }
  depth_apply_ex(depth, 1);
  tex_draw_passes_ex(first, n, s_tb_key.semi, s_tb_key.mask, s_gl.mask_check, 1);
  depth_restore_ex(depth, 1, first, n);
  int wide = 0;
  if (gl_wide_redraw_wanted(0) != 0) {
    float mn = s_tb[0], mx = s_tb[0];
    for (int i = 1; i < n; ++i) {
      mn = std::min(mn, s_tb[i * kGlTexVertexFloats]);
      mx = std::max(mx, s_tb[i * kGlTexVertexFloats]);
    }
    if (gl_wide_skip(s_tb_key.gate == 0 ? 1 : 0, mn, mx) == 0) {
      wide = 1;
      float scale = 1.f, centre = 0.f;
      gl_wide_stretch(s_tb_key.gate, &scale, &centre);
      gl_wide_note_stale(s_tb, kGlTexVertexFloats, n, scale, centre);
    }
  }
  // The window tiles (and a deferred wide redraw) take the batch through
  // the queue.
  const GLuint vram_tex = s_tb_key.bank_tex != 0 ? s_tb_key.bank_tex : s_gl.raw_tex;
  // Must make the same palette choice as bind_tex_batch_state, or the queued copy of the batch
  // would use other colours than the direct draw.
  const GLuint pal_tex = s_tb_key.bank_tex != 0 && s_tb_key.bank_live_clut == 0 ? s_tb_key.bank_tex : s_gl.raw_tex;
  const int queued = hiw_batch_queue(1, s_tb, n, kGlTexVertexFloats, s_tb_key.semi, s_tb_key.mask, vram_tex, pal_tex,
                                     s_tb_key.hd_tex, wide, s_tb_key.gate, depth);
  if (wide != 0 && (queued & 2) == 0) {
    // Only the bindings are restored here; the vertices are still in the buffer at first, so
    // unlike the flat batch nothing is uploaded again.
    if (hiw_flush_before_wide_redraw()) bind_tex_batch_state();
    gl_wide_begin_redraw(1, s_tb_key.gate);
    depth_apply_ex(depth, 1);
    if (gl_wide_ablate() != 2) tex_draw_passes_ex(first, n, s_tb_key.semi, s_tb_key.mask, s_gl.mask_check, 0);
    depth_restore_ex(depth, 1, first, n);
    gl_wide_end_redraw(1);
  }
  p_glBindVertexArray(s_gl.tex_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_gl.tex_vbo);
  gl_leave_clean();
}

// out[0] receives the number of textured flushes that had vertices, including those dropped
// because raster_ok was 0; out[1] to out[8] receive reasons 0 to 7.
extern "C" void gl_renderer_batch_diag(uint64_t out[9]) {
  gl_rth_acquire("batch_diag");
  if (out == nullptr) return;
  out[0] = s_gl.batch_total;
  for (int i = 0; i < 8; ++i) out[1 + i] = s_gl.batch_reason[i];
}

// Copies the used slots in table order, not sorted by count, and returns how many were copied, at
// most max. Either array may be null.
extern "C" int gl_renderer_batch_sites(int flat, uint32_t* ids, uint64_t* counts, int max) {
  gl_rth_acquire("batch_sites");
  const int t = flat != 0 ? 1 : 0;
  int n = 0;
  for (int i = 0; i < kGlSiteSlots && n < max; ++i) {
    if (s_gl.site_id[t][i] == 0) continue;
    if (ids != nullptr) ids[n] = s_gl.site_id[t][i];
    if (counts != nullptr) counts[n] = s_gl.site_count[t][i];
    ++n;
  }
  return n;
}

// Start-up applies PSX_GL_TEXWIN_BATCH over the setting once; from then on
// the setter alone decides.
extern "C" int gl_renderer_set_texture_window_batching(int on) {
  gl_rth_acquire("set_texture_window_batching");
  // Turning this on has no effect while mask checking is active, since tex_batch_append compares
  // the window then in any case.
  s_gl.twin_batching = on != 0 ? 1 : 0;
  return s_gl.twin_batching;
}

extern "C" int gl_renderer_get_texture_window_batching(void) { return s_gl.twin_batching; }
