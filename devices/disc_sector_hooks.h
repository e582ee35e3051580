// The disc reader's sector sources beyond the image: the mod runtime's disc
// extents, sector patches and CD-DA tracks, as a record of hooks it
// registers. Every slot may be null, and the reader then serves the image
// alone: no extent, no patch, no mod CD-DA track.
#pragma once

#include <cstdint>

extern "C" {
struct DiscSectorHooks {
  // 1 + the number of mod CD-DA tracks (track 1 stands for the data track); 0 without.
  int32_t (*cdda_track_count)(void);
  // Track 0: end LBA of the last mod track; track 1: 0; track n >= 2: start
  // LBA of mod track n - 2 (0 when out of range).
  uint32_t (*cdda_track_start)(int32_t track);
  // First LBA of the mod disc extent; 0 when there is none.
  uint32_t (*disc_extent_start)(void);
  // The larger of n and the end of the last mod disc extent.
  uint32_t (*disc_sector_count)(uint32_t n);
  // Applies byte patches to sector lba just read (raw 0: 2,048 user bytes;
  // raw 1: 2,352 bytes).
  void (*patch_disc_sector)(int32_t lba, int32_t raw, char* data, int32_t size);
  // 0: no mod track covers lba; 1: the sector was copied to out; 2: the
  // track redirects to disc sector *redirect.
  int32_t (*read_cdda_sector)(uint32_t lba, char* out, uint32_t out_size, int32_t* redirect);
  // 1 when a mod disc extent covers lba and the sector (cooked or raw) was
  // written to out; 0 otherwise.
  int32_t (*read_disc_extent)(uint32_t lba, int32_t raw, void* out, uint32_t out_size);
};

// Copies the hooks in; null clears every slot.
void iso_set_disc_sector_hooks(const DiscSectorHooks* hooks);
}  // extern "C"
