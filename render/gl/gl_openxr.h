// The OpenGL renderer's OpenXR wrapper for mods: the rules under which
// headset requests are refused, the native-surface settings, and the copy
// callbacks an OpenXR layer calls to fill its swapchain images.
#pragma once

#include <cstdint>

struct PsxOpenXrStats;
struct PsxOpenXrEye;
struct PsxOpenXrInput;
struct PsxOpenXrHands;

extern "C" {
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
// The layer's statistics as the wrapper reads them; tests put a reader of
// their own (null restores the layer's).
void gl_openxr_set_stats_reader(void (*reader)(PsxOpenXrStats* out));
// The window rectangle of the last presented game picture.
void gl_openxr_set_native_rect(int x, int y, int w, int h);
// Forgets every GL object (the context is gone).
void gl_openxr_release(void);
