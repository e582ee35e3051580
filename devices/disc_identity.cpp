/*
 * Works out what a disc image holds and whether it meets the netplay terms. identify_disc resolves
 * the chosen path, mounts the result to read the table of contents and the serial in SYSTEM.CNF,
 * then scans the content: a CHD through the disc reader, anything else as a plain file. The steps
 * fill one DiscIdentity and build on each other, so the table of contents has to be read before
 * the scan and the netplay check. Problems end up as text in the message fields instead of
 * stopping the caller.
 */
#include "devices/disc_identity.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "support/crc32.h"
#include "devices/disc_path.h"
#include "devices/iso_reader.h"
#include "support/sha256.h"

namespace VelkarionV4 {

namespace fs = std::filesystem;

namespace {

// At most 16 MiB is held in memory for the serial search; a shorter file is read whole.
constexpr size_t kScanBytes = 16u << 20;
// The same limit for a CHD: 8,192 sectors of 2,048 bytes are also 16 MiB.
constexpr uint32_t kScanSectors = 8192;
constexpr size_t kCrcChunk = 1u << 20;

// Expects the user bytes of a sector, without sync or header. Type 1 marks the primary volume
// descriptor, and the byte after CD001 is the descriptor version.
bool is_pvd(const uint8_t* s) { return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1; }

// The volume identifier is a fixed 32-byte field at offset 40 that is padded at its end, so only
// the tail is cut and inner spaces stay.
std::string trimmed_volume_id(const uint8_t* s) {
  std::string v(reinterpret_cast<const char*>(s + 40), 32);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  return v;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// std::search reports an empty needle as found at once, so that case is refused first.
bool contains(const uint8_t* data, size_t len, const std::string& needle) {
  if (needle.empty() || needle.size() > len) return false;
  const uint8_t* end = data + len;
  return std::search(data, end, needle.begin(), needle.end()) != end;
}

// Looks for the serial as written and as a boot file name: SLUS-01234 is also searched as
// SLUS_012.34. Only the expected text is upper-cased, so the image bytes must hold capitals. The
// serial already in id counts too, which covers one read from SYSTEM.CNF beyond the scanned range.
void match_serial(DiscIdentity& id, const std::string& expected, const uint8_t* data, size_t len) {
  const std::string s = upper(expected);
  std::string alt = s;
  if (s.size() == 10 && s[4] == '-') alt = s.substr(0, 4) + "_" + s.substr(5, 3) + "." + s.substr(8, 2);
  id.serial_matched = contains(data, len, s) || contains(data, len, alt) || id.serial == s;
}

// Two digits for each byte, high half first, so a 32-byte digest gives 64 characters.
std::string hex(const uint8_t* d, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

// The fingerprint is the hash of this exact text, so a change to a word, the field order or a line
// end changes the fingerprint of every disc and no stored required_disc_fp would match. Tracks are
// asked for by number from 1; a number the reader does not have adds a=0, start=0 and pregap=0.
std::string toc_text(PS1::ISOReader& r, int32_t tracks, uint32_t leadout) {
  std::string t = "velkarion-toc-v1\n";
  t += "tracks=" + std::to_string(tracks) + "\n";
  t += "leadout=" + std::to_string(leadout) + "\n";
  for (int32_t i = 1; i <= tracks; ++i) {
    t += "t=" + std::to_string(i) + ",a=" + (r.TrackIsAudio(i) ? "1" : "0") +
         ",start=" + std::to_string(r.TrackStartLBA(i)) + ",pregap=" + std::to_string(r.TrackPregapLBA(i)) + "\n";
  }
  return t;
}

// Fills the fields that apply_netplay_disc_expect compares. After a failed mount toc_mounted is
// false and the fingerprint stays empty, but identify_disc still goes on to the scan.
void inspect_toc(DiscIdentity& id, const fs::path& mount) {
  PS1::ISOReader r;
  if (!r.Open(mount.string())) {
    id.toc_mounted = false;
    id.message = "Could not mount the disc image for TOC inspection: " + r.OpenError() + ".";
    return;
  }
  id.toc_mounted = true;
  uint8_t s[2048];
  if (r.ReadSector(16, s) && is_pvd(s)) {
    std::vector<uint8_t> cnf(4096);
    // A missing file gives n = 0 and with it an empty serial, which leaves identify_from_scan free
    // to search the image.
    const size_t n = r.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    id.serial = scan_boot_serial(cnf.data(), n);
  }
  id.track_count = std::max<int32_t>(1, r.TrackCount());
  id.leadout_lba = r.GetSectorCount();
  const std::string text = toc_text(r, id.track_count, id.leadout_lba);
  uint8_t digest[32];
  psx_sha256_compute(text.data(), text.size(), digest);
  id.toc_fingerprint = hex(digest, 32);
  r.Close();
}

void finish_file_scan(DiscIdentity& id, const NetplayDiscExpect* expect) {
  if (expect) apply_netplay_disc_expect(id, *expect);
}

// Serial and region from the scanned start of the data track; an image that
// could not be scanned keeps `unscanned` as its message and takes the region
// of the expected serial.
void identify_from_scan(DiscIdentity& id, const std::string& expected_serial, bool scanned,
                        const std::vector<uint8_t>& buf, const char* unscanned) {
  // After a failed read buf is only partly filled, so it is not searched at all.
  if (!scanned) {
    id.message = unscanned;
  } else {
    // A serial taken from SYSTEM.CNF has priority, because the first cdrom: text in the raw bytes
    // may belong to another file.
    if (id.serial.empty()) id.serial = scan_boot_serial(buf.data(), buf.size());
    if (id.serial_expected) match_serial(id, expected_serial, buf.data(), buf.size());
  }
  id.region = region_from_serial(!id.serial.empty() ? id.serial : expected_serial);
}

// Reads res.data_path directly, so offsets are file offsets and the CRC covers that one file, not
// the other track files of a cue sheet.
void scan_file(DiscIdentity& id, const DiscPathResolution& res, const std::string& expected_serial,
               uint32_t expected_crc, bool compare_crc, bool compute_crc, const NetplayDiscExpect* expect) {
  std::error_code ec;
  std::ifstream in;
  uintmax_t size = 0;
  // Only regular files are scanned: a FIFO or device would block or never end.
  if (fs::is_regular_file(res.data_path, ec)) {
    size = fs::file_size(res.data_path, ec);
    if (!ec) in.open(res.data_path, std::ios::binary);
  }
  if (!in.is_open()) {
    // The resolver's sentence names the actual cause, such as a missing track file, so it is
    // preferred to the general one.
    id.message = !res.message.empty() ? res.message
                                      : "Could not open the disc image or its CUE-referenced BIN file.";
    // Without netplay terms to check, netplay is ruled out only if the reader could not mount the
    // disc either.
    if (expect)
      apply_netplay_disc_expect(id, *expect);
    else if (!id.toc_mounted)
      id.netplay_ok = false;
    return;
  }
  id.opened = true;

  uint8_t pvd[2048];
  bool found = false;
  // A read that meets the end of the file sets the stream's failure bits. They are cleared on both
  // sides so that one miss does not make the next seek fail.
  auto read_at = [&](uint64_t off) {
    in.clear();
    in.seekg(std::streamoff(off));
    in.read(reinterpret_cast<char*>(pvd), sizeof(pvd));
    const bool ok = in.gcount() == std::streamsize(sizeof(pvd));
    in.clear();
    return ok && is_pvd(pvd);
  };
  // Sector 16 of a raw image has its user data at 16 * 2,352 + 24 = 37,656, after sync, header and
  // subheader, and ends at 39,704. With 2,048-byte sectors it lies at 32,768 and ends at 34,816.
  if (size >= 39704) found = read_at(37656);
  if (!found && size >= 34816) found = read_at(32768);
  if (!found) {
    id.message = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
    id.region = region_from_serial(expected_serial);
    // The netplay terms rest on the table of contents, not on this header, so they are checked on
    // this way out as well.
    finish_file_scan(id, expect);
    return;
  }
  id.iso_header = true;
  id.volume_id = trimmed_volume_id(pvd);

  const size_t want = size_t(std::min<uintmax_t>(size, kScanBytes));
  std::vector<uint8_t> buf(want);
  in.clear();
  in.seekg(0);
  if (in) in.read(reinterpret_cast<char*>(buf.data()), std::streamsize(want));
  const bool scanned = in.gcount() == std::streamsize(want);
  in.clear();
  identify_from_scan(id, expected_serial, scanned, buf,
                     "The ISO header is present, but the image could not be scanned.");

  // A second pass from the start, in 1 MiB pieces, since buf stops at 16 MiB. The last, short read
  // sets the failure bits but still delivers bytes, so gcount decides when to stop.
  if (compute_crc) {
    in.clear();
    in.seekg(0);
    std::vector<char> chunk(kCrcChunk);
    uint32_t crc = 0xFFFFFFFFu;
    for (;;) {
      in.read(chunk.data(), std::streamsize(chunk.size()));
      const std::streamsize got = in.gcount();
      if (got <= 0) break;
      crc = crc32_update(crc, chunk.data(), size_t(got));
    }
    id.crc32 = ~crc;
    id.crc_computed = true;
    if (compare_crc) id.crc_matched = id.crc32 == expected_crc;
  }
  finish_file_scan(id, expect);
}

void scan_chd(DiscIdentity& id, const DiscPathResolution& res, const std::string& expected_serial,
              uint32_t expected_crc, bool compare_crc, bool compute_crc) {
  PS1::ISOReader r;
  if (!r.Open(res.mount_path.string())) {
    id.message = "Could not open or decode the CHD disc image: " + r.OpenError() + ".";
    return;
  }
  id.opened = true;
  // Large enough for the raw sectors of the CRC loop; ReadSector fills only the first 2,048 bytes.
  uint8_t s[2352];
  if (!r.ReadSector(16, s) || !is_pvd(s)) {
    id.message = "No ISO9660 CD001 header was found in the CHD data track.";
    id.region = region_from_serial(expected_serial);
    return;
  }
  id.iso_header = true;
  id.volume_id = trimmed_volume_id(s);

  const uint32_t count = r.GetSectorCount();
  const uint32_t n = std::min(count, kScanSectors);
  std::vector<uint8_t> buf(size_t(n) * 2048);
  bool ok = true;
  for (uint32_t i = 0; i < n && ok; ++i) ok = r.ReadSector(i, buf.data() + size_t(i) * 2048);
  identify_from_scan(id, expected_serial, ok, buf,
                     "The CHD header is present, but its data track could not be scanned.");

  // Runs over 2,352 bytes of each disc sector, with audio tracks and inserted silence included, a
  // wider range than the single file that scan_file sums.
  if (compute_crc) {
    uint32_t crc = 0xFFFFFFFFu;
    bool all = true;
    for (uint32_t i = 0; i < count; ++i) {
      if (!r.ReadRawSector(i, s)) {
        all = false;
        break;
      }
      crc = crc32_update(crc, s, 2352);
    }
    // A checksum over part of the disc means nothing, so it is dropped and crc_computed stays
    // false.
    if (!all) {
      id.crc_computed = false;
      id.message = "The CHD opened, but a raw sector could not be decoded.";
    } else {
      id.crc32 = ~crc;
      id.crc_computed = true;
      if (compare_crc) id.crc_matched = id.crc32 == expected_crc;
    }
  }
}

}  // namespace

// Traced example: cdrom:\SLUS_012.34;1 loses the backslash, stops at the semicolon, shrinks to
// SLUS01234 and returns SLUS-01234. The key matches in either case, and only the last path
// component counts.
std::string scan_boot_serial(const uint8_t* data, size_t len) {
  static const char kKey[] = "cdrom:";
  const size_t key = sizeof(kKey) - 1;
  for (size_t i = 0; i + key <= len; ++i) {
    bool hit = true;
    for (size_t k = 0; k < key && hit; ++k)
      hit = std::tolower(data[i + k]) == kKey[k];
    if (!hit) continue;
    size_t p = i + key;
    while (p < len && (data[p] == '\\' || data[p] == '/')) ++p;
    std::string collected;
    while (p < len && collected.size() < 33) {
      const uint8_t c = data[p];
      if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
      collected.push_back(char(c));
      ++p;
    }
    const size_t slash = collected.find_last_of("\\/");
    if (slash != std::string::npos) collected = collected.substr(slash + 1);
    std::string clean;
    for (char c : collected)
      if (std::isalnum(static_cast<unsigned char>(c))) clean.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    // Four letters and five digits are required, and further characters are ignored. A name such
    // as PSX.EXE fails here and the search goes on with the next reference.
    if (clean.size() > 8) {
      bool letters = true, digits = true;
      for (int k = 0; k < 4; ++k) letters = letters && std::isalpha(static_cast<unsigned char>(clean[k]));
      for (int k = 4; k < 9; ++k) digits = digits && std::isdigit(static_cast<unsigned char>(clean[k]));
      if (letters && digits) return clean.substr(0, 4) + "-" + clean.substr(4, 5);
    }
  }
  return {};
}

// Decides by the four-letter prefix alone, in either case. A shorter serial or an unlisted prefix
// gives an empty region.
std::string region_from_serial(const std::string& serial) {
  if (serial.size() <= 3) return {};
  const std::string p = upper(serial.substr(0, 4));
  if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
  if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
  if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
  return {};
}

// Starts from a clean verdict, then reports the first term that fails. The order matters: track
// count, lead-out and fingerprint mean nothing until the disc has mounted.
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect) {
  id.netplay_ok = true;
  id.netplay_message.clear();
  auto fail = [&](std::string msg) {
    id.netplay_ok = false;
    id.netplay_message = std::move(msg);
  };
  char buf[160];
  if (!id.toc_mounted) {
    fail("Disc TOC could not be opened for netplay.");
  } else if (expect.require_cue && (!id.mounted_via_cue || id.fell_back_to_data)) {
    fail("Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
  } else if (expect.required_tracks > 0 && expect.required_tracks != id.track_count) {
    std::snprintf(buf, sizeof(buf), "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                  id.track_count, expect.required_tracks);
    fail(buf);
  } else if (expect.check_leadout && id.leadout_lba != expect.required_leadout_lba) {
    std::snprintf(buf, sizeof(buf), "Disc lead-out LBA %u != required %u.", id.leadout_lba,
                  expect.required_leadout_lba);
    fail(buf);
  } else if (!expect.required_disc_fp.empty() && expect.required_disc_fp != id.toc_fingerprint) {
    fail("Disc TOC fingerprint does not match this build's required dump.");
  }
}

DiscIdentity identify_disc(const fs::path& chosen, const std::string& expected_serial, uint32_t expected_crc,
                           bool compare_crc, bool compute_crc, const NetplayDiscExpect* expect) {
  DiscIdentity id;
  id.serial_expected = !expected_serial.empty();
  id.crc_expected = compare_crc;
  id.netplay_ok = true;
  try {
    const DiscPathResolution res = resolve_disc_path(chosen);
    id.mounted_via_cue = res.mounted_via_cue;
    id.fell_back_to_data = res.fell_back_to_data;
    id.owning_cue_used = res.owning_cue_used;

    // Has to run before the scan, which keeps the serial found here and may check netplay against
    // these fields.
    inspect_toc(id, res.mount_path);

    std::string ext = res.mount_path.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".chd")
      scan_file(id, res, expected_serial, expected_crc, compare_crc, compute_crc, expect);
    else
      scan_chd(id, res, expected_serial, expected_crc, compare_crc, compute_crc);
  } catch (const std::exception&) {
    // Nothing about a damaged image may escape as an exception; the lookups
    // bound their allocations, so only running out of memory lands here.
    id.message = "The disc image could not be identified (it is damaged or too large to scan).";
  }
  return id;
}

}  // namespace VelkarionV4
