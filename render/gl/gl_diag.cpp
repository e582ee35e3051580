// Coherency and VRAM diagnostics: the coherency event ring, the GPU VRAM
// peek, the GPU-to-CPU VRAM difference, the pending-state snapshot and the
// runtime upload counters.
#include <cstdlib>
#include <cstring>

#include "support/frame_count.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth.h"

// Flush sites of this file (see GL_SITE).
static constexpr int kGlSiteFile = 4;

// The slot is the running number modulo the ring size, so a new event overwrites the oldest once
// the ring is full. Corners are inclusive and narrowed to 16 bits, and the number advances only
// after the slot is filled.
void coh_event(uint8_t kind, int x0, int y0, int x1, int y1) {
  const uint64_t n = s_gl.coh_seq;
  CohEvent& e = s_gl.coh_ring[n % kGlCohRing];
  e = CohEvent{};
  e.frame = static_cast<uint32_t>(frame_count());
  e.kind = kind;
  e.x0 = static_cast<int16_t>(x0);
  e.y0 = static_cast<int16_t>(y0);
  e.x1 = static_cast<int16_t>(x1);
  e.y1 = static_cast<int16_t>(y1);
  s_gl.coh_seq = n + 1;
}

// Counts the events recorded, not those still held: numbers start at 0, so the newest event is the
// total minus 1.
extern "C" uint64_t gl_renderer_coh_total(void) {
  gl_rth_acquire("coh_total");
  return s_gl.coh_seq;
}

extern "C" int gl_renderer_coh_get(uint64_t n, void* record16) {
  gl_rth_acquire("coh_get");
  const uint64_t total = s_gl.coh_seq;
  // Testing n against the total first keeps the unsigned subtraction from wrapping. With ring size
  // R and a total of R + 5, events 0 to 4 are overwritten and 5 to R + 4 can be read.
  if (record16 == nullptr || n >= total || total - n > static_cast<uint64_t>(kGlCohRing)) return 0;
  std::memcpy(record16, &s_gl.coh_ring[n % kGlCohRing], sizeof(CohEvent));
  return 1;
}

// The order matters: pending CPU uploads and batched draws land first, then the rectangle, marked
// dirty beforehand, is packed into the raw surface that is read. A rectangle reaching outside VRAM
// is refused, not clipped.
extern "C" int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out) {
  gl_rth_acquire("fbo_peek");
  if (s_gl.raster_ok == 0 || s_gl.ctx == nullptr || out == nullptr) return 0;
  if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) return 0;
  flush_cpu_upload();
  rect_add(&s_gl.pack_dirty, x, y, x + w - 1, y + h - 1);
  GL_FLUSH_BATCHES();
  pack_flush();
  coh_event(kCohPeek, x, y, x + w - 1, y + h - 1);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.raw_fbo);
  // Rows of 16-bit words need 2-byte alignment: at alignment 4 a width of 3 would step 8 bytes per
  // row instead of 6 and run past the caller's buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return 1;
}

// While the render thread runs the peek is recorded and replayed there
// (the caller waits for it); otherwise it is the peek itself.
extern "C" int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out) {
  // A nonzero return means the peek was handled there, so its outcome is passed on even when that
  // is 0.
  int result = 0;
  if (rth_fbo_peek_deferred(x, y, w, h, out, &result) != 0) return result;
  return gl_renderer_fbo_peek(x, y, w, h, out);
}

// Returns 0 when no comparison was made, else 1 plus the samples taken (1 to 9). The box is
// inclusive; with no mismatch it stays inverted at 1024, 512, -1, -1. Sample words come in pairs,
// GPU then CPU.
extern "C" int gl_renderer_vram_diff(uint32_t* mismatches, int box[4], int sample_xy[16],
                                     uint16_t sample_words[16]) {
  gl_rth_acquire("vram_diff");
  if (s_gl.raster_ok == 0 || s_gl.ctx == nullptr || s_gl.vram == nullptr) return 0;
  uint16_t* gpu = static_cast<uint16_t*>(std::malloc(1024 * 512 * sizeof(uint16_t)));
  if (gpu == nullptr) return 0;
  // Without this, words still waiting for upload would be counted as differences.
  flush_cpu_upload();
  rect_add(&s_gl.pack_dirty, 0, 0, 1023, 511);
  GL_FLUSH_BATCHES();
  pack_flush();
  coh_event(kCohDiff, 0, 0, 1023, 511);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.raw_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, gpu);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  uint32_t count = 0;
  int bx0 = 1024, by0 = 512, bx1 = -1, by1 = -1, samples = 0;
  for (int y = 0; y < 512; ++y) {
    const uint16_t* g = gpu + static_cast<size_t>(y) * 1024;
    const uint16_t* c = s_gl.vram + static_cast<size_t>(y) * 1024;
    // 2048 bytes is one row of 1024 words; equal rows skip the word-by-word scan.
    if (std::memcmp(g, c, 2048) == 0) continue;
    for (int x = 0; x < 1024; ++x) {
      if (g[x] == c[x]) continue;
      ++count;
      if (x < bx0) bx0 = x;
      if (y < by0) by0 = y;
      if (x > bx1) bx1 = x;
      if (y > by1) by1 = y;
      // Spreads the samples out: count is already raised, so mismatches 1, 978, 1955 and so on are
      // taken, the eighth being number 6840.
      if (samples < 8 && count % 977 == 1) {
        if (sample_xy != nullptr) {
          sample_xy[2 * samples] = x;
          sample_xy[2 * samples + 1] = y;
        }
        if (sample_words != nullptr) {
          sample_words[2 * samples] = g[x];
          sample_words[2 * samples + 1] = c[x];
        }
        ++samples;
      }
    }
  }
  std::free(gpu);
  if (mismatches != nullptr) *mismatches = count;
  if (box != nullptr) {
    box[0] = bx0;
    box[1] = by0;
    box[2] = bx1;
    box[3] = by1;
  }
  return 1 + samples;
}

// Reports the pending state without flushing it. With no upload rectangles the upload box is all
// zeros, so check upload[0] before using the corners.
extern "C" void gl_renderer_diag(int* gpu_dirty, int upload[5], int pack[5]) {
  gl_rth_acquire("diag");
  if (gpu_dirty != nullptr) *gpu_dirty = s_gl.gpu_dirty;
  if (upload != nullptr) {
    upload[0] = s_gl.up_nrects;
    upload[1] = upload[2] = upload[3] = upload[4] = 0;
    for (int i = 0; i < s_gl.up_nrects; ++i) {
      const VramRect& r = s_gl.up_rects[i];
      // The first rectangle seeds the box, as the zeros set above would otherwise hold the
      // minimums at 0. Columns 100..199 and 300..399 give 100..399.
      if (i == 0 || r.x0 < upload[1]) upload[1] = r.x0;
      if (i == 0 || r.y0 < upload[2]) upload[2] = r.y0;
      if (i == 0 || r.x1 > upload[3]) upload[3] = r.x1;
      if (i == 0 || r.y1 > upload[4]) upload[4] = r.y1;
    }
  }
  if (pack != nullptr) {
    pack[0] = s_gl.pack_dirty.valid;
    pack[1] = s_gl.pack_dirty.x0;
    pack[2] = s_gl.pack_dirty.y0;
    pack[3] = s_gl.pack_dirty.x1;
    pack[4] = s_gl.pack_dirty.y1;
  }
}

extern "C" double gl_renderer_perf_prim_split(void) {
  gl_rth_acquire("perf_prim_split");
  if (s_gl.scene_prims == 0) return 0.0;
  return static_cast<double>(s_gl.scene_prims_tex) / static_cast<double>(s_gl.scene_prims);
}

extern "C" int gl_renderer_perf_aggregate(int, void* record144) {
  gl_rth_acquire("perf_aggregate");
  if (record144 != nullptr) std::memset(record144, 0, 144);
  return 0;
}

// Does not take the context: the counters are atomic, but the relaxed loads are separate, so the
// six values need not belong to one moment.
extern "C" void gl_renderer_runtime_diag(uint64_t out[6]) {
  if (out == nullptr) return;
  for (int i = 0; i < 6; ++i) out[i] = s_gl.rt_up_diag[i].load(std::memory_order_relaxed);
}

void gl_renderer_note_wide_triangle_recovery(int flag) {
  // A nonzero return means the call was recorded, so it must not be counted here as well.
  if (rth_record_small(kRthWideRecovery, flag) != 0) return;
  if (flag != 0 && s_gl.raster_ok != 0 && s_gl.wide_cur != 0) ++s_gl.wide_triangle_recovery_count;
}

extern "C" uint64_t gl_renderer_wide_triangle_recovery_count(void) {
  gl_rth_acquire("wide_triangle_recovery_count");
  return s_gl.wide_triangle_recovery_count;
}
