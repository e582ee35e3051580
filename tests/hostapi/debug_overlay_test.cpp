// The debug overlay: hit tests, selection and stepping through stacked
// objects, marks and their file, panel wrapping, and the stats panel's
// system figures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/debug_overlay.h"
#include "tests/support/disc_builder.h"
#include "tests/support/run_report.h"

namespace fs = std::filesystem;

namespace {

// Runs each test in a temporary directory with the inspector already switched on. The marks file
// is written under a relative name, so the working directory has to be the temporary one; it
// belongs to the whole process, which is why TearDown puts the old one back.
class DebugOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    dbgov_reset();
    dbgov_set_system_root(dir_.path().c_str());
    psx_dbgov_toggle_inspect();
    // The picture fills a 320 x 240 window one to one.
    psx_dbgov_set_present_geometry(0, 0, 320, 240, 0, 0, 320, 240, 320, 240);
  }
  void TearDown() override {
    dbgov_reset();
    dbgov_set_system_root("");
    fs::current_path(old_cwd_);
  }
  // Notes a draw given by two corners. The clut column is left to the caller, so stacked sprites
  // with equal rectangles can still be told apart in the panel text.
  static void sprite(int x0, int y0, int x1, int y1, int clut = 0) {
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1}, uv[4] = {0, 0, 15, 15};
    psx_dbgov_note_draw(xs, ys, 2, uv, clut, 480, 0x85, 0, 0);
  }
  // The uv list alternates u and v: 1, 2, 3, 4 comes out in the panel as u 1..3 and v 2..4. The
  // last argument is 1 here and 0 for sprites, and the triangles are the ones expected to read
  // semi-transparent.
  static void triangle(int x0, int y0, int x1, int y1, int x2, int y2) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, uv[4] = {1, 2, 3, 4};
    psx_dbgov_note_draw(xs, ys, 3, uv, 16, 481, 0x1A, 0, 1);
  }
  static std::string panel() {
    char buf[4096];
    psx_dbgov_panel_text(buf, sizeof buf);
    return buf;
  }
  // Ends a frame with the pointer on a guest pixel.
  static std::string at(int gx, int gy) {
    // The pointer is placed first so that the frame end selects with the new position. Tests call
    // this repeatedly without drawing again, so they rely on a frame end without new draws keeping
    // the previous objects.
    psx_dbgov_point_guest(gx, gy);
    psx_dbgov_frame_end();
    return panel();
  }
  disc_builder::TempDir dir_;
  fs::path old_cwd_;
};

TEST_F(DebugOverlay, TriangleEdgesSelectSpriteRightAndBottomEdgesDoNot) {
  triangle(10, 10, 50, 10, 10, 50);  // clockwise on screen
  sprite(100, 100, 120, 110);
  psx_dbgov_frame_end();
  EXPECT_NE(at(30, 10).find("Triangle at 10,10 size 40x40  semi-transparent\npage 640,256 4-bit  clut 16,481\n"
                            "uv 1..3, 2..4"),
            std::string::npos)
      << panel();
  // The slanted edge runs from 50,10 to 10,50, where x + y = 60. The point 30,30 lies on it and
  // still hits; 31,31 adds up to 62 and misses.
  EXPECT_NE(at(30, 30).find("Triangle at"), std::string::npos) << "on the hypotenuse";
  EXPECT_NE(at(31, 31).find("no textured object under the mouse"), std::string::npos);
  EXPECT_NE(at(100, 100).find("Sprite at 100,100 size 20x10\npage 320,0 8-bit  clut 0,480"), std::string::npos);
  // The sprite covers x 100..119 and y 100..109, so this is its last pixel.
  EXPECT_NE(at(119, 109).find("Sprite at"), std::string::npos);
  EXPECT_NE(at(120, 105).find("no textured object"), std::string::npos) << "the right edge is outside";
  EXPECT_NE(at(110, 110).find("no textured object"), std::string::npos) << "the bottom edge is outside";
  EXPECT_NE(at(110, 105).find("Inspector at 110,105, 2 draws (click to freeze, F5 = freeze picture)"),
            std::string::npos);
  // A pointer outside the viewport.
  psx_dbgov_mouse_motion(400, 10);
  psx_dbgov_frame_end();
  EXPECT_NE(panel().find("Inspector: pointer outside the picture"), std::string::npos);
}

TEST_F(DebugOverlay, StepMinusOneOnAFrozenPictureChoosesTheBottomOfThree) {
  sprite(0, 0, 50, 50, 1);
  sprite(0, 0, 50, 50, 2);
  sprite(0, 0, 50, 50, 3);
  psx_dbgov_frame_end();
  EXPECT_NE(at(5, 5).find("clut 3,480"), std::string::npos) << "the topmost first";
  psx_dbgov_toggle_pause();
  EXPECT_EQ(psx_dbgov_paused(), 1);
  // Object 1 is the last one drawn, so a step back from it wraps to object 3, the first drawn,
  // which has clut 1. While the picture is frozen there is no frame end, and the paused tick
  // brings the panel up to date instead.
  psx_dbgov_cycle(-1);
  psx_dbgov_paused_tick();
  EXPECT_NE(panel().find("FROZEN at 5,5: object 3 of 3 here (wheel/Tab), click = mark"), std::string::npos) << panel();
  EXPECT_NE(panel().find("clut 1,480"), std::string::npos);
  psx_dbgov_cycle(-1);
  psx_dbgov_paused_tick();
  EXPECT_NE(panel().find("object 2 of 3"), std::string::npos);
  // Switching the inspector off and on clears both freezes.
  psx_dbgov_toggle_inspect();
  psx_dbgov_toggle_inspect();
  EXPECT_EQ(psx_dbgov_paused(), 0);
  EXPECT_EQ(psx_dbgov_wants_draws(), 1) << "the selection is not frozen";
}

TEST_F(DebugOverlay, MarksToggleAndAreWrittenToTheMarksFile) {
  sprite(0, 0, 16, 16);
  triangle(100, 100, 140, 100, 100, 140);
  psx_dbgov_frame_end();
  at(5, 5);
  psx_dbgov_toggle_pause();
  psx_dbgov_paused_tick();
  psx_dbgov_mouse_click();
  psx_dbgov_point_guest(110, 110);
  // Brings the selection to the new pointer position before the click, which acts on the selected
  // object.
  psx_dbgov_paused_tick();
  psx_dbgov_mouse_click();
  psx_dbgov_paused_tick();
  const std::string header = "# objects marked in the F4 inspector (F5 = frozen picture, click = mark)\n";
  EXPECT_EQ(run_report::read_text(dir_ / "texture_marks.txt"),
            header +
                "\n[1] Sprite at 0,0 size 16x16\npage 320,0 8-bit  clut 0,480\nuv 0..15, 0..15\n"
                "(asking the texture pack...)\n"
                "\n[2] Triangle at 100,100 size 40x40  semi-transparent\npage 640,256 4-bit  clut 16,481\n"
                "uv 1..3, 2..4\n(asking the texture pack...)\n");
  EXPECT_NE(panel().find("2 marked, saved to texture_marks.txt"), std::string::npos) << panel();
  int x = 0, y = 0, w = 0, h = 0;
  EXPECT_EQ(psx_dbgov_mark_rect(0, &x, &y, &w, &h), 1);
  // One sum covers the whole rectangle: 0 + 0 + 16 + 16.
  EXPECT_EQ(x + y + w + h, 32);
  // Two marks have the indices 0 and 1, so 2 is past the end and returns 0.
  EXPECT_EQ(psx_dbgov_mark_rect(2, &x, &y, &w, &h), 0);
  // The service answers the last question (the triangle's); marks of that
  // texture without an answer take it, the sprite's mark keeps waiting.
  psx_dbgov_service();
  const std::string answered = run_report::read_text(dir_ / "texture_marks.txt");
  EXPECT_EQ(answered.find("uv 1..3, 2..4\n(asking the texture pack...)"), std::string::npos) << answered;
  EXPECT_NE(answered.find("uv 0..15, 0..15\n(asking the texture pack...)"), std::string::npos) << answered;
  // A second click on the same object removes its mark.
  psx_dbgov_mouse_click();
  EXPECT_EQ(run_report::read_text(dir_ / "texture_marks.txt").find("[2]"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "texture_marks.txt.tmp"));
}

TEST_F(DebugOverlay, The65thMarkIsRefusedAndALinkIsReplacedNotFollowed) {
  // Sprites 4 pixels wide stand side by side, the last from 256 to 260 and so still inside the 320
  // pixel picture. Pointing at i * 4 + 1 lands in sprite i alone, which gives each click a
  // different object.
  for (int i = 0; i < 65; ++i) sprite(i * 4, 0, i * 4 + 4, 4);
  psx_dbgov_frame_end();
  psx_dbgov_toggle_pause();
  for (int i = 0; i < 65; ++i) {
    psx_dbgov_point_guest(i * 4 + 1, 1);
    psx_dbgov_paused_tick();
    psx_dbgov_mouse_click();
  }
  const std::string text = run_report::read_text(dir_ / "texture_marks.txt");
  // Entries are numbered from 1, so entry 64 is sprite 63 at 63 * 4 = 252.
  EXPECT_NE(text.find("[64] Sprite at 252,0"), std::string::npos);
  EXPECT_EQ(text.find("[65]"), std::string::npos);
  // The file name as a link to another file: the link is replaced.
  disc_builder::write_text(dir_ / "elsewhere.txt", "keep\n");
  // create_symlink fails on a name that already exists, so the real file has to go first.
  fs::remove(dir_ / "texture_marks.txt");
  fs::create_symlink(dir_ / "elsewhere.txt", dir_ / "texture_marks.txt");
  psx_dbgov_point_guest(63 * 4 + 1, 1);
  psx_dbgov_paused_tick();
  psx_dbgov_mouse_click();  // removes the last mark (64), rewriting the file
  EXPECT_EQ(run_report::read_text(dir_ / "elsewhere.txt"), "keep\n");
  EXPECT_FALSE(fs::is_symlink(dir_ / "texture_marks.txt"));
}

TEST_F(DebugOverlay, PanelLinesWrapAtEightyWithIndentedContinuations) {
  dbgov_panel_clear();
  dbgov_panel_add(std::string(170, 'a').c_str());
  const std::string text = panel();
  // The two spaces of indent count towards the 80: 170 characters split into 80, 78 and 12.
  EXPECT_EQ(text, std::string(80, 'a') + "\n  " + std::string(78, 'a') + "\n  " + std::string(12, 'a'));
  dbgov_panel_clear();
  dbgov_panel_add("one\ntwo");
  dbgov_panel_add("");
  // Lines are joined by newlines with none after the last, so the final newline here comes from
  // the empty third line.
  EXPECT_EQ(panel(), "one\ntwo\n");
  dbgov_panel_clear();
  for (int i = 0; i < 40; ++i) dbgov_panel_add("x");
  // Thirty lines of one character and the 29 newlines between them make 59.
  EXPECT_EQ(panel().size(), 30u * 2 - 1) << "at most 30 lines";
}

TEST_F(DebugOverlay, SystemFiguresReadNotAvailableWithoutTheirFiles) {
  char gpu[32];
  dbgov_gpu_busy_text(gpu, sizeof gpu);
  EXPECT_STREQ(gpu, "n/a");
  EXPECT_EQ(dbgov_resident_mb(), -1);
  fs::create_directories(dir_ / "proc" / "self");
  disc_builder::write_text(dir_ / "proc" / "self" / "statm", "100000 51200 300 1 0 2000 0\n");
  // The second statm field is the resident size in pages: 51200 pages of 4 KiB are 200 MB.
  EXPECT_EQ(dbgov_resident_mb(), 200);
  fs::create_directories(dir_ / "sys" / "class" / "drm" / "card2" / "device");
  disc_builder::write_text(dir_ / "sys" / "class" / "drm" / "card2" / "device" / "gpu_busy_percent", "37\n");
  // Setting the root again lets the GPU file be found after the earlier lookup came back empty.
  // The resident size above needed no such step.
  dbgov_set_system_root(dir_.path().c_str());
  dbgov_gpu_busy_text(gpu, sizeof gpu);
  EXPECT_STREQ(gpu, "37%");
}

TEST_F(DebugOverlay, ImageAndDrawsNear) {
  sprite(10, 10, 20, 20);
  psx_dbgov_frame_end();
  at(12, 12);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(psx_dbgov_overlay_image(&px, &w, &h), 1);
  // Ten pixels for each of five lines, the headline and the sprite's four, plus 8.
  EXPECT_EQ(h, 10 * 5 + 8);
  EXPECT_EQ(px[0], 0xFF101418u);
  char near[256];
  // The point 8,8 lies outside the sprite, hence "in 0", but close enough for it to be listed.
  EXPECT_GT(psx_dbgov_draws_near(8, 8, near, sizeof near), 0);
  EXPECT_STREQ(near, "#0 n2 bbox 10,10-20,20 in 0 tp 0085\n");
  // The reply has 36 characters and would fit in 96 bytes; a buffer this small is still refused
  // with 0.
  EXPECT_EQ(psx_dbgov_draws_near(8, 8, near, 96), 0);
  psx_dbgov_toggle_inspect();
  psx_dbgov_frame_end();
  EXPECT_EQ(psx_dbgov_overlay_image(&px, &w, &h), 0);
  EXPECT_EQ(psx_dbgov_wants_draws(), 0);
}

}  // namespace
