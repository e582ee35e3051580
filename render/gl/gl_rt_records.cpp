// The recording backend GL_RT_BACKEND: while the render thread runs, every
// renderer operation the GPU emulation calls either writes one record into
// the render thread's ring (replayed there through GL_BACKEND), or takes the
// context back with the guard and runs the direct operation at once, or
// answers from main-thread copies of renderer state. Also the present
// record with its overlay pixels, and its replay on the render thread.
#include <algorithm>
#include <cstring>

#include "enhance/hd_textures.h"
#include "enhance/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_ws.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_backend_ops.h"
#include "render/gl/gl_hd_textures.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_projected.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_wide.h"

namespace {

// Coordinates, offsets and shifts can be negative. The conversion is modulo 2^32, so -8 travels as
// 0xFFFFFFF8 and no bit of the value is lost.
uint32_t u(int v) { return static_cast<uint32_t>(v); }
// Carries the float's bit pattern, not its value: 0.5f becomes 0x3F000000, while a numeric
// conversion to an integer would give 0.
uint32_t f2u(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// Writes one record of `n` payload words; 0 when the ring refused it.
int put(int opcode, int flags, const uint32_t* words, uint32_t n) {
  // The ring's memory may be filled only between begin and commit, since the commit makes the
  // record visible to the render thread. On null no record is open, so no commit is due.
  void* p = rt_cmd_begin(opcode, flags, n * 4);
  if (p == nullptr) return 0;
  std::memcpy(p, words, n * 4);
  rt_cmd_commit();
  return 1;
}

// A refused record is carried out directly: the context comes to the main
// thread for the rest of the frame, and the direct operation runs.
void fall_back(int kind, const char* reason) {
  // Once the context is held, rth_main_recording() answers 0, so the operations that follow go
  // direct as well instead of being queued behind this one.
  ++s_rth.fallbacks[kind];
  gl_rth_acquire(reason);
}

// Records `op` with the words given, or falls through to the direct call.
#define RTB_RECORD(kind, reason, op, flags, ...)                                  \
  do {                                                                            \
    if (rth_record_mode() != 0) {                                                 \
      const uint32_t w_[] = {__VA_ARGS__};                                        \
      if (put(op, flags, w_, static_cast<uint32_t>(sizeof w_ / 4)) != 0) return; \
      fall_back(kind, reason);                                                    \
    }                                                                             \
  } while (0)

// The primitive context that travels with a draw record: the widescreen
// module's answers describe the main thread's current primitive.
int prim_flags(void) {
  // Asked while the record is written, because by the time of the replay the main thread has moved
  // on to another primitive. 0 means no wide surface or no stretching, 1 means stretching for an
  // untagged primitive and 3 for a tagged one. In phase mode the backdrop answer sits in bits 2
  // and 3 instead: an answer of 2 gives 1 + 4 * 2 = 9.
  if (s_rth.m_wide_w <= 0 || g_ws_bd_stretch_on == 0) return 0;
  if (g_ws_bd_phase_mode != 0) return 1 + 4 * (psx_ws_prim_in_backdrop() & 3);
  return psx_ws_prim_is_tagged() != 0 ? 3 : 1;
}

// The wide surfaces' allocation rule, as the render thread will apply it.
bool wide_size_ok(void) {
  // Without a known limit every size passes. Otherwise both sides are tested at the larger of the
  // recorded scale and the allocation scale. With a limit of 16384, a width of 640 at scale 4
  // needs 2560 by 2048 and passes; at scale 32 the height of 16384 still fits but the width of
  // 20480 does not. The products are 64-bit so that they cannot wrap.
  if (s_gl.gl_max_dim <= 0) return true;
  const int64_t m = std::max(s_rth.m_scale, s_gl.alloc_scale);
  return static_cast<int64_t>(s_rth.m_wide_w) * m <= s_gl.gl_max_dim && 512 * m <= s_gl.gl_max_dim;
}
// m_base mirrors which display bases own a wide surface, with -1 for a free slot. The main thread
// needs the mirror because the surfaces themselves may be created later, when the queued records
// are replayed.
bool is_base(int x) {
  for (int b : s_rth.m_base)
    if (b == x) return true;
  return false;
}
// x takes the first free slot; false when none is free.
bool take_slot(int x) {
  // A taken slot is not given to another base here. Slots become free again when
  // rtb_wide_configure changes the width or rth_take_copies reloads the mirror.
  for (int& b : s_rth.m_base)
    if (b == -1) {
      b = x;
      return true;
    }
  return false;
}
// A clear can claim a slot for its base, so the mirror claims one under the same conditions, but
// leaves m_cur alone because a clear does not select a target. A base that already has a slot, or
// a surface over the size limit, changes nothing.
void clear_slot_rule(int x) {
  if (s_gl.raster_ok != 1 || gl_renderer_get_ws_ablate() == 1 || s_rth.m_wide_w <= 0) return;
  if (is_base(x) || !wide_size_ok()) return;
  take_slot(x);
}

// ---- the operations of GL_RT_BACKEND ----

void rtb_init(uint16_t* vram) {
  // Called on the main thread, the direct init below needs the context, so it is taken back first.
  // On the render thread the context is already there and an acquire would be wrong.
  if (s_rth.on == 1) {
    if (rt_on_render_thread() == 0) gl_rth_acquire("init");
    s_rth.vram_pub = vram;
  }
  // Closed before hd_authority_apply_pending() runs below, so that a bracket left open from before
  // the init does not hold the request back.
  s_rth.a0_open = 0;
  GL_BACKEND.init(vram);
  // A request to enter HD-native authority that waited for an upload to
  // close is applied now that no upload is open.
  hd_authority_apply_pending();
  // GL_BACKEND.init() was given the caller's VRAM. When the main thread does not hold the context,
  // the GL renderer, the software renderer and the HD textures are all moved to the private VRAM.
  // The three must change together, or they would work on different memory.
  if (s_rth.on == 1 && rt_held() == 0 && s_rth.vram_priv != nullptr) {
    s_gl.vram = s_rth.vram_priv;
    sw_renderer_rebind_vram(s_rth.vram_priv);
    gpu_hd_textures_bind_vram(s_rth.vram_priv);
  }
}

// Not recorded: the context is taken back first, so the new scale is in force when the call
// returns.
void rtb_set_scale(int scale) {
  gl_rth_acquire("set_scale");
  GL_BACKEND.set_scale(scale);
}
// While recording, the renderer may still be several records behind, so the answer is the scale as
// of the last recorded step rather than the one in use on the render thread.
int rtb_scale(void) { return rth_main_recording() != 0 ? s_rth.m_scale : GL_BACKEND.scale(); }
// The caller wants the result of the change, which a queued record could not give, so this runs
// directly.
int rtb_set_texture_filter(int mode) {
  gl_rth_acquire("texture_filter");
  return GL_BACKEND.set_texture_filter(mode);
}
// Can be read from the renderer's state without a copy, because rtb_set_texture_filter does not
// queue its change.
int rtb_texture_filter(void) { return s_gl.tex_filter; }

void rtb_set_semi_transparency(int enabled, int mode) {
  // RTB_RECORD returns from this function as soon as the record is in the ring. The direct call
  // below it is reached only when not recording, or after a refusal has brought the context to
  // this thread. The other operations built on the macro work the same way.
  RTB_RECORD(kRthFbState, "oversize_state", kRthSemi, 0, u(enabled), u(mode));
  GL_BACKEND.set_semi_transparency(enabled, mode);
}
void rtb_set_mask_bits(int set, int check) {
  RTB_RECORD(kRthFbState, "oversize_state", kRthMask, 0, u(set), u(check));
  GL_BACKEND.set_mask_bits(set, check);
}
void rtb_set_texture_window(uint32_t v) {
  RTB_RECORD(kRthFbState, "oversize_state", kRthTexWindow, 0, v);
  GL_BACKEND.set_texture_window(v);
}
void rtb_set_color_modulation(int r, int g, int b, int raw) {
  RTB_RECORD(kRthFbState, "oversize_state", kRthModulation, 0, u(r), u(g), u(b), u(raw));
  GL_BACKEND.set_color_modulation(r, g, b, raw);
}
// Per-triangle state is a record of its own. It reaches the right triangle only because the ring
// keeps the order of the calls, so it has to be set before the draw it belongs to.
void rtb_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
  RTB_RECORD(kRthFbState, "oversize_state", kRthPrecise, 0, u(valid), u(x0), u(y0), u(x1), u(y1), u(x2), u(y2));
  GL_BACKEND.set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}
void rtb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  RTB_RECORD(kRthFbState, "oversize_state", kRthPerspective, 0, u(valid), f2u(q0), f2u(q1), f2u(q2));
  GL_BACKEND.set_perspective_triangle(valid, q0, q1, q2);
}
void rtb_set_depth_triangle(int valid, float z0, float z1, float z2) {
  RTB_RECORD(kRthFbState, "oversize_state", kRthDepthTri, 0, u(valid), f2u(z0), f2u(z1), f2u(z2));
  GL_BACKEND.set_depth_triangle(valid, z0, z1, z2);
}
// Fills and copies send flags 0. The primitive context from prim_flags() goes only with the
// triangle, rectangle and line records below.
void rtb_fill_rect(int x, int y, int w, int h, uint16_t c) {
  RTB_RECORD(kRthFbDraw, "oversize_draw", kRthFill, 0, u(x), u(y), u(w), u(h), c);
  GL_BACKEND.fill_rect(x, y, w, h, c);
}
void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  RTB_RECORD(kRthFbDraw, "oversize_draw", kRthCopy, 0, u(sx), u(sy), u(dx), u(dy), u(w), u(h));
  GL_BACKEND.copy_rect(sx, sy, dx, dy, w, h);
}
void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  RTB_RECORD(kRthFbDraw, "oversize_draw", kRthFlatTri, prim_flags(), u(x0), u(y0), u(x1), u(y1), u(x2), u(y2), c);
  GL_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
}
void rtb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                               uint32_t c2) {
  RTB_RECORD(kRthFbDraw, "oversize_draw", kRthGouraudTri, prim_flags(), u(x0), u(y0), c0, u(x1), u(y1), c1, u(x2),
             u(y2), c2);
  GL_BACKEND.draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
// The palette position and texture page are cut to 16 bits, while the vertex coordinates keep all
// 32 because they may be negative.
void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, int clut_x, int clut_y, int tpage) {
  RTB_RECORD(kRthFbDraw, "oversize_draw", kRthTexTri, prim_flags(), u(x0), u(y0), u(u0), u(v0), u(x1), u(y1), u(u1),
             u(v1), u(x2), u(y2), u(u2), u(v2), u(clut_x) & 0xFFFF, u(clut_y) & 0xFFFF, u(tpage) & 0xFFFF);
  GL_BACKEND.draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, tpage);
}
// The largest of the fixed draw records: three vertices of five words and four shared words make
// 19 words, or 76 bytes. With its header and rounding it takes (76 + 31) & ~15 = 96 bytes of the
// ring.
void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x,
                                       int clut_y, int tpage, int raw) {
  RTB_RECORD(kRthFbDraw, "oversize_draw", kRthShadedTexTri, prim_flags(), u(x0), u(y0), u(u0), u(v0), c0, u(x1),
             u(y1), u(u1), u(v1), c1, u(x2), u(y2), u(u2), u(v2), c2, u(clut_x) & 0xFFFF, u(clut_y) & 0xFFFF,
             u(tpage) & 0xFFFF, u(raw));
  GL_BACKEND.draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                           tpage, raw);
}
void rtb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
  RTB_RECORD(kRthFbDraw, "oversize_draw", kRthFlatRect, prim_flags(), u(x), u(y), u(w), u(h), c);
  GL_BACKEND.draw_flat_rect(x, y, w, h, c);
}
// The parameter is called uu because a parameter named u would hide the conversion helper u() that
// the record needs.
void rtb_draw_textured_rect(int x, int y, int w, int h, int uu, int v, int clut_x, int clut_y, int tpage) {
  RTB_RECORD(kRthFbDraw, "oversize_draw", kRthTexRect, prim_flags(), u(x), u(y), u(w), u(h), u(uu), u(v),
             u(clut_x) & 0xFFFF, u(clut_y) & 0xFFFF, u(tpage) & 0xFFFF);
  GL_BACKEND.draw_textured_rect(x, y, w, h, uu, v, clut_x, clut_y, tpage);
}
// The palette position and page arrive as 16-bit values here, so they need no mask before they
// widen to record words.
void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t tpage) {
  RTB_RECORD(kRthFbDraw, "oversize_draw", kRthTexRectScaled, prim_flags(), u(x), u(y), u(w), u(h), u(u0), u(v0),
             u(u1), u(v1), clut_x, clut_y, tpage);
  GL_BACKEND.draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage);
}
void rtb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
  RTB_RECORD(kRthFbDraw, "oversize_draw", kRthLine, prim_flags(), u(x0), u(y0), u(x1), u(y1), c);
  GL_BACKEND.draw_line(x0, y0, x1, y1, c);
}
void rtb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
  RTB_RECORD(kRthFbDraw, "oversize_draw", kRthShadedLine, prim_flags(), u(x0), u(y0), c0, u(x1), u(y1), c1);
  GL_BACKEND.draw_shaded_line(x0, y0, c0, x1, y1, c1);
}

// The caller reads the pixels from its own buffer as soon as this returns, so the work cannot be
// queued. The same holds for the other operations that fill a buffer or return a value from VRAM.
int rtb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
  gl_rth_acquire("render_display");
  return GL_BACKEND.render_display(out, pitch, x, y, w, h);
}
int rtb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
  gl_rth_acquire("render_display_hires");
  return GL_BACKEND.render_display_hires(out, pitch, x, y, w, h);
}
void rtb_vram_write(int x, int y, uint16_t pixel) {
  RTB_RECORD(kRthFbTransfer, "oversize_upload", kRthVramWrite, 0, u(x), u(y), pixel);
  GL_BACKEND.vram_write(x, y, pixel);
}
// The read has to see every write recorded before it, which is why the context is taken back
// before the pixel is fetched.
uint16_t rtb_vram_read(int x, int y) {
  gl_rth_acquire("vram_read");
  return GL_BACKEND.vram_read(x, y);
}
void rtb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
  // Written without RTB_RECORD because the payload has no fixed length: four header words, then
  // the pixels.
  if (rth_record_mode() != 0) {
    // An empty size or null pixels still gives a record, one with the 16 header bytes alone, so
    // the replay gets the same coordinates and size as the direct call would.
    const bool has_px = w >= 1 && h >= 1 && pixels != nullptr;
    // The product is formed in 64 bits. A full 1024 by 512 upload has 524288 pixels, hence a
    // payload of 1048592 bytes; a ring of 2 MiB would refuse it, since a record may take at most
    // half the ring.
    const uint64_t n = has_px ? static_cast<uint64_t>(w) * static_cast<uint64_t>(h) : 0;
    // A record larger than the ring's limit is refused by the ring itself;
    // one beyond 32 bits is refused here before the size wraps.
    void* p = n * 2 + 16 < 0xFFFFFF00ull ? rt_cmd_begin(kRthTransferIn, 0, static_cast<uint32_t>(16 + n * 2)) : nullptr;
    if (p != nullptr) {
      const uint32_t head[4] = {u(x), u(y), u(w), u(h)};
      std::memcpy(p, head, 16);
      // The pixels are copied into the ring, so the caller may reuse its buffer as soon as the
      // call returns.
      if (n != 0) std::memcpy(static_cast<uint8_t*>(p) + 16, pixels, n * 2);
      rt_cmd_commit();
      return;
    }
    fall_back(kRthFbTransfer, "oversize_upload");
  }
  GL_BACKEND.vram_transfer_in(x, y, w, h, pixels);
}
void rtb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
  gl_rth_acquire("vram_transfer_out");
  GL_BACKEND.vram_transfer_out(x, y, w, h, out);
}
void rtb_set_draw_area(int x1, int y1, int x2, int y2) {
  // The copy is updated before the record is written, so that rtb_get_draw_area() agrees with the
  // last call made and not with the last one replayed.
  if (rth_main_recording() != 0) {
    s_rth.m_area[0] = x1;
    s_rth.m_area[1] = y1;
    s_rth.m_area[2] = x2;
    s_rth.m_area[3] = y2;
  }
  RTB_RECORD(kRthFbState, "oversize_state", kRthDrawArea, 0, u(x1), u(y1), u(x2), u(y2));
  GL_BACKEND.set_draw_area(x1, y1, x2, y2);
}
// Answered from the copy while recording: the renderer's own values may lag behind queued changes,
// and waiting for them would stall the main thread.
void rtb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
  if (rth_main_recording() != 0) {
    *x1 = s_rth.m_area[0];
    *y1 = s_rth.m_area[1];
    *x2 = s_rth.m_area[2];
    *y2 = s_rth.m_area[3];
    return;
  }
  GL_BACKEND.get_draw_area(x1, y1, x2, y2);
}
void rtb_set_draw_offset(int x, int y) {
  RTB_RECORD(kRthFbState, "oversize_state", kRthDrawOffset, 0, u(x), u(y));
  GL_BACKEND.set_draw_offset(x, y);
}

void rtb_wide_configure(int width, int offset) {
  // Keeps the mirror in step with the queued change. A new width frees all slots and drops the
  // target. The same width with another offset, such as 640 with 0 and then 640 with 16, keeps
  // them. A width below 1 turns the wide surfaces off and stores 0 for both values.
  if (rth_main_recording() != 0 && s_gl.raster_ok == 1) {
    if (width < 1 || width != s_rth.m_wide_w) {
      for (int& b : s_rth.m_base) b = -1;
      s_rth.m_cur = 0;
    }
    s_rth.m_wide_w = width < 1 ? 0 : width;
    s_rth.m_wide_off = width < 1 ? 0 : offset;
  }
  RTB_RECORD(kRthFbWide, "oversize_wide", kRthWideConfigure, 0, u(width), u(offset));
  GL_BACKEND.wide_configure(width, offset);
}
// The view is not among the values that rth_take_copies() mirrors, so it only needs recording.
void rtb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  RTB_RECORD(kRthFbWide, "oversize_wide", kRthWideView, 0, u(enabled), u(shift), u(pad_left), u(pad_right));
  GL_BACKEND.wide_set_view(enabled, shift, pad_left, pad_right);
}
void rtb_wide_set_target(int x) {
  // Works out now whether the replayed call will find or create a surface. A known base succeeds
  // at once; a new one must pass the size test before it takes a slot, so that a surface too large
  // to exist uses none up. With every slot taken the target is off.
  if (rth_main_recording() != 0) {
    if (s_gl.raster_ok != 1) {
      s_rth.m_cur = 0;
    } else if (s_rth.m_wide_w >= 1 && is_base(x)) {
      s_rth.m_cur = 1;
    } else if (s_rth.m_wide_w >= 1 && wide_size_ok() && take_slot(x)) {
      s_rth.m_cur = 1;
    } else {
      s_rth.m_cur = 0;
    }
  }
  RTB_RECORD(kRthFbWide, "oversize_wide", kRthWideTarget, 0, u(x));
  GL_BACKEND.wide_set_target(x);
}
void rtb_wide_disable_target(void) {
  if (rth_main_recording() != 0) s_rth.m_cur = 0;
  // The word 0 carries no meaning. It is there because the macro builds an array from its
  // arguments, and that array must not be empty.
  RTB_RECORD(kRthFbWide, "oversize_wide", kRthWideDisable, 0, 0u);
  GL_BACKEND.wide_disable_target();
}
void rtb_wide_clear(int x, int y, int h, uint16_t c) {
  if (rth_main_recording() != 0) clear_slot_rule(x);
  RTB_RECORD(kRthFbWide, "oversize_wide", kRthWideClear, 0, u(x), u(y), u(h), c);
  GL_BACKEND.wide_clear(x, y, h, c);
}
void rtb_wide_clear_margins(int x, int y, int h, uint16_t c, int sides) {
  // With an offset of 0 or less there are no margins to clear, so the call claims no slot in the
  // mirror.
  if (rth_main_recording() != 0 && s_rth.m_wide_off > 0) clear_slot_rule(x);
  RTB_RECORD(kRthFbWide, "oversize_wide", kRthWideMargins, 0, u(x), u(y), u(h), c, u(sides));
  GL_BACKEND.wide_clear_margins(x, y, h, c, sides);
}
int rtb_render_wide_display(uint32_t* out, int pitch, int x, int y, int h) {
  gl_rth_acquire("render_wide_display");
  return GL_BACKEND.render_wide_display(out, pitch, x, y, h);
}
int rtb_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int x) {
  gl_rth_acquire("wide_dump_full");
  return GL_BACKEND.wide_dump_full(out, capacity, out_w, out_h, x);
}

// HD-texture notes travel in stream order with the records around them, so
// that the render thread's HD texture service sees VRAM events as the GPU
// made them; without recording they go to the service at once.
void rtb_hd_texture_note(int kind, int x, int y, int w, int h, int a, int b) {
  RTB_RECORD(kRthFbState, "oversize_state", kRthHdNote, 0, u(kind), u(x), u(y), u(w), u(h), u(a), u(b));
  hd_note_exec(kind, x, y, w, h, a, b);
}

// The VRAM-upload bracket: an upload under HD-native authority is served on
// the main thread, and the frame boundary keeps the context there while
// the upload stays open.
// A request to enter HD-native authority made while the bracket was open
// takes effect once it closes.
void rtb_vram_upload_open(int open) {
  // Set first, so that the pending request applied next finds the bracket closed. The authority
  // test after that is made on the opening call alone.
  s_rth.a0_open = open;
  if (open == 0) hd_authority_apply_pending();
  if (open != 0 && s_gl.hd_native_authority != 0 && rth_main_recording() != 0) gl_rth_acquire("hd_upload");
  // This slot of the direct backend may be empty, so it is tested before the call.
  if (GL_BACKEND.vram_upload_open != nullptr) GL_BACKEND.vram_upload_open(open);
}

// ---- the replayed overlays ----

const GlPresentHost* s_replay_base = nullptr;

// Image 0 is the on-screen display, 1 the volume, 2 the rewind picture, 3 a menu or its hint, and
// 4 the dbgov picture. For an absent image the result is 0 and the outputs are left untouched.
int ov_image(int j, const uint32_t** px, int* w, int* h) {
  const RthOverlays& o = s_rth.ov;
  if (o.px[j] == nullptr || o.w[j] <= 0 || o.h[j] <= 0) return 0;
  *px = o.px[j];
  *w = o.w[j];
  *h = o.h[j];
  return 1;
}
// The host table holds plain function pointers with no room for an index, so each image gets a
// small function that fixes its own.
int ov0(const uint32_t** p, int* w, int* h) { return ov_image(0, p, w, h); }
int ov1(const uint32_t** p, int* w, int* h) { return ov_image(1, p, w, h); }
int ov2(const uint32_t** p, int* w, int* h) { return ov_image(2, p, w, h); }
// Game menu, savestate menu and menu hint share image 3. menu_hint tells which kind was recorded,
// so at most one of the functions for image 3 has a picture.
int ov3_menu(const uint32_t** p, int* w, int* h) { return s_rth.ov.menu_hint == 0 ? ov_image(3, p, w, h) : 0; }
// A savestate menu is recorded as image 3 with menu_hint 0 and is shown through ov3_menu.
// Answering nothing here keeps it from being drawn twice.
int ov3_none(const uint32_t**, int*, int*) { return 0; }
int ov3_hint(const uint32_t** p, int* w, int* h) { return s_rth.ov.menu_hint != 0 ? ov_image(3, p, w, h) : 0; }
int ov4(const uint32_t** p, int* w, int* h) { return ov_image(4, p, w, h); }
float ov_slide(void) { return s_rth.ov.rewind_slide; }
int ov_needs(void) { return s_rth.ov.needs_present; }
// The fw_ functions pass the question on to the real host. s_replay_base is set by
// rth_present_host_override() just before it hands out kReplayHost, so they must not be called
// before that.
void fw_dbgov_tick(void) { s_replay_base->dbgov_render_tick(); }
int fw_mark(int i, int* x, int* y, int* w, int* h) { return s_replay_base->dbgov_mark_rect(i, x, y, w, h); }
int fw_highlight(int* x, int* y, int* w, int* h, uint32_t* c) { return s_replay_base->dbgov_highlight(x, y, w, h, c); }
int fw_touch(int w, int h, const sdl::Vertex** out) { return s_replay_base->touch_triangles(w, h, out); }
// The on-screen display's request was consumed when the record was written;
// overlays attached on the main thread belong to the host there, which
// hears of them as of its own.
void fw_osd_done(void) {
  if (rt_on_render_thread() == 0) s_replay_base->osd_present_done();
}
int fw_shot_take(char* buf, int size) { return s_replay_base->shot_take(buf, size); }
void fw_shot_done(int ok) { s_replay_base->shot_done(ok); }
int fw_vsync(void) { return s_replay_base->vsync_paced(); }
// The displayed origin as it was when the present was recorded.
void ov_origin(int* x, int* y) {
  *x = s_rth.ov.origin_x;
  *y = s_rth.ov.origin_y;
}
void fw_geometry(int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh, int W, int H) {
  s_replay_base->present_geometry(sx, sy, sw, sh, vx, vy, vw, vh, W, H);
}

// Initialised by position, so the entries must follow the field order of GlPresentHost. Several
// have the same signature, and swapping two of those would still compile.
const GlPresentHost kReplayHost = {
    ov0,          ov1,       ov2,          ov_slide,     ov3_menu, ov3_none, ov3_hint, ov4,     fw_dbgov_tick, fw_mark,
    fw_highlight, fw_touch,  fw_osd_done,  fw_shot_take, fw_shot_done, ov_needs, fw_vsync, ov_origin, fw_geometry,
};

}  // namespace

// ---- the decision to record ----

int rth_main_recording(void) { return (s_rth.on == 1 && rt_on_render_thread() == 0 && rt_held() == 0) ? 1 : 0; }

// More than a test: it may take the context back or write a record of its own. It must therefore
// be called before the caller begins a record, because the ring refuses a second one while one is
// open.
int rth_record_mode(void) {
  if (rth_main_recording() == 0) return 0;
  // A 24-bit display is not recorded. The context comes back and the 0 sends the caller down its
  // direct path.
  if (gpu_display_is_depth24() != 0) {
    gl_rth_acquire("depth24");
    return 0;
  }
  // Settings that wide drawing depends on are compared with the last ones sent, and a record goes
  // out only when one differs. It precedes the caller's record in the ring, so the replay has the
  // new values in time.
  if (s_rth.m_wide_w > 0) {
    const int fb = gpu_ws_nw_flat_backdrop_enabled() != 0 ? 1 : 0;
    const int vp = gpu_ws_netplay_local_viewport_width();
    const int bg = gpu_ws_background_requires_full_composite() != 0 ? 1 : 0;
    if (fb != s_rth.e_flat_bd || vp != s_rth.e_vp_w || bg != s_rth.e_bg_full) {
      s_rth.e_flat_bd = fb;
      s_rth.e_vp_w = vp;
      s_rth.e_bg_full = bg;
      const uint32_t w[3] = {u(fb), u(vp), u(bg)};
      put(kRthModeValues, 0, w, 3);
    }
  }
  return 1;
}

// Loads the mirror from the renderer's own fields, so the values are right only while no queued
// record can still change them.
void rth_take_copies(void) {
  // The flags sent are 0 or 1, so -1 matches neither, and the next wide record is preceded by a
  // fresh set of mode values.
  s_rth.e_flat_bd = s_rth.e_vp_w = s_rth.e_bg_full = -1;
  s_rth.m_scale = s_gl.out_scale;
  s_rth.m_wide_w = s_gl.wide_w;
  s_rth.m_wide_off = s_gl.wide_off;
  s_rth.m_cur = s_gl.wide_cur != 0 ? 1 : 0;
  // A slot without a framebuffer counts as free, whatever base it still names.
  for (int i = 0; i < 4; ++i) s_rth.m_base[i] = gl_wide_slot_fbo(i) != 0 ? gl_wide_slot_base(i) : -1;
  s_rth.m_area[0] = s_gl.area_x1;
  s_rth.m_area[1] = s_gl.area_y1;
  s_rth.m_area[2] = s_gl.area_x2;
  s_rth.m_area[3] = s_gl.area_y2;
}

// ---- presents ----

int rth_record_present(int opcode, int nargs, const int32_t* args) {
  // Collects the overlays on the main thread, then writes one record: the head, followed by the
  // pixels of each present image in index order without gaps. Returns 0 with nothing written when
  // the ring refuses it, and the caller then presents directly.
  const GlPresentHost* host = gl_present_host();
  const uint32_t* px[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  int w[5] = {0, 0, 0, 0, 0}, h[5] = {0, 0, 0, 0, 0};
  int menu_hint = 0;
  // The result is not looked at, because the loop over the five images below tests pointer and
  // size itself.
  host->osd_image(&px[0], &w[0], &h[0]);
  host->volume_image(&px[1], &w[1], &h[1]);
  host->rewind_image(&px[2], &w[2], &h[2]);
  // One picture is chosen for image 3: the game menu first, then the savestate menu, then the
  // hint. The pointer is cleared after each failed try so that a half-filled answer is not taken
  // for an image.
  if (host->game_menu_image(&px[3], &w[3], &h[3]) == 0 || px[3] == nullptr || w[3] <= 0 || h[3] <= 0) {
    px[3] = nullptr;
    if (host->savestate_menu_image(&px[3], &w[3], &h[3]) == 0 || px[3] == nullptr || w[3] <= 0 || h[3] <= 0) {
      px[3] = nullptr;
      if (host->menu_hint_image(&px[3], &w[3], &h[3]) != 0 && px[3] != nullptr && w[3] > 0 && h[3] > 0)
        menu_hint = 1;
      else
        px[3] = nullptr;
    }
  }
  host->dbgov_image(&px[4], &w[4], &h[4]);
  RthPresentHead head{};
  uint64_t bytes = sizeof(RthPresentHead);
  for (int j = 0; j < 5; ++j) {
    if (px[j] == nullptr || w[j] <= 0 || h[j] <= 0) continue;
    head.overlay_bits |= 1 << j;
    head.ov_w[j] = w[j];
    head.ov_h[j] = h[j];
    // Four bytes per pixel, summed in 64 bits. An on-screen display of 320 by 32 alone adds 40960
    // bytes to the head.
    bytes += static_cast<uint64_t>(w[j]) * static_cast<uint64_t>(h[j]) * 4;
  }
  head.needs_present = host->overlay_needs_present() != 0 ? 1 : 0;
  head.rewind_slide = host->rewind_slide();
  // At most six arguments are taken, which leaves words 6 and 7 free for the origin.
  head.nargs = std::clamp(nargs, 0, 6);
  for (int i = 0; i < head.nargs; ++i) head.args[i] = args[i];
  // The spare argument words carry the displayed origin at the time of the
  // present, so that the render thread does not read the GPU's state.
  int ox = 0, oy = 0;
  host->display_origin(&ox, &oy);
  head.args[6] = ox;
  head.args[7] = oy;
  head.menu_hint = (head.overlay_bits & 8) != 0 ? menu_hint : 0;
  // Tested before the size is narrowed to 32 bits, where a larger sum would wrap into a small
  // record.
  if (bytes >= 0xFFFFFF00ull) return 0;
  uint8_t* p = static_cast<uint8_t*>(rt_cmd_begin(opcode, 0, static_cast<uint32_t>(bytes)));
  if (p == nullptr) return 0;
  std::memcpy(p, &head, sizeof head);
  uint8_t* q = p + sizeof head;
  for (int j = 0; j < 5; ++j) {
    if ((head.overlay_bits & (1 << j)) == 0) continue;
    const size_t n = static_cast<size_t>(w[j]) * static_cast<size_t>(h[j]) * 4;
    std::memcpy(q, px[j], n);
    q += n;
  }
  rt_cmd_commit();
  // Reported only once the record is committed. After a refusal the request is still pending, so
  // the direct present that follows can show it.
  host->osd_present_done();
  psx_ws_dbg_gate_frame_snapshot();
  ++s_rth.presents;
  return 1;
}

namespace {

// Points the replayed overlay set at the images behind a present head.
void overlays_from(const RthPresentHead& head, const uint8_t* images) {
  RthOverlays& o = s_rth.ov;
  o = RthOverlays{};
  o.active = 1;
  o.needs_present = head.needs_present;
  o.rewind_slide = head.rewind_slide;
  o.menu_hint = head.menu_hint;
  o.origin_x = head.args[6];
  o.origin_y = head.args[7];
  const uint8_t* q = images;
  for (int j = 0; j < 5; ++j) {
    if ((head.overlay_bits & (1 << j)) == 0) continue;
    o.px[j] = reinterpret_cast<const uint32_t*>(q);
    o.w[j] = head.ov_w[j];
    o.h[j] = head.ov_h[j];
    q += static_cast<size_t>(head.ov_w[j]) * static_cast<size_t>(head.ov_h[j]) * 4;
  }
}

}  // namespace

// Sets up the overlays first, because the present asks for its host while it runs and gets
// kReplayHost through the override.
void rth_present_payload(int opcode, const uint8_t* payload) {
  RthPresentHead head;
  std::memcpy(&head, payload, sizeof head);
  overlays_from(head, payload + sizeof head);
  const int32_t* a = head.args;
  if (opcode == kRthPresentVram)
    gl_renderer_present_vram(a[0], a[1], a[2], a[3], a[4], a[5]);
  else
    gl_renderer_present_wide_fbo(a[0], a[1], a[2], a[3]);
  // The image pointers lead into the ring, and the producer may overwrite those bytes once this
  // record is consumed. Clearing the flag stops the override from offering them again.
  s_rth.ov.active = 0;
}

// Checks that the head and all images it announces lie within the given bytes before pointing at
// them. One image of 100 by 20 needs the head plus 8000 bytes. A negative side is turned down
// first, since it would become a huge number in the unsigned sum.
int rth_overlays_attach(const uint8_t* payload, uint64_t bytes) {
  if (payload == nullptr || bytes < sizeof(RthPresentHead)) return 0;
  RthPresentHead head;
  std::memcpy(&head, payload, sizeof head);
  uint64_t need = sizeof head;
  for (int j = 0; j < 5; ++j) {
    if ((head.overlay_bits & (1 << j)) == 0) continue;
    if (head.ov_w[j] < 0 || head.ov_h[j] < 0) return 0;
    need += static_cast<uint64_t>(head.ov_w[j]) * static_cast<uint64_t>(head.ov_h[j]) * 4;
  }
  if (need > bytes) return 0;
  overlays_from(head, payload + sizeof head);
  // Set after overlays_from(), which resets the whole overlay set and would clear it. The payload
  // must stay in place until rth_overlays_detach().
  s_rth.ov.attached = 1;
  return 1;
}

void rth_overlays_detach(void) { s_rth.ov = RthOverlays{}; }

const GlPresentHost* rth_present_host_override(const GlPresentHost* base) {
  // The render thread gets the replayed overlays whenever a set is active; the main thread gets
  // them only for an attached set, so a replay in progress does not affect its own presents. Null
  // leaves the caller with its usual host.
  if (s_rth.ov.active == 0 || (rt_on_render_thread() == 0 && s_rth.ov.attached == 0)) return nullptr;
  s_replay_base = base;
  return &kReplayHost;
}

// 1 means that the present is in the ring, 0 that the caller has to present by itself. A 24-bit
// display ends in 0 too, with the context already taken back by rth_record_mode().
int rth_present_vram_hook(int x, int y, int w, int h, int smooth, int force_4_3) {
  if (rth_main_recording() == 0) return 0;
  if (rth_record_mode() != 0) {
    const int32_t args[6] = {x, y, w, h, smooth, force_4_3};
    if (rth_record_present(kRthPresentVram, 6, args) != 0) return 1;
    ++s_rth.fallbacks[kRthFbPresent];
    gl_rth_acquire("present_oversize");
  }
  return 0;
}

// The wide present while recording: 0 when no wide surface of the render
// thread's mirror has base_x as its base (the host then presents VRAM), else
// the recorded present; a refused record borrows the context and the caller
// presents directly.
int rth_present_wide_hook(int base_x, int y, int h, int smooth, bool* shown) {
  if (rth_main_recording() == 0) return 0;
  if (rth_record_mode() != 0) {
    if (s_rth.m_wide_w < 1 || !is_base(base_x)) {
      *shown = false;
      // 1 with shown false means that the question is settled without a record: no wide surface
      // has this base, so there is nothing wide to show.
      return 1;
    }
    const int32_t args[4] = {base_x, y, h, smooth};
    if (rth_record_present(kRthPresentWide, 4, args) != 0) {
      *shown = true;
      return 1;
    }
    ++s_rth.fallbacks[kRthFbPresent];
    gl_rth_acquire("present_oversize");
  }
  return 0;
}

// ---- the renderer's own recorded calls ----

// A dynamic-resolution step for the render thread. The recorded scale is
// what the main thread answers from here on; a step to it is already done.
int rth_dyn_record_step(int n) {
  if (rth_main_recording() == 0) return 0;
  if (gpu_display_is_depth24() != 0) {
    gl_rth_acquire("depth24");
    return 0;
  }
  if (n == s_rth.m_scale) return 1;
  GpuDisplayInfo d{};
  // The display state is sampled now and sent with the step, because the emulated GPU may have
  // changed it by the time of the replay.
  gpu_get_display_info(&d);
  const uint32_t w[6] = {u(n), u(d.disabled != 0 ? 1 : 0), u(d.display_x), u(d.display_y), u(d.width), u(d.height)};
  if (put(kRthDynStep, 0, w, 6) != 0) {
    // Changed only when the step is in the ring. From here on rtb_scale() and the wide size test
    // use the new scale.
    s_rth.m_scale = n;
    return 1;
  }
  fall_back(kRthFbState, "dyn_step");
  return 0;
}

// The peek's destination belongs to the caller: the caller waits until the
// render thread has written it, so no pointer outlives the call.
int rth_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out, int* result) {
  if (rth_record_mode() == 0) return 0;
  // A rectangle outside the 1024 by 512 VRAM is answered here: the call is handled, with a result
  // of 0, and nothing is queued.
  if (out == nullptr || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) {
    *result = 0;
    return 1;
  }
  const uint64_t ptr = reinterpret_cast<uintptr_t>(out);
  // The pointer is split into two words, low half first, so that a 64-bit address fits the 32-bit
  // payload.
  const uint32_t words[6] = {u(x), u(y), u(w), u(h), static_cast<uint32_t>(ptr), static_cast<uint32_t>(ptr >> 32)};
  if (put(kRthPeek, 0, words, 6) == 0) {
    ++s_rth.fallbacks[kRthFbPeek];
    gl_rth_acquire("oversize_peek");
    return 0;
  }
  rt_drain();
  *result = 1;
  return 1;
}

int rth_record_projected(const void* vertices192, int tpage, int clut_x, int clut_y, int raw, int a, int b) {
  if (rth_record_mode() == 0) return 0;
  // 216 bytes are 192 of vertex data and six words of 4 bytes. The two parts come from different
  // places, so the record is filled here rather than by put().
  uint8_t* p = static_cast<uint8_t*>(rt_cmd_begin(kRthProjected, prim_flags(), 216));
  if (p == nullptr) {
    ++s_rth.fallbacks[kRthFbProjected];
    gl_rth_acquire("projected_oversize");
    return 0;
  }
  std::memcpy(p, vertices192, 192);
  const uint32_t w[6] = {u(tpage) & 0xFFFF, u(clut_x) & 0xFFFF, u(clut_y) & 0xFFFF, u(raw), u(a), u(b)};
  std::memcpy(p + 192, w, 24);
  rt_cmd_commit();
  return 1;
}

// 1 means recorded. 0 means that the caller must carry the change out itself, either because
// nothing is being recorded or because a refusal has just brought the context here.
int rth_record_small(int opcode, int value) {
  if (rth_record_mode() == 0) return 0;
  const uint32_t w[1] = {u(value)};
  if (put(opcode, 0, w, 1) != 0) return 1;
  fall_back(kRthFbState, "oversize_state");
  return 0;
}

// Filled by position, so the order must match GpuBackend. Operations with equal signatures can be
// swapped without an error from the compiler.
GpuBackend GL_RT_BACKEND = {
    "opengl",
    rtb_init,
    rtb_set_scale,
    rtb_scale,
    rtb_set_texture_filter,
    rtb_texture_filter,
    rtb_set_semi_transparency,
    rtb_set_mask_bits,
    rtb_set_texture_window,
    rtb_set_color_modulation,
    rtb_set_precise_triangle,
    rtb_set_perspective_triangle,
    rtb_fill_rect,
    rtb_copy_rect,
    rtb_draw_flat_triangle,
    rtb_draw_gouraud_triangle,
    rtb_draw_textured_triangle,
    rtb_draw_shaded_textured_triangle,
    rtb_draw_flat_rect,
    rtb_draw_textured_rect,
    rtb_draw_textured_rect_scaled,
    rtb_draw_line,
    rtb_draw_shaded_line,
    rtb_render_display,
    rtb_render_display_hires,
    rtb_vram_write,
    rtb_vram_read,
    rtb_vram_transfer_in,
    rtb_vram_transfer_out,
    rtb_set_draw_area,
    rtb_get_draw_area,
    rtb_set_draw_offset,
    rtb_wide_configure,
    rtb_wide_set_view,
    rtb_wide_set_target,
    rtb_wide_disable_target,
    rtb_wide_clear,
    rtb_wide_clear_margins,
    rtb_render_wide_display,
    rtb_wide_dump_full,
    rtb_set_depth_triangle,
    rtb_hd_texture_note,
    rtb_vram_upload_open,
    GL_BACKEND_SHARED_SLOTS
};
