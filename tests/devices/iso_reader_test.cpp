/*
 * Exercises the disc image reader from opening a file to looking up names inside it, then the same
 * reader through its C handle. The tests write images or cue sheets to a TempDir, open them and
 * compare track positions, sector contents and directory entries with values worked out from the
 * input. Disc addresses (LBAs) are the common thread: a cue can insert silence that no file holds,
 * so an LBA and a sector number within a file may differ. The lookup tests share a fixture that
 * keeps the ISO in memory, so that a test can damage it before it is written out and opened.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "devices/iso_reader.h"
#include "devices/iso_reader_c.h"
#include "tests/support/disc_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace disc_builder;
using PS1::DiscSpan;
using PS1::ISOReader;

constexpr uint32_t kRaw = 2352;

// A sparse raw file of n sectors whose sector i (for each i in marks) holds
// a recognisable pattern.
void write_sparse_raw(const fs::path& p, uint32_t n, const std::vector<uint32_t>& marks) {
  { std::ofstream(p, std::ios::binary); }
  // The block above creates the file and closes it first, because resize_file needs an existing
  // file, and so does a stream opened for both in and out. Sectors without a mark read as zeros.
  fs::resize_file(p, uint64_t(n) * kRaw);
  std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
  for (uint32_t m : marks) {
    Bytes s = pattern(kRaw, m);
    f.seekp(std::streamoff(uint64_t(m) * kRaw));
    f.write(reinterpret_cast<const char*>(s.data()), kRaw);
  }
}

// A failed read gives an empty vector, which can't equal a sector. The 0xEE fill makes a buffer
// left untouched by a successful read differ from silence, which is zeros.
Bytes raw_sector(ISOReader& r, uint32_t lba) {
  Bytes s(kRaw, 0xEE);
  if (!r.ReadRawSector(lba, s.data())) return {};
  return s;
}

// Order matters. A file_index of -1 marks a span of silence with no file behind it.
bool same_spans(const std::vector<DiscSpan>& a, const std::vector<DiscSpan>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].first_lba != b[i].first_lba || a[i].count != b[i].count || a[i].file_index != b[i].file_index ||
        a[i].file_sector != b[i].file_sector)
      return false;
  return true;
}

TEST(IsoReader, CookedIsoHasOneDataTrackAndNoRawSectors) {
  TempDir dir;
  IsoSpec spec = default_spec();
  // 10,000 x 2,048 bytes is not a multiple of 2,352, so the size fits cooked sectors only.
  spec.min_sectors = 10000;
  const Bytes iso = build_iso(spec);
  ASSERT_EQ(iso.size(), 10000u * 2048);
  write_file(dir / "game.iso", iso);

  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "game.iso").string()));
  EXPECT_TRUE(r.IsOpen());
  EXPECT_EQ(r.GetSectorCount(), 10000u);
  EXPECT_EQ(r.TrackCount(), 1);
  EXPECT_EQ(r.TrackStartLBA(1), 0u);
  EXPECT_EQ(r.TrackPregapLBA(1), 0u);
  EXPECT_FALSE(r.TrackIsAudio(1));
  EXPECT_TRUE(same_spans(r.spans, {{0, 10000, 0, 0}}));
  EXPECT_EQ(r.GetVolumeID(), "VELKTEST");
  EXPECT_EQ(r.GetBinPath(), (dir / "game.iso").string());

  uint8_t buf[kRaw];
  // A cooked image stores just the 2,048 user bytes per sector, so a raw read is refused while the
  // cooked read of the same sector works.
  EXPECT_FALSE(r.ReadRawSector(16, buf));
  ASSERT_TRUE(r.ReadSector(16, buf));
  EXPECT_EQ(0, std::memcmp(buf, iso.data() + 16 * 2048, 2048));
  EXPECT_FALSE(r.ReadSector(10000, buf));
  EXPECT_FALSE(r.ReadSector(16, nullptr));
}

TEST(IsoReader, SizeDivisibleByBothSectorSizesIsRaw) {
  TempDir dir;
  IsoSpec spec = default_spec();
  // 2,352 is 16 x 147 and 2,048 is 16 x 128, so 128 raw sectors is the smallest image whose size
  // suits both layouts. The raw reading has to win.
  spec.min_sectors = 128;
  const Bytes raw = to_raw_mode2(build_iso(spec));
  ASSERT_EQ(raw.size(), 301056u);  // 128 x 2,352 = 147 x 2,048
  write_file(dir / "game.bin", raw);

  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "game.bin").string()));
  EXPECT_EQ(r.GetSectorCount(), 128u);
  EXPECT_EQ(r.GetVolumeID(), "VELKTEST");  // found at 16 x 2,352 + 24
  EXPECT_EQ(raw_sector(r, 20), Bytes(raw.begin() + 20 * kRaw, raw.begin() + 21 * kRaw));
  uint8_t user[2048];
  // A cooked read of a raw Mode 2 sector skips the 24 bytes of sync, header and subheader ahead of
  // the user data.
  ASSERT_TRUE(r.ReadSector(16, user));
  EXPECT_EQ(0, std::memcmp(user, raw.data() + 16 * kRaw + 24, 2048));
}

// At 75 sectors a second, 03:00:00 is sector 13,500 and 03:02:00 is 13,650. INDEX 00 describes a
// gap that is already in the file, so nothing is shifted and LBA equals file sector throughout.
TEST(IsoReader, CueIndex00InOneFileKeepsOneContinuousMapping) {
  TempDir dir;
  write_sparse_raw(dir / "game.bin", 13950, {0, 13499, 13500, 13650, 13949});
  write_text(dir / "game.cue",
             "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
             "  TRACK 02 AUDIO\n    INDEX 00 03:00:00\n    INDEX 01 03:02:00\n");
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "game.cue").string()));
  EXPECT_EQ(r.TrackCount(), 2);
  EXPECT_EQ(r.TrackStartLBA(2), 13650u);
  EXPECT_EQ(r.TrackPregapLBA(2), 13500u);
  EXPECT_TRUE(r.TrackIsAudio(2));
  EXPECT_EQ(r.GetSectorCount(), 13950u);
  for (uint32_t lba : {0u, 13499u, 13500u, 13650u, 13949u}) EXPECT_EQ(raw_sector(r, lba), pattern(kRaw, lba)) << lba;
  EXPECT_TRUE(raw_sector(r, 13950).empty());
}

// PREGAP, unlike INDEX 00, adds sectors that the file lacks. Two seconds are 150 sectors, so file
// sector 13,500 moves to LBA 13,650 and the disc grows from 13,800 to 13,950 sectors.
TEST(IsoReader, CuePregapInsertsSilence) {
  TempDir dir;
  write_sparse_raw(dir / "game.bin", 13800, {13499, 13500});
  write_text(dir / "game.cue",
             "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
             "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 03:00:00\n");
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "game.cue").string()));
  EXPECT_EQ(r.TrackPregapLBA(2), 13500u);
  EXPECT_EQ(r.TrackStartLBA(2), 13650u);
  EXPECT_EQ(r.GetSectorCount(), 13950u);
  EXPECT_TRUE(same_spans(r.spans, {{0, 13500, 0, 0}, {13500, 150, -1, 0}, {13650, 300, 0, 13500}}));
  EXPECT_EQ(raw_sector(r, 13499), pattern(kRaw, 13499));
  EXPECT_EQ(raw_sector(r, 13500), Bytes(kRaw, 0));
  EXPECT_EQ(raw_sector(r, 13649), Bytes(kRaw, 0));
  EXPECT_EQ(raw_sector(r, 13650), pattern(kRaw, 13500));
  uint8_t user[2048];
  // Cooked reads inside the inserted gap succeed as well and give zeros.
  ASSERT_TRUE(r.ReadSector(13600, user));
  EXPECT_EQ(Bytes(user, user + 2048), Bytes(2048, 0));
}

// One second of POSTGAP is 75 sectors. Track 2 begins at file sector 300 (00:04:00), which lands
// on LBA 375, and 400 file sectors make 475 on the disc. Without a gap of its own, the track's
// pregap position equals its start.
TEST(IsoReader, CuePostgapFollowsTheTracksMaterial) {
  TempDir dir;
  write_sparse_raw(dir / "game.bin", 400, {299, 300});
  write_text(dir / "game.cue",
             "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:01:00\n"
             "  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n");
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "game.cue").string()));
  EXPECT_TRUE(same_spans(r.spans, {{0, 300, 0, 0}, {300, 75, -1, 0}, {375, 100, 0, 300}}));
  EXPECT_EQ(r.TrackStartLBA(2), 375u);
  EXPECT_EQ(r.TrackPregapLBA(2), 375u);
  EXPECT_EQ(raw_sector(r, 299), pattern(kRaw, 299));
  EXPECT_EQ(raw_sector(r, 375), pattern(kRaw, 300));
  EXPECT_EQ(r.GetSectorCount(), 475u);
}

TEST(IsoReader, MultiFileCueFromTheBuilder) {
  TempDir dir;
  const Bytes data = to_raw_mode2(build_iso(default_spec()));
  const Bytes a1 = audio_track(100, 1), a2 = audio_track(60, 2);
  const BinCue bc = write_bin_cue(dir.path(), "Game", data, {a1, a2});
  ISOReader r;
  ASSERT_TRUE(r.Open(bc.cue.string()));
  const uint32_t n = uint32_t(data.size() / kRaw);
  EXPECT_EQ(r.TrackCount(), 3);
  EXPECT_EQ(r.TrackStartLBA(1), 0u);
  // Each audio track is preceded by 150 sectors of pregap: track 2 plays from n + 150 for 100
  // sectors, track 3's gap begins at n + 250, its audio at n + 400, and its 60 sectors end the
  // disc at n + 460.
  EXPECT_EQ(r.TrackPregapLBA(2), n);
  EXPECT_EQ(r.TrackStartLBA(2), n + 150);
  EXPECT_EQ(r.TrackPregapLBA(3), n + 250);
  EXPECT_EQ(r.TrackStartLBA(3), n + 400);
  EXPECT_EQ(r.GetSectorCount(), n + 460);
  EXPECT_EQ(r.segments.size(), 3u);
  EXPECT_EQ(r.segments[1].first_lba, n);
  EXPECT_EQ(r.GetBinPath(), bc.bins[0].string());
  EXPECT_EQ(r.GetVolumeID(), "VELKTEST");
  // Audio reads back exactly as the file holds it.
  EXPECT_EQ(raw_sector(r, n + 150), Bytes(a1.begin(), a1.begin() + kRaw));
  EXPECT_EQ(raw_sector(r, n + 459), Bytes(a2.end() - kRaw, a2.end()));
}

TEST(IsoReader, ImagesThatDoNotOpen) {
  TempDir dir;
  write_text(dir / "empty.bin", "");
  // This file exists and is one raw sector long, so wave.cue fails for its WAVE type and
  // missing.cue for its second file, not for data.bin.
  write_text(dir / "data.bin", std::string(2352, 'x'));
  write_text(dir / "wave.cue", "FILE \"data.bin\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
  write_text(dir / "nofile.cue", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
  write_text(dir / "missing.cue", "FILE \"data.bin\" BINARY\nFILE \"gone.bin\" BINARY\n");
  write_text(dir / "dir.cue", "FILE \"sub\" BINARY\n");
  fs::create_directory(dir / "sub");
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that simply
  // opened it would hang the test instead of failing it.
  ASSERT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
  write_text(dir / "fifo.cue", "FILE \"pipe.bin\" BINARY\n");

  for (const char* name : {"none.iso", "empty.bin", "wave.cue", "nofile.cue", "missing.cue", "dir.cue", "sub",
                           "fifo.cue", "pipe.bin"}) {
    ISOReader r;
    EXPECT_FALSE(r.Open((dir / name).string())) << name;
    // A failed Open must leave nothing half built: no tracks, segments or spans.
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.TrackCount(), 0);
    EXPECT_EQ(r.GetSectorCount(), 0u);
    EXPECT_TRUE(r.segments.empty() && r.spans.empty());
  }
}

// Having no ISO volume is not an error. The volume name is empty, the root is (0, 0) and listings
// come back empty, while the image itself stays open.
TEST(IsoReader, AudioOnlyImageOpensWithoutVolume) {
  TempDir dir;
  write_file(dir / "cd.bin", audio_track(40, 3));
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "cd.bin").string()));
  EXPECT_EQ(r.GetVolumeID(), "");
  EXPECT_EQ(r.GetRootDirectory(), std::make_pair(0u, 0u));
  EXPECT_TRUE(r.ListFiles("").empty());
}

TEST(IsoReader, ReopenAndCloseStartFromNothing) {
  TempDir dir;
  write_file(dir / "a.iso", build_iso(default_spec()));
  IsoSpec other = default_spec();
  other.volume_id = "OTHER";
  other.min_sectors = 100;
  write_file(dir / "b.bin", to_raw_mode2(build_iso(other)));
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "a.iso").string()));
  // Opening over an open image replaces it. A second segment, or the cooked layout of a.iso
  // carried over to the raw b.bin, would show up in the checks below.
  ASSERT_TRUE(r.Open((dir / "b.bin").string()));
  EXPECT_EQ(r.GetVolumeID(), "OTHER");
  EXPECT_EQ(r.GetSectorCount(), 100u);
  EXPECT_EQ(r.segments.size(), 1u);
  // A failed Open also drops the image that was open before it.
  EXPECT_FALSE(r.Open((dir / "missing.iso").string()));
  EXPECT_EQ(r.GetVolumeID(), "");
  EXPECT_EQ(r.TrackCount(), 0);
}

// A file that shrinks under the reader gives a failed read, and the stream
// is usable again for the next one.
TEST(IsoReader, ShortReadDoesNotPoisonLaterReads) {
  TempDir dir;
  const Bytes iso = build_iso(default_spec());
  write_file(dir / "game.iso", iso);
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "game.iso").string()));
  // Sector 40 keeps 100 of its 2,048 bytes and sector 63 lies wholly past the new end, so one read
  // comes up short and the other finds nothing.
  fs::resize_file(dir / "game.iso", 40 * 2048 + 100);
  uint8_t buf[2048];
  EXPECT_FALSE(r.ReadSector(40, buf));
  EXPECT_FALSE(r.ReadSector(63, buf));
  ASSERT_TRUE(r.ReadSector(16, buf));
  EXPECT_EQ(0, std::memcmp(buf, iso.data() + 16 * 2048, 2048));
}

// ---- ISO 9660 lookup --------------------------------------------------

class IsoLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    spec_ = default_spec();
    image_ = build_iso(spec_, &where_);
  }
  void Mount() {
    write_file(dir_ / "game.iso", image_);
    ASSERT_TRUE(r_.Open((dir_ / "game.iso").string()));
  }
  // Offset in image_ of the root record named id.
  size_t RootRecord(const std::string& id) {
    const size_t base = size_t(where_.root_lba) * 2048;
    for (size_t off = base; off < base + where_.root_sectors * 2048;) {
      const uint8_t len = image_[off];
      // A record never crosses a sector boundary, so a zero length byte means the rest of the
      // sector is padding. The scan then jumps to the next multiple of 2,048: from 2,000 to 2,048,
      // for example.
      if (len == 0) {
        off = (off / 2048 + 1) * 2048;
        continue;
      }
      // Byte 32 of a record holds the identifier's length and the identifier starts at byte 33. It
      // is compared as stored on the disc, version suffix included.
      if (std::string(reinterpret_cast<const char*>(&image_[off + 33]), image_[off + 32]) == id) return off;
      off += len;
    }
    ADD_FAILURE() << "no record " << id;
    return 0;
  }
  TempDir dir_;
  IsoSpec spec_;
  Placement where_;
  Bytes image_;
  // Declared last and therefore destroyed first, before the TempDir that its image lies in.
  ISOReader r_;
};

TEST_F(IsoLookup, RootFilesByNameCaseAndLeadingSeparator) {
  Mount();
  PS1::ISOFileEntry e;
  for (const char* p : {"SYSTEM.CNF", "system.cnf", "/SYSTEM.CNF", "\\SYSTEM.CNF"}) {
    ASSERT_TRUE(r_.FindFile(p, e)) << p;
    EXPECT_EQ(e.name, "SYSTEM.CNF");
    EXPECT_EQ(e.size, spec_.root_files[0].data.size());
    EXPECT_FALSE(e.is_directory);
  }
  // Names are stored in entries without the version suffix, so a lookup that includes ";1" finds
  // nothing.
  EXPECT_FALSE(r_.FindFile("SYSTEM.CNF;1", e));
  EXPECT_EQ(r_.GetFileSize("sces_044.71"), spec_.root_files[1].data.size());
  EXPECT_EQ(r_.GetFileSize("NOPE"), 0u);
  ASSERT_TRUE(r_.FindFile("movie", e));
  EXPECT_TRUE(e.is_directory);
}

TEST_F(IsoLookup, SubdirectoryPaths) {
  Mount();
  PS1::ISOFileEntry e;
  for (const char* p : {"MOVIE/INTRO.STR", "MOVIE\\INTRO.STR", "movie/intro.str"}) {
    ASSERT_TRUE(r_.FindFile(p, e)) << p;
    EXPECT_EQ(e.size, 5000u);
  }
  // A leading separator is accepted for a root file but not in front of a subdirectory path, and a
  // plain file can't serve as the directory part.
  for (const char* p : {"/MOVIE/INTRO.STR", "A/B/C.DAT", "MOVIE/INTRO.STR;1", "SYSTEM.CNF/X"})
    EXPECT_FALSE(r_.FindFile(p, e)) << p;
  const auto list = r_.ListFiles("Movie");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "INTRO.STR");
  EXPECT_TRUE(r_.ListFiles("NOPE").empty());
  EXPECT_TRUE(r_.ListFiles("SYSTEM.CNF").empty());  // not a directory
}

TEST_F(IsoLookup, RootListingSkipsSpecialRecords) {
  Mount();
  const auto list = r_.ListFiles("");
  // The root's own "." and ".." records are left out, and the rest keep their order on the disc.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "SYSTEM.CNF");
  EXPECT_EQ(list[1].name, "SCES_044.71");
  EXPECT_EQ(list[2].name, "MOVIE");
  EXPECT_TRUE(list[2].is_directory);
  EXPECT_EQ(r_.GetRootDirectory(), std::make_pair(where_.root_lba, where_.root_sectors * 2048));
}

TEST_F(IsoLookup, DirectoryContinuesInItsSecondSector) {
  // A record takes 33 bytes plus its name, at least 42 here, so 60 of them need 2,520 bytes or
  // more and spill into a second sector. FILE59.DAT lies there, so finding it proves that the scan
  // goes on past the padding of the first sector.
  for (int i = 0; i < 60; ++i) spec_.root_files.push_back({"FILE" + std::to_string(i) + ".DAT", pattern(10, i)});
  image_ = build_iso(spec_, &where_);
  ASSERT_EQ(where_.root_sectors, 2u);
  Mount();
  EXPECT_EQ(r_.ListFiles("").size(), 63u);
  PS1::ISOFileEntry e;
  ASSERT_TRUE(r_.FindFile("FILE59.DAT", e));
  uint8_t buf[16];
  EXPECT_EQ(r_.ReadFile("FILE59.DAT", buf, sizeof(buf)), 10u);
  EXPECT_EQ(Bytes(buf, buf + 10), pattern(10, 59));
}

TEST_F(IsoLookup, SubdirectoryRecordedWithSizeZeroListsOneSector) {
  const size_t rec = RootRecord("MOVIE");
  // Bytes 10 to 17 hold the size twice, little-endian and then big-endian; both copies are
  // cleared. The patch has to come before Mount.
  std::memset(&image_[rec + 10], 0, 8);
  Mount();
  EXPECT_EQ(r_.ListFiles("MOVIE").size(), 1u);
}

TEST_F(IsoLookup, ReadFileCopiesTheStartOfAFile) {
  Mount();
  const Bytes& intro = spec_.subdir_files[0].data;
  Bytes out(10000, 0xAA);
  EXPECT_EQ(r_.ReadFile("MOVIE/INTRO.STR", out.data(), out.size()), 5000u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5000), intro);
  // 5,000 bytes end partway through the file's third sector. The untouched byte shows that the
  // copy stops at the file size and does not write out the whole sector.
  EXPECT_EQ(out[5000], 0xAA);
  // The buffer is larger than the 100 bytes asked for, so the byte just past the limit can be
  // checked.
  Bytes small(200, 0xAA);
  EXPECT_EQ(r_.ReadFile("MOVIE/INTRO.STR", small.data(), 100), 100u);
  EXPECT_EQ(Bytes(small.begin(), small.begin() + 100), Bytes(intro.begin(), intro.begin() + 100));
  EXPECT_EQ(small[100], 0xAA);
  EXPECT_EQ(r_.ReadFile("MOVIE/INTRO.STR", nullptr, 100), 0u);
  EXPECT_EQ(r_.ReadFile("MISSING", out.data(), 100), 0u);
}

// The volume field is padded with spaces; the ones inside the name go as well as the padding.
TEST_F(IsoLookup, VolumeIdentifierDropsEverySpace) {
  spec_.volume_id = "MY GAME";
  image_ = build_iso(spec_, &where_);
  Mount();
  EXPECT_EQ(r_.GetVolumeID(), "MYGAME");
}

TEST_F(IsoLookup, DamagedDirectoriesEndTheListing) {
  // A record claiming an identifier longer than itself is rejected; a huge
  // recorded directory size lists nothing instead of allocating gigabytes.
  const size_t cnf = RootRecord("SYSTEM.CNF;1");
  // Only the identifier length is damaged. The record's own length byte still holds, so RootRecord
  // below and the reader can step over it, and the two entries after it are still listed.
  image_[cnf + 32] = 200;
  const size_t movie = RootRecord("MOVIE");
  // The same size in both byte orders: 0xFFFFFFF0, just under 4 GiB.
  const uint8_t huge[8] = {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0};
  std::memcpy(&image_[movie + 10], huge, 8);
  Mount();
  const auto list = r_.ListFiles("");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "SCES_044.71");
  EXPECT_TRUE(r_.ListFiles("MOVIE").empty());
  EXPECT_TRUE(r_.ListFilesByLBA(20, 0xFFFFFFFFu).empty());
  EXPECT_TRUE(r_.ListFilesByLBA(0, 2048).empty());
}

TEST(IsoReaderRecords, ParseDirectoryRecord) {
  uint8_t rec[48] = {};
  // The smallest record that can hold a name: 33 fixed bytes and a one-byte identifier. Only the
  // little-endian halves of LBA and size are filled in, which shows that the parser reads those.
  rec[0] = 34;
  rec[2] = 0x10;     // lba 16
  rec[10] = 0x00;
  rec[11] = 0x08;    // size 2048
  // Bit 1 of the flags byte marks a directory. The one-byte identifiers 0x01 and 0x00 stand for
  // the parent and the directory itself.
  rec[25] = 0x02;
  rec[32] = 1;
  rec[33] = 0x01;
  PS1::ISOFileEntry e;
  ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec, e));
  EXPECT_EQ(e.name, "..");
  EXPECT_EQ(e.lba, 16u);
  EXPECT_EQ(e.size, 2048u);
  EXPECT_TRUE(e.is_directory);
  rec[33] = 0x00;
  ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec, e));
  EXPECT_EQ(e.name, ".");
  rec[0] = 40;
  rec[32] = 5;
  // The name is cut at the semicolon whatever follows it, so "AB;1X" gives "AB". Length 40 leaves
  // room for 33 + 5 bytes.
  std::memcpy(rec + 33, "AB;1X", 5);
  ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec, e));
  EXPECT_EQ(e.name, "AB");
  // Shorter than the 33 fixed bytes, so it is rejected; an identifier length of zero is rejected
  // below.
  rec[0] = 32;
  EXPECT_FALSE(ISOReader::ParseDirectoryRecord(rec, e));
  rec[0] = 40;
  rec[32] = 0;
  EXPECT_FALSE(ISOReader::ParseDirectoryRecord(rec, e));
  const uint8_t v[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(ISOReader::Read733(v), 0x12345678u);
}

// ---- C interface -----------------------------------------------------

TEST(IsoReaderC, ReadsThroughTheHandle) {
  TempDir dir;
  const Bytes raw = to_raw_mode2(build_iso(default_spec()));
  const BinCue bc = write_bin_cue(dir.path(), "Game", raw, {audio_track(20, 4)});
  EXPECT_EQ(iso_open((dir / "missing.cue").c_str()), nullptr);
  EXPECT_EQ(iso_open(nullptr), nullptr);
  void* h = iso_open(bc.cue.c_str());
  ASSERT_NE(h, nullptr);
  const uint32_t n = uint32_t(raw.size() / kRaw);
  // 150 sectors of pregap and 20 of audio follow the n data sectors.
  EXPECT_EQ(iso_sector_count(h), n + 170);
  EXPECT_EQ(iso_track_count(h), 2);
  EXPECT_EQ(iso_track_start_lba(h, 2), n + 150);
  EXPECT_EQ(iso_track_pregap_lba(h, 2), n);
  EXPECT_TRUE(iso_track_is_audio(h, 2));
  // The cdda functions take the same handle and must agree with the plain ones.
  EXPECT_EQ(iso_cdda_track_count(h), 2);
  EXPECT_EQ(iso_cdda_track_start_lba(h, 2), n + 150);
  EXPECT_EQ(iso_cdda_track_pregap_lba(h, 2), n);
  EXPECT_TRUE(iso_cdda_track_is_audio(h, 2));
  EXPECT_EQ(iso_cdda_sector_count(h), n + 170);

  char buf[2352];
  // The last argument is the buffer's capacity. One byte too few is refused with 0 rather than
  // giving a partial sector; the raw read has the same rule at 2,352.
  EXPECT_EQ(iso_read_sector(h, 16, buf, 2047), 0);
  ASSERT_EQ(iso_read_sector(h, 16, buf, 2048), 1);
  EXPECT_EQ(0, std::memcmp(buf, raw.data() + 16 * kRaw + 24, 2048));
  EXPECT_EQ(iso_read_raw_sector(h, 16, buf, 2351), 0);
  ASSERT_EQ(iso_read_raw_sector(h, 16, buf, 2352), 1);
  EXPECT_EQ(0, std::memcmp(buf, raw.data() + 16 * kRaw, 2352));
  ASSERT_EQ(iso_read_cdda_sector(h, int32_t(n + 150), buf, 2352), 1);
  EXPECT_EQ(0, std::memcmp(buf, audio_track(20, 4).data(), 2352));
  // LBAs are signed in this interface, so a negative one has to be refused, as is the first sector
  // past the end.
  EXPECT_EQ(iso_read_sector(h, -1, buf, 2048), 0);
  EXPECT_EQ(iso_read_sector(h, int32_t(n + 170), buf, 2048), 0);
  iso_close(h);

  // A null handle reports one track but no sectors, unlike an ISOReader that failed to open, which
  // reports zero tracks. Reads return 0 and closing null does nothing.
  EXPECT_EQ(iso_track_count(nullptr), 1);
  EXPECT_EQ(iso_cdda_track_count(nullptr), 1);
  EXPECT_EQ(iso_sector_count(nullptr), 0u);
  EXPECT_EQ(iso_read_sector(nullptr, 0, buf, 2048), 0);
  EXPECT_EQ(iso_read_cdda_sector(nullptr, 0, buf, 2352), 0);
  iso_close(nullptr);
}

}  // namespace
