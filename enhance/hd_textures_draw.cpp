// Per-draw lookup: the draw becomes a query, is dumped when dumping is on,
// is matched by the open pack, and gets decoded pixels (or a composition of
// several parts) without making the frame wait.
#include <cstdio>
#include <cstring>
#include <new>

#include "enhance/duck_texture_key.h"
#include "enhance/hd_textures_internal.h"
#include "gpu/draw_observer.h"
#include "support/clock.h"

namespace hd_front {

namespace {

// Turns the registers of a textured draw into a pack query and answers it with a replacement image
// or with false, in which case the caller has no replacement to draw. acquire is the common path:
// build the query, dump the draw if wanted, then ask whichever pack layout is open. Pixels
// normally come from decodes requested earlier, and a small time-based allowance lets some small
// files be decoded on the spot. A successful lookup hands out a lease that must come back through
// gpu_hd_textures_release_image. All lookups share the session, the VRAM mirror and the allowance
// counters.
constexpr size_t kVramWords = 1024 * 512;
constexpr uint64_t kSyncDecodeFileBytes = 98304;
constexpr uint64_t kSyncWindowNs = 16000000;
constexpr uint32_t kSyncGrantsPerWindow = 24;

// No real window number reaches this value, so the first request always opens a new window and
// resets the count.
uint64_t s_sync_window = ~uint64_t{0};
uint32_t s_sync_used = 0;
uint64_t (*s_clock_ns)(void) = nullptr;

uint64_t now_ns() { return s_clock_ns != nullptr ? s_clock_ns() : support_clock_ns(); }

}  // namespace

// Grants up to 24 immediate decodes per 16 ms of clock time. Windows are fixed slices, not
// sliding: 15,999,999 ns is in window 0 and 16,000,000 ns in window 1, so two full allowances can
// fall close together. A grant is spent even if the decode then yields nothing.
bool sync_decode_allowance() {
  const uint64_t window = now_ns() / kSyncWindowNs;
  if (window != s_sync_window) {
    s_sync_window = window;
    s_sync_used = 0;
  }
  if (s_sync_used >= kSyncGrantsPerWindow) return false;
  ++s_sync_used;
  return true;
}

namespace {

// Smallest and largest texel of lo..hi after the texture window.
void window_range(int lo, int hi, uint32_t mask, uint32_t offset, uint8_t* out_min, uint8_t* out_max) {
  int mn = 255, mx = 0;
  // Every texel is mapped, since the window can fold the range and its ends need not be the
  // extremes. With mask 31 and offset 0, texels 6 to 9 become 6, 7, 0, 1: the result is 0 and 7.
  for (int t = lo; t <= hi; ++t) {
    const int mapped = (t & ~static_cast<int>(mask * 8)) | static_cast<int>((offset & mask) * 8);
    mn = std::min(mn, mapped);
    mx = std::max(mx, mapped);
  }
  *out_min = static_cast<uint8_t>(mn);
  *out_max = static_cast<uint8_t>(mx);
}

// Fails on texture mode 3, an unbound VRAM mirror, or a box that is reversed or outside 0-255, and
// leaves q untouched then. The query points into the live mirror instead of copying it, so it
// describes VRAM only until the next write.
bool build_query(int texpage, int clut_x, int clut_y, const int* box, uint32_t window, HdTextureDrawQuery* q) {
  const int mode = (texpage >> 7) & 3;
  if (native_vram == nullptr || box == nullptr || mode == 3 || box[0] < 0 || box[1] < 0 || box[2] > 255 ||
      box[3] > 255 || box[2] < box[0] || box[3] < box[1])
    return false;
  *q = HdTextureDrawQuery{};
  q->page_x = static_cast<uint16_t>((texpage & 15) * 64);
  q->page_y = (texpage & 16) ? 256 : 0;
  q->mode = static_cast<uint8_t>(mode);
  // The window register holds four 5-bit fields: u mask, v mask, u offset and v offset, from bit 0
  // upwards.
  window_range(box[0], box[2], window & 31, (window >> 10) & 31, &q->u_min, &q->u_max);
  window_range(box[1], box[3], (window >> 5) & 31, (window >> 15) & 31, &q->v_min, &q->v_max);
  q->clut_x = static_cast<uint16_t>(clut_x);
  q->clut_y = static_cast<uint16_t>(clut_y);
  q->vram = native_vram;
  q->vram_halfwords = kVramWords;
  return true;
}

// The first failure sets dump_failed and keeps its message, so later draws do not retry a dump
// that cannot be written.
void dump_draw(Session* s, const HdTextureDrawQuery& q, int semi) {
  if (!s->dumps || s->dump_failed || dumps_suppressed) return;
  char message[256] = "";
  if (duck_texture_pack_dump_draw(s->duck_pack.get(), &q, semi, message, sizeof message) < 0) {
    s->dump_failed = true;
    s->last_error = message;
  }
}

// Lists what decides the pixels of a composition: page and box, a hash of the native texels, a
// hash of the palette, the filter, and ten values per part. Two parts make 25 words. Texels and
// palette go in by content, so a change in VRAM leads to a new image, while the same palette
// stored elsewhere still hits.
std::vector<uint64_t> signature_of(const HdTextureDrawQuery& q, const DuckTextureMatch* m, size_t count,
                                   bool linear) {
  const uint32_t shift = 2 - q.mode;
  std::vector<uint64_t> sig;
  sig.reserve(5 + 10 * count);
  sig.push_back((static_cast<uint64_t>(q.mode) << 32) | q.page_x | (static_cast<uint64_t>(q.page_y) << 16));
  // Only v_max needs the wide cast: shifted by 24 as an int, a value of 128 or more would reach
  // the sign bit and spread into the upper half.
  sig.push_back(q.u_min | (q.v_min << 8) | (q.u_max << 16) | (static_cast<uint64_t>(q.v_max) << 24));
  // The hash works on whole halfwords, so 4-bit texels 5 to 9 cover halfwords 1 and 2. A change in
  // a neighbouring texel can cost a rebuild but cannot bring back a stale image.
  const uint32_t x0 = static_cast<uint32_t>(q.u_min) >> shift, x1 = static_cast<uint32_t>(q.u_max) >> shift;
  sig.push_back(duck_texture_hash_rect(q.vram, q.vram_halfwords, static_cast<uint16_t>(q.page_x + x0),
                                       static_cast<uint16_t>(q.page_y + q.v_min), static_cast<uint16_t>(x1 - x0 + 1),
                                       static_cast<uint16_t>(q.v_max - q.v_min + 1)));
  uint16_t clut[256];
  const size_t n = q.mode == 0 ? 16 : q.mode == 1 ? 256 : 0;
  for (size_t i = 0; i < n; ++i) clut[i] = q.vram[static_cast<size_t>(q.clut_y % 512) * 1024 + (q.clut_x + i) % 1024];
  sig.push_back(duck_texture_hash_words_le(clut, n));
  sig.push_back(linear ? 1 : 0);
  for (size_t i = 0; i < count; ++i) {
    const DuckTextureMatch& p = m[i];
    const int64_t fields[10] = {static_cast<int64_t>(p.entry_number), p.place_x, p.place_y, p.place_width,
                                p.place_height, p.visible_x, p.visible_y, p.visible_width, p.visible_height,
                                p.key.semi_transparent};
    for (int64_t f : fields) sig.push_back(static_cast<uint64_t>(f));
  }
  return sig;
}

// Both pixel leases are released whichever layout was used; a held composition loses this
// reference when the lease is deleted.
void release_lease(HdTextureLease* lease) {
  if (lease == nullptr) return;
  hd_texture_pixels_release(&lease->hd);
  duck_texture_pixels_release(&lease->duck);
  delete lease;
}

bool acquire_hd(Session* s, const HdTextureDrawQuery& q, HdTextureLease* lease, GpuHdTextureImage* image) {
  HdTextureMatch match{};
  if (hd_texture_pack_match(s->hd_pack.get(), &q, &match) != 1) return false;
  ++s->matched_draws;
  // The decode is only requested here. Until it has finished the acquire below fails and the draw
  // goes without a replacement, though it already counts as matched.
  hd_texture_pack_request_decode(s->hd_pack.get(), match.tex_crc, match.clut_crc);
  if (hd_texture_pack_acquire_decoded(s->hd_pack.get(), match.tex_crc, match.clut_crc, &lease->hd) != 1) return false;
  // Texels per halfword: 4, 2 or 1. Upload widths and offsets are in halfwords, so a 4-bit upload
  // 64 wide spans 256 texels.
  const int t = 4 >> q.mode;
  image->pixels = lease->hd.rgba;
  image->width = lease->hd.width;
  image->height = lease->hd.height;
  image->stride = lease->hd.stride;
  image->texel_width = t * match.upload_width;
  image->texel_height = match.upload_height;
  // Aligns u_min down to its halfword, then steps back to the left edge of the upload. In 4-bit
  // mode, u_min 37 with offset 3 gives 36 - 12 = 24.
  image->x0 = (q.u_min / t) * t - t * match.offset_x;
  image->y0 = q.v_min - match.offset_y;
  image->key = (static_cast<uint64_t>(match.tex_crc) << 32) | match.clut_crc;
  image->kind = 1;
  return true;
}

bool acquire_duck(Session* s, const HdTextureDrawQuery& q, int semi, bool gl_cache, HdTextureLease* lease,
                  GpuHdTextureImage* image) {
  DuckTexturePack* pack = s->duck_pack.get();
  DuckTextureMatch matches[kMaxParts];
  size_t count = 0;
  try {
    if (duck_texture_pack_match_parts(pack, &q, semi, matches, kMaxParts, &count) != 1 || count == 0) return false;
  } catch (...) {
    return false;
  }
  // One part without the semi-transparent mark rejects the whole draw, so marked and unmarked
  // images are never mixed in it.
  if (semi)
    for (size_t i = 0; i < count; ++i)
      if (!matches[i].key.semi_transparent) return false;
  ++s->matched_draws;
  const DuckTextureMatch& first = matches[0];
  // A single part is used directly only when it covers the whole box. u_max and v_max are
  // inclusive, hence the strict comparison: a part at 0 with width 64 covers texel 63 but not 64.
  if (count == 1 && first.visible_x <= q.u_min && first.visible_y <= q.v_min &&
      first.visible_x + first.visible_width > q.u_max && first.visible_y + first.visible_height > q.v_max) {
    uint32_t w = 0, h = 0;
    // When the renderer already holds the image, pixels stays null and nothing is decoded. The
    // generation is part of the lookup because entry numbers alone do not tell sessions apart.
    if (gl_cache && gl_cached(first.entry_number, generation, &w, &h)) {
      image->pixels = nullptr;
      image->width = w;
      image->height = h;
      image->stride = w * 4;
    } else {
      duck_texture_pack_request_decode(pack, first.entry_number);
      if (duck_texture_pack_acquire_decoded(pack, first.entry_number, &lease->duck) != 1) {
        // The allowance is asked for only after the normal acquire has failed, so images that are
        // already decoded never use it up.
        if (!sync_decode_allowance()) return false;
        duck_texture_pack_decode_now(pack, first.entry_number, kSyncDecodeFileBytes);
        if (duck_texture_pack_acquire_decoded(pack, first.entry_number, &lease->duck) != 1) return false;
      }
      image->pixels = lease->duck.pixels;
      image->width = lease->duck.width;
      image->height = lease->duck.height;
      image->stride = lease->duck.stride;
    }
    image->x0 = first.place_x;
    image->y0 = first.place_y;
    image->texel_width = first.place_width;
    image->texel_height = first.place_height;
    image->key = first.entry_number;
    image->kind = first.key.semi_transparent ? 3 : 2;
    return true;
  }
  try {
    const bool linear = duck_texture_pack_linear_filter(pack) != 0;
    std::vector<uint64_t> sig = signature_of(q, matches, count, linear);
    // Shifting by 64 is undefined, so a full set of 64 parts gets its own case. Three parts give
    // 7.
    const uint64_t all = count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
    std::shared_ptr<Composition> c = find_composition(s, sig, all);
    if (!c) {
      DuckPixelLease parts[kMaxParts] = {};
      bool any = false;
      for (size_t i = 0; i < count; ++i) {
        duck_texture_pack_request_decode(pack, matches[i].entry_number);
        // A part that is not decoded yet keeps null pixels, and compose leaves it out. Once it
        // arrives the mask differs, and a fuller image is built.
        if (duck_texture_pack_acquire_decoded(pack, matches[i].entry_number, &parts[i]) == 1) any = true;
      }
      if (any) c = compose(s, q, matches, parts, count, std::move(sig), linear);
      // compose has copied what it needs into its own image, so the part leases can go at once.
      for (size_t i = 0; i < count; ++i) duck_texture_pixels_release(&parts[i]);
    }
    if (!c) return false;
    // Holding the composition here keeps rgba valid even if the cache evicts it before the image
    // is released.
    lease->composition = c;
    image->pixels = c->rgba.data();
    image->width = c->width;
    image->height = c->height;
    image->stride = c->width * 4;
    image->x0 = q.u_min;
    image->y0 = q.v_min;
    image->texel_width = q.u_max - q.u_min + 1;
    image->texel_height = q.v_max - q.v_min + 1;
    image->key = c->key;
    image->kind = 4;
    return true;
  } catch (...) {
    return false;
  }
}

bool acquire(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int* box, uint32_t window, int semi,
             GpuHdTextureImage* image, bool gl_cache) {
  if (image == nullptr) return false;
  *image = GpuHdTextureImage{};
  if (!session) return false;
  Session* s = session.get();
  if (g_gpu_draw_observer.service != nullptr) g_gpu_draw_observer.service();
  ++s->draw_queries;
  HdTextureDrawQuery q;
  if (!build_query(texpage, clut_x, clut_y, box, window, &q)) return false;
  // Dumping comes before the replacements check, so it also works with replacements switched off.
  dump_draw(s, q, semi);
  if (!s->replacements) return false;
  // The "Hashes.ini" layout offers nothing for semi-transparent draws.
  if (s->hd_pack && semi) return false;
  auto* lease = new (std::nothrow) HdTextureLease();
  if (lease == nullptr) return false;
  const bool ok = s->hd_pack ? acquire_hd(s, q, lease, image) : acquire_duck(s, q, semi, gl_cache, lease, image);
  if (!ok) {
    // The layout functions may have filled in part of the image before failing, so it is cleared
    // along with the lease.
    release_lease(lease);
    *image = GpuHdTextureImage{};
    return false;
  }
  image->generation = generation;
  image->lease = lease;
  ++s->ready_draws;
  return true;
}

void put(char* text, size_t size, const std::string& s) { std::snprintf(text, size, "%s", s.c_str()); }

// Shortens a path to what follows the replacements folder: "pack/replacements/a.png" is shown as
// "a.png". Without that folder the full path is kept.
std::string shown_path(const char* path) {
  if (path == nullptr) return "?";
  const char* at = std::strstr(path, "/replacements/");
  return at != nullptr ? at + std::strlen("/replacements/") : path;
}

}  // namespace

}  // namespace hd_front

using namespace hd_front;

void gpu_hd_textures_set_clock(uint64_t (*clock_ns)(void)) {
  s_clock_ns = clock_ns;
  // Window numbers from the previous clock mean nothing under the new one, so the allowance starts
  // afresh.
  s_sync_window = ~uint64_t{0};
  s_sync_used = 0;
}

extern "C" {

bool gpu_hd_textures_acquire_gl_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int texel_box[4],
                                     uint32_t texture_window, int semi, GpuHdTextureImage* image) {
  // Only this entry point consults the renderer's texture cache, so its callers must accept an
  // image with null pixels.
  return acquire(texpage, clut_x, clut_y, texel_box, texture_window, semi, image, true);
}

bool gpu_hd_textures_acquire_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int texel_box[4],
                                  uint32_t texture_window, int semi, GpuHdTextureImage* image) {
  return acquire(texpage, clut_x, clut_y, texel_box, texture_window, semi, image, false);
}

// Clearing the image also clears its lease pointer, so releasing the same image twice does nothing
// the second time.
void gpu_hd_textures_release_image(GpuHdTextureImage* image) {
  if (image == nullptr) return;
  release_lease(image->lease);
  *image = GpuHdTextureImage{};
}

// Serves dumping alone: no match is made, no lease is created, and it stops early once a dump has
// failed.
void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int texel_box[4],
                                  uint32_t texture_window, int semi) {
  if (!session || !session->dumps || session->dump_failed) return;
  HdTextureDrawQuery q;
  if (!build_query(texpage, clut_x, clut_y, texel_box, texture_window, &q)) return;
  ++session->draw_queries;
  dump_draw(session.get(), q, semi);
}

// Reports what the pack would choose for a draw without decoding anything or touching the
// counters, so "HD" means matched, not ready. It returns 0 only when there is no buffer to write
// to.
int gpu_hd_textures_describe(int texpage, int clut_x, int clut_y, const int texel_box[4], uint32_t texture_window,
                             int semi, char* text, size_t size) {
  if (text == nullptr || size == 0) return 0;
  text[0] = '\0';
  if (!session || !session->duck_pack) {
    put(text, size, "no DuckStation texture pack");
    return 1;
  }
  HdTextureDrawQuery q;
  if (!build_query(texpage, clut_x, clut_y, texel_box, texture_window, &q)) {
    put(text, size, "draw has no pack query");
    return 1;
  }
  DuckTextureMatch matches[4];
  size_t count = 0;
  const int result = duck_texture_pack_match_parts(session->duck_pack.get(), &q, semi, matches, 4, &count);
  std::string out;
  if (result == 1 && count > 0) {
    bool unmarked = false;
    // Applies the same rule as acquire_duck: a semi-transparent draw with any unmarked part is
    // shown as SD, with the first match named.
    for (size_t i = 0; i < count; ++i) unmarked |= !matches[i].key.semi_transparent;
    if (semi && unmarked) {
      out = "SD (semi-transparent without an ST image: the original)\npack has " + shown_path(matches[0].path);
    } else {
      out = "HD " + shown_path(matches[0].path);
      // Stops adding parts once the text would fill the buffer; put truncates whatever still does
      // not fit.
      for (size_t i = 1; i < count && out.size() + 1 < size; ++i) out += "\nHD " + shown_path(matches[i].path);
    }
  } else {
    char why[384] = "";
    duck_texture_pack_explain(session->duck_pack.get(), &q, why, sizeof why);
    out = std::string("SD (") + (result < 0 ? "lookup error" : "no replacement") + ")\n" + why;
  }
  put(text, size, out);
  return 1;
}

int gpu_hd_textures_tracking_summary(char* text, size_t size) {
  // The buffer is emptied before the session check, so a caller that ignores a 0 result still
  // reads a valid string.
  if (text != nullptr && size != 0) text[0] = '\0';
  if (!session || !session->duck_pack || text == nullptr || size == 0) return 0;
  char summary[512] = "";
  duck_texture_pack_tracking_summary(session->duck_pack.get(), summary, sizeof summary);
  char line[1024];
  std::snprintf(line, sizeof line, "%s\nresets %llu, last: %s", summary,
                static_cast<unsigned long long>(reset_count()), reset_reason());
  put(text, size, line);
  return 1;
}

}  // extern "C"
