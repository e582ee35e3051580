/*
 * Prepares pictures in CPU memory before they are shown. For 24-bit output, a tick per frame
 * watches the movie decoder and sets a countdown of black frames, which the staging call uses up
 * as it builds pictures. For other output, the smoothing step compares each picture with the one
 * before and averages the two when the old one was repeated. Both keep state between frames, hence
 * the reset functions.
 */
#include "host/present_staging.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/mdec.h"
#include "host/host_settings.h"
#include "host/startup_state.h"

namespace {

int s_d24_cutover_blank = 0;
int s_d24_saw_gap = 1;
int s_d24_prev_mdec = 0;

constexpr uint64_t kFnvInit = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// Looks at roughly 4096 pixels: 320 x 240 gives a stride of 18 and 4267 samples. Equal hashes are
// only a hint, as skipped pixels may differ.
uint64_t sample_hash(const uint32_t* px, size_t n) {
  size_t stride = n / 4096;
  if (stride < 1) stride = 1;
  uint64_t h = kFnvInit;
  for (size_t i = 0; i < n; i += stride) h = (h ^ px[i]) * kFnvPrime;
  return (h ^ uint64_t(n)) * kFnvPrime;
}

// Halving under the mask keeps a channel's low bit out of its neighbour, and 127 + 127 cannot
// carry; two 255s average to 254.
uint32_t channel_avg(uint32_t a, uint32_t b) { return ((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu) + 0xFF000000u; }

}  // namespace

void depth24_cutover_tick(int is_24bit) {
  if (!is_24bit) {
    s_d24_prev_mdec = 0;
    s_d24_cutover_blank = 0;
    s_d24_saw_gap = 1;
    return;
  }
  const int r3 = mdec_recently_active(3) ? 1 : 0;
  const int r30 = mdec_recently_active(30) ? 1 : 0;
  int trigger;
  if (!r30) {
    s_d24_saw_gap = 1;
    trigger = r3;
  } else {
    trigger = r3 && s_d24_saw_gap;
  }
  // Blanks only when the decoder starts after a gap: a pause that empties the window of 3 but not
  // that of 30 leaves the gap flag clear, so the movie resumes without new black frames.
  if (trigger && s_d24_prev_mdec == 0) {
    s_d24_cutover_blank = 2;
    s_d24_saw_gap = 0;
  }
  s_d24_prev_mdec = r3;
}

int depth24_cutover_blank(void) { return s_d24_cutover_blank; }

void depth24_reset(void) {
  s_d24_cutover_blank = 0;
  s_d24_saw_gap = 1;
  s_d24_prev_mdec = 0;
}

void depth24_after_restore(bool movie, int decoder_active) {
  s_d24_cutover_blank = 0;
  if (!movie) return;
  s_d24_saw_gap = 0;
  s_d24_prev_mdec = decoder_active != 0 ? 1 : 0;
}

void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* pixels, int width) {
  if (info == nullptr || pixels == nullptr || width <= 0 || info->full_height <= 0) return;
  const int full = info->full_height;
  for (size_t i = 0; i < size_t(width) * size_t(full); ++i) pixels[i] = 0xFF000000u;
  const int top = info->top_pad;
  if (top < 0 || top >= full) return;
  int rows = info->height < full - top ? info->height : full - top;
  if (rows < 0) rows = 0;
  for (int j = 0; j < rows; ++j) {
    gpu_depth24_present_row(info, uint32_t(info->top_skip + j), pixels + size_t(top + j) * size_t(width),
                            uint32_t(width));
  }
  if (width < 8) return;
  if (s_d24_cutover_blank > 0) {
    --s_d24_cutover_blank;
    for (int j = 0; j < rows; ++j) {
      uint32_t* row = pixels + size_t(top + j) * size_t(width);
      for (int x = 0; x < width; ++x) row[x] = 0xFF000000u;
    }
    return;
  }
  const int m = g_video_depth24_trailing_margin;
  if (m == 0 || m >= width) return;
  const int L = int(gpu_depth24_rgb_limit(uint32_t(info->display_x), uint32_t(width)));
  // With width 320 and margin 4, a limit of 318 blackens from column 316, a limit of 310 from
  // column 310.
  const int k = (L > 0 && L < width && L < width - m) ? L : width - m;
  for (int j = 0; j < rows; ++j) {
    uint32_t* row = pixels + size_t(top + j) * size_t(width);
    for (int x = k; x < width; ++x) row[x] = 0xFF000000u;
  }
}

void smooth_60_reset(void) {
  Smooth60State& s = g_smooth_60_state;
  s.prev.clear();
  s.prev.shrink_to_fit();
  s.hash = 0;
  s.width = s.height = 0;
  s.valid = 0;
  s.repeat = 0;
}

// Pictures A A B B go out as A, A, the A/B average, B; a game that changes its picture every frame
// never sets repeat and passes unchanged.
void smooth_60_present(uint32_t* pixels, int width, int height, bool eligible) {
  Smooth60State& s = g_smooth_60_state;
  if (!eligible || pixels == nullptr || !g_smooth_60fps) {
    if (s.valid) smooth_60_reset();
    return;
  }
  const size_t n = size_t(width > 0 ? width : 0) * size_t(height > 0 ? height : 0);
  if (n == 0) {
    smooth_60_reset();
    return;
  }
  const uint64_t h = sample_hash(pixels, n);
  if (!s.valid || s.width != width || s.height != height) {
    s.prev.assign(pixels, pixels + n);
    s.hash = h;
    s.width = width;
    s.height = height;
    s.valid = 1;
    s.repeat = 0;
    return;
  }
  if (h == s.hash && std::memcmp(s.prev.data(), pixels, n * 4) == 0) {
    s.repeat = 1;
    return;
  }
  if (!s.repeat) {
    s.hash = h;
    std::memcpy(s.prev.data(), pixels, n * 4);
    return;
  }
  // A new picture right after a repeated one: blend, unless it is a cut.
  size_t stride = n / 4096;
  if (stride < 1) stride = 1;
  uint64_t samples = 0, big = 0, total = 0;
  for (size_t i = 0; i < n; i += stride) {
    const uint32_t a = pixels[i], b = s.prev[i];
    const int d = std::abs(int(a & 0xFF) - int(b & 0xFF)) + std::abs(int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF)) +
                  std::abs(int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF));
    ++samples;
    if (d > 320) ++big;
    total += uint64_t(d);
  }
  s.repeat = 0;
  s.hash = h;
  // A cut, shown unblended, needs over three quarters of the samples to differ by more than 320
  // and a mean difference above 360, out of a possible 765.
  if (4 * big > 3 * samples && total > 360 * samples) {
    std::memcpy(s.prev.data(), pixels, n * 4);
    return;
  }
  if (!s.announced) {
    std::printf("velkarion: 60 FPS smoothing active (guest timing preserved)\n");
    s.announced = 1;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint32_t now = pixels[i];
    const uint32_t old = s.prev[i];
    // Keep the unblended picture, so its second showing compares equal and goes out sharp.
    s.prev[i] = now;
    pixels[i] = channel_avg(now, old);
  }
}
