/*
 * Checks the CRC-32 and SHA-256 helpers against published values and against themselves. CRC
 * results are compared with a simple bitwise version, while SHA-256 results are compared as hex
 * text through sha and hex. Both are also fed in pieces, since a split must not change the result,
 * and the file variant of SHA-256 is checked for its return codes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/crc32.h"
#include "support/sha256.h"

namespace {

std::string hex(const uint8_t* d, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

std::string sha(const std::string& in) {
  uint8_t out[32];
  psx_sha256_compute(in.data(), in.size(), out);
  return hex(out, 32);
}

// Reference CRC that handles one bit at a time with the reflected polynomial. The register starts
// as all ones and is inverted at the end, so empty input gives 0.
uint32_t crc_bytewise(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

TEST(Crc32, CheckValueEmptyAndChunking) {
  EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_compute("", 0), 0u);
  // crc32_update works on the raw register: the caller supplies the all-ones start and does the
  // final inversion, and must not invert between pieces.
  uint32_t c = crc32_update(0xFFFFFFFFu, "12345", 5);
  c = crc32_update(c, "6789", 4);
  EXPECT_EQ(~c, 0xCBF43926u);
}

TEST(Crc32, EveryTailLengthAndSplitMatchesBytewise) {
  std::vector<uint8_t> data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + 11);
  for (size_t len = 0; len <= 16; ++len) {
    EXPECT_EQ(crc32_compute(data.data(), len), crc_bytewise(data.data(), len)) << len;
    // Splits at 0 and len also cover an empty first or second piece.
    for (size_t split = 0; split <= len; ++split) {
      uint32_t c = crc32_update(0xFFFFFFFFu, data.data(), split);
      c = crc32_update(c, data.data() + split, len - split);
      ASSERT_EQ(~c, crc_bytewise(data.data(), len)) << len << "/" << split;
    }
  }
  EXPECT_EQ(crc32_compute(data.data(), 64), crc_bytewise(data.data(), 64));
}

TEST(Sha256, FipsVectorsAndPaddingBoundaries) {
  EXPECT_EQ(sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // 55 bytes fit one padding block; 56, 63 and 64 need a second one.
  EXPECT_EQ(sha(std::string(55, 'a')),
            "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
  EXPECT_EQ(sha(std::string(56, 'a')),
            "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
  EXPECT_EQ(sha(std::string(63, 'a')),
            "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34");
  EXPECT_EQ(sha(std::string(64, 'a')),
            "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
}

TEST(Sha256, IncrementalEqualsOneShotAtEverySplit) {
  std::string in(200, '\0');
  for (size_t i = 0; i < in.size(); ++i) in[i] = char(i * 13 + 7);
  const std::string want = sha(in);
  // The values lie around the 64-byte block edges and the padding limit; 0 and 200 make one of the
  // two updates empty.
  for (size_t split : {0, 1, 55, 56, 63, 64, 65, 127, 128, 199, 200}) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, in.data(), split);
    psx_sha256_update(&ctx, in.data() + split, in.size() - split);
    uint8_t out[32];
    psx_sha256_final(&ctx, out);
    EXPECT_EQ(hex(out, 32), want) << split;
  }
}

TEST(Sha256, FileResultCodes) {
  namespace fs = std::filesystem;
  // The process ID keeps test processes running at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("velk_sha_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  uint8_t out[32] = {};

  // 1 means the file could not be opened, 0 success and 2 a failed read.
  EXPECT_EQ(psx_sha256_file(dir / "missing.bin", out), 1);

  { std::ofstream(dir / "empty.bin", std::ios::binary); }
  EXPECT_EQ(psx_sha256_file(dir / "empty.bin", out), 0);
  EXPECT_EQ(hex(out, 32), sha(""));

  // Larger than the 1 MiB read chunk.
  std::string big((1u << 20) + 77, 'x');
  { std::ofstream(dir / "big.bin", std::ios::binary) << big; }
  // The 77 extra bytes force a second, partial read.
  EXPECT_EQ(psx_sha256_file(dir / "big.bin", out), 0);
  EXPECT_EQ(hex(out, 32), sha(big));

  // A directory opens but cannot be read: a read error, and out is untouched.
  uint8_t untouched[32];
  std::fill(std::begin(untouched), std::end(untouched), 0xAB);
  EXPECT_EQ(psx_sha256_file(dir, untouched), 2);
  EXPECT_EQ(untouched[0], 0xAB);

  // Reached even after a failed check, because the test uses EXPECT and never ASSERT.
  fs::remove_all(dir);
}

}  // namespace
