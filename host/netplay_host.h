// The netplay pieces of the host that act outside a match too: the
// split-screen aspect chosen at game start, the driver-vsync trust test, the
// vsync uncap of a netplay host, the admission stall limit, the hold
// interval and the present-gap timing. The per-frame glue is
// host/netplay_glue.h.
#pragma once

#include <cstdint>

// game.toml [netplay] "local_viewport_aspect": 1 "16:9", 2 "21:9",
// 3 "adaptive", 4 "fixed", 0 not set.
extern int g_netplay_local_viewport_aspect;

// At every game start (after the plug-ins are activated): the split local
// viewport and its display aspect when a netplay game with a split viewport
// starts; otherwise the local viewport is cleared and nothing else changes.
void apply_netplay_local_viewport_aspect(bool netplay);

// The driver-vsync test without its cache: PSX_TRUST_DRIVER_VSYNC, the WSL
// variables, then "/proc/version" at version_path.
int host_driver_vsync_check(const char* version_path);
// Forgets the cached answer of host_driver_vsync_unreliable (tests).
void host_driver_vsync_forget(void);

// Presentation uncapped for a netplay host, and its restore.
void netplay_host_present_uncap(void);
void netplay_host_present_restore(void);

// Ends the game session but keeps the process and the lobby: vsync back,
// netplay and rewind down, memory cards flushed, audio closed, player 1's
// gamepad closed, the renderer, presenter objects and windows released and
// the netplay presentation flags cleared. The debug server, overlay capture,
// the compiler and the local mouse stay; nothing exits.
void teardown_game_session_keep_lobby(void);

// PSX_NET_ADMIT_STALL_MS as the admission stall limit: a decimal value in
// 2000..600000, else 20,000 ms.
int netplay_admit_stall_parse(const char* text);
// The limit, read once.
int netplay_admit_stall_limit_ms(void);
// The interval between re-presents of a held picture: the frame period
// rounded to whole ms, 8..33.
int netplay_hold_interval_ms(double frame_period_ms);
// Keeps one half of each row: port 0 the left half, port 1 the right
// (x = width - width / 2 on); rows move to a row length of width / 2.
void netplay_crop_rows(uint32_t* pixels, int width, int rows, int port);
// Records the gap since the previous present while netplay timing is on.
void netplay_record_present_gap(void);
