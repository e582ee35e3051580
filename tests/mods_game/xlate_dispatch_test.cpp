// Translation at dispatch and VRAM upload on guest RAM and the software
// renderer's VRAM: which strings qualify, the translated copies and their
// endings, the safety limits, the fixed-address texts and their 512-call
// retry, capture, and VRAM patches after full and partial uploads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "gpu/gpu.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "mods/text_xlate_internal.h"
#include "tests/support/disc_builder.h"

using namespace text_xlate;

namespace {

constexpr uint32_t kSp = 0x801FF000u;
// Where the translated copy is put for kSp: sp rounded down to a multiple of 8, less 0x900, which
// is 0x801FE700. A dispatch of another address that returns this value was translated.
constexpr uint32_t kScratch = (kSp & ~7u) - 0x900u;
constexpr uint32_t kStr = 0x80040000u;

std::string hex(const std::string& bytes) {
  std::string out;
  char b[3];
  // The unsigned loop variable matters: as a signed char, 0x82 would print as ffffff82 and be cut
  // to ff by the 3-byte buffer.
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

class XlateDispatch : public ::testing::Test {
 protected:
  // PSX_LANG overrides the language the program asks for, so one left in the environment would
  // change which text is loaded.
  void SetUp() override { unsetenv("PSX_LANG"); }
  // Loads one translation file.
  void load(const std::string& toml) {
    std::filesystem::create_directories(dir / "translations");
    disc_builder::write_text(dir / "translations" / "t.toml", toml);
    testing::internal::CaptureStderr();
    text_xlate_init(dir.path().c_str(), "en");
    testing::internal::GetCapturedStderr();
  }
  // src may hold any bytes because it is written as hex, but en goes into a TOML string as it is:
  // a caller's "A\\nB" reaches the loader as an escape and becomes a line feed there. Without term
  // the entry gets the default ending kind.
  static std::string entry(const std::string& src, const std::string& en, const char* term = nullptr) {
    std::string e = "[[entry]]\nsrc_hex = \"" + hex(src) + "\"\nen = \"" + en + "\"\n";
    if (term != nullptr) e += std::string("term = \"") + term + "\"\n";
    return e;
  }
  static void poke(uint32_t a, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) psx_host_write_byte(a + uint32_t(i), uint8_t(bytes[i]));
  }
  static std::string peek(uint32_t a, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char(psx_read_byte(a + uint32_t(i)));
    return s;
  }
  // One dispatch with a0 = a; returns a0 afterwards.
  static uint32_t dispatch(uint32_t a, uint32_t sp = kSp) {
    // A fresh CPUState each time keeps an a0 moved by one dispatch from reaching the next. An a0
    // that comes back unchanged means the string was left alone.
    CPUState cpu{};
    cpu.gpr[4] = a;
    cpu.gpr[29] = sp;
    cpu.gpr[31] = 0x80012340u;
    text_xlate_on_dispatch(&cpu, 0x80011000u);
    return cpu.gpr[4];
  }
  disc_builder::TempDir dir;
};

}  // namespace

TEST_F(XlateDispatch, WhichStringsQualify) {
  const std::string s511(511, 'a'), s512(512, 'a');
  // Strings of 2 and 512 bytes are in the table as well, so it is their length and not a missing
  // entry that keeps them untranslated; 3 and 511 are the shortest and longest that pass.
  load(entry("abc", "X") + entry("ab", "X") + entry(s511, "X") + entry(s512, "X"));
  struct Case {
    std::string bytes;
    bool translated;
  };
  const Case cases[] = {
      {std::string("abc\0", 4), true},
      {std::string("ab\0", 3), false},
      {s511 + std::string(1, '\0'), true},
      {s512 + std::string(1, '\0'), false},
      {std::string("\x01" "abc\0", 5), false},  // first byte not text
  };
  for (const Case& c : cases) {
    poke(kStr, c.bytes);
    const uint32_t a0 = dispatch(kStr);
    EXPECT_EQ(a0 == kScratch, c.translated) << c.bytes.size();
    // Wipes 520 bytes, more than the 513 of the longest case, so that no case sees text left by
    // the one before.
    poke(kStr, std::string(520, '\0'));
  }
  EXPECT_EQ(dispatch(0x1F800000u), 0x1F800000u) << "outside the RAM window";
}

TEST_F(XlateDispatch, CopyIsFullWidthHighByteFirstWithItsEnding) {
  load(entry("Hello", "Ab!") + entry("Line", "A\\nB") + entry("Keep", "A\\nB", "none") + entry("Cr", "A\\rB"));
  poke(kStr, std::string("Hello\0", 6));
  EXPECT_EQ(dispatch(kStr), kScratch);
  EXPECT_EQ(peek(kScratch, 7), std::string("\x82\x60\x82\x82\x81\x49\0", 7));
  // The entry's default kind keeps the ending found in RAM: 0xFF 0xFF.
  poke(kStr + 0x100, std::string("Line\xFF\xFF", 6));
  dispatch(kStr + 0x100);
  // With the 0xFF 0xFF ending, the line feed is written as FE FF between the two letters.
  EXPECT_EQ(peek(kScratch, 8), std::string("\x82\x60\xFE\xFF\x82\x61\xFF\xFF", 8));
  poke(kStr + 0x200, std::string("Keep\xFF\xFF", 6));
  dispatch(kStr + 0x200);
  EXPECT_EQ(peek(kScratch, 5), std::string("\x82\x60\x82\x61\0", 5)) << "kind none: the line feed vanishes";
  poke(kStr + 0x300, std::string("Cr\0\0", 4));
  poke(kStr + 0x2FF, std::string("\0", 1));
  EXPECT_EQ(dispatch(kStr + 0x300), kStr + 0x300) << "two characters do not qualify";
}

TEST_F(XlateDispatch, ControlBytesMarkData) {
  // The literals are split after the escape because \x takes every hex digit that follows, and c
  // is one.
  load(entry("ab\x07" "c", "X") + entry("ab\x10" "c", "Y"));
  poke(kStr, std::string("ab\x07" "c\0", 5));
  EXPECT_EQ(dispatch(kStr), kStr);
  poke(kStr, std::string("ab\x10" "c\0", 5));
  EXPECT_EQ(dispatch(kStr), kScratch);
}

TEST_F(XlateDispatch, ControlBytesAllowedWithTheSwitch) {
  setenv("PSX_XLATE_ALLOW_NUL", "1", 1);
  load(entry("ab\x07" "c", "X"));
  poke(kStr, std::string("ab\x07" "c\0", 5));
  EXPECT_EQ(dispatch(kStr), kScratch);
}

TEST_F(XlateDispatch, LowByteFirstWithTheSwitch) {
  setenv("PSX_XLATE_LE", "1", 1);
  load(entry("abc", "A"));
  poke(kStr, std::string("abc\0", 4));
  dispatch(kStr);
  EXPECT_EQ(peek(kScratch, 3), std::string("\x60\x82\0", 3));
}

TEST_F(XlateDispatch, SafetyLimits) {
  load(entry("abc", "A") + entry("\x82\x60", "B"));
  poke(kStr, std::string("abc\0", 4));
  poke(kScratch, std::string(4, '\x55'));
  EXPECT_EQ(dispatch(kStr, 0x00100000u), kStr) << "sp in the low mirror";
  EXPECT_EQ(dispatch(kStr, 0x80000800u), kStr) << "sp below 0x80001000";
  EXPECT_EQ(peek(kScratch, 4), std::string(4, '\x55'));
  EXPECT_EQ(dispatch(kStr), kScratch);
  // The copy is never translated again while its address is in the ring.
  EXPECT_EQ(dispatch(kScratch), kScratch);
  EXPECT_EQ(dispatch(kScratch + 2, kSp - 0x1000), kScratch + 2);
  // A string running into the end of the RAM window ends there.
  const uint32_t tail = 0x807FFFFDu;
  // The bytes go straight into the host's RAM array, with the mask turning the guest address into
  // an index. No NUL follows them: c sits at 0x807FFFFF, the last address of the window, and abc
  // is just long enough to qualify.
  memory_get_ram_ptr()[tail & g_psx_ram_mask] = 'a';
  memory_get_ram_ptr()[(tail + 1) & g_psx_ram_mask] = 'b';
  memory_get_ram_ptr()[(tail + 2) & g_psx_ram_mask] = 'c';
  EXPECT_EQ(dispatch(tail, kSp - 0x2000), ((kSp - 0x2000) & ~7u) - 0x900u);
}

TEST_F(XlateDispatch, FixedAddressTextsAndTheRetry) {
  load(
      "[[glyph_label]]\naddr = 0x80050000\nsrc_hex = \"41424344\"\nwidth = 7\nen = \"Z\"\n"
      "[[glyph_label]]\naddr = 0x80050100\nsrc_hex = \"41\"\nwidth = 1\nen = \"Z\"\n"
      "[[entry]]\nsrc_hex = \"61616161\"\nen = \"ABC\"\nram_addr = 0x80050200\n"
      "[[msg_sep]]\naddr = 0x80050300\n");
  EXPECT_EQ(g_glyph_pending.load(), 2);
  dispatch(0);  // call 0: a retry, nothing in RAM yet
  EXPECT_EQ(g_glyph_pending.load(), 2);
  poke(0x80050000u, "ABCDEFG");
  poke(0x80050100u, "A");
  poke(0x80050200u, std::string("aaaa\x77", 5));
  poke(0x80050300u, "\x40\x81");
  // Call 0 has been made above, so these are calls 1 to 511, and the next one, call 512, brings
  // the second retry. With a0 = 0 they serve only to advance the call count.
  for (int i = 1; i < 512; ++i) dispatch(0);
  EXPECT_EQ(peek(0x80050000u, 7), "ABCDEFG") << "no retry before the 512th call";
  dispatch(0);
  // Width 7 holds three two-byte characters, low byte first: Z as 0x8279 and two spaces of 0x8140.
  // The odd seventh byte cannot hold half a character, so G stays.
  EXPECT_EQ(peek(0x80050000u, 7), std::string("\x79\x82\x40\x81\x40\x81G", 7));
  EXPECT_EQ(peek(0x80050100u, 1), "A") << "a label of width 1 stays pending";
  EXPECT_EQ(g_glyph_pending.load(), 1);
  EXPECT_EQ(peek(0x80050200u, 5), std::string("\x60\x82\x61\x82\0", 5)) << "cut to the source, then its NUL";
  EXPECT_EQ(g_msg_inplace_pending.load(), 0);
  EXPECT_EQ(peek(0x80050300u, 2), "\xFF\xFF");
  EXPECT_EQ(g_msg_sep_pending.load(), 0);
}

TEST_F(XlateDispatch, CaptureRecordsJapaneseTextOnly) {
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  load(entry("\x83\x41\x83\x42\x83\x43", "X"));
  const std::string kana = "\x83\x41\x83\x42\x83\x43";
  // The byte before a string decides whether capture takes it as a start. A NUL is written there
  // for this string; the one placed after a 0xFF below is not recorded.
  poke(kStr - 1, std::string("\0", 1) + kana + std::string("\0", 1));
  dispatch(kStr);
  dispatch(kStr);  // translated now points a0 elsewhere; the string is seen again all the same
  poke(kStr + 0x100 - 1, "\xFF" + kana + std::string("\0", 1));  // a single 0xFF before it
  dispatch(kStr + 0x100);
  poke(kStr + 0x200 - 1, std::string("\0", 1) + "abcdef" + std::string("\0", 1));
  dispatch(kStr + 0x200);
  ASSERT_EQ(g_inv.size(), 1u);
  const CapRec& r = g_inv.begin()->second;
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(r.len, 6u);
  EXPECT_TRUE(r.xl);
  char buf[2048];  // each record needs 512 bytes of room
  text_xlate_debug_json("todo", buf, sizeof buf);
  EXPECT_STREQ(buf, "[]");
  text_xlate_debug_json("all", buf, sizeof buf);
  EXPECT_NE(std::string(buf).find("\"len\":6,\"count\":2,\"term\":\"nul\",\"xl\":true,\"hex\":\"834183428343\""),
            std::string::npos)
      << buf;
  EXPECT_EQ(g_hits.load(), 3u) << "the copy after a single 0xFF is translated but not captured";
  unsetenv("PSX_XLATE_CAPTURE");
}

TEST_F(XlateDispatch, NothingHappensWhileOff) {
  // load() is not called here, so the dispatch returns before it is even counted.
  dispatch(kStr);
  EXPECT_EQ(g_calls.load(), 0u);
}

TEST_F(XlateDispatch, VramPatchAfterAFullUploadOnly) {
  gpu_init();
  load("[[vram_patch]]\nx = 10\ny = 20\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"03000400\"\n");
  // Sends a CPU-to-VRAM copy, one line high, as GP0 words: command, position, size, then two
  // pixels a word with the first in the low half. An odd last pixel is paired with 0.
  auto upload = [](uint32_t x, uint32_t y, uint32_t w, const std::vector<uint16_t>& px) {
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0((y << 16) | x);
    gpu_write_gp0((1u << 16) | w);
    for (size_t i = 0; i < px.size(); i += 2) {
      gpu_write_gp0(px[i] | (uint32_t(i + 1 < px.size() ? px[i + 1] : 0) << 16));
    }
  };
  const uint16_t* vram = gpu_get_vram();
  // After these two uploads VRAM holds 1 and 2, just the patch's source, yet neither upload covers
  // both pixels by itself, so nothing is replaced.
  upload(11, 20, 1, {2});
  upload(10, 20, 1, {1});
  EXPECT_EQ(vram[20 * 1024 + 10], 1u) << "a partial upload leaves the patch alone";
  EXPECT_EQ(vram[20 * 1024 + 11], 2u);
  upload(10, 20, 2, {1, 2});
  EXPECT_EQ(vram[20 * 1024 + 10], 3u);
  EXPECT_EQ(vram[20 * 1024 + 11], 4u);
  upload(10, 20, 2, {5, 2});
  EXPECT_EQ(vram[20 * 1024 + 10], 5u) << "other pixels than the source";
  char buf[256];
  text_xlate_debug_json("vpatch", buf, sizeof buf);
  EXPECT_STREQ(buf, "{\"applied_now\":0,\"patches\":[{\"x\":10,\"y\":20,\"w\":2,\"h\":1,\"applied\":1}]}");
}

TEST_F(XlateDispatch, CaptureStopsAt60000Strings) {
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  load("");
  // Looping on the size fills the map to exactly the limit, with empty records.
  for (uint64_t k = 1; g_inv.size() < kMaxCaptured; ++k) g_inv[k] = CapRec{};
  const std::string kana = "\x83\x41\x83\x42\x83\x43";
  poke(kStr - 1, std::string("\0", 1) + kana + std::string("\0", 1));
  dispatch(kStr);
  EXPECT_EQ(g_inv.size(), kMaxCaptured);
  // An unchanged size alone could also mean that another record was swapped out, so the key is
  // checked too.
  EXPECT_EQ(g_inv.count(xlate_source_key(reinterpret_cast<const uint8_t*>(kana.data()), kana.size())), 0u);
  unsetenv("PSX_XLATE_CAPTURE");
}
