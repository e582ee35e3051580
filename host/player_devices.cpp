/*
 * Turns input.ini text into button maps and keeps player 1's open gamepad and pad port in step
 * with the connected devices. load_input_ini fills controller_map and controller_maps_by_guid
 * through parse_source_list, and controller_map_for later picks between them by the slot's GUID.
 * refresh_player_devices decides whether the open gamepad may stay, opens another if needed and
 * last describes the result to the SIO port. The GUID links the two halves: opening a gamepad
 * writes it, and the map lookup and the next refresh read it.
 */
#include "host/player_devices.h"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "devices/sio.h"
#include "host/host_settings.h"
#include "host/local_mouse_policy.h"
#include "host/mod_owned.h"
#include "host/mod_pad_transform.h"
#include "host/sdl/sdl_adapter.h"
#include "host/startup_state.h"
#include "state/netplay.h"
#include "support/text_trim.h"

int controller_deadzone = 3277;

namespace {

// The default source of each of the 24 inputs, in map order.
constexpr const char* kDefaultSources[24] = {
    "dpup",      "dpdown",        "dpleft",       "dpright",       "a",          "b",
    "x",         "y",             "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
    "leftstick", "rightstick",    "start",        "back",          "lefty-",     "lefty+",
    "leftx-",    "leftx+",        "righty-",      "righty+",       "rightx-",    "rightx+",
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A nonzero kind goes unchanged into ControllerSource, so it must equal one of that type's kind
// values. Kind 0 is resolved by parse_source_list from the index and the sign of the item.
struct NamedSource {
  const char* name;
  uint32_t kind;  // 0: a trigger or a stick axis (the sign decides)
  int index;
};

// Buttons (kind 1), triggers (kind 0, index 4/5), signed stick axes (kind
// 0, index 0..3) and the stick directions.
const NamedSource kNames[] = {
    {"a", 1, 0},           {"b", 1, 1},           {"x", 1, 2},          {"y", 1, 3},
    {"back", 1, 4},        {"view", 1, 4},        {"select", 1, 4},     {"guide", 1, 5},
    {"start", 1, 6},       {"menu", 1, 6},        {"leftstick", 1, 7},  {"rightstick", 1, 8},
    {"leftshoulder", 1, 9}, {"lb", 1, 9},         {"l1", 1, 9},         {"rightshoulder", 1, 10},
    {"rb", 1, 10},         {"r1", 1, 10},         {"dpup", 1, 11},      {"dpadup", 1, 11},
    {"dpdown", 1, 12},     {"dpaddown", 1, 12},   {"dpleft", 1, 13},    {"dpadleft", 1, 13},
    {"dpright", 1, 14},    {"dpadright", 1, 14},
    {"lefttrigger", 0, 4}, {"lt", 0, 4},          {"l2", 0, 4},         {"righttrigger", 0, 5},
    {"rt", 0, 5},          {"r2", 0, 5},
    {"leftx", 0, 0},       {"lefty", 0, 1},       {"rightx", 0, 2},     {"righty", 0, 3},
    {"lsright", 2, 0},     {"lsleft", 3, 0},      {"lsdown", 2, 1},     {"lsup", 3, 1},
    {"rsright", 2, 2},     {"rsleft", 3, 2},      {"rsdown", 2, 3},     {"rsup", 3, 3},
};

// Writes to a side file and renames it, so path never holds a half-written text: it gets the whole
// default or stays as it was.
bool write_default_file(const char* path) {
  const std::string tmp = std::string(path) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return false;
  const char* text = input_ini_default_text();
  const size_t n = std::strlen(text);
  const bool ok = std::fwrite(text, 1, n, f) == n && std::fflush(f) == 0;
  // fclose stands first so that the file is closed even after a short write. A failed close counts
  // as a failure too, as buffered data can be lost there.
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

PsxButtonMap* find_input(PsxButtonMap* map, const std::string& name) {
  for (int i = 0; i < 24; ++i) {
    if (name == map[i].name) return &map[i];
  }
  return nullptr;
}

// The GUID text of an open gamepad ("" when it has no joystick).
std::string gamepad_guid(sdl::Gamepad* pad) {
  char text[40] = {};
  sdl::GetGamepadGUIDString(pad, text, sizeof text);
  return text;
}

void clear_rumble_and_wheel(PlayerInput& p) {
  p.wheel = false;
  p.rumble_small = 0;
  p.rumble_large = 0;
  p.rumble_valid = 0;
  p.rumble_error_shown = 0;
}

// Chooses the gamepad to open: the one opened last when it is still there
// (and still the wanted one), else the wanted GUID, else the first; 0 for
// none.
uint32_t choose_gamepad(const PlayerInput& p) {
  uint32_t ids[64];
  const int n = sdl::GetJoysticks(ids, 64);
  uint32_t first = 0, guid_match = 0;
  const std::string wanted = p.guid;
  for (int i = 0; i < n && i < 64; ++i) {
    const uint32_t id = ids[i];
    if (id == 0 || !sdl::IsGamepad(id)) continue;
    char text[40] = {};
    sdl::GetJoystickGUIDForID(id, text, sizeof text);
    // The instance opened last wins at once, whatever its place in the list, but only when its
    // GUID is acceptable. For instance, with GUID B wanted, last instance 3 and the list 3 (GUID
    // A), 5 (GUID B), 3 fails this test and is kept as first, and 5 is returned as guid_match;
    // without 5 the result is 3.
    if (static_cast<int>(id) == p.last_instance_id && (wanted.empty() || wanted == text)) return id;
    if (first == 0) first = id;
    if (!wanted.empty() && guid_match == 0 && wanted == text) guid_match = id;
  }
  return guid_match != 0 ? guid_match : first;
}

// The mod policy, if there is one, overrides the slot's mode, and a pad transform's type overrides
// both. With neither, pad_mode 1 gives type 1 and config capable; pad_mode 2 gives type 0 and not
// capable, unless the pad is a wheel, which gives type 2 and capable.
void describe_port(const PlayerInput& p) {
  // On a multitap with its analog setting off the mode is forced to 2, whatever pad_mode says.
  const int mode = sio_pad_on_multitap() != 0 && sio_get_multitap_analog() == 0 ? 2 : p.pad_mode;
  const bool policy = g_mod_controller_policy.callback != nullptr;
  const int presented = policy ? g_mod_controller_policy.initial_mode : mode;
  sio_set_pad_connected(0, p.device_kind != 0 ? 1 : 0);
  sio_set_pad_config_capable(0, policy ? g_mod_controller_policy.config_capable : (mode != 2 || p.wheel) ? 1 : 0);
  int type = mod_pad_transform_initial_type(0);
  if (type < 0) type = p.wheel ? 2 : presented == 1 ? 1 : 0;
  if (type == 1 || type == 2) sio_set_pad_config_capable(0, 1);
  sio_set_pad_type(0, type, 0x80, 0x80, 0x80, 0x80);
}

}  // namespace

// load_input_ini does not read this text back on the start that writes it, so its [mapping] values
// must say the same as kDefaultSources, or the first start would differ from the later ones.
const char* input_ini_default_text(void) {
  return "; Velkarion input mapping. PSX buttons are active when any listed source is pressed.\n"
         "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
         "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
         "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
         "; Axis capture may append +/\u2212; both forms are accepted. PSX slots are digital.\n"
         "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
         "\n"
         "[controller]\n"
         "enabled = true\n"
         "device = 0\n"
         "deadzone = 3277\n"
         "\n"
         "[mapping]\n"
         "up = dpup\n"
         "down = dpdown\n"
         "left = dpleft\n"
         "right = dpright\n"
         "cross = a\n"
         "circle = b\n"
         "square = x\n"
         "triangle = y\n"
         "l1 = leftshoulder\n"
         "r1 = rightshoulder\n"
         "l2 = lefttrigger\n"
         "r2 = righttrigger\n"
         "l3 = leftstick\n"
         "r3 = rightstick\n"
         "start = start\n"
         "select = back\n"
         "ls_up = lefty-\n"
         "ls_down = lefty+\n"
         "ls_left = leftx-\n"
         "ls_right = leftx+\n"
         "rs_up = righty-\n"
         "rs_down = righty+\n"
         "rs_left = rightx-\n"
         "rs_right = rightx+\n";
}

// Each comma-separated item is trimmed, lowered, freed of a trailing sign and looked up in kNames,
// then among SDL's own names. "A, leftx-, lt" gives button 0, axis 0 negative and axis 4 positive.
// Order and duplicates are kept; empty items, "none" and "disabled" add nothing.
std::vector<ControllerSource> parse_source_list(const std::string& text) {
  std::vector<ControllerSource> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    std::string item = lower(trim_copy(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    start = comma + 1;
    if (!item.empty() && item != "none" && item != "disabled") {
      int sign = 0;
      if (item.size() >= 2 && (item.back() == '+' || item.back() == '-')) {
        const unsigned char before = static_cast<unsigned char>(item[item.size() - 2]);
        if (std::isalnum(before) || before == '_') {
          sign = item.back() == '+' ? 1 : -1;
          item.pop_back();
        }
      }
      bool found = false;
      for (const NamedSource& n : kNames) {
        if (item != n.name) continue;
        found = true;
        if (n.kind != 0) {
          out.push_back({n.kind, n.index});
        } else if (n.index >= 4) {
          out.push_back({sign < 0 ? ControllerSource::AxisNegative : ControllerSource::AxisPositive, n.index});
        } else if (sign != 0) {
          // Reached only with a sign: a bare "leftx" matches the table but adds no source, since
          // it names no direction. Triggers, index 4 and 5, count as positive without one.
          out.push_back({sign > 0 ? ControllerSource::AxisPositive : ControllerSource::AxisNegative, n.index});
        }
        break;
      }
      if (!found) {
        const int button = sdl::GetGamepadButtonFromString(item.c_str());
        if (button >= 0) {
          out.push_back({ControllerSource::Button, button});
        } else {
          const int axis = sdl::GetGamepadAxisFromString(item.c_str());
          if (axis >= 0) out.push_back({sign < 0 ? ControllerSource::AxisNegative : ControllerSource::AxisPositive, axis});
        }
      }
    }
    if (comma == std::string::npos) break;
  }
  return out;
}

void apply_sources_to_map(PsxButtonMap* map, const char* name, const std::string& text) {
  if (map == nullptr || name == nullptr) return;
  if (PsxButtonMap* in = find_input(map, name)) in->sources = parse_source_list(text);
}

// The defaults are built before the file is touched, so a null or empty path, a missing file or
// one that can't be opened leaves a complete default map.
void load_input_ini(const char* path) {
  for (PsxButtonMap& m : controller_map) m.sources.clear();
  for (int i = 0; i < 24; ++i) apply_sources_to_map(controller_map, controller_map[i].name, kDefaultSources[i]);
  // Ends the life of the per-GUID maps that controller_map_for may have returned, so such a
  // pointer must not be kept across a load.
  controller_maps_by_guid.clear();
  if (path == nullptr || path[0] == '\0') return;

  struct stat st {};
  if (::stat(path, &st) != 0) {
    write_default_file(path);
    return;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return;

  std::string section;
  PsxButtonMap* guid_map = nullptr;
  bool enabled = true;
  std::string line;
  while (std::getline(in, line)) {
    const size_t cut = line.find_first_of(";#");
    if (cut != std::string::npos) line.resize(cut);
    line = trim_copy(line);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      section = lower(trim_copy(line.substr(1, line.size() - 2)));
      guid_map = nullptr;
      if (section.compare(0, 8, "mapping.") == 0) {
        const std::string guid = section.substr(8);
        if (!guid.empty()) {
          auto it = controller_maps_by_guid.find(guid);
          if (it == controller_maps_by_guid.end()) {
            std::array<PsxButtonMap, 24> copy;
            // The copy is taken when the GUID's section is first met: it inherits the [mapping]
            // lines above it, not those further down. A second section with the same GUID goes on
            // with the same map.
            for (int i = 0; i < 24; ++i) copy[i] = controller_map[i];
            it = controller_maps_by_guid.emplace(guid, std::move(copy)).first;
          }
          guid_map = it->second.data();
        }
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = lower(trim_copy(line.substr(0, eq)));
    const std::string value = trim_copy(line.substr(eq + 1));
    if (section == "controller") {
      if (key == "enabled") {
        const std::string v = lower(value);
        if (v == "1" || v == "true" || v == "yes" || v == "on") enabled = true;
        if (v == "0" || v == "false" || v == "no" || v == "off") enabled = false;
      } else if (key == "deadzone") {
        // Text without a number reads as 0, and the result is clamped: -5 gives 0 and 40000 gives
        // 32767.
        long v = std::strtol(value.c_str(), nullptr, 10);
        controller_deadzone = static_cast<int>(v < 0 ? 0 : v > 32767 ? 32767 : v);
      }
    } else if (section == "mapping") {
      // Replaces the input's sources instead of adding to them, so "cross = none" unbinds it and
      // the last line for a key wins.
      if (PsxButtonMap* m = find_input(controller_map, key)) m->sources = parse_source_list(value);
    } else if (guid_map != nullptr) {
      if (PsxButtonMap* m = find_input(guid_map, key)) m->sources = parse_source_list(value);
    }
  }
  // Applied after the whole file is read, so the place of the enabled line doesn't matter. The
  // maps stay but hold no sources.
  if (!enabled) {
    for (PsxButtonMap& m : controller_map) m.sources.clear();
    for (auto& entry : controller_maps_by_guid) {
      for (PsxButtonMap& m : entry.second) m.sources.clear();
    }
  }
}

const PsxButtonMap* controller_map_for(const PlayerInput& slot) {
  if (slot.guid[0] != '\0') {
    auto it = controller_maps_by_guid.find(slot.guid);
    if (it != controller_maps_by_guid.end()) return it->second.data();
  }
  return controller_map;
}

bool psx_controller_name_is_wheel(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  const std::string n = lower(name);
  static const char* const kTokens[] = {"wheel", "g29",     "g920",       "g923",         "g27",
                                        "g25",   "driving force", "t150", "t300",         "t500",
                                        "t248",  "tx racing", "thrustmaster", "fanatec", "moza"};
  for (const char* t : kTokens) {
    if (n.find(t) != std::string::npos) return true;
  }
  return false;
}

// Works on a slot without an open gamepad too, where it just clears the rumble and wheel state.
// last_instance_id survives, which lets choose_gamepad find the same device again.
void player_close_gamepad(PlayerInput* p) {
  if (p->gamepad != nullptr) {
    // Must precede the close, as the motors can't be reached through a closed handle.
    if (p->rumble_small != 0 || p->rumble_large != 0) sdl::RumbleGamepad(p->gamepad, 0, 0, 0);
    sdl::CloseGamepad(p->gamepad);
    p->gamepad = nullptr;
    p->instance_id = -1;
  }
  clear_rumble_and_wheel(*p);
}

void refresh_player_devices(void) {
  PlayerInput& p = g_players[0];
  psx_local_mouse_reset();
  const bool netplay = psx_netplay_active() != 0;

  bool choose = false;
  if (p.gamepad != nullptr) {
    const bool connected = sdl::GamepadConnected(p.gamepad);
    const std::string now = gamepad_guid(p.gamepad);
    const bool same = p.guid[0] == '\0' || now.empty() || now == p.guid;
    if (!(connected && p.device_kind == 2 && same)) {
      player_close_gamepad(&p);
      choose = p.device_kind == 2;
    }
  } else if (p.device_kind != 2) {
    clear_rumble_and_wheel(p);
  } else {
    choose = true;
  }

  if (choose) {
    const uint32_t id = choose_gamepad(p);
    sdl::Gamepad* pad = id != 0 ? sdl::OpenGamepad(id) : nullptr;
    if (pad != nullptr) {
      p.gamepad = pad;
      const uint32_t opened = sdl::GetGamepadID(pad);
      p.instance_id = opened != 0 ? static_cast<int>(opened) : -1;
      p.last_instance_id = p.instance_id;
      const std::string guid = gamepad_guid(pad);
      // The slot takes the GUID of what was really opened, even if choose_gamepad fell back to
      // another device; otherwise the next refresh would see a mismatch and close it.
      std::snprintf(p.guid, sizeof p.guid, "%s", guid.c_str());
      const char* name = sdl::GetGamepadName(pad);
      p.wheel = psx_controller_name_is_wheel(name);
      std::printf("velkarion runtime: opened controller for slot %d (instance %d): %s\n", 1, p.instance_id,
                  name != nullptr ? name : "(unnamed)");
      if (p.wheel) std::printf("velkarion runtime: steering wheel detected for slot %d; using JogCon SIO input\n", 1);
      p.rumble_valid = 0;
      p.rumble_error_shown = 0;
    }
  }

  // Comes last because describe_port reads p.wheel, which the steps above may set or clear. During
  // netplay the port's description is left as it is.
  if (!netplay) describe_port(p);
}
