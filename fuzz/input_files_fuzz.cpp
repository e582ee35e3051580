// The player's input files: one input is read as "keybinds.ini", as
// "input.ini" (with its source lists) and as the KeyMap section of
// "config.ini"; the environment values of pad sampling go through the same
// readers as the program's. Every table stays within its bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/host_keymap.h"
#include "host/keybinds.h"
#include "host/player_devices.h"
#include "host/startup_state.h"

static std::string dir;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (dir.empty()) {
    char pattern[] = "/tmp/velk-input-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir = pattern;
    std::atexit([] { std::filesystem::remove_all(dir); });
  }
  const std::string path = dir + "/keybinds.ini";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  unsetenv("PSX_KEYBINDS_INI");
  psx_keybinds_init((dir + "/").c_str());
  for (int p = 1; p <= 5; ++p) {
    for (int i = 0; i < 24; ++i) {
      const int a = psx_keybinds_get_button(p, i), b = psx_keybinds_get_button_alt(p, i);
      if (a < 0 || a > 517 || b < 0 || b > 517) std::abort();
    }
  }
  load_input_ini(path.c_str());
  for (const PsxButtonMap& m : controller_map) {
    for (const ControllerSource& s : m.sources) {
      if (s.kind < 1 || s.kind > 3 || s.index < 0 || s.index > 25) std::abort();
    }
  }
  if (controller_deadzone < 0 || controller_deadzone > 32767) std::abort();
  host_keymap_load(path.c_str());
  char label[8];
  for (int a = 0; a < 12; ++a) host_keymap_label(a, label, sizeof label);
  parse_source_list(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
