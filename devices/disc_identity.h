// Disc identity: what a chosen disc image is (volume, boot serial, region,
// CRC-32, tracks, lead-out, table-of-contents fingerprint) with ready-made
// messages for the player. Identification never changes anything on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace VelkarionV4 {

struct DiscIdentity {
  bool opened = false;
  bool iso_header = false;
  std::string volume_id;   // trailing spaces and tabs removed
  std::string serial;      // AAAA-NNNNN, empty when none was found
  std::string region;      // "PAL", "NTSC-J", "NTSC-U" or empty
  bool serial_expected = false;
  bool serial_matched = false;
  bool crc_computed = false;
  uint32_t crc32 = 0;
  bool crc_expected = false;
  bool crc_matched = false;
  bool mounted_via_cue = false;
  bool fell_back_to_data = false;
  bool owning_cue_used = false;
  bool toc_mounted = false;
  int32_t track_count = 0;
  uint32_t leadout_lba = 0;
  std::string toc_fingerprint;  // 64 lower-case hex digits
  bool netplay_ok = true;
  std::string netplay_message;
  std::string message;          // the last problem found; empty when none
};

struct NetplayDiscExpect {
  bool require_cue = false;
  int32_t required_tracks = 0;  // 0 for any
  bool check_leadout = false;
  uint32_t required_leadout_lba = 0;
  std::string required_disc_fp;  // empty for no check
};

DiscIdentity identify_disc(const std::filesystem::path& chosen, const std::string& expected_serial,
                           uint32_t expected_crc, bool compare_crc, bool compute_crc,
                           const NetplayDiscExpect* expect);

void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect);

// The boot serial named by the first usable "cdrom:" reference in data.
std::string scan_boot_serial(const uint8_t* data, size_t len);
std::string region_from_serial(const std::string& serial);

}  // namespace VelkarionV4
