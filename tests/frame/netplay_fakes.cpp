/*
 * Stands in for the netplay presentation glue, so that the host frame runs without a session. Each
 * function counts its call, answers from netplay_fake::glue, or does both; the session exit really
 * ends the process.
 */
#include "tests/frame/netplay_fakes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/netplay_glue.h"

// The glue.
int g_netplay_local_viewport = 0;
int g_netplay_local_viewport_projection = 0;

int netplay_barrier_admit(int) {
  ++netplay_fake::calls["netplay_barrier_admit"];
  return 0;
}

void netplay_soft_exit(const char* reason) {
  std::fprintf(stderr, "netplay_soft_exit %s\n", reason);
  std::fflush(stderr);
  std::exit(3);  // the display helper's clean-up runs at exit
}

void netplay_hold_last_present_tick(void) { ++netplay_fake::calls["netplay_hold_last_present_tick"]; }

bool netplay_replay_catchup_should_live_present(uint32_t) {
  ++netplay_fake::calls["netplay_replay_catchup_should_live_present"];
  return netplay_fake::glue.catchup_live;
}

bool netplay_game_local_view(const GpuDisplayInfo*, int* x, int* y, int* w, int* h) {
  // With no local view the output arguments stay untouched, so a caller may read them only after
  // true.
  if (!netplay_fake::glue.local) return false;
  *x = netplay_fake::glue.view_x;
  *y = netplay_fake::glue.view_y;
  *w = netplay_fake::glue.view_w;
  *h = netplay_fake::glue.view_h;
  return true;
}

int netplay_local_viewport_slot(void) { return netplay_fake::glue.slot; }

// Keeps the slot's half of every row, as the split-screen crop does.
bool crop_present_to_netplay_local_viewport(uint32_t* px, int* width, int rows) {
  const int slot = netplay_fake::glue.slot;
  if (slot < 0 || px == nullptr || rows <= 0 || *width <= 1) return false;
  // An odd width loses its middle column: 321 gives half 160, with slot 0 starting at 0 and slot 1
  // at 161.
  const int half = *width / 2;
  const int x0 = slot == 0 ? 0 : *width - half;
  for (int r = 0; r < rows; ++r) {
    // Packs the rows in place. Source and target can overlap, hence memmove, and a row's target
    // never lies past its source, so going upwards overwrites no unread row.
    std::memmove(px + size_t(r) * size_t(half), px + size_t(r) * size_t(*width) + size_t(x0), size_t(half) * 4);
  }
  *width = half;
  ++netplay_fake::calls["crop_present_to_netplay_local_viewport"];
  return true;
}

void netplay_note_present(void) { ++netplay_fake::calls["netplay_note_present"]; }
