// The OpenGL renderer's direct backend table GL_BACKEND: the drawing-state
// setters and the common frame of the draw operations (the software mirror
// rule, argument orders, the reset of the per-primitive state).
#include <algorithm>

#include "enhance/hd_textures.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_backend_ops.h"
#include "render/gl/gl_depth24.h"
#include "render/gl/gl_hd_textures.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_textured.h"
#include "render/gl/gl_wide.h"

// Flush sites of this file (see GL_SITE).
static constexpr int kGlSiteFile = 1;

namespace {

// Packs the switch and the mode into one number for the GL draws: -1 when blending is off,
// otherwise the mode from 0 to 3.
int semi_value(void) { return s_gl.semi_en != 0 ? s_gl.semi_mode : -1; }

// The software draw of a mirrored frame: bit-faithful under HD-native
// authority.
template <typename Sw>
void mirror_sw(Sw&& sw) {
  if (s_gl.hd_native_authority != 0) {
    // The software renderer holds this setting globally, so the earlier value is put back after
    // the draw and later software draws are not affected.
    const int prev = sw_faithful_authority();
    sw_set_faithful_authority(1);
    sw();
    sw_set_faithful_authority(prev);
  } else {
    sw();
  }
}

// Untextured frame: the software draw first when mirrored (bit-faithful
// under HD-native authority), then GL when the rasteriser is usable.
template <typename Sw, typename Gl>
void untextured(Sw&& sw, Gl&& gl) {
  depth24_upload_policy();
  // The mirror draw comes before the rasteriser test, so software VRAM is still updated when GL
  // cannot draw.
  if (gl_mirror_condition() != 0) mirror_sw(sw);
  if (s_gl.raster_ok != 1) return;
  gl();
}

// Textured frame. Without HD-native authority the software draw (when
// mirrored) comes first; with it GL draws first, so that the HD texture
// lookup sees VRAM as it was before this primitive, and the software draw
// follows bit-faithfully.
template <typename Sw, typename Gl>
void textured(Sw&& sw, Gl&& gl) {
  depth24_upload_policy();
  // Read once before either draw, so both orders below act on the same answer.
  const bool mirrored = gl_mirror_condition() != 0;
  if (s_gl.hd_native_authority != 0) {
    if (s_gl.raster_ok == 1) gl();
    if (mirrored) mirror_sw(sw);
    return;
  }
  // Authority is off on this path, so mirror_sw would reduce to this plain call.
  if (mirrored) sw();
  if (s_gl.raster_ok == 1) gl();
}

// Three identical modulation colours of the flat textured kinds.
void flat_colours(float out[9]) {
  // Layout is three colours of r, g, b in a row. 255 maps to 1.0 and 128 to about 0.502.
  for (int i = 0; i < 3; ++i) {
    out[3 * i] = static_cast<float>(s_gl.mod_r) / 255.f;
    out[3 * i + 1] = static_cast<float>(s_gl.mod_g) / 255.f;
    out[3 * i + 2] = static_cast<float>(s_gl.mod_b) / 255.f;
  }
}

// Precise positions, perspective and depth belong to one triangle. The triangle draws call this
// after both renderers have run, so the setters must be called again before the next one;
// rectangles and lines leave the flags as they are.
void clear_precision(void) {
  s_gl.pc_valid = 0;
  s_gl.pq_valid = 0;
  s_gl.projected_uv_valid = 0;
  s_gl.pz_valid = 0;
}

void glb_set_semi_transparency(int enabled, int mode) {
  s_gl.semi_en = enabled != 0 ? 1 : 0;
  // Keeps the mode within 0 to 3, which semi_value relies on to keep -1 free for "off". The
  // software renderer receives the arguments unaltered.
  s_gl.semi_mode = mode & 3;
  sw_set_semi_transparency(enabled, mode);
}

void glb_set_mask_bits(int set, int check) {
  const int c = check != 0 ? 1 : 0;
  // Batched draws were queued under the old check, so they go out before the state changes. A
  // change of the set bit alone does not flush.
  if (c != s_gl.mask_check) GL_FLUSH_BATCHES();
  // When the check goes from off to on, pending CPU uploads are flushed before the stencils are
  // rebuilt; in the other order the rebuild would not take them into account.
  if (c == 1 && s_gl.mask_check == 0) {
    flush_cpu_upload();
    rebuild_mask_stencils();
  }
  s_gl.mask_set = set != 0 ? 1 : 0;
  s_gl.mask_check = c;
  sw_set_mask_bits(set, check);
}

// Four fields of five bits, lowest first: mask x, mask y, offset x, offset y. For example 0x421
// gives 1, 1, 1 and 0.
void glb_set_texture_window(uint32_t v) {
  s_gl.tw_mask_x = static_cast<int>(v & 31);
  s_gl.tw_mask_y = static_cast<int>((v >> 5) & 31);
  s_gl.tw_off_x = static_cast<int>((v >> 10) & 31);
  s_gl.tw_off_y = static_cast<int>((v >> 15) & 31);
  sw_set_texture_window(v);
}

// The stored colour and raw flag serve the flat textured triangle; the shaded one brings its own
// with each call.
void glb_set_color_modulation(int r, int g, int b, int raw) {
  s_gl.mod_r = r;
  s_gl.mod_g = g;
  s_gl.mod_b = b;
  s_gl.mod_raw = raw;
  sw_set_color_modulation(r, g, b, raw);
}

void glb_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
  s_gl.pc_valid = valid != 0 ? 1 : 0;
  // Coordinates arrive as 16.16 fixed point, so 98304 becomes 1.5. An invalid call leaves the old
  // numbers in place, and pc_valid alone says whether they may be used.
  if (valid != 0) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    for (int i = 0; i < 3; ++i) {
      s_gl.pc_x[i] = static_cast<float>(xs[i]) / 65536.f;
      s_gl.pc_y[i] = static_cast<float>(ys[i]) / 65536.f;
    }
  }
  sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  s_gl.pq[0] = q0;
  s_gl.pq[1] = q1;
  s_gl.pq[2] = q2;
  // One zero, negative or NaN value turns perspective off for the whole triangle, whatever the
  // caller's flag says. The software renderer still gets the original flag and values.
  s_gl.pq_valid = (valid != 0 && q0 > 0.f && q1 > 0.f && q2 > 0.f) ? 1 : 0;
  sw_set_perspective_triangle(valid, q0, q1, q2);
}

// Depth goes to the GL state alone, with no software call. As with perspective, all three values
// must be above zero to count.
void glb_set_depth_triangle(int valid, float z0, float z1, float z2) {
  s_gl.pz[0] = z0;
  s_gl.pz[1] = z1;
  s_gl.pz[2] = z2;
  s_gl.pz_valid = (valid != 0 && z0 > 0.f && z1 > 0.f && z2 > 0.f) ? 1 : 0;
}

// One 16-bit colour is repeated for the three corners so that flat triangles share gpu_geometry
// with per-vertex colours.
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  untextured([&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c); },
             [&] {
               const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
               const uint16_t cs[3] = {c, c, c};
               gpu_geometry(xs, ys, cs, semi_value());
             });
  clear_precision();
}

void glb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                               uint32_t c2) {
  untextured([&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); },
             [&] {
               const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
               const uint32_t cs[3] = {c0, c1, c2};
               float rgb[3][3];
               // This reads pc_valid while drawing, which is why the precision flags are cleared
               // after the draw and not before. Without precise positions the colours are worked
               // out from the integer corners.
               if (s_gl.pc_valid != 0) {
                 // Precise positions: the vertex colours themselves, rounded.
                 for (int i = 0; i < 3; ++i)
                   for (int k = 0; k < 3; ++k)
                     rgb[i][k] = (static_cast<float>((cs[i] >> (8 * k)) & 0xFF) + 0.5f) / 255.f;
               } else {
                 gl_gouraud_vertex_colours(xs, ys, cs, rgb);
               }
               gpu_geometry_rgb(xs, ys, rgb, semi_value());
             });
  clear_precision();
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, int clut_x, int clut_y, int tpage) {
  textured([&] { sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, tpage); },
           [&] {
             const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
             float cs[9];
             // Modulation comes from the last glb_set_color_modulation call, the same for each
             // corner.
             flat_colours(cs);
             gpu_textured_triangle(xs, ys, us, vs, cs, tpage, clut_x, clut_y, s_gl.mod_raw, semi_value(), nullptr);
           });
  clear_precision();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x,
                                       int clut_y, int tpage, int raw) {
  textured(
      [&] {
        sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                         tpage, raw);
      },
      [&] {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const uint32_t c[3] = {c0, c1, c2};
        float cs[9];
        // The lowest byte is the first channel: 0x00FF8000 gives 0, about 0.502 and 1.0.
        for (int i = 0; i < 3; ++i)
          for (int k = 0; k < 3; ++k) cs[3 * i + k] = static_cast<float>((c[i] >> (8 * k)) & 0xFF) / 255.f;
        gpu_textured_triangle(xs, ys, us, vs, cs, tpage, clut_x, clut_y, raw, semi_value(), nullptr);
      });
  clear_precision();
}

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
  untextured([&] { sw_draw_flat_rect(x, y, w, h, c); },
             [&] {
               // Empty or negative sizes are dropped for GL alone; the software renderer is called
               // first and sees them as given.
               if (w < 1 || h < 1) return;
               gl_flat_rect(x, y, w, h, c, semi_value());
             });
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int tpage) {
  textured([&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, tpage); },
           [&] { gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, tpage, semi_value()); });
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t tpage) {
  textured([&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage); },
           [&] { gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage, semi_value()); });
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
  // Both ends get the same 16-bit colour and the flag 0; the shaded line passes two 32-bit colours
  // with the flag 1.
  untextured([&] { sw_draw_line(x0, y0, x1, y1, c); }, [&] { gl_line_points(x0, y0, x1, y1, c, c, 0, semi_value()); });
}

void glb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
  untextured([&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); },
             [&] { gl_line_points(x0, y0, x1, y1, c0, c1, 1, semi_value()); });
}

// The entries are positional and must follow the member order of GlHdNoteService.
const GlHdNoteService kHdService = {gpu_hd_textures_track_upload, gpu_hd_textures_begin_upload,
                                   gpu_hd_textures_begin_copy, gpu_hd_textures_end_copy,
                                   gpu_hd_textures_invalidate};
const GlHdNoteService* s_hd_notes = &kHdService;

}  // namespace

// Null restores the built-in service, so s_hd_notes is never null and hd_note_exec can use it
// without a test. The table is held by pointer and must outlive its use.
void gl_set_hd_note_service(const GlHdNoteService* service) { s_hd_notes = service != nullptr ? service : &kHdService; }

// x, y, w and h describe the rectangle of the note; a and b matter for the start of a copy alone,
// where they come before it in the argument list.
void hd_note_exec(int kind, int x, int y, int w, int h, int a, int b) {
  const GlHdNoteService& hd = *s_hd_notes;
  switch (kind) {
    case GR_HD_NOTE_UPLOAD_COMMIT: hd.track_upload(x, y, w, h, nullptr); break;
    case GR_HD_NOTE_UPLOAD_BEGIN: hd.begin_upload(x, y, w, h); break;
    case GR_HD_NOTE_COPY_BEGIN: hd.begin_copy(a, b, x, y, w, h); break;
    case GR_HD_NOTE_COPY_END: hd.end_copy(); break;
    // Kinds not listed above also end here and invalidate their rectangle.
    default: hd.invalidate(x, y, w, h); break;
  }
}

// The presentation slots in the table's signatures: a CPU picture carries
// the FMV filter and the 24-bit note the OpenGL presenter takes before it.
int gl_backend_present_wide(int x, int y, int h, int aa) { return gl_renderer_present_wide_fbo(x, y, h, aa) ? 1 : 0; }

void gl_backend_present_cpu(const uint32_t* pixels, int w, int h, int aa, int flag43, int fmv_filter,
                            int depth24) {
  gl_renderer_set_fmv_filter(fmv_filter);
  gl_renderer_note_present_depth24(depth24);
  gl_renderer_present(pixels, w, h, aa, flag43, 0);
}

// Filled by position, so the order must match the members of GpuBackend; swapping two entries of
// the same signature would compile and call the wrong operation.
GpuBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_view,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
    glb_set_depth_triangle,
    nullptr,
    nullptr,
    GL_BACKEND_SHARED_SLOTS
};

// The choice is made at each call from s_rth.on, where values other than 1 select the direct
// table. A pointer kept from an earlier call does not follow a later switch.
GpuBackend* gl_backend_get(void) { return s_rth.on == 1 ? &GL_RT_BACKEND : &GL_BACKEND; }
