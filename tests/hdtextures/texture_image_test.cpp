// Image decoding: formats, every refusal and its message, and the limits
// that are checked from the header before any pixel memory is allocated.
#include <gtest/gtest.h>

#include "enhance/texture_image.h"
#include "tests/hdtextures/hd_test_util.h"

using namespace hdtest;

namespace {

// Equals 67,108,864 bytes, exactly the RGBA8 size of a 4096 x 4096 image.
constexpr uint64_t k64MiB = 64u << 20;

struct DecodeCase {
  const char* label;
  std::vector<uint8_t> bytes;
  uint64_t budget;
  const char* error;  // nullptr: decodes
};

}  // namespace

// PNG and WebP are encoded losslessly here, so the decoded bytes must equal the source, which also
// pins channel and row order. The 5 x 3 size makes swapped sides show up.
TEST(TextureImage, DecodesEachFormatToRgba) {
  const std::vector<uint8_t> px = pattern(5, 3);
  for (const auto& [label, bytes] :
       std::vector<std::pair<const char*, std::vector<uint8_t>>>{{"png", encode_png(5, 3, px)},
                                                                  {"webp", encode_webp_lossless(5, 3, px)}}) {
    DecodedTextureImage image;
    std::string error;
    ASSERT_TRUE(texture_image_decode(bytes.data(), bytes.size(), k64MiB, &image, &error)) << label << error;
    EXPECT_EQ(image.width, 5u);
    EXPECT_EQ(image.height, 3u);
    EXPECT_EQ(image.pixels, px) << label;
  }
  // JPEG is lossy: size and opaque alpha.
  const std::vector<uint8_t> jpeg = encode_jpeg(8, 8, solid(8, 8, 200, 10, 10, 255));
  DecodedTextureImage image;
  std::string error;
  ASSERT_TRUE(texture_image_decode(jpeg.data(), jpeg.size(), k64MiB, &image, &error)) << error;
  // Stops the test on a wrong size, since the next check indexes into the pixels.
  ASSERT_EQ(image.pixels.size(), 8u * 8 * 4);
  EXPECT_EQ(image.pixels[3], 255);
  TextureImageProbe probe{};
  ASSERT_TRUE(texture_image_probe(jpeg.data(), jpeg.size(), k64MiB, &probe, &error));
  // Format 1 is JPEG; PNG probes report 0.
  EXPECT_EQ(probe.format, 1u);
}

TEST(TextureImage, RefusalsCarryTheirMessageAndLeaveTheImageEmpty) {
  std::vector<uint8_t> png = encode_png(4, 4, pattern(4, 4));
  // Half the file still contains the whole header, so the refusal has to come from decoding the
  // payload.
  std::vector<uint8_t> truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  std::vector<uint8_t> webp = encode_webp_lossless(4, 4, pattern(4, 4));
  std::vector<uint8_t> bad_webp = webp;
  // Twenty bytes cover the 12-byte RIFF header and one 8-byte chunk header, but none of the
  // chunk's image data.
  bad_webp.resize(20);
  // One byte short of the 12 needed to spell out both RIFF and WEBP.
  const std::vector<uint8_t> riff11 = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'};
  std::vector<uint8_t> jpeg_like = {0xFF, 0xD8, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<uint8_t> corrupt_jpeg = encode_jpeg(16, 16, pattern(16, 16));
  // The first 20 bytes, holding the start marker and the JFIF segment, survive, as does the 2-byte
  // end marker. Everything between is overwritten, tables and frame header included.
  for (size_t i = 20; i < corrupt_jpeg.size() - 2; ++i) corrupt_jpeg[i] = 0xFF;
  std::vector<uint8_t> lying = png_header_only(64, 64);  // header says 64x64, payload is 1x1
  // The 8192 x 8192 case passes the limit per side and has an unlimited caller budget, so it shows
  // that the 64 MiB cap holds regardless of the budget. The 4096 x 4096 case needs 67,108,864
  // bytes and is given one less; the message still names the 64 MiB maximum, not the caller's
  // figure.
  const std::vector<DecodeCase> cases = {
      {"empty", {}, k64MiB, "texture image is empty"},
      {"one byte", {0x89}, k64MiB, "texture image must be PNG, JPEG, or WebP"},
      {"unknown", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, k64MiB, "texture image must be PNG, JPEG, or WebP"},
      {"riff of 11 bytes", riff11, k64MiB, "texture image must be PNG, JPEG, or WebP"},
      {"png signature only", std::vector<uint8_t>(png.begin(), png.begin() + 8), k64MiB,
       "malformed PNG texture image header"},
      {"ff d8 junk is jpeg", jpeg_like, k64MiB, "malformed JPEG texture image header"},
      {"truncated webp", bad_webp, k64MiB, "malformed WebP texture image header"},
      {"animated webp", encode_webp_animated(4, 4), k64MiB, "animated WebP texture images are unsupported"},
      {"8193 x 1", png_header_only(8193, 1), k64MiB, "texture image dimensions exceed 8192 pixels per side"},
      {"0 wide", png_header_only(0, 4), k64MiB, nullptr},  // stb refuses a zero side itself
      {"8192 x 8192", png_header_only(8192, 8192), ~uint64_t{0},
       "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
      {"4096 x 4096 on a budget one byte short", png_header_only(4096, 4096), k64MiB - 1,
       "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
      {"truncated png payload", truncated, k64MiB, "malformed PNG/JPEG texture image payload"},
      {"corrupt jpeg payload", corrupt_jpeg, k64MiB, nullptr},
      {"lying png", lying, k64MiB, "malformed PNG/JPEG texture image payload"},
  };
  for (const DecodeCase& c : cases) {
    DecodedTextureImage image;
    // Stale values go in first, so that the zero checks below prove the decoder cleared the image
    // and did not merely leave it alone.
    image.width = 9;
    image.height = 9;
    image.pixels.assign(12, 1);
    std::string error;
    const bool ok = texture_image_decode(c.bytes.data(), c.bytes.size(), c.budget, &image, &error);
    EXPECT_FALSE(ok) << c.label;
    // Every case in the table must fail. A null error leaves the wording open and asks only that
    // some message is set.
    if (c.error != nullptr) EXPECT_EQ(error, c.error) << c.label;
    else EXPECT_FALSE(error.empty()) << c.label;
    EXPECT_EQ(image.width, 0u) << c.label;
    EXPECT_EQ(image.height, 0u) << c.label;
    EXPECT_TRUE(image.pixels.empty()) << c.label;
  }
}

// Both sides of each limit are probed: 8192 x 2048 x 4 is exactly 64 MiB and passes, while one
// more row adds 32,768 bytes and fails even with an unlimited budget. At the small end, 2 x 2
// needs 16 bytes, so a budget of 15 is refused.
TEST(TextureImage, HeaderLimitsAtTheirEdges) {
  struct Case {
    uint32_t w, h;
    uint64_t budget;
    bool ok;
  } cases[] = {
      {4096, 4096, k64MiB, true},  {4096, 4096, k64MiB - 1, false}, {8192, 1, k64MiB, true},
      {8192, 2048, k64MiB, true},  {8192, 2049, ~uint64_t{0}, false}, {1, 8192, k64MiB, true},
      {1, 8193, k64MiB, false},    {2, 2, 15, false},               {2, 2, 16, true},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> header = png_header_only(c.w, c.h);
    // The sevens match no expected result, so the probe has to write the fields on success and on
    // failure alike.
    TextureImageProbe probe{7, 7, 7};
    std::string error;
    EXPECT_EQ(texture_image_probe(header.data(), header.size(), c.budget, &probe, &error), c.ok)
        << c.w << "x" << c.h << " " << error;
    if (c.ok) {
      EXPECT_EQ(probe.width, c.w);
      EXPECT_EQ(probe.height, c.h);
      EXPECT_EQ(probe.format, 0u);
    } else {
      EXPECT_EQ(probe.width, 0u);
      // Zero is also the PNG format value, so a caller must tell failure by the return value, not
      // by this field.
      EXPECT_EQ(probe.format, 0u);
    }
  }
}

TEST(TextureImage, EncodedSizeLimitIsExactly64MiB) {
  // A PNG header padded to the limit passes the size test (it is only a
  // header, so the probe succeeds); one byte more is refused before reading.
  std::vector<uint8_t> big = png_header_only(2, 2);
  // The zero padding follows a complete small PNG, so only the total length changes and the 2 x 2
  // header still fits the pixel budget.
  big.resize(kTextureImageMaxEncoded, 0);
  TextureImageProbe probe{};
  std::string error;
  EXPECT_TRUE(texture_image_probe(big.data(), big.size(), k64MiB, &probe, &error)) << error;
  // The added byte is the only difference from the accepted input, which ties the refusal to the
  // encoded length.
  big.push_back(0);
  EXPECT_FALSE(texture_image_probe(big.data(), big.size(), k64MiB, &probe, &error));
  EXPECT_EQ(error, "texture image exceeds 64 MiB encoded limit");
}

TEST(TextureImage, AFailedDecodeEmptiesAnEarlierImage) {
  const std::vector<uint8_t> png = encode_png(2, 2, pattern(2, 2));
  DecodedTextureImage image;
  std::string error;
  ASSERT_TRUE(texture_image_decode(png.data(), png.size(), k64MiB, &image, &error));
  ASSERT_EQ(image.pixels.size(), 16u);
  // A length of 8 exposes just the PNG signature, so the same buffer now fails at its header. The
  // image still holds the 16 bytes of the successful decode, and these must be gone afterwards.
  EXPECT_FALSE(texture_image_decode(png.data(), 8, k64MiB, &image, &error));
  EXPECT_EQ(image.width, 0u);
  EXPECT_TRUE(image.pixels.empty());
}
