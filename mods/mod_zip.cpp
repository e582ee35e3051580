// The archive reader: the end record, the central directory and each
// entry's data, all read from the whole archive held in memory. Every
// offset and size is checked against the archive in 64-bit arithmetic
// before it is used.
#include "mods/mod_packages.h"

#include "support/crc32.h"
#include "mods/mod_text.h"

namespace VelkarionV4 {

namespace {

// Reading takes two steps. One function finds the end record from the back of the archive, walks
// the central directory it points to and fills a list of entries. The other takes one of those
// entries and yields its data, checked against the stored CRC, either as a view straight into the
// archive or through the caller's buffer. The two share no state beyond the archive bytes, which
// must be the same in both calls.
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kEndSearch = 65557;  // the end record plus the longest comment

// Both readers are little-endian and go byte by byte, so p may be unaligned. Neither checks
// bounds: callers test the range first.
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

}  // namespace

// After a false result, entries may hold the records read before the failure.
bool zip_read_directory(const uint8_t* data, size_t size, std::vector<ZipEntry>& entries, std::string* error) {
  entries.clear();
  if (size <= 21) return fail(error, "not a ZIP archive");
  size_t end = size - kEndSize;
  if (u32(data + end) != kEndSignature) {
    const size_t lowest = size > kEndSearch ? size - kEndSearch : 0;
    bool found = false;
    // A comment may follow the end record, so the search goes backwards from one byte earlier. The
    // test compares at before lowering it, so lowest itself is still examined.
    for (size_t at = size - kEndSize; at-- > lowest;) {
      if (u32(data + at) == kEndSignature) {
        end = at;
        found = true;
        break;
      }
    }
    if (!found) return fail(error, "ZIP end record is missing");
  }
  const uint32_t count = u16(data + end + 10);
  const uint64_t dir_size = u32(data + end + 12);
  const uint64_t dir_offset = u32(data + end + 16);
  if (count > kZipMaxEntries || dir_offset + dir_size > size) return fail(error, "ZIP central directory is invalid");
  uint64_t pos = dir_offset;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Testing pos > size first keeps size - pos from wrapping, and 46 bytes must remain before the
    // signature is read.
    if (pos > size || size - pos < kCentralSize || u32(data + pos) != kCentralSignature) {
      return fail(error, "ZIP entry record is invalid");
    }
    const uint8_t* r = data + pos;
    if ((u16(r + 8) & 1) != 0) return fail(error, "encrypted ZIP entries are not supported");
    ZipEntry e;
    e.method = u16(r + 10);
    if (e.method != 0 && e.method != 8) return fail(error, "ZIP compression method is not supported");
    e.crc = u32(r + 16);
    e.compressed_size = u32(r + 20);
    e.uncompressed_size = u32(r + 24);
    const uint64_t name_len = u16(r + 28);
    // Name, extra field and comment follow the fixed part: a 13-byte name with neither of the
    // others puts the next record at pos + 59.
    const uint64_t next = pos + kCentralSize + name_len + u16(r + 30) + u16(r + 32);
    if (next > size) return fail(error, "ZIP entry name is truncated");
    e.local_header_offset = u32(r + 42);
    e.name.assign(reinterpret_cast<const char*>(r + kCentralSize), size_t(name_len));
    // Done before the path check, which therefore sees one kind of separator.
    for (char& c : e.name) {
      if (c == '\\') c = '/';
    }
    e.directory = !e.name.empty() && e.name.back() == '/';
    const std::string checked = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
    if (!safe_archive_name(checked)) return fail(error, "unsafe ZIP path: " + e.name);
    // The declared sizes are summed in 64 bits, so the limit applies before anything is inflated.
    total += e.uncompressed_size;
    if (total > kZipExpandedLimit) return fail(error, "expanded archive exceeds the size limit");
    entries.push_back(std::move(e));
    pos = next;
  }
  for (const ZipEntry& e : entries) {
    if (!e.directory && e.name == "manifest.toml") return true;
  }
  return fail(error, "archive root does not contain manifest.toml");
}

bool zip_entry_bytes(const uint8_t* data, size_t size, const ZipEntry& entry, std::vector<uint8_t>& buffer,
                     const uint8_t** view, size_t* view_size, std::string* error) {
  const uint64_t at = entry.local_header_offset;
  if (at > size || size - at < kLocalSize || u32(data + at) != kLocalSignature) {
    return fail(error, "ZIP local entry is invalid");
  }
  // The local header has its own name and extra lengths, which can differ from the central ones,
  // so the data start must come from these.
  const uint64_t start = at + kLocalSize + u16(data + at + 26) + u16(data + at + 28);
  if (start > size || size - start < entry.compressed_size) return fail(error, "ZIP entry payload is invalid");
  if (entry.method == 0) {
    if (entry.compressed_size != entry.uncompressed_size) {
      return fail(error, "stored ZIP entry has inconsistent size");
    }
    *view = data + start;
    *view_size = entry.compressed_size;
  } else {
    if (!inflate_deflate(data + start, entry.compressed_size, entry.uncompressed_size, buffer) ||
        buffer.size() != entry.uncompressed_size) {
      return fail(error, "cannot inflate ZIP entry: " + entry.name);
    }
    *view = buffer.data();
    *view_size = buffer.size();
  }
  // The view is already set here, so callers must go by the result. It points into data or into
  // buffer and is valid as long as that memory is unchanged.
  if (crc32_compute(*view, *view_size) != entry.crc) return fail(error, "ZIP entry checksum failed: " + entry.name);
  return true;
}

}  // namespace VelkarionV4
