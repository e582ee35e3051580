// Frame generation by replay: the private colour and wide surfaces, the
// replay of a captured frame at a phase with every triangle at its placed
// position, the composition into the window, and one generated frame of a
// plan (seed, redirect, replay or reprojection, margin strips, restore,
// swap with the held-back present's overlays).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "enhance/hd_textures.h"
#include "gpu/gpu_render.h"
#include "render/gl/gl_backend_ops.h"
#include "render/gl/gl_depth.h"
#include "render/gl/gl_dynres_internal.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_frame_gen_internal.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_projected.h"
#include "render/gl/gl_hiw.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_vram.h"
#include "render/gl/gl_wide.h"

// A generated frame is the guest's captured command list drawn again with moved triangles, on
// surfaces that temporarily take the place of the real ones. fg_generate_frame attaches the
// overlays and calls generate_into_window, which flushes pending guest work, saves state, swaps
// the private handles into s_gl and s_ws, runs fg_reproject or a seed blit, then fg_replay, the
// margin strips and fg_compose. The backend draws through those same globals, so the swap, the
// replay, the composition and the restore must stay in that order. Placement results travel
// between the steps in fg_state: s_fg_px and s_fg_py hold positions, s_fg_margin the uncovered
// edges, and s_fg_replay_objects_only and s_fg_reprojected_now the chosen mode.
static constexpr int kGlSiteFile = 42;

using namespace fg_state;

namespace {

// The list's rectangle is half open while x2 and y2 are inclusive, hence the mix of comparisons.
// With x = 0 and w = 320, a rectangle starting at 319 meets the list and one starting at 320 does
// not.
bool meets(const FgList* s, int x1, int y1, int x2, int y2) {
  return s->x <= x2 && x1 < s->x + s->w && s->y <= y2 && y1 < s->y + s->h;
}

// Handles are zeroed after deletion, so a second call does nothing, and the zero scale makes
// fg_surfaces_ensure allocate again.
void free_private_colour(void) {
  if (s_fg_hr_fbo != 0) {
    at_tick();
    at_DeleteFramebuffers(1, &s_fg_hr_fbo);
  }
  if (s_fg_hr_tex != 0) {
    at_tick();
    at_DeleteTextures(1, &s_fg_hr_tex);
  }
  if (s_fg_hr_rb != 0) {
    at_tick();
    at_DeleteRenderbuffers(1, &s_fg_hr_rb);
  }
  s_fg_hr_fbo = s_fg_hr_tex = s_fg_hr_rb = 0;
  s_fg_hr_S = 0;
}

}  // namespace

void fg_state::free_private_surfaces(void) {
  free_private_colour();
  free_private_wide();
}

// Separate from the colour surface because a change of wide width alone replaces this one and
// leaves the colour surface in place.
void fg_state::free_private_wide(void) {
  if (s_fg_w_fbo != 0) {
    at_tick();
    at_DeleteFramebuffers(1, &s_fg_w_fbo);
  }
  if (s_fg_w_tex != 0) {
    at_tick();
    at_DeleteTextures(1, &s_fg_w_tex);
  }
  if (s_fg_w_rb != 0) {
    at_tick();
    at_DeleteRenderbuffers(1, &s_fg_w_rb);
  }
  s_fg_w_fbo = s_fg_w_tex = s_fg_w_rb = 0;
  s_fg_w_S = s_fg_w_w = 0;
}

// Copies equal-sized rectangles of colour, so nothing is scaled or filtered. Coordinates are in
// surface pixels, meaning callers multiply by the scale first. Both framebuffer bindings end at 0
// and the scissor test stays off, so a caller cannot count on its earlier binding.
void fg_blit2(GLuint src_fbo, GLuint dst_fbo, int sx, int sy, int dx, int dy, int w, int h) {
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst_fbo);
  // The scissor test also clips blits, so a leftover draw area would cut the copy short.
  glDisable(GL_SCISSOR_TEST);
  at_BlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// Run once after each allocation: the contents of a new surface are undefined until the clear, and
// the flush submits that first use right away instead of leaving it queued with the first
// generated frame.
void fg_surface_warm(GLuint fbo) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClearStencil(0);
  glClearDepth(1.0);
  // glClear obeys the stencil write mask, so without this some stencil bits could keep undefined
  // values.
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glFlush();
  // The cost record must exist before it is told that the surfaces are cold.
  cost_ensure();
  fg_cost_cold(&s_fg_cost, 2);
}

// Returns 1 when the surfaces the frame needs exist at the current scale, 0 when the frame must be
// given up. Matching surfaces are kept, so the usual call allocates nothing. After a failed
// allocation the recorded scale stays 0, and the next call tries again.
int fg_surfaces_ensure(int wide) {
  const int S = s_gl.hr_scale;
  if (S != s_fg_hr_S || s_fg_hr_fbo == 0) {
    free_private_colour();
    if (hr_alloc_surface(S, &s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo) == 0) return 0;
    s_fg_hr_S = S;
    fg_surface_warm(s_fg_hr_fbo);
  }
  if (wide != 0) {
    // A wide frame draws into a private surface of the current wide width.
    if (s_gl.wide_w < 1) return 0;
    // The wide surface depends on the width as well as the scale, so either change replaces it.
    if (s_fg_w_S != S || s_fg_w_w != s_gl.wide_w || s_fg_w_fbo == 0) {
      free_private_wide();
      if (wide_alloc_surface(S, &s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo) == 0) return 0;
      s_fg_w_S = S;
      s_fg_w_w = s_gl.wide_w;
      fg_surface_warm(s_fg_w_fbo);
    }
  }
  return 1;
}

// Loads a snapshot straight into the renderer's fields, in the word order state_snapshot writes.
// Used twice per frame: to open the replay with the captured state and to give the guest its own
// state back. Word 18 is not applied here; the caller passes the wide surface to use, because a
// captured framebuffer handle must not be drawn into during a replay.
void fg_state_apply(const int32_t state[kFgStateWords], int wide_current) {
  s_gl.semi_en = state[0];
  s_gl.semi_mode = state[1];
  s_gl.mask_set = state[2];
  s_gl.mask_check = state[3];
  s_gl.tw_mask_x = state[4];
  s_gl.tw_mask_y = state[5];
  s_gl.tw_off_x = state[6];
  s_gl.tw_off_y = state[7];
  s_gl.mod_r = state[8];
  s_gl.mod_g = state[9];
  s_gl.mod_b = state[10];
  s_gl.mod_raw = state[11];
  s_gl.area_x1 = state[12];
  s_gl.area_y1 = state[13];
  s_gl.area_x2 = state[14];
  s_gl.area_y2 = state[15];
  s_gl.off_x = state[16];
  s_gl.off_y = state[17];
  s_gl.wide_cur = static_cast<GLuint>(wide_current);
  s_gl.wide_cur_base = state[19];
  s_ws.view_enabled = state[20];
  s_gl.wide_view_shift = state[21];
  s_ws.view_pad_left = state[22];
  s_ws.view_pad_right = state[23];
  s_rth.r_flat_bd = state[24];
  s_rth.r_vp_w = state[25];
  s_rth.r_bg_full = state[26];
  // These flags announce extra data for a coming triangle. Clearing them keeps data left by
  // earlier drawing off the first triangle that follows; a caller that needs the old flags must
  // restore them after this call.
  s_gl.pc_valid = 0;
  s_gl.pq_valid = 0;
  s_gl.projected_uv_valid = 0;
  s_gl.pz_valid = 0;
}

// Walks the source list in its recorded order and issues it again through the backend. State
// entries are applied even when nothing is drawn from them, since later entries depend on them.
// phase is 1 at the source frame and 0 at the other one. In objects-only mode just the small
// moving pieces are drawn, over an already reprojected background.
void fg_replay(const FgList* other, const FgList* source, GLuint wide_fbo, double phase) {
  // The caller reads the margins after the replay. Only the camera placement below fills them
  // here, so in objects-only mode they stay zero and no edge strips are copied.
  std::memset(s_fg_margin, 0, sizeof s_fg_margin);
  const uint32_t np = source->prims.count;
  const bool objects_only = s_fg_replay_objects_only != 0;
  bool placed = false, needles = false;
  bool seen[5] = {false, false, false, false, false};
  if (objects_only) {
    // The needle marks are indexed by primitive, so they are used only if their count equals this
    // list's.
    if (other != nullptr && s_rp_needle != nullptr && s_rp_needle_n == np && grow_positions(np)) {
      for (uint32_t i = 0; i < np; ++i)
        for (int v = 0; v < 3; ++v) {
          // Starts from the captured positions, so a vertex the interpolation leaves alone keeps
          // its own place and not a value from an earlier frame.
          s_fg_px[3 * static_cast<size_t>(i) + v] = source->prims.items[i].sx[v];
          s_fg_py[3 * static_cast<size_t>(i) + v] = source->prims.items[i].sy[v];
        }
      fg_hud_lerp(1.0 - phase, 24.0f, &source->prims, &other->prims, s_fg_px, s_fg_py);
      // Without this flag the marked pieces fall through to the object test below.
      needles = true;
    }
  } else if (s_fg_verts != nullptr && s_fg_verts_cap >= 3ull * np && s_fg_fit.tri_count == np &&
             grow_positions(np)) {
    // Runs before the interface interpolation, which then works on the placed positions in the
    // same arrays. The conditions above make sure the fit and vertex array cover this list; if
    // they fail, triangles keep their captured positions.
    fg_cam_place(&source->prims, &s_fg_fit, s_fg_verts, s_fg_px, s_fg_py, s_fg_margin, phase);
    if (other != nullptr) fg_hud_lerp(1.0 - phase, 24.0f, &source->prims, &other->prims, s_fg_px, s_fg_py);
    placed = true;
  }
  // The frame drew into a wide surface when its opening state says so and
  // that surface belongs to this display buffer.
  fg_state_apply(source->state,
                 source->state[18] != 0 && source->state[19] == source->x ? static_cast<int>(wide_fbo) : 0);
  const GpuBackend& b = GL_BACKEND;
  bool drawn = false;
  for (uint32_t r = 0; r < source->count; ++r) {
    FgEntry e;
    // Entries are packed back to back with the payload right after the header, so the header is
    // copied out instead of being read through a cast pointer that might be misaligned.
    std::memcpy(&e, source->bytes + source->offsets[r], sizeof e);
    const uint8_t* p = source->bytes + source->offsets[r] + sizeof e;
    auto w = [p](int i) { return word_i(p, i); };
    auto f = [p](int i) {
      float v;
      std::memcpy(&v, p + 4 * i, 4);
      return v;
    };
    // Tested for each entry, because set_draw_area entries move the area during the walk. It is
    // false in objects-only mode, which drops the rectangles and lines.
    const bool inside = !objects_only && meets(source, s_gl.area_x1, s_gl.area_y1, s_gl.area_x2, s_gl.area_y2);
    const int op = e.op;
    // Bit 0 is the primitive mark, bit 1 the tag and bits 2 and 3 the backdrop value. Flags of 13
    // give 1, 0 and 3.
    s_rth.x_prim = e.flags & 1;
    s_rth.x_tagged = (e.flags >> 1) & 1;
    s_rth.x_backdrop = (e.flags >> 2) & 3;
    switch (op) {
      case 1: b.set_semi_transparency(w(0), w(1) & 3); break;
      case 2: b.set_mask_bits(w(0), w(1)); break;
      case 3: b.set_texture_window(word_u(p, 0)); break;
      case 4: b.set_color_modulation(w(0), w(1), w(2), w(3)); break;
      // The three values count only if all are positive; otherwise the entry is passed on as not
      // valid.
      case 6: b.set_perspective_triangle(w(0) != 0 && f(1) > 0 && f(2) > 0 && f(3) > 0, f(1), f(2), f(3)); break;
      case 7:
        // The frame's opening clears are not repeated over the seeded picture.
        if (objects_only || !drawn) break;
        // The width becomes an inclusive edge for meets: x = 0 and w = 320 give 319.
        if (meets(source, w(0), w(1), w(0) + w(2) - 1, w(1) + w(3) - 1))
          b.fill_rect(w(0), w(1), w(2), w(3), static_cast<uint16_t>(w(4)));
        break;
      case 13:
        if (inside) b.draw_flat_rect(w(0), w(1), w(2), w(3), static_cast<uint16_t>(w(4)));
        drawn = drawn || inside;
        break;
      case 14:
        if (inside) b.draw_textured_rect(w(0), w(1), w(2), w(3), w(4), w(5), w(6), w(7), w(8));
        drawn = drawn || inside;
        break;
      case 15:
        if (inside)
          b.draw_textured_rect_scaled(w(0), w(1), w(2), w(3), w(4), w(5), w(6), w(7), static_cast<uint16_t>(w(8)),
                                      static_cast<uint16_t>(w(9)), static_cast<uint16_t>(w(10)));
        drawn = drawn || inside;
        break;
      case 16:
        if (inside) b.draw_line(w(0), w(1), w(2), w(3), static_cast<uint16_t>(w(4)));
        drawn = drawn || inside;
        break;
      case 17:
        if (inside)
          b.draw_shaded_line(w(0), w(1), static_cast<uint32_t>(w(2)), w(3), w(4), static_cast<uint32_t>(w(5)));
        drawn = drawn || inside;
        break;
      case 20: b.set_draw_area(w(0), w(1), w(2), w(3)); break;
      case 21: b.set_draw_offset(w(0), w(1)); break;
      case 23: b.wide_set_view(w(0), w(1), w(2), w(3)); break;
      case 24:
        // Only this display buffer's wide surface is drawn again (the private one).
        GL_FLUSH_BATCHES();
        s_gl.wide_cur = w(0) == source->x ? wide_fbo : 0;
        s_gl.wide_cur_base = w(0);
        break;
      case 25:
        // Batches queued so far belong to the wide surface, so they must go out before the target
        // is cleared.
        GL_FLUSH_BATCHES();
        s_gl.wide_cur = 0;
        break;
      case 26:
        if (!objects_only && w(0) == source->x && wide_fbo != 0)
          b.wide_clear(w(0), w(1), w(2), static_cast<uint16_t>(w(3)));
        break;
      case 27:
        if (!objects_only && w(0) == source->x && wide_fbo != 0)
          b.wide_clear_margins(w(0), w(1), w(2), static_cast<uint16_t>(w(3)), w(4));
        break;
      case 33:
        s_rth.r_flat_bd = w(0);
        s_rth.r_vp_w = w(1);
        s_rth.r_bg_full = w(2);
        break;
      case 39: b.set_depth_triangle(w(0) != 0 && f(1) > 0 && f(2) > 0 && f(3) > 0, f(1), f(2), f(3)); break;
      case 9:
      case 10:
      case 11:
      case 12:
      case 28: {
        // Maps the entry number to its primitive. An entry with no primitive is not drawn, and the
        // precise triangle is cleared so that nothing stale reaches the next one.
        const int32_t pi = source->map != nullptr && r < source->map_cap ? source->map[r] : -1;
        if (pi < 0 || static_cast<uint32_t>(pi) >= np) {
          b.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
          break;
        }
        const FgPrim& pr = source->prims.items[pi];
        float fx[3], fy[3];
        if (objects_only && needles && s_rp_needle[pi] != 0) {
          // A small interface piece moving on its own: its interpolated place.
          for (int v = 0; v < 3; ++v) {
            fx[v] = s_fg_px[3 * static_cast<size_t>(pi) + v];
            fy[v] = s_fg_py[3 * static_cast<size_t>(pi) + v];
          }
        } else if (objects_only) {
          // Only objects moving by themselves are drawn over the warped picture,
          // once their view has shown camera geometry, re-projected by their own motion.
          const FgCamVert* tv = s_fg_verts != nullptr && s_fg_verts_cap >= 3ull * np ? s_fg_verts + 3 * static_cast<size_t>(pi) : nullptr;
          if (tv == nullptr) {
            b.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
            break;
          }
          // Takes the first vertex that names a view from 0 to 3. Triangles with no view share
          // slot 4 of seen.
          int view = 4;
          for (int v = 0; v < 3 && view == 4; ++v)
            if (tv[v].view >= 0 && tv[v].view < 4) view = tv[v].view;
          // The triangle that first shows camera geometry is itself skipped; later ones in the
          // same view become candidates.
          if (!seen[view]) {
            if (tv[0].cls == kFgCamera || tv[1].cls == kFgCamera || tv[2].cls == kFgCamera) seen[view] = true;
            b.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
            break;
          }
          const float bw = std::max({pr.sx[0], pr.sx[1], pr.sx[2]}) - std::min({pr.sx[0], pr.sx[1], pr.sx[2]});
          const float bh = std::max({pr.sy[0], pr.sy[1], pr.sy[2]}) - std::min({pr.sy[0], pr.sy[1], pr.sy[2]});
          // Candidates are textured triangles (11, 12 and 28) at most 64 wide and 96 high that
          // rp_is_car accepts. The size test comes first, so larger triangles never reach that
          // call.
          bool draw = (op == 11 || op == 12 || op == 28) && bw <= 64.0f && bh <= 96.0f &&
                      rp_is_car(&source->prims, static_cast<uint32_t>(pi)) != 0;
          for (int v = 0; v < 3 && draw; ++v) {
            const double P[3] = {pr.pos[v][0], pr.pos[v][1], pr.pos[v][2]};
            const double Q[3] = {tv[v].other[0], tv[v].other[1], tv[v].other[2]};
            // Written as a negated comparison so that a depth that is not a number is rejected
            // too, along with depths under 1 that would make the division blow up.
            if (!(P[2] >= 1.0)) {
              draw = false;
              break;
            }
            double Pt[3];
            // Interpolates in space before projecting, so the on-screen motion follows the change
            // in depth. At phase 1 this gives P, the captured position, and at phase 0 it gives Q.
            for (int c = 0; c < 3; ++c) Pt[c] = Q[c] + (P[c] - Q[c]) * phase;
            if (!(Pt[2] >= 1.0)) {
              draw = false;
              break;
            }
            const double d = pr.scale[v];
            // Adds only the change in projection to the captured screen position, so any screen
            // offset in it is kept. With scale 300, x = 100 in both frames, depth 200 here and 100
            // in the other, phase 0.5 gives depth 150 and a shift of 300 * (100/150 - 100/200) =
            // 50 pixels.
            fx[v] = static_cast<float>(pr.sx[v] + d * (Pt[0] / Pt[2] - P[0] / P[2]));
            fy[v] = static_cast<float>(pr.sy[v] + d * (Pt[1] / Pt[2] - P[1] / P[2]));
          }
          if (!draw) {
            b.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
            break;
          }
        } else {
          for (int v = 0; v < 3; ++v) {
            const size_t n = 3 * static_cast<size_t>(pi) + v;
            // With no placement the triangle is drawn where it was captured.
            fx[v] = placed ? s_fg_px[n] : pr.sx[v];
            fy[v] = placed ? s_fg_py[n] : pr.sy[v];
          }
        }
        int ix[3], iy[3], whole_i = 0;
        double xs[3], ys[3];
        // A coordinate that is not a number or far outside any surface drops the triangle.
        if (fg_round_positions(fx, fy, source->x, source->y, ix, iy, xs, ys, &whole_i) == 0) {
          b.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
          break;
        }
        const bool whole = whole_i != 0;
        if (op == 28) {
          GlProjVertex vx[3];
          std::memcpy(vx, p, sizeof vx);
          // Only the screen position changes; the remaining fields of each vertex stay as
          // captured.
          for (int v = 0; v < 3; ++v) {
            vx[v].x = xs[v];
            vx[v].y = ys[v];
          }
          gl_renderer_draw_projected_triangle(vx, w(48), w(49), w(50), w(51), w(52), w(53));
        } else {
          // Whole positions are carried exactly by the integer arguments. Fractions need the
          // precise triangle, which is also sent for whole positions while pz_valid is set.
          if (!whole || s_gl.pz_valid != 0) {
            int q[6];
            for (int v = 0; v < 3; ++v) {
              // 16.16 fixed point: 10.25 becomes 671744.
              q[2 * v] = static_cast<int>(std::nearbyint(xs[v] * 65536.0));
              q[2 * v + 1] = static_cast<int>(std::nearbyint(ys[v] * 65536.0));
            }
            b.set_precise_triangle(1, q[0], q[1], q[2], q[3], q[4], q[5]);
          }
          switch (op) {
            case 9: b.draw_flat_triangle(ix[0], iy[0], ix[1], iy[1], ix[2], iy[2], static_cast<uint16_t>(w(6))); break;
            case 10:
              b.draw_gouraud_triangle(ix[0], iy[0], static_cast<uint32_t>(w(2)), ix[1], iy[1],
                                      static_cast<uint32_t>(w(5)), ix[2], iy[2], static_cast<uint32_t>(w(8)));
              break;
            case 11:
              b.draw_textured_triangle(ix[0], iy[0], w(2), w(3), ix[1], iy[1], w(6), w(7), ix[2], iy[2], w(10), w(11),
                                       w(12), w(13), w(14));
              break;
            default:
              b.draw_shaded_textured_triangle(ix[0], iy[0], w(2), w(3), word_u(p, 4), ix[1], iy[1], w(7), w(8),
                                              word_u(p, 9), ix[2], iy[2], w(12), w(13), word_u(p, 14), w(15), w(16),
                                              w(17), w(18));
              break;
          }
        }
        // Ends the precise triangle here, so the next draw does not inherit these corners.
        b.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        // From here on fills are replayed: they are no longer opening clears.
        drawn = true;
        break;
      }
      default: break;  // notes, copies and transfers are not replayed
    }
  }
  // The marks belong to the last replayed entry and must not stick to the guest's next draws.
  s_rth.x_prim = s_rth.x_tagged = s_rth.x_backdrop = 0;
  // Queued triangles must reach the private surfaces before the caller copies strips, composes the
  // picture and puts the real handles back.
  GL_FLUSH_BATCHES();
  hiw_flush_queue();
}

// Puts the finished picture into the window's back buffer without swapping. It reads s_gl.hr_tex,
// so it must run while the private surface still stands in for the real one.
void fg_compose(const FgList* source, GLuint wide_fbo, GLuint wide_tex, int smooth, int force_4_3) {
  const bool wide = wide_fbo != 0 && wide_tex != 0;
  int W = 0, H = 0;
  present_window_size(&W, &H);
  int ox = 0, oy = 0, fw = 0, fh = 0;
  // A wide picture fills the display aspect itself, as the wide present does.
  present_fit(W, H, wide ? 0 : force_4_3, s_pres.aspect_num, s_pres.aspect_den, &ox, &oy, &fw, &fh);
  // In wide-fast mode the 4:3 centre comes from the (private) colour surface;
  // a reprojected wide picture already holds it.
  if (wide && s_fg_reprojected_now == 0) wide_blit_center(wide_fbo, source->x);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, W, H);
  // Clears only when the picture leaves part of the window bare: a 1440 by 1080 picture in a 1920
  // by 1080 window leaves 480 columns that would otherwise show old contents.
  if (fw != W || fh != H) {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // The wide surface holds one display buffer starting at column 0, so only the row offset comes
  // from the source list.
  if (wide) {
    const int ww = s_gl.wide_w;
    present_target_quad(wide_tex, 0.0f, static_cast<float>(source->y), static_cast<float>(ww),
                        static_cast<float>(source->h), smooth, static_cast<float>(ww), 512.0f, ox, oy, fw, fh, 1, 1,
                        s_gl.out_scale);
    return;
  }
  // The bezel and the side mirror go first so that the picture, drawn last, lies on top of them.
  present_bezel(W, H, ox, oy, fw, fh);
  present_side_mirror(s_gl.hr_tex, source->x, source->y, source->w, source->h, smooth, 1024.0f, 512.0f, ox, oy, fw,
                      fh, s_gl.out_scale);
  present_target_quad(s_gl.hr_tex, static_cast<float>(source->x), static_cast<float>(source->y),
                      static_cast<float>(source->w), static_cast<float>(source->h), smooth, 1024.0f, 512.0f, ox, oy,
                      fw, fh, 1, 1, s_gl.out_scale);
}

namespace {

// Draws generated frame at phase into the window (no swap); 1 when drawn.
int generate_into_window(double phase) {
  // A negative index means no pair of captured frames is planned.
  if (s_gl.ctx == nullptr || s_gl.raster_ok != 1 || s_fg_pa < 0 || s_fg_pb < 0) return 0;
  const FgList* pa = &s_fg_l[s_fg_pa];
  const FgList* pb = &s_fg_l[s_fg_pb];
  if (pa->complete == 0 || pb->complete == 0 || s_gl.hiw != 0) return 0;
  // A wide frame needs the wide surface it was presented from, at the width it had.
  int ws = -1;
  if (pb->wide != 0) {
    // A changed width would make the captured margins and the surface disagree, so the frame is
    // refused.
    if (s_gl.wide_w < 1 || s_gl.wide_w != pb->wide_w) return 0;
    for (int i = 0; i < kGlWideSlots; ++i)
      if (s_ws.fbo[i] != 0 && s_ws.base[i] == pb->x) ws = i;
    if (ws < 0) return 0;
  }
  const bool wide = ws >= 0;
  // While the frame is drawn the CPU-authoritative modes do not mirror into
  // the CPU copy (fg_drawing); 24-bit upload skipping would, and it is never
  // on where generated frames are drawn (the render thread).
  if (s_gl.depth24_skip_up != 0) return 0;
  // Work the guest has already queued must land in the real surfaces, under its own state, before
  // the state is saved and the handles are swapped.
  GL_FLUSH_BATCHES();
  flush_cpu_upload();
  hiw_flush_queue();
  pack_flush();
  if (fg_surfaces_ensure(wide ? 1 : 0) == 0) return 0;

  // Everything the replay changes that the guest's next draws rely on.
  int32_t saved[kFgStateWords];
  // Taken after the last early return, so each path from here on reaches the restore at the end.
  state_snapshot(saved);
  const GLuint wide_saved = s_gl.wide_cur;
  const int pc = s_gl.pc_valid, pq = s_gl.pq_valid, pz = s_gl.pz_valid, puv = s_gl.projected_uv_valid;
  const GlDepthBook depth = gl_depth_book_save();
  const VramRect pack_dirty = s_gl.pack_dirty, stale = s_gl.stencil_stale, cpu_dirty = s_gl.cpu_dirty;
  const int stencil_valid = s_gl.stencil_valid, gpu_dirty = s_gl.gpu_dirty;
  uint64_t present_dirty[32];
  // Replayed draws mark regions as changed although the guest's picture did not change, so the
  // whole record is copied and put back later.
  std::memcpy(present_dirty, s_gl.present_dirty, sizeof present_dirty);
  const VramRect wide_stale = wide ? s_ws.stale[ws] : VramRect{};
  // A depth triangle still waiting for the guest's next draw must not attach to the first replayed
  // one; the saved value returns at the end.
  s_gl.pz_valid = 0;
  gl_depth_forget_clear();

  const FgList* src = s_fg_src_older != 0 ? pa : pb;
  const FgList* other = src == pa ? pb : pa;
  // The replay measures phase towards its source. A phase of 0.25 from older to newer becomes 0.75
  // when the older frame is the source, which is still close to the older one.
  if (s_fg_src_older != 0) phase = 1.0 - phase;
  const int S = s_gl.hr_scale;
  const int ww = s_gl.wide_w;
  // Rows are clipped to the 512 lines of the surface, for the newer frame here and for the source
  // below.
  const int y0 = std::max(pb->y, 0), y1 = std::min(pb->y + pb->h, 512);
  const int sy0 = std::max(src->y, 0), sy1 = std::min(src->y + src->h, 512);
  int drew = 0;
  // Both frames must share column, width and visible height, since the copies below shift rows but
  // never scale. On a mismatch nothing is drawn, yet the restore below still runs.
  if (src->x == pb->x && sy1 - sy0 == y1 - y0 && src->w == pb->w && y1 > y0) {
    const GLuint real_fbo = s_gl.hr_fbo, real_tex = s_gl.hr_tex, real_rb = s_gl.hr_rb;
    const GLuint real_wfbo = wide ? s_ws.fbo[ws] : 0, real_wtex = wide ? s_ws.tex[ws] : 0,
                 real_wrb = wide ? s_ws.rb[ws] : 0;
    const int real_was = wide ? s_ws.as[ws] : 0;
    // The real picture of the display rows is the ground the frame is drawn on.
    auto seed = [&]() {
      // Reads the newer frame's rows and writes them to the source's rows, where the replay will
      // draw. With y0 = 240, sy0 = 0 and S = 2, pixel row 480 is copied to row 0.
      fg_blit2(real_fbo, s_fg_hr_fbo, pb->x * S, y0 * S, pb->x * S, sy0 * S, pb->w * S, (y1 - y0) * S);
      if (wide) fg_blit2(real_wfbo, s_fg_w_fbo, 0, y0 * S, 0, sy0 * S, ww * S, (y1 - y0) * S);
    };
    // Reprojection draws the background itself when the newer frame's
    // picture was kept; otherwise seed with the real picture and replay over it.
    const bool warp = s_fg_reproject != 0 && src == pb && s_fg_fit.ok != 0 &&
                      (s_rp_ls_li[0] == s_fg_pb || s_rp_ls_li[1] == s_fg_pb);
    if (!warp) seed();
    // The private surfaces stand in for the colour surface and the wide slot.
    s_gl.hr_tex = s_fg_hr_tex;
    s_gl.hr_fbo = s_fg_hr_fbo;
    s_gl.hr_rb = s_fg_hr_rb;
    // The private surface's stencil does not describe the picture just put there, so the rows are
    // marked stale instead of trusting the real surface's record.
    s_gl.stencil_valid = 0;
    rect_add(&s_gl.stencil_stale, src->x, sy0, src->x + src->w - 1, sy1 - 1);
    if (wide) {
      s_ws.tex[ws] = s_fg_w_tex;
      s_ws.fbo[ws] = s_fg_w_fbo;
      s_ws.rb[ws] = s_fg_w_rb;
      s_ws.as[ws] = S;
      rect_add(&s_ws.stale[ws], 0, sy0, ww - 1, sy1 - 1);
    }
    s_fg_drawing = 1;
    int reprojected = 0;
    if (warp) {
      GL_FLUSH_BATCHES();
      reprojected = wide ? fg_reproject(src, other, s_fg_w_fbo, 0, y0, ww, phase,
                                        static_cast<float>(src->wide_margin), y1 - y0, S)
                         : fg_reproject(src, other, s_fg_hr_fbo, pb->x, y0, pb->w, phase, 0.0f, y1 - y0, S);
      // A failed reprojection falls back to the seeded picture and a full replay.
      if (reprojected == 0) seed();
    }
    s_fg_replay_objects_only = reprojected;
    // Replayed textures were already seen when the guest drew them, so dumping is held off until
    // the replay ends.
    gpu_hd_textures_suppress_dumps(1);
    fg_replay(other, src, wide ? s_fg_w_fbo : 0, phase);
    gpu_hd_textures_suppress_dumps(0);
    s_fg_replay_objects_only = 0;
    // Where the placed picture pulled away from a view's edges, the real
    // picture fills the strip.
    const int ox = wide ? src->wide_margin : 0;
    const int width = wide ? ww : src->w;
    const int sx = wide ? 0 : src->x;
    const GLuint from = wide ? real_wfbo : real_fbo, to = wide ? s_fg_w_fbo : s_fg_hr_fbo;
    // s_fg_margin holds four values for each of four views, which sets the limit: left, top, right
    // and bottom.
    for (uint32_t k = 0; k < std::min<uint32_t>(s_fg_fit.view_count, 4); ++k) {
      const float* a = s_fg_fit.views[k].area;
      const float* m = s_fg_margin + 4 * k;
      // Skips a view whose bounds are huge or not a number, before they are converted to integers.
      if (!(a[0] > -1e6f && a[2] < 1e6f && a[1] > -1e6f && a[3] < 1e6f)) continue;
      // View bounds are relative to the display. The wide margin shifts them sideways, and src->y
      // below turns them into surface rows.
      const int bx0 = std::max(static_cast<int>(std::floor(a[0])) + ox, 0);
      const int bx1 = std::min(static_cast<int>(std::ceil(a[2])) + ox + 1, width);
      const int by0 = std::max(sy0, static_cast<int>(a[1]) + src->y);
      const int by1 = std::min(static_cast<int>(a[3]) + src->y + 1, sy1);
      if (bx1 <= bx0 || by1 <= by0) continue;
      const int bw = bx1 - bx0, bh = by1 - by0;
      auto strip = [&](int x, int y, int w, int h) {
        // Reads the real picture at the newer frame's rows and writes at the source's, with the
        // same shift as the seed.
        fg_blit2(from, to, (x + sx) * S, (y + y0 - sy0) * S, (x + sx) * S, y * S, w * S, h * S);
      };
      // The strip is rounded up with one extra column against a seam, and never exceeds the view:
      // a margin of 2.3 copies 4 columns.
      if (m[0] > 0.0f) strip(bx0, by0, std::min(static_cast<int>(std::ceil(m[0])) + 1, bw), bh);
      if (m[1] > 0.0f) strip(bx0, by0, bw, std::min(static_cast<int>(std::ceil(m[1])) + 1, bh));
      if (m[2] > 0.0f) {
        const int sw = std::min(static_cast<int>(std::ceil(m[2])) + 1, bw);
        strip(bx1 - sw, by0, sw, bh);
      }
      if (m[3] > 0.0f) {
        const int sh = std::min(static_cast<int>(std::ceil(m[3])) + 1, bh);
        strip(bx0, by1 - sh, bw, sh);
      }
    }
    // Tells fg_compose that a wide picture already has its centre, so it does not copy one over
    // it.
    s_fg_reprojected_now = reprojected;
    fg_compose(src, wide ? s_fg_w_fbo : 0, wide ? s_fg_w_tex : 0, pb->smooth, pb->force_4_3);
    s_fg_reprojected_now = 0;
    s_fg_drawing = 0;
    // The real handles return only after the composition has read the private textures.
    s_gl.hr_tex = real_tex;
    s_gl.hr_fbo = real_fbo;
    s_gl.hr_rb = real_rb;
    if (wide) {
      s_ws.tex[ws] = real_wtex;
      s_ws.fbo[ws] = real_wfbo;
      s_ws.rb[ws] = real_wrb;
      s_ws.as[ws] = real_was;
      s_ws.stale[ws] = wide_stale;
    }
    drew = 1;
  }
  // The guest's drawing state and the coherency record as they were.
  fg_state_apply(saved, static_cast<int>(wide_saved));
  const GpuBackend& b = GL_BACKEND;
  // fg_state_apply wrote the fields directly; sending the same values through the backend's
  // setters also brings up to date whatever else those setters maintain.
  b.set_semi_transparency(saved[0], saved[1]);
  b.set_mask_bits(saved[2], saved[3]);
  // Packs the window back into its command form of 5 bits each. Masks 3 and 0 with offsets 2 and 1
  // give 3 + 2048 + 32768 = 34819.
  b.set_texture_window(static_cast<uint32_t>(saved[7] << 15 | saved[6] << 10 | saved[5] << 5 | saved[4]));
  b.set_color_modulation(saved[8], saved[9], saved[10], saved[11]);
  b.set_draw_area(saved[12], saved[13], saved[14], saved[15]);
  b.set_draw_offset(saved[16], saved[17]);
  // Must follow fg_state_apply, which clears these four flags.
  s_gl.pc_valid = pc;
  s_gl.pq_valid = pq;
  s_gl.pz_valid = pz;
  s_gl.projected_uv_valid = puv;
  // The replay touched only private surfaces, so the records of what is dirty or stale in the real
  // ones go back to their values from before it.
  gl_depth_book_restore(depth);
  s_gl.pack_dirty = pack_dirty;
  s_gl.stencil_stale = stale;
  s_gl.cpu_dirty = cpu_dirty;
  s_gl.stencil_valid = stencil_valid;
  s_gl.gpu_dirty = gpu_dirty;
  std::memcpy(s_gl.present_dirty, present_dirty, sizeof present_dirty);
  return drew;
}

}  // namespace

// Draws and shows one generated frame; returns 0 with no swap when none could be drawn, so the
// caller can tell the slot went unused.
int fg_generate_frame(double phase) {
  // Generated frames carry the held-back present's overlays, so the
  // on-screen display stays on them.
  const int attached = s_fg_real_len > 0 ? rth_overlays_attach(s_fg_real_p, s_fg_real_len) : 0;
  const int drew = generate_into_window(phase);
  if (drew != 0) {
    // Raised only around the swap, so the swap code can tell a generated frame from a real one.
    s_fg_presenting = 1;
    gl_swap_with_osd();
    s_fg_presenting = 0;
    s_fg_generated.fetch_add(1);
    s_fg_last_gen_ns.store(rt_now_ns());
  }
  // Runs whether or not a frame was drawn, so the held-back overlays never stay attached after a
  // refusal.
  if (attached != 0) rth_overlays_detach();
  return drew;
}
