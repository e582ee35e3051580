// The launcher's main loop: one pass a frame runs the due script steps,
// turns keyboard, mouse and gamepad input into launcher keys, lets the
// HD download and the updater advance, and, when something on the stage
// changed (input, what it shows, an animation's next frame), draws the
// current screen into the stage texture with the message over it, saves
// the script's screenshots and shows the stage in the window. A still
// screen costs a poll and a sleep a pass.
#include "launcher/kr_loop.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "host/game_launcher.h"
#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_screens.h"

namespace kr {

namespace {

// The stage is 256 units high, 4 target pixels a unit.
constexpr int kStageH = 1024;
constexpr int kStickDeadzone = 20000;
constexpr uint64_t kBackgroundMs = 1000;

const std::map<std::string, Key>& script_keys() {
  static const std::map<std::string, Key> keys = {
      {"up", Key::Up}, {"down", Key::Down}, {"left", Key::Left}, {"right", Key::Right},
      {"ok", Key::Ok}, {"back", Key::Back}, {"delete", Key::Delete},
  };
  return keys;
}

bool wide_stage() {
  static const bool wide = std::getenv("KR_WIDE") != nullptr;
  return wide;
}

void run_step(App& app, Loop& loop, const std::string& action) {
  loop.changed = true;
  if (action == "quit") app.quit = true;
  else if (action.rfind("shot:", 0) == 0) loop.shot = action.substr(5);
  else if (action.rfind("lang:", 0) == 0) app.set("language", action.substr(5));
  else if (Key k = script_key(action); k != Key::None) deliver(app, k);
}

// The point of a window event in UI units.
void to_units(App& app, const Loop& loop, float wx, float wy, float* x, float* y) {
  float px = wx, py = wy;
  sdl::RenderCoordinatesFromWindow(app.renderer, wx, wy, &px, &py);
  const StageRect& d = loop.dest;
  *x = d.w > 0 ? (px - d.x) / d.w * app.stage_w - app.stage_x : -1;
  *y = d.h > 0 ? (py - d.y) / d.h * 256.0f : -1;
}

void pointer(App& app, Loop& loop, const sdl::Event& e) {
  const bool press = e.type == sdl::EVENT_MOUSE_BUTTON_DOWN;
  // Motion hovers only when the pointer moved over the window: the first
  // report after it came in (or after the window was hidden) only says
  // where it rests, and a report at the place already known (the window
  // shown again, the focus changing) is no movement. A key's selection thus
  // stays until the mouse moves again.
  const bool moved = loop.pointer_known && (e.mouse.x != loop.pointer_x || e.mouse.y != loop.pointer_y);
  loop.pointer_known = true;
  loop.pointer_x = e.mouse.x;
  loop.pointer_y = e.mouse.y;
  if (!press && !moved) return;
  if (!app.msg.empty()) {
    if (press) app.msg.clear();
    return;
  }
  float x = 0, y = 0;
  to_units(app, loop, e.mouse.x, e.mouse.y, &x, &y);
  for (auto it = app.hits.rbegin(); it != app.hits.rend(); ++it) {
    if (!(x >= it->x && y >= it->y && x < it->x + it->w && y < it->y + it->h)) continue;
    // A copy: the action may change the hit list.
    const std::function<void(App&)> action = press ? it->click : it->hover;
    if (action) action(app);
    return;
  }
}

void events(App& app, Loop& loop) {
  sdl::Event e;
  while (sdl::PollEvent(&e)) {
    // Every event may change the picture (a key, the pointer, the window
    // uncovered or resized): the frame is drawn.
    loop.changed = true;
    switch (e.type) {
      case sdl::EVENT_QUIT:
        app.quit = true;
        break;
      case sdl::EVENT_KEY_DOWN:
        if (e.key.key == sdl::KEY_F11) {
          const bool full = (sdl::GetWindowFlags(app.window) & sdl::WINDOW_FULLSCREEN) != 0;
          sdl::SetWindowFullscreen(app.window, !full);
        } else if (!app.msg.empty()) {
          app.msg.clear();
        } else if (Key k = key_of(e.key.key); k != Key::None && app.screen != nullptr) {
          app.screen->key(app, k);
        }
        break;
      case sdl::EVENT_MOUSE_MOTION:
      case sdl::EVENT_MOUSE_BUTTON_DOWN:
        pointer(app, loop, e);
        break;
      case sdl::EVENT_WINDOW_HIDDEN:
      case sdl::EVENT_WINDOW_MINIMIZED:
      case sdl::EVENT_WINDOW_MOUSE_LEAVE:
        loop.pointer_known = false;
        break;
      case sdl::EVENT_GAMEPAD_ADDED:
        if (app.pad == nullptr) app.pad = sdl::OpenGamepad(uint32_t(e.gdevice.which));
        break;
      default:
        break;
    }
  }
  // A quit signal ends the launcher as the window's close does.
  if (psx_launcher_stop_requested()) app.quit = true;
}

void overlay(App& app, const sdl::Rect* view) {
  if (app.msg.empty()) return;
  sdl::SetRenderViewport(app.renderer, nullptr);
  sdl::SetRenderDrawColor(app.renderer, 16, 4, 3, 158);
  const sdl::FRect all{0, 0, app.stage_w * 4, float(kStageH)};
  sdl::RenderFillRect(app.renderer, &all);
  sdl::SetRenderViewport(app.renderer, view);
  app.text_block(app.msg, 96, "yellow", 280, 1.0f);
}

// What the stage shows besides the screens' own state (which only input
// changes): the screen, the message, the stage and window size, the HD
// download's and the updater's progress, the disc art and the language.
std::string shown_state(const App& app, int W, int H) {
  std::string s;
  auto add = [&s](const std::string& v) {
    s += v;
    s += '\x1F';
  };
  add(std::to_string(reinterpret_cast<uintptr_t>(app.screen)));
  add(app.msg);
  add(std::to_string(W) + "x" + std::to_string(H) + " " + std::to_string(app.stage_w) + " " +
      std::to_string(reinterpret_cast<uintptr_t>(app.target)));
  add(app.hd_proc != nullptr ? "hd" : "");
  add(app.hd.state + " " + app.hd.phase + " " + std::to_string(app.hd.fraction) + " " + std::to_string(app.hd.eta));
  add(app.upd_state + " " + std::to_string(app.upd_fraction) + " " + (app.upd_newer ? "newer " : "") + app.upd_latest);
  add(std::to_string(app.art_serial) + " " + app.lang());
  return s;
}

void screenshot(App& app, Loop& loop) {
  if (loop.shot.empty()) return;
  if (sdl::Surface* s = sdl::RenderReadPixels(app.renderer, nullptr)) {
    sdl::SaveBMP(s, loop.shot.c_str());
    sdl::DestroySurface(s);
  }
  loop.shot.clear();
}

}  // namespace

std::vector<ScriptStep> parse_script(const char* text) {
  std::vector<ScriptStep> steps;
  if (text == nullptr) return steps;
  uint64_t at = 0;
  const std::string all = text;
  size_t pos = 0;
  while (pos < all.size()) {
    while (pos < all.size() && std::isspace(static_cast<unsigned char>(all[pos]))) ++pos;
    size_t end = pos;
    while (end < all.size() && !std::isspace(static_cast<unsigned char>(all[end]))) ++end;
    const std::string token = all.substr(pos, end - pos);
    pos = end;
    const size_t colon = token.find(':');
    if (colon == std::string::npos) continue;
    uint64_t delay = 0;
    for (size_t i = 0; i < colon && std::isdigit(static_cast<unsigned char>(token[i])); ++i) {
      const uint64_t digit = uint64_t(token[i] - '0');
      // A delay beyond any run saturates instead of wrapping.
      delay = delay > (UINT64_MAX - digit) / 10 ? UINT64_MAX : delay * 10 + digit;
    }
    at = at > UINT64_MAX - delay ? UINT64_MAX : at + delay;
    steps.push_back(ScriptStep{at, token.substr(colon + 1)});
  }
  return steps;
}

Key key_of(uint32_t k) {
  switch (k) {
    case sdl::KEY_UP: return Key::Up;
    case sdl::KEY_DOWN: return Key::Down;
    case sdl::KEY_LEFT: return Key::Left;
    case sdl::KEY_RIGHT: return Key::Right;
    case sdl::KEY_RETURN:
    case sdl::KEY_KP_ENTER:
    case sdl::KEY_SPACE:
    case sdl::KEY_X: return Key::Ok;
    case sdl::KEY_ESCAPE:
    case sdl::KEY_BACKSPACE:
    case sdl::KEY_AC_BACK: return Key::Back;
    case sdl::KEY_Q:
    case sdl::KEY_DELETE: return Key::Delete;
    default: return Key::None;
  }
}

Key script_key(const std::string& name) {
  auto it = script_keys().find(name);
  return it != script_keys().end() ? it->second : Key::None;
}

Key pad_state_key(sdl::Gamepad* pad) {
  if (pad == nullptr) return Key::None;
  auto held = [pad](int b) { return sdl::GetGamepadButton(pad, b); };
  const int lx = sdl::GetGamepadAxis(pad, sdl::GAMEPAD_AXIS_LEFTX);
  const int ly = sdl::GetGamepadAxis(pad, sdl::GAMEPAD_AXIS_LEFTY);
  if (held(sdl::GAMEPAD_BUTTON_DPAD_UP) || ly < -kStickDeadzone) return Key::Up;
  if (held(sdl::GAMEPAD_BUTTON_DPAD_DOWN) || ly > kStickDeadzone) return Key::Down;
  if (held(sdl::GAMEPAD_BUTTON_DPAD_LEFT) || lx < -kStickDeadzone) return Key::Left;
  if (held(sdl::GAMEPAD_BUTTON_DPAD_RIGHT) || lx > kStickDeadzone) return Key::Right;
  if (held(sdl::GAMEPAD_BUTTON_SOUTH) || held(sdl::GAMEPAD_BUTTON_START)) return Key::Ok;
  if (held(sdl::GAMEPAD_BUTTON_NORTH) || held(sdl::GAMEPAD_BUTTON_EAST)) return Key::Back;
  if (held(sdl::GAMEPAD_BUTTON_WEST)) return Key::Delete;
  return Key::None;
}

StageRect letterbox(int W, int H) {
  StageRect r;
  r.w = std::min(float(H) * 4.0f / 3.0f, float(W));
  r.h = r.w * 3.0f / 4.0f;
  r.x = (float(W) - r.w) / 2.0f;
  r.y = (float(H) - r.h) / 2.0f;
  return r;
}

float wide_stage_width(int W, int H) {
  if (W <= 0 || H <= 0) return 320.0f;
  return std::max(320.0f, std::round(float(W) * 240.0f / float(H)));
}

void deliver(App& app, Key k) {
  if (!app.msg.empty()) {
    app.msg.clear();
    return;
  }
  if (app.screen != nullptr) app.screen->key(app, k);
}

sdl::Texture* make_stage_target(App& app, float sw) {
  sdl::Texture* t = sdl::CreateTexture(app.renderer, sdl::PIXELFORMAT_ABGR8888, sdl::TEXTUREACCESS_TARGET,
                                       int(sw * 4.0f), kStageH);
  if (t != nullptr) sdl::SetTextureScaleMode(t, sdl::SCALEMODE_LINEAR);
  return t;
}

Loop loop_from_environment() {
  Loop loop;
  loop.steps = parse_script(std::getenv("KR_SCRIPT"));
  loop.wide = wide_stage();
  return loop;
}

bool loop_frame(App& app, Loop& loop) {
  // 1-2. The script steps that are due.
  const uint64_t now = screens_ticks();
  const uint64_t since = now >= app.t0 ? now - app.t0 : 0;
  while (loop.next < loop.steps.size() && since >= loop.steps[loop.next].at) {
    const std::string action = loop.steps[loop.next++].action;
    run_step(app, loop, action);
  }
  if (app.quit) return false;

  // 3. Stage geometry.
  int W = 0, H = 0;
  sdl::GetWindowSizeInPixels(app.window, &W, &H);
  loop.dest = letterbox(W, H);
  if (loop.wide && W > 0 && H > 0) {
    const float sw = wide_stage_width(W, H);
    if (sw != app.stage_w || app.target == nullptr) {
      if (app.target != nullptr) sdl::DestroyTexture(app.target);
      app.target = make_stage_target(app, sw);
      app.stage_w = sw;
      app.stage_x = (sw - 320.0f) / 2.0f;
    }
    loop.dest = StageRect{0, 0, float(W), float(H)};
  }

  // 4-6. Input.
  events(app, loop);
  // The gamepad's state as of now (SDL2 does not always refresh it while
  // pumping events).
  if (app.pad != nullptr) sdl::UpdateGamepads();
  const Key pk = pad_state_key(app.pad);
  if (pk != Key::None && pk != app.pad_key) {
    deliver(app, pk);
    loop.changed = true;
  }
  app.pad_key = pk;
  if (app.quit) return false;

  // 7-8. Background services.
  if (app.hd_tick == 0 || now - app.hd_tick >= kBackgroundMs) {
    app.hd_tick = now;
    app.hd_check();
  }
  app.upd_tick();

  // The stage is drawn again only when something on it changed: input, a
  // screenshot, what it shows, or an animation's next frame; otherwise the
  // window keeps the last picture and the pass only sleeps.
  const std::string shown = shown_state(app, W, H);
  const bool draw = !loop.drawn || loop.changed || !loop.shot.empty() || shown != loop.shown ||
                    (app.screen != nullptr && since >= loop.next_change);
  loop.changed = false;
  if (!draw) {
    sdl::Delay(15);
    return !app.quit;
  }
  loop.drawn = true;
  loop.shown = shown;

  // 9-11. The stage: the current screen, then the message over it.
  app.hits.clear();
  sdl::SetRenderTarget(app.renderer, app.target);
  sdl::SetRenderViewport(app.renderer, nullptr);
  sdl::SetRenderDrawColor(app.renderer, 52, 9, 7, 255);
  sdl::RenderClear(app.renderer);
  sdl::Rect view{int(app.stage_x * 4.0f), 0, 1280, kStageH};
  const sdl::Rect* viewp = app.stage_x > 0 ? &view : nullptr;
  sdl::SetRenderViewport(app.renderer, viewp);
  if (app.screen != nullptr) app.screen->render(app);
  // The screen drawn may have handed over to another (the splash to the
  // main menu): the next pass sees the change.
  loop.next_change = app.screen != nullptr ? app.screen->next_change(app, since) : kStill;
  overlay(app, viewp);

  // 12. The script's screenshot of the stage.
  sdl::SetRenderViewport(app.renderer, nullptr);
  screenshot(app, loop);

  // 13. The stage in the window.
  sdl::SetRenderTarget(app.renderer, nullptr);
  sdl::SetRenderViewport(app.renderer, nullptr);
  sdl::SetRenderDrawColor(app.renderer, 16, 9, 7, 255);
  sdl::RenderClear(app.renderer);
  if (app.target != nullptr) {
    const sdl::FRect dst{loop.dest.x, loop.dest.y, loop.dest.w, loop.dest.h};
    sdl::RenderTexture(app.renderer, app.target, nullptr, &dst);
  }
  sdl::RenderPresent(app.renderer);
  sdl::Delay(15);
  return !app.quit;
}

void run_loop(App& app) {
  Loop loop = loop_from_environment();
  while (loop_frame(app, loop)) {
  }
}

}  // namespace kr
