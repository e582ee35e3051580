// The in-game menu the launcher registers: eight callbacks, any of them
// absent.
#pragma once

#include <cstdint>

struct PsxGameMenuHooks {
  void (*open)(void);
  int (*is_open)(void);
  void (*key)(uint32_t key, uint32_t scancode, uint16_t mod, int repeat);
  void (*tick)(uint32_t now_ms);
  int (*image)(const uint32_t** argb, int* w, int* h);
  void (*touch)(float x, float y, int kind);  // 0 down, 1 motion, 2 up or cancelled
  void (*leave_game)(void);
  int (*hint_image)(const uint32_t** argb, int* w, int* h);
};

// The registered menu, null when none.
extern const PsxGameMenuHooks* g_game_menu;
// The menu's picture for the SDL presenter; 0 when there is none.
int psx_game_menu_overlay_image(const uint32_t** argb, int* w, int* h);
