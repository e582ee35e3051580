/*
 * Turns cue sheet text into a list of files and a list of tracks and checks both. Nearly every
 * case first puts small image files in a fresh temporary directory, then writes the sheet beside
 * them and parses it from disk. The checks look at names, existence, types and positions and not
 * at image contents, so one byte per image is enough. A track refers to its file by zero-based
 * index, and positions are counted in sectors, 75 to the second.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "devices/cue_sheet.h"
#include "tests/support/disc_builder.h"

namespace {

using disc_builder::TempDir;
using disc_builder::write_text;
using VelkarionV4::CueSheet;
using VelkarionV4::parse_cue_sheet;

// Overwrites game.cue on each call, so one directory can serve several sheets in turn. Image files
// must be written before the call, because the returned sheet already carries their resolved paths
// and existence flags.
CueSheet parse_text(const TempDir& dir, const std::string& text) {
  write_text(dir / "game.cue", text);
  return parse_cue_sheet(dir / "game.cue");
}

TEST(CueSheet, WindowsLineEndsAndOtherCaseResolveEveryFile) {
  TempDir dir;
  write_text(dir / "game.bin", "x");
  write_text(dir / "Track 02.bin", "x");
  const CueSheet s = parse_text(dir,
      "FILE \"GAME.BIN\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
      "FILE \"track 02.BIN\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n");
  ASSERT_TRUE(s.parsed);
  // ASSERT stops the test here on a wrong size; with EXPECT the indexing of files[1] below could
  // run past the end.
  ASSERT_EQ(s.files.size(), 2u);
  EXPECT_EQ(s.files[0].name, "GAME.BIN");
  // The name keeps the sheet's spelling while the resolved path takes the one on disk. Paths
  // compare as text, so GAME.BIN would fail here even on a file system that ignores case.
  EXPECT_EQ(s.files[0].resolved, dir / "game.bin");
  EXPECT_EQ(s.files[1].name, "track 02.BIN");  // inner space kept, case as written
  EXPECT_EQ(s.files[1].resolved, dir / "Track 02.bin");
  EXPECT_TRUE(s.files[0].binary && s.files[0].exists && s.files[1].exists);
  EXPECT_TRUE(s.usable());
  ASSERT_EQ(s.tracks.size(), 2u);
  EXPECT_FALSE(s.tracks[0].audio);
  EXPECT_TRUE(s.tracks[1].audio);
  EXPECT_EQ(s.tracks[1].file_index, 1u);
}

TEST(CueSheet, UnquotedNamesBackslashesAndMissingFiles) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  write_text(dir / "sub" / "track01.bin", "x");
  const CueSheet s = parse_text(dir,
      "FILE sub\\track01.bin BINARY\nTRACK 1 MODE2/2352\nINDEX 1 0:0:0\n"
      "FILE gone.bin BINARY\n");
  ASSERT_EQ(s.files.size(), 2u);
  EXPECT_EQ(s.files[0].name, "sub\\track01.bin");
  // The backslash stays in the name but acts as a directory separator when the path is resolved.
  EXPECT_EQ(s.files[0].resolved, dir / "sub" / "track01.bin");
  EXPECT_TRUE(s.files[0].exists);
  EXPECT_FALSE(s.files[1].exists);
  EXPECT_EQ(s.files[1].resolved, dir / "gone.bin");  // the unresolved candidate
  // One missing file out of two is enough to make the sheet unusable.
  EXPECT_FALSE(s.usable());
  // Both files carry the BINARY word; being missing does not count as being non-binary.
  EXPECT_FALSE(s.has_non_binary_file());
}

TEST(CueSheet, NonBinaryFileTypes) {
  struct Case {
    const char* line;
    bool non_binary;
  };
  const Case cases[] = {
      {"FILE \"a.wav\" WAVE", true},
      {"FILE \"a.mp3\" MP3", true},
      {"FILE \"a.bin\"", true},
      {"FILE \"a.bin\" binary", false},
      {"CDTEXTFILE \"a.cdt\"", true},  // counts as a FILE without a BINARY type
  };
  TempDir dir;
  for (const Case& c : cases) {
    // None of the named files is created, so the answer has to come from the type word alone: no
    // word counts as non-binary, and lower-case "binary" is accepted.
    const CueSheet s = parse_text(dir, std::string(c.line) + "\n");
    ASSERT_EQ(s.files.size(), 1u) << c.line;
    EXPECT_EQ(s.has_non_binary_file(), c.non_binary) << c.line;
  }
  // A sheet without files has no offending file, so the answer is false.
  EXPECT_FALSE(CueSheet{}.has_non_binary_file());
}

// FILE is a keyword only at the start of a line: a title or performer that
// happens to contain the letters must not start a new file.
TEST(CueSheet, FileInsideOtherLinesIsNotAFileLine) {
  TempDir dir;
  write_text(dir / "game.bin", "x");
  const CueSheet s = parse_text(dir,
      "REM COMMENT \"Profile dump\"\n"
      "TITLE \"Profile\"\n"
      "FILE \"game.bin\" BINARY\n"
      "  TRACK 01 MODE2/2352\n"
      "    PERFORMER \"FILE SYSTEM\"\n"
      "    TITLE \"Profile\"\n"
      "    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n"
      "    INDEX 01 01:00:00\n");
  // Four other lines contain the letters "file" in some case, one of them right after an opening
  // quote.
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_TRUE(s.usable());
  ASSERT_EQ(s.tracks.size(), 2u);
  // 01:00:00 is 60 seconds of 75 sectors, 4,500.
  EXPECT_EQ(s.tracks[1].index01, 4500u);
}

TEST(CueSheet, SkippedFileLines) {
  TempDir dir;
  // Missing closing quote, empty quoted name, no name at all.
  const CueSheet s = parse_text(dir, "FILE \"open.bin BINARY\nFILE \"\" BINARY\nFILE\n");
  // The flag says that the sheet could be read, not that it named anything; usable() is the
  // stricter test.
  EXPECT_TRUE(s.parsed);
  EXPECT_TRUE(s.files.empty());
  EXPECT_FALSE(s.usable());
}

TEST(CueSheet, IndexPregapAndPostgapPositions) {
  TempDir dir;
  write_text(dir / "game.bin", "x");
  const CueSheet s = parse_text(dir,
      "FILE \"game.bin\" BINARY\n"
      "  TRACK 01 MODE2/2352\n"
      "    INDEX 01 00:00:00\n"
      "    PREGAP 00:05:00\n"          // after INDEX 01: belongs to no track
      "  TRACK 02 AUDIO\n"
      "    INDEX 00 03:00:00\n"
      "    INDEX 01 03:02:00\n"
      "    POSTGAP 00:01:00\n"
      "  TRACK 03 AUDIO\n"
      "    PREGAP 00:02:00\n"
      "    INDEX 01 04:00:00\n"
      "  TRACK 04 AUDIO\n"             // never reaches INDEX 01
      "    INDEX 00 05:00:00\n"
      "    POSTGAP 00:01:00\n");        // after a new TRACK: ignored
  // Track 4 has an INDEX 00 but no INDEX 01, so it is left out of the list.
  ASSERT_EQ(s.tracks.size(), 3u);
  EXPECT_EQ(s.tracks[0].pregap, 0u);
  // 03:00:00 is 180 * 75 = 13,500 sectors; INDEX 01 comes two seconds, or 150 sectors, later.
  EXPECT_EQ(s.tracks[1].index00, 13500u);
  EXPECT_EQ(s.tracks[1].index01, 13650u);
  EXPECT_TRUE(s.tracks[1].has_index00);
  EXPECT_EQ(s.tracks[1].postgap, 75u);
  EXPECT_EQ(s.tracks[2].pregap, 150u);
  EXPECT_FALSE(s.tracks[2].has_index00);
  // Zero is also a valid position, so has_index00 has to be consulted before index00 is used.
  EXPECT_EQ(s.tracks[2].index00, 0u);
  // The second POSTGAP comes after TRACK 04 has begun, and must not be credited to track 3, the
  // last one completed.
  EXPECT_EQ(s.tracks[2].postgap, 0u);
}

TEST(CueSheet, IndexBeforeFileAndFileResetsState) {
  TempDir dir;
  write_text(dir / "a.bin", "x");
  write_text(dir / "b.bin", "x");
  const CueSheet s = parse_text(dir,
      "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"   // no FILE yet
      "FILE a.bin BINARY\nINDEX 01 00:00:00\n"      // FILE dropped the pending track
      "TRACK 01 MODE2/2352\nINDEX 00 00:00:00\n"
      "FILE b.bin BINARY\nINDEX 01 00:01:00\n"      // pending track 1 and its INDEX 00 dropped
      "TRACK 02 AUDIO\nINDEX 01 00:02:00\n");
  // Of the four INDEX 01 lines, the last alone has both a FILE before it and a TRACK since that
  // FILE.
  ASSERT_EQ(s.tracks.size(), 1u);
  EXPECT_EQ(s.tracks[0].number, 2);
  EXPECT_EQ(s.tracks[0].file_index, 1u);
  // The INDEX 00 read for the dropped track 1 must not carry over into track 2.
  EXPECT_FALSE(s.tracks[0].has_index00);
}

TEST(CueSheet, DataFileIndex) {
  TempDir dir;
  write_text(dir / "a.bin", "x");
  write_text(dir / "b.bin", "x");
  EXPECT_EQ(parse_text(dir, "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                            "FILE b.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n")
                .data_file_index(),
            1u);
  // With audio tracks alone the answer falls back to 0, so a result of 0 does not prove that the
  // first file holds data.
  EXPECT_EQ(parse_text(dir, "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                            "FILE b.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n")
                .data_file_index(),
            0u);
}

TEST(CueSheet, UnreadableSheets) {
  TempDir dir;
  EXPECT_FALSE(parse_cue_sheet(dir / "missing.cue").parsed);
  // A directory does exist, so a test for existence alone would let it through.
  EXPECT_FALSE(parse_cue_sheet(dir.path()).parsed);  // a directory
}

TEST(CueSheet, PathHasExtensionIgnoringCase) {
  using VelkarionV4::path_has_extension_ci;
  EXPECT_TRUE(path_has_extension_ci("a/GAME.CuE", ".cue"));
  // The last extension decides, and case is ignored in the wanted extension as well as in the
  // path.
  EXPECT_TRUE(path_has_extension_ci("game.tar.chd", ".CHD"));
  EXPECT_FALSE(path_has_extension_ci("game.cue2", ".cue"));
  // A bare name equal to the extension's letters has no dot and so no extension.
  EXPECT_FALSE(path_has_extension_ci("cue", ".cue"));
  EXPECT_FALSE(path_has_extension_ci("game.", ".cue"));
}

}  // namespace
