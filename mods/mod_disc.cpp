// The disc as the committed plan changes it: sector patches (guarded writes
// and overlays) applied to every sector read, extra data sectors appended
// after the image, and added CD-DA tracks that replace the image's audio
// view. The disc reader's facade calls the sector services on every read;
// nothing is visible until start-up enables the disc patches.
#include "mods/mod_disc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devices/iso_reader.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace VelkarionV4 {
namespace {

constexpr uint32_t kRaw = 2352;
constexpr uint32_t kUser = 2048;
// A raw sector without its 12 sync and 4 header bytes: 2352 - 16.
constexpr uint32_t kPayload = 2336;
constexpr uint32_t kExtentLimit = 449850;  // one past 99:59:74
// One less than the extent limit, because the lead-out starts right after the last audio track and
// its own address must still fit in 99:59:74.
constexpr uint32_t kAudioLimit = 449849;
// Together with data track 1 this makes 99, the highest track number on a CD.
constexpr size_t kMaxAudioTracks = 98;

// Holds for 0 to 99: 42 gives 0x42.
uint8_t bcd(uint32_t v) { return uint8_t(((v / 10) << 4) | (v % 10)); }

// The writes' guard pass then apply pass for one level; false when a guard
// failed (the disc view is then switched off).
bool patch_writes(RuntimeMods& s, const std::vector<uint32_t>& list, ModPatchTarget target, uint32_t lba,
                  uint8_t* data, uint32_t length) {
  // Write addresses are byte offsets into an image made of sectors of this length. For LBA 20 and
  // 2048-byte sectors the range is 40960 up to, not including, 43008.
  const uint64_t start = uint64_t(lba) * length, end = start + length;
  auto covered = [&](const ModResolution::Write& w) {
    return w.target == target && start <= w.address && w.address + w.expected.size() <= end;
  };
  // Every guard is checked before any byte changes. A failed guard thus leaves the sector without
  // part of this level's writes, and no guard sees bytes that another write in the list has just
  // replaced.
  for (const uint32_t i : list) {
    const auto& w = s.plan.writes[i];
    if (!covered(w)) continue;
    const uint64_t at = w.address - start;
    if (std::memcmp(data + at, w.expected.data(), w.expected.size()) != 0) {
      std::fprintf(stderr,
                   "velkarion: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc overlay "
                   "disabled)\n",
                   s.plan.fingerprint.c_str(), lba, size_t(at));
      // The flag covers the whole disc, so later sectors are left unpatched too.
      s.disc_overlay_disabled = true;
      return false;
    }
  }
  for (const uint32_t i : list) {
    const auto& w = s.plan.writes[i];
    if (!covered(w)) continue;
    const uint64_t at = w.address - start;
    if (w.fields.empty()) {
      std::memcpy(data + at, w.replacement.data(), w.replacement.size());
      continue;
    }
    for (const auto& f : w.fields) {
      if (at + f.offset + f.bytes.size() > length) continue;  // the reader keeps fields inside the guard
      std::memcpy(data + at + f.offset, f.bytes.data(), f.bytes.size());
    }
  }
  return true;
}

void patch_overlays(const RuntimeMods& s, const std::vector<uint32_t>& list, uint32_t lba, uint8_t* data,
                    uint32_t length) {
  const uint64_t start = uint64_t(lba) * length, end = start + length;
  for (const uint32_t j : list) {
    const auto& o = s.plan.overlays[j];
    // Clips the overlay to this sector. A 4000-byte overlay at 3000 meets LBA 1 (2048 to 4096)
    // from 3000 to 4096, so 1096 bytes go to data + 952; LBA 2 continues from payload byte 1096.
    // Where overlays overlap, the later one in the list wins.
    const uint64_t from = std::max<uint64_t>(o.offset, start);
    const uint64_t to = std::min<uint64_t>(o.offset + o.payload.size(), end);
    if (from >= to) continue;
    std::memcpy(data + (from - start), o.payload.data() + (from - o.offset), size_t(to - from));
  }
}

const std::vector<uint32_t>* find(const std::map<uint32_t, std::vector<uint32_t>>& index, uint32_t lba) {
  const auto it = index.find(lba);
  return it == index.end() ? nullptr : &it->second;
}

bool resource_bytes(const char* name, const uint8_t** data, size_t* size) {
  // Outputs are cleared first, so a failed lookup leaves no old pointer behind.
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  if (name == nullptr || name[0] == '\0' || data == nullptr || size == nullptr) return false;
  const RuntimeMods& s = runtime_mods();
  // Resources are looked up for the plugin in the call context, so outside such a call there is
  // nothing to find. The result points into the plan's own bytes, with no copy made.
  const ModResolution::Plugin* p = s.call_context.plugin;
  if (!s.initialized || !s.plan.ok || p == nullptr) return false;
  for (const auto& r : s.plan.resources) {
    if (r.package_id != p->package_id || r.feature_id != p->feature_id || r.resource_id != name) continue;
    if (r.bytes == nullptr) continue;
    *data = r.bytes->data();
    *size = r.bytes->size();
    return true;
  }
  return false;
}

bool append_audio_track(RuntimeMods& s, uint32_t sectors, uint32_t source_lba, const uint8_t* pcm, uint32_t* lba) {
  *lba = 0;
  if (sectors == 0 || !s.activation_window || s.audio_tracks.size() >= kMaxAudioTracks) return false;
  // Tracks lie back to back: the first starts at 150, and if it has 300 sectors the next starts at
  // 450. The pcm pointer is stored as it is, so its bytes must outlive the table.
  const uint32_t start = s.audio_tracks.empty() ? 150 : s.audio_tracks.back().lba + s.audio_tracks.back().sectors;
  if (uint64_t(start) + sectors > kAudioLimit) return false;
  s.audio_tracks.push_back({start, sectors, source_lba, pcm});
  *lba = start;
  return true;
}

bool append_one_track(RuntimeMods& s, const PSXModCddaTrack& t, uint32_t* lba, uint32_t* sectors) {
  // The two sources exclude each other: a resource track needs sectors and no source_track, a disc
  // track needs source_track and neither offset nor sectors.
  if (t.resource != nullptr) {
    if (t.source_track != 0 || t.sectors == 0) return false;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!resource_bytes(t.resource, &data, &size)) return false;
    // Testing offset first keeps size - t.offset from wrapping, and the 64-bit product cannot
    // overflow.
    if (t.offset > size || uint64_t(t.sectors) * kRaw > size - t.offset) return false;
    if (!append_audio_track(s, t.sectors, 0, data + t.offset, lba)) return false;
    *sectors = t.sectors;
    return true;
  }
  if (t.offset != 0 || t.sectors != 0 || t.source_track == 0) return false;
  PS1::ISOReader reader;
  const std::filesystem::path disc = effective_disc_image();
  if (disc.empty() || !reader.Open(disc.string())) return false;
  // Clamped before the cast, so a huge number cannot turn negative and slip past the upper bound
  // test.
  const int32_t track = int32_t(std::min<uint32_t>(t.source_track, 0x7FFFFFFFu));
  if (track > reader.TrackCount() || !reader.TrackIsAudio(track)) return false;
  const uint32_t from = reader.TrackStartLBA(track);
  // The copy stops where the next track's pregap begins; the last track runs to the end of the
  // image.
  const uint32_t to = track == reader.TrackCount() ? reader.GetSectorCount() : reader.TrackPregapLBA(track + 1);
  if (to <= from) return false;
  // A null pcm marks a track whose sectors are read from the disc at source_lba.
  if (!append_audio_track(s, to - from, from, nullptr, lba)) return false;
  *sectors = to - from;
  return true;
}

bool view_on(const RuntimeMods& s) { return s.disc_patches_enabled; }

}  // namespace

std::filesystem::path effective_disc_image(void) {
  const RuntimeMods& s = runtime_mods();
  return s.effective_disc_path.empty() ? s.stock_disc_path : s.effective_disc_path;
}

// Runs at most twice: over the sector as given and then, for a raw Mode 2 Form 1 sector, over the
// 2048 user bytes inside it. Raw patches therefore come first, and user guards see their result.
void patch_committed_disc_sector(uint32_t lba, bool raw, uint8_t* data, uint32_t length) {
  RuntimeMods& s = runtime_mods();
  for (;;) {
    if (!s.plan.ok || length == 0 || data == nullptr || s.disc_overlay_disabled) return;
    // Decided before patching, so a raw write to the mode or submode byte cannot change whether
    // the user pass runs. The length test covers 24 header bytes plus 2048 user bytes.
    const bool user_pass = raw && length >= 2072 && data[15] == 2 && (data[18] & 0x20) == 0;
    const auto* writes = find(raw ? s.raw_write_index : s.user_write_index, lba);
    const auto* overlays = find(raw ? s.raw_overlay_index : s.user_overlay_index, lba);
    if (writes != nullptr &&
        !patch_writes(s, *writes, raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user, lba, data, length)) {
      return;
    }
    if (overlays != nullptr) patch_overlays(s, *overlays, lba, data, length);
    if (!user_pass) return;
    raw = false;
    data += 24;
    length = kUser;
  }
}

}  // namespace VelkarionV4

using namespace VelkarionV4;

extern "C" {

void mod_runtime_enable_disc_patches(void) { runtime_mods().disc_patches_enabled = true; }

void mod_runtime_patch_disc_sector(int32_t lba, int32_t raw, char* data, int32_t size) {
  // The flag is tested here and not in patch_committed_disc_sector, so direct callers of that
  // function get patched sectors even before the flag is set.
  if (!runtime_mods().disc_patches_enabled || size <= 0) return;
  patch_committed_disc_sector(uint32_t(lba), raw != 0, reinterpret_cast<uint8_t*>(data), uint32_t(size));
}

int32_t mod_runtime_read_disc_extent(uint32_t lba, int32_t raw, void* out, uint32_t out_size) {
  const RuntimeMods& s = runtime_mods();
  if (!view_on(s) || s.disc_extents.empty() || s.extent_base == 0 || out == nullptr) return 0;
  if (out_size < (raw != 0 ? kRaw : kUser)) return 0;
  for (const auto& e : s.disc_extents) {
    // The first test keeps the subtraction from wrapping, and the subtraction avoids adding lba
    // and length.
    if (lba < e.lba || lba - e.lba >= e.sectors) continue;
    const uint8_t* payload = e.payload + size_t(lba - e.lba) * kPayload;
    uint8_t* o = static_cast<uint8_t*>(out);
    if (raw == 0) {
      // The payload begins with the 8-byte subheader; user data follows it.
      std::memcpy(o, payload + 8, kUser);
      return 1;
    }
    // Builds the 12-byte sync pattern: 00, ten times FF, 00.
    o[0] = 0;
    std::memset(o + 1, 0xFF, 10);
    o[11] = 0;
    // Header addresses count from 150 frames before LBA 0. LBA 1000 gives frame 1150, which is
    // 00:15:25, stored as the BCD bytes 00 15 25.
    const uint32_t frames = lba + 150;
    o[12] = bcd(frames / 75 / 60);
    o[13] = bcd(frames / 75 % 60);
    o[14] = bcd(frames % 75);
    o[15] = 2;
    std::memcpy(o + 16, payload, kPayload);
    return 1;
  }
  return 0;
}

uint32_t mod_runtime_disc_extent_start(void) {
  const RuntimeMods& s = runtime_mods();
  return view_on(s) && !s.disc_extents.empty() ? s.extent_base : 0;
}

uint32_t mod_runtime_disc_sector_count(uint32_t n) {
  const RuntimeMods& s = runtime_mods();
  if (!view_on(s) || s.disc_extents.empty() || s.extent_base == 0) return n;
  const auto& last = s.disc_extents.back();
  // Extents are appended in rising order without gaps, so the last one marks the end. The maximum
  // keeps the count from dropping below n.
  return std::max(n, last.lba + last.sectors);
}

int32_t mod_runtime_cdda_track_count(void) {
  const RuntimeMods& s = runtime_mods();
  if (!view_on(s) || s.audio_tracks.empty()) return 0;
  // The extra one is data track 1, which has no entry in audio_tracks.
  return int32_t(s.audio_tracks.size() + 1);
}

uint32_t mod_runtime_cdda_track_start(int32_t track) {
  const RuntimeMods& s = runtime_mods();
  if (mod_runtime_cdda_track_count() == 0 || track < 0) return 0;
  // Track 0 asks for the lead-out. With tracks of 300 sectors at 150 and 200 at 450, track 0 gives
  // 650, track 2 gives 150 and track 3 gives 450.
  if (track == 0) return s.audio_tracks.back().lba + s.audio_tracks.back().sectors;
  if (track == 1) return 0;
  const size_t i = size_t(track) - 2;
  return i < s.audio_tracks.size() ? s.audio_tracks[i].lba : 0;
}

// Returns 1 when out was filled, 2 when the caller must read the LBA in *redirect instead, and 0
// when no added track covers lba. For a track at 450 with source_lba 9000, LBA 460 redirects to
// 9010.
int32_t mod_runtime_read_cdda_sector(uint32_t lba, char* out, uint32_t out_size, int32_t* redirect) {
  const RuntimeMods& s = runtime_mods();
  if (out == nullptr || redirect == nullptr || out_size < kRaw || !view_on(s) || s.audio_tracks.empty()) return 0;
  for (const auto& t : s.audio_tracks) {
    if (lba < t.lba || lba - t.lba >= t.sectors) continue;
    if (t.pcm != nullptr) {
      std::memcpy(out, t.pcm + size_t(lba - t.lba) * kRaw, kRaw);
      return 1;
    }
    *redirect = int32_t(t.source_lba + (lba - t.lba));
    return 2;
  }
  return 0;
}

int psx_mod_current_resource_bytes(const char* name, const uint8_t** data, size_t* size) {
  try {
    return resource_bytes(name, data, size) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t sectors, uint32_t* lba) {
  if (lba != nullptr) *lba = 0;
  RuntimeMods& s = runtime_mods();
  if (lba == nullptr || sectors == 0 || !s.activation_window) return 0;
  try {
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!resource_bytes(resource, &data, &size)) return 0;
    if (offset > size || uint64_t(sectors) * kPayload > size - offset) return 0;
    uint32_t start = 0, base = s.extent_base;
    // Only the first extent needs the image opened, to learn where it ends. Later ones follow the
    // previous extent and keep the same base.
    if (s.disc_extents.empty()) {
      const std::filesystem::path disc = effective_disc_image();
      PS1::ISOReader reader;
      if (disc.empty() || !reader.Open(disc.string())) return 0;
      if (reader.TrackCount() >= 99) return 0;
      start = reader.GetSectorCount();
      if (start == 0) return 0;
      base = start;
    } else {
      start = s.disc_extents.back().lba + s.disc_extents.back().sectors;
    }
    if (uint64_t(start) + sectors > kExtentLimit) return 0;
    const uint8_t* payload = data + offset;
    // Both copies of each 4-byte subheader must match. The whole range is checked before the table
    // changes, so a refused call adds nothing.
    for (uint32_t i = 0; i < sectors; ++i) {
      const uint8_t* p = payload + size_t(i) * kPayload;
      if (std::memcmp(p, p + 4, 4) != 0) return 0;
    }
    // Only the pointer is kept, so the resource bytes must stay alive as long as the extent is
    // served.
    s.disc_extents.push_back({start, sectors, payload});
    s.extent_base = base;
    *lba = start;
    return 1;
  } catch (...) {
    return 0;
  }
}

int psx_mod_append_cdda_tracks(const PSXModCddaTrack* tracks, uint32_t count, uint32_t* lbas,
                               uint32_t* sector_counts) {
  if (count == 0 || count > kMaxAudioTracks || lbas == nullptr || sector_counts == nullptr) return 0;
  // count is already bounded here, and clearing before the remaining checks means failures from
  // here on report zeros.
  std::memset(lbas, 0, sizeof(uint32_t) * count);
  std::memset(sector_counts, 0, sizeof(uint32_t) * count);
  RuntimeMods& s = runtime_mods();
  if (tracks == nullptr || !s.activation_window || s.audio_tracks.size() + count > kMaxAudioTracks) return 0;
  const size_t before = s.audio_tracks.size();
  bool ok = true;
  try {
    for (uint32_t i = 0; i < count && ok; ++i) ok = append_one_track(s, tracks[i], &lbas[i], &sector_counts[i]);
  } catch (...) {
    ok = false;
  }
  if (ok) return 1;
  // Drops the tracks this call added before the failure, keeping those from earlier calls.
  s.audio_tracks.resize(before);
  std::memset(lbas, 0, sizeof(uint32_t) * count);
  std::memset(sector_counts, 0, sizeof(uint32_t) * count);
  return 0;
}

}  // extern "C"
