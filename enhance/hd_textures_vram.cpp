// VRAM event routing: every upload, fill, draw and copy of the emulated GPU
// reaches the tracking of both pack layouts here; the residency block
// "PHDR" saves and restores that tracking beside each save slot.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "enhance/hd_textures_internal.h"

namespace hd_front {

// Passes the emulated GPU's writes to the tracking of both packs, and packs that tracking into a
// block and back. The functions share the installed session and this pointer to the VRAM mirror,
// whose memory belongs to the caller. An upload is tracked from the mirror, so the mirror must
// hold the new pixels by then; a copy is reported in two halves joined by copy_pending. Where an
// event is too large or cannot be followed, tracking is reset as a whole instead of being left out
// of step with VRAM.
uint16_t* native_vram = nullptr;
bool dumps_suppressed = false;

namespace {

constexpr size_t kVramWords = 1024 * 512;
constexpr size_t kMaxStaged = 256;
// Equal to kVramWords, so the list holds at most one full VRAM's area of texels.
constexpr uint64_t kMaxStagedTexels = 524288;
// A load never reads a block above this, so a save refuses one.
constexpr uint64_t kMaxResidencyBytes = 64u << 20;

const char* s_reset_reason = "none";
uint64_t s_reset_count = 0;

// Copies a rectangle out of the mirror, wrapping at the VRAM edges.
bool read_rect(int x, int y, int w, int h, std::vector<uint16_t>* out) {
  try {
    out->resize(static_cast<size_t>(w) * h);
  } catch (...) {
    return false;
  }
  for (int r = 0; r < h; ++r) {
    // Both axes wrap by masking: x = 1020 with w = 8 reads columns 1020 to 1023 and then 0 to 3 of
    // the same row.
    const size_t row = static_cast<size_t>((y + r) & 511) * 1024;
    for (int c = 0; c < w; ++c) (*out)[static_cast<size_t>(r) * w + c] = native_vram[row + ((x + c) & 1023)];
  }
  return true;
}

uint32_t vram_crc() {
  // Halfwords low byte first: the mirror's little-endian memory.
  return hd_texture_crc32_words_le(native_vram, kVramWords);
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t get32(const uint8_t* p) {
  // The top byte is widened to unsigned first, since shifting a value of 128 or more by 24 does
  // not fit a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void stage(Session* s, int x, int y, int w, int h) {
  const StagedUpload r{static_cast<uint16_t>(x & 1023), static_cast<uint16_t>(y & 511), static_cast<uint16_t>(w),
                       static_cast<uint16_t>(h)};
  // Compared after masking, so the same place given as x = 1024 or x = 0 is one entry. A repeated
  // upload keeps its old position in the list.
  for (const StagedUpload& e : s->staged_uploads)
    if (e.x == r.x && e.y == r.y && e.width == r.width && e.height == r.height) return;
  s->staged_uploads.push_back(r);
  auto texels = [&] {
    uint64_t n = 0;
    for (const StagedUpload& e : s->staged_uploads) n += static_cast<uint64_t>(e.width) * e.height;
    return n;
  };
  // Drops the oldest first and keeps at least the newest. Two rectangles of 1024 x 300 make 614400
  // texels, above the limit, so the older one goes.
  while (s->staged_uploads.size() >= 2 && (s->staged_uploads.size() > kMaxStaged || texels() > kMaxStagedTexels))
    s->staged_uploads.erase(s->staged_uploads.begin());
}

}  // namespace

// Reason and count are recorded even when no session exists and the reset itself does nothing.
// Resets made by a direct call to gpu_hd_textures_reset_tracking are not counted here.
void reset_tracking_for(const char* reason) {
  s_reset_reason = reason;
  ++s_reset_count;
  gpu_hd_textures_reset_tracking();
}

const char* reset_reason() { return s_reset_reason; }
uint64_t reset_count() { return s_reset_count; }

}  // namespace hd_front

using namespace hd_front;

extern "C" {

void gpu_hd_textures_set_vram(uint16_t* vram) {
  native_vram = vram;
  if (session) reset_tracking_for("renderer init");
}

// Unlike the function above, this changes the pointer and keeps the tracking.
void gpu_hd_textures_bind_vram(uint16_t* vram) { native_vram = vram; }

void gpu_hd_textures_suppress_dumps(int on) { dumps_suppressed = on != 0; }

void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { gpu_hd_textures_invalidate(x, y, w, h); }

void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0 || !session) return;
  // The size decides, not the position: a rectangle that runs over an edge is passed on with its
  // start masked into VRAM, while one larger than VRAM resets the tracking.
  if (w <= 1024 && h <= 512) {
    hd_texture_pack_invalidate(session->hd_pack.get(), static_cast<uint32_t>(x) & 1023, static_cast<uint32_t>(y) & 511,
                               static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    duck_texture_pack_invalidate(session->duck_pack.get(), static_cast<uint16_t>(x & 1023),
                                 static_cast<uint16_t>(y & 511), static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    return;
  }
  reset_tracking_for("whole-VRAM write");
}

// The pixel argument is not used; the texels are read back from the mirror.
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t*) {
  if (w < 1 || w > 1024 || h < 1 || h > 512 || !session || native_vram == nullptr) return;
  // Nothing tracked before survives a write of this size, so it is a reset rather than an upload.
  if (w == 1024 && h == 512) {
    reset_tracking_for("whole-VRAM upload");
    return;
  }
  std::vector<uint16_t> pixels;
  if (!read_rect(x, y, w, h, &pixels)) {
    // Without the pixels there is no new record, and the old one would describe texels that are
    // already overwritten.
    gpu_hd_textures_reset_tracking();
    return;
  }
  uint32_t crc = 0;
  hd_texture_pack_track_upload(session->hd_pack.get(), static_cast<uint32_t>(x) & 1023, static_cast<uint32_t>(y) & 511,
                               static_cast<uint16_t>(w), static_cast<uint16_t>(h), pixels.data(), pixels.size(), &crc);
  duck_texture_pack_track_upload(session->duck_pack.get(), static_cast<uint16_t>(x & 1023),
                                 static_cast<uint16_t>(y & 511),
                                 static_cast<uint16_t>(w), static_cast<uint16_t>(h), native_vram, kVramWords);
  // Only uploads whose checksum names a texture of the HD pack are remembered for a restage. crc
  // stays 0 unless the tracking call fills it.
  if (session->hd_pack && hd_texture_pack_has_texture(session->hd_pack.get(), crc)) stage(session.get(), x, y, w, h);
}

void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h) {
  if (!session || native_vram == nullptr) return;
  // Drops a copy whose second half did not arrive.
  session->copy_pending = false;
  if (w < 1 || w > 1024 || h < 1 || h > 512) {
    gpu_hd_textures_reset_tracking();
    return;
  }
  // The HD pack is not told of the copy itself: its tracking of the target rectangle is just
  // invalidated.
  hd_texture_pack_invalidate(session->hd_pack.get(), static_cast<uint32_t>(dx) & 1023, static_cast<uint32_t>(dy) & 511,
                             static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  // A result above zero means the pack wants the second half. Otherwise the target is invalidated
  // as for any other write.
  if (duck_texture_pack_begin_copy(session->duck_pack.get(), static_cast<uint16_t>(sx & 1023),
                                   static_cast<uint16_t>(sy & 511), static_cast<uint16_t>(dx & 1023),
                                   static_cast<uint16_t>(dy & 511), static_cast<uint16_t>(w),
                                   static_cast<uint16_t>(h), native_vram, kVramWords) > 0)
    session->copy_pending = true;
  else
    duck_texture_pack_invalidate(session->duck_pack.get(), static_cast<uint16_t>(dx & 1023),
                                 static_cast<uint16_t>(dy & 511), static_cast<uint16_t>(w), static_cast<uint16_t>(h));
}

void gpu_hd_textures_end_copy(void) {
  if (!session || !session->copy_pending) return;
  // Cleared before the call, so a second end without a new begin does nothing.
  session->copy_pending = false;
  if (duck_texture_pack_end_copy(session->duck_pack.get(), native_vram, kVramWords) < 0)
    gpu_hd_textures_reset_tracking();
}

void gpu_hd_textures_restage(void) {
  if (!session) return;
  reset_tracking_for("VRAM restage");
  if (!session->hd_pack || native_vram == nullptr) return;
  // The list survives the reset above. The pack is called directly rather than through stage(),
  // which could change the vector during this loop.
  for (const StagedUpload& r : session->staged_uploads) {
    std::vector<uint16_t> pixels;
    if (!read_rect(r.x, r.y, r.width, r.height, &pixels)) continue;
    const uint32_t crc = hd_texture_crc32_words_le(pixels.data(), pixels.size());
    // The rectangle may have been overwritten since it was staged, so it is tracked again only
    // while its present pixels still match a texture. Entries that fail stay in the list.
    if (hd_texture_pack_has_texture(session->hd_pack.get(), crc))
      hd_texture_pack_track_upload(session->hd_pack.get(), r.x, r.y, r.width, r.height, pixels.data(), pixels.size(),
                                   nullptr);
  }
}

// Gives out a malloc block that the caller then owns, or returns 0 with a null block. There are no
// partial blocks: with an HD pack, both states have to be saved.
int gpu_hd_textures_residency_save(uint8_t** block, size_t* length) {
  if (length != nullptr) *length = 0;
  if (block == nullptr) return 0;
  *block = nullptr;
  if (!session) return 0;
  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
  uint64_t la = 0, lb = 0;
  auto release = [&] {
    std::free(a);
    std::free(b);
  };
  if (session->hd_pack) {
    if (native_vram == nullptr || hd_texture_pack_tracking_state_save(session->hd_pack.get(), &a, &la) == 0) return 0;
    if (session->duck_pack && duck_texture_pack_tracking_state_save(session->duck_pack.get(), &b, &lb) == 0) {
      release();
      return 0;
    }
  } else {
    if (!session->duck_pack || native_vram == nullptr ||
        duck_texture_pack_tracking_state_save(session->duck_pack.get(), &b, &lb) == 0)
      return 0;
  }
  // The header is six 32-bit fields: tag, layout number, VRAM checksum, pack identity and the two
  // lengths. With la = 100 and lb = 40 the block has 164 bytes and the second state starts at 124.
  const uint64_t total = 24 + la + lb;
  if (la > 0xFFFFFFFFull || lb > 0xFFFFFFFFull || total > kMaxResidencyBytes) {
    release();
    return 0;
  }
  auto* out = static_cast<uint8_t*>(std::malloc(total));
  if (out == nullptr) {
    release();
    return 0;
  }
  std::memcpy(out, "PHDR", 4);
  put32(out + 4, 3);
  put32(out + 8, vram_crc());
  put32(out + 12, hd_texture_pack_identity(session->hd_pack.get()));
  put32(out + 16, static_cast<uint32_t>(la));
  put32(out + 20, static_cast<uint32_t>(lb));
  if (la != 0) std::memcpy(out + 24, a, la);
  if (lb != 0) std::memcpy(out + 24 + la, b, lb);
  release();
  *block = out;
  if (length != nullptr) *length = total;
  return 1;
}

int gpu_hd_textures_residency_load(const uint8_t* block, size_t length) {
  if (block == nullptr || length < 24 || !session || native_vram == nullptr) return 0;
  if (std::memcmp(block, "PHDR", 4) != 0 || get32(block + 4) != 3) return 0;
  // The tracking describes exact VRAM contents, so the mirror has to be restored before this call.
  if (get32(block + 8) != vram_crc()) return 0;
  const uint64_t la = get32(block + 16), lb = get32(block + 20);
  // Summed in 64 bits: two large lengths must not wrap to the block size.
  if (24 + la + lb != length) return 0;
  bool first = true;
  // The identity guards the HD part alone. An absent part counts as success, and the other part is
  // loaded even when this one fails, so a result of 0 can still leave it changed.
  if (session->hd_pack && la != 0) {
    first = get32(block + 12) == hd_texture_pack_identity(session->hd_pack.get()) &&
            hd_texture_pack_tracking_state_check(block + 24, la) != 0 &&
            hd_texture_pack_tracking_state_load(session->hd_pack.get(), block + 24, la) != 0;
  }
  if (session->duck_pack && lb != 0) {
    const bool second = duck_texture_pack_tracking_state_load(session->duck_pack.get(), block + 24 + la, lb) != 0;
    return first && second ? 1 : 0;
  }
  return first ? 1 : 0;
}

}  // extern "C"
