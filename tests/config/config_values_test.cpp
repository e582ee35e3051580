/*
 * Checks the small conversions that the configuration reader is built on: hex text, output stems,
 * the project root search, pad mode words and the test for instructions that read a register. Most
 * tests run a table of inputs against literal results, including exact error texts. The root
 * search tests build real folder trees in a TempDir, because the search looks for marker entries
 * on disk.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "config/config_values.h"
#include "config_test_util.h"

using namespace VelkarionV4;

// Conversion stops at the first character that is not a hex digit, so "1fz" gives 0x1F. A bare
// "0x" gives 0, a minus sign wraps around, and "100000000" is accepted although its low 32 bits
// are 0.
TEST(ParseHex, ConvertsAsTheCLibraryDoes) {
  struct Case {
    const char* text;
    uint32_t low32;
  } cases[] = {
      {"0x80010000", 0x80010000u}, {"80010000", 0x80010000u}, {" 0X80010000", 0x80010000u},
      {"1fz", 0x1Fu},              {"0x", 0u},                {"-1", 0xFFFFFFFFu},
      {"100000000", 0u},           {"ffffffffffffffff", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uint32_t(parse_hex(c.text, "game.load_address")), c.low32) << c.text;
  }
  // The result is 64 bits wide; cutting it to 32 is left to the caller.
  EXPECT_EQ(parse_hex("123456789", "x"), 0x123456789ull);
}

TEST(ParseHex, RejectsTextWithoutDigitsOrTooWide) {
  for (const char* text : {"", "zz", "x1", "10000000000000000", "  "}) {
    try {
      parse_hex(text, "game.disc_crc");
      // Reached only when parse_hex did not throw.
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("config field 'game.disc_crc': expected hex string, got '") + text +
                    "' (stoul)");
    }
  }
}

TEST(ParseHex, LeavesErrnoAsFound) {
  // An arbitrary value that the conversion has to leave standing, even if it uses errno
  // internally.
  errno = 1234;
  parse_hex("0x10", "x");
  EXPECT_EQ(errno, 1234);
}

// The suffix is matched without regard to case and removed once: "a.bin.exe" loses ".exe" and
// keeps ".bin". Other endings such as ".71" are part of the stem.
TEST(DeriveOutStem, StripsOneExecutableSuffix) {
  const std::pair<const char*, const char*> cases[] = {
      {"SCES_044.71", "SCES_044.71"}, {"bios.BIN", "bios"}, {"game.Exe", "game"},
      {".bin", ""},                   {"a.bin.exe", "a.bin"}, {"bin", "bin"}, {"x.exe.bak", "x.exe.bak"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(derive_out_stem(in), out) << in;
}

TEST(FindProjectRoot, ClimbsToTheNearestMarker) {
  velk_test::TempDir dir;
  dir.write("proj/.git/HEAD", "ref\n");
  const auto file = dir.write("proj/games/korvalen/game.toml", "");
  // The file's own folder and proj/games hold no marker yet, so the climb goes on to proj.
  EXPECT_EQ(find_project_root(file), dir.path() / "proj");

  // A marker found first wins over one further up.
  dir.write("proj/games/CMakeLists.txt", "");
  EXPECT_EQ(find_project_root(file), dir.path() / "proj/games");
}

TEST(FindProjectRoot, StopsAfterEightFolders) {
  velk_test::TempDir dir;
  dir.write(".gitignore", "");
  // Markers nine folders above the file's folder are out of reach.
  const auto file = dir.write("1/2/3/4/5/6/7/8/9/game.toml", "");
  // From folder 9 the search looks at 9 down to 2 and gives up; the result is then the file's own
  // folder.
  EXPECT_EQ(find_project_root(file), file.parent_path());
  // Eight folders (the start and seven ancestors) are examined.
  const auto near = dir.write("1/2/3/4/5/6/7/game.toml", "");
  EXPECT_EQ(find_project_root(near), dir.path());
}

TEST(FindProjectRoot, RelativePathIsMadeAbsolute) {
  velk_test::TempDir dir;
  dir.write(".git", "");
  dir.write("sub/game.toml", "");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path() / "sub");
  const auto root = find_project_root("game.toml");
  // Restored before the expectations, and before TempDir deletes the folder the process stood in.
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(root.is_absolute());
  // Canonical forms are compared because the temporary folder may be reached through a symbolic
  // link.
  EXPECT_EQ(std::filesystem::canonical(root), std::filesystem::canonical(dir.path()));
}

TEST(FindProjectRoot, FileInTheRoot) {
  EXPECT_EQ(find_project_root("/game.toml"), std::filesystem::path("/"));
}

TEST(PadMode, GameAndSettingsWords) {
  // 1 stands for analog and 2 for digital. The second argument is the result for an empty word,
  // hence the odd 7 in two of the calls.
  EXPECT_EQ(pad_mode_from_string("Digital", 1), 2);
  EXPECT_EQ(pad_mode_from_string("ANALOG", 2), 1);
  EXPECT_EQ(pad_mode_from_string("", 7), 7);
  EXPECT_EQ(pad_mode_from_string(" analog", 7), 7);  // no trimming
  try {
    pad_mode_from_string("HYBRID", 1);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod "
              "policy, not a game.toml value. Use \"analog\" or \"digital\" here.");
  }
  // The settings variant does not throw: "hybrid" becomes 1, and an unknown word gives the
  // fallback.
  EXPECT_EQ(pad_mode_from_settings_string("Hybrid", 2), 1);
  EXPECT_EQ(pad_mode_from_settings_string("digital", 1), 2);
  EXPECT_EQ(pad_mode_from_settings_string("joystick", 1), 1);
  EXPECT_STREQ(pad_mode_to_string(2), "digital");
  EXPECT_STREQ(pad_mode_to_string(1), "analog");
  EXPECT_STREQ(pad_mode_to_string(0), "analog");
}

// Real MIPS encodings.
TEST(DrawDistanceClampReads, AluInstructionsThatReadTheRegister) {
  struct Case {
    const char* asm_text;
    uint32_t word;
    uint32_t reg;
    bool reads;
  } cases[] = {
      {"addiu $a1,$a1,-16 (rs=5)", 0x24A5FFF0, 5, true},
      {"addiu $a2,$a1,4 (rt=6 only)", 0x24A60004, 6, false},
      {"slti $v0,$a0,600", 0x28820258, 4, true},
      {"ori $a0,$a0,0x140", 0x34840140, 4, true},
      {"sll $v0,$a1,2 (rt=5)", 0x00051080, 5, true},
      {"sll with rs field 5, rt 6", 0x00A61080, 5, false},
      {"sra $v0,$a1,4", 0x00051103, 5, true},
      {"slt $v0,$a1,$a2 rs", 0x00A6102A, 5, true},
      {"slt $v0,$a1,$a2 rt", 0x00A6102A, 6, true},
      {"slt $v0,$a1,$a2 other", 0x00A6102A, 2, false},
      {"sllv $v0,$a1,$a2", 0x00C51004, 6, true},
      {"lui $a1,0x8001", 0x3C058001, 5, false},
      {"lw $v0,0($a1)", 0x8CA20000, 5, false},
      {"bne $a1,$zero", 0x14A00003, 5, false},
      {"jr $a1", 0x00A00008, 5, false},
      {"function 0x28", 0x00A61028, 5, false},
      {"function 0x29", 0x00A61029, 5, false},
      {"mult $a1,$a2", 0x00A60018, 5, false},
      {"addiu reg 0", 0x24000010, 0, false},
      {"addiu reg 32", 0x24A5FFF0, 32, false},
  };
  // rs sits in bits 25 to 21 and rt in bits 20 to 16. An immediate instruction reads rs alone, so
  // 0x24A60004 does not read 6, its target. Loads, branches and jumps are refused although they
  // use register 5, and registers 0 and 32 are refused whatever the word holds.
  for (const Case& c : cases) EXPECT_EQ(draw_distance_clamp_reads(c.word, c.reg), c.reads) << c.asm_text;
}
