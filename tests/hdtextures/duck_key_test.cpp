// Replacements-folder names, keys and hashes.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <cstring>

#include "enhance/duck_texture_key.h"

using namespace duck_pack;

namespace {

// Checks the replacement-texture name parser, name formatter and hash functions against values
// worked out in the test itself. Names go through parse, format and stem, and a refused name must
// leave the caller's key as it was. Hash results are compared with a one-shot XXH3 over bytes laid
// out by the helpers below, so the code under test never supplies its own expected value. The
// query test maps a draw's texel range to a VRAM rectangle and its palette range to CLUT words.
const char* kP4 = "texupload-P4-00000000000000AB-00000000000000CD-16x16-0-0-16x16-P0-15";

// Low byte first whatever the host's byte order, so the expected hashes are the same on every
// machine.
std::vector<uint8_t> le_bytes(const uint16_t* w, size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(static_cast<uint8_t>(w[i]));
    out.push_back(static_cast<uint8_t>(w[i] >> 8));
  }
  return out;
}

uint64_t xxh(const std::vector<uint8_t>& b) { return XXH3_64bits(b.data(), b.size()); }

}  // namespace

// The refused rows each break one rule: palette index 16 in a 4-bit name, a reversed range (P3-2),
// a C16 name with a palette, a 15-digit hash, a capital X or a plus sign. Leading zeros and
// lowercase hash digits pass. In the texpage row at offset 200, 64 halfwords hold 256 4-bit texels
// and 200 + 64 = 264 runs past them.
TEST(DuckNames, ParseTable) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {kP4, true},
      {"texupload-P4-00000000000000ab-00000000000000cd-16x16-0-0-16x16-P0-15.png", true},
      {"texupload-STP8-00000000000000AB-00000000000000CD-16x16-0-0-32x16-P0-255.JpEg", true},
      {"texupload-ST-00000000000000AB-00000000000000CD-16x16-0-0-16x16-P0-15", false},
      {"texupload-C16-00000000000000AB-00000000000000CD-16x16-0-0-16x16-P0-15", false},
      {"texupload-P4-00000000000000AB-16x16-0-0-16x16", false},
      {"texupload-C16-00000000000000AB-16x16-0-0-16x16.PNG", true},
      {std::string(kP4) + ".bmp", false},
      {"dir/" + std::string(kP4), false},
      {"texupload-P4-00000000000000AB-00000000000000CD-16X16-0-0-16x16-P0-15", false},
      {"texupload-P4-00000000000000AB-00000000000000CD-0x16-0-0-16x16-P0-15", false},
      {"texupload-P4-00000000000000AB-00000000000000CD-0016x016-0-0-16x16-P0-15", true},
      {"texupload-P4-00000000000000AB-00000000000000CD-16x16-0-0-16x16-P0-16", false},
      {"texupload-P8-00000000000000AB-00000000000000CD-128x16-0-0-16x16-P0-255", true},
      {"texupload-P4-00000000000000AB-00000000000000CD-16x16-2-0-16x16-P0-15", false},
      {"texpage-P4-00000000000000AB-00000000000000CD-64x256-0-0-64x64-P0-15", true},
      {"texpage-P4-00000000000000AB-00000000000000CD-65x256-0-0-64x64-P0-15", false},
      {"texpage-P4-00000000000000AB-00000000000000CD-64x256-200-0-64x64-P0-15", false},
      {"texupload-P4-0000000000000AB-00000000000000CD-16x16-0-0-16x16-P0-15", false},
      {"texupload-P4-00000000000000AB-00000000000000CD-16x16-0-0-16x16-X0-15", false},
      {"texupload-P4-00000000000000AB-00000000000000CD-16x16-+0-0-16x16-P0-15", false},
      {"vram-write-00000000000000AB-16x16.png", false},
      {"texupload-P4-00000000000000AB-00000000000000CD-16x16-0-0-16x16-P3-2", false},
      {".png", false},
  };
  for (const Case& c : cases) {
    DuckTextureKey key{};
    // A sentinel: if it is still 77 after a refusal, the parser did not store part_x before it
    // failed.
    key.part_x = 77;
    EXPECT_EQ(duck_texture_parse_name(c.name.c_str(), &key), c.ok ? 1 : 0) << c.name;
    if (!c.ok) {
      EXPECT_EQ(key.part_x, 77) << "written on failure: " << c.name;
    }
  }
  // 193 characters fail even when the fields are valid.
  std::string long_name = std::string("texupload-P4-00000000000000AB-00000000000000CD-16x16-0-0-16x16-P0-") +
                          std::string(125, '0') + "15";
  // 66 characters of prefix, 125 zeros and "15" make 193.
  ASSERT_EQ(long_name.size(), 193u);
  DuckTextureKey key{};
  EXPECT_EQ(duck_texture_parse_name(long_name.c_str(), &key), 0);
  // Index 70 falls inside the run of zeros, so the range still ends at 15 and only the length
  // changes, to 192.
  long_name.erase(70, 1);
  EXPECT_EQ(duck_texture_parse_name(long_name.c_str(), &key), 1);
}

TEST(DuckNames, FormatIsCanonical) {
  DuckTextureKey key{};
  ASSERT_EQ(duck_texture_parse_name("texupload-STP8-00000000000000ab-00000000000000cd-0032x16-02-0-32x16-P1-9.webp",
                                    &key),
            1);
  EXPECT_EQ(key.semi_transparent, 1);
  EXPECT_EQ(key.mode, 1);
  EXPECT_EQ(key.texel_hash, 0xABu);
  char name[192];
  ASSERT_EQ(duck_texture_format_name(&key, name, sizeof name), 1);
  // Formatting drops the extension and the leading zeros (0032 to 32, 02 to 2) and writes the hash
  // digits in capitals, so different spellings of one key end in one name.
  EXPECT_STREQ(name, "texupload-STP8-00000000000000AB-00000000000000CD-32x16-2-0-32x16-P1-9");
  EXPECT_EQ(stem(key), name);
  EXPECT_EQ(duck_texture_format_name(&key, name, std::strlen(name)), 0);  // no room for the NUL
  DuckTextureKey c16{};
  c16.region_width = 4;
  c16.region_height = 4;
  c16.part_width = 4;
  c16.part_height = 4;
  c16.mode = 2;
  ASSERT_EQ(duck_texture_format_name(&c16, name, sizeof name), 1);
  EXPECT_STREQ(name, "texupload-C16-0000000000000000-4x4-0-0-4x4");
  // A 16-bit key has no palette, so a nonzero palette field alone makes it invalid, and stem then
  // gives no name.
  c16.clut_first = 1;
  EXPECT_FALSE(valid_key(c16));
  EXPECT_EQ(stem(c16), "");
  EXPECT_FALSE(valid_key(DuckTextureKey{}));
}

TEST(DuckHashes, RectWordsAndRefusals) {
  std::vector<uint16_t> vram(1024 * 512);
  // The multiplier is odd, so the low 16 bits differ across any 65536 words in a row; a hash taken
  // one column or one row off cannot read the same words.
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>(i * 2654435761u);
  std::vector<uint16_t> rows;
  // Packs columns 5 to 11 of rows 10 to 12 into 21 words without gaps, the layout the rectangle
  // hash has to match.
  for (int r = 0; r < 3; ++r) rows.insert(rows.end(), &vram[(10 + r) * 1024 + 5], &vram[(10 + r) * 1024 + 5 + 7]);
  EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 5, 10, 7, 3), xxh(le_bytes(rows.data(), rows.size())));
  // 1000 + 32 = 1032 passes the 1024-word row; the rectangle is refused, not wrapped.
  EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 1000, 0, 32, 1), 0u);
  // The 1x1 rectangle would fit, but a mirror even one word short is refused.
  EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size() - 1, 0, 0, 1, 1), 0u);
  EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 0, 0, 0, 1), 0u);
  // The whole mirror in one call equals the one-shot hash (chunked staging).
  EXPECT_EQ(duck_texture_hash_words_le(vram.data(), vram.size()), xxh(le_bytes(vram.data(), vram.size())));
  // Must be refused before any read, as the vector has no word at that index.
  EXPECT_EQ(duck_texture_hash_words_le(vram.data(), vram.size() + 1), 0u);
  // No words is valid input and gives XXH3's hash of nothing, which keeps it apart from the 0 that
  // marks a refusal.
  EXPECT_EQ(duck_texture_hash_words_le(nullptr, 0), XXH3_64bits(nullptr, 0));
  EXPECT_EQ(duck_texture_hash_words_le(nullptr, 1), 0u);
}

TEST(DuckHashes, QueryRectAndPaletteHash) {
  std::vector<uint16_t> vram(1024 * 512);
  // The second pass overwrites the first, so the 16 words end up as 16 to 31.
  for (int i = 0; i < 32; ++i) vram[3 * 1024 + 1008 + (i % 16)] = static_cast<uint16_t>(i);
  for (int i = 0; i < 16; ++i) vram[3 * 1024 + 32 + i] = static_cast<uint16_t>(500 + i);
  HdTextureDrawQuery q{};
  q.vram = vram.data();
  q.vram_halfwords = vram.size();
  q.page_x = 64;
  q.page_y = 256;
  q.mode = 0;
  q.u_min = 5;
  q.u_max = 20;
  q.v_min = 2;
  q.v_max = 3;
  q.clut_x = 32;
  q.clut_y = 3;
  Rect r{};
  ASSERT_TRUE(query_rect(&q, &r));
  // A halfword holds four 4-bit texels, so u 5 to 20 covers halfwords 1 to 5: x is 64 + 1 and the
  // width 5. Rows 2 to 3 give y 256 + 2 and height 2.
  EXPECT_TRUE(r == (Rect{65, 258, 5 - 1 + 1, 2}));
  q.mode = 1;
  q.page_x = 960;
  EXPECT_FALSE(query_rect(&q, &r));  // 960 + 128 is past the edge
  // 100 + 128 stays inside VRAM, so this refusal is about the page's alignment, not its extent.
  q.page_x = 100;
  EXPECT_FALSE(query_rect(&q, &r));
  q.page_x = 64;
  q.mode = 0;
  // A partial range hashes from the CLUT's first word, not from the range's
  // first index; dumps name their files the same way.
  bool applies = false;
  const uint64_t partial = palette_hash(&q, 4, 7, &applies);
  ASSERT_TRUE(applies);
  // Indices 4 to 7 give a count of four, taken from x 32: the values 500 to 503, not 504 to 507.
  EXPECT_EQ(partial, xxh(le_bytes(&vram[3 * 1024 + 32], 4)));
  EXPECT_NE(partial, xxh(le_bytes(&vram[3 * 1024 + 36], 4)));
  // An 8-bit full range at x 1008 hashes the 16 words before the edge.
  q.mode = 1;
  q.clut_x = 1008;
  EXPECT_EQ(palette_hash(&q, 0, 255, &applies), xxh(le_bytes(&vram[3 * 1024 + 1008], 16)));
  EXPECT_TRUE(applies);
  // A partial range past the edge does not apply; nor a misaligned CLUT.
  EXPECT_EQ(palette_hash(&q, 4, 16, &applies), 0u);
  // Index 16 would sit at 1008 + 16 = 1024, one past the last column.
  EXPECT_FALSE(applies);
  q.mode = 0;
  q.clut_x = 33;
  palette_hash(&q, 0, 15, &applies);
  EXPECT_FALSE(applies);
  q.mode = 2;
  EXPECT_EQ(palette_hash(&q, 0, 0, &applies), 0u);
  // A 16-bit draw has no palette: the hash is 0 yet applies is true, even with the misaligned CLUT
  // still set. Callers must read applies, not the hash, to tell this from a refusal.
  EXPECT_TRUE(applies);
}

TEST(DuckNames, ImageExtensions) {
  const std::pair<const char*, bool> cases[] = {{"a.png", true},  {"a.PNG", true},  {"a.JpEg", true},
                                                {"a.jpg", true},  {"a.webp", true}, {"a.dds", false},
                                                {".png", false}, {"a", false},     {"d.ir/a.webp", true}};
  // A bare ".png" has no stem and is refused; a dot in a folder name does not confuse the search.
  for (const auto& [path, ok] : cases) EXPECT_EQ(image_extension(path), ok) << path;
}
