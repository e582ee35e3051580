// The GTE's commands against a straightforward reference of the console's
// arithmetic kept here: every accumulator, limit and FLAG bit tested one by
// one with branches, each command on an unpacked record, the projection of
// each vertex in turn. The module's own arithmetic (flags gathered with
// masks, the projection's vertices worked out together and stored straight
// into the register file) must leave all 64 registers as the reference does,
// over random register files weighted toward the limits and every command
// with every sf/lm bit and every MVMVA operand selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/cpu_state.h"
#include "core/gte.h"

namespace {

using Velkarion::GTE::GTEState;

// ---------------------------------------------------------------------------
// The reference arithmetic
// ---------------------------------------------------------------------------

namespace ref {

constexpr int64_t kMacMax = (int64_t{1} << 43) - 1;
constexpr int64_t kMacMin = -(int64_t{1} << 43);
constexpr uint32_t kFlagErrorMask = 0x7F87E000u;

uint8_t s_div[257];

void build_div_table() {
  for (int i = 0; i < 256; ++i) {
    int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
    s_div[i] = static_cast<uint8_t>(v < 0 ? 0 : v);
  }
  s_div[256] = s_div[255];
}

uint32_t flag_summarise(uint32_t flag) { return (flag & kFlagErrorMask) != 0 ? (flag | 0x80000000u) : flag; }

int64_t mac_test_wrap(GTEState* s, int n, int64_t v) {
  if (v > kMacMax) {
    s->flag |= 1u << (31 - n);
  } else if (v < kMacMin) {
    s->flag |= 1u << (28 - n);
  }
  return static_cast<int64_t>(static_cast<uint64_t>(v) << 20) >> 20;
}

int16_t ir_limit(GTEState* s, int n, int64_t v, int32_t lo) {
  if (v < lo) {
    s->flag |= 1u << (25 - n);
    return static_cast<int16_t>(lo);
  }
  if (v > 0x7FFF) {
    s->flag |= 1u << (25 - n);
    return 0x7FFF;
  }
  return static_cast<int16_t>(v);
}

uint16_t z_limit(GTEState* s, int32_t z) {
  if (z < 0) {
    s->flag |= 1u << 18;
    return 0;
  }
  if (z > 0xFFFF) {
    s->flag |= 1u << 18;
    return 0xFFFF;
  }
  return static_cast<uint16_t>(z);
}

void mac0_test(GTEState* s, int64_t v) {
  if (v > 0x7FFFFFFFLL) {
    s->flag |= 1u << 16;
  } else if (v < -0x80000000LL) {
    s->flag |= 1u << 15;
  }
}

void store_mac_ir(GTEState* s, int n, int64_t sum, int sh, int32_t lo) {
  int64_t w = mac_test_wrap(s, n, sum);
  s->mac[n] = static_cast<int32_t>(w >> sh);
  s->ir[n] = ir_limit(s, n, s->mac[n], lo);
}

uint8_t color_limit(GTEState* s, int n, int32_t m) {
  int32_t c = m >> 4;
  if (c < 0) {
    s->flag |= 1u << (22 - n);
    return 0;
  }
  if (c > 255) {
    s->flag |= 1u << (22 - n);
    return 255;
  }
  return static_cast<uint8_t>(c);
}

void color_push(GTEState* s, int32_t m1, int32_t m2, int32_t m3) {
  uint32_t r = color_limit(s, 1, m1);
  uint32_t g = color_limit(s, 2, m2);
  uint32_t b = color_limit(s, 3, m3);
  s->rgb[0] = s->rgb[1];
  s->rgb[1] = s->rgb[2];
  s->rgb[2] = r | (g << 8) | (b << 16) | (uint32_t{s->rgbc[3]} << 24);
}

int cmd_sh(uint32_t cmd) { return (cmd & (1u << 19)) ? 12 : 0; }
int32_t cmd_lo(uint32_t cmd) { return (cmd & (1u << 10)) ? 0 : -0x8000; }

int64_t divide(uint32_t hs, int32_t sz3, uint32_t* flag) {
  if (hs >= 2u * static_cast<uint32_t>(sz3)) {
    *flag |= 1u << 17;
    return 0x1FFFF;
  }
  const int zc = __builtin_clz(static_cast<uint32_t>(sz3)) - 16;
  const int64_t d = int64_t{sz3} << zc;
  const int64_t u = int64_t{s_div[(d - 0x7FC0) >> 7]} + 0x101;
  const int64_t d2 = (0x2000080 - d * u) >> 8;
  const int64_t u2 = (0x80 + d2 * u) >> 8;
  const int64_t n = ((int64_t{hs} << zc) * u2 + 0x8000) >> 16;
  return n > 0x1FFFF ? 0x1FFFF : n;
}

int16_t limit_screen(GTEState* s, int64_t v, uint32_t bit) {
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

void projection_depth_cue(GTEState* s, int64_t n) {
  const int64_t m0 = n * s->dqa + s->dqb;
  mac0_test(s, m0);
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

void project(GTEState* s, const int16_t* v, bool last, uint32_t cmd) {
  const int sh = cmd_sh(cmd);
  const int32_t lo = cmd_lo(cmd);
  const int64_t vx = v[0], vy = v[1], vz = v[2];
  int64_t sum[3];
  for (int n = 0; n < 3; ++n) {
    const int16_t* r = &s->rt[n * 3];
    int64_t acc = int64_t{s->tr[n]} << 12;
    acc = mac_test_wrap(s, n + 1, acc + r[0] * vx);
    acc = mac_test_wrap(s, n + 1, acc + r[1] * vy);
    sum[n] = mac_test_wrap(s, n + 1, acc + r[2] * vz);
  }
  store_mac_ir(s, 1, sum[0], sh, lo);
  store_mac_ir(s, 2, sum[1], sh, lo);
  s->mac[3] = static_cast<int32_t>(sum[2] >> sh);
  int32_t m3 = s->mac[3];
  s->ir[3] = static_cast<int16_t>(m3 < lo ? lo : (m3 > 0x7FFF ? 0x7FFF : m3));
  int64_t z12 = sum[2] >> 12;
  if (z12 < -0x8000 || z12 > 0x7FFF) s->flag |= 1u << 22;
  s->sz[0] = s->sz[1];
  s->sz[1] = s->sz[2];
  s->sz[2] = s->sz[3];
  s->sz[3] = z_limit(s, static_cast<int32_t>(z12));
  const int32_t sz3 = s->sz[3];
  const int64_t n = divide(s->h, sz3, &s->flag);
  int64_t x = int64_t{s->ir[1]} * n + s->ofx;
  int64_t y = int64_t{s->ir[2]} * n + s->ofy;
  mac0_test(s, x);
  mac0_test(s, y);
  int16_t sx = limit_screen(s, x, 1u << 14);
  int16_t sy = limit_screen(s, y, 1u << 13);
  s->sxy[0] = s->sxy[1];
  s->sxy[1] = s->sxy[2];
  s->sxy[2] = static_cast<uint16_t>(sx) | (static_cast<uint32_t>(static_cast<uint16_t>(sy)) << 16);
  s->sxy[3] = s->sxy[2];
  if (last) projection_depth_cue(s, n);
}

void light_transform(GTEState* s, const int16_t* v, int sh, int32_t lo) {
  for (int n = 1; n <= 3; ++n) {
    const int16_t* m = &s->llm[(n - 1) * 3];
    int64_t sum = mac_test_wrap(s, n, int64_t{m[0]} * v[0]);
    sum = mac_test_wrap(s, n, sum + int64_t{m[1]} * v[1]);
    sum = mac_test_wrap(s, n, sum + int64_t{m[2]} * v[2]);
    store_mac_ir(s, n, sum, sh, lo);
  }
}

void light_color(GTEState* s, int sh, int32_t lo) {
  int64_t ir1 = s->ir[1], ir2 = s->ir[2], ir3 = s->ir[3];
  for (int n = 1; n <= 3; ++n) {
    const int16_t* m = &s->lcm[(n - 1) * 3];
    int64_t sum = int64_t{s->bk[n - 1]} << 12;
    sum = mac_test_wrap(s, n, sum + m[0] * ir1);
    sum = mac_test_wrap(s, n, sum + m[1] * ir2);
    sum = mac_test_wrap(s, n, sum + m[2] * ir3);
    store_mac_ir(s, n, sum, sh, lo);
  }
}

void color_output(GTEState* s, int sh, int32_t lo) {
  for (int n = 1; n <= 3; ++n) {
    int64_t v = (int64_t{s->rgbc[n - 1]} * s->ir[n]) << 4;
    s->mac[n] = static_cast<int32_t>(v >> sh);
    s->ir[n] = ir_limit(s, n, s->mac[n], lo);
  }
  color_push(s, s->mac[1], s->mac[2], s->mac[3]);
}

void depth_cue(GTEState* s, const int64_t a[3], int sh, int32_t lo) {
  int16_t t_ir[3];
  for (int n = 1; n <= 3; ++n) {
    int64_t t = mac_test_wrap(s, n, (int64_t{s->fc[n - 1]} << 12) - a[n - 1]);
    t_ir[n - 1] = ir_limit(s, n, static_cast<int32_t>(t >> sh), -0x8000);
  }
  int64_t ir0 = s->ir[0];
  for (int n = 1; n <= 3; ++n) {
    int64_t v = a[n - 1] + t_ir[n - 1] * ir0;
    v = static_cast<int64_t>(static_cast<uint64_t>(v) << 20) >> 20;
    s->mac[n] = static_cast<int32_t>(v >> sh);
    s->ir[n] = ir_limit(s, n, s->mac[n], lo);
  }
}

void depth_cue_color(GTEState* s, int sh, int32_t lo) {
  int64_t a[3];
  for (int n = 0; n < 3; ++n) a[n] = (int64_t{s->rgbc[n]} << 4) * s->ir[n + 1];
  depth_cue(s, a, sh, lo);
  color_push(s, s->mac[1], s->mac[2], s->mac[3]);
}

void push_mac_color(GTEState* s, int, int32_t) { color_push(s, s->mac[1], s->mac[2], s->mac[3]); }

using Tail = void (*)(GTEState*, int, int32_t);

void normal_color(GTEState* s, uint32_t cmd, int vertices, Tail tail) {
  int sh = cmd_sh(cmd);
  int32_t lo = cmd_lo(cmd);
  for (int i = 0; i < vertices; ++i) {
    light_transform(s, s->v[i], sh, lo);
    light_color(s, sh, lo);
    tail(s, sh, lo);
  }
}

void mvmva(GTEState* s, uint32_t cmd) {
  int sh = cmd_sh(cmd);
  int32_t lo = cmd_lo(cmd);
  int mx = (cmd >> 17) & 3, vx = (cmd >> 15) & 3, cv = (cmd >> 13) & 3;
  int16_t m[9];
  switch (mx) {
    case 0: for (int i = 0; i < 9; ++i) m[i] = s->rt[i]; break;
    case 1: for (int i = 0; i < 9; ++i) m[i] = s->llm[i]; break;
    case 2: for (int i = 0; i < 9; ++i) m[i] = s->lcm[i]; break;
    default: {
      int16_t r = static_cast<int16_t>(s->rgbc[0] << 4);
      m[0] = static_cast<int16_t>(-r);
      m[1] = r;
      m[2] = s->ir[0];
      m[3] = m[4] = m[5] = s->rt[2];
      m[6] = m[7] = m[8] = s->rt[4];
      break;
    }
  }
  int16_t v[3];
  if (vx == 3) {
    v[0] = s->ir[1];
    v[1] = s->ir[2];
    v[2] = s->ir[3];
  } else {
    v[0] = s->v[vx][0];
    v[1] = s->v[vx][1];
    v[2] = s->v[vx][2];
  }
  int64_t add[3] = {0, 0, 0};
  switch (cv) {
    case 0: for (int i = 0; i < 3; ++i) add[i] = int64_t{s->tr[i]} << 12; break;
    case 1: for (int i = 0; i < 3; ++i) add[i] = int64_t{s->bk[i]} << 12; break;
    case 2: for (int i = 0; i < 3; ++i) add[i] = int64_t{s->fc[i]} << 12; break;
    default: break;
  }
  for (int n = 1; n <= 3; ++n) {
    const int16_t* row = &m[(n - 1) * 3];
    if (cv == 2) {
      int64_t t = mac_test_wrap(s, n, add[n - 1] + int64_t{row[0]} * v[0]);
      int64_t ts = t >> sh;
      if (ts < -0x8000 || ts > 0x7FFF) s->flag |= 1u << (25 - n);
      int64_t sum = mac_test_wrap(s, n, int64_t{row[1]} * v[1]);
      sum = mac_test_wrap(s, n, sum + int64_t{row[2]} * v[2]);
      store_mac_ir(s, n, sum, sh, lo);
    } else {
      int64_t sum = mac_test_wrap(s, n, add[n - 1] + int64_t{row[0]} * v[0]);
      sum = mac_test_wrap(s, n, sum + int64_t{row[1]} * v[1]);
      sum = mac_test_wrap(s, n, sum + int64_t{row[2]} * v[2]);
      store_mac_ir(s, n, sum, sh, lo);
    }
  }
}

void avsz(GTEState* s, int64_t zsf, int64_t zsum) {
  int64_t p = zsf * zsum;
  mac0_test(s, p);
  s->mac[0] = static_cast<int32_t>(p);
  s->otz = z_limit(s, static_cast<int32_t>(p >> 12));
}

// Runs the command's function on the record; false for a function the
// console does not have.
bool execute(GTEState* s, uint32_t cmd) {
  const int sh = cmd_sh(cmd);
  const int32_t lo = cmd_lo(cmd);
  s->flag = 0;
  switch (cmd & 0x3F) {
    case 0x01: project(s, s->v[0], true, cmd); break;
    case 0x06: {
      int64_t x0 = static_cast<int16_t>(s->sxy[0]), y0 = static_cast<int16_t>(s->sxy[0] >> 16);
      int64_t x1 = static_cast<int16_t>(s->sxy[1]), y1 = static_cast<int16_t>(s->sxy[1] >> 16);
      int64_t x2 = static_cast<int16_t>(s->sxy[2]), y2 = static_cast<int16_t>(s->sxy[2] >> 16);
      int64_t v = x0 * y1 + x1 * y2 + x2 * y0 - x0 * y2 - x1 * y0 - x2 * y1;
      mac0_test(s, v);
      s->mac[0] = static_cast<int32_t>(v);
      break;
    }
    case 0x0C: {
      int64_t d1 = s->rt[0], d2 = s->rt[4], d3 = s->rt[8];
      int64_t ir1 = s->ir[1], ir2 = s->ir[2], ir3 = s->ir[3];
      store_mac_ir(s, 1, ir3 * d2 - ir2 * d3, sh, lo);
      store_mac_ir(s, 2, ir1 * d3 - ir3 * d1, sh, lo);
      store_mac_ir(s, 3, ir2 * d1 - ir1 * d2, sh, lo);
      break;
    }
    case 0x10: {
      int64_t a[3];
      for (int n = 0; n < 3; ++n) a[n] = int64_t{s->rgbc[n]} << 16;
      depth_cue(s, a, sh, lo);
      color_push(s, s->mac[1], s->mac[2], s->mac[3]);
      break;
    }
    case 0x11: {
      int64_t a[3];
      for (int n = 0; n < 3; ++n) a[n] = int64_t{s->ir[n + 1]} << 12;
      depth_cue(s, a, sh, lo);
      color_push(s, s->mac[1], s->mac[2], s->mac[3]);
      break;
    }
    case 0x12: mvmva(s, cmd); break;
    case 0x13: normal_color(s, cmd, 1, depth_cue_color); break;
    case 0x14: light_color(s, sh, lo); depth_cue_color(s, sh, lo); break;
    case 0x16: normal_color(s, cmd, 3, depth_cue_color); break;
    case 0x1B: normal_color(s, cmd, 1, color_output); break;
    case 0x1C: light_color(s, sh, lo); color_output(s, sh, lo); break;
    case 0x1E: normal_color(s, cmd, 1, push_mac_color); break;
    case 0x20: normal_color(s, cmd, 3, push_mac_color); break;
    case 0x28:
      for (int n = 1; n <= 3; ++n) store_mac_ir(s, n, int64_t{s->ir[n]} * s->ir[n], sh, lo);
      break;
    case 0x29: depth_cue_color(s, sh, lo); break;
    case 0x2A:
      for (int i = 0; i < 3; ++i) {
        int64_t a[3];
        for (int n = 0; n < 3; ++n) a[n] = int64_t{static_cast<uint8_t>(s->rgb[0] >> (8 * n))} << 16;
        depth_cue(s, a, sh, lo);
        color_push(s, s->mac[1], s->mac[2], s->mac[3]);
      }
      break;
    case 0x2D: avsz(s, s->zsf3, int64_t{s->sz[1]} + s->sz[2] + s->sz[3]); break;
    case 0x2E: avsz(s, s->zsf4, int64_t{s->sz[0]} + s->sz[1] + s->sz[2] + s->sz[3]); break;
    case 0x30:
      project(s, s->v[0], false, cmd);
      project(s, s->v[1], false, cmd);
      project(s, s->v[2], true, cmd);
      break;
    case 0x3D: {
      int64_t ir0 = s->ir[0];
      for (int n = 1; n <= 3; ++n) store_mac_ir(s, n, s->ir[n] * ir0, sh, lo);
      color_push(s, s->mac[1], s->mac[2], s->mac[3]);
      break;
    }
    case 0x3E: {
      int64_t ir0 = s->ir[0];
      for (int n = 1; n <= 3; ++n) {
        int64_t v = (int64_t{s->mac[n]} << sh) + s->ir[n] * ir0;
        s->mac[n] = static_cast<int32_t>(v >> sh);
        s->ir[n] = ir_limit(s, n, s->mac[n], lo);
      }
      color_push(s, s->mac[1], s->mac[2], s->mac[3]);
      break;
    }
    case 0x3F: normal_color(s, cmd, 3, color_output); break;
    default: return false;
  }
  s->flag = flag_summarise(s->flag);
  return true;
}

}  // namespace ref

// ---------------------------------------------------------------------------
// Register files and commands
// ---------------------------------------------------------------------------

constexpr uint32_t kFunctions[] = {0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C,
                                   0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F};

// 16-bit halves at the limits of the products and the limiters.
constexpr uint16_t kHalves[] = {0x0000, 0x0001, 0xFFFF, 0x7FFF, 0x8000, 0x8001, 0x1000, 0xF000, 0x0F80,
                                0x0FFF, 0x00FF, 0x0100, 0x4000, 0xC000, 0x012C, 0x07D0};
// 32-bit words at the accumulator's and MAC0's limits once shifted by 12,
// the screen offsets' and the depth queue's ranges.
constexpr uint32_t kWords[] = {0x00000000u, 0x00000001u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u,
                               0x3FFFFFFFu, 0x40000000u, 0xBFFFFFFFu, 0xC0000000u, 0x00A00000u,
                               0x01400000u, 0xFC000000u, 0x03FF0000u, 0xFC00FFFFu, 0x7FFF0000u,
                               0x00008000u, 0x00001000u, 0xFFFF8000u, 0x0007FFFFu, 0xFFF80000u};

struct Rng {
  uint64_t x;
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<uint32_t>(x >> 16);
  }
  uint32_t below(uint32_t n) { return next() % n; }
  // A register word: fully random, made of edge halves, an edge word, or
  // small (what games mostly hold).
  uint32_t word() {
    switch (below(4)) {
      case 0: return next() ^ (next() << 16);
      case 1: return kHalves[below(16)] | (uint32_t{kHalves[below(16)]} << 16);
      case 2: return kWords[below(sizeof kWords / sizeof kWords[0])];
      default: {
        const uint32_t lo = (next() & 0x3FF) - 0x200, hi = (next() & 0x3FF) - 0x200;
        return (lo & 0xFFFF) | (hi << 16);
      }
    }
  }
};

// A register file in read form, written through the entry points.
CPUState random_file(Rng* r) {
  CPUState ctx{};
  for (uint8_t k = 0; k < 31; ++k) gte_write_ctrl(&ctx, k, r->word());
  for (uint8_t k = 0; k < 32; ++k) {
    if (k == 15 || k == 28 || k == 29 || k == 31) continue;  // derived or pushing
    gte_write_data(&ctx, k, r->word());
  }
  // H in the range where the division does not always overflow.
  if (r->below(2) == 0) gte_write_ctrl(&ctx, 26, 0x100 + r->below(0x300));
  return ctx;
}

// The record the reference runs on: the file's 64 registers as MTC2/CTC2
// read them back.
GTEState record_of(CPUState* ctx) {
  GTEState s{};
  for (uint8_t k = 0; k < 31; ++k) Velkarion::GTE::gte_ctc2(&s, k, gte_read_ctrl(ctx, k));
  for (uint8_t k = 0; k < 31; ++k) {
    if (k == 15 || k == 28 || k == 29) continue;
    Velkarion::GTE::gte_mtc2(&s, k, gte_read_data(ctx, k));
  }
  return s;
}

std::string first_difference(CPUState* got, const GTEState& want) {
  for (uint8_t k = 0; k < 32; ++k) {
    const uint32_t g = gte_read_data(got, k), w = Velkarion::GTE::gte_mfc2(&want, k);
    if (g != w) return "data " + std::to_string(k) + " got " + std::to_string(g) + " want " + std::to_string(w);
  }
  for (uint8_t k = 0; k < 32; ++k) {
    const uint32_t g = gte_read_ctrl(got, k), w = Velkarion::GTE::gte_cfc2(&want, k);
    if (g != w) return "control " + std::to_string(k) + " got " + std::to_string(g) + " want " + std::to_string(w);
  }
  return "";
}

TEST(GteArithmetic, EveryCommandEqualsTheReferenceOverRandomFiles) {
  ref::build_div_table();
  Rng r{0x9E3779B97F4A7C15ull};
  uint32_t flags_seen = 0;
  for (int c = 0; c < 60000; ++c) {
    CPUState ctx = random_file(&r);
    const uint32_t function = kFunctions[c % (sizeof kFunctions / sizeof kFunctions[0])];
    // sf and lm from the case number, every operand selection and the
    // unused bits at random.
    const uint32_t command = function | ((r.next() & 0x1F) << 20) | (r.next() & 0x7E000u) |
                             (((c / 22) & 1) != 0 ? 1u << 19 : 0u) | (((c / 44) & 1) != 0 ? 1u << 10 : 0u);
    GTEState want = record_of(&ctx);
    ASSERT_TRUE(ref::execute(&want, command));
    // A file in read form takes the quick paths, one that is not (LZCR 0)
    // is unpacked and packed whole.
    CPUState whole = ctx;
    whole.cop2_data[31] = 0;
    gte_execute(&ctx, command);
    gte_execute(&whole, command);
    ASSERT_EQ(first_difference(&ctx, want), "") << "case " << c << " command 0x" << std::hex << command;
    ASSERT_EQ(first_difference(&whole, want), "") << "whole file, case " << c << " command 0x" << std::hex
                                                  << command;
    flags_seen |= want.flag;
  }
  // The files reach every FLAG bit.
  EXPECT_EQ(flags_seen, 0xFFFFF000u) << std::hex << flags_seen;
}

// The record-form commands (the path the precision tracker and the tools
// call) on the same records.
TEST(GteArithmetic, RecordCommandsEqualTheReference) {
  using namespace Velkarion::GTE;
  using Command = void (*)(GTEState*, uint32_t);
  const struct {
    uint32_t function;
    Command run;
  } kCommands[] = {{0x01, gte_rtps},  {0x06, gte_nclip}, {0x0C, gte_op},    {0x10, gte_dpcs},  {0x11, gte_intpl},
                   {0x12, gte_mvmva}, {0x13, gte_ncds},  {0x14, gte_cdp},   {0x16, gte_ncdt},  {0x1B, gte_nccs},
                   {0x1C, gte_cc},    {0x1E, gte_ncs},   {0x20, gte_nct},   {0x28, gte_sqr},   {0x29, gte_dpcl},
                   {0x2A, gte_dpct},  {0x2D, gte_avsz3}, {0x2E, gte_avsz4}, {0x30, gte_rtpt},  {0x3D, gte_gpf},
                   {0x3E, gte_gpl},   {0x3F, gte_ncct}};
  ref::build_div_table();
  Rng r{12345};
  for (int c = 0; c < 20000; ++c) {
    CPUState ctx = random_file(&r);
    const auto& k = kCommands[c % (sizeof kCommands / sizeof kCommands[0])];
    const uint32_t command = k.function | (r.next() & 0x7E000u) | (r.next() & (1u << 10));
    GTEState want = record_of(&ctx);
    GTEState got = want;
    ASSERT_TRUE(ref::execute(&want, command));
    k.run(&got, command);
    for (uint8_t n = 0; n < 32; ++n) {
      ASSERT_EQ(gte_mfc2(&got, n), gte_mfc2(&want, n)) << "data " << int(n) << " case " << c << std::hex
                                                       << " command 0x" << command;
      ASSERT_EQ(gte_cfc2(&got, n), gte_cfc2(&want, n)) << "control " << int(n) << " case " << c << std::hex
                                                       << " command 0x" << command;
    }
  }
}

}  // namespace

namespace {

// Whether a projection stayed clear of every limit: none of the bits the
// in-range arithmetic never sets (MAC1..3, IR1..3, SZ3, MAC0 from the
// screen position, SX2, SY2) is set.
bool projected_in_range(uint32_t flag) { return (flag & 0x7FC7E000u & ~(1u << 17) & ~(3u << 15)) == 0; }

// Projections of files a game would hold (a near-unit matrix, translations,
// offsets and vertices close to where IR1/IR2, the depth, the division and
// the screen position reach their limits), so that most vertices stay in
// range and the rest cross a limit by one: the in-range projection and its
// fall-back to the full arithmetic must both equal the reference.
TEST(GteArithmetic, ProjectionsNearTheLimitsEqualTheReference) {
  ref::build_div_table();
  Rng r{0xC0FFEE1234567ull};
  // Values around the limits once the matrix's unit (4096, or 1 with sf
  // off) has scaled them.
  constexpr int32_t kNear[] = {0, 1, -1, 0x7FFF, 0x7FFE, -0x8000, -0x7FFF, 0x4000, -0x4000, 0x1000, 200, -200};
  constexpr int32_t kScreen[] = {0x400, 0x3FF, -0x400, -0x401, 0, 160, -160, 0x3F0, -0x3F0};
  auto near = [&r](int32_t centre, uint32_t spread) {
    return centre + static_cast<int32_t>(r.below(2 * spread + 1)) - static_cast<int32_t>(spread);
  };
  int in_range = 0, limited = 0;
  for (int c = 0; c < 40000; ++c) {
    const bool sf = (c & 1) != 0, lm = (c & 2) != 0, three = (c & 4) != 0;
    const int32_t unit = sf ? 0x1000 : 1;
    CPUState ctx{};
    // Diagonal of the unit, off-diagonal terms small (or none).
    const uint32_t wobble = r.below(3) == 0 ? 0 : 8;
    int32_t m[9];
    for (int k = 0; k < 9; ++k) m[k] = (k % 4 == 0) ? unit + near(0, wobble) : near(0, wobble);
    for (uint8_t k = 0; k < 4; ++k)
      gte_write_ctrl(&ctx, k, (uint32_t(uint16_t(m[2 * k]))) | (uint32_t(uint16_t(m[2 * k + 1])) << 16));
    gte_write_ctrl(&ctx, 4, uint32_t(uint16_t(m[8])));
    // The translation puts each row's result near a limit; the vertices
    // then move it by a little.
    // Every other case is a calm scene (small translation, depth well
    // inside its range, the offsets at the screen's centre): mostly in range.
    const bool calm = (c & 8) != 0;
    const int32_t scale = sf ? 1 : 0x1000;
    const int32_t tr[3] = {(calm ? near(0, 0x100) : kNear[r.below(12)]) / scale,
                           (calm ? near(0, 0x100) : kNear[r.below(12)]) / scale,
                           (calm ? 0x800 + int32_t(r.below(0x1000))
                                 : r.below(2) == 0 ? int32_t(0x7FFF) : int32_t(r.below(0x2000))) / scale};
    for (uint8_t k = 0; k < 3; ++k) gte_write_ctrl(&ctx, uint8_t(5 + k), uint32_t(tr[k]));
    for (uint8_t k = 24; k < 26; ++k) {
      const int32_t at = calm ? (k == 24 ? 160 : 120) : near(kScreen[r.below(9)], 4);
      gte_write_ctrl(&ctx, k, uint32_t(at * 65536 + int32_t(r.below(0x10000))));
    }
    gte_write_ctrl(&ctx, 26, r.below(4) == 0 ? r.below(0x10000) : r.below(0x200));
    gte_write_ctrl(&ctx, 27, uint32_t(near(0, 0x1000)));
    gte_write_ctrl(&ctx, 28, uint32_t(near(0, 0x1000000)));
    for (uint8_t v = 0; v < 3; ++v) {
      const uint32_t spread = r.below(2) == 0 ? 2 : 0x40;
      gte_write_data(&ctx, uint8_t(2 * v), uint32_t(uint16_t(near(0, spread))) | (uint32_t(uint16_t(near(0, spread))) << 16));
      gte_write_data(&ctx, uint8_t(2 * v + 1), uint32_t(uint16_t(near(0, r.below(2) == 0 ? 2 : 0x400))));
    }
    for (uint8_t k = 12; k < 20; ++k) gte_write_data(&ctx, k, r.next());
    const uint32_t command = (three ? 0x30u : 0x01u) | (sf ? 1u << 19 : 0u) | (lm ? 1u << 10 : 0u);
    GTEState want = record_of(&ctx);
    ASSERT_TRUE(ref::execute(&want, command));
    gte_execute(&ctx, command);
    ASSERT_EQ(first_difference(&ctx, want), "") << "case " << c << " command 0x" << std::hex << command;
    if (projected_in_range(want.flag)) {
      ++in_range;
    } else {
      ++limited;
    }
  }
  // Both kinds are common, so both paths and the limits between them are
  // exercised.
  EXPECT_GT(in_range, 8000);
  EXPECT_GT(limited, 8000);
}

}  // namespace

namespace {

// The division for every depth: the vertices at the origin, so that SZ3 is
// the translation's TRZ, and DQA 1, so that MAC0 is the quotient itself.
// Each SZ3 of 1..0xFFFF with H just below and at the overflow edge
// (2 * SZ3 - 1 and 2 * SZ3, limited to 0xFFFF), equal to SZ3, a third and
// seven quarters of it, and a few fixed values; RTPS and RTPT with sf and lm
// on and off (TRZ from 0x8000 up takes the wide translation's path), all 64
// registers against the reference.
TEST(GteArithmetic, EveryDepthDividesAsTheReference) {
  ref::build_div_table();
  int quotients = 0, overflows = 0;
  for (uint32_t z = 1; z <= 0xFFFFu; ++z) {
    const uint32_t edge = 2 * z - 1;
    const uint32_t hs[] = {edge > 0xFFFFu ? 0xFFFFu : edge, edge + 1 > 0xFFFFu ? 0xFFFFu : edge + 1, z, z / 3 + 1,
                           std::min(z * 7 / 4, 0xFFFFu), 0x0100, 0x7FFF, 0xFFFF};
    for (uint32_t k = 0; k < sizeof hs / sizeof hs[0]; ++k) {
      CPUState ctx{};
      gte_write_ctrl(&ctx, 0, 0x1000);
      gte_write_ctrl(&ctx, 2, 0x1000);
      gte_write_ctrl(&ctx, 4, 0x1000);
      gte_write_ctrl(&ctx, 7, z);
      gte_write_ctrl(&ctx, 24, 0x00A00000u);
      gte_write_ctrl(&ctx, 25, 0x00780000u);
      gte_write_ctrl(&ctx, 26, hs[k]);
      gte_write_ctrl(&ctx, 27, 1);
      gte_write_ctrl(&ctx, 28, 0);
      const uint32_t command = (((z + k) & 1) != 0 ? 0x30u : 0x01u) | (((z >> 1) & 1) != 0 ? 1u << 19 : 0u) |
                               (((z >> 2) & 1) != 0 ? 1u << 10 : 0u);
      GTEState want = record_of(&ctx);
      ASSERT_TRUE(ref::execute(&want, command));
      gte_execute(&ctx, command);
      ASSERT_EQ(first_difference(&ctx, want), "") << "SZ3 " << z << " H " << hs[k] << " command 0x" << std::hex
                                                  << command;
      ++((want.flag & (1u << 17)) != 0 ? overflows : quotients);
    }
  }
  EXPECT_GT(quotients, 65535 * 4);
  EXPECT_GT(overflows, 65535);
}

// Projections whose translation terms sit at and past the 16-bit edge (the
// in-range projection multiplies a translation that fits in 16 bits together
// with the matrix), each cancelled by its vertex component so that the row
// sums land in range: with the matrix's diagonal 4.0, a component of
// (target - T) / 4 brings row k to about target. Both sides of the edge
// must equal the reference, in range and past a limit.
TEST(GteArithmetic, TranslationsAtTheSixteenBitEdgeEqualTheReference) {
  ref::build_div_table();
  constexpr int32_t kEdge[] = {0x7FFF, -0x8000, 0x7FF0, -0x7FF0, 0x1234, 0x8000,   -0x8001,
                               0xFFFF, 0x10000, -0x10000, 0x12345, -0x1ABCD, 0x1FF00, 0x100000, -0x100000};
  constexpr int kEdges = sizeof kEdge / sizeof kEdge[0];
  // Row results the vertices aim at (with sf; without it the rows keep
  // only the translation's remainder): in range, at a limit, past one, and
  // one 16-bit wrap past the range (a translation term taken as 16 bits
  // when it needs 17 would bring those back in range).
  constexpr int32_t kTarget[] = {0x100, -0x100, 0, 0x7FFF, -0x8000, 0x8000, 0x3FF, 0x10100, -0x10100};
  constexpr int kTargets = sizeof kTarget / sizeof kTarget[0];
  int in_range_wide = 0, in_range_narrow = 0;
  // Every pair of edges with every pair of X and Y targets (for the first
  // vertex; the others take the next targets).
  for (int c = 0; c < kEdges * kEdges * 8 * kTargets * kTargets; ++c) {
    const bool sf = (c & 1) != 0, lm = (c & 2) != 0, three = (c & 4) != 0;
    const int e = (c >> 3) % (kEdges * kEdges), aim = (c >> 3) / (kEdges * kEdges);
    const int32_t tr[3] = {kEdge[e % kEdges], kEdge[e / kEdges], kEdge[e % kEdges]};
    CPUState ctx{};
    gte_write_ctrl(&ctx, 0, 0x4000);                // R11 4.0, R12 0
    gte_write_ctrl(&ctx, 1, (c & 8) != 0 ? 3u : 0u);  // R13 small or 0, R21 0
    gte_write_ctrl(&ctx, 2, 0x4000);                // R22 4.0, R23 0
    gte_write_ctrl(&ctx, 3, 0);
    gte_write_ctrl(&ctx, 4, 0x4000);                // R33 4.0
    for (uint8_t k = 0; k < 3; ++k) gte_write_ctrl(&ctx, uint8_t(5 + k), uint32_t(tr[k]));
    gte_write_ctrl(&ctx, 24, uint32_t(c * 0x1357) & 0xFFFFu);
    gte_write_ctrl(&ctx, 25, uint32_t(c * 0x2468) & 0xFFFFu);
    gte_write_ctrl(&ctx, 26, 0x100);
    gte_write_ctrl(&ctx, 27, 0x1234);
    gte_write_ctrl(&ctx, 28, 0x10000);
    for (uint8_t v = 0; v < 3; ++v) {
      const int32_t tx = kTarget[(aim % kTargets + v) % kTargets], ty = kTarget[(aim / kTargets + v) % kTargets];
      const int32_t tz = 0x800 + 0x40 * v;  // the depth stays positive and the division in range
      auto component = [sf](int32_t target, int32_t t) {
        const int32_t want = sf ? target : 0;
        const int32_t q = (want - t) / 4;
        return q < -0x8000 ? -0x8000 : (q > 0x7FFF ? 0x7FFF : q);
      };
      const int32_t vx = component(tx, tr[0]), vy = component(ty, tr[1]), vz = (tz - tr[2]) / 4;
      gte_write_data(&ctx, uint8_t(2 * v), uint32_t(uint16_t(vx)) | (uint32_t(uint16_t(vy)) << 16));
      gte_write_data(&ctx, uint8_t(2 * v + 1), uint32_t(uint16_t(vz < -0x8000 ? -0x8000 : (vz > 0x7FFF ? 0x7FFF : vz))));
    }
    for (uint8_t k = 12; k < 20; ++k) gte_write_data(&ctx, k, uint32_t(c) * 0x9E3779B9u);
    const uint32_t command = (three ? 0x30u : 0x01u) | (sf ? 1u << 19 : 0u) | (lm ? 1u << 10 : 0u);
    GTEState want = record_of(&ctx);
    ASSERT_TRUE(ref::execute(&want, command));
    gte_execute(&ctx, command);
    ASSERT_EQ(first_difference(&ctx, want), "") << "case " << c << " command 0x" << std::hex << command;
    if (projected_in_range(want.flag)) {
      const bool wide = tr[0] != int16_t(tr[0]) || tr[1] != int16_t(tr[1]) || tr[2] != int16_t(tr[2]);
      ++(wide ? in_range_wide : in_range_narrow);
    }
  }
  // Projections in range on both sides of the edge.
  EXPECT_GT(in_range_wide, 100);
  EXPECT_GT(in_range_narrow, 20);
}

}  // namespace
