/*
 * Builds small discs in memory, stores them as .iso, .bin, .cue or .chd files, and checks the
 * identity reported for each. An identity joins several results that can fail separately: the
 * mounted table of contents with its fingerprint, the volume header, the serial and region, the
 * CRC and the netplay verdict. The fingerprint depends on the track layout and is equal across
 * formats, while the CRC depends on the bytes that a format holds. Failures are reported through
 * flags and exact messages, which the tests compare word for word.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "support/crc32.h"
#include "devices/disc_identity.h"
#include "support/sha256.h"
#include "tests/support/chd_writer.h"
#include "tests/support/disc_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace disc_builder;
using VelkarionV4::DiscIdentity;
using VelkarionV4::identify_disc;
using VelkarionV4::NetplayDiscExpect;

// Bytes in a raw sector; dividing a raw image's size by it gives the sector count.
constexpr uint32_t kRaw = 2352;

// Gives SHA-256 as 64 lower-case hex digits, the form in which fingerprints are reported.
std::string sha_hex(const std::string& text) {
  uint8_t d[32];
  psx_sha256_compute(text.data(), text.size(), d);
  std::string s;
  char b[3];
  for (uint8_t x : d) {
    // Padding to two digits matters: 0x0A must become "0a", or the text would shrink and no longer
    // compare. The buffer holds two digits and the terminator.
    std::snprintf(b, sizeof(b), "%02x", x);
    s += b;
  }
  return s;
}

uint32_t crc_of(const Bytes& b) { return crc32_compute(b.data(), b.size()); }

// Passes no expected CRC (0 with its flag false), while the crc argument decides whether one is
// computed. Tests that need crc_matched call identify_disc directly.
DiscIdentity identify(const fs::path& p, bool crc = true, const std::string& serial = "",
                      const NetplayDiscExpect* expect = nullptr) {
  return identify_disc(p, serial, 0, false, crc, expect);
}

chd_writer::Track chd_track(const char* type, const Bytes& sectors, uint32_t pregap = 0, const char* pgtype = "") {
  chd_writer::Track t;
  t.type = type;
  t.sectors = sectors;
  t.pregap = pregap;
  // An empty pgtype means that the pregap has the type of the track itself. The pointer is read
  // here, so it must not be null.
  t.pgtype = pgtype[0] ? pgtype : type;
  return t;
}

TEST(DiscIdentity, CueWithDataAndAudioTracks) {
  TempDir dir;
  const Bytes data = to_raw_mode2(build_iso(default_spec()));
  const BinCue bc = write_bin_cue(dir.path(), "Game", data, {audio_track(30, 1), audio_track(20, 2)});
  const DiscIdentity id = identify_disc(bc.cue, "SCES-04471", crc_of(data), true, true, nullptr);
  EXPECT_TRUE(id.mounted_via_cue);
  // False for the pair means that neither flag is set: the chosen file was itself the cue, and it
  // mounted.
  EXPECT_FALSE(id.owning_cue_used || id.fell_back_to_data);
  EXPECT_TRUE(id.toc_mounted);
  EXPECT_TRUE(id.opened);
  EXPECT_TRUE(id.iso_header);
  EXPECT_EQ(id.volume_id, "VELKTEST");
  EXPECT_EQ(id.serial, "SCES-04471");
  EXPECT_EQ(id.region, "PAL");
  EXPECT_TRUE(id.serial_expected && id.serial_matched);
  EXPECT_EQ(id.track_count, 3);
  const uint32_t n = uint32_t(data.size() / kRaw);
  // Each audio track is preceded by a gap of 150 sectors. With 64 data sectors the lead-out is 64
  // + 150 + 30 + 150 + 20 = 414.
  EXPECT_EQ(id.leadout_lba, n + 150 + 30 + 150 + 20);
  ASSERT_TRUE(id.crc_computed);
  EXPECT_EQ(id.crc32, crc_of(data));  // the data .bin only
  EXPECT_TRUE(id.crc_expected && id.crc_matched);
  // The fingerprint is the hash of exactly this text, final newline included, so a change in
  // wording or field order would invalidate stored fingerprints. For 64 data sectors, track 2 has
  // its pregap at 64 and starts at 214, and track 3 has them at 244 and 394.
  const std::string toc = "velkarion-toc-v1\ntracks=3\nleadout=" + std::to_string(n + 350) + "\n" +
                          "t=1,a=0,start=0,pregap=0\n" + "t=2,a=1,start=" + std::to_string(n + 150) +
                          ",pregap=" + std::to_string(n) + "\n" + "t=3,a=1,start=" + std::to_string(n + 330) +
                          ",pregap=" + std::to_string(n + 180) + "\n";
  EXPECT_EQ(id.toc_fingerprint, sha_hex(toc));
  // No expectations were passed, so there is nothing for the netplay check to refuse.
  EXPECT_TRUE(id.netplay_ok);
  EXPECT_EQ(id.message, "");
}

TEST(DiscIdentity, OneTrackFingerprint) {
  TempDir dir;
  IsoSpec spec = default_spec();
  // Sets the image length, so that the lead-out of 1,000 can be written into the expected text as
  // a plain number.
  spec.min_sectors = 1000;
  write_file(dir / "game.iso", build_iso(spec));
  const DiscIdentity id = identify(dir / "game.iso", false);
  EXPECT_EQ(id.toc_fingerprint,
            sha_hex("velkarion-toc-v1\ntracks=1\nleadout=1000\nt=1,a=0,start=0,pregap=0\n"));
  EXPECT_EQ(id.toc_fingerprint.size(), 64u);
  EXPECT_FALSE(id.crc_computed);
}

// The same content as a cooked .iso, a raw .bin, a .bin/.cue and a .chd is
// one and the same disc.
TEST(DiscIdentity, EqualAcrossFormats) {
  TempDir dir;
  const Bytes cooked = build_iso(default_spec());
  const Bytes raw = to_raw_mode2(cooked);
  write_file(dir / "game.iso", cooked);
  write_file(dir / "game.bin", raw);
  write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  write_file(dir / "game.chd", chd_writer::build({chd_track("MODE2_RAW", raw)}));
  std::vector<DiscIdentity> ids;
  // The order of the names fixes the meaning of ids[0] to ids[3] in the checks below.
  for (const char* name : {"game.iso", "game.bin", "game.cue", "game.chd"}) ids.push_back(identify(dir / name));
  EXPECT_TRUE(ids[1].owning_cue_used);  // game.bin mounts game.cue
  for (const DiscIdentity& id : ids) {
    EXPECT_TRUE(id.toc_mounted && id.opened && id.iso_header);
    EXPECT_EQ(id.volume_id, "VELKTEST");
    EXPECT_EQ(id.serial, "SCES-04471");
    EXPECT_EQ(id.region, "PAL");
    EXPECT_EQ(id.track_count, 1);
    EXPECT_EQ(id.leadout_lba, 64u);
    EXPECT_EQ(id.toc_fingerprint, ids[0].toc_fingerprint);
    EXPECT_TRUE(id.crc_computed);
    EXPECT_EQ(id.message, "");
  }
  // The CRC covers the bytes as stored. The cooked image lacks the sync, header and error
  // correction bytes, so its CRC is taken over different data although the fingerprint is the
  // same.
  EXPECT_EQ(ids[0].crc32, crc_of(cooked));
  EXPECT_EQ(ids[1].crc32, crc_of(raw));
  EXPECT_EQ(ids[2].crc32, crc_of(raw));
  EXPECT_EQ(ids[3].crc32, crc_of(raw));  // every raw sector of the CHD
}

TEST(DiscIdentity, MultiTrackCueAndChdShareTheirFingerprint) {
  TempDir dir;
  const Bytes data = to_raw_mode2(build_iso(default_spec()));
  const Bytes pcm = audio_track(40, 3);
  const BinCue bc = write_bin_cue(dir.path(), "Game", data, {pcm});
  // Puts 150 silent sectors in front of the audio because "VAUDIO" below marks the pregap as
  // stored in the CHD. The track then holds 190 sectors, of which the last 40 are the music.
  Bytes stored(size_t(150) * kRaw, 0);
  stored.insert(stored.end(), pcm.begin(), pcm.end());
  write_file(dir / "game.chd", chd_writer::build({chd_track("MODE2_RAW", data), chd_track("AUDIO", stored, 150, "VAUDIO")}));
  // The CRC is left out on both sides: for a cue it covers the data file alone, for a CHD all
  // tracks, so the two would differ for the same disc.
  const DiscIdentity a = identify(bc.cue, false);
  const DiscIdentity b = identify(dir / "game.chd", false);
  EXPECT_EQ(a.track_count, 2);
  EXPECT_EQ(b.track_count, 2);
  EXPECT_EQ(a.leadout_lba, b.leadout_lba);
  EXPECT_EQ(a.toc_fingerprint, b.toc_fingerprint);
}

TEST(DiscIdentity, ChdCrcCoversGapsAndLittleEndianAudio) {
  TempDir dir;
  const Bytes data = to_raw_mode2(build_iso(default_spec()));
  const Bytes pcm = audio_track(25, 4);
  // Here the pregap type has no V, so the 25 audio sectors are stored without their gap.
  write_file(dir / "game.chd", chd_writer::build({chd_track("MODE2_RAW", data), chd_track("AUDIO", pcm, 150, "AUDIO")}));
  Bytes all = data;
  // The gap that is not stored still counts in the CRC, as zeros: 64 + 150 + 25 = 239 sectors in
  // all, which is also the lead-out.
  all.resize(all.size() + size_t(150) * kRaw, 0);
  all.insert(all.end(), pcm.begin(), pcm.end());
  const DiscIdentity id = identify_disc(dir / "game.chd", "", crc_of(all), true, true, nullptr);
  EXPECT_TRUE(id.crc_computed);
  EXPECT_EQ(id.crc32, crc_of(all));
  EXPECT_TRUE(id.crc_matched);
  EXPECT_EQ(id.leadout_lba, all.size() / kRaw);
}

TEST(DiscIdentity, DescriptorOnlyAtTheStandardPlaces) {
  TempDir dir;
  // The volume descriptor belongs in sector 16, which begins at byte 16 * 2,048 = 32,768 even with
  // the smaller sector size, so 30,000 bytes cannot reach it.
  write_text(dir / "small.bin", std::string(30000, 'x'));
  const DiscIdentity small = identify(dir / "small.bin", true, "SLUS-00001");
  EXPECT_TRUE(small.opened);
  EXPECT_TRUE(small.toc_mounted);
  EXPECT_FALSE(small.iso_header);
  // A CRC was asked for, but none is computed when no header is found.
  EXPECT_FALSE(small.crc_computed);
  EXPECT_EQ(small.region, "NTSC-U");  // from the expected serial
  EXPECT_EQ(small.message, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
}

TEST(DiscIdentity, SerialFromTheImageWhenSystemCnfIsMissing) {
  TempDir dir;
  IsoSpec spec;
  // With no SYSTEM.CNF, the serial has to be found in the body of an ordinary file. The directory
  // part is skipped, and SLUS_012.34 becomes SLUS-01234.
  const std::string note = "see cdrom:\\MAIN\\SLUS_012.34;1 for the game";
  spec.root_files.push_back({"README.TXT", Bytes(note.begin(), note.end())});
  write_file(dir / "game.iso", build_iso(spec));
  const DiscIdentity id = identify(dir / "game.iso", false);
  EXPECT_TRUE(id.iso_header);
  EXPECT_EQ(id.serial, "SLUS-01234");
  EXPECT_EQ(id.region, "NTSC-U");
}

TEST(DiscIdentity, ExpectedSerialMatchedByItsBootFileName) {
  TempDir dir;
  IsoSpec spec;
  // The name that sces-04471 takes as a boot file: upper case, an underscore for the dash, and a
  // dot before the last two digits.
  spec.root_files.push_back({"SCES_044.71", psx_exe(0x80010000, 64)});
  write_file(dir / "game.iso", build_iso(spec));
  const DiscIdentity id = identify(dir / "game.iso", false, "sces-04471");
  // The disc holds no cdrom: boot line, so the serial stays empty even though the expected one is
  // matched, and the region then comes from the expected serial.
  EXPECT_EQ(id.serial, "");
  EXPECT_TRUE(id.serial_matched);
  EXPECT_EQ(id.region, "PAL");
  const DiscIdentity other = identify(dir / "game.iso", false, "SLES-00001");
  EXPECT_FALSE(other.serial_matched);
}

TEST(DiscIdentity, UnopenableImages) {
  TempDir dir;
  const DiscIdentity missing = identify(dir / "missing.iso");
  EXPECT_FALSE(missing.toc_mounted);
  EXPECT_FALSE(missing.opened);
  EXPECT_FALSE(missing.netplay_ok);
  EXPECT_EQ(missing.message, "Could not open the disc image or its CUE-referenced BIN file.");

  // A cue whose files are missing: the TOC does not mount, and the cue
  // itself is what the data scan finds.
  write_text(dir / "game.cue", "FILE \"gone.bin\" BINARY\n");
  // Left at its defaults on purpose: a table of contents that does not mount fails netplay even
  // when nothing particular is required.
  NetplayDiscExpect expect;
  const DiscIdentity cue = identify(dir / "game.cue", true, "", &expect);
  EXPECT_FALSE(cue.toc_mounted);
  EXPECT_TRUE(cue.opened);
  EXPECT_EQ(cue.message, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
  EXPECT_FALSE(cue.netplay_ok);
  EXPECT_EQ(cue.netplay_message, "Disc TOC could not be opened for netplay.");
}

TEST(DiscIdentity, DamagedChdImages) {
  TempDir dir;
  const Bytes data = to_raw_mode2(build_iso(default_spec()));
  write_text(dir / "junk.chd", "not a chd");
  EXPECT_EQ(identify(dir / "junk.chd").message,
            "Could not open or decode the CHD disc image: the CHD image \"junk.chd\" has a corrupt header.");

  write_file(dir / "audio.chd", chd_writer::build({chd_track("AUDIO", audio_track(20, 1))}));
  const DiscIdentity audio = identify(dir / "audio.chd", true, "SCPS-10001");
  // The CHD itself is sound and opens; it is the data track that is absent, which gives a
  // different message from a file that cannot be decoded.
  EXPECT_TRUE(audio.opened);
  EXPECT_FALSE(audio.iso_header);
  EXPECT_EQ(audio.region, "NTSC-J");
  EXPECT_EQ(audio.message, "No ISO9660 CD001 header was found in the CHD data track.");

  // A damaged hunk after the data track: the scan passes, the CRC does not.
  chd_writer::Layout layout;
  chd_writer::Options opt;
  // Keeps repeated hunks stored in full. As a reference to an earlier hunk, the last one would
  // have no bytes of its own to damage.
  opt.self_refs = false;
  const Bytes tail = audio_track(64, 2);
  Bytes file = chd_writer::build({chd_track("MODE2_RAW", data), chd_track("AUDIO", tail)}, opt, &layout);
  const size_t last = layout.hunkcount - 1;
  // Flips one bit in the middle of the last hunk's stored bytes, well behind the data track, so
  // that the failure shows up when the CRC reads the whole disc.
  file[layout.hunk_offset[last] + layout.hunk_length[last] / 2] ^= 0x40;
  write_file(dir / "bad.chd", file);
  DiscIdentity bad = identify(dir / "bad.chd", true);
  EXPECT_EQ(bad.serial, "SCES-04471");  // from SYSTEM.CNF, before the scans
  EXPECT_FALSE(bad.crc_computed);  // the last problem found wins the message
  EXPECT_EQ(bad.message, "The CHD opened, but a raw sector could not be decoded.");
}

// A directory size of gigabytes read from a damaged disc neither throws out
// of identification nor allocates it; the serial comes from the data scan.
TEST(DiscIdentity, HugeDirectorySizeIsABadImageNotAnException) {
  TempDir dir;
  Bytes cooked = build_iso(default_spec());
  // ISO9660 stores the size twice, little-endian and then big-endian. Both halves say 0xFFFFFFF0,
  // about 4 GiB, so the two copies agree and the value is not refused for a mismatch.
  const uint8_t huge[8] = {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0};
  // The root directory record sits at byte 156 of the descriptor in sector 16, with its size at
  // byte 10 of the record: 32,768 + 166 = 32,934. The patch is made while the image is cooked,
  // where this arithmetic holds.
  std::memcpy(&cooked[16 * 2048 + 156 + 10], huge, 8);
  write_file(dir / "game.bin", to_raw_mode2(cooked));
  DiscIdentity id;
  ASSERT_NO_THROW(id = identify(dir / "game.bin", false));
  EXPECT_TRUE(id.toc_mounted);
  EXPECT_TRUE(id.iso_header);
  EXPECT_EQ(id.serial, "SCES-04471");
}

TEST(DiscIdentity, NetplayExpectations) {
  TempDir dir;
  const Bytes raw = to_raw_mode2(build_iso(default_spec()));
  write_file(dir / "game.bin", raw);
  write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  // The same bytes as game.bin, but no sheet in the directory names this file, so it mounts as a
  // bare image.
  write_file(dir / "lone.bin", raw);
  write_text(dir / "broken.cue", "FILE \"game.bin\" BINARY\nFILE \"gone.bin\" BINARY\n");
  const std::string fp = identify(dir / "game.cue", false).toc_fingerprint;

  struct Case {
    const char* file;
    // Filled in order: cue required, track count, lead-out check on or off, lead-out LBA,
    // fingerprint. A track count of 0 asks for no check, as the second case shows by passing with
    // one track.
    NetplayDiscExpect expect;
    const char* message;  // empty: passes
  };
  const Case cases[] = {
      {"game.bin", {true, 1, true, 64, fp}, ""},  // the owning cue is mounted
      {"game.cue", {true, 0, false, 0, ""}, ""},
      {"lone.bin", {true, 0, false, 0, ""},
       "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
      {"broken.cue", {true, 0, false, 0, ""},
       "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
      {"game.cue", {false, 3, false, 0, ""},
       "Disc has 1 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
      {"game.cue", {false, 0, true, 65, ""}, "Disc lead-out LBA 64 != required 65."},
      {"game.cue", {false, 0, false, 0, std::string(64, '0')},
       "Disc TOC fingerprint does not match this build's required dump."},
  };
  for (const Case& c : cases) {
    const DiscIdentity id = identify(dir / c.file, false, "", &c.expect);
    // The verdict and the message must agree: netplay is allowed exactly when no reason is given.
    EXPECT_EQ(id.netplay_ok, c.message[0] == 0) << c.file << " " << c.message;
    EXPECT_EQ(id.netplay_message, c.message) << c.file;
  }
}

TEST(DiscIdentity, ScanBootSerial) {
  struct Case {
    const char* text;
    const char* serial;
  };
  const Case cases[] = {
      {"BOOT = cdrom:\\SCES_044.71;1\r\n", "SCES-04471"},
      {"BOOT=CDROM://slus_123.45", "SLUS-12345"},
      {"BOOT = cdrom:\\DATA\\SCPS_100.01;1", "SCPS-10001"},
      {"cdrom:PSX.EXE;1 then cdrom:\\SLES_123.45;1", "SLES-12345"},  // the first one is no serial
      {"cdrom:\\AB_123.45", ""},
      {"cdrom:\\SCES_04", ""},
      {"cdrom:", ""},
      {"", ""},
      {"BOOT = cdrom:\\SCES_044.71", "SCES-04471"},  // ends with the data
  };
  for (const Case& c : cases) {
    // The length excludes the terminator, so in the last case the serial runs up to the final byte
    // and the scan has to accept it without a delimiter.
    EXPECT_EQ(VelkarionV4::scan_boot_serial(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text)), c.serial)
        << c.text;
  }
}

TEST(DiscIdentity, RegionFromSerial) {
  using VelkarionV4::region_from_serial;
  // The first four letters decide, so digits may be absent ("SCED") and lower case is accepted,
  // while three letters ("SCE") give no region.
  for (const char* s : {"SCUS-94163", "SLUS-00001", "LSP9-12345"}) EXPECT_EQ(region_from_serial(s), "NTSC-U");
  for (const char* s : {"SCES-04471", "sles-00001", "SCED", "SLED-1"}) EXPECT_EQ(region_from_serial(s), "PAL");
  for (const char* s : {"SCPS-10001", "SLPS", "SLPM-1", "SCPM-1", "ESPM-1"}) EXPECT_EQ(region_from_serial(s), "NTSC-J");
  for (const char* s : {"", "SCE", "ABCD-12345"}) EXPECT_EQ(region_from_serial(s), "");
}

}  // namespace
