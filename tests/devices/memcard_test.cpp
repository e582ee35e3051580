/*
 * Runs the memory card device against real files in a scratch directory and compares the card
 * images byte for byte. A typical test prepares files under the root, calls one of the init
 * functions to bind and load the two slots, changes a slot through sector writes or an import,
 * then flushes and reads the file back. The slots live inside the device, not in the fixture, so a
 * test must call init before it relies on slot state. Failure paths are driven through symlinks,
 * overlong paths, unwritable folders and a simulated crash, and the expected blank image serves as
 * the common reference.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/memcard.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty directory of its own and removes it afterwards; the device's slots are
// not reset here.
class MemcardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and process id keep tests running in parallel processes out of each other's
    // files.
    root = fs::temp_directory_path() /
           ("velk_memcard_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    // Leftovers of an aborted run under a reused process id would otherwise count as existing
    // cards; a missing directory is no error.
    fs::remove_all(root);
    fs::create_directories(root);
    // The switch outlasts a test: one that stopped at a failed ASSERT with it set would otherwise
    // make later flushes fail.
    memcard_set_crash_before_rename_for_tests(0);
  }
  void TearDown() override { fs::remove_all(root); }

  // A file that cannot be opened gives an empty vector, so a comparison with a card image fails
  // instead of throwing.
  static std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // Replaces any existing content; binary mode keeps the bytes as given.
  static void write_file(const fs::path& p, const std::vector<uint8_t>& d) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
  }

  fs::path root;
};

// The blank card, built from the layout table: M C header with its XOR byte,
// fifteen free directory frames, twenty empty broken-frame entries, zeros up
// to frame 62, a copy of the header in frame 63 and 0xFF for blocks 1-15.
std::vector<uint8_t> expected_blank() {
  std::vector<uint8_t> img(131072, 0);
  img[0] = 0x4D;
  img[1] = 0x43;
  // The XOR of bytes 0 to 126: 0x4D ^ 0x43 = 0x0E.
  img[127] = 0x0E;
  for (int f = 1; f <= 15; ++f) {
    uint8_t* p = &img[f * 128];
    p[0] = 0xA0;
    p[8] = 0xFF;
    p[9] = 0xFF;
    // The two 0xFF bytes cancel out, so the XOR is the state byte 0xA0 itself.
    p[127] = 0xA0;
  }
  for (int f = 16; f <= 35; ++f) {
    uint8_t* p = &img[f * 128];
    p[0] = p[1] = p[2] = p[3] = 0xFF;
    p[8] = 0xFF;
    p[9] = 0xFF;
    // Six 0xFF bytes, an even number, XOR to 0.
    p[127] = 0x00;
  }
  // Must follow the header writes above, since it copies their result.
  std::memcpy(&img[63 * 128], &img[0], 128);
  // 0x2000 is 64 frames of 128 bytes, the end of block 0.
  std::memset(&img[0x2000], 0xFF, 131072 - 0x2000);
  return img;
}

TEST_F(MemcardTest, EmptyDirectoryGetsTwoBlankCards) {
  // Neither level exists yet, so init has to create both.
  fs::path dir = root / "cards" / "deep";
  memcard_init(dir.c_str());
  std::vector<uint8_t> blank = expected_blank();
  for (int n = 1; n <= 2; ++n) {
    fs::path p = dir / ("card" + std::to_string(n) + ".mcd");
    ASSERT_TRUE(fs::exists(p));
    EXPECT_EQ(read_file(p), blank) << p;
    EXPECT_FALSE(fs::exists(p.string() + ".tmp"));
  }
  EXPECT_EQ(memcard_is_present(0), 1);
  EXPECT_EQ(memcard_is_present(1), 1);
  EXPECT_EQ(memcard_is_present(2), 0);
  // Spot checks named for a blank card.
  uint8_t b[131072];
  ASSERT_EQ(memcard_export_raw(0, b), 0);
  // Frame 1 starts at 128; 136 and 255 are its bytes 8 and 127.
  EXPECT_EQ(b[128], 0xA0);
  EXPECT_EQ(b[136], 0xFF);
  EXPECT_EQ(b[255], 0xA0);
  EXPECT_EQ(b[0x2000], 0xFF);
}

TEST_F(MemcardTest, ShortFileAndDisabledSlotStayEmptyAndUntouched) {
  std::vector<uint8_t> short_file(100000, 0x5A);
  write_file(root / "card1.mcd", short_file);
  std::vector<uint8_t> full(131072, 0x11);
  write_file(root / "card2.mcd", full);
  // Path and enable flag for slot 0, then the same pair for slot 1. Slot 0 is enabled but its file
  // is too short; slot 1 has a full-size file but is disabled.
  MemcardSlotConfig cfg = {nullptr, 1, nullptr, 0};
  memcard_init_slots(root.c_str(), &cfg);
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_EQ(memcard_is_present(1), 0);
  // An empty slot must not be written out, or the flush would destroy the user's file.
  memcard_flush_all();
  EXPECT_EQ(read_file(root / "card1.mcd"), short_file);
  EXPECT_EQ(read_file(root / "card2.mcd"), full);
  uint8_t frame[128];
  EXPECT_EQ(memcard_write_sector(0, 0, frame), -1);
}

TEST_F(MemcardTest, ExplicitPathsWinOverTheDirectory) {
  std::vector<uint8_t> img(131072, 0x33);
  write_file(root / "mine.mcd", img);
  std::string p = (root / "mine.mcd").string();
  MemcardSlotConfig cfg = {p.c_str(), 1, nullptr, 1};
  memcard_init_slots((root / "d").c_str(), &cfg);
  uint8_t frame[128];
  // Frame 1023 is the last one: 1023 * 128 + 128 = 131072.
  ASSERT_EQ(memcard_read_sector(0, 1023, frame), 0);
  EXPECT_EQ(frame[0], 0x33);
  // Only the slot without a path of its own falls back to the directory.
  EXPECT_TRUE(fs::exists(root / "d" / "card2.mcd"));
  EXPECT_FALSE(fs::exists(root / "d" / "card1.mcd"));
}

TEST_F(MemcardTest, UnopenableExistingCardIsNotFormattedOver) {
  // A card path that exists but cannot be opened (a symlink loop).
  fs::create_symlink("card1.mcd", root / "card1.mcd");
  testing::internal::CaptureStderr();
  memcard_init(root.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(memcard_is_present(0), 0);
  // Looks at the link itself, because following the loop would fail.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root / "card1.mcd")));
  EXPECT_NE(err.find("memory card 1: cannot open"), std::string::npos) << err;
  EXPECT_EQ(memcard_is_present(1), 1);  // the other slot is unaffected
}

TEST_F(MemcardTest, OverlongPathIsRefusedNotCut) {
  // A file whose path is exactly 511 bytes, and a card path that extends it:
  // cutting the card path to 511 bytes would name (and overwrite) that file.
  fs::path dir = root;
  while (dir.string().size() < 400) dir /= std::string(60, 'd');
  fs::create_directories(dir);
  std::string victim = dir.string() + "/";
  // The loop above stops at 400 to 460 bytes, so this name is 50 to 110 characters long and stays
  // below the usual limit of 255 for one path component.
  victim += std::string(511 - victim.size(), 'v');
  ASSERT_EQ(victim.size(), 511u);
  std::vector<uint8_t> other(131072, 0x77);
  write_file(victim, other);
  std::string card = victim + "xyz";
  MemcardSlotConfig cfg = {card.c_str(), 1, nullptr, 0};
  testing::internal::CaptureStderr();
  memcard_init_slots(nullptr, &cfg);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("path too long"), std::string::npos) << err;
  EXPECT_EQ(memcard_is_present(0), 0);
  const char* path = nullptr;
  ASSERT_EQ(memcard_debug_info(0, &path, nullptr, nullptr, nullptr), 0);
  // The refused path is not kept even in part, so the import below has no file to write to.
  EXPECT_STREQ(path, "");
  std::vector<uint8_t> img(131072, 0x01);
  EXPECT_EQ(memcard_import_raw(0, img.data()), -1);
  EXPECT_EQ(read_file(victim), other);
  EXPECT_FALSE(fs::exists(card));

  EXPECT_EQ(memcard_rebind_path(0, card.c_str()), -1);
  std::string long_dir(600, 'x');
  EXPECT_EQ(memcard_rebind_dir(long_dir.c_str()), -1);
}

TEST_F(MemcardTest, FrameWriteReachesTheFileAtItsOffsetOnly) {
  memcard_init(root.c_str());
  std::vector<uint8_t> before = read_file(root / "card1.mcd");
  uint8_t frame[128];
  // Since 3 is odd, the 128 values all differ modulo 256, so a shifted or reordered copy would
  // show.
  for (int i = 0; i < 128; ++i) frame[i] = static_cast<uint8_t>(i * 3 + 1);
  ASSERT_EQ(memcard_write_sector(0, 5, frame), 0);
  int32_t dirty = 0;
  memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
  // The write changes the card in memory and marks it dirty; the flush clears the mark once the
  // file is written.
  EXPECT_EQ(dirty, 1);
  memcard_flush(0);
  memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
  EXPECT_EQ(dirty, 0);
  std::vector<uint8_t> after = read_file(root / "card1.mcd");
  ASSERT_EQ(after.size(), 131072u);
  std::vector<uint8_t> expect = before;
  // Frame 5 starts at 5 * 128 = 640; all other bytes must equal the earlier file.
  std::memcpy(&expect[640], frame, 128);
  EXPECT_EQ(after, expect);
  EXPECT_FALSE(fs::exists(root / "card1.mcd.tmp"));
  uint8_t back[128];
  ASSERT_EQ(memcard_read_sector(0, 5, back), 0);
  EXPECT_EQ(0, std::memcmp(back, frame, 128));
}

TEST_F(MemcardTest, FrameAndSlotBoundsAreRefused) {
  memcard_init(root.c_str());
  uint8_t frame[128] = {};
  struct Case {
    uint32_t slot, frame;
    int32_t rc;
  } cases[] = {{0, 0, 0}, {1, 1023, 0}, {0, 1024, -1}, {2, 0, -1}, {0xFFFFFFFFu, 0, -1}};
  // The read comes first, so an accepted write puts back the frame's own bytes. Slot 0xFFFFFFFF
  // would pass a bounds check made on a signed value, where it becomes -1.
  for (const auto& c : cases) {
    EXPECT_EQ(memcard_read_sector(c.slot, c.frame, frame), c.rc) << c.slot << "/" << c.frame;
    EXPECT_EQ(memcard_write_sector(c.slot, c.frame, frame), c.rc) << c.slot << "/" << c.frame;
  }
  uint8_t out[16];
  // Only 0x20000 - 0x1FFF8 = 8 bytes remain, so the request for 16 is shortened.
  EXPECT_EQ(memcard_debug_read_buffer(0, 0x1FFF8, 16, out), 8u);
  EXPECT_EQ(memcard_debug_read_buffer(0, 0x20000, 16, out), 0u);
  EXPECT_EQ(memcard_debug_read_buffer(2, 0, 16, out), 0u);
  EXPECT_EQ(memcard_debug_read_buffer(0, 0, 0, out), 0u);
  EXPECT_EQ(memcard_debug_info(2, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(MemcardTest, CrashBeforeRenameLeavesTheOldCardWhole) {
  memcard_init(root.c_str());
  std::vector<uint8_t> old_card = read_file(root / "card1.mcd");
  uint8_t frame[128];
  std::memset(frame, 0xC3, sizeof frame);
  ASSERT_EQ(memcard_write_sector(0, 100, frame), 0);
  memcard_set_crash_before_rename_for_tests(1);
  memcard_flush(0);
  EXPECT_EQ(read_file(root / "card1.mcd"), old_card);
  int32_t dirty = 0;
  memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
  EXPECT_EQ(dirty, 1);  // the write did not land: the next flush tries again

  // The next start finds the old card intact, whatever the temporary holds.
  memcard_init(root.c_str());
  EXPECT_EQ(memcard_is_present(0), 1);
  uint8_t back[128];
  ASSERT_EQ(memcard_read_sector(0, 100, back), 0);
  // Frame 100 lies at 12800, past 0x2000, where a blank card holds 0xFF; 0xC3 here would mean the
  // unfinished write had been loaded.
  EXPECT_EQ(back[0], 0xFF);

  memcard_set_crash_before_rename_for_tests(0);
  // The init above reloaded the old card, so the frame has to be written again.
  ASSERT_EQ(memcard_write_sector(0, 100, frame), 0);
  memcard_flush(0);
  std::vector<uint8_t> now = read_file(root / "card1.mcd");
  ASSERT_EQ(now.size(), 131072u);
  EXPECT_EQ(now[100 * 128], 0xC3);
  EXPECT_FALSE(fs::exists(root / "card1.mcd.tmp"));
}

TEST_F(MemcardTest, RebindWritesInsertedCardsOnly) {
  write_file(root / "card1.mcd", std::vector<uint8_t>(1000, 0x01));  // too short: not inserted
  memcard_init(root.c_str());
  ASSERT_EQ(memcard_is_present(0), 0);
  ASSERT_EQ(memcard_is_present(1), 1);
  fs::path other = root / "other";
  fs::create_directories(other);
  std::vector<uint8_t> keep(131072, 0x5E);
  write_file(other / "card1.mcd", keep);
  // Slot 1 holds a card and is written to the new folder; slot 0 is empty, so the file already
  // there must survive.
  ASSERT_EQ(memcard_rebind_dir(other.c_str()), 0);
  EXPECT_EQ(read_file(other / "card1.mcd"), keep);
  EXPECT_EQ(read_file(other / "card2.mcd"), expected_blank());
  const char* path = nullptr;
  memcard_debug_info(0, &path, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(path), (other / "card1.mcd").string());
  // Rebinding changes only where slot 0 points; the reload is what reads the file and inserts the
  // card.
  EXPECT_EQ(memcard_reload_bound(), 0);
  EXPECT_EQ(memcard_is_present(0), 1);  // the card found in the new folder
}

TEST_F(MemcardTest, ALinkedCardIsWrittenAtItsTarget) {
  fs::create_directories(root / "store");
  std::vector<uint8_t> img(131072, 0x21);
  write_file(root / "store" / "real.mcd", img);
  fs::create_directories(root / "cards");
  fs::create_symlink(root / "store" / "real.mcd", root / "cards" / "card1.mcd");
  memcard_init((root / "cards").c_str());
  ASSERT_EQ(memcard_is_present(0), 1);
  uint8_t frame[128];
  std::memset(frame, 0x99, sizeof frame);
  ASSERT_EQ(memcard_write_sector(0, 3, frame), 0);
  memcard_flush(0);
  // Renaming a temporary over the link itself would replace it with a plain file and leave the
  // target unchanged.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root / "cards" / "card1.mcd")));
  EXPECT_EQ(read_file(root / "store" / "real.mcd")[3 * 128], 0x99);
}

TEST_F(MemcardTest, ImportReportsAFailedWrite) {
  memcard_init(root.c_str());
  std::vector<uint8_t> img(131072, 0x42);
  ASSERT_EQ(memcard_import_raw(0, img.data()), 0);
  // No flush is called: the import writes the file before it returns.
  EXPECT_EQ(read_file(root / "card1.mcd"), img);

  // A slot bound below a plain file can never be written.
  write_file(root / "plain", {1, 2, 3});
  // Binding succeeds although the path's parent is a plain file; the failure appears at the
  // import.
  ASSERT_EQ(memcard_rebind_path(1, (root / "plain" / "card2.mcd").c_str()), 0);
  EXPECT_EQ(memcard_import_raw(1, img.data()), -1);
  int32_t present = 0, dirty = 0;
  memcard_debug_info(1, nullptr, nullptr, &present, &dirty);
  EXPECT_EQ(present, 1);  // kept in memory and retried at the next flush
  EXPECT_EQ(dirty, 1);
  EXPECT_EQ(memcard_import_raw(2, img.data()), -1);
  EXPECT_EQ(memcard_import_raw(0, nullptr), -1);
}

TEST_F(MemcardTest, TrailingSeparatorsAreDroppedFromTheFolder) {
  for (const char* tail : {"/", "\\", "//"}) {
    fs::path saves = root / "saves";
    // Each pass must start without the folder, or a later one would pass on the cards of an
    // earlier one.
    fs::remove_all(saves);
    std::string dir = saves.string() + tail;
    memcard_init(dir.c_str());
    EXPECT_TRUE(fs::is_directory(saves)) << tail;
    EXPECT_TRUE(fs::exists(saves / "card1.mcd")) << tail;
    // A backslash is an ordinary filename character on POSIX systems, so an unstripped one would
    // create this folder.
    EXPECT_FALSE(fs::exists(root / "saves\\")) << tail;
  }
}

TEST_F(MemcardTest, SummaryClassifiesDirectoryFrames) {
  std::vector<uint8_t> img = expected_blank();
  // States 0x51 to 0x53 count as used and 0xA1 as free. Byte 127 of these frames stays 0xA0, so
  // the counts do not depend on a matching XOR.
  img[1 * 128] = 0x51;
  img[2 * 128] = 0x52;
  img[3 * 128] = 0x53;
  img[4 * 128] = 0xA1;
  write_file(root / "s.mcd", img);
  MemcardSummary s;
  ASSERT_EQ(memcard_summary_path((root / "s.mcd").c_str(), &s), 0);
  EXPECT_EQ(s.exists, 1);
  EXPECT_EQ(s.formatted, 1);
  EXPECT_EQ(s.used_blocks, 3);
  EXPECT_EQ(s.total_blocks, 15);
  EXPECT_EQ(s.block_used[0] + s.block_used[1] + s.block_used[2], 3);
  EXPECT_EQ(s.block_used[3], 0);
  EXPECT_EQ(s.bytes_read, 131072u);
  EXPECT_GT(s.mtime, 0);

  // A missing file is a valid answer, not an error: the call returns 0 and reports it through the
  // exists field.
  ASSERT_EQ(memcard_summary_path((root / "missing.mcd").c_str(), &s), 0);
  EXPECT_EQ(s.exists, 0);
  EXPECT_EQ(s.total_blocks, 15);
  EXPECT_EQ(memcard_summary_path("x", nullptr), -1);

  ASSERT_EQ(memcard_format_file((root / "new.mcd").c_str()), 0);
  EXPECT_EQ(read_file(root / "new.mcd"), expected_blank());
  EXPECT_EQ(memcard_format_file(""), -1);
}

}  // namespace
