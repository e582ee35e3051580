// The game start: the disc of the current release, the configuration files
// of its folder, and the game as a child process of its own with the
// launcher's choices on its command line and in its environment; the
// launcher waits hidden until it ends. Also the disc file dialog.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/sdl_adapter.h"
#include "launcher/kr_launcher.h"
#include "launcher/kr_settings.h"

namespace kr {

namespace {

constexpr const char* kTitle = "Korvalen Recompiled";

// What the dialog answered. Shared with the callback, which may still come
// after pick_disc has stopped waiting (a quit request), so it never writes
// into a finished call.
struct DialogAnswer {
  std::atomic<bool> answered{false};
  std::mutex lock;
  std::string path;
};

void dialog_answered(void* userdata, const char* const* filelist, int) {
  auto* held = static_cast<std::shared_ptr<DialogAnswer>*>(userdata);
  const std::shared_ptr<DialogAnswer> answer = *held;
  delete held;
  if (filelist != nullptr && filelist[0] != nullptr) {
    std::lock_guard<std::mutex> hold(answer->lock);
    answer->path = filelist[0];
  }
  answer->answered = true;
}

}  // namespace

bool App::hd_wanted() const { return store.get("hd_auto") != "false"; }

fs::path pick_disc(sdl::Window* window) {
  static const sdl::DialogFileFilter filters[] = {
      {"PlayStation disc image (*.cue, *.bin, *.img, *.iso, *.chd)", "cue;bin;img;iso;chd"},
  };
  const auto answer = std::make_shared<DialogAnswer>();
  sdl::ShowOpenFileDialog(&dialog_answered, new std::shared_ptr<DialogAnswer>(answer), window, filters, 1, nullptr,
                          false);
  while (!answer->answered) {
    sdl::Event e;
    bool any = false;
    while (sdl::PollEvent(&e)) {
      any = true;
      if (e.type == sdl::EVENT_QUIT) return {};
    }
    if (!any) sdl::Delay(20);
  }
  std::lock_guard<std::mutex> hold(answer->lock);
  return fs::path(answer->path);
}

void App::play(int slot) {
  if (playing) return;

  if (disc.empty()) {
    const std::string need = T("disc.need", {{"lang", lang_name()}, {"id", release}});
    sdl::ShowSimpleMessageBox(sdl::MESSAGEBOX_INFORMATION, kTitle, need.c_str(), window);
    const fs::path path = pick_disc(window);
    if (path.empty()) return;
    const std::string id = disc_release(path);
    if (id.empty()) {
      msg = disc_none_message(*this, path);
      return;
    }
    // Remembered whatever release it is, so that switching the language to
    // it later finds it.
    remember_disc(*this, path, id);
    if (id != release) {
      msg = T("disc.wrong", {{"got", id}, {"lang", lang_name()}, {"id", release}});
      return;
    }
    disc = path;
    load_disc_art();
  }

  if (exe.empty()) {
    msg = T("disc.no_build", {{"lang", lang_name()}});
    return;
  }

  // The release folder's configuration, written before every start.
  const fs::path layers = pack_for(*this);
  write_settings(*this);
  write_mod_state(*this, layers, slot < 0);

  sdl::Environment* env = sdl::CreateEnvironment(true);
  for (const char* name : {"PSX_LOAD_SLOT", "PSX_SCANLINES", "PSX_SCANLINE_STRENGTH", "PSX_NO_LAUNCHER", "PSX_VOLUME"})
    sdl::UnsetEnvironmentVariable(env, name);
  auto put = [&](const char* name, const std::string& value) {
    sdl::SetEnvironmentVariable(env, name, value.c_str(), true);
  };
  if (slot >= 0) put("PSX_LOAD_SLOT", std::to_string(slot));
  put("PSX_P1_KEYBOARD_TOO", "1");
  put("PSX_KR_HOME", home.string());
  // The in-game menu lists and saves the slots of the release that runs.
  put("PSX_KR_RELEASE", release);
  put("PSX_KEYBINDS_INI", (home / "keybinds.ini").string());
  put("PSX_CRT", store.get("crt_sim") == "true" ? "1" : "0");
  put("PSX_CRT_MASK", store.get("crt_mask"));
  put("PSX_CRT_BLOOM", store.get("crt_bloom"));
  if (const std::string volume = store.get("volume"); !volume.empty()) put("PSX_VOLUME", volume);
  // The touch gamepad starts with the player's touch settings.
  put("PSX_TOUCH_SHOW", store.b("touch_show") ? "1" : "0");
  put("PSX_TOUCH_SIZE", store.get("touch_size"));
  put("PSX_TOUCH_ALPHA", store.get("touch_alpha"));
  put("PSX_TOUCH_POS", store.get("touch_pos"));

  const std::string exe_text = exe.string();
  const std::string disc_text = disc.string();
  const std::string cwd = dir.string();
  const char* args[] = {exe_text.c_str(), "--no-launcher", "--disc", disc_text.c_str(), nullptr};
  const sdl::PropertiesID props = sdl::CreateProperties();
  sdl::SetPointerProperty(props, sdl::PROP_PROCESS_CREATE_ARGS_POINTER, args);
  sdl::SetPointerProperty(props, sdl::PROP_PROCESS_CREATE_ENVIRONMENT_POINTER, env);
  sdl::SetStringProperty(props, sdl::PROP_PROCESS_CREATE_WORKING_DIRECTORY_STRING, cwd.c_str());
  sdl::SetNumberProperty(props, sdl::PROP_PROCESS_CREATE_STDOUT_NUMBER, sdl::PROCESS_STDIO_INHERITED);
  sdl::SetNumberProperty(props, sdl::PROP_PROCESS_CREATE_STDERR_NUMBER, sdl::PROCESS_STDIO_INHERITED);
  sdl::Process* child = sdl::CreateProcessWithProperties(props);
  sdl::DestroyProperties(props);
  sdl::DestroyEnvironment(env);
  if (child == nullptr) {
    msg = T("err.start_failed");
    return;
  }

  playing = true;
  sdl::HideWindow(window);
  int code = 0;
  while (!sdl::WaitProcess(child, false, &code)) {
    sdl::Event e;
    while (sdl::PollEvent(&e)) {
    }
    sdl::Delay(100);
  }
  sdl::DestroyProcess(child);
  playing = false;
  sdl::ShowWindow(window);
  sdl::RaiseWindow(window);

  // The in-game menu may have changed the settings file.
  store.load();
  refresh_states();
  if (hd_wanted() && store.get("hd_started") != "true") set("hd_started", "true");
  if (code != 0) msg = T("err.exit", {{"n", std::to_string(code)}});
}

}  // namespace kr
