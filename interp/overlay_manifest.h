// The native overlay cache on disk: folder names, the segment a folder
// implies, and the ".ranges" manifest that lists a library's functions with
// the guest RAM ranges and CRC-32 each was compiled from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The compatibility tags that name the cache folders.
constexpr int kOverlayCodegenVersion = 18;
constexpr uint32_t kOverlayCodegenHash = 0x0BEA7895u;
constexpr const char* kOverlayArchTag = "linux-x64";
constexpr int kOverlayManifestMaxRanges = 16;

// Provenance header kinds.
enum OverlayProvenance : int {
  kOverlayProvenanceNone = 0,
  kOverlayProvenanceHosted = 1,
  kOverlayProvenanceOrphan = 2,
  kOverlayProvenanceOther = -1,  // any other header, or a repeated one
};

// One F line with its R lines.
struct OverlayManifestEntry {
  uint32_t entry;  // guest entry address as written, segment bits included
  uint32_t crc;    // CRC-32 of the ranges, concatenated in R-line order
  int32_t used;    // 1 for every parsed entry
  uint32_t range_start[kOverlayManifestMaxRanges];
  uint32_t range_len[kOverlayManifestMaxRanges];
  int32_t range_count;
};

struct OverlayManifest {
  std::vector<OverlayManifestEntry> entries;
  uint64_t pair_id = 0;
  int has_pair = 0;
  uint32_t segment = 0x80000000u;
  int provenance = kOverlayProvenanceNone;
};

// Parses manifest text; 1 when the manifest is valid. The record is filled
// as far as parsing got either way.
int overlay_manifest_parse(const char* data, size_t size, OverlayManifest* out);
// Reads and parses a manifest file; 0 when it cannot be read or is invalid.
int parse_manifest(const char* path, OverlayManifest* out);
// The structural check of one entry (ranges in KSEG0 RAM, aligned, not
// overlapping, the entry inside one of them).
int man_structurally_valid(const OverlayManifestEntry* e);

// Segment implied by the last folder of a library's path: "seg-kuseg" gives
// 0, "seg-kseg1" 0xA0000000, anything else 0x80000000 (case-insensitive).
uint32_t overlay_segment_of_path(const char* library_path);

// The folder of one compile tier:
// root/game/tier/linux-x64/cg18_0bea7895_gc<config hash>_f0. 0 when the root
// is longer than 511 characters or the result does not fit.
int overlay_cache_tier_dir(const char* root, const char* game_id, const char* tier, uint32_t config_hash,
                           char* out, size_t out_size);
// The expected code-generator folder name ("cg18_0bea7895_gc%08x_f0").
void overlay_cache_tag_name(uint32_t config_hash, char* out, size_t out_size);
