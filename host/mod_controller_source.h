// The controller source a mod may install for player 1, and the gates that
// say whether pad extensions are live this frame.
#pragma once

#include <cstdint>

// Drops the installed source (start-up calls it whenever the settings that
// mods own are reset).
void mod_controller_source_reset(void);
// The start of a frame's input for the installed source.
void mod_controller_source_begin_frame(void);
// 1 when a mod has installed a controller source for player 1 and the index
// is 0.
int mod_controller_source_present(uint32_t player);

// What keeps pad extensions (mouse, external pads) from being live, in order.
struct PadExtLiveGates {
  int reserved;
  int headless;
  int netplay_active;
  int netplay_resimulating;
  int selfcheck_input_locked;
  int selfcheck_resim_active;
  int render_pass_active;
  int savestate_menu_open;
  int rewind_open;
  int input_guard_active;
};
// Non-zero when pad extensions are live under these gates.
int pad_ext_live(const PadExtLiveGates* gates);
