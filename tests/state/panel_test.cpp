// The save-state menu panel and the rewind strip: which cards and tiles are
// drawn where, in which colours, with which texts and thumbnails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <vector>

#include "state/panel_draw.h"
#include "state/psx_rewind.h"
#include "state/psx_savestate_menu.h"
#include "state/savestate.h"
#include "tests/state/machine_fixture.h"
#include "tests/support/disc_builder.h"

using namespace state_test;

namespace {

// The text as the panel draws it, compared pixel by pixel with a region.
bool text_at(const uint32_t* px, int w, int x, int y, const char* text, uint32_t colour) {
  // Draws the text on an empty image and compares in both directions. Where the reference has ink
  // the panel must match it exactly; where it has none the panel may show any backdrop, but not
  // the text colour. A longer or different glyph in the same place therefore fails too.
  const int n = int(std::strlen(text));
  std::vector<uint32_t> ref(size_t(n) * 8 * 8, 0);
  panel_text(PanelImage{ref.data(), n * 8, 8}, 0, 0, text, colour, 1);
  for (int yy = 0; yy < 8; ++yy)
    for (int xx = 0; xx < n * 8; ++xx) {
      const uint32_t want = ref[size_t(yy) * n * 8 + xx];
      if (want != 0 && px[(y + yy) * w + x + xx] != want) return false;
      if (want == 0 && px[(y + yy) * w + x + xx] == colour) return false;
    }
  return true;
}

class MenuTest : public MachineTest {
 protected:
  void SetUp() override {
    // The machine has to run before save states are set up. The directory is new for each test, so
    // all slots start out empty.
    MachineTest::SetUp();
    savestate_configure(dir.path().c_str(), kBios, kEntry, "openbios", 0);
  }
  // Opens the menu on a zero-based slot and returns its pixels. They belong to the menu, so a test
  // calls this again after a change and does not keep the old pointer.
  const uint32_t* open(int selected) {
    psx_savestate_menu_set_state(1, selected);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    return px;
  }
  disc_builder::TempDir dir;
};

}  // namespace

TEST_F(MenuTest, CardsFollowTheSelection) {
  // Three of twelve slots are visible, with the selected one in the middle where possible.
  // Selection 5 is slot 06, so 05 to 07 are shown and card 1 is marked. At the ends the window
  // stops moving and the mark moves instead: 0 marks card 0, and 11 marks card 2 of 10 to 12.
  const struct {
    int selected;
    const char* range;
    int selected_card;
    int first_slot;
  } rows[] = {{0, "01-03 / 12", 0, 1}, {5, "05-07 / 12", 1, 5}, {11, "10-12 / 12", 2, 10}, {1, "01-03 / 12", 1, 1}};
  for (const auto& r : rows) {
    const uint32_t* px = open(r.selected);
    EXPECT_TRUE(text_at(px, 640, 24, 42, r.range, 0xFF7F8796u)) << r.selected;
    for (int card = 0; card < 3; ++card) {
      const int y = 58 + 114 * card;
      const bool sel = card == r.selected_card;
      EXPECT_EQ(px[y * 640 + 28], sel ? 0xFFFFD24Du : 0xFF303746u) << r.selected << " card " << card;
      EXPECT_EQ(px[(y + 50) * 640 + 100], sel ? 0xFF2B2830u : 0xFF191D27u) << r.selected << " card " << card;
      char label[16];
      std::snprintf(label, sizeof label, "SLOT %02d", r.first_slot + card);
      EXPECT_TRUE(text_at(px, 640, 46, y + 18, label, sel ? 0xFFFFD24Du : 0xFFE2E5EBu)) << label;
      // Compared with sel and not just expected, so the word must also be absent from the two
      // other cards.
      EXPECT_EQ(text_at(px, 640, 524, y + 82, "SELECT", 0xFFFFD24Du), sel) << r.selected << " card " << card;
      EXPECT_TRUE(text_at(px, 640, 306, y + 42, "NEW SLOT", sel ? 0xFFFFFFFFu : 0xFFB2B8C2u));
      EXPECT_TRUE(text_at(px, 640, 197, y + 46, "NEW", 0xFF707887u));
    }
  }
  EXPECT_TRUE(text_at(open(0), 640, 432, 18, "F7 MENU", 0xFFB8BDC8u));
  psx_savestate_menu_set_state(0, 0);
  // The outputs start with values that are not zero, which proves that a closed menu clears them.
  const uint32_t* px = reinterpret_cast<const uint32_t*>(1);
  int w = 5, h = 5;
  EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w + h, 0);
  EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
}

TEST_F(MenuTest, SlotWithoutThumbnailShowsNewAndItsDate) {
  // These bytes are no real container. The card needs no more than the slot file's presence and
  // its time to show a date.
  const std::vector<uint8_t> bytes(100, 1);
  ASSERT_EQ(savestate_write_slot(5, bytes.data(), bytes.size()), 1);
  char path[600];
  ASSERT_EQ(savestate_slot_path(5, path, sizeof path), 1);
  struct stat st;
  ASSERT_EQ(stat(path, &st), 0);
  char date[32];
  struct tm tmv;
  // The expected text comes from the file's own modification time in local time, so the test does
  // not depend on the clock or the time zone.
  localtime_r(&st.st_mtime, &tmv);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &tmv);
  const uint32_t* px = open(5);  // "SLOT 05".."SLOT 07": slot index 5 is the middle, selected card
  const int y = 58 + 114;
  EXPECT_TRUE(text_at(px, 640, 306, y + 42, date, 0xFFFFFFFFu)) << date;
  EXPECT_TRUE(text_at(px, 640, 197, y + 46, "NEW", 0xFF707887u));
  EXPECT_EQ(px[(y + 4) * 640 + 147], 0xFF242A35u);
}

TEST_F(MenuTest, ThumbnailIsScaledIntoItsBox) {
  ASSERT_EQ(savestate_capture_thumb(0), 1);  // display off: black
  const uint32_t* px = open(0);
  const int y = 58;
  // The box is 136 by 102 pixels, and the offsets probe its corners, edge middles and centre.
  for (int dy : {0, 50, 101})
    for (int dx : {0, 67, 135}) EXPECT_EQ(px[(y + 3 + dy) * 640 + 146 + dx], 0xFF000000u);
  // After a change of the slot files the panel is redrawn.
  char path[600];
  ASSERT_EQ(savestate_slot_path(0, path, sizeof path), 1);
  // The thumbnail lies beside the slot file, with the last four characters of the path replaced by
  // .thumb.
  std::string thumb = std::string(path).substr(0, std::strlen(path) - 4) + ".thumb";
  std::vector<uint32_t> file(3 + 128 * 96);
  file[0] = 0x48545350u;
  file[1] = 128;
  file[2] = 96;
  // Each pixel gets its own value, so a sample taken one row or column off is noticed.
  for (int i = 0; i < 128 * 96; ++i) file[3 + i] = 0x00102030u + uint32_t(i);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the menu reads it.
  std::ofstream(thumb, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size() * 4));
  px = open(0);
  EXPECT_EQ(px[(y + 3) * 640 + 146], 0xFF000000u);  // still the cached image
  // Writing the file directly goes unnoticed by the menu; this call is what makes it drop the
  // cached image.
  psx_savestate_menu_note_slots_changed();
  px = open(0);
  for (int dy : {0, 50, 101})
    for (int dx : {0, 67, 135}) {
      // Sampling rounds down: dx 135 takes column 135 * 128 / 136 = 127, and dy 50 takes row 50 *
      // 96 / 102 = 47. The file's pixels have a zero top byte, and the panel makes them opaque.
      const uint32_t want = (0x00102030u + uint32_t((dy * 96 / 102) * 128 + dx * 128 / 136)) | 0xFF000000u;
      EXPECT_EQ(px[(y + 3 + dy) * 640 + 146 + dx], want) << dx << "," << dy;
    }
}

class StripTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Both variables must be set before psx_rewind_configure for it to see them. An interval of 1
    // makes each noted frame due for a snapshot, which captures() relies on.
    setenv("PSX_REWIND", "1", 1);
    setenv("PSX_REWIND_INTERVAL", "1", 1);
    // Keeps what the set-up prints out of the test log.
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_rewind_configure(kBios, kEntry), 1);
    testing::internal::GetCapturedStdout();
    fill_machine(&ctx, 2);
  }
  // The snapshots live in the module and not in the fixture, so they are dropped here to let the
  // next test count from zero.
  void TearDown() override { psx_rewind_shutdown(); }
  void captures(int n) {
    for (int i = 0; i < n; ++i) {
      psx_rewind_note_frame();
      psx_rewind_poll(&ctx, 0x80010100u);
    }
  }
  // Opens the strip and lets it slide in with two ticks 200 apart. Without the toggle and the
  // ticks there is no image to fetch.
  const uint32_t* shown() {
    psx_rewind_toggle();
    psx_rewind_present_tick(1000);
    psx_rewind_present_tick(1200);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 176);
    return px;
  }
};

TEST_F(StripTest, OneSnapshotIsOneLargeTile) {
  captures(1);
  const uint32_t* px = shown();
  EXPECT_TRUE(text_at(px, 640, 12, 8, "REWIND", 0xFFFFD24Du));
  EXPECT_TRUE(text_at(px, 640, 120, 8, "1 / 1   F1", 0xFFE8E8E8u));
  // The large tile covers columns 260 to 379 and rows 20 to 109, so it is 120 by 90. The 3-pixel
  // frame lies outside it, from (257, 17) on, and (380, 110) is its first pixel past the far
  // corner.
  EXPECT_EQ(px[19 * 640 + 259], 0xFFFFD24Du);      // frame, 3 pixels wide
  EXPECT_EQ(px[17 * 640 + 257], 0xFFFFD24Du);
  EXPECT_EQ(px[20 * 640 + 260], 0u);               // transparent capture (display off)
  EXPECT_EQ(px[109 * 640 + 379], 0u);              // last tile pixel
  EXPECT_EQ(px[110 * 640 + 380], 0xFFFFD24Du);
  EXPECT_EQ(px[60 * 640 + 450], 0xE0101218u);      // nothing else in the strip
  EXPECT_EQ(px[60 * 640 + 100], 0xE0101218u);
  EXPECT_TRUE(text_at(px, 640, 512, 159, "F8 MENU", 0xFFAAAAAAu));
  EXPECT_TRUE(text_at(px, 640, 240, 159, "CLOSE", 0xFFE2E5EBu));
}

TEST_F(StripTest, FiftySnapshotsWithTheNewestSelected) {
  captures(50);
  const uint32_t* px = shown();
  EXPECT_TRUE(text_at(px, 640, 120, 8, "50 / 50   F50", 0xFFE8E8E8u));
  // Tiles to the left every 106 pixels with a 1-pixel frame; none to the right.
  for (int k = 1; k <= 2; ++k) {
    // The left edges are 154 and 48, counted from the large tile at 260. A third step gives -58,
    // the tile that is cut off below.
    const int left = 260 - 106 * k;
    EXPECT_EQ(px[27 * 640 + left - 1], 0xFF3A3A3Au) << k;
    EXPECT_EQ(px[50 * 640 + left], 0u) << k;
  }
  EXPECT_EQ(px[60 * 640 + 500], 0xE0101218u);
  EXPECT_EQ(px[60 * 640 + 639], 0xE0101218u);
  // The tile starting at 260 - 3 * 106 = -58 is cut at column 0.
  EXPECT_EQ(px[50 * 640 + 0], 0u);
}

TEST_F(StripTest, NoImageWhileSlidOut) {
  captures(2);
  const uint32_t* px = nullptr;
  int w = 1, h = 1;
  // Snapshots exist but the strip was never opened, so the call must answer 0 and clear the sizes
  // preset to 1.
  EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w + h, 0);
  px = shown();
  EXPECT_TRUE(text_at(px, 640, 120, 8, "2 / 2   F2", 0xFFE8E8E8u));
  psx_rewind_move(-1);  // stale again; redrawn at the next request
  // No tick is needed after the move: asking for the image is enough to have it drawn again with
  // the new position.
  EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1);
  EXPECT_TRUE(text_at(px, 640, 120, 8, "1 / 2   F1", 0xFFE8E8E8u));
}
