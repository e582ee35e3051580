// The SDL adapter's events and input: SDL2 events translated to SDL3's (and
// back for pushed events), event timestamps carried over to the adapter's
// tick clock by their age, the keyboard and mouse, the cursor, joysticks and
// gamepads with SDL3's button and axis names, the config's gamepad mappings,
// and virtual joysticks and gamepads.
#include "host/sdl/sdl_adapter.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/sdl/sdl_internal.h"

namespace sdl {

namespace {

// SDL3's gamepad button names, in SDL3's numbering.
constexpr const char* kGamepadButtonNames[] = {
    "south",        "east",          "west",          "north",        "back",
    "guide",        "start",         "leftstick",     "rightstick",   "leftshoulder",
    "rightshoulder", "dpup",         "dpdown",        "dpleft",       "dpright",
    "misc1",        "right_paddle1", "left_paddle1",  "right_paddle2", "left_paddle2",
    "touchpad",     "misc2",         "misc3",         "misc4",        "misc5",
    "misc6",
};
// A name's position is the button number that GetGamepadButtonFromString returns, so an entry put
// in the middle renumbers the ones after it. This check catches a changed count, not two names
// swapped.
static_assert(sizeof(kGamepadButtonNames) / sizeof(kGamepadButtonNames[0]) == 26);

}  // namespace

// ---- Mouse cursor -----------------------------------------------------------

bool ShowCursor(void) { return SDL_ShowCursor(SDL_ENABLE) >= 0; }
// SDL2 answers with the resulting state, 0 or 1, or a negative error. So the test is for success:
// hiding gives 0 and still returns true.
bool HideCursor(void) { return SDL_ShowCursor(SDL_DISABLE) >= 0; }
bool CursorVisible(void) { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }

// ---- Gamepads ---------------------------------------------------------------

int GetGamepadButtonFromString(const char* name) {
  // No match is -1 rather than 0, because 0 is a real button, "south".
  if (name == nullptr || name[0] == '\0') return -1;
  // SDL3's names are tried first and the index is the result: "dpup" in any letter case gives 11.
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
  // SDL2 returns 0 on success and -1 on failure, for instance when the pad has no rumble.
  return SDL_GameControllerRumble(sdl2(gamepad), low_frequency, high_frequency, ms) == 0;
}

// Gives back the one reference that OpenGamepad took. SDL2 counts opens, so the device stays open
// until each one has been matched by a close.
void CloseGamepad(Gamepad* gamepad) {
  if (gamepad != nullptr) SDL_GameControllerClose(sdl2(gamepad));
}

// ---- Events -----------------------------------------------------------------

namespace {

// SDL2's event time (ms on SDL2's clock) on the adapter's tick clock in ns:
// the age of the event is kept.
uint64_t event_time_ns(Uint32 sdl2_ms) {
  // Both clocks are read one right after the other, so that they stand for the same moment. The
  // clocks may have started at different times; only the age passes from one to the other.
  const uint64_t now_ns = GetTicksNS();
  const Uint32 now_ms = SDL_GetTicks();
  // The subtraction is done in 32 bits, so it survives the wrap of SDL2's counter: an event at
  // 4294967290 seen at 10 is 16 ms old. The widening comes before the multiplication, as 5000 ms
  // is already 5000000000 ns.
  const uint64_t age_ns = uint64_t(static_cast<Uint32>(now_ms - sdl2_ms)) * 1000000ull;
  // An event older than the adapter's clock gets 0 instead of wrapping below zero.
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

// Numbers 0 to 20 have an SDL2 button. 21 to 25 (misc2 to misc6) have none and give -1, which
// makes GetGamepadButton report them as not held.
int button_to_sdl2(int b) {
  if (b < 0 || b > 25) return -1;
  if (b <= SDL_CONTROLLER_BUTTON_MISC1) return b;
  if (b >= SDL_CONTROLLER_BUTTON_PADDLE1 && b <= SDL_CONTROLLER_BUTTON_PADDLE4) return b;
  if (b == 20) return SDL_CONTROLLER_BUTTON_TOUCHPAD;
  return -1;
}

// Fills *out, which must not be null; both callers test that first. The result is true for every
// kind, and a kind without a translation is marked by EVENT_NONE. The reset at the start leaves
// fields that a kind does not set at Event's defaults, with nothing left over from an earlier
// event.
bool from_sdl2_event(const SDL_Event& e, Event* out) {
  *out = Event{};
  // Every SDL2 event begins with the type and the timestamp, so reading them through common is
  // valid before the kind is known.
  out->timestamp = event_time_ns(e.common.timestamp);
  switch (e.type) {
    case SDL_QUIT:
      out->type = EVENT_QUIT;
      return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      out->type = e.type == SDL_KEYDOWN ? EVENT_KEY_DOWN : EVENT_KEY_UP;
      out->window_id = e.key.windowID;
      // Casting the key code to unsigned keeps bit 30, which marks keys without a character.
      // PushEvent casts it back the same way.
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
      // SDL2 gives mouse events that it makes from touches a special mouse id. It is swapped for
      // the adapter's own constant, so that callers can tell them from a real mouse; other ids
      // pass unchanged.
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
      // preciseY keeps the fractions of a step that smooth wheels and touchpads send, which SDL2's
      // whole-number y would lose.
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
      // On removal SDL2 already gives the instance id, so only the shift to counting from 1 is
      // needed: SDL2's 0 becomes 1, the number the pad was announced with.
      out->gdevice.which = e.cdevice.which + 1;
      return true;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
      out->type = e.type == SDL_FINGERDOWN ? EVENT_FINGER_DOWN
                  : e.type == SDL_FINGERUP ? EVENT_FINGER_UP
                                           : EVENT_FINGER_MOTION;
      // Finger positions stay as SDL2 gives them, as fractions of the window from 0 to 1, while
      // the mouse positions above are in window coordinates.
      out->tfinger = FingerEvent{e.tfinger.x, e.tfinger.y, static_cast<uint64_t>(e.tfinger.fingerId)};
      out->window_id = e.tfinger.windowID;
      return true;
    case SDL_WINDOWEVENT:
      out->window_id = e.window.windowID;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SHOWN: out->type = EVENT_WINDOW_SHOWN; break;
        case SDL_WINDOWEVENT_HIDDEN: out->type = EVENT_WINDOW_HIDDEN; break;
        case SDL_WINDOWEVENT_EXPOSED: out->type = EVENT_WINDOW_EXPOSED; break;
        case SDL_WINDOWEVENT_RESIZED:
        // SDL2 can send both kinds for a single resize, so one change of size may arrive as two
        // EVENT_WINDOW_RESIZED events. A handler must cope with the repeat.
        case SDL_WINDOWEVENT_SIZE_CHANGED: out->type = EVENT_WINDOW_RESIZED; break;
        case SDL_WINDOWEVENT_MINIMIZED: out->type = EVENT_WINDOW_MINIMIZED; break;
        case SDL_WINDOWEVENT_LEAVE: out->type = EVENT_WINDOW_MOUSE_LEAVE; break;
        case SDL_WINDOWEVENT_FOCUS_LOST: out->type = EVENT_WINDOW_FOCUS_LOST; break;
        default: out->type = EVENT_NONE; break;
      }
      return true;
    default:
      out->type = EVENT_NONE;  // a kind the host does not read
      return true;
  }
}

}  // namespace

// True means that an event was taken from the queue, not that it is of use: it may be EVENT_NONE,
// and a polling loop has to go on past it. With a null event the next one is still taken and
// dropped.
bool PollEvent(Event* event) {
  SDL_Event e;
  if (SDL_PollEvent(&e) != 1) return false;
  if (event != nullptr) from_sdl2_event(e, event);
  return true;
}

// Takes only the kinds listed in the switch. Others, such as wheel and gamepad events, return
// false with the error set and leave the queue unchanged.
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
      // SDL2 holds a press twice, in the type and in the state. Both are set alike, so that a
      // reader of either one gets the same answer.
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
      // Event has no click count, so a pushed press or release counts as a single click.
      e.button.clicks = 1;
      // SDL2's positions are whole numbers and the cast cuts toward zero: 10.9 becomes 10 and -0.5
      // becomes 0.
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
    case EVENT_WINDOW_HIDDEN:
    case EVENT_WINDOW_EXPOSED:
    case EVENT_WINDOW_MOUSE_LEAVE:
      e.type = SDL_WINDOWEVENT;
      e.window.windowID = event->window_id;
      // The last arm stands for whatever the first two do not match. A further window kind added
      // to the case labels needs its own arm here, or it would be pushed as a mouse leave.
      e.window.event = event->type == EVENT_WINDOW_HIDDEN    ? SDL_WINDOWEVENT_HIDDEN
                       : event->type == EVENT_WINDOW_EXPOSED ? SDL_WINDOWEVENT_EXPOSED
                                                             : SDL_WINDOWEVENT_LEAVE;
      break;
    default:
      SDL_SetError("Event type 0x%x cannot be pushed", static_cast<unsigned>(event->type));
      return false;
  }
  // event->timestamp is not used. The pushed event counts as happening now, and event_time_ns
  // later works out its age from this moment.
  e.common.timestamp = SDL_GetTicks();
  // SDL2 returns 1 when the event was queued, 0 when an event filter dropped it and a negative
  // value on error. Only the first counts as pushed.
  return SDL_PushEvent(&e) == 1;
}

// Collects pending input into the queue without taking any out. GetKeyboardState and GetMouseState
// show what the last pump saw, so they stand still unless this or PollEvent runs.
void PumpEvents(void) { SDL_PumpEvents(); }
void UpdateGamepads(void) { SDL_GameControllerUpdate(); }

const bool* GetKeyboardState(int* numkeys) {
  // SDL2's state is bytes of 0 or 1; SDL3's is bool, the same layout on
  // this platform.
  static_assert(sizeof(bool) == sizeof(Uint8));
  // The array is SDL's own, indexed by scancode. It must not be freed; it stays valid while the
  // program runs, and its contents change as events are pumped.
  return reinterpret_cast<const bool*>(SDL_GetKeyboardState(numkeys));
}

uint16_t GetModState(void) { return static_cast<uint16_t>(SDL_GetModState()); }

bool WindowHasInputFocus(Window* window) {
  SDL_Window* w = live_window(window);
  // A null or dead window counts as having no focus, with the error set by live_window.
  return w != nullptr && (SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

bool GetGamepadButton(Gamepad* gamepad, int button) {
  const int b = button_to_sdl2(button);
  if (gamepad == nullptr || b < 0) return false;
  return SDL_GameControllerGetButton(sdl2(gamepad), static_cast<SDL_GameControllerButton>(b)) != 0;
}

uint32_t AttachVirtualGamepad(void) {
  SDL_VirtualJoystickDesc desc;
  // Fields not set below, the callbacks among them, must be null, as SDL would otherwise take
  // stray stack bytes for function pointers.
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  // The counts, the masks and the limits in SetGamepadVirtualButton (0 to 14) and
  // SetGamepadVirtualAxis (0 to 3) belong together and have to change together. The two triggers
  // are left out.
  desc.naxes = 4;
  desc.nbuttons = 15;
  desc.button_mask = (1u << 15) - 1u;  // A .. D-pad right, SDL's button order
  desc.axis_mask = 0xFu;               // both sticks
  desc.name = "velkarion virtual gamepad";
  // The result is a device index, which can shift when devices come or go. It is turned into the
  // lasting instance id at once.
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) return 0;
  const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
  // Counting from 1 frees 0 to mean failure, since SDL2's first instance id is itself 0.
  return id < 0 ? 0u : static_cast<uint32_t>(id) + 1u;
}

// SDL2 detaches by device index, so the id is looked up in the current device list. Detaching
// changes that list, and the loop returns right after it.
bool DetachVirtualJoystick(uint32_t instance_id) {
  for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
    // Undoes the shift to counting from 1: the adapter's id 3 is SDL2's instance 2.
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
      // The handle is SDL2's own pointer under another type, and sdl2() casts it back. Each
      // successful open needs its own CloseGamepad.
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
  // SDL2 applies the new state at the next update, so a button set here reads back through
  // GetGamepadButton only after UpdateGamepads or an event pump.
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
    // A joystick without a gamepad mapping is passed over: its buttons have no gamepad meaning.
    if (!SDL_IsGameController(i)) continue;
    // Opening an open gamepad returns it with one more reference, which the
    // close below gives back.
    SDL_GameController* c = SDL_GameControllerOpen(i);
    if (c == nullptr) continue;
    bool held = false;
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && !held; ++b) {
      held = SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(b)) != 0;
    }
    // The close comes before the return, so the reference is given back whether or not a button
    // was held.
    SDL_GameControllerClose(c);
    if (held) return true;
  }
  return false;
}

// The raw value runs from -32768 to 32767. A null pad gives 0, the same as a centred stick.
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
  // The check keeps the number inside SDL2's name table. Numbers out of range give an empty text
  // rather than null, so the result can be printed as it is.
  if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return "";
  return SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
}

// SDL3 keycodes equal SDL2's for every key that SDL2 names (characters are
// their lower-case code points, the others the scancode with bit 30).
uint32_t GetKeyFromName(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  // For example "A" gives 97, the code of the lower-case letter, and "F1" gives 0x4000003A, its
  // scancode 58 with bit 30.
  return static_cast<uint32_t>(SDL_GetKeyFromName(name));
}

// SDL may reuse the returned text at the next call, so a caller who wants to keep it must copy it.
const char* GetKeyName(uint32_t key) { return SDL_GetKeyName(static_cast<SDL_Keycode>(key)); }

uint32_t GetMouseState(float* x, float* y) {
  int ix = 0, iy = 0;
  // The result is a mask with one bit for each button, left being 1, middle 2 and right 4: left
  // and right held together give 5. Either pointer may be null when that position is not wanted.
  const Uint32 b = SDL_GetMouseState(&ix, &iy);
  if (x != nullptr) *x = static_cast<float>(ix);
  if (y != nullptr) *y = static_cast<float>(iy);
  return b;
}

// SDL2 has one relative mode for the whole mouse, not one for each window. The window is only
// checked to be live; it does not limit the mode.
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
  // SDL2 gives no window the id 0, so 0 can stand for none, and GetWindowFromID turns it back into
  // null.
  return w != nullptr ? SDL_GetWindowID(w) : 0;
}

Window* GetWindowFromID(uint32_t id) {
  return id == 0 ? nullptr : reinterpret_cast<Window*>(SDL_GetWindowFromID(id));
}

namespace {

// The device index of an SDL3-style instance id, -1 when none.
int device_index_of(uint32_t instance_id) {
  // 0 is refused before the subtraction below, which would make it -1, SDL2's own mark for no
  // instance. The index found is good only for immediate use, as it can shift when devices change.
  if (instance_id == 0 || SDL_WasInit(SDL_INIT_JOYSTICK) == 0) return -1;
  for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == static_cast<SDL_JoystickID>(instance_id - 1)) return i;
  }
  return -1;
}

// Writes at most max ids but returns how many there are. With three devices and max 2 it stores
// two and returns 3; with a null out it only counts. A caller must not read past the smaller of
// the result and max.
int list_devices(uint32_t* out, int max, bool gamepads_only) {
  if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0) return 0;
  int count = 0;
  for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
    if (gamepads_only && !SDL_IsGameController(i)) continue;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    // A negative id means that SDL could not name the device at this index, for instance because
    // it has just gone.
    if (id < 0) continue;
    if (out != nullptr && count < max) out[count] = static_cast<uint32_t>(id) + 1u;
    ++count;
  }
  return count;
}

void guid_text(SDL_JoystickGUID guid, char* out, int size) {
  // A GUID is 32 hex digits, and the last place is for the terminating zero.
  char text[33];
  SDL_JoystickGetGUIDString(guid, text, sizeof text);
  // Cuts the text to fit and always terminates it. The size must be above 0, which both callers
  // check: a negative one would turn into a huge count in the cast.
  SDL_strlcpy(out, text, static_cast<size_t>(size));
}

// The index is the axis number that GetGamepadAxis takes, so the order must stay SDL2's. The
// search in GetGamepadAxisFromString repeats the count of 6.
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
  // Emptied before the lookup, so that a caller who ignores a false result still reads a
  // terminated text.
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
  // The comma at position 32 proves that the line is long enough for the fixed offsets below. A
  // line that starts with a word, such as "xinput", goes to SDL unchanged.
  if (comma == 32 && std::all_of(line.begin(), line.begin() + 32, hex)) {
    // For a GUID starting "0300b3a1", characters 4 to 7 are "b3a1". Swapping the two bytes gives
    // "a1b3", the GUID start becomes "03000000" and the line ends in ",crc:a1b3".
    const std::string crc = line.substr(6, 2) + line.substr(4, 2);  // bytes 2 and 3, little-endian
    if (crc != "0000") {
      line.replace(4, 4, "0000");
      // A line that already names a CRC keeps it. Otherwise trailing commas and line ends are cut
      // first, so that the new field follows the last one directly.
      if (line.find(",crc:") == std::string::npos) {
        while (!line.empty() && (line.back() == ',' || line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::string lower_crc = crc;
        for (char& c : lower_crc) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        line += ",crc:" + lower_crc;
      }
    }
  }
  // SDL2 returns 1 for a new mapping, 0 for one that it updated and -1 for an error, so both of
  // the first two are success.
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
    // The result is ignored, so a line that SDL refuses does not keep the later ones from being
    // added.
    if (!line.empty()) AddGamepadMapping(line.c_str());
    // After a last line without a line break, start is one past the size and the loop ends.
    // "A\n\nB" gives starts 0, 2, 3 and 5, of which 2 is an empty line and is skipped.
    start = end + 1;
  }
}

// The handle outlives the device: after an unplug this turns false, but the pad must still be
// closed.
bool GamepadConnected(Gamepad* gamepad) {
  return gamepad != nullptr && SDL_GameControllerGetAttached(sdl2(gamepad)) == SDL_TRUE;
}

uint32_t GetGamepadID(Gamepad* gamepad) {
  if (gamepad == nullptr) return 0;
  SDL_Joystick* j = SDL_GameControllerGetJoystick(sdl2(gamepad));
  if (j == nullptr) return 0;
  const SDL_JoystickID id = SDL_JoystickInstanceID(j);
  // The number is the one that gamepad events carry and GetGamepads lists, so the three can be
  // compared directly.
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

// Tells an axis that the pad lacks from one at rest; GetGamepadAxis gives 0 for both.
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
  // SDL2 has 6 axes, so the mask is 0x3F and higher bits are dropped.
  d.axis_mask = desc->axis_mask & ((1u << SDL_CONTROLLER_AXIS_MAX) - 1u);
  d.name = desc->name;
  // SDL hands this pointer to the rumble callback whenever the device is told to rumble, so what
  // it points to must live until the device is detached.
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
  // Each successful open takes a reference that CloseJoystick gives back.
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
  // The button's range is left to SDL, which knows the count the device was attached with, while
  // SetGamepadVirtualButton has a fixed limit.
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
  // A longer message is cut to 1023 characters and still terminated.
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  // The finished text goes through "%s", so that a percent sign in it, as in "50%", is not read as
  // a format again.
  SDL_Log("%s", text);
}

int PeepFingerEvents(Event* out, int max) {
  int n = 0;
  SDL_Event e;
  // Takes finger events only and leaves the others queued; the range covers SDL2's three
  // neighbouring finger types. The test of n comes first, so that no event is removed without room
  // for it. Nothing is pumped here, so only events already collected are found.
  while (n < max && SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FINGERDOWN, SDL_FINGERMOTION) == 1) {
    if (out != nullptr) from_sdl2_event(e, &out[n]);
    ++n;
  }
  return n;
}

// The value is SDL's, with up negative and down positive.
int GetGamepadAxisLeftY(Gamepad* gamepad) {
  if (gamepad == nullptr) return 0;
  return SDL_GameControllerGetAxis(sdl2(gamepad), SDL_CONTROLLER_AXIS_LEFTY);
}

}  // namespace sdl
