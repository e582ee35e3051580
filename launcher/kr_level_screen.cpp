// The level screen: the chosen start level's picture in a frame, its number
// and name, an animated figure and the arrows that step through the levels.
#include <cmath>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_screens.h"

namespace kr {

LevelScreen g_levels;

// Order matters: Left and Right step through these indexes, and the index plus one is the number
// shown. "off" is the first level, and there is no "4".
const char* const kLevels[10] = {"off", "2", "3", "5", "6", "7", "8", "9", "10", "11"};

// Start level to key in art.frescoes; the keys match the entries of kLevels.
const std::map<std::string, std::string> kFresco = {
    {"off", "6"}, {"2", "5"}, {"3", "4"},  {"5", "1"},  {"6", "11"},
    {"7", "2"},   {"8", "3"}, {"9", "10"}, {"10", "8"}, {"11", "7"},
};

// An unknown value counts as position 0, the same as "off", so a damaged setting still gives a
// valid index.
int level_position(const std::string& value) {
  for (int i = 0; i < 10; ++i)
    if (value == kLevels[i]) return i;
  return 0;
}

void LevelScreen::render(App& app) {
  Art& art = app.art;
  if (auto room = art.images.find("room"); room != art.images.end()) app.backdrop(room->second);
  if (auto beams = art.images.find("beams"); beams != art.images.end()) {
    // A screen blend of the colour that leaves the target's alpha alone.
    sdl::Texture* tex = app.texture(beams->second);
    // Each channel becomes src + dst * (1 - src), so black leaves the room unchanged and nothing
    // exceeds full brightness.
    sdl::SetTextureBlendMode(
        tex, sdl::ComposeCustomBlendMode(sdl::BLENDFACTOR_ONE, sdl::BLENDFACTOR_ONE_MINUS_SRC_COLOR,
                                         sdl::BLENDOPERATION_ADD, sdl::BLENDFACTOR_ZERO, sdl::BLENDFACTOR_ONE,
                                         sdl::BLENDOPERATION_ADD));
    // Dims the beams to 217/255, about 85%: a channel of 128 becomes 109, and over a room value of
    // 100 gives about 166.
    sdl::SetTextureColorMod(tex, 217, 217, 217);
    app.backdrop(beams->second);
  }

  const std::string v = app.store.get("start_level");
  app.text(app.T("level_title"), 160, 2, "blue", "center", 1);

  auto name = kFresco.find(v);
  auto picture = art.frescoes.find(name != kFresco.end() ? name->second : "6");
  if (picture != art.frescoes.end() && picture->second.w >= 1 && picture->second.h >= 1) {
    // Three nested fills, each one unit smaller on every side, leave a dark, brown and dark
    // border; the picture then covers the innermost one exactly.
    app.fill(94, 26, 132, 106, Color{23, 14, 12, 255});
    app.fill(95, 27, 130, 104, Color{107, 58, 26, 255});
    app.fill(96, 28, 128, 102, Color{23, 14, 12, 255});
    sdl::SetTextureScaleMode(app.texture(picture->second), sdl::SCALEMODE_LINEAR);
    draw_image(app, picture->second, 96, 28, 128, 102);
  }

  // This is the place in the list, not the stored value: "5" has index 3 and shows as 4.
  const std::string number = app.T("level_n", {{"n", std::to_string(level_position(v) + 1)}});
  const std::string u = v == "off" ? "1" : v;
  auto title = art.level_titles.find(u);
  // The title pictures are in the language of the loaded art, so with another UI language the name
  // is written as text instead.
  if (title != art.level_titles.end() && app.lang() == app.art_lang) {
    const Image& img = title->second;
    if (img.w >= 1 && img.h >= 1) {
      draw_image(app, img, std::roundf(float(320 - img.w) * 0.5f), 134, float(img.w), float(img.h));
      const float line = float(art.font.line_h) * art.font.scale;
      // Places the number relative to the picture's bottom edge: a 20-unit title and a 12-unit
      // line give 134 + 20 - 12 + 21 = 163.
      app.text(number, 160, std::roundf(134.0f + float(img.h) - line + 21.0f), "yellow", "center", 1);
    }
  } else {
    const float height = app.text_block(app.level_name(v), 130, "yellow", 200, 1);
    app.text(number, 160, 132 + height, "yellow", "center", 1);
  }

  if (!art.level_figure.empty()) {
    const uint64_t now = screens_ticks();
    // Guards the unsigned subtraction, which would wrap to a huge time if t0 were later than now.
    const uint64_t t = now >= app.t0 ? now - app.t0 : 0;
    // Six frames a second: at 1500 ms the step is 9, which with four frames shows frame 1.
    const Image& f = art.level_figure[size_t((t * 6 / 1000) % art.level_figure.size())];
    if (f.w >= 1 && f.h >= 1) draw_image(app, f, 22, 96, float(f.w), float(f.h));
  }

  app.text("<", 84, 68, "blue", "left", 1);
  app.text(">", 228, 68, "blue", "left", 1);
  auto nothing = [](App&) {};
  // Clicks go through key(), so they act exactly like the keys. Both arrow areas overlap the
  // picture's area by a few units.
  app.hit(70, 28, 30, 102, nothing, [this](App& a) { key(a, Key::Left); });
  app.hit(222, 28, 30, 102, nothing, [this](App& a) { key(a, Key::Right); });
  app.hit(96, 28, 128, 102, nothing, [this](App& a) { key(a, Key::Ok); });
  app.caption("back_help", "help_back", 234);
}

// The rate of 6 must equal the one in render, or redraws miss the frame changes.
uint64_t LevelScreen::next_change(App& app, uint64_t t) { return next_frame_at(app.art.level_figure.size(), 6, t); }

void LevelScreen::key(App& app, Key k) {
  const int i = level_position(app.store.get("start_level"));
  switch (k) {
    // Adding 9 steps back one without a negative remainder: index 0 goes to 9, from "off" to "11".
    case Key::Left: app.set("start_level", kLevels[(i + 9) % 10]); break;
    case Key::Right: app.set("start_level", kLevels[(i + 1) % 10]); break;
    // -1 is outside the slot range 0..11, so it names no save state.
    case Key::Ok: app.play(-1); break;
    case Key::Back: app.back(); break;
    default: break;
  }
}

}  // namespace kr
