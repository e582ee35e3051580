// Disc files through the plan: ISO 9660 lookups on the effective disc with
// the plan's patches, the three readers, their size rules and refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "mods/mod_disc.h"
#include "mods/mod_runtime.h"
#include "tests/mods_runtime/runtime_test_util.h"
#include "tests/support/disc_builder.h"

namespace fs = std::filesystem;
using namespace VelkarionV4;
using disc_builder::Bytes;

namespace {

constexpr uint32_t kRaw = 2352;

// Gives each test a fresh image in its own directory, kept both as 2048-byte user sectors (cooked)
// and as 2352-byte raw sectors (raw), so that a test can search, damage or rewrite either form.
class DiscFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    disc_builder::IsoSpec spec = disc_builder::default_spec();
    spec.root_files.push_back({"ONE.BIN", Bytes{0x5A}});
    spec.root_files.push_back({"BIG.BIN", disc_builder::pattern(4097, 7)});
    // The dot belongs to the name: the lookup cases find "README." but not "README".
    spec.root_files.push_back({"README.", Bytes(10, 'r')});
    cooked = disc_builder::build_iso(spec, &where);
    raw = disc_builder::to_raw_mode2(cooked);
    image = write(raw);
    // An empty plan leaves the stock files unchanged. A test that commits its own plan later
    // relies on the disc path set here staying in place.
    runtime_test::commit(ModResolution{});
    runtime_mods().stock_disc_path = image;
  }
  // Later calls replace the same two files, so a test can swap in a damaged image without touching
  // the mounted path.
  fs::path write(const Bytes& bytes) {
    disc_builder::write_file(dir / "game.bin", bytes);
    disc_builder::write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return dir / "game.cue";
  }
  uint32_t lba_of(const char* path) {
    uint32_t lba = 0, size = 0;
    EXPECT_EQ(psx_mod_disc_file_extent(path, &lba, &size), 1) << path;
    return lba;
  }
  disc_builder::TempDir dir;
  disc_builder::Placement where;
  Bytes cooked, raw;
  fs::path image;
};

}  // namespace

TEST_F(DiscFiles, LookupsAndReaders) {
  struct Case {
    const char* path;
    bool found;
  };
  // Lower case, a leading slash or backslash and a doubled slash are accepted. A trailing slash,
  // or a path that goes on through a file, finds nothing.
  const Case cases[] = {
      {"SYSTEM.CNF", true}, {"/system.cnf", true},      {"\\SYSTEM.CNF", true}, {"MOVIE//intro.str", true},
      {"MOVIE/", false},    {"", false},                {"README", false},      {"README.", true},
      {"NOPE.BIN", false},  {"SYSTEM.CNF/X", false},
  };
  for (const Case& c : cases) {
    // Both start at 9 so that the zeros checked below must have been written by the failed lookup.
    uint32_t lba = 9, size = 9;
    EXPECT_EQ(psx_mod_disc_file_extent(c.path, &lba, &size), c.found ? 1 : 0) << c.path;
    if (!c.found) {
      EXPECT_EQ(lba, 0u);
      EXPECT_EQ(size, 0u);
    }
  }
  uint32_t size = 0;
  // A null buffer with capacity 0 asks for the size alone; with a capacity of 5, further down, the
  // same null buffer is refused.
  EXPECT_EQ(psx_mod_read_disc_file("MOVIE/INTRO.STR", nullptr, 0, &size), 1);
  EXPECT_EQ(size, 5000u);
  uint8_t one[4] = {0, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(psx_mod_read_disc_file("ONE.BIN", one, sizeof one, &size), 1);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(one[0], 0x5A);
  EXPECT_EQ(one[1], 0xEE) << "exactly one byte copied";
  std::vector<uint8_t> big(4097);
  size = 7;
  // One byte too little room: nothing is cut short, the call fails and size goes from 7 to 0.
  EXPECT_EQ(psx_mod_read_disc_file("BIG.BIN", big.data(), 4096, &size), 0);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(psx_mod_read_disc_file("BIG.BIN", big.data(), 4097, &size), 1);
  EXPECT_EQ(big, disc_builder::pattern(4097, 7));
  EXPECT_EQ(psx_mod_read_disc_file("BIG.BIN", nullptr, 5, &size), 0);
  EXPECT_EQ(psx_mod_read_disc_file("MOVIE", nullptr, 0, &size), 0) << "a directory";

  std::vector<uint8_t> out;
  uint32_t lba = 0;
  std::string error;
  ASSERT_TRUE(mod_runtime_read_disc_file_sectors("ONE.BIN", 0, out, lba, size, &error)) << error;
  // This reader hands out whole sectors, so a file of one byte yields 2048.
  EXPECT_EQ(out.size(), 2048u);
  EXPECT_EQ(out[0], 0x5A);
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("MOVIE/", 0, out, lba, size, &error));
  EXPECT_EQ(error, "MOVIE/: not found on the disc");
  // The second argument caps the file size: 4097 exceeds 4096. The 0 passed for ONE.BIN sets no
  // cap, as its one byte was accepted.
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("BIG.BIN", 4096, out, lba, size, &error));
  EXPECT_EQ(error, "BIG.BIN: unsupported size 4097");
  EXPECT_NE(lba, 0u) << "the lookup's place is kept";
  EXPECT_TRUE(out.empty());
}

TEST_F(DiscFiles, PlanWritesAndOverlaysAreSeen) {
  // Rename ONE.BIN to TWO.BIN in the root directory and overlay BIG.BIN's
  // second byte.
  const uint8_t* root = cooked.data() + size_t(where.root_lba) * 2048;
  // Directory records hold the name with its version suffix. The new name has the same length, so
  // the record's length fields stay right.
  const uint8_t* name = static_cast<const uint8_t*>(memmem(root, 2048, "ONE.BIN;1", 9));
  ASSERT_NE(name, nullptr);
  ModResolution plan;
  ModResolution::Write w;
  w.target = ModPatchTarget::disc_user;
  // Disc user addresses count 2048-byte sectors from the start of the disc, without sync, header
  // or error codes.
  w.address = uint64_t(where.root_lba) * 2048 + uint64_t(name - root);
  w.expected = {'O', 'N', 'E'};
  w.replacement = {'T', 'W', 'O'};
  plan.writes.push_back(w);
  const uint32_t big = lba_of("BIG.BIN");
  ModResolution::Overlay o;
  o.target = ModPatchTarget::disc_user;
  o.offset = uint64_t(big) * 2048 + 1;
  o.payload = {0xCC};
  plan.overlays.push_back(o);
  runtime_test::commit(plan);
  RuntimeMods& s = runtime_mods();
  // The indexes map a sector to positions in the plan's lists. They are filled by hand here, 0
  // being the only write and the only overlay.
  s.user_write_index[where.root_lba].push_back(0);
  s.user_overlay_index[big].push_back(0);
  uint32_t lba = 0, size = 0;
  EXPECT_EQ(psx_mod_disc_file_extent("TWO.BIN", &lba, &size), 1) << "found under its changed name";
  EXPECT_EQ(psx_mod_disc_file_extent("ONE.BIN", &lba, &size), 0);
  uint8_t buf[4097];
  ASSERT_EQ(psx_mod_read_disc_file("BIG.BIN", buf, sizeof buf, &size), 1);
  EXPECT_EQ(buf[1], 0xCC) << "without the disc reader's view switched on";

  // With this flag set the lookup sees the stock directory again, so the new name is gone.
  s.disc_overlay_disabled = true;
  EXPECT_EQ(psx_mod_disc_file_extent("TWO.BIN", &lba, &size), 0);
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("TWO.BIN", 0, out, lba, size, &error));
  EXPECT_EQ(error, "TWO.BIN: not found on the disc");
}

TEST_F(DiscFiles, FormTwoSectorAndMissingDisc) {
  const uint32_t big = lba_of("BIG.BIN");
  Bytes form2 = raw;
  // Bytes 18 and 22 are the submode and its copy, after 12 sync and 4 header bytes; bit 0x20 marks
  // Form 2. Both are changed so that the copies still agree. The file spans three sectors and the
  // middle one is hit, so the error must name big + 1, not the file's start.
  form2[size_t(big + 1) * kRaw + 18] |= 0x20;
  form2[size_t(big + 1) * kRaw + 22] |= 0x20;
  write(form2);
  uint8_t buf[4097];
  uint32_t size = 0;
  EXPECT_EQ(psx_mod_read_disc_file("BIG.BIN", buf, sizeof buf, &size), 0);
  std::vector<uint8_t> out;
  uint32_t lba = 0;
  std::string error;
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("BIG.BIN", 0, out, lba, size, &error));
  EXPECT_EQ(error, "BIG.BIN: unreadable sector " + std::to_string(big + 1));

  // A path that cannot be opened and a path that is not set give different errors. The error
  // pointer may be null.
  runtime_mods().stock_disc_path = dir / "missing.cue";
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("ONE.BIN", 0, out, lba, size, &error));
  EXPECT_EQ(error, "ONE.BIN: cannot open disc");
  runtime_mods().stock_disc_path.clear();
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("ONE.BIN", 0, out, lba, size, nullptr));
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("ONE.BIN", 0, out, lba, size, &error));
  EXPECT_EQ(error, "ONE.BIN: no disc mounted");
}

TEST_F(DiscFiles, CookedImage) {
  // A plain file of 2048-byte sectors is mounted directly, without a cue sheet.
  disc_builder::write_file(dir / "cooked.iso", cooked);
  runtime_mods().stock_disc_path = dir / "cooked.iso";
  uint8_t one = 0;
  uint32_t size = 0;
  ASSERT_EQ(psx_mod_read_disc_file("ONE.BIN", &one, 1, &size), 1);
  EXPECT_EQ(one, 0x5A);
}
