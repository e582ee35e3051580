// The on-screen display: a timed message line, a persistent status line,
// two diagnostics lines and a volume bar, rendered on demand into ARGB
// images that each presenter composites; and the host's output volume.
// Texts are wrapped at blanks to lines that fit the window (three lines at
// most) and drawn with the characters the 8 x 8 font has (UTF-8 decoded,
// dashes, quotes and accented letters in their ASCII form). Main thread
// only.
#pragma once

#include <cstdint>

#include "host/sdl/sdl_adapter.h"

// Shows text (up to 191 bytes) for duration_ms (2000 when 0 or less).
void host_osd_push(const char* text, int32_t duration_ms);
// The timed message while it is shown, else null.
const char* host_osd_message(void);
void host_osd_set_status(const char* text);
void host_osd_set_diagnostics(const char* line1, const char* line2);
// Shows the bar at level (clamped 0..100) for duration_ms (2000 when 0 or
// less); returns the tick at which it ends.
uint32_t host_osd_show_volume(int level, int32_t duration_ms);

// The output volume 0..100 (initially 100).
int host_volume_get(void);
void host_volume_set(int volume);
// volume += change, clamped; shows the bar for 2000 ms; the new volume.
int host_volume_adjust(int change);

// Non-zero while a present is needed to show or remove something.
int host_osd_needs_present(void);
// A number that changes whenever what the display shows changes (a notice
// shown, replaced or ended, the volume bar shown or ended); ended notices
// are removed first.
uint32_t host_osd_version(void);
extern "C" {
// The text image (1), or 0 with null and 0 x 0 when there is no text.
int host_osd_image(const uint32_t** pixels, int* w, int* h);
// The 32 x 240 volume bar while it is shown (1), else 0.
int host_osd_volume_image(const uint32_t** pixels, int* w, int* h);
// A presenter finished a present.
void host_osd_present_done(void);
}
// Composites every overlay for the SDL presenter.
void host_osd_draw_sdl(sdl::Renderer* renderer);
// The 8 glyph bytes of a character ("?" outside 32..126).
const uint8_t* host_osd_glyph(int c);
// Uploads an ARGB image into a cached streaming texture (recreated when
// its size or renderer changes) and draws it at (x, y), dw x dh (the image
// size where those are 0 or less).
void sdl_blit_argb(sdl::Renderer* renderer, sdl::Texture** tex, int* tex_w, int* tex_h, const uint32_t* pixels,
                   int w, int h, int x, int y, int dw, int dh);

// Clears every notice and the textures' cache, volume back to 100 (tests and
// a new run).
void host_osd_reset(void);
// The tick source (the support clock's ms when null; tests).
void host_osd_set_clock(uint32_t (*now_ms)(void));
