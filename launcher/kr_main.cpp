// The launcher's entry: finds the home folder and the player's settings,
// opens the window, makes sure a disc of the current release is known,
// starts the background services, runs the loop and tears it all down.
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "host/sdl/sdl_adapter.h"
#include "host/startup_messages.h"
#include "launcher/kr_loop.h"
#include "launcher/kr_screens.h"
#include "launcher/kr_settings.h"
#include "launcher/kr_update.h"

namespace kr {

namespace {

const char* const kTitle = "Korvalen Recompiled";

// The language of each release, for a disc of another release than the
// current one.
std::string release_language(const std::string& id) {
  for (const Release& r : kReleases)
    if (id == r.id) return r.lang;
  return "";
}

fs::path home_folder() {
  if (const char* base = sdl::GetBasePath()) return fs::path(base);
  std::error_code ec;
  return fs::current_path(ec);
}

fs::path self_path(const fs::path& home, const char* argv0) {
  const fs::path given = argv0 != nullptr ? argv0 : "";
  std::error_code ec;
  if (given.has_root_directory() && fs::exists(given, ec)) return given;
  for (const char* name : {"Korvalen_Recompiled.exe", "Korvalen_Recompiled"})
    if (fs::exists(home / name, ec)) return home / name;
  return given;
}

// How the first disc choice ended.
enum class DiscChoice { Ready, Cancelled, NoDialog };

// Asks for a disc until the art of one loads. A disc known from before whose
// art cannot be loaded is named with the reader's reason; a chosen image that
// is refused is said so with its reason and never remembered.
DiscChoice ask_for_disc(App& app) {
  std::string why;
  bool first = true;
  while (!app.load_disc_art(first ? &why : nullptr)) {
    std::string text = app.T("disc.first");
    if (first && !why.empty()) text = app.T("disc.unreadable", {{"reason", why}}) + "\n\n" + text;
    first = false;
    sdl::ShowSimpleMessageBox(sdl::MESSAGEBOX_INFORMATION, kTitle, text.c_str(), app.window);
    bool failed = false;
    const fs::path chosen = pick_disc(app.window, &failed);
    if (failed) return DiscChoice::NoDialog;
    if (chosen.empty()) return DiscChoice::Cancelled;
    const std::string id = disc_release(chosen);
    if (id.empty()) {
      sdl::ShowSimpleMessageBox(sdl::MESSAGEBOX_WARNING, kTitle, disc_none_message(app, chosen).c_str(), app.window);
      continue;
    }
    std::string refused;
    if (!app.load_disc_art_from(chosen, id, &refused)) {
      std::fprintf(stderr, "launcher: %s: %s\n", chosen.string().c_str(), refused.c_str());
      sdl::ShowSimpleMessageBox(sdl::MESSAGEBOX_WARNING, kTitle, app.T("disc.unreadable", {{"reason", refused}}).c_str(),
                                app.window);
      continue;
    }
    remember_disc(app, chosen, id);
    if (id == app.release) {
      app.disc = chosen;
      return DiscChoice::Ready;
    }
    app.set("language", release_language(id));
  }
  return DiscChoice::Ready;
}

// The notice of an update that the updater applied before this start.
void update_notice(App& app) {
  const fs::path applied = app.home / "update" / "applied.json";
  const std::string version = json_field(read_text(applied), "version");
  if (version.empty()) return;
  app.msg = app.T("upd.done", {{"v", version}});
  std::error_code ec;
  fs::remove(applied, ec);
}

void shut_down(App& app) {
  app.hd_stop();
  // The upload ends on its own or is stopped: no thread outlives the App.
  app.events_stop();
  app.drop_textures();
  if (app.target != nullptr) sdl::DestroyTexture(app.target);
  app.target = nullptr;
  if (app.pad != nullptr) sdl::CloseGamepad(app.pad);
  app.pad = nullptr;
  if (app.renderer != nullptr) sdl::DestroyRenderer(app.renderer);
  app.renderer = nullptr;
  if (app.window != nullptr) sdl::DestroyWindow(app.window);
  app.window = nullptr;
  sdl::Quit();
}

}  // namespace

void window_size(const char* text, int* w, int* h) {
  *w = 1024;
  *h = 768;
  if (text == nullptr) return;
  int sw = 0, sh = 0;
  const int n = std::sscanf(text, "%dx%d", &sw, &sh);
  // A size the window system cannot make is no size: the default stays.
  if (n >= 1 && sw > 0) *w = sw;
  if (n >= 2 && sh > 0) *h = sh;
}

int launcher_main(int argc, char** argv) {
  App app;
  app.home = home_folder();
  app.self_exe = self_path(app.home, argc > 0 && argv != nullptr ? argv[0] : nullptr);
  app.store.path = app.home / "launcher.ini";
  app.store.load();
  use_release(app, app.release_for_ui());
  import_settings(app.store, app.dir / "settings.toml");
  if (app.exe.empty() && app.release == "SCES-04471") app.exe = app.self_exe;

  if (!sdl::Init(sdl::INIT_VIDEO | sdl::INIT_GAMEPAD)) {
    // Without a display the launcher cannot be shown at all: that is said
    // as the program says it, with the way to run without a window.
    if (sdl::DisplayMissing()) {
      report_no_display();
    } else {
      std::fprintf(stderr, "launcher: SDL_Init failed: %s\n", sdl::GetError());
    }
    return 1;
  }
  int w = 0, h = 0;
  window_size(std::getenv("KR_WINDOW"), &w, &h);
  app.window = sdl::CreateWindow(kTitle, w, h, sdl::WINDOW_RESIZABLE | sdl::WINDOW_HIGH_PIXEL_DENSITY);
  if (app.window != nullptr) app.renderer = sdl::CreateRenderer(app.window, nullptr);
  if (app.window == nullptr || app.renderer == nullptr) {
    std::fprintf(stderr, "launcher: no window: %s\n", sdl::GetError());
    if (app.window != nullptr) sdl::DestroyWindow(app.window);
    sdl::Quit();
    return 1;
  }
  sdl::SetRenderVSync(app.renderer, 1);
  // Every fill of the launcher blends (the message overlay, the splash's
  // fades, the load screen's question), whichever screen comes first.
  sdl::SetRenderDrawBlendMode(app.renderer, sdl::BLENDMODE_BLEND);

  switch (ask_for_disc(app)) {
    case DiscChoice::Ready:
      break;
    case DiscChoice::Cancelled:
      shut_down(app);
      return 0;
    case DiscChoice::NoDialog:
      // A dialog that could not open is no cancel of the player's: the
      // launcher cannot go on without a disc, and says why.
      std::fprintf(stderr, "launcher: the disc file dialog could not open (zenity is needed to choose a disc)\n");
      sdl::ShowSimpleMessageBox(sdl::MESSAGEBOX_ERROR, kTitle, app.T("disc.no_dialog").c_str(), app.window);
      shut_down(app);
      return 1;
  }

  app.target = make_stage_target(app, 320.0f);
  uint32_t pads[8];
  if (sdl::GetGamepads(pads, 8) > 0) app.pad = sdl::OpenGamepad(pads[0]);
  app.hd = hd_read(app);
  update_notice(app);
  if (app.store.get("updates") != "false") app.upd_spawn("check");
  app.t0 = screens_ticks();

  Screen* first = std::getenv("KR_SPLASH") != nullptr ? static_cast<Screen*>(&g_splash) : &g_main;
  if (app.store.get("share_events") == "ask") {
    // The player is asked before anything is sent.
    g_consent.next = first;
    first = &g_consent;
  }
  app.screen = first;
  app.events_start();
  run_loop(app);
  shut_down(app);
  return 0;
}

}  // namespace kr
