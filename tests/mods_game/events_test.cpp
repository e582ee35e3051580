// The gameplay event log on the progress block laid out in guest RAM: the
// lines it writes (time masked), the size cap, an unopenable file and the
// input trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "mods/korvalen_memory_map.h"
#include "tests/mods_game/game_test_util.h"
#include "tests/support/disc_builder.h"

using namespace korvalen;
using game_test::counter;
using VelkarionV4::mod_invoke_activation_plugin;
using VelkarionV4::mod_invoke_vblank_plugin;

namespace {

constexpr const char* kId = "korvalen.events";

// Runs the test inside a temporary working folder.
class Events : public ::testing::Test {
 protected:
  // Prepares guest RAM as well as the folder: progress words zeroed, the title module as the one
  // signed module, and its state machine running at state 51. That is why the first log line
  // expected below has engine 0 and step 51.
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    // Clears 13 words (0x34 bytes), because a non-zero leftover there could show up in the session
    // line or as a change.
    for (uint32_t a = 0x80035048u; a < 0x8003507Cu; a += 4) psx_mod_write_word(a, 0);
    // Wipes the module signatures first so that the title is the one module left recognisable
    // after the next line.
    for (const Module& m : k_modules) psx_mod_write_word(m.signature_address, 0);
    psx_mod_write_word(kTitle.signature_address, kTitle.signature_word);
    psx_mod_write_word(kTitleHandler, kTitleHandlerRunning);
    psx_mod_write_word(kTitleState, 51);
  }
  // gtest runs this before the fixture's members are destroyed, so the process has left dir_ by
  // the time its destructor runs.
  void TearDown() override { std::filesystem::current_path(old_); }

  // The log's lines with the time masked as "t":0.
  std::vector<std::string> lines() {
    // A missing log simply yields an empty vector, as the first read fails.
    std::ifstream in(dir_.path() / "korvalen_events.jsonl");
    std::vector<std::string> out;
    std::string line;
    // The quotes around t keep the pattern off other keys. It takes digits only, so a negative
    // time would stay unmasked and fail the comparison.
    const std::regex t("\"t\":[0-9]+,");
    while (std::getline(in, line)) out.push_back(std::regex_replace(line, t, "\"t\":0,"));
    return out;
  }

  disc_builder::TempDir dir_;
  std::filesystem::path old_;
};

}  // namespace

// Compares the whole log, so field order, line order and the vb number matter as well as the
// values. Each VBlank call below closes one batch of RAM changes.
TEST_F(Events, LinesMatchTheLaunchersFormat) {
  mod_invoke_activation_plugin(kId);
  psx_mod_write_byte(kLivesByte, 3);
  mod_invoke_vblank_plugin(kId);  // session
  // Writes no line but still advances the VBlank count, which is why title_step carries vb 3.
  mod_invoke_vblank_plugin(kId);  // nothing changed
  psx_mod_write_word(kTitleState, 52);
  mod_invoke_vblank_plugin(kId);  // title_step
  // Swapping the title's signature for an engine's gives engine 1 and step -1. Both lines of this
  // VBlank share vb 4, with level_running ahead of level.
  psx_mod_write_word(kTitle.signature_address, 0);
  psx_mod_write_word(kEngine1.signature_address, kEngine1.signature_word);
  psx_mod_write_byte(kLevelByte, 2);
  mod_invoke_vblank_plugin(kId);  // level_running (no title_step), level
  psx_mod_write_byte(kLivesByte, 2);
  psx_mod_write_byte(kLivesByte + 1, 1);
  // 0x25 is 37, or binary 100101. Each newly set bit gets its own line, and all three lines carry
  // the full value 37. They come before lives and deaths although this write is last.
  psx_mod_write_half(kLettersWord, 0x25);  // letters 0, 2 and 5
  mod_invoke_vblank_plugin(kId);
  psx_mod_write_half(kEnergyWord, 10);
  psx_mod_write_half(kEnergyWord + 2, 5);  // power slot 0 rises
  mod_invoke_vblank_plugin(kId);
  psx_mod_write_half(kEnergyWord, 4);
  // A fall in the first half-word is logged as damage (10 to 4), while a fall in the power slot
  // stays silent.
  psx_mod_write_half(kEnergyWord + 2, 1);  // power slot 0 falls: no line
  // The log prints this word as signed 32-bit, so 0x80000001 appears as -2147483647.
  psx_mod_write_word(kCheatBits, 0x80000001u);
  // Going from 0x25 to 0x05 drops bit 5, which gives one letters_reset line (37 to 5) and no
  // letter lines.
  psx_mod_write_half(kLettersWord, 0x05);
  mod_invoke_vblank_plugin(kId);
  const std::vector<std::string> expected = {
      R"({"v":1,"g":"SCES-04471","t":0,"vb":1,"ev":"session","lvl":0,"diff":0,"lives":3,"cont":0,"deaths":0,"letters":0,"pw":0,"coins":[0,0,0,0],"maxe":0,"e":0,"cheats":0,"demo":0,"engine":0,"step":51})",
      R"({"v":1,"g":"SCES-04471","t":0,"vb":3,"ev":"title_step","lvl":0,"diff":0,"step":52,"from":51})",
      R"({"v":1,"g":"SCES-04471","t":0,"vb":4,"ev":"level_running","lvl":2,"diff":0,"lives":3,"cont":0,"deaths":0,"letters":0,"pw":0,"coins":[0,0,0,0],"maxe":0,"e":0,"cheats":0,"demo":0,"engine":1,"step":-1})",
      R"({"v":1,"g":"SCES-04471","t":0,"vb":4,"ev":"level","lvl":2,"diff":0,"from":0})",
      R"({"v":1,"g":"SCES-04471","t":0,"vb":5,"ev":"letter","lvl":2,"diff":0,"index":0,"bits":37})",
      R"({"v":1,"g":"SCES-04471","t":0,"vb":5,"ev":"letter","lvl":2,"diff":0,"index":2,"bits":37})",
      R"({"v":1,"g":"SCES-04471","t":0,"vb":5,"ev":"letter","lvl":2,"diff":0,"index":5,"bits":37})",
      R"({"v":1,"g":"SCES-04471","t":0,"vb":5,"ev":"lives","lvl":2,"diff":0,"n":2,"from":3})",
      R"({"v":1,"g":"SCES-04471","t":0,"vb":5,"ev":"deaths","lvl":2,"diff":0,"n":1,"from":0})",
      R"({"v":1,"g":"SCES-04471","t":0,"vb":6,"ev":"energy_up","lvl":2,"diff":0,"n":10,"from":0})",
      R"({"v":1,"g":"SCES-04471","t":0,"vb":6,"ev":"power","lvl":2,"diff":0,"slot":0,"n":5,"from":0})",
      R"({"v":1,"g":"SCES-04471","t":0,"vb":7,"ev":"cheats","lvl":2,"diff":0,"bits":-2147483647,"from":0})",
      R"({"v":1,"g":"SCES-04471","t":0,"vb":7,"ev":"letters_reset","lvl":2,"diff":0,"bits":5,"from":37})",
      R"({"v":1,"g":"SCES-04471","t":0,"vb":7,"ev":"damage","lvl":2,"diff":0,"n":4,"from":10})",
  };
  EXPECT_EQ(lines(), expected);
  // Compares an absolute total, so the counter must start at zero for this test. The expected
  // value is 14, one per line.
  EXPECT_EQ(counter("korvalen.events.lines"), expected.size());
}

TEST_F(Events, PasswordValueKeepsItsSignedForm) {
  mod_invoke_activation_plugin(kId);
  // The first VBlank writes the session line, l[0], and sets the values that later changes are
  // measured from.
  mod_invoke_vblank_plugin(kId);
  psx_mod_write_word(kPasswordValue, 0xFFFFFFFEu);
  // 0x5 sets bits 0 and 2, so two password_piece lines follow, with index 0 and index 2.
  psx_mod_write_byte(kContinuesByte + 1, 0x5);
  mod_invoke_vblank_plugin(kId);
  const auto l = lines();
  // Session, password and two pieces make four. The assertion must stop the test on a mismatch,
  // because l[1] to l[3] are indexed next.
  ASSERT_EQ(l.size(), 4u);
  EXPECT_NE(l[1].find(R"("ev":"password","lvl":0,"diff":0,"value":-2,"from":0})"), std::string::npos) << l[1];
  EXPECT_NE(l[2].find(R"("ev":"password_piece","lvl":0,"diff":0,"index":0,"bits":5})"), std::string::npos);
  EXPECT_NE(l[3].find(R"("index":2,"bits":5})"), std::string::npos);
}

TEST_F(Events, AFileAtTheCapTakesOneLinePerRun) {
  {
    // The inner block closes the stream, so all bytes are on disk before the plugin opens the
    // file.
    std::ofstream big("korvalen_events.jsonl", std::ios::binary);
    // Ten bytes past 4 MiB (4194304). The filler has no newline, so every newline counted later
    // was added by the plugin.
    big << std::string(4194304 + 10, 'x');
  }
  mod_invoke_activation_plugin(kId);
  for (int i = 0; i < 3; ++i) {
    // A new lives value on each pass gives the second and third VBlank something to log, which the
    // cap must then hold back.
    psx_mod_write_byte(kLivesByte, uint8_t(i + 1));
    mod_invoke_vblank_plugin(kId);
  }
  std::ifstream in("korvalen_events.jsonl", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1) << "the session line only";
  // A newline as the last byte shows that the session line was appended whole after the filler.
  EXPECT_EQ(all.back(), '\n');
  EXPECT_EQ(counter("korvalen.events.lines"), 1u);
}

TEST_F(Events, AnUnopenableLogSwitchesOff) {
  std::filesystem::create_directory("korvalen_events.jsonl");  // a folder cannot be opened for appending
  mod_invoke_activation_plugin(kId);
  for (int i = 0; i < 3; ++i) {
    psx_mod_write_byte(kLivesByte, uint8_t(i + 1));
    mod_invoke_vblank_plugin(kId);
  }
  // Three VBlanks with pending changes count one failure, so the log stays off after the first
  // failed open.
  EXPECT_EQ(counter("korvalen.events.open_failed"), 1u);
  EXPECT_EQ(counter("korvalen.events.lines"), 0u);
}

TEST_F(Events, InputTraceOnlyForAOne) {
  setenv("KORV_INPUT_TRACE", "1", 1);
  const uint32_t hero = 0x800D0000u;
  psx_mod_write_word(kHeroPointer, hero);
  // The half-words at +2 and +6 are the two coordinates the trace prints, here 10,20.
  psx_mod_write_half(hero + 2, 10);
  psx_mod_write_half(hero + 6, 20);
  testing::internal::CaptureStdout();
  mod_invoke_vblank_plugin(kId);  // trace runs without activation
  // The first VBlank only sets the baseline and prints nothing. This pad change is seen by the
  // second, hence vb=2.
  psx_mod_write_word(kPadWords[0], 0x0040u);
  mod_invoke_vblank_plugin(kId);
  // Moves the hero from 10 to 12 one VBlank after the pad change, which the trace reports as
  // "after 1 vb".
  psx_mod_write_half(hero + 2, 12);
  mod_invoke_vblank_plugin(kId);
  const std::string out = std::regex_replace(testing::internal::GetCapturedStdout(), std::regex("t=[0-9]+"), "t=T");
  EXPECT_EQ(out,
            "korv-trace pad 00000040 00000000 00000000 vb=2 t=T\n"
            "korv-trace hero moves 10,20 -> 12,20 after 1 vb t=T\n");
}

TEST_F(Events, InputTraceOffForOtherValues) {
  // Any text other than 1 should leave the trace off, even one that reads as agreement.
  setenv("KORV_INPUT_TRACE", "yes", 1);
  testing::internal::CaptureStdout();
  // The same pad change that prints a line when the trace is on, so empty output here means
  // something.
  psx_mod_write_word(kPadWords[0], 0x0040u);
  mod_invoke_vblank_plugin(kId);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
