#include "gpu/gpu_sw_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "gpu/gpu_raster_rules.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_bands.h"
#include "gpu/gpu_sw_queue.h"
#include "gpu/gpu_sw_span.h"
#include "gpu/gpu_sw_span_avx2.h"
#include "gpu/gpu_sw_span_avx512.h"
#include "gpu/gpu_sw_span_hr.h"
#include "gpu/gpu_sw_texels.h"
#include "gpu/gpu_vram_dirty.h"
#include "enhance/widescreen.h"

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
// Texture modulation per channel, 0-255 as the command gives it (128 leaves
// the texel unchanged).
uint8_t g_mod_r = 128, g_mod_g = 128, g_mod_b = 128;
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
// Draw through the per-pixel reference routines instead of the span kernels.
int g_reference_raster = 0;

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

// A band of a 1x primitive split over the band workers (run_rows) marks
// its rows in a mask of its own, merged into the dirty rows by the thread
// that split it once every band is drawn: the dirty-row words are shared by
// neighbouring rows, which bands drawn at once would both update.
thread_local uint64_t* t_band_marks = nullptr;

inline void mark_row(unsigned row) {
  if (!g_psx_vram_dirty_tracking) return;
  if (uint64_t* const marks = t_band_marks) {
    row &= 511;
    marks[row >> 6] |= uint64_t{1} << (row & 63);
    return;
  }
  gpu_vram_dirty_mark_row_impl(row);
}

// The high-resolution rows of flat, gouraud and textured triangles, flat
// rectangles and sprites are queued to the band workers
// (raster_triangle_spans, queue_flat_rect_hr, queue_sprite_hr; textured
// ones read held texels); everything else that reads or writes the
// high-resolution buffer, or frees it, first waits for them.
inline void hr_settle() { sw_rows_drain(); }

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

void fill_u16(uint16_t* dst, uint16_t v, size_t n) { sw_span_fill(dst, n, v); }

// The high-resolution buffer's memory: zeroed, 4 MB at scale 2 and 16 MB at
// scale 4. A row there is 4 or 8 KB, so in 4 KB pages every row a primitive
// draws lies on pages of its own, and the rows of a few primitives are more
// pages than the processor's address-translation caches hold: the band
// workers' first store into a row then waited for a page-table walk. On
// Linux the buffer is mapped on its own, aligned to 2 MB and marked for
// 2 MB pages (advice the system may refuse: it then has 4 KB pages, as it
// would have anyway); elsewhere, or when the mapping fails, it is calloc'd.
struct HrMemory {
  void* map = nullptr;  // the mapping, when the buffer is one
  size_t length = 0;
};
HrMemory g_hr_memory;

constexpr size_t kHugePage = size_t{2} << 20;

uint16_t* hr_allocate(size_t count) {
  const size_t bytes = count * sizeof(uint16_t);
#if defined(__linux__) && defined(MAP_ANONYMOUS)
  // Whole 2 MB pages, and one more for the alignment: the buffer starts at
  // the first 2 MB boundary of the mapping (fresh mappings read as zero).
  const size_t pages = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  const size_t length = pages + kHugePage;
  void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map != MAP_FAILED) {
    const uintptr_t at = (reinterpret_cast<uintptr_t>(map) + kHugePage - 1) & ~(kHugePage - 1);
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void*>(at), pages, MADV_HUGEPAGE);
#endif
    g_hr_memory = HrMemory{map, length};
    return reinterpret_cast<uint16_t*>(at);
  }
#endif
  g_hr_memory = HrMemory{};
  return static_cast<uint16_t*>(std::calloc(count, sizeof(uint16_t)));
}

void hr_release(uint16_t* hr) {
#if defined(__linux__) && defined(MAP_ANONYMOUS)
  if (g_hr_memory.map != nullptr) {
    munmap(g_hr_memory.map, g_hr_memory.length);
    g_hr_memory = HrMemory{};
    return;
  }
#endif
  std::free(hr);
}

}  // namespace

// ---- state ----

void sw_renderer_init(uint16_t* vram) {
  sw_queue_drain();
  hr_settle();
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
  g_mod_r = g_mod_g = g_mod_b = 128;
  g_raw_texture = 0;
  g_texture_filter = 0;
  g_texture_filter_req = 0;
}

void sw_renderer_rebind_vram(uint16_t* vram) {
  sw_queue_drain();
  hr_settle();
  g_vram = vram;
}

void sw_renderer_set_scale(int n) {
  sw_queue_drain();
  hr_settle();
  sw_texels_release();
  const int s = n < 2 ? 1 : std::min(n, 4);
  hr_release(g_hr);
  g_hr = nullptr;
  free_wide_surfaces();
  g_scale = s;
  g_hr_w = kVramW;
  g_hr_h = kVramH;
  if (s >= 2) {
    const size_t count = static_cast<size_t>(kVramW * s) * (kVramH * s);
    g_hr = hr_allocate(count);
    if (g_hr != nullptr) {
      g_hr_w = kVramW * s;
      g_hr_h = kVramH * s;
    } else {
      g_scale = 1;
    }
  }
}

int sw_renderer_scale(void) { return g_scale; }

void sw_set_reference_raster(int on) {
  sw_queue_drain();
  g_reference_raster = on != 0;
}

int sw_reference_raster(void) { return g_reference_raster; }

int sw_set_texture_filter(int on) {
  g_texture_filter_req = on != 0;
  g_texture_filter = (on != 0) && !g_faithful_authority;
  return on != 0;
}

int sw_texture_filter(void) { return g_texture_filter; }

int sw_set_faithful_authority(int on) {
  sw_queue_drain();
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
  g_mod_r = static_cast<uint8_t>(r & 255);
  g_mod_g = static_cast<uint8_t>(g & 255);
  g_mod_b = static_cast<uint8_t>(b & 255);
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

int sw_perspective_triangle_count(void) {
  sw_queue_drain();
  return g_perspective_triangles;
}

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
  sw_queue_drain();
  hr_settle();
  if (width) *width = g_hr_w;
  if (height) *height = g_hr_h;
  return g_hr;
}

// ---- VRAM level ----

void sw_fill_rect(int x, int y, int w, int h, uint16_t color) {
  hr_settle();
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
  hr_settle();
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
  hr_settle();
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
  hr_settle();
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
  hr_settle();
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

int sw_wide_width(void) { return g_wide_w; }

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

// ---- pixel writers, texels and blending ----

namespace {

inline bool in_target(const RasterTarget& t, int x, int y) {
  return x >= 0 && y >= 0 && x < t.width && y < t.height && x >= t.clip_x1 && x <= t.clip_x2 &&
         y >= t.clip_y1 && y <= t.clip_y2;
}

inline void mark_if_1x(const RasterTarget& t, int y) {
  if (t.pixels == g_vram) mark_row(static_cast<unsigned>(y));
}

// Untextured write: mask check, blend when semi-transparency is on, bit 15
// from the set-mask flag.
inline void put_untextured(const RasterTarget& t, int x, int y, uint16_t colour) {
  if (!in_target(t, x, y)) return;
  uint16_t& d = t.pixels[static_cast<size_t>(y) * t.width + x];
  if (g_mask_check_bit && (d & 0x8000)) return;
  if (g_semi_trans_enabled) colour = blend_pixels(d, colour, g_semi_trans_mode);
  d = static_cast<uint16_t>((colour & 0x7FFF) | (g_mask_set_bit ? 0x8000 : 0));
  mark_if_1x(t, y);
}

RasterTarget target_1x() {
  return RasterTarget{g_vram, kVramW, kVramH, 1, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2};
}

RasterTarget target_hr() {
  const int s = g_scale;
  return RasterTarget{g_hr,           g_hr_w,         g_hr_h,
                      s,              s * g_clip_x1,  s * g_clip_y1,
                      s * g_clip_x2 + s - 1, s * g_clip_y2 + s - 1};
}

RasterTarget target_wide() {
  const int s = g_scale;
  return RasterTarget{g_wide_cur,
                      s * g_wide_w,
                      kVramH * s,
                      s,
                      s * view_pad_left,
                      s * g_clip_y1,
                      s * (g_wide_w - view_pad_right) - 1,
                      s * g_clip_y2 + s - 1};
}

inline bool hr_pass() { return g_hr != nullptr && g_scale >= 2; }
inline bool wide_pass() { return g_wide_cur != nullptr && g_wide_w > 0; }

// x shift of the wide mapping: a VRAM x lands at s * (x + shift).
inline int wide_shift() { return view_shift + g_wide_off - g_wide_cur_base; }

// Backdrop stretch factor and centre; false when the stretch does not apply.
bool backdrop_stretch(float* factor, float* centre) {
  if (!g_ws_bd_stretch_on || g_wide_w <= 0) return false;
  if (2 * g_wide_off >= g_wide_w) return false;
  if (!psx_ws_prim_in_backdrop()) return false;
  const int w43 = g_wide_w - 2 * g_wide_off;
  *factor = g_ws_bd_stretch_pct > 0 ? static_cast<float>(g_ws_bd_stretch_pct) / 100.0f
                                    : static_cast<float>(g_wide_w) / static_cast<float>(w43);
  *centre = static_cast<float>(w43) * 0.5f + static_cast<float>(g_wide_cur_base);
  return true;
}

inline int stretch_x(int x, float factor, float centre) {
  const float v = (static_cast<float>(x) - centre) * factor + centre;
  return static_cast<int>(v >= 0 ? v + 0.5f : v - 0.5f);
}

// s * p / 65536 rounded to nearest, halves away from zero.
inline int precise_scaled(int p, int s) {
  const int64_t v = static_cast<int64_t>(s) * p;
  return v >= 0 ? static_cast<int>((v + 0x8000) >> 16) : -static_cast<int>((0x8000 - v) >> 16);
}

}  // namespace

uint16_t blend_pixels(uint16_t b, uint16_t f, int mode) {
  const int br = b & 31, bg = (b >> 5) & 31, bb = (b >> 10) & 31;
  const int fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
  int r, g, bl;
  switch (mode & 3) {
    case 0:
      r = (br + fr) >> 1;
      g = (bg + fg) >> 1;
      bl = (bb + fb) >> 1;
      break;
    case 1:
      r = std::min(31, br + fr);
      g = std::min(31, bg + fg);
      bl = std::min(31, bb + fb);
      break;
    case 2:
      r = std::max(0, br - fr);
      g = std::max(0, bg - fg);
      bl = std::max(0, bb - fb);
      break;
    default:
      r = std::min(31, br + (fr >> 2));
      g = std::min(31, bg + (fg >> 2));
      bl = std::min(31, bb + (fb >> 2));
      break;
  }
  return static_cast<uint16_t>(r | g << 5 | bl << 10);
}

uint16_t texel_fetch(int u, int v, int texpage, int clut_x, int clut_y) {
  if (g_tw_mask_x | g_tw_mask_y) {
    u = (u & ~(g_tw_mask_x * 8)) | ((g_tw_off_x & g_tw_mask_x) * 8);
    v = (v & ~(g_tw_mask_y * 8)) | ((g_tw_off_y & g_tw_mask_y) * 8);
  }
  const int x_base = (texpage & 15) * 64;
  const int row = (((texpage & 16) ? 256 : 0) + v) & 511;
  const uint16_t* line = g_vram + row * kVramW;
  const int depth = (texpage >> 7) & 3;
  if (depth >= 2) return line[(x_base + u) & 1023];
  int index;
  if (depth == 1) {
    index = (line[(x_base + u / 2) & 1023] >> (8 * (u & 1))) & 255;
  } else {
    index = (line[(x_base + u / 4) & 1023] >> (4 * (u & 3))) & 15;
  }
  return g_vram[(clut_y & 511) * kVramW + ((clut_x + index) & 1023)];
}

uint16_t texel_fetch_bilinear(float u, float v, int texpage, int clut_x, int clut_y) {
  const float fu_floor = std::floor(u), fv_floor = std::floor(v);
  int u0 = static_cast<int>(fu_floor) & 255, v0 = static_cast<int>(fv_floor) & 255;
  const int fu = static_cast<int>((u - fu_floor) * 256.0f);
  const int fv = static_cast<int>((v - fv_floor) * 256.0f);
  const bool no_window = (g_tw_mask_x | g_tw_mask_y) == 0;
  if (no_window) {
    u0 = std::clamp(u0, g_uv_lim[0], g_uv_lim[2]);
    v0 = std::clamp(v0, g_uv_lim[1], g_uv_lim[3]);
  }
  const uint16_t m = texel_fetch(u0, v0, texpage, clut_x, clut_y);
  if (m == 0) return 0;
  int u1 = fu < 128 ? (u0 - 1) & 255 : (u0 + 1) & 255;
  int v1 = fv < 128 ? (v0 - 1) & 255 : (v0 + 1) & 255;
  if (no_window) {
    u1 = std::clamp(u1, g_uv_lim[0], g_uv_lim[2]);
    v1 = std::clamp(v1, g_uv_lim[1], g_uv_lim[3]);
  }
  const uint16_t tex[4] = {m, texel_fetch(u1, v0, texpage, clut_x, clut_y),
                           texel_fetch(u0, v1, texpage, clut_x, clut_y),
                           texel_fetch(u1, v1, texpage, clut_x, clut_y)};
  const int ju = std::abs(fu - 128), jv = std::abs(fv - 128);
  int w[4] = {(256 - ju) * (256 - jv), ju * (256 - jv), (256 - ju) * jv, ju * jv};
  for (int i = 1; i < 4; ++i)
    if (tex[i] == 0) w[i] = 0;
  const int total = w[0] + w[1] + w[2] + w[3];
  int sum[3] = {0, 0, 0}, semi = 0;
  for (int i = 0; i < 4; ++i) {
    sum[0] += w[i] * (tex[i] & 31);
    sum[1] += w[i] * ((tex[i] >> 5) & 31);
    sum[2] += w[i] * ((tex[i] >> 10) & 31);
    if (tex[i] & 0x8000) semi += w[i];
  }
  uint16_t out = static_cast<uint16_t>(sum[0] / total | (sum[1] / total) << 5 | (sum[2] / total) << 10);
  if (2 * semi >= total) out |= 0x8000;
  // A filtered texel never becomes transparent by averaging.
  return out;
}

void put_textured(const RasterTarget& t, int x, int y, uint16_t texel, int mod_r, int mod_g,
                  int mod_b, int raw) {
  if (!in_target(t, x, y) || texel == 0) return;
  uint16_t& d = t.pixels[static_cast<size_t>(y) * t.width + x];
  if (g_mask_check_bit && (d & 0x8000)) return;
  uint16_t c;
  if (raw) {
    c = texel & 0x7FFF;
  } else {
    const int r = std::min(31, ((texel & 31) * mod_r) >> 7);
    const int g = std::min(31, (((texel >> 5) & 31) * mod_g) >> 7);
    const int b = std::min(31, (((texel >> 10) & 31) * mod_b) >> 7);
    c = static_cast<uint16_t>(r | g << 5 | b << 10);
  }
  if ((texel & 0x8000) && g_semi_trans_enabled) c = blend_pixels(d, c, g_semi_trans_mode);
  d = static_cast<uint16_t>(c | (g_mask_set_bit ? 0x8000 : 0));
  mark_if_1x(t, y);
}

namespace {

// One axis of the texel limits: the 256-range rule.
void uv_limit_axis(int mn, int mx, int* out_min, int* out_max) {
  if (static_cast<unsigned>(mn ^ mx) < 256u) {  // a span across 0 crosses a boundary too
    *out_min = mn & 255;
    *out_max = mx & 255;
  } else {
    *out_min = 0;
    *out_max = 255;
  }
}

// Texel limits of a rectangle axis given start and size.
void rect_limit_axis(int t, int n, int* out_min, int* out_max) {
  int mx = std::max(t, t + n), mn = std::min(t, t + n);
  if (n > 0) mx -= 1;
  if (mn < mx && n < 0) mn += 1;
  uv_limit_axis(mn, mx, out_min, out_max);
}

// Limits of a rectangle's texel range t0 -> t1 (exclusive end).
void range_limit_axis(int t0, int t1, int* out_min, int* out_max) {
  int mx = std::max(t0, t1), mn = std::min(t0, t1);
  if (t1 > t0) mx -= 1;
  if (mn < mx && t1 < t0) mn += 1;
  uv_limit_axis(mn, mx, out_min, out_max);
}

inline float filter_offset(int scale) { return scale < 1 ? 0.484375f : 0.5f / static_cast<float>(scale) - 0.015625f; }

// ---- triangle edge walk ----

inline int64_t edge_slope(int xa, int ya, int xb, int yb) {
  const int64_t dy = yb - ya, dx = xb - xa;
  const int64_t bias = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
  return (dx * (int64_t{1} << 32) + bias) / dy;
}

inline int edge_x(int64_t slope, int xa, int ya, int y) {
  return static_cast<int>((slope * (y - ya) + static_cast<int64_t>(xa) * (int64_t{1} << 32) +
                           int64_t{0xFFFFF800}) >> 32);
}

// The edge walk of one triangle with N attributes per vertex: the sorted
// vertices, the three edge slopes, the rows to draw and the attribute planes.
// Every attribute is one plane over the screen, in fixed point as the
// console's GPU steps it (gpu/gpu_raster_rules.h): its steps per pixel in x
// and y, truncated toward zero, and its value at the triangle's first
// vertex (in the order given) with half a unit added, so that a pixel takes
// the plane's value there rounded to the nearest whole number (a vertex's
// own value at the vertex). A pixel gets the value at its own position
// whatever edges its row lies between.
template <int N>
struct TriWalk {
  int T, M, B;
  int yT, yM, yB;
  int64_t s_long, s_up, s_low;
  int y_first, y_last;
  const int* xs;
  const int* ys;
  int32_t base[N], gx[N], gy[N];
};

// Attribute k's steps in x and y (gpu/gpu_raster_rules.h).
template <int N>
void tri_plane_steps(const int xs[3], const int ys[3], const float at[3][N], int k, int32_t* gx, int32_t* gy) {
  const GpuPlane p = gpu_tri_plane(xs, ys, static_cast<int>(at[0][k]), static_cast<int>(at[1][k]),
                                   static_cast<int>(at[2][k]));
  *gx = p.gx;
  *gy = p.gy;
}

template <int N>
void tri_planes(const int xs[3], const int ys[3], const float at[3][N], TriWalk<N>* w) {
  for (int k = 0; k < N; ++k) {
    const GpuPlane p = gpu_tri_plane(xs, ys, static_cast<int>(at[0][k]), static_cast<int>(at[1][k]),
                                     static_cast<int>(at[2][k]));
    w->base[k] = p.base;
    w->gx[k] = p.gx;
    w->gy[k] = p.gy;
  }
}

// Whether attribute k's x step is 0: then the plane takes the same value
// along every row.
template <int N>
bool tri_plane_flat_in_x(const int xs[3], const int ys[3], const float at[3][N], int k) {
  int32_t gx, gy;
  tri_plane_steps<N>(xs, ys, at, k, &gx, &gy);
  return gx == 0;
}

// The fixed-point value of attribute k at pixel (x, y), in arithmetic that
// wraps (see SwTriSpan).
template <int N>
inline int32_t tri_plane_at(const TriWalk<N>& w, int k, int x, int y) {
  return static_cast<int32_t>(static_cast<uint32_t>(w.base[k]) +
                              static_cast<uint32_t>(w.gx[k]) * static_cast<uint32_t>(x - w.xs[0]) +
                              static_cast<uint32_t>(w.gy[k]) * static_cast<uint32_t>(y - w.ys[0]));
}

// One row of the walk: covered pixels x_first..x_last (clipped), the edge
// positions and the attributes at the left edge.
template <int N>
struct TriRow {
  int x_first, x_last;
  int x_left, x_right;
  int32_t a_left[N];
};

// False when the triangle covers no row of the target.
template <int N>
bool tri_walk_setup(const RasterTarget& t, const int xs[3], const int ys[3], const float at[3][N],
                    TriWalk<N>* w) {
  int o[3] = {0, 1, 2};
  if (ys[o[1]] < ys[o[0]]) std::swap(o[0], o[1]);
  if (ys[o[2]] < ys[o[1]]) std::swap(o[1], o[2]);
  if (ys[o[1]] < ys[o[0]]) std::swap(o[0], o[1]);
  w->T = o[0];
  w->M = o[1];
  w->B = o[2];
  w->yT = ys[w->T];
  w->yM = ys[w->M];
  w->yB = ys[w->B];
  if (w->yB == w->yT) return false;
  w->s_long = edge_slope(xs[w->T], w->yT, xs[w->B], w->yB);
  w->s_up = w->yM > w->yT ? edge_slope(xs[w->T], w->yT, xs[w->M], w->yM) : 0;
  w->s_low = w->yB > w->yM ? edge_slope(xs[w->M], w->yM, xs[w->B], w->yB) : 0;
  w->y_first = std::max({w->yT, t.clip_y1, 0});
  w->y_last = std::min({w->yB - 1, t.clip_y2, t.height - 1});
  w->xs = xs;
  w->ys = ys;
  tri_planes<N>(xs, ys, at, w);
  return w->y_first <= w->y_last;
}

// The edges of row y: the positions of the long and the short edge.
struct TriEdges {
  int x_long, x_short;
};

template <int N>
[[gnu::always_inline]] inline TriEdges tri_edges(const TriWalk<N>& w, int y) {
  const int* xs = w.xs;
  TriEdges e;
  e.x_long = edge_x(w.s_long, xs[w.T], w.yT, y);
  if (y < w.yM)
    e.x_short = edge_x(w.s_up, xs[w.T], w.yT, y);
  else
    e.x_short = edge_x(w.s_low, xs[w.M], w.yM, y);
  return e;
}

// Row y of the walk; false when no pixel of it lies inside the target.
// Inlined: its results then stay in registers for the row's span.
template <int N>
[[gnu::always_inline]] inline bool tri_row(const TriWalk<N>& w, const RasterTarget& t, int y, TriRow<N>* r) {
  const TriEdges e = tri_edges(w, y);
  r->x_left = std::min(e.x_long, e.x_short);
  r->x_right = std::max(e.x_long, e.x_short);
  for (int k = 0; k < N; ++k) r->a_left[k] = tri_plane_at(w, k, r->x_left, y);
  r->x_first = std::max({r->x_left, t.clip_x1, 0});
  r->x_last = std::min({r->x_right, t.clip_x2 + 1, t.width}) - 1;
  return r->x_first <= r->x_last;
}

// Scan-converts one triangle pixel by pixel: the reference every span kernel
// is checked against. pixel(x, y, v) receives the attributes' fixed-point
// values (their integer parts are v[k] >> kSwPlaneFrac).
template <int N, typename Pixel>
void raster_triangle(const RasterTarget& t, const int xs[3], const int ys[3], const float at[3][N],
                     Pixel&& pixel) {
  TriWalk<N> w;
  if (!tri_walk_setup<N>(t, xs, ys, at, &w)) return;
  int32_t v[N];
  for (int y = w.y_first; y <= w.y_last; ++y) {
    TriRow<N> r;
    if (!tri_row<N>(w, t, y, &r)) continue;
    for (int x = r.x_first; x <= r.x_last; ++x) {
      for (int k = 0; k < N; ++k)
        v[k] = static_cast<int32_t>(static_cast<uint32_t>(r.a_left[k]) +
                                    static_cast<uint32_t>(w.gx[k]) * static_cast<uint32_t>(x - r.x_left));
      pixel(x, y, v);
    }
  }
}

// The integer part of a fixed-point attribute value.
inline int plane_int(int32_t v) { return v >> kSwPlaneFrac; }

// A fixed-point attribute value as a float texel coordinate for the
// bilinear filter: the plane's own value, without the half that rounds it.
inline float plane_float(int32_t v) {
  return static_cast<float>(v - (int32_t{1} << (kSwPlaneFrac - 1))) * (1.0f / (1 << kSwPlaneFrac));
}

// Perspective-correct texturing (an enhancement the console does not
// have) interpolates in floats: per attribute a plane over the screen in
// doubles from the top vertex, evaluated at both ends of a row, and linear
// steps between them; pixel(x, y, a) receives the attributes.
template <int N, typename Pixel>
void raster_triangle_float(const RasterTarget& t, const int xs[3], const int ys[3], const float at[3][N],
                           Pixel&& pixel) {
  TriWalk<N> w;
  const float zero[3][N] = {};
  if (!tri_walk_setup<N>(t, xs, ys, zero, &w)) return;
  double dx[N], dy[N];
  const double x1 = xs[1] - xs[0], y1 = ys[1] - ys[0], x2 = xs[2] - xs[0], y2 = ys[2] - ys[0];
  const double area = x1 * y2 - x2 * y1;
  for (int k = 0; k < N; ++k) {
    dx[k] = dy[k] = 0;
    if (area == 0) continue;
    const double a1 = static_cast<double>(at[1][k]) - at[0][k], a2 = static_cast<double>(at[2][k]) - at[0][k];
    dx[k] = (a1 * y2 - a2 * y1) / area;
    dy[k] = (a2 * x1 - a1 * x2) / area;
  }
  auto plane = [&](int k, int x, int y) {
    return static_cast<float>(at[w.T][k] + dx[k] * (x - xs[w.T]) + dy[k] * (y - w.yT));
  };
  float a[N];
  for (int y = w.y_first; y <= w.y_last; ++y) {
    TriRow<N> r;
    if (!tri_row<N>(w, t, y, &r)) continue;
    const float inv_span = 1.0f / static_cast<float>(r.x_right > r.x_left ? r.x_right - r.x_left : 1);
    float left[N], right[N];
    for (int k = 0; k < N; ++k) {
      left[k] = plane(k, r.x_left, y);
      right[k] = plane(k, r.x_right, y);
    }
    for (int x = r.x_first; x <= r.x_last; ++x) {
      const float f = static_cast<float>(x - r.x_left) * inv_span;
      for (int k = 0; k < N; ++k) a[k] = left[k] + (right[k] - left[k]) * f;
      pixel(x, y, a);
    }
  }
}

// ---- the span path ----
//
// Triangles and rectangles without perspective correction or filtering are
// drawn a row at a time by the span kernels (gpu/gpu_sw_span.h), which write
// the same pixels as the per-pixel routines above.

// The fewest rows handed to a thread at a time, and the least work worth
// splitting. A band of kSwSpanBatch rows is one call of the triangle
// kernels; with many threads, bands of half that cost two set-ups and
// hand-overs for the work of one.
constexpr int kBandRows = kSwSpanBatch;
constexpr int64_t kSplitPixels = 16384;

SwSpanPixel span_pixel() {
  return SwSpanPixel{g_semi_trans_enabled, g_semi_trans_mode, g_mask_check_bit,
                     static_cast<uint16_t>(g_mask_set_bit ? 0x8000 : 0)};
}

// The texture of a primitive for the span kernels; false when its CLUT runs
// past VRAM column 1023 and wraps (no real CLUT does): such primitives take
// the per-pixel path.
bool span_texture(int texpage, int clut_x, int clut_y, SwSpanTexture* t) {
  t->depth = std::min((texpage >> 7) & 3, 2);
  const int clut_column = clut_x & 1023;
  if (t->depth < 2 && clut_column + (t->depth == 1 ? 255 : 15) > 1023) return false;
  t->vram = g_vram;
  t->x_base = (texpage & 15) * 64;
  // texel_fetch's window (skipped without one; these masks then leave u
  // and v alone), with the coordinates taken & 255 and the page's row added:
  // (v & 255) | 256 is (256 + v) & 511.
  t->u_and = 255 & ~(g_tw_mask_x * 8);
  t->u_or = (g_tw_off_x & g_tw_mask_x) * 8;
  t->v_and = 255 & ~(g_tw_mask_y * 8);
  t->v_or = (g_tw_off_y & g_tw_mask_y) * 8 | ((texpage & 16) ? 256 : 0);
  t->clut = g_vram + (clut_y & 511) * kVramW + clut_column;
  t->mod_r = g_mod_r;
  t->mod_g = g_mod_g;
  t->mod_b = g_mod_b;
  return true;
}

// Whether drawing the box x0..x1, y0..y1 of target t can change a texel or a
// CLUT entry that tex reads: t is the image the texels come from and the box
// meets the texture page (the half of VRAM it lies in, the columns its
// depth spans, wrapping at column 1023) or the CLUT's entries. *over_clut
// (when given) is set to whether it meets the CLUT's entries.
bool draws_over_texture(const RasterTarget& t, const SwSpanTexture& tex, int x0, int y0, int x1, int y1,
                        bool* over_clut = nullptr) {
  if (over_clut != nullptr) *over_clut = false;
  if (t.pixels != tex.vram) return false;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, kVramW - 1);
  y1 = std::min(y1, kVramH - 1);
  if (x0 > x1 || y0 > y1) return false;
  auto columns_meet = [&](int c0, int n) {  // columns c0 .. c0 + n - 1, wrapping
    const int c1 = c0 + n - 1;
    if (x0 <= std::min(c1, kVramW - 1) && x1 >= c0) return true;
    return c1 >= kVramW && x0 <= c1 - kVramW;
  };
  const int page_row = tex.v_or & 256;
  const bool over_page = y0 <= page_row + 255 && y1 >= page_row &&
                         columns_meet(tex.x_base, tex.depth == 2 ? 256 : (tex.depth == 1 ? 128 : 64));
  if (tex.depth == 2) return over_page;
  const int clut = static_cast<int>(tex.clut - tex.vram);
  const int clut_row = clut / kVramW;
  const bool meets_clut = y0 <= clut_row && y1 >= clut_row && columns_meet(clut % kVramW, tex.depth == 1 ? 256 : 16);
  if (over_clut != nullptr) *over_clut = meets_clut;
  return over_page || meets_clut;
}

// Whether run_rows may split pixels of target t at all: the 1x image, the
// 1x bands on and enough pixels (an upper bound of them is fine). Spares
// the small primitives the test below.
inline bool might_split_1x(const RasterTarget& t, int64_t pixels) {
  return t.pixels == g_vram && pixels >= kSwBands1xPixels && sw_bands_1x();
}

// Whether the rows y0..y1 of a textured primitive on target t, drawn over
// columns x0..x1, can store into or read from pixels of the texture page or
// the CLUT it reads. A kernel's row stores back the pixels of its group of
// eight left of x0 unchanged and its lanes outside the primitive load
// texels anywhere in the page: the page and the CLUT are taken whole, and
// the columns widened by a group. Rows far from both read nothing that
// another row writes, so they may be drawn in bands on any threads.
bool near_texture_1x(const RasterTarget& t, const SwSpanTexture& tex, int x0, int y0, int x1, int y1) {
  constexpr int kGroupCols = 8;
  return draws_over_texture(t, tex, x0 - kGroupCols, y0, x1 + kGroupCols, y1);
}

// Modulation kind of one colour: modulation 128 changes no channel.
SwSpanMod flat_mod(int raw, int r, int g, int b) {
  return raw || (r == 128 && g == 128 && b == 128) ? SW_SPAN_MOD_COPY : SW_SPAN_MOD_FLAT;
}

inline uint16_t* target_row(const RasterTarget& t, int y) {
  return t.pixels + static_cast<size_t>(y) * t.width;
}

// The texel columns of a rectangle's span (see sw_span_rect_columns), in a
// buffer that grows to the widest span seen and is reused.
const int32_t* rect_columns(const SwSpanTexture& tex, SwRectU u, int count) {
  // Never destroyed: the draw thread may still use it while exit runs.
  static std::vector<int32_t>& buffer = *new std::vector<int32_t>();
  if (buffer.size() < static_cast<size_t>(count)) buffer.resize(static_cast<size_t>(count));
  sw_span_rect_columns(tex, u, count, buffer.data());
  return buffer.data();
}

// Rows y0..y1 of a rectangle on the 1x image drawn by a batch kernel
// (sw_span_rect_rows_kernel); v steps the texel row from row y0 on as the
// columns are stepped (sw_span_rect_u: the same quotients as the division
// per row, without its latency). Rows that got a pixel are marked.
void rect_rows_1x(const RasterTarget& t, SwRectRowsFn kernel, const SwSpanPixel& px, const SwSpanTexture& tex,
                  int y0, int y1, int x0, int x1, const int32_t* columns, SwRectU v) {
  int vs[kSwSpanBatch];
  for (int y = y0; y <= y1; y += kSwSpanBatch) {
    const int n = std::min(kSwSpanBatch, y1 - y + 1);
    if (v.r_step == 0) {  // the remainder stays below den: no carry
      for (int i = 0; i < n; ++i) vs[i] = (v.u + i * v.u_step) & 255;
      v.u = (v.u + n * v.u_step) & 255;
    } else {
      for (int i = 0; i < n; ++i) {
        vs[i] = v.u;
        v.u += v.u_step;
        v.r += v.r_step;
        if (v.r >= v.den) {
          v.u += v.carry;
          v.r -= v.den;
        }
        v.u &= 255;
      }
    }
    uint32_t wrote = kernel(px, tex, target_row(t, y), t.width, n, x0, x1, columns, vs);
    if (!g_psx_vram_dirty_tracking) continue;
    for (; wrote != 0; wrote &= wrote - 1) mark_row(static_cast<unsigned>(y + __builtin_ctz(wrote)));
  }
}

// Work drawn alongside a primitive's rows of another surface, once, on
// whichever thread takes it: the 1x pass of a textured triangle next to its
// high-resolution rows (textured_passes).
struct SideWork {
  void (*fn)(const void* ctx);
  const void* ctx;
};

// Runs rows(y0, y1) over y_first..y_last: rows draws those rows and marks
// the rows it wrote of the 1x image. Surfaces other than the 1x image are
// split into bands across the worker threads when the work is large: their
// rows never feed the texels of the same primitive, so the order of rows
// does not matter there. On the 1x image the caller says whether the rows
// are apart (rows_apart: no row reads what another writes); such work is
// split from kSwBands1xPixels pixels on, while sw_bands_1x() is on and no
// high-resolution pass is drawn (whose bands may draw a 1x pass as their
// side work: a split inside a band would drive the pool twice). side
// (when given) is run first, or as one more band of the split.
template <typename Rows>
void run_rows(const RasterTarget& t, int y_first, int y_last, int64_t pixels, Rows& rows,
              const SideWork* side = nullptr, bool rows_apart = false) {
  const int row_count = y_last - y_first + 1;
  const int threads = sw_bands_threads();
  const bool is_1x = t.pixels == g_vram;
  if (threads < 2 || row_count < 2 * kBandRows ||
      (is_1x ? !rows_apart || side != nullptr || hr_pass() || !sw_bands_1x() || pixels < kSwBands1xPixels
             : pixels < kSplitPixels)) {
    if (side != nullptr) side->fn(side->ctx);
    rows(y_first, y_last);
    return;
  }
  // About four bands per thread, so that a thread that starts late or runs
  // slow leaves its share to the others.
  const int band_rows = std::max(kBandRows, (row_count + 4 * threads - 1) / (4 * threads));
  const int bands = (row_count + band_rows - 1) / band_rows;
  // The 1x image's bands mark their rows apart (t_band_marks): at most
  // kVramH / kBandRows bands of rows inside VRAM.
  constexpr int kMaxMarkBands = kVramH / kBandRows;
  uint64_t marks[kMaxMarkBands][8];
  const bool own_marks = is_1x && g_psx_vram_dirty_tracking != 0;
  if (own_marks) std::memset(marks, 0, sizeof(marks[0]) * static_cast<size_t>(std::min(bands, kMaxMarkBands)));
  struct Job {
    Rows* rows;
    const SideWork* side;
    uint64_t (*marks)[8];
    int y_first, y_last, band_rows;
  } job{&rows, side, own_marks && bands <= kMaxMarkBands ? marks : nullptr, y_first, y_last, band_rows};
  if (own_marks && job.marks == nullptr) {  // more bands than VRAM has: not on the 1x image
    rows(y_first, y_last);
    return;
  }
  sw_bands_run(
      bands + (side != nullptr ? 1 : 0),
      [](void* p, int band) {
        const Job* j = static_cast<const Job*>(p);
        if (j->side != nullptr && band-- == 0) return j->side->fn(j->side->ctx);
        const int y0 = j->y_first + band * j->band_rows;
        if (j->marks == nullptr) return (*j->rows)(y0, std::min(y0 + j->band_rows - 1, j->y_last));
        t_band_marks = j->marks[band];
        (*j->rows)(y0, std::min(y0 + j->band_rows - 1, j->y_last));
        t_band_marks = nullptr;
      },
      &job);
  if (job.marks == nullptr) return;
  for (int b = 0; b < bands; ++b)
    for (int i = 0; i < 8; ++i)
      for (uint64_t m = marks[b][i]; m != 0; m &= m - 1)
        gpu_vram_dirty_mark_row_impl(static_cast<unsigned>(i * 64 + __builtin_ctzll(m)));
}

// run_rows for primitives drawn a row at a time: row(y) -> wrote.
template <typename Row>
void run_each_row(const RasterTarget& t, int y_first, int y_last, int64_t pixels, Row& row, bool rows_apart = false) {
  const bool is_1x = t.pixels == g_vram;
  auto rows = [&](int y0, int y1) {
    for (int y = y0; y <= y1; ++y)
      if (row(y) && is_1x) mark_row(static_cast<unsigned>(y));
  };
  run_rows(t, y_first, y_last, pixels, rows, nullptr, rows_apart);
}

// The edge positions of consecutive rows: edge_x of row y is the running
// sum slope * (y - ya) + xa * 2^32 + 0xFFFFF800 shifted down, stepped by the
// slope from row to row (whole numbers: the same sums edge_x forms).
struct TriEdgeSteps {
  int64_t acc_long, acc_short;
  int y_switch;  // first row of the lower short edge
};

template <int N>
inline TriEdgeSteps tri_edge_steps(const TriWalk<N>& w, int y) {
  const int* xs = w.xs;
  auto at = [](int64_t slope, int xa, int ya, int yy) {
    return slope * (yy - ya) + static_cast<int64_t>(xa) * (int64_t{1} << 32) + int64_t{0xFFFFF800};
  };
  TriEdgeSteps e;
  e.acc_long = at(w.s_long, xs[w.T], w.yT, y);
  e.acc_short = y < w.yM ? at(w.s_up, xs[w.T], w.yT, y) : at(w.s_low, xs[w.M], w.yM, y);
  e.y_switch = w.yM;
  return e;
}

template <int N>
[[gnu::always_inline]] inline void tri_edge_next(const TriWalk<N>& w, int y, TriEdgeSteps* e) {
  e->acc_long += w.s_long;
  if (y + 1 == e->y_switch)
    e->acc_short = static_cast<int64_t>(w.xs[w.M]) * (int64_t{1} << 32) + int64_t{0xFFFFF800};
  else
    e->acc_short += y + 1 < e->y_switch ? w.s_up : w.s_low;
}

// tri_row for the span kernels, straight into the kernel's record: the same
// edge positions and plane values at the row's left end.
template <int N>
[[gnu::always_inline]] inline bool tri_span_row(const TriWalk<N>& w, const RasterTarget& t, int y,
                                                const TriEdgeSteps& e, SwTriSpan* s) {
  const int x_long = static_cast<int>(e.acc_long >> 32), x_short = static_cast<int>(e.acc_short >> 32);
  const int x_left = std::min(x_long, x_short);
  const int x_right = std::max(x_long, x_short);
  s->x_first = std::max({x_left, t.clip_x1, 0});
  s->x_last = std::min({x_right, t.clip_x2 + 1, t.width}) - 1;
  if (s->x_first > s->x_last) return false;
  s->row = target_row(t, y);
  s->x_left = x_left;
#pragma GCC unroll 8
  for (int k = 0; k < N; ++k) {
    s->left[k] = tri_plane_at(w, k, x_left, y);
    s->step[k] = w.gx[k];
  }
  return true;
}

// The walk from row y0 (edge sums e) to y1 as the record of a row set-up
// function (sw_span_tri_rows_kernel).
template <int N>
SwTriRows tri_rows_record(const TriWalk<N>& w, const RasterTarget& t, const TriEdgeSteps& e, int y0, int y1) {
  static_assert(N <= 8, "a span record holds eight attributes");
  // Every field set one by one (the attributes past N to 0), not the whole
  // record zeroed first: queued high-resolution rows make one record per
  // band of rows, and clearing 288 bytes with a string store costs a fair
  // share of a band's set-up.
  SwTriRows r;
  r.acc_long = e.acc_long;
  r.acc_short = e.acc_short;
  r.s_long = w.s_long;
  r.s_up = w.s_up;
  r.s_low = w.s_low;
  r.short_at_switch = static_cast<int64_t>(w.xs[w.M]) * (int64_t{1} << 32) + int64_t{0xFFFFF800};
  r.y = y0;
  r.y_last = y1;
  r.y_switch = e.y_switch;
  r.clip_lo = std::max(t.clip_x1, 0);
  r.clip_hi = std::min(t.clip_x2 + 1, t.width);
  r.pixels = t.pixels;
  r.width = t.width;
  r.x_ref = w.xs[0];
  r.y_ref = w.ys[0];
  for (int k = 0; k < N; ++k) {
    r.base[k] = w.base[k];
    r.dx[k] = w.gx[k];
    r.dy[k] = w.gy[k];
  }
  for (int k = N; k < 8; ++k) r.base[k] = r.dx[k] = r.dy[k] = 0;
  return r;
}

// Rows y0..y1 of a walk drawn by kernel(spans, count) -> written rows, a
// batch of rows a call; rows of the 1x image that got a pixel are marked.
// set_up: the row set-up of the kernels' unit (sw_span_tri_rows_kernel,
// taken by the caller), or null for the walk here; both give the same spans.
template <int N, typename Kernel>
[[gnu::always_inline]] inline void tri_span_rows(const TriWalk<N>& w, const RasterTarget& t, const Kernel& kernel,
                                                 SwTriRowsFn set_up, bool is_1x, int y0, int y1) {
  SwTriSpan spans[kSwSpanBatch];
  int span_y[kSwSpanBatch];
  TriEdgeSteps e = tri_edge_steps(w, y0);
  if constexpr (requires { kernel.rows; }) {
    // Kernels that set up their rows themselves, in the same walk (on the
    // 1x image, with the set-up of their unit).
    if (kernel.rows != nullptr && is_1x && set_up != nullptr) {
      SwTriRows r = tri_rows_record(w, t, e, y0, y1);
      while (r.y <= y1) {
        int n = 0;
        for (uint32_t wrote = kernel.rows(kernel.px, &r, span_y, &n); wrote != 0; wrote &= wrote - 1)
          mark_row(static_cast<unsigned>(span_y[__builtin_ctz(wrote)]));
      }
      return;
    }
  }
  if (set_up != nullptr) {
    SwTriRows r = tri_rows_record(w, t, e, y0, y1);
    while (r.y <= y1) {
      const int n = set_up(&r, spans, span_y);
      if (n == 0) continue;
      uint32_t wrote = kernel(spans, n);
      if (!is_1x) continue;
      for (; wrote != 0; wrote &= wrote - 1) mark_row(static_cast<unsigned>(span_y[__builtin_ctz(wrote)]));
    }
    return;
  }
  for (int y = y0; y <= y1;) {
    int n = 0;
    for (; y <= y1 && n < kSwSpanBatch; tri_edge_next(w, y, &e), ++y)
      if (tri_span_row<N>(w, t, y, e, &spans[n])) span_y[n++] = y;
    if (n == 0) continue;
    uint32_t wrote = kernel(spans, n);
    if (!is_1x) continue;
    for (; wrote != 0; wrote &= wrote - 1) mark_row(static_cast<unsigned>(span_y[__builtin_ctz(wrote)]));
  }
}

// A triangle's high-resolution rows as a queued job: the walk, its vertex
// columns, the target and the kernel with its per-primitive records, by value.
template <int N, typename Kernel>
struct QueuedTriRows {
  TriWalk<N> w;
  int xs[3], ys[3];
  RasterTarget t;
  Kernel kernel;
  SwTriRowsFn set_up;

  static void rows(const void* p, int y0, int y1) {
    const auto* q = static_cast<const QueuedTriRows*>(p);
    TriWalk<N> w = q->w;
    w.xs = q->xs;
    w.ys = q->ys;
    tri_span_rows<N>(w, q->t, q->kernel, q->set_up, false, y0, y1);
  }
};

// The fewest threads (the caller's included) with which rows are queued.
constexpr int kQueueThreads = 3;

// The span version of raster_triangle: kernel(spans, count) -> written rows
// draws a batch of rows. With kQueue (kernels that read nothing but the
// pixels they draw) the rows of the high-resolution buffer are queued to
// the band workers instead of drawn before this returns. Without kAttrs
// the kernel reads no attribute of the spans (flat triangles), so the row
// set-up leaves them out. rows_apart: no row reads what another row writes
// (kernels with kQueue, and textured ones far from their texels), so the
// rows of a large one on the 1x image may be drawn in bands (run_rows).
template <int N, bool kQueue = false, bool kAttrs = true, typename Kernel>
void raster_triangle_spans(const RasterTarget& t, const int xs[3], const int ys[3],
                           const float at[3][N], Kernel&& kernel, const SideWork* side = nullptr,
                           bool rows_apart = kQueue) {
  TriWalk<N> w;
  if (!tri_walk_setup<N>(t, xs, ys, at, &w)) {
    if (side != nullptr) side->fn(side->ctx);
    return;
  }
  using K = std::decay_t<Kernel>;
  const SwTriRowsFn set_up = sw_span_tri_rows_kernel(kAttrs ? N : 0);
  if constexpr (kQueue) {
    // With two threads the caller takes half of the rows itself (run_rows):
    // one worker alone draws them slower than the two together.
    if (t.pixels == g_hr && t.pixels != nullptr && sw_bands_threads() >= kQueueThreads) {
      QueuedTriRows<N, K> job{w, {xs[0], xs[1], xs[2]}, {ys[0], ys[1], ys[2]}, t, kernel, set_up};
      static_assert(std::is_trivially_copyable_v<QueuedTriRows<N, K>>);
      static_assert(sizeof(job) <= kSwRowsContext);
      if (side != nullptr) side->fn(side->ctx);
      sw_rows_queue(w.y_first, w.y_last, &QueuedTriRows<N, K>::rows, &job, sizeof(job));
      return;
    }
  }
  if (t.pixels == g_hr) hr_settle();
  const int64_t width = static_cast<int64_t>(std::max({xs[0], xs[1], xs[2]})) - std::min({xs[0], xs[1], xs[2]});
  const bool is_1x = t.pixels == g_vram;
  auto rows = [&](int y0, int y1) { tri_span_rows<N>(w, t, kernel, set_up, is_1x, y0, y1); };
  run_rows(t, w.y_first, w.y_last, width * (w.y_last - w.y_first + 1) / 2, rows, side, rows_apart);
}

// The sixteen-pixel kernels of the scaled surfaces (gpu/gpu_sw_span_hr.h)
// can run here: built, and the processor has AVX2.
bool hr_kernels_built() { return sw_span_hr_built != 0 && sw_span_avx2_usable(); }

// The kernels of a triangle's rows on target t. On every surface but the 1x
// image, where the eight-pixel AVX2 kernels are the ones in use (not the
// four-lane or the AVX-512 ones), the sixteen-pixel kernels of the scaled
// surfaces draw instead: the same pixels, in fewer steps on long rows.
SwGouraudSpanFn gouraud_kernel_for(const RasterTarget& t, const SwSpanPixel& px) {
  const SwGouraudSpanFn fn = sw_span_gouraud_kernel(px);
  if (t.pixels == g_vram || !hr_kernels_built() || fn != sw_span_avx2_gouraud_kernel(px)) return fn;
  return sw_span_hr_gouraud_kernel(px);
}

// The kernel of the scaled surfaces that draws in place of fn (what
// sw_span_textured_kernel gives for a cold surface): the sixteen-pixel AVX2
// ones in place of the eight-pixel ones, their AVX-512 form in place of the
// AVX-512 kernels; null where neither applies.
SwTexturedSpanFn hr_textured_kernel(const SwSpanPixel& px, int depth, SwSpanMod mod, SwTexturedSpanFn fn) {
  if (!hr_kernels_built()) return nullptr;
  if (fn == sw_span_avx2_textured_kernel(px, depth, mod, true, false)) return sw_span_hr_textured_kernel(px, depth, mod);
  if (sw_span_avx512_usable() && fn != nullptr && fn == sw_span_avx512_textured_kernel(px, depth, mod, false))
    return sw_span_hr_textured_kernel_512(px, depth, mod);
  return nullptr;
}

SwTexturedSpanFn textured_kernel_for(const RasterTarget& t, const SwSpanPixel& px, int depth, SwSpanMod mod,
                                     bool in_order, bool clut_kept, bool flat_v = false, bool plain_u = false) {
  const bool cold = t.pixels != g_vram;
  const SwTexturedSpanFn fn =
      sw_span_textured_kernel(px, depth, mod, in_order, cold, clut_kept, flat_v && !cold, plain_u);
  if (!cold || in_order) return fn;
  const SwTexturedSpanFn hr = hr_textured_kernel(px, depth, mod, fn);
  return hr != nullptr ? hr : fn;
}

// Whether the rows of a high-resolution surface are drawn by the
// sixteen-pixel kernels of the scaled surfaces when their texture is a
// 15-bit page (as the textures sw_texels_hold gives are).
bool hr_textured_held(const SwSpanPixel& px, SwSpanMod mod) {
  return hr_textured_kernel(px, 2, mod, sw_span_textured_kernel(px, 2, mod, false, true)) != nullptr;
}

void flat_tri_spans(const RasterTarget& t, const int xs[3], const int ys[3], uint16_t colour) {
  const float at[3][1] = {{0}, {0}, {0}};
  const SwSpanPixel px = span_pixel();
  const SwFlatSpanFn kernel = sw_span_flat_kernel(px);
  raster_triangle_spans<1, true, false>(t, xs, ys, at, [px, kernel, colour](const SwTriSpan* spans, int n) {
    uint32_t wrote = 0;
    for (int i = 0; i < n; ++i)
      if (kernel(px, spans[i].row, spans[i].x_first, spans[i].x_last, colour)) wrote |= 1u << i;
    return wrote;
  });
}

// The Gouraud kernel of a triangle's rows, and (rows) the one that also
// sets them up, for the 1x image, or null.
struct GouraudKernel {
  SwSpanPixel px;
  SwGouraudSpanFn fn;
  SwGouraudRowsFn rows;
  uint32_t operator()(const SwTriSpan* spans, int n) const { return fn(px, spans, n); }
};

void gouraud_tri_spans(const RasterTarget& t, const int xs[3], const int ys[3], const float at[3][3]) {
  const SwSpanPixel px = span_pixel();
  const SwGouraudSpanFn fn = gouraud_kernel_for(t, px);
  raster_triangle_spans<3, true>(
      t, xs, ys, at, GouraudKernel{px, fn, t.pixels == g_vram ? sw_span_gouraud_rows_kernel(px) : nullptr});
}

struct TexelBox {
  int x0, y0, x1, y1;  // VRAM pixels, inclusive
};

// How far the widened bounds of texel_axes stay inside -1 and 256: far more
// than the float rounding of a coordinate (below 1e-4 for values under 256).
constexpr double kTexelSlack = 1.0 / 256;

// The texel coordinates (at[k][0] and at[k][1]) a triangle's pixels can
// read on each axis, as texel_box below works them out: lo[k]..hi[k], and
// inside[k] whether they stay inside the page (else lo and hi are left
// alone).
template <int N>
void texel_axes(const int xs[3], const int ys[3], const float at[3][N], int lo[2], int hi[2], bool inside[2]) {
  const double x1 = xs[1] - xs[0], y1 = ys[1] - ys[0], x2 = xs[2] - xs[0], y2 = ys[2] - ys[0];
  const double area = x1 * y2 - x2 * y1;
  for (int k = 0; k < 2; ++k) {
    double step = 0;
    if (area != 0) {
      const double a1 = static_cast<double>(at[1][k]) - at[0][k], a2 = static_cast<double>(at[2][k]) - at[0][k];
      step = std::fabs((a1 * y2 - a2 * y1) / area) + std::fabs((a2 * x1 - a1 * x2) / area);
    }
    const double a_lo = std::min({at[0][k], at[1][k], at[2][k]}) - step,
                 a_hi = std::max({at[0][k], at[1][k], at[2][k]}) + step;
    // Inside the page, else past its edge (or not a number).
    inside[k] = a_lo > -1.0 + kTexelSlack && a_hi < 256.0 - kTexelSlack;
    if (!inside[k]) continue;
    lo[k] = std::max(0, static_cast<int>(std::floor(a_lo)) - 1);
    hi[k] = std::min(255, static_cast<int>(a_hi) + 1);
  }
}

inline bool no_texture_window(const SwSpanTexture& tex) {
  return tex.u_and == 255 && tex.u_or == 0 && tex.v_and == 255 && (tex.v_or & ~256) == 0;
}

// The VRAM pixels whose texels a triangle at xs, ys (drawn by the span
// kernels, at[k][0] and at[k][1] the texel coordinates of vertex k) can
// read, when they form one box inside the page: no texture window, and the coordinates neither
// wrapping at the page's edge nor spanning it. A pixel's coordinates are
// the planes' values truncated toward zero, between the values at its row's
// ends; those ends lie on the triangle's edges to within a pixel, so the
// values stay within the vertices' ones widened by a pixel's step in x and
// in y (kept in doubles, as the walk forms them); one more texel on either
// side covers the float rounding of the kernels' steps and the truncation.
// Values above -1 still truncate toward zero to texel 0 (textures that start
// at the page's first texel, with a step of nearly a texel a pixel), values
// below 256 to 255 at most: neither wraps. The bounds keep kTexelSlack
// (texel_axes) clear of -1 and 256 for the float rounding of the planes and
// the kernels' steps, a few units in the last place of values below 256.
// False when there is no such box (the whole page is then taken).
// *range (when given) is set to the texel coordinates of the box.
template <int N>
bool texel_box(const int xs[3], const int ys[3], const float at[3][N], const SwSpanTexture& tex, TexelBox* box,
               SwTexelRange* range = nullptr) {
  if (!no_texture_window(tex)) return false;
  int lo[2], hi[2];
  bool inside[2];
  texel_axes<N>(xs, ys, at, lo, hi, inside);
  if (!inside[0] || !inside[1]) return false;
  // Texels per VRAM pixel: 4, 2 or 1. The pages at the right of VRAM run
  // past column 1023 at 8 and 15 bits, where the kernels' addresses wrap to
  // column 0: a box that would pass it is given up.
  const int shift = tex.depth == 0 ? 2 : (tex.depth == 1 ? 1 : 0);
  box->x0 = tex.x_base + (lo[0] >> shift);
  box->x1 = tex.x_base + (hi[0] >> shift);
  if (box->x1 > kVramW - 1) return false;
  box->y0 = (tex.v_or & 256) + lo[1];
  box->y1 = (tex.v_or & 256) + hi[1];
  if (range != nullptr) *range = SwTexelRange{lo[0], lo[1], hi[0], hi[1]};
  return true;
}

// at: u, v and, for SW_SPAN_MOD_SHADED, the three modulation channels.
template <int N>
void textured_tri_spans(const RasterTarget& t, const int xs[3], const int ys[3], const float at[3][N],
                        const SwSpanTexture& tex, SwSpanMod mod, const SideWork* side = nullptr) {
  const SwSpanPixel px = span_pixel();
  bool over_clut = false;
  const int x0 = std::max(std::min({xs[0], xs[1], xs[2]}), t.clip_x1);
  const int y0 = std::max(std::min({ys[0], ys[1], ys[2]}), t.clip_y1);
  const int x1 = std::min(std::max({xs[0], xs[1], xs[2]}), t.clip_x2);
  const int y1 = std::min(std::max({ys[0], ys[1], ys[2]}), t.clip_y2);
  bool in_order = draws_over_texture(t, tex, x0, y0, x1, y1, &over_clut);
  // Over the page but not over the texels the triangle reads (nor its CLUT):
  // no pixel it draws is read back.
  TexelBox texels;
  if (in_order && !over_clut && texel_box<N>(xs, ys, at, tex, &texels) &&
      !(x0 <= texels.x1 && x1 >= texels.x0 && y0 <= texels.y1 && y1 >= texels.y0))
    in_order = false;
  const SwTexturedSpanFn kernel = textured_kernel_for(t, px, tex.depth, mod, in_order, in_order && !over_clut,
                                                      tri_plane_flat_in_x<N>(xs, ys, at, 1),
                                                      sw_span_texture_plain_u(tex));
  // At least run_rows' count of the pixels (its width over the rows drawn).
  const int64_t pixels =
      (static_cast<int64_t>(std::max({xs[0], xs[1], xs[2]})) - std::min({xs[0], xs[1], xs[2]})) * (y1 - y0 + 1) / 2;
  const bool rows_apart = might_split_1x(t, pixels) && !in_order && !near_texture_1x(t, tex, x0, y0, x1, y1);
  raster_triangle_spans<N>(
      t, xs, ys, at, [&](const SwTriSpan* spans, int n) { return kernel(px, tex, spans, n); }, side, rows_apart);
}

// The high-resolution rows of a textured triangle queued to the band
// workers (raster_triangle_spans with kQueue): tex is a texture of
// sw_texels_hold, kept until the rows are drawn.
template <int N>
void textured_tri_spans_queued(const RasterTarget& t, const int xs[3], const int ys[3], const float at[3][N],
                               const SwSpanTexture& tex, SwSpanMod mod) {
  const SwSpanPixel px = span_pixel();
  const SwTexturedSpanFn kernel = textured_kernel_for(t, px, tex.depth, mod, false, false);
  raster_triangle_spans<N, true>(t, xs, ys, at, [px, tex, kernel](const SwTriSpan* spans, int n) {
    return kernel(px, tex, spans, n);
  });
}

// Vertex positions of the three passes of a triangle. Returns false when
// the pass is not drawn.
struct TriPass {
  RasterTarget target;
  int x[3], y[3];
};

int tri_passes(const int xs[3], const int ys[3], TriPass out[3]) {
  int n = 0;
  out[n].target = target_1x();
  std::copy_n(xs, 3, out[n].x);
  std::copy_n(ys, 3, out[n].y);
  ++n;
  const int s = g_scale;
  if (hr_pass()) {
    out[n].target = target_hr();
    for (int k = 0; k < 3; ++k) {
      out[n].x[k] = g_precise_valid ? precise_scaled(g_precise_x16[k], s) : xs[k] * s;
      out[n].y[k] = g_precise_valid ? precise_scaled(g_precise_y16[k], s) : ys[k] * s;
    }
    ++n;
  }
  if (wide_pass()) {
    out[n].target = target_wide();
    const int shift = wide_shift();
    float factor = 1, centre = 0;
    const bool stretch = !g_precise_valid && backdrop_stretch(&factor, &centre);
    for (int k = 0; k < 3; ++k) {
      if (g_precise_valid) {
        out[n].x[k] = precise_scaled(g_precise_x16[k], s) + s * shift;
        out[n].y[k] = precise_scaled(g_precise_y16[k], s);
      } else {
        out[n].x[k] = s * ((stretch ? stretch_x(xs[k], factor, centre) : xs[k]) + shift);
        out[n].y[k] = s * ys[k];
      }
    }
    ++n;
  }
  return n;
}

// Whether the 1x pass p can write where the high-resolution rows of the
// same triangle read, or next to it: the box its rows can store into (its
// vertices' box, widened by the kernels' whole-group stores and loads and a
// row, every column when that runs past either side of VRAM, where a load
// runs on into the next row) meets the texture page or the CLUT.
//
// texels (when given) narrows the page to the box of VRAM pixels those rows
// can read their texels from (texel_box); the CLUT is always the whole of it.

bool pass_near_texture(const TriPass& p, const SwSpanTexture& tex, const TexelBox* texels = nullptr) {
  constexpr int kMarginCols = 64, kMarginRows = 2;
  const RasterTarget& t = p.target;
  int x0 = std::max(std::min({p.x[0], p.x[1], p.x[2]}), t.clip_x1) - kMarginCols;
  int x1 = std::min(std::max({p.x[0], p.x[1], p.x[2]}), t.clip_x2) + kMarginCols;
  const int y0 = std::max(std::min({p.y[0], p.y[1], p.y[2]}), t.clip_y1) - kMarginRows;
  const int y1 = std::min(std::max({p.y[0], p.y[1], p.y[2]}), t.clip_y2) + kMarginRows;
  if (x0 < 0 || x1 > kVramW - 1) {
    x0 = 0;
    x1 = kVramW - 1;
  }
  if (texels == nullptr) return draws_over_texture(t, tex, x0, y0, x1, y1);
  bool over_clut = false;
  if (!draws_over_texture(t, tex, x0, y0, x1, y1, &over_clut)) return false;
  return over_clut || (x0 <= texels->x1 && x1 >= texels->x0 && y0 <= texels->y1 && y1 >= texels->y0);
}

// The texel coordinates a texture window lets rows read, when they are few
// and their pixels do not wrap past VRAM's last column: u' = (u & u_and) |
// u_or lies in u_or .. u_and | u_or, and v' likewise.
bool window_range(const SwSpanTexture& tex, SwTexelRange* range) {
  constexpr int kMaxTexels = 128 * 128;
  if (tex.u_and == 255 && tex.u_or == 0 && tex.v_and == 255 && (tex.v_or & ~256) == 0) return false;
  const SwTexelRange r{tex.u_or, tex.v_or & 255, tex.u_and | tex.u_or, (tex.v_and | tex.v_or) & 255};
  if ((r.u1 - r.u0 + 1) * (r.v1 - r.v0 + 1) > kMaxTexels) return false;
  const int shift = tex.depth == 0 ? 2 : (tex.depth == 1 ? 1 : 0);
  if (tex.x_base + (r.u1 >> shift) > kVramW - 1) return false;
  *range = r;
  return true;
}

// The texel coordinates a triangle's rows can read when its texel box
// wraps past the page's edge (texel_box gives none) and no texture window
// applies: on each axis the box of texel_box where the values stay inside
// the page, else the page's whole 0..255 (a wrapped coordinate is taken
// & 255). Only for a triangle of at least as many pixels as the page's
// pixels behind the range: holding them (a copy, or a comparison with the
// copy held before) then costs less than the rows it lets the workers draw.
template <int N>
bool wrapped_range(const int xs[3], const int ys[3], const float at[3][N], const SwSpanTexture& tex,
                   SwTexelRange* range) {
  if (!no_texture_window(tex)) return false;
  int lo[2] = {0, 0}, hi[2] = {255, 255};
  bool inside[2];
  texel_axes<N>(xs, ys, at, lo, hi, inside);
  const int shift = tex.depth == 0 ? 2 : (tex.depth == 1 ? 1 : 0);
  const int64_t held = static_cast<int64_t>((hi[0] >> shift) - (lo[0] >> shift) + 1) * (hi[1] - lo[1] + 1);
  const int64_t w = static_cast<int64_t>(std::max({xs[0], xs[1], xs[2]})) - std::min({xs[0], xs[1], xs[2]});
  const int64_t h = static_cast<int64_t>(std::max({ys[0], ys[1], ys[2]})) - std::min({ys[0], ys[1], ys[2]});
  if (held > w * h / 2) return false;
  *range = SwTexelRange{lo[0], lo[1], hi[0], hi[1]};
  return true;
}

// The span passes of a textured triangle. The 1x pass is drawn alongside
// the high-resolution rows, by one of the threads that draw them, when it
// writes nowhere near the texels and CLUT entries those rows read: the
// rows then read the same texels in either order.
//
// With enough threads to queue rows, the high-resolution rows go to the
// band workers (as those of untextured triangles do) after the 1x pass is
// drawn, reading the colours of their texel box held then (sw_texels_hold):
// the texels the rows would read here and now, whatever the caller changes
// next.
template <int N>
void textured_passes(const TriPass* passes, int n, const float at[3][N], const SwSpanTexture& tex, SwSpanMod mod) {
  int p = 0;
  TexelBox texels;
  SwTexelRange range;
  if (n >= 2 && passes[0].target.pixels == g_vram && passes[1].target.pixels == g_hr && g_hr != nullptr &&
      sw_bands_threads() >= kQueueThreads &&
      (texel_box<N>(passes[1].x, passes[1].y, at, tex, &texels, &range) || window_range(tex, &range) ||
       wrapped_range<N>(passes[1].x, passes[1].y, at, tex, &range))) {
    textured_tri_spans<N>(passes[0].target, passes[0].x, passes[0].y, at, tex, mod);
    SwSpanTexture held;
    if (sw_texels_hold(tex, range, sw_rows_queued() + 1, &held)) {
      textured_tri_spans_queued<N>(passes[1].target, passes[1].x, passes[1].y, at, held, mod);
    } else {
      textured_tri_spans<N>(passes[1].target, passes[1].x, passes[1].y, at, tex, mod);
    }
    p = 2;
  }
  // Without the queue, the high-resolution rows of an 8-bit or 4-bit page
  // still read the colours of their texel box held as a 15-bit page (after
  // the 1x pass, or before it where that pass writes nowhere near them):
  // the sixteen-pixel kernels then draw them, reading a colour where they
  // would read a texel and then its CLUT entry.
  SwSpanTexture hr_tex = tex;
  const bool hold_hr = p == 0 && n >= 2 && passes[1].target.pixels == g_hr && g_hr != nullptr && tex.depth != 2 &&
                       hr_textured_held(span_pixel(), mod);
  auto hold_for_hr = [&]() {
    if (hold_hr && (texel_box<N>(passes[1].x, passes[1].y, at, tex, &texels, &range) || window_range(tex, &range) ||
                    wrapped_range<N>(passes[1].x, passes[1].y, at, tex, &range)))
      sw_texels_hold(tex, range, sw_rows_queued(), &hr_tex);
  };
  if (p == 0 && n >= 2 && passes[0].target.pixels == g_vram && passes[1].target.pixels == g_hr && g_hr != nullptr &&
      sw_bands_threads() >= 2 &&
      !pass_near_texture(passes[0], tex, texel_box<N>(passes[1].x, passes[1].y, at, tex, &texels) ? &texels : nullptr)) {
    struct First {
      const TriPass* pass;
      const float (*at)[N];
      const SwSpanTexture* tex;
      SwSpanMod mod;
    } first{&passes[0], at, &tex, mod};
    const SideWork side{[](const void* c) {
                          const First* f = static_cast<const First*>(c);
                          textured_tri_spans<N>(f->pass->target, f->pass->x, f->pass->y, f->at, *f->tex, f->mod);
                        },
                        &first};
    hold_for_hr();
    textured_tri_spans<N>(passes[1].target, passes[1].x, passes[1].y, at, hr_tex, mod, &side);
    p = 2;
  }
  for (; p < n; ++p) {
    if (p == 1) hold_for_hr();
    textured_tri_spans<N>(passes[p].target, passes[p].x, passes[p].y, at, p == 1 ? hr_tex : tex, mod);
  }
}

inline void end_triangle() {
  g_precise_valid = 0;
  g_perspective_valid = 0;
}

inline bool tri_has_area(const int xs[3], const int ys[3]) {
  return static_cast<int64_t>(xs[1] - xs[0]) * (ys[2] - ys[0]) !=
         static_cast<int64_t>(xs[2] - xs[0]) * (ys[1] - ys[0]);
}

inline uint16_t rgb15(int r, int g, int b) { return static_cast<uint16_t>(r | g << 5 | b << 10); }

// A Gouraud channel from its fixed-point 8-bit value: clamped to 0-255 and
// cut to 5 bits (no dithering).
inline int channel5(int32_t v) { return std::clamp(plane_int(v), 0, 255) >> 3; }

// Textured triangle shared by both textured kinds. mod[3][3] are per-vertex
// modulation channels, 0-255 (equal for the flat kind).
void draw_textured_tri(const int xs[3], const int ys[3], const int us[3], const int vs[3],
                       const int mod[3][3], int clut_x, int clut_y, int texpage, int raw) {
  if (!tri_has_area(xs, ys)) {
    end_triangle();
    return;
  }
  const bool persp = g_perspective_valid != 0;
  if (g_texture_filter) sw_tri_uv_limits(xs, ys, us, vs);
  // attributes: u, v, mod r, g, b
  float at[3][5];
  for (int k = 0; k < 3; ++k) {
    at[k][0] = static_cast<float>(us[k]);
    at[k][1] = static_cast<float>(vs[k]);
    at[k][2] = static_cast<float>(mod[k][0]);
    at[k][3] = static_cast<float>(mod[k][1]);
    at[k][4] = static_cast<float>(mod[k][2]);
  }
  TriPass passes[3];
  const int n = tri_passes(xs, ys, passes);
  const bool filter = g_texture_filter != 0;
  const bool one_mod = mod[0][0] == mod[1][0] && mod[0][0] == mod[2][0] && mod[0][1] == mod[1][1] &&
                       mod[0][1] == mod[2][1] && mod[0][2] == mod[1][2] && mod[0][2] == mod[2][2];
  const float uv[3][2] = {{at[0][0], at[0][1]}, {at[1][0], at[1][1]}, {at[2][0], at[2][1]}};
  SwSpanTexture tex;
  if (!g_reference_raster && !persp && !filter && span_texture(texpage, clut_x, clut_y, &tex)) {
    if (one_mod) {
      tex.mod_r = mod[0][0];
      tex.mod_g = mod[0][1];
      tex.mod_b = mod[0][2];
      textured_passes<2>(passes, n, uv, tex, flat_mod(raw, tex.mod_r, tex.mod_g, tex.mod_b));
    } else if (raw) {
      textured_passes<2>(passes, n, uv, tex, SW_SPAN_MOD_COPY);
    } else {
      textured_passes<5>(passes, n, at, tex, SW_SPAN_MOD_SHADED);
    }
    end_triangle();
    return;
  }
  // The per-pixel routines draw the high-resolution rows here and now,
  // after the rows queued before.
  hr_settle();
  for (int p = 0; p < n; ++p) {
    const RasterTarget& t = passes[p].target;
    const float d = filter_offset(t.scale);
    auto shade = [&](int x, int y, uint16_t texel, int mr, int mg, int mb) {
      put_textured(t, x, y, texel, std::clamp(mr, 0, 255), std::clamp(mg, 0, 255), std::clamp(mb, 0, 255), raw);
    };
    if (persp) {
      // attributes: u, v, w, w*u, w*v, mod r, g, b, in floats (the
      // vertex values of u, v and the modulation raised a little, so that
      // a pixel whose value is a whole number is not truncated to the one
      // below by float rounding)
      constexpr float kBias = 1.0f / 1024.0f;
      float pat[3][8];
      for (int k = 0; k < 3; ++k) {
        const float w = g_perspective_q[k];
        pat[k][0] = at[k][0] + kBias;
        pat[k][1] = at[k][1] + kBias;
        pat[k][2] = w;
        pat[k][3] = w * pat[k][0];
        pat[k][4] = w * pat[k][1];
        pat[k][5] = at[k][2] + kBias;
        pat[k][6] = at[k][3] + kBias;
        pat[k][7] = at[k][4] + kBias;
      }
      raster_triangle_float<8>(t, passes[p].x, passes[p].y, pat, [&](int x, int y, const float* a) {
        float u = a[0], v = a[1];
        if (a[2] > 1e-12f) {
          u = a[3] / a[2];
          v = a[4] / a[2];
        }
        const uint16_t texel = filter ? texel_fetch_bilinear(u + d, v + d, texpage, clut_x, clut_y)
                                      : texel_fetch(static_cast<int>(u) & 255, static_cast<int>(v) & 255, texpage,
                                                    clut_x, clut_y);
        shade(x, y, texel, static_cast<int>(a[5]), static_cast<int>(a[6]), static_cast<int>(a[7]));
      });
    } else if (one_mod) {
      // Affine with one modulation colour: only u and v vary.
      raster_triangle<2>(t, passes[p].x, passes[p].y, uv, [&](int x, int y, const int32_t* a) {
        const uint16_t texel =
            filter ? texel_fetch_bilinear(plane_float(a[0]) + d, plane_float(a[1]) + d, texpage, clut_x, clut_y)
                   : texel_fetch(plane_int(a[0]) & 255, plane_int(a[1]) & 255, texpage, clut_x, clut_y);
        shade(x, y, texel, mod[0][0], mod[0][1], mod[0][2]);
      });
    } else {
      // Affine: u, v and the three modulation channels.
      raster_triangle<5>(t, passes[p].x, passes[p].y, at, [&](int x, int y, const int32_t* a) {
        const uint16_t texel =
            filter ? texel_fetch_bilinear(plane_float(a[0]) + d, plane_float(a[1]) + d, texpage, clut_x, clut_y)
                   : texel_fetch(plane_int(a[0]) & 255, plane_int(a[1]) & 255, texpage, clut_x, clut_y);
        shade(x, y, texel, plane_int(a[2]), plane_int(a[3]), plane_int(a[4]));
      });
    }
  }
  end_triangle();
}

}  // namespace

void sw_tri_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3]) {
  const GrTexelBox box = psx_uv_tri_limits(x, y, u, v, g_perspective_valid);
  g_uv_lim[0] = box.u_min;
  g_uv_lim[1] = box.v_min;
  g_uv_lim[2] = box.u_max;
  g_uv_lim[3] = box.v_max;
}

const int* sw_uv_limits(void) { return g_uv_lim; }

// ---- triangles ----

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color) {
  if (g_vram == nullptr) return end_triangle();
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  const float at[3][1] = {{0}, {0}, {0}};
  TriPass passes[3];
  const int n = tri_passes(xs, ys, passes);
  for (int p = 0; p < n; ++p) {
    const RasterTarget& t = passes[p].target;
    if (!g_reference_raster) {
      flat_tri_spans(t, passes[p].x, passes[p].y, color);
      continue;
    }
    hr_settle();
    raster_triangle<1>(t, passes[p].x, passes[p].y, at,
                       [&](int x, int y, const int32_t*) { put_untextured(t, x, y, color); });
  }
  end_triangle();
}

void sw_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2,
                              int y2, uint32_t c2) {
  if (g_vram == nullptr) return end_triangle();
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  const uint32_t cs[3] = {c0, c1, c2};
  float at[3][3];
  for (int k = 0; k < 3; ++k) {
    at[k][0] = static_cast<float>(cs[k] & 0xFF);
    at[k][1] = static_cast<float>((cs[k] >> 8) & 0xFF);
    at[k][2] = static_cast<float>((cs[k] >> 16) & 0xFF);
  }
  TriPass passes[3];
  const int n = tri_passes(xs, ys, passes);
  for (int p = 0; p < n; ++p) {
    const RasterTarget& t = passes[p].target;
    if (!g_reference_raster) {
      gouraud_tri_spans(t, passes[p].x, passes[p].y, at);
      continue;
    }
    hr_settle();
    raster_triangle<3>(t, passes[p].x, passes[p].y, at, [&](int x, int y, const int32_t* a) {
      put_untextured(t, x, y, rgb15(channel5(a[0]), channel5(a[1]), channel5(a[2])));
    });
  }
  end_triangle();
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, int clut_x, int clut_y,
                               int texpage) {
  if (g_vram == nullptr) return end_triangle();
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  int mod[3][3];
  for (auto& m : mod) {
    m[0] = g_mod_r;
    m[1] = g_mod_g;
    m[2] = g_mod_b;
  }
  draw_textured_tri(xs, ys, us, vs, mod, clut_x, clut_y, texpage, g_raw_texture);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, int clut_x, int clut_y, int texpage, int raw) {
  if (g_vram == nullptr) return end_triangle();
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  const uint32_t cs[3] = {c0, c1, c2};
  int mod[3][3];
  for (int k = 0; k < 3; ++k) {
    mod[k][0] = static_cast<int>(cs[k] & 0xFF);
    mod[k][1] = static_cast<int>((cs[k] >> 8) & 0xFF);
    mod[k][2] = static_cast<int>((cs[k] >> 16) & 0xFF);
  }
  draw_textured_tri(xs, ys, us, vs, mod, clut_x, clut_y, texpage, raw);
}

// ---- rectangles ----

namespace {

void raster_flat_rect(const RasterTarget& t, int x, int y, int w, int h, uint16_t colour) {
  const int y0 = std::max({y, t.clip_y1, 0}), y1 = std::min({y + h - 1, t.clip_y2, t.height - 1});
  const int x0 = std::max({x, t.clip_x1, 0}), x1 = std::min({x + w - 1, t.clip_x2, t.width - 1});
  if (x0 > x1) return;
  if (!g_reference_raster) {
    const SwSpanPixel px = span_pixel();
    const SwFlatSpanFn kernel = sw_span_flat_kernel(px);
    auto row = [&](int yy) { return kernel(px, target_row(t, yy), x0, x1, colour); };
    run_each_row(t, y0, y1, static_cast<int64_t>(x1 - x0 + 1) * (y1 - y0 + 1), row, true);
    return;
  }
  const bool plain = !g_mask_check_bit && !g_semi_trans_enabled;
  const uint16_t c = static_cast<uint16_t>((colour & 0x7FFF) | (g_mask_set_bit ? 0x8000 : 0));
  for (int yy = y0; yy <= y1; ++yy) {
    if (plain) {
      fill_u16(t.pixels + static_cast<size_t>(yy) * t.width + x0, c, static_cast<size_t>(x1 - x0 + 1));
      mark_if_1x(t, yy);
    } else {
      for (int xx = x0; xx <= x1; ++xx) put_untextured(t, xx, yy, colour);
    }
  }
}

// The VRAM pixels the pixels x0..x1, y0..y1 of a rectangle at x, y (texel
// column u + (xx - x) / k and row v + (yy - y) / k, each & 255) read, when
// they form one box inside the page: no texture window, and neither the
// columns nor the rows wrapping at the page's edge (nor past VRAM column
// 1023). False when there is no such box.
bool rect_texel_box(const SwSpanTexture& tex, int x, int y, int u, int v, int k, int x0, int y0, int x1, int y1,
                    TexelBox* box) {
  if (!no_texture_window(tex)) return false;
  const int u0 = (u & 255) + (x0 - x) / k, u1 = (u & 255) + (x1 - x) / k;
  const int v0 = (v & 255) + (y0 - y) / k, v1 = (v & 255) + (y1 - y) / k;
  if (u1 > 255 || v1 > 255) return false;
  const int shift = tex.depth == 0 ? 2 : (tex.depth == 1 ? 1 : 0);
  box->x0 = tex.x_base + (u0 >> shift);
  box->x1 = tex.x_base + (u1 >> shift);
  if (box->x1 > kVramW - 1) return false;
  box->y0 = (tex.v_or & 256) + v0;
  box->y1 = (tex.v_or & 256) + v1;
  return true;
}

void raster_textured_rect(const RasterTarget& t, int x, int y, int w, int h, int u, int v,
                          int clut_x, int clut_y, int texpage) {
  const int k = std::max(1, t.scale);
  const bool filter = g_texture_filter != 0;
  const int y0 = std::max({y, t.clip_y1, 0}), y1 = std::min({y + h - 1, t.clip_y2, t.height - 1});
  const int x0 = std::max({x, t.clip_x1, 0}), x1 = std::min({x + w - 1, t.clip_x2, t.width - 1});
  SwSpanTexture tex;
  if (!g_reference_raster && !filter && span_texture(texpage, clut_x, clut_y, &tex)) {
    if (x0 > x1) return;
    const SwSpanPixel px = span_pixel();
    const SwSpanMod mod = flat_mod(g_raw_texture, g_mod_r, g_mod_g, g_mod_b);
    bool over_clut = false;
    bool in_order = draws_over_texture(t, tex, x0, y0, x1, y1, &over_clut);
    // Over the page but not over the texels the rectangle reads (nor its
    // CLUT): no pixel it draws is read back.
    TexelBox texels;
    if (in_order && !over_clut && y0 <= y1 && rect_texel_box(tex, x, y, u, v, k, x0, y0, x1, y1, &texels) &&
        !(x0 <= texels.x1 && x1 >= texels.x0 && y0 <= texels.y1 && y1 >= texels.y0))
      in_order = false;
    // Column j from the left edge shows texel u + j / k.
    const int32_t* columns = rect_columns(tex, sw_span_rect_u(u, 1, k, x0 - x), x1 - x0 + 1);
    auto v_of = [&](int yy) { return (v + (yy - y) / k) & 255; };
    const int64_t pixels = static_cast<int64_t>(x1 - x0 + 1) * (y1 - y0 + 1);
    const bool rows_apart = might_split_1x(t, pixels) && !in_order && !near_texture_1x(t, tex, x0, y0, x1, y1);
    if (t.pixels == g_vram)
      if (const SwRectRowsFn kind =
              sw_span_rect_rows_kernel(px, tex.depth, mod, in_order, false, in_order && !over_clut)) {
        // A band from row b0 on starts its texel rows where the walk from
        // y0 would be at b0.
        auto rows = [&](int b0, int b1) {
          rect_rows_1x(t, kind, px, tex, b0, b1, x0, x1, columns, sw_span_rect_u(v, 1, k, b0 - y));
        };
        if (y0 <= y1) run_rows(t, y0, y1, pixels, rows, nullptr, rows_apart);
        return;
      }
    const SwRectSpanFn kernel = sw_span_rect_kernel(px, tex.depth, mod, in_order, t.pixels != g_vram);
    auto row = [&](int yy) { return kernel(px, tex, target_row(t, yy), x0, x1, columns, v_of(yy)); };
    run_each_row(t, y0, y1, pixels, row, rows_apart);
    return;
  }
  if (k == 1 && !filter) {
    for (int yy = y0; yy <= y1; ++yy) {
      const int tv = (v + yy - y) & 255;
      for (int xx = x0; xx <= x1; ++xx)
        put_textured(t, xx, yy, texel_fetch((u + xx - x) & 255, tv, texpage, clut_x, clut_y), g_mod_r,
                     g_mod_g, g_mod_b, g_raw_texture);
    }
    return;
  }
  const float d = filter_offset(t.scale);
  for (int yy = y0; yy <= y1; ++yy) {
    const int i = yy - y;
    for (int xx = x0; xx <= x1; ++xx) {
      const int j = xx - x;
      const uint16_t texel =
          filter ? texel_fetch_bilinear(static_cast<float>(j) / k + u + d,
                                        static_cast<float>(i) / k + v + d, texpage, clut_x, clut_y)
                 : texel_fetch((u + j / k) & 255, (v + i / k) & 255, texpage, clut_x, clut_y);
      put_textured(t, xx, yy, texel, g_mod_r, g_mod_g, g_mod_b, g_raw_texture);
    }
  }
}

// The high-resolution rows of a rectangle as a queued job (sw_rows_queue):
// a flat one (it reads nothing), or a sprite reading held texels
// (sw_texels_hold) through the same kernels and texel columns and rows as
// raster_textured_rect, so the same pixels as drawn here and now.
struct QueuedFlatRect {
  SwFlatSpanFn kernel;
  SwSpanPixel px;
  uint16_t* pixels;
  int width, x0, x1;
  uint16_t colour;

  static void rows(const void* p, int y0, int y1) {
    const auto* q = static_cast<const QueuedFlatRect*>(p);
    for (int yy = y0; yy <= y1; ++yy)
      q->kernel(q->px, q->pixels + static_cast<size_t>(yy) * q->width, q->x0, q->x1, q->colour);
  }
};

// Column j from the sprite's left edge shows texel u + trunc(u_num * j /
// u_den), row i texel row v + trunc(v_num * i / v_den): u_num 1 and u_den
// the scale for a sprite (raster_textured_rect), the texel span and the
// pixel span for a stretched one (raster_textured_rect_scaled).
struct QueuedSpriteRows {
  SwRectSpanFn kernel;
  SwSpanPixel px;
  SwSpanTexture tex;
  uint16_t* pixels;
  int width, x, y, u, v, x0, x1;
  int u_num, u_den, v_num, v_den;

  static void rows(const void* p, int y0, int y1) {
    const auto* q = static_cast<const QueuedSpriteRows*>(p);
    // The columns of every row of the band (the high-resolution buffer is
    // at most 4096 pixels wide).
    int32_t columns[kVramW * 4];
    sw_span_rect_columns(q->tex, sw_span_rect_u(q->u, q->u_num, q->u_den, q->x0 - q->x), q->x1 - q->x0 + 1, columns);
    for (int yy = y0; yy <= y1; ++yy)
      q->kernel(q->px, q->tex, q->pixels + static_cast<size_t>(yy) * q->width, q->x0, q->x1, columns,
                (q->v + static_cast<int>(static_cast<int64_t>(q->v_num) * (yy - q->y) / q->v_den)) & 255);
  }
};

// A rectangle of fewer pixels than are worth splitting, with every queued
// row drawn: drawn here at once it costs less than queued (its texels held,
// a worker woken), and waits for nothing.
bool small_and_nothing_queued(int x0, int y0, int x1, int y1) {
  return static_cast<int64_t>(x1 - x0 + 1) * (y1 - y0 + 1) < kSplitPixels && sw_rows_drawn(sw_rows_queued());
}

// Queues the high-resolution rows of a flat rectangle; false when they are
// not queued (too few threads, the reference routines): the caller then
// draws them after the rows queued before.
bool queue_flat_rect_hr(int x, int y, int w, int h, uint16_t colour) {
  if (g_reference_raster || sw_bands_threads() < kQueueThreads) return false;
  const RasterTarget t = target_hr();
  if (t.pixels == nullptr || t.width > kVramW * 4) return false;
  const int y0 = std::max({y, t.clip_y1, 0}), y1 = std::min({y + h - 1, t.clip_y2, t.height - 1});
  const int x0 = std::max({x, t.clip_x1, 0}), x1 = std::min({x + w - 1, t.clip_x2, t.width - 1});
  if (x0 > x1) return true;
  if (small_and_nothing_queued(x0, y0, x1, y1)) return false;
  const SwSpanPixel px = span_pixel();
  const QueuedFlatRect job{sw_span_flat_kernel(px), px, t.pixels, t.width, x0, x1, colour};
  static_assert(std::is_trivially_copyable_v<QueuedFlatRect> && sizeof(QueuedFlatRect) <= kSwRowsContext);
  sw_rows_queue(y0, y1, &QueuedFlatRect::rows, &job, sizeof(job));
  return true;
}

// The texel coordinates t + trunc(num * j / den) for j in j0..j1 (one axis
// of a sprite's texels): the values' box, or the axis's whole 0..255 where
// they run past either end and wrap.
void sprite_axis(int t, int64_t num, int den, int j0, int j1, int* lo, int* hi) {
  const int a = t + static_cast<int>(num * j0 / den), b = t + static_cast<int>(num * j1 / den);
  *lo = std::min(a, b);
  *hi = std::max(a, b);
  if (*lo < 0 || *hi > 255) {
    *lo = 0;
    *hi = 255;
  }
}

// The same for a sprite's rows (raster_textured_rect on the
// high-resolution buffer, or raster_textured_rect_scaled for a stretched
// sprite: columns and rows as QueuedSpriteRows gives them), reading the
// colours its texels have now, held until the rows are drawn: the texel
// columns and rows its pixels read, one box of the page unless they wrap
// past 255 (then the page's whole width or height), or the texture
// window's box.
bool queue_sprite_hr(int x, int y, int w, int h, int u, int v, int u_num, int u_den, int v_num, int v_den,
                     int clut_x, int clut_y, int texpage) {
  if (g_reference_raster || g_texture_filter || sw_bands_threads() < kQueueThreads) return false;
  const RasterTarget t = target_hr();
  if (t.pixels == nullptr || t.width > kVramW * 4) return false;
  SwSpanTexture tex;
  if (!span_texture(texpage, clut_x, clut_y, &tex)) return false;
  const int y0 = std::max({y, t.clip_y1, 0}), y1 = std::min({y + h - 1, t.clip_y2, t.height - 1});
  const int x0 = std::max({x, t.clip_x1, 0}), x1 = std::min({x + w - 1, t.clip_x2, t.width - 1});
  if (x0 > x1 || y0 > y1) return true;
  if (small_and_nothing_queued(x0, y0, x1, y1)) return false;
  SwTexelRange range;
  if (!window_range(tex, &range)) {
    if (tex.u_and != 255 || tex.u_or != 0 || tex.v_and != 255 || (tex.v_or & ~256) != 0) return false;
    sprite_axis(u, u_num, u_den, x0 - x, x1 - x, &range.u0, &range.u1);
    sprite_axis(v, v_num, v_den, y0 - y, y1 - y, &range.v0, &range.v1);
  }
  SwSpanTexture held;
  if (!sw_texels_hold(tex, range, sw_rows_queued() + 1, &held)) return false;
  const SwSpanPixel px = span_pixel();
  const SwSpanMod mod = flat_mod(g_raw_texture, g_mod_r, g_mod_g, g_mod_b);
  const QueuedSpriteRows job{sw_span_rect_kernel(px, held.depth, mod, false, true),
                             px,
                             held,
                             t.pixels,
                             t.width,
                             x,
                             y,
                             u,
                             v,
                             x0,
                             x1,
                             u_num,
                             u_den,
                             v_num,
                             v_den};
  static_assert(std::is_trivially_copyable_v<QueuedSpriteRows> && sizeof(QueuedSpriteRows) <= kSwRowsContext);
  sw_rows_queue(y0, y1, &QueuedSpriteRows::rows, &job, sizeof(job));
  return true;
}

void raster_textured_rect_scaled(const RasterTarget& t, int x, int y, int w, int h, int u0, int v0,
                                 int u1, int v1, int clut_x, int clut_y, int texpage) {
  if (w <= 0 || h <= 0) return;
  const bool filter = g_texture_filter != 0;
  const int ya = std::max({y, t.clip_y1, 0}), yb = std::min({y + h - 1, t.clip_y2, t.height - 1});
  const int xa = std::max({x, t.clip_x1, 0}), xb = std::min({x + w - 1, t.clip_x2, t.width - 1});
  SwSpanTexture tex;
  if (!g_reference_raster && !filter && span_texture(texpage, clut_x, clut_y, &tex)) {
    if (xa > xb) return;
    const SwSpanPixel px = span_pixel();
    const SwSpanMod mod = flat_mod(g_raw_texture, g_mod_r, g_mod_g, g_mod_b);
    bool over_clut = false;
    const bool in_order = draws_over_texture(t, tex, xa, ya, xb, yb, &over_clut);
    // Column j shows texel u0 + trunc((u1 - u0) * j / w), row i v0 + trunc((v1 - v0) * i / h).
    const int32_t* columns =
        rect_columns(tex, sw_span_rect_u(u0, static_cast<int64_t>(u1 - u0), w, xa - x), xb - xa + 1);
    auto v_of = [&](int yy) { return (v0 + static_cast<int>((static_cast<int64_t>(v1 - v0) * (yy - y)) / h)) & 255; };
    if (t.pixels == g_vram)
      if (const SwRectRowsFn rows =
              sw_span_rect_rows_kernel(px, tex.depth, mod, in_order, false, in_order && !over_clut)) {
        if (ya <= yb)
          rect_rows_1x(t, rows, px, tex, ya, yb, xa, xb, columns,
                       sw_span_rect_u(v0, static_cast<int64_t>(v1 - v0), h, ya - y));
        return;
      }
    const SwRectSpanFn kernel = sw_span_rect_kernel(px, tex.depth, mod, in_order, t.pixels != g_vram);
    auto row = [&](int yy) { return kernel(px, tex, target_row(t, yy), xa, xb, columns, v_of(yy)); };
    run_each_row(t, ya, yb, static_cast<int64_t>(xb - xa + 1) * (yb - ya + 1), row);
    return;
  }
  const float d = filter_offset(t.scale);
  for (int yy = ya; yy <= yb; ++yy) {
    const int64_t i = yy - y;
    const int vi = v0 + static_cast<int>((static_cast<int64_t>(v1 - v0) * i) / h);
    for (int xx = xa; xx <= xb; ++xx) {
      const int64_t j = xx - x;
      uint16_t texel;
      if (filter) {
        texel = texel_fetch_bilinear(
            static_cast<float>(j) * static_cast<float>(u1 - u0) / static_cast<float>(w) + u0 + d,
            static_cast<float>(i) * static_cast<float>(v1 - v0) / static_cast<float>(h) + v0 + d,
            texpage, clut_x, clut_y);
      } else {
        const int uj = u0 + static_cast<int>((static_cast<int64_t>(u1 - u0) * j) / w);
        texel = texel_fetch(uj & 255, vi & 255, texpage, clut_x, clut_y);
      }
      put_textured(t, xx, yy, texel, g_mod_r, g_mod_g, g_mod_b, g_raw_texture);
    }
  }
}

}  // namespace

// The queued rows (raster_triangle_spans, queue_flat_rect_hr,
// queue_sprite_hr) draw into the high-resolution buffer only and read
// nothing of the 1x image: the 1x and wide passes of a rectangle are drawn
// without waiting for them, its high-resolution rows queued after them or
// drawn once they are drawn.
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t color) {
  if (g_vram == nullptr || w <= 0 || h <= 0) return;
  raster_flat_rect(target_1x(), x, y, w, h, color);
  const int s = g_scale;
  if (hr_pass() && !queue_flat_rect_hr(x * s, y * s, w * s, h * s, color)) {
    hr_settle();
    raster_flat_rect(target_hr(), x * s, y * s, w * s, h * s, color);
  }
  if (!wide_pass()) return;
  const RasterTarget t = target_wide();
  const int shift = wide_shift();
  const int w43 = g_wide_w - 2 * g_wide_off;
  float factor, centre;
  if (x + w - g_wide_cur_base >= w43 && w43 > 0 && g_wide_cur_base >= x) {
    raster_flat_rect(t, 0, s * y, s * g_wide_w, s * h, color);
  } else if (backdrop_stretch(&factor, &centre)) {
    const int xa = stretch_x(x, factor, centre), xb = stretch_x(x + w, factor, centre);
    raster_flat_rect(t, s * (shift + xa), s * y, s * (xb - xa), s * h, color);
  } else {
    raster_flat_rect(t, s * (shift + x), s * y, s * w, s * h, color);
  }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           int texpage) {
  if (g_vram == nullptr || w <= 0 || h <= 0) return;
  if (g_texture_filter) {
    rect_limit_axis(u, w, &g_uv_lim[0], &g_uv_lim[2]);
    rect_limit_axis(v, h, &g_uv_lim[1], &g_uv_lim[3]);
  }
  raster_textured_rect(target_1x(), x, y, w, h, u, v, clut_x, clut_y, texpage);
  const int s = g_scale;
  if (hr_pass() && !queue_sprite_hr(x * s, y * s, w * s, h * s, u, v, 1, s, 1, s, clut_x, clut_y, texpage)) {
    hr_settle();
    raster_textured_rect(target_hr(), x * s, y * s, w * s, h * s, u, v, clut_x, clut_y, texpage);
  }
  if (!wide_pass()) return;
  const RasterTarget t = target_wide();
  const int shift = wide_shift();
  float factor, centre;
  if (backdrop_stretch(&factor, &centre)) {
    const int xa = stretch_x(x, factor, centre), xb = stretch_x(x + w, factor, centre);
    raster_textured_rect_scaled(t, s * (shift + xa), s * y, s * (xb - xa), s * h, u, v, u + w,
                                v + h, clut_x, clut_y, texpage);
  } else {
    raster_textured_rect(t, s * (shift + x), s * y, s * w, s * h, u, v, clut_x, clut_y, texpage);
  }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
  if (g_vram == nullptr || w <= 0 || h <= 0) return;
  if (g_texture_filter) {
    range_limit_axis(u0, u1, &g_uv_lim[0], &g_uv_lim[2]);
    range_limit_axis(v0, v1, &g_uv_lim[1], &g_uv_lim[3]);
  }
  raster_textured_rect_scaled(target_1x(), x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
  const int s = g_scale;
  if (hr_pass() && !queue_sprite_hr(x * s, y * s, w * s, h * s, u0, v0, u1 - u0, w * s, v1 - v0, h * s, clut_x,
                                    clut_y, texpage)) {
    hr_settle();
    raster_textured_rect_scaled(target_hr(), x * s, y * s, w * s, h * s, u0, v0, u1, v1, clut_x,
                                clut_y, texpage);
  }
  if (!wide_pass()) return;
  const RasterTarget t = target_wide();
  const int shift = wide_shift();
  float factor, centre;
  if (backdrop_stretch(&factor, &centre)) {
    const int xa = stretch_x(x, factor, centre), xb = stretch_x(x + w, factor, centre);
    raster_textured_rect_scaled(t, s * (shift + xa), s * y, s * (xb - xa), s * h, u0, v0, u1, v1,
                                clut_x, clut_y, texpage);
  } else {
    raster_textured_rect_scaled(t, s * (shift + x), s * y, s * w, s * h, u0, v0, u1, v1, clut_x,
                                clut_y, texpage);
  }
}

// ---- lines ----

namespace {

void hr_put_block_opaque(int x, int y, uint16_t colour) {
  if (!hr_pass()) return;
  const RasterTarget t = target_hr();
  const int s = g_scale;
  for (int j = 0; j < s; ++j)
    for (int i = 0; i < s; ++i) put_untextured(t, s * x + i, s * y + j, colour);
}

void wide_put_block_opaque(int x, int y, uint16_t colour) {
  if (!wide_pass()) return;
  const int s = g_scale;
  RasterTarget t = target_wide();
  // Columns: inside the surface and the pads; rows: below 512*s and inside
  // the high-resolution y clip.
  t.clip_x1 = std::max(0, s * view_pad_left);
  t.clip_x2 = std::min(s * g_wide_w - 1, s * (g_wide_w - view_pad_right) - 1);
  const int cx = s * (x + g_wide_off + view_shift - g_wide_cur_base), cy = s * y;
  for (int j = 0; j < s; ++j)
    for (int i = 0; i < s; ++i) put_untextured(t, cx + i, cy + j, colour);
}

// The points of a line as the console's GPU draws them
// (gpu/gpu_raster_rules.h); colour_at(k) gives the colour of point k.
template <typename Colour>
void walk_line(int x0, int y0, int x1, int y1, Colour&& colour_at) {
  const RasterTarget t = target_1x();
  gpu_line_points(x0, y0, x1, y1, [&](int x, int y, int k) {
    const uint16_t c = colour_at(k);
    if (x >= 0 && x <= 1023 && y >= 0 && y <= 511) put_untextured(t, x, y, c);
    hr_put_block_opaque(x, y, c);
    wide_put_block_opaque(x, y, c);
  });
}

}  // namespace

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t color) {
  hr_settle();
  if (g_vram == nullptr) return;
  walk_line(x0, y0, x1, y1, [color](int) { return color; });
}

// Shaded lines step each 8-bit channel as the console does
// (gpu/gpu_raster_rules.h).
void sw_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
  hr_settle();
  if (g_vram == nullptr) return;
  const GpuLineShade shade(c0, c1, gpu_line_point_count(x0, y0, x1, y1));
  walk_line(x0, y0, x1, y1, [&](int k) { return shade.colour(k); });
}

void sw_wide_emit_tile(int band_top, int x, int y, int u, int v, int clut_x, int clut_y,
                       int texpage, uint32_t color24, int semi, int semi_mode, int raw) {
  if (!wide_pass()) return;
  g_mod_r = static_cast<uint8_t>(color24 & 0xFF);
  g_mod_g = static_cast<uint8_t>((color24 >> 8) & 0xFF);
  g_mod_b = static_cast<uint8_t>((color24 >> 16) & 0xFF);
  g_raw_texture = raw;
  g_semi_trans_enabled = semi;
  g_semi_trans_mode = semi_mode & 3;
  const int s = g_scale;
  RasterTarget t = target_wide();
  t.clip_x1 = 0;
  t.clip_x2 = s * g_wide_w - 1;
  t.clip_y1 = s * band_top;
  t.clip_y2 = s * (band_top + 240) - 1;
  raster_textured_rect(t, s * (x + g_wide_off + view_shift - g_wide_cur_base), s * y, 16 * s, 16 * s,
                       u, v, clut_x, clut_y, texpage);
}

// ---- the table ----

GpuBackend SW_BACKEND = {
    "software",
    sw_renderer_init,  // both drain the draw queue first
    sw_renderer_set_scale,
    sw_renderer_scale,
    swq_set_texture_filter,
    swq_texture_filter,
    swq_set_semi_transparency,
    swq_set_mask_bits,
    swq_set_texture_window,
    swq_set_color_modulation,
    swq_set_precise_triangle,
    swq_set_perspective_triangle,
    swq_fill_rect,
    swq_copy_rect,
    swq_draw_flat_triangle,
    swq_draw_gouraud_triangle,
    swq_draw_textured_triangle,
    swq_draw_shaded_textured_triangle,
    swq_draw_flat_rect,
    swq_draw_textured_rect,
    swq_draw_textured_rect_scaled,
    swq_draw_line,
    swq_draw_shaded_line,
    swq_render_display,
    swq_render_display_hires,
    swq_vram_write,
    swq_vram_read,
    swq_vram_transfer_in,
    swq_vram_transfer_out,
    swq_set_draw_area,
    swq_get_draw_area,
    sw_set_draw_offset,
    swq_wide_configure,
    swq_wide_set_view,
    swq_wide_set_target,
    swq_wide_disable_target,
    swq_wide_clear,
    swq_wide_clear_margins,
    swq_render_wide_display,
    swq_wide_dump_full,
    nullptr,  // set_depth_triangle
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
    nullptr,  // refresh
    nullptr,  // pillarbox_bg_mode
    nullptr,  // bg_snapshot
    nullptr,  // bg_rect_fresh
    nullptr,  // bg_from_rgba
    nullptr,  // select_texture_bank
    nullptr,  // select_texture_bank_live_clut
    nullptr,  // texture_banks_supported
    nullptr,  // pgxp_render_wanted
    nullptr,  // note_wide_triangle_recovery
    nullptr,  // frame_generation
    nullptr,  // fg_source
    nullptr,  // present_blank
    nullptr,  // present_vram
    nullptr,  // present_wide
    nullptr,  // present_cpu
    nullptr,  // flush_cpu_uploads
    nullptr,  // sync_cpu
    nullptr,  // set_interpolation_suspended
    nullptr,  // render_thread_sync
    nullptr,  // vram_peek_rect
};
