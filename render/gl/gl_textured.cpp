// Textured drawing: every textured primitive becomes textured vertices in
// the textured batch, carrying page, CLUT, colour mode, texel limits, window
// and sampling word so that the textured program reads texels straight from
// the raw VRAM surface. Also the HD replacement textures and their GL cache,
// the semi-transparency passes of a textured batch and the texture LOD and
// accurate-blending settings.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "enhance/hd_textures.h"
#include "gpu/gpu_raster_rules.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_debug.h"
#include "render/gl/gl_depth.h"
#include "render/gl/gl_hd_textures.h"
#include "render/gl/gl_hiw.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_textured.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_texture_banks.h"

// Flush sites of this file (see GL_SITE).
static constexpr int kGlSiteFile = 12;

namespace {

constexpr uint64_t kHdBudget = 536870912ull;  // 512 MiB for all cached images together

struct HdCacheEntry {
  uint64_t generation;
  uint64_t key;
  uint64_t last_use;
  GLuint tex;  // 0: free entry
  uint64_t bytes;
  int width, height;
};

HdCacheEntry s_hd_gl_cache[kGlHdCacheEntries];
uint64_t s_hd_gl_cache_clock = 0;
uint64_t s_hd_gl_cache_bytes = 0;

GlHdSource s_hd_source = gpu_hd_textures_acquire_gl_draw;
GlHdRelease s_hd_release = gpu_hd_textures_release_image;
GlHdNote s_hd_note_cache = gpu_hd_textures_note_gl_cache;
GlHdApplied s_hd_note_applied = gpu_hd_textures_note_applied;

// The sign of the screen-space gradient of one texture coordinate along the
// axis where it changes alone (0 when it changes along both or neither).
int gradient_sign(const int* xs, const int* ys, const float* t) {
  const int64_t area = static_cast<int64_t>(xs[1] - xs[0]) * (ys[2] - ys[0]) -
                       static_cast<int64_t>(xs[2] - xs[0]) * (ys[1] - ys[0]);
  if (area == 0) return 0;
  const double t10 = static_cast<double>(t[1]) - t[0], t20 = static_cast<double>(t[2]) - t[0];
  const double num_x = t10 * (ys[2] - ys[0]) - t20 * (ys[1] - ys[0]);
  const double num_y = t20 * (xs[1] - xs[0]) - t10 * (xs[2] - xs[0]);
  double num = 0;
  if (num_y == 0)
    num = num_x;
  else if (num_x == 0)
    num = num_y;
  else
    return 0;
  int s = num > 0 ? 1 : (num < 0 ? -1 : 0);
  return area < 0 ? -s : s;
}

// The 256-range rule of texel limits (a span across 0, as a flipped
// rectangle at u 0 has, crosses a boundary too).
void limit_range(int* mn, int* mx) {
  if (static_cast<unsigned>(*mx ^ *mn) > 255u) {
    *mn = 0;
    *mx = 255;
  } else {
    *mn &= 255;
    *mx &= 255;
  }
}

// Limits of one axis of an affine or perspective triangle without given
// limits; may raise the three coordinates by one (mirrored sampling).
void tri_axis_limits(const int* xs, const int* ys, float* t, int persp, int* out_min, int* out_max) {
  int mn = static_cast<int>(std::floor(std::min({t[0], t[1], t[2]})));
  int mx = static_cast<int>(std::floor(std::max({t[0], t[1], t[2]})));
  if (persp == 0) {
    const int sign = gradient_sign(xs, ys, t);
    if (sign > 0 && mn < mx) {
      --mx;
    } else if (sign < 0 && mn < mx) {
      ++mn;
      for (int i = 0; i < 3; ++i) t[i] += 1.f;
    }
  }
  limit_range(&mn, &mx);
  *out_min = mn;
  *out_max = mx;
}

// Flushes everything that may still reference a cached HD texture.
void hd_flush_users(void) {
  GL_FLUSH_BATCHES();
  hiw_flush_queue();
}

void hd_evict(int i) {
  hd_flush_users();
  if (s_gl.raster_ok != 0 && s_hd_gl_cache[i].tex != 0) {
    at_tick();
    at_DeleteTextures(1, &s_hd_gl_cache[i].tex);
  }
  if (s_hd_note_cache != nullptr) s_hd_note_cache(1);
  s_hd_gl_cache_bytes -= s_hd_gl_cache[i].bytes;
  s_hd_gl_cache[i] = HdCacheEntry{};
}

int hd_lru(void) {
  int best = -1;
  for (int i = 0; i < kGlHdCacheEntries; ++i) {
    if (s_hd_gl_cache[i].tex == 0) continue;
    if (best < 0 || s_hd_gl_cache[i].last_use < s_hd_gl_cache[best].last_use) best = i;
  }
  return best;
}

int hd_free_slot(void) {
  for (int i = 0; i < kGlHdCacheEntries; ++i)
    if (s_hd_gl_cache[i].tex == 0) return i;
  return -1;
}

// The GL texture of an offered replacement: a cache hit, or a new upload
// within the budget; 0 when the image is refused.
GLuint hd_texture_for(const GpuHdTextureImage& img) {
  for (int i = 0; i < kGlHdCacheEntries; ++i) {
    HdCacheEntry& e = s_hd_gl_cache[i];
    if (e.tex != 0 && e.key == img.key && e.generation == img.generation) {
      e.last_use = ++s_hd_gl_cache_clock;
      return e.tex;
    }
  }
  if (img.pixels == nullptr || img.width == 0 || img.height == 0 || img.texel_width <= 0 || img.texel_height <= 0)
    return 0;
  if (static_cast<uint64_t>(img.stride) != static_cast<uint64_t>(img.width) * 4) return 0;
  const uint64_t max_dim = s_gl.gl_max_dim > 0 ? static_cast<uint64_t>(s_gl.gl_max_dim) : 0;
  if (img.width > max_dim || img.height > max_dim) return 0;
  const uint64_t bytes = static_cast<uint64_t>(img.height) * img.stride;
  if (bytes > kHdBudget) return 0;
  int slot = hd_free_slot();
  while (slot < 0 || s_hd_gl_cache_bytes + bytes > kHdBudget) {
    const int victim = hd_lru();
    if (victim < 0) break;
    hd_evict(victim);
    if (slot < 0) slot = victim;
  }
  if (slot < 0) return 0;
  gl_drain_errors();
  at_tick();
  GLuint t = gen_nearest_tex();
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  at_TexImage2D(GL_RGBA8, static_cast<int>(img.width), static_cast<int>(img.height), GL_RGBA, GL_UNSIGNED_BYTE,
                img.pixels);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (glGetError() != GL_NO_ERROR) {
    at_tick();
    at_DeleteTextures(1, &t);
    return 0;
  }
  HdCacheEntry& e = s_hd_gl_cache[slot];
  e.generation = img.generation;
  e.key = img.key;
  e.tex = t;
  e.bytes = bytes;
  e.width = static_cast<int>(img.width);
  e.height = static_cast<int>(img.height);
  e.last_use = ++s_hd_gl_cache_clock;
  s_hd_gl_cache_bytes += bytes;
  if (s_hd_note_cache != nullptr) s_hd_note_cache(0);
  return t;
}

// A finite value that fits a vertex coordinate comfortably.
bool sane(float v, float limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

void put_vertex(float* v, float x, float y, float u, float t, const float* rgb, int tpx, int tpy, int clut_x,
                int clut_y, int depth, int raw, const int* lim, int semi, float q, int twin, const float* hd_src,
                int hd_mode, int filter) {
  v[0] = x;
  v[1] = y;
  v[2] = u;
  v[3] = t;
  v[4] = rgb[0];
  v[5] = rgb[1];
  v[6] = rgb[2];
  v[7] = 1.f;
  v[8] = static_cast<float>(tpx);
  v[9] = static_cast<float>(tpy);
  v[10] = static_cast<float>(clut_x);
  v[11] = static_cast<float>(clut_y);
  v[12] = static_cast<float>(depth);
  v[13] = static_cast<float>(raw);
  for (int i = 0; i < 4; ++i) v[14 + i] = static_cast<float>(lim[i]);
  v[18] = static_cast<float>(semi < 0 ? 0 : semi + 1);
  v[19] = q;
  v[20] = static_cast<float>(twin);
  for (int i = 0; i < 4; ++i) v[21 + i] = hd_src[i];
  v[25] = static_cast<float>(hd_mode);
  v[26] = static_cast<float>(filter);
}

void set_semi_uniforms(int semipass, int semimode) {
  p_glUniform1i(s_gl.uTexSemipass, semipass);
  p_glUniform1i(s_gl.uTexSemimode, semimode);
}

// Stencil per the mask rules of a textured pass.
void mask_stencil(int mask_set, int mask_check) {
  glEnable(GL_STENCIL_TEST);
  glStencilMask(1);
  if (mask_check != 0) {
    glStencilFunc(GL_EQUAL, 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, mask_set != 0 ? GL_INVERT : GL_KEEP);
  } else {
    glStencilFunc(GL_ALWAYS, mask_set != 0 ? 1 : 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  }
}

// Sets a uniform of the textured program and gives the current program back.
void tex_uniform1i(int* location, const char* name, int value) {
  if (s_gl.tex_prog == 0) return;
  if (*location < 0) *location = p_glGetUniformLocation(s_gl.tex_prog, name);
  if (*location < 0) return;
  GLint prev = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
  p_glUseProgram(s_gl.tex_prog);
  p_glUniform1i(*location, value);
  p_glUseProgram(static_cast<GLuint>(prev));
}

// Grows a depth-tested textured triangle to close seams: positions, texture
// coordinates, colours, weights q and depths at the moved vertices.
void seam_grow(float* v, float z[3]) {
  constexpr int kS = kGlTexVertexFloats;
  float xs[3], ys[3], w[9];
  for (int i = 0; i < 3; ++i) {
    xs[i] = v[i * kS];
    ys[i] = v[i * kS + 1];
  }
  if (seam_expand(xs, ys, w, gl_seam_width()) == 0) return;
  for (int i = 0; i < 3; ++i) {
    v[i * kS] = xs[i];
    v[i * kS + 1] = ys[i];
  }
  const bool persp = s_gl.pq_valid != 0;
  const float q[3] = {v[19], v[kS + 19], v[2 * kS + 19]};
  const float inv_z[3] = {1.f / z[0], 1.f / z[1], 1.f / z[2]};
  seam_attr(w, v + 2, kS, 2, persp ? q : nullptr);
  seam_attr(w, v + 4, kS, 3, gl_depth_cpersp() != 0 ? (persp ? q : inv_z) : nullptr);
  if (persp) {
    for (int i = 0; i < 3; ++i) {
      const float nq = w[3 * i] * q[0] + w[3 * i + 1] * q[1] + w[3 * i + 2] * q[2];
      if (nq > 1e-9f) v[i * kS + 19] = nq;
    }
  }
  const float z0[3] = {z[0], z[1], z[2]};
  for (int i = 0; i < 3; ++i) z[i] = seam_depth(w + 3 * i, z0, z0[i]);
}

}  // namespace

void gl_textured_set_hd_service(GlHdSource source, GlHdRelease release, GlHdNote note, GlHdApplied applied) {
  s_hd_source = source;
  s_hd_release = release;
  s_hd_note_cache = note;
  s_hd_note_applied = applied;
}

void gl_textured_reset_hd_service(void) {
  gl_textured_set_hd_service(gpu_hd_textures_acquire_gl_draw, gpu_hd_textures_release_image,
                             gpu_hd_textures_note_gl_cache, gpu_hd_textures_note_applied);
}

uint64_t gl_hd_cache_bytes(void) { return s_hd_gl_cache_bytes; }

int gl_hd_cache_count(void) {
  int n = 0;
  for (const HdCacheEntry& e : s_hd_gl_cache) n += e.tex != 0;
  return n;
}

void gl_console_planes(const int xs[3], const int ys[3], const int us[3], const int vs[3], const float colours[9],
                       float fu[3], float fv[3], float out_colours[9]) {
  const double kSample = gl_sample_offset_vram();
  constexpr double kUnit = 1.0 / (1 << kGpuPlaneFrac);
  auto at_vertices = [&](int a0, int a1, int a2, double scale, float* out, int stride) {
    const GpuPlane p = gpu_tri_plane(xs, ys, a0, a1, a2);
    for (int i = 0; i < 3; ++i)
      out[i * stride] = static_cast<float>(gpu_plane_value(p, xs[0], ys[0], xs[i] - kSample, ys[i] - kSample) * kUnit * scale);
  };
  at_vertices(us[0], us[1], us[2], 1.0, fu, 1);
  at_vertices(vs[0], vs[1], vs[2], 1.0, fv, 1);
  int c8[9];
  for (int i = 0; i < 9; ++i) c8[i] = static_cast<int>(std::lround(colours[i] * 255.f));
  for (int k = 0; k < 3; ++k) at_vertices(c8[k], c8[3 + k], c8[6 + k], 1.0 / 255.0, out_colours + k, 3);
}

void gl_tex_triangle_limits(const int xs[3], const int ys[3], float us[3], float vs[3], int persp, int out[4]) {
  tri_axis_limits(xs, ys, us, persp, &out[0], &out[2]);
  tri_axis_limits(xs, ys, vs, persp, &out[1], &out[3]);
}

void gpu_textured_triangle(const int xs_in[3], const int ys_in[3], const int us[3], const int vs[3],
                           const float colours[9], int tpage, int clut_x, int clut_y, int raw, int semi,
                           const int* limits) {
  const int xs[3] = {xs_in[0], xs_in[1], xs_in[2]}, ys[3] = {ys_in[0], ys_in[1], ys_in[2]};
  // Precise positions, projected coordinates and weights come from guest
  // arithmetic: a non-finite or far out-of-range value drops the triangle
  // before any conversion to an integer.
  float px[3], py[3], fu[3], fv[3];
  for (int i = 0; i < 3; ++i) {
    px[i] = s_gl.pc_valid != 0 ? s_gl.pc_x[i] : static_cast<float>(xs[i]);
    py[i] = s_gl.pc_valid != 0 ? s_gl.pc_y[i] : static_cast<float>(ys[i]);
    fu[i] = s_gl.projected_uv_valid != 0 ? s_gl.proj_u[i] : static_cast<float>(us[i]);
    fv[i] = s_gl.projected_uv_valid != 0 ? s_gl.proj_v[i] : static_cast<float>(vs[i]);
    if (!sane(px[i], 1048576.f) || !sane(py[i], 1048576.f) || !sane(fu[i], 1048576.f) ||
        !sane(fv[i], 1048576.f))
      return;
    if (s_gl.pq_valid != 0 && !sane(s_gl.pq[i], 1e30f)) return;
    if (s_gl.pz_valid != 0 && !sane(s_gl.pz[i], 1e30f)) return;
  }
  // 1. Plain or 3D.
  const bool plain = (limits != nullptr && s_gl.projected_uv_valid == 0)
                         ? true
                         : (s_gl.pq_valid == 0 && s_gl.pc_valid == 0);
  // 2. Sampling word.
  const bool bank = s_gl.selected_bank_tex != 0;
  int filter = 0;
  if (!bank) {
    filter = s_gl.tex_filter;
    if (filter == 2 && plain) filter = 0;
    if (s_gl.tex_lod != 0 && !plain) filter += 16;
  }
  // 3. Texel limits.
  int lim[4];
  if (limits != nullptr) {
    std::memcpy(lim, limits, sizeof lim);
  } else {
    gl_tex_triangle_limits(xs, ys, fu, fv, s_gl.pq_valid, lim);
  }
  // 4. Count and bring CPU-side changes up.
  ++s_gl.scene_prims_tex;
  flush_cpu_upload();
  // 5. Page, mode and pack of GPU-dirty texels this draw samples.
  const int page_x = (tpage & 15) * 64, page_y = (tpage & 16) * 16;
  int depth = (tpage >> 7) & 3;
  if (depth == 3) depth = 2;
  if (!bank)
    flush_pack_if_sampling(page_x, page_y, depth, clut_x, clut_y);
  else if (s_gl.selected_bank_live_clut != 0)
    flush_pack_if_sampling(-1, page_y, depth, clut_x, clut_y);
  // 6. HD replacement.
  GpuHdTextureImage img{};
  bool leased = false;
  GLuint hd_tex = 0;
  float hd_src[4] = {0, 0, 0, 0};
  int hd_mode = 0;
  const uint32_t twin_word = static_cast<uint32_t>(s_gl.tw_mask_x | s_gl.tw_mask_y << 5 | s_gl.tw_off_x << 10 |
                                                   s_gl.tw_off_y << 15);
  if (s_gl.hd_native_authority != 0 && !bank && s_hd_source != nullptr) {
    if (s_hd_source(static_cast<uint16_t>(tpage), static_cast<uint16_t>(clut_x), static_cast<uint16_t>(clut_y),
                    lim, twin_word, semi >= 0 ? 1 : 0, &img)) {
      leased = true;
      hd_tex = hd_texture_for(img);
      if (hd_tex != 0) {
        hd_src[0] = static_cast<float>(img.x0);
        hd_src[1] = static_cast<float>(img.y0);
        hd_src[2] = static_cast<float>(img.texel_width);
        hd_src[3] = static_cast<float>(img.texel_height);
        hd_mode = img.kind != 0 ? img.kind : 3;
        if (s_hd_note_applied != nullptr) s_hd_note_applied();
      }
    }
  }
  // 7. Dirty marks; the flat batch never shares the surface with this one.
  mark_prim_dirty(xs, ys, 3);
  GL_FLUSH_FLAT();
  // 8. Window, gate, batch key.
  GlTexKey key{};
  key.twin[0] = s_gl.tw_mask_x;
  key.twin[1] = s_gl.tw_mask_y;
  key.twin[2] = s_gl.tw_off_x;
  key.twin[3] = s_gl.tw_off_y;
  key.gate = bd_prim_gate(xs, 3, 1);
  const int batchable =
      gl_texture_bank_batchable(bank ? 1 : 0, s_gl.mask_check, semi < 0 ? 0u : static_cast<uint32_t>(semi));
  const uint64_t cls = gl_batch_classify(semi, s_gl.mask_check, batchable);
  key.semi = static_cast<int>(static_cast<int32_t>(cls & 0xFFFFFFFFu));
  key.flush_after = static_cast<int>(cls >> 32);
  key.mask = s_gl.mask_set;
  key.filter = filter;
  key.bank_tex = s_gl.selected_bank_tex;
  key.bank_live_clut = s_gl.selected_bank_live_clut;
  key.hd_tex = hd_tex;
  // 9. Depth flag: opaque triangles with precise depth at or past the near
  // limit, while depth rendering is on.
  key.depth = 0;
  if (gl_depth_wanted(semi) != 0) {
    key.depth = 1;
    depth_before_tri();
  }
  // 10-11. The three vertices. A triangle (not a rectangle's half, which
  // brings its limits) at integer positions without perspective takes the
  // console's texel and colour planes (gl_console_planes); its texels are
  // then not held to the texel limits unless a filter reads them.
  float v[3 * kGlTexVertexFloats];
  float cs[9];
  std::memcpy(cs, colours, sizeof cs);
  int vertex_filter = filter;
  if (limits == nullptr && s_gl.pc_valid == 0 && s_gl.pq_valid == 0 && s_gl.projected_uv_valid == 0) {
    gl_console_planes(xs, ys, us, vs, colours, fu, fv, cs);
    vertex_filter |= kGlTexConsolePlanes;
    if (filter == 0 && hd_mode == 0) {
      lim[0] = lim[1] = 0;
      lim[2] = lim[3] = 255;
    }
  }
  for (int i = 0; i < 3; ++i) {
    const float q = s_gl.pq_valid != 0 ? s_gl.pq[i] : 0.f;
    put_vertex(v + i * kGlTexVertexFloats, px[i], py[i], fu[i], fv[i], cs + 3 * i, page_x, page_y, clut_x, clut_y,
               depth, raw != 0 ? 1 : 0, lim, semi, q, static_cast<int>(twin_word), hd_src, hd_mode, vertex_filter);
  }
  if (s_gl.pc_valid != 0 && s_gl.pz_valid != 0) {
    float z[3] = {s_gl.pz[0], s_gl.pz[1], s_gl.pz[2]};
    if (key.depth == 1) seam_grow(v, z);
    for (int i = 0; i < 3; ++i)
      if (z[i] > 0.f) v[i * kGlTexVertexFloats + 7] = -(z[i] + 65536.f * static_cast<float>(gl_depth_cpersp()));
  }
  tex_batch_append(key, v);
  // 12. The triangle log.
  pgxp_tri_log_tri('T', key.depth, semi, v, kGlTexVertexFloats);
  // 13. The lease ends with the triangle.
  if (leased && s_hd_release != nullptr) s_hd_release(&img);
}

void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                       int tpage, int semi) {
  if (w <= 0 || h <= 0) return;
  const float c[3] = {static_cast<float>(s_gl.mod_r) / 255.f, static_cast<float>(s_gl.mod_g) / 255.f,
                      static_cast<float>(s_gl.mod_b) / 255.f};
  const float cs[9] = {c[0], c[1], c[2], c[0], c[1], c[2], c[0], c[1], c[2]};
  auto axis = [](int a0, int a1, int* mn, int* mx) {
    if (a1 > a0) {
      *mn = a0;
      *mx = a1 - 1;
    } else if (a1 < a0) {
      *mn = a1 + 1;
      *mx = a0;
    } else {
      *mn = *mx = a0;
    }
    limit_range(mn, mx);
  };
  int lim[4];
  axis(u0, u1, &lim[0], &lim[2]);
  axis(v0, v1, &lim[1], &lim[3]);
  if (u1 < u0) {
    ++u0;
    ++u1;
  }
  if (v1 < v0) {
    ++v0;
    ++v1;
  }
  const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
  const int ua[3] = {u0, u1, u0}, va[3] = {v0, v0, v1};
  gpu_textured_triangle(xa, ya, ua, va, cs, tpage, clut_x, clut_y, s_gl.mod_raw, semi, lim);
  const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
  const int ub[3] = {u1, u0, u1}, vb[3] = {v0, v1, v1};
  gpu_textured_triangle(xb, yb, ub, vb, cs, tpage, clut_x, clut_y, s_gl.mod_raw, semi, lim);
}

void tex_draw_passes_ex(int first, int count, int key, int mask_set, int mask_check, int update_stencil) {
  if (count <= 0) return;
  p_glUniform1i(s_gl.uTexMaskset, mask_set);
  if (key < 0) {
    glDisable(GL_BLEND);
    mask_stencil(mask_set, mask_check);
    set_semi_uniforms(0, 0);
    // Bit 15 of every pixel drawn is the set-mask flag (the texels' STP bits
    // only select blending), which mask_stencil gave the stencil too.
    glDrawArrays(GL_TRIANGLES, first, count);
    return;
  }
  if (key == 4 && mask_check == 0) {
    glEnable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
    if (mask_set != 0) {
      glEnable(GL_STENCIL_TEST);
      glStencilMask(1);
      glStencilFunc(GL_ALWAYS, 1, 1);
      glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    } else {
      glDisable(GL_STENCIL_TEST);
    }
    set_semi_uniforms(0, 4);
    glDrawArrays(GL_TRIANGLES, first, count);
    if (update_stencil != 0 && mask_set == 0) s_gl.stencil_valid = 0;
    return;
  }
  // Opaque texels first, then the semi-transparent ones blended.
  glDisable(GL_BLEND);
  mask_stencil(mask_set, mask_check);
  set_semi_uniforms(1, key);
  glDrawArrays(GL_TRIANGLES, first, count);
  gl_apply_blend_stencil(key & 3, mask_set);
  // The blended pixels' bit 15 is the set-mask flag too.
  mask_stencil(mask_set, mask_check);
  set_semi_uniforms(2, key);
  glDrawArrays(GL_TRIANGLES, first, count);
}

extern "C" void gl_renderer_set_texture_lod(int on, int aniso) {
  gl_rth_acquire("texture_lod");
  aniso = std::clamp(aniso, 1, 16);
  if (s_gl.ctx == nullptr || s_gl.raster_ok == 0) {
    s_gl.tex_lod = on != 0 ? 1 : 0;
    s_gl.tex_aniso = aniso;
    return;
  }
  GL_FLUSH_BATCHES();
  hiw_flush_queue();
  s_gl.tex_lod = on != 0 ? 1 : 0;
  s_gl.tex_aniso = aniso;
  tex_uniform1i(&s_gl.uTexAniso, "u_aniso", aniso);
}

extern "C" int gl_renderer_texture_lod(void) { return s_gl.tex_lod; }
extern "C" int gl_renderer_anisotropy(void) { return s_gl.tex_aniso; }

extern "C" void gl_renderer_set_accurate_blending(int on) {
  gl_rth_acquire("accurate_blending");
  if (s_gl.ctx == nullptr || s_gl.raster_ok == 0) {
    s_gl.accurate_blend = on != 0 ? 1 : 0;
    return;
  }
  GL_FLUSH_BATCHES();
  hiw_flush_queue();
  s_gl.accurate_blend = on != 0 ? 1 : 0;
  tex_uniform1i(&s_gl.uTexAccurate, "u_accurate", s_gl.accurate_blend);
}

extern "C" int gl_renderer_accurate_blending(void) { return s_gl.accurate_blend; }

extern "C" void gl_renderer_clear_hd_texture_cache(void) {
  gl_rth_acquire("clear_hd_texture_cache");
  hd_flush_users();
  for (HdCacheEntry& e : s_hd_gl_cache) {
    if (e.tex != 0 && s_gl.ctx != nullptr && s_gl.raster_ok != 0) {
      at_tick();
      at_DeleteTextures(1, &e.tex);
    }
    e = HdCacheEntry{};
  }
  s_hd_gl_cache_bytes = 0;
}

extern "C" int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, uint32_t* width,
                                             uint32_t* height) {
  for (const HdCacheEntry& e : s_hd_gl_cache) {
    if (e.tex == 0 || e.key != key || e.generation != generation) continue;
    if (width != nullptr) *width = static_cast<uint32_t>(e.width);
    if (height != nullptr) *height = static_cast<uint32_t>(e.height);
    return 1;
  }
  return 0;
}
