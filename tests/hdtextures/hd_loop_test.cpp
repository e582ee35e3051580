// The whole loop through the real GPU core and the software renderer:
// uploads and draws sent as GP0 commands, dumps written and read back with
// libpng, and the dumped files used as a new pack's replacements.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "support/crc32.h"
#include "enhance/duck_texture_key.h"
#include "enhance/hd_texture_pack.h"
#include "enhance/hd_textures.h"
#include "gpu/gpu.h"
#include "tests/hdtextures/hd_test_util.h"
#include "tests/support/disc_builder.h"

using namespace hdtest;
namespace fs = std::filesystem;

namespace {

// Sends uploads and draws to the real GPU core as GP0 words and checks what the texture-pack code
// makes of them. One test dumps a drawn texture, compares it with VRAM and then serves the dumped
// file back as a replacement. Another builds the expected PNG byte by byte, and the last matches a
// "Hashes.ini" pack by CRC until a fill breaks the match. Uploads must follow configure, as a new
// session knows only those it has seen.
constexpr int kTexX = 128, kClutX = 0, kClutY = 480;

struct Loop : testing::Test {
  disc_builder::TempDir dir;
  GlFakeScope gl;
  // Four words by 16 rows hold 16 x 16 texels at 4 bits each.
  std::vector<uint16_t> texture = std::vector<uint16_t>(4 * 16);
  uint16_t clut[16];
  Loop() {
    gpu_init();
    // The sum equals i * 0x1367. That factor is odd, so the 64 words stay distinct after being cut
    // to 16 bits.
    for (int i = 0; i < 64; ++i) texture[i] = static_cast<uint16_t>(i * 0x1357u + (i << 4));
    // Entry 0 is the zero word, the one colour that must come out with alpha 0. The others are
    // nonzero, since their red is at least 2.
    for (int i = 0; i < 16; ++i) clut[i] = i == 0 ? 0 : rgb15(i * 2, 31 - i, i, i == 9);
  }
  ~Loop() override { gpu_hd_textures_shutdown(); }
  static void send(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
  }
  static void upload(int x, int y, int w, int h, const uint16_t* pixels) {
    // Command, position and size come first, then two pixels per word with the earlier one in the
    // low half. An odd count fills the last high half with 0 instead of reading past the array.
    send({0xA0000000u, static_cast<uint32_t>(y << 16 | x), static_cast<uint32_t>(h << 16 | w)});
    for (int i = 0; i < w * h; i += 2)
      gpu_write_gp0(pixels[i] | (i + 1 < w * h ? static_cast<uint32_t>(pixels[i + 1]) << 16 : 0u));
  }
  void upload_all() {
    upload(kClutX, kClutY, 16, 1, clut);
    upload(kTexX, 0, 4, 16, texture.data());
  }
  // A 16 x 16 textured rectangle of the 4-bit page at x 128.
  static void draw() {
    // Selects page 2 (x 128, 4-bit), opens the drawing area to all of VRAM and sets the offset to
    // zero.
    send({0xE1000000u | (kTexX / 64), 0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u});
    // The rectangle lands at (500, 300), clear of both the texture and the palette, so drawing
    // does not alter its own source.
    send({0x64808080u, (300u << 16) | 500u, (static_cast<uint32_t>(kClutY << 6 | kClutX / 16) << 16), (16u << 16) | 16u});
  }
  bool configure(const fs::path& root, int replacements, int dumps) {
    char error[256] = "";
    const bool ok = gpu_hd_textures_configure(root.c_str(), replacements, dumps, error, sizeof error) == 1;
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  std::vector<fs::path> files(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
    return out;
  }
  // Scales 0..31 to 0..255, rounded to nearest: 1 gives 270 / 31 = 8 and 31 gives 255.
  static uint8_t widen(int v) { return static_cast<uint8_t>((v * 255 + 15) / 31); }
};

}  // namespace

TEST_F(Loop, DumpsEqualTheTexelsAndServeAsReplacements) {
  ASSERT_TRUE(configure(dir / "dumping", 0, 1));
  upload_all();
  draw();
  gpu_hd_textures_set_dump_enabled(0);  // flushes
  const std::vector<fs::path> dumped = files(dir / "dumping" / "dumps");
  ASSERT_EQ(dumped.size(), 1u);
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(libpng_read(dumped[0], &w, &h, &rgba));
  ASSERT_EQ(w, 16u);
  ASSERT_EQ(h, 16u);
  const uint16_t* vram = gpu_get_vram();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Four texels share a word, lowest bits first: texel 5 is bits 4 to 7 of the second word.
      const uint16_t word = vram[y * 1024 + kTexX + x / 4];
      const uint16_t colour = vram[kClutY * 1024 + kClutX + ((word >> (4 * (x % 4))) & 15)];
      const uint8_t* p = &rgba[(y * 16 + x) * 4];
      ASSERT_EQ(p[0], widen(colour & 31)) << x << "," << y;
      ASSERT_EQ(p[1], widen((colour >> 5) & 31));
      ASSERT_EQ(p[2], widen((colour >> 10) & 31));
      ASSERT_EQ(p[3], colour == 0 ? 0 : 255);
    }
  // The dump becomes a replacement of a new pack: the same draw gets it.
  fs::create_directories(dir / "authored" / "replacements");
  // The file name carries the texture key, so it has to stay unchanged for the draw to find the
  // file.
  fs::rename(dumped[0], dir / "authored" / "replacements" / dumped[0].filename());
  ASSERT_TRUE(configure(dir / "authored", 1, 0));
  // The session has moved to another root and has no uploads tracked, so the same data is sent
  // again.
  upload_all();
  const int box[4] = {0, 0, 15, 15};
  GpuHdTextureImage image{};
  bool ok = false;
  for (int i = 0; i < 4000 && !(ok = gpu_hd_textures_acquire_gl_draw(kTexX / 64, kClutX, kClutY, box, 0, 0, &image)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(ok);
  EXPECT_EQ(image.kind, 2);
  ASSERT_EQ(image.width, 16u);
  EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + rgba.size()), rgba);
  gpu_hd_textures_release_image(&image);
}

TEST_F(Loop, OnePixelDumpIsByteExact) {
  write_text(dir / "p" / "config.yaml",
             "DumpC16Textures: on\nDumpTextureWidthThreshold: 1\nDumpTextureHeightThreshold: 1\n");
  ASSERT_TRUE(configure(dir / "p", 0, 1));
  const uint16_t pixel = rgb15(31, 1, 0);
  upload(256, 0, 1, 1, &pixel);
  // Page 4 starts at x 256, and 2 in bits 7 and 8 selects 15-bit colour. The palette field below
  // is therefore left 0.
  send({0xE1000000u | (256 / 64) | (2u << 7), 0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u});
  send({0x64808080u, (300u << 16) | 500u, 0u, (1u << 16) | 1u});
  gpu_hd_textures_set_dump_enabled(0);
  const std::vector<fs::path> dumped = files(dir / "p" / "dumps");
  ASSERT_EQ(dumped.size(), 1u);
  DuckTextureKey k{};
  ASSERT_EQ(duck_texture_parse_name(dumped[0].filename().c_str(), &k), 1);
  EXPECT_EQ(k.part_width, 1);
  // Signature, IHDR, one IDAT with one stored block, IEND.
  std::vector<uint8_t> expect = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto be32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) expect.push_back(static_cast<uint8_t>(v >> s));
  };
  // A PNG chunk's length counts the data alone, while its CRC covers the type and the data.
  auto chunk = [&](const char* type, std::vector<uint8_t> data) {
    be32(static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> crc_input(type, type + 4);
    crc_input.insert(crc_input.end(), data.begin(), data.end());
    expect.insert(expect.end(), crc_input.begin(), crc_input.end());
    be32(crc32_compute(crc_input.data(), crc_input.size()));
  };
  chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0});
  const uint8_t r = 255, g = widen(1), b = 0, a = 255;
  uint32_t s1 = 1, s2 = 0;
  // Adler-32 of the filter byte and the four channels. The sums end at 519 and 1304, far below
  // 65521, so no modulo is needed.
  for (uint8_t byte : {uint8_t{0}, r, g, b, a}) {
    s1 += byte;
    s2 += s1;
  }
  // A zlib header, one final stored block with length 5 and its complement 0xFFFA, the five raw
  // bytes, then the checksum with its high byte first.
  chunk("IDAT", {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0, r, g, b, a, static_cast<uint8_t>(s2 >> 8),
                 static_cast<uint8_t>(s2), static_cast<uint8_t>(s1 >> 8), static_cast<uint8_t>(s1)});
  chunk("IEND", {});
  EXPECT_EQ(read_file(dumped[0]), expect);
}

TEST_F(Loop, HashesIniPackMatchesTheUploadCrc) {
  upload(kClutX, kClutY, 16, 1, clut);  // VRAM as the draw will see it
  const uint32_t tex = hd_texture_crc32_words_le(texture.data(), texture.size());
  const uint32_t clut_crc = hd_texture_crc32_words_le(clut, 16);
  char name[32];
  std::snprintf(name, sizeof name, "%08X-%08X.png", tex, clut_crc);
  write_file(dir / "beetle" / name, encode_png(64, 64, pattern(64, 64)));
  // The first 17 characters are the two CRCs and the dash, without ".png".
  write_text(dir / "beetle" / "Hashes.ini", std::string(name, 17) + "=title\n");
  ASSERT_TRUE(configure(dir / "beetle", 1, 0));
  upload_all();
  const int box[4] = {0, 0, 15, 15};
  GpuHdTextureImage image{};
  bool ok = false;
  for (int i = 0; i < 4000 && !(ok = gpu_hd_textures_acquire_gl_draw(kTexX / 64, kClutX, kClutY, box, 0, 0, &image)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(ok);
  EXPECT_EQ(image.kind, 1);
  EXPECT_EQ(image.key, (static_cast<uint64_t>(tex) << 32) | clut_crc);
  EXPECT_EQ(image.width, 64u);
  // Still the upload's 16 texels although the image is 64 wide, so the replacement has four times
  // the resolution.
  EXPECT_EQ(image.texel_width, 16);
  EXPECT_EQ(image.x0, 0);
  gpu_hd_textures_release_image(&image);
  // A fill over part of the texture ends the match.
  send({0x02000000u, (0u << 16) | kTexX, (1u << 16) | 16u});
  EXPECT_FALSE(gpu_hd_textures_acquire_gl_draw(kTexX / 64, kClutX, kClutY, box, 0, 0, &image));
}
