// The HD texture pack of a release: its folder and completeness, the view
// folder that layers it for the game, the download script as a background
// child process, and the script's progress file.
#include "launcher/kr_hd.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_launcher.h"
#include "support/paths.h"

namespace kr {

const char* const kHeroDirs[8] = {"SD1/S1_1", "SD1/S1_4",  "SD3/S3_1",  "SD4/S4_1",
                                  "SD4/S4_5", "SD4/S4_8", "SD4/S4_15", "SD1/S1_77"};

namespace {

using VelkarionV4::host_path_exists;

// The pack's categories, always taken in this order.
constexpr const char* kCategories[3] = {"sprites", "levels", "hud"};

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A folder with at least one entry; an error while listing counts as not
// empty.
bool dir_not_empty(const fs::path& p) {
  std::error_code ec;
  fs::directory_iterator it(p, ec);
  if (ec) return true;
  return it != fs::directory_iterator();
}

}  // namespace

fs::path pack_base(const Ctx& ctx) { return ctx.home / "mods" / "texture-packs" / ctx.release; }

bool pack_complete(const fs::path& folder) {
  if (!host_path_exists(folder / "config.yaml")) return false;
  for (const char* c : kCategories) {
    const fs::path dir = folder / "replacements" / c;
    if (is_dir(dir) && dir_not_empty(dir)) return true;
  }
  return false;
}

std::string hero_style(const Ctx& ctx) {
  const std::string s = ctx.store.get("hero_style");
  if (s == "original") return "original";
  if (s != "redraw") return "hd";
  return is_dir(pack_base(ctx) / "variants" / "hero-redraw") ? "redraw" : "hd";
}

fs::path pack_for(const Ctx& ctx) {
  const bool want[3] = {ctx.store.get("hero_style") != "original", ctx.store.get("hd_levels") == "true",
                        ctx.store.get("hd_hud") == "true"};
  if (!want[0] && !want[1] && !want[2]) return {};
  const fs::path base = pack_base(ctx);
  if (!pack_complete(base)) return {};
  const std::string style = want[0] ? hero_style(ctx) : "hd";
  bool present[3];
  bool all_present_wanted = true;
  for (int i = 0; i < 3; ++i) {
    present[i] = is_dir(base / "replacements" / kCategories[i]);
    if (present[i] && !want[i]) all_present_wanted = false;
  }
  if (all_present_wanted && style == "hd") return base;

  std::string name = ctx.release + ".view-";
  bool first = true;
  for (int i = 0; i < 3; ++i) {
    if (!want[i]) continue;
    if (!first) name += "+";
    name += kCategories[i];
    first = false;
  }
  if (style == "redraw") name += "-redraw";
  const fs::path view = base.parent_path() / name;

  std::string text = "# written by the launcher: " + name + "\n";
  text += "base " + base.generic_string() + "\n";
  for (int i = 0; i < 3; ++i) {
    if (present[i] && !want[i]) text += std::string("skip ") + kCategories[i] + "\n";
  }
  if (style == "redraw") {
    for (const char* d : kHeroDirs) {
      text += std::string("skip sprites/") + d + "\n";
      text += "add " + (base / "variants" / "hero-redraw" / d).generic_string() + "\n";
    }
  }

  std::error_code ec;
  fs::create_directories(view / "dumps", ec);
  const fs::path layers = view / "layers.txt";
  if (read_text(layers) != text) write_atomic(layers, text);
  return view;
}

fs::path hd_python(const Ctx& ctx) { return ctx.home / "overlay_toolchain" / "python" / "bin" / "python3"; }

fs::path hd_data(const Ctx& ctx) {
  if (ctx.release == "SCES-04473") return ctx.home / "hd-build";
  return ctx.home / ("hd-build-" + ctx.release);
}

std::string hd_field(const std::string& text, const std::string& name) {
  const size_t at = text.find("\"" + name + "\":");
  if (at == std::string::npos) return "";
  size_t p = at + name.size() + 3;
  while (p < text.size() && text[p] == ' ') ++p;
  if (p >= text.size()) return "";
  if (text[p] == '"') {
    const size_t end = text.find('"', p + 1);
    if (end == std::string::npos) return "";
    return text.substr(p + 1, end - p - 1);
  }
  size_t end = text.find_first_of(",}", p);
  if (end == std::string::npos) end = text.size();
  std::string v = trim(text.substr(p, end - p));
  return v == "null" ? "" : v;
}

HdStatus hd_parse(const std::string& text) {
  HdStatus s;
  s.state = hd_field(text, "state");
  s.phase = hd_field(text, "phase");
  s.error = hd_field(text, "error");

  // A decimal number from the text's start; 0 when there is none (and for
  // the infinities and NaN, which are no progress).
  const std::string f = hd_field(text, "fraction");
  double fraction = 0;
  const auto fr = std::from_chars(f.data(), f.data() + f.size(), fraction, std::chars_format::general);
  s.fraction = (fr.ec == std::errc() && std::isfinite(fraction)) ? fraction : 0.0;

  const std::string e = hd_field(text, "eta");
  if (e.empty()) {
    s.eta = -1;
  } else {
    int64_t eta = 0;
    const auto er = std::from_chars(e.data(), e.data() + e.size(), eta, 10);
    if (er.ec == std::errc::result_out_of_range)
      eta = e[0] == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    else if (er.ec != std::errc())
      eta = 0;
    s.eta = eta;
  }
  return s;
}

HdStatus hd_read(const Ctx& ctx) { return hd_parse(read_text(hd_data(ctx) / "progress.json")); }

void App::hd_start() {
  if (hd_proc != nullptr || disc.empty()) {
    hd_failed = true;
    return;
  }
  const fs::path python = hd_python(*this);
  const fs::path script = home / "hd" / "hd_auto.py";
  if (!host_path_exists(python) || !host_path_exists(script)) {
    hd_failed = true;
    return;
  }
  std::vector<std::string> args = {python.string(),
                                   script.string(),
                                   "--disc",
                                   disc.string(),
                                   "--pack",
                                   pack_base(*this).string(),
                                   "--data",
                                   hd_data(*this).string(),
                                   "--parent-pid",
                                   std::to_string(::getpid())};
  if (hd_cartoon_only) args.push_back("--cartoon-only");
  hd_proc = start_background(home, args);
  if (hd_proc == nullptr) hd_failed = true;
  hd_tick = 0;
}

void App::hd_stop() {
  if (hd_proc == nullptr) return;
  sdl::KillProcess(hd_proc, false);
  // A script that ignores the request is killed after a bounded wait, so
  // the launcher never hangs on its way out or on a language change.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHdStopWaitMs);
  bool ended = sdl::WaitProcess(hd_proc, false, nullptr);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ended = sdl::WaitProcess(hd_proc, false, nullptr);
  }
  if (!ended) {
    sdl::KillProcess(hd_proc, true);
    sdl::WaitProcess(hd_proc, true, nullptr);
  }
  sdl::DestroyProcess(hd_proc);
  hd_proc = nullptr;
  hd = hd_read(*this);
}

void App::hd_check() {
  const fs::path base = pack_base(*this);
  if (hd_proc != nullptr) {
    if (!sdl::WaitProcess(hd_proc, false, nullptr)) {
      hd = hd_read(*this);
      return;
    }
    sdl::DestroyProcess(hd_proc);
    hd_proc = nullptr;
    hd = hd_read(*this);
    if (hd_cartoon_only) {
      hd_cartoon_only = false;
      // A cartoon run that ends without its part in place would only be
      // started again every second: it counts as failed for this run.
      if (hd.state != "done" || !host_path_exists(base / "cartoon-release.json")) hd_failed = true;
    } else if (hd.state == "done" && pack_complete(base)) {
      msg = T("hd_done");
      if (!store.get("hd_told").empty()) set("hd_told", "");
    } else {
      hd_failed = true;
      // A failed fetch is said once: the same failure at a later start (it
      // is tried again then) is not said again; another failure is.
      const std::string key =
          hd.error == "network" || hd.error == "disk" ? "hd_err_" + hd.error : std::string("hd_err_failed");
      if (hd.state == "failed" && store.get("hd_told") != key) {
        msg = T(key);
        set("hd_told", key);
      }
    }
  }
  if (hd_proc != nullptr || hd_failed || !hd_wanted()) return;
  if (store.get("hd_started") != "true") return;
  const bool complete = pack_complete(base);
  if (complete && host_path_exists(base / "cartoon-release.json")) return;
  hd_cartoon_only = complete;
  hd_start();
}

}  // namespace kr
