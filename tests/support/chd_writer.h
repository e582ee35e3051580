// Test-only CHD v5 writer for CD images: the header, CD track metadata, a
// compressed hunk map and hunks compressed with the CD codecs. It exists
// to make fixtures for the reader and reports where it put everything so
// tests can damage chosen parts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace chd_writer {

using Bytes = std::vector<uint8_t>;

struct Track {
  std::string type = "MODE2_RAW";   // the TYPE word of the track metadata
  Bytes sectors;                     // 2,352 bytes per sector; audio little-endian as in a .bin
  uint32_t pregap = 0;               // PREGAP field
  std::string pgtype = "MODE2_RAW";  // PGTYPE field; starting with V: pregap stored in sectors
  bool old_tag = false;              // write the older four-field CHTR entry
};

struct Options {
  std::vector<uint32_t> codecs;      // up to four; default cdlz, cdzl, cdfl
  uint32_t frames_per_hunk = 8;
  bool self_refs = true;             // identical hunks refer to the first copy
  bool allow_uncompressed = true;    // hunks that do not shrink are stored as they are
  bool store_only = false;           // every hunk stored uncompressed
};

struct Layout {
  uint32_t hunkbytes = 0;
  uint32_t hunkcount = 0;
  uint64_t meta_offset = 0;
  uint64_t map_offset = 0;
  std::vector<uint8_t> hunk_type;    // 0-3 codec slot, 4 uncompressed, 5 copy of an earlier hunk
  std::vector<uint64_t> hunk_offset; // file offset of stored data (or the referenced hunk)
  std::vector<uint32_t> hunk_length;
};

Bytes build(const std::vector<Track>& tracks, const Options& options = {}, Layout* layout = nullptr);

}  // namespace chd_writer
