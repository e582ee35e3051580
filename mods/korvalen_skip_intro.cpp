// The game's title shortcuts: skip the opening, skip the memory-card screen,
// skip movies, start a chosen level directly, and go back to the launcher
// when a played game ends. Four share one VBlank handler that watches the
// title state word and rewrites it; the movie skip is a host setting.
#include <cstdlib>

#include "mods/korvalen_memory_map.h"
#include "mods/mod_plugin_host.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"

namespace {

using namespace korvalen;

bool s_skip_intro = false;
bool s_skip_memcard = false;
uint32_t s_direct_level = 0;  // 0: no direct start, else level 1..11
bool s_launcher_return = false;
bool s_level_ran = false;  // a VBlank saw TITLE absent since the last return

void title_flow_vblank() {
  if (!module_loaded(kTitle)) {
    s_level_ran = true;
    return;
  }
  if (psx_mod_read_word(kTitleHandler) != kTitleHandlerRunning) return;
  const uint32_t s = psx_mod_read_word(kTitleState);
  const bool ended = s == kStateGameOver ||
                     ((s == kStateContinueFirst || s == kStateContinueLast) && psx_mod_read_byte(kContinuesByte) == 0);
  if (s_launcher_return && s_level_ran && ended) {
    s_level_ran = false;
    if (g_mod_plugin_host.request_return_to_launcher() != 0) psx_mod_counter_add("korvalen.launcher-return", 1);
    return;
  }
  uint32_t n = s;
  if (s_direct_level != 0 && s == (s_skip_intro ? kStateAfterIntro : kStateMemoryCard)) {
    psx_mod_write_byte(kLevelByte, uint8_t(s_direct_level - 1));
    psx_mod_write_byte(kLivesByte, 3);
    n = kStateDirectStart;
  } else if (s_skip_intro && s == kStateAfterIntro) {
    n = s_skip_memcard ? kStateLoading : kStateMemoryCard;
  } else if (s_skip_memcard && s == kStateMemoryCard) {
    n = kStateLoading;
  }
  if (n == s) return;
  psx_mod_write_word(kTitleState, n);
  psx_mod_write_word(kTitleStateChanged, 1);
  psx_mod_counter_add(n == kStateDirectStart ? "korvalen.skip-intro.direct_start"
                      : n == kStateLoading   ? "korvalen.skip-intro.to_loading"
                                             : "korvalen.skip-intro.to_memcard",
                      1);
}

void skip_intro_activate() { s_skip_intro = true; }
void skip_memcard_activate() { s_skip_memcard = true; }
void launcher_return_activate() { s_launcher_return = true; }

void skip_fmv_activate() {
  if (g_mod_plugin_host.set_auto_skip_fmv(1) == 0) psx_mod_counter_add("korvalen.skip-fmv.refused", 1);
}

void direct_start_activate() {
  s_direct_level = 1;
  char level[16];
  if (g_mod_plugin_host.option("level", level, sizeof level) == 0) return;
  const uint32_t v = mod_option_positive(level, 1);
  if (v >= 1 && v <= 11) s_direct_level = v;
}

}  // namespace

extern "C" void korvalen_register_skip_intro(void) {
  psx_mod_register_activation_plugin("korvalen.skip-intro", skip_intro_activate);
  psx_mod_register_vblank_plugin("korvalen.skip-intro", title_flow_vblank);
  psx_mod_register_activation_plugin("korvalen.skip-memcard", skip_memcard_activate);
  psx_mod_register_vblank_plugin("korvalen.skip-memcard", title_flow_vblank);
  psx_mod_register_activation_plugin("korvalen.skip-fmv", skip_fmv_activate);
  psx_mod_register_activation_plugin("korvalen.direct-start", direct_start_activate);
  psx_mod_register_vblank_plugin("korvalen.direct-start", title_flow_vblank);
  psx_mod_register_activation_plugin("korvalen.launcher-return", launcher_return_activate);
  psx_mod_register_vblank_plugin("korvalen.launcher-return", title_flow_vblank);
}

namespace {
const bool s_registered = (korvalen_register_skip_intro(), true);
}  // namespace
