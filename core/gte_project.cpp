// GTE projection (RTPS/RTPT) with the host's projection adjustments: render
// view and pose, widescreen squash and sky-dome widening, field-of-view scale
// of H, and the frame-generation source table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/gte.h"
#include "core/gte_internal.h"
#include "core/gte_services.h"
#include "core/run_mode.h"
#include "enhance/pgxp.h"
#include "enhance/pgxp_internal.h"
#include "enhance/widescreen.h"
#include "support/frame_count.h"

using namespace Velkarion::GTE;

namespace {

// Division seed table: 257 bytes, built on first use.
uint8_t s_gte_div_table[257];
bool s_gte_div_table_init = false;

// The reciprocal of every depth SZ3 (1..0xFFFF) as the division works it
// out before its last multiply: the seed refined twice (u2, below 2^18)
// shifted left by the shift that normalises SZ3 to 0x8000..0xFFFF (zc,
// 0..15), below 2^33. The division multiplies H shifted by zc with u2,
// which is H times this word: both depend on SZ3 alone, so a division is
// its overflow test, one load and one multiply, with no variable shift.
// 512 KiB, built with the seed table.
uint64_t s_gte_recip[0x10000];

void build_div_table() {
  for (int i = 0; i < 256; ++i) {
    int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
    s_gte_div_table[i] = static_cast<uint8_t>(v < 0 ? 0 : v);
  }
  s_gte_div_table[256] = s_gte_div_table[255];
  s_gte_recip[0] = 0;  // never read: a depth of 0 always overflows
  for (uint32_t z = 1; z < 0x10000u; ++z) {
    const int zc = __builtin_clz(z) - 16;
    const int64_t d = int64_t{z} << zc;
    const int64_t u = int64_t{s_gte_div_table[(d - 0x7FC0) >> 7]} + 0x101;
    const int64_t d2 = (0x2000080 - d * u) >> 8;
    const int64_t u2 = (0x80 + d2 * u) >> 8;
    s_gte_recip[z] = static_cast<uint64_t>(u2) << zc;
  }
  s_gte_div_table_init = true;
}

// Render pose: enabled, rotation (9), view offset (3), override flag,
// H divisor, focal X, focal Y, screen offset X, screen offset Y.
enum : int {
  kPoseEnabled = 0, kPoseRot = 1, kPoseView = 10, kPoseOverride = 13, kPoseHDiv = 14,
  kPoseFocalX = 15, kPoseFocalY = 16, kPoseScreenX = 17, kPoseScreenY = 18, kPoseWords = 19,
};
int32_t s_render_pose[kPoseWords] = {0, 4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
bool s_render_rotate = false;
// The fourth word stays 0: the compiled projections' row cache reads the
// view as one 16-byte key.
alignas(16) int32_t s_render_view[4] = {0, 0, 0, 0};

// Widescreen.
int64_t s_ws_xnum = 1, s_ws_xden = 1;
int s_ws_suppress = 0;
int32_t s_ws_far_threshold = 900;
int32_t s_ws_sz_min = 0x7FFFFFFF;
int32_t s_ws_sz_max = 0;
uint32_t s_ws_sz_n = 0;
uint32_t s_ws_sz_far = 0;
int s_ws_dome_on = 0;
int64_t s_ws_dome_num = 1, s_ws_dome_den = 1;
uint32_t s_ws_dome_call_sites[32];
int s_ws_dome_call_sites_n = 0;
struct DomeProbeRecord {
  int32_t key;
  int32_t count;
  int32_t largest_sz;
};
int s_dome_probe_on = 0;
int32_t s_dome_probe_thr = 4000;
DomeProbeRecord s_dome_probe[48];

// Field of view.
int64_t s_h_scale_num = 1, s_h_scale_den = 1;
bool s_fov_netplay_reported = false;

// Frame-generation sources.
constexpr uint32_t kFgEntries = 0x400000;
constexpr uint32_t kFgRingSize = 0x20000;
struct FgEntry {
  uint32_t primary;
  uint32_t secondary;
  uint32_t stamp;  // ((frame + 1) & 0x7FFFFFFF) << 1, bit 0 = conflict
};
struct FgRecord {
  uint32_t seq;
  uint32_t hash;
  uint32_t site;
  int32_t x, y, z;
  uint32_t h;
};
FgEntry* s_fgsrc = nullptr;
FgRecord* s_fgsrc_ring = nullptr;
uint32_t s_fgsrc_seq = 0;

// The call-site key of the dome logic; the runtime derives none and keeps 0.
constexpr uint32_t kDomeCallSiteKey = 0;

inline int32_t screen_index(int32_t sx, int32_t sy) { return (sy + 1024) * 2048 + (sx + 1024); }

void fold_sz(int32_t sz3) {
  if (sz3 < s_ws_sz_min) s_ws_sz_min = sz3;
  if (sz3 > s_ws_sz_max) s_ws_sz_max = sz3;
  ++s_ws_sz_n;
  if (sz3 >= s_ws_far_threshold) ++s_ws_sz_far;
}

bool dome_site_matches() {
  uint32_t key = (kDomeCallSiteKey - 8u) & 0x1FFFFFFFu;
  for (int i = 0; i < s_ws_dome_call_sites_n; ++i) {
    if (s_ws_dome_call_sites[i] == key) return true;
  }
  return false;
}

// Horizontal scaling of X (before OFX). Remembers the fraction applied.
int64_t scale_x(int64_t x, int32_t sz3, bool sandbox, int64_t* num, int64_t* den) {
  *num = 1;
  *den = 1;
  int present43 = -1;
  auto shown_43 = [&present43]() {
    if (present43 < 0) present43 = g_gte_services->gpu_ws_present_native_43() != 0 ? 1 : 0;
    return present43 == 1;
  };
  bool squash = s_ws_xnum != s_ws_xden && !shown_43();
  bool to_dome = s_ws_dome_call_sites_n > 0 && dome_site_matches();
  if (!to_dome && squash && s_ws_suppress) {
    if (!sandbox) fold_sz(sz3);
    if (sz3 >= s_ws_far_threshold) to_dome = true;
  }
  if (!to_dome && squash) {
    x = x * s_ws_xnum / s_ws_xden;
    *num = s_ws_xnum;
    *den = s_ws_xden;
  } else if (s_ws_dome_on && s_ws_dome_num != s_ws_dome_den && !shown_43()) {
    if (!sandbox) fold_sz(sz3);
    if (sz3 >= s_ws_far_threshold) {
      x = x * s_ws_dome_num / s_ws_dome_den;
      *num = s_ws_dome_num;
      *den = s_ws_dome_den;
    }
  }
  if (s_dome_probe_on && !sandbox && sz3 >= s_dome_probe_thr) {
    int slot = -1;
    for (int i = 0; i < 48; ++i) {
      if (s_dome_probe[i].count != 0 && s_dome_probe[i].key == static_cast<int32_t>(kDomeCallSiteKey)) {
        slot = i;
        break;
      }
    }
    if (slot < 0) {
      for (int i = 0; i < 48; ++i) {
        if (s_dome_probe[i].count == 0) {
          slot = i;
          s_dome_probe[i].key = static_cast<int32_t>(kDomeCallSiteKey);
          break;
        }
      }
    }
    if (slot >= 0) {
      ++s_dome_probe[slot].count;
      if (sz3 > s_dome_probe[slot].largest_sz) s_dome_probe[slot].largest_sz = sz3;
    }
  }
  return x;
}

// Unsigned division Hs / SZ3 in 16.16, seeded from the reciprocal table
// and refined twice; a quotient past 0x1FFFF (H at least twice SZ3) is
// limited and sets the divide-overflow flag.
// SZ3 is 0..0xFFFF; the refined reciprocal, already shifted by the
// normalising shift, comes from s_gte_recip (the seed table's two Newton
// steps, worked out once per depth): (H << zc) * u2 is H * (u2 << zc), below
// 2^49.
inline int64_t divide(uint32_t hs, int32_t sz3, uint32_t* flag) {
  if (hs >= 2u * static_cast<uint32_t>(sz3)) {
    *flag |= 1u << 17;
    return 0x1FFFF;
  }
  const int64_t n =
      (static_cast<int64_t>(uint64_t{hs} * s_gte_recip[static_cast<uint32_t>(sz3)]) + 0x8000) >> 16;
  return n > 0x1FFFF ? 0x1FFFF : n;
}

inline int16_t limit_screen(GTEState* s, int64_t v, uint32_t bit) {
  int64_t c = v >> 16;
  if (c < -0x400) {
    s->flag |= bit;
    return -0x400;
  }
  if (c > 0x3FF) {
    s->flag |= bit;
    return 0x3FF;
  }
  return static_cast<int16_t>(c);
}

// The fields of the record depth_cue reads and writes, for the projections
// that work on the register file in place.
struct DepthCueRecord {
  int16_t dqa;
  int32_t dqb;
  int32_t mac[1];
  int16_t ir[1];
  uint32_t flag;
};

// The depth cue of a command's last vertex: MAC0 = DQA * quotient + DQB,
// IR0 = MAC0 / 4096 limited to 0..0x1000. R is the register record or the
// in-place projection's few fields of it.
template <typename R>
inline void depth_cue(R* s, int64_t n) {
  const int64_t m0 = n * s->dqa + s->dqb;
  if (m0 > 0x7FFFFFFFLL) {
    s->flag |= 1u << 16;
  } else if (m0 < -0x80000000LL) {
    s->flag |= 1u << 15;
  }
  s->mac[0] = static_cast<int32_t>(m0);
  const int64_t ir0 = m0 >> 12;
  if (ir0 < 0) {
    s->ir[0] = 0;
    s->flag |= 1u << 12;
  } else if (ir0 > 0x1000) {
    s->ir[0] = 0x1000;
    s->flag |= 1u << 12;
  } else {
    s->ir[0] = static_cast<int16_t>(ir0);
  }
}

void project(GTEState* s, const int16_t* v, bool last, const ProjectionContext* pc) {
  const int sh = cmd_sh(pc->cmd);
  const int32_t lo = cmd_lo(pc->cmd);
  const int64_t vx = v[0], vy = v[1], vz = v[2];
  int64_t sum[3];
  if (!s_render_rotate) {
    for (int n = 0; n < 3; ++n) {
      const int16_t* r = &s->rt[n * 3];
      int64_t acc = (int64_t{s->tr[n]} + s_render_view[n]) << 12;
      acc = mac_test_wrap(s, n + 1, acc + r[0] * vx);
      acc = mac_test_wrap(s, n + 1, acc + r[1] * vy);
      sum[n] = mac_test_wrap(s, n + 1, acc + r[2] * vz);
    }
  } else {
    int64_t cam[3];
    for (int n = 0; n < 3; ++n) {
      const int16_t* r = &s->rt[n * 3];
      cam[n] = (int64_t{s->tr[n]} << 12) + r[0] * vx + r[1] * vy + r[2] * vz;
    }
    for (int n = 0; n < 3; ++n) {
      const int32_t* row = &s_render_pose[kPoseRot + n * 3];
      int64_t t = (row[0] * cam[0] + row[1] * cam[1] + row[2] * cam[2]) >> 12;
      sum[n] = mac_test_wrap(s, n + 1, t + (int64_t{s_render_view[n]} << 12));
    }
  }

  store_mac_ir(s, 1, sum[0], sh, lo);
  store_mac_ir(s, 2, sum[1], sh, lo);
  s->mac[3] = static_cast<int32_t>(sum[2] >> sh);
  {
    int32_t m3 = s->mac[3];
    s->ir[3] = static_cast<int16_t>(m3 < lo ? lo : (m3 > 0x7FFF ? 0x7FFF : m3));
    int64_t z12 = sum[2] >> 12;
    if (z12 < -0x8000 || z12 > 0x7FFF) s->flag |= 1u << 22;
  }

  // Depth FIFO.
  const int32_t z = static_cast<int32_t>(sum[2] >> 12);
  s->sz[0] = s->sz[1];
  s->sz[1] = s->sz[2];
  s->sz[2] = s->sz[3];
  s->sz[3] = z_limit(s, z);
  const int32_t sz3 = s->sz[3];

  const uint32_t hs = pc->hs;
  const int64_t n = divide(hs, sz3, &s->flag);

  detail::VertexPrecision vp;
  int64_t x = scale_x(int64_t{s->ir[1]} * n, sz3, pc->sandbox, &vp.frac_num, &vp.frac_den);
  x += s->ofx;
  int64_t y = int64_t{s->ir[2]} * n + s->ofy;
  vp.pose_override = false;
  if (s_render_pose[kPoseOverride] != 0 && sz3 != 0) {
    x = int64_t{s->ir[1]} * s_render_pose[kPoseFocalX] / sz3;
    y = int64_t{s->ir[2]} * s_render_pose[kPoseFocalY] / sz3;
    if (s_render_pose[kPoseHDiv] != 0) {
      x = x * hs / s_render_pose[kPoseHDiv];
      y = y * hs / s_render_pose[kPoseHDiv];
    }
    x += int64_t{s->ofx} + s_render_pose[kPoseScreenX];
    y += int64_t{s->ofy} + s_render_pose[kPoseScreenY];
    vp.pose_override = true;
    vp.frac_num = 1;
    vp.frac_den = 1;
  }
  mac0_test(s, x);
  mac0_test(s, y);
  int16_t sx = limit_screen(s, x, 1u << 14);
  int16_t sy = limit_screen(s, y, 1u << 13);
  s->sxy[0] = s->sxy[1];
  s->sxy[1] = s->sxy[2];
  s->sxy[2] = static_cast<uint16_t>(sx) | (static_cast<uint32_t>(static_cast<uint16_t>(sy)) << 16);
  s->sxy[3] = s->sxy[2];

  if (!pc->sandbox) {
    vp.x = x;
    vp.y = y;
    vp.sum[0] = sum[0];
    vp.sum[1] = sum[1];
    vp.sum[2] = sum[2];
    detail::precision_vertex(s, pc, &vp);
  }

  if (last) depth_cue(s, n);
}

// The projection of one vertex without host adjustments (no render rotation
// or pose override, no horizontal scaling, no dome probe): the console's
// arithmetic on the matrix, translation, offsets and H alone, with FLAG bits
// gathered in flag. It reads nothing a projection writes, so the three
// vertices of an RTPT can be worked out before any of them is stored.
struct PlainVertex {
  int64_t sum[3];  // row sums after the accumulator tests
  int32_t mac[3];  // MAC1..MAC3
  int16_t ir[3];   // IR1..IR3
  uint16_t sz3;
  int64_t n;       // H / SZ3 in 16.16, limited to 0x1FFFF
  int64_t x;       // screen position before the final shift and limit
  int64_t y;
  uint32_t sxy;
  uint32_t flag;
};

// Whether the projection makes no host adjustment: project() then computes
// exactly what plain_vertex does. Worked out by every setter of the
// settings it reads (settings_changed), not per command.
bool s_projection_plain = true;

inline bool projection_plain() { return s_projection_plain; }

void settings_changed() {
  s_projection_plain = !s_render_rotate && s_render_pose[kPoseOverride] == 0 && s_ws_xnum == s_ws_xden &&
                       !(s_ws_dome_on && s_ws_dome_num != s_ws_dome_den) && !s_dome_probe_on;
  Velkarion::GTE::detail::in_place_refresh();
}

// What a projection command's vertices share: the matrix, the translation
// terms (shifted into the accumulator's place), the offsets, the shift, IR's
// lower limit, H.
struct PlainSetup {
  int64_t r[9];  // the rotation matrix, row by row
  int64_t t12[3];
  int64_t ofx;
  int64_t ofy;
  bool bounded;  // every |translation| below 2^30
  int sh;
  int32_t lo;
  uint32_t hs;
};

// The setup past the matrix, from the translation tr.
inline void plain_setup_rest(PlainSetup* pp, const int32_t* tr, int32_t ofx, int32_t ofy, uint32_t cmd,
                             uint32_t hs) {
  PlainSetup& p = *pp;
  p.ofx = ofx;
  p.ofy = ofy;
  // Bounded: every t + 2^30 in 0..2^31 - 1, tested on the three at once.
  uint64_t biased = 0;
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) {
    const int64_t t = int64_t{tr[k]} + s_render_view[k];
    p.t12[k] = t << 12;
    biased |= static_cast<uint64_t>(t + (int64_t{1} << 30));
  }
  p.bounded = biased < (uint64_t{1} << 31);
  p.sh = cmd_sh(cmd);
  p.lo = cmd_lo(cmd);
  p.hs = hs;
}

inline PlainSetup plain_setup(const GTEState* s, uint32_t cmd, uint32_t hs) {
  PlainSetup p;
  for (int k = 0; k < 9; ++k) p.r[k] = s->rt[k];
  plain_setup_rest(&p, s->tr, s->ofx, s->ofy, cmd, hs);
  return p;
}

template <bool kBounded>
__attribute__((always_inline)) inline void plain_vertex(int64_t vx, int64_t vy, int64_t vz, const PlainSetup& p,
                                                        PlainVertex* o) {
  GTEState f;  // only its FLAG is used, by the shared limit helpers
  f.flag = 0;
  const int sh = p.sh;
  const int32_t lo = p.lo;
  const uint32_t hs = p.hs;
  const int64_t* r = p.r;
  if (kBounded) {
    // |t << 12| <= 2^42 and each product is at most 2^30 in size: no
    // partial sum reaches the 44-bit accumulator's limits.
    o->sum[0] = p.t12[0] + r[0] * vx + r[1] * vy + r[2] * vz;
    o->sum[1] = p.t12[1] + r[3] * vx + r[4] * vy + r[5] * vz;
    o->sum[2] = p.t12[2] + r[6] * vx + r[7] * vy + r[8] * vz;
  } else {
    for (int k = 0; k < 3; ++k) {
      const int64_t* row = &r[k * 3];
      int64_t acc = mac_test_wrap(&f, k + 1, p.t12[k] + row[0] * vx);
      acc = mac_test_wrap(&f, k + 1, acc + row[1] * vy);
      o->sum[k] = mac_test_wrap(&f, k + 1, acc + row[2] * vz);
    }
  }
  o->mac[0] = static_cast<int32_t>(o->sum[0] >> sh);
  o->ir[0] = ir_limit(&f, 1, o->mac[0], lo);
  o->mac[1] = static_cast<int32_t>(o->sum[1] >> sh);
  o->ir[1] = ir_limit(&f, 2, o->mac[1], lo);
  o->mac[2] = static_cast<int32_t>(o->sum[2] >> sh);
  const int32_t m3 = o->mac[2];
  o->ir[2] = static_cast<int16_t>(m3 < lo ? lo : (m3 > 0x7FFF ? 0x7FFF : m3));
  const int64_t z12 = o->sum[2] >> 12;
  if (z12 < -0x8000 || z12 > 0x7FFF) f.flag |= 1u << 22;
  o->sz3 = z_limit(&f, static_cast<int32_t>(z12));
  const int32_t sz3 = o->sz3;
  const int64_t n = divide(hs, sz3, &f.flag);
  o->n = n;
  o->x = int64_t{o->ir[0]} * n + p.ofx;
  o->y = int64_t{o->ir[1]} * n + p.ofy;
  mac0_test(&f, o->x);
  mac0_test(&f, o->y);
  const int16_t sx = limit_screen(&f, o->x, 1u << 14);
  const int16_t sy = limit_screen(&f, o->y, 1u << 13);
  o->sxy = static_cast<uint16_t>(sx) | (static_cast<uint32_t>(static_cast<uint16_t>(sy)) << 16);
  o->flag = f.flag;
}

// The plain arithmetic of the first n vertices of v (n 1 or 3), the
// translation bound decided once for all of them; the three vertices of
// RTPT are independent of each other, so their divisions overlap.
template <int N>
__attribute__((always_inline)) inline void plain_vertices(const int16_t (*v)[3],
                                                          const PlainSetup& p, PlainVertex* o) {
  static_assert(N == 1 || N == 3);
  if (p.bounded) {
    plain_vertex<true>(v[0][0], v[0][1], v[0][2], p, &o[0]);
    if constexpr (N == 3) {
      plain_vertex<true>(v[1][0], v[1][1], v[1][2], p, &o[1]);
      plain_vertex<true>(v[2][0], v[2][1], v[2][2], p, &o[2]);
    }
  } else {
    for (int i = 0; i < N; ++i) plain_vertex<false>(v[i][0], v[i][1], v[i][2], p, &o[i]);
  }
}

// Stores one worked-out vertex as project() does, in the same order of
// register changes and precision hooks.
inline void plain_store(GTEState* s, const PlainVertex* o, bool last, const ProjectionContext* pc) {
  for (int k = 0; k < 3; ++k) {
    s->mac[k + 1] = o->mac[k];
    s->ir[k + 1] = o->ir[k];
  }
  s->flag |= o->flag;
  s->sz[0] = s->sz[1];
  s->sz[1] = s->sz[2];
  s->sz[2] = s->sz[3];
  s->sz[3] = o->sz3;
  s->sxy[0] = s->sxy[1];
  s->sxy[1] = s->sxy[2];
  s->sxy[2] = o->sxy;
  s->sxy[3] = o->sxy;
  if (!pc->sandbox) {
    detail::VertexPrecision vp;
    vp.x = o->x;
    vp.y = o->y;
    vp.sum[0] = o->sum[0];
    vp.sum[1] = o->sum[1];
    vp.sum[2] = o->sum[2];
    vp.frac_num = 1;
    vp.frac_den = 1;
    vp.pose_override = false;
    detail::precision_vertex(s, pc, &vp);
  }
  if (last) depth_cue(s, o->n);
}

ProjectionContext make_context(const GTEState* s, uint32_t cmd) {
  if (!s_gte_div_table_init) build_div_table();
  ProjectionContext pc;
  pc.cmd = cmd;
  pc.hs = gte_h_scaled(s->h);
  pc.sandbox = detail::sandbox_active();
  return pc;
}

uint32_t fnv1a_vertex(uint32_t site, const int16_t* v) {
  uint32_t h = 0x811C9DC5u;
  auto mix_word = [&h](uint32_t w) {
    for (int i = 0; i < 4; ++i) {
      h ^= (w >> (8 * i)) & 0xFF;
      h *= 0x01000193u;
    }
  };
  mix_word(site);
  for (int i = 0; i < 3; ++i) mix_word(static_cast<uint16_t>(v[i]));
  return h == 0 ? 1 : h;
}

const FgRecord* fg_record(uint32_t seq) {
  if (seq == 0) return nullptr;
  const FgRecord* r = &s_fgsrc_ring[seq & (kFgRingSize - 1)];
  return r->seq == seq ? r : nullptr;
}

bool fg_close(const FgRecord* a, const FgRecord* b) {
  return std::llabs(int64_t{a->x} - b->x) <= 2 && std::llabs(int64_t{a->y} - b->y) <= 2 &&
         std::llabs(int64_t{a->z} - b->z) <= 2;
}

void fgsrc_note(const GTEState* s, uint32_t sxy, uint32_t site, const int16_t* v, uint32_t hs) {
  int32_t sx = static_cast<int16_t>(sxy), sy = static_cast<int16_t>(sxy >> 16);
  if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return;
  uint32_t hash = fnv1a_vertex(site, v);
  if (++s_fgsrc_seq == 0) s_fgsrc_seq = 1;
  uint32_t seq = s_fgsrc_seq;
  FgRecord* rec = &s_fgsrc_ring[seq & (kFgRingSize - 1)];
  rec->seq = seq;
  rec->hash = hash;
  rec->site = site;
  int32_t cam[3];
  for (int n = 0; n < 3; ++n) {
    const int16_t* r = &s->rt[n * 3];
    int64_t t = (int64_t{s->tr[n]} << 12) + int64_t{r[0]} * v[0] + int64_t{r[1]} * v[1] +
                int64_t{r[2]} * v[2];
    cam[n] = static_cast<int32_t>(t >> 12);
  }
  rec->x = cam[0];
  rec->y = cam[1];
  rec->z = cam[2];
  rec->h = hs;

  FgEntry* e = &s_fgsrc[screen_index(sx, sy)];
  uint32_t g = static_cast<uint32_t>((frame_count() + 1) & 0x7FFFFFFFu);
  if ((e->stamp >> 1) != g) {
    e->primary = seq;
    e->secondary = 0;
    e->stamp = g << 1;
    return;
  }
  const FgRecord* p = fg_record(e->primary);
  if (p != nullptr && fg_close(p, rec)) {
    if (hash < p->hash) e->primary = seq;
    return;
  }
  if (e->secondary != 0) {
    const FgRecord* q = fg_record(e->secondary);
    if (q == nullptr || !fg_close(q, rec)) {
      e->stamp |= 1;
      return;
    }
    if (hash >= q->hash) return;
  }
  e->secondary = seq;
}

}  // namespace

namespace Velkarion::GTE {

uint8_t gte_division_table_entry(int i) {
  if (!s_gte_div_table_init) build_div_table();
  return (i >= 0 && i <= 256) ? s_gte_div_table[i] : 0;
}

void gte_rtps_internal(GTEState* s, const int16_t* v, bool last, uint32_t cmd) {
  ProjectionContext pc = make_context(s, cmd);
  project(s, v, last, &pc);
}

void gte_rtps(GTEState* s, uint32_t cmd) {
  s->flag = 0;
  ProjectionContext pc = make_context(s, cmd);
  if (projection_plain()) {
    const PlainSetup p = plain_setup(s, cmd, pc.hs);
    PlainVertex o;
    plain_vertices<1>(s->v, p, &o);
    plain_store(s, &o, true, &pc);
  } else {
    project(s, s->v[0], true, &pc);
  }
  s->flag = flag_summarise(s->flag);
}

void gte_rtpt(GTEState* s, uint32_t cmd) {
  s->flag = 0;
  ProjectionContext pc = make_context(s, cmd);
  if (projection_plain()) {
    // The three vertices' arithmetic first (independent of each other, so
    // their divisions overlap), then their stores in order.
    const PlainSetup p = plain_setup(s, cmd, pc.hs);
    PlainVertex o[3];
    plain_vertices<3>(s->v, p, &o[0]);
    if (detail::precision_vertex_quiet(&pc)) {
      // No hook sees the registers between the vertices: the FIFOs take the
      // first two vertices at once, the last one is stored as always.
      s->flag |= o[0].flag | o[1].flag;
      s->sz[1] = s->sz[3];
      s->sz[2] = o[0].sz3;
      s->sz[3] = o[1].sz3;
      s->sxy[1] = o[0].sxy;
      s->sxy[2] = o[1].sxy;
      const ProjectionContext no_hooks = {pc.cmd, pc.hs, true};
      plain_store(s, &o[2], true, &no_hooks);
    } else {
      plain_store(s, &o[0], false, &pc);
      plain_store(s, &o[1], false, &pc);
      plain_store(s, &o[2], true, &pc);
    }
  } else {
    project(s, s->v[0], false, &pc);
    project(s, s->v[1], false, &pc);
    project(s, s->v[2], true, &pc);
  }
  s->flag = flag_summarise(s->flag);
}

namespace detail {

// The packed s16 pair of a register word (low half first).
inline int16_t lo16(uint32_t w) { return static_cast<int16_t>(w); }
inline int16_t hi16(uint32_t w) { return static_cast<int16_t>(w >> 16); }

bool projection_open() { return projection_plain() && s_fgsrc == nullptr; }

bool projection_in_place_ok(bool* sandbox) {
  if (!projection_plain() || s_fgsrc != nullptr) return false;
  return projection_hooks_quiet(sandbox);
}

// One vertex of the in-range projection: what plain_vertex<true> computes
// when no limiter but the division's can act. Every intermediate the
// limiters test is folded into bad instead (non-zero when any would set a
// FLAG bit or change a value): IR1 and IR2 within lo..0x7FFF, the depth
// within 0..0x7FFF (no SZ3 or IR3-depth bit), the screen position within
// -0x400..0x3FF (which also keeps MAC0's tests quiet). The unbounded
// accumulator tests are ruled out by the caller's translation bound.
struct QuickVertex {
  int32_t mac[3];
  int16_t ir[3];
  uint32_t sz3;
  int64_t n;
  uint32_t sxy;
};

// Everything of quick_vertex past the row sums s0..s2 (the accumulators'
// values before the shift).
template <int kSh, int32_t kLo>
__attribute__((always_inline)) inline void quick_vertex_sums(int64_t s0, int64_t s1, int64_t s2, int64_t ofx,
                                                             int64_t ofy, uint32_t hs, uint32_t* flag, uint64_t* bad,
                                                             QuickVertex* q) {
  constexpr int sh = kSh;
  constexpr int32_t lo = kLo;
  constexpr int ir_bits = lo != 0 ? 16 : 15;
  const int32_t m0 = static_cast<int32_t>(s0 >> sh);
  const int32_t m1 = static_cast<int32_t>(s1 >> sh);
  const int32_t m2 = static_cast<int32_t>(s2 >> sh);
  // m - lo for m within lo..0x7FFF is below 2^ir_bits (the range is
  // 0..0xFFFF with lo -0x8000, 0..0x7FFF with lo 0); anything else, wrapped
  // as unsigned, is not.
  *bad |= ((static_cast<uint32_t>(m0) - static_cast<uint32_t>(lo)) | (static_cast<uint32_t>(m1) - static_cast<uint32_t>(lo))) >>
          ir_bits;
  const int64_t z12 = s2 >> 12;
  *bad |= static_cast<uint64_t>(z12) >> 15;
  const uint32_t sz3 = static_cast<uint32_t>(z12) & 0xFFFFu;
  const int64_t n = divide(hs, static_cast<int32_t>(sz3), flag);
  const int64_t x = int64_t{m0} * n + ofx;
  const int64_t y = int64_t{m1} * n + ofy;
  *bad |= (static_cast<uint64_t>((x >> 16) + 0x400) | static_cast<uint64_t>((y >> 16) + 0x400)) >> 11;
  q->mac[0] = m0;
  q->mac[1] = m1;
  q->mac[2] = m2;
  q->ir[0] = static_cast<int16_t>(m0);
  q->ir[1] = static_cast<int16_t>(m1);
  q->ir[2] = static_cast<int16_t>(m2 < lo ? lo : (m2 > 0x7FFF ? 0x7FFF : m2));
  q->sz3 = sz3;
  q->n = n;
  q->sxy = static_cast<uint16_t>(x >> 16) | (static_cast<uint32_t>(static_cast<uint16_t>(y >> 16)) << 16);
}

template <int kSh, int32_t kLo>
__attribute__((always_inline)) inline void quick_vertex(uint32_t xy, uint32_t zw, const int64_t* r,
                                                        const int64_t* t12, int64_t ofx, int64_t ofy, uint32_t hs,
                                                        uint32_t* flag, uint64_t* bad, QuickVertex* q) {
  const int64_t vx = static_cast<int16_t>(xy), vy = static_cast<int16_t>(xy >> 16), vz = static_cast<int16_t>(zw);
  const int64_t s0 = t12[0] + r[0] * vx + r[1] * vy + r[2] * vz;
  const int64_t s1 = t12[1] + r[3] * vx + r[4] * vy + r[5] * vz;
  const int64_t s2 = t12[2] + r[6] * vx + r[7] * vy + r[8] * vz;
  quick_vertex_sums<kSh, kLo>(s0, s1, s2, ofx, ofy, hs, flag, bad, q);
}

// The last steps of a projection in place, the same for every path: IR0
// and MAC0 from the depth cue (DQA, DQB) of the last vertex's quotient n,
// ORGB and FLAG summarised from the flags so far and the depth cue's.
__attribute__((always_inline)) inline void finish_depth_cue(CPUState* ctx, uint32_t flag, int64_t n, uint32_t orgb) {
  uint32_t* d = ctx->cop2_data;
  DepthCueRecord s;
  s.dqa = lo16(ctx->cop2_ctrl[27]);
  s.dqb = static_cast<int32_t>(ctx->cop2_ctrl[28]);
  s.flag = flag;
  depth_cue(&s, n);
  d[8] = static_cast<uint32_t>(static_cast<int32_t>(s.ir[0]));
  d[24] = static_cast<uint32_t>(s.mac[0]);
  d[28] = orgb;
  d[29] = orgb;
  ctx->cop2_ctrl[31] = flag_summarise(s.flag);
}

// The same, after SXY2 (and the screen FIFO's newest entry) from the last
// vertex.
__attribute__((always_inline)) inline void finish_projection(CPUState* ctx, uint32_t flag, int64_t n, uint32_t sxy2,
                                                             uint32_t orgb) {
  ctx->cop2_data[14] = sxy2;
  ctx->cop2_data[15] = sxy2;
  finish_depth_cue(ctx, flag, n, orgb);
}

#if defined(__SSE2__)
// The row pairs, in every lane, as the multiply-adds take them.
struct PackedRows {
  __m128i r12[3];
  __m128i r3t[3];
};

// The row pairs of the matrix in c and the translation terms t.
__attribute__((always_inline)) inline void packed_rows(const uint32_t* c, const int64_t* t, PackedRows* p) {
  const uint32_t t0 = static_cast<uint32_t>(t[0]) << 16, t1 = static_cast<uint32_t>(t[1]) << 16,
                 t2 = static_cast<uint32_t>(t[2]) << 16;
  p->r12[0] = _mm_set1_epi32(static_cast<int>(c[0]));
  p->r3t[0] = _mm_set1_epi32(static_cast<int>((c[1] & 0xFFFFu) | t0));
  p->r12[1] = _mm_set1_epi32(static_cast<int>((c[1] >> 16) | (c[2] << 16)));
  p->r3t[1] = _mm_set1_epi32(static_cast<int>((c[2] >> 16) | t1));
  p->r12[2] = _mm_set1_epi32(static_cast<int>(c[3]));
  p->r3t[2] = _mm_set1_epi32(static_cast<int>((c[4] & 0xFFFFu) | t2));
}

// quick_in_place for a translation whose three terms t fit in 16 bits, with
// 16-bit multiply-adds, from the register file to the register file. A lane
// is a vertex: the vertex words are taken as (VX, VY) and (VZ, 0x1000)
// pairs and multiplied by a row's (R1, R2) and (R3, T) pairs, so that one
// pmaddwd pair gives the row's whole sum T * 0x1000 + R . V in 32 bits,
// wrapped. The true sum is below 3 * 2^30 + 2^27 in size, short of
// 2^32 - 2^27 by more than 2^27, and the vertex is taken only with every sum
// within -2^27..2^27 (IR1/IR2 and the depth within their ranges bound them
// there, for either shift): a wrapped sum taken is the true sum, and one out
// of range gives up as the true sum would. The lanes past N are not read
// (with N 1 they are zero). The last vertex's registers are stored from
// the vectors: IR1..IR3 are MAC1..MAC3 saturated to 16 bits (IR1 and IR2
// are in range, so only IR3 is limited), and ORGB's three fields come from
// the same 16-bit values. rows holds the pairs packed_rows makes of the
// matrix and t.
// False, with nothing written, when a vertex is out of range.
template <int N, int kSh, int32_t kLo>
__attribute__((always_inline)) inline bool packed_in_place(CPUState* ctx, const PackedRows& rows, int64_t ofx,
                                                           int64_t ofy, uint32_t hs) {
  uint32_t* d = ctx->cop2_data;
  constexpr int32_t lo = kLo;
  constexpr int ir_bits = lo != 0 ? 16 : 15;
  __m128i xy, zw;
  if constexpr (N == 3) {
    // The six vertex words one by one: they were most often just written
    // one by one (MTC2, LWC2), and a wide load of several such stores
    // waits for them to reach the cache instead of taking their values.
    xy = _mm_setr_epi32(static_cast<int>(d[0]), static_cast<int>(d[2]), static_cast<int>(d[4]), 0);
    zw = _mm_or_si128(_mm_and_si128(_mm_setr_epi32(static_cast<int>(d[1]), static_cast<int>(d[3]),
                                                   static_cast<int>(d[5]), 0),
                                    _mm_set1_epi32(0xFFFF)),
                      _mm_set1_epi32(0x10000000));
  } else {
    xy = _mm_cvtsi32_si128(static_cast<int>(d[0]));
    zw = _mm_cvtsi32_si128(static_cast<int>((d[1] & 0xFFFFu) | 0x10000000u));
  }
  const auto row = [&xy, &zw, &rows](int k) {
    return _mm_add_epi32(_mm_madd_epi16(xy, rows.r12[k]), _mm_madd_epi16(zw, rows.r3t[k]));
  };
  const __m128i s0 = row(0), s1 = row(1), s2 = row(2);
  const __m128i m0 = _mm_srai_epi32(s0, kSh), m1 = _mm_srai_epi32(s1, kSh), z12 = _mm_srai_epi32(s2, 12);
  const __m128i m2 = kSh == 12 ? z12 : _mm_srai_epi32(s2, kSh);
  const __m128i bias = _mm_set1_epi32(lo);
  const __m128i out = _mm_or_si128(
      _mm_srli_epi32(_mm_or_si128(_mm_sub_epi32(m0, bias), _mm_sub_epi32(m1, bias)), ir_bits), _mm_srli_epi32(z12, 15));
  const __m128i zero = _mm_setzero_si128();
  // A lane out of range is a non-zero lane of out: its four bytes are not
  // all equal to zero.
  constexpr int lane_bytes = N == 3 ? 0xFFF : 0xF;
  uint64_t bad = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi32(out, zero)) & lane_bytes) ^ lane_bytes;
  const __m128i szv = _mm_and_si128(z12, _mm_set1_epi32(0xFFFF));
  alignas(16) int32_t mx[4], my[4], sz[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(mx), m0);
  _mm_store_si128(reinterpret_cast<__m128i*>(my), m1);
  _mm_store_si128(reinterpret_cast<__m128i*>(sz), szv);
  uint32_t flag = 0;
  int64_t n = 0;
  // SXY0..SXY2 and SXYP (the last vertex again) as the words 12..15 take
  // them; with N 1 only the last word's pair is worked out here.
  __m128i sxyv;
  if constexpr (N == 3) {
    // The three quotients, then the six screen positions x = MAC * n + OF
    // two at a time in 64-bit lanes. The unsigned 32 x 32-bit multiply takes
    // MAC + 0x8000, which is 0..0xFFFF for every MAC1 and MAC2 a vertex taken
    // has (IR1 and IR2 within -0x8000..0x7FFF): the product less 0x8000 * n
    // is the signed product, modulo 2^64. The position's bits 16..47 are its
    // shifted value (within 2^18 in size), which the range test and SXY read.
    const int64_t n0 = divide(hs, sz[0], &flag);
    const int64_t n1 = divide(hs, sz[1], &flag);
    n = divide(hs, sz[2], &flag);
    const __m128i half = _mm_set1_epi32(0x8000);
    const __m128i ux = _mm_add_epi32(m0, half), uy = _mm_add_epi32(m1, half);
    const __m128i n01 = _mm_set_epi64x(n1, n0), n22 = _mm_set1_epi64x(n);
    // The factors in the 32-bit lanes 0 and 2: vertices 0 and 1 of x, the
    // same of y, and x and y of vertex 2.
    const __m128i fx = _mm_shuffle_epi32(ux, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i fy = _mm_shuffle_epi32(uy, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i f2 = _mm_shuffle_epi32(_mm_unpackhi_epi32(ux, uy), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i c01 = _mm_slli_epi64(n01, 15), c22 = _mm_slli_epi64(n22, 15);
    const __m128i x01 = _mm_add_epi64(_mm_mul_epu32(fx, n01), _mm_sub_epi64(_mm_set1_epi64x(ofx), c01));
    const __m128i y01 = _mm_add_epi64(_mm_mul_epu32(fy, n01), _mm_sub_epi64(_mm_set1_epi64x(ofy), c01));
    const __m128i xy2 = _mm_add_epi64(_mm_mul_epu32(f2, n22), _mm_sub_epi64(_mm_set_epi64x(ofy, ofx), c22));
    // (X0, Y0, X1, Y1) and (X2, Y2, -, -), the shifted positions.
    const __m128i p01 = _mm_unpacklo_epi32(_mm_shuffle_epi32(_mm_srli_epi64(x01, 16), _MM_SHUFFLE(3, 1, 2, 0)),
                                           _mm_shuffle_epi32(_mm_srli_epi64(y01, 16), _MM_SHUFFLE(3, 1, 2, 0)));
    const __m128i p2 = _mm_shuffle_epi32(_mm_srli_epi64(xy2, 16), _MM_SHUFFLE(3, 1, 2, 0));
    // A position within -0x400..0x3FF plus 0x400 is below 2^11; the test of
    // the last pair leaves its two unused lanes out.
    const __m128i room = _mm_set1_epi32(0x400);
    const __m128i off = _mm_or_si128(_mm_srli_epi32(_mm_add_epi32(p01, room), 11),
                                     _mm_move_epi64(_mm_srli_epi32(_mm_add_epi32(p2, room), 11)));
    bad |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi32(off, zero))) ^ 0xFFFFu;
    // Each pair's low halves side by side: words 0 and 2 (and 4 and 6) of
    // the positions.
    const __m128i w01 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(p01, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i w2 = _mm_shufflelo_epi16(p2, _MM_SHUFFLE(3, 1, 2, 0));
    sxyv = _mm_unpacklo_epi64(_mm_shuffle_epi32(w01, _MM_SHUFFLE(3, 1, 2, 0)), _mm_shuffle_epi32(w2, 0));
  } else {
    n = divide(hs, sz[0], &flag);
    const int64_t x = int64_t{mx[0]} * n + ofx;
    const int64_t y = int64_t{my[0]} * n + ofy;
    bad |= (static_cast<uint64_t>((x >> 16) + 0x400) | static_cast<uint64_t>((y >> 16) + 0x400)) >> 11;
    sxyv = _mm_cvtsi32_si128(static_cast<int>(static_cast<uint16_t>(x >> 16) |
                                              (static_cast<uint32_t>(static_cast<uint16_t>(y >> 16)) << 16)));
  }
  if (bad != 0) return false;
  // The last vertex's MAC1..MAC3 in lanes 0..2 (lane 3 zero).
  __m128i mac;
  if constexpr (N == 3) {
    mac = _mm_unpacklo_epi64(_mm_unpackhi_epi32(m0, m1), _mm_unpackhi_epi32(m2, zero));
  } else {
    mac = _mm_unpacklo_epi64(_mm_unpacklo_epi32(m0, m1), _mm_unpacklo_epi32(m2, zero));
  }
  // MAC3 is not negative here (the depth is within 0..0x7FFF), so lm's
  // lower limit 0 never acts on IR3.
  const __m128i ir16 = _mm_packs_epi32(mac, mac);
  const __m128i ir = _mm_srai_epi32(_mm_unpacklo_epi16(ir16, ir16), 16);
  // ORGB: each IR >> 7 limited to 0..31, the fields put together by one
  // multiply-add (IR1 + 32 * IR2 in lane 0, 1024 * IR3 in lane 1).
  const __m128i fields =
      _mm_srli_epi16(_mm_min_epi16(_mm_max_epi16(ir16, zero), _mm_set1_epi16(0xF80)), 7);
  const __m128i summed = _mm_madd_epi16(fields, _mm_setr_epi16(1, 32, 1024, 0, 0, 0, 0, 0));
  const uint32_t orgb =
      static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(summed, _mm_srli_epi64(summed, 32))));
  // IR1..IR3 into words 9..11 and MAC1..MAC3 into 25..27 (the fourth word of
  // each store, SXY0 and IRGB's place, is written below).
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 9), ir);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 25), mac);
  if constexpr (N == 3) {
    // SZ0 takes the old SZ3, SZ1..SZ3 the three depths.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16),
                     _mm_or_si128(_mm_slli_si128(szv, 4), _mm_cvtsi32_si128(static_cast<int>(d[19]))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 12), sxyv);
  } else {
    d[16] = d[17];
    d[17] = d[18];
    d[18] = d[19];
    d[19] = static_cast<uint32_t>(sz[0]);
    d[12] = d[13];
    d[13] = d[14];
    const uint32_t sxy2 = static_cast<uint32_t>(_mm_cvtsi128_si32(sxyv));
    d[14] = sxy2;
    d[15] = sxy2;
  }
  finish_depth_cue(ctx, flag, n, orgb);
  return true;
}
#endif

#if defined(__SSE2__)
// The row pairs of the last matrix and translation a compiled projection
// took the packed path with, and the control words 0..7 and the render view
// (its fourth word 0) they were made from. All zero at first: the pairs of
// a zero matrix and translation.
struct PackedRowCache {
  __m128i key[3];
  PackedRows rows;
};
static PackedRowCache s_packed_rows;
#endif

// The translation terms a projection adds (TR and the render view), and
// whether all three are within -0x8000..0x7FFF (and so bounded), which the
// packed path takes.
__attribute__((always_inline)) inline void projection_translation(const uint32_t* c, int64_t* t) {
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) t[k] = int64_t{static_cast<int32_t>(c[5 + k])} + s_render_view[k];
}
__attribute__((always_inline)) inline bool translation_packed(const int64_t* t) {
  const uint64_t wide = static_cast<uint64_t>(t[0] + 0x8000) | static_cast<uint64_t>(t[1] + 0x8000) |
                        static_cast<uint64_t>(t[2] + 0x8000);
  return wide < 0x10000u;
}

// RTPS (N 1) or RTPT (N 3) in place when the translation is bounded and no
// vertex reaches a limiter: the same registers as projection_in_place's
// general path, from straight-line arithmetic with one test at the end.
// False, with nothing written, when a vertex is out of range (the general
// path then works the command out again from the untouched file). The
// command's shift and IR lower limit are template arguments, so that the
// arithmetic has no variable shifts.
template <int N, int kSh, int32_t kLo>
__attribute__((always_inline)) inline bool quick_in_place(CPUState* ctx, uint32_t hs) {
  uint32_t* d = ctx->cop2_data;
  const uint32_t* c = ctx->cop2_ctrl;
  int64_t t[3];
  projection_translation(c, t);
  const int64_t ofx = static_cast<int32_t>(c[24]), ofy = static_cast<int32_t>(c[25]);
  uint32_t flag = 0;
  uint64_t bad = 0;
  QuickVertex q[N];
#if defined(__SSE2__)
  if (translation_packed(t)) {
    PackedRows rows;
    packed_rows(c, t, &rows);
    return packed_in_place<N, kSh, kLo>(ctx, rows, ofx, ofy, hs);
  }
#endif
  {
    // Bounded: every t + 2^30 in 0..2^31 - 1, tested on the three at once.
    const uint64_t biased = static_cast<uint64_t>(t[0] + (int64_t{1} << 30)) |
                            static_cast<uint64_t>(t[1] + (int64_t{1} << 30)) |
                            static_cast<uint64_t>(t[2] + (int64_t{1} << 30));
    if (biased >= (uint64_t{1} << 31)) return false;
    const int64_t t12[3] = {t[0] << 12, t[1] << 12, t[2] << 12};
    int64_t r[9];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      r[2 * k] = lo16(c[k]);
      r[2 * k + 1] = hi16(c[k]);
    }
    r[8] = lo16(c[4]);
#pragma GCC unroll 3
    for (int i = 0; i < N; ++i) quick_vertex<kSh, kLo>(d[2 * i], d[2 * i + 1], r, t12, ofx, ofy, hs, &flag, &bad, &q[i]);
  }
  if (bad != 0) return false;
  const QuickVertex& last = q[N - 1];
  if constexpr (N == 3) {
    d[16] = d[19];
    d[17] = q[0].sz3;
    d[18] = q[1].sz3;
    d[12] = q[0].sxy;
    d[13] = q[1].sxy;
  } else {
    d[16] = d[17];
    d[17] = d[18];
    d[18] = d[19];
    d[12] = d[13];
    d[13] = d[14];
  }
  d[19] = last.sz3;
  for (int k = 0; k < 3; ++k) {
    d[9 + k] = static_cast<uint32_t>(static_cast<int32_t>(last.ir[k]));
    d[25 + k] = static_cast<uint32_t>(last.mac[k]);
  }
  finish_projection(ctx, flag, last.n, last.sxy, orgb_from_ir(last.ir[0], last.ir[1], last.ir[2]));
  return true;
}

// quick_in_place for the command's vertex count, shift (sf) and IR lower
// limit (lm).
__attribute__((always_inline)) inline bool quick_projection(CPUState* ctx, uint32_t cmd, bool three, uint32_t hs) {
  switch ((three ? 4u : 0u) | ((cmd >> 18) & 2u) | ((cmd >> 10) & 1u)) {
    case 0: return quick_in_place<1, 0, -0x8000>(ctx, hs);
    case 1: return quick_in_place<1, 0, 0>(ctx, hs);
    case 2: return quick_in_place<1, 12, -0x8000>(ctx, hs);
    case 3: return quick_in_place<1, 12, 0>(ctx, hs);
    case 4: return quick_in_place<3, 0, -0x8000>(ctx, hs);
    case 5: return quick_in_place<3, 0, 0>(ctx, hs);
    case 6: return quick_in_place<3, 12, -0x8000>(ctx, hs);
    default: return quick_in_place<3, 12, 0>(ctx, hs);
  }
}

// What gte_rtps and gte_rtpt compute on the plain path with the precision
// hooks quiet, written back as pack_projection writes it: the same
// plain_vertex arithmetic, read from and stored to the register file
// directly. The registers a projection leaves alone stay as they are; the
// file is in read form, so the stored words are the unpacked fields. This
// is projection_in_place for a command out of quick_in_place's range, with
// H already scaled: out of line, so that its frame is not set up for the
// quick path.
__attribute__((noinline)) void projection_in_place_general(CPUState* ctx, uint32_t cmd, bool three, uint32_t hs) {
  uint32_t* d = ctx->cop2_data;
  const uint32_t* c = ctx->cop2_ctrl;
  // The matrix and the vertices go from the register words straight into
  // 64-bit values: gathered into 16-bit fields first, the compiler packs and
  // unpacks them through vector registers, at some 25 to 40 host
  // instructions a command.
  PlainSetup p;
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    p.r[2 * k] = lo16(c[k]);
    p.r[2 * k + 1] = hi16(c[k]);
  }
  p.r[8] = lo16(c[4]);
  int32_t tr[3];
  for (int k = 0; k < 3; ++k) tr[k] = static_cast<int32_t>(c[5 + k]);
  plain_setup_rest(&p, tr, static_cast<int32_t>(c[24]), static_cast<int32_t>(c[25]), cmd, hs);
  PlainVertex o[3];
  const PlainVertex* last = &o[0];
  uint32_t flag;
  if (three) {
    if (p.bounded) {
      plain_vertex<true>(lo16(d[0]), hi16(d[0]), lo16(d[1]), p, &o[0]);
      plain_vertex<true>(lo16(d[2]), hi16(d[2]), lo16(d[3]), p, &o[1]);
      plain_vertex<true>(lo16(d[4]), hi16(d[4]), lo16(d[5]), p, &o[2]);
    } else {
      for (int i = 0; i < 3; ++i) plain_vertex<false>(lo16(d[2 * i]), hi16(d[2 * i]), lo16(d[2 * i + 1]), p, &o[i]);
    }
    last = &o[2];
    flag = o[0].flag | o[1].flag | o[2].flag;
    d[16] = d[19];
    d[17] = o[0].sz3;
    d[18] = o[1].sz3;
    d[12] = o[0].sxy;
    d[13] = o[1].sxy;
  } else {
    if (p.bounded) {
      plain_vertex<true>(lo16(d[0]), hi16(d[0]), lo16(d[1]), p, &o[0]);
    } else {
      plain_vertex<false>(lo16(d[0]), hi16(d[0]), lo16(d[1]), p, &o[0]);
    }
    flag = o[0].flag;
    d[16] = d[17];
    d[17] = d[18];
    d[18] = d[19];
    d[12] = d[13];
    d[13] = d[14];
  }
  d[19] = last->sz3;
  for (int k = 0; k < 3; ++k) {
    d[9 + k] = static_cast<uint32_t>(static_cast<int32_t>(last->ir[k]));
    d[25 + k] = static_cast<uint32_t>(last->mac[k]);
  }
  finish_projection(ctx, flag, last->n, last->sxy, orgb_from_ir(last->ir[0], last->ir[1], last->ir[2]));
}

void projection_in_place(CPUState* ctx, uint32_t cmd, bool three) {
  if (!s_gte_div_table_init) build_div_table();
  const uint32_t h = static_cast<uint16_t>(ctx->cop2_ctrl[26]);
  const uint32_t hs = s_h_scale_num == s_h_scale_den ? h : gte_h_scaled(h);
  if (quick_projection(ctx, cmd, three, hs)) return;
  projection_in_place_general(ctx, cmd, three, hs);
}

// projection_known's in-place projection out of the packed path's range
// (the quick one, else the general one): out of line, so that the packed
// path's frame is not set up for it.
template <int N, int kSh, int32_t kLo>
__attribute__((noinline)) void projection_known_unpacked(CPUState* ctx, uint32_t cmd, uint32_t hs) {
  if (!quick_in_place<N, kSh, kLo>(ctx, hs)) projection_in_place_general(ctx, cmd, N == 3, hs);
}

// RTPS (N 1) or RTPT (N 3) with the command's shift and IR lower limit as
// template arguments: psx_hle_gte_execute for a command compiled code knows
// where it is compiled. With the settings word open, no render-pass hook,
// precise geometry off and a file in read form the command runs in place as
// gte_execute_impl runs it (the projection and the widescreen note), with no
// dispatch on the function or its bits; anything else goes to
// gte_execute_impl.
template <int N, int kSh, int32_t kLo>
void projection_known(CPUState* ctx, uint32_t cmd) {
  if (g_in_place == kInPlaceOpen && g_psx_projection_command == nullptr && ctx->cop2_data[31] != 0 &&
      pgxp_internal::g_active == 0) {
    if (!s_gte_div_table_init) build_div_table();
    const uint32_t* c = ctx->cop2_ctrl;
    const uint32_t h = static_cast<uint16_t>(c[26]);
    const uint32_t hs = s_h_scale_num == s_h_scale_den ? h : gte_h_scaled(h);
#if defined(__SSE2__)
    // The row pairs of the packed path are made again only when the matrix,
    // the translation or the render view differ from the last ones it took.
    PackedRowCache& rc = s_packed_rows;
    const __m128i same = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)), rc.key[0]),
                      _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 4)), rc.key[1])),
        _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(s_render_view)), rc.key[2]));
    bool packed = true;
    if (__builtin_expect(_mm_movemask_epi8(same) != 0xFFFF, 0)) {
      int64_t t[3];
      projection_translation(c, t);
      packed = translation_packed(t);
      if (packed) {
        rc.key[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
        rc.key[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 4));
        rc.key[2] = _mm_load_si128(reinterpret_cast<const __m128i*>(s_render_view));
        packed_rows(c, t, &rc.rows);
      }
    }
    if (!packed) {
      projection_known_unpacked<N, kSh, kLo>(ctx, cmd, hs);
    } else if (!packed_in_place<N, kSh, kLo>(ctx, rc.rows, static_cast<int32_t>(c[24]), static_cast<int32_t>(c[25]),
                                             hs)) {
      projection_in_place_general(ctx, cmd, N == 3, hs);
    }
#else
    projection_known_unpacked<N, kSh, kLo>(ctx, cmd, hs);
#endif
    // The widescreen note last (it reads no register), where it is a tail
    // call and the command's own values need not be kept across it.
    psx_ws_note_gte_project(N);
    return;
  }
  gte_execute_impl(ctx, cmd, false);
}

const uint8_t* division_table() {
  if (!s_gte_div_table_init) build_div_table();
  return s_gte_div_table;
}

bool fgsrc_enabled() { return s_fgsrc != nullptr; }

void fgsrc_note_command(const GTEState* s, uint32_t function, uint32_t site) {
  uint32_t hs = gte_h_scaled(s->h);
  if (function == 0x30) {
    fgsrc_note(s, s->sxy[0], site, s->v[0], hs);
    fgsrc_note(s, s->sxy[1], site, s->v[1], hs);
  }
  fgsrc_note(s, s->sxy[2], site, function == 0x30 ? s->v[2] : s->v[0], hs);
}

}  // namespace detail
}  // namespace Velkarion::GTE

extern "C" {

uint32_t gte_h_scaled(uint32_t h) {
  h &= 0xFFFF;
  if (s_h_scale_num == s_h_scale_den) return h;
  if (h == 0) return 0;
  if (psx_run_mode_netplay_active()) {
    if (!s_fov_netplay_reported) {
      s_fov_netplay_reported = true;
      std::fputs("velkarion: fov_scale ignored while netplay is active\n", stderr);
    }
    return h;
  }
  int64_t v = int64_t{h} * s_h_scale_num / s_h_scale_den;
  if (v < 1) v = 1;
  if (v > 0xFFFF) v = 0xFFFF;
  return static_cast<uint32_t>(v);
}

// The projection entries of compiled code, numbered as quick_projection
// numbers the commands: 4 for RTPT, 2 for sf, 1 for lm.
void gte_projection_known_0(CPUState* ctx, uint32_t cmd) { detail::projection_known<1, 0, -0x8000>(ctx, cmd); }
void gte_projection_known_1(CPUState* ctx, uint32_t cmd) { detail::projection_known<1, 0, 0>(ctx, cmd); }
void gte_projection_known_2(CPUState* ctx, uint32_t cmd) { detail::projection_known<1, 12, -0x8000>(ctx, cmd); }
void gte_projection_known_3(CPUState* ctx, uint32_t cmd) { detail::projection_known<1, 12, 0>(ctx, cmd); }
void gte_projection_known_4(CPUState* ctx, uint32_t cmd) { detail::projection_known<3, 0, -0x8000>(ctx, cmd); }
void gte_projection_known_5(CPUState* ctx, uint32_t cmd) { detail::projection_known<3, 0, 0>(ctx, cmd); }
void gte_projection_known_6(CPUState* ctx, uint32_t cmd) { detail::projection_known<3, 12, -0x8000>(ctx, cmd); }
void gte_projection_known_7(CPUState* ctx, uint32_t cmd) { detail::projection_known<3, 12, 0>(ctx, cmd); }

int gte_fg_source_set(int on) {
  if (on == 0) {
    std::free(s_fgsrc);
    std::free(s_fgsrc_ring);
    s_fgsrc = nullptr;
    s_fgsrc_ring = nullptr;
    detail::in_place_refresh();
    return 0;
  }
  if (s_fgsrc != nullptr) return 1;
  s_fgsrc = static_cast<FgEntry*>(std::calloc(kFgEntries, sizeof(FgEntry)));
  s_fgsrc_ring = static_cast<FgRecord*>(std::calloc(kFgRingSize, sizeof(FgRecord)));
  if (s_fgsrc == nullptr || s_fgsrc_ring == nullptr) {
    std::free(s_fgsrc);
    std::free(s_fgsrc_ring);
    s_fgsrc = nullptr;
    s_fgsrc_ring = nullptr;
    return 0;
  }
  detail::in_place_refresh();
  return 1;
}

int gte_fg_source_enabled(void) { return s_fgsrc != nullptr ? 1 : 0; }

int gte_fg_source_lookup(uint32_t sxy, GteFgSource out[2]) {
  if (s_fgsrc == nullptr) return 0;
  int32_t sx = static_cast<int16_t>(sxy), sy = static_cast<int16_t>(sxy >> 16);
  if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return 0;
  const FgEntry* e = &s_fgsrc[screen_index(sx, sy)];
  if (e->primary == 0 || (e->stamp & 1) != 0) return 0;
  uint64_t age = (frame_count() - (e->stamp >> 1) + 1) & 0x7FFFFFFFu;
  if (age > 4) return 0;
  int count = 0;
  for (uint32_t seq : {e->primary, e->secondary}) {
    const FgRecord* r = fg_record(seq);
    if (r == nullptr) continue;
    out[count].hash = r->hash;
    out[count].site = r->site;
    out[count].x = r->x;
    out[count].y = r->y;
    out[count].z = r->z;
    out[count].h = r->h;
    ++count;
  }
  return count;
}

void gte_render_pose_set(const int32_t pose[19]) {
  std::memcpy(s_render_pose, pose, sizeof s_render_pose);
  bool identity = true;
  for (int i = 0; i < 9; ++i) {
    if (s_render_pose[kPoseRot + i] != ((i % 4 == 0) ? 4096 : 0)) identity = false;
  }
  s_render_rotate = s_render_pose[kPoseEnabled] != 0 && !identity;
  for (int i = 0; i < 3; ++i) s_render_view[i] = s_render_pose[kPoseView + i];
  settings_changed();
}

void gte_render_pose_get(int32_t pose[19]) { std::memcpy(pose, s_render_pose, sizeof s_render_pose); }

void gte_render_view_set(const int32_t view[3]) {
  for (int i = 0; i < 3; ++i) {
    s_render_pose[kPoseView + i] = view[i];
    s_render_view[i] = view[i];
  }
}

void gte_render_view_get(int32_t view[3]) {
  for (int i = 0; i < 3; ++i) view[i] = s_render_view[i];
}

void gte_set_display_aspect(int width, int height) {
  if (width > 0 && height > 0) {
    int64_t num = 4 * int64_t{height}, den = 3 * int64_t{width};
    int64_t g = std::gcd(num, den);
    s_ws_xnum = num / g;
    s_ws_xden = den / g;
  } else {
    s_ws_xnum = 1;
    s_ws_xden = 1;
  }
  settings_changed();
}

int gte_set_fov_scale(int num, int den) {
  if (num > 0 && den > 0) {
    s_h_scale_num = num;
    s_h_scale_den = den;
  } else {
    s_h_scale_num = 1;
    s_h_scale_den = 1;
  }
  return 1;
}

int gte_ws_set_suppress(int on) {
  s_ws_suppress = on != 0 ? 1 : 0;
  return s_ws_suppress;
}

void gte_ws_set_far_threshold(int threshold) { s_ws_far_threshold = threshold; }
int gte_ws_get_far_threshold(void) { return s_ws_far_threshold; }

void gte_ws_get_sz_stats(int32_t* smallest, int32_t* largest, uint32_t* count, uint32_t* far_count) {
  if (smallest != nullptr) *smallest = s_ws_sz_n == 0 ? 0 : s_ws_sz_min;
  if (largest != nullptr) *largest = s_ws_sz_max;
  if (count != nullptr) *count = s_ws_sz_n;
  if (far_count != nullptr) *far_count = s_ws_sz_far;
  s_ws_sz_min = 0x7FFFFFFF;
  s_ws_sz_max = 0;
  s_ws_sz_n = 0;
  s_ws_sz_far = 0;
}

void gte_ws_set_dome_expand(int on, int a, int b) {
  s_ws_dome_on = on != 0 ? 1 : 0;
  if (a > 0 && b > 0 && 4 * int64_t{b} < 3 * int64_t{a}) {
    s_ws_dome_num = 3 * int64_t{a};
    s_ws_dome_den = 4 * int64_t{b};
  } else {
    s_ws_dome_num = 1;
    s_ws_dome_den = 1;
  }
  settings_changed();
}

void gte_ws_configure_dome_sites(const uint32_t* sites, int count) {
  if (count < 1 || sites == nullptr) {
    s_ws_dome_call_sites_n = 0;
    return;
  }
  int n = count < 32 ? count : 32;
  for (int i = 0; i < n; ++i) s_ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFFu;
  s_ws_dome_call_sites_n = n;
}

void gte_dome_probe(int on, int threshold) {
  s_dome_probe_on = on != 0 ? 1 : 0;
  if (threshold > 0) s_dome_probe_thr = threshold;
  if (s_dome_probe_on) std::memset(s_dome_probe, 0, sizeof s_dome_probe);
  settings_changed();
}

int gte_dome_probe_dump(int* keys, int* counts, int* largest_sz, int capacity) {
  int n = 0;
  for (int i = 0; i < 48 && n < capacity; ++i) {
    if (s_dome_probe[i].count == 0) continue;
    if (keys != nullptr) keys[n] = s_dome_probe[i].key;
    if (counts != nullptr) counts[n] = s_dome_probe[i].count;
    if (largest_sz != nullptr) largest_sz[n] = s_dome_probe[i].largest_sz;
    ++n;
  }
  return n;
}

}  // extern "C"
