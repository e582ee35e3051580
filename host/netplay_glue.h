// The host-side pieces between presentation and the netplay interface: the
// per-frame admission barrier, the session exit, the split-screen local
// viewport, holding the last picture while the simulation stalls or replays,
// and present-gap timing.
#pragma once

#include <cstdint>

struct GpuDisplayInfo;

// game.toml [netplay]: "local_viewport" is "vertical_split" (1), and
// "local_viewport_renderer" is "projection" (otherwise native wide).
extern int g_netplay_local_viewport;
extern int g_netplay_local_viewport_projection;

// Admits the next frame of a lockstep session; 0 at once without netplay.
int netplay_barrier_admit(int unused);
// Ends the netplay session and the process (status 0) with an exit reason.
[[noreturn]] void netplay_soft_exit(const char* reason);
// Re-shows the last picture while the simulation stalls or resimulates.
void netplay_hold_last_present_tick(void);
// During a replay catch-up with this many frames left: show this frame live.
bool netplay_replay_catchup_should_live_present(uint32_t remaining);
// A game's own local view of the display: rectangle x, y, w, h inside it.
bool netplay_game_local_view(const GpuDisplayInfo* info, int* x, int* y, int* w, int* h);
// The split-screen half this player sees: 0 left, 1 right, -1 none.
int netplay_local_viewport_slot(void);
// Keeps the local half of each row of a picture (width becomes the half).
bool crop_present_to_netplay_local_viewport(uint32_t* pixels, int* width, int rows);
// After every real present: present-gap timing.
void netplay_note_present(void);
