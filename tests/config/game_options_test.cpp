#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/game_options.h"
#include "config_test_util.h"

namespace fs = std::filesystem;

namespace {

// Guest RAM as the options see it (2 MiB, mirrored through every segment).
std::vector<uint8_t> g_ram(0x200000, 0);
uint32_t fake_read(uint32_t addr) { return g_ram[addr & 0x1FFFFF]; }

class GameOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    std::fill(g_ram.begin(), g_ram.end(), 0);
    game_options_set_byte_reader(fake_read);
  }
  void TearDown() override { game_options_set_byte_reader(nullptr); }

  // Fields "speed" (1 byte at 0x80012340, 0..9) and "volume" (2 bytes at
  // 0x80012344, full range).
  void configure(const std::string& file_text, bool write = true) {
    if (write) dir.write("game.options", file_text);
    static const uint32_t addrs[] = {0x80012340, 0x80012344};
    static const uint8_t sizes[] = {1, 2};
    static const char* const names[] = {"speed", "volume"};
    static const int32_t mins[] = {0, INT32_MIN};
    static const int32_t maxs[] = {9, INT32_MAX};
    game_options_configure(file().c_str(), addrs, sizes, names, mins, maxs, 2);
  }
  std::string file() const { return (dir.path() / "game.options").string(); }
  std::string json() {
    char buf[3072];
    game_options_debug_json(buf, sizeof buf);
    return buf;
  }

  velk_test::TempDir dir;
};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

TEST_F(GameOptions, LoadsAcceptedValues) {
  struct Case {
    const char* text;
    uint32_t stored;  // what a guest store of 7 to speed becomes
  } cases[] = {
      {"speed=3\n", 3},        {"speed=0x3\n", 3},      {"speed=03\n", 3},   {"speed=010\n", 8},
      {"speed = 3\n", 7},      {"#speed=3\n", 7},       {"Speed=3\n", 7},    {"speed=3abc\n", 3},
      {"speed=\n", 0},         {"speed=10\n", 7},       {"speed=-1\n", 7},   {"speed=1\nspeed=2\n", 2},
      {"\n\r\nspeed=4\r\n", 4}, {"speed=5\nformat_version=1\n", 5}, {"format_version=0\nspeed=6\n", 6},
  };
  for (const Case& c : cases) {
    configure(c.text);
    EXPECT_EQ(psx_game_option_store(0x80012340, 7), c.stored) << c.text;
  }
}

TEST_F(GameOptions, CountersAndBounds) {
  configure("# comment\nspeed=10\nvolume=-5\nunknown=1\nnoequals\nspeed=9\n");
  const std::string j = json();
  EXPECT_TRUE(contains(j, "\"have_file\":1,\"fopen\":1,\"matched\":2,\"rejected\":1,\"version_rejected\":0")) << j;
  EXPECT_EQ(psx_game_option_store(0x80012344, 1), uint32_t(-5));
  EXPECT_EQ(psx_game_option_store(0x80012348, 1), 1u);  // no field there
}

TEST_F(GameOptions, NewerFormatRefusesTheWholeFile) {
  configure("speed=3\nformat_version=2\n");
  EXPECT_EQ(psx_game_option_store(0x80012340, 7), 7u);
  const std::string j = json();
  EXPECT_TRUE(contains(j, "\"have_file\":0,\"fopen\":1,\"matched\":0,\"rejected\":0,\"version_rejected\":1")) << j;

  // The newer build's file is never overwritten, even with values to save.
  g_ram[0x12340] = 5;
  game_options_save_now();
  EXPECT_EQ(velk_test::read_file(file()), "speed=3\nformat_version=2\n");
}

TEST_F(GameOptions, SaveWritesCurrentGuestValues) {
  configure("", false);  // no file
  game_options_save_now();
  EXPECT_FALSE(fs::exists(file()));  // all zero and nothing loaded: nothing written

  g_ram[0x12340] = 4;
  g_ram[0x12344] = 0x34;
  g_ram[0x12345] = 0x12;
  game_options_save_now();
  EXPECT_EQ(velk_test::read_file(file()),
            "# Persistent game options (issue #5). Written by the runtime on exit.\n"
            "format_version=1\nspeed=4\nvolume=4660\n");
  EXPECT_FALSE(fs::exists(file() + ".tmp"));

  // A loaded file is rewritten even when every value is 0.
  configure("speed=2\n");
  std::fill(g_ram.begin(), g_ram.end(), 0);
  game_options_save_now();
  EXPECT_TRUE(contains(velk_test::read_file(file()), "speed=0\nvolume=0\n"));
}

TEST_F(GameOptions, SaveIntoAMissingFolderLeavesNothing) {
  static const uint32_t addrs[] = {0x80012340};
  static const uint8_t sizes[] = {1};
  static const char* const names[] = {"speed"};
  const std::string path = (dir.path() / "absent/game.options").string();
  game_options_configure(path.c_str(), addrs, sizes, names, nullptr, nullptr, 1);
  g_ram[0x12340] = 1;
  game_options_save_now();
  EXPECT_FALSE(fs::exists(dir.path() / "absent"));
}

TEST_F(GameOptions, FieldLimits) {
  std::vector<uint32_t> addrs;
  std::vector<uint8_t> sizes;
  std::vector<std::string> name_text;
  for (int i = 0; i < 40; ++i) {
    addrs.push_back(0x80010000 + 4 * i);
    sizes.push_back(i == 0 ? 7 : 1);  // any size but 2 is one byte
    name_text.push_back("f" + std::to_string(i));
  }
  name_text[1] = std::string(40, 'n');
  std::vector<const char*> names;
  for (const auto& n : name_text) names.push_back(n.c_str());
  names[2] = nullptr;
  const std::string text = std::string(31, 'n') + "=5\n" + std::string(40, 'n') + "=6\nf=1\n";
  dir.write("game.options", text);
  game_options_configure(file().c_str(), addrs.data(), sizes.data(), names.data(), nullptr, nullptr, 40);
  const std::string j = json();
  EXPECT_TRUE(contains(j, "{\"count\":32,")) << j;
  EXPECT_TRUE(contains(j, "\"name\":\"" + std::string(31, 'n') + "\"")) << j;
  EXPECT_TRUE(contains(j, "\"name\":\"f\",\"addr\":\"0x80010008\"")) << j;
  EXPECT_TRUE(contains(j, "\"matched\":2,")) << j;  // the 31-byte line and "f"
  EXPECT_EQ(psx_game_option_store(0x80010004, 0), 5u);
  EXPECT_TRUE(contains(j, "\"addr\":\"0x80010000\",\"size\":1")) << j;

  // count 0 or no path: nothing configured, nothing saved.
  game_options_configure(file().c_str(), addrs.data(), sizes.data(), names.data(), nullptr, nullptr, 0);
  EXPECT_TRUE(contains(json(), "{\"count\":0,"));
  fs::remove(file());
  g_ram[0x10000] = 1;
  game_options_save_now();
  EXPECT_FALSE(fs::exists(file()));
  game_options_configure(nullptr, addrs.data(), sizes.data(), names.data(), nullptr, nullptr, 3);
  game_options_save_now();
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(GameOptions, StoreMatchesEverySegmentOfTheField) {
  configure("speed=3\n");
  for (uint32_t addr : {0x80012340u, 0xA0012340u, 0x00012340u}) {
    EXPECT_EQ(psx_game_option_store(addr, 7), 3u) << std::hex << addr;
  }
  EXPECT_EQ(psx_game_option_store(0x80012341, 7), 7u);
  EXPECT_EQ(psx_game_option_store(0x80012344, 7), 7u);  // volume has no loaded value
}

TEST_F(GameOptions, DebugJson) {
  configure("speed=3\n");
  g_ram[0x12340] = 2;
  const std::string expected =
      "{\"count\":2,\"have_file\":1,\"fopen\":1,\"matched\":1,\"rejected\":0,\"version_rejected\":0,"
      "\"format_version\":1,\"path\":\"" + file() + "\",\"fields\":["
      "{\"name\":\"speed\",\"addr\":\"0x80012340\",\"size\":1,\"min\":0,\"max\":9,\"loaded\":3,\"valid\":1,\"cur\":2},"
      "{\"name\":\"volume\",\"addr\":\"0x80012344\",\"size\":2,\"min\":-2147483648,\"max\":2147483647,"
      "\"loaded\":0,\"valid\":0,\"cur\":0}]}";
  EXPECT_EQ(json(), expected);

  char small[16];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(game_options_debug_json(small, sizeof small), int32_t(expected.size()));
  EXPECT_EQ(std::string(small), expected.substr(0, 15));
}

TEST(GameOptionsFileName, StaysInsideItsFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "game.options"},
      {"SCES-12345", "SCES-12345.options"},
      {"korvalen_v1.1", "korvalen_v1.1.options"},
      {"../../etc/passwd", ".._.._etc_passwd.options"},
      {"/abs", "_abs.options"},
      {"a\\b c\n", "a_b_c_.options"},
      {"..", "...options"},
  };
  for (const auto& [id, name] : cases) {
    EXPECT_EQ(VelkarionV4::game_options_file_name(id), name) << id;
  }
}
