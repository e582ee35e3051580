/*
 * Writes game.toml texts into a temporary project, loads them with load_game_config and compares
 * the resulting GameConfig fields or the exact error message. The GameToml fixture supplies the
 * project folder, a valid base text and the helpers that turn a thrown runtime_error into a
 * string. Tests come in pairs for most sections, one for accepted values and one for a table of
 * faults. Many fault texts hold more than one mistake or sit right at a limit, so the order of the
 * loader's checks is part of what is tested.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <stdexcept>
#include <string>

#include "config/config_loader.h"
#include "config_test_util.h"

using namespace VelkarionV4;
namespace fs = std::filesystem;

namespace {

// Gives all four layout values, so a load succeeds although no test creates this executable. The
// text ends inside [game]; keys appended directly behind it still belong to that table.
const char* const kGame = R"([game]
name = "Korvalen"
exe = "bin/SCES_123.45"
load_address = "0x80010000"
entry_pc = "0x80010100"
text_size = "0x2000"
stack_base = "0x801FFF00"
)";
// The smallest accepted [recompiler] table. It too is left open, so following keys without a
// header of their own land in it.
const char* const kRecompiler = "[recompiler]\nseeds = \"seeds.toml\"\n";

// A project folder (marked by .git) holding games/game.toml.
class GameToml : public ::testing::Test {
 protected:
  // Without the marker the root search would not settle on the temporary folder, and relative
  // paths such as bin/SCES_123.45 would be resolved elsewhere.
  void SetUp() override { dir.write(".git/HEAD", ""); }

  // The same file is overwritten by each call, which keeps path() right for the messages of
  // whichever text was loaded last.
  fs::path write(const std::string& text) { return dir.write("games/game.toml", text); }
  std::string path() const { return (dir.path() / "games/game.toml").string(); }

  // The base [game] and [recompiler] followed by extra.
  GameConfig load(const std::string& extra) { return load_game_config(write(full(extra))); }
  // extra may start with a table header, or with plain keys that then extend [recompiler].
  static std::string full(const std::string& extra) {
    return std::string(kGame) + kRecompiler + extra;
  }

  // The message of the std::runtime_error that loading text throws.
  std::string error_of(const std::string& text) {
    // Only std::runtime_error is turned into text. An std::out_of_range from a missing key passes
    // through and fails the calling test, which is why such cases use EXPECT_THROW.
    try {
      load_game_config(write(text));
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    // Makes an unexpectedly successful load appear as a readable mismatch against the wanted
    // message.
    return "(no error)";
  }

  struct ErrorCase {
    const char* what;
    std::string extra;
    std::string message;  // "$P" stands for the file's path
  };
  // With with_base false, extra is the whole file. Cases use that when they leave out part of the
  // base or bring their own copy of it.
  void expect_errors(const std::vector<ErrorCase>& cases, bool with_base = true) {
    for (const ErrorCase& c : cases) {
      EXPECT_EQ(error_of(with_base ? full(c.extra) : c.extra), velk_test::with_path(c.message, path()))
          << c.what;
    }
  }

  // GoogleTest builds a new fixture object for each test, so no files carry over from one test to
  // the next.
  velk_test::TempDir dir;
};

// A TOML array of n distinct aligned hex addresses.
std::string site_array(int n) {
  // TOML permits the trailing comma this loop leaves. For n = 2 the text is
  // ["0x80010000","0x80010004",].
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += fmt::format("\"0x{:X}\",", 0x80010000u + 4u * i);
  return out + "]";
}

}  // namespace

TEST_F(GameToml, MinimalFileAndDefaults) {
  const GameConfig c = load("");
  EXPECT_EQ(c.config_path, dir.path() / "games/game.toml");
  EXPECT_EQ(c.project_root, dir.path());
  EXPECT_EQ(c.name, "Korvalen");
  EXPECT_EQ(c.players, 1);
  EXPECT_EQ(c.exe_path, dir.path() / "bin/SCES_123.45");  // against the root, not games/
  EXPECT_EQ(c.load_address, 0x80010000u);
  EXPECT_EQ(c.entry_pc, 0x80010100u);
  EXPECT_EQ(c.text_size, 0x2000u);
  EXPECT_EQ(c.stack_base, 0x801FFF00u);
  // A separate flag tells an absent checksum from one written as "0"; disc_crc is 0 in both cases.
  EXPECT_FALSE(c.has_disc_crc);
  EXPECT_EQ(c.disc_crc, 0u);
  EXPECT_EQ(c.seeds, dir.path() / "seeds.toml");
  EXPECT_EQ(c.out_dir, dir.path() / "generated");
  EXPECT_TRUE(c.bios_thunks.empty());
  EXPECT_TRUE(c.strict);
  EXPECT_EQ(c.discovery, "whole-image");
  // Taken from the executable's file name. The ending .45 is not an executable suffix, so it
  // stays.
  EXPECT_EQ(c.out_stem, "SCES_123.45");
  EXPECT_FALSE(c.offer_vulkan);
  // Widescreen defaults hold without a [widescreen] table.
  EXPECT_TRUE(c.native_wide);
  EXPECT_TRUE(c.offer);
  // In decimal these are 320 and 321 for the width, 224 and 241 for the height.
  EXPECT_EQ(c.screen_w_imms, (std::vector<uint32_t>{0x140, 0x141}));
  EXPECT_EQ(c.screen_h_imms, (std::vector<uint32_t>{0xE0, 0xF1}));
  EXPECT_EQ(c.bg2d.layer_base, 0x800971F8u);
  EXPECT_EQ(c.bg2d.ring_cols, 64u);
  EXPECT_EQ(c.bg2d.packet_cap, 1000u);
  EXPECT_TRUE(c.aspect_cone.sites.empty());
  EXPECT_TRUE(c.draw_distance_clamps.empty());
}

TEST_F(GameToml, GameSectionValues) {
  // The [program] table is read when there is no [game]. Two pairs of keys compete here: exe is
  // used rather than rom, and an empty discs list is still a given list, so disc is not consulted.
  const GameConfig c = load_game_config(write(std::string(R"([program]
name = "K"
id = "SCES-12345"
region = "PAL"
players = 0
exe = "a/b/GAME.EXE"
rom = "ignored.bin"
load_address = "0x80010000"
entry_pc = "0x80010000"
text_size = "0x1000"
stack_base = "0x801FFFF0"
discs = []
disc = "ignored.cue"
disc_serials = ["Sces_123"]
disc_crc = "0"
disc_sha1 = "ABCDEF0123"
)") + kRecompiler));
  EXPECT_EQ(c.id, "SCES-12345");
  EXPECT_EQ(c.region, "PAL");
  EXPECT_EQ(c.players, 0);
  EXPECT_EQ(c.exe_path, dir.path() / "a/b/GAME.EXE");
  EXPECT_EQ(c.out_stem, "GAME");  // only the file name, suffix removed
  EXPECT_TRUE(c.discs.empty());
  // Serials keep their letter case, while the SHA-1 text below is turned to lower case.
  EXPECT_EQ(c.disc_serials, std::vector<std::string>{"Sces_123"});
  EXPECT_TRUE(c.has_disc_crc);
  EXPECT_EQ(c.disc_crc, 0u);
  EXPECT_EQ(c.disc_sha1, "abcdef0123");

  // disc and players extend the open [game] table of kGame. The number 0x1_0000_0002 is
  // 4294967298, and 2 is what remains of it in 32 bits.
  const GameConfig d = load_game_config(write(std::string(kGame) + R"(disc = "/abs/disc.cue"
players = 0x1_0000_0002
[program]
name = "other"
)" + kRecompiler));
  EXPECT_EQ(d.name, "Korvalen");  // [game] wins over [program]
  EXPECT_EQ(d.players, 2);        // low 32 bits
  // A single disc becomes a list of one, and an absolute path is not joined to the project root.
  EXPECT_EQ(d.discs, std::vector<fs::path>{"/abs/disc.cue"});
}

TEST_F(GameToml, LayoutFromTheExecutableHeader) {
  // Entry, load address and image size are written to the header. The size 4097 is 0x1001, one
  // byte over a page of 0x1000, which shows that the rounding goes up.
  dir.write_bytes("bin/GAME.EXE", velk_test::make_exe(0x80010200, 0x80010000, 4097));
  const std::string game = "[game]\nname = \"K\"\nexe = \"bin/GAME.EXE\"\n";
  GameConfig c = load_game_config(write(game + kRecompiler));
  EXPECT_EQ(c.load_address, 0x80010000u);
  EXPECT_EQ(c.entry_pc, 0x80010200u);
  EXPECT_EQ(c.text_size, 0x2000u);  // 4097 rounded up to the page
  // make_exe leaves the word at 0x38 at 0 here, so the loader falls back to this default.
  EXPECT_EQ(c.stack_base, 0x801FFFF0u);

  // The word at 0x38 is the stack base when it is not 0.
  dir.write_bytes("bin/GAME.EXE", velk_test::make_exe(0x80010200, 0x80010000, 16, 0x801FF000));
  // The header now gives a size of 16, but the text_size key wins over it; the keys that are
  // absent still come from the header.
  c = load_game_config(write(game + "text_size = \"0x3000\"\n" + kRecompiler));
  EXPECT_EQ(c.stack_base, 0x801FF000u);
  EXPECT_EQ(c.text_size, 0x3000u);

  // Only load_address absent: the other given values stand.
  c = load_game_config(write(game + "entry_pc = \"0x80020000\"\ntext_size = \"0x10\"\n"
                                    "stack_base = \"0x801FFFF0\"\n" + kRecompiler));
  EXPECT_EQ(c.load_address, 0x80010000u);
  EXPECT_EQ(c.entry_pc, 0x80020000u);
  // A size given as a key is taken as it is; 0x10 is not rounded up to a page.
  EXPECT_EQ(c.text_size, 0x10u);
}

TEST_F(GameToml, UnusableExecutable) {
  // The file exists but does not start with the expected magic, so nothing can be taken from its
  // header.
  dir.write("bin/GAME.EXE", "not an executable");
  const std::string game = "[game]\nname = \"K\"\nexe = \"bin/GAME.EXE\"\n";
  // load_address is reported first although text_size is missing too. This message starts with the
  // plain word game.toml and not with the path.
  EXPECT_EQ(error_of(game + kRecompiler),
            "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
  EXPECT_EQ(error_of(game + "load_address = \"0x80010000\"\n" + kRecompiler),
            "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
  const GameConfig c = load_game_config(
      write(game + "load_address = \"0x80010000\"\ntext_size = \"0x1000\"\n" + kRecompiler));
  // With the header unusable and no key given, the entry point falls back to the load address.
  EXPECT_EQ(c.entry_pc, 0x80010000u);
}

TEST_F(GameToml, FrameErrors) {
  const std::string syntax = error_of("[game\n");
  // Only the prefix is compared, because the rest of the text comes from the TOML library. The
  // size check below makes sure that something follows it.
  EXPECT_EQ(syntax.rfind("TOML syntax error in " + path() + ": ", 0), 0u) << syntax;
  EXPECT_GT(syntax.size(), ("TOML syntax error in " + path() + ": ").size());

  const fs::path missing = dir.path() / "nothing.toml";
  try {
    load_game_config(missing);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "game config not found: " + missing.string());
  }

  // These texts leave out parts of the base, hence the false at the end. The bad hex case also has
  // no [recompiler], so it shows that the [game] values are converted before that table is looked
  // for.
  expect_errors({
      {"no game", "[recompiler]\nseeds=\"s\"\n", "$P: missing [game] (or [program]) block"},
      {"no exe", "[game]\nname=\"K\"\n", "$P: [game] missing 'exe' or 'rom' field"},
      {"bad hex", "[game]\nname=\"K\"\nexe=\"e\"\nload_address=\"zz\"\n",
       "config field 'game.load_address': expected hex string, got 'zz' (stoul)"},
      {"no recompiler", kGame, "$P: missing [recompiler] block"},
      {"no seeds", std::string(kGame) + "[recompiler]\n", "$P: [recompiler] missing 'seeds' field"},
  }, false);

  // Wrong TOML types and missing required keys are the reader's own errors.
  EXPECT_THROW(load_game_config(write("[game]\nname = 1\nexe = \"e\"\n")), toml::type_error);
  EXPECT_THROW(load_game_config(write("game = 5\n")), toml::type_error);
  // A missing name ends in the library's exception, unlike a missing exe, which has a message of
  // its own above.
  EXPECT_THROW(load_game_config(write("[game]\nexe = \"e\"\n")), std::out_of_range);
  EXPECT_THROW(load(R"(
[widescreen]
gameplay_state_addr = 0x8001
gameplay_state_values = ["1"]
)"), toml::type_error);
}

TEST_F(GameToml, RelativeConfigPathIsMadeAbsolute) {
  write(full(""));
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  GameConfig c;
  // The macro catches a throw and lets the test go on, so the working directory is restored on the
  // next line in either case.
  EXPECT_NO_THROW(c = load_game_config("games/game.toml"));
  fs::current_path(cwd);
  EXPECT_TRUE(c.config_path.is_absolute());
  // The working directory may be reported with symbolic links resolved, so both sides are brought
  // to canonical form.
  EXPECT_EQ(fs::canonical(c.config_path), fs::canonical(path()));
}

TEST_F(GameToml, NetplaySection) {
  GameConfig c = load(R"([netplay]
require_cue = true
required_tracks = 2
required_leadout_lba = 0
required_disc_fp = "ABCD"
required_disc_fps = ["EF01", ""]
local_viewport = "Vertical_Split"
local_viewport_aspect = "FIXED"
local_viewport_renderer = "Projection"
local_viewport_width_sites = ["0x80012340", "0x00012344"]
local_viewport_state_addr = "0x800F0000"
local_viewport_state_values = ["1", "0x2"]
content_negotiation = true
)");
  EXPECT_TRUE(c.require_cue);
  EXPECT_EQ(c.required_tracks, 2);
  // 0 is a valid lead-out position, so a flag records that the key was given. The second load
  // below, without the key, leaves the flag false.
  EXPECT_TRUE(c.has_required_leadout_lba);
  EXPECT_EQ(c.required_leadout_lba, 0);
  EXPECT_EQ(c.required_disc_fp, "abcd");
  // Fingerprints are turned to lower case, and the empty entry is kept in its place.
  EXPECT_EQ(c.required_disc_fps, (std::vector<std::string>{"ef01", ""}));
  EXPECT_EQ(c.local_viewport, "vertical_split");
  EXPECT_EQ(c.local_viewport_aspect, "fixed");
  EXPECT_EQ(c.local_viewport_renderer, "projection");
  // The addresses are stored as written. 0x00012344 passes the main RAM check without gaining the
  // 0x80000000 part.
  EXPECT_EQ(c.local_viewport_width_sites, (std::vector<uint32_t>{0x80012340, 0x00012344}));
  EXPECT_EQ(c.local_viewport_state_addr, 0x800F0000u);
  EXPECT_EQ(c.local_viewport_state_values, (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(c.content_negotiation);

  // An empty viewport word counts as not set and is no error by itself. NetplayErrors shows that
  // it does not satisfy the keys that need a viewport.
  c = load("[netplay]\nlocal_viewport = \"\"\n");
  EXPECT_FALSE(c.has_required_leadout_lba);
  EXPECT_TRUE(c.local_viewport.empty());

  const std::string sixteen = site_array(16);
  c = load("[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
           "local_viewport_width_sites = " + sixteen + "\n");
  // Sixteen sites are the largest accepted number; NetplayErrors tries seventeen.
  EXPECT_EQ(c.local_viewport_width_sites.size(), 16u);
}

TEST_F(GameToml, NetplayErrors) {
  // Leaves [netplay] open with a valid viewport, so each case can add just the key it is about.
  const std::string vs = "[netplay]\nlocal_viewport = \"vertical_split\"\n";
  const std::string proj = vs + "local_viewport_renderer = \"projection\"\n";
  // Addresses are compared by their physical part, so 0x80012340 and 0x00012340 clash. 0x80800000
  // is aligned but lies 8 MiB above the start of RAM and is refused. The last case has a bad
  // address and an empty value list; the address is converted first, so its message wins. These
  // messages carry no file path.
  expect_errors({
      {"viewport value", "[netplay]\nlocal_viewport = \"horizontal\"\n",
       "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
      {"aspect value", vs + "local_viewport_aspect = \"4:3\"\n",
       "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
      {"aspect without viewport", "[netplay]\nlocal_viewport = \"\"\nlocal_viewport_aspect = \"16:9\"\n",
       "[netplay] local_viewport_aspect requires local_viewport"},
      {"renderer empty", vs + "local_viewport_renderer = \"\"\n",
       "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
      {"renderer without viewport", "[netplay]\nlocal_viewport_renderer = \"native_wide\"\n",
       "[netplay] local_viewport_renderer requires local_viewport"},
      {"sites without renderer", vs + "local_viewport_width_sites = [\"0x80012340\"]\n",
       "[netplay] local_viewport_width_sites requires projection renderer"},
      {"sites with native_wide", vs + "local_viewport_renderer = \"native_wide\"\nlocal_viewport_width_sites = [\"0x80012340\"]\n",
       "[netplay] local_viewport_width_sites requires projection renderer"},
      {"unaligned", proj + "local_viewport_width_sites = [\"0x80012342\"]\n",
       "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
      {"outside RAM", proj + "local_viewport_width_sites = [\"0x80800000\"]\n",
       "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
      {"alias duplicate", proj + "local_viewport_width_sites = [\"0x80012340\", \"0x00012340\"]\n",
       "[netplay] duplicate local_viewport_width_sites address"},
      {"bad site hex", proj + "local_viewport_width_sites = [\"q\"]\n",
       "config field 'netplay.local_viewport_width_sites': expected hex string, got 'q' (stoul)"},
      {"state addr alone", vs + "local_viewport_state_addr = \"0x80010000\"\n",
       "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
      {"state without viewport", "[netplay]\nlocal_viewport_state_addr = \"0x1\"\nlocal_viewport_state_values = [\"1\"]\n",
       "[netplay] local_viewport_state_addr requires local_viewport"},
      {"state values empty", vs + "local_viewport_state_addr = \"0x1\"\nlocal_viewport_state_values = []\n",
       "[netplay] local_viewport_state_values must not be empty"},
      {"state addr converted first", vs + "local_viewport_state_addr = \"g\"\nlocal_viewport_state_values = []\n",
       "config field 'netplay.local_viewport_state_addr': expected hex string, got 'g' (stoul)"},
  });
  // The addresses are distinct, aligned and in RAM, so the count is the one thing wrong with this
  // list.
  const std::string sites = site_array(17);
  EXPECT_EQ(error_of(full(proj + "local_viewport_width_sites = " + sites + "\n")),
            "[netplay] local_viewport_width_sites supports at most 16 sites");
}

TEST_F(GameToml, RecompilerSection) {
  const GameConfig c = load_game_config(write(std::string(kGame) + R"([recompiler]
seeds = "/abs/seeds.toml"
bios_thunks = "thunks.toml"
bios_config = "bios.toml"
out_dir = "out"
strict = false
discovery = "reachable"
out_stem = "stem"
mod_instruction_sites = ["0x80012340", "0xA0012344", "0x00012348"]
mod_function_entry_funcs = ["0x80010000", "0x80010000"]
hot_funcs = ["0x80020000", "0x80030000"]
load_charge_batch = true
data_shards = ["0x1"]

[[recompiler.patch]]
id = "fix-a"
address = "0x80012340"
expected = "0x24A5FFF0"
replacement = "0x24A5FFF8"
note = "the note"

[[recompiler.patch]]
id = "FIX-A"
address = "0x80012344"
expected = "0"
replacement = "1"

[data_shards]
funcs = ["0x80040000"]
)"));
  // An absolute path is left alone, while the relative ones below are joined to the project root.
  EXPECT_EQ(c.seeds, fs::path("/abs/seeds.toml"));
  EXPECT_EQ(c.bios_thunks, dir.path() / "thunks.toml");
  EXPECT_EQ(c.bios_config, dir.path() / "bios.toml");
  EXPECT_EQ(c.out_dir, dir.path() / "out");
  EXPECT_FALSE(c.strict);
  EXPECT_EQ(c.discovery, "reachable");
  EXPECT_EQ(c.out_stem, "stem");
  ASSERT_EQ(c.patches.size(), 2u);  // ids differing in case are distinct
  EXPECT_EQ(c.patches[0].id, "fix-a");
  EXPECT_EQ(c.patches[0].address, 0x80012340u);
  EXPECT_EQ(c.patches[0].expected, 0x24A5FFF0u);
  EXPECT_EQ(c.patches[0].replacement, 0x24A5FFF8u);
  EXPECT_EQ(c.patches[0].note, "the note");
  EXPECT_EQ(c.patches[1].note, "");
  // Three address forms of main RAM pass the check and are stored unmasked.
  EXPECT_EQ(c.mod_instruction_sites, (std::vector<uint32_t>{0x80012340, 0xA0012344, 0x00012348}));
  // The repeated address is kept; the loader does not remove duplicates from this list.
  EXPECT_EQ(c.mod_function_entry_funcs, (std::vector<uint32_t>{0x80010000, 0x80010000}));
  EXPECT_EQ(c.data_shard_funcs, std::vector<uint32_t>{0x80040000});  // not [recompiler].data_shards
  EXPECT_TRUE(c.load_charge_batch);
  EXPECT_EQ(c.load_charge_batch_funcs, c.hot_funcs);  // copied when empty

  GameConfig d = load_game_config(write(std::string(kGame) + kRecompiler +
                             "hot_funcs = [\"0x1\"]\nload_charge_batch_funcs = [\"0x2\"]\nload_charge_batch = true\n"
                             "[data_shards]\n"));
  // A batch list that is given stands, even though hot_funcs is filled as well.
  EXPECT_EQ(d.load_charge_batch_funcs, std::vector<uint32_t>{2});
  EXPECT_TRUE(d.data_shard_funcs.empty());
  d = load_game_config(write(std::string(kGame) + kRecompiler + "hot_funcs = [\"0x1\"]\n"));
  // Without load_charge_batch the hot functions are not copied.
  EXPECT_TRUE(d.load_charge_batch_funcs.empty());
}

TEST_F(GameToml, RecompilerErrors) {
  // Already holds the base and leaves [recompiler] open, so the cases are run with with_base false
  // and may add keys such as discovery directly.
  const std::string rec = std::string(kGame) + kRecompiler;
  // Opens a patch entry and leaves it open, so that a case adds id and address. Writing it twice
  // gives two separate entries.
  const std::string patch = "[[recompiler.patch]]\nexpected = \"0\"\nreplacement = \"0\"\n";
  // Both aliases, 0x80012340 and 0xA0012340, reduce to the physical address 0x00012340 that the
  // message shows. Instruction sites are converted and checked one at a time: in the list "0x1",
  // "zz" the unaligned first entry is reported before the second is converted. The empty id
  // likewise wins over the unaligned address beside it.
  expect_errors({
      {"discovery case", rec + "discovery = \"Reachable\"\n",
       "$P: [recompiler].discovery must be 'whole-image' or 'reachable'"},
      {"empty id before alignment", rec + patch + "id = \"\"\naddress = \"0x80012341\"\n",
       "recompiler.patch.id must not be empty"},
      {"unaligned patch", rec + patch + "id = \"a\"\naddress = \"0x80012342\"\n",
       "$P: recompiler patch 'a' address 0x80012342 is not instruction-aligned"},
      {"duplicate id", rec + patch + "id = \"a\"\naddress = \"0x80012340\"\n" + patch +
                           "id = \"a\"\naddress = \"0x80012350\"\n",
       "$P: duplicate [[recompiler.patch]] id 'a'"},
      {"KSEG0/KSEG1 alias", rec + patch + "id = \"a\"\naddress = \"0x80012340\"\n" + patch +
                                "id = \"b\"\naddress = \"0xA0012340\"\n",
       "$P: duplicate [[recompiler.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one site)"},
      {"patch hex", rec + patch + "id = \"a\"\naddress = \"w\"\n",
       "config field 'recompiler.patch.address': expected hex string, got 'w' (stoul)"},
      {"site at 0xC0000000", rec + "mod_instruction_sites = [\"0xC0000000\"]\n",
       "mod instruction site must be aligned main RAM"},
      {"site unaligned", rec + "mod_instruction_sites = [\"0x80012342\"]\n",
       "mod instruction site must be aligned main RAM"},
      {"site beyond RAM", rec + "mod_instruction_sites = [\"0x80800000\"]\n",
       "mod instruction site must be aligned main RAM"},
      {"bad site before bad text", rec + "mod_instruction_sites = [\"0x1\", \"zz\"]\n",
       "mod instruction site must be aligned main RAM"},
      {"hot funcs hex", rec + "hot_funcs = [\"0x1\", \"k\"]\n",
       "config field 'recompiler.hot_funcs': expected hex string, got 'k' (stoul)"},
  }, false);
  // This patch lacks expected and replacement, and the missing key surfaces as the library's
  // exception.
  EXPECT_THROW(load_game_config(write(rec + "[[recompiler.patch]]\nid = \"a\"\naddress = \"0\"\n")),
               std::out_of_range);
}

TEST_F(GameToml, LoadAccelSection) {
  // The five keys that are valid only together. timer1_cache_addr is "0" on purpose: a key counts
  // as set when it is present, not when its value is non-zero.
  const std::string five = R"(func = "0x80011000"
counter_addr = "0x80020000"
gpustat_ptr_addr = "0x80020004"
timer1_ptr_addr = "0x80020008"
timer1_cache_addr = "0"
)";
  GameConfig c = load("[load_accel.vsync_query]\n" + five +
                      "event_horizon_sites = [\"0x80011100\", \"0x80011100\"]\n"
                      "event_horizon_extra_sites = [\"0x80011200\"]\n");
  EXPECT_EQ(c.vsync_query_func, 0x80011000u);
  EXPECT_EQ(c.vsync_query_counter_addr, 0x80020000u);
  EXPECT_EQ(c.vsync_query_gpustat_ptr_addr, 0x80020004u);
  EXPECT_EQ(c.vsync_query_timer1_ptr_addr, 0x80020008u);
  EXPECT_EQ(c.vsync_query_timer1_cache_addr, 0u);
  // Repeated sites are kept as written.
  EXPECT_EQ(c.event_horizon_sites, (std::vector<uint32_t>{0x80011100, 0x80011100}));
  EXPECT_EQ(c.event_horizon_extra_sites, std::vector<uint32_t>{0x80011200});
  EXPECT_FALSE(c.event_horizon_any);

  // A [load_accel] table without vsync_query is accepted and leaves the routine address at 0.
  c = load("[load_accel]\nother = 1\n");
  EXPECT_EQ(c.vsync_query_func, 0u);
  // Without the five routine keys the site lists are not read at all.
  c = load("[load_accel.vsync_query]\nevent_horizon_sites = [\"0x1\"]\nevent_horizon_any = 7\n");
  EXPECT_TRUE(c.event_horizon_sites.empty());

  const std::string together =
      "$P: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
      "timer1_cache_addr must be set together";
  std::vector<ErrorCase> cases;
  // Builds one case per key, each leaving out exactly that key, so a check that forgot one of the
  // five would show up under the key's name.
  for (const char* key : {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr", "timer1_cache_addr"}) {
    std::string four;
    for (const char* k : {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr", "timer1_cache_addr"}) {
      if (std::string(k) != key) four += std::string(k) + " = \"0x1\"\n";
    }
    cases.push_back({key, "[load_accel.vsync_query]\n" + four, together});
  }
  // With all five keys present the site lists are read, and the error names the list that holds
  // the bad entry.
  cases.push_back({"extra site hex",
                   "[load_accel.vsync_query]\n" + five +
                       "event_horizon_sites = [\"0x1\"]\nevent_horizon_extra_sites = [\"0x2\", \"no\"]\n",
                   "config field 'load_accel.vsync_query.event_horizon_extra_sites': expected hex "
                   "string, got 'no' (stoul)"});
  expect_errors(cases);
  EXPECT_THROW(load("[load_accel]\nvsync_query = 1\n"), toml::type_error);
}

TEST_F(GameToml, DrawDistanceClamps) {
  const GameConfig c = load(R"(
[[draw_distance.clamp]]
address = "0x80012340"
expected = "0x24A5FFF0"
reg = 5
max = -2147483648

[[draw_distance.clamp]]
address = "0x80012344"
expected = "0x00A6102A"
reg = 6
max = 2147483647
)");
  // The two max values are the ends of the signed 32-bit range, and both are accepted. The second
  // word is SLT $v0,$a1,$a2, which reads register 6 through its rt field, so reg may name either
  // source.
  ASSERT_EQ(c.draw_distance_clamps.size(), 2u);
  EXPECT_EQ(c.draw_distance_clamps[0].address, 0x80012340u);
  EXPECT_EQ(c.draw_distance_clamps[0].expected, 0x24A5FFF0u);
  EXPECT_EQ(c.draw_distance_clamps[0].reg, 5u);
  EXPECT_EQ(c.draw_distance_clamps[0].max, INT32_MIN);
  EXPECT_EQ(c.draw_distance_clamps[1].max, INT32_MAX);

  // addr and expected are put in quotes and read as hex text; reg and max are inserted bare and
  // become TOML integers.
  auto clamp = [](const char* addr, const char* expected, const char* reg, const char* max) {
    return fmt::format("[[draw_distance.clamp]]\naddress = \"{}\"\nexpected = \"{}\"\nreg = {}\nmax = {}\n",
                       addr, expected, reg, max);
  };
  // The aliases share the physical address 0x00012340. 2147483648 is one above the largest signed
  // 32-bit value. The last case is wrong in three ways, with an unaligned address, register 0 and
  // a LUI, and the alignment message has to come first.
  expect_errors({
      {"alias duplicate", clamp("0x80012340", "0x24A5FFF0", "5", "1") + clamp("0x00012340", "0x24A5FFF0", "5", "1"),
       "$P: duplicate draw-distance clamp address 0x00012340"},
      {"reg 0", clamp("0x80012340", "0x24A5FFF0", "0", "1"), "$P: draw-distance clamp at 0x80012340: reg must be 1..31"},
      {"reg 32", clamp("0x80012340", "0x24A5FFF0", "32", "1"), "$P: draw-distance clamp at 0x80012340: reg must be 1..31"},
      {"reg negative", clamp("0x80012340", "0x24A5FFF0", "-5", "1"), "$P: draw-distance clamp at 0x80012340: reg must be 1..31"},
      {"max too big", clamp("0x80012340", "0x24A5FFF0", "5", "2147483648"),
       "$P: draw-distance clamp at 0x80012340: max is not a signed 32-bit value"},
      {"ADDIU rs 5 for reg 6", clamp("0x80012340", "0x24A5FFF0", "6", "1"),
       "$P: draw-distance clamp at 0x80012340: expected 0x24A5FFF0 must be an ALU instruction that reads reg 6"},
      {"LUI", clamp("0x80012340", "0x3C058001", "5", "1"),
       "$P: draw-distance clamp at 0x80012340: expected 0x3C058001 must be an ALU instruction that reads reg 5"},
      {"alignment first", clamp("0x80012342", "0x3C058001", "0", "1"),
       "$P: draw-distance clamp address 0x80012342 is not instruction-aligned"},
  });
  // addiu $ra,$ra,-16 reads register 31.
  EXPECT_EQ(load(clamp("0x80012340", "0x27FFFFF0", "31", "0")).draw_distance_clamps.size(), 1u);
}

TEST_F(GameToml, WidescreenTopLevelKeys) {
  const GameConfig c = load(R"([widescreen]
sprite_tag_funcs = ["0x80030000"]
sprite_anchor_addr = "0x800F0000"
hud_sprt_squash = true
auto_ui_squash = true
auto_ui_anchor = "in_place"
auto_ui_size = "proportional"
full_2d = true
gte_game_mode = true
precise_nclip = true
gameplay_state_addr = "0x800F1000"
gameplay_state_values = ["3", "4"]
native_wide = false
nw_hud_corners = true
nw_left_hud_packet_lo = "0x7FFFFFF0"
nw_left_hud_packet_hi = "0x80000000"
nw_backdrop = true
clear_reveal = true
nw_flat_backdrop = true
nw_phase_backdrop = true
nw_textured_edges = true
nw_textured_edge_scale = 400
nw_full_mirror = true
offer = false
offer_ultrawide = true
adaptive_view = true

[[widescreen.signed_x_bound]]
address = "0x80012341"
expected = "0x3C01FFFF"

[[widescreen.signed_x_bound]]
address = "0x80012344"
expected = "0x24040140"
)");
  EXPECT_EQ(c.sprite_tag_funcs, std::vector<uint32_t>{0x80030000});
  EXPECT_EQ(c.sprite_anchor_addr, 0x800F0000u);
  // The words in_place and proportional are stored as flags, so an unknown word has to be refused
  // while reading.
  EXPECT_TRUE(c.hud_sprt_squash && c.auto_ui_squash && c.auto_ui_in_place && c.auto_ui_proportional);
  EXPECT_TRUE(c.full_2d && c.gte_game_mode && c.precise_nclip);
  EXPECT_EQ(c.gameplay_state_addr, 0x800F1000u);
  EXPECT_EQ(c.gameplay_state_values, (std::vector<uint32_t>{3, 4}));
  EXPECT_FALSE(c.native_wide);
  EXPECT_TRUE(c.nw_hud_corners);
  // The range crosses 0x80000000. It is in order only when the bounds are compared as unsigned; as
  // signed numbers the upper one would be negative.
  EXPECT_EQ(c.nw_left_hud_packet_lo, 0x7FFFFFF0u);
  EXPECT_EQ(c.nw_left_hud_packet_hi, 0x80000000u);
  EXPECT_TRUE(c.nw_backdrop && c.clear_reveal && c.nw_flat_backdrop && c.nw_phase_backdrop);
  EXPECT_TRUE(c.nw_textured_edges);
  // 400 is the upper limit. The loads below accept 0 and the lower limit, 100.
  EXPECT_EQ(c.nw_textured_edge_scale, 400u);
  EXPECT_TRUE(c.nw_full_mirror);
  EXPECT_FALSE(c.offer);
  EXPECT_TRUE(c.offer_ultrawide && c.adaptive_view);
  ASSERT_EQ(c.signed_x_bound.size(), 2u);
  EXPECT_EQ(c.signed_x_bound[0].address, 0x80012341u);  // no alignment required
  // 0x24040140 is ADDIU $a0,$zero,0x140, which loads the screen edge 320.
  EXPECT_EQ(c.signed_x_bound[1].expected, 0x24040140u);

  // An empty tag list needs no anchor; "edges" and "original" are the defaults.
  const GameConfig d = load("[widescreen]\nsprite_tag_funcs = []\nauto_ui_anchor = \"edges\"\n"
                            "auto_ui_size = \"original\"\nnw_textured_edge_scale = 0\n");
  EXPECT_FALSE(d.auto_ui_in_place);
  EXPECT_FALSE(d.auto_ui_proportional);
  EXPECT_EQ(load("[widescreen]\nnw_textured_edge_scale = 100\n").nw_textured_edge_scale, 100u);
}

TEST_F(GameToml, WidescreenTopLevelErrors) {
  const std::string ws = "[widescreen]\n";
  // The signed bound words each break one rule: 0x00000000 has the wrong opcode, 0x24A40140 reads
  // register 5 instead of $zero, 0x34000140 writes to $zero, and 0x24040000 has an edge of 0. In
  // the last case both addresses are odd, which is allowed for these entries, so the alias is what
  // gets reported. "In_place" fails because the word is compared with its letter case.
  std::vector<ErrorCase> cases = {
      {"tag funcs without anchor", ws + "sprite_tag_funcs = [\"0x1\"]\n",
       "$P: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
      {"anchor written as zero", ws + "sprite_tag_funcs = [\"0x1\"]\nsprite_anchor_addr = \"0\"\n",
       "$P: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
      {"anchor case", ws + "auto_ui_anchor = \"In_place\"\n",
       "$P: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"In_place\""},
      {"size word", ws + "auto_ui_size = \"big\"\n",
       "$P: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
      {"gameplay addr alone", ws + "gameplay_state_addr = \"0x1\"\n",
       "$P: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
      {"gameplay values alone", ws + "gameplay_state_values = [\"0x1\"]\n",
       "$P: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
      {"gameplay values empty", ws + "gameplay_state_addr = \"0x1\"\ngameplay_state_values = []\n",
       "$P: [widescreen] gameplay_state_values must not be empty"},
      {"hud lo alone", ws + "nw_left_hud_packet_lo = \"0x1\"\n",
       "$P: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
      {"hud equal", ws + "nw_left_hud_packet_lo = \"0x10\"\nnw_left_hud_packet_hi = \"0x10\"\n",
       "$P: [widescreen] nw_left_hud_packet range is empty or reversed"},
      {"hud unsigned", ws + "nw_left_hud_packet_lo = \"0x80000000\"\nnw_left_hud_packet_hi = \"0x10\"\n",
       "$P: [widescreen] nw_left_hud_packet range is empty or reversed"},
      {"signed bound opcode", ws + "[[widescreen.signed_x_bound]]\naddress = \"0x1\"\nexpected = \"0x00000000\"\n",
       "$P: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
      {"signed bound rs", ws + "[[widescreen.signed_x_bound]]\naddress = \"0x1\"\nexpected = \"0x24A40140\"\n",
       "$P: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
      {"ORI writes zero", ws + "[[widescreen.signed_x_bound]]\naddress = \"0x1\"\nexpected = \"0x34000140\"\n",
       "$P: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
      {"zero edge", ws + "[[widescreen.signed_x_bound]]\naddress = \"0x1\"\nexpected = \"0x24040000\"\n",
       "$P: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
      {"signed bound alias", ws + "[[widescreen.signed_x_bound]]\naddress = \"0x80000001\"\nexpected = \"0x3C010000\"\n"
                                  "[[widescreen.signed_x_bound]]\naddress = \"0x00000001\"\nexpected = \"0x3C010000\"\n",
       "$P: duplicate [[widescreen.signed_x_bound]] address 0x00000001"},
  };
  // The values just outside the range, one far below it and a negative one. Each text serves as
  // the case's label too.
  for (const char* scale : {"1", "99", "401", "-100"}) {
    cases.push_back({scale, ws + "nw_textured_edge_scale = " + scale + "\n",
                     "$P: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"});
  }
  expect_errors(cases);
  // A root key has to stand before the first table header, so it is put in front of the base text
  // and load() cannot be used.
  EXPECT_THROW(load_game_config(write("widescreen = 3\n" + full(""))), toml::type_error);
  EXPECT_THROW(load("[widescreen]\ncull = 3\n"), toml::type_error);
}

TEST_F(GameToml, CullSiteLists) {
  const GameConfig c = load(R"([widescreen.cull]
bias_sites = ["0x80010010", "0x80010000", "0x80010010"]
bias_lower_sites = []
branch_keep_sites = ["0x1"]
bgez_sites = ["0x2"]
clip_edge_x_load_sites = ["0x3"]
clip_edge_width = 1024
guard_pixels = 256
activation_guard_pixels = 0
screen_w_imms = []
screen_h_imms = ["0xF0"]
auto_screen_x = true
auto_backdrop = true

[[widescreen.cull.masked_reject]]
address = "0x80012340"
expected = "0x14A00003"
reject_mask = "0x10"

[[widescreen.cull.keep]]
address = "0x80012341"
expected = "0x28820258"
result = 1

[[widescreen.cull.keep]]
address = "0x80012342"
expected = "0x0085102B"
result = 0

[[widescreen.cull.scale]]
address = "0x80012350"
expected = "0x0085102A"
operand = "rt"
half_extent = 1024

[[widescreen.cull.angle]]
address = "0x80012360"
expected = "0x240203FF"
)");
  // Kept as written: order and repetitions.
  EXPECT_EQ(c.bias_sites, (std::vector<uint32_t>{0x80010010, 0x80010000, 0x80010010}));
  // An empty list is accepted.
  EXPECT_TRUE(c.bias_lower_sites.empty());
  EXPECT_EQ(c.branch_keep_sites, std::vector<uint32_t>{1});
  EXPECT_EQ(c.bgez_sites, std::vector<uint32_t>{2});
  EXPECT_EQ(c.clip_edge_x_load_sites, std::vector<uint32_t>{3});
  // The upper limit; CullErrors tries 1025. The guard of 256 below is a limit in the same way.
  EXPECT_EQ(c.clip_edge_width, 1024u);
  EXPECT_EQ(c.guard_pixels, 256u);
  // An empty list that is written out replaces the default pair 0x140 and 0x141, unlike an absent
  // key, which keeps it.
  EXPECT_TRUE(c.screen_w_imms.empty());
  EXPECT_EQ(c.screen_h_imms, std::vector<uint32_t>{0xF0});
  EXPECT_TRUE(c.auto_screen_x && c.auto_backdrop);
  ASSERT_EQ(c.masked_reject.size(), 1u);
  EXPECT_EQ(c.masked_reject[0].reject_mask, 0x10u);
  ASSERT_EQ(c.cull_keep.size(), 2u);  // one byte apart: not duplicates
  EXPECT_EQ(c.cull_keep[0].result, 1u);
  ASSERT_EQ(c.cull_scale.size(), 1u);
  // The operand word rt is stored as the number 1.
  EXPECT_EQ(c.cull_scale[0].operand, 1u);
  EXPECT_EQ(c.cull_scale[0].half_extent, 1024);
  ASSERT_EQ(c.cull_angle.size(), 1u);
  // The immediate 0x3FF is 1023, the largest angle accepted.
  EXPECT_EQ(c.cull_angle[0].expected, 0x240203FFu);
}

TEST_F(GameToml, CullErrors) {
  const std::string cull = "[widescreen.cull]\n";
  auto mr = [](const char* addr, const char* expected, const char* mask) {
    return fmt::format("[[widescreen.cull.masked_reject]]\naddress = \"{}\"\nexpected = \"{}\"\nreject_mask = \"{}\"\n",
                       addr, expected, mask);
  };
  auto keep = [](const char* addr, const char* expected, const char* result) {
    return fmt::format("[[widescreen.cull.keep]]\naddress = \"{}\"\nexpected = \"{}\"\nresult = {}\n", addr,
                       expected, result);
  };
  // The address is fixed at 0x10, so two entries from this helper always clash, which the
  // duplicate case relies on.
  auto scale = [](const char* expected, const char* operand, const char* half) {
    return fmt::format("[[widescreen.cull.scale]]\naddress = \"0x10\"\nexpected = \"{}\"\noperand = \"{}\"\nhalf_extent = {}\n",
                       expected, operand, half);
  };
  auto angle = [](const char* addr, const char* expected) {
    return fmt::format("[[widescreen.cull.angle]]\naddress = \"{}\"\nexpected = \"{}\"\n", addr, expected);
  };
  // One message covers four different faults of a masked reject, so the case labels tell them
  // apart.
  const std::string mr_msg = "masked_reject needs aligned BNE reg,zero and nonzero reject_mask";
  // A width of 0x100000001 would become 1 if cut to 32 bits, so the range has to be checked on the
  // full number. In 0x14A00003, a BNE, rs is 5 and rt is 0; 0x14000003 has rs 0 and 0x14A20003 has
  // rt 2. The angle immediates 0x0400 and 0xFFFF are 1024 and -1, just past the accepted range.
  // The unaligned angle uses a valid ADDI word, so the address is its one fault.
  expect_errors({
      {"clip width 0", cull + "clip_edge_width = 0\n", "$P: [widescreen.cull] clip_edge_width must be 1..1024"},
      {"clip width 1025", cull + "clip_edge_width = 1025\n", "$P: [widescreen.cull] clip_edge_width must be 1..1024"},
      {"clip width wraps", cull + "clip_edge_width = 0x100000001\n", "$P: [widescreen.cull] clip_edge_width must be 1..1024"},
      {"guard", cull + "guard_pixels = -1\n", "$P: [widescreen.cull] guard_pixels must be in [0, 256]"},
      {"activation guard", cull + "activation_guard_pixels = 257\n",
       "$P: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
      {"list hex", cull + "slti_sites = [\"0x1\", \"?\"]\n",
       "config field 'widescreen.cull.slti_sites': expected hex string, got '?' (stoul)"},
      {"mr rs zero", mr("0x80012340", "0x14000003", "0x1"), mr_msg},
      {"mr mask zero", mr("0x80012340", "0x14A00003", "0"), mr_msg},
      {"mr unaligned", mr("0x80012342", "0x14A00003", "0x1"), mr_msg},
      {"mr not BNE zero", mr("0x80012340", "0x14A20003", "0x1"), mr_msg},
      {"mr alias", mr("0x80012340", "0x14A00003", "0x1") + mr("0x00012340", "0x14A00003", "0x1"),
       "duplicate masked_reject address"},
      {"keep opcode", keep("0x1", "0x24A5FFF0", "0"), "$P: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
      {"keep result -1", keep("0x1", "0x28820258", "-1"), "$P: [[widescreen.cull.keep]] result must be 0 or 1"},
      {"keep alias", keep("0x80012340", "0x28820258", "0") + keep("0x00012340", "0x28820258", "0"),
       "$P: duplicate [[widescreen.cull.keep]] address 0x00012340"},
      {"scale operand case", scale("0x0085102A", "RS", "1"), "$P: [[widescreen.cull.scale]] operand must be rs or rt"},
      {"scale 0", scale("0x0085102A", "rs", "0"), "$P: [[widescreen.cull.scale]] half_extent must be 1..1024"},
      {"scale 1025", scale("0x0085102A", "rs", "1025"), "$P: [[widescreen.cull.scale]] half_extent must be 1..1024"},
      {"scale SLTI", scale("0x28820258", "rs", "1"), "$P: [[widescreen.cull.scale]] expected must be SLT/SLTU"},
      {"scale duplicate", scale("0x0085102A", "rs", "1") + scale("0x0085102B", "rt", "2"),
       "$P: duplicate [[widescreen.cull.scale]] address 0x00000010"},
      {"angle 1024", angle("0x10", "0x24020400"),
       "$P: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
      {"angle -1", angle("0x10", "0x2402FFFF"),
       "$P: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
      {"angle rs", angle("0x10", "0x24A20001"),
       "$P: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
      {"angle unaligned", angle("0x12", "0x20020001"), "$P: cull-angle address 0x00000012 is not instruction-aligned"},
      {"angle alias", angle("0x80000010", "0x24020001") + angle("0x00000010", "0x24020001"),
       "$P: duplicate cull-angle address 0x00000010"},
  });
  // 256 masked-reject entries are accepted, the 257th is refused.
  std::string many = cull;
  for (int i = 0; i < 256; ++i) {
    // The addresses run from 0x80010000 to 0x800103FC in steps of 4, so they are aligned and
    // distinct.
    many += mr(fmt::format("0x{:X}", 0x80010000 + 4 * i).c_str(), "0x14A00003", "0x1");
  }
  EXPECT_EQ(load(many).masked_reject.size(), 256u);
  // Lies outside the range used above, so the limit is reported and not a duplicate.
  many += mr("0x80020000", "0x14A00003", "0x1");
  EXPECT_EQ(error_of(full(many)), "masked_reject supports at most 256 sites");
  // The entry has no result key, which is required.
  EXPECT_THROW(load(cull + "[[widescreen.cull.keep]]\naddress = \"0x1\"\nexpected = \"0x28820258\"\n"),
               std::out_of_range);
}

namespace {

// An aspect-cone table with three valid queues; `extra` goes into the table,
// `sites` follows it.
std::string cone(const std::string& extra, const std::string& sites,
                 const std::string& caps = "[100, 200, 300]",
                 const std::string& masks = "[\"0x1\", \"0x2\", \"0x4\"]") {
  // The sites text must come last: a [[...sites]] header opens a new table, and any plain key
  // behind it would belong to that site. Each key starts on a line of its own, which with_key in
  // AspectConeErrors depends on. caps and masks are raw TOML, so a case can pass lists of a wrong
  // length or type.
  return "[widescreen.cull.aspect_cone]\nforward_addr = \"0x800F0002\"\nobject_type_offset = 12\n"
         "object_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\n"
         "queue_count_addrs = [\"0x800F1000\", \"0x800F1002\", \"0x800F1004\"]\n"
         "queue_capacities = " + caps + "\nqueue_type_masks = " + masks + "\n" + extra + sites;
}

std::string cone_site(const char* addr, const char* expected, const std::string& extra = "") {
  // extra lands inside this site's entry and has to end with a line break if another site follows.
  return fmt::format("[[widescreen.cull.aspect_cone.sites]]\naddress = \"{}\"\nexpected = \"{}\"\n{}", addr,
                     expected, extra);
}

}  // namespace

TEST_F(GameToml, AspectCone) {
  // slti $v0,$a0,600 and slt $v0,$a0,$a1.
  const GameConfig c = load(cone("hysteresis_pixels = 8\nqueue_reserve = \"ignored\"\n",
                                 cone_site("0x80012340", "0x28820258") +
                                     cone_site("0x80012344", "0x0085102A",
                                               "cosine_threshold = 900\nx_reg = 9\nqueue_guard = false\n")));
  const WidescreenAspectCone& a = c.aspect_cone;
  EXPECT_EQ(a.forward_addr, 0x800F0002u);
  EXPECT_EQ(a.object_type_offset, 12u);
  EXPECT_EQ(a.hysteresis_pixels, 8u);
  EXPECT_EQ(a.queue_reserve, 0u);  // another TOML type gives the default
  EXPECT_EQ(a.queue_count_addrs[2], 0x800F1004u);
  EXPECT_EQ(a.queue_capacities[1], 200u);
  EXPECT_EQ(a.queue_type_masks[2], 4u);
  ASSERT_EQ(a.sites.size(), 2u);
  // In 0x28820258 the low half is 0x258, which is 600.
  EXPECT_EQ(a.sites[0].cosine_threshold, 600u);  // the SLTI's immediate
  // Registers that a site does not name are taken from the cone table, here object_reg = 4.
  EXPECT_EQ(a.sites[0].object_reg, 4u);
  EXPECT_EQ(a.sites[0].x_reg, 5u);
  EXPECT_TRUE(a.sites[0].queue_guard);
  // SLT compares two registers and carries no immediate, so its threshold has to come from the
  // key.
  EXPECT_EQ(a.sites[1].cosine_threshold, 900u);
  EXPECT_EQ(a.sites[1].x_reg, 9u);  // overridden alone
  EXPECT_EQ(a.sites[1].y_reg, 7u);
  EXPECT_FALSE(a.sites[1].queue_guard);

  // queue_reserve one below every capacity is accepted.
  EXPECT_EQ(load(cone("queue_reserve = 99\n", cone_site("0x10", "0x28820258"))).aspect_cone.queue_reserve, 99u);
}

TEST_F(GameToml, AspectConeErrors) {
  const std::string site = cone_site("0x80012340", "0x28820258");
  const std::string pre = "$P: [widescreen.cull.aspect_cone] ";
  // The key must be one that cone() writes, because the result of the search is used without a
  // check.
  auto with_key = [&](const char* key, const char* value) {
    // Replaces one table key of the valid cone.
    std::string t = cone("", site);
    // The leading line break anchors the match at the start of a line, so a key cannot match the
    // tail of a longer one.
    const std::string k = std::string("\n") + key + " = ";
    const size_t at = t.find(k);
    // at points to the line break in front of the key, so the search for the end of the value
    // starts one character later.
    const size_t end = t.find('\n', at + 1);
    // Replaces the value alone: for z_reg and "-1" the line "z_reg = 6" becomes "z_reg = -1".
    t.replace(at + k.size(), end - at - k.size(), value);
    return t;
  };
  // A reserve of 100 equals the smallest capacity and is refused, while AspectCone accepts 99. The
  // masks 0x1, 0x2 and 0x3 share bits. 0x2C820258 is SLTIU, the unsigned form. 0x0085106A is an
  // SLT with a non-zero shift field, refused even though a threshold is given. The immediate
  // 0x8000 is negative once sign-extended, so it falls below 1.
  expect_errors({
      {"no sites", cone("", ""), pre + "requires at least one [[...sites]] entry"},
      {"empty sites", cone("sites = []\n", ""), pre + "requires at least one [[...sites]] entry"},
      {"type offset", with_key("object_type_offset", "65536"), pre + "object_type_offset must be in [0, 65535]"},
      {"register", with_key("z_reg", "-1"), pre + "register indices must be in [0, 31]"},
      {"hysteresis", cone("hysteresis_pixels = 257\n", site), pre + "hysteresis_pixels and queue_reserve must be in [0, 256]"},
      {"forward odd", with_key("forward_addr", "\"0x800F0001\""), pre + "forward_addr must be halfword-aligned"},
      {"count addrs two", with_key("queue_count_addrs", "[\"0x2\", \"0x4\"]"), pre + "queue_count_addrs must contain exactly three values"},
      {"caps two", cone("", site, "[1, 2]"), pre + "queue_capacities must contain exactly three values"},
      {"caps four", cone("", site, "[1, 2, 3, 4]"), pre + "queue_capacities must contain exactly three values"},
      {"caps negative", cone("", site, "[1, -1, 3]"), pre + "queue_capacities values must be non-negative"},
      {"caps zero", cone("", site, "[1, 0, 3]"), pre + "queue_capacities values must be in [1, 32767]"},
      {"caps big", cone("", site, "[1, 2, 32768]"), pre + "queue_capacities values must be in [1, 32767]"},
      {"masks two", cone("", site, "[1, 2, 3]", "[\"1\", \"2\"]"), pre + "queue_type_masks must contain exactly three values"},
      {"count addr odd", with_key("queue_count_addrs", "[\"0x2\", \"0x3\", \"0x4\"]"), pre + "queue_count_addrs values must be halfword-aligned"},
      {"reserve equals capacity", cone("queue_reserve = 100\n", site), pre + "queue_reserve must be smaller than every queue capacity"},
      {"masks overlap", cone("", site, "[1, 2, 3]", "[\"0x1\", \"0x2\", \"0x3\"]"), pre + "queue_type_masks must not overlap"},
      {"mask hex", cone("", site, "[1, 2, 3]", "[\"0x1\", \"0x2\", \"y\"]"),
       "config field 'widescreen.cull.aspect_cone.queue_type_masks': expected hex string, got 'y' (stoul)"},
      {"site opcode", cone("", cone_site("0x10", "0x2C820258")),
       "$P: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
      {"SLT with shift", cone("", cone_site("0x10", "0x0085106A", "cosine_threshold = 5\n")),
       "$P: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
      {"SLT needs threshold", cone("", cone_site("0x10", "0x0085102A")),
       "$P: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
      {"SLTI 0x8000", cone("", cone_site("0x10", "0x28828000")),
       "$P: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
      {"site y_reg", cone("", cone_site("0x10", "0x28820258", "y_reg = 32\n")),
       "$P: [[widescreen.cull.aspect_cone.sites]] y_reg must be in [0, 31]"},
      {"site unaligned", cone("", cone_site("0x12", "0x28820258")),
       "$P: aspect-cone address 0x00000012 is not instruction-aligned"},
      {"site alias", cone("", cone_site("0x80000010", "0x28820258") + cone_site("0x00000010", "0x28820258")),
       "$P: duplicate aspect-cone address 0x00000010"},
  });
  // Addresses have to be hex strings; plain integers end in the library's type error.
  EXPECT_THROW(load(with_key("queue_count_addrs", "[1, 2, 3]")), toml::type_error);
}

TEST_F(GameToml, BackgroundBackdropDome) {
  GameConfig c = load(R"([widescreen.bg2d]
count_site = "0x80020000"
cap_site = "0x80020004"
layer_base = "0x80100000"
ring_cols = 1
layer_count = 4294967295
init_func = "0x80030000"

[widescreen.backdrop]
x_sites = ["0x2", "0x1", "0x2"]
unsquash_funcs = ["0x3"]

[widescreen.dome]
call_sites = ["0x4"]
)");
  EXPECT_EQ(c.bg2d.count_site, 0x80020000u);
  // Site addresses that are not given stay 0.
  EXPECT_EQ(c.bg2d.startcol_site, 0u);
  EXPECT_EQ(c.bg2d.cap_site, 0x80020004u);
  EXPECT_EQ(c.bg2d.layer_base, 0x80100000u);
  // This and the next two addresses are defaults; giving layer_base does not disturb them.
  EXPECT_EQ(c.bg2d.ring_base, 0x800A21B8u);
  EXPECT_EQ(c.bg2d.map_size_addr, 0x800CD338u);
  EXPECT_EQ(c.bg2d.layer_stride_addr, 0x8008EC10u);
  // 1 is 2 to the power 0, the smallest ring width that passes the power-of-two check.
  EXPECT_EQ(c.bg2d.ring_cols, 1u);
  // 4294967295 is the largest value that fits in 32 bits.
  EXPECT_EQ(c.bg2d.layer_count, 0xFFFFFFFFu);
  EXPECT_EQ(c.bg2d.layer_struct_stride, 84u);
  EXPECT_EQ(c.bg2d.packet_cap, 1000u);
  EXPECT_EQ(c.bg2d.init_func, 0x80030000u);
  // Order and repetitions stay as written.
  EXPECT_EQ(c.backdrop_x_sites, (std::vector<uint32_t>{2, 1, 2}));
  EXPECT_EQ(c.backdrop_unsquash_funcs, std::vector<uint32_t>{3});
  EXPECT_EQ(c.dome_call_sites, std::vector<uint32_t>{4});

  // 48 is positive but has two bits set, so it fails the power-of-two check. 0 is stopped earlier
  // by the range check, and so is 4294967296, which is a power of two but needs 33 bits. An empty
  // string is not read as an absent address; it fails the hex conversion.
  expect_errors({
      {"ring 48", "[widescreen.bg2d]\nring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"},
      {"ring 0", "[widescreen.bg2d]\nring_cols = 0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
      {"ring 2^32", "[widescreen.bg2d]\nring_cols = 4294967296\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
      {"packet cap", "[widescreen.bg2d]\npacket_cap = -1\n", "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
      {"bg2d hex", "[widescreen.bg2d]\nstartx_site = \"\"\n",
       "config field 'widescreen.bg2d.startx_site': expected hex string, got '' (stoul)"},
      {"dome hex", "[widescreen.dome]\ncall_sites = [\"r\"]\n",
       "config field 'widescreen.dome.call_sites': expected hex string, got 'r' (stoul)"},
  });
}

TEST_F(GameToml, FirstFaultInReadingOrderWins) {
  // A bad [netplay] value is reported before a missing [recompiler] block,
  // and a widescreen fault before a draw-distance fault.
  EXPECT_EQ(error_of(std::string(kGame) + "[netplay]\nlocal_viewport = \"x\"\n"),
            "[netplay] local_viewport must be \"vertical_split\", got 'x'");
  // The clamp address 0x2 is not instruction-aligned and would be an error by itself, so the
  // expected message shows which section is checked first.
  EXPECT_EQ(error_of(full("[widescreen]\nauto_ui_size = \"x\"\n[[draw_distance.clamp]]\naddress = \"0x2\"\n"
                          "expected = \"0\"\nreg = 1\nmax = 1\n")),
            velk_test::with_path("$P: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"x\"", path()));
}
