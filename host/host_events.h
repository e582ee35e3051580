// Host events and the modal pause loops: the SDL event drain with the host
// hotkeys, gamepad hot-plugging and the window's close request; the pause
// loops of the save-state menu, the rewind panel, the in-game menu and the
// frozen debug overlay; the input guard they leave behind. Main thread.
#pragma once

#include <cstdint>

#include "host/sdl/sdl_adapter.h"

// Save-state menu state.
extern uint8_t savestate_menu_open;
extern int savestate_menu_slot;
extern int savestate_menu_open_key;
extern bool savestate_menu_ignore_toggle_release;
// Input guard bounds (SDL ms ticks; max 0: no guard).
extern uint32_t g_savestate_input_guard_min_until;
extern uint32_t g_savestate_input_guard_max_until;

// Empties SDL's queue; returns true (a quit ends the process).
bool drain_host_events(void);
void savestate_menu_host_pause_loop(void);
void rewind_host_pause_loop(void);
void game_menu_host_pause_loop(void);
void dbgov_host_pause_loop(void);
// The four pause-loop checks of the frame, in order.
void host_run_pause_loops(void);
int savestate_input_guard_active(void);
// Arms the guard from now: true for 90 ms, then while a guarded input is
// held, at most 700 ms.
void savestate_input_guard_arm(void);
bool debug_overlay_mouse_event(const sdl::Event* event);
void savestate_menu_toggle(uint32_t key);
// The notice of a closed save-state menu, unless a notice (a refused save or
// load, an empty slot) is still on screen: that one keeps its time.
void host_savestate_menu_closed_notice(void);
void fps_telemetry_toggle(void);
void rewind_pause_present(void);
void rewind_poll_nav(uint32_t now_ms);
// Drops player 1's gamepad after a removal (rumble stopped, state cleared)
// and re-scans the devices.
void host_drop_player_gamepad(void);
// The fast-forward toggle's OSD line.
void host_show_fast_forward_latch(void);
// The SDL millisecond tick (tests may replace it).
extern uint32_t (*g_host_ticks_ms)(void);
// Per-run reset of the menu and the loops' memory.
void host_events_reset(void);
