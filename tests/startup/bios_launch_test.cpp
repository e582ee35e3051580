// BIOS choice and validation for launch on 512 KiB fixture files: model
// tokens and name matching, finding an image of the named model near the
// configured path, the search from the executable folder, identification by
// size and CRC-32 against registered backends, the accepted-image list and
// the "BIOS Mismatch" notice.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "config/bios_rom_name.h"
#include "core/psx_bios_registry.h"
#include "support/crc32.h"
#include "host/bios_launch.h"
#include "host/startup_state.h"
#include "tests/support/disc_builder.h"

namespace fs = std::filesystem;
using disc_builder::Bytes;
using disc_builder::TempDir;
using disc_builder::pattern;
using disc_builder::write_file;

namespace {

constexpr uint32_t kBiosBytes = 524288;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  write_file(p, pattern(kBiosBytes, 1));
}

// A hand-made backend for one fixture image, as a player's BIOS compiled
// into the program would register itself.
struct FixtureBackend {
  PsxBiosImage image{};
  PsxBiosBackend backend{};
  FixtureBackend(const char* id, const Bytes& data) {
    image.size = uint32_t(data.size());
    image.crc32 = crc32_compute(data.data(), data.size());
    image.image_id = id;
    image.sha256 = "";
    image.bundled = 0;
    backend.image = &image;
  }
};

TEST(BiosNames, TokensAndMatches) {
  struct TokenCase {
    const char* file;
    const char* token;
  } tokens[] = {
      {"scph-1001.bin", "1001"},     {"SCPH1001.BIN", "SCPH1001"}, {"ps-5502.rom", "5502"},
      {"dir/a-b-scph5501.Rom", "SCPH5501"}, {"/x/y-z/bios", "BIOS"}, {"trailing-.bin", ""},
  };
  for (const TokenCase& c : tokens) EXPECT_EQ(VelkarionV4::bios_model_token(c.file), c.token) << c.file;

  struct MatchCase {
    const char* file;
    const char* token;
    bool match;
  } matches[] = {
      {"scph-5501.ROM", "5501", true},      {"Scph-1001.bin", "1001", true},
      {"bios/SCPH5501.bin", "5501", false},  // the token SCPH5501 is not 5501
      {"scph-5501.img", "5501", false},      // only .bin and .rom
      {"scph-5501", "5501", false},          {"trailing-.bin", "", false},
      {"SCPH1001.BIN", "SCPH1001", true},   {"scph1001.bin", "SCPH1001", true},
  };
  for (const MatchCase& c : matches)
    EXPECT_EQ(VelkarionV4::bios_name_matches(c.file, c.token), c.match) << c.file << " / " << c.token;
}

TEST(BiosRom, FindsTheSameModelUnderAnotherSpelling) {
  TempDir dir;
  const fs::path bios = dir / "bios";
  touch(bios / "scph-5501.ROM");
  EXPECT_EQ(VelkarionV4::resolve_bios_rom(bios / "SCPH-5501.bin"), bios / "scph-5501.ROM");
  EXPECT_EQ(VelkarionV4::resolve_bios_rom(bios / "SCPH5501.bin"), bios / "SCPH5501.bin") << "tokens differ";
  EXPECT_EQ(VelkarionV4::resolve_bios_rom(dir / "Scph-5501.bin"), bios / "scph-5501.ROM")
      << "the \"bios\" folder beside the path";
  EXPECT_EQ(VelkarionV4::resolve_bios_rom(bios / "scph-5501.ROM"), bios / "scph-5501.ROM");
  EXPECT_EQ(VelkarionV4::resolve_bios_rom(""), fs::path());
  // A folder of that name is no image; a matching folder entry is not one either.
  fs::create_directories(dir / "other" / "scph-7001.bin");
  EXPECT_EQ(VelkarionV4::resolve_bios_rom(dir / "other" / "SCPH-7001.rom"), dir / "other" / "SCPH-7001.rom");
}

// The search of resolve_bios_path from a working directory and an
// executable folder of its own.
class BiosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::create_directories(root() / "work");
    fs::create_directories(root() / "top" / "app");
    fs::current_path(root() / "work");
    argv0_ = (root() / "top" / "app" / "velkarion").string();
  }
  void TearDown() override { fs::current_path(old_cwd_); }
  fs::path root() const { return tmp_.path(); }
  fs::path resolve(const std::string& name) { return resolve_bios_path(name.c_str(), argv0_.c_str()); }

  TempDir tmp_;
  std::string argv0_;

 private:
  fs::path old_cwd_;
};

TEST_F(BiosPathTest, Rules) {
  EXPECT_EQ(resolve_bios_path(nullptr, argv0_.c_str()), fs::path());
  EXPECT_EQ(resolve(""), fs::path());
  EXPECT_EQ(resolve("missing/SCPH-1001.BIN"), fs::path("missing/SCPH-1001.BIN")) << "nothing better found";
  EXPECT_EQ(resolve((root() / "nowhere" / "SCPH1001.BIN").string()), root() / "nowhere" / "SCPH1001.BIN");

  // Beside the executable, then in a folder above it.
  touch(root() / "top" / "app" / "bios" / "SCPH1001.BIN");
  EXPECT_EQ(resolve("bios/SCPH1001.BIN"), root() / "top" / "app" / "bios" / "SCPH1001.BIN");
  touch(root() / "top" / "bios" / "SCPH5500.BIN");
  EXPECT_EQ(resolve("bios/SCPH5500.BIN"), root() / "top" / "bios" / "SCPH5500.BIN");

  // Another spelling of the model above the executable.
  touch(root() / "top" / "bios" / "scph-5552.rom");
  EXPECT_EQ(resolve("bios/SCPH-5552.BIN"), root() / "top" / "bios" / "scph-5552.rom");

  // Below "velkarion-v4" in a folder above the executable.
  touch(root() / "velkarion-v4" / "bios" / "SCPH5501.BIN");
  EXPECT_EQ(resolve("bios/SCPH5501.BIN"), root() / "velkarion-v4" / "bios" / "SCPH5501.BIN");

  // The working directory comes first, as spelled or as another spelling,
  // even when the content is wrong: validation decides.
  fs::create_directories(root() / "work" / "bios");
  write_file(root() / "work" / "bios" / "SCPH1001.BIN", pattern(100, 2));
  EXPECT_EQ(resolve("bios/SCPH1001.BIN"), root() / "work" / "bios" / "SCPH1001.BIN");
  touch(root() / "work" / "bios" / "scph-5552.bin");
  EXPECT_EQ(resolve("bios/SCPH-5552.BIN"), root() / "work" / "bios" / "scph-5552.bin");
}

TEST_F(BiosPathTest, FoldersOthersCanWriteAreNotSearched) {
  touch(root() / "top" / "bios" / "SCPH1001.BIN");
  touch(root() / "top" / "bios" / "scph-5501.bin");
  touch(root() / "top" / "velkarion-v4" / "bios" / "SCPH5552.BIN");
  ASSERT_EQ(chmod((root() / "top").c_str(), 0777), 0);
  EXPECT_EQ(resolve("bios/SCPH1001.BIN"), fs::path("bios/SCPH1001.BIN"));
  EXPECT_EQ(resolve("bios/SCPH-5501.BIN"), fs::path("bios/SCPH-5501.BIN"));
  EXPECT_EQ(resolve("bios/SCPH5552.BIN"), fs::path("bios/SCPH5552.BIN"));
  ASSERT_EQ(chmod((root() / "top").c_str(), 0755), 0);
  EXPECT_EQ(resolve("bios/SCPH1001.BIN"), root() / "top" / "bios" / "SCPH1001.BIN");
}

// Identification and validation with the compiled-in (empty) OpenBIOS as the
// only registered backend unless a test registers a fixture.
class BiosValidateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_headless = true;
    s_bios_exe_dir.clear();
  }
  std::string validate(const fs::path& file, bool* ok) {
    testing::internal::CaptureStderr();
    *ok = validate_bios_for_launch(file);
    return testing::internal::GetCapturedStderr();
  }
  TempDir dir_;
};

std::string mismatch_text(unsigned long long size, uint32_t crc, const std::string& accepted) {
  char crc_text[9];
  std::snprintf(crc_text, sizeof crc_text, "%08X", crc);
  return "BIOS Mismatch: That BIOS (" + std::to_string(size) + " bytes, CRC32 " + crc_text +
         ") is not an image this build was compiled from.\n\nThis build accepts: " + accepted +
         "\n\nThe compiled-in code would execute against mismatched data and crash.\n";
}

TEST_F(BiosValidateTest, AcceptedImages) {
  EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
  s_bios_exe_dir = dir_.path().string();
  EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)")
      << "no BIOS module service: nothing is built on first use";
  static FixtureBackend a("SCPH-5501 fixture", pattern(kBiosBytes, 3));
  static FixtureBackend b("Other", pattern(1000 * 1024 + 1000, 4));
  ASSERT_EQ(psx_bios_register(&a.backend), 1);
  EXPECT_EQ(bios_accepted_images(), "SCPH-5501 fixture (512 KB)");
  ASSERT_EQ(psx_bios_register(&b.backend), 1);
  EXPECT_EQ(bios_accepted_images(), "SCPH-5501 fixture (512 KB), Other (1000 KB)");
}

TEST_F(BiosValidateTest, BackendForFile) {
  const Bytes data = pattern(kBiosBytes, 5);
  write_file(dir_ / "mine.bin", data);
  static FixtureBackend fixture("FIXTURE", data);
  uint32_t crc = 1;
  uint64_t size = 1;
  EXPECT_EQ(bios_backend_for_file(dir_ / "mine.bin", &crc, &size), nullptr) << "not registered yet";
  EXPECT_EQ(crc, fixture.image.crc32);
  EXPECT_EQ(size, kBiosBytes);
  ASSERT_EQ(psx_bios_register(&fixture.backend), 1);
  EXPECT_EQ(bios_backend_for_file(dir_ / "mine.bin", nullptr, nullptr), &fixture.backend);

  // Nothing read: the outputs keep their values, except the size of a file
  // that opened.
  crc = 7;
  size = 7;
  EXPECT_EQ(bios_backend_for_file(dir_ / "missing.bin", &crc, &size), nullptr);
  EXPECT_EQ(crc, 7u);
  EXPECT_EQ(size, 7u);
  write_file(dir_ / "empty.bin", {});
  EXPECT_EQ(bios_backend_for_file(dir_ / "empty.bin", &crc, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(crc, 7u);
  // A folder is never read as an image.
  size = 7;
  EXPECT_EQ(bios_backend_for_file(dir_.path(), &crc, &size), nullptr);
  EXPECT_EQ(size, 7u);
}

TEST_F(BiosValidateTest, RegisteredFixtureIsActivated) {
  const Bytes data = pattern(kBiosBytes, 6);
  write_file(dir_ / "SCPH-9001.bin", data);
  static FixtureBackend fixture("FIXTURE-9001", data);
  ASSERT_EQ(psx_bios_register(&fixture.backend), 1);
  bool ok = false;
  EXPECT_EQ(validate(dir_ / "SCPH-9001.bin", &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(psx_bios_active, &fixture.backend);
  EXPECT_EQ(psx_bios_image.crc32, fixture.image.crc32);
}

TEST_F(BiosValidateTest, MismatchForAWrongAndAnUnreadableFile) {
  const Bytes wrong = pattern(kBiosBytes, 8);
  write_file(dir_ / "wrong.bin", wrong);
  bool ok = true;
  EXPECT_EQ(validate(dir_ / "wrong.bin", &ok),
            mismatch_text(kBiosBytes, crc32_compute(wrong.data(), wrong.size()), "(this build ships its own BIOS)"));
  EXPECT_FALSE(ok);
  EXPECT_EQ(psx_bios_active, nullptr);

  ok = true;
  EXPECT_EQ(validate(dir_ / "missing.bin", &ok), mismatch_text(0, 0, "(this build ships its own BIOS)"));
  EXPECT_FALSE(ok);
  write_file(dir_ / "empty.bin", {});
  EXPECT_EQ(validate(dir_ / "empty.bin", &ok), mismatch_text(0, 0, "(this build ships its own BIOS)"));
  EXPECT_EQ(validate(dir_.path(), &ok), mismatch_text(0, 0, "(this build ships its own BIOS)"))
      << "a folder reads as nothing";
  EXPECT_FALSE(ok);

  // With the module service unavailable a configured executable folder
  // changes nothing.
  s_bios_exe_dir = dir_.path().string();
  EXPECT_EQ(validate(dir_ / "missing.bin", &ok), mismatch_text(0, 0, "(this build ships its own BIOS)"));
  EXPECT_FALSE(ok);
}

TEST_F(BiosValidateTest, MismatchTextIsCutAt511Characters) {
  static const std::string long_id(600, 'L');
  static FixtureBackend fixture(long_id.c_str(), pattern(kBiosBytes, 9));
  ASSERT_EQ(psx_bios_register(&fixture.backend), 1);
  bool ok = true;
  const std::string err = validate(dir_ / "missing.bin", &ok);
  EXPECT_FALSE(ok);
  const std::string full = mismatch_text(0, 0, long_id + " (512 KB)");
  const std::string prefix = "BIOS Mismatch: ";
  ASSERT_EQ(err.size(), prefix.size() + 511 + 1);
  EXPECT_EQ(err.substr(0, err.size() - 1), full.substr(0, prefix.size() + 511));
  EXPECT_EQ(err.back(), '\n');
}

}  // namespace
