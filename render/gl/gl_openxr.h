// The OpenGL renderer's OpenXR wrapper for mods: the rules under which
// headset requests are refused, the native-surface settings, and the copy
// callbacks an OpenXR layer calls to fill its swapchain images. The headset
// service itself is the host's, reached through the table it installs.
#pragma once

#include <cstdint>

#include "render/gl/gl_openxr_records.h"

extern "C" {
// The mods' (and the debug server's) entry: refused while a render pass is
// active or an OpenXR frame is open.
int psx_mod_openxr_enable(int enable);
double psx_mod_openxr_recenter(void);
int psx_mod_openxr_quad(void);
int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_m);
int psx_mod_openxr_begin(uint32_t width, uint32_t height, double value);
int psx_mod_openxr_view(int eye, PsxOpenXrEye* out);
int psx_mod_openxr_input(PsxOpenXrInput* rec);
int psx_mod_openxr_hands(PsxOpenXrHands* rec);
int psx_mod_openxr_end(int submit);

// Copy callbacks: 1 when the target texture was filled.
int openxr_copy_eye(int eye, uint32_t target, int width, int height);
int openxr_copy_native(int unused, uint32_t target, int width, int height);
int openxr_color_draw(uint32_t source, int width, int height, int flip, int linearise, float gamma);
}

// Submits the native surface after a present when it is on and a picture is
// pending (the overlay swap's step).
void gl_openxr_native_submit(void);
// The layer calls the wrapper makes around XR frames, and the statistics
// it reads. The program uses the host's OpenXR layer; tests install a layer
// of their own (null restores the host's).
struct GlOpenXrLayer {
  void (*stats)(PsxOpenXrStats* out);
  int (*begin)(uint32_t width, uint32_t height, double value);
  int (*quad)(double distance_m, double width_m, double height_m);
  int (*end)(int (*copy)(int eye, uint32_t texture, int width, int height));
  void (*pair_metadata)(uint64_t pair_id, uint64_t guest_cycle);
  void (*native_metadata)(uint64_t frame);
};
void gl_openxr_set_layer(const GlOpenXrLayer* layer);
// The host's OpenXR service as the renderer reaches it: the frame layer
// above, whether a session runs, the enable, recenter, view, input and hands
// requests the mod entry points pass on, and the shutdown when the renderer
// ends. The VR wing installs it at start-up. With none installed there is no
// headset: zeroed statistics, no session, every request answered 0 and
// nothing submitted.
struct GlOpenXrHost {
  GlOpenXrLayer layer;
  int (*session_active)(void);
  int (*enable)(int enable);
  int (*recenter)(void);
  int (*view)(int eye, PsxOpenXrEye* out);
  int (*input)(PsxOpenXrInput* rec);
  int (*hands)(PsxOpenXrHands* rec);
  void (*shutdown)(void);
};
extern const GlOpenXrHost kGlOpenXrHostNone;
// Installs the host's service (null puts the empty one back); a layer set
// with gl_openxr_set_layer stays in front of the host's layer.
void gl_openxr_install_host(const GlOpenXrHost* host);
// The service in use, never null.
const GlOpenXrHost* gl_openxr_host(void);
// 1 while the host's OpenXR session runs.
int gl_openxr_session_active(void);
// A present of path `path` drew the game picture into the window viewport
// (x, y, w, h): below path 4 it becomes the native surface's rectangle and,
// while the surface is on, its pending picture.
void gl_openxr_note_present(int path, int x, int y, int w, int h);
// The native surface is on / has a picture waiting for the next overlay
// swap.
int gl_openxr_native_enabled(void);
int gl_openxr_native_pending(void);
// Turns the native surface off and drops the colour program and the native
// copy texture (deleted while the context lives, else only forgotten).
void gl_openxr_release(void);
