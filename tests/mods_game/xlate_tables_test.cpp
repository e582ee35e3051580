// Translation tables: hex decoding, character conversion, the loader's
// element rules and report line, the language choice and the debug answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "mods/text_xlate.h"
#include "mods/text_xlate_internal.h"
#include "tests/support/disc_builder.h"

using namespace text_xlate;
namespace fs = std::filesystem;

namespace {

// A project folder whose "translations" holds the given files.
class XlateTables : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PSX_LANG");
    fs::create_directories(dir / "translations");
  }
  void file(const std::string& name, const std::string& text) { disc_builder::write_text(dir / "translations" / name, text); }
  // Runs text_xlate_init and returns what it printed.
  std::string init(const char* lang) {
    testing::internal::CaptureStderr();
    text_xlate_init(dir.path().c_str(), lang);
    return testing::internal::GetCapturedStderr();
  }
  // Builds the whole line the loader prints; e to f are entries, glyph labels, VRAM patches,
  // in-place messages and files read. Separators have no number in it. Entries count accepted
  // elements, so two with the same source count twice although the table keeps one.
  std::string report(size_t e, size_t g, size_t v, size_t m, size_t f, const std::string& lang, const char* apply) {
    return "[xlate] loaded " + std::to_string(e) + " entries + " + std::to_string(g) + " glyph-labels + " +
           std::to_string(v) + " vram-patches + " + std::to_string(m) + " msg-inplace from " + std::to_string(f) +
           " file(s) in " + (dir / "translations").string() + " (lang=" + lang + " apply=" + apply + ")\n";
  }
  // Looks an entry up by the key of its source bytes, as the table stores it. The pointer leads
  // into g_table, so look it up again after a reload.
  const TableEntry* entry(const std::vector<uint8_t>& src) {
    const auto it = g_table.find(xlate_source_key(src.data(), src.size()));
    return it == g_table.end() ? nullptr : &it->second;
  }
  disc_builder::TempDir dir;
};

}  // namespace

TEST(XlateHelpers, HexPairsAndPixels) {
  EXPECT_EQ(hex_to_bytes("0A0"), std::vector<uint8_t>{0x0A}) << "a final unpaired digit is ignored";
  EXPECT_EQ(hex_to_bytes("fFa0"), (std::vector<uint8_t>{0xFF, 0xA0}));
  // One character that is not a hex digit empties the whole result, and so does a single digit on
  // its own, as no pair is left.
  EXPECT_TRUE(hex_to_bytes("0A 0B").empty());
  EXPECT_TRUE(hex_to_bytes("0x0A").empty());
  EXPECT_TRUE(hex_to_bytes("A").empty());
  EXPECT_EQ(hex_to_halfwords("3412cdab"), (std::vector<uint16_t>{0x1234, 0xABCD}));
  EXPECT_TRUE(hex_to_halfwords("341256").empty()) << "an odd byte count";
}

TEST(XlateHelpers, FullWidthShiftJisTable) {
  // Digits and letters run in step with ASCII, for example Z = 0x8260 + 25 = 0x8279. Characters
  // without a code in the table, such as # and ~, become the full-width space 0x8140.
  const std::pair<uint32_t, uint16_t> cases[] = {
      {'0', 0x824F}, {'9', 0x8258}, {'A', 0x8260}, {'Z', 0x8279}, {'a', 0x8281}, {'z', 0x829A},
      {'!', 0x8149}, {'"', 0x8168}, {'?', 0x8148}, {'@', 0x8197}, {'_', 0x8151}, {']', 0x816E},
      {' ', 0x8140}, {'#', 0x8140}, {'\\', 0x8140}, {'~', 0x8140}, {'{', 0x8140}, {0x07, 0x8140},
  };
  for (const auto& [ascii, code] : cases) EXPECT_EQ(fw_sjis_for_ascii(ascii), code) << ascii;
  EXPECT_EQ(normalise_code(0xFF21), uint32_t('A'));
  EXPECT_EQ(normalise_code(0x3000), 0x20u);
  EXPECT_EQ(normalise_code(0xE9), 0x20u);
  EXPECT_EQ(normalise_code(0x7F), 0x20u);
  std::string text = "\xC3\xA9x\xF0\x9F\x98\x80\xE2\x82";  // é, x, a 4-byte emoji, a cut 3-byte sequence
  std::vector<uint32_t> codes;
  // utf8_next moves p forward itself. Each byte of the emoji and of the cut sequence gives one
  // space, 4 + 2 = 6, so with é and x there are eight codes in all.
  for (size_t p = 0; p < text.size();) codes.push_back(utf8_next(text, p));
  EXPECT_EQ(codes, (std::vector<uint32_t>{0xE9, 'x', 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}));
}

TEST_F(XlateTables, ElementRulesAndTheReportLine) {
  file("a.toml", R"(
[[entry]]
src_hex = "0A0"
en = "one"
[[entry]]
src_hex = "41 42"
en = "skipped: a space"
[[entry]]
src_hex = "4142"
en = "first"
term = "FFFF"
ram_addr = 0x80010000
[[entry]]
src_hex = "4344"
de = 5
en = "no: de is not text"
[[entry]]
src_hex = "4546"
en = "e"
term = "Ffff"
[[entry]]
src_hex = "4748"
en = "g"
term = "none"
[[glyph_label]]
addr = 0x80020000
src_hex = "414243"
en = "L"
[[glyph_label]]
addr = 0x80020010
src_hex = "414243"
width = 2
en = "too narrow"
[[glyph_label]]
addr = "0x80020020"
src_hex = "41"
en = "addr is text"
[[vram_patch]]
src_hex = "01000200"
en_hex = "03000400"
x = 1022
y = 0
w = 2
h = 1
[[vram_patch]]
src_hex = "01000200"
en_hex = "03000400"
x = 1023
y = 0
w = 2
h = 1
[[vram_patch]]
src_hex = "01000200"
en_hex = "0300"
x = 0
y = 0
w = 2
h = 1
[[vram_patch]]
src_hex = "01000200"
en_hex = "03000400"
y = 0
w = 2
h = 1
[[msg_sep]]
addr = 0
[[msg_sep]]
addr = 0x80030000
)");
  file("b.toml", "[[entry]]\nsrc_hex = \"4142\"\nen = \"second\"\n");
  // None of these may add to the counts: d.txt, E.TOML and the folder sub.toml are passed over,
  // since the ending must be a lower-case .toml on a file, and c.toml fails to parse without
  // stopping the others.
  file("c.toml", "this is = not toml [");
  file("d.txt", "[[entry]]\nsrc_hex = \"5555\"\nen = \"x\"\n");
  file("E.TOML", "[[entry]]\nsrc_hex = \"5656\"\nen = \"x\"\n");
  fs::create_directories(dir / "translations" / "sub.toml");
  // Five entries: 0A, 4142 from both files, 4546 and 4748. "41 42" is lost to its space and 4344
  // to a number where text belongs. Of the labels, patches and separators, one each passes.
  EXPECT_EQ(init("de"), report(5, 1, 1, 1, 2, "de", "on"));
  ASSERT_NE(entry({0x0A}), nullptr);
  ASSERT_NE(entry({0x41, 0x42}), nullptr);
  EXPECT_EQ(g_table.size(), 4u) << "two files, one key";
  // The files may be read in either order, so either text is accepted here.
  EXPECT_TRUE(entry({0x41, 0x42})->text == "first" || entry({0x41, 0x42})->text == "second");
  EXPECT_EQ(entry({0x43, 0x44}), nullptr);
  EXPECT_EQ(entry({0x45, 0x46})->term, kTermNul) << "a mixed-case ffff";
  EXPECT_EQ(entry({0x47, 0x48})->term, kTermNone);
  EXPECT_EQ(entry({0x55, 0x55}), nullptr);
  EXPECT_EQ(entry({0x56, 0x56}), nullptr);
  ASSERT_EQ(g_glyph_labels.size(), 1u);
  EXPECT_EQ(g_glyph_labels[0].width, 3u) << "the width of its source";
  ASSERT_EQ(g_vram_patches.size(), 1u);
  // 1022 + 2 = 1024 just fits the width of VRAM; the patch at 1023 would end at 1025 and is
  // refused.
  EXPECT_EQ(g_vram_patches[0].x, 1022);
  ASSERT_EQ(g_msg_inplace.size(), 1u);
  EXPECT_EQ(g_msg_inplace[0].term, kTermFfff);
  ASSERT_EQ(g_msg_seps.size(), 1u);
  EXPECT_EQ(g_glyph_pending.load(), 1);
  EXPECT_EQ(g_msg_sep_pending.load(), 1);
  EXPECT_TRUE(g_apply_armed.load());
}

TEST_F(XlateTables, LaterFilesWinAndBothElementsCount) {
  file("a.toml", "[[entry]]\nsrc_hex = \"4142\"\nen = \"x\"\n");
  file("b.toml", "[[entry]]\nsrc_hex = \"4142\"\nen = \"y\"\n");
  EXPECT_EQ(init("en"), report(2, 0, 0, 0, 2, "en", "on"));
  EXPECT_EQ(g_table.size(), 1u);
}

TEST_F(XlateTables, DisabledLanguageLoadsEntriesOnly) {
  file("a.toml",
       "[[entry]]\nsrc_hex = \"4142\"\nen = \"x\"\n[[glyph_label]]\naddr = 1\nsrc_hex = \"41\"\nen = \"y\"\n"
       "[[msg_sep]]\naddr = 5\n");
  // For jp the table is still filled, but labels and separators are left out and applying is off.
  EXPECT_EQ(init("jp"), report(1, 0, 0, 0, 1, "jp", "off"));
  EXPECT_FALSE(g_apply_armed.load());
  EXPECT_TRUE(g_msg_seps.empty());
}

TEST_F(XlateTables, MissingAndEmptyFolders) {
  EXPECT_EQ(init("en"), report(0, 0, 0, 0, 0, "en", "off")) << "an empty folder still reports";
  // The folder goes first so that a plain file can take its name below; the loader reports that
  // file like an empty folder.
  fs::remove_all(dir / "translations");
  EXPECT_EQ(init("en"), "") << "a missing folder prints nothing";
  EXPECT_FALSE(g_apply_armed.load());
  disc_builder::write_text(dir / "translations", "a file, not a folder");
  EXPECT_EQ(init("en"), report(0, 0, 0, 0, 0, "en", "off"));
}

TEST_F(XlateTables, LanguageChoice) {
  file("a.toml", "[[entry]]\nsrc_hex = \"4142\"\nen = \"x\"\nfr = \"le x\"\n");
  init("fr");
  EXPECT_EQ(entry({0x41, 0x42})->text, "le x");
  testing::internal::CaptureStderr();
  text_xlate_set_language("fr");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the same code changes nothing";
  testing::internal::CaptureStderr();
  text_xlate_set_language("it");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), report(1, 0, 0, 0, 1, "it", "on"));
  EXPECT_EQ(entry({0x41, 0x42})->text, "x") << "falls back to en";
  // The variable is set after start-up and still takes effect, so it is read on a language change
  // and not just by init.
  setenv("PSX_LANG", "fr", 1);
  text_xlate_set_language("de");
  EXPECT_EQ(g_lang, "fr") << "PSX_LANG wins";
  testing::internal::CaptureStderr();
  // PSX_LANG still gives fr, which is already loaded, so asking for es causes no reload and no
  // report line.
  text_xlate_set_language("es");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(XlateTables, CaptureSwitchOnlyForZeroOrOne) {
  // Words are not read as booleans here: yes switches capture on and true leaves it off. Rely on 1
  // and 0 alone.
  const std::pair<const char*, bool> cases[] = {{"1", true}, {"yes", true}, {"0", false}, {"true", false}};
  for (const auto& [value, on] : cases) {
    setenv("PSX_XLATE_CAPTURE", value, 1);
    init("en");
    EXPECT_EQ(g_capture_on.load(), on) << value;
  }
  unsetenv("PSX_XLATE_CAPTURE");
}

TEST_F(XlateTables, AnElementThatIsNotATableLeavesTranslationOff) {
  file("a.toml", "[[entry]]\nsrc_hex = \"4142\"\nen = \"x\"\n");
  init("en");
  ASSERT_TRUE(g_apply_armed.load());
  // This is valid TOML, unlike a syntax error, but its elements are numbers. Such a file fails the
  // whole load instead of being skipped by itself.
  file("b.toml", "entry = [1, 2]\n");
  testing::internal::CaptureStderr();
  // A language change does not let the error out: it becomes one line on stderr, and the
  // translation armed by the earlier load is switched off.
  text_xlate_set_language("de");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[xlate] translations in " + (dir / "translations").string() + " not loaded: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_FALSE(g_apply_armed.load());
  char buf[256];
  testing::internal::CaptureStderr();
  text_xlate_debug_json("reload", buf, sizeof buf);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(buf).rfind("{\"reloaded\":false", 0), 0u) << buf;
  EXPECT_THROW(text_xlate_init(dir.path().c_str(), "en"), std::exception) << "start-up reports it";
}

TEST_F(XlateTables, DebugAnswer) {
  // After C++ and TOML unescaping the label reads say "hi"\, so the JSON answer has to escape both
  // the quotes and the backslash again.
  file("a.toml",
       "[[entry]]\nsrc_hex = \"4142\"\nen = \"x\"\n[[glyph_label]]\naddr = 0x80020000\nsrc_hex = \"41\"\n"
       "en = \"say \\\"hi\\\"\\\\\"\n");
  init("en");
  char buf[1024];
  std::memset(buf, 'z', sizeof buf);
  EXPECT_EQ(text_xlate_debug_json("stats", buf, 0), 0);
  EXPECT_EQ(buf[0], 'z') << "a size of 0 writes nothing";
  const int n = text_xlate_debug_json(nullptr, buf, sizeof buf);
  EXPECT_EQ(std::string(buf),
            "{\"lang\":\"en\",\"apply\":true,\"capture\":false,\"table_entries\":1,\"distinct_captured\":0,\"calls\":0,"
            "\"hits\":0,\"glyph_labels\":1,\"glyph_patched\":0,\"glyph_pending\":1,\"vram_patches\":0,"
            "\"vram_applied\":0,\"msg_inplace\":0,\"msg_inplace_patched\":0,\"msg_inplace_pending\":0}");
  EXPECT_EQ(n, int(std::strlen(buf)));
  text_xlate_debug_json("glyph", buf, sizeof buf);
  EXPECT_EQ(std::string(buf), R"([{"addr":"80020000","width":1,"patched":false,"en":"say \"hi\"\\"}])");
  text_xlate_debug_json("vpatch", buf, sizeof buf);
  EXPECT_EQ(std::string(buf), "{\"applied_now\":0,\"patches\":[]}");
  text_xlate_debug_json("reload", buf, sizeof buf);
  EXPECT_EQ(std::string(buf), "{\"reloaded\":true,\"entries\":1}");
  text_xlate_debug_json("todo", buf, sizeof buf);
  EXPECT_EQ(std::string(buf), "[]");
  // A buffer too small for the answer: cut, terminated, nothing past it.
  char small[24];
  std::memset(small, 'z', sizeof small);
  // The size given is 16 of the 24 bytes, which leaves 8 as a guard. As with snprintf, the return
  // value is the full length of the answer, so a result not below the size means it was cut.
  const int full = text_xlate_debug_json("stats", small, 16);
  EXPECT_GT(full, 16);
  EXPECT_EQ(std::strlen(small), 15u);
  for (size_t i = 16; i < sizeof small; ++i) EXPECT_EQ(small[i], 'z');
}

TEST_F(XlateTables, AFileThatIsNotUtf8IsSkipped) {
  // Found by the loader's fuzz target: the TOML reader read past its buffer
  // on this literal string with bytes that are not UTF-8.
  const char bytes[] = {0x20, 0x27, char(0xc0), 0x27, char(0x83), 0x00, 0x00, 0x7f, char(0xfc),
                        0x64, 0x72, 0x20, 0x3d, 0x31, 0x65, 0x2e, 0x7a, 0x30};
  // The bytes include zeros, so the string is built with its length; the plain pointer form would
  // stop at the first zero.
  file("bad.toml", std::string(bytes, sizeof bytes));
  file("good.toml", "[[entry]]\nsrc_hex = \"4142\"\nen = \"x\"\n");
  EXPECT_EQ(init("en"), report(1, 0, 0, 0, 1, "en", "on"));
}
