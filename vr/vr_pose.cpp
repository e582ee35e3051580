/*
 * Turns a head pose and a reference pose into guest-axis results, computed in doubles and checked
 * before anything is written. Both entry points build matrices with quat_matrix, combine them with
 * transpose and multiply, change axes with flip_axes, and get the translation from relative. They
 * work in opposite directions: vr_pose_to_transform places the head in the reference frame, while
 * vr_pose_to_view carries reference-frame points into the head's frame and adds a projection. On a
 * 0 return the outputs are untouched.
 */
#include "vr/vr_pose.h"

#include <cmath>
#include <initializer_list>

namespace {

using Mat = double[9];

// The rotation of a quaternion whose squared norm lies in [0.5, 1.5],
// normalised first.
bool quat_matrix(const VrQuat* q, double* m) {
  if (q == nullptr) return false;
  if (!std::isfinite(q->x) || !std::isfinite(q->y) || !std::isfinite(q->z) || !std::isfinite(q->w)) return false;
  const double n2 = q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w;
  // Rules out a zero quaternion, so the division by n is sound, and a sum that overflowed to
  // infinity. A quaternion (0, 0, 0, 1.2) has squared norm 1.44, passes, and becomes the identity.
  if (!(n2 >= 0.5 && n2 <= 1.5)) return false;
  const double n = std::sqrt(n2);
  const double x = q->x / n, y = q->y / n, z = q->z / n, w = q->w / n;
  m[0] = 1 - 2 * (y * y + z * z);
  m[1] = 2 * (x * y - z * w);
  m[2] = 2 * (x * z + y * w);
  m[3] = 2 * (x * y + z * w);
  m[4] = 1 - 2 * (x * x + z * z);
  m[5] = 2 * (y * z - x * w);
  m[6] = 2 * (x * z - y * w);
  m[7] = 2 * (y * z + x * w);
  m[8] = 1 - 2 * (x * x + y * y);
  return true;
}

// For a rotation the transpose is the inverse. Here and in multiply, out must not overlap an
// input, since entries are written while others are still to be read.
void transpose(const double* a, double* out) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[3 * r + c] = a[3 * c + r];
  }
}

void multiply(const double* a, const double* b, double* out) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
    }
  }
}

void apply(const double* m, const double* v, double* out) {
  for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}

// S . A . S with S = diag(1, -1, -1): from y up and -z forward to y down and
// z forward.
void flip_axes(const double* a, double* out) {
  static const double s[3] = {1, -1, -1};
  for (int r = 0; r < 3; ++r) {
    // Only entries pairing x with y or z change sign (indices 1, 2, 3 and 6); the result is still
    // a rotation.
    for (int c = 0; c < 3; ++c) out[3 * r + c] = s[r] * a[3 * r + c] * s[c];
  }
}

bool finite_vec(const VrVec3* v) {
  return v != nullptr && std::isfinite(v->x) && std::isfinite(v->y) && std::isfinite(v->z);
}

bool scale_ok(double scale) { return std::isfinite(scale) && scale >= 1.0 && scale <= 65536.0; }

// scale . S . A^T . d, with a the rotation whose transpose is taken.
void relative(const double* a, const VrVec3* to, const VrVec3* from, double scale, double* out) {
  // The transpose brings the world-space difference into the axes of a. With a the identity, a
  // difference of (0, 1, -2) and scale 100, the result is (0, -100, 200).
  double at[9];
  transpose(a, at);
  const double d[3] = {to->x - from->x, to->y - from->y, to->z - from->z};
  double v[3];
  apply(at, d, v);
  out[0] = scale * v[0];
  out[1] = -scale * v[1];
  out[2] = -scale * v[2];
}

// Halves round away from zero. Callers bound the value first, because converting an out-of-range
// double to int32_t is undefined.
int32_t round_fixed(double v) { return int32_t(std::round(v)); }

}  // namespace

extern "C" {

int vr_pose_to_transform(const VrQuat* head_orientation, const VrVec3* head_position, const VrQuat* ref_orientation,
                         const VrVec3* ref_position, double rotation_out[9], VrVec3* translation_out, double scale) {
  double rh[9], rr[9];
  if (rotation_out == nullptr || translation_out == nullptr || !quat_matrix(head_orientation, rh) ||
      !quat_matrix(ref_orientation, rr) || !finite_vec(head_position) || !finite_vec(ref_position) ||
      !scale_ok(scale)) {
    return 0;
  }
  double rrt[9], m[9];
  transpose(rr, rrt);
  // Inverse reference times head: the head's orientation as seen from the reference.
  multiply(rrt, rh, m);
  double t[3];
  relative(rr, head_position, ref_position, scale, t);
  for (double v : t) {
    if (!std::isfinite(v) || std::fabs(v) > 65536.0) return 0;
  }
  flip_axes(m, rotation_out);
  *translation_out = VrVec3{t[0], t[1], t[2]};
  return 1;
}

int vr_pose_to_view(const VrQuat* head_orientation, const VrVec3* head_position, const VrQuat* ref_orientation,
                    const VrVec3* ref_position, const VrFov* fov, int width, double scale, int height,
                    PSXModRenderView* out) {
  double rh[9], rr[9];
  if (out == nullptr || fov == nullptr || !quat_matrix(head_orientation, rh) || !quat_matrix(ref_orientation, rr)) {
    return 0;
  }
  if (width <= 0 || width > 1024 || height <= 0 || height > 512 || !scale_ok(scale)) return 0;
  if (!finite_vec(head_position) || !finite_vec(ref_position)) return 0;
  const double angles[4] = {fov->angle_left, fov->angle_right, fov->angle_up, fov->angle_down};
  for (double a : angles) {
    // The limit lies just short of a quarter turn (about 1.5708), where the tangent grows without
    // bound.
    if (!std::isfinite(a) || std::fabs(a) >= 1.56) return 0;
  }
  const double tl = std::tan(fov->angle_left), tr = std::tan(fov->angle_right);
  const double tu = std::tan(fov->angle_up), td = std::tan(fov->angle_down);
  // Right must exceed left and up must exceed down, which keeps both divisors below positive.
  if (!(tr - tl > 0.05) || !(tu - td > 0.05)) return 0;

  double rht[9], m[9], view_rot[9];
  transpose(rh, rht);
  // Factors and position difference are swapped compared with vr_pose_to_transform, which gives
  // the inverse of its transform.
  multiply(rht, rr, m);
  flip_axes(m, view_rot);
  double t[3];
  relative(rh, ref_position, head_position, scale, t);
  for (double v : t) {
    if (!std::isfinite(v) || std::fabs(v) > 65536.0) return 0;
  }
  const double fx = double(width) / (tr - tl);
  const double fy = double(height) / (tu - td);
  // Offset of the optical axis from the picture's centre, 0 for a symmetric field. With width 320,
  // tl -1 and tr 0.6, fx is 200 and cx is 200 - 160 = 40.
  const double cx = -tl * fx - double(width) / 2.0;
  // Measured from the top edge, hence the upward tangent, because guest y points down.
  const double cy = tu * fy - double(height) / 2.0;
  for (double v : {fx, fy, cx, cy}) {
    // At this limit the 16.16 value is 32767 * 65536 = 2147418112, which still fits int32_t.
    if (!std::isfinite(v) || std::fabs(v) > 32767.0) return 0;
  }
  PSXModRenderView view{};
  view.struct_size = sizeof(PSXModRenderView);
  // 4.12 fixed point: 1.0 becomes 4096. The translation below is rounded to whole guest units.
  for (int k = 0; k < 9; ++k) view.rotation[k] = round_fixed(view_rot[k] * 4096.0);
  for (int k = 0; k < 3; ++k) view.translation[k] = round_fixed(t[k]);
  view.mode = 1;
  view.ref_h = 0;
  view.fx = round_fixed(fx * 65536.0);
  view.fy = round_fixed(fy * 65536.0);
  view.cx = round_fixed(cx * 65536.0);
  view.cy = round_fixed(cy * 65536.0);
  *out = view;
  return 1;
}

}  // extern "C"
