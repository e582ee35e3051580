// The SDL adapter over SDL2 (see the header for the SDL3 behaviour it keeps).
//
// Where SDL2 and SDL3 differ the differences are bridged here:
// - SDL2 reports success as 0 and many of its window calls return nothing;
//   the adapter checks the window itself and returns bool;
// - SDL2 enumerates displays by index; the adapter hands out index + 1;
// - SDL2 keeps the exclusive-versus-desktop choice of fullscreen in the
//   SDL_SetWindowFullscreen flag; SDL3 keeps it in the window's fullscreen
//   mode, so the adapter remembers the choice as window data;
// - SDL2 display modes have an integer refresh rate and are in pixels, so
//   their pixel density is 1.0;
// - SDL2's tick counter is milliseconds on a clock of its own; the adapter's
//   ticks (ms and ns) are the support clock, and an event's SDL2 timestamp
//   is carried over to it by the event's age.
#include "host/sdl_adapter.h"

#include "host/sdl/sdl_internal.h"

#include <SDL.h>
#include <SDL_vulkan.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/render_platform.h"
#include "support/clock.h"

extern char** environ;

namespace sdl {

namespace {


// The base path, kept for the process as SDL3 keeps it.
char* s_base_path = nullptr;






constexpr FlagPair kInitFlags[] = {
    {INIT_AUDIO, SDL_INIT_AUDIO},       {INIT_VIDEO, SDL_INIT_VIDEO},
    {INIT_JOYSTICK, SDL_INIT_JOYSTICK}, {INIT_HAPTIC, SDL_INIT_HAPTIC},
    {INIT_GAMEPAD, SDL_INIT_GAMECONTROLLER}, {INIT_EVENTS, SDL_INIT_EVENTS},
};



uint32_t init_flags_to_sdl2(uint32_t flags) { return flags_to_sdl2(flags, kInitFlags); }
uint32_t init_flags_from_sdl2(uint32_t flags) { return uint32_t(flags_from_sdl2(flags, kInitFlags)); }



// SDL3's gamepad button names, in SDL3's numbering.
constexpr const char* kGamepadButtonNames[] = {
    "south",        "east",          "west",          "north",        "back",
    "guide",        "start",         "leftstick",     "rightstick",   "leftshoulder",
    "rightshoulder", "dpup",         "dpdown",        "dpleft",       "dpright",
    "misc1",        "right_paddle1", "left_paddle1",  "right_paddle2", "left_paddle2",
    "touchpad",     "misc2",         "misc3",         "misc4",        "misc5",
    "misc6",
};
static_assert(sizeof(kGamepadButtonNames) / sizeof(kGamepadButtonNames[0]) == 26);

// SDL3 folds the PlayStation controllers' rumble-enabling "enhanced
// reports" into one hint; SDL2 has one hint per controller family.
bool set_hint(const char* name, const char* value, SDL_HintPriority priority) {
  if (name == nullptr) {
    SDL_SetError("Parameter 'name' is invalid");
    return false;
  }
  if (std::strcmp(name, "SDL_JOYSTICK_ENHANCED_REPORTS") == 0 && value != nullptr &&
      (std::strcmp(value, "0") == 0 || std::strcmp(value, "1") == 0)) {
    const bool a = SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS4_RUMBLE, value, priority);
    const bool b = SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS5_RUMBLE, value, priority);
    if (!(a && b)) SDL_SetError("Hint %s is held by a setting of higher priority", name);
    return a && b;
  }
  if (!SDL_SetHintWithPriority(name, value, priority)) {
    SDL_SetError("Hint %s is held by a setting of higher priority", name);
    return false;
  }
  return true;
}

}  // namespace

// ---- Subsystems -------------------------------------------------------------

bool Init(uint32_t flags) { return InitSubSystem(flags); }

bool InitSubSystem(uint32_t flags) {
  const bool pads_before = SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0;
  if (SDL_InitSubSystem(init_flags_to_sdl2(flags)) != 0) return false;
  if (!pads_before && SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0) add_config_mappings();
  return true;
}

void QuitSubSystem(uint32_t flags) { SDL_QuitSubSystem(init_flags_to_sdl2(flags)); }

uint32_t WasInit(uint32_t flags) {
  // SDL_WasInit(0) means "all", so flags SDL2 does not know must not become 0.
  const uint32_t mapped = init_flags_to_sdl2(flags);
  if (flags != 0 && mapped == 0) return 0;
  return init_flags_from_sdl2(SDL_WasInit(mapped));
}

void Quit(void) {
  SDL_Quit();
}

const char* GetError(void) { return SDL_GetError(); }

bool SetHint(const char* name, const char* value) { return set_hint(name, value, SDL_HINT_NORMAL); }

bool SetHintWithPriority(const char* name, const char* value, HintPriority priority) {
  SDL_HintPriority p = SDL_HINT_NORMAL;
  if (priority == HINT_DEFAULT) p = SDL_HINT_DEFAULT;
  if (priority == HINT_OVERRIDE) p = SDL_HINT_OVERRIDE;
  return set_hint(name, value, p);
}

// ---- Mouse cursor -----------------------------------------------------------

bool ShowCursor(void) { return SDL_ShowCursor(SDL_ENABLE) >= 0; }
bool HideCursor(void) { return SDL_ShowCursor(SDL_DISABLE) >= 0; }
bool CursorVisible(void) { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }

// ---- Message boxes ----------------------------------------------------------

bool ShowSimpleMessageBox(uint32_t flags, const char* title, const char* message, Window* parent) {
  return SDL_ShowSimpleMessageBox(flags, title, message, sdl2(parent)) == 0;
}

// ---- Gamepads ---------------------------------------------------------------

int GetGamepadButtonFromString(const char* name) {
  if (name == nullptr || name[0] == '\0') return -1;
  for (int i = 0; i < static_cast<int>(sizeof(kGamepadButtonNames) / sizeof(kGamepadButtonNames[0])); ++i)
    if (equals_ascii_nocase(name, kGamepadButtonNames[i])) return i;
  // The older face-button letters, in their Xbox places.
  if (equals_ascii_nocase(name, "a")) return 0;
  if (equals_ascii_nocase(name, "b")) return 1;
  if (equals_ascii_nocase(name, "x")) return 2;
  if (equals_ascii_nocase(name, "y")) return 3;
  return -1;
}

bool RumbleGamepad(Gamepad* gamepad, uint16_t low_frequency, uint16_t high_frequency, uint32_t ms) {
  if (gamepad == nullptr) {
    SDL_SetError("Invalid gamepad");
    return false;
  }
  return SDL_GameControllerRumble(sdl2(gamepad), low_frequency, high_frequency, ms) == 0;
}

void CloseGamepad(Gamepad* gamepad) {
  if (gamepad != nullptr) SDL_GameControllerClose(sdl2(gamepad));
}

// ---- Files ------------------------------------------------------------------

const char* GetBasePath(void) {
  if (s_base_path == nullptr) s_base_path = SDL_GetBasePath();
  return s_base_path;
}

// SDL2 hands out one array ended by a record without language; SDL3's form is
// an array of pointers with a count, freed at once. Both the pointers, the
// records and the strings are copied into one block.
Locale** GetPreferredLocales(int* count) {
  if (count) *count = 0;
  SDL_Locale* list = SDL_GetPreferredLocales();
  if (list == nullptr) return nullptr;
  size_t n = 0, text = 0;
  for (const SDL_Locale* l = list; l->language != nullptr; ++l, ++n)
    text += std::strlen(l->language) + 1 + (l->country ? std::strlen(l->country) + 1 : 0);
  if (n == 0) {
    SDL_free(list);
    return nullptr;
  }
  const size_t head = (n + 1) * sizeof(Locale*) + n * sizeof(Locale);
  char* block = static_cast<char*>(SDL_malloc(head + text));
  if (block == nullptr) {
    SDL_free(list);
    return nullptr;
  }
  Locale** ptrs = reinterpret_cast<Locale**>(block);
  Locale* recs = reinterpret_cast<Locale*>(block + (n + 1) * sizeof(Locale*));
  char* out = block + head;
  auto copy = [&out](const char* s) {
    const size_t len = std::strlen(s) + 1;
    std::memcpy(out, s, len);
    const char* at = out;
    out += len;
    return at;
  };
  for (size_t i = 0; i < n; ++i) {
    recs[i].language = copy(list[i].language);
    recs[i].country = list[i].country ? copy(list[i].country) : nullptr;
    ptrs[i] = &recs[i];
  }
  ptrs[n] = nullptr;
  SDL_free(list);
  if (count) *count = int(n);
  return ptrs;
}

void free(void* mem) { SDL_free(mem); }

// ---- Time -------------------------------------------------------------------

// The tick clock is the support clock, so that the adapter's ticks, its
// event timestamps and the clock seams of the program compare directly. The
// performance counter stays SDL's.
uint64_t GetTicks(void) { return support_clock_ms(); }
uint64_t GetTicksNS(void) { return support_clock_ns(); }
uint64_t GetPerformanceCounter(void) { return SDL_GetPerformanceCounter(); }
uint64_t GetPerformanceFrequency(void) { return SDL_GetPerformanceFrequency(); }
void Delay(uint32_t ms) { SDL_Delay(ms); }

// ---- Events -----------------------------------------------------------------

namespace {

// SDL2's event time (ms on SDL2's clock) on the adapter's tick clock in ns:
// the age of the event is kept.
uint64_t event_time_ns(Uint32 sdl2_ms) {
  const uint64_t now_ns = GetTicksNS();
  const Uint32 now_ms = SDL_GetTicks();
  const uint64_t age_ns = uint64_t(static_cast<Uint32>(now_ms - sdl2_ms)) * 1000000ull;
  return age_ns < now_ns ? now_ns - age_ns : 0;
}

// The SDL3 gamepad button of an SDL2 game-controller button (the first 21
// are numbered alike; SDL3 puts the four paddles before the touchpad).
int button_from_sdl2(int b) {
  if (b < 0) return -1;
  if (b <= SDL_CONTROLLER_BUTTON_MISC1) return b;
  if (b >= SDL_CONTROLLER_BUTTON_PADDLE1 && b <= SDL_CONTROLLER_BUTTON_PADDLE4) return b;
  if (b == SDL_CONTROLLER_BUTTON_TOUCHPAD) return 20;
  return -1;
}

int button_to_sdl2(int b) {
  if (b < 0 || b > 25) return -1;
  if (b <= SDL_CONTROLLER_BUTTON_MISC1) return b;
  if (b >= SDL_CONTROLLER_BUTTON_PADDLE1 && b <= SDL_CONTROLLER_BUTTON_PADDLE4) return b;
  if (b == 20) return SDL_CONTROLLER_BUTTON_TOUCHPAD;
  return -1;
}

bool from_sdl2_event(const SDL_Event& e, Event* out) {
  *out = Event{};
  out->timestamp = event_time_ns(e.common.timestamp);
  switch (e.type) {
    case SDL_QUIT:
      out->type = EVENT_QUIT;
      return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      out->type = e.type == SDL_KEYDOWN ? EVENT_KEY_DOWN : EVENT_KEY_UP;
      out->window_id = e.key.windowID;
      out->key = KeyboardEvent{static_cast<uint32_t>(e.key.keysym.sym), static_cast<uint32_t>(e.key.keysym.scancode),
                               static_cast<uint16_t>(e.key.keysym.mod), e.type == SDL_KEYDOWN, e.key.repeat != 0};
      return true;
    case SDL_MOUSEMOTION:
      out->type = EVENT_MOUSE_MOTION;
      out->window_id = e.motion.windowID;
      out->mouse.x = static_cast<float>(e.motion.x);
      out->mouse.y = static_cast<float>(e.motion.y);
      out->mouse.xrel = static_cast<float>(e.motion.xrel);
      out->mouse.yrel = static_cast<float>(e.motion.yrel);
      out->mouse.which = e.motion.which == SDL_TOUCH_MOUSEID ? TOUCH_MOUSEID : e.motion.which;
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      out->type = e.type == SDL_MOUSEBUTTONDOWN ? EVENT_MOUSE_BUTTON_DOWN : EVENT_MOUSE_BUTTON_UP;
      out->window_id = e.button.windowID;
      out->mouse.which = e.button.which == SDL_TOUCH_MOUSEID ? TOUCH_MOUSEID : e.button.which;
      out->mouse.x = static_cast<float>(e.button.x);
      out->mouse.y = static_cast<float>(e.button.y);
      out->mouse.button = e.button.button;
      return true;
    case SDL_MOUSEWHEEL:
      out->type = EVENT_MOUSE_WHEEL;
      out->mouse.wheel_y = e.wheel.preciseY;
      return true;
    case SDL_CONTROLLERDEVICEADDED:
      out->type = EVENT_GAMEPAD_ADDED;
      // SDL2 names the device index here; SDL3 the instance id, which
      // the adapter counts from 1 as SDL3 does (SDL2's ids start at 0).
      out->gdevice.which = SDL_JoystickGetDeviceInstanceID(e.cdevice.which) + 1;
      return true;
    case SDL_CONTROLLERDEVICEREMOVED:
      out->type = EVENT_GAMEPAD_REMOVED;
      out->gdevice.which = e.cdevice.which + 1;
      return true;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
      out->type = e.type == SDL_FINGERDOWN ? EVENT_FINGER_DOWN
                  : e.type == SDL_FINGERUP ? EVENT_FINGER_UP
                                           : EVENT_FINGER_MOTION;
      out->tfinger = FingerEvent{e.tfinger.x, e.tfinger.y, static_cast<uint64_t>(e.tfinger.fingerId)};
      out->window_id = e.tfinger.windowID;
      return true;
    case SDL_WINDOWEVENT:
      out->window_id = e.window.windowID;
      out->type = e.window.event == SDL_WINDOWEVENT_HIDDEN      ? EVENT_WINDOW_HIDDEN
                  : e.window.event == SDL_WINDOWEVENT_MINIMIZED ? EVENT_WINDOW_MINIMIZED
                  : e.window.event == SDL_WINDOWEVENT_FOCUS_LOST ? EVENT_WINDOW_FOCUS_LOST
                                                                 : EVENT_NONE;
      return true;
    default:
      out->type = EVENT_NONE;  // a kind the host does not read
      return true;
  }
}

}  // namespace

bool PollEvent(Event* event) {
  SDL_Event e;
  if (SDL_PollEvent(&e) != 1) return false;
  if (event != nullptr) from_sdl2_event(e, event);
  return true;
}

bool PushEvent(const Event* event) {
  if (event == nullptr) {
    SDL_SetError("Parameter 'event' is invalid");
    return false;
  }
  SDL_Event e{};
  switch (event->type) {
    case EVENT_QUIT: e.type = SDL_QUIT; break;
    case EVENT_KEY_DOWN:
    case EVENT_KEY_UP:
      e.type = event->type == EVENT_KEY_DOWN ? SDL_KEYDOWN : SDL_KEYUP;
      e.key.state = event->type == EVENT_KEY_DOWN ? SDL_PRESSED : SDL_RELEASED;
      e.key.repeat = event->key.repeat ? 1 : 0;
      e.key.keysym.sym = static_cast<SDL_Keycode>(event->key.key);
      e.key.keysym.scancode = static_cast<SDL_Scancode>(event->key.scancode);
      e.key.keysym.mod = event->key.mod;
      e.key.windowID = event->window_id;
      break;
    case EVENT_FINGER_DOWN:
    case EVENT_FINGER_UP:
    case EVENT_FINGER_MOTION:
      e.type = event->type == EVENT_FINGER_DOWN ? SDL_FINGERDOWN
               : event->type == EVENT_FINGER_UP ? SDL_FINGERUP
                                                : SDL_FINGERMOTION;
      e.tfinger.x = event->tfinger.x;
      e.tfinger.y = event->tfinger.y;
      e.tfinger.fingerId = static_cast<SDL_FingerID>(event->tfinger.finger_id);
      e.tfinger.windowID = event->window_id;
      break;
    case EVENT_MOUSE_BUTTON_DOWN:
    case EVENT_MOUSE_BUTTON_UP:
      e.type = event->type == EVENT_MOUSE_BUTTON_DOWN ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      e.button.state = event->type == EVENT_MOUSE_BUTTON_DOWN ? SDL_PRESSED : SDL_RELEASED;
      e.button.button = event->mouse.button;
      e.button.windowID = event->window_id;
      e.button.which = event->mouse.which == TOUCH_MOUSEID ? SDL_TOUCH_MOUSEID : event->mouse.which;
      e.button.clicks = 1;
      e.button.x = static_cast<Sint32>(event->mouse.x);
      e.button.y = static_cast<Sint32>(event->mouse.y);
      break;
    case EVENT_MOUSE_MOTION:
      e.type = SDL_MOUSEMOTION;
      e.motion.windowID = event->window_id;
      e.motion.which = event->mouse.which == TOUCH_MOUSEID ? SDL_TOUCH_MOUSEID : event->mouse.which;
      e.motion.xrel = static_cast<Sint32>(event->mouse.xrel);
      e.motion.yrel = static_cast<Sint32>(event->mouse.yrel);
      e.motion.x = static_cast<Sint32>(event->mouse.x);
      e.motion.y = static_cast<Sint32>(event->mouse.y);
      break;
    default:
      SDL_SetError("Event type 0x%x cannot be pushed", static_cast<unsigned>(event->type));
      return false;
  }
  e.common.timestamp = SDL_GetTicks();
  return SDL_PushEvent(&e) == 1;
}

void PumpEvents(void) { SDL_PumpEvents(); }
void UpdateGamepads(void) { SDL_GameControllerUpdate(); }

const bool* GetKeyboardState(int* numkeys) {
  // SDL2's state is bytes of 0 or 1; SDL3's is bool, the same layout on
  // this platform.
  static_assert(sizeof(bool) == sizeof(Uint8));
  return reinterpret_cast<const bool*>(SDL_GetKeyboardState(numkeys));
}

uint16_t GetModState(void) { return static_cast<uint16_t>(SDL_GetModState()); }

bool WindowHasInputFocus(Window* window) {
  SDL_Window* w = live_window(window);
  return w != nullptr && (SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

bool GetGamepadButton(Gamepad* gamepad, int button) {
  const int b = button_to_sdl2(button);
  if (gamepad == nullptr || b < 0) return false;
  return SDL_GameControllerGetButton(sdl2(gamepad), static_cast<SDL_GameControllerButton>(b)) != 0;
}

uint32_t AttachVirtualGamepad(void) {
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = 4;
  desc.nbuttons = 15;
  desc.button_mask = (1u << 15) - 1u;  // A .. D-pad right, SDL's button order
  desc.axis_mask = 0xFu;               // both sticks
  desc.name = "velkarion virtual gamepad";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) return 0;
  const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
  return id < 0 ? 0u : static_cast<uint32_t>(id) + 1u;
}

bool DetachVirtualJoystick(uint32_t instance_id) {
  for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == static_cast<SDL_JoystickID>(instance_id - 1)) {
      return SDL_JoystickDetachVirtual(i) == 0;
    }
  }
  SDL_SetError("Invalid joystick instance");
  return false;
}

Gamepad* OpenGamepad(uint32_t instance_id) {
  for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == static_cast<SDL_JoystickID>(instance_id - 1)) {
      return reinterpret_cast<Gamepad*>(SDL_GameControllerOpen(i));
    }
  }
  SDL_SetError("Invalid joystick instance");
  return nullptr;
}

bool SetGamepadVirtualButton(Gamepad* gamepad, int button, bool down) {
  if (gamepad == nullptr || button < 0 || button > 14) {
    SDL_SetError("Invalid gamepad button");
    return false;
  }
  return SDL_JoystickSetVirtualButton(SDL_GameControllerGetJoystick(sdl2(gamepad)), button, down ? 1 : 0) == 0;
}

bool SetGamepadVirtualAxis(Gamepad* gamepad, int axis, int16_t value) {
  if (gamepad == nullptr || axis < 0 || axis > 3) {
    SDL_SetError("Invalid gamepad axis");
    return false;
  }
  return SDL_JoystickSetVirtualAxis(SDL_GameControllerGetJoystick(sdl2(gamepad)), axis, value) == 0;
}

bool AnyGamepadButtonHeld(void) {
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) return false;
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    if (!SDL_IsGameController(i)) continue;
    // Opening an open gamepad returns it with one more reference, which the
    // close below gives back.
    SDL_GameController* c = SDL_GameControllerOpen(i);
    if (c == nullptr) continue;
    bool held = false;
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && !held; ++b) {
      held = SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(b)) != 0;
    }
    SDL_GameControllerClose(c);
    if (held) return true;
  }
  return false;
}

int GetGamepadAxisLeftX(Gamepad* gamepad) {
  if (gamepad == nullptr) return 0;
  return SDL_GameControllerGetAxis(sdl2(gamepad), SDL_CONTROLLER_AXIS_LEFTX);
}

// ---- Input: keyboard names, mouse, joysticks, gamepads --------------------

int GetScancodeFromName(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  const SDL_Scancode sc = SDL_GetScancodeFromName(name);
  return sc == SDL_SCANCODE_UNKNOWN ? 0 : static_cast<int>(sc);
}

const char* GetScancodeName(int scancode) {
  if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return "";
  return SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
}

// SDL3 keycodes equal SDL2's for every key that SDL2 names (characters are
// their lower-case code points, the others the scancode with bit 30).
uint32_t GetKeyFromName(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  return static_cast<uint32_t>(SDL_GetKeyFromName(name));
}

const char* GetKeyName(uint32_t key) { return SDL_GetKeyName(static_cast<SDL_Keycode>(key)); }

uint32_t GetMouseState(float* x, float* y) {
  int ix = 0, iy = 0;
  const Uint32 b = SDL_GetMouseState(&ix, &iy);
  if (x != nullptr) *x = static_cast<float>(ix);
  if (y != nullptr) *y = static_cast<float>(iy);
  return b;
}

bool SetWindowRelativeMouseMode(Window* window, bool enabled) {
  if (live_window(window) == nullptr) {
    SDL_SetError("Invalid window");
    return false;
  }
  return SDL_SetRelativeMouseMode(enabled ? SDL_TRUE : SDL_FALSE) == 0;
}

Window* GetKeyboardFocus(void) { return reinterpret_cast<Window*>(SDL_GetKeyboardFocus()); }

uint32_t GetWindowID(Window* window) {
  SDL_Window* w = live_window(window);
  return w != nullptr ? SDL_GetWindowID(w) : 0;
}

Window* GetWindowFromID(uint32_t id) {
  return id == 0 ? nullptr : reinterpret_cast<Window*>(SDL_GetWindowFromID(id));
}

namespace {

// The device index of an SDL3-style instance id, -1 when none.
int device_index_of(uint32_t instance_id) {
  if (instance_id == 0 || SDL_WasInit(SDL_INIT_JOYSTICK) == 0) return -1;
  for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == static_cast<SDL_JoystickID>(instance_id - 1)) return i;
  }
  return -1;
}

int list_devices(uint32_t* out, int max, bool gamepads_only) {
  if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0) return 0;
  int count = 0;
  for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
    if (gamepads_only && !SDL_IsGameController(i)) continue;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (id < 0) continue;
    if (out != nullptr && count < max) out[count] = static_cast<uint32_t>(id) + 1u;
    ++count;
  }
  return count;
}

void guid_text(SDL_JoystickGUID guid, char* out, int size) {
  char text[33];
  SDL_JoystickGetGUIDString(guid, text, sizeof text);
  SDL_strlcpy(out, text, static_cast<size_t>(size));
}

constexpr const char* kGamepadAxisNames[] = {"leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger"};

}  // namespace

int GetJoysticks(uint32_t* out, int max) { return list_devices(out, max, false); }
int GetGamepads(uint32_t* out, int max) { return list_devices(out, max, true); }

bool IsGamepad(uint32_t instance_id) {
  const int i = device_index_of(instance_id);
  return i >= 0 && SDL_IsGameController(i) == SDL_TRUE;
}

bool GetJoystickGUIDForID(uint32_t instance_id, char* out, int size) {
  if (out == nullptr || size <= 0) return false;
  out[0] = '\0';
  const int i = device_index_of(instance_id);
  if (i < 0) {
    SDL_SetError("Invalid joystick instance");
    return false;
  }
  guid_text(SDL_JoystickGetDeviceGUID(i), out, size);
  return true;
}

// SDL3 takes a mapping line with the GUID as SDL writes it, CRC included,
// and matches it by that CRC; SDL2 matches only lines whose GUID has the
// CRC cleared and names it in a "crc:" field. The line is put in SDL2's
// form first.
bool AddGamepadMapping(const char* mapping) {
  if (mapping == nullptr) {
    SDL_SetError("Parameter 'mapping' is invalid");
    return false;
  }
  std::string line = mapping;
  const size_t comma = line.find(',');
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  if (comma == 32 && std::all_of(line.begin(), line.begin() + 32, hex)) {
    const std::string crc = line.substr(6, 2) + line.substr(4, 2);  // bytes 2 and 3, little-endian
    if (crc != "0000") {
      line.replace(4, 4, "0000");
      if (line.find(",crc:") == std::string::npos) {
        while (!line.empty() && (line.back() == ',' || line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::string lower_crc = crc;
        for (char& c : lower_crc) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        line += ",crc:" + lower_crc;
      }
    }
  }
  return SDL_GameControllerAddMapping(line.c_str()) >= 0;
}

// SDL_GAMECONTROLLERCONFIG: one mapping a line, added in SDL3's form.
void add_config_mappings(void) {
  const char* env = SDL_getenv("SDL_GAMECONTROLLERCONFIG");
  if (env == nullptr) return;
  std::string all = env;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    if (!line.empty()) AddGamepadMapping(line.c_str());
    start = end + 1;
  }
}

bool GamepadConnected(Gamepad* gamepad) {
  return gamepad != nullptr && SDL_GameControllerGetAttached(sdl2(gamepad)) == SDL_TRUE;
}

uint32_t GetGamepadID(Gamepad* gamepad) {
  if (gamepad == nullptr) return 0;
  SDL_Joystick* j = SDL_GameControllerGetJoystick(sdl2(gamepad));
  if (j == nullptr) return 0;
  const SDL_JoystickID id = SDL_JoystickInstanceID(j);
  return id < 0 ? 0u : static_cast<uint32_t>(id) + 1u;
}

bool GetGamepadGUIDString(Gamepad* gamepad, char* out, int size) {
  if (out == nullptr || size <= 0) return false;
  out[0] = '\0';
  SDL_Joystick* j = gamepad != nullptr ? SDL_GameControllerGetJoystick(sdl2(gamepad)) : nullptr;
  if (j == nullptr) return false;
  guid_text(SDL_JoystickGetGUID(j), out, size);
  return true;
}

const char* GetGamepadName(Gamepad* gamepad) {
  return gamepad != nullptr ? SDL_GameControllerName(sdl2(gamepad)) : nullptr;
}

int16_t GetGamepadAxis(Gamepad* gamepad, int axis) {
  if (gamepad == nullptr || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
  return SDL_GameControllerGetAxis(sdl2(gamepad), static_cast<SDL_GameControllerAxis>(axis));
}

bool GamepadHasAxis(Gamepad* gamepad, int axis) {
  if (gamepad == nullptr || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return false;
  return SDL_GameControllerHasAxis(sdl2(gamepad), static_cast<SDL_GameControllerAxis>(axis)) == SDL_TRUE;
}

int GetGamepadAxisFromString(const char* name) {
  if (name == nullptr || name[0] == '\0') return -1;
  for (int i = 0; i < 6; ++i)
    if (equals_ascii_nocase(name, kGamepadAxisNames[i])) return i;
  return -1;
}

uint32_t AttachVirtualJoystick(const VirtualJoystickDesc* desc) {
  if (desc == nullptr) {
    SDL_SetError("Parameter 'desc' is invalid");
    return 0;
  }
  SDL_VirtualJoystickDesc d;
  SDL_zero(d);
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = desc->type == JOYSTICK_TYPE_GAMEPAD ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
  d.naxes = desc->naxes;
  d.nbuttons = desc->nbuttons;
  d.vendor_id = desc->vendor_id;
  d.product_id = desc->product_id;
  // SDL2 knows 21 gamepad buttons; the masks name SDL2's (equal to SDL3's
  // for every button SDL2 has).
  d.button_mask = desc->button_mask & ((1u << SDL_CONTROLLER_BUTTON_MAX) - 1u);
  d.axis_mask = desc->axis_mask & ((1u << SDL_CONTROLLER_AXIS_MAX) - 1u);
  d.name = desc->name;
  d.userdata = desc->userdata;
  d.Rumble = desc->rumble;
  const int index = SDL_JoystickAttachVirtualEx(&d);
  if (index < 0) return 0;
  const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
  return id < 0 ? 0u : static_cast<uint32_t>(id) + 1u;
}

Joystick* OpenJoystick(uint32_t instance_id) {
  const int i = device_index_of(instance_id);
  if (i < 0) {
    SDL_SetError("Invalid joystick instance");
    return nullptr;
  }
  return reinterpret_cast<Joystick*>(SDL_JoystickOpen(i));
}

void CloseJoystick(Joystick* joystick) {
  if (joystick != nullptr) SDL_JoystickClose(reinterpret_cast<SDL_Joystick*>(joystick));
}

bool SetJoystickVirtualButton(Joystick* joystick, int button, bool down) {
  if (joystick == nullptr) {
    SDL_SetError("Invalid joystick");
    return false;
  }
  return SDL_JoystickSetVirtualButton(reinterpret_cast<SDL_Joystick*>(joystick), button, down ? 1 : 0) == 0;
}

bool SetJoystickVirtualAxis(Joystick* joystick, int axis, int16_t value) {
  if (joystick == nullptr) {
    SDL_SetError("Invalid joystick");
    return false;
  }
  return SDL_JoystickSetVirtualAxis(reinterpret_cast<SDL_Joystick*>(joystick), axis, value) == 0;
}

void Log(const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  SDL_Log("%s", text);
}

int PeepFingerEvents(Event* out, int max) {
  int n = 0;
  SDL_Event e;
  while (n < max && SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FINGERDOWN, SDL_FINGERMOTION) == 1) {
    if (out != nullptr) from_sdl2_event(e, &out[n]);
    ++n;
  }
  return n;
}

int GetGamepadAxisLeftY(Gamepad* gamepad) {
  if (gamepad == nullptr) return 0;
  return SDL_GameControllerGetAxis(sdl2(gamepad), SDL_CONTROLLER_AXIS_LEFTY);
}

// ---- Audio ------------------------------------------------------------------

// SDL3's stream over an SDL2 device. With a callback the device pulls: the
// SDL2 callback (which SDL2 runs with the device locked, as SDL3 runs the
// stream callback with the stream locked) asks for the buffer's bytes and
// PutAudioStreamData writes straight into the device buffer. Without one
// the SDL2 device queue is the stream. SDL2 converts to the hardware format
// itself (no changes allowed), so the device runs in the requested format.
struct AudioStream {
  SDL_AudioDeviceID device = 0;
  AudioStreamCallback callback = nullptr;
  void* userdata = nullptr;
  Uint8* out = nullptr;  // the device buffer while the callback runs
  int out_len = 0;
  int out_fill = 0;
};

namespace {

void SDLCALL stream_pull(void* userdata, Uint8* buf, int len) {
  auto* s = static_cast<AudioStream*>(userdata);
  s->out = buf;
  s->out_len = len;
  s->out_fill = 0;
  if (s->callback != nullptr) s->callback(s->userdata, s, len, len);
  if (s->out_fill < len) std::memset(buf + s->out_fill, 0, size_t(len - s->out_fill));
  s->out = nullptr;
  s->out_len = 0;
}

}  // namespace

AudioStream* OpenAudioDeviceStream(const AudioSpec* spec, AudioStreamCallback callback, void* userdata,
                                   int buffer_frames) {
  if (spec == nullptr || spec->channels <= 0 || spec->freq <= 0) {
    SDL_SetError("Parameter 'spec' is invalid");
    return nullptr;
  }
  if (spec->format != AUDIO_S16LE) {
    SDL_SetError("Unsupported audio format 0x%x", static_cast<unsigned>(spec->format));
    return nullptr;
  }
  auto* s = new AudioStream;
  s->callback = callback;
  s->userdata = userdata;
  SDL_AudioSpec want{};
  want.freq = spec->freq;
  want.format = AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(spec->channels);
  want.samples = static_cast<Uint16>(buffer_frames > 0 && buffer_frames <= 65535 ? buffer_frames : 1024);
  want.callback = callback != nullptr ? stream_pull : nullptr;
  want.userdata = s;
  SDL_AudioSpec got{};
  s->device = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
  if (s->device == 0) {
    delete s;
    return nullptr;
  }
  return s;
}

uint32_t GetAudioStreamDevice(AudioStream* stream) { return stream != nullptr ? stream->device : 0; }

bool ResumeAudioStreamDevice(AudioStream* stream) {
  if (stream == nullptr) {
    SDL_SetError("Invalid audio stream");
    return false;
  }
  SDL_PauseAudioDevice(stream->device, 0);
  return SDL_GetAudioDeviceStatus(stream->device) == SDL_AUDIO_PLAYING;
}

bool PutAudioStreamData(AudioStream* stream, const void* buf, int len) {
  if (stream == nullptr || buf == nullptr || len < 0) {
    SDL_SetError("Invalid audio stream data");
    return false;
  }
  if (stream->out != nullptr) {
    // Inside the pull: fill the device buffer; what does not fit is not
    // wanted (the callback asked for exactly the buffer's bytes).
    const int n = std::min(len, stream->out_len - stream->out_fill);
    if (n > 0) std::memcpy(stream->out + stream->out_fill, buf, size_t(n));
    stream->out_fill += std::max(n, 0);
    return true;
  }
  if (stream->callback != nullptr) return true;  // a pulled stream keeps nothing queued
  return SDL_QueueAudio(stream->device, buf, static_cast<Uint32>(len)) == 0;
}

int GetAudioStreamQueued(AudioStream* stream) {
  if (stream == nullptr || stream->callback != nullptr) return 0;
  return static_cast<int>(SDL_GetQueuedAudioSize(stream->device));
}

bool ClearAudioStream(AudioStream* stream) {
  if (stream == nullptr) return false;
  if (stream->callback == nullptr) SDL_ClearQueuedAudio(stream->device);
  return true;
}

bool LockAudioStream(AudioStream* stream) {
  if (stream == nullptr) return false;
  SDL_LockAudioDevice(stream->device);
  return true;
}

bool UnlockAudioStream(AudioStream* stream) {
  if (stream == nullptr) return false;
  SDL_UnlockAudioDevice(stream->device);
  return true;
}

void DestroyAudioStream(AudioStream* stream) {
  if (stream == nullptr) return;
  SDL_CloseAudioDevice(stream->device);
  delete stream;
}

const char* GetCurrentAudioDriver(void) { return SDL_GetCurrentAudioDriver(); }

// ---- Property sets -------------------------------------------------------

namespace {

struct Property {
  enum Kind { POINTER, STRING, NUMBER, BOOLEAN } kind = POINTER;
  void* pointer = nullptr;
  std::string text;
  int64_t number = 0;
  bool boolean = false;
};

struct PropertyTable {
  std::mutex lock;
  uint32_t next = 1;
  std::map<uint32_t, std::map<std::string, Property>> sets;
};

PropertyTable& property_table() {
  static PropertyTable* table = new PropertyTable;  // used until the process ends
  return *table;
}

// Stores p under name in props, or removes the name when p is null.
bool set_property(PropertiesID props, const char* name, const Property* p) {
  if (name == nullptr || *name == '\0') {
    SDL_SetError("Parameter 'name' is invalid");
    return false;
  }
  PropertyTable& t = property_table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.sets.find(props);
  if (it == t.sets.end()) {
    SDL_SetError("Parameter 'props' is invalid");
    return false;
  }
  if (p == nullptr) it->second.erase(name);
  else it->second[name] = *p;
  return true;
}

template <typename F>
void with_property(PropertiesID props, const char* name, Property::Kind kind, F f) {
  if (name == nullptr) return;
  PropertyTable& t = property_table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.sets.find(props);
  if (it == t.sets.end()) return;
  auto p = it->second.find(name);
  if (p != it->second.end() && p->second.kind == kind) f(p->second);
}

}  // namespace

PropertiesID CreateProperties(void) {
  PropertyTable& t = property_table();
  std::lock_guard<std::mutex> hold(t.lock);
  while (t.next == 0 || t.sets.count(t.next) != 0) ++t.next;
  const PropertiesID id = t.next++;
  t.sets[id];
  return id;
}

void DestroyProperties(PropertiesID props) {
  PropertyTable& t = property_table();
  std::lock_guard<std::mutex> hold(t.lock);
  t.sets.erase(props);
}

bool SetPointerProperty(PropertiesID props, const char* name, void* value) {
  Property p;
  p.kind = Property::POINTER;
  p.pointer = value;
  return set_property(props, name, value == nullptr ? nullptr : &p);
}

bool SetStringProperty(PropertiesID props, const char* name, const char* value) {
  Property p;
  p.kind = Property::STRING;
  if (value != nullptr) p.text = value;
  return set_property(props, name, value == nullptr ? nullptr : &p);
}

bool SetNumberProperty(PropertiesID props, const char* name, int64_t value) {
  Property p;
  p.kind = Property::NUMBER;
  p.number = value;
  return set_property(props, name, &p);
}

bool SetBooleanProperty(PropertiesID props, const char* name, bool value) {
  Property p;
  p.kind = Property::BOOLEAN;
  p.boolean = value;
  return set_property(props, name, &p);
}

void* GetPointerProperty(PropertiesID props, const char* name, void* default_value) {
  with_property(props, name, Property::POINTER, [&](const Property& p) { default_value = p.pointer; });
  return default_value;
}

const char* GetStringProperty(PropertiesID props, const char* name, const char* default_value) {
  with_property(props, name, Property::STRING, [&](const Property& p) { default_value = p.text.c_str(); });
  return default_value;
}

int64_t GetNumberProperty(PropertiesID props, const char* name, int64_t default_value) {
  with_property(props, name, Property::NUMBER, [&](const Property& p) { default_value = p.number; });
  return default_value;
}

bool GetBooleanProperty(PropertiesID props, const char* name, bool default_value) {
  with_property(props, name, Property::BOOLEAN, [&](const Property& p) { default_value = p.boolean; });
  return default_value;
}

// ---- Environments --------------------------------------------------------

struct Environment {
  std::mutex lock;
  std::map<std::string, std::string> vars;
};

Environment* CreateEnvironment(bool populated) {
  auto* env = new Environment;
  if (populated && environ != nullptr) {
    for (char** e = environ; *e != nullptr; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq == nullptr || eq == *e) continue;
      env->vars.emplace(std::string(*e, size_t(eq - *e)), std::string(eq + 1));
    }
  }
  return env;
}

const char* GetEnvironmentVariable(Environment* env, const char* name) {
  if (env == nullptr || name == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(env->lock);
  auto it = env->vars.find(name);
  return it == env->vars.end() ? nullptr : it->second.c_str();
}

char** GetEnvironmentVariables(Environment* env) {
  if (env == nullptr) {
    SDL_SetError("Parameter 'env' is invalid");
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(env->lock);
  // One allocation: the pointer array, then the strings.
  size_t bytes = (env->vars.size() + 1) * sizeof(char*);
  for (const auto& [k, v] : env->vars) bytes += k.size() + v.size() + 2;
  char** out = static_cast<char**>(SDL_malloc(bytes));
  if (out == nullptr) {
    SDL_OutOfMemory();
    return nullptr;
  }
  char* text = reinterpret_cast<char*>(out + env->vars.size() + 1);
  size_t i = 0;
  for (const auto& [k, v] : env->vars) {
    out[i++] = text;
    std::memcpy(text, k.data(), k.size());
    text += k.size();
    *text++ = '=';
    std::memcpy(text, v.data(), v.size());
    text += v.size();
    *text++ = '\0';
  }
  out[i] = nullptr;
  return out;
}

namespace {
bool valid_env_name(const char* name) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) {
    SDL_SetError("Parameter 'name' is invalid");
    return false;
  }
  return true;
}
}  // namespace

bool SetEnvironmentVariable(Environment* env, const char* name, const char* value, bool overwrite) {
  if (env == nullptr) {
    SDL_SetError("Parameter 'env' is invalid");
    return false;
  }
  if (!valid_env_name(name)) return false;
  if (value == nullptr) {
    SDL_SetError("Parameter 'value' is invalid");
    return false;
  }
  std::lock_guard<std::mutex> hold(env->lock);
  auto it = env->vars.find(name);
  if (it == env->vars.end()) env->vars.emplace(name, value);
  else if (overwrite) it->second = value;
  return true;
}

bool UnsetEnvironmentVariable(Environment* env, const char* name) {
  if (env == nullptr) {
    SDL_SetError("Parameter 'env' is invalid");
    return false;
  }
  if (!valid_env_name(name)) return false;
  std::lock_guard<std::mutex> hold(env->lock);
  env->vars.erase(name);
  return true;
}

void DestroyEnvironment(Environment* env) { delete env; }

// ---- Child processes -----------------------------------------------------
//
// posix_spawnp with the argument array as given: no shell ever sees the
// arguments. The child starts with an empty signal mask and every signal at
// its default action, whatever the launching thread had. A background child
// gets a session of its own (it is not stopped with the launcher's
// terminal) but stays this process's child, so it can still be waited for
// and reaped.
//
// Waiting and killing may run on different threads: a waiter first waits
// without reaping (waitid with WNOWAIT), and reaps under the record's lock,
// where a kill also runs; so a kill never reaches a process id that was
// already reaped and possibly reused.

// The reading end of a child's output pipe, non-blocking.
struct IOStream {
  int fd = -1;
  IOStatus status = IO_STATUS_READY;
};

size_t ReadIO(IOStream* stream, void* ptr, size_t size) {
  if (stream == nullptr || ptr == nullptr) {
    SDL_SetError("Parameter 'context' is invalid");
    return 0;
  }
  if (size == 0) return 0;
  for (;;) {
    const ssize_t n = ::read(stream->fd, ptr, size);
    if (n > 0) {
      stream->status = IO_STATUS_READY;
      return size_t(n);
    }
    if (n == 0) {
      stream->status = IO_STATUS_EOF;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      stream->status = IO_STATUS_NOT_READY;
      return 0;
    }
    SDL_SetError("Error reading from datastream: %s", std::strerror(errno));
    stream->status = IO_STATUS_ERROR;
    return 0;
  }
}

IOStatus GetIOStatus(IOStream* stream) { return stream == nullptr ? IO_STATUS_ERROR : stream->status; }

struct Process {
  pid_t pid = 0;
  bool background = false;
  PropertiesID props = 0;
  std::mutex lock;
  bool reaped = false;
  int exitcode = 0;
  IOStream* out[2] = {nullptr, nullptr};  // stdout, stderr (APP only)
};

namespace {

// The file action of one standard stream; false (with the error set) for an
// option that is not offered. For APP on an output, *pipe_read receives the
// reading end of a new pipe whose writing end becomes the child's stream.
bool stdio_action(posix_spawn_file_actions_t* fa, int fd, int64_t option, int* pipe_read, int* pipe_write) {
  switch (option) {
    case PROCESS_STDIO_INHERITED:
      return true;
    case PROCESS_STDIO_NULL:
      if (posix_spawn_file_actions_addopen(fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0) != 0) {
        SDL_SetError("Can't set up the child's standard streams");
        return false;
      }
      return true;
    case PROCESS_STDIO_APP: {
      if (fd == 0) {
        SDL_SetError("Process input streams connected to the application are not supported");
        return false;
      }
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) {
        SDL_SetError("Could not create pipe: %s", std::strerror(errno));
        return false;
      }
      // Both ends close on exec; dup2 makes the child's copy inheritable.
      if (posix_spawn_file_actions_adddup2(fa, ends[1], fd) != 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        SDL_SetError("Can't set up the child's standard streams");
        return false;
      }
      *pipe_read = ends[0];
      *pipe_write = ends[1];
      return true;
    }
    case PROCESS_STDIO_REDIRECT:
      SDL_SetError("Process streams connected to the application are not supported");
      return false;
    default:
      SDL_SetError("Invalid process stdio option %lld", static_cast<long long>(option));
      return false;
  }
}

// Decodes a waitid result into SDL3's exit code.
int exit_code_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return -info.si_status;  // CLD_KILLED, CLD_DUMPED: the signal number
}

}  // namespace

Process* CreateProcessWithProperties(PropertiesID props) {
  const char* const* args =
      static_cast<const char* const*>(GetPointerProperty(props, PROP_PROCESS_CREATE_ARGS_POINTER, nullptr));
  if (args == nullptr || args[0] == nullptr || args[0][0] == '\0') {
    SDL_SetError("Parameter 'args' is invalid");
    return nullptr;
  }
  const bool background = GetBooleanProperty(props, PROP_PROCESS_CREATE_BACKGROUND_BOOLEAN, false);
  const int64_t io_default = background ? PROCESS_STDIO_NULL : PROCESS_STDIO_INHERITED;
  const int64_t io[3] = {
      GetNumberProperty(props, PROP_PROCESS_CREATE_STDIN_NUMBER, PROCESS_STDIO_NULL),
      GetNumberProperty(props, PROP_PROCESS_CREATE_STDOUT_NUMBER, io_default),
      GetNumberProperty(props, PROP_PROCESS_CREATE_STDERR_NUMBER, io_default),
  };
  std::string cwd;
  if (const char* dir = GetStringProperty(props, PROP_PROCESS_CREATE_WORKING_DIRECTORY_STRING, nullptr)) cwd = dir;

  // The environment: a snapshot of the given set, or of this process's.
  char** envp = nullptr;
  bool own_envp = false;
  if (auto* env = static_cast<Environment*>(GetPointerProperty(props, PROP_PROCESS_CREATE_ENVIRONMENT_POINTER,
                                                               nullptr))) {
    envp = GetEnvironmentVariables(env);
    if (envp == nullptr) return nullptr;
    own_envp = true;
  } else {
    envp = environ;
  }

  // The argument array as posix_spawn wants it (non-const pointers).
  std::vector<char*> argv;
  for (const char* const* a = args; *a != nullptr; ++a) argv.push_back(const_cast<char*>(*a));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  bool ok = true;
  int pipe_read[3] = {-1, -1, -1}, pipe_write[3] = {-1, -1, -1};
  for (int fd = 0; fd < 3 && ok; ++fd) ok = stdio_action(&fa, fd, io[fd], &pipe_read[fd], &pipe_write[fd]);
  if (ok && !cwd.empty() && posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str()) != 0) {
    SDL_SetError("Can't set the child's working directory");
    ok = false;
  }
  if (ok) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (background) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, flags);
  }
  pid_t pid = 0;
  if (ok) {
    const int err = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp);
    if (err != 0) {
      SDL_SetError("posix_spawn() failed: %s", std::strerror(err));
      ok = false;
    }
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (own_envp) SDL_free(envp);
  // The child holds its copies of the writing ends; the reader sees the end
  // of the stream once the child (and whatever it started) closed them.
  for (int fd = 0; fd < 3; ++fd)
    if (pipe_write[fd] >= 0) ::close(pipe_write[fd]);
  if (!ok) {
    for (int fd = 0; fd < 3; ++fd)
      if (pipe_read[fd] >= 0) ::close(pipe_read[fd]);
    return nullptr;
  }

  auto* process = new Process;
  process->pid = pid;
  process->background = background;
  process->props = CreateProperties();
  SetNumberProperty(process->props, PROP_PROCESS_PID_NUMBER, pid);
  SetBooleanProperty(process->props, PROP_PROCESS_BACKGROUND_BOOLEAN, background);
  for (int fd = 1; fd < 3; ++fd) {
    if (pipe_read[fd] < 0) continue;
    const int flags = ::fcntl(pipe_read[fd], F_GETFL);
    if (flags >= 0) ::fcntl(pipe_read[fd], F_SETFL, flags | O_NONBLOCK);
    auto* stream = new IOStream;
    stream->fd = pipe_read[fd];
    process->out[fd - 1] = stream;
    SetPointerProperty(process->props, fd == 1 ? PROP_PROCESS_STDOUT_POINTER : PROP_PROCESS_STDERR_POINTER, stream);
  }
  return process;
}

PropertiesID GetProcessProperties(Process* process) { return process == nullptr ? 0 : process->props; }

namespace {

// Waits for the child's end without reaping it; false when it still runs
// (block false) or waitid fails.
bool wait_unreaped(pid_t pid, bool block, siginfo_t* info) {
  int r;
  do {
    *info = siginfo_t{};
    r = waitid(P_PID, id_t(pid), info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    SDL_SetError("waitid() failed: %s", std::strerror(errno));
    return false;
  }
  return info->si_pid != 0;
}

// Reaps the child that wait_unreaped saw end; under the record's lock.
void reap(Process* process, const siginfo_t& info) {
  if (process->reaped) return;
  int status = 0;
  while (waitpid(process->pid, &status, 0) < 0 && errno == EINTR) {
  }
  process->reaped = true;
  process->exitcode = process->background ? 0 : exit_code_of(info);
}

}  // namespace

bool WaitProcess(Process* process, bool block, int* exitcode) {
  if (process == nullptr) {
    SDL_SetError("Parameter 'process' is invalid");
    return false;
  }
  std::unique_lock<std::mutex> hold(process->lock);
  if (!process->reaped) {
    siginfo_t info;
    if (block) {
      // Outside the lock, so that a kill from another thread still reaches
      // the child while this thread waits.
      hold.unlock();
      const bool ended = wait_unreaped(process->pid, true, &info);
      hold.lock();
      if (!ended && !process->reaped) return false;
    } else if (!wait_unreaped(process->pid, false, &info)) {
      return false;
    }
    reap(process, info);
  }
  if (exitcode != nullptr) *exitcode = process->exitcode;
  return true;
}

bool KillProcess(Process* process, bool force) {
  if (process == nullptr) {
    SDL_SetError("Parameter 'process' is invalid");
    return false;
  }
  std::lock_guard<std::mutex> hold(process->lock);
  if (process->reaped) {
    SDL_SetError("Process has already exited");
    return false;
  }
  if (kill(process->pid, force ? SIGKILL : SIGTERM) != 0) {
    SDL_SetError("Could not kill(): %s", std::strerror(errno));
    return false;
  }
  return true;
}

void DestroyProcess(Process* process) {
  if (process == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(process->lock);
    if (!process->reaped) {
      int status = 0;
      pid_t r;
      do {
        r = waitpid(process->pid, &status, WNOHANG);
      } while (r < 0 && errno == EINTR);
    }
  }
  for (IOStream* stream : process->out) {
    if (stream == nullptr) continue;
    ::close(stream->fd);
    delete stream;
  }
  DestroyProperties(process->props);
  delete process;
}

namespace {

// Starts program with args (args[0] the program, looked up on PATH), no
// shell, stdin from /dev/null and, when stdout_fd >= 0, stdout on that
// descriptor. The child's id, or -1 with the spawn error in *err. Sets no
// SDL error, so threads SDL did not create may call it.
pid_t spawn_child(const std::vector<std::string>& args, int stdout_fd, int* err) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  *err = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return *err == 0 ? pid : -1;
}

// spawn_child without output redirection; a failure sets the SDL error.
pid_t spawn_plain(const std::vector<std::string>& args) {
  int err = 0;
  const pid_t pid = spawn_child(args, -1, &err);
  if (pid < 0) SDL_SetError("Can't start %s: %s", args[0].c_str(), std::strerror(err));
  return pid;
}

// Waits for a child, retrying after signals; its exit status or -1.
int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool OpenURL(const char* url) {
  if (url == nullptr || url[0] == '\0' || url[0] == '-') return SDL_SetError("Invalid URL"), false;
  const pid_t pid = spawn_plain({"xdg-open", url});
  if (pid < 0) return false;
  // The browser may run for long; the child is reaped when it ends.
  std::thread([pid] { wait_child(pid); }).detach();
  return true;
}

// ---- File dialogs -------------------------------------------------------------

namespace {

// zenity's filter argument: "name | *.a *.A *.b *.B" (its globs are
// case-sensitive, the patterns are not).
std::string zenity_filter(const DialogFileFilter& f) {
  std::string out = std::string(f.name != nullptr ? f.name : "") + " |";
  const std::string pattern = f.pattern != nullptr ? f.pattern : "";
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t end = pattern.find(';', start);
    if (end == std::string::npos) end = pattern.size();
    const std::string ext = pattern.substr(start, end - start);
    start = end + 1;
    if (ext.empty()) continue;
    if (ext == "*") {
      out += " *";
      continue;
    }
    std::string upper = ext;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    out += " *." + ext;
    if (upper != ext) out += " *." + upper;
  }
  return out;
}

// Runs zenity with args and returns its standard output; false when it
// could not be started.
bool run_zenity(const std::vector<std::string>& args, std::string* out, int* status) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  int err = 0;
  const pid_t pid = spawn_child(args, fds[1], &err);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return false;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      // A path list longer than this is no answer a player gave.
      if (out->size() < (size_t(1) << 20)) out->append(buf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(fds[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  *status = st;
  return true;
}

}  // namespace

void ShowOpenFileDialog(DialogFileCallback callback, void* userdata, Window* window,
                        const DialogFileFilter* filters, int nfilters, const char* default_location,
                        bool allow_many) {
  (void)window;
  if (callback == nullptr) return;
  std::vector<std::string> args = {"zenity", "--file-selection"};
  for (int i = 0; filters != nullptr && i < nfilters; ++i) args.push_back("--file-filter=" + zenity_filter(filters[i]));
  if (default_location != nullptr && default_location[0] != '\0')
    args.push_back(std::string("--filename=") + default_location);
  if (allow_many) {
    args.push_back("--multiple");
    args.push_back("--separator=\n");
  }
  // The dialog's thread sets no SDL error: SDL keeps errors per thread, and
  // one set on a thread it did not create is never released.
  std::thread([callback, userdata, args] {
    std::string out;
    int status = 0;
    if (!run_zenity(args, &out, &status)) {
      callback(userdata, nullptr, -1);
      return;
    }
    std::vector<std::string> files;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      size_t start = 0;
      while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        if (end > start) files.push_back(out.substr(start, end - start));
        start = end + 1;
      }
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
      // 1 is zenity's cancel; anything else is a failed dialog.
      callback(userdata, nullptr, -1);
      return;
    }
    std::vector<const char*> list;
    for (const std::string& f : files) list.push_back(f.c_str());
    list.push_back(nullptr);
    callback(userdata, list.data(), -1);
  }).detach();
}

}  // namespace sdl
