// The launcher's writers of the game's files and its value lookups, on
// player files of any shape: launcher.ini (the Store) merged into a
// settings.toml, the mods state.toml, and stored values matched against
// the options' choices. The first byte picks the mode; the rest is split at
// the first NUL into launcher.ini and the existing settings.toml.
//
// Checked beyond "no crash": merging an existing file twice gives the same
// text, and a file made from launcher.ini alone, or the mods state, always
// parses as TOML (a file the game cannot read loses every setting in it).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include <toml.hpp>

#include "launcher/kr_options.h"
#include "launcher/kr_settings.h"

namespace {

const std::filesystem::path& home() {
  static const std::filesystem::path dir = "/tmp/velk-fuzz-krsettings-" + std::to_string(getpid());
  return dir;
}

struct Home {
  Home() { std::filesystem::create_directories(home()); }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(home(), ec);
  }
};

bool parses(const std::string& text) {
  try {
    std::istringstream in(text);
    toml::parse(in);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 18)) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = rest.find('\0');
  const std::string ini = rest.substr(0, nul);
  const std::string existing = nul == std::string::npos ? "" : rest.substr(nul + 1);
  const Home scope;
  kr::Ctx ctx;
  ctx.home = home();
  ctx.dir = home();
  ctx.store.path = home() / "launcher.ini";
  if (FILE* f = std::fopen(ctx.store.path.c_str(), "wb")) {
    std::fwrite(ini.data(), 1, ini.size(), f);
    std::fclose(f);
  }
  ctx.store.load();
  switch (data[0] % 3) {
    case 0: {
      const std::string once = kr::settings_text(ctx.store, existing);
      if (kr::settings_text(ctx.store, once) != once) __builtin_trap();
      if (existing.empty() && !parses(once)) __builtin_trap();
      break;
    }
    case 1: {
      const std::string text = kr::mod_state_text(ctx, ctx.store.get("pack"), data[0] & 0x80);
      if (!parses(text)) __builtin_trap();
      break;
    }
    default: {
      for (const kr::Page& p : kr::pages())
        for (const kr::Row& r : p.second) {
          const size_t i = kr::choice_index(ctx.store.get(r.key), r.choices);
          if (!r.choices.empty() && i >= r.choices.size()) __builtin_trap();
          kr::choice_index(existing, r.choices);
        }
      break;
    }
  }
  return 0;
}
