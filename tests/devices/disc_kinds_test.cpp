// How the disc image reader lays out each kind of image: the sector size a
// cue sheet's TRACK line gives, the sync field and size rule of a lone
// image, where a raw sector's user data begin, partial last sectors, and the
// reason every refused image gives.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/cue_sheet.h"
#include "devices/iso_reader.h"
#include "devices/iso_reader_c.h"
#include "tests/support/chd_writer.h"
#include "tests/support/disc_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace disc_builder;
using PS1::ISOReader;

constexpr uint32_t kRaw = 2352;
constexpr uint32_t kUser = 2048;

Bytes volume(uint32_t sectors) {
  IsoSpec spec = default_spec();
  spec.min_sectors = sectors;
  return build_iso(spec);
}

Bytes cut(Bytes b, size_t bytes) {
  b.resize(b.size() - bytes);
  return b;
}

Bytes user_sector(ISOReader& r, uint32_t lba) {
  Bytes s(kUser, 0xEE);
  if (!r.ReadSector(lba, s.data())) return {};
  return s;
}

Bytes cooked_sector(const Bytes& vol, uint32_t lba) {
  return Bytes(vol.begin() + size_t(lba) * kUser, vol.begin() + size_t(lba + 1) * kUser);
}

std::string one_track_cue(const std::string& file, const std::string& mode) {
  return "FILE \"" + file + "\" BINARY\n  TRACK 01 " + mode + "\n    INDEX 01 00:00:00\n";
}

// A MODE2/2352 sheet over a raw file cut short: the sheet, not the size,
// says the file is raw, so LBA 16 reads as in the intact image, and the
// shortfall is named. A cut at a whole sector reads without a warning.
TEST(DiscKinds, SheetSaysRawWhateverTheFileSize) {
  TempDir dir;
  const Bytes vol = volume(200);
  const Bytes raw = to_raw_mode2(vol);
  write_file(dir / "whole.bin", raw);
  write_file(dir / "short.bin", cut(raw, 200000));
  write_file(dir / "sector.bin", cut(raw, 90 * kRaw));
  for (const char* f : {"whole", "short", "sector"})
    write_text(dir / (std::string(f) + ".cue"), one_track_cue(std::string(f) + ".bin", "MODE2/2352"));

  ISOReader whole;
  ASSERT_TRUE(whole.Open((dir / "whole.cue").string()));
  EXPECT_TRUE(whole.Warnings().empty());
  const Bytes intact = user_sector(whole, 16);
  ASSERT_EQ(intact, cooked_sector(vol, 16));

  ISOReader shortr;
  ASSERT_TRUE(shortr.Open((dir / "short.cue").string())) << shortr.OpenError();
  EXPECT_EQ(user_sector(shortr, 16), intact);
  EXPECT_EQ(shortr.GetVolumeID(), "VELKTEST");
  EXPECT_EQ(shortr.GetSectorCount(), 200u - 86u);  // 200,000 bytes = 85 sectors and 80 bytes
  EXPECT_EQ(shortr.Warnings(),
            std::vector<std::string>{"\"short.bin\" ends 80 bytes short of a whole 2,352-byte sector; its partial "
                                     "last sector (2,272 bytes) is ignored"});

  ISOReader sector;
  ASSERT_TRUE(sector.Open((dir / "sector.cue").string()));
  EXPECT_EQ(user_sector(sector, 16), intact);
  EXPECT_EQ(sector.GetSectorCount(), 110u);
  EXPECT_TRUE(sector.Warnings().empty());
}

// Each TRACK mode over the file it describes: the user data of LBA 16 are
// the volume's sector 16, and raw sectors exist only for 2,352-byte modes.
TEST(DiscKinds, TrackModeGivesSectorSizeAndUserDataOffset) {
  struct Case {
    const char* mode;
    std::function<Bytes(const Bytes&)> store;
    bool raw;
  };
  const std::vector<Case> cases = {
      {"MODE2/2352", [](const Bytes& v) { return to_raw_mode2(v); }, true},
      {"MODE1/2352", [](const Bytes& v) { return to_raw_mode1(v); }, true},
      {"MODE1/2048", [](const Bytes& v) { return v; }, false},
      // A cooked file a few bytes short is still read as 2,048-byte sectors.
      {"MODE1/2048", [](const Bytes& v) { return cut(v, 100); }, false},
  };
  const Bytes vol = volume(64);
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "game.bin", c.store(vol));
    write_text(dir / "game.cue", one_track_cue("game.bin", c.mode));
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "game.cue").string())) << c.mode << ": " << r.OpenError();
    EXPECT_EQ(user_sector(r, 16), cooked_sector(vol, 16)) << c.mode;
    EXPECT_EQ(r.GetVolumeID(), "VELKTEST") << c.mode;
    uint8_t raw[kRaw];
    EXPECT_EQ(r.ReadRawSector(16, raw), c.raw) << c.mode;
  }
}

// A lone image: the sync field decides raw (and the header's mode byte
// Mode 1 or 2), a volume descriptor at 2,048-byte sector 16 decides cooked,
// then the size; a partial last sector is ignored with a warning.
TEST(DiscKinds, LoneImageLayout) {
  struct Case {
    const char* name;
    Bytes data;
    uint32_t sectors;
    bool raw;
    std::string warning;
    const Bytes* source = nullptr;  // the cooked volume stored; vol when null
  };
  const Bytes vol = volume(64);
  const Bytes vol147 = volume(147);
  ASSERT_EQ(vol147.size() % kRaw, 0u);  // 147 cooked sectors are exactly 128 raw ones
  const std::vector<Case> cases = {
      {"mode2.bin", to_raw_mode2(vol), 64, true, ""},
      {"mode1.img", to_raw_mode1(vol), 64, true, ""},
      {"short.bin", cut(to_raw_mode2(vol), 300), 63, true,
       "\"short.bin\" ends 300 bytes short of a whole 2,352-byte sector; its partial last sector (2,052 bytes) is "
       "ignored"},
      {"game.iso", vol, 64, false, ""},
      {"odd.iso", [&] { Bytes b = vol; b.resize(b.size() + 1000); return b; }(), 64, false,
       "\"odd.iso\" ends 1,048 bytes short of a whole 2,048-byte sector; its partial last sector (1,000 bytes) is "
       "ignored"},
      {"v147.iso", vol147, 147, false, "", &vol147},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / c.name, c.data);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / c.name).string())) << c.name << ": " << r.OpenError();
    EXPECT_EQ(r.GetSectorCount(), c.sectors) << c.name;
    EXPECT_EQ(user_sector(r, 16), cooked_sector(c.source ? *c.source : vol, 16)) << c.name;
    EXPECT_EQ(r.segments.at(0).raw, c.raw) << c.name;
    EXPECT_EQ(r.Warnings(), c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
        << c.name;
  }
}

// Data track 1 and its audio tracks, in one file or one file per track:
// track 1 is read as data, the audio sectors are there for CD-DA play.
TEST(DiscKinds, AudioTracksBesideTheDataTrack) {
  const Bytes vol = volume(64);
  const Bytes data = to_raw_mode2(vol);
  const Bytes a1 = audio_track(200, 1), a2 = audio_track(160, 2);

  TempDir one;
  Bytes all = data;
  all.resize(all.size() + 150 * kRaw, 0);  // the INDEX 00 pregap, stored
  all.insert(all.end(), a1.begin(), a1.end());
  write_file(one / "game.bin", all);
  write_text(one / "game.cue", one_track_cue("game.bin", "MODE2/2352") + "  TRACK 02 AUDIO\n    INDEX 00 " +
                                   msf(64) + "\n    INDEX 01 " + msf(64 + 150) + "\n");
  TempDir many;
  const BinCue bc = write_bin_cue(many.path(), "Game", data, {a1, a2});

  for (const fs::path& cue : {one / "game.cue", bc.cue}) {
    ISOReader r;
    ASSERT_TRUE(r.Open(cue.string())) << r.OpenError();
    EXPECT_FALSE(r.TrackIsAudio(1));
    EXPECT_TRUE(r.TrackIsAudio(2));
    EXPECT_EQ(r.TrackPregapLBA(2), 64u);
    EXPECT_EQ(r.TrackStartLBA(2), 64u + 150u);
    EXPECT_EQ(user_sector(r, 16), cooked_sector(vol, 16));
    Bytes s(kRaw);
    ASSERT_TRUE(r.ReadRawSector(64 + 150, s.data()));
    EXPECT_EQ(s, Bytes(a1.begin(), a1.begin() + kRaw)) << cue;
  }
}

// Every refusal names its reason; the reader is closed afterwards.
TEST(DiscKinds, RefusalsNameTheirReason) {
  struct Case {
    const char* chosen;
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  const Bytes raw = to_raw_mode2(volume(64));
  const std::vector<Case> cases = {
      {"none.bin", [](const fs::path&) {}, "\"{dir}/none.bin\" does not exist"},
      {"game.cue", [&](const fs::path& d) { write_text(d / "game.cue", one_track_cue("Game (Track 1).bin", "MODE2/2352")); },
       "the cue sheet \"game.cue\" names \"Game (Track 1).bin\", which is missing"},
      {"game.cue",
       [&](const fs::path& d) {
         write_file(d / "game.bin", raw);
         write_text(d / "game.cue", one_track_cue("game.bin", "MODE2/2352") + "FILE \"t2.wav\" WAVE\n");
         write_text(d / "t2.wav", "RIFF");
       },
       "the cue sheet \"game.cue\" names \"t2.wav\", which is not a BINARY track file (WAVE and MP3 files have no "
       "fixed sector layout)"},
      {"game.cue", [](const fs::path& d) { write_text(d / "game.cue", "REM nothing\n"); },
       "the cue sheet \"game.cue\" names no FILE"},
      {"game.cue",
       [&](const fs::path& d) {
         write_file(d / "game.bin", raw);
         write_text(d / "game.cue", one_track_cue("game.bin", "MODE2/2352") + "  TRACK 02 CDG\n    INDEX 01 00:00:10\n");
       },
       "track 2 of the cue sheet \"game.cue\" has the unknown mode \"CDG\" (the reader takes MODE1/2048, "
       "MODE1/2352, MODE2/2352 and AUDIO)"},
      {"game.bin", [](const fs::path& d) { write_file(d / "game.bin", {}); }, "the image file \"game.bin\" is empty"},
      {"game.cue",
       [](const fs::path& d) {
         write_file(d / "game.bin", {});
         write_text(d / "game.cue", one_track_cue("game.bin", "MODE2/2352"));
       },
       "the image file \"game.bin\" is empty"},
      {"game.bin", [](const fs::path& d) { write_file(d / "game.bin", Bytes(2000, 0)); },
       "the image file \"game.bin\" is truncated: 2,000 bytes, less than one 2,048-byte sector"},
      {"game.cue",
       [](const fs::path& d) {
         write_file(d / "game.bin", Bytes(2000, 0));
         write_text(d / "game.cue", one_track_cue("game.bin", "MODE2/2352"));
       },
       "the image file \"game.bin\" is truncated: 2,000 bytes, less than one 2,352-byte sector"},
      {"game.cue",
       [&](const fs::path& d) {
         write_file(d / "game.bin", raw);
         write_text(d / "game.cue", one_track_cue("game.bin", "MODE2/2352") + "  TRACK 02 AUDIO\n    INDEX 01 " +
                                        msf(64) + "\n");
       },
       "\"game.bin\" is truncated: it holds 64 sectors, but track 2 begins at sector 64"},
      {"junk.chd", [](const fs::path& d) { write_text(d / "junk.chd", "not a chd"); },
       "the CHD image \"junk.chd\" has a corrupt header"},
      {"v4.chd",
       [&](const fs::path& d) {
         chd_writer::Track t;
         t.sectors = raw;
         Bytes chd = chd_writer::build({t});
         chd[15] = 4;  // the version field, big-endian at 12
         write_file(d / "v4.chd", chd);
       },
       "the CHD image \"v4.chd\" is not of CHD version 5"},
      {"mode.chd",
       [&](const fs::path& d) {
         chd_writer::Track t;
         t.type = "MODE3";
         t.sectors = raw;
         write_file(d / "mode.chd", chd_writer::build({t}));
       },
       "track 1 of the CHD image \"mode.chd\" has the unknown mode \"MODE3\""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.make(dir.path());
    std::string want = c.reason;
    const size_t at = want.find("{dir}");
    if (at != std::string::npos) want.replace(at, 5, dir.path().string());
    ISOReader r;
    EXPECT_FALSE(r.Open((dir / c.chosen).string())) << want;
    EXPECT_EQ(r.OpenError(), want);
    EXPECT_FALSE(r.IsOpen());
    EXPECT_TRUE(r.segments.empty() && r.spans.empty() && r.tracks.empty());
  }
}

// The CD-ROM's mount: a warning of the reader reaches stderr, and a refusal
// leaves its reason for start-up's message.
TEST(DiscKinds, CInterfacePrintsWarningsAndKeepsTheReason) {
  TempDir dir;
  write_file(dir / "game.bin", cut(to_raw_mode2(volume(64)), 10));
  write_file(dir / "empty.bin", {});
  testing::internal::CaptureStderr();
  void* h = iso_open((dir / "game.bin").string().c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::string(iso_last_open_error()), "");
  EXPECT_EQ(err,
            "velkarion: disc image: \"game.bin\" ends 10 bytes short of a whole 2,352-byte sector; its partial last "
            "sector (2,342 bytes) is ignored\n");
  iso_close(h);

  EXPECT_EQ(iso_open((dir / "empty.bin").string().c_str()), nullptr);
  EXPECT_EQ(std::string(iso_last_open_error()), "the image file \"empty.bin\" is empty");
  void* again = iso_open((dir / "game.bin").string().c_str());
  EXPECT_EQ(std::string(iso_last_open_error()), "");
  iso_close(again);
}

// The parser keeps each track's mode word and the sector size it implies.
TEST(DiscKinds, CueTrackModes) {
  const std::vector<std::pair<const char*, uint32_t>> cases = {
      {"MODE2/2352", 2352}, {"mode1/2352", 2352}, {"AUDIO", 2352}, {"MODE1/2048", 2048},
      {"MODE2/2336", 0},    {"CDI/2352", 0},      {"CDG", 0},
  };
  for (const auto& [word, size] : cases) {
    std::istringstream in(std::string("FILE \"a.bin\" BINARY\n  TRACK 01 ") + word + "\n    INDEX 01 00:00:00\n");
    const VelkarionV4::CueSheet s = VelkarionV4::parse_cue_stream(in, "/nowhere");
    ASSERT_EQ(s.tracks.size(), 1u) << word;
    std::string upper = word;
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(s.tracks[0].mode, upper);
    EXPECT_EQ(s.tracks[0].sector_size, size) << word;
  }
}

}  // namespace
