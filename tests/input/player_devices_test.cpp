// Player devices: the default "input.ini", the source lists, the section
// rules, and the opening of player 1's gamepad on SDL virtual gamepads
// (first gamepad, wanted GUID, re-plug preference, wheels as JogCon,
// mapping lines), with the port checked through the serial port.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "host/host_events.h"
#include "host/player_devices.h"
#include "host/shutdown.h"
#include "tests/input/input_fixture.h"
#include "tests/input/pad_poll.h"
#include "tests/support/disc_builder.h"

namespace {

using input_test::SdlInput;
using Src = ControllerSource;

// Opens in binary so that line endings and the UTF-8 bytes of the minus sign compare unchanged. A
// file that can't be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Order and duplicates count: {11, 0} differs from {0, 11}, and {0, 0} from {0}. Comparing the
// sizes first keeps b[i] in range.
bool same(const std::vector<Src>& a, const std::vector<Src>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].index != b[i].index) return false;
  }
  return true;
}

// A missing file is created from the built-in text and leaves the maps at their defaults. The
// second load then finds the file present, so it checks that the written text parses back to the
// same maps.
TEST(InputIni, DefaultFileIsWrittenWhenMissing) {
  disc_builder::TempDir dir;
  const auto path = dir / "input.ini";
  load_input_ini(path.c_str());
  const std::string text = read_file(path);
  EXPECT_EQ(text.size(), 872u);
  EXPECT_EQ(text, input_ini_default_text());
  // Line 5 holds U+2212 MINUS SIGN (e2 88 92).
  std::istringstream lines(text);
  std::string line;
  for (int i = 0; i < 5; ++i) std::getline(lines, line);
  EXPECT_NE(line.find("+/\xE2\x88\x92;"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 19), "rs_right = rightx+\n");
  // The temporary name must be gone once the load returns, leaving just the finished file.
  EXPECT_FALSE(std::filesystem::exists(dir / "input.ini.tmp"));
  // The maps hold the defaults.
  EXPECT_TRUE(same(controller_map[4].sources, {{Src::Button, 0}}));
  EXPECT_TRUE(same(controller_map[16].sources, {{Src::AxisNegative, 1}}));
  EXPECT_TRUE(same(controller_map[11].sources, {{Src::AxisPositive, 5}}));
  // Reading the written file gives the same maps.
  load_input_ini(path.c_str());
  EXPECT_TRUE(same(controller_map[23].sources, {{Src::AxisPositive, 2}}));
  EXPECT_TRUE(controller_maps_by_guid.empty());
}

struct SourceCase {
  const char* text;
  std::vector<Src> expected;
};

// Names are split at commas and matched without regard to case, keeping order and repeats. A stick
// axis needs a sign, so "leftx" gives nothing, while a trigger without one means positive: "lt" is
// axis 4 positive. A button ignores one sign, so "a+" is button 0, but "x--" matches nothing.
// Unknown words are skipped and the rest of the list still counts.
TEST(InputIni, SourceListTable) {
  const SourceCase cases[] = {
      {"dpup, a", {{Src::Button, 11}, {Src::Button, 0}}},
      {"none", {}},
      {"", {}},
      {"disabled, B", {{Src::Button, 1}}},
      {"leftx", {}},
      {"leftx+", {{Src::AxisPositive, 0}}},
      {"LEFTY-", {{Src::AxisNegative, 1}}},
      {"lefttrigger-", {{Src::AxisNegative, 4}}},
      {"lt", {{Src::AxisPositive, 4}}},
      {"r2+", {{Src::AxisPositive, 5}}},
      {"a+", {{Src::Button, 0}}},
      {"view, menu, guide", {{Src::Button, 4}, {Src::Button, 6}, {Src::Button, 5}}},
      {"lb, rb, l1, r1", {{Src::Button, 9}, {Src::Button, 10}, {Src::Button, 9}, {Src::Button, 10}}},
      {"dpadleft, dpadright", {{Src::Button, 13}, {Src::Button, 14}}},
      {"lsup, rsright", {{Src::AxisNegative, 1}, {Src::AxisPositive, 2}}},
      {"south, misc1", {{Src::Button, 0}, {Src::Button, 15}}},  // SDL's own button names
      {"righty-, bogus, x", {{Src::AxisNegative, 3}, {Src::Button, 2}}},
      {"a, a", {{Src::Button, 0}, {Src::Button, 0}}},
      {"+", {}},
      {"x--", {}},
  };
  for (const SourceCase& c : cases) EXPECT_TRUE(same(parse_source_list(c.text), c.expected)) << c.text;
}

class InputIniFile : public ::testing::Test {
 protected:
  // The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
  // before load_input_ini opens it.
  void load(const std::string& text) {
    std::ofstream(dir_ / "input.ini", std::ios::binary) << text;
    load_input_ini((dir_ / "input.ini").c_str());
  }
  disc_builder::TempDir dir_;
};

// The order of the sections in this text matters: one GUID section stands before [MAPPING] and one
// after it, so their copies of Circle show when each copy was taken.
TEST_F(InputIniFile, SectionRules) {
  load("[mapping.0300aaaa]\n"
       "cross = b\n"
       "[MAPPING]\n"
       "Circle = X ; a comment\n"
       "up = dpup, a\n"
       "[mapping.]\n"
       "square = y\n"
       "[mapping.0300bbbb]\n"
       "triangle = none\n"
       "[other]\n"
       "l1 = a\n"
       "[controller]\n"
       "deadzone = 99999\n");
  // The per-GUID map copied the defaults as they stood at its section.
  ASSERT_EQ(controller_maps_by_guid.count("0300aaaa"), 1u);
  // operator[] inserts an entry for a missing key, so the count is asserted first. The reference
  // is used again below to compare map addresses.
  const auto& a = controller_maps_by_guid["0300aaaa"];
  EXPECT_TRUE(same(a[4].sources, {{Src::Button, 1}}));
  EXPECT_TRUE(same(a[5].sources, {{Src::Button, 1}}));  // later [mapping] lines do not reach it
  // The default map.
  EXPECT_TRUE(same(controller_map[5].sources, {{Src::Button, 2}}));
  EXPECT_TRUE(same(controller_map[0].sources, {{Src::Button, 11}, {Src::Button, 0}}));
  // Square keeps button 2, its default; had "square = y" been taken, it would hold button 3.
  EXPECT_TRUE(same(controller_map[6].sources, {{Src::Button, 2}}));  // empty GUID: ignored
  EXPECT_TRUE(same(controller_map[8].sources, {{Src::Button, 9}}));  // other section: ignored
  // The second GUID copied the map after [mapping].
  const auto& b = controller_maps_by_guid["0300bbbb"];
  // Circle was already X (button 2) when this section began, whereas the earlier GUID's copy still
  // has B (button 1).
  EXPECT_TRUE(same(b[5].sources, {{Src::Button, 2}}));
  EXPECT_TRUE(b[7].sources.empty());
  EXPECT_EQ(controller_maps_by_guid.size(), 2u);
  // 99999 is clamped to the largest positive axis value.
  EXPECT_EQ(controller_deadzone, 32767);
  // The slot's GUID selects its map by exact text.
  PlayerInput slot;
  // Addresses are compared, not contents, to prove which map was chosen. An empty GUID, like one
  // that differs in case, gets the default map.
  EXPECT_EQ(controller_map_for(slot), controller_map);
  std::snprintf(slot.guid, sizeof slot.guid, "0300aaaa");
  EXPECT_EQ(controller_map_for(slot), a.data());
  std::snprintf(slot.guid, sizeof slot.guid, "0300AAAA");
  EXPECT_EQ(controller_map_for(slot), controller_map);
}

// Switching off works on maps that are already filled: the second text binds Cross for a GUID
// before "enabled = Off" is read, and that binding must go too. The value is matched without
// regard to case.
TEST_F(InputIniFile, EnabledOffEmptiesEveryMap) {
  load("[mapping.0300aaaa]\n[controller]\nenabled = maybe\n");
  EXPECT_FALSE(controller_map[4].sources.empty());  // an unknown word keeps it on
  load("[mapping.0300aaaa]\ncross = b\n[controller]\nenabled = Off\n");
  for (const PsxButtonMap& m : controller_map) EXPECT_TRUE(m.sources.empty()) << m.name;
  for (const PsxButtonMap& m : controller_maps_by_guid["0300aaaa"]) EXPECT_TRUE(m.sources.empty()) << m.name;
}

// The name is searched for known words anywhere in it, in either case. An empty or null name is no
// wheel.
TEST(Wheels, NamesThatMeanASteeringWheel) {
  EXPECT_TRUE(psx_controller_name_is_wheel("Logitech G29 Driving Force Racing Wheel"));
  EXPECT_TRUE(psx_controller_name_is_wheel("g29"));
  EXPECT_TRUE(psx_controller_name_is_wheel("FANATEC CSL"));
  EXPECT_TRUE(psx_controller_name_is_wheel("Thrustmaster T300RS"));
  EXPECT_FALSE(psx_controller_name_is_wheel("Xbox Wireless Controller"));
  EXPECT_FALSE(psx_controller_name_is_wheel(""));
  EXPECT_FALSE(psx_controller_name_is_wheel(nullptr));
}

class Devices : public SdlInput {};

TEST_F(Devices, TheFirstGamepadOpensAndThePortIsAnalog) {
  auto& pad = plug("Test Pad");
  EXPECT_EQ(pad.id, 1u);  // SDL2's instance 0, counted from 1
  g_players[0].device_kind = 2;
  // The opening message goes to standard output; capturing it lets the exact line be compared
  // below and keeps it out of the test log.
  testing::internal::CaptureStdout();
  refresh_player_devices();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[0].instance_id, 1);
  EXPECT_EQ(g_players[0].last_instance_id, 1);
  EXPECT_EQ(std::string(g_players[0].guid), pad.guid());
  EXPECT_EQ(std::strlen(g_players[0].guid), 32u);
  EXPECT_EQ(out, "velkarion runtime: opened controller for slot 1 (instance 1): Test Pad\n");
  EXPECT_EQ(pad_poll::poll()[1], 0x73);  // analog
}

TEST_F(Devices, ASteeringWheelIsAJogCon) {
  plug("Logitech G29 Racing Wheel");
  g_players[0].device_kind = 2;
  testing::internal::CaptureStdout();
  refresh_player_devices();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(g_players[0].wheel);
  EXPECT_NE(out.find("velkarion runtime: steering wheel detected for slot 1; using JogCon SIO input\n"),
            std::string::npos);
  EXPECT_EQ(pad_poll::poll()[1], 0xE3);
}

// One slot is taken from gamepad to keyboard to none, with a refresh after each change, because
// the new kind takes effect there. pad_mode stays 2 throughout, so the keyboard port answers as
// digital as well.
TEST_F(Devices, DigitalModeKeyboardAndNone) {
  plug("Test Pad");
  g_players[0].device_kind = 2;
  g_players[0].pad_mode = 2;
  refresh_player_devices();
  EXPECT_EQ(pad_poll::poll()[1], 0x41);
  // Kind keyboard: the gamepad is closed, the port stays connected.
  g_players[0].device_kind = 1;
  refresh_player_devices();
  EXPECT_EQ(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[0].instance_id, -1);
  EXPECT_EQ(pad_poll::poll()[1], 0x41);
  // Kind none: nothing answers.
  g_players[0].device_kind = 0;
  refresh_player_devices();
  // Two bytes are enough, since the id is the second one; 0xFF there means that no pad answered.
  EXPECT_EQ(pad_poll::poll(2)[1], 0xFF);
}

TEST_F(Devices, AWantedGuidIsPreferredAndAMissingOneFallsBack) {
  auto& first = plug("First Pad", 0x1111, 0x0001);
  auto& second = plug("Second Pad", 0x2222, 0x0002);
  // With equal GUIDs the checks below could not tell a match by GUID from a choice by order.
  ASSERT_NE(first.guid(), second.guid());
  g_players[0].device_kind = 2;
  std::snprintf(g_players[0].guid, sizeof g_players[0].guid, "%s", second.guid().c_str());
  testing::internal::CaptureStdout();
  refresh_player_devices();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_players[0].instance_id, int(second.id));
  // A GUID that is not connected: the first gamepad, whose GUID replaces it.
  sdl::CloseGamepad(g_players[0].gamepad);
  g_players[0] = PlayerInput{};
  g_players[0].device_kind = 2;
  std::snprintf(g_players[0].guid, sizeof g_players[0].guid, "0300ffffffffffffffffffffffffffff");
  testing::internal::CaptureStdout();
  refresh_player_devices();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_players[0].instance_id, int(first.id));
  EXPECT_EQ(std::string(g_players[0].guid), first.guid());
}

TEST_F(Devices, TheGamepadOpenedLastIsReopenedFirst) {
  auto& first = plug("First Pad", 0x1111, 0x0001);
  auto& second = plug("Second Pad", 0x2222, 0x0002);
  (void)first;
  g_players[0].device_kind = 2;
  // Set by hand, as if this pad had been open before. The slot's GUID is left empty, so nothing
  // else favours the second pad over the first.
  g_players[0].last_instance_id = int(second.id);
  testing::internal::CaptureStdout();
  refresh_player_devices();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_players[0].instance_id, int(second.id));
}

TEST_F(Devices, AMappingLineRemapsTheAButton) {
  auto& pad = plug("Remap Pad");
  // Swaps A and B for this GUID: raw button 1 now reads as A (0), and B (1) reads raw button 0,
  // which stays up.
  ASSERT_TRUE(sdl::AddGamepadMapping((pad.guid() + ",Remap Pad,a:b1,b:b0,x:b2,y:b3").c_str())) << sdl::GetError();
  g_players[0].device_kind = 2;
  testing::internal::CaptureStdout();
  refresh_player_devices();
  testing::internal::GetCapturedStdout();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  pad.button(1, true);
  EXPECT_TRUE(sdl::GetGamepadButton(g_players[0].gamepad, 0));
  EXPECT_FALSE(sdl::GetGamepadButton(g_players[0].gamepad, 1));
}

TEST_F(Devices, MappingsFromTheEnvironment) {
  // The virtual pad's GUID is known only once it is attached: the variable
  // is read when the gamepad subsystem starts again.
  const std::string guid = plug("Env Pad").guid();
  sdl::Quit();
  // Must be set before Init, which reads it, and is removed right after so that later tests start
  // without it.
  setenv("SDL_GAMECONTROLLERCONFIG", (guid + ",Env Pad,a:b2,x:b0\n").c_str(), 1);
  ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO | sdl::INIT_GAMEPAD));
  unsetenv("SDL_GAMECONTROLLERCONFIG");
  sio_init();
  // These pads belong to the SDL session that Quit ended. The new pad takes the same name so that
  // its GUID matches the mapping line.
  pads_.clear();
  auto& pad = plug("Env Pad");
  g_players[0].device_kind = 2;
  testing::internal::CaptureStdout();
  refresh_player_devices();
  testing::internal::GetCapturedStdout();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  pad.button(2, true);
  EXPECT_TRUE(sdl::GetGamepadButton(g_players[0].gamepad, 0));
}

TEST_F(Devices, HotPlugThroughTheEventDrain) {
  // The kind is set before the pad is plugged in, so that the added event finds a slot that wants
  // a gamepad.
  g_players[0].device_kind = 2;
  testing::internal::CaptureStdout();
  auto& first = plug("First Pad", 0x1111, 1);
  drain_host_events();  // the added event opens it
  ASSERT_NE(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[0].instance_id, int(first.id));
  auto& second = plug("Second Pad", 0x2222, 2);
  drain_host_events();  // another pad arriving keeps the open one
  EXPECT_EQ(g_players[0].instance_id, int(first.id));
  // A nonzero level stands in for a running motor; the removal must clear it rather than hand it
  // on to the next pad.
  g_players[0].rumble_large = 40;
  first.detach();
  drain_host_events();  // the removal drops it and the refresh takes the other
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_players[0].instance_id, int(second.id));
  EXPECT_EQ(g_players[0].last_instance_id, int(second.id));
  EXPECT_EQ(g_players[0].rumble_large, 0);
}

TEST_F(Devices, RemovalClosesAndRumbleStopsAtShutDown) {
  auto& pad = plug("Rumble Pad");
  g_players[0].device_kind = 2;
  testing::internal::CaptureStdout();
  refresh_player_devices();
  testing::internal::GetCapturedStdout();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  ASSERT_TRUE(sdl::RumbleGamepad(g_players[0].gamepad, 0x8080, 0xFFFF, 100));
  // The slot's byte levels match the 16-bit strengths just sent: 255 * 257 = 0xFFFF and 128 * 257
  // = 0x8080.
  g_players[0].rumble_small = 255;
  g_players[0].rumble_large = 128;
  shutdown_runtime();
  // back() on an empty vector is undefined, hence the assert. The last recorded pair must be zero,
  // which stops both motors.
  ASSERT_FALSE(pad.rumbles.empty());
  EXPECT_EQ(pad.rumbles.back(), std::make_pair(uint16_t(0), uint16_t(0)));
  EXPECT_EQ(g_players[0].gamepad, nullptr);
  // Unplugged: the next refresh finds nothing to open.
  pad.detach();
  refresh_player_devices();
  EXPECT_EQ(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[0].instance_id, -1);
}

}  // namespace
