// The game's level select: once the title has settled on a fresh game
// (level byte 1, no demo flags) for two VBlanks in a row, the chosen level
// index is forced into the level byte every VBlank until the title module
// unloads.
#include <cstdlib>

#include "mods/korvalen_memory_map.h"
#include "mods/mod_plugin_host.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"

namespace {

using namespace korvalen;

int32_t s_target = -1;  // -1: off
int32_t s_seen = 0;     // consecutive settled VBlanks
bool s_forcing = false;

void level_select_activate() {
  s_target = -1;
  char level[16];
  if (g_mod_plugin_host.option("level", level, sizeof level) != 0 && level[0] != 'o') {
    // "0" is a valid target, so parse without the positive-number rule.
    char* end = nullptr;
    const long v = std::strtol(level, &end, 10);
    if (end != level && *end == '\0' && v >= 0 && v <= 11) s_target = int32_t(v);
  }
  s_seen = 0;
  s_forcing = false;
}

void level_select_restored() {
  s_seen = 0;
  s_forcing = false;
}

void level_select_vblank() {
  if (s_target < 0) return;
  if (!module_loaded(kTitle)) {
    s_seen = 0;
    s_forcing = false;
    return;
  }
  const uint8_t level = psx_mod_read_byte(kLevelByte);
  if (s_forcing) {
    if (level != uint8_t(s_target)) psx_mod_write_byte(kLevelByte, uint8_t(s_target));
    return;
  }
  if (level != 1 || psx_mod_read_byte(kDemoFlagsLow) != 0 || psx_mod_read_byte(kDemoFlagsHigh) != 0) {
    s_seen = 0;
    return;
  }
  if (s_seen++ <= 0) return;
  s_forcing = true;
  psx_mod_write_byte(kLevelByte, uint8_t(s_target));
  psx_mod_counter_add("korvalen.level-select.forced", 1);
}

}  // namespace

extern "C" void korvalen_register_level_select(void) {
  psx_mod_register_activation_plugin("korvalen.level-select", level_select_activate);
  psx_mod_register_savestate_plugin("korvalen.level-select", level_select_restored);
  psx_mod_register_vblank_plugin("korvalen.level-select", level_select_vblank);
}

namespace {
const bool s_registered = (korvalen_register_level_select(), true);
}  // namespace
