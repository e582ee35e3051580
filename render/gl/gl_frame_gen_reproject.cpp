// Frame generation by reprojection: the last real picture warped by the
// interpolated camera motion over a depth and class buffer built from the
// source frame's triangles, with a resolve that keeps the real (or previous)
// picture where the scene must not move with the camera; only the objects
// that move by themselves are drawn again (by the replay).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_frame_gen_internal.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_wide.h"

// Two picture slots alternate: rp_capture_source fills the older one, so the other still holds the
// frame before. fg_reproject needs the slot of its source list at the same size and scale; without
// it, it returns 0. It paints the list's primitives into a float buffer of inverse depth, class
// and view, bends a grid over that buffer, then runs a full-area pass that reads the class again.
// The class ties the CPU code to the shaders: 0 shows the source picture, 1 may be warped, 2 keeps
// whatever the target holds after the warp, 3 shows the previous picture.
static constexpr int kGlSiteFile = 43;

using namespace fg_state;

namespace {


// Positions arrive in buffer texels, two per display pixel. With w fixed at 1, v_iz is
// interpolated linearly on screen, which is exact for 1/Z but would be wrong for Z itself. Class
// and view are flat because blended values would name classes and views that do not exist. Every
// vertex has the same depth, so overlap is settled by drawing order.
const char* const kRpZVs = R"(#version 330
layout(location = 0) in vec4 a_v;
layout(location = 1) in float a_view;
uniform vec2 u_size;
out float v_iz;
flat out float v_cls;
flat out float v_view;
void main() {
  v_iz = a_v.z;
  v_cls = a_v.w;
  v_view = a_view;
  gl_Position = vec4(a_v.x / u_size.x * 2.0 - 1.0, a_v.y / u_size.y * 2.0 - 1.0, 0.0, 1.0);
}
)";
const char* const kRpZFs = R"(#version 330
in float v_iz;
flat in float v_cls;
flat in float v_view;
layout(location = 0) out vec4 o;
void main() { o = vec4(v_iz, v_cls, v_view, 1.0); }
)";
// Builds the grid from gl_VertexID alone, six vertices per cell. All six judge the same four
// corners, so a cell is kept or dropped whole. It is dropped if a corner is not class 1, has no
// depth, lies in another view, or if the depths spread too far: with a nearest corner at 1000, the
// farthest may reach 1064. This keeps cells from stretching across object edges. Kept corners are
// un-projected, moved by the view's rows and projected again; the floor on the new depth avoids
// dividing by zero or a negative.
const char* const kRpWVs = R"(#version 330
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform vec2 u_grid;
uniform vec2 u_size;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
out vec2 v_p;
flat out float v_bad;
vec4 zat(ivec2 g) { return texelFetch(u_z, clamp(ivec2(vec2(g) * u_zs), ivec2(0), ivec2(u_zsize) - 1), 0); }
void main() {
  int cw = int(u_grid.x) - 1;
  int cell = gl_VertexID / 6;
  int k = gl_VertexID - cell * 6;
  ivec2 c = ivec2(cell - (cell / cw) * cw, cell / cw);
  ivec2 offs[6] = ivec2[6](ivec2(0, 0), ivec2(1, 0), ivec2(0, 1), ivec2(1, 0), ivec2(1, 1), ivec2(0, 1));
  ivec2 g = c + offs[k];
  vec4 s0 = zat(c), s1 = zat(c + ivec2(1, 0)), s2 = zat(c + ivec2(0, 1)), s3 = zat(c + ivec2(1, 1));
  bool bad = false;
  vec4 cls = vec4(s0.y, s1.y, s2.y, s3.y);
  vec4 iz = vec4(s0.x, s1.x, s2.x, s3.x);
  if (any(notEqual(floor(cls + 0.5), vec4(1.0))) || any(lessThanEqual(iz, vec4(0.0)))) bad = true;
  if (s0.z != s1.z || s0.z != s2.z || s0.z != s3.z) bad = true;
  vec4 zz = 1.0 / max(iz, vec4(1e-30));
  float zmin = min(min(zz.x, zz.y), min(zz.z, zz.w)), zmax = max(max(zz.x, zz.y), max(zz.z, zz.w));
  if (zmax > 1.06 * zmin + 4.0) bad = true;
  vec4 sv = zat(g);
  int vi = clamp(int(sv.z + 0.5), 0, 3);
  float Z = sv.x > 0.0 ? 1.0 / sv.x : 1.0;
  vec4 V = u_view[vi];
  vec2 np = vec2(g);
  float d = 0.5;
  if (!bad && V.z != 0.0) {
    vec2 rel = vec2(g) - u_ox;
    vec3 P = vec3((rel.x - V.x) * Z / V.z, (rel.y - V.y) * Z / V.z, Z);
    vec3 Pt = vec3(dot(u_M[3 * vi].xyz, P) + u_M[3 * vi].w, dot(u_M[3 * vi + 1].xyz, P) + u_M[3 * vi + 1].w,
                   dot(u_M[3 * vi + 2].xyz, P) + u_M[3 * vi + 2].w);
    Pt.z = max(Pt.z, max(16.0, 0.25 * Z));
    np = vec2(V.z * Pt.x / Pt.z + V.x, V.z * Pt.y / Pt.z + V.y) + u_ox;
    d = clamp(Pt.z / 262144.0, 0.0, 1.0);
  }
  v_p = vec2(g);
  v_bad = bad ? 1.0 : 0.0;
  gl_Position = vec4(np.x / u_size.x * 2.0 - 1.0, np.y / u_size.y * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
}
)";
// v_p is the position in the source picture, so the warp moves the cell and not the texel it
// reads. texelFetch takes one texel unfiltered, which adds no blur. Debug mode 1 shows v_p as a
// repeating 32-pixel pattern instead.
const char* const kRpWFs = R"(#version 330
uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
in vec2 v_p;
flat in float v_bad;
layout(location = 0) out vec4 o;
void main() {
  if (v_bad > 0.5) discard;
  if (u_dbg == 1) {
    o = vec4(fract(v_p / 32.0), 0.5, 1.0);
    return;
  }
  o = texelFetch(u_src, ivec2(floor((u_srcorg + v_p) * u_S)), 0);
}
)";
const char* const kRpRVs = R"(#version 330
void main() {
  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  gl_Position = vec4(p, 0.0, 1.0);
}
)";
// Discarding classes 1 and 2 leaves the warped cell, or the plain copy of the real picture where
// no cell landed. Class 3 falls back to the source when there is no previous picture. The class is
// looked up at the output position, not at the position a warped pixel came from. Debug mode 2
// paints the classes as colours.
const char* const kRpRFs = R"(#version 330
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform vec2 u_zsize;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_has_prev;
uniform int u_dbg;
layout(location = 0) out vec4 o;
void main() {
  vec2 p = (gl_FragCoord.xy - u_org) / u_S;
  vec4 z = texelFetch(u_z, clamp(ivec2(p * 2.0), ivec2(0), ivec2(u_zsize) - 1), 0);
  ivec2 t = ivec2(floor(gl_FragCoord.xy - u_org + u_srcorg * u_S));
  int cls = int(z.y + 0.5);
  if (u_dbg == 2) {
    o = vec4(cls != 1 ? 1.0 : 0.0, cls == 2 ? 1.0 : 0.0, cls == 3 ? 1.0 : 0.5, 1.0);
    return;
  }
  if (cls == 3) {
    o = u_has_prev == 1 ? texelFetch(u_prev, t, 0) : texelFetch(u_src, t, 0);
  } else if (cls == 1 || cls == 2) {
    discard;
  } else {
    o = texelFetch(u_src, t, 0);
  }
}
)";

// Gives 0 when the variable is unset, does not start with a number or lies outside -999 to 999.
// Text after the digits is ignored, so "2x" reads as 2.
int env_int(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return 0;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return end != v && n > -1000 && n < 1000 ? static_cast<int>(n) : 0;
}

void rp_delete_prog(GLuint* p) {
  if (*p != 0 && p_glDeleteProgram != nullptr) p_glDeleteProgram(*p);
  *p = 0;
}

// Needs a current GL context. Zeroed names make a second call harmless, and the list index of -1
// keeps the slot from matching any list until the next capture.
void rp_free_slot(int i) {
  if (s_rp_ls_fbo[i] != 0) {
    at_tick();
    at_DeleteFramebuffers(1, &s_rp_ls_fbo[i]);
  }
  if (s_rp_ls_tex[i] != 0) {
    at_tick();
    at_DeleteTextures(1, &s_rp_ls_tex[i]);
  }
  s_rp_ls_fbo[i] = s_rp_ls_tex[i] = 0;
  s_rp_ls_w[i] = s_rp_ls_h[i] = s_rp_ls_S[i] = 0;
  s_rp_ls_li[i] = -1;
}

// Clearing the size and key along with the names makes the next fg_reproject allocate and paint
// the buffer again.
void rp_free_zbuffer(void) {
  if (s_rp_zfbo != 0) {
    at_tick();
    at_DeleteFramebuffers(1, &s_rp_zfbo);
  }
  if (s_rp_ztex != 0) {
    at_tick();
    at_DeleteTextures(1, &s_rp_ztex);
  }
  s_rp_zfbo = s_rp_ztex = 0;
  s_rp_zw = s_rp_zh = 0;
  s_rp_key = 0;
}

// The size is counted in floats, five to a vertex, so callers multiply their vertex count by 5.
bool rp_vgrow(uint64_t floats) { return grow(&s_rp_v, &s_rp_vcap, floats, 327680); }

// Writes without a bounds check: rp_vgrow must have made room first. The order of the five floats
// has to match the 20-byte stride and the offsets set in rp_resources.
void rp_vertex(uint64_t* n, float x, float y, float iz, float cls, float view) {
  float* v = s_rp_v + 5 * *n;
  v[0] = x;
  v[1] = y;
  v[2] = iz;
  v[3] = cls;
  v[4] = view;
  *n += 1;
}

}  // namespace

// Adds a rectangle of class 0 with no depth, which holds the real picture there. Corners are in
// buffer texels, twice the display pixels. If memory cannot grow it returns 0 and leaves the count
// as it was.
int rp_push_quad(float x0, float y0, float x1, float y1, uint64_t* count) {
  if (!rp_vgrow(5 * (*count + 6))) return 0;
  rp_vertex(count, x0, y0, 0, 0, 0);
  rp_vertex(count, x1, y0, 0, 0, 0);
  rp_vertex(count, x0, y1, 0, 0, 0);
  rp_vertex(count, x1, y0, 0, 0, 0);
  rp_vertex(count, x1, y1, 0, 0, 0);
  rp_vertex(count, x0, y1, 0, 0, 0);
  return 1;
}

// The answer rests on the shared fit and camera vertices, so the primitives must be the ones these
// were computed from.
int rp_is_car(const FgPrimList* prims, uint32_t index) { return fg_moves_alone(prims, &s_fg_fit, s_fg_verts, index); }

// Builds the programs and vertex arrays on the first call; later calls return at once. Returns 0
// if a program fails to build or glUniform4fv is absent, since the view and motion arrays cannot
// be set without it.
int rp_resources(void) {
  if (s_rp_ready != 0) return 1;
  cost_ensure();
  fg_cost_cold(&s_fg_cost, 4);
  s_rp_zprog = build_program_ex(kRpZVs, kRpZFs, 0);
  s_rp_wprog = build_program_ex(kRpWVs, kRpWFs, 0);
  s_rp_rprog = build_program_ex(kRpRVs, kRpRFs, 0);
  if (s_rp_zprog == 0 || s_rp_wprog == 0 || s_rp_rprog == 0 || p_glUniform4fv == nullptr) {
    rp_delete_prog(&s_rp_zprog);
    rp_delete_prog(&s_rp_wprog);
    rp_delete_prog(&s_rp_rprog);
    // Clearing this switch matters because s_rp_ready stays 0, so another call would build all
    // three programs again.
    s_fg_reproject = 0;  // frames are made by replay from here on
    return 0;
  }
  s_rp_z_uSize = p_glGetUniformLocation(s_rp_zprog, "u_size");
  const GLuint w = s_rp_wprog, r = s_rp_rprog;
  s_rp_w_uZ = p_glGetUniformLocation(w, "u_z");
  s_rp_w_uZsize = p_glGetUniformLocation(w, "u_zsize");
  s_rp_w_uZs = p_glGetUniformLocation(w, "u_zs");
  s_rp_w_uGrid = p_glGetUniformLocation(w, "u_grid");
  s_rp_w_uSize = p_glGetUniformLocation(w, "u_size");
  s_rp_w_uOx = p_glGetUniformLocation(w, "u_ox");
  s_rp_w_uView = p_glGetUniformLocation(w, "u_view");
  s_rp_w_uM = p_glGetUniformLocation(w, "u_M");
  s_rp_w_uSrc = p_glGetUniformLocation(w, "u_src");
  s_rp_w_uSrcOrg = p_glGetUniformLocation(w, "u_srcorg");
  s_rp_w_uS = p_glGetUniformLocation(w, "u_S");
  s_rp_w_uDbg = p_glGetUniformLocation(w, "u_dbg");
  s_rp_r_uSrc = p_glGetUniformLocation(r, "u_src");
  s_rp_r_uZ = p_glGetUniformLocation(r, "u_z");
  s_rp_r_uZsize = p_glGetUniformLocation(r, "u_zsize");
  s_rp_r_uOrg = p_glGetUniformLocation(r, "u_org");
  s_rp_r_uSrcOrg = p_glGetUniformLocation(r, "u_srcorg");
  s_rp_r_uS = p_glGetUniformLocation(r, "u_S");
  s_rp_r_uPrev = p_glGetUniformLocation(r, "u_prev");
  s_rp_r_uHasPrev = p_glGetUniformLocation(r, "u_has_prev");
  s_rp_r_uDbg = p_glGetUniformLocation(r, "u_dbg");
  s_rp_dbg = env_int("PSX_RP_DEBUG");
  // Any value that is not empty and does not begin with 0 turns the previous picture off, so class
  // 3 shows the source.
  const char* np = std::getenv("PSX_RP_NOPREV");
  s_rp_noprev = np != nullptr && np[0] != '\0' && np[0] != '0' ? 1 : 0;
  at_tick();
  p_glGenVertexArrays(1, &s_rp_vao);
  at_GenBuffers(1, &s_rp_vbo);
  p_glBindVertexArray(s_rp_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
  // Attribute 0 takes the position, inverse depth and class; attribute 1 takes the view, 16 bytes
  // in. The vertex array remembers the buffer name, so later uploads into the same buffer need no
  // new setup.
  p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(0));
  p_glEnableVertexAttribArray(0);
  p_glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(16));
  p_glEnableVertexAttribArray(1);
  p_glBindVertexArray(0);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);
  // This array stays empty: the warp and the resolve compute their vertices from gl_VertexID, but
  // a core profile still refuses to draw without a bound vertex array.
  p_glGenVertexArrays(1, &s_rp_evao);
  s_rp_ready = 1;
  return 1;
}

// GL objects can be deleted only while a context exists; the CPU arrays are freed in either case.
// Resetting s_rp_ready lets rp_resources build everything again.
void rp_free(void) {
  if (s_gl.ctx != nullptr) {
    rp_free_slot(0);
    rp_free_slot(1);
    rp_free_zbuffer();
    if (s_rp_vbo != 0) {
      at_tick();
      at_DeleteBuffers(1, &s_rp_vbo);
    }
    if (s_rp_vao != 0) p_glDeleteVertexArrays(1, &s_rp_vao);
    if (s_rp_evao != 0) p_glDeleteVertexArrays(1, &s_rp_evao);
    rp_delete_prog(&s_rp_zprog);
    rp_delete_prog(&s_rp_wprog);
    rp_delete_prog(&s_rp_rprog);
  }
  s_rp_vbo = s_rp_vao = s_rp_evao = 0;
  s_rp_ready = 0;
  std::free(s_rp_v);
  s_rp_v = nullptr;
  s_rp_vcap = 0;
  std::free(s_rp_needle);
  s_rp_needle = nullptr;
  s_rp_needle_n = s_rp_needle_cap = 0;
}

// Keeps the newer real frame's picture of the display rows as a source of
// reprojection (the planning step, after the real frame was drawn).
void fg_state::rp_capture_source(int list) {
  const FgList* l = &s_fg_l[list];
  // With two slots, the one not written last is the older, so the newest picture survives as the
  // previous one.
  const int slot = s_rp_ls_new ^ 1;
  // Marked empty before anything can fail: each early return below then leaves a slot that
  // fg_reproject will not accept.
  s_rp_ls_li[slot] = -1;
  // Rows are cut to the 512 of VRAM. A list at y = 400 with 240 rows keeps 112.
  const int top = std::max(l->y, 0), rows = std::min(l->y + l->h, 512) - top;
  // A wide frame keeps its whole wide picture; the rest the display area.
  GLuint wide_fbo = 0;
  if (l->wide != 0 && s_gl.wide_w >= 1)
    for (int i = 0; i < kGlWideSlots; ++i)
      if (s_ws.fbo[i] != 0 && s_ws.base[i] == l->x) wide_fbo = s_ws.fbo[i];
  const int width = wide_fbo != 0 ? s_gl.wide_w : l->w;
  if (width < 1 || rows < 1) return;
  const int S = s_gl.hr_scale;
  // Storage is kept while the scaled size stays the same, so a steady display allocates nothing
  // here. A 320x240 area at scale 4 needs 1280x960.
  if (s_rp_ls_w[slot] != width * S || s_rp_ls_h[slot] != rows * S || s_rp_ls_tex[slot] == 0) {
    rp_free_slot(slot);
    at_tick();
    s_rp_ls_tex[slot] = make_tex(GL_RGBA8, width * S, rows * S, GL_RGBA, GL_UNSIGNED_BYTE);
    if (make_fbo(&s_rp_ls_fbo[slot], s_rp_ls_tex[slot], 0) == 0) {
      rp_free_slot(slot);
      return;
    }
    s_rp_ls_w[slot] = width * S;
    s_rp_ls_h[slot] = rows * S;
    cost_ensure();
    fg_cost_cold(&s_fg_cost, 3);
  }
  // Triangles still waiting in batches belong to this frame and must reach the surface before it
  // is copied.
  GL_FLUSH_BATCHES();
  if (wide_fbo == 0) {
    fg_blit2(s_gl.hr_fbo, s_rp_ls_fbo[slot], l->x * S, top * S, 0, 0, width * S, rows * S);
  } else {
    // The wide surface has its own columns starting at 0 but shares VRAM's rows, hence no l->x in
    // this copy.
    fg_blit2(wide_fbo, s_rp_ls_fbo[slot], 0, top * S, 0, 0, width * S, rows * S);
    // In wide-fast mode the wide surface's centre is not drawn: it comes
    // from the colour surface, which the window does not hold.
    if (s_ws.wide_fast != 0 && rth_ws_local_viewport_width() <= 0 &&
        rth_ws_background_requires_full_composite() == 0 && s_ws.view_enabled == 0) {
      // Leaves the slot empty and s_rp_ls_new unchanged, so this list gets no reprojection.
      if (s_gl.hiw != 0) return;
      // Width of the centre between two equal margins: a wide picture of 426 with margins of 53
      // gives 320.
      const int inner = s_gl.wide_w - 2 * s_gl.wide_off;
      if (inner > 0 && s_gl.wide_off >= 0 && s_gl.wide_off + inner <= s_gl.wide_w)
        fg_blit2(s_gl.hr_fbo, s_rp_ls_fbo[slot], l->x * S, top * S, s_gl.wide_off * S, 0, inner * S, rows * S);
    }
  }
  // The slot is announced only now that its picture is complete.
  s_rp_ls_S[slot] = S;
  s_rp_ls_li[slot] = list;
  s_rp_ls_new = slot;
}

// Writes the frame for one phase into target at (x0, y0), measured in display pixels and scaled by
// S. xo is how far the list's coordinates are shifted inside the picture, as with a wide margin.
// Returns 1 when the frame is made and 0 when it is not; a failure in step 7 can come after the
// real picture has already been copied to target.
int fg_reproject(const FgList* source, const FgList* other, GLuint target, int x0, int y0, int w, double phase,
                 float xo, int h, int S) {
  if (rp_resources() == 0 || w < 1 || h < 1) return 0;
  const int src_index = static_cast<int>(source - s_fg_l);
  const int oth_index = other != nullptr ? static_cast<int>(other - s_fg_l) : -1;
  // 2. The projection of each view from its camera vertices.
  float views[16];
  // Per view, the sums of centre x, centre y and projection scale, then the number of vertices.
  double acc[4][4] = {};
  const uint32_t np = source->prims.count;
  // The shared camera vertices are used only if there are three for each primitive and the fit
  // counted as many triangles as this list holds.
  const bool have_verts = s_fg_verts != nullptr && s_fg_verts_cap >= 3ull * np && s_fg_fit.tri_count == np;
  if (have_verts) {
    for (uint32_t i = 0; i < np; ++i) {
      const FgPrim& p = source->prims.items[i];
      for (int v = 0; v < 3; ++v) {
        const FgCamVert& cv = s_fg_verts[3 * static_cast<size_t>(i) + v];
        const double z = p.pos[v][2], d = p.scale[v];
        // Written as negated comparisons so that a NaN depth or scale is skipped too.
        if (cv.cls != kFgCamera || cv.view < 0 || cv.view >= 4 || !(z >= 1.0) || !(d > 0.0)) continue;
        // Solves sx = cx + X * d / z for the centre. With sx = 200, X = 100, d = 200 and z = 500
        // the centre is 200 - 40 = 160. Averaging over many vertices evens out the rounding of
        // single ones.
        acc[cv.view][0] += p.sx[v] - p.pos[v][0] * d / z;
        acc[cv.view][1] += p.sy[v] - p.pos[v][1] * d / z;
        acc[cv.view][2] += d;
        acc[cv.view][3] += 1.0;
      }
    }
  }
  for (int k = 0; k < 4; ++k) {
    const double n = acc[k][3];
    // A view without camera vertices gets a scale of 1 and a fourth value of 0; that 0 keeps its
    // triangles out of class 1 below.
    views[4 * k] = n > 0 ? static_cast<float>(acc[k][0] / n) : 0.0f;
    views[4 * k + 1] = n > 0 ? static_cast<float>(acc[k][1] / n) : 0.0f;
    views[4 * k + 2] = n > 0 ? static_cast<float>(acc[k][2] / n) : 1.0f;
    views[4 * k + 3] = n > 0 ? 1.0f : 0.0f;
  }
  // 3. Views smaller than this are insets that stay still.
  double largest = 0.0;
  for (uint32_t k = 0; k < std::min<uint32_t>(s_fg_fit.view_count, 4); ++k) {
    const float* a = s_fg_fit.views[k].area;
    largest = std::max(largest, static_cast<double>(a[2] - a[0]) * static_cast<double>(a[3] - a[1]));
  }
  // For a largest view of 320x240 this is 11520 square pixels, so an inset of 100x80 stays still.
  // Without any view it is 0.
  const double threshold = 0.15 * largest;

  // 4. Save the switches this changes.
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  const GLboolean sc = glIsEnabled(GL_SCISSOR_TEST), bl = glIsEnabled(GL_BLEND), st = glIsEnabled(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  // Undoes the changes made so far and counts the failure. It knows nothing of the depth state, so
  // it fits only the steps before the warp.
  auto fail = [&]() {
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    if (sc) glEnable(GL_SCISSOR_TEST);
    if (bl) glEnable(GL_BLEND);
    if (st) glEnable(GL_STENCIL_TEST);
    s_rp_fallback += 1;
    return 0;
  };

  // 5. The source slot must hold this list's picture at this scale and size.
  int slot = -1;
  for (int i = 0; i < 2; ++i)
    if (s_rp_ls_li[i] == src_index && s_rp_ls_tex[i] != 0) slot = i;
  // A change of scale or window since the capture ends here, because the shaders address the
  // picture by exact texel.
  if (slot < 0 || s_rp_ls_S[slot] != S || s_rp_ls_w[slot] != w * S || s_rp_ls_h[slot] != h * S) return fail();
  const int prev = slot ^ 1;
  // The sizes must agree because the resolve reads both pictures at the same texel.
  const bool has_prev = oth_index >= 0 && s_rp_ls_li[prev] == oth_index && s_rp_ls_w[prev] == s_rp_ls_w[slot] &&
                        s_rp_ls_h[prev] == s_rp_ls_h[slot] && s_rp_ls_tex[prev] != 0;

  // 6. The real picture as it is.
  fg_blit2(s_rp_ls_fbo[slot], target, 0, 0, x0 * S, y0 * S, w * S, h * S);
  const auto t_z = std::chrono::steady_clock::now();

  // 7. The depth and class buffer, once per real frame.
  const uint64_t key = static_cast<uint64_t>(w) + 4096ull * s_fg_flips + 1024ull * static_cast<uint64_t>(src_index);
  if (s_rp_zw != 2 * w || s_rp_zh != 2 * h || s_rp_key != key) {
    if (s_rp_zw != 2 * w || s_rp_zh != 2 * h || s_rp_ztex == 0) {
      rp_free_zbuffer();
      at_tick();
      s_rp_ztex = make_tex(GL_RGBA32F, 2 * w, 2 * h, GL_RGBA, GL_FLOAT);
      if (s_rp_ztex == 0 || make_fbo(&s_rp_zfbo, s_rp_ztex, 0) == 0) {
        rp_free_zbuffer();
        return fail();
      }
      s_rp_zw = 2 * w;
      s_rp_zh = 2 * h;
      cost_ensure();
      fg_cost_cold(&s_fg_cost, 3);
    }
    if (!grow(&s_rp_needle, &s_rp_needle_cap, np, 1024)) return fail();
    // A nonzero mark for a primitive turns into class 3 below, unless the primitive moves with the
    // camera.
    fg_hud_match(&source->prims, other != nullptr ? &other->prims : nullptr, s_rp_needle, 24.0f);
    s_rp_needle_n = np;
    uint64_t n = 0;
    const float ox = xo;
    // Records are taken in list order, so a later primitive covers an earlier one in the buffer as
    // it does in the picture.
    for (uint32_t r = 0; r < source->count; ++r) {
      FgEntry e;
      // Copied out because an entry may start at any byte offset, where reading it in place could
      // be misaligned.
      std::memcpy(&e, source->bytes + source->offsets[r], sizeof e);
      const uint8_t* p = source->bytes + source->offsets[r] + sizeof e;
      if (e.op >= 13 && e.op <= 15) {
        // From list coordinates to buffer texels: x = 340 in a list starting at 320, shifted by
        // 53, gives 2 * (20 + 53) = 146.
        const float rx = static_cast<float>(word_i(p, 0) - source->x), ry = static_cast<float>(word_i(p, 1) - source->y);
        if (rp_push_quad(2 * (rx + ox), 2 * ry, 2 * (rx + word_i(p, 2) + ox), 2 * (ry + word_i(p, 3)), &n) == 0)
          return fail();
        continue;
      }
      if (!(e.op == 9 || e.op == 10 || e.op == 11 || e.op == 12 || e.op == 28)) continue;
      const int32_t pi = source->map != nullptr && r < source->map_cap ? source->map[r] : -1;
      // Without a primitive or camera vertices the record paints nothing, and what lies beneath
      // keeps its class.
      if (pi < 0 || !have_verts) continue;
      const FgPrim& pr = source->prims.items[pi];
      const FgCamVert* tv = s_fg_verts + 3 * static_cast<size_t>(pi);
      const bool moving = rp_is_car(&source->prims, static_cast<uint32_t>(pi)) != 0;
      int view = -1;
      bool all = true;
      for (int v = 0; v < 3; ++v) {
        // An object's vertices count as scenery while the object does not move by itself. The
        // depth limit of 1 also protects the division 1/z below.
        const bool q = (tv[v].cls == kFgCamera || (tv[v].cls == kFgObject && !moving)) && pr.pos[v][2] >= 1.0f;
        // One vertex outside the four views, or in another view than the first, rules out class 1,
        // since a triangle can follow only one motion.
        if (!q || tv[v].view < 0 || tv[v].view >= 4 || (view >= 0 && tv[v].view != view)) all = false;
        if (view < 0) view = tv[v].view;
      }
      float cls = 0.0f;
      float iz[3] = {0, 0, 0};
      float vw = 0.0f;
      const bool keyed = pr.vkey[0] != 0 || pr.vkey[1] != 0 || pr.vkey[2] != 0;
      double varea = 0.0;
      if (view >= 0 && view < 4) {
        const float* a = s_fg_fit.views[view].area;
        varea = static_cast<double>(a[2] - a[0]) * static_cast<double>(a[3] - a[1]);
      }
      // Class 1 needs a usable vertex set, a measured projection, a good fit and a view that is
      // not an inset. Only this class carries depth.
      if (all && view >= 0 && views[4 * view + 3] > 0.0f && s_fg_fit.views[view].ok != 0 && varea >= threshold) {
        cls = 1.0f;
        vw = static_cast<float>(view);
        for (int v = 0; v < 3; ++v) iz[v] = 1.0f / pr.pos[v][2];
      } else if (keyed) {
        // A keyed primitive that cannot be warped becomes class 2 in a large or unknown view. In
        // an inset it shows the previous picture if it was matched, and otherwise the real one.
        cls = (view < 0 || view >= 4 || varea >= threshold) ? 2.0f : (s_rp_needle[pi] != 0 ? 3.0f : 0.0f);
      } else {
        cls = s_rp_needle[pi] != 0 ? 3.0f : 0.0f;
      }
      if (!rp_vgrow(5 * (n + 3))) return fail();
      for (int v = 0; v < 3; ++v) rp_vertex(&n, 2 * (pr.sx[v] + ox), 2 * pr.sy[v], iz[v], cls, vw);
    }
    // Masks of both frames: small interface pieces keep the real picture.
    for (const FgList* l : {source, other}) {
      // These masks come after the classes, so they overwrite them. The other frame takes part as
      // well, because its interface pieces may lie elsewhere.
      if (l == nullptr || l->complete == 0) continue;
      // Each frame's records sit at its own margin inside the wide picture.
      const float lx = l == source ? ox : ox + static_cast<float>(l->wide_margin - source->wide_margin);
      for (uint32_t r = 0; r < l->count; ++r) {
        FgEntry e;
        std::memcpy(&e, l->bytes + l->offsets[r], sizeof e);
        const uint8_t* p = l->bytes + l->offsets[r] + sizeof e;
        if (e.op >= 13 && e.op <= 15) {
          const int rw = word_i(p, 2), rh = word_i(p, 3);
          // Larger rectangles are no small interface pieces. In the source list they were already
          // painted as class 0 above.
          if (rw > 160 || rh > 120) continue;
          const float rx = static_cast<float>(word_i(p, 0) - l->x), ry = static_cast<float>(word_i(p, 1) - l->y);
          if (rp_push_quad(2 * (rx + lx), 2 * ry, 2 * (rx + rw + lx), 2 * (ry + rh), &n) == 0) return fail();
          continue;
        }
        if (!(e.op == 9 || e.op == 10 || e.op == 11 || e.op == 12 || e.op == 28)) continue;
        const int32_t pi = l->map != nullptr && r < l->map_cap ? l->map[r] : -1;
        if (pi < 0) continue;
        // A matched primitive of the source keeps the class 3 it got above instead of being reset
        // to 0.
        if (l == source && s_rp_needle[pi] != 0) continue;
        const FgPrim& pr = l->prims.items[pi];
        const float bw = std::max({pr.sx[0], pr.sx[1], pr.sx[2]}) - std::min({pr.sx[0], pr.sx[1], pr.sx[2]});
        const float bh = std::max({pr.sy[0], pr.sy[1], pr.sy[2]}) - std::min({pr.sy[0], pr.sy[1], pr.sy[2]});
        const bool keyed = pr.vkey[0] != 0 || pr.vkey[1] != 0 || pr.vkey[2] != 0;
        const double aw = static_cast<double>(pr.area[2] - pr.area[0]), ah = static_cast<double>(pr.area[3] - pr.area[1]);
        const bool small_area = aw > 0 && ah > 0 && aw * ah < threshold;
        // Two reasons to hold a primitive still: it has no key and fits in 160x120, or its own
        // area is smaller than the inset threshold.
        if (!((!keyed && bw <= 160 && bh <= 120) || small_area)) continue;
        if (!rp_vgrow(5 * (n + 3))) return fail();
        for (int v = 0; v < 3; ++v) rp_vertex(&n, 2 * (pr.sx[v] + lx), 2 * pr.sy[v], 0, 0, 0);
      }
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_rp_zfbo);
    glViewport(0, 0, 2 * w, 2 * h);
    // Zero is class 0, so places no primitive covers show the real picture.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    if (n > 0) {
      p_glUseProgram(s_rp_zprog);
      p_glUniform2f(s_rp_z_uSize, static_cast<float>(2 * w), static_cast<float>(2 * h));
      p_glBindVertexArray(s_rp_vao);
      p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
      at_BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n * 20), s_rp_v, GL_STREAM_DRAW);
      glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(n));
      p_glBindBuffer(GL_ARRAY_BUFFER, 0);
      p_glBindVertexArray(0);
      p_glUseProgram(0);
    }
    // Stored only after the painting, so a failure above cannot pass off an unfinished buffer as
    // current.
    s_rp_key = key;
    s_rp_zn = static_cast<uint32_t>(std::min<uint64_t>(n, 0xFFFFFFFFu));
    // Measures the CPU time of building and issuing; the GPU may do the drawing later.
    s_rp_t_z = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t_z).count();
  }

  // 8. The motion of each view at this phase.
  const auto t_w = std::chrono::steady_clock::now();
  // Four views of three rows of four floats: row r of view k starts at 12k + 4r, with the
  // translation last.
  float Mrows[48] = {};
  for (int k = 0; k < 4; ++k) {
    Mrows[12 * k] = Mrows[12 * k + 5] = Mrows[12 * k + 10] = 1.0f;  // identity rows for missing views
  }
  for (uint32_t k = 0; k < std::min<uint32_t>(s_fg_fit.view_count, 4); ++k) {
    float M[9], T[3];
    // Without a motion the identity rows remain, and points at depth 16 or more stay where they
    // are.
    if (fg_view_affine(&s_fg_fit, static_cast<int>(k), M, T, phase) == 0) continue;
    for (int r = 0; r < 3; ++r) {
      Mrows[12 * k + 4 * r] = M[3 * r];
      Mrows[12 * k + 4 * r + 1] = M[3 * r + 1];
      Mrows[12 * k + 4 * r + 2] = M[3 * r + 2];
      Mrows[12 * k + 4 * r + 3] = T[r];
    }
  }

  // 9. The grid warp over the depth buffer.
  p_glBindFramebuffer(GL_FRAMEBUFFER, target);
  glViewport(x0 * S, y0 * S, w * S, h * S);
  glEnable(GL_SCISSOR_TEST);
  // The scissor, not the viewport, limits glClear; without it the depth clear would reach past
  // this frame's rectangle.
  glScissor(x0 * S, y0 * S, w * S, h * S);
  glDepthMask(GL_TRUE);
  glClearDepth(1.0);
  glClear(GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  // Where moved cells overlap, the nearer one wins, whatever the order of the grid.
  glDepthFunc(GL_LESS);
  p_glUseProgram(s_rp_wprog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_rp_ls_tex[slot]);
  p_glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, s_rp_ztex);
  p_glUniform1i(s_rp_w_uSrc, 0);
  p_glUniform1i(s_rp_w_uZ, 1);
  p_glUniform2f(s_rp_w_uZsize, static_cast<float>(2 * w), static_cast<float>(2 * h));
  p_glUniform1f(s_rp_w_uZs, 2.0f);
  // w cells need w + 1 nodes. The shader takes its cells per row from this, so it must agree with
  // the w * h * 6 vertices drawn below; 320x240 makes 460800.
  p_glUniform2f(s_rp_w_uGrid, static_cast<float>(w + 1), static_cast<float>(h + 1));
  p_glUniform2f(s_rp_w_uSize, static_cast<float>(w), static_cast<float>(h));
  // The shader removes this shift before un-projecting and adds it back afterwards, because the
  // projection centres were measured in list coordinates.
  p_glUniform2f(s_rp_w_uOx, xo, 0.0f);
  p_glUniform4fv(s_rp_w_uView, 4, views);
  p_glUniform4fv(s_rp_w_uM, 12, Mrows);
  p_glUniform2f(s_rp_w_uSrcOrg, 0.0f, 0.0f);
  p_glUniform1f(s_rp_w_uS, static_cast<float>(S));
  p_glUniform1i(s_rp_w_uDbg, s_rp_dbg);
  p_glBindVertexArray(s_rp_evao);
  glDrawArrays(GL_TRIANGLES, 0, w * h * 6);
  glDisable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  // Clears the warp's depths from the rectangle, so that later depth-tested drawing there does not
  // meet them.
  glClear(GL_DEPTH_BUFFER_BIT);

  // 10. Resolve: what must not move with the camera keeps the real picture.
  p_glUseProgram(s_rp_rprog);
  p_glActiveTexture(GL_TEXTURE2);
  // Unit 2 gets a real texture even without a previous picture, so the sampler is never left
  // unbound.
  glBindTexture(GL_TEXTURE_2D, has_prev ? s_rp_ls_tex[prev] : s_rp_ls_tex[slot]);
  p_glUniform1i(s_rp_r_uSrc, 0);
  p_glUniform1i(s_rp_r_uZ, 1);
  p_glUniform1i(s_rp_r_uPrev, 2);
  p_glUniform2f(s_rp_r_uZsize, static_cast<float>(2 * w), static_cast<float>(2 * h));
  p_glUniform2f(s_rp_r_uOrg, static_cast<float>(x0 * S), static_cast<float>(y0 * S));
  p_glUniform2f(s_rp_r_uSrcOrg, 0.0f, 0.0f);
  p_glUniform1f(s_rp_r_uS, static_cast<float>(S));
  p_glUniform1i(s_rp_r_uHasPrev, has_prev && s_rp_noprev == 0 ? 1 : 0);
  p_glUniform1i(s_rp_r_uDbg, s_rp_dbg);
  // One oversized triangle covers the viewport. It still relies on the empty vertex array and on
  // units 0 and 1 bound for the warp.
  glDrawArrays(GL_TRIANGLES, 0, 3);
  s_rp_t_w = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t_w).count();

  // 11. Restore.
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  // Framebuffer 0 is left bound, not the one from before the call, so a caller that goes on
  // drawing must bind its own.
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(vp[0], vp[1], vp[2], vp[3]);
  // Step 9 turned the scissor on, so it needs both branches; blending and stencil have been off
  // since step 4 and only need turning on again.
  if (sc) glEnable(GL_SCISSOR_TEST); else glDisable(GL_SCISSOR_TEST);
  if (bl) glEnable(GL_BLEND);
  if (st) glEnable(GL_STENCIL_TEST);
  s_rp_frames += 1;
  return 1;
}
