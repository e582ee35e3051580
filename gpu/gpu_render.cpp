/*
 * Forwards each gr_ call to the current backend table and wraps the drawing and VRAM-writing calls
 * with bookkeeping for HD textures and the draw observer. A textured draw runs in a fixed order:
 * its texel box is noted first, the backend draws, then the touched VRAM rectangle is invalidated.
 * The g_hd_ variables mirror state that the setters also send to the backend, because the notes
 * need it and the table has no way to read it back. All of this is plain global state without
 * locks; the software queue is drained wherever VRAM is about to be read or the table is changed.
 */
#include "gpu/gpu_render.h"

#include <algorithm>
#include <cstdio>

#include "enhance/hd_textures.h"
#include "gpu/draw_observer.h"
#include "gpu/gpu_sw_queue.h"

namespace {

// Never null: a null table is replaced by the software one and a null answer from refresh is
// ignored, so the wrappers test only optional slots, not the table itself.
GpuBackend* g_b = &SW_BACKEND;
// Number given at installation. gr_refresh_backend may swap g_b for another table of the same
// renderer and leaves this as it is.
int g_effective = 0;
void (*g_choose)(int number) = nullptr;

// HD draw state kept by the wrappers.
int g_hd_offset_x = 0;
int g_hd_offset_y = 0;
uint32_t g_hd_texture_window = 0;
// Holds for one triangle: every triangle wrapper clears it after drawing, so it must be set again
// before each perspective triangle. Rectangles and lines leave it alone.
int g_hd_perspective = 0;
int g_hd_semi = 0;

// Step 4 of the texel box: a span that crosses a 256 boundary becomes the
// whole range, otherwise both ends wrap into 0-255. The ends are compared
// as 32-bit patterns: a span from a negative value to a positive one
// crosses a boundary too.
void clamp_axis(int* mn, int* mx) {
  // The XOR exceeds 255 when the ends differ above their low eight bits. 260 and 270 share the
  // same page and become 4 and 14; 250 and 260 do not, so the box becomes 0-255.
  if (static_cast<unsigned>(*mn ^ *mx) > 255u) {
    *mn = 0;
    *mx = 255;
  } else {
    *mn &= 255;
    *mx &= 255;
  }
}

// The HD-texture paths read VRAM on this thread: queued drawing finishes first.
void hd_note_or_invalidate(int x, int y, int w, int h) {
  sw_queue_drain();
  // A backend with this slot is told of the event and does its own tracking; otherwise the shared
  // HD-texture code is called directly. The two paths are alternatives, never both.
  if (g_b->hd_texture_note != nullptr)
    g_b->hd_texture_note(GR_HD_NOTE_WRITE, x, y, w, h, 0, 0);
  else
    gpu_hd_textures_invalidate(x, y, w, h);
}

void hd_invalidate_rect(int x, int y, int w, int h) {
  if (!gpu_hd_textures_active()) return;
  hd_note_or_invalidate(x, y, w, h);
}

// Inclusive box before the drawing offset; clipped to the backend's area.
void hd_invalidate_draw(int x0, int y0, int x1, int y1) {
  if (!gpu_hd_textures_active()) return;
  // Starts as an empty area (right and bottom below left and top), so a backend that leaves the
  // outputs unwritten causes no invalidation.
  int l = 0, t = 0, r = -1, b = -1;
  g_b->get_draw_area(&l, &t, &r, &b);
  // The drawing offset is added before clipping, since the draw area is compared in VRAM
  // coordinates. With offset 10 and area 0-255, a box of 0-319 becomes 10-255, which is passed on
  // as a width of 246.
  x0 = std::max(x0 + g_hd_offset_x, l);
  y0 = std::max(y0 + g_hd_offset_y, t);
  x1 = std::min(x1 + g_hd_offset_x, r);
  y1 = std::min(y1 + g_hd_offset_y, b);
  if (x1 < x0 || y1 < y0) return;
  if (!gpu_hd_textures_active()) return;
  hd_note_or_invalidate(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

void hd_invalidate_tri(int x0, int y0, int x1, int y1, int x2, int y2) {
  hd_invalidate_draw(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}),
                     std::max({y0, y1, y2}));
}

void hd_track_upload(int x, int y, int w, int h, const uint16_t* pixels) {
  if (!gpu_hd_textures_active()) return;
  sw_queue_drain();
  // The note carries only the rectangle, not the pixels; the shared code gets the pixel pointer as
  // well.
  if (g_b->hd_texture_note != nullptr)
    g_b->hd_texture_note(GR_HD_NOTE_UPLOAD_COMMIT, x, y, w, h, 0, 0);
  else
    gpu_hd_textures_track_upload(x, y, w, h, pixels);
}

void after_rect_draw(int x, int y, int w, int h) {
  // Turns a size into inclusive corners; an empty or negative size touches nothing and is dropped
  // here.
  if (w > 0 && h > 0) hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}

// Makes the CPU's copy of VRAM current: on software, queued drawing finishes;
// on Vulkan, reading one pixel first makes the table's CPU copy current.
void vulkan_sync_cpu_vram() {
  sw_queue_drain();
  // The pixel is thrown away; the read is made only for its side effect of refreshing the CPU
  // copy.
  if (g_effective == 2) (void)g_b->vram_read(0, 0);
}

void observe(int texpage, int clut_x, int clut_y, const GrTexelBox& box) {
  sw_queue_drain();
  const int b[4] = {box.u_min, box.v_min, box.u_max, box.v_max};
  gpu_hd_textures_observe_draw(texpage, clut_x, clut_y, b, g_hd_texture_window, g_hd_semi);
}

void note_triangle(const int x[3], const int y[3], const int u[3], const int v[3], int clut_x,
                   int clut_y, int texpage) {
  // HD observation: the OpenGL renderer observes its own draws.
  if (g_effective != 1 && gpu_hd_textures_dump_enabled()) {
    // Has to come before the observation, which works from the CPU's copy of VRAM. The callers
    // note a triangle before drawing it, so the texels seen are those the draw will sample, not
    // its result.
    vulkan_sync_cpu_vram();
    observe(texpage, clut_x, clut_y, psx_uv_tri_limits(x, y, u, v, g_hd_perspective));
  }
  if (gpu_draw_observer_wants_draws()) {
    const GrTexelBox box = psx_uv_tri_limits(x, y, u, v, g_hd_perspective);
    const int b[4] = {box.u_min, box.v_min, box.u_max, box.v_max};
    // The vertices go out as the caller gave them, without g_hd_offset_x and g_hd_offset_y.
    g_gpu_draw_observer.note_draw(x, y, 3, b, clut_x, clut_y, texpage, g_hd_texture_window, g_hd_semi);
  }
}

void note_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
               int texpage) {
  if (g_effective != 1 && gpu_hd_textures_dump_enabled()) {
    vulkan_sync_cpu_vram();
    observe(texpage, clut_x, clut_y, gr_rect_texel_box(u0, v0, u1, v1));
  }
  if (w > 0 && h > 0 && gpu_draw_observer_wants_draws()) {
    const GrTexelBox box = gr_rect_texel_box(u0, v0, u1, v1);
    const int b[4] = {box.u_min, box.v_min, box.u_max, box.v_max};
    // A rectangle is described by two inclusive corners, hence the count of 2 where a triangle
    // passes 3. x = 10 with w = 16 gives 10 and 25.
    const int xs[2] = {x, x + w - 1};
    const int ys[2] = {y, y + h - 1};
    g_gpu_draw_observer.note_draw(xs, ys, 2, b, clut_x, clut_y, texpage, g_hd_texture_window, g_hd_semi);
  }
}

}  // namespace

// ---- selection ----

void gr_install_backend(GpuBackend* table, int number) {
  // Queued drawing must finish before another table takes over, or it could land after the new
  // renderer has started using VRAM.
  sw_queue_drain();
  g_b = table != nullptr ? table : &SW_BACKEND;
  // The number is ignored for a null table, so the software fallback is always reported as 0.
  g_effective = table != nullptr ? number : 0;
}

void gr_set_backend_chooser(void (*choose)(int number)) { g_choose = choose; }

void gr_set_backend(int number) {
  if (g_choose != nullptr)
    g_choose(number);
  else
    gr_install_backend(nullptr, 0);
}

int gr_backend(void) { return g_effective; }

void gr_refresh_backend(void) {
  sw_queue_drain();
  if (g_b->refresh == nullptr) return;
  // A null answer keeps the current table.
  if (GpuBackend* t = g_b->refresh()) g_b = t;
}

const GpuBackend* gr_current_table(void) { return g_b; }

void gr_set_table_for_tests(GpuBackend* table, int effective) { gr_install_backend(table, effective); }

// ---- texel boxes ----

GrTexelBox psx_uv_tri_limits(const int x[3], const int y[3], const int u[3], const int v[3],
                             int perspective) {
  const int* t_axes[2] = {u, v};
  int out[4];
  // a - b is the cross product of two edges, twice the signed area: zero for collinear vertices,
  // and its sign gives the winding. The products are taken in 64 bits so that large coordinates do
  // not overflow them.
  const int64_t a = static_cast<int64_t>(x[1] - x[0]) * (y[2] - y[0]);
  const int64_t b = static_cast<int64_t>(y[1] - y[0]) * (x[2] - x[0]);
  for (int axis = 0; axis < 2; ++axis) {
    const int* t = t_axes[axis];
    int mn = std::min({t[0], t[1], t[2]});
    int mx = std::max({t[0], t[1], t[2]});
    if (!perspective && a != b) {
      // gx and gy are the numerators of the coordinate's change per pixel in x and y; dividing by
      // a - b would give the real gradient, but only the sign is needed here.
      const int64_t gx = static_cast<int64_t>(t[0]) * (y[1] - y[2]) +
                         static_cast<int64_t>(t[1]) * (y[2] - y[0]) +
                         static_cast<int64_t>(t[2]) * (y[0] - y[1]);
      const int64_t gy = static_cast<int64_t>(t[0]) * (x[2] - x[1]) +
                         static_cast<int64_t>(t[1]) * (x[0] - x[2]) +
                         static_cast<int64_t>(t[2]) * (x[1] - x[0]);
      // Stays 0 when the coordinate changes along both screen axes, and the box then keeps its
      // full vertex range. Only an axis-aligned mapping is trimmed.
      int64_t g = 0;
      if (gx == 0)
        g = gy;
      else if (gy == 0)
        g = gx;
      // A negative a - b reverses the numerator's sign, so it is flipped back; the result then
      // does not depend on the vertex order.
      if (a < b) g = -g;
      // Drops the coordinate reached at the right or bottom edge. With x = {0, 16, 0}, y = {0, 0,
      // 16} and u = {0, 16, 0}, gx is 256 and gy is 0, so u becomes 0-15. Mirrored, u = {16, 0,
      // 16} gives gx = -256 and the box 1-16.
      if (g > 0 && mn < mx) mx -= 1;
      if (g < 0 && mn < mx) mn += 1;
    }
    // Wrapping must follow the trimming: 240-256 is first cut to 240-255 and stays narrow, whereas
    // untrimmed it would cross a boundary and widen to 0-255.
    clamp_axis(&mn, &mx);
    out[axis] = mn;
    out[axis + 2] = mx;
  }
  // out is filled as minimum u, minimum v, maximum u, maximum v, matching the field order of
  // GrTexelBox.
  return {out[0], out[1], out[2], out[3]};
}

GrTexelBox gr_rect_texel_box(int u0, int v0, int u1, int v1) {
  int s[2] = {u0, v0}, e[2] = {u1, v1}, mn[2], mx[2];
  for (int i = 0; i < 2; ++i) {
    // The end coordinate is exclusive in either direction: 0 to 16 covers 0-15, and the flipped 15
    // to -1 also covers 0-15. Equal ends still count as one texel.
    if (e[i] > s[i]) {
      mn[i] = s[i];
      mx[i] = e[i] - 1;
    } else if (e[i] < s[i]) {
      mn[i] = e[i] + 1;
      mx[i] = s[i];
    } else {
      mn[i] = mx[i] = s[i];
    }
    clamp_axis(&mn[i], &mx[i]);
  }
  return {mn[0], mn[1], mx[0], mx[1]};
}

// ---- wrappers ----

void gr_init(uint16_t* vram) {
  gpu_hd_textures_set_vram(vram);
  g_b->init(vram);
  // The mirrored state restarts at zero with each init, so values set earlier no longer reach the
  // notes until their setters are called again.
  g_hd_offset_x = g_hd_offset_y = 0;
  g_hd_texture_window = 0;
  g_hd_perspective = 0;
  g_hd_semi = 0;
}

void gr_set_scale(int scale) { g_b->set_scale(scale); }
int gr_scale(void) { return g_b->scale(); }
void gr_set_texture_filter(int mode) { g_b->set_texture_filter(mode); }
int gr_texture_filter(void) { return g_b->texture_filter(); }

void gr_set_semi_transparency(int enabled, int mode) {
  // Only the on/off flag is kept for the notes; the blend mode goes to the backend alone.
  g_hd_semi = enabled;
  g_b->set_semi_transparency(enabled, mode);
}

void gr_set_mask_bits(int set_mask, int check_mask) { g_b->set_mask_bits(set_mask, check_mask); }

void gr_set_texture_window(uint32_t value) {
  g_hd_texture_window = value;
  g_b->set_texture_window(value);
}

void gr_set_color_modulation(int r, int g, int b, int raw) {
  g_b->set_color_modulation(r, g, b, raw);
}

void gr_set_precise_triangle(int enabled, int x0, int y0, int x1, int y1, int x2, int y2) {
  if (g_b->set_precise_triangle != nullptr) g_b->set_precise_triangle(enabled, x0, y0, x1, y1, x2, y2);
}

void gr_set_perspective_triangle(int enabled, float w0, float w1, float w2) {
  // Perspective counts only when all three w values are positive. It then turns off the edge
  // trimming in psx_uv_tri_limits, whose gradients assume coordinates that change linearly across
  // the screen. It is recorded even if the backend lacks the slot.
  g_hd_perspective = enabled && w0 > 0 && w1 > 0 && w2 > 0;
  if (g_b->set_perspective_triangle != nullptr) g_b->set_perspective_triangle(enabled, w0, w1, w2);
}

void gr_set_depth_triangle(int enabled, float z0, float z1, float z2) {
  if (g_b->set_depth_triangle != nullptr) g_b->set_depth_triangle(enabled, z0, z1, z2);
}

void gr_fill_rect(int x, int y, int w, int h, uint16_t color) {
  g_b->fill_rect(x, y, w, h, color);
  // Fills use the rectangle as given, with neither drawing offset nor draw-area clipping, unlike
  // the draw wrappers. Invalidating after the fill lets the drain inside it include the fill
  // itself.
  hd_invalidate_rect(x, y, w, h);
}

void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (!gpu_hd_textures_active()) {
    g_b->copy_rect(sx, sy, dx, dy, w, h);
    return;
  }
  if (g_b->hd_texture_note != nullptr) {
    // The destination travels in x and y, the source in sx and sy. The matching end note carries
    // no rectangle, so the two must stay paired around the copy.
    g_b->hd_texture_note(GR_HD_NOTE_COPY_BEGIN, dx, dy, w, h, sx, sy);
    g_b->copy_rect(sx, sy, dx, dy, w, h);
    g_b->hd_texture_note(GR_HD_NOTE_COPY_END, 0, 0, 0, 0, 0, 0);
    return;
  }
  // Synced once so begin_copy sees VRAM before the copy, and again below so end_copy sees the
  // copied result.
  vulkan_sync_cpu_vram();
  gpu_hd_textures_begin_copy(sx, sy, dx, dy, w, h);
  g_b->copy_rect(sx, sy, dx, dy, w, h);
  vulkan_sync_cpu_vram();
  gpu_hd_textures_end_copy();
}

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color) {
  g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, color);
  hd_invalidate_tri(x0, y0, x1, y1, x2, y2);
  g_hd_perspective = 0;
}

void gr_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2,
                              int y2, uint32_t c2) {
  g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
  hd_invalidate_tri(x0, y0, x1, y1, x2, y2);
  g_hd_perspective = 0;
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, int clut_x, int clut_y,
                               int texpage) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  // Must precede the reset of g_hd_perspective below, as the texel box depends on it.
  note_triangle(xs, ys, us, vs, clut_x, clut_y, texpage);
  g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y,
                              texpage);
  hd_invalidate_tri(x0, y0, x1, y1, x2, y2);
  g_hd_perspective = 0;
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, int clut_x, int clut_y, int texpage, int raw) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  note_triangle(xs, ys, us, vs, clut_x, clut_y, texpage);
  g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                     clut_x, clut_y, texpage, raw);
  hd_invalidate_tri(x0, y0, x1, y1, x2, y2);
  g_hd_perspective = 0;
}

void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t color) {
  g_b->draw_flat_rect(x, y, w, h, color);
  after_rect_draw(x, y, w, h);
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           int texpage) {
  // One texel per pixel, so the exclusive end is u + w: u = 240 with w = 16 gives 240-255, while u
  // = 250 gives 250-265, which crosses a boundary and is noted as 0-255.
  note_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, texpage);
  g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
  after_rect_draw(x, y, w, h);
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  int clut_x, int clut_y, int texpage) {
  note_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
  // The slot takes 16-bit values, so these are narrowed for the backend only; the note above gets
  // the full ints.
  g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, static_cast<uint16_t>(clut_x),
                                 static_cast<uint16_t>(clut_y), static_cast<uint16_t>(texpage));
  after_rect_draw(x, y, w, h);
}

void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t color) {
  g_b->draw_line(x0, y0, x1, y1, color);
  // Endpoints may come in any order, so they are sorted into a box; both ends belong to the line,
  // which suits the inclusive bounds.
  hd_invalidate_draw(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gr_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
  g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
  hd_invalidate_draw(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

int gr_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
  return g_b->render_display(out, pitch, x, y, w, h);
}

int gr_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
  return g_b->render_display_hires(out, pitch, x, y, w, h);
}

void gr_vram_write(int x, int y, uint16_t pixel) {
  g_b->vram_write(x, y, pixel);
  // With HD textures active, each single-pixel write also drains the queue and sends its own 1x1
  // invalidation.
  hd_invalidate_rect(x, y, 1, 1);
}

uint16_t gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }

void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
  g_b->vram_transfer_in(x, y, w, h, pixels);
  // Reported as an upload rather than a plain write, so the HD-texture code can track the new
  // contents instead of just discarding what was there.
  hd_track_upload(x, y, w, h, pixels);
}

void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
  g_b->vram_transfer_out(x, y, w, h, out);
}

void gr_set_draw_area(int left, int top, int right, int bottom) {
  g_b->set_draw_area(left, top, right, bottom);
}

void gr_get_draw_area(int* left, int* top, int* right, int* bottom) {
  g_b->get_draw_area(left, top, right, bottom);
}

void gr_set_draw_offset(int x, int y) {
  g_b->set_draw_offset(x, y);
  // Kept because draw coordinates reach the wrappers before the offset is applied, and the
  // invalidated box must lie where the backend really draws.
  g_hd_offset_x = x;
  g_hd_offset_y = y;
}

void gr_wide_configure(int width, int offset) {
  if (g_b->wide_configure != nullptr) g_b->wide_configure(width, offset);
}

void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  if (g_b->wide_set_view != nullptr) g_b->wide_set_view(enabled, shift, pad_left, pad_right);
}

void gr_wide_set_target(int base_x) {
  if (g_b->wide_set_target != nullptr) g_b->wide_set_target(base_x);
}

void gr_wide_disable_target(void) {
  if (g_b->wide_disable_target != nullptr) g_b->wide_disable_target();
}

void gr_wide_clear(int base_x, int y, int h, uint16_t color) {
  if (g_b->wide_clear != nullptr) g_b->wide_clear(base_x, y, h, color);
}

void gr_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides) {
  if (g_b->wide_clear_margins != nullptr) g_b->wide_clear_margins(base_x, y, h, color, sides);
}

int gr_render_wide_display(uint32_t* out, int pitch, int base_x, int y, int h) {
  return g_b->render_wide_display != nullptr ? g_b->render_wide_display(out, pitch, base_x, y, h)
                                             : 0;
}

int gr_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int base_x) {
  return g_b->wide_dump_full != nullptr ? g_b->wide_dump_full(out, capacity, out_w, out_h, base_x)
                                        : 0;
}

// Wide support is judged by this one slot; the other wide slots are each tested where they are
// used.
int gr_wide_supported(void) { return g_b->render_wide_display != nullptr ? 1 : 0; }

void gr_vram_upload_begin(int x, int y, int w, int h) {
  // Opened before the HD check, so the backend's upload bracket works with HD textures off too.
  // gr_vram_upload_commit closes it last, after the transfer and its tracking.
  if (g_b->vram_upload_open != nullptr) g_b->vram_upload_open(1);
  if (!gpu_hd_textures_active()) return;
  if (g_b->hd_texture_note != nullptr)
    g_b->hd_texture_note(GR_HD_NOTE_UPLOAD_BEGIN, x, y, w, h, 0, 0);
  else {
    sw_queue_drain();
    gpu_hd_textures_begin_upload(x, y, w, h);
  }
}

void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels) {
  g_b->vram_transfer_in(x, y, w, h, pixels);
  hd_track_upload(x, y, w, h, pixels);
  if (g_b->vram_upload_open != nullptr) g_b->vram_upload_open(0);
}

void gr_vram_upload_set_open(int flag) {
  // Any non-zero flag reaches the backend as 1.
  if (g_b->vram_upload_open != nullptr) g_b->vram_upload_open(flag != 0);
}

// ---- diagnostics ----

void gr_render_thread_sync(const char* tag) {
  if (g_b->render_thread_sync != nullptr) g_b->render_thread_sync(tag);
}

int gr_vram_peek_rect(int x, int y, int w, int h, uint16_t* out) {
  return g_b->vram_peek_rect != nullptr ? g_b->vram_peek_rect(x, y, w, h, out) : 0;
}
