// The installed present services and the empty answers a renderer gets when
// nothing is installed.
#include "render/present_services.h"

namespace {

int no_image(const uint32_t** px, int* w, int* h) {
  *px = nullptr;
  *w = *h = 0;
  return 0;
}
float no_slide(void) { return 0.0f; }
void nothing(void) {}
int no_mark(int, int*, int*, int*, int*) { return 0; }
int no_highlight(int*, int*, int*, int*, uint32_t*) { return 0; }
int no_triangles(int, int, const sdl::Vertex** out) {
  *out = nullptr;
  return 0;
}
int no_shot(char* buf, int size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  return 0;
}
void ignore_shot(int) {}
int no(void) { return 0; }
void origin_zero(int* x, int* y) { *x = *y = 0; }
void ignore_geometry(int, int, int, int, int, int, int, int, int, int) {}

const PresentServices* s_services = &kPresentServicesEmpty;

}  // namespace

const PresentServices kPresentServicesEmpty = {
    no_image,         // osd_image
    no_image,         // volume_image
    no_image,         // rewind_image
    no_slide,         // rewind_slide
    no_image,         // game_menu_image
    no_image,         // savestate_menu_image
    no_image,         // menu_hint_image
    no_image,         // dbgov_image
    nothing,          // dbgov_render_tick
    no_mark,          // dbgov_mark_rect
    no_highlight,     // dbgov_highlight
    no_triangles,     // touch_triangles
    nothing,          // osd_present_done
    no_shot,          // shot_take
    ignore_shot,      // shot_done
    no,               // overlay_needs_present
    no,               // vsync_paced
    origin_zero,      // display_origin
    ignore_geometry,  // present_geometry
};

void present_services_install(const PresentServices* services) {
  s_services = services != nullptr ? services : &kPresentServicesEmpty;
}

const PresentServices* present_services(void) { return s_services; }
