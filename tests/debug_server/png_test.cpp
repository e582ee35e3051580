// The PNG writer checked by decoding what it wrote (stb_image for the
// pixels, zlib for the chunk CRCs and the unfiltered rows), its refusals and
// its failures on a file that takes no bytes, and the debug server's output
// files: only below the working directory, never through a link, and a
// failed write keeps the old file.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/command_out_file.h"
#include "support/png_write.h"
#include "tests/support/disc_builder.h"
#include "tests/support/work_dir.h"

namespace fs = std::filesystem;

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The chunks of a PNG file: their types, whether every CRC holds, the header
// and the image data of all IDAT chunks.
struct Png {
  uint32_t width = 0, height = 0;
  uint8_t depth = 0, colour = 0, interlace = 0;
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
    if (len > f.size() - at - 12) break;
    const std::string type(reinterpret_cast<const char*>(&f[at + 4]), 4);
    png.chunks.push_back(type);
    const uint32_t crc = uint32_t(crc32(0, &f[at + 4], 4 + len));
    if (crc != be32(&f[at + 8 + len])) png.crcs_ok = false;
    if (type == "IHDR") {
      png.width = be32(&f[at + 8]);
      png.height = be32(&f[at + 12]);
      png.depth = f[at + 16];
      png.colour = f[at + 17];
      png.interlace = f[at + 20];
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

// A picture written and read back: stb_image gives the same size and
// pixels; the file is 8-bit RGB without interlace, every chunk's CRC holds,
// and every row carries filter type 0 (the encoder filters nothing).
TEST(PngWriter, WhatItWritesDecodesToThePicture) {
  const struct {
    uint32_t w, h;
  } sizes[] = {{1, 1}, {2, 3}, {300, 200}, {1024, 512}};
  for (const auto& s : sizes) {
    std::vector<uint8_t> rgb(size_t(s.w) * s.h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + i / 5000);
    const std::vector<uint8_t> file = write_to_bytes(rgb, s.w, s.h);
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << s.w << "x" << s.h << ": " << stbi_failure_reason();
    EXPECT_EQ(w, int(s.w));
    EXPECT_EQ(h, int(s.h));
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), px)) << s.w << "x" << s.h;
    stbi_image_free(px);

    const Png png = parse_png(file);
    EXPECT_TRUE(png.crcs_ok) << s.w << "x" << s.h;
    EXPECT_EQ(png.chunks.front(), "IHDR");
    EXPECT_EQ(png.chunks.back(), "IEND");
    EXPECT_EQ(png.width, s.w);
    EXPECT_EQ(png.height, s.h);
    EXPECT_EQ(png.depth, 8);
    EXPECT_EQ(png.colour, 2);
    EXPECT_EQ(png.interlace, 0);
    const size_t stride = size_t(s.w) * 3 + 1;
    std::vector<uint8_t> raw(stride * s.h);
    uLongf len = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &len, png.idat.data(), png.idat.size()), Z_OK);
    ASSERT_EQ(len, raw.size());
    for (uint32_t y = 0; y < s.h; ++y) {
      ASSERT_EQ(raw[y * stride], 0) << "row " << y;
      ASSERT_EQ(std::memcmp(&raw[y * stride + 1], &rgb[size_t(y) * s.w * 3], s.w * 3), 0) << "row " << y;
    }
  }
}

// Nothing is written for a picture of no size or one too large for a PNG
// (a side of 2^31 or more, or rows over 2 GiB): the file stays empty.
TEST(PngWriter, RefusesEmptyAndOversizedImages) {
  FILE* f = tmpfile();
  const uint8_t px[3] = {};
  const struct {
    uint32_t w, h;
  } refused[] = {{0, 1}, {1, 0}, {0x80000000u, 1}, {1, 0x80000000u}, {0x7FFFFFFFu, 1}, {40000, 20000}};
  for (const auto& r : refused) EXPECT_EQ(png_write_rgb(f, px, r.w, r.h), 0) << r.w << "x" << r.h;
  EXPECT_EQ(ftell(f), 0);
  EXPECT_EQ(png_write_rgb(nullptr, px, 1, 1), 0);
  EXPECT_EQ(png_write_rgb(f, nullptr, 1, 1), 0);
  fclose(f);
}

// A file that takes no bytes: libpng's write error comes back as 0 and the
// process goes on (on a read-only stream the first write fails; on a full
// device, once a picture larger than the stdio buffer reaches it).
TEST(PngWriter, AFileThatTakesNoBytesGivesZero) {
  disc_builder::TempDir dir;
  const fs::path p = dir.path() / "read_only.png";
  FILE* make = std::fopen(p.c_str(), "wb");
  ASSERT_NE(make, nullptr);
  std::fclose(make);
  std::vector<uint8_t> big(640 * 480 * 3, 0x5A);
  const uint8_t one[3] = {1, 2, 3};
  FILE* ro = std::fopen(p.c_str(), "rb");
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(png_write_rgb(ro, big.data(), 640, 480), 0);
  std::clearerr(ro);
  EXPECT_EQ(png_write_rgb(ro, one, 1, 1), 0);
  std::fclose(ro);
  EXPECT_EQ(fs::file_size(p), 0u);
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr) << "/dev/full";
  EXPECT_EQ(png_write_rgb(full, big.data(), 640, 480), 0);
  std::fclose(full);
  // The writer still works afterwards.
  EXPECT_FALSE(write_to_bytes({1, 2, 3}, 1, 1).empty());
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
