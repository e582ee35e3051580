/*
 * Checks how a chosen disc path becomes the path to mount, the path of the data track and a
 * message for the user. Each test but the relative-path one builds a small folder of images and
 * cue sheets in a TempDir, calls resolve_disc_path on a path and compares the result. The cases
 * run from a track file that pulls in its cue, through a usable and an unusable cue, to choices
 * that pass through unchanged. The track files hold zeros, so the outcome rests on names, cue text
 * and which files exist.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "devices/disc_path.h"
#include "tests/support/disc_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace disc_builder;
using VelkarionV4::DiscPathResolution;
using VelkarionV4::resolve_disc_path;

// One zeroed raw sector of 2,352 bytes, so the file is present and not empty.
void touch(const fs::path& p) { write_text(p, std::string(2352, '\0')); }

// Each track has its own file and starts at its beginning, so dropping one .bin from the folder is
// enough to make the sheet unusable.
const char* kThreeTrackCue =
    "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
    "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
    "FILE \"Game (Track 3).bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n";

// Combinations used below: (true, true, false) for a track file replaced by its cue, (true, false,
// false) for a cue chosen directly, (false, false, true) for a fallback, and three times false
// when the choice stays as it is.
void expect_flags(const DiscPathResolution& r, bool via_cue, bool owning, bool fell_back) {
  EXPECT_EQ(r.mounted_via_cue, via_cue);
  EXPECT_EQ(r.owning_cue_used, owning);
  EXPECT_EQ(r.fell_back_to_data, fell_back);
}

TEST(DiscPath, TrackFileMountsItsOwningCue) {
  TempDir dir;
  for (int i = 1; i <= 3; ++i) touch(dir / ("Game (Track " + std::to_string(i) + ").bin"));
  write_text(dir / "Game.cue", kThreeTrackCue);
  const DiscPathResolution r = resolve_disc_path(dir / "Game (Track 1).bin");
  expect_flags(r, true, true, false);
  EXPECT_EQ(r.mount_path, dir / "Game.cue");
  EXPECT_EQ(r.data_path, dir / "Game (Track 1).bin");
  EXPECT_EQ(r.message,
            "Mounting \"Game.cue\" instead of \"Game (Track 1).bin\" so the disc's 3 tracks (including CD audio) "
            "are available.");
  // Choosing an audio track file also mounts the cue; the data path stays
  // the data track.
  const DiscPathResolution a = resolve_disc_path(dir / "Game (Track 3).bin");
  EXPECT_EQ(a.mount_path, dir / "Game.cue");
  EXPECT_EQ(a.data_path, dir / "Game (Track 1).bin");
}

// With a single track nothing is gained that the user must be told about, so the cue is mounted
// silently. GAME2.BIN shows that an upper-case extension is recognised too.
TEST(DiscPath, SameNamedOneTrackCueWithoutMessage) {
  TempDir dir;
  for (const char* bin : {"game.bin", "GAME2.BIN"}) {
    const std::string stem = fs::path(bin).stem().string();
    touch(dir / bin);
    write_text(dir / (stem + ".cue"),
               std::string("FILE \"") + bin + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const DiscPathResolution r = resolve_disc_path(dir / bin);
    expect_flags(r, true, true, false);
    EXPECT_EQ(r.mount_path, dir / (stem + ".cue")) << bin;
    EXPECT_EQ(r.data_path, dir / bin);
    EXPECT_EQ(r.message, "");
  }
}

TEST(DiscPath, TrackFileWithoutAnOwnerMountsAsItIs) {
  TempDir dir;
  touch(dir / "lone.bin");
  touch(dir / "other.bin");
  write_text(dir / "other.cue", "FILE \"other.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  write_text(dir / "lone.cue", "FILE \"missing.bin\" BINARY\n");  // same name, unusable
  const DiscPathResolution r = resolve_disc_path(dir / "lone.bin");
  expect_flags(r, false, false, false);
  EXPECT_EQ(r.mount_path, dir / "lone.bin");
  EXPECT_EQ(r.data_path, dir / "lone.bin");
  EXPECT_EQ(r.message, "");
}

TEST(DiscPath, UsableCue) {
  TempDir dir;
  for (int i = 1; i <= 3; ++i) touch(dir / ("Game (Track " + std::to_string(i) + ").bin"));
  write_text(dir / "Game.cue", kThreeTrackCue);
  const DiscPathResolution r = resolve_disc_path(dir / "Game.cue");
  expect_flags(r, true, false, false);
  EXPECT_EQ(r.mount_path, dir / "Game.cue");
  EXPECT_EQ(r.data_path, dir / "Game (Track 1).bin");
  EXPECT_EQ(r.message, "");
}

// The fallback picks the data track from the files the sheet names that do exist, and data_path
// then equals mount_path because no cue is involved.
TEST(DiscPath, UnusableCueFallsBackToData) {
  TempDir dir;
  touch(dir / "Game (Track 1).bin");
  touch(dir / "Game (Track 3).bin");
  write_text(dir / "Game.cue", kThreeTrackCue);  // track 2 missing
  const DiscPathResolution r = resolve_disc_path(dir / "Game.cue");
  expect_flags(r, false, false, true);
  EXPECT_EQ(r.mount_path, dir / "Game (Track 1).bin");
  EXPECT_EQ(r.data_path, r.mount_path);
  EXPECT_EQ(r.message,
            "The cue sheet \"Game.cue\" does not resolve to a usable BINARY payload; falling back to "
            "\"Game (Track 1).bin\". CD audio tracks described by the cue will not be available.");
}

// Here the file named by the sheet is gone, so images sharing the cue's stem are tried instead.
TEST(DiscPath, FallbackToSiblingImages) {
  TempDir dir;
  write_text(dir / "game.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  touch(dir / "game.img");
  touch(dir / "game.car");
  DiscPathResolution r = resolve_disc_path(dir / "game.cue");
  expect_flags(r, false, false, true);
  EXPECT_EQ(r.mount_path, dir / "game.img");  // .img comes before .car

  // A sibling whose extension differs in case is found by listing the folder.
  TempDir dir2;
  write_text(dir2 / "game.cue", "FILE \"gone.bin\" BINARY\n");
  touch(dir2 / "game.ISO");
  // The stem must match in full: gameX.iso only begins with "game" and must not be picked, even
  // though its extension is in the usual case.
  touch(dir2 / "gameX.iso");
  r = resolve_disc_path(dir2 / "game.cue");
  EXPECT_TRUE(r.fell_back_to_data);
  EXPECT_EQ(r.mount_path, dir2 / "game.ISO");
}

TEST(DiscPath, UnusableCueMessages) {
  struct Case {
    const char* cue;  // nullptr: game.cue is a directory
    const char* message;
  };
  const Case cases[] = {
      {nullptr, "The cue sheet \"game.cue\" could not be read."},
      {"FILE \"game.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
       "The cue sheet \"game.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
       "geometry and cannot be mounted."},
      {"FILE \"a.bin\" BINARY\nFILE \"b.bin\" BINARY\n",
       "The cue sheet \"game.cue\" references files that are not next to it: \"a.bin\", \"b.bin\"."},
      {"REM nothing here\n", "The cue sheet \"game.cue\" names no FILE."},
  };
  // A new folder per case keeps siblings out, so no fallback is possible: the cue stays as both
  // paths, the flags stay false and the message alone carries the reason.
  for (const Case& c : cases) {
    TempDir dir;
    if (c.cue)
      write_text(dir / "game.cue", c.cue);
    else
      fs::create_directory(dir / "game.cue");
    const DiscPathResolution r = resolve_disc_path(dir / "game.cue");
    expect_flags(r, false, false, false);
    EXPECT_EQ(r.mount_path, dir / "game.cue");
    EXPECT_EQ(r.data_path, dir / "game.cue");
    EXPECT_EQ(r.message, c.message);
  }
}

TEST(DiscPath, OtherChoicesAreReturnedUnchanged) {
  TempDir dir;
  touch(dir / "game.chd");
  touch(dir / "game.mdf");
  for (const fs::path& p : {dir / "game.chd", dir / "game.mdf", dir / "missing.chd"}) {
    const DiscPathResolution r = resolve_disc_path(p);
    expect_flags(r, false, false, false);
    EXPECT_EQ(r.mount_path, p);
    EXPECT_EQ(r.data_path, p);
    EXPECT_EQ(r.message, "");
  }
  // An empty path stays empty; it is not turned into the current directory.
  const DiscPathResolution e = resolve_disc_path(fs::path());
  EXPECT_TRUE(e.mount_path.empty());
  EXPECT_EQ(e.message, "");
}

// The file need not exist, since the path is only joined to the current directory.
TEST(DiscPath, RelativeChoiceBecomesAbsolute) {
  const DiscPathResolution r = resolve_disc_path("some/game.chd");
  EXPECT_TRUE(r.requested.is_absolute());
  EXPECT_EQ(r.requested, fs::current_path() / "some/game.chd");
  EXPECT_EQ(r.mount_path, r.requested);
}

}  // namespace
