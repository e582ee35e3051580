/*
 * Keeps two tables of binding codes, primary and second, with one row per player and one column
 * per input, and answers from them which inputs are held. Start-up calls psx_keybinds_init, which
 * picks the file path, then loads the file over the built-in defaults or writes the current tables
 * out. Setters change only the tables; psx_keybinds_save puts them on disk. The pad word, stick
 * and D-pad queries share one path through held and code_counts, which also applies and ends
 * suppression, so asking for input state can change state.
 */
#include "host/keybinds.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "host/sdl/sdl_adapter.h"
#include "support/exe_dir.h"

namespace {

constexpr int kPlayers = 5;
constexpr int kInputs = 24;
constexpr int kCodes = 518;  // binding codes 0..517
// Mouse button n has code 512 + n, so Mouse1 is 513. 512 itself is no button, and keyboard codes
// stay below it.
constexpr int kMouseBase = 512;

struct BindInput {
  const char* name;
  const char* label;
  uint16_t pad_bit;
};

// The order is a contract: kDefaultRow lines up with it, the D-pad query uses 0..3, the pad word
// 0..15 and the stick table 16..23. Names are the file's keys and must be lower case, because
// load_file lowers what it reads before comparing. Stick directions have bit 0 as they have no
// place in the pad word.
const BindInput s_buttons[kInputs] = {
    {"up", "Up", 0x0010},           {"down", "Down", 0x0040},
    {"left", "Left", 0x0080},       {"right", "Right", 0x0020},
    {"cross", "Cross (X)", 0x4000}, {"circle", "Circle (O)", 0x2000},
    {"square", "Square", 0x8000},   {"triangle", "Triangle", 0x1000},
    {"l1", "L1", 0x0400},           {"r1", "R1", 0x0800},
    {"l2", "L2", 0x0100},           {"r2", "R2", 0x0200},
    {"l3", "L3 (stick)", 0x0002},   {"r3", "R3 (stick)", 0x0004},
    {"start", "Start", 0x0008},     {"select", "Select", 0x0001},
    {"ls_up", "L-Stick Up", 0},     {"ls_down", "L-Stick Down", 0},
    {"ls_left", "L-Stick Left", 0}, {"ls_right", "L-Stick Right", 0},
    {"rs_up", "R-Stick Up", 0},     {"rs_down", "R-Stick Down", 0},
    {"rs_left", "R-Stick Left", 0}, {"rs_right", "R-Stick Right", 0},
};

// Up, Down, Left, Right, X, S, Z, A, Q, W, E, R, T, Y, Return, Right Shift,
// the arrows again for the left stick, the right stick unbound.
constexpr int kDefaultRow[kInputs] = {82, 81, 80, 79, 27, 22, 29, 4, 20, 26, 8, 21,
                                      23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0};

struct DefaultBinds {
  int rows[kPlayers][kInputs];
  constexpr DefaultBinds() : rows() {
    for (int p = 0; p < kPlayers; ++p)
      for (int i = 0; i < kInputs; ++i) rows[p][i] = kDefaultRow[i];
  }
};
constexpr DefaultBinds s_default_binds;

// A writable copy of the defaults, reached through s_binds, so every player has working bindings
// even before psx_keybinds_init runs.
DefaultBinds s_binds_init = s_default_binds;
int (&s_binds)[kPlayers][kInputs] = s_binds_init.rows;
int s_alt_binds[kPlayers][kInputs] = {};
// Indexed by binding code, not by input: suppressing one key silences every input of that player
// bound to it.
uint8_t s_suppressed[kPlayers][kCodes] = {};
char s_ini_path[1024] = {};

const char* const kMouseNames[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};

bool valid_player(int player) { return player >= 1 && player <= kPlayers; }
bool valid_index(int index) { return index >= 0 && index < kInputs; }

std::string trim(const char* b, const char* e) {
  while (b < e && std::isspace(static_cast<unsigned char>(*b))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(e[-1]))) --e;
  return std::string(b, e);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A code without a name is written as "None", which loads back as 0.
const char* code_name(int code) {
  if (code == 0) return "None";
  if (code > kMouseBase && code <= kMouseBase + 5) return kMouseNames[code - kMouseBase - 1];
  const char* n = sdl::GetScancodeName(code);
  return n != nullptr && n[0] != '\0' ? n : "None";
}

bool write_ini(const char* path) {
  // Written beside the file and renamed over it, so a crash never leaves a
  // half-written file.
  const std::string tmp = std::string(path) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return false;
  std::fputs(
      "# Velkarion Keyboard Keybinds (keyboard -> DualShock).\n"
      "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
      "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
      "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
      "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
      "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
      "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
      "# Each input accepts an optional SECOND binding after a comma - both\n"
      "# assert the input:  cross = X, Mouse1\n"
      "#\n"
      "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
      "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
      "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
      "#\n"
      "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
      "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
      "\n",
      f);
  for (int p = 0; p < kPlayers; ++p) {
    char section[16];
    std::snprintf(section, sizeof section, "player%d", p + 1);
    std::fprintf(f, "[%s]\n", section);
    for (int i = 0; i < kInputs; ++i) {
      if (s_alt_binds[p][i] != 0) {
        std::fprintf(f, "%-9s = %s, %s\n", s_buttons[i].name, code_name(s_binds[p][i]), code_name(s_alt_binds[p][i]));
      } else {
        std::fprintf(f, "%-9s = %s\n", s_buttons[i].name, code_name(s_binds[p][i]));
      }
    }
    std::fputc('\n', f);
  }
  const bool ok = std::fflush(f) == 0 && std::ferror(f) == 0;
  // fclose comes first in the condition so the file is closed on every path. The rename runs only
  // when flush, error check and close all succeeded, so a full disk leaves the previous file in
  // place.
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

void copy_path(const std::string& path) {
  std::snprintf(s_ini_path, sizeof s_ini_path, "%s", path.c_str());
}

void choose_path(const char* base) {
  const char* env = std::getenv("PSX_KEYBINDS_INI");
  // A longer value would not fit the 1024-byte buffer with its terminator, so it is ignored and
  // the base path decides instead.
  if (env != nullptr && env[0] != '\0' && std::strlen(env) <= 1023) {
    copy_path(env);
    return;
  }
  if (base == nullptr || base[0] == '\0') {
    copy_path("keybinds.ini");
    return;
  }
  const size_t len = std::strlen(base);
  const char last = base[len - 1];
  if (last == '/' || last == '\\') {
    copy_path(std::string(base) + "keybinds.ini");
    return;
  }
  struct stat st {};
  if (::stat(base, &st) == 0 && S_ISDIR(st.st_mode)) {
    copy_path(std::string(base) + "/keybinds.ini");
    return;
  }
  const char* slash = std::strrchr(base, '/');
  const char* bslash = std::strrchr(base, '\\');
  // Takes whichever separator comes last, as a path may mix both kinds. With neither present sep
  // is null, which marks a bare program name.
  const char* sep = slash == nullptr || (bslash != nullptr && bslash > slash) ? bslash : slash;
  if (sep == nullptr) {
    // A bare program name was found through PATH: the file belongs beside
    // the executable, not in whatever folder the program was started from.
    copy_path((exe_dir_from_argv(base) / "keybinds.ini").string());
    return;
  }
  // The + 1 keeps the separator: "/opt/game/run" becomes "/opt/game/", and the file name is
  // appended directly.
  std::string folder(base, static_cast<size_t>(sep - base) + 1);
  if (folder.size() > 1023) folder.resize(1023);
  copy_path(folder + "keybinds.ini");
}

// Whether one binding code is down now; a suppressed code never counts and
// its suppression ends once it is seen up.
bool code_counts(const bool* state, int player, int code, uint32_t mouse) {
  bool down = false;
  if (code > kMouseBase && code <= kMouseBase + 5) {
    down = (mouse & (1u << (code - kMouseBase - 1))) != 0;
  } else if (code >= 1 && code < kMouseBase) {
    down = state[code];
  }
  // The raw state is worked out first because suppression needs it: a key still down stays silent,
  // the call that sees it up clears the mark, and the next press counts again.
  if (code > 0 && code < kCodes && s_suppressed[player - 1][code] != 0) {
    if (!down) s_suppressed[player - 1][code] = 0;
    return false;
  }
  return down;
}

bool held(const bool* state, int player, int index, uint32_t mouse) {
  if (code_counts(state, player, s_binds[player - 1][index], mouse)) return true;
  return code_counts(state, player, s_alt_binds[player - 1][index], mouse);
}

bool any_mouse_binding(int player) {
  for (int i = 0; i < kInputs; ++i) {
    if (s_binds[player - 1][i] > kMouseBase || s_alt_binds[player - 1][i] > kMouseBase) return true;
  }
  return false;
}

// The mouse is asked only when the player has a mouse binding. SDL's mask holds button n in bit n
// - 1, the layout code_counts tests.
uint32_t mouse_buttons(int player) { return any_mouse_binding(player) ? sdl::GetMouseState(nullptr, nullptr) : 0u; }

// Overwrites only the inputs the file names; the others keep their current codes. Lines before the
// first valid section are skipped.
void load_file(std::FILE* f) {
  char line[256];
  int player = 0;  // 0: no player section selected
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const std::string t = trim(line, line + std::strlen(line));
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      const size_t close = t.find(']');
      const std::string name = t.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      player = 0;
      if (name.size() > 6 && name.compare(0, 6, "player") == 0) {
        const std::string digits = name.substr(6);
        // Only a single digit 1..5 selects a player. "player6" or "player12" leaves 0, so the
        // lines under such a section are ignored instead of landing in the previous player's row.
        if (digits.size() == 1 && digits[0] >= '1' && digits[0] <= '5') player = digits[0] - '0';
      }
      continue;
    }
    if (player == 0) continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = lower(trim(t.data(), t.data() + eq));
    const std::string value = trim(t.data() + eq + 1, t.data() + t.size());
    int index = -1;
    for (int i = 0; i < kInputs; ++i) {
      if (key == s_buttons[i].name) index = i;
    }
    if (index < 0) continue;
    const size_t comma = value.find(',');
    const std::string first = trim(value.data(), value.data() + (comma == std::string::npos ? value.size() : comma));
    const std::string second =
        comma == std::string::npos ? std::string() : trim(value.data() + comma + 1, value.data() + value.size());
    // "cross = X, Mouse1" stores 27 and 513. A name that is not recognised stores 0, and a line
    // without a comma clears the second binding. Duplicates are kept, unlike in the setters, since
    // the defaults themselves share the arrow keys between D-pad and left stick.
    s_binds[player - 1][index] = keybinds_name_to_code(first.c_str());
    s_alt_binds[player - 1][index] = keybinds_name_to_code(second.c_str());
  }
}

}  // namespace

int keybinds_name_to_code(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  // SDL's own names win; the alias table only serves spellings SDL does not know, such as
  // "lshift". SDL returns 0 for an unknown name.
  const int sc = sdl::GetScancodeFromName(name);
  if (sc != 0) return sc;
  char low[32];
  size_t n = 0;
  // Cutting at 31 characters is harmless, because every alias is far shorter and a cut name can
  // match none.
  for (; name[n] != '\0' && n < sizeof low - 1; ++n) low[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n])));
  low[n] = '\0';
  static const struct {
    const char* alias;
    int code;
  } kAliases[] = {
      {"enter", 40},  {"return", 40},  {"tab", 43},        {"space", 44},     {"lshift", 225},
      {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},     {"lalt", 226},     {"ralt", 230},
      {"backslash", 49}, {"esc", 41},  {"escape", 41},     {"backspace", 42}, {"none", 0},
      {"mouse1", 513}, {"mouse2", 514}, {"mouse3", 515},   {"mouse4", 516},   {"mouse5", 517},
      {"lmb", 513},    {"mouse left", 513}, {"mmb", 514},  {"mouse middle", 514}, {"rmb", 515},
      {"mouse right", 515}, {"mouse x1", 516}, {"mouse x2", 517},
  };
  for (const auto& a : kAliases) {
    if (std::strcmp(low, a.alias) == 0) return a.code;
  }
  return 0;
}

extern "C" {

// Returns 1 only when a file was loaded; 0 also covers the first run, where the file has just been
// written.
int psx_keybinds_init(const char* base_path) {
  choose_path(base_path);
  std::FILE* f = std::fopen(s_ini_path, "rb");
  if (f == nullptr) {
    if (write_ini(s_ini_path)) std::printf("[Keybinds] Wrote %s\n", s_ini_path);
    return 0;
  }
  load_file(f);
  std::fclose(f);
  for (int p = 0; p < kPlayers; ++p) {
    bool all_zero = true;
    for (int i = 0; i < kInputs; ++i) all_zero = all_zero && s_binds[p][i] == 0;
    // A player with no primary binding at all gets the default row back, while second bindings
    // stay as loaded. A single bound primary is enough to keep the row as the file has it.
    if (all_zero) {
      for (int i = 0; i < kInputs; ++i) s_binds[p][i] = kDefaultRow[i];
    }
  }
  std::printf("[Keybinds] Loaded %s\n", s_ini_path);
  return 1;
}

int psx_keybinds_save(void) {
  // Before psx_keybinds_init the path is empty, so the file goes to the working directory.
  const char* path = s_ini_path[0] != '\0' ? s_ini_path : "keybinds.ini";
  if (!write_ini(path)) return 0;
  std::printf("[Keybinds] Wrote %s\n", path);
  return 1;
}

// Points at the live table, so later changes show through it. Player p, input i is at (p - 1) * 24
// + i: player 2's cross is entry 28.
const int* psx_keybinds_get(void) { return &s_binds[0][0]; }
int psx_keybinds_button_count(void) { return kInputs; }

const char* psx_keybinds_button_name(int index) { return valid_index(index) ? s_buttons[index].name : "?"; }
const char* psx_keybinds_button_label(int index) { return valid_index(index) ? s_buttons[index].label : "?"; }

int psx_keybinds_get_button(int player, int index) {
  return valid_player(player) && valid_index(index) ? s_binds[player - 1][index] : 0;
}

void psx_keybinds_set_button(int player, int index, int code) {
  if (!valid_player(player) || !valid_index(index)) return;
  int* row = s_binds[player - 1];
  int* alt = s_alt_binds[player - 1];
  // A newly set key is taken away from the player's other inputs and from every second binding,
  // this input's included. Setting Up to 82 again on the default row therefore unbinds L-Stick Up,
  // which also had 82. Code 0 skips this, as any number of inputs may be unbound.
  if (code != 0) {
    for (int i = 0; i < kInputs; ++i) {
      if (i != index && row[i] == code) row[i] = 0;
      if (alt[i] == code) alt[i] = 0;
    }
  }
  row[index] = code;
}

int psx_keybinds_get_button_alt(int player, int index) {
  if (!valid_index(index)) return 0;
  // An out-of-range player reads player 1's row here, whereas the primary getter returns 0 for it.
  return s_alt_binds[valid_player(player) ? player - 1 : 0][index];
}

void psx_keybinds_set_button_alt(int player, int index, int code) {
  if (!valid_index(index)) return;
  // Matches the getter by using player 1's row, but stores the code without taking it away from
  // other inputs.
  if (!valid_player(player)) {
    s_alt_binds[0][index] = code;
    return;
  }
  int* row = s_binds[player - 1];
  int* alt = s_alt_binds[player - 1];
  if (code != 0) {
    for (int i = 0; i < kInputs; ++i) {
      if (row[i] == code) row[i] = 0;
      if (i != index && alt[i] == code) alt[i] = 0;
    }
  }
  alt[index] = code;
}

void psx_keybinds_reset_player(int player) {
  if (!valid_player(player)) return;
  for (int i = 0; i < kInputs; ++i) {
    s_binds[player - 1][i] = kDefaultRow[i];
    s_alt_binds[player - 1][i] = 0;
  }
}

void psx_keybinds_suppress_control(int player, int code) {
  if (valid_player(player) && code >= 1 && code < kCodes) s_suppressed[player - 1][code] = 1;
}

void psx_keybinds_release_control(int player, int code) {
  if (valid_player(player) && code >= 1 && code < kCodes) s_suppressed[player - 1][code] = 0;
}

int psx_keybinds_control_suppressed(int player, int code) {
  return valid_player(player) && code >= 1 && code < kCodes && s_suppressed[player - 1][code] != 0 ? 1 : 0;
}

// Hides player 1's suppressed keys but does not end their suppression; that happens in code_counts
// or through psx_keybinds_release_control.
void psx_keybinds_host_keys(const bool* state, uint8_t* out) {
  if (out == nullptr) return;
  if (state == nullptr) {
    std::memset(out, 0, 512);
    return;
  }
  for (int i = 0; i < 512; ++i) out[i] = state[i] ? 1 : 0;
  for (int i = 1; i < 512; ++i) {
    if (s_suppressed[0][i] != 0) out[i] = 0;
  }
}

uint16_t psx_keybinds_pad_word(const bool* state, int player) {
  if (state == nullptr || !valid_player(player)) return 0xFFFF;
  // Read once per call, so all 16 inputs are judged against the same mouse state.
  const uint32_t mouse = mouse_buttons(player);
  uint16_t word = 0xFFFF;
  for (int i = 0; i < 16; ++i) {
    // Active low: nothing held is 0xFFFF, cross alone gives 0xBFFF, cross with Up 0xBFEF.
    if (held(state, player, i, mouse)) word = static_cast<uint16_t>(word & ~s_buttons[i].pad_bit);
  }
  return word;
}

void psx_keybinds_sticks(const bool* state, int player, uint8_t* sticks) {
  if (state == nullptr || sticks == nullptr || !valid_player(player)) return;
  const uint32_t mouse = mouse_buttons(player);
  static const struct {
    int input;
    int byte;
    uint8_t value;
  } kOrder[8] = {{18, 0, 0}, {19, 0, 255}, {16, 1, 0}, {17, 1, 255},
                 {22, 2, 0}, {23, 2, 255}, {20, 3, 0}, {21, 3, 255}};
  // Later entries overwrite earlier ones, so with opposite directions held, right beats left and
  // down beats up (255 over 0). An axis with no held direction keeps the byte the caller passed
  // in.
  for (const auto& o : kOrder) {
    if (held(state, player, o.input, mouse)) sticks[o.byte] = o.value;
  }
}

int psx_keybinds_dpad_active(const bool* state, int player) {
  if (state == nullptr || !valid_player(player)) return 0;
  const uint32_t mouse = mouse_buttons(player);
  // Inputs 0..3 are Up, Down, Left and Right; stick directions do not count, even when they share
  // the same keys.
  for (int i = 0; i < 4; ++i) {
    if (held(state, player, i, mouse)) return 1;
  }
  return 0;
}

}  // extern "C"
