// Composition: several replacement parts drawn over the native texture into
// one RGBA8 image, kept in the session's cache by signature.
#include <algorithm>
#include <cmath>

#include "enhance/hd_textures_internal.h"

namespace hd_front {

namespace {

// Builds one RGBA8 image for a draw that a single replacement part does not cover, and caches it
// in the session. compose sizes the image by the most detailed part, paints the native texels as a
// base, then lays the decoded parts over it in match order. An image is found again by its
// signature plus a mask of the parts that had pixels. Least recently used images go first when the
// entry or byte limit is reached, while shared ownership keeps an evicted one alive for whoever
// still holds it.
constexpr size_t kCacheEntries = 256;
constexpr uint64_t kCacheBytes = 64u << 20;
constexpr uint32_t kMaxSide = 8192;

uint64_t composition_serial = 0;

// Scales 0-31 to 0-255 with rounding: 1 gives 8, 16 gives 132 and 31 gives 255.
uint8_t widen5(uint32_t v) { return static_cast<uint8_t>(((v & 31) * 255 + 15) / 31); }

enum AlphaClass { kClear = 0, kHalf = 1, kOpaque = 2 };

// Reduces a replacement pixel to one of three alpha levels. For parts marked semi-transparent,
// alpha below 243 is half unless all four bytes are zero, and black at 243 or above counts as
// clear. Other parts have no half level and split at 128.
AlphaClass alpha_class(const uint8_t* p, bool semi) {
  if (semi) {
    if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) return kClear;
    if (p[3] < 243) return kHalf;
    return (p[0] | p[1] | p[2]) != 0 ? kOpaque : kClear;
  }
  return p[3] >= 128 ? kOpaque : kClear;
}

}  // namespace

// The mask must match too, so an image built while a part was still undecoded is not returned once
// that part is available.
std::shared_ptr<Composition> find_composition(Session* s, const std::vector<uint64_t>& signature, uint64_t mask) {
  for (const auto& c : s->compositions)
    if (c->present_mask == mask && c->signature == signature) {
      ++s->composition_hits;
      c->last_use = ++s->use_clock;
      return c;
    }
  return nullptr;
}

std::shared_ptr<Composition> compose(Session* s, const HdTextureDrawQuery& q, const DuckTextureMatch* matches,
                                     const DuckPixelLease* parts, size_t count, std::vector<uint64_t> signature,
                                     bool linear) {
  const uint32_t shift = 2 - q.mode;
  // Refuses a box that reads past the right or bottom edge of VRAM. The shift turns texels into
  // halfwords: a 4-bit page at x 960 ends at 960 + 63 = 1023 and passes, while a 15-bit one with
  // u_max 255 does not.
  if (q.page_x + (static_cast<uint32_t>(q.u_max) >> shift) > 1023 || q.page_y + static_cast<uint32_t>(q.v_max) >= 512)
    return nullptr;
  double scale_x = 1.0, scale_y = 1.0;
  uint64_t mask = 0;
  for (size_t i = 0; i < count; ++i) {
    if (parts[i].pixels == nullptr) continue;
    // The densest present part sets the scale, never below 1. A 256-pixel image placed over 64
    // texels gives 4, so a draw 32 texels wide becomes 128 pixels wide.
    scale_x = std::max(scale_x, static_cast<double>(parts[i].width) / matches[i].place_width);
    scale_y = std::max(scale_y, static_cast<double>(parts[i].height) / matches[i].place_height);
    // One bit per match, so count must not exceed 64.
    mask |= uint64_t{1} << i;
  }
  // The caller looked only for the image with all parts. This lookup uses the parts really
  // present, so a draw still waiting for one reuses its partial image instead of rebuilding it.
  if (auto hit = find_composition(s, signature, mask)) return hit;
  const uint32_t tw = static_cast<uint32_t>(q.u_max) - q.u_min + 1;
  const uint32_t th = static_cast<uint32_t>(q.v_max) - q.v_min + 1;
  const double wd = std::ceil(scale_x * tw), hd = std::ceil(scale_y * th);
  if (wd > kMaxSide || hd > kMaxSide) return nullptr;
  const uint32_t W = static_cast<uint32_t>(wd), H = static_cast<uint32_t>(hd);
  const uint64_t bytes = static_cast<uint64_t>(W) * H * 4;
  if (bytes > kCacheBytes) return nullptr;
  // Ends at the latest with an empty cache, because an image larger than the whole byte limit was
  // refused above.
  while (!s->compositions.empty() &&
         (s->compositions.size() > kCacheEntries - 1 || s->composition_bytes + bytes > kCacheBytes)) {
    auto oldest = std::min_element(s->compositions.begin(), s->compositions.end(),
                                   [](const auto& a, const auto& b) { return a->last_use < b->last_use; });
    s->composition_bytes -= (*oldest)->rgba.size();
    s->compositions.erase(oldest);
  }
  auto c = std::make_shared<Composition>();
  c->signature = std::move(signature);
  c->width = W;
  c->height = H;
  c->present_mask = mask;
  c->rgba.resize(bytes);
  ++s->composition_builds;
  s->composition_pixels += static_cast<uint64_t>(W) * H;

  // Base layer: the native texture, nearest sampling.
  uint16_t clut[256] = {};
  if (q.mode < 2) {
    const size_t row = static_cast<size_t>(q.clut_y % 512) * 1024;
    for (int i = 0; i < (q.mode == 0 ? 16 : 256); ++i) clut[i] = q.vram[row + (q.clut_x + i) % 1024];
  }
  for (uint32_t r = 0; r < H; ++r) {
    // Samples at the pixel centre in integer arithmetic. With th 2 and H 8, row 3 gives 14 / 16 =
    // 0 and row 4 gives 18 / 16 = 1.
    const uint32_t v = q.v_min + static_cast<uint32_t>((static_cast<uint64_t>(th) * (2 * r + 1)) / (2 * H));
    const uint16_t* line = q.vram + static_cast<size_t>(q.page_y + v) * 1024;
    uint8_t* out = c->rgba.data() + static_cast<size_t>(r) * W * 4;
    for (uint32_t col = 0; col < W; ++col, out += 4) {
      const uint32_t u = q.u_min + static_cast<uint32_t>((static_cast<uint64_t>(tw) * (2 * col + 1)) / (2 * W));
      const uint16_t half = line[q.page_x + (u >> shift)];
      uint16_t word = half;
      // The lowest bits hold the leftmost texel: u 6 reads the second halfword of the page, bits
      // 8-11.
      if (q.mode == 0) word = clut[(half >> (4 * (u % 4))) & 15];
      if (q.mode == 1) word = clut[(half >> (8 * (u % 2))) & 255];
      out[0] = widen5(word);
      out[1] = widen5(word >> 5);
      out[2] = widen5(word >> 10);
      out[3] = word == 0 ? 0 : (word & 0x8000) ? 128 : 255;
    }
  }

  // Parts in match order, each over what lies below it.
  for (size_t i = 0; i < count; ++i) {
    const DuckPixelLease& p = parts[i];
    if (p.pixels == nullptr) continue;
    const DuckTextureMatch& m = matches[i];
    const bool semi = m.key.semi_transparent != 0;
    // Rounds the visible box outwards to whole output pixels; the centre tests in the loops then
    // settle the border exactly.
    const int64_t c0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor((m.visible_x - q.u_min) * double(W) / tw)));
    const int64_t c1 = std::min<int64_t>(
        W, static_cast<int64_t>(std::ceil((m.visible_x + m.visible_width - q.u_min) * double(W) / tw)));
    const int64_t r0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor((m.visible_y - q.v_min) * double(H) / th)));
    const int64_t r1 = std::min<int64_t>(
        H, static_cast<int64_t>(std::ceil((m.visible_y + m.visible_height - q.v_min) * double(H) / th)));
    auto pixel = [&](int64_t x, int64_t y) {
      x = std::clamp<int64_t>(x, 0, p.width - 1);
      y = std::clamp<int64_t>(y, 0, p.height - 1);
      return p.pixels + static_cast<size_t>(y) * p.stride + static_cast<size_t>(x) * 4;
    };
    for (int64_t r = r0; r < r1; ++r) {
      const double v = (r + 0.5) * th / H + q.v_min;
      if (v < m.visible_y || v >= m.visible_y + m.visible_height) continue;
      // Measured against the placed rectangle, not the visible one, so a clipped part keeps its
      // scale and position.
      const double sy = p.height * (v - m.place_y) / m.place_height;
      for (int64_t col = c0; col < c1; ++col) {
        const double u = (col + 0.5) * tw / W + q.u_min;
        if (u < m.visible_x || u >= m.visible_x + m.visible_width) continue;
        const double sx = p.width * (u - m.place_x) / m.place_width;
        const uint8_t* nearest = pixel(static_cast<int64_t>(std::floor(sx)), static_cast<int64_t>(std::floor(sy)));
        uint8_t* out = c->rgba.data() + (static_cast<size_t>(r) * W + static_cast<size_t>(col)) * 4;
        const AlphaClass cls = alpha_class(nearest, semi);
        // A clear pixel erases what lies below it; the native texel does not show through.
        if (cls == kClear) {
          out[0] = out[1] = out[2] = out[3] = 0;
          continue;
        }
        out[3] = cls == kHalf ? 128 : 255;
        if (!linear) {
          out[0] = nearest[0];
          out[1] = nearest[1];
          out[2] = nearest[2];
          continue;
        }
        // Pixel centres sit at half positions. For sx 2.25, fx is 1.75, so pixel 1 weighs 0.25 and
        // pixel 2 weighs 0.75.
        const double fx = sx - 0.5, fy = sy - 0.5;
        const int64_t x0 = static_cast<int64_t>(std::floor(fx)), y0 = static_cast<int64_t>(std::floor(fy));
        const double ax = fx - x0, ay = fy - y0;
        double sum[3] = {0, 0, 0}, weight = 0;
        for (int k = 0; k < 4; ++k) {
          const int dx = k & 1, dy = k >> 1;
          const uint8_t* n = pixel(x0 + dx, y0 + dy);
          // Neighbours of another alpha level are left out and the sum is divided by the remaining
          // weight, so colour from transparent pixels does not bleed into edges.
          if (alpha_class(n, semi) != cls) continue;
          const double w = (dx ? ax : 1 - ax) * (dy ? ay : 1 - ay);
          for (int ch = 0; ch < 3; ++ch) sum[ch] += w * n[ch];
          weight += w;
        }
        for (int ch = 0; ch < 3; ++ch)
          out[ch] = weight > 0 ? static_cast<uint8_t>(std::clamp(sum[ch] / weight + 0.5, 0.0, 255.0)) : nearest[ch];
      }
    }
  }
  // The top bit keeps these keys apart from the entry numbers that single parts use as keys. The
  // serial is not per session, so it goes on counting when the session changes.
  c->key = (++composition_serial) | (uint64_t{1} << 63);
  c->last_use = ++s->use_clock;
  s->compositions.push_back(c);
  s->composition_bytes += bytes;
  return c;
}

}  // namespace hd_front
