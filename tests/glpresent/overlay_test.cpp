// What is drawn around and over the picture: the host's overlay images and
// debug marks, screenshots and bursts (read back with the replay tool's PNG
// reader), the pillarbox fills, the bezel, the background snapshot and the
// held frame.
#include <cstdlib>
#include <filesystem>

#include "gpu/tools/gpu_replay.h"
#include "tests/glpresent/present_fixture.h"
#include "tests/support/disc_builder.h"
// After the fixture, which brings the SDL adapter before the GL headers.
#include "render/gl/gl_frame_gen_internal.h"

namespace {

using gltest::FakeImage;
using gltest::PresentFixture;

FakeImage solid(int w, int h, uint32_t argb) {
  FakeImage i;
  i.px.assign(static_cast<size_t>(w) * static_cast<size_t>(h), argb);
  i.w = w;
  i.h = h;
  i.on = true;
  return i;
}

class OverlayFixture : public PresentFixture {
 protected:
  void TearDown() override {
    unsetenv("PSX_PILLARBOX_FILL");
    unsetenv("PSX_PRESENT_SHOT_BURST");
    unsetenv("PSX_PRESENT_SHOT_GENERATED");
    fg_state::s_fg_presenting = 0;
    PresentFixture::TearDown();
  }
  void fill_mode(const char* v) {
    setenv("PSX_PILLARBOX_FILL", v, 1);
    pillarbox_fill_mode_reread();
  }
  void burst(const char* v) {
    setenv("PSX_PRESENT_SHOT_BURST", v, 1);
    gl_swap_reread_env();
  }
  // VRAM columns 0..47 of the 320 x 240 picture in distinct reds.
  void striped_picture() {
    GpuBackend* b = gl_backend_get();
    b->fill_rect(0, 0, 320, 240, 0x03E0);
    for (int i = 0; i < 48; ++i) b->fill_rect(i, 0, 1, 240, static_cast<uint16_t>(i % 32));
  }
  static size_t count_files(const std::filesystem::path& dir) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
};

TEST_F(OverlayFixture, OverlayScaleAndPlaces) {
  use_window(640, 1080);
  start_gl(1);
  fake_.osd = solid(4, 4, 0xFFFF0000u);
  fake_.rewind = solid(640, 480, 0xFF00FF00u);
  fake_.slide = 0.5f;
  gl_renderer_present_blank();
  // Scale 2 at 1080 lines: the message at (16, 16), 8 x 8.
  EXPECT_EQ(rgb_at(16, 16), 0xFF0000u);
  EXPECT_EQ(rgb_at(23, 23), 0xFF0000u);
  EXPECT_EQ(rgb_at(24, 24), 0u);
  EXPECT_EQ(rgb_at(15, 15), 0u);
  // The rewind panel is drawn 1,080 lines tall; its top at 540.
  EXPECT_EQ(rgb_at(320, 539), 0u);
  EXPECT_EQ(rgb_at(320, 540), 0x00FF00u);
  EXPECT_EQ(rgb_at(320, 1079), 0x00FF00u);
}

TEST_F(OverlayFixture, EmptyOrNullImagesAreSkipped) {
  start_gl(1);
  fake_.osd = solid(4, 4, 0xFFFF0000u);
  fake_.osd.w = 0;
  fake_.volume = solid(4, 4, 0xFFFF0000u);
  fake_.volume.h = -3;
  fake_.game_menu.on = true;  // an image answer without pixels
  fake_.game_menu.w = 64;
  fake_.game_menu.h = 48;
  gl_renderer_present_blank();
  EXPECT_EQ(fake_.frames, 1);
  for (const auto& p : {std::pair<int, int>{8, 8}, {320, 240}, {620, 240}}) EXPECT_EQ(rgb_at(p.first, p.second), 0u);
}

TEST_F(OverlayFixture, OverlayScaleIsCappedAtEight) {
  use_window(200, 4320);
  start_gl(1);
  fake_.osd = solid(2, 2, 0xFF0000FFu);
  gl_renderer_present_blank();
  EXPECT_EQ(rgb_at(64, 64), 0x0000FFu);
  EXPECT_EQ(rgb_at(79, 79), 0x0000FFu);
  EXPECT_EQ(rgb_at(80, 80), 0u);
  EXPECT_EQ(rgb_at(63, 63), 0u);
}

TEST_F(OverlayFixture, DebugMarksSkipNegativeAndEndAtZero) {
  start_gl(1);
  fake_.dbgov = solid(1, 1, 0xFF000000u);
  fake_.marks = {{1, 100, 100, 20, 20}, {-1, 200, 200, 20, 20}, {1, 300, 300, 20, 20}, {0, 0, 0, 0, 0},
                 {1, 400, 400, 20, 20}};
  gl_renderer_present_blank();
  EXPECT_EQ(rgb_at(100, 100), 0xFFE040u);
  EXPECT_EQ(rgb_at(101, 119), 0xFFE040u);  // bottom edge, 2 thick
  EXPECT_EQ(rgb_at(110, 110), 0u);         // inside the frame
  EXPECT_EQ(rgb_at(200, 200), 0u);
  EXPECT_EQ(rgb_at(300, 300), 0xFFE040u);
  EXPECT_EQ(rgb_at(400, 400), 0u);
}

TEST_F(OverlayFixture, MenuCoversAndHintBlends) {
  start_gl(1);
  std::vector<uint32_t> px(320 * 240, 0xFF0000FFu);
  fake_.hint = solid(64, 48, 0x00FFFFFFu);  // fully transparent
  gl_renderer_present(px.data(), 320, 240, 0, 0, 0);
  EXPECT_EQ(rgb_at(320, 240), 0x0000FFu);
  fake_.game_menu = solid(64, 48, 0xFF102030u);
  gl_renderer_present(px.data(), 320, 240, 0, 0, 0);
  EXPECT_EQ(rgb_at(320, 240), 0x102030u);
  EXPECT_EQ(rgb_at(0, 0), 0x102030u);
}

TEST_F(OverlayFixture, ScreenshotIsTheWindowAsPng) {
  use_window(64, 48);
  start_gl(1);
  disc_builder::TempDir dir;
  fake_.osd = solid(4, 4, 0xFFFF8000u);
  const std::string path = (dir / "shot.png").string();
  fake_.shot_paths = {path};
  std::vector<uint32_t> px(32 * 24, 0xFF4080C0u);
  gl_renderer_present(px.data(), 32, 24, 0, 0, 0);
  ASSERT_EQ(fake_.shot_results, std::vector<int>{1});
  ReplayImage img;
  std::string err;
  ASSERT_TRUE(png_read_rgb(path, &img, &err)) << err;
  ASSERT_EQ(img.width, 64);
  ASSERT_EQ(img.height, 48);
  EXPECT_EQ(img.rgb[(8 * 64 + 8) * 3], 0xFF);      // the message at (8, 8)
  EXPECT_EQ(img.rgb[(8 * 64 + 8) * 3 + 1], 0x80);
  EXPECT_EQ(img.rgb[(23 * 64 + 40) * 3], 0x40);  // the picture, 4 lines tall at 22
  EXPECT_EQ(img.rgb[(23 * 64 + 40) * 3 + 2], 0xC0);
  EXPECT_EQ(img.rgb[(30 * 64 + 40) * 3 + 2], 0x00);
  EXPECT_EQ(count_files(dir.path()), 1u);  // no temporary left
  // A path that cannot be written reports failure.
  fake_.shot_paths = {(dir / "missing" / "shot.png").string()};
  gl_renderer_present_blank();
  EXPECT_EQ(fake_.shot_results.back(), 0);
}

TEST_F(OverlayFixture, BurstIsClampedTo240) {
  use_window(8, 6);
  start_gl(1);
  disc_builder::TempDir dir;
  fake_.read_frames = false;
  burst("500");
  fake_.shot_paths = {(dir / "b").string()};
  for (int i = 0; i < 239; ++i) gl_renderer_present_blank();
  EXPECT_TRUE(fake_.shot_results.empty());
  gl_renderer_present_blank();
  ASSERT_EQ(fake_.shot_results, std::vector<int>{1});
  EXPECT_EQ(count_files(dir.path()), 240u);
  ReplayImage img;
  std::string err;
  EXPECT_TRUE(png_read_rgb((dir / "b_239_r_f0.png").string(), &img, &err)) << err;
  EXPECT_EQ(img.width, 8);
}

TEST_F(OverlayFixture, BurstEndsEarlyOnResize) {
  use_window(8, 6);
  start_gl(1);
  disc_builder::TempDir dir;
  burst("10");
  fake_.shot_paths = {(dir / "b").string()};
  for (int i = 0; i < 3; ++i) gl_renderer_present_blank();
  EXPECT_TRUE(fake_.shot_results.empty());
  switch_window(10, 6);
  gl_renderer_present_blank();
  ASSERT_EQ(fake_.shot_results, std::vector<int>{1});
  EXPECT_EQ(count_files(dir.path()), 3u);
}

// Frames that frame generation presents are marked 'g' in a burst, the
// others 'r', each with the frame-generation flip count of its frame.
TEST_F(OverlayFixture, BurstNamesGeneratedFramesAndFlipCounts) {
  use_window(8, 6);
  start_gl(1);
  disc_builder::TempDir dir;
  fake_.read_frames = false;
  burst("3");
  fake_.shot_paths = {(dir / "b").string()};
  const uint64_t flips = fg_state::s_fg_flips;
  const struct {
    int presenting;
    uint64_t flips;
  } frames[] = {{0, flips + 4}, {1, flips + 4}, {1, flips + 5}};
  for (const auto& f : frames) {
    fg_state::s_fg_presenting = f.presenting;
    fg_state::s_fg_flips = f.flips;
    gl_renderer_present_blank();
  }
  fg_state::s_fg_presenting = 0;
  ASSERT_EQ(fake_.shot_results, std::vector<int>{1});
  EXPECT_EQ(count_files(dir.path()), 3u);
  char name[64];
  for (int i = 0; i < 3; ++i) {
    std::snprintf(name, sizeof name, "b_%02d_%c_f%llu.png", i, frames[i].presenting != 0 ? 'g' : 'r',
                  static_cast<unsigned long long>(frames[i].flips));
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  }
}

// Restricted to generated frames, a single shot waits for a frame that frame
// generation presents.
TEST_F(OverlayFixture, GeneratedOnlyShotWaitsForAGeneratedFrame) {
  use_window(8, 6);
  start_gl(1);
  disc_builder::TempDir dir;
  setenv("PSX_PRESENT_SHOT_GENERATED", "1", 1);
  gl_swap_reread_env();
  fake_.shot_paths = {(dir / "gen.png").string()};
  gl_renderer_present_blank();
  EXPECT_TRUE(fake_.shot_results.empty());
  EXPECT_EQ(fake_.shot_paths.size(), 1u);
  fg_state::s_fg_presenting = 1;
  gl_renderer_present_blank();
  fg_state::s_fg_presenting = 0;
  ASSERT_EQ(fake_.shot_results, std::vector<int>{1});
  EXPECT_TRUE(std::filesystem::exists(dir / "gen.png"));
}

TEST_F(OverlayFixture, NonNumericBurstTakesSingleShots) {
  use_window(8, 6);
  start_gl(1);
  disc_builder::TempDir dir;
  burst("lots");
  fake_.shot_paths = {(dir / "one.png").string()};
  gl_renderer_present_blank();
  ASSERT_EQ(fake_.shot_results, std::vector<int>{1});
  EXPECT_TRUE(std::filesystem::exists(dir / "one.png"));
}

TEST_F(OverlayFixture, FillModeIsReadExactly) {
  const struct {
    const char* v;
    int mode;
  } cases[] = {{"mirror", 1}, {"flat", 2}, {"tile", 3}, {"bg", 4}, {"bgx", 0}, {"bg ", 0}, {"", 0}, {"Mirror", 0}};
  for (const auto& c : cases) {
    fill_mode(c.v);
    EXPECT_EQ(pillarbox_fill_mode(), c.mode) << c.v;
  }
  unsetenv("PSX_PILLARBOX_FILL");
  pillarbox_fill_mode_reread();
  EXPECT_EQ(pillarbox_fill_mode(), 0);
}

// 1920 x 1080 with a 1440-wide 4:3 box and a 320-pixel picture: tile strips
// of 10 source pixels drawn 45 wide, the sixth reaching x = -30.
TEST_F(OverlayFixture, TileStripsReachPastTheEdge) {
  use_window(1920, 1080);
  start_gl(1);
  fill_mode("tile");
  striped_picture();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  const uint32_t t0 = rgb_at(240, 500);  // picture column 0
  EXPECT_EQ(rgb_at(15, 500), t0);        // a strip starts at 15
  EXPECT_EQ(rgb_at(195, 500), t0);
  EXPECT_EQ(rgb_at(0, 500), rgb_at(266, 500));  // x 0 is 30 into the strip at -30: texel 6
  EXPECT_NE(rgb_at(0, 500), t0);
  // The right bar repeats the picture's last ten columns.
  EXPECT_EQ(rgb_at(1680, 500), rgb_at(1680 - 45, 500));
}

TEST_F(OverlayFixture, MirrorStripContinuesThePictureEdge) {
  use_window(1920, 1080);
  start_gl(1);
  fill_mode("mirror");
  striped_picture();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  EXPECT_EQ(rgb_at(239, 500), rgb_at(240, 500));
  EXPECT_EQ(rgb_at(235, 500), rgb_at(244, 500));
  // No fill for a picture narrower than 32 pixels.
  fake_.vsync = 1;
  gl_renderer_present_vram(0, 0, 24, 240, 0, 1);
  EXPECT_EQ(rgb_at(100, 500), 0u);
}

TEST_F(OverlayFixture, FlatFillAveragesTheEdge) {
  use_window(1920, 1080);
  start_gl(1);
  fill_mode("flat");
  GpuBackend* b = gl_backend_get();
  b->fill_rect(0, 0, 320, 240, 0x001F);  // red
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  uint8_t c[3];
  pixel(100, 540, c);
  EXPECT_GT(c[0], 200);
  EXPECT_LT(c[1], 20);
  pixel(1800, 540, c);
  EXPECT_GT(c[0], 200);
}

TEST_F(OverlayFixture, BackgroundSnapshotShowsForFourPresents) {
  use_window(1920, 1080);
  start_gl(1);
  fill_mode("bg");
  EXPECT_EQ(gl_renderer_pillarbox_bg_mode(), 1);
  GpuBackend* b = gl_backend_get();
  b->fill_rect(0, 0, 320, 240, 0x03E0);  // green
  gl_renderer_bg_snapshot(0, 0, 320, 240);
  EXPECT_EQ(gl_renderer_bg_rect_fresh(), 1);
  fake_.vsync = 1;  // every present draws
  for (int i = 0; i < 4; ++i) {
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(rgb_at(100, 540) & 0x00FF00u, 0x00F800u) << i;
  }
  EXPECT_EQ(gl_renderer_bg_rect_fresh(), 0);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  EXPECT_EQ(rgb_at(100, 540), 0u);
  // An uploaded picture with the same key only refreshes the age.
  std::vector<uint32_t> px(320 * 240, 0xFF0000FFu);
  gl_renderer_bg_from_rgba(px.data(), 320, 240, 77);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  EXPECT_NE(rgb_at(100, 540), 0u);
}

// A snapshot taken from the colour surface after an uploaded background of
// the same size replaces the upload: the texture the upload made without a
// framebuffer is attached when the snapshot makes one.
TEST_F(OverlayFixture, SnapshotAfterAnUploadOfTheSameSizeIsShown) {
  use_window(1920, 1080);
  start_gl(1);
  fill_mode("bg");
  std::vector<uint32_t> red(320 * 240, 0xFF0000FFu);  // bytes R, G, B, A
  gl_renderer_bg_from_rgba(red.data(), 320, 240, 5);
  fake_.vsync = 1;  // every present draws
  gl_backend_get()->fill_rect(0, 0, 320, 240, 0x03E0);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  EXPECT_EQ(rgb_at(100, 540), 0xFF0000u);
  gl_backend_get()->fill_rect(0, 0, 320, 240, 0x7C00);
  gl_renderer_bg_snapshot(0, 0, 320, 240);
  EXPECT_EQ(gl_renderer_bg_rect_fresh(), 1);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  EXPECT_EQ(rgb_at(100, 540), 0x0000F8u);
  EXPECT_EQ(rgb_at(1800, 540), 0x0000F8u);
}

TEST_F(OverlayFixture, BezelFillsTheBars) {
  use_window(1920, 1080);
  start_gl(1);
  EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);
  EXPECT_EQ(gl_renderer_has_bezel(), 0);
  std::vector<uint8_t> rgba(4 * 4 * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 0x30;
    rgba[i + 1] = 0x60;
    rgba[i + 2] = 0x90;
    rgba[i + 3] = 0xFF;
  }
  ASSERT_EQ(gl_renderer_set_bezel(rgba.data(), 4, 4), 1);
  EXPECT_EQ(gl_renderer_has_bezel(), 1);
  gl_backend_get()->fill_rect(0, 0, 320, 240, 0x7FFF);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  EXPECT_EQ(rgb_at(100, 540), 0x306090u);
  EXPECT_EQ(rgb_at(960, 540), 0xF8F8F8u);
  EXPECT_EQ(gl_renderer_set_bezel(nullptr, 4, 4), 1);
  EXPECT_EQ(gl_renderer_has_bezel(), 0);
}

TEST_F(OverlayFixture, HeldWindowCopyKeepsItsAspect) {
  use_window(1280, 720);
  start_gl(1);
  EXPECT_EQ(gl_renderer_present_hold_last(), 0);  // nothing held yet
  gl_backend_get()->fill_rect(0, 0, 320, 240, 0x7FFF);
  gl_renderer_set_display_aspect(16, 9);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  switch_window(1024, 768);
  ASSERT_EQ(gl_renderer_present_hold_last(), 1);
  EXPECT_EQ(rgb_at(512, 95), 0u);
  EXPECT_EQ(rgb_at(512, 96), 0xF8F8F8u);
  EXPECT_EQ(rgb_at(512, 671), 0xF8F8F8u);
  EXPECT_EQ(rgb_at(512, 672), 0u);
  gl_renderer_invalidate_present();
  EXPECT_EQ(gl_renderer_present_hold_last(), 0);
}

}  // namespace
