#include "gpu/gpu_sw_renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_render.h"
#include "gpu/gpu_vram_dirty.h"

namespace {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;

// ---- renderer state ----
uint16_t* g_vram = nullptr;
int g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 1023, g_clip_y2 = 511;
int g_semi_trans_enabled = 0;
int g_semi_trans_mode = 0;
int g_mask_set_bit = 0;
int g_mask_check_bit = 0;
uint8_t g_tw_mask_x = 0, g_tw_mask_y = 0, g_tw_off_x = 0, g_tw_off_y = 0;
uint8_t g_mod_r = 16, g_mod_g = 16, g_mod_b = 16;
int g_raw_texture = 0;
int g_texture_filter = 0;
int g_texture_filter_req = 0;
int g_scale = 1;
uint16_t* g_hr = nullptr;
int g_hr_w = 1024, g_hr_h = 512;
int g_faithful_authority = 0;
int g_precise_valid = 0;
int g_precise_x16[3], g_precise_y16[3];
int g_perspective_valid = 0;
float g_perspective_q[3];
int g_perspective_triangles = 0;
int g_uv_lim[4] = {0, 0, 255, 255};

// ---- wide surfaces ----
int g_wide_w = 0;
int g_wide_off = 0;
int view_enabled = 0;
int view_shift = 0;
int view_pad_left = 0;
int view_pad_right = 0;
uint16_t* g_wide_surf[4] = {nullptr, nullptr, nullptr, nullptr};
int g_wide_base[4] = {-1, -1, -1, -1};
uint16_t* g_wide_cur = nullptr;
int g_wide_cur_base = 0;

inline int mod_pos(int a, int m) {
  const int r = a % m;
  return r < 0 ? r + m : r;
}

inline void mark_row(unsigned row) { gpu_vram_dirty_mark_row(row); }

void free_wide_surfaces() {
  for (int i = 0; i < 4; ++i) {
    std::free(g_wide_surf[i]);
    g_wide_surf[i] = nullptr;
    g_wide_base[i] = -1;
  }
  g_wide_cur = nullptr;
}

// Searches the slots for base (lookup steps 1-2).
uint16_t* wide_surf_find(int base) {
  if (g_wide_w <= 0) return nullptr;
  for (int i = 0; i < 4; ++i)
    if (g_wide_surf[i] != nullptr && g_wide_base[i] == base) return g_wide_surf[i];
  return nullptr;
}

// Finds or creates the surface for base; no eviction.
uint16_t* wide_surf_for(int base) {
  if (g_wide_w <= 0) return nullptr;
  if (uint16_t* s = wide_surf_find(base)) return s;
  for (int i = 0; i < 4; ++i) {
    if (g_wide_surf[i] != nullptr) continue;
    const size_t n = static_cast<size_t>(g_scale) * g_wide_w * kVramH * g_scale;
    auto* p = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
    if (p == nullptr) return nullptr;
    g_wide_surf[i] = p;
    g_wide_base[i] = base;
    return p;
  }
  return nullptr;
}

void fill_u16(uint16_t* dst, uint16_t v, size_t n) { std::fill_n(dst, n, v); }

}  // namespace

// ---- state ----

void sw_renderer_init(uint16_t* vram) {
  g_vram = vram;
  g_clip_x1 = 0;
  g_clip_y1 = 0;
  g_clip_x2 = 1023;
  g_clip_y2 = 511;
  g_semi_trans_enabled = 0;
  g_semi_trans_mode = 0;
  g_mask_set_bit = 0;
  g_mask_check_bit = 0;
  g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
  g_mod_r = g_mod_g = g_mod_b = 16;
  g_raw_texture = 0;
  g_texture_filter = 0;
  g_texture_filter_req = 0;
}

void sw_renderer_rebind_vram(uint16_t* vram) { g_vram = vram; }

void sw_renderer_set_scale(int n) {
  const int s = n < 2 ? 1 : std::min(n, 4);
  std::free(g_hr);
  g_hr = nullptr;
  free_wide_surfaces();
  g_scale = s;
  g_hr_w = kVramW;
  g_hr_h = kVramH;
  if (s >= 2) {
    const size_t count = static_cast<size_t>(kVramW * s) * (kVramH * s);
    g_hr = static_cast<uint16_t*>(std::calloc(count, sizeof(uint16_t)));
    if (g_hr != nullptr) {
      g_hr_w = kVramW * s;
      g_hr_h = kVramH * s;
    } else {
      g_scale = 1;
    }
  }
}

int sw_renderer_scale(void) { return g_scale; }

int sw_set_texture_filter(int on) {
  g_texture_filter_req = on != 0;
  g_texture_filter = (on != 0) && !g_faithful_authority;
  return on != 0;
}

int sw_texture_filter(void) { return g_texture_filter; }

int sw_set_faithful_authority(int on) {
  g_faithful_authority = on != 0;
  g_texture_filter = g_faithful_authority ? 0 : g_texture_filter_req;
  if (g_faithful_authority) {
    g_precise_valid = 0;
    g_perspective_valid = 0;
  }
  return g_texture_filter;
}

int sw_faithful_authority(void) { return g_faithful_authority; }

void sw_set_semi_transparency(int enabled, int mode) {
  g_semi_trans_enabled = enabled;
  g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set_mask, int check_mask) {
  g_mask_set_bit = set_mask;
  g_mask_check_bit = check_mask;
}

void sw_set_texture_window(uint32_t p) {
  g_tw_mask_x = p & 31;
  g_tw_mask_y = (p >> 5) & 31;
  g_tw_off_x = (p >> 10) & 31;
  g_tw_off_y = (p >> 15) & 31;
}

void sw_set_color_modulation(int r, int g, int b, int raw) {
  g_mod_r = static_cast<uint8_t>((r & 255) >> 3);
  g_mod_g = static_cast<uint8_t>((g & 255) >> 3);
  g_mod_b = static_cast<uint8_t>((b & 255) >> 3);
  g_raw_texture = raw;
}

void sw_set_precise_triangle(int enabled, int x0, int y0, int x1, int y1, int x2, int y2) {
  g_precise_x16[0] = x0;
  g_precise_y16[0] = y0;
  g_precise_x16[1] = x1;
  g_precise_y16[1] = y1;
  g_precise_x16[2] = x2;
  g_precise_y16[2] = y2;
  g_precise_valid = enabled && !g_faithful_authority;
}

void sw_set_perspective_triangle(int enabled, float w0, float w1, float w2) {
  g_perspective_q[0] = w0;
  g_perspective_q[1] = w1;
  g_perspective_q[2] = w2;
  const bool positive = w0 > 0 && w1 > 0 && w2 > 0;
  g_perspective_valid = enabled && positive && !g_faithful_authority;
  if (enabled && positive) ++g_perspective_triangles;
}

int sw_perspective_triangle_count(void) { return g_perspective_triangles; }

void sw_set_draw_area(int x1, int y1, int x2, int y2) {
  g_clip_x1 = std::clamp(x1, 0, 1023);
  g_clip_y1 = std::clamp(y1, 0, 511);
  g_clip_x2 = std::clamp(x2, 0, 1023);
  g_clip_y2 = std::clamp(y2, 0, 511);
}

void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
  if (x1) *x1 = g_clip_x1;
  if (y1) *y1 = g_clip_y1;
  if (x2) *x2 = g_clip_x2;
  if (y2) *y2 = g_clip_y2;
}

void sw_set_draw_offset(int, int) {}

const uint16_t* sw_hires_buffer(int* width, int* height) {
  if (width) *width = g_hr_w;
  if (height) *height = g_hr_h;
  return g_hr;
}

// ---- VRAM level ----

void sw_fill_rect(int x, int y, int w, int h, uint16_t color) {
  if (g_vram == nullptr || w <= 0 || h <= 0) return;
  const int x0 = x & 1023, y0 = y & 511;
  for (int i = 0; i < h; ++i) {
    uint16_t* row = g_vram + ((y0 + i) & 511) * kVramW;
    if (x0 + w <= kVramW) {
      fill_u16(row + x0, color, static_cast<size_t>(w));
    } else {
      for (int k = 0; k < w; ++k) row[(x0 + k) & 1023] = color;
    }
  }
  gpu_vram_dirty_mark_rect(x0, static_cast<unsigned>(y0), w, h);
  if (g_hr == nullptr) return;
  const int s = g_scale;
  const int bx = x0 * s, by = y0 * s;
  const int ws = w * s, hs = h * s;
  for (int i = 0; i < hs; ++i) {
    uint16_t* row = g_hr + static_cast<size_t>(mod_pos(by + i, g_hr_h)) * g_hr_w;
    if (bx + ws <= g_hr_w) {
      fill_u16(row + bx, color, static_cast<size_t>(ws));
    } else {
      for (int k = 0; k < ws; ++k) row[mod_pos(bx + k, g_hr_w)] = color;
    }
  }
}

void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (g_vram == nullptr || w <= 0 || h <= 0) return;
  w = std::min(w, kVramW);
  const int s = g_scale;
  uint16_t* block = nullptr;
  if (g_hr != nullptr)
    block = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * static_cast<size_t>(s * w) * s));
  uint16_t rowbuf[kVramW];
  const uint16_t set = g_mask_set_bit ? 0x8000 : 0;
  for (int r = 0; r < h; ++r) {
    const int sr = (sy + r) & 511, dr = (dy + r) & 511;
    const uint16_t* src = g_vram + sr * kVramW;
    uint16_t* dst = g_vram + dr * kVramW;
    for (int k = 0; k < w; ++k) rowbuf[k] = src[(sx + k) & 1023];
    if (block != nullptr) {
      // block layout: s rows of s*w sub-pixels, column k*s + i.
      for (int j = 0; j < s; ++j) {
        const uint16_t* hrow = g_hr + static_cast<size_t>(mod_pos(s * sr + j, g_hr_h)) * g_hr_w;
        uint16_t* brow = block + static_cast<size_t>(j) * s * w;
        for (int k = 0; k < w; ++k) {
          const int base = ((sx + k) & 1023) * s;
          for (int i = 0; i < s; ++i) brow[k * s + i] = hrow[mod_pos(base + i, g_hr_w)];
        }
      }
    }
    for (int k = 0; k < w; ++k) {
      const int dc = (dx + k) & 1023;
      if (g_mask_check_bit && (dst[dc] & 0x8000)) continue;
      dst[dc] = static_cast<uint16_t>(rowbuf[k] | set);
      if (block != nullptr) {
        for (int j = 0; j < s; ++j) {
          uint16_t* hrow = g_hr + static_cast<size_t>(mod_pos(s * dr + j, g_hr_h)) * g_hr_w;
          const uint16_t* brow = block + static_cast<size_t>(j) * s * w;
          for (int i = 0; i < s; ++i)
            hrow[mod_pos(dc * s + i, g_hr_w)] = static_cast<uint16_t>(brow[k * s + i] | set);
        }
      }
    }
    mark_row(static_cast<unsigned>(dr));
  }
  std::free(block);
}

void sw_vram_write(int x, int y, uint16_t pixel) {
  if (g_vram == nullptr) return;
  const int xx = x & 1023, yy = y & 511;
  g_vram[yy * kVramW + xx] = pixel;
  mark_row(static_cast<unsigned>(yy));
  if (g_hr == nullptr) return;
  const int s = g_scale;
  for (int j = 0; j < s; ++j)
    fill_u16(g_hr + static_cast<size_t>(yy * s + j) * g_hr_w + xx * s, pixel, static_cast<size_t>(s));
}

uint16_t sw_vram_read(int x, int y) {
  if (g_vram == nullptr) return 0;
  return g_vram[(y & 511) * kVramW + (x & 1023)];
}

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
  if (w <= 0 || h <= 0 || pixels == nullptr || g_vram == nullptr) return;
  if (x == 0 && y == 0 && w == kVramW && h == kVramH) {
    std::memcpy(g_vram, pixels, sizeof(uint16_t) * kVramW * kVramH);
    gpu_vram_dirty_mark_all();
    if (g_hr == nullptr || g_scale < 2) return;
    const int s = g_scale;
    auto* tmp = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * static_cast<size_t>(g_hr_w)));
    for (int row = 0; row < kVramH; ++row) {
      const uint16_t* src = g_vram + row * kVramW;
      if (tmp != nullptr) {
        for (int k = 0; k < kVramW; ++k) fill_u16(tmp + k * s, src[k], static_cast<size_t>(s));
        for (int j = 0; j < s; ++j)
          std::memcpy(g_hr + static_cast<size_t>(row * s + j) * g_hr_w, tmp,
                      sizeof(uint16_t) * static_cast<size_t>(g_hr_w));
      } else {
        for (int j = 0; j < s; ++j) {
          uint16_t* dst = g_hr + static_cast<size_t>(row * s + j) * g_hr_w;
          for (int k = 0; k < kVramW; ++k) fill_u16(dst + k * s, src[k], static_cast<size_t>(s));
        }
      }
    }
    std::free(tmp);
    return;
  }
  const int x0 = x & 1023, y0 = y & 511;
  if (y0 + h <= kVramH && x0 + w <= kVramW && g_hr == nullptr) {
    for (int j = 0; j < h; ++j)
      std::memcpy(g_vram + (y0 + j) * kVramW + x0, pixels + static_cast<size_t>(j) * w,
                  sizeof(uint16_t) * static_cast<size_t>(w));
    gpu_vram_dirty_mark_rect(x0, static_cast<unsigned>(y0), w, h);
    return;
  }
  const int s = g_scale;
  for (int j = 0; j < h; ++j) {
    const int row = (y + j) & 511;
    uint16_t* dst = g_vram + row * kVramW;
    const uint16_t* src = pixels + static_cast<size_t>(j) * w;
    for (int k = 0; k < w; ++k) {
      const int col = (x + k) & 1023;
      dst[col] = src[k];
      if (g_hr != nullptr) {
        for (int l = 0; l < s; ++l) {
          uint16_t* hrow = g_hr + static_cast<size_t>(mod_pos(s * row + l, g_hr_h)) * g_hr_w;
          for (int m = 0; m < s; ++m) hrow[mod_pos(col * s + m, g_hr_w)] = src[k];
        }
      }
    }
    mark_row(static_cast<unsigned>(row));
  }
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
  if (w <= 0 || h <= 0 || out == nullptr || g_vram == nullptr) return;
  if (x == 0 && y == 0 && w == kVramW && h == kVramH) {
    std::memcpy(out, g_vram, sizeof(uint16_t) * kVramW * kVramH);
    return;
  }
  const int x0 = x & 1023, y0 = y & 511;
  if (y0 + h <= kVramH && x0 + w <= kVramW) {
    for (int j = 0; j < h; ++j)
      std::memcpy(out + static_cast<size_t>(j) * w, g_vram + (y0 + j) * kVramW + x0,
                  sizeof(uint16_t) * static_cast<size_t>(w));
    return;
  }
  for (int j = 0; j < h; ++j)
    for (int k = 0; k < w; ++k)
      out[static_cast<size_t>(j) * w + k] = g_vram[((y + j) & 511) * kVramW + ((x + k) & 1023)];
}

int sw_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
  if (w <= 0 || h <= 0 || out == nullptr || g_vram == nullptr) return 0;
  for (int i = 0; i < h; ++i) {
    auto* o = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + static_cast<ptrdiff_t>(i) * pitch);
    const uint16_t* row = g_vram + ((y + i) & 511) * kVramW;
    for (int j = 0; j < w; ++j) o[j] = sw_rgb555_to_argb(row[(x + j) & 1023]);
  }
  return w * h;
}

int sw_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
  if (g_hr == nullptr || g_scale <= 1) return sw_render_display(out, pitch, x, y, w, h);
  const int s = g_scale;
  if (w * s <= 0 || h * s <= 0 || out == nullptr) return 0;
  for (int i = 0; i < h * s; ++i) {
    auto* o = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + static_cast<ptrdiff_t>(i) * pitch);
    const uint16_t* row = g_hr + static_cast<size_t>(mod_pos(s * y + i, g_hr_h)) * g_hr_w;
    for (int j = 0; j < w * s; ++j) o[j] = sw_rgb555_to_argb(row[mod_pos(s * x + j, g_hr_w)]);
  }
  return w * h * s * s;
}

// ---- wide surfaces ----

void sw_wide_configure(int width, int offset) {
  if (width <= 0) {
    free_wide_surfaces();
    g_wide_w = 0;
    g_wide_off = 0;
    return;
  }
  if (width == g_wide_w) {
    g_wide_off = offset;
    return;
  }
  free_wide_surfaces();
  g_wide_w = width;
  g_wide_off = offset;
}

void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  if (!enabled) shift = pad_left = pad_right = 0;
  view_enabled = enabled;
  view_shift = shift;
  view_pad_left = pad_left;
  view_pad_right = pad_right;
}

void sw_wide_set_target(int base_x) {
  g_wide_cur = wide_surf_for(base_x);
  g_wide_cur_base = base_x;
}

void sw_wide_disable_target(void) { g_wide_cur = nullptr; }

void sw_wide_clear(int base_x, int y, int h, uint16_t color) {
  const int s = g_scale;
  const int r0 = std::max(0, s * y), r1 = std::min(s * (y + h), kVramH * s);
  if (r1 <= r0) return;
  uint16_t* surf = wide_surf_for(base_x);
  if (surf == nullptr) return;
  const int W = s * g_wide_w;
  for (int r = r0; r < r1; ++r) fill_u16(surf + static_cast<size_t>(r) * W, color, static_cast<size_t>(W));
}

void sw_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides) {
  const int s = g_scale;
  const int m = s * g_wide_off, W = s * g_wide_w;
  if (m <= 0 || 2 * m >= W) return;
  const int r0 = std::max(0, s * y), r1 = std::min(s * (y + h), kVramH * s);
  if (r1 <= r0) return;
  uint16_t* surf = wide_surf_for(base_x);
  if (surf == nullptr) return;
  for (int r = r0; r < r1; ++r) {
    uint16_t* row = surf + static_cast<size_t>(r) * W;
    if (sides & 1) fill_u16(row, color, static_cast<size_t>(m));
    if (sides & 2) fill_u16(row + W - m, color, static_cast<size_t>(m));
  }
}

int sw_render_wide_display(uint32_t* out, int pitch, int base_x, int y, int h) {
  const int s = g_scale;
  const uint16_t* surf = wide_surf_find(base_x);
  if (surf == nullptr || g_wide_w * s <= 0 || out == nullptr) return 0;
  if (h * s <= 0) return 0;
  const int W = s * g_wide_w;
  for (int i = 0; i < h * s; ++i) {
    const int r = std::clamp(s * y + i, 0, kVramH * s - 1);
    auto* o = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + static_cast<ptrdiff_t>(i) * pitch);
    const uint16_t* row = surf + static_cast<size_t>(r) * W;
    for (int j = 0; j < W; ++j) o[j] = sw_rgb555_to_argb(row[j]);
  }
  return W * h * s;
}

int sw_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int base_x) {
  const int s = g_scale;
  const uint16_t* surf = wide_surf_find(base_x);
  if (surf == nullptr || out == nullptr || g_wide_w <= 0) return 0;
  const int W = s * g_wide_w, H = kVramH * s;
  if (static_cast<int64_t>(capacity) < static_cast<int64_t>(W) * H) return 0;
  for (int i = 0; i < W * H; ++i) out[i] = sw_rgb555_to_argb(surf[i]);
  if (out_w) *out_w = W;
  if (out_h) *out_h = H;
  return W * H;
}

// ---- primitives (rasterisation) ----

void sw_draw_flat_triangle(int, int, int, int, int, int, uint16_t) {
  g_precise_valid = 0;
  g_perspective_valid = 0;
}
void sw_draw_gouraud_triangle(int, int, uint16_t, int, int, uint16_t, int, int, uint16_t) {
  g_precise_valid = 0;
  g_perspective_valid = 0;
}
void sw_draw_textured_triangle(int, int, int, int, int, int, int, int, int, int, int, int, int, int,
                               int) {
  g_precise_valid = 0;
  g_perspective_valid = 0;
}
void sw_draw_shaded_textured_triangle(int, int, int, int, uint32_t, int, int, int, int, uint32_t,
                                      int, int, int, int, uint32_t, int, int, int, int) {
  g_precise_valid = 0;
  g_perspective_valid = 0;
}
void sw_draw_flat_rect(int, int, int, int, uint16_t) {}
void sw_draw_textured_rect(int, int, int, int, int, int, int, int, int) {}
void sw_draw_textured_rect_scaled(int, int, int, int, int, int, int, int, uint16_t, uint16_t,
                                  uint16_t) {}
void sw_draw_line(int, int, int, int, uint16_t) {}
void sw_draw_shaded_line(int, int, uint16_t, int, int, uint16_t) {}

// ---- the table ----

GpuBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_view,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr,  // set_depth_triangle
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
};
