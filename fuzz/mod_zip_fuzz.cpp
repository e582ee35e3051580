// libFuzzer target: the archive reader on arbitrary bytes: the end record
// and central directory, then every entry's data (stored or deflated) with
// its checksum. Nothing is written to disk. Accepted entries must hold
// safe names, and expanded entries exactly their declared size. The first
// input byte also drives the raw DEFLATE decoder alone on the rest.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "mods/mod_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace VelkarionV4;
  if (size > 0 && (data[0] & 1) != 0) {
    // The decoder alone, with a small expected size from the next byte.
    std::vector<uint8_t> out;
    const size_t expected = size > 1 ? size_t(data[1]) * 64 : 0;
    const bool ok = inflate_deflate(data + 1, size - 1, expected, out);
    if (out.size() > expected) std::abort();
    (void)ok;
    return 0;
  }
  std::vector<ZipEntry> entries;
  std::string error;
  if (!zip_read_directory(data, size, entries, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  uint64_t total = 0;
  for (const ZipEntry& e : entries) {
    const std::string name = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
    if (!safe_archive_name(name)) std::abort();
    total += e.uncompressed_size;
    if (e.directory) continue;
    // Keep one run short: skip very large declared entries.
    if (e.uncompressed_size > (1u << 22)) continue;
    std::vector<uint8_t> buffer;
    const uint8_t* view = nullptr;
    size_t view_size = 0;
    if (zip_entry_bytes(data, size, e, buffer, &view, &view_size, &error) && view_size != e.uncompressed_size) {
      std::abort();
    }
  }
  if (total > kZipExpandedLimit || entries.size() > kZipMaxEntries) std::abort();
  return 0;
}
