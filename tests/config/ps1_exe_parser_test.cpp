/*
 * Checks PS1ExeParser and two helpers that work with its types, decode_analysis_guard_bytes and
 * apply_static_analysis_bound. Images come from make_exe as a 2048-byte header followed by the
 * payload; the tests then patch bytes or header words and compare the exact text left in err. A
 * successful parse can leave a warning in err, so the return value, not an empty err, tells
 * success from failure.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "config_test_util.h"
#include "core/ps1_exe_parser.h"

using namespace Velkarion;
using velk_test::make_exe;

namespace {

std::optional<PS1Executable> parse(const std::vector<uint8_t>& b, std::string& err) {
  return PS1ExeParser::parse_buffer(b, err);
}

// Stores v little-endian at a file offset: 0x80010008 becomes the bytes 08 00 01 80. off + 4 must
// not exceed b.size().
void put(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

}  // namespace

TEST(PS1ExeParser, FileSizeLimits) {
  velk_test::TempDir dir;
  std::string err;
  const auto ok = dir.write_bytes("ok.exe", make_exe(0x80010000, 0x80010000, 4));
  auto exe = PS1ExeParser::parse_file(ok.string(), err);
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->payload.size(), 4u);
  EXPECT_EQ(exe->header.load_address(), 0x80010000u);

  auto small = make_exe(0x80010000, 0x80010000, 4);
  // The smallest accepted file is the 2048-byte header plus 4 bytes, 2052 in total; dropping one
  // byte gives 2051.
  small.pop_back();
  const auto bad = dir.write_bytes("small.exe", small);
  EXPECT_FALSE(PS1ExeParser::parse_file(bad.string(), err));
  EXPECT_EQ(err, "File too small: 2051 bytes (minimum 2052 bytes)");

  const std::string missing = (dir.path() / "none.exe").string();
  EXPECT_FALSE(PS1ExeParser::parse_file(missing, err));
  EXPECT_EQ(err, "Failed to open file: " + missing);
}

TEST(PS1ExeParser, HeaderChecks) {
  // A null message marks a case that must pass. The first two rows sit on either side of the end
  // of RAM: 0x80010000 + 0x7F0000 = 0x80800000 is an exclusive end and allowed, while one more
  // byte reaches 0x80800001.
  struct Case {
    const char* what;
    uint32_t entry, load, size;
    const char* message;
  } cases[] = {
      {"load region ends at RAM end", 0x80010000, 0x80010000, 0x7F0000, nullptr},
      {"one byte too many", 0x80010000, 0x80010000, 0x7F0001,
       "Load region overflows RAM: 0x80010000-0x80800001 (beyond 0x80800000)"},
      {"load outside RAM", 0x00800000, 0x00800000, 4,
       "Invalid load address 0x00800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
       "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
      {"BIOS ROM", 0xBFC00000, 0xBFC00000, 4,
       "Invalid load address 0xBFC00000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
       "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
      {"different segments", 0x80010000, 0x00010000, 4,
       "Entry point 0x80010000 (KSEG0) and load address 0x00010000 (KUSEG) are in different "
       "segments; an image has one link segment"},
      {"entry outside RAM", 0x1F000000, 0x80010000, 4,
       "Invalid entry point 0x1F000000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
      {"size 0", 0x80010000, 0x80010000, 0, "Invalid file size: 0 bytes"},
  };
  for (const Case& c : cases) {
    PS1ExeHeader h;
    // Built with no payload; the size under test goes into header word 0x1C afterwards, so a claim
    // of 0x7F0000 bytes needs no buffer that large.
    const auto b = make_exe(c.entry, c.load, 0);
    std::copy(b.begin(), b.begin() + 2048, h.bytes.begin());
    h.set_word(0x1C, c.size);
    std::string err;
    const bool ok = PS1ExeParser::validate_header(h, err);
    if (c.message == nullptr) {
      EXPECT_TRUE(ok) << c.what << ": " << err;
    } else {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_EQ(err, c.message) << c.what;
    }
  }
}

TEST(PS1ExeParser, MagicSizeMismatchAndEntryWarning) {
  std::string err;
  auto b = make_exe(0x80010000, 0x80010000, 8);
  b[0] = 'X';
  EXPECT_FALSE(parse(b, err));
  EXPECT_EQ(err, "Invalid magic identifier. Expected 'PS-X EXE', got 'XS-X EXE'");

  b = make_exe(0x80010000, 0x80010000, 8);
  // The total must match exactly: 2048 + 8 = 2056, so even one trailing byte is refused.
  b.push_back(0);
  EXPECT_FALSE(parse(b, err));
  EXPECT_EQ(err, "File size mismatch: header specifies 2056 bytes total (2048 + 8), got 2057");

  // err still holds the mismatch text; clearing it ensures that the warning below comes from this
  // parse. Entry 0x80010008 equals the exclusive end of the 8-byte image, the first address
  // outside it.
  err.clear();
  b = make_exe(0x80010008, 0x80010000, 8);
  EXPECT_TRUE(parse(b, err));
  EXPECT_EQ(err,
            "Warning: Entry point 0x80010008 is outside loaded range [0x80010000, 0x80010008). This "
            "may indicate overlay-based loading.");
}

TEST(PS1ExeParser, BssOverImage) {
  std::string err;
  auto b = make_exe(0x80010000, 0x80010000, 16);
  // The BSS start goes to 0x28 and its size to 0x2C, so it covers 0x80010008 up to 0x80010108 and
  // shares the image's last 8 bytes. That overlap is accepted while the shared bytes are zero.
  put(b, 0x28, 0x80010008);
  put(b, 0x2C, 0x100);
  EXPECT_TRUE(parse(b, err)) << err;
  // Payload offset 12 is address 0x8001000C, inside the shared part.
  b[2048 + 12] = 1;
  EXPECT_FALSE(parse(b, err));
  EXPECT_EQ(err,
            "BSS section [0x80010008, 0x80010108) overlaps non-zero code/data [0x80010000, "
            "0x80010010)");
  // 0x8000FF00 + 0x100 ends exactly where the code begins, so nothing overlaps; starting below the
  // code is refused on its own.
  put(b, 0x28, 0x8000FF00);
  EXPECT_FALSE(parse(b, err));
  EXPECT_EQ(err, "BSS section [0x8000FF00, 0x80010000) begins before code [0x80010000, 0x80010010)");
}

TEST(PS1ExeParser, AnalysisGuard) {
  auto header_with_guard = [](uint32_t count) {
    PS1ExeHeader h;
    std::memcpy(h.bytes.data() + 0x7E0, "VELKGRD1", 8);
    h.set_word(0x7E8, count);
    return h;
  };
  // The second argument limits the count: 4100 leaves four bytes beyond a 4096-byte guard and
  // passes, 4099 leaves three and gives 0. A count of 6 is far below the limit but not a multiple
  // of 4, and a header without the marker also gives 0.
  EXPECT_EQ(decode_analysis_guard_bytes(header_with_guard(4096), 4100), 4096u);
  EXPECT_EQ(decode_analysis_guard_bytes(header_with_guard(4096), 4099), 0u);
  EXPECT_EQ(decode_analysis_guard_bytes(header_with_guard(6), 4100), 0u);
  EXPECT_EQ(decode_analysis_guard_bytes(PS1ExeHeader{}, 4100), 0u);
}

TEST(PS1ExeParser, StaticAnalysisBound) {
  std::string err;
  auto exe = parse(make_exe(0x80010000, 0x80010000, 0x1234), err);
  ASSERT_TRUE(exe);
  // Set to non-zero so that the last check can show truncation clearing it.
  exe->analysis_guard_bytes = 8;
  // The calls below share this copy and the accepted truncation changes it, so that call has to
  // come last.
  PS1Executable copy = *exe;
  // 0x1234 rounded up to 4 KiB pages is 0x2000, so this bound is accepted and the payload keeps
  // its size; 0x3000 is a page too far.
  EXPECT_TRUE(apply_static_analysis_bound(copy, 0x2000, err));
  EXPECT_EQ(copy.payload.size(), 0x1234u);
  EXPECT_FALSE(apply_static_analysis_bound(copy, 0x3000, err));
  EXPECT_EQ(err, "game.text_size 0x3000 exceeds PS-X EXE size 0x1234 and is not its canonical "
                 "page-rounded reservation");
  EXPECT_FALSE(apply_static_analysis_bound(copy, 0x1230, err));
  EXPECT_EQ(err, "truncated game.text_size 0x1230 must be 4 KiB page-aligned");
  EXPECT_FALSE(apply_static_analysis_bound(copy, 0, err));
  EXPECT_EQ(err, "game.text_size must be nonzero");
  // A real truncation has to change three things together: the payload, the size in the header and
  // the guard count.
  EXPECT_TRUE(apply_static_analysis_bound(copy, 0x1000, err));
  EXPECT_EQ(copy.payload.size(), 0x1000u);
  EXPECT_EQ(copy.header.image_size(), 0x1000u);
  EXPECT_EQ(copy.analysis_guard_bytes, 0u);
}
