// Disc art from kit discs: every list of Art, the release whose art is
// loaded, the German font, each failure's line, the logo and its shadow.
#include <gtest/gtest.h>

#include "launcher/kr_launcher.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"

namespace {

using disc_builder::TempDir;
using disc_builder::TreeFile;
using kr::Bytes;
using launcher_kit::Format;
namespace fs = std::filesystem;

// Builds an ISO tree from the files, stores it in the wanted format and returns the path to open.
// A second call with the same directory and stem replaces the image, which the failure cases rely
// on.
fs::path put_disc(const fs::path& dir, const std::string& stem, const std::vector<TreeFile>& files,
                  Format f = Format::Iso) {
  fs::create_directories(dir);
  disc_builder::TreeSpec spec;
  spec.files = files;
  return launcher_kit::write_image(dir, stem, disc_builder::build_tree_iso(spec), f);
}

// An app whose home is a temporary directory of its own. The directory is declared first, so it is
// created before the app and destroyed after it.
struct Home {
  TempDir dir;
  kr::App app;
  Home() { app.home = dir.path(); }
  // Only registers the image with the app under its release id. A test makes it the current disc
  // with use_release afterwards.
  fs::path add(const std::string& id, const std::vector<TreeFile>& files, Format f = Format::Iso) {
    const fs::path p = put_disc(dir / "discs", id, files, f);
    kr::remember_disc(app, p, id);
    return p;
  }
};

// Frames are numbered from 1 here, so frame 1 is entries[0]. The picture is computed from the
// kit's sprite description, not read back through the loader under test.
kr::Image expected(const std::string& file, int frame, const std::string& release = "SCES-04471") {
  const launcher_kit::SpriteSpec s = launcher_kit::sprites_of(file, release);
  return launcher_kit::expected_frame(*s.entries[size_t(frame - 1)], s.palettes);
}

// The offsets count too: two pictures with equal pixels but another ox or oy are different.
bool same(const kr::Image& a, const kr::Image& b) {
  return a.w == b.w && a.h == b.h && a.ox == b.ox && a.oy == b.oy && a.rgba == b.rgba;
}

class ArtFormats : public ::testing::TestWithParam<Format> {};

TEST_P(ArtFormats, LoadsEveryListFromTheKitDisc) {
  for (const kr::Release& rel : kr::kReleases) {
    SCOPED_TRACE(rel.id);
    // A fresh home for each release keeps the other discs out of reach; a German disc left from
    // another round could lend its font.
    Home h;
    h.add(rel.id, launcher_kit::release_files(rel.id), GetParam());
    kr::use_release(h.app, rel.id);
    ASSERT_FALSE(h.app.disc.empty());
    ASSERT_TRUE(h.app.load_disc_art());
    const kr::Art& a = h.app.art;
    EXPECT_EQ(h.app.art_lang, rel.lang);
    const std::pair<const char*, std::pair<int, int>> sizes[] = {
        {"menu", {320, 240}}, {"room", {160, 120}}, {"beams", {128, 96}},
        {"plaster", {96, 64}}, {"plaster2", {96, 64}}, {"sky", {320, 32}},
    };
    EXPECT_EQ(a.images.size(), 6u);
    for (const auto& [name, wh] : sizes) {
      EXPECT_EQ(a.images.at(name).w, wh.first) << name;
      EXPECT_EQ(a.images.at(name).h, wh.second) << name;
    }
    ASSERT_EQ(a.frescoes.size(), 11u);
    for (const auto& [k, img] : a.frescoes) EXPECT_EQ(img.w, 64) << k;
    ASSERT_EQ(a.menu_pictures.size(), 4u);
    // The menu pictures are frames 2 to 5 of the file, hence i + 2.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(same(a.menu_pictures[size_t(i)], expected("SD4/S4.1", i + 2, rel.id))) << i;
    EXPECT_EQ(a.figure1_ids, (std::vector<int>{1, 3, 4, 6}));
    EXPECT_EQ(a.figure2_ids, (std::vector<int>{1, 3, 4, 6}));
    EXPECT_EQ(a.figure3_ids, (std::vector<int>{1, 3, 4, 6}));
    ASSERT_EQ(a.figure1_frames.size(), 4u);
    // The frames run parallel to the id list, so position 1 holds id 3, and position 3 below holds
    // id 6.
    EXPECT_TRUE(same(a.figure1_frames[1], expected("SD4/S4.5", 3, rel.id)));
    EXPECT_TRUE(same(a.figure3_frames[3], expected("SD4/S4.15", 6, rel.id)));
    ASSERT_EQ(a.level_figure.size(), 24u);
    // The list starts at frame 2 and ends at frame 25, which makes 24 pictures; frame 1 is not
    // among them.
    EXPECT_TRUE(same(a.level_figure.front(), expected("SD4/S4.3", 2, rel.id)));
    EXPECT_TRUE(same(a.level_figure.back(), expected("SD4/S4.3", 25, rel.id)));
    EXPECT_EQ(a.captions.size(), 4u);
    // Captions are cropped to their visible pixels. The ox and width checks further down make sure
    // that the crop really removed something, as otherwise this comparison would prove little.
    EXPECT_TRUE(same(a.captions.at("load"), expected("SD4/S4.16", 1, rel.id).crop_alpha()));
    EXPECT_TRUE(same(a.captions.at("empty"), expected("SD4/S4.16", 31, rel.id).crop_alpha()));
    EXPECT_TRUE(same(a.captions.at("load_help"), expected("SD4/S4.16", 35, rel.id).crop_alpha()));
    EXPECT_TRUE(same(a.captions.at("back_help"), expected("SD4/S4.2", 1, rel.id).crop_alpha()));
    EXPECT_EQ(a.captions.at("load").ox, 0);
    EXPECT_LT(a.captions.at("load").w, expected("SD4/S4.16", 1, rel.id).w);
    ASSERT_EQ(a.level_titles.size(), 10u);
    // The keys are level numbers as text, and both checked titles fit frame = level + 14: 5 gives
    // 19 and 11 gives 25.
    EXPECT_TRUE(same(a.level_titles.at("5"), expected("SD4/S4.16", 19, rel.id).crop_alpha()));
    EXPECT_TRUE(same(a.level_titles.at("11"), expected("SD4/S4.16", 25, rel.id).crop_alpha()));
    EXPECT_FALSE(a.level_titles.count("4"));
    EXPECT_EQ(a.logo_x, launcher_kit::kLogoX);
    EXPECT_EQ(a.logo_y, launcher_kit::kLogoY);
    EXPECT_EQ(a.logo.w, launcher_kit::kLogoW);
    EXPECT_EQ(a.logo.h, launcher_kit::kLogoH);
    // The shadow reaches four pixels beyond the logo on either side, hence the 8.
    EXPECT_EQ(a.shadow.w, launcher_kit::kLogoW + 8);
    ASSERT_EQ(a.splash_a.size(), 8u);
    ASSERT_EQ(a.splash_b.size(), 8u);
    EXPECT_TRUE(same(a.splash_a[0], expected("SD1/S1.48", 6, rel.id)));
    EXPECT_TRUE(same(a.splash_b[7], expected("SD1/S1.48", 61, rel.id)));
    EXPECT_TRUE(a.hd_frames.empty());
    // With one disc in the home, the font has to come from that disc's own strip, so it is built
    // again here for comparison.
    kr::Font own;
    ASSERT_TRUE(kr::build_font(launcher_kit::hud_strip(rel.id), own, nullptr, rel.id));
    EXPECT_EQ(a.font.cells, own.cells);
  }
}

// The generator turns the format into the test's suffix; gtest accepts only letters, digits and
// underscores in it.
INSTANTIATE_TEST_SUITE_P(Launcher, ArtFormats, ::testing::Values(Format::Iso, Format::BinCue, Format::Chd),
                         [](const auto& info) { return launcher_kit::format_name(info.param); });

TEST(LauncherArt, TakesTheFirstReleaseWithADiscWhenNoneIsCurrent) {
  Home h;
  h.add("SCES-04472", launcher_kit::release_files("SCES-04472"));
  // No disc is known for this release, so the current disc stays empty and load_disc_art has to
  // search the remembered ones.
  kr::use_release(h.app, "SCES-04471");
  EXPECT_TRUE(h.app.disc.empty());
  ASSERT_TRUE(h.app.load_disc_art());
  // art_lang names the release the art came from, which may differ from the release in use.
  EXPECT_EQ(h.app.art_lang, "fr");
  EXPECT_EQ(h.app.release, "SCES-04471");  // the context is not changed
  EXPECT_TRUE(h.app.disc.empty());
  // No disc at all: false, no line.
  Home none;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(none.app.load_disc_art());
  // Having no disc is a normal state and stays silent, unlike a disc that fails to load.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(LauncherArt, GermanDiscLendsItsFont) {
  Home h;
  h.add("SCES-04472", launcher_kit::release_files("SCES-04472"));
  // The other letter height makes the German cells differ from the French ones, so comparing the
  // cells shows whose font was loaded.
  const fs::path de = h.add("SCES-04473", launcher_kit::release_files("SCES-04473", {.letter_h = 14}));
  kr::use_release(h.app, "SCES-04472");
  ASSERT_TRUE(h.app.load_disc_art());
  kr::Font german;
  ASSERT_TRUE(kr::build_font(launcher_kit::hud_strip("SCES-04473", 14), german, nullptr, "SCES-04473"));
  EXPECT_EQ(h.app.art.font.cells, german.cells);
  EXPECT_EQ(h.app.art.font.line_h, 23);
  EXPECT_EQ(h.app.art_lang, "fr");
  // Without the German image the French font stays and the load succeeds.
  fs::remove(de);
  // The app still remembers the deleted image, so a remembered path that no longer exists must
  // count as no lender, not as an error. This second load also has to replace the German font left
  // by the first.
  ASSERT_TRUE(h.app.load_disc_art());
  kr::Font french;
  ASSERT_TRUE(kr::build_font(launcher_kit::hud_strip("SCES-04472"), french, nullptr, "SCES-04472"));
  EXPECT_EQ(h.app.art.font.cells, french.cells);
}

TEST(LauncherArt, TableAddressOfTheRelease) {
  TempDir dir;
  // The English engine holds its table at 0x8006AB4F only.
  const fs::path en = put_disc(dir.path(), "en", launcher_kit::release_files("SCES-04471"));
  kr::Ctx ctx;
  ctx.home = dir.path();
  kr::Disc d;
  ASSERT_TRUE(d.open(en));
  kr::Art art;
  std::string err;
  // load_art takes the release id from the caller, so a disc can be paired with an id that is not
  // its own, as the cases below do.
  ASSERT_TRUE(kr::load_art(d, ctx, "SCES-04471", art, &err)) << err;
  EXPECT_EQ(art.menu_pictures.size(), 4u);
  // An id outside the table decodes with the German row's address (and
  // the German strip's rows).
  const fs::path de = put_disc(dir.path(), "de", launcher_kit::release_files("SCES-04473"));
  kr::Disc d2;
  ASSERT_TRUE(d2.open(de));
  kr::Art other;
  ASSERT_TRUE(kr::load_art(d2, ctx, "SCES-00000", other, &err)) << err;
  EXPECT_EQ(other.menu_pictures.size(), 4u);
  const fs::path moved =
      put_disc(dir.path(), "moved", launcher_kit::release_files("SCES-04473", {.table_at = 0x8006AB4F}));
  kr::Disc d3;
  ASSERT_TRUE(d3.open(moved));
  kr::Art third;
  ASSERT_TRUE(kr::load_art(d3, ctx, "SCES-00000", third, &err)) << err;
  // The same unknown id on a German disc whose table sits at the English address: the load still
  // succeeds, but pictures are lost. That proves the case before it really used the German row's
  // address.
  EXPECT_LT(third.menu_pictures.size(), 4u);
}

// One damaged disc: omit leaves out kit files, extra adds files, and err is the text expected
// after the path. To replace a file, its path must be in both lists, as otherwise the tree would
// get it twice.
struct Failure {
  const char* what;
  std::vector<std::string> omit;
  std::vector<TreeFile> extra;
  const char* err;
};

TEST(LauncherArt, FailuresPrintOneLineAndKeepTheOldArt) {
  const Bytes junk = {'n', 'o', 'p', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Failure cases[] = {
      {"TI/T02.0 missing", {"TI/T02.0"}, {}, "this is not the Korvalen disc"},
      {"TI/TPS.0 holds one picture", {"TI/TPS.0"},
       {{"TI/TPS.0", launcher_kit::fullscreen_file({launcher_kit::plain_picture(8, 8, 1)})}},
       "this is not the Korvalen disc"},
      {"TI/TME.0 empty", {"TI/TME.0"}, {{"TI/TME.0", {}}}, "this is not the Korvalen disc"},
      {"the engine missing", {"EX/ENGINE1."}, {}, "this is not the Korvalen disc"},
      {"a sprite file missing", {"SD4/S4.8"}, {}, ""},
      {"a sprite file that is none", {"SD4/S4.3"}, {{"SD4/S4.3", junk}}, "not a sprite file"},
      {"the strip missing", {"STP/STP1."}, {}, ""},
      {"the strip too short", {"STP/STP1."}, {{"STP/STP1.", Bytes(100, 0)}}, "HUD strip too short"},
  };
  Home h;
  h.add("SCES-04474", launcher_kit::release_files("SCES-04474"));
  kr::use_release(h.app, "SCES-04474");
  ASSERT_TRUE(h.app.load_disc_art());
  // The good load comes first so that there is art to keep. Each failing load must leave this logo
  // and the language "it" untouched.
  const int logo_w = h.app.art.logo.w;
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TreeFile> files = launcher_kit::release_files("SCES-04474", {.omit = c.omit});
    files.insert(files.end(), c.extra.begin(), c.extra.end());
    const fs::path p = put_disc(h.dir / "bad", "bad", files);
    // Set directly, so the bad image is the current disc while the good one stays remembered. The
    // failure must be reported and not hidden by falling back to the good disc.
    h.app.disc = p;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(h.app.load_disc_art());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "launcher: no art from " + p.string() + ": " + c.err + "\n");
    EXPECT_EQ(h.app.art.logo.w, logo_w);
    EXPECT_EQ(h.app.art_lang, "it");
  }
  // Optional files may be missing.
  std::vector<TreeFile> files = launcher_kit::release_files(
      "SCES-04474", {.omit = {"SD1/S1.48", "TI/LSG.0", "TI/TSE3.0"}});
  h.app.disc = put_disc(h.dir / "opt", "opt", files);
  ASSERT_TRUE(h.app.load_disc_art());
  EXPECT_TRUE(h.app.art.splash_a.empty());
  // A missing optional file leaves its key in the map with an empty picture. Callers can use at()
  // without an exception but have to check the width.
  EXPECT_EQ(h.app.art.images.at("sky").w, 0);
  EXPECT_EQ(h.app.art.frescoes.at("3").w, 0);
  // The neighbouring fresco is still loaded, so one missing file costs only its own picture.
  EXPECT_EQ(h.app.art.frescoes.at("4").w, 64);
  // Another game's disc, and an image that does not open.
  h.app.disc = put_disc(h.dir / "other", "other", launcher_kit::foreign_files());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(h.app.load_disc_art());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "launcher: no art from " + h.app.disc.string() + ": this is not the Korvalen disc\n");
  kr::Bytes img = disc_builder::build_tree_iso(disc_builder::TreeSpec{});
  // No image is ever written at this path, so opening it fails.
  h.app.disc = h.dir / "gone.iso";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(h.app.load_disc_art());
  const std::string line = testing::internal::GetCapturedStderr();
  // rfind with position 0 tests for a prefix. The reason after the path is left open here.
  EXPECT_EQ(line.rfind("launcher: no art from " + h.app.disc.string() + ": ", 0), 0u) << line;
}

TEST(LauncherArt, LevelFigureNeedsTwoFrames) {
  launcher_kit::SpriteSpec one = launcher_kit::sprites_of("SD4/S4.3");
  // The figure starts at frame 2, so a file with a single frame leaves nothing to show. The list
  // is then empty while the rest of the art still loads.
  one.entries.resize(1);
  std::vector<TreeFile> files = launcher_kit::release_files("SCES-04473", {.omit = {"SD4/S4.3"}});
  files.push_back({"SD4/S4.3", launcher_kit::sprite_file(one, launcher_kit::kit_dist())});
  Home h;
  h.add("SCES-04473", files);
  kr::use_release(h.app, "SCES-04473");
  ASSERT_TRUE(h.app.load_disc_art());
  EXPECT_TRUE(h.app.art.level_figure.empty());
}

// An opaque, evenly grey picture: its channels differ by at most 10, so nothing in it counts as
// saturated until blob paints on it.
kr::Image picture(int w, int h) {
  kr::Image p;
  p.w = w;
  p.h = h;
  p.rgba.resize(size_t(w) * h * 4);
  for (size_t i = 0; i < p.rgba.size(); i += 4) {
    p.rgba[i] = 90;
    p.rgba[i + 1] = 80;
    p.rgba[i + 2] = 85;
    p.rgba[i + 3] = 255;
  }
  return p;
}

// Paints n saturated pixels in a row-major block starting at (x, y), w wide.
void blob(kr::Image& p, int x, int y, int w, int n) {
  // The last row may be partial: 40 pixels at width 13 are three full rows and one pixel more.
  // There is no bounds check, so the block has to fit into the picture.
  for (int i = 0; i < n; ++i) {
    uint8_t* px = &p.rgba[(size_t(y + i / w) * p.w + x + i % w) * 4];
    px[0] = 230;
    px[1] = 40;
    px[2] = 20;
  }
}

TEST(LauncherArt, CutLogo) {
  int x = -1, y = -1;
  // The searched area is 220 by 92 pixels from (50, 2), so a picture has to reach 270 by 94. Width
  // 260 and height 93 both fall short; the result is empty and x keeps its -1.
  EXPECT_EQ(kr::cut_logo(picture(260, 200), &x, &y).w, 0);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(kr::cut_logo(picture(320, 93), &x, &y).w, 0);
  struct Case {
    const char* what;
    int bx, by, bw, n;  // in picture coordinates
    bool logo;
  };
  // A block needs 40 pixels and must reach past x 44 or y 29, counted inside the searched area. At
  // width 8, 40 pixels make 5 rows: from (37, 25) they end at (44, 29) and are refused, while one
  // step right or down is enough.
  const Case cases[] = {
      {"39 pixels", 150, 40, 13, 39, false},
      {"40 pixels", 150, 40, 13, 40, true},
      {"40 pixels in the corner (largest x 44, y 29)", 50 + 37, 2 + 25, 8, 40, false},
      {"40 pixels reaching x 45", 50 + 38, 2 + 25, 8, 40, true},
      {"40 pixels reaching y 30", 50 + 37, 2 + 26, 8, 40, true},
  };
  for (const Case& c : cases) {
    kr::Image p = picture(320, 240);
    blob(p, c.bx, c.by, c.bw, c.n);
    const kr::Image logo = kr::cut_logo(p, &x, &y);
    if (c.logo) {
      EXPECT_EQ(x, c.bx) << c.what;
      EXPECT_EQ(y, c.by) << c.what;
      EXPECT_EQ(logo.w, c.bw) << c.what;
      EXPECT_EQ(logo.rgba[3], 255) << c.what;
    } else {
      EXPECT_EQ(x, 270) << c.what;
      EXPECT_EQ(y, 94) << c.what;
      // With no block accepted, the whole searched area comes back instead of an empty picture.
      EXPECT_EQ(logo.w, 220) << c.what;
      EXPECT_EQ(logo.h, 92) << c.what;
    }
  }
  // Diagonal neighbours join: two 20-pixel blocks touching at a corner.
  kr::Image p = picture(320, 240);
  blob(p, 100, 40, 5, 20);
  // The first block ends at (104, 43) and this one starts at (105, 44). Each has 20 pixels, too
  // few alone; joined they have the needed 40 and a width of 5 + 5 = 10.
  blob(p, 105, 44, 5, 20);
  EXPECT_EQ(kr::cut_logo(p, &x, &y).w, 10);
  // A dark saturated spot (max 102) is not part of it.
  kr::Image dark = picture(320, 240);
  blob(dark, 150, 40, 10, 100);
  // Lowers only the red channel, from 230 to 102. The spot is large enough and still strongly
  // coloured, so only its brightness can rule it out.
  for (int i = 0; i < 100; ++i) dark.rgba[(size_t(40 + i / 10) * 320 + 150 + i % 10) * 4] = 102;
  EXPECT_EQ(kr::cut_logo(dark, &x, &y).w, 220);
}

TEST(LauncherArt, ShadowOfOnePixel) {
  kr::Image logo;
  logo.w = logo.h = 1;
  logo.rgba = {200, 10, 10, 255};
  const kr::Image s = kr::logo_shadow(logo);
  // Four pixels of margin on each side of one pixel make 9. The loop below reads 81 pixels, so a
  // wrong size must stop the test here.
  ASSERT_EQ(s.w, 9);
  ASSERT_EQ(s.h, 9);
  int best = 0, at = -1;
  for (int i = 0; i < 81; ++i) {
    // The colour is the same everywhere, even where nothing shows; the shape of the shadow lies in
    // the alpha channel alone.
    EXPECT_EQ(s.rgba[size_t(i) * 4], 42);
    EXPECT_EQ(s.rgba[size_t(i) * 4 + 1], 14);
    EXPECT_EQ(s.rgba[size_t(i) * 4 + 2], 4);
    if (s.rgba[size_t(i) * 4 + 3] > best) {
      best = s.rgba[size_t(i) * 4 + 3];
      at = i;
    }
  }
  // Row 4, column 4 is the centre, index 40. The loop keeps the first maximum, so no pixel before
  // the centre is as dense.
  EXPECT_EQ(at, 4 * 9 + 4);
  EXPECT_LE(best, 160);
  // The left and right neighbours of the centre must match: the blur is symmetric.
  EXPECT_EQ(s.rgba[(4 * 9 + 3) * 4 + 3], s.rgba[(4 * 9 + 5) * 4 + 3]);
  // An empty logo gives an empty shadow, not a picture made of the margin alone.
  EXPECT_EQ(kr::logo_shadow(kr::Image()).w, 0);
}

}  // namespace
