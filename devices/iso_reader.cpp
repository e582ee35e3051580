/*
 * Presents a CHD, a cue sheet with its track files or a lone image as one run of disc sectors, and
 * reads ISO 9660 files from it. Open builds a track table and a list of spans, each mapping a
 * range of disc LBAs to stored sectors or to silence. ReadSector and ReadRawSector find the span
 * for an LBA and fetch from the file stream or the CHD hunk buffer, so reading changes the
 * reader's state. The directory functions rest on ReadSector and on the root location that
 * ParseVolumeDescriptor stores.
 */
#include "devices/iso_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "devices/chd_reader.h"
#include "devices/cue_sheet.h"
#include "support/bytes.h"

namespace PS1 {

namespace fs = std::filesystem;

namespace {

// A full sector with sync and headers, against the 2,048 user bytes that the file system sees.
constexpr uint32_t kRawSector = 2352;
constexpr uint32_t kUserSector = 2048;

// The position in this table is cast to CHDTrackMode, so both must keep the same order.
const char* const kChdModeNames[] = {"MODE1",      "MODE1_RAW",   "MODE2",          "MODE2_FORM1",
                                     "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};

bool chd_mode_from_name(const char* name, CHDTrackMode& mode) {
  for (int i = 0; i < 8; ++i) {
    if (std::strcmp(name, kChdModeNames[i]) == 0) {
      mode = static_cast<CHDTrackMode>(i);
      return true;
    }
  }
  return false;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The sync field that opens every raw data sector: 00, ten FF, 00.
constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

std::string quoted(const std::string& s) { return "\"" + s + "\""; }
std::string file_name(const std::string& path) { return quoted(fs::path(path).filename().string()); }

// A count with thousands separators, as the player's messages print sizes.
std::string grouped(uint64_t v) {
  std::string d = std::to_string(v);
  for (int i = int(d.size()) - 3; i > 0; i -= 3) d.insert(size_t(i), ",");
  return d;
}

// How a single image file without a sheet stores its sectors: raw when its
// first sector opens with the sync field (and then Mode 1 or Mode 2 by the
// header's mode byte), cooked when it holds an ISO 9660 volume descriptor at
// 2,048-byte sector 16, otherwise by size (a multiple of 2,352 is raw: an
// audio-only image has no sync field).
struct Layout {
  bool raw = false;
  uint32_t user_offset = 24;
};

Layout sniff_single(std::ifstream& in, uintmax_t size) {
  Layout l;
  uint8_t head[16] = {};
  in.clear();
  in.seekg(0);
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const bool got_head = in.gcount() == std::streamsize(sizeof head);
  // A file shorter than the header leaves failure bits set, and the seek below would then fail.
  in.clear();
  if (got_head && std::memcmp(head, kSync, sizeof kSync) == 0) {
    l.raw = true;
    l.user_offset = head[15] == 1 ? 16 : 24;
    return l;
  }
  uint8_t pvd[6] = {};
  in.seekg(16 * kUserSector);
  in.read(reinterpret_cast<char*>(pvd), sizeof pvd);
  const bool got_pvd = in.gcount() == std::streamsize(sizeof pvd);
  in.clear();
  // Returned with raw still false, so sectors are taken as 2,048 bytes.
  if (got_pvd && pvd[0] == 1 && std::memcmp(pvd + 1, "CD001", 5) == 0) return l;
  l.raw = size % kRawSector == 0;
  return l;
}

}  // namespace

// Owns the CHD handle, so each early return in OpenChd closes it just by dropping the state.
CHDState::~CHDState() {
  if (handle) chd_close(handle);
}

ISOReader::~ISOReader() { Close(); }

// Leaves open_error alone: Open calls this after a failure, and the reason must survive for
// OpenError.
void ISOReader::Close() {
  chd.reset();
  warnings.clear();
  segments.clear();
  spans.clear();
  tracks.clear();
  sector_count = 0;
  volume_id.clear();
  bin_path.clear();
  root_lba = 0;
  root_size = 0;
  is_open = false;
}

// Returns false so that a caller can record the reason and leave in one statement.
bool ISOReader::Fail(std::string reason) {
  open_error = std::move(reason);
  return false;
}

bool ISOReader::Open(const std::string& path) {
  Close();
  open_error.clear();
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) return Fail(quoted(path) + " does not exist");

  bool ok = false;
  if (VelkarionV4::path_has_extension_ci(path, ".chd"))
    ok = OpenChd(path);
  else
    ok = OpenFiles(path, VelkarionV4::path_has_extension_ci(path, ".cue"));
  if (!ok) {
    Close();
    if (open_error.empty()) open_error = file_name(path) + " could not be opened";
    return false;
  }
  // Must be set before the descriptor is parsed, because ReadSector refuses to work on a closed
  // reader. A disc without a descriptor, such as a pure audio disc, still opens; its zero root
  // makes listings empty.
  is_open = true;
  if (!ParseVolumeDescriptor()) {
    volume_id.clear();
    root_lba = 0;
    root_size = 0;
  }
  return true;
}

bool ISOReader::OpenChd(const std::string& path) {
  std::error_code ec;
  const std::string name = file_name(path);
  if (!fs::is_regular_file(path, ec)) return Fail(name + " is not a regular file");
  auto state = std::make_unique<CHDState>();
  switch (chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &state->handle)) {
    case CHDERR_NONE:
      break;
    case CHDERR_FILE_NOT_FOUND:
    case CHDERR_READ_ERROR:
      return Fail("the CHD image " + name + " could not be read");
    case CHDERR_REQUIRES_PARENT:
      return Fail("the CHD image " + name + " needs a parent image, which is not supported");
    case CHDERR_UNSUPPORTED_VERSION:
      return Fail("the CHD image " + name + " is not of CHD version 5");
    case CHDERR_INVALID_FILE:
      return Fail("the CHD image " + name + " has a corrupt header");
    default:
      return Fail("the CHD image " + name + " is damaged and cannot be decoded");
  }
  const ChdHeader* header = chd_get_header(state->handle);
  // read_chd_raw splits a frame number into hunk and offset, which works only if each hunk holds
  // whole frames. A zero size would also make that division impossible.
  if (!header || header->hunkbytes == 0 || header->hunkbytes % CHD_CD_FRAME_SIZE != 0)
    return Fail("the CHD image " + name + " is not a CD image (its hunk size is not a whole number of CD frames)");
  const std::string bad_meta = "the CHD image " + name + " has corrupt CD track metadata";
  state->hunk_bytes = header->hunkbytes;
  state->frames_per_hunk = header->hunkbytes / CHD_CD_FRAME_SIZE;
  // -1 means that hunk_buffer holds no hunk yet.
  state->cached_hunk = -1;
  state->hunk_buffer.assign(state->hunk_bytes, 0);

  uint64_t a = 0;  // running disc LBA
  uint64_t c = 0;  // running CHD frame
  std::vector<TrackEntry> rows;
  // A CD has at most 99 tracks. Normally the loop ends earlier, at the first index with no
  // metadata under either tag.
  for (uint32_t i = 0; i < 99; ++i) {
    char text[256];
    std::memset(text, 0, sizeof(text));
    uint32_t len = 0;
    int track = 0, frames = 0, pregap = 0, postgap = 0;
    char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
    bool newer = false;
    // The newer tag also describes pregaps, so it is tried first. The length of 255 leaves the
    // last byte of text as its terminator.
    ChdError err = chd_get_metadata(state->handle, CHD_CDROM_TRACK_METADATA2_TAG, i, text, 255, &len,
                                    nullptr, nullptr);
    if (err == CHDERR_NONE) {
      if (std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                      &track, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) != 8)
        return Fail(bad_meta);
      newer = true;
    } else {
      std::memset(text, 0, sizeof(text));
      err = chd_get_metadata(state->handle, CHD_CDROM_TRACK_METADATA_TAG, i, text, 255, &len, nullptr,
                             nullptr);
      if (err == CHDERR_METADATA_NOT_FOUND) break;
      if (err != CHDERR_NONE) return Fail(bad_meta);
      if (std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &track, type, subtype, &frames) != 4)
        return Fail(bad_meta);
      pregap = 0;
    }
    // Tracks must be numbered 1, 2, 3 without gaps, and each needs at least one frame.
    if (track != int(i) + 1 || frames < 1) return Fail(bad_meta);
    CHDTrackMode mode;
    if (!chd_mode_from_name(type, mode))
      return Fail("track " + std::to_string(track) + " of the CHD image " + name + " has the unknown mode " +
                  quoted(type));
    const bool audio = mode == CHDTrackMode::Audio;

    // A pregap type starting with V means the pregap is already among the track's frames;
    // otherwise it is added as silence. With a = 1000, 500 frames and a pregap of 150, both cases
    // start the track at 1150, but the next one begins at 1500 when stored and at 1650 when added.
    const uint64_t pregap_lba = a;
    uint64_t stored_pregap = 0;
    if (newer && pregap >= 1) {
      if (pgtype[0] == 'V' || pgtype[0] == 'v') {
        stored_pregap = std::min<uint64_t>(uint64_t(pregap), uint64_t(frames));
      } else {
        state->spans.push_back({uint32_t(a), uint32_t(pregap), 0, mode, false});
        a += uint64_t(pregap);
      }
    }
    state->spans.push_back({uint32_t(a), uint32_t(frames), c, mode, true});
    rows.push_back({track, audio, uint32_t(a + stored_pregap), uint32_t(pregap_lba)});
    a += uint64_t(frames);
    // Tracks in a CHD are padded to a multiple of four frames: 1,001 frames move c on by 1,004.
    // The padding is not part of the disc, so a does not include it.
    c = (c + uint64_t(frames) + 3) & ~uint64_t(3);
    // LBAs are 32-bit: a layout beyond that is a damaged image.
    if (a > 0xFFFFFFFFull) return Fail(bad_meta);
  }
  if (rows.empty()) return Fail("the CHD image " + name + " holds no CD track");
  // The reader's own members are set only here, once the whole track list has proved valid.
  state->total_sectors = uint32_t(a);
  tracks = std::move(rows);
  bin_path = path;
  chd = std::move(state);
  return true;
}

bool ISOReader::OpenFiles(const std::string& path, bool cue) {
  // One entry per image file: its path, the name the messages use (as the
  // sheet writes it), and the first track the sheet stores in it.
  struct Source {
    std::string path;
    std::string name;
    // Points into cue_tracks, which therefore must not grow or be moved from while files is in
    // use.
    const VelkarionV4::CueTrackRef* first_track = nullptr;
  };
  std::vector<Source> files;
  std::vector<VelkarionV4::CueTrackRef> cue_tracks;
  if (cue) {
    const std::string sheet_name = file_name(path);
    VelkarionV4::CueSheet sheet = VelkarionV4::parse_cue_sheet(path);
    if (!sheet.parsed) return Fail("the cue sheet " + sheet_name + " could not be read");
    if (sheet.files.empty()) return Fail("the cue sheet " + sheet_name + " names no FILE");
    // File types are checked before existence, so a sheet with WAVE tracks is refused for that
    // reason even if the files are missing too.
    for (const auto& f : sheet.files) {
      if (!f.binary)
        return Fail("the cue sheet " + sheet_name + " names " + quoted(f.name) +
                    ", which is not a BINARY track file (WAVE and MP3 files have no fixed sector layout)");
    }
    for (const auto& f : sheet.files) {
      if (!f.exists) return Fail("the cue sheet " + sheet_name + " names " + quoted(f.name) + ", which is missing");
    }
    for (const auto& t : sheet.tracks) {
      if (t.sector_size == 0)
        return Fail("track " + std::to_string(t.number) + " of the cue sheet " + sheet_name +
                    " has the unknown mode " + quoted(t.mode) +
                    " (the reader takes MODE1/2048, MODE1/2352, MODE2/2352 and AUDIO)");
    }
    cue_tracks = std::move(sheet.tracks);
    for (const auto& f : sheet.files) files.push_back({f.resolved.string(), quoted(f.name), nullptr});
    // The first track in a file decides the sector size and user data offset for the whole file.
    for (const auto& t : cue_tracks)
      if (t.file_index < files.size() && files[t.file_index].first_track == nullptr)
        files[t.file_index].first_track = &t;
  } else {
    files.push_back({path, file_name(path), nullptr});
  }

  segments.reserve(files.size());
  for (const Source& f : files) {
    // Only regular files: a FIFO or device named by a cue sheet would block
    // or never end.
    std::error_code ec;
    if (!fs::is_regular_file(f.path, ec)) return Fail(f.name + " is not a regular file");
    const uintmax_t size = fs::file_size(f.path, ec);
    if (ec) return Fail(f.name + " could not be read");
    if (size < 1) return Fail("the image file " + f.name + " is empty");
    BinSegment seg;
    seg.path = f.path;
    seg.stream.open(f.path, std::ios::binary);
    if (!seg.stream.is_open()) return Fail(f.name + " could not be opened");
    // The sheet's TRACK line says how the file stores its sectors; a file
    // without a sheet (or without a track in it) is looked at.
    if (f.first_track != nullptr) {
      seg.raw = f.first_track->sector_size == kRawSector;
      seg.user_offset = f.first_track->mode == "MODE1/2352" ? 16 : 24;
    } else {
      const Layout l = sniff_single(seg.stream, size);
      seg.raw = l.raw;
      seg.user_offset = l.user_offset;
    }
    const uint32_t bytes = seg.raw ? kRawSector : kUserSector;
    const uintmax_t n = size / bytes;
    if (n == 0)
      return Fail("the image file " + f.name + " is truncated: " + grouped(size) + " bytes, less than one " +
                  grouped(bytes) + "-byte sector");
    if (n > 0xFFFFFFFFu) return Fail(f.name + " is too large for a CD image");
    // An incomplete end is tolerated: a raw file of 2,352,100 bytes counts as 1,000 sectors, and
    // the warning reports 100 bytes ignored and 2,252 missing.
    if (size % bytes != 0) {
      const uint64_t missing = bytes - size % bytes;
      warnings.push_back(f.name + " ends " + grouped(missing) + " bytes short of a whole " + grouped(bytes) +
                         "-byte sector; its partial last sector (" + grouped(size % bytes) + " bytes) is ignored");
    }
    seg.sector_count = uint32_t(n);
    segments.push_back(std::move(seg));
  }

  // A track the sheet places at or past the end of its file has no
  // material: the file was cut short.
  for (const VelkarionV4::CueTrackRef& t : cue_tracks) {
    if (t.file_index >= segments.size()) continue;
    const uint32_t n = segments[t.file_index].sector_count;
    if (t.index01 >= n)
      return Fail(files[t.file_index].name + " is truncated: it holds " + grouped(n) + " sectors, but track " +
                  std::to_string(t.number) + " begins at sector " + grouped(t.index01));
  }

  // e is the next free disc LBA. It is 64-bit so that a layout past the 32-bit range is noticed
  // instead of wrapping round.
  uint64_t e = 0;
  bool overflow = false;
  // File index -1 stands for silence. The lambda cannot leave OpenFiles itself, so it raises
  // overflow for the checks below.
  auto add_span = [&](uint64_t first, uint64_t count, int32_t file, uint64_t file_sector) {
    if (count == 0) return;
    if (first + count > 0xFFFFFFFFull) {
      overflow = true;
      return;
    }
    spans.push_back({uint32_t(first), uint32_t(count), file, uint32_t(file_sector)});
  };
  // A track's material begins at INDEX 00 if the sheet gives one, since the gap before INDEX 01 is
  // stored in the file.
  auto begin_of = [](const VelkarionV4::CueTrackRef& t) -> uint64_t {
    return t.has_index00 ? t.index00 : t.index01;
  };

  for (size_t f = 0; f < segments.size(); ++f) {
    BinSegment& seg = segments[f];
    seg.first_lba = uint32_t(std::min<uint64_t>(e, 0xFFFFFFFFull));
    const uint64_t n = seg.sector_count;
    // g counts the sectors of this file that already have a place on the disc.
    uint64_t g = 0;
    for (size_t k = 0; k < cue_tracks.size(); ++k) {
      const VelkarionV4::CueTrackRef& t = cue_tracks[k];
      if (t.file_index != f) continue;
      // Kept between g and the end of the file, so indexes that run backwards or too far can
      // neither repeat sectors nor reach outside the file.
      const uint64_t t_pos = std::min(n, std::max(g, begin_of(t)));
      // Sectors up to this track's beginning still belong to what came before it, and are placed
      // first.
      if (t_pos > g) {
        add_span(e, t_pos - g, int32_t(f), g);
        e += t_pos - g;
      }
      // G is the disc LBA at which the file's sectors go on after the PREGAP silence, which takes
      // up disc space but none in the file.
      uint64_t G = e;
      if (t.pregap > 0) {
        add_span(e, t.pregap, -1, 0);
        G = e + t.pregap;
      }
      // Example in the first file: INDEX 00 at 1000 and INDEX 01 at 1150 give pregap LBA 1000 and
      // start 1150. With only INDEX 01 at 1000 and PREGAP 150, silence fills 1000 to 1149, and the
      // results are the same.
      const uint64_t start = uint64_t(t.index01) < t_pos ? G : G + (t.index01 - t_pos);
      tracks.push_back({t.number, t.audio, uint32_t(start), uint32_t(e)});
      if (start > 0xFFFFFFFFull) overflow = true;
      // The track's own sectors are not placed yet; the next track, a postgap or the end of the
      // file does that.
      g = t_pos;
      e = G;
      // Silence after the track can be added only once its sectors are placed, so they are placed
      // now, up to the next track in the same file. With t_pos = G = 1000, I = 1500 and a postgap
      // of 75, data fills 1000 to 1499, silence 1500 to 1574, and e becomes 1575.
      if (t.postgap > 0) {
        uint64_t I = n;
        for (size_t m = k + 1; m < cue_tracks.size(); ++m) {
          if (cue_tracks[m].file_index == f) {
            I = std::min(n, std::max(t_pos, begin_of(cue_tracks[m])));
            break;
          }
        }
        if (t_pos < I) {
          add_span(G, I - t_pos, int32_t(f), t_pos);
          e = G + I - t_pos;
        }
        g = I;
        add_span(e, t.postgap, -1, 0);
        e += t.postgap;
      }
      if (overflow || e > 0xFFFFFFFFull) return Fail(file_name(path) + " describes a disc larger than a CD can address");
    }
    // Places what is left after the last track, or the whole file if the sheet has no track in it.
    if (g < n) {
      add_span(e, n - g, int32_t(f), g);
      e += n - g;
    }
    if (overflow || e > 0xFFFFFFFFull) return Fail(file_name(path) + " describes a disc larger than a CD can address");
  }
  sector_count = uint32_t(e);
  // A lone image, or a sheet without tracks, counts as a single data track from LBA 0.
  if (tracks.empty()) tracks.push_back({1, false, 0, 0});
  bin_path = segments.front().path;
  return true;
}

uint32_t ISOReader::GetSectorCount() const {
  if (!is_open) return 0;
  if (chd) return chd->total_sectors;
  return sector_count;
}

int32_t ISOReader::TrackCount() const { return is_open ? int32_t(tracks.size()) : 0; }

// Searches by track number, not position, since a sheet need not start at 1. For an unknown number
// the callers return 0 or false, which a real track can give as well.
const TrackEntry* ISOReader::FindTrack(int32_t track) const {
  for (const TrackEntry& t : tracks)
    if (t.number == track) return &t;
  return nullptr;
}

uint32_t ISOReader::TrackStartLBA(int32_t track) const {
  const TrackEntry* t = FindTrack(track);
  return t ? t->start_lba : 0;
}

uint32_t ISOReader::TrackPregapLBA(int32_t track) const {
  const TrackEntry* t = FindTrack(track);
  return t ? t->pregap_lba : 0;
}

bool ISOReader::TrackIsAudio(int32_t track) const {
  const TrackEntry* t = FindTrack(track);
  return t ? t->audio : false;
}

// Knows only the spans of image files; a CHD keeps its own in CHDState, so the result is empty for
// it. Subtracting before comparing avoids an overflow of first_lba + count.
std::optional<DiscSpan> ISOReader::SpanForLBA(uint32_t lba) const {
  for (const DiscSpan& s : spans)
    if (lba >= s.first_lba && lba - s.first_lba < s.count) return s;
  return std::nullopt;
}

// Writes 2,352 bytes to out. An LBA outside all spans fails, while one inside added silence
// succeeds with zeros and still reports the track's mode.
bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* out, CHDTrackMode* mode) {
  const CHDSpan* span = nullptr;
  for (const CHDSpan& s : state.spans) {
    if (lba >= s.first_lba && lba - s.first_lba < s.count) {
      span = &s;
      break;
    }
  }
  if (!span) return false;
  if (mode) *mode = span->mode;
  if (!span->has_data) {
    std::memset(out, 0, kRawSector);
    return true;
  }
  // With 8 frames per hunk, frame 21 is frame 5 of hunk 2.
  const uint64_t frame = span->chd_frame + (lba - span->first_lba);
  const uint64_t hunk = frame / state.frames_per_hunk;
  const uint64_t offset = (frame % state.frames_per_hunk) * CHD_CD_FRAME_SIZE;
  // The upper limit keeps the hunk number within the signed cached_hunk.
  if (hunk > 0x7FFFFFFFull || offset + kRawSector > state.hunk_buffer.size()) return false;
  // Consecutive sectors mostly share a hunk, so decoding is done once for all of them.
  if (int32_t(hunk) != state.cached_hunk) {
    if (chd_read(state.handle, uint32_t(hunk), state.hunk_buffer.data()) != CHDERR_NONE) {
      // The failed read may have overwritten part of the buffer, so the old hunk must not be taken
      // as cached any more.
      state.cached_hunk = -1;
      return false;
    }
    state.cached_hunk = int32_t(hunk);
  }
  std::memcpy(out, state.hunk_buffer.data() + offset, kRawSector);
  if (span->mode == CHDTrackMode::Audio) {
    // CHD keeps CD audio big-endian; callers get little-endian PCM.
    for (uint32_t i = 0; i < kRawSector; i += 2) std::swap(out[i], out[i + 1]);
  }
  return true;
}

// Writes 2,352 bytes for a raw read and 2,048 otherwise, so out must have room for the kind asked
// for.
bool ISOReader::ReadFileSpan(uint32_t lba, uint8_t* out, bool raw) {
  const DiscSpan* span = nullptr;
  for (const DiscSpan& s : spans) {
    if (lba >= s.first_lba && lba - s.first_lba < s.count) {
      span = &s;
      break;
    }
  }
  if (!span) return false;
  const uint32_t len = raw ? kRawSector : kUserSector;
  if (span->file_index < 0) {
    std::memset(out, 0, len);
    return true;
  }
  if (size_t(span->file_index) >= segments.size()) return false;
  BinSegment& seg = segments[size_t(span->file_index)];
  if (raw && !seg.raw) return false;  // a cooked image has no raw sectors
  const uint64_t k = uint64_t(lba - span->first_lba) + span->file_sector;
  // Sector 16 of a raw file with offset 24 is at 37,656 for user data and at 37,632 for a raw
  // read; in a cooked file it is at 32,768.
  const uint64_t pos = seg.raw ? k * kRawSector + (raw ? 0 : seg.user_offset) : k * kUserSector;
  seg.stream.clear();
  seg.stream.seekg(std::streamoff(pos), std::ios::beg);
  if (!seg.stream) {
    seg.stream.clear();
    return false;
  }
  seg.stream.read(reinterpret_cast<char*>(out), len);
  const bool ok = seg.stream.gcount() == std::streamsize(len);
  // The stream is shared by later reads, so a short read must not leave its failure bits behind.
  seg.stream.clear();
  return ok;
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t* out) {
  if (!out || !is_open) return false;
  if (chd) {
    // The whole sector is fetched first, because the mode becomes known only with the span that
    // covers lba.
    uint8_t raw[kRawSector];
    CHDTrackMode mode = CHDTrackMode::Mode1;
    if (!read_chd_raw(*chd, lba, raw, &mode)) return false;
    const size_t at = (mode == CHDTrackMode::Mode1 || mode == CHDTrackMode::Mode1Raw) ? 16 : 24;
    std::memcpy(out, raw + at, kUserSector);
    return true;
  }
  return ReadFileSpan(lba, out, false);
}

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* out) {
  if (!out || !is_open) return false;
  if (chd) return read_chd_raw(*chd, lba, out, nullptr);
  return ReadFileSpan(lba, out, true);
}

// ---- ISO 9660 --------------------------------------------------------

uint32_t ISOReader::Read733(const uint8_t* p) {
  // ISO 9660 stores these numbers twice, little-endian and then big-endian; the first four bytes
  // are enough.
  return psx_get_le32(p);
}

bool ISOReader::ParseVolumeDescriptor() {
  uint8_t s[kUserSector];
  if (!ReadSector(16, s)) return false;
  if (s[0] != 1 || std::memcmp(s + 1, "CD001", 5) != 0) return false;
  volume_id.clear();
  // Drops all spaces and zero bytes, inner ones too, so MY DISC becomes MYDISC.
  for (int i = 40; i < 72; ++i)
    if (s[i] != 0x00 && s[i] != 0x20) volume_id.push_back(char(s[i]));
  // The root directory's record is embedded at offset 156, with its extent LBA at +2 and its size
  // in bytes at +10.
  root_lba = Read733(s + 156 + 2);
  root_size = Read733(s + 156 + 10);
  return true;
}

// Reads up to record[0] bytes, so the caller must make sure that many are in the buffer.
bool ISOReader::ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& out) {
  const uint8_t len = record[0];
  // 33 bytes is the fixed part before the identifier; the check also keeps the subtraction below
  // from going negative.
  if (len < 33) return false;
  const uint8_t id_len = record[32];
  // The identifier must lie inside the record.
  if (id_len == 0 || id_len > len - 33) return false;
  out.lba = Read733(record + 2);
  out.size = Read733(record + 10);
  out.is_directory = (record[25] & 0x02) != 0;
  const uint8_t* id = record + 33;
  out.name.clear();
  if (id_len == 1 && id[0] == 0x00) {
    out.name = ".";
  } else if (id_len == 1 && id[0] == 0x01) {
    out.name = "..";
  } else {
    // The version suffix is cut off: SYSTEM.CNF;1 becomes SYSTEM.CNF.
    for (uint8_t i = 0; i < id_len && id[i] != ';'; ++i) out.name.push_back(char(id[i]));
  }
  return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
  std::vector<ISOFileEntry> out;
  // An LBA of 0 is what Open leaves when the disc has no volume descriptor.
  if (size == 0 || lba == 0 || !is_open) return out;
  // A recorded size beyond any real directory, or beyond the image, is
  // damage: the listing is empty rather than a huge allocation.
  const uint64_t sectors = (uint64_t(size) + kUserSector - 1) / kUserSector;
  if (size > kMaxDirectoryBytes || uint64_t(lba) + sectors > GetSectorCount()) return out;
  std::vector<uint8_t> buf(size_t(sectors) * kUserSector, 0);
  for (uint64_t i = 0; i < sectors; ++i)
    if (!ReadSector(uint32_t(lba + i), buf.data() + i * kUserSector)) return out;
  size_t cur = 0;
  while (cur < size) {
    const uint8_t len = buf[cur];
    // Records do not cross a sector boundary, and zeros fill the space left over. A zero at 2000
    // therefore moves on to 2048, while one right at the start of a sector ends the directory.
    if (len == 0) {
      if (cur % kUserSector == 0) break;
      cur = (cur / kUserSector + 1) * kUserSector;
      continue;
    }
    if (cur + len > buf.size()) break;
    ISOFileEntry e;
    if (ParseDirectoryRecord(buf.data() + cur, e) && e.name != "." && e.name != "..")
      out.push_back(std::move(e));
    cur += len;
  }
  return out;
}

// Lists the root for an empty name, or else a directory directly below it, ignoring case. An
// unknown name gives an empty list.
std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& directory) {
  if (!is_open) return {};
  std::vector<ISOFileEntry> root = ListFilesByLBA(root_lba, root_size);
  if (directory.empty()) return root;
  const std::string want = upper(directory);
  for (const ISOFileEntry& e : root) {
    // A directory recorded with size 0 is read as one sector, since ListFilesByLBA would return
    // nothing for 0.
    if (e.is_directory && upper(e.name) == want)
      return ListFilesByLBA(e.lba, e.size == 0 ? kUserSector : e.size);
  }
  return {};
}

// Splits at the first slash, or at the first backslash if there is no slash, so only one directory
// level is searched. A leading separator leaves an empty directory name, which means the root.
bool ISOReader::FindFile(const std::string& path, ISOFileEntry& out) {
  if (!is_open) return false;
  size_t sep = path.find('/');
  if (sep == std::string::npos) sep = path.find('\\');
  std::vector<ISOFileEntry> list;
  std::string name;
  if (sep == std::string::npos) {
    list = ListFiles("");
    name = path;
  } else {
    list = ListFiles(path.substr(0, sep));
    name = path.substr(sep + 1);
  }
  const std::string want = upper(name);
  for (const ISOFileEntry& e : list) {
    if (upper(e.name) == want) {
      out = e;
      return true;
    }
  }
  return false;
}

// Files occupy consecutive sectors, so the LBA just counts up. The result is the number of bytes
// copied, which is less than asked for if a sector cannot be read.
size_t ISOReader::ReadFile(const std::string& path, uint8_t* out, size_t max) {
  if (!out) return 0;
  ISOFileEntry e;
  if (!FindFile(path, e)) return 0;
  const size_t n = std::min<size_t>(max, e.size);
  size_t copied = 0;
  // ReadSector always writes 2,048 bytes, more than out may have left: 3,000 bytes are copied as
  // 2,048 and then 952.
  uint8_t sector[kUserSector];
  for (uint32_t i = 0; copied < n; ++i) {
    if (!ReadSector(e.lba + i, sector)) break;
    const size_t take = std::min<size_t>(kUserSector, n - copied);
    std::memcpy(out + copied, sector, take);
    copied += take;
  }
  return copied;
}

// A result of 0 can mean an empty file as well as a missing one.
uint32_t ISOReader::GetFileSize(const std::string& path) {
  ISOFileEntry e;
  return FindFile(path, e) ? e.size : 0;
}

}  // namespace PS1
