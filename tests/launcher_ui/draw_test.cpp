// The drawing primitives on the software renderer: text measuring and
// wrapping with a made font, text and blocks as pixels, panels, pictures
// that fill the stage, the wide stage's edge strips and the texture cache.
#include "tests/launcher_ui/ui_fixture.h"

namespace {

using ui_test::Rgb;
using ui_test::Ui;

const Rgb kBlack{0, 0, 0};
const Rgb kYellow{255, 255, 0};

TEST_F(Ui, TextWidthTable) {
  const struct {
    const char* text;
    float scale;
    int width;
  } rows[] = {
      {"", 1, 0},
      {"A", 1, 5},            // the trailing gap is not counted
      {"AB", 1, 10},          // 5 + 1 + 4
      {"ab", 1, 10},          // lower case measures as upper case
      {"A B", 1, 14},         // 5 + 1 + 3 + 1 + 4
      {"\xC3\xA9", 1, 6},     // é with the glyph of É
      {"\xC3\xB7", 1, 2},     // ÷ as it is
      {"\xC3\xBF", 1, 3},     // ÿ is not folded: missing, so the space
      {"Z", 1, 3},            // missing: the space
      {"AA", 2, 22},          // 11 x 2
      {"AB", 0.6f, 6},        // 6.0 + 0.5 truncated
      {"A", 0.5f, 3},         // 2.5 + 0.5
  };
  for (const auto& r : rows) EXPECT_EQ(app.text_width(r.text, r.scale), r.width) << r.text << " x" << r.scale;
  app.art.font.scale = 1.5f;
  EXPECT_EQ(app.text_width("AB", 1), 15);
}

TEST_F(Ui, WrapTable) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* text;
    int max;
    Lines lines;
  } rows[] = {
      {"A\n\nB", 100, {"A", "", "B"}},
      {"A\n", 100, {"A"}},
      {"AB AB", 100, {"AB AB"}},
      {"AB AB", 25, {"AB AB"}},  // 6 + 5 + 4 + 6 + 5 - 1 = 25 fits
      {"AB AB", 24, {"AB", "AB"}},
      {"  AB   AB  ", 12, {"AB", "AB"}},          // runs of blanks are one separator
      {"AAAAAAAA", 10, {"AAAAAAAA"}},             // never split
      {"A AAAAAAAA A", 10, {"A", "AAAAAAAA", "A"}},
      {"          ", 5, {}},                      // blanks only, wider than the limit
      {"AB AB\nA A A A", 19, {"AB", "AB", "A A", "A A"}},
  };
  for (const auto& r : rows) EXPECT_EQ(app.wrap(r.text, r.max, 1), r.lines) << r.text << " / " << r.max;
}

TEST_F(Ui, TextCentresOnRoundedColumn) {
  // Seventeen A's are 101 units wide: centred on 160 they start at
  // roundf(109.5) = 110, that is target column 440.
  app.text(std::string(17, 'A'), 160, 10, "yellow", "center", 1);
  const auto px = read();
  EXPECT_EQ(at(px, 439, 45), kBlack);
  EXPECT_EQ(at(px, 440, 40), kYellow);
  EXPECT_EQ(at(px, 459, 71), kYellow);
  EXPECT_EQ(at(px, 461, 45), kBlack);  // the one-unit gap
  EXPECT_EQ(at(px, 440, 72), kBlack);  // eight units high
  clear();
  app.text("AB", 100, 10, "blue", "right", 1);  // 10 wide: starts at 90
  const auto px2 = read();
  EXPECT_EQ(at(px2, 360, 41), (Rgb{0, 0, 255}));
  EXPECT_EQ(at(px2, 359, 41), kBlack);
  clear();
  app.text("A", 10, 10, "orange", "left", 2);  // twice the size
  const auto px3 = read();
  EXPECT_EQ(at(px3, 40, 40), (Rgb{255, 128, 0}));
  EXPECT_EQ(at(px3, 79, 103), (Rgb{255, 128, 0}));
  EXPECT_EQ(at(px3, 80, 40), kBlack);
  EXPECT_EQ(at(px3, 40, 104), kBlack);
}

TEST_F(Ui, TextBlockStepsAndHeight) {
  // Two plain lines: the second 15 units below the first; the block is
  // 15 + 8 high. "BB" is centred at 156 (target column 624).
  EXPECT_FLOAT_EQ(app.text_block("AAAA\nBB", 20, "yellow", 300, 1), 23.0f);
  auto px = read();
  EXPECT_EQ(at(px, 626, 139), kBlack);
  EXPECT_EQ(at(px, 626, 140), kYellow);
  EXPECT_EQ(at(px, 626, 171), kYellow);
  // An accented line steps 18 units.
  clear();
  EXPECT_FLOAT_EQ(app.text_block("AAAA\n\xC3\x89", 20, "yellow", 300, 1), 26.0f);
  px = read();
  EXPECT_EQ(at(px, 630, 151), kBlack);
  EXPECT_EQ(at(px, 630, 152), kYellow);
  // Scale 2: steps of 30, wrapped to 300 / 2 units, height 30 + 16.
  clear();
  EXPECT_FLOAT_EQ(app.text_block("A\nA", 0, "yellow", 300, 2), 46.0f);
  EXPECT_FLOAT_EQ(app.text_block("", 0, "yellow", 300, 1), 8.0f);
}

TEST_F(Ui, FramePanelRings) {
  app.frame(10, 10, 20, 10, kr::Color{0, 200, 0, 7});  // the ring's own alpha is ignored
  const auto px = read();
  EXPECT_EQ(at(px, 30, 30), kBlack);
  EXPECT_EQ(at(px, 33, 33), (Rgb{23, 14, 12}));
  EXPECT_EQ(at(px, 37, 37), (Rgb{0, 200, 0}));
  EXPECT_EQ(at(px, 41, 41), (Rgb{23, 14, 12}));
  EXPECT_EQ(at(px, 119, 79), (Rgb{23, 14, 12}));
  EXPECT_EQ(at(px, 122, 82), (Rgb{0, 200, 0}));
  EXPECT_EQ(at(px, 126, 86), (Rgb{23, 14, 12}));
  EXPECT_EQ(at(px, 129, 89), kBlack);
}

TEST_F(Ui, CoverAnchorsTheExcessHeight) {
  // 64 x 64 with a green top band of 8 rows: f = 5, drawn 320 x 320 units.
  kr::Image img = ui_test::solid(64, 64, 200, 0, 0);
  for (size_t i = 0; i < 64 * 8; ++i) img.rgba[i * 4 + 1] = 200, img.rgba[i * 4] = 0;
  app.cover(img, 0);
  auto px = read();
  EXPECT_EQ(at(px, 640, 2), (Rgb{0, 200, 0}));
  EXPECT_EQ(at(px, 640, 158), (Rgb{0, 200, 0}));
  EXPECT_EQ(at(px, 640, 162), (Rgb{200, 0, 0}));
  clear();
  app.cover(img, 1);  // the bottom aligned: the band is above the stage
  px = read();
  EXPECT_EQ(at(px, 640, 2), (Rgb{200, 0, 0}));
  clear();
  app.cover(kr::Image(), 0.5f);  // nothing to draw
  EXPECT_EQ(at(read(), 640, 500), kBlack);
  EXPECT_TRUE(app.textures.count(&img));
}

// A 320 x 256 picture whose red channel is its column.
kr::Image columns() {
  kr::Image img = ui_test::solid(320, 256, 0, 0, 0);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 320; ++x) img.rgba[(size_t(y) * 320 + x) * 4] = uint8_t(x & 255);
  return img;
}

TEST_F(Ui, BackdropOnTheNarrowStageCutsNoStrips) {
  const kr::Image img = columns();
  app.backdrop(img);
  EXPECT_TRUE(app.backdrops.empty());
  const auto px = read();
  EXPECT_EQ(at(px, 4 * 10 + 2, 500).r, 10);
  EXPECT_EQ(at(px, 4 * 250 + 2, 500).r, 250);
}

TEST_F(Ui, BackdropWidensWithMirroredStrips) {
  app.stage_w = 427;
  app.stage_x = 53.5f;
  // The viewport of a screen's drawing is shifted; the backdrop ignores it.
  const sdl::Rect shifted{214, 0, 1280, 1024};
  sdl::SetRenderViewport(app.renderer, &shifted);
  const kr::Image img = columns();
  app.backdrop(img);
  sdl::Rect after{};
  sdl::GetRenderViewport(app.renderer, &after);
  EXPECT_EQ(after.x, 214);
  ASSERT_EQ(app.backdrops.count(&img), 1u);
  EXPECT_EQ(app.backdrops[&img].first.w, 48);
  EXPECT_EQ(app.backdrops[&img].second.w, 48);
  EXPECT_EQ(app.backdrops[&img].second.rgba[0], (320 - 48) & 255);
  const auto px = read();
  // The picture itself from target column 214.
  EXPECT_EQ(at(px, 214 + 2, 500).r, 0);
  EXPECT_EQ(at(px, 214 + 4 * 100 + 2, 500).r, 100);
  // The first left strip (at 5.5 units) mirrored: column 47 leftmost.
  EXPECT_EQ(at(px, 22 + 2, 500).r, 47);
  EXPECT_EQ(at(px, 22 + 4 * 47 + 2, 500).r, 0);
  // The second (at -42.5 units) unmirrored.
  EXPECT_EQ(at(px, 3, 500).r, 43);
  // Dropping the textures drops the cut strips with them.
  EXPECT_FALSE(app.textures.empty());
  app.drop_textures();
  EXPECT_TRUE(app.textures.empty());
  EXPECT_TRUE(app.backdrops.empty());
}

TEST_F(Ui, BackdropStripsTakeThePicturesTint) {
  app.stage_w = 427;
  app.stage_x = 53.5f;
  const kr::Image img = ui_test::solid(320, 256, 200, 200, 200);
  sdl::SetTextureColorMod(app.texture(img), 128, 255, 255);
  app.backdrop(img);
  const auto px = read();
  const Rgb tinted = at(px, 22 + 2, 500);
  EXPECT_EQ(tinted, at(px, 600, 500));
  EXPECT_LT(tinted.r, 120);
  EXPECT_EQ(tinted.g, 200);
}

TEST_F(Ui, TextureCacheUploadsOnce) {
  kr::Image img = ui_test::solid(4, 4, 10, 20, 30);
  sdl::Texture* t = app.texture(img);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(app.texture(img), t);
  // Changed pixels at the same address keep the old texture until the
  // entry is removed.
  img.rgba.assign(img.rgba.size(), 255);
  const sdl::FRect dst{0, 0, 16, 16};
  sdl::RenderTexture(app.renderer, t, nullptr, &dst);
  EXPECT_EQ(at(read(), 1, 1), (Rgb{10, 20, 30}));
}

TEST_F(Ui, CaptionPrefersTheDiscLetteringInItsLanguage) {
  kit_art();
  ASSERT_TRUE(app.art.captions.count("back_help"));
  const kr::Image& cap = app.art.captions.at("back_help");
  app.caption("back_help", "help_back", 234);
  auto px = read();
  // The lettering is drawn in its own size, centred.
  const int x0 = 4 * int(std::roundf(float(320 - cap.w) * 0.5f));
  bool lit = false;
  for (int y = 936; y < 936 + 4 * cap.h && !lit; ++y)
    for (int x = x0; x < x0 + 4 * cap.w && !lit; ++x) lit = !(at(px, x, y) == ui_test::Rgb{0, 0, 0});
  EXPECT_TRUE(lit);
  // Another UI language: the text instead, no lettering picture.
  clear();
  app.store.values["language"] = "de";
  app.caption("back_help", "help_back", 234);
  EXPECT_EQ(app.textures.count(&cap), 1u);  // only from the first draw
  EXPECT_FALSE(read().empty());
}

TEST_F(Ui, LaterHitAreaWins) {
  int got = 0;
  app.hit(0, 0, 100, 100, nullptr, [&got](kr::App&) { got = 1; });
  app.hit(50, 50, 100, 100, [](kr::App&) {}, [&got](kr::App&) { got = 2; });
  ASSERT_EQ(app.hits.size(), 2u);
  // Every area carries both actions, even when none was given.
  EXPECT_TRUE(app.hits[0].hover);
  app.hits[0].hover(app);
  const struct {
    float x, y;
    int who;
  } rows[] = {{10, 10, 1}, {60, 60, 2}, {99.9f, 99.9f, 2}, {149.9f, 10, 0}, {100, 10, 0}, {149, 149, 2}, {150, 150, 0}};
  for (const auto& r : rows) {
    got = 0;
    const kr::Hit* h = hit_at(r.x, r.y);
    if (h != nullptr) h->click(app);
    EXPECT_EQ(got, r.who) << r.x << "," << r.y;
  }
}

}  // namespace
