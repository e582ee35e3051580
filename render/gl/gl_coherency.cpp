// Coherency of the two VRAM copies: CPU-side changes are queued as upload
// rectangles and pushed to the raw and colour surfaces in batches, GPU
// drawing is packed back into 16-bit words and read back only when the CPU
// side needs it, and the CPU-authoritative modes switch cleanly.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/run_mode.h"
#include "enhance/hd_textures.h"
#include "gpu/gpu.h"
#include "gpu/gpu_sw_renderer.h"
#include "render/gl/gl_depth24.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_hiw.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth.h"

// Flush sites of this file (see GL_SITE).
static constexpr int kGlSiteFile = 3;
#include "support/clock.h"

namespace {

// Bounds are inclusive on both ends, here and in the rest of the file, so a width is x1 - x0 + 1
// and equal rectangles count as inside.
bool inside(const VramRect& a, const VramRect& b) {  // a inside b
  return a.x0 >= b.x0 && a.x1 <= b.x1 && a.y0 >= b.y0 && a.y1 <= b.y1;
}

bool upload_diag_on(void) {
  // A negative value means the environment has not been read yet; the answer is then kept. Unset,
  // empty or starting with 0 means off.
  if (s_gl.rt_up_diag_on < 0) {
    const char* v = std::getenv("PSX_RUNTIME_PERF_DIAG");
    s_gl.rt_up_diag_on = (v != nullptr && v[0] != '\0' && v[0] != '0') ? 1 : 0;
  }
  return s_gl.rt_up_diag_on == 1;
}

void diag_add(int i, uint64_t v) { s_gl.rt_up_diag[i].fetch_add(v, std::memory_order_relaxed); }

// The staging encoding of a rectangle of the CPU copy into the conversion
// buffer (tight rows).
void convert_rect(int x0, int y0, int w, int h) {
  uint32_t* out = reinterpret_cast<uint32_t*>(s_gl.conv);
  for (int r = 0; r < h; ++r) {
    const uint16_t* src = s_gl.vram + static_cast<size_t>(y0 + r) * 1024 + x0;
    uint32_t* dst = out + static_cast<size_t>(r) * w;
    for (int k = 0; k < w; ++k) {
      const uint32_t p = src[k];
      // Five-bit channels are only shifted, so 31 becomes 248, not 255, and the mask bit becomes
      // full alpha: the word 0x801F gives 0xFF0000F8.
      const uint32_t rr = (p & 31) << 3, gg = ((p >> 5) & 31) << 3, bb = ((p >> 10) & 31) << 3;
      const uint32_t aa = (p & 0x8000) != 0 ? 255u : 0u;
      // Little-endian RGBA bytes.
      dst[k] = rr | (gg << 8) | (bb << 16) | (aa << 24);
    }
  }
}

// Uploads the CPU copy's rectangle into the raw surface.
void upload_raw(int x0, int y0, int w, int h) {
  glBindTexture(GL_TEXTURE_2D, s_gl.raw_tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  // A row length of 1024 lets GL step through the CPU copy in place, without a packed buffer;
  // words of two bytes need the alignment of 2.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
  at_TexSubImage2D(__LINE__, x0, y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                   s_gl.vram + static_cast<size_t>(y0) * 1024 + x0);
  // Back to the GL defaults: the staging upload has tight rows and would be read wrongly with a
  // row length of 1024.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// Brings the staging and raw surfaces up to date. The colour surface follows only with the blit in
// flush_cpu_upload.
void upload_staged(int x0, int y0, int w, int h) {
  convert_rect(x0, y0, w, h);
  glBindTexture(GL_TEXTURE_2D, s_gl.up_tex);
  at_TexSubImage2D(__LINE__, x0, y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_gl.conv);
  upload_raw(x0, y0, w, h);
}

}  // namespace

// Keeps a single bounding box, which may cover pixels that were not added: (0,0)-(9,9) and
// (100,100)-(109,109) become (0,0)-(109,109). Input outside VRAM is clipped, and an empty result
// is ignored.
void rect_add(VramRect* r, int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  if (x1 < x0 || y1 < y0) return;
  if (r->valid == 0) {
    *r = VramRect{x0, y0, x1, y1, 1};
    return;
  }
  r->x0 = std::min(r->x0, x0);
  r->y0 = std::min(r->y0, y0);
  r->x1 = std::max(r->x1, x1);
  r->y1 = std::max(r->y1, y1);
}

// While one of these modes holds, the CPU copy is the truth, and readback_cpu_copy drops its dirty
// marks instead of overwriting it.
int gl_cpu_authoritative(void) {
  return s_gl.cpu_auth_dual != 0 || s_gl.hd_native_authority != 0 || s_gl.depth24_skip_up != 0;
}

void gl_coherency_reset(void) {
  s_gl.pack_dirty = VramRect{};
  s_gl.stencil_stale = VramRect{};
  // The list is emptied first so that the full-size rectangle becomes its only entry and nothing
  // needs flushing or merging.
  s_gl.up_nrects = 0;
  up_add(0, 0, 1023, 511);
  s_gl.gpu_dirty = 0;
  s_gl.cpu_dirty = VramRect{};
  s_gl.stencil_valid = 1;
  for (uint64_t& row : s_gl.present_dirty) row = ~0ull;
  s_gl.last_present_path = -1;
  s_gl.wide_cur = 0;
  s_gl.wide_w = s_gl.wide_off = s_gl.wide_cur_base = 0;
}

// Only the far edges are clipped, so x0 and y0 must not be negative. Two rectangles are merged
// only when their union is exactly a rectangle: extra pixels would upload old CPU words over newer
// GPU drawing.
void up_add(int x0, int y0, int x1, int y1) {
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  if (x1 < x0 || y1 < y0) return;
  const VramRect n{x0, y0, x1, y1, 1};
  for (int i = 0; i < s_gl.up_nrects; ++i) {
    VramRect& r = s_gl.up_rects[i];
    if (inside(n, r)) return;
    if (inside(r, n)) {
      r = n;
      return;
    }
    // Same rows and touching or overlapping columns: 0..63 and 64..127 become 0..127. The next
    // test does the same for rows.
    if (n.y0 == r.y0 && n.y1 == r.y1 && n.x1 + 1 >= r.x0 && r.x1 >= n.x0 - 1) {
      r.x0 = std::min(r.x0, n.x0);
      r.x1 = std::max(r.x1, n.x1);
      return;
    }
    if (n.x0 == r.x0 && n.x1 == r.x1 && n.y1 + 1 >= r.y0 && r.y1 >= n.y0 - 1) {
      r.y0 = std::min(r.y0, n.y0);
      r.y1 = std::max(r.y1, n.y1);
      return;
    }
  }
  if (s_gl.up_nrects >= kGlUploadRects) {
    if (s_gl.raster_ok != 0) {
      flush_cpu_upload();
    } else {
      // With raster_ok at 0 nothing can be uploaded to make room, so the full list collapses into
      // one box around its entries and the new one.
      VramRect b = n;
      for (int i = 0; i < s_gl.up_nrects; ++i) {
        const VramRect& r = s_gl.up_rects[i];
        b.x0 = std::min(b.x0, r.x0);
        b.y0 = std::min(b.y0, r.y0);
        b.x1 = std::max(b.x1, r.x1);
        b.y1 = std::max(b.y1, r.y1);
      }
      s_gl.up_rects[0] = b;
      s_gl.up_nrects = 1;
      return;
    }
  }
  s_gl.up_rects[s_gl.up_nrects++] = n;
}

// Splits a transfer that wraps around the VRAM edges into up to four rectangles. With x 1000 and w
// 100 the columns are 1000..1023 and 0..75. Limiting the size to 1024 x 512 ensures that each axis
// wraps at most once.
void up_add_transfer(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  x &= 1023;
  y &= 511;
  w = std::min(w, 1024);
  h = std::min(h, 512);
  up_add(x, y, std::min(x + w - 1, 1023), std::min(y + h - 1, 511));
  if (x + w > 1024) up_add(0, y, x + w - 1025, std::min(y + h - 1, 511));
  if (y + h > 512) up_add(x, 0, std::min(x + w - 1, 1023), y + h - 513);
  if (x + w > 1024 && y + h > 512) up_add(0, 0, x + w - 1025, y + h - 513);
}

// The caller must have bound the vertex array and buffer, as gl_begin_surface_blit does.
void gl_blit_quad(float x0, float y0, float x1, float y1) {
  const float v[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
  at_BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, 6);
}

// Sets the state shared by the blits. The scissor test is left enabled without a rectangle, so the
// caller still has to set that, the source offset, the pass and the stencil function and operation
// before drawing quads.
void gl_begin_surface_blit(GLuint src, int maskset, int src_div) {
  const int s = s_gl.hr_scale;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_gl.hr_fbo);
  glViewport(0, 0, 1024 * s, 512 * s);
  glEnable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  p_glUseProgram(s_gl.blit_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, src);
  p_glUniform1i(s_gl.uBlitSrc, 0);
  p_glUniform1i(s_gl.uBlitMaskset, maskset);
  p_glUniform1i(s_gl.uBlitSrcDiv, src_div);
  p_glBindVertexArray(s_gl.blit_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_gl.blit_vbo);
  glEnable(GL_STENCIL_TEST);
  glStencilMask(1);
}

void flush_cpu_upload(void) {
  if (s_gl.up_nrects == 0 || s_gl.raster_ok == 0 || s_gl.vram == nullptr) return;
  const bool diag = upload_diag_on();
  // Diagnostic slots: 0 flushes, 1 rectangles, 2 pixels, 3 conversion time, 4 upload time, 5 the
  // blit and tile step. Times are CPU nanoseconds spent issuing the work, not GPU time.
  if (diag) {
    diag_add(0, 1);
    diag_add(1, static_cast<uint64_t>(s_gl.up_nrects));
  }
  // Draws already batched or queued must sample VRAM as it was before these uploads, so they go
  // out first.
  GL_FLUSH_BATCHES();
  hiw_flush_queue();
  VramRect list[kGlUploadRects];
  const int n = s_gl.up_nrects;
  // The list is copied and cleared before the loop, so a rectangle added meanwhile starts a new
  // list instead of changing the one being walked.
  std::memcpy(list, s_gl.up_rects, sizeof(VramRect) * static_cast<size_t>(n));
  s_gl.up_nrects = 0;
  for (int i = 0; i < n; ++i) {
    const VramRect& r = list[i];
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    coh_event(kCohFlush, r.x0, r.y0, r.x1, r.y1);
    mark_present_dirty(r.x0, r.y0, r.x1, r.y1);
    const uint64_t t0 = diag ? support_clock_ns() : 0;
    if (diag) {
      diag_add(2, static_cast<uint64_t>(w) * static_cast<uint64_t>(h));
      // The same steps as upload_staged, written out so that conversion and upload can be timed
      // apart; a change to one must be made in both.
      convert_rect(r.x0, r.y0, w, h);
      const uint64_t t1 = support_clock_ns();
      glBindTexture(GL_TEXTURE_2D, s_gl.up_tex);
      at_TexSubImage2D(__LINE__, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_gl.conv);
      upload_raw(r.x0, r.y0, w, h);
      const uint64_t t2 = support_clock_ns();
      diag_add(3, t1 - t0);
      diag_add(4, t2 - t1);
    } else {
      upload_staged(r.x0, r.y0, w, h);
    }
  }
  const uint64_t tb = diag ? support_clock_ns() : 0;
  // The staged rectangles onto the colour surface, with the stencil
  // following each pixel's mask bit.
  const int s = s_gl.hr_scale;
  gl_begin_surface_blit(s_gl.up_tex, 0, s);
  p_glUniform2i(s_gl.uBlitSrcOff, 0, 0);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  for (int i = 0; i < n; ++i) {
    const VramRect& r = list[i];
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    glScissor(s * r.x0, s * r.y0, s * w, s * h);
    // The stencil reference is fixed for a whole draw, so each rectangle is drawn twice: pass 1
    // writes 0 and pass 2 writes 1, with the pass number telling the shader which pixels to keep.
    for (int pass = 1; pass <= 2; ++pass) {
      glStencilFunc(GL_ALWAYS, pass == 1 ? 0 : 1, 1);
      p_glUniform1i(s_gl.uBlitPass, pass);
      // The quad takes exclusive far edges, hence the + 1. A rectangle of columns 0..63 at scale 2
      // has its edge at 64 and a scissor width of 128.
      gl_blit_quad(static_cast<float>(r.x0), static_cast<float>(r.y0), static_cast<float>(r.x1 + 1),
                   static_cast<float>(r.y1 + 1));
    }
  }
  gl_leave_clean();
  // High-resolution window tiles take the uploads when they exist.
  hiw_upload_rects(list, n);
  if (diag) diag_add(5, support_clock_ns() - tb);
}

void pack_flush(void) {
  // While a generated frame is drawn the colour surface is its private
  // stand-in: packing it would put the generated picture into real VRAM.
  if (s_gl.raster_ok == 0 || s_gl.pack_dirty.valid == 0 || fg_drawing() != 0) return;
  // Queued textured draws sample the raw surface: they replay before the
  // pack changes it.
  hiw_flush_queue();
  const VramRect r = s_gl.pack_dirty;
  coh_event(kCohPack, r.x0, r.y0, r.x1, r.y1);
  s_gl.pack_dirty = VramRect{};
  const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
  // Here the CPU copy outranks the drawn picture, so the raw surface is refilled from it and the
  // colour surface is not packed.
  if (s_gl.hd_native_authority != 0) {
    if (s_gl.vram != nullptr) upload_raw(r.x0, r.y0, w, h);
    return;
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_gl.raw_fbo);
  glViewport(0, 0, 1024, 512);
  glEnable(GL_SCISSOR_TEST);
  glScissor(r.x0, r.y0, w, h);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  p_glUseProgram(s_gl.pack_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_gl.hr_tex);
  p_glUniform1i(s_gl.uPackHr, 0);
  p_glUniform1i(s_gl.uPackScale, s_gl.hr_scale);
  p_glBindVertexArray(s_gl.empty_vao);
  // One triangle without vertex data; the scissor limits the result to the dirty rectangle.
  glDrawArrays(GL_TRIANGLES, 0, 3);
  gl_leave_clean();
}

void ensure_cpu(void) {
  // The render thread works on its private copy: readback into the CPU
  // copy happens on the main thread once it has borrowed the context.
  if (rt_on_render_thread() != 0) return;
  readback_cpu_copy();
}

void readback_cpu_copy(void) {
  if (s_gl.raster_ok == 0 || s_gl.gpu_dirty == 0) return;
  // The CPU copy must not take GPU pixels in these modes, so the pending marks are cleared without
  // reading anything.
  if (gl_cpu_authoritative() != 0 || psx_run_mode_netplay_active() != 0) {
    s_gl.gpu_dirty = 0;
    s_gl.cpu_dirty = VramRect{};
    return;
  }
  // The order matters: batches are drawn, then queued CPU words reach the raw surface, then
  // drawing is packed into it. Reading before the upload would replace newer CPU words with old
  // ones. The batches need their own flush because flush_cpu_upload returns early when nothing is
  // queued.
  GL_FLUSH_BATCHES();
  flush_cpu_upload();
  pack_flush();
  VramRect r = s_gl.cpu_dirty;
  // GPU changes without a known rectangle mean that all of VRAM is read.
  if (r.valid == 0) r = VramRect{0, 0, 1023, 511, 1};
  if (s_gl.vram != nullptr) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.raw_fbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                 s_gl.vram + static_cast<size_t>(r.y0) * 1024 + r.x0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    rth_note_priv_read(r.x0, r.y0, r.x1, r.y1);
  }
  s_gl.gpu_dirty = 0;
  s_gl.cpu_dirty = VramRect{};
  coh_event(kCohEnsure, r.x0, r.y0, r.x1, r.y1);
}

// Packs pending drawing only if the next textured draw would read it. A page is 256 texels wide,
// which takes 64, 128 or 256 words in 4, 8 and 16-bit modes, and 256 rows high. The palette is one
// row of 16 or 256 words. A negative tpage_x skips the page test and leaves only the palette test.
void flush_pack_if_sampling(int tpage_x, int tpage_y, int colour_mode, int clut_x, int clut_y) {
  const VramRect& d = s_gl.pack_dirty;
  if (d.valid == 0) return;
  const int w = colour_mode == 0 ? 64 : colour_mode == 1 ? 128 : 256;
  bool hit = tpage_x >= 0 && d.x0 < tpage_x + w && d.x1 >= tpage_x && d.y0 <= tpage_y + 255 && d.y1 >= tpage_y;
  if (!hit && (colour_mode == 0 || colour_mode == 1)) {
    const int cw = colour_mode == 0 ? 16 : 256;
    hit = d.x0 < clut_x + cw && d.x1 >= clut_x && d.y0 <= clut_y && d.y1 >= clut_y;
  }
  if (!hit) return;
  GL_FLUSH_BATCHES();
  pack_flush();
}

extern "C" void gl_renderer_sync_cpu(void) {
  gl_rth_acquire("sync_cpu");
  ensure_cpu();
}

extern "C" void gl_renderer_flush_cpu_uploads(void) {
  gl_rth_acquire("flush_cpu_uploads");
  if (s_gl.raster_ok == 0) return;
  GL_FLUSH_BATCHES();
  flush_cpu_upload();
}

extern "C" int gl_renderer_restage_vram_after_savestate(void) {
  gl_rth_acquire("restage_vram_after_savestate");
  gpu_hd_textures_restage();
  if (s_gl.raster_ok == 0 || s_gl.vram == nullptr) return 0;
  // Queued rectangles can be dropped because the full upload below covers them.
  s_gl.up_nrects = 0;
  // Leave 24-bit skip mode, upload everything, and enter it again with a
  // fresh band when the display is 24-bit.
  gl_depth24_reset();
  up_add(0, 0, 1023, 511);
  flush_cpu_upload();
  if (gpu_display_is_depth24() != 0) {
    s_gl.depth24_skip_up = 1;
    depth24_mark_scanout_band();
  }
  // A result of 1 means that the CPU copy is authoritative and its dirty marks were dropped; 0
  // covers the normal mode and a renderer that is not ready.
  if (s_gl.hd_native_authority != 0 || s_gl.cpu_auth_dual != 0) {
    s_gl.gpu_dirty = 0;
    s_gl.cpu_dirty = VramRect{};
    return 1;
  }
  return 0;
}

extern "C" void gl_renderer_set_cpu_auth_dual(bool on) {
  gl_rth_acquire("set_cpu_auth_dual");
  s_gl.cpu_auth_dual = on ? 1 : 0;
  if (on) {
    s_gl.gpu_dirty = 0;
    s_gl.cpu_dirty = VramRect{};
  }
}

extern "C" int gl_renderer_cpu_auth_dual(void) { return s_gl.cpu_auth_dual; }

extern "C" void gl_renderer_set_hd_texture_mode(int mode) {
  gl_rth_acquire("set_hd_texture_mode");
  // Each new request replaces a waiting one, so asking for mode 0 cancels a delayed entry.
  s_gl.hd_authority_pending = 0;
  const int want = mode != 0 ? 1 : 0;
  // Entering while a CPU-to-VRAM upload is open waits for the upload to
  // close (or the backend to be initialised again): the recording backend
  // repeats the request then.
  if (s_gl.hd_native_authority == 0 && s_gl.raster_ok != 0 && s_rth.a0_open != 0 && want != 0) {
    s_gl.hd_authority_pending = 1;
    return;
  }
  if (want == s_gl.hd_native_authority) return;
  if (s_gl.raster_ok != 0) {
    GL_FLUSH_BATCHES();
    flush_cpu_upload();
    if (want == 0) {
      // Leaving uploads the whole CPU copy while the authority flag is still set, so the GPU
      // surfaces hold its words before GPU drawing counts again.
      gl_renderer_restage_vram_after_savestate();
      s_gl.hd_native_authority = 0;
      s_gl.gpu_dirty = 0;
      s_gl.cpu_dirty = VramRect{};
      return;
    }
    // Entering needs this readback before the flag is set: afterwards readback_cpu_copy would
    // discard the GPU drawing that the CPU copy still lacks.
    ensure_cpu();
  }
  s_gl.hd_native_authority = want;
  s_gl.gpu_dirty = 0;
  s_gl.cpu_dirty = VramRect{};
  if (want != 0) s_gl.selected_bank_tex = 0;
}

// The setter clears the pending mark itself and sets it again if an upload is still open, so this
// can be called repeatedly.
void hd_authority_apply_pending(void) {
  if ((s_gl.hd_authority_pending & 1) != 0) gl_renderer_set_hd_texture_mode(1);
}
