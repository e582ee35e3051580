// The in-game pause menu: it runs inside the game process through the hook
// record the runtime calls (open, keys, ticks, touches, its image), keeps one
// static state record, and reaches the host only through the host control
// and key-binding functions.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/game_menu.h"
#include "launcher/kr_launcher.h"

namespace kr {

// The numerator of a wide display aspect over 9 (16 for "screen", 21 for
// "21:9", else 16).
int wide_numerator(const std::string& aspect);

namespace ingame {

// A fill colour, as SDL_Color.
struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

// The menu's pixel buffer: window-sized, 0xAARRGGBB with straight alpha,
// with a 320 x 240 unit area scaled by the height and centred.
struct Canvas {
  int32_t w = 0, h = 0;
  int32_t k = 1;  // pixels per unit
  int32_t ox = 0, oy = 0;  // pixel position of unit (0, 0)
  float vw = 320.0f;  // width in units
  std::vector<uint32_t> px;

  // Blends the colour over a rectangle given in units.
  void fill(float x, float y, float w, float h, Color colour);
  // Draws the source rectangle (sx, sy, sw, sh) of image with its top-left at
  // unit (x, y), scaled, with opacity alpha, mirrored when flip.
  void blit(const Image& image, int sx, int sy, int sw, int sh, float x, float y, float scale, unsigned char alpha,
            bool flip);
};

// One row of the menu: an option's Store key with its choices, or an action
// id with none.
struct MRow {
  std::string key;
  std::vector<std::pair<std::string, std::string>> choices;
};
struct MPage {
  std::string name;
  std::vector<MRow> rows;
};

struct Menu {
  bool loaded = false;
  bool art_failed = false;
  bool open = false;
  bool dirty = true;
  bool quit_armed = false;
  bool hd_note = false;
  int32_t rebind = -1;
  Ctx ctx;
  Font font;
  Image plaster;
  Canvas canvas;
  int32_t page = 0;
  int32_t row = 1;  // 0: the page title; r >= 1: row r - 1
  bool in_options = false;
  int32_t touch_row = -1;  // 1000: the back area
  int32_t touch_dir = 0;
  int32_t flash_row = -1;
  uint64_t flash_until = 0;
  uint32_t prev_buttons = 0;
  uint64_t repeat_at = 0;
};
// The menu's one state record.
extern Menu m;

// The host functions the menu calls. Each slot starts as the runtime's own
// function (psx_host_*, psx_keybinds_*, SDL's tick count); tests replace
// them with recording fakes.
struct Host {
  void (*osd)(const char* text, int ms);
  uint32_t (*p1_buttons)();
  int (*save_state)(int slot);
  int (*load_state)(int slot);
  void (*quit)();
  int (*get_volume)();
  int (*get_fullscreen)();
  void (*set_hd_pack)(const char* folder);
  void (*set_texture_filter)(unsigned filter);
  void (*set_display_aspect)(int num, int den);
  int (*set_fullscreen)(int mode);
  void (*set_perspective)(int on);
  void (*set_geometry)(int on);
  void (*set_crt)(int on, float mask, float bloom);
  void (*set_scanlines)(int on, float strength);
  void (*set_screen_kind)(int kind);
  void (*set_volume)(int volume);
  void (*haptic)(int kind);
  const char* (*button_name)(unsigned b);
  int (*get_button)(unsigned player, unsigned b);
  void (*set_button)(unsigned player, unsigned b, int scancode);
  void (*set_button_alt)(unsigned player, unsigned b, int scancode);
  void (*reset_player)(unsigned player);
  int (*save_keybinds)();
  void (*window_size)(int* w, int* h);
  uint64_t (*ticks)();
  // The touch gamepad: whether it is enabled in this run (the "touch" page
  // is shown only then) and its settings (show, size percent, alpha, middle
  // position). Either may be null: no touch gamepad.
  // What the running game names its slot files from (false while it keeps
  // no save states); null: not known, the menu then takes what a game
  // started from its context would use.
  bool (*slot_scope)(SaveSlotScope* out) = nullptr;
  bool (*touch_enabled)() = nullptr;
  void (*set_touch)(bool show, int size_percent, int alpha, bool middle) = nullptr;
};
Host& host();
// The runtime's own functions.
Host runtime_host();

// Host key-binding buttons the "keys" page offers, in its order.
extern const int32_t kRebind[14];
// The hook record the launcher registers with the runtime.
extern const PsxGameMenuHooks kHooks;

void hook_open();
int hook_is_open();
void hook_key(uint32_t key, uint32_t scancode, uint16_t mod, int repeat);
void hook_tick(uint32_t now);
int hook_image(const uint32_t** pixels, int* w, int* h);
void hook_touch(float x, float y, int phase);
void hook_leave_game();

// The pages of the current set (pause or options), built fresh.
std::vector<MPage> menu_pages();
void nav(Key k);
void step(int c);
std::string value_of(const std::string& key);
std::string label_of(const MRow& row);
float num(const std::string& key, float d);
MRow row_for(const std::string& key);

// One line of UTF-8 text in the menu font, top at y; colour "blue",
// "orange" or else yellow; alignment "center", "right" or else left.
void text(const std::string& s, float x, float y, const std::string& colour, const std::string& align, float size);
float text_width(const std::string& s, float size);
// How the "keys" page shows a binding: "-" for none, else the scancode's
// name in capitals ("?" when it has none).
std::string key_name(int code);

}  // namespace ingame
}  // namespace kr
