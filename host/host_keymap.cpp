/*
 * Decides which key presses trigger the host's numbered actions. Loading clears one shared table,
 * fills it from the [KeyMap] section of a text file, then gives built-in bindings to the actions
 * the file left alone. The matching functions and the label builder only read that table, so
 * loading has to come first; before it, no action matches. An action number outside the table
 * yields no match and an empty label.
 */
#include "host/host_keymap.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/sdl/sdl_adapter.h"

namespace {

constexpr int kActions = 12;
// Each mask joins the left and right bit of one modifier, so a binding written as Ctrl stands for
// either Ctrl key.
constexpr uint16_t kShift = 0x0003, kCtrl = 0x00C0, kAlt = 0x0300;

struct KeyBinding {
  uint32_t key;       // SDL keycode
  uint32_t scancode;  // 0 when SDL has none for the name
  uint16_t mod;       // SDL modifier mask
};

struct HostAction {
  KeyBinding bindings[4];
  // Entries of bindings in use, from the front; 0 means that nothing can match.
  int count;
  int explicit_unbound;  // named in the file without a usable binding
};

// The position in this list is the action number. kDefaults follows the same order, and
// host_keymap_label relies on 5 and 6, so a reordering has to change all of them.
const char* const kActionNames[kActions] = {"Fullscreen", "Turbo",     "VolumeUp",   "VolumeDown",
                                             "DisplayPerf", "Rewind",   "SaveStateMenu", "Scanlines",
                                             "TurboToggle", "CaptureMark", "DebugStats", "DebugInspect"};

// SDL3 keycodes: characters are their lower-case code points, other keys
// carry bit 30 over their scancode.
constexpr uint32_t sc_key(uint32_t sc) { return sc | 0x40000000u; }

struct DefaultBinding {
  int count;
  KeyBinding b[2];
};
const DefaultBinding kDefaults[kActions] = {
    {2, {{0x0D, 40, kAlt}, {'f', 9, kCtrl}}},
    {1, {{0x09, 43, 0}}},
    {1, {{sc_key(87), 87, 0}}},
    {1, {{sc_key(86), 86, 0}}},
    {1, {{'f', 9, 0}}},
    {1, {{sc_key(65), 65, 0}}},
    {1, {{sc_key(64), 64, 0}}},
    {1, {{sc_key(63), 63, 0}}},
    {1, {{sc_key(66), 66, 0}}},
    {1, {{'m', 16, kCtrl}}},
    {1, {{sc_key(60), 60, 0}}},
    {1, {{sc_key(61), 61, 0}}},
};

HostAction s_actions[kActions] = {};

// Ctrl, Alt and Shift as three groups, left and right alike; every other
// modifier (GUI, Num Lock, Caps Lock, Mode) dropped.
uint16_t reduce(uint16_t mod) {
  // Any bit of a group sets the whole group: left Ctrl alone, 0x0040, becomes 0x00C0 and so equals
  // a stored kCtrl. Both sides of a comparison have to pass through here.
  uint16_t r = 0;
  if ((mod & kCtrl) != 0) r |= kCtrl;
  if ((mod & kAlt) != 0) r |= kAlt;
  if ((mod & kShift) != 0) r |= kShift;
  return r;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trim(std::string s) {
  size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool iequals(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter because tolower is undefined for negative values, which a plain char above
    // 127 can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool istarts(const std::string& a, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return a.size() >= n && iequals(a.substr(0, n), prefix);
}

// Parses one comma-separated piece such as "Ctrl+Shift+F" into mod 0x00C3 and the key named "F".
// Pieces that are blank, "None" or of unknown name add nothing, which leaves the count at 0 if no
// other piece is usable.
void add_item(HostAction& a, std::string item) {
  item = trim(item);
  if (item.empty() || iequals(item, "None") || iequals(item, "(unbound)")) return;
  uint16_t mod = 0;
  // Looping accepts the prefixes in any order and number; what remains after the last one is the
  // key name.
  for (;;) {
    if (istarts(item, "Shift+")) {
      mod |= kShift;
      item = item.substr(6);
    } else if (istarts(item, "Ctrl+")) {
      mod |= kCtrl;
      item = item.substr(5);
    } else if (istarts(item, "Alt+")) {
      mod |= kAlt;
      item = item.substr(4);
    } else {
      break;
    }
  }
  item = trim(item);
  if (item.empty()) return;
  const uint32_t key = sdl::GetKeyFromName(item.c_str());
  if (key == 0) {
    std::fprintf(stderr, "host_keymap: unknown key '%s'\n", item.c_str());
    return;
  }
  // A fifth usable binding is dropped, as the array holds four.
  if (a.count >= 4) return;
  a.bindings[a.count++] = KeyBinding{key, static_cast<uint32_t>(sdl::GetScancodeFromName(item.c_str())), mod};
}

void read_line(const char* raw, bool* in_section) {
  const char* p = raw;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '\0' || *p == '\n' || *p == '\r' || *p == '#' || *p == ';') return;
  const std::string line(p);
  if (line[0] == '[') {
    // For "[KeyMap]" the bracket is at 7, so 6 characters from position 1 are compared.
    const size_t close = line.find(']');
    *in_section = iequals(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), "KeyMap");
    return;
  }
  if (!*in_section) return;
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  const std::string name = trim(line.substr(0, eq));
  std::string value = trim(line.substr(eq + 1));
  int action = -1;
  for (int i = 0; i < kActions; ++i) {
    if (iequals(name, kActionNames[i])) action = i;
  }
  if (action < 0) return;
  if (value.size() > 255) value.resize(255);
  HostAction& a = s_actions[action];
  // Starting afresh makes a later line for the same action replace the earlier one instead of
  // adding to it.
  a = HostAction{};
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    add_item(a, value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Records that the file did name this action, so that host_keymap_load doesn't put the default
  // back.
  if (a.count == 0) a.explicit_unbound = 1;
}

bool bound(int action) { return action >= 0 && action < kActions && s_actions[action].count > 0; }

const char* word_for(char c) {
  switch (c) {
    case '"': case '\'': return "APOS";
    case '+': return "PLUS";
    case ',': case '<': return "COMMA";
    case '-': case '_': return "MINUS";
    case '.': case '>': return "DOT";
    case '/': case '?': return "SLASH";
    case ':': case ';': return "SEMI";
    case '=': return "EQUAL";
    case '[': case '{': return "LBRK";
    case '\\': case '|': return "BSLH";
    case ']': case '}': return "RBRK";
    case '`': case '~': return "GRAVE";
    default: return nullptr;
  }
}

}  // namespace

extern "C" {

void host_keymap_load(const char* path) {
  for (HostAction& a : s_actions) a = HostAction{};
  // A null or empty path, or a file that can't be opened, leaves every action on its defaults.
  std::FILE* f = path != nullptr && path[0] != '\0' ? std::fopen(path, "rb") : nullptr;
  if (f != nullptr) {
    char line[512];
    bool in_section = false;
    while (std::fgets(line, sizeof line, f) != nullptr) read_line(line, &in_section);
    std::fclose(f);
  }
  for (int i = 0; i < kActions; ++i) {
    HostAction& a = s_actions[i];
    // Defaults are all or nothing per action: a single usable binding from the file displaces both
    // Fullscreen defaults.
    if (a.count != 0 || a.explicit_unbound != 0) continue;
    a.count = kDefaults[i].count;
    for (int k = 0; k < a.count; ++k) a.bindings[k] = kDefaults[i].b[k];
  }
}

int host_keymap_match(int action, uint32_t key, uint16_t mod) {
  if (!bound(action)) return 0;
  const HostAction& a = s_actions[action];
  for (int i = 0; i < a.count; ++i) {
    // Modifiers must be equal, not merely included: Ctrl+F triggers Fullscreen without also
    // triggering DisplayPerf, which is bound to plain F.
    if (a.bindings[i].key == key && reduce(a.bindings[i].mod) == reduce(mod)) return 1;
  }
  return 0;
}

int host_keymap_match_event(int action, uint32_t key, uint32_t scancode, uint16_t mod) {
  if (!bound(action)) return 0;
  const HostAction& a = s_actions[action];
  for (int i = 0; i < a.count; ++i) {
    const KeyBinding& b = a.bindings[i];
    // The scancode lets a binding match by key position when the layout reports another keycode.
    // Requiring at least 1 stops a binding without a scancode from matching an event that has
    // none.
    const bool same = b.key == key || (scancode >= 1 && b.scancode == scancode);
    if (same && reduce(b.mod) == reduce(mod)) return 1;
  }
  return 0;
}

int host_keymap_down(int action, const uint8_t* state, uint16_t mod) {
  if (!bound(action) || state == nullptr) return 0;
  const HostAction& a = s_actions[action];
  for (int i = 0; i < a.count; ++i) {
    const KeyBinding& b = a.bindings[i];
    // The state array is indexed by scancode and must cover 0 to 511. A binding with scancode 0
    // never reads as held.
    if (b.scancode >= 1 && b.scancode <= 511 && state[b.scancode] != 0 && reduce(b.mod) == reduce(mod)) return 1;
  }
  return 0;
}

const char* host_keymap_label(int action, char* buf, size_t size) {
  if (buf == nullptr || size == 0) return "";
  buf[0] = '\0';
  if (action < 0 || action >= kActions) return buf;
  const HostAction& a = s_actions[action];
  if (a.count == 0) {
    // Reached only before the first load, since loading leaves each action either bound or marked
    // unbound. The two names agree with the defaults of actions 6 and 5.
    if (a.explicit_unbound == 0) {
      const char* d = action == 6 ? "F7" : action == 5 ? "F8" : "";
      std::snprintf(buf, size, "%s", d);
    }
    return buf;
  }
  // Only the first binding is shown, so the default for action 0 is labelled from its Alt entry.
  const KeyBinding& b = a.bindings[0];
  std::string text;
  if ((b.mod & kCtrl) != 0) text += "Ctrl+";
  if ((b.mod & kAlt) != 0) text += "Alt+";
  if ((b.mod & kShift) != 0) text += "Shift+";
  const char* n = sdl::GetKeyName(b.key);
  std::string name = n != nullptr && n[0] != '\0' ? n : "?";
  if (name.size() == 1) {
    // Punctuation is spelled out before the filter below, which would turn characters such as '['
    // (91) into '?'.
    if (const char* w = word_for(name[0])) name = w;
  }
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 'a' + 'A');
    // After upper-casing, letters end at 'Z' (90); anything higher, including each byte of a
    // non-ASCII name, becomes '?'.
    text += u >= 91 ? '?' : static_cast<char>(u);
  }
  size_t i = 0;
  // Stops one short of size to leave room for the terminator, cutting a long label; with size 1
  // the result is empty.
  for (; i < text.size() && i + 1 < size; ++i) buf[i] = text[i];
  buf[i] = '\0';
  return buf;
}

}  // extern "C"
