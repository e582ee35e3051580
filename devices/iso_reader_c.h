// Plain C interface of the disc image reader used by the CD-ROM controller.
// The handle is an opaque reader object; every read passes through the mod
// runtime's disc hooks. A null handle gives 0 unless noted.
#pragma once

#include <cstdint>

extern "C" {

// A reader opened on path, or null when the image cannot be opened. What the
// reader tolerated (a partial last sector) is printed on stderr.
void* iso_open(const char* path);
// Why the last iso_open that returned null failed ("" after one that
// succeeded); valid until the next iso_open.
const char* iso_last_open_error(void);
void iso_close(void* handle);
// 1 with the 2,048 user-data bytes of lba in out; 0 unless out_size >= 2,048.
int32_t iso_read_sector(void* handle, int32_t lba, char* out, int32_t out_size);
// 1 with the whole 2,352-byte sector; 0 unless out_size >= 2,352.
int32_t iso_read_raw_sector(void* handle, int32_t lba, char* out, int32_t out_size);
uint32_t iso_sector_count(void* handle);
// Tracks of the image, plus a mod-appended data track; 1 for a null handle.
int32_t iso_track_count(void* handle);
uint32_t iso_track_start_lba(void* handle, int32_t track);
uint32_t iso_track_pregap_lba(void* handle, int32_t track);
bool iso_track_is_audio(void* handle, int32_t track);
// The track view with mod CD-DA tracks in place of the disc's own.
int32_t iso_cdda_track_count(void* handle);
uint32_t iso_cdda_track_start_lba(void* handle, int32_t track);
uint32_t iso_cdda_track_pregap_lba(void* handle, int32_t track);
bool iso_cdda_track_is_audio(void* handle, int32_t track);
uint32_t iso_cdda_sector_count(void* handle);
int32_t iso_read_cdda_sector(void* handle, int32_t lba, char* out, int32_t out_size);

}  // extern "C"
