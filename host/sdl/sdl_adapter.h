// The SDL adapter: the one module that includes SDL headers.
//
// The runtime is written against SDL3's behaviour; this machine has SDL2, so
// the adapter offers SDL3's calls (under the namespace `sdl`, without the
// SDL_ prefix) on top of SDL2:
// - every call that can fail returns bool (true on success), and GetError
//   gives the reason;
// - displays are ids, not indices: the id of display index i is i + 1, so
//   the primary display (index 0) is id 1 and 0 means "no display";
// - display modes carry a float refresh rate and a pixel density;
// - timestamps are nanoseconds.
// What SDL2 lacks (processes, file dialogs) is done here with POSIX or
// refused honestly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sdl {

struct Window;    // opaque: an SDL window
struct Renderer;  // opaque: an SDL 2D renderer
struct Texture;   // opaque: a texture of a renderer
struct Surface;   // opaque: a CPU image
struct Gamepad;   // opaque: an open gamepad

using DisplayID = uint32_t;

// Subsystems, as SDL3 numbers them.
enum : uint32_t {
  INIT_AUDIO = 0x00000010u,
  INIT_VIDEO = 0x00000020u,
  INIT_JOYSTICK = 0x00000200u,
  INIT_HAPTIC = 0x00001000u,
  INIT_GAMEPAD = 0x00002000u,
  INIT_EVENTS = 0x00004000u,
};

// Window flags, as SDL3 numbers them.
enum : uint64_t {
  WINDOW_FULLSCREEN = 0x0000000000000001ull,
  WINDOW_OPENGL = 0x0000000000000002ull,
  WINDOW_HIDDEN = 0x0000000000000008ull,
  WINDOW_BORDERLESS = 0x0000000000000010ull,
  WINDOW_RESIZABLE = 0x0000000000000020ull,
  WINDOW_MINIMIZED = 0x0000000000000040ull,
  WINDOW_MAXIMIZED = 0x0000000000000080ull,
  WINDOW_HIGH_PIXEL_DENSITY = 0x0000000000002000ull,
  WINDOW_VULKAN = 0x0000000010000000ull,
};

// Message box kinds.
enum : uint32_t {
  MESSAGEBOX_ERROR = 0x10u,
  MESSAGEBOX_WARNING = 0x20u,
  MESSAGEBOX_INFORMATION = 0x40u,
};

enum HintPriority { HINT_DEFAULT, HINT_NORMAL, HINT_OVERRIDE };

// OpenGL context attributes used by the runtime.
enum GLAttr {
  GL_DOUBLEBUFFER,
  GL_STENCIL_SIZE,
  GL_CONTEXT_MAJOR_VERSION,
  GL_CONTEXT_MINOR_VERSION,
  GL_CONTEXT_PROFILE_MASK,
  GL_SHARE_WITH_CURRENT_CONTEXT,  // a new context shares objects with the current one
};
enum : int { GL_CONTEXT_PROFILE_CORE = 0x0001 };

// Pixel formats used by the runtime (SDL3's values).
enum PixelFormat : uint32_t {
  PIXELFORMAT_ARGB8888 = 0x16362004u,  // 32-bit words 0xAARRGGBB
  PIXELFORMAT_ABGR8888 = 0x16762004u,  // bytes R, G, B, A in memory
};
enum TextureAccess { TEXTUREACCESS_STATIC, TEXTUREACCESS_STREAMING, TEXTUREACCESS_TARGET };
enum LogicalPresentation {
  LOGICAL_PRESENTATION_DISABLED,
  LOGICAL_PRESENTATION_STRETCH,
  LOGICAL_PRESENTATION_LETTERBOX,
  LOGICAL_PRESENTATION_OVERSCAN,
  LOGICAL_PRESENTATION_INTEGER_SCALE,
};

struct Rect {
  int x, y, w, h;
};

struct DisplayMode {
  DisplayID display;     // the display the mode belongs to
  uint32_t format;       // SDL pixel format
  int w, h;              // in screen coordinates
  float pixel_density;   // physical pixels per coordinate (1.0 on X11)
  float refresh_rate;    // Hz; 0 when unknown
};

// Subsystems. Init and InitSubSystem are the same call, as in SDL3; WasInit
// returns the subset of flags that is initialised. As in SDL3, the video
// subsystem does not start on the offscreen or dummy driver unless that
// driver was asked for (SDL_VIDEODRIVER): SDL2 falls back to them when no
// display can be reached, which would give the program an invisible window.
bool Init(uint32_t flags);
bool InitSubSystem(uint32_t flags);
// True when the last Init or InitSubSystem that asked for video failed
// because no display could be reached; GetError then says why (which
// display was tried, or that none is set).
bool DisplayMissing(void);
void QuitSubSystem(uint32_t flags);
uint32_t WasInit(uint32_t flags);
void Quit(void);
const char* GetError(void);

bool SetHint(const char* name, const char* value);
bool SetHintWithPriority(const char* name, const char* value, HintPriority priority);

// Windows.
Window* CreateWindow(const char* title, int w, int h, uint64_t flags);
void DestroyWindow(Window* window);
uint64_t GetWindowFlags(Window* window);
bool SetWindowTitle(Window* window, const char* title);
// The window's title ("" for none or an invalid window).
const char* GetWindowTitle(Window* window);
bool ShowWindow(Window* window);
bool HideWindow(Window* window);
// Brings the window above others and asks for input focus.
bool RaiseWindow(Window* window);
bool GetWindowPosition(Window* window, int* x, int* y);
bool SetWindowPosition(Window* window, int x, int y);
bool GetWindowSize(Window* window, int* w, int* h);
bool SetWindowSize(Window* window, int w, int h);
bool GetWindowSizeInPixels(Window* window, int* w, int* h);
bool SetWindowBordered(Window* window, bool bordered);
bool SetWindowResizable(Window* window, bool resizable);
bool MaximizeWindow(Window* window);
bool RestoreWindow(Window* window);
// Waits until the window system has applied the pending changes of the
// window (size, position, state), or a short time has passed.
bool SyncWindow(Window* window);
// mode null: desktop fullscreen; otherwise exclusive with that mode, which
// must be one the mode's display offers. Takes effect on the next
// SetWindowFullscreen(true), or at once when the window is fullscreen.
bool SetWindowFullscreenMode(Window* window, const DisplayMode* mode);
bool SetWindowFullscreen(Window* window, bool fullscreen);
// The window's icon from 32-bit pixels.
bool SetWindowIcon(Window* window, Surface* icon);

// Displays.
DisplayID GetPrimaryDisplay(void);
DisplayID GetDisplayForWindow(Window* window);
// Null when the display has no such mode; the record stays valid until the
// next call of the same function.
const DisplayMode* GetCurrentDisplayMode(DisplayID display);
const DisplayMode* GetDesktopDisplayMode(DisplayID display);
bool GetClosestFullscreenDisplayMode(DisplayID display, int w, int h, float refresh_rate,
                                     bool include_high_density_modes, DisplayMode* closest);
bool GetDisplayBounds(DisplayID display, Rect* rect);
// The display's fullscreen modes, at most max of them into out; the count
// written (0 on failure).
int GetFullscreenDisplayModes(DisplayID display, DisplayMode* out, int max);
bool GetDisplayUsableBounds(DisplayID display, Rect* rect);

// The mouse cursor.
bool ShowCursor(void);
bool HideCursor(void);
bool CursorVisible(void);

// A modal message box with one OK button; parent may be null. The process
// SDL shows the box from (its X11 box, zenity) gets a process group of its
// own and never outlives the program: a stop signal the program noted
// (SIGINT, SIGTERM, SIGHUP, SIGUSR1) ends it at once, as does the program's
// exit. False when it was not shown to the end (no display, stopped, or the
// program is stopping).
bool ShowSimpleMessageBox(uint32_t flags, const char* title, const char* message, Window* parent);

// OpenGL attributes for windows created afterwards.
bool GL_SetAttribute(GLAttr attr, int value);

// OpenGL contexts (SDL3 forms). A context is created on a window made with
// WINDOW_OPENGL and becomes current there.
struct GLContextState;
using GLContext = GLContextState*;
GLContext GL_CreateContext(Window* window);
bool GL_MakeCurrent(Window* window, GLContext context);
bool GL_DestroyContext(GLContext context);
// Frees the calling thread's SDL thread-local storage (its error text, its
// current context). A thread SDL did not create calls it before it ends;
// SDL would otherwise never release that storage.
void ThreadStorageCleanup();
// The address of a GL entry point of the current driver, or null.
void* GL_GetProcAddress(const char* name);
// 0 immediate, 1 synchronised, -1 adaptive; false when the driver refuses.
bool GL_SetSwapInterval(int interval);
bool GL_GetSwapInterval(int* interval);
bool GL_SwapWindow(Window* window);
// The window whose context is current, or null.
Window* GL_GetCurrentWindow(void);

// CPU images: pixels are borrowed, not copied, and must outlive the surface.
Surface* CreateSurfaceFrom(int w, int h, PixelFormat format, void* pixels, int pitch);
void DestroySurface(Surface* surface);

// The 2D renderer. name null: SDL's default choice.
Renderer* CreateRenderer(Window* window, const char* name);
void DestroyRenderer(Renderer* renderer);
bool SetRenderVSync(Renderer* renderer, int vsync);
bool SetRenderLogicalPresentation(Renderer* renderer, int w, int h, LogicalPresentation mode);
Texture* CreateTexture(Renderer* renderer, PixelFormat format, TextureAccess access, int w, int h);
void DestroyTexture(Texture* texture);

// Gamepads (by instance id, as SDL3): the button number of a button name
// (SDL3's names, "south", "east", ..., and "a", "b", "x", "y"); -1 when
// the name is unknown.
int GetGamepadButtonFromString(const char* name);
// Rumble with the two motor strengths for ms milliseconds (0 stops it).
bool RumbleGamepad(Gamepad* gamepad, uint16_t low_frequency, uint16_t high_frequency, uint32_t ms);
void CloseGamepad(Gamepad* gamepad);

// Vulkan (SDL3 forms). The Vulkan library is loaded by SDL; no Vulkan
// header is needed here: instances and surfaces are passed as their 64-bit
// handle values.
bool Vulkan_LoadLibrary(const char* path);
void Vulkan_UnloadLibrary(void);
// vkGetInstanceProcAddr of the loaded library, or null.
void* Vulkan_GetVkGetInstanceProcAddr(void);
// The instance extensions the window system needs; the array stays owned by
// the adapter. Null (count 0) on failure.
const char* const* Vulkan_GetInstanceExtensions(uint32_t* count);
// A surface of the window (created with WINDOW_VULKAN) on the instance.
// allocator must be null.
bool Vulkan_CreateSurface(Window* window, uint64_t instance, const void* allocator, uint64_t* surface);

// The folder of the executable, ending in '/', or null.
const char* GetBasePath(void);

// The user's preferred locales, most preferred first: an array of count
// pointers (followed by a null pointer) in one allocation that the caller
// releases with sdl::free; null when the system tells none.
struct Locale {
  const char* language;  // "en", "fr", ...
  const char* country;   // "US", "FR", ... or null
};
Locale** GetPreferredLocales(int* count);
void free(void* mem);

// Time: the support clock (support/clock.h) in milliseconds and nanoseconds;
// the performance counter is the same clock (nanoseconds, frequency 1e9), as
// SDL's own is CLOCK_MONOTONIC in nanoseconds on Linux.
uint64_t GetTicks(void);
uint64_t GetTicksNS(void);
uint64_t GetPerformanceCounter(void);
uint64_t GetPerformanceFrequency(void);
void Delay(uint32_t ms);

// ---- More of the 2D renderer (the software presenter and the OSD) ----------

enum ScaleMode { SCALEMODE_NEAREST, SCALEMODE_LINEAR };
enum BlendMode : uint32_t { BLENDMODE_NONE = 0, BLENDMODE_BLEND = 1 };
// RGB24 (bytes R, G, B) for screenshots, SDL3's value.
enum : uint32_t { PIXELFORMAT_RGB24 = 0x17101803u };

struct FRect {
  float x, y, w, h;
};
struct FColor {
  float r, g, b, a;
};
struct FPoint {
  float x, y;
};
// One vertex of RenderGeometry, in SDL3's float form.
struct Vertex {
  FPoint position;
  FColor color;
  FPoint tex_coord;
};

bool SetRenderDrawColor(Renderer* renderer, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
bool RenderClear(Renderer* renderer);
bool RenderPresent(Renderer* renderer);
// src or dst null: the whole texture / the whole target.
bool RenderTexture(Renderer* renderer, Texture* texture, const FRect* src, const FRect* dst);
bool RenderGeometry(Renderer* renderer, Texture* texture, const Vertex* vertices, int num_vertices,
                    const int* indices, int num_indices);
// The logical presentation (w and h 0, mode DISABLED when none is set).
bool GetRenderLogicalPresentation(Renderer* renderer, int* w, int* h, LogicalPresentation* mode);
bool GetRenderOutputSize(Renderer* renderer, int* w, int* h);
// The viewport (rect null: the whole target), scale and draw blend mode.
bool GetRenderViewport(Renderer* renderer, Rect* rect);
bool SetRenderViewport(Renderer* renderer, const Rect* rect);
bool GetRenderScale(Renderer* renderer, float* x, float* y);
bool SetRenderScale(Renderer* renderer, float x, float y);
bool GetRenderDrawBlendMode(Renderer* renderer, BlendMode* mode);
bool SetRenderDrawBlendMode(Renderer* renderer, BlendMode mode);
// rect null: the whole texture. Pixels are locked for writing; pitch in bytes.
bool LockTexture(Texture* texture, const Rect* rect, void** pixels, int* pitch);
void UnlockTexture(Texture* texture);
bool UpdateTexture(Texture* texture, const Rect* rect, const void* pixels, int pitch);
bool SetTextureScaleMode(Texture* texture, ScaleMode mode);
bool SetTextureBlendMode(Texture* texture, BlendMode mode);
bool GetTextureSize(Texture* texture, float* w, float* h);
// The renderer's output in the renderer's pixel format, as a new surface
// (destroy it with DestroySurface); null on failure.
Surface* RenderReadPixels(Renderer* renderer, const Rect* rect);
// A copy of surface in format (a new surface), null on failure.
Surface* ConvertSurface(Surface* surface, uint32_t format);
// The surface's size, row pitch in bytes and pixels.
bool GetSurfaceData(Surface* surface, int* w, int* h, int* pitch, void** pixels);

// ---- Events (SDL3 types; timestamps in ns on the tick clock) ---------------

enum EventType : uint32_t {
  EVENT_NONE = 0,
  EVENT_QUIT = 0x100,
  EVENT_KEY_DOWN = 0x300,
  EVENT_KEY_UP = 0x301,
  EVENT_MOUSE_MOTION = 0x400,
  EVENT_MOUSE_BUTTON_DOWN = 0x401,
  EVENT_MOUSE_BUTTON_UP = 0x402,
  EVENT_MOUSE_WHEEL = 0x403,
  EVENT_MOUSE_REMOVED = 0x405,
  EVENT_WINDOW_SHOWN = 0x202,
  EVENT_WINDOW_HIDDEN = 0x203,
  EVENT_WINDOW_EXPOSED = 0x204,
  EVENT_WINDOW_RESIZED = 0x206,
  EVENT_WINDOW_MINIMIZED = 0x209,
  EVENT_WINDOW_MOUSE_LEAVE = 0x20D,
  EVENT_WINDOW_FOCUS_LOST = 0x20F,
  EVENT_GAMEPAD_ADDED = 0x653,
  EVENT_GAMEPAD_REMOVED = 0x654,
  EVENT_FINGER_DOWN = 0x700,
  EVENT_FINGER_UP = 0x701,
  EVENT_FINGER_MOTION = 0x702,
  EVENT_FINGER_CANCELED = 0x703,
};

// Keycodes and modifiers as SDL3 numbers them.
enum : uint32_t {
  KEY_RETURN = 0x0000000Du,
  KEY_ESCAPE = 0x0000001Bu,
  KEY_BACKSPACE = 0x00000008u,
  KEY_TAB = 0x00000009u,
  KEY_SPACE = 0x00000020u,
  KEY_MINUS = 0x0000002Du,
  KEY_EQUALS = 0x0000003Du,
  KEY_0 = 0x00000030u,
  KEY_1 = 0x00000031u,
  KEY_9 = 0x00000039u,
  KEY_C = 0x00000063u,
  KEY_L = 0x0000006Cu,
  KEY_S = 0x00000073u,
  KEY_F4 = 0x4000003Du,
  KEY_F5 = 0x4000003Eu,
  KEY_PAGEUP = 0x4000004Bu,
  KEY_PAGEDOWN = 0x4000004Eu,
  KEY_RIGHT = 0x4000004Fu,
  KEY_LEFT = 0x40000050u,
  KEY_DOWN = 0x40000051u,
  KEY_UP = 0x40000052u,
  KEY_KP_ENTER = 0x40000058u,
  KEY_AC_BACK = 0x4000010Eu,
  KEY_Q = 0x00000071u,
  KEY_X = 0x00000078u,
  KEY_DELETE = 0x0000007Fu,
  KEY_F11 = 0x40000044u,
};
enum : uint16_t {
  KMOD_LSHIFT = 0x0001, KMOD_RSHIFT = 0x0002, KMOD_LCTRL = 0x0040, KMOD_RCTRL = 0x0080,
  KMOD_SHIFT = 0x0003, KMOD_CTRL = 0x00C0,
};
// Scancodes used by the host (USB usage ids, the same in SDL2 and SDL3).
enum : int {
  SCANCODE_L = 15, SCANCODE_RETURN = 40, SCANCODE_ESCAPE = 41, SCANCODE_BACKSPACE = 42, SCANCODE_SPACE = 44,
  SCANCODE_RIGHT = 79, SCANCODE_LEFT = 80, SCANCODE_KP_ENTER = 88,
};

struct KeyboardEvent {
  uint32_t key;       // keycode
  uint32_t scancode;
  uint16_t mod;
  bool down;
  bool repeat;
};
struct MouseEvent {
  float x, y;         // window coordinates
  uint8_t button;     // 1 left, 2 middle, 3 right
  float wheel_y;      // positive away from the player
  float xrel, yrel;   // relative motion
  uint32_t which;     // mouse id (TOUCH_MOUSEID for touch-made events)
};
struct DeviceEvent {
  int32_t which;      // joystick instance id
};
struct FingerEvent {
  float x, y;         // normalised 0..1
  uint64_t finger_id;
};
struct Event {
  uint32_t type;
  uint64_t timestamp;  // ns on the tick clock
  uint32_t window_id;  // the window of key, mouse, window and finger events
  KeyboardEvent key;
  MouseEvent mouse;
  DeviceEvent gdevice;
  FingerEvent tfinger;
};

bool PollEvent(Event* event);
// Queues an event of the kinds above (quit, keys, mouse buttons and finger events).
bool PushEvent(const Event* event);
void PumpEvents(void);
void UpdateGamepads(void);
// The keyboard state by scancode (numkeys entries), owned by SDL.
const bool* GetKeyboardState(int* numkeys);
uint16_t GetModState(void);
// Whether the window has keyboard focus.
bool WindowHasInputFocus(Window* window);
// Whether button b (SDL3 numbering, 0..25) is held.
bool GetGamepadButton(Gamepad* gamepad, int button);
// Virtual gamepads (SDL3's virtual joysticks): one with buttons 0..14 in
// SDL3's order and the two sticks' axes; its instance id (counted from 1,
// as SDL3 does, in events too), 0 on failure.
uint32_t AttachVirtualGamepad(void);
bool DetachVirtualJoystick(uint32_t instance_id);
// Opens a gamepad by instance id.
Gamepad* OpenGamepad(uint32_t instance_id);
// Sets a virtual gamepad's button (SDL3 numbering) or axis; takes effect at
// the next UpdateGamepads.
bool SetGamepadVirtualButton(Gamepad* gamepad, int button, bool down);
bool SetGamepadVirtualAxis(Gamepad* gamepad, int axis, int16_t value);
// Whether any button 0..25 of any connected gamepad is held (gamepads not
// open yet are opened for the read).
bool AnyGamepadButtonHeld(void);
// The left stick's x axis (-32768..32767), 0 without a gamepad.
int GetGamepadAxisLeftX(Gamepad* gamepad);
// The left stick's y axis (-32768..32767, down positive), 0 without a gamepad.
int GetGamepadAxisLeftY(Gamepad* gamepad);

// ---- Input: keyboard names, mouse, joysticks and gamepads (SDL3 forms) ---

// Scancodes and keycodes: names as SDL writes them ("Right Shift", "F8",
// "Keypad +"); lookups ignore letter case. 0 / "" when unknown.
int GetScancodeFromName(const char* name);
const char* GetScancodeName(int scancode);
uint32_t GetKeyFromName(const char* name);
const char* GetKeyName(uint32_t key);
// Mouse buttons held (bit b-1 for button b, 1 left .. 5 second side);
// x and y may be null.
uint32_t GetMouseState(float* x, float* y);
// Relative mouse mode of a window (SDL2 has one per process: the window's
// is the process's while the window exists).
bool SetWindowRelativeMouseMode(Window* window, bool enabled);
// The window with keyboard focus, or null.
Window* GetKeyboardFocus(void);
// The window of an event's window id (0 for none), or null; a window's id.
Window* GetWindowFromID(uint32_t id);
uint32_t GetWindowID(Window* window);
enum : uint32_t { TOUCH_MOUSEID = 0xFFFFFFFFu, PEN_MOUSEID = 0xFFFFFFFEu };

// Joysticks by instance id, as SDL3 counts them: SDL2's instance ids start
// at 0; the adapter hands out instance + 1, so 0 never names a device.
// GetJoysticks writes at most max ids (SDL's list order) and returns the
// number of connected joysticks; GetGamepads the same for gamepads only.
int GetJoysticks(uint32_t* out, int max);
int GetGamepads(uint32_t* out, int max);
bool IsGamepad(uint32_t instance_id);
// The GUID text of a joystick (32 lower-case hex digits) into out (size
// bytes, at least 33); "" when the id is unknown.
bool GetJoystickGUIDForID(uint32_t instance_id, char* out, int size);
// Game-controller mapping database: "<guid>,<name>,a:b0,..." lines. Added
// mappings replace SDL's own for that GUID and take effect on open pads.
// SDL_GAMECONTROLLERCONFIG is read at gamepad start-up, as in SDL.
bool AddGamepadMapping(const char* mapping);
// Open gamepads.
bool GamepadConnected(Gamepad* gamepad);
// The instance id of an open gamepad (0 when none).
uint32_t GetGamepadID(Gamepad* gamepad);
// The GUID text of an open gamepad's joystick ("" when it has none).
bool GetGamepadGUIDString(Gamepad* gamepad, char* out, int size);
// The gamepad's name, or null.
const char* GetGamepadName(Gamepad* gamepad);
// Axes (SDL3 numbering: 0 left x, 1 left y, 2 right x, 3 right y, 4 left
// trigger, 5 right trigger); triggers read 0..32767.
int16_t GetGamepadAxis(Gamepad* gamepad, int axis);
bool GamepadHasAxis(Gamepad* gamepad, int axis);
// The axis number of an axis name ("leftx", "lefttrigger", ...), -1 when
// unknown.
int GetGamepadAxisFromString(const char* name);
// SDL2 has 21 gamepad buttons: buttons 21..25 are never held.
enum : int { GAMEPAD_BUTTON_COUNT = 26, GAMEPAD_BUTTONS_PRESENT = 21 };

// Virtual joysticks (SDL3's SDL_VirtualJoystickDesc, the fields used here):
// type gamepad; button_mask and axis_mask say which SDL gamepad buttons and
// axes the virtual buttons and axes are, in order.
enum : uint16_t { JOYSTICK_TYPE_GAMEPAD = 1 };
struct VirtualJoystickDesc {
  uint16_t type;
  uint16_t naxes;
  uint16_t nbuttons;
  uint16_t vendor_id;
  uint16_t product_id;
  uint32_t button_mask;
  uint32_t axis_mask;
  const char* name;
  // Called when the joystick is asked to rumble (may be null); 0 accepts.
  int (*rumble)(void* userdata, uint16_t low_frequency, uint16_t high_frequency);
  void* userdata;
};
// Its instance id, 0 on failure.
uint32_t AttachVirtualJoystick(const VirtualJoystickDesc* desc);
struct Joystick;  // opaque: an open joystick
Joystick* OpenJoystick(uint32_t instance_id);
void CloseJoystick(Joystick* joystick);
bool SetJoystickVirtualButton(Joystick* joystick, int button, bool down);
bool SetJoystickVirtualAxis(Joystick* joystick, int axis, int16_t value);

// Takes queued finger events (down, up, motion, cancelled) off the queue,
// at most max of them; the count taken.
int PeepFingerEvents(Event* out, int max);
// A line in SDL's log (printf format).
void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Audio (SDL3's audio stream on the default playback device) ----------

enum : uint32_t { AUDIO_S16LE = 0x8010u };
struct AudioSpec {
  uint32_t format;
  int channels;
  int freq;
};
struct AudioStream;  // opaque
// SDL3's stream callback: called on the audio thread, the stream locked,
// when additional_amount more bytes are wanted; PutAudioStreamData feeds it.
using AudioStreamCallback = void (*)(void* userdata, AudioStream* stream, int additional_amount, int total_amount);

// Opens the default playback device paused, as a stream of spec with a
// device buffer of buffer_frames frames; callback null: the stream is fed
// only by PutAudioStreamData from any thread (a queue).
AudioStream* OpenAudioDeviceStream(const AudioSpec* spec, AudioStreamCallback callback, void* userdata,
                                   int buffer_frames);
uint32_t GetAudioStreamDevice(AudioStream* stream);
bool ResumeAudioStreamDevice(AudioStream* stream);
bool PutAudioStreamData(AudioStream* stream, const void* buf, int len);
int GetAudioStreamQueued(AudioStream* stream);
bool ClearAudioStream(AudioStream* stream);
bool LockAudioStream(AudioStream* stream);
bool UnlockAudioStream(AudioStream* stream);
void DestroyAudioStream(AudioStream* stream);
// The name of the audio driver in use (null when audio is not initialised).
const char* GetCurrentAudioDriver(void);

// ---- Property sets, environments and child processes (SDL3 forms) --------
//
// SDL2 has none of these; the adapter keeps SDL3's calls and meaning with
// POSIX underneath. Property sets are thread-safe; a property set id of 0
// names none.

using PropertiesID = uint32_t;
PropertiesID CreateProperties(void);
void DestroyProperties(PropertiesID props);
// A null string value or a null pointer value removes the property.
bool SetPointerProperty(PropertiesID props, const char* name, void* value);
bool SetStringProperty(PropertiesID props, const char* name, const char* value);
bool SetNumberProperty(PropertiesID props, const char* name, int64_t value);
bool SetBooleanProperty(PropertiesID props, const char* name, bool value);
// The value, or default_value when the property is missing or of another
// kind. A returned string stays valid until the property changes.
void* GetPointerProperty(PropertiesID props, const char* name, void* default_value);
const char* GetStringProperty(PropertiesID props, const char* name, const char* default_value);
int64_t GetNumberProperty(PropertiesID props, const char* name, int64_t default_value);
bool GetBooleanProperty(PropertiesID props, const char* name, bool default_value);

// A set of environment variables for child processes (thread-safe).
struct Environment;
// populated: a copy of this process's environment; otherwise empty.
Environment* CreateEnvironment(bool populated);
// The value, or null when unset. Stays valid until the variable changes.
const char* GetEnvironmentVariable(Environment* env, const char* name);
// "NAME=value" strings followed by a null pointer, in one allocation that
// the caller releases with sdl::free; null on failure.
char** GetEnvironmentVariables(Environment* env);
// A name must be non-empty and hold no '='. overwrite false keeps an
// existing value (and still succeeds).
bool SetEnvironmentVariable(Environment* env, const char* name, const char* value, bool overwrite);
bool UnsetEnvironmentVariable(Environment* env, const char* name);
void DestroyEnvironment(Environment* env);

// Child processes. CreateProcessWithProperties reads:
//   PROP_PROCESS_CREATE_ARGS_POINTER         const char* array ending in null;
//                                            args[0] is the program (looked
//                                            up on PATH when it has no '/');
//                                            each argument is passed as it
//                                            stands, never through a shell
//   PROP_PROCESS_CREATE_ENVIRONMENT_POINTER  an Environment (default: this
//                                            process's environment)
//   PROP_PROCESS_CREATE_WORKING_DIRECTORY_STRING  the child's working folder
//   PROP_PROCESS_CREATE_STDIN/STDOUT/STDERR_NUMBER  a ProcessIO; defaults
//                                            stdin null, stdout and stderr
//                                            inherited (all null for a
//                                            background process)
//   PROP_PROCESS_CREATE_BACKGROUND_BOOLEAN   the child runs in a session of
//                                            its own; its exit code is not
//                                            reported (always 0)
// PROCESS_STDIO_APP is offered for stdout and stderr: the child writes into
// a pipe whose reading end the process properties hold as an IOStream
// (PROP_PROCESS_STDOUT_POINTER, PROP_PROCESS_STDERR_POINTER), which does not
// block and belongs to the process record. APP for stdin and REDIRECT are
// not offered: creation fails with an error that says so.
inline constexpr const char* PROP_PROCESS_CREATE_ARGS_POINTER = "SDL.process.create.args";
inline constexpr const char* PROP_PROCESS_CREATE_ENVIRONMENT_POINTER = "SDL.process.create.environment";
inline constexpr const char* PROP_PROCESS_CREATE_WORKING_DIRECTORY_STRING = "SDL.process.create.working_directory";
inline constexpr const char* PROP_PROCESS_CREATE_STDIN_NUMBER = "SDL.process.create.stdin_option";
inline constexpr const char* PROP_PROCESS_CREATE_STDOUT_NUMBER = "SDL.process.create.stdout_option";
inline constexpr const char* PROP_PROCESS_CREATE_STDERR_NUMBER = "SDL.process.create.stderr_option";
inline constexpr const char* PROP_PROCESS_CREATE_BACKGROUND_BOOLEAN = "SDL.process.create.background";
// Of GetProcessProperties: the child's process id, its background flag and
// the streams of its APP outputs.
inline constexpr const char* PROP_PROCESS_PID_NUMBER = "SDL.process.pid";
inline constexpr const char* PROP_PROCESS_BACKGROUND_BOOLEAN = "SDL.process.background";
inline constexpr const char* PROP_PROCESS_STDOUT_POINTER = "SDL.process.stdout";
inline constexpr const char* PROP_PROCESS_STDERR_POINTER = "SDL.process.stderr";
// A readable stream (only the child outputs above).
struct IOStream;
enum IOStatus : int {
  IO_STATUS_READY = 0,
  IO_STATUS_ERROR = 1,
  IO_STATUS_EOF = 2,
  IO_STATUS_NOT_READY = 3,
  IO_STATUS_READONLY = 4,
  IO_STATUS_WRITEONLY = 5,
};
// Up to size bytes into ptr; 0 when none were read, and then GetIOStatus
// tells why (NOT_READY: nothing written yet, EOF: the writer closed it).
size_t ReadIO(IOStream* stream, void* ptr, size_t size);
IOStatus GetIOStatus(IOStream* stream);
enum ProcessIO : int64_t {
  PROCESS_STDIO_INHERITED = 0,
  PROCESS_STDIO_NULL = 1,
  PROCESS_STDIO_APP = 2,
  PROCESS_STDIO_REDIRECT = 3,
};
struct Process;
// Null (with GetError telling why) when the program cannot be started.
Process* CreateProcessWithProperties(PropertiesID props);
PropertiesID GetProcessProperties(Process* process);
// True when the child has ended, with *exitcode (may be null) its exit
// status, minus the signal number when a signal ended it, 0 for a
// background child. block false: false at once while it still runs. Safe
// to call from one thread while another kills the process.
bool WaitProcess(Process* process, bool block, int* exitcode);
// Asks the child to end (SIGTERM), or ends it (force: SIGKILL). False when
// it has already been waited for.
bool KillProcess(Process* process, bool force);
// Releases the record (a child that has ended is reaped); it does not stop
// a running child.
void DestroyProcess(Process* process);

// ---- The launcher's drawing (SDL3 forms) ----------------------------------
//
// Blend modes keep SDL3's values, which SDL2 shares for these and for
// composed modes, so any BlendMode passes through unchanged.
inline constexpr BlendMode BLENDMODE_ADD = BlendMode(0x00000002u);
enum BlendFactor : int {
  BLENDFACTOR_ZERO = 1,
  BLENDFACTOR_ONE = 2,
  BLENDFACTOR_SRC_COLOR = 3,
  BLENDFACTOR_ONE_MINUS_SRC_COLOR = 4,
  BLENDFACTOR_SRC_ALPHA = 5,
  BLENDFACTOR_ONE_MINUS_SRC_ALPHA = 6,
  BLENDFACTOR_DST_COLOR = 7,
  BLENDFACTOR_ONE_MINUS_DST_COLOR = 8,
  BLENDFACTOR_DST_ALPHA = 9,
  BLENDFACTOR_ONE_MINUS_DST_ALPHA = 10,
};
enum BlendOperation : int {
  BLENDOPERATION_ADD = 1,
  BLENDOPERATION_SUBTRACT = 2,
  BLENDOPERATION_REV_SUBTRACT = 3,
  BLENDOPERATION_MINIMUM = 4,
  BLENDOPERATION_MAXIMUM = 5,
};
// A custom blend mode; a renderer that cannot do it refuses it in
// SetTextureBlendMode (the texture keeps its mode).
BlendMode ComposeCustomBlendMode(BlendFactor src_color, BlendFactor dst_color, BlendOperation color_op,
                                 BlendFactor src_alpha, BlendFactor dst_alpha, BlendOperation alpha_op);
bool GetTextureBlendMode(Texture* texture, BlendMode* mode);
bool SetTextureColorMod(Texture* texture, uint8_t r, uint8_t g, uint8_t b);
bool GetTextureColorMod(Texture* texture, uint8_t* r, uint8_t* g, uint8_t* b);
bool SetTextureAlphaMod(Texture* texture, uint8_t alpha);
bool GetTextureAlphaMod(Texture* texture, uint8_t* alpha);
// rect null: the whole viewport, in the draw colour and draw blend mode.
bool RenderFillRect(Renderer* renderer, const FRect* rect);
enum FlipMode : int { FLIP_NONE = 0, FLIP_HORIZONTAL = 1, FLIP_VERTICAL = 2 };
// As RenderTexture, rotated by angle degrees about center (null: the
// destination's centre) and mirrored by flip.
bool RenderTextureRotated(Renderer* renderer, Texture* texture, const FRect* src, const FRect* dst, double angle,
                          const FPoint* center, FlipMode flip);
// Opens a web address in the user's browser: "xdg-open" with the address
// as its one argument (no shell), not waited for. An address that is empty
// or begins with '-' (it would read as an option) is refused.
bool OpenURL(const char* url);

// Render targets: texture null makes the window the target again.
bool SetRenderTarget(Renderer* renderer, Texture* texture);
Texture* GetRenderTarget(Renderer* renderer);
// A point in window coordinates as a point of the renderer's output in
// pixels (the pixel density taken out; no logical presentation or scale
// is honoured).
bool RenderCoordinatesFromWindow(Renderer* renderer, float window_x, float window_y, float* x, float* y);
// Writes the surface as a BMP file.
bool SaveBMP(Surface* surface, const char* file);

// Gamepad buttons and axes used by the launcher (SDL3 numbering).
enum : int {
  GAMEPAD_BUTTON_SOUTH = 0, GAMEPAD_BUTTON_EAST = 1, GAMEPAD_BUTTON_WEST = 2, GAMEPAD_BUTTON_NORTH = 3,
  GAMEPAD_BUTTON_START = 6, GAMEPAD_BUTTON_DPAD_UP = 11, GAMEPAD_BUTTON_DPAD_DOWN = 12,
  GAMEPAD_BUTTON_DPAD_LEFT = 13, GAMEPAD_BUTTON_DPAD_RIGHT = 14,
};
enum : int { GAMEPAD_AXIS_LEFTX = 0, GAMEPAD_AXIS_LEFTY = 1 };

// ---- File dialogs (SDL3 forms) ----------------------------------------------
//
// SDL2 has no file dialog: the adapter asks zenity. The callback runs once,
// on another thread, with the chosen files (a list ending in null; an empty
// list when the player cancelled) or with a null list when no dialog could
// be shown; filter is the index of the filter in use, -1 when unknown. Like
// a message box, the dialog runs in a process group of its own and never
// outlives the program: a stop signal the program noted ends it (a null
// list), and so does the program's exit.
struct DialogFileFilter {
  const char* name;
  const char* pattern;  // extensions separated by ';', "*" for any file
};
using DialogFileCallback = void (*)(void* userdata, const char* const* filelist, int filter);
// Returns at once; filters and default_location are copied before it does.
void ShowOpenFileDialog(DialogFileCallback callback, void* userdata, Window* window,
                        const DialogFileFilter* filters, int nfilters, const char* default_location,
                        bool allow_many);

}  // namespace sdl

// The renderers' window-system platform over this adapter
// (render/render_platform.h). Start-up installs it before a renderer opens
// its context; so does every test, bench and tool that opens a renderer's
// window.
struct RenderPlatform;
extern const RenderPlatform kSdlRenderPlatform;
void sdl_install_render_platform(void);
