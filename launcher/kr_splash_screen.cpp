// The splash screen: seven seconds of the disc's sky, the game's logo, a
// flying figure, light beams and a credit line, faded in from and out to
// black, then the main menu; any key or click skips it.
#include <algorithm>
#include <cmath>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_screens.h"

namespace kr {

SplashScreen g_splash;

namespace {

// The flight's divisor and the closing fade (6600 + 400) are written for this length and have to
// change with it.
constexpr uint64_t kSplashMs = 7000;
const char* const kCredit = "A FAN RECOMPILATION FOR PC";

// Null when the art has no such picture; drawable accepts that null, so the two are used together.
const Image* picture(const App& app, const char* name) {
  auto it = app.art.images.find(name);
  return it != app.art.images.end() ? &it->second : nullptr;
}

bool drawable(const Image* img) { return img != nullptr && img->w >= 1 && img->h >= 1; }

// Black over the 320-unit area and 200 units on either side of it.
void black(App& app, uint8_t alpha) {
  sdl::SetRenderDrawColor(app.renderer, 0, 0, 0, alpha);
  // In units this is x from -200 to 520 and y from 0 to 256, at four coordinates a unit.
  const sdl::FRect r{-800, 0, 2880, 1024};
  sdl::RenderFillRect(app.renderer, &r);
}

}  // namespace

void SplashScreen::render(App& app) {
  const uint64_t now = screens_ticks();
  // Zero means not yet shown: the time runs from the first frame drawn, not from the start of the
  // program.
  if (start == 0) start = now;
  // The times are unsigned, so a clock that stepped back would otherwise give a huge t and end the
  // splash at once.
  const uint64_t t = now >= start ? now - start : 0;
  const float tf = float(t);
  const float m = app.stage_x, W = app.stage_w;

  black(app, 255);

  const Art& art = app.art;
  const Image* sky = picture(app, "sky");
  // Without both sky and logo the menu picture stands in, and without that, plain text.
  if (drawable(sky) && art.logo.w >= 1 && art.logo.h >= 1) {
    app.cover(*sky, 0.55f);
    if (!art.splash_a.empty()) {
      sdl::Rect view{};
      const bool had = sdl::GetRenderViewport(app.renderer, &view);
      // The figure enters and leaves beyond the stage, so the viewport is lifted for it and put
      // back afterwards.
      sdl::SetRenderViewport(app.renderer, nullptr);
      const float u = tf / 7000.0f;
      const size_t i = size_t((t / 90) % art.splash_a.size());
      // Runs from -180 to W + 180 over the whole splash: with W = 320, from -180 through 160 at
      // half time to 500.
      const float fx = u * (W + 360.0f) - 180.0f;
      const float fy = 200.0f + 6.0f * std::sin(tf / 260.0f);
      auto fly = [&](const Image& f) {
        if (f.w < 1 || f.h < 1) return;
        // The frame's own offset is scaled with it, so frames of different sizes stay on the same
        // anchor point.
        draw_image(app, f, std::roundf(fx - float(f.ox) * 1.5f), std::roundf(fy - float(f.oy) * 1.5f),
                   float(f.w) * 1.5f, float(f.h) * 1.5f);
      };
      fly(art.splash_a[i]);
      // The second layer wraps by its own length, which may differ from the first's.
      if (!art.splash_b.empty()) fly(art.splash_b[i % art.splash_b.size()]);
      if (had) sdl::SetRenderViewport(app.renderer, &view);
    }
    if (const Image* beams = picture(app, "beams"); drawable(beams)) {
      sdl::Texture* tex = app.texture(*beams);
      sdl::SetTextureBlendMode(tex, sdl::BLENDMODE_ADD);
      sdl::SetTextureAlphaMod(tex, 130);
      app.cover(*beams, 0.5f);
      // Blend mode and alpha belong to the texture, not to one draw, so they are reset for its
      // next use.
      sdl::SetTextureAlphaMod(tex, 255);
      sdl::SetTextureBlendMode(tex, sdl::BLENDMODE_BLEND);
    }
    const float lw = float(art.logo.w) * 1.3f, lh = float(art.logo.h) * 1.3f;
    const float lx = std::roundf((320.0f - lw) * 0.5f);
    const float half = lh * 0.5f;
    // The logo is centred on y = 84 whatever its height; the texts below it are placed from half
    // and move with its lower edge.
    const float ly = std::roundf(84.0f - half);
    if (art.shadow.w >= 1 && art.shadow.h >= 1)
      draw_image(app, art.shadow, lx - 2.6f, ly - 1.3f, float(art.shadow.w) * 1.3f, float(art.shadow.h) * 1.3f);
    draw_image(app, art.logo, lx, ly, lw, lh);
    app.text("RECOMP", 160, std::roundf(88.0f + half), "yellow", "center", 1.3f);
    if (t >= 3500) {
      const float e = std::min((tf - 3500.0f) / 800.0f, 1.0f);
      const float k = 1.0f - e;
      const float s = -120.0f - m;
      // Cubic ease-out: at t = 3900 k is 0.5, so 0.875 of the way is done. The credit slows down
      // as it reaches the centre.
      const float x = s + (160.0f - s) * (1.0f - k * k * k);
      sdl::Rect view{};
      const bool had = sdl::GetRenderViewport(app.renderer, &view);
      sdl::SetRenderViewport(app.renderer, nullptr);
      // With the viewport lifted, x has to include the stage's left margin; the credit therefore
      // starts at -120.
      app.text(kCredit, x + m, std::roundf(128.0f + half), "orange", "center", 0.8f);
      if (had) sdl::SetRenderViewport(app.renderer, &view);
    }
  } else {
    const Image* menu = picture(app, "menu");
    if (!drawable(menu)) {
      app.text("KORVALEN", 160, 86, "yellow", "center", 2);
      app.text("RECOMP", 160, 126, "orange", "center", 1.3f);
    } else {
      app.backdrop(*menu);
      app.text("RECOMP", 160, 104, "yellow", "center", 1.3f);
    }
  }

  // From here on every fill of the launcher blends.
  sdl::SetRenderDrawBlendMode(app.renderer, sdl::BLENDMODE_BLEND);
  if (t <= 399) {
    const float f = 1.0f - tf / 400.0f;
    if (f > 0.0f) black(app, uint8_t(f * 255.0f));
  }
  // Frame times are not exact, so the ratio is capped at 1: a late frame at t = 7100 would
  // otherwise exceed the range of uint8_t.
  if (t > 6600) black(app, uint8_t(std::min((tf - 6600.0f) / 400.0f, 1.0f) * 255.0f));

  // Covers the same area as black, so a click beside the stage skips too.
  app.hit(-200, 0, 720, 256, [](App&) {}, [this](App& a) { key(a, Key::Ok); });
  // Checked after drawing, so the menu takes over from a fully black frame.
  if (t >= kSplashMs) app.screen = &g_main;
}

void SplashScreen::key(App& app, Key) { app.screen = &g_main; }

}  // namespace kr
