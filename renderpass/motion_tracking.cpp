/*
 * Records transforms, vectors, angles and scalars from PSX memory frame by frame and blends them
 * between two frames at a position t. A PSXMotionSet holds two entry buffers that swap roles in
 * psx_motion_begin; psx_motion_track then fills the current one. psx_motion_prepare sorts both and
 * pairs entries by address, type and key, leaving out changes too large to be motion. Pairs are
 * indexes into the sorted buffers, which psx_motion_apply uses to write blends to memory and
 * psx_motion_blend_at to hand out a single one. The order in a frame is therefore begin, track,
 * prepare, then apply or query, while psx_motion_blend_matrix needs no set.
 */
#include "renderpass/motion_tracking.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mods/mod_interface.h"

// One value as read from memory. values holds a 4.12 rotation row by row, a vector or angle triple
// in its first three elements, or a scalar in its first; translation is filled only for the matrix
// and translation types.
struct MotionEntry {
  uint32_t address;
  uint32_t key;
  uint32_t sequence;
  uint8_t type;
  int32_t values[9];
  int32_t translation[3];
};

// Arrays of two are indexed by buffer: current is the one being filled, current ^ 1 the previous
// frame.
struct PSXMotionSet {
  uint32_t capacity;
  MotionEntry* entries[2];
  uint32_t count[2];
  uint32_t frame[2];
  uint32_t valid[2];
  uint32_t sorted[2];
  uint32_t current;
  // Whether the buffer left behind by the last psx_motion_begin held a valid frame.
  uint32_t prev_valid;
  uint32_t (*pairs)[2];  // previous index, current index
  uint32_t pair_count;
  // Frame distance between the paired buffers, 1 to 8, or 0 when pairing was not possible.
  uint32_t gap;
};

namespace {

constexpr double kPi = 3.14159265358979323846;

using Rot = int32_t[9];

// Rounds halves away from zero and saturates, because casting an out-of-range double is undefined.
// The negated test also catches NaN, which becomes INT32_MIN.
int32_t round_i32(double v) {
  const double r = std::round(v);
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return int32_t(r);
}

int32_t lerp_round(int32_t a, int32_t b, double t) { return round_i32(a + (double(b) - double(a)) * t); }

bool entry_less(const MotionEntry& a, const MotionEntry& b) {
  if (a.address != b.address) return a.address < b.address;
  if (a.type != b.type) return a.type < b.type;
  // The highest sequence ends a run of equal slots, and that is the entry sort_buffer keeps.
  return a.sequence < b.sequence;
}

bool same_slot(const MotionEntry& a, const MotionEntry& b) { return a.address == b.address && a.type == b.type; }

// Sorts a buffer once per frame and keeps only the last tracked entry of
// each address and type.
void sort_buffer(PSXMotionSet* s, uint32_t b) {
  if (s->sorted[b]) return;
  MotionEntry* e = s->entries[b];
  std::sort(e, e + s->count[b], entry_less);
  uint32_t out = 0;
  for (uint32_t i = 0; i < s->count[b]; ++i) {
    // Compacts in place, which works because out never passes i. Slots A, A, B with sequences 0,
    // 3, 1 become A with 3 and B with 1, and the count drops to 2.
    if (out > 0 && same_slot(e[out - 1], e[i])) {
      e[out - 1] = e[i];
    } else {
      e[out++] = e[i];
    }
  }
  s->count[b] = out;
  s->sorted[b] = 1;
}

// Accepts rows whose length is within 4% of 4096 (163.84) and whose dot products are within 4% of
// 4096 squared. Scaled or sheared matrices fail, and callers compare those element by element.
bool orthonormal(const int32_t* m) {
  for (int r = 0; r < 3; ++r) {
    const double len = std::sqrt(double(m[3 * r]) * m[3 * r] + double(m[3 * r + 1]) * m[3 * r + 1] +
                                 double(m[3 * r + 2]) * m[3 * r + 2]);
    if (std::fabs(len - 4096.0) > 163.84) return false;
  }
  for (int a = 0; a < 3; ++a) {
    for (int b = a + 1; b < 3; ++b) {
      const double dot = double(m[3 * a]) * m[3 * b] + double(m[3 * a + 1]) * m[3 * b + 1] +
                         double(m[3 * a + 2]) * m[3 * b + 2];
      if (std::fabs(dot) > 671088.64) return false;
    }
  }
  return true;
}

double determinant(const int32_t* m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// Copies both rotations with an improper one's third row negated; returns
// how many were improper.
int proper_pair(const int32_t* p, const int32_t* c, int32_t* pp, int32_t* cc) {
  std::memcpy(pp, p, sizeof(Rot));
  std::memcpy(cc, c, sizeof(Rot));
  int improper = 0;
  for (int32_t* m : {pp, cc}) {
    // A quaternion can't express mirroring, so the third row is flipped to leave a pure rotation.
    // When both were flipped the caller flips the result back; when only one was, no rotation
    // leads from one to the other.
    if (determinant(m) < 0) {
      ++improper;
      for (int k = 6; k < 9; ++k) m[k] = -m[k];
    }
  }
  return improper;
}

// Unit quaternion (w, x, y, z) of a 4.12 rotation by the trace method.
void to_quat(const int32_t* mi, double q[4]) {
  double m[9];
  for (int k = 0; k < 9; ++k) m[k] = mi[k] / 4096.0;
  const double tr = m[0] + m[4] + m[8];
  // The branches pick a large component to divide by, keeping s away from zero. A half turn about
  // x has the diagonal 1, -1, -1: the trace is -1, so the second branch gives s = 4 and q = (0, 1,
  // 0, 0).
  if (tr > 0) {
    const double s = std::sqrt(tr + 1.0) * 2;
    q[0] = 0.25 * s;
    q[1] = (m[7] - m[5]) / s;
    q[2] = (m[2] - m[6]) / s;
    q[3] = (m[3] - m[1]) / s;
  } else if (m[0] > m[4] && m[0] > m[8]) {
    const double s = std::sqrt(1.0 + m[0] - m[4] - m[8]) * 2;
    q[0] = (m[7] - m[5]) / s;
    q[1] = 0.25 * s;
    q[2] = (m[1] + m[3]) / s;
    q[3] = (m[2] + m[6]) / s;
  } else if (m[4] > m[8]) {
    const double s = std::sqrt(1.0 + m[4] - m[0] - m[8]) * 2;
    q[0] = (m[2] - m[6]) / s;
    q[1] = (m[1] + m[3]) / s;
    q[2] = 0.25 * s;
    q[3] = (m[5] + m[7]) / s;
  } else {
    const double s = std::sqrt(1.0 + m[8] - m[0] - m[4]) * 2;
    q[0] = (m[3] - m[1]) / s;
    q[1] = (m[2] + m[6]) / s;
    q[2] = (m[5] + m[7]) / s;
    q[3] = 0.25 * s;
  }
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (n > 0) {
    for (int k = 0; k < 4; ++k) q[k] /= n;
  }
}

// Keeps elements in the int16 range that entry_matrix later casts them to.
int32_t clamp_elem(double v) {
  const int32_t r = round_i32(v);
  return r < -32768 ? -32768 : (r > 32767 ? 32767 : r);
}

void from_quat(const double q[4], int32_t* out) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                       2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                       2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
  for (int k = 0; k < 9; ++k) out[k] = clamp_elem(m[k] * 4096.0);
}

// The rotation between two proper rotations, in radians.
double rotation_angle(const int32_t* p, const int32_t* c) {
  double a[4], b[4];
  to_quat(p, a);
  to_quat(c, b);
  // q and -q are the same rotation, so the sign of the dot product is dropped. The min keeps
  // rounding errors from pushing acos outside its domain.
  const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  return 2.0 * std::acos(std::min(std::fabs(d), 1.0));
}

bool rotation_plausible(const int32_t* p, const int32_t* c, double limit) {
  if (orthonormal(p) && orthonormal(c)) {
    int32_t pp[9], cc[9];
    const int improper = proper_pair(p, c, pp, cc);
    // Opposite handedness counts as a full 2 pi, well above the default limit of pi.
    const double angle = improper == 1 ? 2.0 * kPi : rotation_angle(pp, cc);
    return angle <= limit;
  }
  // Without a usable angle, each element may change by at most 4096, which is 1.0 in 4.12; limit
  // plays no part.
  for (int k = 0; k < 9; ++k) {
    if (std::llabs(int64_t(p[k]) - c[k]) > 4096) return false;
  }
  return true;
}

// Blends two rotations; false (out = current) when they must not blend.
bool blend_rotation(const int32_t* p, const int32_t* c, double t, double limit, int32_t* out) {
  const double a_limit = limit > 0 ? limit : kPi;
  if (orthonormal(p) && orthonormal(c)) {
    int32_t pp[9], cc[9];
    const int improper = proper_pair(p, c, pp, cc);
    if (improper != 1) {
      double qa[4], qb[4];
      to_quat(pp, qa);
      to_quat(cc, qb);
      double d = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
      // theta is half the rotation angle, hence the doubling in the limit test.
      const double theta = std::acos(std::min(std::fabs(d), 1.0));
      if (2.0 * theta <= a_limit) {
        // Negating one quaternion keeps its rotation but makes the blend take the shorter arc.
        if (d < 0) {
          for (double& v : qb) v = -v;
        }
        double wa, wb;
        // sin(theta) is a divisor, so tiny angles use linear weights instead. For a 90 degree turn
        // theta is 45 degrees, and t = 0.5 makes both weights about 0.541, which keeps q at unit
        // length.
        if (theta <= 1e-6) {
          wa = 1.0 - t;
          wb = t;
        } else {
          wa = std::sin((1.0 - t) * theta) / std::sin(theta);
          wb = std::sin(t * theta) / std::sin(theta);
        }
        double q[4];
        for (int k = 0; k < 4; ++k) q[k] = wa * qa[k] + wb * qb[k];
        from_quat(q, out);
        if (improper == 2) {
          for (int k = 6; k < 9; ++k) out[k] = -out[k];
        }
        return true;
      }
    }
  } else {
    bool close = true;
    for (int k = 0; k < 9; ++k) close = close && std::llabs(int64_t(p[k]) - c[k]) <= 4096;
    if (close) {
      for (int k = 0; k < 9; ++k) out[k] = lerp_round(p[k], c[k], t);
      return true;
    }
  }
  // Reached for opposite handedness, too wide an angle or elements too far apart.
  std::memcpy(out, c, sizeof(Rot));
  return false;
}

double distance3(const int32_t* a, const int32_t* b) {
  double s = 0;
  for (int k = 0; k < 3; ++k) {
    const double d = double(a[k]) - double(b[k]);
    s += d * d;
  }
  return std::sqrt(s);
}

// Brings a difference of angles, 4096 to the turn, into -2047..2048: 4000 becomes -96. Adding 4096
// before the second modulo is needed because % keeps the sign of a negative d.
int32_t wrap_angle(int32_t d) {
  int32_t w = ((d % 4096) + 4096) % 4096;
  return w > 2048 ? w - 4096 : w;
}

// Tells motion from a jump. It switches on c.type alone, so both entries must share a type, which
// same_slot ensures in psx_motion_prepare.
bool plausible(const MotionEntry& p, const MotionEntry& c, double dist_limit, bool unlimited, double angle_limit,
               double max_angle) {
  switch (c.type) {
    case PSX_MOTION_MATRIX:
      if (!unlimited && distance3(p.translation, c.translation) > dist_limit) return false;
      return rotation_plausible(p.values, c.values, angle_limit);
    case PSX_MOTION_TRANSLATION:
      return unlimited || distance3(p.translation, c.translation) <= dist_limit;
    case PSX_MOTION_VEC32:
    case PSX_MOTION_VEC16:
      return unlimited || distance3(p.values, c.values) <= dist_limit;
    case PSX_MOTION_ANGLES: {
      // Converts radians to 4096 units per turn: pi / 4 gives 512. Without a limit, 2048 lets
      // every wrapped difference pass.
      const double w = max_angle > 0 ? max_angle * 4096.0 / (2.0 * kPi) : 2048.0;
      for (int k = 0; k < 3; ++k) {
        if (std::abs(wrap_angle(c.values[k] - p.values[k])) > w) return false;
      }
      return true;
    }
    case PSX_MOTION_SCALAR:
      return unlimited || std::fabs(double(c.values[0]) - double(p.values[0])) <= dist_limit;
    case PSX_MOTION_ROTATION:
      return rotation_plausible(p.values, c.values, angle_limit);
    default:
      return false;
  }
}

// The value between two entries at t, in the entry's own form.
MotionEntry blend_entry(const MotionEntry& p, const MotionEntry& c, double t) {
  // Starting from c keeps the address, the type and whatever is not blended below.
  MotionEntry out = c;
  switch (c.type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_ROTATION:
      // pi suffices as the limit here, since psx_motion_prepare has already applied the caller's.
      // Rotation entries have zero translations, so falling through leaves those at zero.
      blend_rotation(p.values, c.values, t, kPi, out.values);
      [[fallthrough]];
    case PSX_MOTION_TRANSLATION:
      for (int k = 0; k < 3; ++k) out.translation[k] = lerp_round(p.translation[k], c.translation[k], t);
      break;
    case PSX_MOTION_ANGLES:
      for (int k = 0; k < 3; ++k) {
        // Takes the shorter way round: from 4000 to 100 delta is 196, not -3900. At t = 0.5 the
        // value is 4098, which write_entry masks to 2.
        int32_t delta = ((c.values[k] - p.values[k]) % 4096 + 4096) % 4096;
        if (delta > 2048) delta -= 4096;
        out.values[k] = round_i32(p.values[k] + delta * t);
      }
      break;
    case PSX_MOTION_VEC32:
    case PSX_MOTION_VEC16:
      for (int k = 0; k < 3; ++k) out.values[k] = lerp_round(p.values[k], c.values[k], t);
      break;
    case PSX_MOTION_SCALAR:
      out.values[0] = lerp_round(p.values[0], c.values[0], t);
      break;
    default:
      break;
  }
  return out;
}

PSXMotionMatrix entry_matrix(const MotionEntry& e) {
  PSXMotionMatrix m{};
  for (int k = 0; k < 9; ++k) m.rotation[k] = int16_t(e.values[k]);
  for (int k = 0; k < 3; ++k) m.translation[k] = e.translation[k];
  return m;
}

void write_entry(const MotionEntry& e) {
  const uint32_t a = e.address;
  switch (e.type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_TRANSLATION: {
      const PSXMotionMatrix m = entry_matrix(e);
      // A translation entry leaves the rotation in memory alone.
      psx_motion_write_matrix(a, &m, e.type == PSX_MOTION_MATRIX ? 1 : 0);
      break;
    }
    case PSX_MOTION_VEC32:
      for (int k = 0; k < 3; ++k) psx_mod_write_word(a + 4 * k, uint32_t(e.values[k]));
      break;
    case PSX_MOTION_VEC16:
      for (int k = 0; k < 3; ++k) psx_mod_write_half(a + 2 * k, uint16_t(e.values[k]));
      break;
    case PSX_MOTION_ANGLES:
      for (int k = 0; k < 3; ++k) psx_mod_write_half(a + 2 * k, uint16_t(e.values[k] & 0xFFF));
      break;
    case PSX_MOTION_SCALAR:
      psx_mod_write_word(a, uint32_t(e.values[0]));
      break;
    case PSX_MOTION_ROTATION:
      for (int k = 0; k < 9; ++k) psx_mod_write_half(a + 2 * k, uint16_t(e.values[k]));
      break;
    default:
      break;
  }
}

// out needs room for a PSXMotionMatrix for the first three types, 4 bytes for a scalar and 12 for
// the others. A translation entry also exports its rotation, because psx_motion_track reads the
// whole matrix.
void export_entry(const MotionEntry& e, void* out) {
  switch (e.type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_TRANSLATION:
    case PSX_MOTION_ROTATION: {
      const PSXMotionMatrix m = entry_matrix(e);
      std::memcpy(out, &m, sizeof m);
      break;
    }
    case PSX_MOTION_SCALAR:
      std::memcpy(out, e.values, sizeof(int32_t));
      break;
    default:
      std::memcpy(out, e.values, 3 * sizeof(int32_t));
      break;
  }
}

int32_t sext16(uint16_t v) { return int16_t(v); }

}  // namespace

extern "C" {

// FNV-1a hash over the twelve argument bytes, low byte first, so the result doesn't depend on the
// host's byte order. Swapping arguments generally changes it.
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = 0x811C9DC5u;
  for (uint32_t v : {a, b, c}) {
    for (int k = 0; k < 4; ++k) {
      h ^= (v >> (8 * k)) & 0xFF;
      h *= 16777619u;
    }
  }
  return h;
}

// Zeroed memory leaves both buffers invalid, so psx_motion_track refuses entries until
// psx_motion_begin. pairs can't outgrow capacity, as each current entry is paired at most once.
PSXMotionSet* psx_motion_set_create(uint32_t capacity) {
  if (capacity == 0) return nullptr;
  auto* s = static_cast<PSXMotionSet*>(std::calloc(1, sizeof(PSXMotionSet)));
  if (s == nullptr) return nullptr;
  s->capacity = capacity;
  s->entries[0] = static_cast<MotionEntry*>(std::calloc(capacity, sizeof(MotionEntry)));
  s->entries[1] = static_cast<MotionEntry*>(std::calloc(capacity, sizeof(MotionEntry)));
  s->pairs = static_cast<uint32_t(*)[2]>(std::calloc(capacity, 2 * sizeof(uint32_t)));
  if (s->entries[0] == nullptr || s->entries[1] == nullptr || s->pairs == nullptr) {
    // free accepts null, so a half-built set can take the normal way out.
    psx_motion_set_destroy(s);
    return nullptr;
  }
  return s;
}

void psx_motion_set_destroy(PSXMotionSet* set) {
  if (set == nullptr) return;
  std::free(set->entries[0]);
  std::free(set->entries[1]);
  std::free(set->pairs);
  std::free(set);
}

// Drops both frames: tracking then needs a new psx_motion_begin, and pairing needs two.
void psx_motion_invalidate(PSXMotionSet* set) {
  if (set == nullptr) return;
  set->prev_valid = 0;
  set->valid[0] = set->valid[1] = 0;
  set->count[0] = set->count[1] = 0;
  set->pair_count = 0;
  set->gap = 0;
}

void psx_motion_begin(PSXMotionSet* set, uint32_t frame) {
  if (set == nullptr) return;
  // Read before current flips: the buffer just filled becomes the previous frame, and the older
  // one is reused.
  set->prev_valid = set->valid[set->current];
  set->current ^= 1;
  const uint32_t b = set->current;
  set->count[b] = 0;
  set->frame[b] = frame;
  set->valid[b] = 1;
  set->sorted[b] = 0;
  set->pair_count = 0;
  set->gap = 0;
}

uint32_t psx_motion_track(PSXMotionSet* set, uint32_t type, uint32_t address, uint32_t key) {
  if (set == nullptr || type < 1 || type > 7) return 0;
  const uint32_t b = set->current;
  // Outside a begun frame, or once the buffer is full, the entry is dropped and 0 returned.
  if (!set->valid[b] || set->count[b] >= set->capacity) return 0;
  MotionEntry& e = set->entries[b][set->count[b]];
  e = MotionEntry{};
  e.address = address;
  e.type = uint8_t(type);
  e.key = key;
  e.sequence = set->count[b];
  ++set->count[b];
  // The new entry sits at the end, out of order, so psx_motion_blend_at searches linearly until
  // the next prepare.
  set->sorted[b] = 0;
  switch (type) {
    case PSX_MOTION_VEC32:
      for (int k = 0; k < 3; ++k) e.values[k] = int32_t(psx_mod_read_word(address + 4 * k));
      break;
    case PSX_MOTION_VEC16:
    case PSX_MOTION_ANGLES:
      for (int k = 0; k < 3; ++k) e.values[k] = sext16(psx_mod_read_half(address + 2 * k));
      break;
    case PSX_MOTION_SCALAR:
      e.values[0] = int32_t(psx_mod_read_word(address));
      break;
    case PSX_MOTION_ROTATION:
      for (int k = 0; k < 9; ++k) e.values[k] = sext16(psx_mod_read_half(address + 2 * k));
      break;
    default: {
      PSXMotionMatrix m;
      psx_motion_read_matrix(address, &m);
      for (int k = 0; k < 9; ++k) e.values[k] = m.rotation[k];
      for (int k = 0; k < 3; ++k) e.translation[k] = m.translation[k];
      break;
    }
  }
  return 1;
}

// Fills stats, if given, on the early returns too, and returns the number of pairs.
uint32_t psx_motion_prepare(PSXMotionSet* set, const PSXMotionLimits* limits, PSXMotionStats* stats) {
  PSXMotionStats st{};
  if (set == nullptr || !set->valid[set->current]) {
    if (stats != nullptr) *stats = st;
    return 0;
  }
  const uint32_t cur = set->current, prev = cur ^ 1;
  sort_buffer(set, cur);
  set->pair_count = 0;
  set->gap = 0;
  st.entries = set->count[cur];
  const uint32_t diff = set->frame[cur] - set->frame[prev];
  // Requiring a greater frame number rejects a counter that went back or wrapped. Frames 10 and 12
  // give a gap of 2; above 8 nothing is paired and all entries count as unmatched.
  const bool can_pair = set->prev_valid && set->valid[prev] && set->frame[cur] > set->frame[prev] && diff >= 1 &&
                        diff <= 8;
  if (!can_pair) {
    st.unmatched = st.entries;
    if (stats != nullptr) *stats = st;
    return 0;
  }
  set->gap = diff;
  sort_buffer(set, prev);
  const double max_distance = limits != nullptr ? limits->max_distance : 0.0;
  const double max_angle = limits != nullptr ? limits->max_angle : 0.0;
  const bool unlimited = !(max_distance > 0);
  // The distance allowance grows with the gap: 100 per frame over 3 frames allows 300. The angle
  // limit does not grow.
  const double dist_limit = double(diff) * max_distance;
  const double angle_limit = max_angle > 0 ? max_angle : kPi;
  const MotionEntry* pe = set->entries[prev];
  const MotionEntry* ce = set->entries[cur];
  uint32_t j = 0;
  for (uint32_t i = 0; i < set->count[cur]; ++i) {
    // Both buffers are sorted and hold each slot once, so a single forward walk finds the matches
    // and j never moves back.
    while (j < set->count[prev] && (pe[j].address < ce[i].address ||
                                    (pe[j].address == ce[i].address && pe[j].type < ce[i].type))) {
      ++j;
    }
    // A changed key prevents pairing even when address and type agree.
    if (j >= set->count[prev] || !same_slot(pe[j], ce[i]) || pe[j].key != ce[i].key) {
      ++st.unmatched;
      continue;
    }
    if (plausible(pe[j], ce[i], dist_limit, unlimited, angle_limit, max_angle)) {
      set->pairs[set->pair_count][0] = j;
      set->pairs[set->pair_count][1] = i;
      ++set->pair_count;
    } else {
      ++st.rejected;
    }
  }
  st.pairs = set->pair_count;
  st.gap = set->gap;
  if (stats != nullptr) *stats = st;
  return set->pair_count;
}

// Writes the blends to memory and leaves unpaired entries untouched. The entries themselves don't
// change, so it can be called again with another t.
void psx_motion_apply(PSXMotionSet* set, double t) {
  if (set == nullptr || set->pair_count == 0) return;
  const uint32_t cur = set->current, prev = cur ^ 1;
  for (uint32_t k = 0; k < set->pair_count; ++k) {
    const MotionEntry& p = set->entries[prev][set->pairs[k][0]];
    const MotionEntry& c = set->entries[cur][set->pairs[k][1]];
    write_entry(blend_entry(p, c, t));
  }
}

// Returns 1 with a blended value, 0 with the current value when the entry has no pair, and
// 0xFFFFFFFF with out untouched when nothing is found.
uint32_t psx_motion_blend_at(PSXMotionSet* set, uint32_t type, uint32_t address, void* out, double t) {
  if (set == nullptr || out == nullptr) return 0xFFFFFFFFu;
  const uint32_t cur = set->current;
  if (!set->valid[cur]) return 0xFFFFFFFFu;
  const MotionEntry* e = set->entries[cur];
  const uint32_t n = set->count[cur];
  int64_t found = -1;
  if (set->sorted[cur]) {
    MotionEntry probe{};
    probe.address = address;
    probe.type = uint8_t(type);
    const MotionEntry* it = std::lower_bound(e, e + n, probe, [](const MotionEntry& a, const MotionEntry& b) {
      return a.address != b.address ? a.address < b.address : a.type < b.type;
    });
    if (it != e + n && it->address == address && it->type == type) found = it - e;
  } else {
    // Searching from the end finds the newest entry when a slot was tracked more than once.
    for (uint32_t i = n; i-- > 0;) {
      if (e[i].address == address && e[i].type == type) {
        found = i;
        break;
      }
    }
  }
  if (found < 0) return 0xFFFFFFFFu;
  if (set->sorted[cur]) {
    // Pairs are kept in the order of the current entries.
    uint32_t lo = 0, hi = set->pair_count;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (set->pairs[mid][1] < uint32_t(found)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo < set->pair_count && set->pairs[lo][1] == uint32_t(found)) {
      export_entry(blend_entry(set->entries[cur ^ 1][set->pairs[lo][0]], e[found], t), out);
      return 1;
    }
  }
  export_entry(e[found], out);
  return 0;
}

// Returns 0 with out set to all of current, translation included, when the rotations must not
// blend. A max_angle of 0 or less means pi.
uint32_t psx_motion_blend_matrix(const PSXMotionMatrix* previous, const PSXMotionMatrix* current,
                                 PSXMotionMatrix* out, double t, double max_angle) {
  if (previous == nullptr || current == nullptr || out == nullptr) return 0;
  int32_t p[9], c[9], r[9];
  for (int k = 0; k < 9; ++k) {
    p[k] = previous->rotation[k];
    c[k] = current->rotation[k];
  }
  // Copies let out be the same object as previous or current.
  const PSXMotionMatrix prev = *previous, cur = *current;
  if (!blend_rotation(p, c, t, max_angle, r)) {
    *out = cur;
    return 0;
  }
  PSXMotionMatrix m{};
  for (int k = 0; k < 9; ++k) m.rotation[k] = int16_t(r[k]);
  for (int k = 0; k < 3; ++k) m.translation[k] = lerp_round(prev.translation[k], cur.translation[k], t);
  *out = m;
  return 1;
}

// Nine halfwords take 18 bytes, but the translation words start at byte 20, so bytes 18 and 19 are
// skipped; psx_motion_write_matrix leaves them unchanged too.
void psx_motion_read_matrix(uint32_t address, PSXMotionMatrix* out) {
  if (out == nullptr) return;
  *out = PSXMotionMatrix{};
  for (int k = 0; k < 9; ++k) out->rotation[k] = int16_t(psx_mod_read_half(address + 2 * k));
  for (int k = 0; k < 3; ++k) out->translation[k] = int32_t(psx_mod_read_word(address + 20 + 4 * k));
}

void psx_motion_write_matrix(uint32_t address, const PSXMotionMatrix* m, uint32_t write_rotation) {
  if (m == nullptr) return;
  for (int k = 0; k < 3; ++k) psx_mod_write_word(address + 20 + 4 * k, uint32_t(m->translation[k]));
  if (write_rotation) {
    for (int k = 0; k < 9; ++k) psx_mod_write_half(address + 2 * k, uint16_t(m->rotation[k]));
  }
}

}  // extern "C"
