// The services a renderer's present reads from the program around it: the
// overlay images it draws over the picture, the screenshot queue, whether
// presentation is paced, the displayed VRAM origin and what the debug
// overlay learns of the picture's place. The program fills one table and
// installs it at start-up; OpenGL and Vulkan read the same table. Until one
// is installed (a test, a bench, a replay tool) every service answers empty:
// no image, no shot, nothing paced, origin 0,0, notifications ignored.
// Renderers include this header; it names nothing of the program.
#pragma once

#include <cstdint>

namespace sdl {
struct Vertex;  // opaque here: the touch pad's triangles, drawn as they come
}

// Every image call fills a pixel pointer (B, G, R, A bytes, rows top first),
// a width and a height and returns non-zero when there is an image.
struct PresentServices {
  int (*osd_image)(const uint32_t** px, int* w, int* h);
  int (*volume_image)(const uint32_t** px, int* w, int* h);
  int (*rewind_image)(const uint32_t** px, int* w, int* h);
  float (*rewind_slide)(void);
  int (*game_menu_image)(const uint32_t** px, int* w, int* h);
  int (*savestate_menu_image)(const uint32_t** px, int* w, int* h);
  int (*menu_hint_image)(const uint32_t** px, int* w, int* h);
  int (*dbgov_image)(const uint32_t** px, int* w, int* h);
  void (*dbgov_render_tick)(void);
  int (*dbgov_mark_rect)(int index, int* x, int* y, int* w, int* h);
  int (*dbgov_highlight)(int* x, int* y, int* w, int* h, uint32_t* colour);
  int (*touch_triangles)(int w, int h, const sdl::Vertex** out);
  void (*osd_present_done)(void);
  // The screenshot queue: the next path (0 when none is asked for) and the
  // outcome of the shot.
  int (*shot_take)(char* buf, int size);
  void (*shot_done)(int ok);
  // An overlay must be shown even when the picture did not change; the
  // swap interval paces presentation.
  int (*overlay_needs_present)(void);
  int (*vsync_paced)(void);
  // The displayed VRAM origin.
  void (*display_origin)(int* x, int* y);
  // The debug overlay learns where the picture is: source rectangle,
  // viewport (origin bottom left) and window size.
  void (*present_geometry)(int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh, int W, int H);
};

// The answers of a renderer with nothing installed.
extern const PresentServices kPresentServicesEmpty;

// Installs the program's table (null puts the empty one back). Read by the
// presenting thread: install before the renderer starts.
void present_services_install(const PresentServices* services);
// The table in use, never null.
const PresentServices* present_services(void);
