// The game start: the disc of the current release, the configuration files
// of its folder, and the game as a child process of its own with the
// launcher's choices on its command line and in its environment; the
// launcher waits hidden until it ends. Also the disc file dialog.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/game_launcher.h"
#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_launcher.h"
#include "launcher/kr_settings.h"

namespace kr {

namespace {

constexpr const char* kTitle = "Korvalen Recompiled";
// How long a game asked to quit by the launcher's quit signal may take.
constexpr uint64_t kGameStopMs = 5000;

// What the dialog answered. Shared with the callback, which may still come
// after pick_disc has stopped waiting (a quit request), so it never writes
// into a finished call.
struct DialogAnswer {
  std::atomic<bool> answered{false};
  std::atomic<bool> failed{false};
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
  // No list at all: the dialog could not be shown (a cancel is an empty list).
  if (filelist == nullptr) answer->failed = true;
  answer->answered = true;
}

// The game's standard error, relayed line by line to the launcher's own and
// watched for the line that says why the game stopped: the last line of the
// runtime ("velkarion: ...") or the title of its last message box (a box is
// also printed as "<Title>: <text>"). A fatal stop's reason stands against
// every later line (the report's path after it, the exit handlers' lines).
class StderrRelay {
 public:
  explicit StderrRelay(sdl::IOStream* stream) : stream_(stream) {}

  // Relays what the child has written so far; true while more may come.
  bool pump() {
    if (stream_ == nullptr) return false;
    char buf[4096];
    for (;;) {
      const size_t n = sdl::ReadIO(stream_, buf, sizeof buf);
      if (n == 0) break;
      std::fwrite(buf, 1, n, stderr);
      for (size_t i = 0; i < n; ++i) take(buf[i]);
    }
    std::fflush(stderr);
    const sdl::IOStatus st = sdl::GetIOStatus(stream_);
    if (st == sdl::IO_STATUS_NOT_READY) return true;
    if (!line_.empty()) end_line();
    return false;
  }
  const std::string& reason() const { return reason_; }

 private:
  static constexpr size_t kLineMax = 1024;
  static constexpr size_t kReasonMax = 200;

  void take(char c) {
    if (c == '\n') {
      end_line();
    } else if (line_.size() < kLineMax) {
      line_ += c;
    }
  }
  void end_line() {
    const std::string line = trim(line_);
    line_.clear();
    if (fatal_) return;
    if (line.rfind("velkarion: fatal: report ", 0) == 0) return;
    if (line.rfind("velkarion: fatal: ", 0) == 0) {
      keep(line);
      fatal_ = true;
    } else if (line.rfind("velkarion: ", 0) == 0) {
      keep(line);
    } else if (const std::string title = box_title(line); !title.empty()) {
      keep(title);
    }
  }
  void keep(const std::string& text) { reason_ = text.size() > kReasonMax ? text.substr(0, kReasonMax) : text; }
  // A message box's line: a title of words (a capital first) before ": ".
  static std::string box_title(const std::string& line) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos || colon == 0 || colon > 64) return "";
    const std::string title = line.substr(0, colon);
    if (title[0] < 'A' || title[0] > 'Z' || title.find(' ') == std::string::npos) return "";
    for (char c : title)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ' && c != '-' && c != '/' && c != '(' && c != ')')
        return "";
    return title;
  }

  sdl::IOStream* stream_;
  std::string line_;
  std::string reason_;
  bool fatal_ = false;
};

}  // namespace

bool App::hd_wanted() const { return store.get("hd_auto") != "false"; }

fs::path pick_disc(sdl::Window* window, bool* failed) {
  if (failed != nullptr) *failed = false;
  // A quit signal is a quit request: no dialog, or none any longer (the
  // adapter ends it).
  if (psx_launcher_stop_requested()) return {};
  static const sdl::DialogFileFilter filters[] = {
      {"PlayStation disc image (*.cue, *.bin, *.img, *.iso, *.car, *.chd)", "cue;bin;img;iso;car;chd"},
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
    if (psx_launcher_stop_requested()) break;
    if (!any) sdl::Delay(20);
  }
  // The dialog a quit signal ended is no failed one.
  if (psx_launcher_stop_requested()) return {};
  if (failed != nullptr) *failed = answer->failed;
  std::lock_guard<std::mutex> hold(answer->lock);
  return fs::path(answer->path);
}

void App::play(int slot) {
  if (playing || psx_launcher_stop_requested()) return;

  if (disc.empty()) {
    const std::string need = T("disc.need", {{"lang", lang_name()}, {"id", release}});
    sdl::ShowSimpleMessageBox(sdl::MESSAGEBOX_INFORMATION, kTitle, need.c_str(), window);
    bool failed = false;
    const fs::path path = pick_disc(window, &failed);
    if (failed) {
      msg = T("disc.no_dialog");
      return;
    }
    if (path.empty()) return;
    const std::string id = disc_release(path);
    if (id.empty()) {
      msg = disc_none_message(*this, path);
      return;
    }
    // A disc whose art cannot be read is refused with the reason, and not
    // remembered for any release.
    std::string refused;
    if (!load_disc_art_from(path, id, &refused)) {
      msg = T("disc.unreadable", {{"reason", refused}});
      return;
    }
    // Remembered whatever release it is, so that switching the language to
    // it later finds it.
    remember_disc(*this, path, id);
    if (id != release) {
      // The art shown stays the current release's.
      load_disc_art();
      msg = T("disc.wrong", {{"got", id}, {"lang", lang_name()}, {"id", release}});
      return;
    }
    disc = path;
  }

  if (exe.empty()) {
    msg = T("disc.no_build", {{"lang", lang_name()}});
    return;
  }

  // The release folder's configuration, written before every start.
  const fs::path layers = pack_for(*this);
  // A settings file the launcher cannot write is not skipped silently: the
  // game starts with the file as it is, and the player is told why.
  const std::string not_written = write_settings(*this);
  if (!not_written.empty()) std::fprintf(stderr, "launcher: settings.toml not written: %s\n", not_written.c_str());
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
  // Standard error comes through the launcher, which relays it and keeps
  // the reason of a failed run for the message below.
  sdl::SetNumberProperty(props, sdl::PROP_PROCESS_CREATE_STDERR_NUMBER, sdl::PROCESS_STDIO_APP);
  sdl::Process* child = sdl::CreateProcessWithProperties(props);
  sdl::DestroyProperties(props);
  sdl::DestroyEnvironment(env);
  if (child == nullptr) {
    msg = T("err.start_failed");
    if (!not_written.empty()) msg += "\n" + T("settings.not_written", {{"reason", not_written}});
    return;
  }
  StderrRelay relay(static_cast<sdl::IOStream*>(
      sdl::GetPointerProperty(sdl::GetProcessProperties(child), sdl::PROP_PROCESS_STDERR_POINTER, nullptr)));

  playing = true;
  sdl::HideWindow(window);
  int code = 0;
  // A quit signal to the launcher is passed on to the game, which then
  // quits in order (its cards and settings written); the launcher waits for
  // that, so the game never outlives it. A game that does not end within
  // kGameStopMs is killed.
  bool stop_passed = false, killed = false;
  uint64_t stop_passed_at = 0;
  // Drained often: a full pipe would stop the game in its next write.
  while (!sdl::WaitProcess(child, false, &code)) {
    relay.pump();
    sdl::Event e;
    while (sdl::PollEvent(&e)) {
    }
    if (psx_launcher_stop_requested() && !killed) {
      const uint64_t now = sdl::GetTicks();
      if (!stop_passed) {
        stop_passed = sdl::KillProcess(child, false);
        stop_passed_at = now;
      } else if (now - stop_passed_at >= kGameStopMs) {
        killed = sdl::KillProcess(child, true);
      }
    }
    sdl::Delay(10);
  }
  // The rest it wrote; a program the game started may keep the pipe open,
  // so this stops at what is there now.
  relay.pump();
  sdl::DestroyProcess(child);
  playing = false;
  sdl::ShowWindow(window);
  sdl::RaiseWindow(window);

  // The in-game menu may have changed the settings file.
  store.load();
  refresh_states();
  // The HD download is fetched only once the player asked for it in the
  // options (which sets "hd_started"); a game run does not start it.
  if (code != 0) {
    msg = T("err.exit", {{"n", std::to_string(code)}});
    if (!relay.reason().empty()) msg += "\n" + relay.reason();
  }
  if (!not_written.empty()) {
    const std::string note = T("settings.not_written", {{"reason", not_written}});
    msg = msg.empty() ? note : msg + "\n" + note;
  }
}

}  // namespace kr
