// Keyboard bindings: the file written on first start, loading (sections,
// keys, aliases, second bindings, the all-None fallback), the set
// operations that keep a code in one place, suppression, and the pad word
// and stick bytes from a keyboard state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/keybinds.h"
#include "tests/support/disc_builder.h"

namespace {

// Tests the keyboard bindings of players 1 to 5 against a keybinds.ini in a temporary folder.
// load() writes a text and has psx_keybinds_init() read it, the set and get functions then work on
// the bindings in memory, and Keys supplies a keyboard state indexed by SDL scancode. The bindings
// belong to the process and not to the fixture, so tests that need a known start reset the players
// first. A code is a scancode, 513 to 517 for the mouse buttons, or 0 for no binding.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// All keys start up; down() returns the object so that several presses can be chained.
struct Keys {
  bool state[512] = {};
  Keys& down(int sc) {
    state[sc] = true;
    return *this;
  }
};

class Keybinds : public ::testing::Test {
 protected:
  // The variable takes precedence over the folder, so a value from the user's environment would
  // lead the tests to another file.
  void SetUp() override { unsetenv("PSX_KEYBINDS_INI"); }
  // Loads text as keybinds.ini from the temporary folder.
  void load(const std::string& text) {
    write_file(dir_ / "keybinds.ini", text);
    psx_keybinds_init((dir_.path().string() + "/").c_str());
  }
  disc_builder::TempDir dir_;
};

// First bindings by input index: the d-pad at 0 to 3, cross, circle, square and triangle at 4 to
// 7, start at 14 and select at 15. The left stick at 16 to 19 repeats the arrow keys of the d-pad,
// and the right stick at 20 to 23 is unbound.
const int kDefaults[24] = {82, 81, 80, 79, 27, 22, 29, 4, 20, 26, 8, 21, 23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0};

TEST_F(Keybinds, FirstStartWritesTheDefaultsBesideTheProgram) {
  const std::string program = (dir_ / "velkarion").string();
  psx_keybinds_init(program.c_str());
  const std::string text = read_file(dir_ / "keybinds.ini");
  ASSERT_FALSE(text.empty());
  // The header: 17 lines, 934 bytes, then the first section.
  size_t pos = 0;
  for (int i = 0; i < 17; ++i) pos = text.find('\n', pos) + 1;
  EXPECT_EQ(pos, 934u);
  EXPECT_EQ(text.rfind("# Velkarion Keyboard Keybinds (keyboard -> DualShock).\n#", 0), 0u);
  EXPECT_EQ(text.substr(933, 10), "\n[player1]");
  EXPECT_NE(text.find("[player1]\nup        = Up\ndown      = Down\n"), std::string::npos);
  EXPECT_NE(text.find("select    = Right Shift\n"), std::string::npos);
  EXPECT_NE(text.find("rs_right  = None\n\n[player2]"), std::string::npos);
  EXPECT_NE(text.find("[player5]"), std::string::npos);
  // No temporary file may be left beside the finished one.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "keybinds.ini.tmp"));
  for (int i = 0; i < 24; ++i) EXPECT_EQ(psx_keybinds_get_button(5, i), kDefaults[i]) << i;
}

TEST_F(Keybinds, TheWrittenFileReadsBackTheSame) {
  psx_keybinds_init((dir_.path().string() + "/").c_str());
  psx_keybinds_set_button(2, 4, 44);       // cross = Space
  psx_keybinds_set_button_alt(2, 4, 513);  // , Mouse1
  psx_keybinds_set_button(3, 7, 0);        // triangle = None
  psx_keybinds_set_button_alt(3, 7, 225);  // , Left Shift
  ASSERT_EQ(psx_keybinds_save(), 1);
  const std::string text = read_file(dir_ / "keybinds.ini");
  EXPECT_NE(text.find("cross     = Space, Mouse1\n"), std::string::npos);
  // An unbound first place is written out as None, because the position before or after the comma
  // tells the two bindings apart.
  EXPECT_NE(text.find("triangle  = None, Left Shift\n"), std::string::npos);
  // Back to the defaults in memory, so that the values checked below can only come from the file.
  psx_keybinds_reset_player(2);
  psx_keybinds_reset_player(3);
  psx_keybinds_init((dir_.path().string() + "/").c_str());
  EXPECT_EQ(psx_keybinds_get_button(2, 4), 44);
  EXPECT_EQ(psx_keybinds_get_button_alt(2, 4), 513);
  EXPECT_EQ(psx_keybinds_get_button(3, 7), 0);
  EXPECT_EQ(psx_keybinds_get_button_alt(3, 7), 225);
}

// player counts from 1 and index is the position in kDefaults; primary and alt are the codes
// expected after loading.
struct LoadCase {
  const char* name;
  const char* text;
  int player, index, primary, alt;
};

// Input names and key names ignore case, section names do not. A key name that is empty or unknown
// unbinds the input, while an unknown input or a line without "=" changes nothing. In "mouse
// words" the blanks around the comma are dropped, which gives 515 and 517.
TEST_F(Keybinds, LoadingTable) {
  const LoadCase cases[] = {
      {"one line keeps the rest", "[player1]\ncross = Space\n", 1, 4, 44, 0},
      {"the rest keeps its default", "[player1]\ncross = Space\n", 1, 5, 22, 0},
      {"capital key and mouse alias", "[player1]\nCROSS = x, lmb\n", 1, 4, 27, 513},
      {"scancode name", "[player2]\nl1 = Left Shift\n", 2, 8, 225, 0},
      {"alias", "[player2]\nl1 = lshift\n", 2, 8, 225, 0},
      {"mouse words", "[player1]\nr2 = Mouse Right , mouse x2\n", 1, 11, 515, 517},
      {"lone comma unbinds both", "[player1]\nselect = ,\n", 1, 15, 0, 0},
      {"unknown name unbinds", "[player1]\nstart = Nonsense Key\n", 1, 14, 0, 0},
      {"capitalised section ignored", "[Player1]\ncross = Space\n", 1, 4, 27, 0},
      {"player6 ignored", "[player6]\ncross = Space\n[player1]\n", 1, 4, 27, 0},
      {"lines before a section ignored", "cross = Space\n[player1]\n", 1, 4, 27, 0},
      {"comments and bad lines", "[player1]\n# cross = Space\n; cross = Q\ncross Space\ncross = Tab\n", 1, 4, 43, 0},
      {"unknown input ignored", "[player1]\nturbo = Space\n", 1, 4, 27, 0},
      {"player 5", "[player5]\nrs_up = I\n", 5, 20, 12, 0},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Loading changes only the inputs a text names, so without this reset a case would see the
    // bindings of the one before.
    for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
    load(c.text);
    EXPECT_EQ(psx_keybinds_get_button(c.player, c.index), c.primary);
    EXPECT_EQ(psx_keybinds_get_button_alt(c.player, c.index), c.alt);
  }
}

TEST_F(Keybinds, AnAllNoneSectionGetsTheDefaultRowBack) {
  std::string text = "[player3]\n";
  for (int i = 0; i < 24; ++i) text += std::string(psx_keybinds_button_name(i)) + " = None\n";
  // Cross gets a second binding but still no first one. The fallback looks at first bindings
  // alone, so Space here does not keep the default row from coming back.
  text += "cross = None, Space\n";
  load(text);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(psx_keybinds_get_button(3, i), kDefaults[i]) << i;
  EXPECT_EQ(psx_keybinds_get_button_alt(3, 4), 44);  // second bindings stay
}

// "#" and 254 times "x" make exactly 255 characters, so "cross = Space" opens the next piece, with
// no "#" in front of it.
TEST_F(Keybinds, LongLinesAreSplitAt255Characters) {
  // The second piece of a long comment line is read as a line of its own.
  load("[player1]\n#" + std::string(254, 'x') + "cross = Space\n");
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 44);
}

// Within one player a code sits in one place only, first and second bindings taken together.
// Setting it clears the place that had it, so one key cannot press two buttons by way of these
// functions.
TEST_F(Keybinds, SettingACodeRemovesItFromTheOtherInputs) {
  psx_keybinds_set_button_alt(1, 5, 44);  // circle's second = Space
  psx_keybinds_set_button(1, 4, 44);      // cross = Space
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 44);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 5), 0);
  psx_keybinds_set_button_alt(1, 4, 44);  // cross's own primary gives way too
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 0);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 44);
  psx_keybinds_set_button(1, 7, 22);      // triangle = S, which circle had
  EXPECT_EQ(psx_keybinds_get_button(1, 5), 0);
  // Out of range: nothing, zero, "?", or player 1's second row.
  psx_keybinds_set_button(6, 0, 44);
  EXPECT_EQ(psx_keybinds_get_button(6, 0), 0);
  EXPECT_EQ(psx_keybinds_get_button(1, 24), 0);
  EXPECT_STREQ(psx_keybinds_button_name(24), "?");
  EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
  // The functions for second bindings take players 9 and 0 as player 1, unlike
  // psx_keybinds_get_button, which answers 0 for player 6.
  psx_keybinds_set_button_alt(9, 2, 30);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 2), 30);
  EXPECT_EQ(psx_keybinds_get_button_alt(0, 2), 30);
  EXPECT_EQ(psx_keybinds_button_count(), 24);
}

TEST_F(Keybinds, PadWordSticksAndDpad) {
  Keys k;
  // The pad word is active low: with no key down all sixteen bits are set, and each pressed button
  // clears its own.
  EXPECT_EQ(psx_keybinds_pad_word(k.state, 1), 0xFFFF);
  k.down(27).down(40).down(82);  // X, Return, Up
  // Cross, start and up clear 0x4000, 0x0008 and 0x0010, which leaves 0xBFE7.
  EXPECT_EQ(psx_keybinds_pad_word(k.state, 1), 0xFFFF & ~0x4000 & ~0x0008 & ~0x0010);
  EXPECT_EQ(psx_keybinds_dpad_active(k.state, 1), 1);
  // Four different values, none of them a stick's end position, show which bytes the call leaves
  // alone.
  uint8_t sticks[4] = {1, 2, 3, 4};
  psx_keybinds_sticks(k.state, 1, sticks);
  EXPECT_EQ(sticks[0], 1);  // untouched
  // The Up key is bound to the d-pad and to the left stick, so it also pushes the vertical byte to
  // its low end.
  EXPECT_EQ(sticks[1], 0);  // ls_up
  k.down(80).down(79);      // Left and Right: right wins
  psx_keybinds_sticks(k.state, 1, sticks);
  EXPECT_EQ(sticks[0], 255);
  // The right stick has no default keys, so its bytes keep what the caller put there.
  EXPECT_EQ(sticks[2], 3);
  // Without a keyboard state, or for a player outside 1 to 5, the word reads as nothing pressed.
  EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFF);
  EXPECT_EQ(psx_keybinds_pad_word(k.state, 0), 0xFFFF);
  EXPECT_EQ(psx_keybinds_dpad_active(nullptr, 1), 0);
  Keys none;
  EXPECT_EQ(psx_keybinds_dpad_active(none.state, 1), 0);
}

// Reading the pad word is also what ends a suppression: a read that finds the key up clears it, a
// read that finds it held does not. A key let go and pressed again between two reads therefore
// stays suppressed.
TEST_F(Keybinds, ASuppressedKeyCountsAgainOnlyAfterItWasSeenUp) {
  Keys k;
  k.down(27);
  psx_keybinds_suppress_control(1, 27);
  EXPECT_EQ(psx_keybinds_control_suppressed(1, 27), 1);
  EXPECT_EQ(psx_keybinds_pad_word(k.state, 1), 0xFFFF);
  EXPECT_EQ(psx_keybinds_pad_word(k.state, 1), 0xFFFF);  // still held: still suppressed
  Keys up;
  EXPECT_EQ(psx_keybinds_pad_word(up.state, 1), 0xFFFF);  // seen up: suppression ends
  EXPECT_EQ(psx_keybinds_control_suppressed(1, 27), 0);
  EXPECT_EQ(psx_keybinds_pad_word(k.state, 1), 0xBFFF);
  // Host keys: player 1's suppressed scancodes are cleared in the copy.
  psx_keybinds_suppress_control(1, 43);
  k.down(43);
  uint8_t out[512];
  psx_keybinds_host_keys(k.state, out);
  EXPECT_EQ(out[43], 0);
  // X is held and its suppression has ended, so it passes through as 1 while the suppressed Tab is
  // cleared.
  EXPECT_EQ(out[27], 1);
  // Without a state the copy is cleared, so the caller never reads old contents of its buffer.
  psx_keybinds_host_keys(nullptr, out);
  EXPECT_EQ(out[27], 0);
  psx_keybinds_release_control(1, 43);
  EXPECT_EQ(psx_keybinds_control_suppressed(1, 43), 0);
  // Bounds: player 1..5, codes 1..517.
  psx_keybinds_suppress_control(1, 518);
  psx_keybinds_suppress_control(0, 27);
  // 518 is one past the last mouse code.
  EXPECT_EQ(psx_keybinds_control_suppressed(1, 518), 0);
  EXPECT_EQ(psx_keybinds_control_suppressed(0, 27), 0);
}

TEST_F(Keybinds, EnvironmentPathAndItsLengthLimit) {
  const std::string custom = (dir_ / "custom.ini").string();
  setenv("PSX_KEYBINDS_INI", custom.c_str(), 1);
  psx_keybinds_init((dir_.path().string() + "/").c_str());
  EXPECT_TRUE(std::filesystem::exists(custom));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "keybinds.ini"));
  // With the folder in front, the path is longer than 1024 characters. It is then dropped as a
  // whole, not cut short, and the folder argument decides again.
  setenv("PSX_KEYBINDS_INI", (dir_.path().string() + "/" + std::string(1024, 'k')).c_str(), 1);
  psx_keybinds_init(dir_.path().c_str());  // an existing folder: the file goes inside
  EXPECT_TRUE(std::filesystem::exists(dir_ / "keybinds.ini"));
  unsetenv("PSX_KEYBINDS_INI");
}

TEST_F(Keybinds, ABareProgramNameUsesTheExecutableFolder) {
  // A program started through PATH passes a name without a folder; the
  // file must not land in the working folder.
  const auto cwd = std::filesystem::current_path();
  // The temporary folder becomes the working folder, so a file that lands there by mistake can be
  // found and goes away with it.
  std::filesystem::current_path(dir_.path());
  psx_keybinds_init("velkarion");
  // Changed back before the checks, because the temporary folder is deleted after the test and
  // later tests need a working folder that exists.
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "keybinds.ini"));
  // The test program's own folder (/proc/self/exe) got it; take it away.
  const auto beside = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "keybinds.ini";
  EXPECT_TRUE(std::filesystem::exists(beside));
  // A file left here would make the check above hold on the next run even if nothing had been
  // written.
  std::filesystem::remove(beside);
}

// An empty name, "None" and an unknown name all give 0, so a caller cannot tell a typing error
// from a deliberate None. Mouse codes are 512 plus SDL's button number: the right button is 3, so
// "Mouse3" and "RMB" both give 515.
TEST(KeybindNames, AliasesAndSdlNames) {
  const struct {
    const char* name;
    int code;
  } cases[] = {{"", 0},           {"None", 0},         {"x", 27},     {"Left Shift", 225}, {"lshift", 225},
               {"ENTER", 40},     {"esc", 41},         {"Mouse3", 515}, {"RMB", 515},      {"mouse middle", 514},
               {"Backslash", 49}, {"nonsense", 0},     {"F12", 69},   {"mouse x1", 516}};
  for (const auto& c : cases) EXPECT_EQ(keybinds_name_to_code(c.name), c.code) << c.name;
}

}  // namespace
