// Disc-side services for plugins: their resources' bytes, extra data
// sectors appended after the image and a replacement table of CD-DA tracks
// (both only while activation callbacks run).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One added audio track: from resource bytes (offset, sectors) or from an
// audio track of the disc itself (source_track, 1-based).
struct PSXModCddaTrack {
  const char* resource;
  uint64_t offset;
  uint32_t sectors;
  uint32_t source_track;
};
static_assert(sizeof(PSXModCddaTrack) == 24);

// The running plugin's resource bytes of that name.
int psx_mod_current_resource_bytes(const char* name, const uint8_t** data, size_t* size);
// Appends sectors Mode 2 payloads (2336 bytes each) from the resource at
// offset after the image or the previous extent; *lba gets the first LBA.
int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t sectors, uint32_t* lba);
// Appends count tracks, all or none; lbas and sector_counts get count
// entries each.
int psx_mod_append_cdda_tracks(const PSXModCddaTrack* tracks, uint32_t count, uint32_t* lbas,
                               uint32_t* sector_counts);

}  // extern "C"

// Files of the disc as the plan changes it: every sector passes the plan's
// writes and overlays (no extents, no added audio). Paths are ISO 9660
// paths, separated by "/" or "\", compared case-insensitively, without the
// ";1" version suffix.
extern "C" {
// With a null buffer (size 0) stores the file size; else reads the whole
// file into a buffer at least that large.
int psx_mod_read_disc_file(const char* path, void* buffer, uint32_t buffer_size, uint32_t* size);
// First LBA and byte size of a file.
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size);
}

#include <string>
#include <vector>

namespace VelkarionV4 {
// Reads a whole file as complete 2048-byte sectors (the tail of the last
// one included). False with "<path>: <reason>" in *error.
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t max_size, std::vector<uint8_t>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error);
}  // namespace VelkarionV4
