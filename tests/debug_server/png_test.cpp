// The PNG writer checked with zlib (chunk CRCs, the stored deflate stream
// and its Adler-32), and the debug server's output files: only below the
// working directory, never through a link, and a failed write keeps the old
// file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/debug_out_file.h"
#include "diag/png_write.h"
#include "tests/support/disc_builder.h"
#include "tests/support/work_dir.h"

namespace fs = std::filesystem;

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct Png {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> idat;
  std::vector<std::string> chunks;
  bool crcs_ok = true;
};

Png parse_png(const std::vector<uint8_t>& f) {
  Png png;
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_GE(f.size(), 8u);
  EXPECT_EQ(std::memcmp(f.data(), sig, 8), 0);
  size_t at = 8;
  while (at + 12 <= f.size()) {
    const uint32_t len = be32(&f[at]);
    const std::string type(reinterpret_cast<const char*>(&f[at + 4]), 4);
    png.chunks.push_back(type);
    const uint32_t crc = uint32_t(crc32(0, &f[at + 4], 4 + len));
    if (crc != be32(&f[at + 8 + len])) png.crcs_ok = false;
    if (type == "IHDR") {
      png.width = be32(&f[at + 8]);
      png.height = be32(&f[at + 12]);
      EXPECT_EQ(f[at + 16], 8);
      EXPECT_EQ(f[at + 17], 2);
    }
    if (type == "IDAT") png.idat.insert(png.idat.end(), f.begin() + long(at) + 8, f.begin() + long(at) + 8 + len);
    at += 12 + len;
  }
  EXPECT_EQ(at, f.size());
  return png;
}

std::vector<uint8_t> write_to_bytes(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h) {
  FILE* f = tmpfile();
  EXPECT_EQ(png_write_rgb(f, rgb.data(), w, h), 1);
  std::vector<uint8_t> out(size_t(ftell(f)));
  rewind(f);
  EXPECT_EQ(fread(out.data(), 1, out.size(), f), out.size());
  fclose(f);
  return out;
}

TEST(PngWriter, OnePixelIsOneStoredBlockOfFourBytes) {
  const Png png = parse_png(write_to_bytes({0x12, 0x34, 0x56}, 1, 1));
  EXPECT_TRUE(png.crcs_ok);
  EXPECT_EQ(png.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(png.width, 1u);
  const std::vector<uint8_t> want = {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0x12, 0x34, 0x56};
  ASSERT_EQ(png.idat.size(), want.size() + 4);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), png.idat.begin()));
  uLongf n = 4;
  uint8_t raw[4];
  ASSERT_EQ(uncompress(raw, &n, png.idat.data(), png.idat.size()), Z_OK);
  EXPECT_EQ(n, 4u);
}

TEST(PngWriter, LargeImagesUseSeveralBlocksOnlyTheLastFinal) {
  const uint32_t w = 300, h = 200;  // 180,200 bytes of rows: three blocks
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + i / 5000);
  const Png png = parse_png(write_to_bytes(rgb, w, h));
  EXPECT_TRUE(png.crcs_ok);
  // Walk the stored blocks.
  size_t at = 2;
  int blocks = 0;
  size_t total = 0;
  for (;;) {
    const uint8_t head = png.idat[at];
    const uint32_t len = png.idat[at + 1] | png.idat[at + 2] << 8;
    const uint32_t nlen = png.idat[at + 3] | png.idat[at + 4] << 8;
    EXPECT_EQ(len ^ 0xFFFF, nlen);
    ++blocks;
    total += len;
    at += 5 + len;
    if (head == 1) break;
    EXPECT_EQ(head, 0);
    EXPECT_EQ(len, 65535u);
  }
  EXPECT_EQ(blocks, 3);
  EXPECT_EQ(total, size_t(w * 3 + 1) * h);
  std::vector<uint8_t> raw(total);
  uLongf n = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &n, png.idat.data(), png.idat.size()), Z_OK);  // checks the Adler-32
  for (uint32_t y = 0; y < h; ++y) {
    EXPECT_EQ(raw[y * (w * 3 + 1)], 0);
    EXPECT_EQ(std::memcmp(&raw[y * (w * 3 + 1) + 1], &rgb[y * w * 3], w * 3), 0);
  }
}

TEST(PngWriter, RefusesEmptyImages) {
  FILE* f = tmpfile();
  const uint8_t px[3] = {};
  EXPECT_EQ(png_write_rgb(f, px, 0, 1), 0);
  EXPECT_EQ(png_write_rgb(nullptr, px, 1, 1), 0);
  fclose(f);
}

std::string read_text(const fs::path& p) {
  const auto bytes = disc_builder::read_file(p);
  return std::string(bytes.begin(), bytes.end());
}

TEST(DebugOutFile, WritesBelowTheWorkingDirectoryByRename) {
  work_dir::ScopedWorkDir wd;
  fs::create_directories("sub/deeper");
  DebugOutFile out;
  ASSERT_EQ(debug_out_open("sub/deeper/a.bin", &out), nullptr);
  std::fputs("new", out.file);
  EXPECT_TRUE(debug_out_finish(&out, true));
  EXPECT_EQ(read_text("sub/deeper/a.bin"), "new");
  // A write that fails keeps the old file and leaves no temporary behind.
  ASSERT_EQ(debug_out_open("sub/deeper/a.bin", &out), nullptr);
  std::fputs("half", out.file);
  EXPECT_FALSE(debug_out_finish(&out, false));
  EXPECT_EQ(read_text("sub/deeper/a.bin"), "new");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("sub/deeper")) ++entries;
  EXPECT_EQ(entries, 1);
  // A missing folder is not created.
  EXPECT_STREQ(debug_out_open("nope/a.bin", &out), "cannot open file");
}

TEST(DebugOutFile, NeverFollowsALink) {
  work_dir::ScopedWorkDir wd;
  disc_builder::TempDir outside;
  fs::create_directory_symlink(outside.path(), "out");
  fs::create_symlink(outside.path() / "target.png", "link.png");
  DebugOutFile out;
  EXPECT_STREQ(debug_out_open("out/x.png", &out), "path outside the working directory");
  EXPECT_STREQ(debug_out_open("link.png", &out), "path outside the working directory");
  EXPECT_STREQ(debug_out_open("../x.png", &out), "path outside the working directory");
  EXPECT_STREQ(debug_out_open((outside.path() / "x.png").c_str(), &out), "path outside the working directory");
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

}  // namespace
