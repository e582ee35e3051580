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
// returns the subset of flags that is initialised.
bool Init(uint32_t flags);
bool InitSubSystem(uint32_t flags);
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
bool ShowWindow(Window* window);
bool HideWindow(Window* window);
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
bool GetDisplayUsableBounds(DisplayID display, Rect* rect);

// The mouse cursor.
bool ShowCursor(void);
bool HideCursor(void);
bool CursorVisible(void);

// A modal message box with one OK button; parent may be null.
bool ShowSimpleMessageBox(uint32_t flags, const char* title, const char* message, Window* parent);

// OpenGL attributes for windows created afterwards.
bool GL_SetAttribute(GLAttr attr, int value);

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

// Time: milliseconds and nanoseconds since Init, the performance counter.
uint64_t GetTicks(void);
uint64_t GetTicksNS(void);
uint64_t GetPerformanceCounter(void);
uint64_t GetPerformanceFrequency(void);
void Delay(uint32_t ms);

}  // namespace sdl
