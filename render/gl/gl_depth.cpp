// Precise geometry and depth: the switches of depth rendering, perspective
// colour and seam closing; the depth-buffer discipline (when it is cleared
// and why, how a batch is tested and then writes its true depth); the seam
// expansion of depth-tested triangles; the statistics and the triangle log.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/gl/gl_backend.h"
#include "render/gl/gl_depth.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth.h"

// Flush sites of this file (see GL_SITE).
static constexpr int kGlSiteFile = 13;

namespace {

// Switches and bookkeeping of depth rendering. The switches change only through the setters, while
// the fields from need_clear on describe the triangle stream and can be saved and restored as a
// book.
struct DepthState {
  int depth = 0;
  int cpersp = 0;
  int seam = 0;
  // Derived from the three switches above; recompute_wanted must run after any of them changes.
  int render_wanted = 0;
  // How much farther than the previous triangle's average depth a triangle must lie to force a
  // clear. Zero or less turns that rule off.
  float threshold = 4096.f;
  // Reads the other way round from its name: 0 means a clear is due, 1 means it has been done.
  uint8_t need_clear = 0;
  int need_reason = 0;
  uint8_t used = 0;
  float last_avg = 0.f;
  uint64_t tris = 0, clears = 0, seam_tris = 0;
  // Clears counted by cause, indexed by need_reason. Index 3 is the depth jump found in
  // depth_before_tri.
  uint64_t reasons[5] = {0, 0, 0, 0, 0};
};
DepthState s_depth;

// Settings read once from the environment.
bool s_env_read = false;
// These three defaults stay in force when the matching variable is absent or malformed.
float s_depth_near = 1024.f;
float s_depth_tol = 0.02f;
float s_seam_px = 1.f;

// The triangle log.
bool s_log_read = false;
// Empty means that logging is off for the whole run.
std::string s_log_path;
FILE* s_log = nullptr;

// A decimal real number filling the whole text; false for anything else.
bool parse_real(const char* text, float* out) {
  if (text == nullptr || text[0] == '\0') return false;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // The end pointer must reach the terminator: "0.5" passes, while "0.5x", "nan" and "inf" are
  // refused and leave *out untouched.
  if (end == text || *end != '\0' || !std::isfinite(v)) return false;
  *out = static_cast<float>(v);
  return true;
}

// The flag is set first and stays set, so later changes to the environment have no effect.
// Out-of-range values are limited: a tolerance of 0.9 becomes 0.5 and a negative seam width
// becomes 0.
void read_env(void) {
  if (s_env_read) return;
  s_env_read = true;
  float v = 0;
  if (parse_real(std::getenv("PSX_PGXP_DEPTH_NEAR"), &v)) s_depth_near = v;
  if (parse_real(std::getenv("PSX_PGXP_DEPTH_TOL"), &v)) s_depth_tol = std::clamp(v, 0.f, 0.5f);
  if (parse_real(std::getenv("PSX_PGXP_SEAM_PX"), &v)) s_seam_px = std::max(v, 0.f);
}

void recompute_wanted(void) {
  s_depth.render_wanted = (s_depth.depth != 0 || s_depth.cpersp != 0 || s_depth.seam != 0) ? 1 : 0;
}

// Leaves the program in use as it was. Inside a batch the right program is normally bound already,
// and then both switches are skipped.
void set_zbias(bool textured, float v) {
  const GLuint prog = textured ? s_gl.tex_prog : s_gl.geo_prog;
  const int loc = textured ? s_gl.uTexZbias : s_gl.uGeoZbias;
  if (prog == 0 || loc < 0) return;
  GLint prev = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
  if (static_cast<GLuint>(prev) != prog) p_glUseProgram(prog);
  p_glUniform1f(loc, v);
  if (static_cast<GLuint>(prev) != prog) p_glUseProgram(static_cast<GLuint>(prev));
}

// Barycentric weights of point (px, py) in the triangle.
void barycentric(const double* xs, const double* ys, double px, double py, double* w) {
  // d is twice the signed area, so a flat triangle would divide by zero; seam_expand rejects those
  // before calling. A point outside the triangle gets at least one negative weight, and the three
  // still add up to 1.
  const double d = (ys[1] - ys[2]) * (xs[0] - xs[2]) + (xs[2] - xs[1]) * (ys[0] - ys[2]);
  w[0] = ((ys[1] - ys[2]) * (px - xs[2]) + (xs[2] - xs[1]) * (py - ys[2])) / d;
  w[1] = ((ys[2] - ys[0]) * (px - xs[2]) + (xs[0] - xs[2]) * (py - ys[2])) / d;
  w[2] = 1.0 - w[0] - w[1];
}

}  // namespace

// Leaves out the switches and the threshold, so restoring a book does not undo a setting changed
// in between.
GlDepthBook gl_depth_book_save(void) {
  GlDepthBook b{};
  b.need_clear = s_depth.need_clear;
  b.need_reason = s_depth.need_reason;
  b.used = s_depth.used;
  b.last_avg = s_depth.last_avg;
  b.tris = s_depth.tris;
  b.clears = s_depth.clears;
  b.seam_tris = s_depth.seam_tris;
  for (int i = 0; i < 5; ++i) b.reasons[i] = s_depth.reasons[i];
  return b;
}

void gl_depth_book_restore(const GlDepthBook& b) {
  s_depth.need_clear = b.need_clear;
  s_depth.need_reason = b.need_reason;
  s_depth.used = b.used;
  s_depth.last_avg = b.last_avg;
  s_depth.tris = b.tris;
  s_depth.clears = b.clears;
  s_depth.seam_tris = b.seam_tris;
  for (int i = 0; i < 5; ++i) s_depth.reasons[i] = b.reasons[i];
}

// Makes the next depth triangle clear again. Unlike gl_depth_invalidate, it keeps the last
// recorded reason and works even before the first use.
void gl_depth_forget_clear(void) { s_depth.need_clear = 0; }

int gl_depth_on(void) { return s_depth.depth; }
int gl_depth_cpersp(void) { return s_depth.cpersp; }
int gl_depth_seam(void) { return s_depth.seam; }
float gl_depth_near(void) {
  read_env();
  return s_depth_near;
}

// The nearest corner decides: depths of 900, 2000 and 3000 fail against the default limit of 1024,
// though their average is well above it. A semi of 0 or more rules depth out whatever the other
// inputs are.
int gl_depth_wanted(int semi) {
  if (semi >= 0 || s_depth.depth == 0 || s_gl.pc_valid == 0 || s_gl.pz_valid == 0) return 0;
  float mn = INFINITY;
  for (int i = 0; i < 3; ++i)
    if (!std::isnan(s_gl.pz[i])) mn = std::min(mn, s_gl.pz[i]);
  return mn >= gl_depth_near() ? 1 : 0;
}

// Only notes that a clear is due; depth_before_tri performs it and counts the reason. If several
// calls come before that, the last reason wins. Before the first clear, nonzero reasons are
// ignored.
void gl_depth_invalidate(int reason) {
  if (reason != 0 && s_depth.used == 0) return;
  s_depth.need_clear = 0;
  s_depth.need_reason = reason;
}

// Call it before queueing each depth-tested triangle. With a threshold of 4096 and a previous
// average of 2000, an average of 6096 clears and 6095 does not; a jump towards the viewer never
// triggers this rule.
void depth_before_tri(void) {
  const float avg = (s_gl.pz[0] + s_gl.pz[1] + s_gl.pz[2]) * 0.33333334f;
  bool clear = false;
  if (s_depth.used != 0 && s_depth.threshold > 0.f && avg - s_depth.last_avg >= s_depth.threshold) {
    s_depth.need_reason = 3;
    clear = true;
  } else if (s_depth.need_clear == 0) {
    clear = true;
  }
  // Updated for every triangle, so the comparison is with the one just before and not with the
  // depth at the last clear.
  s_depth.last_avg = avg;
  if (!clear) {
    ++s_depth.tris;
    return;
  }
  s_depth.need_clear = 1;
  // Triangles already queued must be drawn against the old depth values, so both batches go out
  // before the clearing quad is added.
  GL_FLUSH_FLAT();
  GL_FLUSH_TEX();
  // Right and bottom edges are inclusive, hence the + 1, and the quad reaches 1024 further on
  // either side. An area of x 0 to 319 gives -1024 to 1344.
  const float x0 = static_cast<float>(s_gl.area_x1 - 1024), x1 = static_cast<float>(s_gl.area_x2 + 1 + 1024);
  const float y0 = static_cast<float>(s_gl.area_y1), y1 = static_cast<float>(s_gl.area_y2 + 1);
  const float q[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x0, y1}, {x1, y1}};
  float v[36];
  for (int i = 0; i < 6; ++i) {
    v[6 * i] = q[i][0];
    v[6 * i + 1] = q[i][1];
    v[6 * i + 2] = v[6 * i + 3] = v[6 * i + 4] = 0.f;
    v[6 * i + 5] = -1.f;
  }
  flat_batch_append(-1, 0, 2, 8187, v, 6);
  // Flushed on its own so the clear is finished before the triangle that asked for it is drawn.
  GL_FLUSH_FLAT();
  ++s_depth.clears;
  ++s_depth.reasons[std::clamp(s_depth.need_reason, 0, 4)];
  if (FILE* f = pgxp_tri_log()) std::fputs("C\n", f);
  s_depth.used = 1;
  ++s_depth.tris;
}

// Sets up state for one batch and must be paired with depth_restore_ex using the same flag. Flag 0
// changes nothing, and flag 2 writes depth alone, over every pixel covered.
void depth_apply_ex(int flag, int textured) {
  if (flag == 0) return;
  glEnable(GL_DEPTH_TEST);
  if (flag == 2) {
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_ALWAYS);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    return;
  }
  read_env();
  // Depth writes stay off during this biased pass, so shifted values never reach the buffer;
  // depth_restore_ex writes the true ones afterwards.
  glDepthMask(GL_FALSE);
  glDepthFunc(GL_LEQUAL);
  set_zbias(textured != 0, s_depth_tol);
}

void depth_restore_ex(int flag, int textured, int first, int count) {
  if (flag == 0) return;
  if (flag == 1) {
    // Second pass of a tested batch: with the bias back at 0, the same vertices are drawn again to
    // write depth only. The batch's program and vertex array must still be bound.
    set_zbias(textured != 0, 0.f);
    const GLboolean stencil = glIsEnabled(GL_STENCIL_TEST), blend = glIsEnabled(GL_BLEND);
    // With the test off, the stencil buffer is neither read nor written, so the repeated draw
    // cannot alter it.
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDepthMask(GL_TRUE);
    if (textured != 0) p_glUniform1i(s_gl.uTexSemipass, 0);
    glDrawArrays(GL_TRIANGLES, first, count);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (stencil) glEnable(GL_STENCIL_TEST);
    if (blend) glEnable(GL_BLEND);
  }
  glDepthMask(GL_TRUE);
  glDisable(GL_DEPTH_TEST);
  if (flag == 2) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Mode 1 divides the width by the output scale: 1 pixel at scale 4 gives 0.25. Mode 2 is 0.5 at
// any scale. A result of 0 makes seam_expand do nothing.
float gl_seam_width(void) {
  read_env();
  if (s_depth.seam == 0 || s_gl.out_scale < 2) return 0.f;
  return s_depth.seam == 1 ? s_seam_px / static_cast<float>(s_gl.out_scale) : 0.5f;
}

int seam_expand(float xs[3], float ys[3], float weights[9], float width) {
  // Written as a negated comparison so that NaN is refused too. Whenever 0 is returned, the
  // corners and weights are untouched.
  if (!(width > 0.f)) return 0;
  const double x[3] = {xs[0], xs[1], xs[2]}, y[3] = {ys[0], ys[1], ys[2]};
  const double area2 = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  if (!(std::fabs(area2) >= 0.0001)) return 0;
  double nx[3], ny[3];  // outward normal of edge i (from vertex i to i + 1)
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const double ex = x[j] - x[i], ey = y[j] - y[i];
    const double len = std::sqrt(ex * ex + ey * ey);
    if (!(len >= 0.00001)) return 0;
    // Counter-clockwise (positive area): the outward normal is (ey, -ex).
    const double s = area2 > 0 ? 1.0 : -1.0;
    nx[i] = s * ey / len;
    ny[i] = -s * ex / len;
  }
  float nxs[3], nys[3];
  for (int i = 0; i < 3; ++i) {
    const int prev = (i + 2) % 3;
    const double ax = nx[prev], ay = ny[prev], bx = nx[i], by = ny[i];
    const double dot = ax * bx + ay * by;
    double dx = 0, dy = 0;
    // Moves the corner so that both of its edges shift outwards by exactly width. At a right
    // angle, normals (1, 0) and (0, 1) give (1, 1), about 1.41 widths. The move grows as the
    // corner sharpens, reaching about 2.83 widths at the 0.25 limit; sharper corners are held to
    // 2.
    if (1.0 + dot >= 0.25) {
      dx = (ax + bx) / (1.0 + dot);
      dy = (ay + by) / (1.0 + dot);
    } else {
      const double l = std::sqrt((ax + bx) * (ax + bx) + (ay + by) * (ay + by));
      // Nearly opposite normals cancel and leave no direction to move in, so such a corner stays
      // where it is.
      if (l > 0.000001) {
        dx = (ax + bx) * 2.0 / l;
        dy = (ay + by) * 2.0 / l;
      }
    }
    nxs[i] = static_cast<float>(x[i] + width * dx);
    nys[i] = static_cast<float>(y[i] + width * dy);
  }
  for (int i = 0; i < 3; ++i) {
    double w[3];
    // x and y still hold the original corners, so row i of weights expresses moved corner i in
    // terms of the old triangle.
    barycentric(x, y, nxs[i], nys[i], w);
    for (int k = 0; k < 3; ++k) weights[3 * i + k] = static_cast<float>(w[k]);
    xs[i] = nxs[i];
    ys[i] = nys[i];
  }
  ++s_depth.seam_tris;
  return 1;
}

// Recomputes attributes at the moved corners from a copy, since the array is overwritten in place;
// stride counts floats and components past the eighth are left alone. With inv the result is
// perspective-correct: weights 0.5, 0.5, 0 with inv 1 and 0.25 turn values 0 and 100 into 20,
// where plain weighting gives 50.
void seam_attr(const float weights[9], float* attrs, int stride, int components, const float* inv) {
  float orig[3][8];
  const int n = std::min(components, 8);
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < n; ++c) orig[i][c] = attrs[i * stride + c];
  for (int i = 0; i < 3; ++i) {
    const float* w = weights + 3 * i;
    double den = 0;
    if (inv != nullptr) den = w[0] * inv[0] + w[1] * inv[1] + w[2] * inv[2];
    for (int c = 0; c < n; ++c) {
      double v;
      // Negative weights can push the divisor to zero or below; plain weighting then takes over.
      if (inv != nullptr && den > 1e-12)
        v = (w[0] * inv[0] * orig[0][c] + w[1] * inv[1] * orig[1][c] + w[2] * inv[2] * orig[2][c]) / den;
      else
        v = w[0] * orig[0][c] + w[1] * orig[1][c] + w[2] * orig[2][c];
      attrs[i * stride + c] = static_cast<float>(v);
    }
  }
}

// Interpolates 1/z, which is linear on screen, and inverts the sum: depths 100 and 300 at equal
// weights give 150, not 200. Moved corners extrapolate, so a sum that is too small or negative
// returns unchanged.
float seam_depth(const float weights[3], const float z[3], float unchanged) {
  double s = 0;
  for (int k = 0; k < 3; ++k) s += weights[k] / z[k];
  if (!(s > 1e-9)) return unchanged;
  return std::clamp(static_cast<float>(1.0 / s), 1.f, 65535.f);
}

// Logging is live only while a file named after the log plus ".on" exists. It is checked on every
// call, so the log can be switched while running, and removing that file closes it. Callers must
// not close the handle or keep it.
FILE* pgxp_tri_log(void) {
  if (!s_log_read) {
    s_log_read = true;
    const char* p = std::getenv("PSX_PGXP_TRI_LOG");
    if (p != nullptr && p[0] != '\0') s_log_path = p;
  }
  if (s_log_path.empty()) return nullptr;
  struct stat st;
  const std::string gate = s_log_path + ".on";
  if (stat(gate.c_str(), &st) != 0) {
    if (s_log != nullptr) {
      std::fclose(s_log);
      s_log = nullptr;
    }
    return nullptr;
  }
  // A failed open leaves null, and the next call tries again.
  if (s_log == nullptr) s_log = std::fopen(s_log_path.c_str(), "a");
  return s_log;
}

void pgxp_tri_log_tri(char kind, int depth_flag, int semi, const float* vertices, int stride) {
  FILE* f = pgxp_tri_log();
  if (f == nullptr) return;
  std::fprintf(f, "%c %d %d %d", kind, depth_flag, semi, s_gl.pz_valid);
  for (int i = 0; i < 3; ++i) {
    const float z = s_gl.pz_valid != 0 ? s_gl.pz[i] : 0.f;
    std::fprintf(f, " %.3f %.3f %.1f", vertices[i * stride], vertices[i * stride + 1], z);
  }
  std::fprintf(f, " area %d %d %d %d\n", s_gl.area_x1, s_gl.area_y1, s_gl.area_x2, s_gl.area_y2);
  // Flushed per triangle so the last lines are on disk if the process dies while drawing.
  std::fflush(f);
}

// Clearing both read flags makes the environment be consulted afresh on next use.
void gl_depth_reset_for_tests(void) {
  if (s_log != nullptr) std::fclose(s_log);
  s_log = nullptr;
  s_log_read = false;
  s_log_path.clear();
  s_env_read = false;
  s_depth_near = 1024.f;
  s_depth_tol = 0.02f;
  s_seam_px = 1.f;
  s_depth = DepthState{};
}

extern "C" {

// Returns whether any of the three features is on, not the depth switch itself: turning depth off
// still yields 1 while seam closing is on. Depths already held are invalidated, so none is used
// until new ones are set.
int gl_renderer_set_pgxp_depth(int on) {
  gl_rth_acquire("set_pgxp_depth");
  s_depth.depth = on != 0 ? 1 : 0;
  s_depth.need_clear = 0;
  s_depth.need_reason = 0;
  s_gl.pz_valid = 0;
  recompute_wanted();
  return s_depth.render_wanted;
}

int gl_renderer_get_pgxp_depth(void) { return s_depth.depth; }

void gl_renderer_set_pgxp_color_perspective(int on) {
  gl_rth_acquire("set_pgxp_color_perspective");
  s_depth.cpersp = on != 0 ? 1 : 0;
  // A copy kept in s_gl for code that reads the shared state; the two must change together.
  s_gl.pgxp_color_persp = s_depth.cpersp;
  recompute_wanted();
}

int gl_renderer_get_pgxp_color_perspective(void) { return s_depth.cpersp; }

void gl_renderer_set_pgxp_seam(int mode) {
  gl_rth_acquire("set_pgxp_seam");
  // Modes outside 0 to 2 are limited, so 5 becomes 2 and -1 becomes 0.
  s_depth.seam = std::clamp(mode, 0, 2);
  recompute_wanted();
}

int gl_renderer_get_pgxp_seam(void) { return s_depth.seam; }

void gl_renderer_set_pgxp_depth_threshold(float threshold) {
  gl_rth_acquire("set_pgxp_depth_threshold");
  s_depth.threshold = threshold;
}

void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) {
  gl_rth_acquire("pgxp_depth_clear_reasons");
  if (out == nullptr) return;
  for (int i = 0; i < 5; ++i) out[i] = s_depth.reasons[i];
}

// Any pointer may be null to skip that figure. The totals keep growing across frames, but
// gl_depth_book_restore can set them back.
void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris) {
  gl_rth_acquire("pgxp_render_stats");
  if (depth_tris != nullptr) *depth_tris = s_depth.tris;
  if (depth_clears != nullptr) *depth_clears = s_depth.clears;
  if (seam_tris != nullptr) *seam_tris = s_depth.seam_tris;
}

}  // extern "C"

int gl_renderer_pgxp_render_wanted(void) { return s_depth.render_wanted; }
