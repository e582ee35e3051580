// The load screen: the save states of the current release as a strip of
// thumbnails, the focused one's name, time and place in the list, the game
// start into a state, and the deletion of a state after a question.
#include <ctime>
#include <system_error>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_screens.h"

namespace kr {

// Draws the save list held in app.states and answers input on it. sel, confirm and confirm_yes
// last between frames: render brings sel back into range, and the areas it registers for the mouse
// either set these fields or call key, so a click takes the same path as a key press. Delete opens
// the question, Ok on yes runs delete_slot, and that refreshes the list the next render reads. The
// list has to be refreshed before the screen is entered, because render does not do it.
LoadScreen g_load;

std::string state_time(int64_t mtime, const std::string& lang) {
  const std::time_t when = std::time_t(mtime);
  std::tm tm{};
  if (localtime_r(&when, &tm) == nullptr) return "";
  // Languages other than de and en get the slashed form: 5 March 2024, 14:07 reads 05.03.2024
  // 14:07 in de, 2024-03-05 14:07 in en and 05/03/2024 14:07 elsewhere.
  const char* format = lang == "de" ? "%d.%m.%Y %H:%M" : lang == "en" ? "%Y-%m-%d %H:%M" : "%d/%m/%Y %H:%M";
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

void delete_slot(App& app, int slot) {
  const SaveSlotScope scope = slot_scope(app);
  for (const char* ext : {"pst", "thumb", "hdres"}) {
    std::error_code ec;
    const fs::path p = slot_path(scope, slot, ext);
    // With the error code a failed removal does not throw, so the remaining files, the stored name
    // and the refresh still get their turn.
    if (!p.empty()) fs::remove(p, ec);
  }
  app.store.values.erase("slot_name." + std::to_string(slot));
  app.store.save();
  app.refresh_states();
}

void LoadScreen::render(App& app) {
  if (auto it = app.art.images.find("plaster2"); it != app.art.images.end()) app.backdrop(it->second);
  app.caption("load", "load_title", 6);
  if (app.states.empty()) {
    app.caption("empty", "empty", 110);
    app.caption("back_help", "help_back", 234);
    return;
  }
  const int n = int(app.states.size());
  // Deleting the last of three states leaves sel at 2 with n at 2, and this brings it to 1. n is
  // at least 1 here.
  if (sel > n - 1) sel = n - 1;
  if (sel < 0) sel = 0;

  auto tile = [&app, this](int index, float x, float y, float w, float h, bool focused) {
    State& s = app.states[size_t(index)];
    app.frame(x, y, w, h, focused ? Color{140, 185, 243, 255} : Color{107, 58, 26, 255});
    if (s.thumb.w >= 1 && s.thumb.h >= 1) {
      sdl::Texture* tex = app.texture(s.thumb);
      sdl::SetTextureScaleMode(tex, sdl::SCALEMODE_LINEAR);
      // Set on every draw, since the same thumbnail can be focused in one frame and a neighbour in
      // the next.
      sdl::SetTextureAlphaMod(tex, focused ? 255 : 140);
      const sdl::FRect dst{4 * x, 4 * y, 4 * w, 4 * h};
      sdl::RenderTextureRotated(app.renderer, tex, nullptr, &dst, 0.0, nullptr, sdl::FLIP_NONE);
    }
    if (focused) app.hit(x, y, w, h, [](App&) {}, [this](App& a) { key(a, Key::Ok); });
    else app.hit(x, y, w, h, [](App&) {}, [this, index](App&) { sel = index; });
  };
  // The strip ends at the first and last state, although the keys wrap around.
  if (sel > 0) tile(sel - 1, 12, 74, 64, 48, false);
  if (sel + 1 < n) tile(sel + 1, 244, 74, 64, 48, false);
  tile(sel, 96, 50, 128, 96, true);

  const State& s = app.states[size_t(sel)];
  const std::string title = s.damaged           ? app.T("slot.damaged")
                            : !s.name.empty()   ? s.name
                                                : app.T("slot", {{"n", std::to_string(s.slot + 1)}});
  app.text(title, 160, 148, "blue", "center", 1);
  app.text(state_time(s.mtime, app.lang()), 160, 166, "yellow", "center", 1);
  app.text(app.T("of", {{"i", std::to_string(sel + 1)}, {"n", std::to_string(n)}}), 160, 184, "orange", "center", 1);
  app.text_block(app.T("help_load"), 204, "yellow", 300, 1);

  if (confirm) {
    // The question dims the whole target, so its fill must blend.
    sdl::SetRenderDrawBlendMode(app.renderer, sdl::BLENDMODE_BLEND);
    sdl::SetRenderDrawColor(app.renderer, 16, 4, 3, 158);
    const sdl::FRect all{0, 0, 1280, 1024};
    sdl::RenderFillRect(app.renderer, &all);
    app.text(app.T("delete_q"), 160, 92, "yellow", "center", 1);
    app.text(app.T("yes"), 120, 120, confirm_yes ? "blue" : "yellow", "center", 1);
    app.text(app.T("no"), 200, 120, confirm_yes ? "yellow" : "blue", "center", 1);
    // The loop searches the areas from the newest back, so the answers win over the focused tile
    // they lie on.
    app.hit(96, 124, 48, 20, [this](App&) { confirm_yes = true; },
            [this](App& a) {
              confirm_yes = true;
              key(a, Key::Ok);
            });
    app.hit(172, 124, 56, 20, [this](App&) { confirm_yes = false; },
            [this](App& a) {
              confirm_yes = false;
              key(a, Key::Ok);
            });
  }
}

void LoadScreen::key(App& app, Key k) {
  const int n = int(app.states.size());
  if (confirm) {
    if (k == Key::Left || k == Key::Right) {
      confirm_yes = !confirm_yes;
    } else if (k == Key::Ok) {
      confirm = false;
      // The slot number is passed, not the list index: with states in slots 0 and 3, index 1
      // deletes slot 3.
      if (confirm_yes && sel >= 0 && sel < n) delete_slot(app, app.states[size_t(sel)].slot);
    } else if (k == Key::Back) {
      confirm = false;
    }
    return;
  }
  switch (k) {
    case Key::Left:
      // Adding n first keeps the remainder from going negative: with n = 4, sel 0 goes to 3.
      if (n > 0) sel = (n + sel - 1) % n;
      break;
    case Key::Right:
      if (n > 0) sel = (sel + 1) % n;
      break;
    case Key::Ok:
      if (n > 0 && sel >= 0 && sel < n) {
        // A damaged state would start the game into a load that fails.
        if (app.states[size_t(sel)].damaged)
          app.msg = app.T("slot.damaged");
        else
          app.play(app.states[size_t(sel)].slot);
      }
      break;
    case Key::Delete:
      if (n > 0) {
        confirm = true;
        // The question opens on no, so an Ok pressed straight after it only closes it.
        confirm_yes = false;
      }
      break;
    case Key::Back: app.back(); break;
    default: break;
  }
}

}  // namespace kr
