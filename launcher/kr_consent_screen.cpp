// The question whether Korvalen may send gameplay events. Nothing is sent
// before the player answers yes; the answer is stored like any setting and
// can be changed later in the options.
#include <algorithm>
#include <cmath>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_screens.h"

namespace kr {

ConsentScreen g_consent;

namespace {

constexpr float kTextY = 60;
constexpr float kYesX = 104, kNoX = 224;

}  // namespace

void ConsentScreen::render(App& app) {
  if (auto it = app.art.images.find("plaster2"); it != app.art.images.end()) app.backdrop(it->second);
  app.text(app.T("consent.title"), 160, 30, "yellow", "center", 1.3f);
  const float h = app.text_block(app.T("consent.text"), kTextY, "orange", 280, 1.0f);
  // The answers below the text, however many lines it takes in the UI
  // language, and never below the stage.
  const float y = std::min(std::max(196.0f, std::roundf(kTextY + h + 16)), 232.0f);
  auto answer_at = [&app, this, y](const std::string& text, float x, bool is_yes) {
    app.text(text, x, y, yes == is_yes ? "blue" : "yellow", "center", 1.0f);
    const float w = float(app.text_width(text, 1.0f)) + 16;
    app.hit(std::roundf(x - w * 0.5f), y - 4, w, 20, [this, is_yes](App&) { yes = is_yes; },
            [this, is_yes](App& a) { answer(a, is_yes); });
  };
  answer_at(app.T("consent.yes"), kYesX, true);
  answer_at(app.T("consent.no"), kNoX, false);
}

void ConsentScreen::key(App& app, Key k) {
  switch (k) {
    case Key::Left:
    case Key::Right:
    case Key::Up:
    case Key::Down:
      yes = !yes;
      break;
    case Key::Ok:
      answer(app, yes);
      break;
    case Key::Back:
      // Leaving the question is no consent.
      answer(app, false);
      break;
    default:
      break;
  }
}

void ConsentScreen::answer(App& app, bool share) {
  app.set("share_events", share ? "yes" : "no");
  // The upload starts with the consent, not only at the next start.
  if (share) app.events_start();
  app.screen = next != nullptr ? next : &g_main;
  next = nullptr;
}

}  // namespace kr
