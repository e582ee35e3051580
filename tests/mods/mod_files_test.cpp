// Whole-file reading on real files (its 256 MiB limit on a sparse file),
// the SHA-256 text, and overlay payloads read from the package folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "mods/mod_files.h"
#include "tests/mods/manifest_test_util.h"
#include "tests/support/disc_builder.h"

using namespace VelkarionV4;
namespace fs = std::filesystem;

namespace {

// A file of n bytes that takes no disc space.
void sparse_file(const fs::path& path, off_t n) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, n), 0);
  ::close(fd);
}

TEST(ModFiles, ReadFileContentsAndErrors) {
  disc_builder::TempDir dir;
  ModBytes out = {1, 2, 3};
  std::string error = "untouched";

  disc_builder::write_text(dir / "empty", "");
  EXPECT_TRUE(read_file(dir / "empty", out, &error));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(error, "untouched");

  disc_builder::write_text(dir / "abc", "abc");
  EXPECT_TRUE(read_file(dir / "abc", out, nullptr));
  EXPECT_EQ(out, (ModBytes{'a', 'b', 'c'}));

  EXPECT_FALSE(read_file(dir / "missing", out, &error));
  EXPECT_EQ(error, "cannot open " + (dir / "missing").string());
  EXPECT_FALSE(read_file(dir.path(), out, &error));
  EXPECT_EQ(error, "cannot open " + dir.path().string());
  EXPECT_FALSE(read_file(dir / "missing", out, nullptr));
}

TEST(ModFiles, ReadFileTakesAtMost256MiB) {
  disc_builder::TempDir dir;
  ModBytes out;
  std::string error;
  sparse_file(dir / "limit", off_t(kModReadFileLimit));
  EXPECT_TRUE(read_file(dir / "limit", out, &error)) << error;
  EXPECT_EQ(out.size(), size_t(268435456));
  out = {};
  sparse_file(dir / "over", off_t(kModReadFileLimit) + 1);
  EXPECT_FALSE(read_file(dir / "over", out, &error));
  EXPECT_EQ(error, "archive is too large");
}

TEST(ModFiles, FingerprintText) {
  EXPECT_EQ(fingerprint_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(fingerprint_text("abc"), mod_test::kAbcSha256);
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(fingerprint_text(two_blocks), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(fingerprint_text(reinterpret_cast<const uint8_t*>("abc"), 3), mod_test::kAbcSha256);
}

// An overlay's payload is hashed in full: the declared SHA-256 decides.
TEST(ModFiles, OverlayPayloadHashesDecide) {
  mod_test::PackageDir pkg;
  const std::string payload(100000, 'x');
  disc_builder::write_text(pkg.dir / "big.bin", payload);
  mod_test::Manifest m;
  const auto overlay = [](const std::string& sha) {
    return "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"big.bin\"\nsha256 = \"" + sha +
           "\"\n";
  };
  ModPackage out;
  std::string error;
  m.tables = overlay(fingerprint_text(payload));
  ASSERT_TRUE(pkg.read(m.text(), out, &error)) << error;
  ASSERT_EQ(out.overlays.size(), 1u);
  EXPECT_EQ(out.overlays[0].size, payload.size());
  EXPECT_EQ(out.overlays[0].sha256, fingerprint_text(payload));

  std::string wrong = fingerprint_text(payload);
  wrong[63] = wrong[63] == '0' ? '1' : '0';
  m.tables = overlay(wrong);
  EXPECT_FALSE(pkg.read(m.text(), out, &error));
  EXPECT_EQ(error, pkg.manifest().string() + ": overlay payload checksum failed");

  // One byte over the limit is refused before anything is read or hashed.
  sparse_file(pkg.dir / "big.bin", off_t(kModReadFileLimit) + 1);
  m.tables = overlay(fingerprint_text(payload));
  EXPECT_FALSE(pkg.read(m.text(), out, &error));
  EXPECT_EQ(error, pkg.manifest().string() + ": archive is too large");
}

// Package-relative names are used in their normal form: "link/../x" names
// the package's own x, never a file beside the place a link points to.
TEST(ModFiles, PayloadNamesDoNotLeaveThePackageThroughLinks) {
  mod_test::PackageDir pkg;
  disc_builder::TempDir outside;
  fs::create_directories(outside / "inner");
  disc_builder::write_text(outside / "secret.bin", "abc");
  fs::create_directory_symlink(outside / "inner", pkg.dir / "link");
  mod_test::Manifest m;
  m.tables = "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"link/../secret.bin\"\nsha256 = \"" +
             mod_test::kAbcSha256 + "\"\n";
  ModPackage out;
  std::string error;
  EXPECT_FALSE(pkg.read(m.text(), out, &error));
  EXPECT_EQ(error, pkg.manifest().string() + ": cannot open " + (pkg.dir / "secret.bin").string());
}

}  // namespace
