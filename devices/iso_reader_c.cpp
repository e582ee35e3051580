/*
 * Puts a C interface over PS1::ISOReader, with the reader passed around as an untyped handle that
 * iso_open creates and iso_close deletes. Sector reads and track queries consult one file-wide
 * hook table, s_hooks, before or after the reader, so registered hooks affect every open handle
 * alike. Data reads try the hook extent, then the image, then let a hook patch the bytes. The
 * iso_cdda_* functions switch to the hooks' own track table while it reports a nonzero track
 * count, and otherwise fall back to the plain track functions.
 */
#include "devices/iso_reader_c.h"

#include <cstdio>
#include <new>
#include <string>

#include "devices/disc_sector_hooks.h"
#include "devices/iso_reader.h"

namespace {

// The cast is unchecked: the handle must come from iso_open and not yet be closed. Callers that
// dereference the result test for null first.
PS1::ISOReader* reader(void* h) { return static_cast<PS1::ISOReader*>(h); }

// The registered sector sources; each answers as for a plain image without one.
DiscSectorHooks s_hooks = {};

// With no hook set, each wrapper returns a neutral value: 0 means no tracks, no extent or not
// handled, and the sector count comes back unchanged.
int32_t hook_cdda_track_count() { return s_hooks.cdda_track_count ? s_hooks.cdda_track_count() : 0; }
uint32_t hook_cdda_track_start(int32_t track) {
  return s_hooks.cdda_track_start ? s_hooks.cdda_track_start(track) : 0;
}
uint32_t hook_disc_extent_start() { return s_hooks.disc_extent_start ? s_hooks.disc_extent_start() : 0; }
uint32_t hook_disc_sector_count(uint32_t n) { return s_hooks.disc_sector_count ? s_hooks.disc_sector_count(n) : n; }
void hook_patch_disc_sector(int32_t lba, int32_t raw, char* data, int32_t size) {
  if (s_hooks.patch_disc_sector) s_hooks.patch_disc_sector(lba, raw, data, size);
}
int32_t hook_read_cdda_sector(uint32_t lba, char* out, uint32_t out_size, int32_t* redirect) {
  return s_hooks.read_cdda_sector ? s_hooks.read_cdda_sector(lba, out, out_size, redirect) : 0;
}
int32_t hook_read_disc_extent(uint32_t lba, int32_t raw, void* out, uint32_t out_size) {
  return s_hooks.read_disc_extent ? s_hooks.read_disc_extent(lba, raw, out, out_size) : 0;
}

// A track's start or pregap LBA; a mod's disc extent answers as the track
// after the image's last one.
uint32_t track_lba(void* handle, int32_t track, uint32_t (PS1::ISOReader::*lba)(int32_t) const) {
  if (!handle) return 0;
  PS1::ISOReader* r = reader(handle);
  const uint32_t extent = hook_disc_extent_start();
  // With a 3-track image and an extent at LBA 200000, track 4 gives 200000 for both start and
  // pregap, so the added track has no pregap.
  if (extent != 0 && track == r->TrackCount() + 1) return extent;
  return (r->*lba)(track);
}

bool mod_cdda() { return hook_cdda_track_count() != 0; }

// The reason of the last failed iso_open, for start-up's mount message.
std::string s_last_open_error;

}  // namespace

extern "C" {

void* iso_open(const char* path) {
  // Cleared before any early return, so a null path or a failed allocation leaves an empty reason,
  // not one from an earlier call.
  s_last_open_error.clear();
  if (!path) return nullptr;
  auto* r = new (std::nothrow) PS1::ISOReader();
  if (!r) return nullptr;
  if (!r->Open(path)) {
    // Copied before the delete, because OpenError returns a reference into the reader.
    s_last_open_error = r->OpenError();
    delete r;
    return nullptr;
  }
  for (const std::string& w : r->Warnings()) std::fprintf(stderr, "velkarion: disc image: %s\n", w.c_str());
  return r;
}

const char* iso_last_open_error(void) { return s_last_open_error.c_str(); }

// The table is copied, so the caller's struct need not outlive the call; null removes all hooks.
void iso_set_disc_sector_hooks(const DiscSectorHooks* hooks) { s_hooks = hooks != nullptr ? *hooks : DiscSectorHooks{}; }

void iso_close(void* handle) { delete reader(handle); }

int32_t iso_read_sector(void* handle, int32_t lba, char* out, int32_t out_size) {
  if (!handle || !out || out_size < 2048) return 0;
  // The image is read only when the extent hook returns 0. Sectors from either source then reach
  // the patch hook, while a failed read returns before it.
  if (!hook_read_disc_extent(uint32_t(lba), 0, out, uint32_t(out_size)) &&
      !reader(handle)->ReadSector(uint32_t(lba), reinterpret_cast<uint8_t*>(out)))
    return 0;
  hook_patch_disc_sector(lba, 0, out, 2048);
  return 1;
}

int32_t iso_read_raw_sector(void* handle, int32_t lba, char* out, int32_t out_size) {
  if (!handle || !out || out_size < 2352) return 0;
  if (!hook_read_disc_extent(uint32_t(lba), 1, out, uint32_t(out_size)) &&
      !reader(handle)->ReadRawSector(uint32_t(lba), reinterpret_cast<uint8_t*>(out)))
    return 0;
  hook_patch_disc_sector(lba, 1, out, 2352);
  return 1;
}

uint32_t iso_sector_count(void* handle) {
  if (!handle) return 0;
  return hook_disc_sector_count(reader(handle)->GetSectorCount());
}

int32_t iso_track_count(void* handle) {
  if (!handle) return 1;
  return reader(handle)->TrackCount() + (hook_disc_extent_start() != 0 ? 1 : 0);
}

uint32_t iso_track_start_lba(void* handle, int32_t track) {
  return track_lba(handle, track, &PS1::ISOReader::TrackStartLBA);
}

uint32_t iso_track_pregap_lba(void* handle, int32_t track) {
  return track_lba(handle, track, &PS1::ISOReader::TrackPregapLBA);
}

bool iso_track_is_audio(void* handle, int32_t track) {
  return handle ? reader(handle)->TrackIsAudio(track) : false;
}

int32_t iso_cdda_track_count(void* handle) {
  if (mod_cdda()) return hook_cdda_track_count();
  return iso_track_count(handle);
}

uint32_t iso_cdda_track_start_lba(void* handle, int32_t track) {
  if (mod_cdda()) return handle ? hook_cdda_track_start(track) : 0;
  return iso_track_start_lba(handle, track);
}

uint32_t iso_cdda_track_pregap_lba(void* handle, int32_t track) {
  if (mod_cdda()) return handle ? hook_cdda_track_start(track) : 0;
  return iso_track_pregap_lba(handle, track);
}

bool iso_cdda_track_is_audio(void* handle, int32_t track) {
  // Track 1 never counts as audio here: a hook count of 5 makes tracks 2 to 5 audio.
  if (mod_cdda()) return handle ? (track >= 2 && track <= hook_cdda_track_count()) : false;
  return iso_track_is_audio(handle, track);
}

uint32_t iso_cdda_sector_count(void* handle) {
  // Track 0 asks the start hook for the value used as the sector count.
  if (mod_cdda()) return handle ? hook_cdda_track_start(0) : 0;
  return iso_sector_count(handle);
}

int32_t iso_read_cdda_sector(void* handle, int32_t lba, char* out, int32_t out_size) {
  if (!handle || !out || out_size < 2352) return 0;
  if (mod_cdda()) {
    int32_t redirect = 0;
    const int32_t r = hook_read_cdda_sector(uint32_t(lba), out, uint32_t(out_size), &redirect);
    if (r == 1) return 1;
    // Result 2 reads the image sector at redirect directly, bypassing the extent and patch hooks.
    // Any result other than 1 or 2 fails without trying lba on the image.
    if (r == 2) return reader(handle)->ReadRawSector(uint32_t(redirect), reinterpret_cast<uint8_t*>(out)) ? 1 : 0;
    return 0;
  }
  return iso_read_raw_sector(handle, lba, out, out_size);
}

}  // extern "C"
