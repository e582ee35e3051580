#include "gpu/gpu_sw_texels.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gpu/gpu_sw_bands.h"

namespace {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;
constexpr int kTextures = 8;

// One held texture: the colours of texel (u, v) at colours[v * 1024 + u],
// as a 15-bit page at column 0 and row 0 of a VRAM-sized image (the span
// kernels' addressing), and what they were made of: the page's pixels in
// box (raw, row after row) and the CLUT's entries.
struct Held {
  uint16_t* colours = nullptr;
  uint16_t* raw = nullptr;
  uint16_t clut[256];
  bool filled = false;
  int depth = 0, x_base = 0, page_row = 0;
  const uint16_t* clut_at = nullptr;  // where the CLUT was read (null for 15-bit pages)
  SwTexelRange range{};
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the page's pixels behind range
  uint64_t last_job = 0;               // the last queued job that reads it
};

Held g_held[kTextures];
Held* g_last = nullptr;  // the texture sw_texels_hold gave last

int clut_entries(int depth) { return depth == 2 ? 0 : (depth == 1 ? 256 : 16); }

// The VRAM pixels behind `range` of tex's page.
void vram_box(const SwSpanTexture& tex, const SwTexelRange& r, int* x0, int* y0, int* x1, int* y1) {
  const int shift = tex.depth == 0 ? 2 : (tex.depth == 1 ? 1 : 0);
  *x0 = tex.x_base + (r.u0 >> shift);
  *x1 = tex.x_base + (r.u1 >> shift);
  *y0 = (tex.v_or & 256) + r.v0;
  *y1 = (tex.v_or & 256) + r.v1;
}

// Whether `rows` rows of n pixels at a and b (rows a_stride and b_stride
// pixels apart) are equal. A held texture is compared with the page on
// every primitive that uses it again, and its rows are short (a box of a
// few dozen pixels): the differences of every row gathered in line, and
// tested once, cost far less than a library call a row.
bool same_rows(const uint16_t* a, size_t a_stride, const uint16_t* b, size_t b_stride, int n, int rows) {
  unsigned rest = 0;
#if defined(__SSE2__)
  // Eight pixels a step; a row's last eight read whole (they may overlap
  // the step before), so a row of eight pixels or more has no single ones.
  if (n >= 8) {
    auto eight = [](const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    __m128i diff = _mm_setzero_si128();
    for (int y = 0; y < rows; ++y, a += a_stride, b += b_stride) {
      for (int i = 0; i + 8 < n; i += 8) diff = _mm_or_si128(diff, _mm_xor_si128(eight(a + i), eight(b + i)));
      diff = _mm_or_si128(diff, _mm_xor_si128(eight(a + n - 8), eight(b + n - 8)));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
  }
#endif
  for (int y = 0; y < rows; ++y, a += a_stride, b += b_stride)
    for (int i = 0; i < n; ++i) rest |= static_cast<unsigned>(a[i] ^ b[i]);
  return rest == 0;
}

// Whether h gives the colours tex gives now for range r.
bool holds(const Held& h, const SwSpanTexture& tex, const SwTexelRange& r) {
  if (!h.filled || h.depth != tex.depth || h.x_base != tex.x_base || h.page_row != (tex.v_or & 256)) return false;
  if (r.u0 < h.range.u0 || r.u1 > h.range.u1 || r.v0 < h.range.v0 || r.v1 > h.range.v1) return false;
  const int n = clut_entries(tex.depth);
  if (n > 0 && (h.clut_at != tex.clut || std::memcmp(h.clut, tex.clut, sizeof(uint16_t) * n) != 0)) return false;
  int x0, y0, x1, y1;
  vram_box(tex, r, &x0, &y0, &x1, &y1);
  const int stride = h.x1 - h.x0 + 1;
  return same_rows(tex.vram + static_cast<size_t>(y0) * kVramW + x0, kVramW,
                   h.raw + static_cast<size_t>(y0 - h.y0) * stride + (x0 - h.x0), static_cast<size_t>(stride),
                   x1 - x0 + 1, y1 - y0 + 1);
}

// The colours of texels u0..u1 of one row of an 8-bit or 4-bit page (line:
// the page's row in VRAM) through clut, into out[u0..u1]. A VRAM pixel at a
// time, its texels taken from it in turn: the pixel and the CLUT are read
// once a pixel rather than once a texel (out may alias neither, so each
// store would make the next texel read them again).
void fill_8bit(uint16_t* out, const uint16_t* line, const uint16_t* clut, int u0, int u1) {
  int u = u0;
  if (u & 1) {
    out[u] = clut[line[u >> 1] >> 8];
    ++u;
  }
  for (; u < u1; u += 2) {
    const unsigned p = line[u >> 1];
    const uint16_t a = clut[p & 255], b = clut[p >> 8];
    out[u] = a;
    out[u + 1] = b;
  }
  if (u == u1) out[u] = clut[line[u >> 1] & 255];
}

void fill_4bit(uint16_t* out, const uint16_t* line, const uint16_t* clut, int u0, int u1) {
  int u = u0;
  for (; u <= u1 && (u & 3) != 0; ++u) out[u] = clut[(line[u >> 2] >> (4 * (u & 3))) & 15];
  for (; u + 3 <= u1; u += 4) {
    const unsigned p = line[u >> 2];
    const uint16_t a = clut[p & 15], b = clut[(p >> 4) & 15], c = clut[(p >> 8) & 15], d = clut[p >> 12];
    out[u] = a;
    out[u + 1] = b;
    out[u + 2] = c;
    out[u + 3] = d;
  }
  for (; u <= u1; ++u) out[u] = clut[(line[u >> 2] >> (4 * (u & 3))) & 15];
}

// Fills h from tex for range r.
void fill(Held* h, const SwSpanTexture& tex, const SwTexelRange& r) {
  h->depth = tex.depth;
  h->x_base = tex.x_base;
  h->page_row = tex.v_or & 256;
  h->range = r;
  vram_box(tex, r, &h->x0, &h->y0, &h->x1, &h->y1);
  const int n = clut_entries(tex.depth);
  h->clut_at = n > 0 ? tex.clut : nullptr;
  if (n > 0) std::memcpy(h->clut, tex.clut, sizeof(uint16_t) * n);
  const int stride = h->x1 - h->x0 + 1;
  for (int y = h->y0; y <= h->y1; ++y)
    std::memcpy(h->raw + static_cast<size_t>(y - h->y0) * stride, tex.vram + static_cast<size_t>(y) * kVramW + h->x0,
                sizeof(uint16_t) * stride);
  // The colours, as texel_fetch reads them after its window (the page's
  // columns do not wrap inside the range).
  const uint16_t* clut = h->clut;
  for (int v = r.v0; v <= r.v1; ++v) {
    const uint16_t* line = tex.vram + static_cast<size_t>(h->page_row + v) * kVramW + tex.x_base;
    uint16_t* out = h->colours + static_cast<size_t>(v) * kVramW;
    if (tex.depth == 2) {
      std::memcpy(out + r.u0, line + r.u0, sizeof(uint16_t) * static_cast<size_t>(r.u1 - r.u0 + 1));
    } else if (tex.depth == 1) {
      fill_8bit(out, line, clut, r.u0, r.u1);
    } else {
      fill_4bit(out, line, clut, r.u0, r.u1);
    }
  }
  h->filled = true;
}

bool allocate(Held* h) {
  if (h->colours != nullptr) return true;
  h->colours = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(kVramW) * kVramH, sizeof(uint16_t)));
  h->raw = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * 256 * 256));
  if (h->colours != nullptr && h->raw != nullptr) return true;
  std::free(h->colours);
  std::free(h->raw);
  h->colours = h->raw = nullptr;
  return false;
}

// The texture to fill: one whose jobs are all drawn (an allocated one
// first), else the one whose last job is the oldest, once that is drawn.
Held* take() {
  Held* idle = nullptr;
  Held* oldest = nullptr;
  for (Held& h : g_held) {
    if (h.colours != nullptr && sw_rows_drawn(h.last_job)) return &h;
    if (h.colours == nullptr && idle == nullptr) idle = &h;
    if (h.colours != nullptr && (oldest == nullptr || h.last_job < oldest->last_job)) oldest = &h;
  }
  if (idle != nullptr && allocate(idle)) return idle;
  if (oldest == nullptr) return nullptr;
  sw_rows_wait(oldest->last_job);
  return oldest;
}

}  // namespace

bool sw_texels_hold(const SwSpanTexture& tex, const SwTexelRange& range, uint64_t job, SwSpanTexture* held) {
  if (range.u0 < 0 || range.u0 > range.u1 || range.u1 > 255 || range.v0 < 0 || range.v0 > range.v1 || range.v1 > 255)
    return false;
  int x0, y0, x1, y1;
  vram_box(tex, range, &x0, &y0, &x1, &y1);
  if (x1 > kVramW - 1) return false;  // the page's pixels would wrap to column 0
  // The texture used last first: primitives in a run mostly read the same
  // texels, and the others may hold older copies of the same box that
  // differ from the page now (each found out only by a whole comparison).
  Held* h = g_last != nullptr && holds(*g_last, tex, range) ? g_last : nullptr;
  if (h == nullptr)
    for (Held& k : g_held)
      if (&k != g_last && holds(k, tex, range)) {
        h = &k;
        break;
      }
  if (h == nullptr) {
    h = take();
    if (h == nullptr) return false;
    fill(h, tex, range);
  }
  h->last_job = job;
  g_last = h;
  *held = tex;
  held->vram = h->colours;
  held->clut = h->colours;
  held->depth = 2;
  held->x_base = 0;
  held->v_or = tex.v_or & 255;  // the texture window's offset, without the page's row
  return true;
}

void sw_texels_release(void) {
  for (Held& h : g_held) {
    std::free(h.colours);
    std::free(h.raw);
    h = Held{};
  }
  g_last = nullptr;
}
