// 24-bit display handling and display capture: while the display shows
// 24-bit pixels, transfers that cover the displayed band are kept on the
// CPU side (the CPU copy is the reference and the movie is presented from
// it); leaving 24-bit mode clears the band on the GPU. Also the capture of
// the displayed area at the output scale from the GPU.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_sw_renderer.h"
#include "render/gl/gl_depth24.h"
#include "render/gl/gl_hiw.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_rth.h"

// Flush sites of this file (see GL_SITE).
static constexpr int kGlSiteFile = 15;

namespace {

VramRect s_d24_skip_fb{};
int s_present_d24 = 0;

struct Band {
  int x, y, w, h;
};

Band band_of_display(void) {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  return Band{d.display_x & 1023, d.display_y & 511, std::max((d.width * 3 + 1) >> 1, 8), std::max(d.height, 1)};
}

void clear_band(const VramRect& r) {
  GL_FLUSH_FLAT();
  GL_FLUSH_TEX();
  hiw_flush_queue();
  const int s = s_gl.hr_scale;
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  glEnable(GL_SCISSOR_TEST);
  glClearColor(0.f, 0.f, 0.f, 0.f);
  glClearStencil(0);
  glStencilMask(0xFF);
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_gl.hr_fbo);
  glViewport(0, 0, 1024 * s, 512 * s);
  glScissor(s * r.x0, s * r.y0, s * (r.x1 - r.x0 + 1), s * (r.y1 - r.y0 + 1));
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  if (s_gl.raw_fbo != 0) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_gl.raw_fbo);
    glViewport(0, 0, 1024, 512);
    glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    const GLuint zero[4] = {0, 0, 0, 0};
    glClearBufferuiv(GL_COLOR, 0, zero);
  }
  gl_leave_clean();
  hiw_clear_rect(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, 0.f, 0.f, 0.f);
  rect_add(&s_gl.pack_dirty, r.x0, r.y0, r.x1, r.y1);
  if (s_gl.cpu_auth_dual == 0 && s_gl.hd_native_authority == 0) {
    rect_add(&s_gl.cpu_dirty, r.x0, r.y0, r.x1, r.y1);
    s_gl.gpu_dirty = 1;
  }
  mark_present_dirty(r.x0, r.y0, r.x1, r.y1);
}

}  // namespace

void depth24_upload_policy(void) {
  if (s_gl.raster_ok == 0) return;
  const int want = rth_display_is_depth24() != 0 ? 1 : 0;
  if (want == s_gl.depth24_skip_up) return;
  if (want != 0) {
    ensure_cpu();
    s_gl.up_nrects = 0;
    s_d24_skip_fb = VramRect{};
    s_gl.depth24_skip_up = 1;
    return;
  }
  s_gl.depth24_skip_up = 0;
  if (s_d24_skip_fb.valid != 0) {
    clear_band(s_d24_skip_fb);
    s_d24_skip_fb = VramRect{};
  }
  flush_cpu_upload();
  gpu_depth24_upload_span_reset();
  gl_renderer_invalidate_present();
}

void depth24_mark_scanout_band(void) {
  if (rth_display_is_depth24() == 0) return;
  const Band b = band_of_display();
  rect_add(&s_d24_skip_fb, b.x, b.y, std::min(b.x + b.w - 1, 1023), std::min(b.y + b.h - 1, 511));
}

int depth24_transfer_covers_band(int x, int y, int w, int h) {
  if (rth_display_is_depth24() == 0 || w <= 0 || h <= 0) return 0;
  if (w <= 256 && h <= 256) return 0;
  const Band b = band_of_display();
  const int ty = y & 511, tx = x & 1023;
  if (!(ty < b.y + b.h && b.y < ty + h && b.x < tx + w && tx < b.x + b.w)) return 0;
  const bool sized = (h >= b.h - 8 && h <= b.h + 16 && w >= (3 * b.w) >> 2) ||
                     static_cast<int64_t>(w) * h >= (static_cast<int64_t>(b.w) * b.h) >> 1;
  return sized ? 1 : 0;
}

int depth24_skip_transfer(int x, int y, int w, int h) {
  if (s_gl.depth24_skip_up == 0 || depth24_transfer_covers_band(x, y, w, h) == 0) return 0;
  if (w >= 1024 && h >= 512) {
    s_d24_skip_fb = VramRect{};
    depth24_mark_scanout_band();
    return 0;
  }
  depth24_mark_scanout_band();
  return 1;
}

VramRect depth24_band(void) { return s_d24_skip_fb; }

void gl_depth24_reset(void) {
  s_d24_skip_fb = VramRect{};
  s_gl.depth24_skip_up = 0;
  s_present_d24 = 0;
}

int gl_read_display_argb(int x, int y, int w, int h, uint32_t* out, int stride, int capacity, int* out_w,
                         int* out_h) {
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || out == nullptr || s_gl.raster_ok == 0 || s_gl.ctx == nullptr ||
      x + w > 1024 || y + h > 512)
    return 0;
  const int o = s_gl.out_scale;
  const int64_t big_w = static_cast<int64_t>(w) * o, big_h = static_cast<int64_t>(h) * o;
  if (big_w * big_h > capacity || stride % 4 != 0 || stride < 4 * big_w) return 0;
  GL_FLUSH_FLAT();
  GL_FLUSH_TEX();
  flush_cpu_upload();
  // The colour surface at S = O, or with the high-resolution window the one
  // tile that holds all of the columns at the output scale.
  GLuint src = s_gl.hr_fbo;
  int col = x;
  if (s_gl.hiw != 0) {
    hiw_flush_queue();
    src = 0;
    for (int i = 0; i < hiw_tile_count(); ++i) {
      const HiwTile* t = hiw_tile_at(i);
      if (t->x0 <= x && x + w <= t->x1) {
        src = t->fbo;
        col = x - t->x0;
        break;
      }
    }
  }
  if (src == 0) return 0;
  GLint prev_read = 0, prev_pack = 0, prev_len = 0, prev_align = 4;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev_read);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &prev_pack);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &prev_len);
  glGetIntegerv(GL_PACK_ALIGNMENT, &prev_align);
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
  glPixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(col * o, y * o, static_cast<GLsizei>(big_w), static_cast<GLsizei>(big_h), GL_BGRA, GL_UNSIGNED_BYTE,
               out);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(prev_read));
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(prev_pack));
  glPixelStorei(GL_PACK_ROW_LENGTH, prev_len);
  glPixelStorei(GL_PACK_ALIGNMENT, prev_align);
  for (int64_t r = 0; r < big_h; ++r) {
    uint32_t* row = out + r * (stride / 4);
    for (int64_t i = 0; i < big_w; ++i) row[i] |= 0xFF000000u;
  }
  if (out_w != nullptr) *out_w = static_cast<int>(big_w);
  if (out_h != nullptr) *out_h = static_cast<int>(big_h);
  return static_cast<int>(big_w * big_h);
}

extern "C" int gl_renderer_capture_display_hires(uint32_t* out, int stride, int x, int y, int w, int h) {
  gl_rth_acquire("capture_display_hires");
  const int o = s_gl.out_scale;
  if (w <= 0 || h <= 0 || out == nullptr || static_cast<int64_t>(stride) < static_cast<int64_t>(w) * o * 4) return 0;
  depth24_upload_policy();
  if (stride > 0 && stride % 4 == 0 && s_gl.raster_ok != 0 && s_gl.depth24_skip_up == 0) {
    const int n = gl_read_display_argb(x, y, w, h, out, stride, INT_MAX, nullptr, nullptr);
    if (n > 0) return n;
  }
  ensure_cpu();
  if (stride % 4 == 0) return sw_render_display_hires(out, stride, x, y, w, h);
  // Rows that do not start on a 4-byte boundary: render into an aligned
  // buffer and copy the bytes over.
  const int sc = std::max(sw_renderer_scale(), 1);
  std::vector<uint32_t> tmp;
  try {
    tmp.resize(static_cast<size_t>(w) * sc * static_cast<size_t>(h) * sc);
  } catch (...) {
    return 0;
  }
  const int n = sw_render_display_hires(tmp.data(), w * sc * 4, x, y, w, h);
  if (n <= 0) return n;
  const int rs = n == w * h ? 1 : sc;
  for (int r = 0; r < h * rs; ++r)
    std::memcpy(reinterpret_cast<uint8_t*>(out) + static_cast<size_t>(r) * stride,
                tmp.data() + static_cast<size_t>(r) * w * sc, static_cast<size_t>(w) * rs * 4);
  return n;
}

// The host notes the flag every frame: the context is taken only when it
// changes, since taking it at every frame would keep the render thread from
// ever drawing beside the guest.
extern "C" int gl_renderer_note_present_depth24(int depth24) {
  const int v = depth24 != 0 ? 1 : 0;
  if (v != s_present_d24) gl_rth_acquire("present_d24");
  s_present_d24 = v;
  return v;
}

int gl_present_depth24(void) { return s_present_d24; }
