// The "PSXRES01" cache file of a resident pack: writing its header and
// tables, and decoding a file that is never trusted: every size, index and
// digest is checked before the pack is taken.
#include <algorithm>
#include <cstring>

#include "mods/mod_resident_internal.h"
#include "support/sha256.h"

namespace VelkarionV4 {
namespace {

constexpr char kMagic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
// Record sizes in bytes, shared by writer and decoder: a file is five 32-bit values, a derived
// blob seven, a blob 8 + 4 + 4 + 32. The head is 8 + 4 * 4 + 32 + 8 = 64.
constexpr uint64_t kHead = 64, kFileRecord = 20, kDerivedRecord = 28, kBlobRecord = 48, kDigest = 32;

// Assembles little-endian values byte by byte, so neither alignment nor the host's byte order
// matters.
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
  put32(out, uint32_t(v));
  put32(out, uint32_t(v >> 32));
}

}  // namespace

// Sorts file indices by start sector for the binary search in psx_resident_find_lba; starts of
// 500, 24 and 300 give the order 1, 2, 0. Neither result is stored in the cache file, so build and
// decode both call this last.
void resident_index_lba(PSXResidentPack& pack) {
  pack.lba_order.resize(pack.files.size());
  for (uint32_t i = 0; i < pack.lba_order.size(); ++i) pack.lba_order[i] = i;
  std::sort(pack.lba_order.begin(), pack.lba_order.end(),
            [&](uint32_t a, uint32_t b) { return pack.files[a].lba < pack.files[b].lba; });
  pack.modified_files = 0;
  for (const auto& f : pack.files) pack.modified_files += f.stock == 0 ? 1 : 0;
}

// Returns everything in front of the data area; write_cache appends pack.bytes directly behind it.
// The order of the fields must match the offsets read in resident_cache_decode.
std::vector<uint8_t> resident_cache_head(const PSXResidentPack& pack, const uint8_t key[32]) {
  std::vector<uint8_t> out(kMagic, kMagic + 8);
  put32(out, 1);
  put32(out, uint32_t(pack.files.size()));
  put32(out, uint32_t(pack.derived.size()));
  put32(out, uint32_t(pack.blobs.size()));
  out.insert(out.end(), key, key + 32);
  put64(out, pack.bytes.size());
  for (const auto& f : pack.files) {
    for (uint32_t v : {f.lba, f.size, f.stored, f.stock, f.blob}) put32(out, v);
  }
  for (const auto& d : pack.derived) {
    put32(out, d.file);
    put32(out, uint32_t(d.kind));
    for (uint32_t m : d.meta) put32(out, m);
    put32(out, d.blob);
  }
  for (const auto& b : pack.blobs) {
    put64(out, b.offset);
    put32(out, b.size);
    // Filler that puts the digest at offset 16 and brings the record to 48 bytes; the decoder
    // skips it.
    put32(out, 0);
    out.insert(out.end(), b.sha256, b.sha256 + 32);
  }
  uint8_t digest[32];
  // Covers header and tables, the key included; the data area is covered by the digest in each
  // blob record.
  psx_sha256_compute(out.data(), out.size(), digest);
  out.insert(out.end(), digest, digest + 32);
  return out;
}

bool resident_cache_decode(std::vector<uint8_t>&& file, uint32_t file_count, const uint8_t key[32],
                           PSXResidentPack& pack) {
  const uint64_t total = file.size();
  if (total < kHead || total > kResidentMaxBytes) return false;
  const uint8_t* p = file.data();
  if (std::memcmp(p, kMagic, 8) != 0 || get32(p + 8) != 1 || get32(p + 12) != file_count) return false;
  if (std::memcmp(p + 24, key, 32) != 0) return false;
  const uint64_t files = get32(p + 12), derived = get32(p + 16), blobs = get32(p + 20), data = get64(p + 56);
  // Every term is bounded by the file size before the sum is formed, so no
  // sum can wrap.
  if (data > total) return false;
  // The counts come from 32-bit fields, so these products and their sum fit easily in 64 bits.
  const uint64_t tables = kFileRecord * files + kDerivedRecord * derived + kBlobRecord * blobs;
  // The sizes must add up exactly: one file, one blob and 2048 data bytes make 64 + 68 + 32 + 2048
  // = 2212. This also bounds the table allocations below by the real file size.
  if (tables > total || kHead + tables + kDigest + data != total) return false;
  const uint64_t table_end = kHead + tables;
  uint8_t digest[32];
  psx_sha256_compute(p, size_t(table_end), digest);
  if (std::memcmp(digest, p + table_end, 32) != 0) return false;

  // Filled separately and moved at the end, so a failed check leaves the caller's pack untouched.
  PSXResidentPack out;
  const uint8_t* q = p + kHead;
  out.files.resize(files);
  for (auto& f : out.files) {
    f = {get32(q), get32(q + 4), get32(q + 8), get32(q + 12), get32(q + 16)};
    q += kFileRecord;
  }
  out.derived.resize(derived);
  for (auto& d : out.derived) {
    d.file = get32(q);
    d.kind = int32_t(get32(q + 4));
    for (int i = 0; i < 4; ++i) d.meta[i] = get32(q + 8 + 4 * i);
    d.blob = get32(q + 24);
    q += kDerivedRecord;
  }
  out.blobs.resize(blobs);
  for (auto& b : out.blobs) {
    b.offset = get64(q);
    b.size = get32(q + 8);
    std::memcpy(b.sha256, q + 16, 32);
    q += kBlobRecord;
  }
  for (const auto& b : out.blobs) {
    // Subtracting instead of adding offset and size avoids a wrap for huge offsets.
    if (b.offset > data || b.size > data - b.offset) return false;
  }
  for (const auto& f : out.files) {
    // Stored bytes are whole sectors with less than one sector of slack: a size of 5000 needs
    // 6144, while 8192 is refused. Testing stored against size first keeps the subtraction from
    // wrapping.
    if (f.blob >= blobs || out.blobs[f.blob].size != f.stored || f.stored % 2048 != 0 || f.stored < f.size ||
        f.stored - f.size > 2047) {
      return false;
    }
  }
  // The accessors index blobs without checking, so a bad index has to be stopped here.
  for (const auto& d : out.derived) {
    if (d.blob >= blobs || d.file >= files) return false;
  }
  const uint64_t data_start = table_end + kDigest;
  for (const auto& b : out.blobs) {
    psx_sha256_compute(p + data_start + b.offset, b.size, digest);
    if (std::memcmp(digest, b.sha256, 32) != 0) return false;
  }
  // Blob offsets count from the start of the data area. Shifting it to the front of the buffer
  // makes them valid for out.bytes without a second large buffer.
  file.erase(file.begin(), file.begin() + std::ptrdiff_t(data_start));
  out.bytes = std::move(file);
  resident_index_lba(out);
  pack = std::move(out);
  return true;
}

}  // namespace VelkarionV4
