// GTE register file, the non-projection commands and command execution.
#include "core/gte.h"

#include <cinttypes>
#include <cstdio>

#include "core/gte_internal.h"
#include "core/gte_services.h"
#include "core/psx_cycles.h"
#include "diag/fatal.h"
#include "enhance/pgxp.h"
#include "enhance/widescreen.h"

using namespace Velkarion::GTE;

PsxProjectionCommandFn g_psx_projection_command = nullptr;

namespace {

// Control registers stored and read as a sign-extended 16-bit value.
constexpr uint32_t kCtrlSignExtended = 0x6C101010u;

inline uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
inline uint32_t zext16(uint32_t v) { return v & 0xFFFFu; }

// Every write, command and restore leaves the register file in its read
// form, in which LZCR is never 0 (it counts 1..32 leading bits). A file with
// LZCR 0 is one stored another way (a cleared context, raw words), which the
// next write or command brings to its read form whole.
inline bool file_in_read_form(const CPUState* ctx) { return ctx->cop2_data[31] != 0; }

// Sign-extends the control words of kCtrlSignExtended in place, the set
// spelled out: this runs before every register write, and a loop over all
// 32 words testing the set costs more than the rest of that routine.
inline void sign_extend_control_set(uint32_t* c) {
  static_assert(kCtrlSignExtended == ((1u << 4) | (1u << 12) | (1u << 20) | (1u << 26) | (1u << 27) | (1u << 29) |
                                      (1u << 30)));
  c[4] = sext16(c[4]);
  c[12] = sext16(c[12]);
  c[20] = sext16(c[20]);
  c[26] = sext16(c[26]);
  c[27] = sext16(c[27]);
  c[29] = sext16(c[29]);
  c[30] = sext16(c[30]);
}

inline int32_t lzcr_of(uint32_t lzcs) {
  uint32_t v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
  return v == 0 ? 32 : __builtin_clz(v);
}

inline uint32_t pack_pair(int16_t lo, int16_t hi) {
  return static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
}

inline void unpack_pair(uint32_t w, int16_t* lo, int16_t* hi) {
  *lo = static_cast<int16_t>(w);
  *hi = static_cast<int16_t>(w >> 16);
}

// Five control words holding a 3x3 matrix of s16 row by row.
inline void unpack_matrix(const uint32_t* c, int16_t* m) {
  unpack_pair(c[0], &m[0], &m[1]);
  unpack_pair(c[1], &m[2], &m[3]);
  unpack_pair(c[2], &m[4], &m[5]);
  unpack_pair(c[3], &m[6], &m[7]);
  m[8] = static_cast<int16_t>(c[4]);
}

// RTPS and RTPT read the vertices, the rotation and translation, the
// offsets, H, DQA, DQB and the screen and depth FIFOs, and write IR0..IR3,
// the FIFOs, MAC0..MAC3, IRGB/ORGB and FLAG. On a file in read form every
// other word is already what pack() would write, so these two move only
// what the projection reads and writes.
void unpack_projection(const CPUState* ctx, GTEState* s) {
  const uint32_t* d = ctx->cop2_data;
  const uint32_t* c = ctx->cop2_ctrl;
  for (int i = 0; i < 3; ++i) {
    unpack_pair(d[i * 2], &s->v[i][0], &s->v[i][1]);
    s->v[i][2] = static_cast<int16_t>(d[i * 2 + 1]);
  }
  s->sxy[0] = d[12];
  s->sxy[1] = d[13];
  s->sxy[2] = d[14];
  s->sxy[3] = d[14];
  for (int i = 0; i < 4; ++i) s->sz[i] = static_cast<uint16_t>(d[16 + i]);
  unpack_matrix(&c[0], s->rt);
  for (int i = 0; i < 3; ++i) s->tr[i] = static_cast<int32_t>(c[5 + i]);
  s->ofx = static_cast<int32_t>(c[24]);
  s->ofy = static_cast<int32_t>(c[25]);
  s->h = static_cast<uint16_t>(c[26]);
  s->dqa = static_cast<int16_t>(c[27]);
  s->dqb = static_cast<int32_t>(c[28]);
  s->flag = c[31] & 0x7FFFF000u;
}

void pack_projection(CPUState* ctx, const GTEState* s) {
  uint32_t* d = ctx->cop2_data;
  for (int i = 0; i < 4; ++i) d[8 + i] = static_cast<uint32_t>(static_cast<int32_t>(s->ir[i]));
  d[12] = s->sxy[0];
  d[13] = s->sxy[1];
  d[14] = s->sxy[2];
  d[15] = s->sxy[2];
  for (int i = 0; i < 4; ++i) d[16 + i] = s->sz[i];
  for (int i = 0; i < 4; ++i) d[24 + i] = static_cast<uint32_t>(s->mac[i]);
  const uint32_t orgb = orgb_from_ir(s->ir[1], s->ir[2], s->ir[3]);
  d[28] = orgb;
  d[29] = orgb;
  ctx->cop2_ctrl[31] = s->flag;
}

void unpack(const CPUState* ctx, GTEState* s) {
  const uint32_t* d = ctx->cop2_data;
  const uint32_t* c = ctx->cop2_ctrl;
  unpack_projection(ctx, s);
  s->rgbc[0] = static_cast<uint8_t>(d[6]);
  s->rgbc[1] = static_cast<uint8_t>(d[6] >> 8);
  s->rgbc[2] = static_cast<uint8_t>(d[6] >> 16);
  s->rgbc[3] = static_cast<uint8_t>(d[6] >> 24);
  s->otz = static_cast<uint16_t>(d[7]);
  for (int i = 0; i < 4; ++i) s->ir[i] = static_cast<int16_t>(d[8 + i]);
  s->rgb[0] = d[20];
  s->rgb[1] = d[21];
  s->rgb[2] = d[22];
  s->res1 = d[23];
  for (int i = 0; i < 4; ++i) s->mac[i] = static_cast<int32_t>(d[24 + i]);
  s->lzcs = static_cast<int32_t>(d[30]);
  s->lzcr = lzcr_of(d[30]);

  unpack_matrix(&c[8], s->llm);
  for (int i = 0; i < 3; ++i) s->bk[i] = static_cast<int32_t>(c[13 + i]);
  unpack_matrix(&c[16], s->lcm);
  for (int i = 0; i < 3; ++i) s->fc[i] = static_cast<int32_t>(c[21 + i]);
  s->zsf3 = static_cast<int16_t>(c[29]);
  s->zsf4 = static_cast<int16_t>(c[30]);
}

// Writes the record back in canonical form. Commands never change the
// control registers apart from FLAG, so only the sign-extended set is
// re-canonicalised there.
void pack(CPUState* ctx, const GTEState* s) {
  uint32_t* d = ctx->cop2_data;
  uint32_t* c = ctx->cop2_ctrl;
  for (int i = 0; i < 3; ++i) {
    d[i * 2] = pack_pair(s->v[i][0], s->v[i][1]);
    d[i * 2 + 1] = static_cast<uint32_t>(static_cast<int32_t>(s->v[i][2]));
  }
  d[6] = s->rgbc[0] | (uint32_t{s->rgbc[1]} << 8) | (uint32_t{s->rgbc[2]} << 16) |
         (uint32_t{s->rgbc[3]} << 24);
  d[7] = s->otz;
  d[20] = s->rgb[0];
  d[21] = s->rgb[1];
  d[22] = s->rgb[2];
  d[23] = s->res1;
  d[30] = static_cast<uint32_t>(s->lzcs);
  d[31] = static_cast<uint32_t>(s->lzcr);
  sign_extend_control_set(c);
  pack_projection(ctx, s);
}

uint32_t flag_write_form(uint32_t v) { return flag_summarise(v & 0x7FFFF000u); }

// ---------------------------------------------------------------------------
// Shared pieces of the lighting commands
// ---------------------------------------------------------------------------

inline void light_transform(GTEState* s, const int16_t* v, int sh, int32_t lo) {
  for (int n = 1; n <= 3; ++n) {
    const int16_t* m = &s->llm[(n - 1) * 3];
    int64_t sum = mac_test_wrap(s, n, int64_t{m[0]} * v[0]);
    sum = mac_test_wrap(s, n, sum + int64_t{m[1]} * v[1]);
    sum = mac_test_wrap(s, n, sum + int64_t{m[2]} * v[2]);
    store_mac_ir(s, n, sum, sh, lo);
  }
}

inline void light_color(GTEState* s, int sh, int32_t lo) {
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

inline void color_output(GTEState* s, int sh, int32_t lo) {
  for (int n = 1; n <= 3; ++n) {
    int64_t v = (int64_t{s->rgbc[n - 1]} * s->ir[n]) << 4;
    s->mac[n] = static_cast<int32_t>(v >> sh);
    s->ir[n] = ir_limit(s, n, s->mac[n], lo);
  }
  color_push(s, s->mac[1], s->mac[2], s->mac[3]);
}

inline void depth_cue(GTEState* s, const int64_t a[3], int sh, int32_t lo) {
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

inline void depth_cue_color(GTEState* s, int sh, int32_t lo) {
  int64_t a[3];
  for (int n = 0; n < 3; ++n) a[n] = (int64_t{s->rgbc[n]} << 4) * s->ir[n + 1];
  depth_cue(s, a, sh, lo);
  color_push(s, s->mac[1], s->mac[2], s->mac[3]);
}

inline void finish(GTEState* s) { s->flag = flag_summarise(s->flag); }

// The normal-colour families light V0 (the single forms) or V0..V2 (the
// triple forms) and differ only in the step after the light colour.
inline void push_mac_color(GTEState* s, int, int32_t) {
  color_push(s, s->mac[1], s->mac[2], s->mac[3]);
}

template <void (*Tail)(GTEState*, int, int32_t)>
void normal_color(GTEState* s, uint32_t cmd, int vertices) {
  s->flag = 0;
  int sh = cmd_sh(cmd);
  int32_t lo = cmd_lo(cmd);
  for (int i = 0; i < vertices; ++i) {
    light_transform(s, s->v[i], sh, lo);
    light_color(s, sh, lo);
    Tail(s, sh, lo);
  }
  finish(s);
}

// CC and CDP: the same steps on IR1..IR3 as they stand, without a vertex.
template <void (*Tail)(GTEState*, int, int32_t)>
void light_color_only(GTEState* s, uint32_t cmd) {
  s->flag = 0;
  int sh = cmd_sh(cmd);
  int32_t lo = cmd_lo(cmd);
  light_color(s, sh, lo);
  Tail(s, sh, lo);
  finish(s);
}

}  // namespace

// ---------------------------------------------------------------------------
// Record-form register access
// ---------------------------------------------------------------------------

namespace Velkarion::GTE {

void gte_store_mac_ir(GTEState* s, int n, int64_t sum, int sh, int32_t lo) {
  store_mac_ir(s, n, sum, sh, lo);
}

void gte_mtc2(GTEState* s, uint8_t reg, uint32_t value) {
  switch (reg) {
    case 0: case 2: case 4:
      unpack_pair(value, &s->v[reg / 2][0], &s->v[reg / 2][1]);
      break;
    case 1: case 3: case 5:
      s->v[reg / 2][2] = static_cast<int16_t>(value);
      break;
    case 6:
      for (int i = 0; i < 4; ++i) s->rgbc[i] = static_cast<uint8_t>(value >> (8 * i));
      break;
    case 7: s->otz = static_cast<uint16_t>(value); break;
    case 8: case 9: case 10: case 11: s->ir[reg - 8] = static_cast<int16_t>(value); break;
    case 12: case 13: s->sxy[reg - 12] = value; break;
    case 14: s->sxy[2] = value; s->sxy[3] = value; break;
    case 15:
      s->sxy[0] = s->sxy[1];
      s->sxy[1] = s->sxy[2];
      s->sxy[2] = value;
      s->sxy[3] = value;
      break;
    case 16: case 17: case 18: case 19: s->sz[reg - 16] = static_cast<uint16_t>(value); break;
    case 20: case 21: case 22: s->rgb[reg - 20] = value; break;
    case 23: s->res1 = value; break;
    case 24: case 25: case 26: case 27: s->mac[reg - 24] = static_cast<int32_t>(value); break;
    case 28:
      s->ir[1] = static_cast<int16_t>((value & 0x1F) << 7);
      s->ir[2] = static_cast<int16_t>(((value >> 5) & 0x1F) << 7);
      s->ir[3] = static_cast<int16_t>(((value >> 10) & 0x1F) << 7);
      break;
    case 30: s->lzcs = static_cast<int32_t>(value); s->lzcr = lzcr_of(value); break;
    default: break;  // 29 ORGB, 31 LZCR and numbers above 31 ignore writes
  }
}

uint32_t gte_mfc2(const GTEState* s, uint8_t reg) {
  switch (reg) {
    case 0: case 2: case 4: return pack_pair(s->v[reg / 2][0], s->v[reg / 2][1]);
    case 1: case 3: case 5: return static_cast<uint32_t>(static_cast<int32_t>(s->v[reg / 2][2]));
    case 6:
      return s->rgbc[0] | (uint32_t{s->rgbc[1]} << 8) | (uint32_t{s->rgbc[2]} << 16) |
             (uint32_t{s->rgbc[3]} << 24);
    case 7: return s->otz;
    case 8: case 9: case 10: case 11: return static_cast<uint32_t>(static_cast<int32_t>(s->ir[reg - 8]));
    case 12: case 13: case 14: return s->sxy[reg - 12];
    case 15: return s->sxy[2];
    case 16: case 17: case 18: case 19: return s->sz[reg - 16];
    case 20: case 21: case 22: return s->rgb[reg - 20];
    case 23: return s->res1;
    case 24: case 25: case 26: case 27: return static_cast<uint32_t>(s->mac[reg - 24]);
    case 28: case 29: return orgb_from_ir(s->ir[1], s->ir[2], s->ir[3]);
    case 30: return static_cast<uint32_t>(s->lzcs);
    case 31: return static_cast<uint32_t>(lzcr_of(static_cast<uint32_t>(s->lzcs)));
    default: return 0;
  }
}

static void matrix_set(int16_t* m, int index, uint32_t value) {
  if (index < 4) {
    unpack_pair(value, &m[index * 2], &m[index * 2 + 1]);
  } else {
    m[8] = static_cast<int16_t>(value);
  }
}

static uint32_t matrix_get(const int16_t* m, int index) {
  if (index < 4) return pack_pair(m[index * 2], m[index * 2 + 1]);
  return sext16(static_cast<uint16_t>(m[8]));
}

void gte_ctc2(GTEState* s, uint8_t reg, uint32_t value) {
  if (reg < 5) {
    matrix_set(s->rt, reg, value);
  } else if (reg < 8) {
    s->tr[reg - 5] = static_cast<int32_t>(value);
  } else if (reg < 13) {
    matrix_set(s->llm, reg - 8, value);
  } else if (reg < 16) {
    s->bk[reg - 13] = static_cast<int32_t>(value);
  } else if (reg < 21) {
    matrix_set(s->lcm, reg - 16, value);
  } else if (reg < 24) {
    s->fc[reg - 21] = static_cast<int32_t>(value);
  } else {
    switch (reg) {
      case 24: s->ofx = static_cast<int32_t>(value); break;
      case 25: s->ofy = static_cast<int32_t>(value); break;
      case 26: s->h = static_cast<uint16_t>(value); break;
      case 27: s->dqa = static_cast<int16_t>(value); break;
      case 28: s->dqb = static_cast<int32_t>(value); break;
      case 29: s->zsf3 = static_cast<int16_t>(value); break;
      case 30: s->zsf4 = static_cast<int16_t>(value); break;
      case 31: s->flag = flag_write_form(value); break;
      default: break;
    }
  }
}

uint32_t gte_cfc2(const GTEState* s, uint8_t reg) {
  if (reg < 5) return matrix_get(s->rt, reg);
  if (reg < 8) return static_cast<uint32_t>(s->tr[reg - 5]);
  if (reg < 13) return matrix_get(s->llm, reg - 8);
  if (reg < 16) return static_cast<uint32_t>(s->bk[reg - 13]);
  if (reg < 21) return matrix_get(s->lcm, reg - 16);
  if (reg < 24) return static_cast<uint32_t>(s->fc[reg - 21]);
  switch (reg) {
    case 24: return static_cast<uint32_t>(s->ofx);
    case 25: return static_cast<uint32_t>(s->ofy);
    case 26: return sext16(s->h);
    case 27: return sext16(static_cast<uint16_t>(s->dqa));
    case 28: return static_cast<uint32_t>(s->dqb);
    case 29: return sext16(static_cast<uint16_t>(s->zsf3));
    case 30: return sext16(static_cast<uint16_t>(s->zsf4));
    case 31: return s->flag;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

void gte_nclip(GTEState* s, uint32_t) {
  s->flag = 0;
  int64_t x0 = static_cast<int16_t>(s->sxy[0]), y0 = static_cast<int16_t>(s->sxy[0] >> 16);
  int64_t x1 = static_cast<int16_t>(s->sxy[1]), y1 = static_cast<int16_t>(s->sxy[1] >> 16);
  int64_t x2 = static_cast<int16_t>(s->sxy[2]), y2 = static_cast<int16_t>(s->sxy[2] >> 16);
  int64_t v = x0 * y1 + x1 * y2 + x2 * y0 - x0 * y2 - x1 * y0 - x2 * y1;
  mac0_test(s, v);
  s->mac[0] = static_cast<int32_t>(v);
  detail::precision_nclip(s);
  finish(s);
}

void gte_op(GTEState* s, uint32_t cmd) {
  s->flag = 0;
  int sh = cmd_sh(cmd);
  int32_t lo = cmd_lo(cmd);
  int64_t d1 = s->rt[0], d2 = s->rt[4], d3 = s->rt[8];
  int64_t ir1 = s->ir[1], ir2 = s->ir[2], ir3 = s->ir[3];
  store_mac_ir(s, 1, ir3 * d2 - ir2 * d3, sh, lo);
  store_mac_ir(s, 2, ir1 * d3 - ir3 * d1, sh, lo);
  store_mac_ir(s, 3, ir2 * d1 - ir1 * d2, sh, lo);
  finish(s);
}

void gte_sqr(GTEState* s, uint32_t cmd) {
  s->flag = 0;
  int sh = cmd_sh(cmd);
  int32_t lo = cmd_lo(cmd);
  for (int n = 1; n <= 3; ++n) store_mac_ir(s, n, int64_t{s->ir[n]} * s->ir[n], sh, lo);
  finish(s);
}

static void avsz(GTEState* s, int64_t zsf, int64_t zsum) {
  s->flag = 0;
  int64_t p = zsf * zsum;
  mac0_test(s, p);
  s->mac[0] = static_cast<int32_t>(p);
  s->otz = z_limit(s, static_cast<int32_t>(p >> 12));
  finish(s);
}

void gte_avsz3(GTEState* s, uint32_t) {
  avsz(s, s->zsf3, int64_t{s->sz[1]} + s->sz[2] + s->sz[3]);
}

void gte_avsz4(GTEState* s, uint32_t) {
  avsz(s, s->zsf4, int64_t{s->sz[0]} + s->sz[1] + s->sz[2] + s->sz[3]);
}

void gte_mvmva(GTEState* s, uint32_t cmd) {
  s->flag = 0;
  int sh = cmd_sh(cmd);
  int32_t lo = cmd_lo(cmd);
  int mx = (cmd >> 17) & 3, vx = (cmd >> 15) & 3, cv = (cmd >> 13) & 3;
  int16_t m[9];
  switch (mx) {
    case 0: for (int i = 0; i < 9; ++i) m[i] = s->rt[i]; break;
    case 1: for (int i = 0; i < 9; ++i) m[i] = s->llm[i]; break;
    case 2: for (int i = 0; i < 9; ++i) m[i] = s->lcm[i]; break;
    default: {
      // The console's reading of the reserved selector.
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
      // The console drops the far-colour term and the first product, keeping
      // only the IR flag they would have raised.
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
  finish(s);
  if (!detail::sandbox_active()) {
    GteMvmvaRecord rec;
    rec.mx = mx;
    rec.vx = vx;
    rec.cv = cv;
    rec.shift = sh;
    for (int i = 0; i < 9; ++i) rec.matrix[i] = m[i];
    for (int i = 0; i < 3; ++i) {
      rec.vector[i] = v[i];
      rec.add[i] = add[i];
      rec.mac[i] = s->mac[i + 1];
      rec.ir[i] = s->ir[i + 1];
    }
    rec.flag = s->flag;
    g_gte_services->pgxp_gte_mvmva(&rec);
  }
}

void gte_ncs(GTEState* s, uint32_t cmd) { normal_color<push_mac_color>(s, cmd, 1); }
void gte_nct(GTEState* s, uint32_t cmd) { normal_color<push_mac_color>(s, cmd, 3); }
void gte_nccs(GTEState* s, uint32_t cmd) { normal_color<color_output>(s, cmd, 1); }
void gte_ncct(GTEState* s, uint32_t cmd) { normal_color<color_output>(s, cmd, 3); }
void gte_ncds(GTEState* s, uint32_t cmd) { normal_color<depth_cue_color>(s, cmd, 1); }
void gte_ncdt(GTEState* s, uint32_t cmd) { normal_color<depth_cue_color>(s, cmd, 3); }

void gte_cc(GTEState* s, uint32_t cmd) { light_color_only<color_output>(s, cmd); }
void gte_cdp(GTEState* s, uint32_t cmd) { light_color_only<depth_cue_color>(s, cmd); }

void gte_dpcl(GTEState* s, uint32_t cmd) {
  s->flag = 0;
  depth_cue_color(s, cmd_sh(cmd), cmd_lo(cmd));
  finish(s);
}

void gte_dpcs(GTEState* s, uint32_t cmd) {
  s->flag = 0;
  int64_t a[3];
  for (int n = 0; n < 3; ++n) a[n] = int64_t{s->rgbc[n]} << 16;
  depth_cue(s, a, cmd_sh(cmd), cmd_lo(cmd));
  color_push(s, s->mac[1], s->mac[2], s->mac[3]);
  finish(s);
}

void gte_dpct(GTEState* s, uint32_t cmd) {
  s->flag = 0;
  int sh = cmd_sh(cmd);
  int32_t lo = cmd_lo(cmd);
  for (int i = 0; i < 3; ++i) {
    int64_t a[3];
    for (int n = 0; n < 3; ++n) a[n] = int64_t{static_cast<uint8_t>(s->rgb[0] >> (8 * n))} << 16;
    depth_cue(s, a, sh, lo);
    color_push(s, s->mac[1], s->mac[2], s->mac[3]);
  }
  finish(s);
}

void gte_intpl(GTEState* s, uint32_t cmd) {
  s->flag = 0;
  int64_t a[3];
  for (int n = 0; n < 3; ++n) a[n] = int64_t{s->ir[n + 1]} << 12;
  depth_cue(s, a, cmd_sh(cmd), cmd_lo(cmd));
  color_push(s, s->mac[1], s->mac[2], s->mac[3]);
  finish(s);
}

void gte_gpf(GTEState* s, uint32_t cmd) {
  s->flag = 0;
  int sh = cmd_sh(cmd);
  int32_t lo = cmd_lo(cmd);
  int64_t ir0 = s->ir[0];
  for (int n = 1; n <= 3; ++n) store_mac_ir(s, n, s->ir[n] * ir0, sh, lo);
  color_push(s, s->mac[1], s->mac[2], s->mac[3]);
  finish(s);
}

void gte_gpl(GTEState* s, uint32_t cmd) {
  s->flag = 0;
  int sh = cmd_sh(cmd);
  int32_t lo = cmd_lo(cmd);
  int64_t ir0 = s->ir[0];
  for (int n = 1; n <= 3; ++n) {
    int64_t v = (int64_t{s->mac[n]} << sh) + s->ir[n] * ir0;
    s->mac[n] = static_cast<int32_t>(v >> sh);
    s->ir[n] = ir_limit(s, n, s->mac[n], lo);
  }
  color_push(s, s->mac[1], s->mac[2], s->mac[3]);
  finish(s);
}

}  // namespace Velkarion::GTE

// ---------------------------------------------------------------------------
// C entry points
// ---------------------------------------------------------------------------

extern "C" {

// MFC2 of a register the file holds as it reads (every one but the ones
// masked out below: the sign- and zero-extended halves, SXYP, the colour
// conversions and LZCR) is one load; the rest are worked out by the switch.
uint32_t gte_read_data(CPUState* ctx, uint8_t reg) {
  const uint32_t* d = ctx->cop2_data;
  constexpr uint32_t kWorkedOut = 0xB00F8FAAu;  // 1, 3, 5, 7..11, 15..19, 28, 29, 31
  if (__builtin_expect(reg < 32 && ((kWorkedOut >> reg) & 1u) == 0, 1)) return d[reg];
  switch (reg) {
    case 1: case 3: case 5: case 8: case 9: case 10: case 11: return sext16(d[reg]);
    case 7: case 16: case 17: case 18: case 19: return zext16(d[reg]);
    case 15: return d[14];
    case 28: case 29:
      return orgb_from_ir(static_cast<int16_t>(d[9]), static_cast<int16_t>(d[10]),
                          static_cast<int16_t>(d[11]));
    case 31: return static_cast<uint32_t>(lzcr_of(d[30]));
    default: return reg < 32 ? d[reg] : 0;
  }
}

uint32_t gte_read_ctrl(CPUState* ctx, uint8_t reg) {
  if (reg > 31) return 0;
  uint32_t v = ctx->cop2_ctrl[reg];
  return ((kCtrlSignExtended >> reg) & 1) ? sext16(v) : v;
}

void gte_cpu_canonicalize_backing(CPUState* ctx) {
  uint32_t* d = ctx->cop2_data;
  uint32_t* c = ctx->cop2_ctrl;
  d[7] = zext16(d[7]);
  for (int i = 16; i < 20; ++i) d[i] = zext16(d[i]);
  d[1] = sext16(d[1]);
  d[3] = sext16(d[3]);
  d[5] = sext16(d[5]);
  for (int i = 8; i < 12; ++i) d[i] = sext16(d[i]);
  d[15] = d[14];
  uint32_t orgb = orgb_from_ir(static_cast<int32_t>(d[9]), static_cast<int32_t>(d[10]),
                               static_cast<int32_t>(d[11]));
  d[28] = orgb;
  d[29] = orgb;
  d[31] = static_cast<uint32_t>(lzcr_of(d[30]));
  sign_extend_control_set(c);
}

}  // extern "C"

namespace {

// gte_write_data for every register and file: the registers with derived
// words or notes, and any register of a file not in read form.
__attribute__((noinline)) void gte_write_data_full(CPUState* ctx, uint8_t reg, uint32_t value) {
  if (reg > 31) return;
  if (__builtin_expect(!file_in_read_form(ctx), 0)) gte_cpu_canonicalize_backing(ctx);
  uint32_t* d = ctx->cop2_data;
  switch (reg) {
    case 1: case 3: case 5: case 8: d[reg] = sext16(value); break;
    case 7: case 16: case 17: case 18: case 19: d[reg] = zext16(value); break;
    case 9: case 10: case 11: {
      d[reg] = sext16(value);
      uint32_t orgb = orgb_from_ir(static_cast<int32_t>(d[9]), static_cast<int32_t>(d[10]),
                                   static_cast<int32_t>(d[11]));
      d[28] = orgb;
      d[29] = orgb;
      break;
    }
    case 14: d[14] = value; d[15] = value; break;
    case 15:
      d[12] = d[13];
      d[13] = d[14];
      d[14] = value;
      d[15] = value;
      break;
    case 28:
      d[9] = (value & 0x1F) << 7;
      d[10] = ((value >> 5) & 0x1F) << 7;
      d[11] = ((value >> 10) & 0x1F) << 7;
      d[28] = value & 0x7FFF;
      d[29] = value & 0x7FFF;
      break;
    case 29: break;  // recomputed by the canonical form above
    case 30: d[30] = value; d[31] = static_cast<uint32_t>(lzcr_of(value)); break;
    case 31: break;
    default: d[reg] = value; break;
  }
  if (reg >= 12 && reg <= 15 && !Velkarion::GTE::detail::sandbox_active()) {
    g_gte_services->pgxp_gte_reg_written(reg, value);
  }
}

}  // namespace

extern "C" {

// A write to a file in read form changes only its register and the words
// derived from it; a file not in read form is first repaired whole. The
// registers whose write is only a store of their read form (the vertices, OTZ,
// IR0, the SZ FIFO, RGB0..2, RES1, MAC0..3) are stored here, with no call
// and no frame; the rest go through gte_write_data_full.
void gte_write_data(CPUState* ctx, uint8_t reg, uint32_t value) {
  constexpr uint32_t kStored = 0x0FF00055u;  // 0, 2, 4, 6, 20..27
  constexpr uint32_t kSigned = 0x0000012Au;  // 1, 3, 5, 8
  constexpr uint32_t kUnsigned = 0x000F0080u;  // 7, 16..19
  uint32_t* d = ctx->cop2_data;
  if (__builtin_expect(file_in_read_form(ctx) && reg < 32, 1)) {
    const uint32_t bit = 1u << reg;
    if ((bit & kStored) != 0) {
      d[reg] = value;
      return;
    }
    if ((bit & kSigned) != 0) {
      d[reg] = sext16(value);
      return;
    }
    if ((bit & kUnsigned) != 0) {
      d[reg] = zext16(value);
      return;
    }
  }
  gte_write_data_full(ctx, reg, value);
}

void gte_write_ctrl(CPUState* ctx, uint8_t reg, uint32_t value) {
  if (reg > 31) return;
  if (__builtin_expect(!file_in_read_form(ctx), 0)) gte_cpu_canonicalize_backing(ctx);
  if (reg == 31) {
    ctx->cop2_ctrl[31] = flag_write_form(value);
  } else if (((kCtrlSignExtended >> reg) & 1) != 0) {
    ctx->cop2_ctrl[reg] = sext16(value);
  } else {
    ctx->cop2_ctrl[reg] = value;
  }
}

}  // extern "C"

namespace {

// Every command but the quick projection of gte_execute_impl, out of line:
// its frame (the unpacked record, the saved control words) is not set up for
// the quick path.
__attribute__((noinline)) void gte_execute_full(CPUState* ctx, uint32_t command, bool charge) {
  const uint32_t f = command & 0x3F;
  bool sandbox;

  // Projection hook of a recording render pass.
  uint32_t saved_ctrl[8];
  bool restore_ctrl = false;
  if (g_psx_projection_command != nullptr && (f == 0x01 || f == 0x30)) {
    for (int i = 0; i < 8; ++i) saved_ctrl[i] = ctx->cop2_ctrl[i];
    restore_ctrl = g_psx_projection_command(ctx, command) != 0;
  }

  const bool projection = f == 0x01 || f == 0x30;
  if (projection && !restore_ctrl && file_in_read_form(ctx) && Velkarion::GTE::detail::projection_in_place_ok(&sandbox)) {
    // The hooks' notes in the unpacked path's order; nothing between them
    // reads the registers.
    if (!sandbox) g_gte_services->psx_ws_note_gte_project(f == 0x30 ? 3 : 1);
    Velkarion::GTE::detail::projection_in_place(ctx, command, f == 0x30);
    g_gte_services->pgxp_gte_op_end(f);
    if (charge) psx_gte_set(ctx, psx_gte_cmd_latency(command));
    return;
  }

  GTEState s;
  const bool partial = projection && file_in_read_form(ctx);
  if (partial) {
    unpack_projection(ctx, &s);
  } else {
    unpack(ctx, &s);
  }
  sandbox = Velkarion::GTE::detail::sandbox_active();
  if (!sandbox && (f == 0x01 || f == 0x30)) {
    g_gte_services->psx_ws_note_gte_project(f == 0x30 ? 3 : 1);
  }

  switch (f) {
    case 0x01: gte_rtps(&s, command); break;
    case 0x06: gte_nclip(&s, command); break;
    case 0x0C: gte_op(&s, command); break;
    case 0x10: gte_dpcs(&s, command); break;
    case 0x11: gte_intpl(&s, command); break;
    case 0x12: gte_mvmva(&s, command); break;
    case 0x13: gte_ncds(&s, command); break;
    case 0x14: gte_cdp(&s, command); break;
    case 0x16: gte_ncdt(&s, command); break;
    case 0x1B: gte_nccs(&s, command); break;
    case 0x1C: gte_cc(&s, command); break;
    case 0x1E: gte_ncs(&s, command); break;
    case 0x20: gte_nct(&s, command); break;
    case 0x28: gte_sqr(&s, command); break;
    case 0x29: gte_dpcl(&s, command); break;
    case 0x2A: gte_dpct(&s, command); break;
    case 0x2D: gte_avsz3(&s, command); break;
    case 0x2E: gte_avsz4(&s, command); break;
    case 0x30: gte_rtpt(&s, command); break;
    case 0x3D: gte_gpf(&s, command); break;
    case 0x3E: gte_gpl(&s, command); break;
    case 0x3F: gte_ncct(&s, command); break;
    default: {
      char msg[96];
      std::snprintf(msg, sizeof msg, "GTE: unknown function 0x%02X (command 0x%07X) at pc 0x%08X",
                    static_cast<unsigned>(f), static_cast<unsigned>(command & 0x1FFFFFF),
                    static_cast<unsigned>(ctx->pc));
      psx_fatal_halt(msg);
    }
  }

  g_gte_services->pgxp_gte_op_end(f);

  if ((f == 0x01 || f == 0x30) && !sandbox && Velkarion::GTE::detail::fgsrc_enabled()) {
    Velkarion::GTE::detail::fgsrc_note_command(&s, f, ctx->gpr[PSX_REG_RA] & 0x1FFFFFFFu);
  }

  if (partial) {
    pack_projection(ctx, &s);
  } else {
    pack(ctx, &s);
  }
  if (restore_ctrl) {
    for (int i = 0; i < 8; ++i) ctx->cop2_ctrl[i] = saved_ctrl[i];
  }
  if (charge) psx_gte_set(ctx, psx_gte_cmd_latency(command));
}

}  // namespace

extern "C" {

void gte_execute_impl(CPUState* ctx, uint32_t command, bool charge) {
  const uint32_t f = command & 0x3F;

  // RTPS and RTPT with no render-pass hook, on a file in read form and with
  // no host adjustment or precision hook to run: straight on the register
  // file. Outside the replay sandbox the quiet hooks mean the real services
  // with precise geometry off, whose end note then does nothing.
  // The module's settings come as one word (detail::g_in_place); open, the
  // services are the real ones, so the widescreen note is called directly.
  using namespace Velkarion::GTE::detail;
  const uint32_t in_place = g_in_place;
  if ((f == 0x01 || f == 0x30) && g_psx_projection_command == nullptr && file_in_read_form(ctx) &&
      in_place != kInPlaceClosed) {
    if (in_place == kInPlaceOpen) {
      if (__builtin_expect(pgxp_active() != 0, 0)) {
        gte_execute_full(ctx, command, charge);
        return;
      }
      psx_ws_note_gte_project(f == 0x30 ? 3 : 1);
      projection_in_place(ctx, command, f == 0x30);
    } else {
      projection_in_place(ctx, command, f == 0x30);
      g_gte_services->pgxp_gte_op_end(f);
    }
    if (charge) psx_gte_set(ctx, psx_gte_cmd_latency(command));
    return;
  }
  gte_execute_full(ctx, command, charge);
}

void gte_execute(CPUState* ctx, uint32_t command) { gte_execute_impl(ctx, command, true); }

void psx_hle_gte_execute(CPUState* ctx, uint32_t command) { gte_execute_impl(ctx, command, false); }

}  // extern "C"
