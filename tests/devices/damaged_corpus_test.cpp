// Every disc parser over a corpus of damaged images: truncated, bit-flipped
// and overwritten cue sheets, raw and cooked images and CHDs. Each must give
// the reader's error (or data) and never crash; the sanitizer build runs
// this too.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "devices/chd_reader.h"
#include "devices/cue_sheet.h"
#include "devices/disc_identity.h"
#include "devices/iso_reader.h"
#include "tests/support/chd_writer.h"
#include "tests/support/disc_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace disc_builder;

// Opens, reads every sector, walks the file system and identifies the disc.
void exercise(const fs::path& path) {
  PS1::ISOReader r;
  // A refused image is a valid outcome: the reader's part is skipped, and identification below
  // still runs on the same path.
  if (r.Open(path.string())) {
    const uint32_t n = r.GetSectorCount();
    std::vector<uint8_t> buf(2352);
    // Two sectors past the end are tried on purpose. The intact cue image has 64 + 150 + 10 + 150
    // + 10 = 384 sectors, so the cap of 400 still reaches them, while it bounds the work when
    // damage makes a disc claim a huge length.
    for (uint32_t lba = 0; lba < std::min<uint32_t>(n + 2, 400); ++lba) {
      // Results are ignored because a failed read is as good as data here; what counts is that the
      // call returns without overrunning the buffer.
      r.ReadSector(lba, buf.data());
      r.ReadRawSector(lba, buf.data());
    }
    // Tracks are numbered from 1, so 0 and TrackCount() + 1 probe both sides of the valid range.
    for (int32_t t = 0; t <= r.TrackCount() + 1; ++t) {
      r.TrackStartLBA(t);
      r.TrackPregapLBA(t);
      r.TrackIsAudio(t);
    }
    for (const auto& e : r.ListFiles("")) {
      // The buffer size is fixed and does not follow the directory entry, whose size may be
      // damaged; the read has to stay within the 8,192 bytes it is given.
      std::vector<uint8_t> file(8192);
      r.ReadFile(e.name, file.data(), file.size());
      if (e.is_directory) r.ListFiles(e.name);
    }
    PS1::ISOFileEntry e;
    r.FindFile("MOVIE/INTRO.STR", e);
  }
  VelkarionV4::NetplayDiscExpect expect;
  expect.require_cue = true;
  const VelkarionV4::DiscIdentity id = VelkarionV4::identify_disc(path, "SCES-04471", 0, true, true, &expect);
  // A full serial such as SCES-04471 has 4 + 1 + 5 = 10 characters. Damage may leave it empty but
  // must not make it longer.
  EXPECT_LE(id.serial.size(), 10u);
}

// Deterministic damage of a good image.
std::vector<Bytes> damaged(const Bytes& good, uint32_t seed, size_t count, size_t protect_tail = 0) {
  std::vector<Bytes> out;
  // The standard fixes the output of mt19937, so a seed gives the same corpus on each run and a
  // failing image can be rebuilt.
  std::mt19937 rng(seed);
  const size_t n = good.size();
  // Six truncations come first, from zero bytes to one byte short of whole, and are added to the
  // count random images. The input must not be empty, since the modulo below needs a range above
  // zero.
  for (size_t k : {size_t(0), size_t(1), n / 7, n / 3, n / 2, n - 1})
    if (k < n) out.emplace_back(good.begin(), good.begin() + k);
  for (size_t i = 0; i < count; ++i) {
    Bytes b = good;
    const int flips = 1 + int(rng() % 8);
    for (int f = 0; f < flips; ++f) {
      // Half the damage lands in the first 40 KiB, where headers, maps,
      // descriptors and directories live.
      const size_t range = (rng() & 1) ? std::min<size_t>(n, 40960) : n - protect_tail;
      // A cue sheet is shorter than 40 KiB, so for it both halves of the choice cover the whole
      // text.
      const size_t at = rng() % range;
      switch (rng() % 4) {
        case 0: b[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: b[at] = 0xFF; break;
        case 2: b[at] = 0x00; break;
        default: {
          // Random runs are 1 to 64 bytes long and clipped at the end: starting 3 bytes before it,
          // a run writes at most 3.
          const size_t len = std::min<size_t>(n - at, 1 + rng() % 64);
          for (size_t k = 0; k < len; ++k) b[at + k] = uint8_t(rng());
        }
      }
    }
    out.push_back(std::move(b));
  }
  return out;
}

TEST(DamagedCorpus, CookedAndRawImages) {
  TempDir dir;
  const Bytes cooked = build_iso(default_spec());
  const Bytes raw = to_raw_mode2(cooked);
  size_t i = 0;
  for (const Bytes& b : damaged(cooked, 1, 150)) {
    write_file(dir / "d.iso", b);
    exercise(dir / "d.iso");
    ++i;
  }
  for (const Bytes& b : damaged(raw, 2, 150)) {
    write_file(dir / "d.bin", b);
    exercise(dir / "d.bin");
    ++i;
  }
  // Each call yields 6 truncations and 150 damaged copies, so i reaches 2 * 156 = 312; a lower
  // count means that part of the corpus was lost.
  EXPECT_GT(i, 300u);
}

TEST(DamagedCorpus, CueSheets) {
  TempDir dir;
  const Bytes data = to_raw_mode2(build_iso(default_spec()));
  // The track files stay intact on disk and only the sheet is damaged, so many of the sheets still
  // lead to real images.
  const BinCue bc = write_bin_cue(dir.path(), "Game", data, {audio_track(10, 1), audio_track(10, 2)});
  const Bytes good = read_file(bc.cue);
  std::vector<Bytes> corpus = damaged(good, 3, 300);
  // Hostile positions: huge, negative and overflowing gaps and indexes.
  for (const char* text :
       {"FILE \"Game (Track 1).bin\" BINARY\nTRACK 01 MODE2/2352\nPREGAP 99999:00:00\nINDEX 01 00:00:00\n"
        "TRACK 02 AUDIO\nPREGAP 99999:00:00\nINDEX 01 00:00:01\nPOSTGAP 99999:99:99\n",
        "FILE \"Game (Track 1).bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 -1:-1:-1\nPOSTGAP -5:00:00\n",
        "FILE \"Game (Track 1).bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 00 90:00:00\nINDEX 01 00:00:00\n"
        "TRACK 02 AUDIO\nINDEX 01 00:00:10\nTRACK 03 AUDIO\nINDEX 01 00:00:05\n",
        "FILE \"Game (Track 1).bin\" BINARY\nFILE \"Game (Track 1).bin\" BINARY\nTRACK 2147483647 AUDIO\n"
        "PREGAP 2147483647:0:0\nINDEX 1 0:0:0\n",
        "FILE \"/dev/zero\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n",
        "FILE \".\" BINARY\n", "FILE \"\"\"\" BINARY\n", "\xff\xfe\x00F\x00I\x00L\x00E\n"})
    corpus.emplace_back(text, text + std::strlen(text));
  for (const Bytes& b : corpus) {
    write_file(dir / "d.cue", b);
    exercise(dir / "d.cue");
    const VelkarionV4::CueSheet s = VelkarionV4::parse_cue_sheet(dir / "d.cue");
    // Holds even for the zero-byte truncation, since the flag speaks of reading the file and not
    // of its content.
    EXPECT_TRUE(s.parsed);
    // Users of a track index the file list with this value. It also follows that a sheet without
    // files may have no tracks.
    for (const auto& t : s.tracks) EXPECT_LT(t.file_index, s.files.size());
  }
}

TEST(DamagedCorpus, ChdImages) {
  TempDir dir;
  const Bytes data = to_raw_mode2(build_iso(default_spec()));
  chd_writer::Options opt;
  opt.codecs = {CHD_CODEC_CD_LZMA, CHD_CODEC_CD_ZLIB, CHD_CODEC_CD_FLAC, CHD_CODEC_CD_ZSTD};
  chd_writer::Track t1, t2;
  t1.sectors = data;
  t2.type = "AUDIO";
  t2.sectors = audio_track(30, 5);
  t2.pregap = 150;
  // Without a leading V the pregap is declared but not stored, so the reader has to supply those
  // 150 sectors itself.
  t2.pgtype = "AUDIO";
  chd_writer::Layout layout;
  const Bytes good = chd_writer::build({t1, t2}, opt, &layout);
  std::vector<Bytes> corpus = damaged(good, 4, 300);
  // Damage aimed at the map and at every stored hunk.
  std::mt19937 rng(5);
  for (int i = 0; i < 100; ++i) {
    Bytes b = good;
    // The XOR value lies between 1 and 255, so the chosen byte is sure to change.
    b[layout.map_offset + rng() % (good.size() - layout.map_offset)] ^= uint8_t(1 + rng() % 255);
    corpus.push_back(std::move(b));
  }
  for (uint32_t h = 0; h < layout.hunkcount; ++h) {
    if (layout.hunk_type[h] >= 5) continue;
    for (size_t at : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(layout.hunk_length[h] / 2)}) {
      Bytes b = good;
      b[layout.hunk_offset[h] + at] ^= 0x5A;
      corpus.push_back(std::move(b));
    }
  }
  size_t opened = 0;
  for (const Bytes& b : corpus) {
    write_file(dir / "d.chd", b);
    exercise(dir / "d.chd");
    ChdFile* chd = nullptr;
    // Opens the image a second time through the CHD library directly, so its hunk decoding is
    // exercised even for images that the reader refuses.
    if (chd_open((dir / "d.chd").c_str(), CHD_OPEN_READ, nullptr, &chd) == CHDERR_NONE) {
      ++opened;
      const ChdHeader* h = chd_get_header(chd);
      // The size comes from the header of this damaged image, because a read fills one whole hunk.
      std::vector<uint8_t> hunk(h->hunkbytes);
      for (uint32_t k = 0; k < std::min<uint32_t>(h->hunkcount, 64); ++k) chd_read(chd, k, hunk.data());
      chd_close(chd);
    }
  }
  // Guards against an empty success: if no image opened, the hunk loop above would never have run.
  EXPECT_GT(opened, 0u);
}

}  // namespace
