// "Hashes.ini"-layout tracking blob "HDT1": the tracked uploads with their
// live fragments, saved beside savestates and carried over on reload.
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "enhance/hd_texture_pack_internal.h"

using namespace hd_pack;

namespace {

// The header is the 4-byte tag, version (4), next id (8), upload count (4) and a zero word (4). An
// upload record is id (8), CRC (4), width and height (2 each) and fragment count (4); a fragment
// is six 16-bit values. Save and parse both rely on these sizes.
constexpr uint64_t kHeaderBytes = 24;
constexpr uint64_t kUploadBytes = 20;
constexpr uint64_t kFragmentBytes = 12;
constexpr uint64_t kMaxBlobBytes = 8u << 20;
constexpr uint32_t kMaxUploads = 8192;
constexpr uint64_t kMaxFragments = 0x40000;

// Writes by shifting, low byte first, so blobs are the same on any host; the wider writers build
// on this one.
void append_u16_le(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void append_u32(std::vector<uint8_t>* out, uint32_t v) {
  append_u16_le(out, static_cast<uint16_t>(v));
  append_u16_le(out, static_cast<uint16_t>(v >> 16));
}
void append_u64(std::vector<uint8_t>* out, uint64_t v) {
  append_u32(out, static_cast<uint32_t>(v));
  append_u32(out, static_cast<uint32_t>(v >> 32));
}

// Assembles values from single bytes, so p needs no alignment. The caller must have checked that
// the bytes exist.
uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p) { return rd16(p) | (static_cast<uint32_t>(rd16(p + 2)) << 16); }
uint64_t rd64(const uint8_t* p) { return rd32(p) | (static_cast<uint64_t>(rd32(p + 4)) << 32); }

// A fragment lies inside VRAM and inside its upload.
bool fragment_fits(const Fragment& f, uint32_t width, uint32_t height) {
  // The minimum size of 1 also protects Occupancy::mark, which computes f.x + f.w - 1, and the
  // VRAM limits keep its row and word indexes inside the bitmap.
  return f.x <= 1023 && f.y <= 511 && f.w >= 1 && f.x + f.w <= kVramWidth && f.h >= 1 &&
         f.y + f.h <= kVramHeight && f.src_x < width && f.src_x + f.w <= width && f.src_y < height &&
         f.src_y + f.h <= height;
}

// Which VRAM pixels the fragments of one upload cover, one bit per pixel, so
// that the no-overlap rule costs the area of each fragment instead of a
// comparison with every earlier fragment (a record may hold 262,144).
class Occupancy {
 public:
  // Marks the fragment; false when it covers a pixel already marked.
  bool mark(const Fragment& f) {
    // The 64 KiB bitmap (16 words by 512 rows) is allocated on first use, so a blob of
    // single-fragment uploads never needs it.
    if (bits_.empty()) bits_.assign(kWords * kVramHeight, 0);
    const uint32_t first = f.x / 64, last = (f.x + f.w - 1) / 64;
    for (uint32_t y = f.y; y < f.y + f.h; ++y) {
      uint64_t* row = bits_.data() + y * kWords;
      for (uint32_t wi = first; wi <= last; ++wi) {
        // Bits lo to hi of this word belong to the fragment. For x 60 and w 10, word 0 takes bits
        // 60 to 63 and word 1 takes bits 0 to 5, mask 0x3F.
        const uint32_t lo = wi == first ? f.x % 64 : 0;
        const uint32_t hi = wi == last ? (f.x + f.w - 1) % 64 : 63;
        // A hi of 63 is handled apart because shifting a 64-bit value by 64 is undefined.
        const uint64_t mask = (hi == 63 ? ~uint64_t(0) : ((uint64_t(1) << (hi + 1)) - 1)) & (~uint64_t(0) << lo);
        // Returning here leaves earlier words marked and the row span not updated, so the object
        // must not be used again after a false result; the parser gives up at once.
        if ((row[wi] & mask) != 0) return false;
        row[wi] |= mask;
      }
    }
    if (f.y < y0_) y0_ = f.y;
    if (f.y + f.h > y1_) y1_ = f.y + f.h;
    return true;
  }
  // Clears the rows marked since the last clear.
  void clear() {
    // Clearing just the touched rows keeps many small uploads cheap. The empty span (512, 0) fails
    // this test, so nothing is touched before the bitmap exists.
    if (y0_ < y1_) std::memset(bits_.data() + y0_ * kWords, 0, (y1_ - y0_) * kWords * sizeof(uint64_t));
    y0_ = kVramHeight;
    y1_ = 0;
  }

 private:
  static constexpr uint32_t kWords = kVramWidth / 64;
  std::vector<uint64_t> bits_;
  uint32_t y0_ = kVramHeight, y1_ = 0;
};

// Checks the whole blob and writes the two outputs only on success, so a rejected blob leaves the
// caller's values as they were.
bool parse_tracking_state(const uint8_t* blob, uint64_t size, uint64_t* next_id, std::vector<Upload>* uploads) {
  if (blob == nullptr || size < kHeaderBytes || size > kMaxBlobBytes) return false;
  if (std::memcmp(blob, "HDT1", 4) != 0 || rd32(blob + 4) != 1) return false;
  const uint64_t next = rd64(blob + 8);
  const uint32_t count = rd32(blob + 16);
  if (next == 0 || rd32(blob + 20) != 0 || count > kMaxUploads) return false;
  uint64_t pos = kHeaderBytes, fragments_total = 0, largest = 0;
  std::unordered_set<uint64_t> ids;
  Occupancy covered;
  std::vector<Upload> out;
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // pos never exceeds size, so the unsigned subtraction cannot wrap.
    if (size - pos < kUploadBytes) return false;
    Upload u;
    u.id = rd64(blob + pos);
    u.crc = rd32(blob + pos + 8);
    u.width = rd16(blob + pos + 12);
    u.height = rd16(blob + pos + 14);
    const uint32_t nfrag = rd32(blob + pos + 16);
    pos += kUploadBytes;
    if (u.id == 0 || u.width < 1 || u.width > kVramWidth || u.height < 1 || u.height > kVramHeight || nfrag < 1)
      return false;
    fragments_total += nfrag;
    if (fragments_total > kMaxFragments) return false;
    // Runs before reserve, so a fragment count larger than the remaining bytes can hold is refused
    // without allocating for it.
    if ((size - pos) / kFragmentBytes < nfrag) return false;
    u.fragments.reserve(nfrag);
    covered.clear();
    for (uint32_t k = 0; k < nfrag; ++k) {
      const uint8_t* p = blob + pos;
      const Fragment f{rd16(p), rd16(p + 2), rd16(p + 4), rd16(p + 6), rd16(p + 8), rd16(p + 10)};
      pos += kFragmentBytes;
      if (!fragment_fits(f, u.width, u.height)) return false;
      // The fragments of one upload may not overlap; a lone one cannot.
      if (nfrag > 1 && !covered.mark(f)) return false;
      u.fragments.push_back(f);
    }
    u.bounds = fragments_bounds(u.fragments);
    // Ids must be unique because the pack finds uploads by id.
    if (!ids.insert(u.id).second) return false;
    if (u.id > largest) largest = u.id;
    out.push_back(std::move(u));
  }
  // Trailing bytes are refused, and the next id must be above every stored one so that new uploads
  // cannot reuse an id. With no uploads, largest is 0 and any nonzero next passes.
  if (pos != size || largest >= next) return false;
  *next_id = next;
  *uploads = std::move(out);
  return true;
}

}  // namespace

extern "C" {

int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, uint8_t** blob, uint64_t* size) {
  if (blob == nullptr || size == nullptr) return 0;
  *blob = nullptr;
  *size = 0;
  try {
    // A null pack saves as a valid empty state: 24 bytes, next id 1, no uploads.
    const uint64_t next = pack != nullptr ? pack->next_upload_id : 1;
    static const std::vector<Upload> none;
    const std::vector<Upload>& uploads = pack != nullptr ? pack->uploads : none;
    if (next == 0 || uploads.size() > kMaxUploads) return 0;
    uint64_t total = kHeaderBytes, fragments = 0;
    for (const Upload& u : uploads) {
      // Everything is checked before the first byte is written. These limits also make the 16-bit
      // casts below lossless, since no coordinate or size exceeds 1024.
      if (u.id == 0 || u.id >= next || u.width < 1 || u.width > kVramWidth || u.height < 1 ||
          u.height > kVramHeight || u.fragments.empty())
        return 0;
      fragments += u.fragments.size();
      if (fragments > kMaxFragments) return 0;
      for (const Fragment& f : u.fragments)
        if (!fragment_fits(f, u.width, u.height)) return 0;
      total += kUploadBytes + kFragmentBytes * u.fragments.size();
    }
    if (total > kMaxBlobBytes) return 0;
    std::vector<uint8_t> bytes;
    bytes.reserve(total);
    bytes.insert(bytes.end(), {'H', 'D', 'T', '1'});
    // Two 16-bit writes form one 32-bit field that the parser reads with rd32, here version 1. The
    // upload count below is written the same way and fits 16 bits because it is at most 8192.
    append_u16_le(&bytes, 1);
    append_u16_le(&bytes, 0);
    append_u64(&bytes, next);
    append_u16_le(&bytes, static_cast<uint16_t>(uploads.size()));
    append_u16_le(&bytes, 0);
    append_u32(&bytes, 0);
    for (const Upload& u : uploads) {
      append_u64(&bytes, u.id);
      append_u32(&bytes, u.crc);
      append_u16_le(&bytes, u.width);
      append_u16_le(&bytes, u.height);
      append_u32(&bytes, static_cast<uint32_t>(u.fragments.size()));
      for (const Fragment& f : u.fragments) {
        append_u16_le(&bytes, static_cast<uint16_t>(f.x));
        append_u16_le(&bytes, static_cast<uint16_t>(f.y));
        append_u16_le(&bytes, static_cast<uint16_t>(f.w));
        append_u16_le(&bytes, static_cast<uint16_t>(f.h));
        append_u16_le(&bytes, static_cast<uint16_t>(f.src_x));
        append_u16_le(&bytes, static_cast<uint16_t>(f.src_y));
      }
    }
    // The buffer comes from malloc, so the caller owns it and must release it with free. The
    // outputs are set after the copy, so a failure leaves them null and 0.
    auto* out = static_cast<uint8_t*>(std::malloc(bytes.size()));
    if (out == nullptr) return 0;
    std::memcpy(out, bytes.data(), bytes.size());
    *blob = out;
    *size = bytes.size();
    return 1;
  } catch (...) {
    return 0;
  }
}

int hd_texture_pack_tracking_state_check(const uint8_t* blob, uint64_t size) {
  try {
    uint64_t next = 0;
    std::vector<Upload> uploads;
    return parse_tracking_state(blob, size, &next, &uploads) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const uint8_t* blob, uint64_t size) {
  try {
    uint64_t next = 0;
    std::vector<Upload> uploads;
    // Parsing into locals first means a refused blob leaves the pack's tracking untouched.
    if (!parse_tracking_state(blob, size, &next, &uploads)) return 0;
    // With a null pack this acts as a check of the blob alone.
    if (pack == nullptr) return 1;
    pack->next_upload_id = next;
    pack->uploads = std::move(uploads);
    // Replacing the vector invalidates the Upload pointers held in upload_by_id, so the index must
    // be rebuilt before any further matching.
    upload_index_rebuild(pack);
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
