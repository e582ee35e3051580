// GTE precision tracking: where precise values are born. The GTE calls in
// while it projects, multiplies and clips, and when the guest moves values
// into or out of its screen-XY FIFO (data registers 12..15: SXY0, SXY1,
// SXY2, SXYP); SWC2 copies a FIFO entry into the memory shadow, where the
// GPU finds it.
#include <cmath>

#include "enhance/pgxp_internal.h"

using namespace pgxp_internal;

namespace {

// SXYP (15) mirrors the newest entry, SXY2 (14): the functions below that change entry 14 also
// copy it to 15, so a reader may use either index.
constexpr uint32_t kSxy0 = 12, kSxy2 = 14, kSxyP = 15;
constexpr uint32_t kIr0 = 8, kMac0 = 24, kMac1 = 25;

inline int64_t sext16(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }

// With A, B, C held, pushing D leaves B, C, D, and D again in SXYP. The copies run from the oldest
// slot to the newest; the other order would overwrite B and C before they had moved.
void fifo_push(const PGXPValue& v) {
  g_gte_data[kSxy0] = g_gte_data[kSxy0 + 1];
  g_gte_data[kSxy0 + 1] = g_gte_data[kSxy2];
  // The new entry keeps the projection contents of the one it replaces but takes its flags from v,
  // so those contents count for nothing until pgxp_gte_set_projection sets PGXP_VALID_PROJECTION.
  const PGXPProjection keep = g_gte_data[kSxy2].projection;
  g_gte_data[kSxy2] = v;
  g_gte_data[kSxy2].projection = keep;
  g_gte_data[kSxyP] = g_gte_data[kSxy2];
}

// Records the integer results without precision and marks their scalars stale; 0 serves as the
// stale mark because g_gen is never 0. pgxp_gte_mvmva afterwards puts scalars back for the rows it
// can confirm.
void plain_result_registers(const GteMvmvaRecord* r) {
  for (int i = 0; i < 3; ++i) {
    set_plain(&g_gte_data[kMac1 + i], static_cast<uint32_t>(r->mac[i]));
    set_plain(&g_gte_data[9 + i], static_cast<uint32_t>(r->ir[i]));
    g_gte_data_s[kMac1 + i].generation = 0;
    g_gte_data_s[9 + i].generation = 0;
  }
}

// One 16-bit element of a control or data register entry, precise when the
// entry is current, the half is valid for exactly this element and the
// precise half passes the integer test.
double element(const PGXPValue& e, int half, int16_t value, bool* precise) {
  // Each failed test returns the plain integer and leaves *precise alone, so a caller can collect
  // the outcome of many calls in one flag.
  if (!current(e)) return value;
  const uint16_t valid = half == 0 ? PGXP_VALID_X : PGXP_VALID_Y;
  const uint16_t neighbour = half == 0 ? PGXP_X_NEIGHBOUR : PGXP_Y_NEIGHBOUR;
  const uint16_t bits = static_cast<uint16_t>(half == 0 ? e.word : e.word >> 16);
  if (!(e.flags & valid) || static_cast<int16_t>(bits) != value) return value;
  const int32_t p = half == 0 ? e.x : e.y;
  const int64_t d = static_cast<int64_t>(p) - static_cast<int64_t>(value) * 65536;
  // An ordinary half must floor to the integer: 2.75 (0x2C000) serves for 2, but 1.25 does not.
  // With the neighbour flag, values strictly between one below and two above pass, so 1.25 gives d
  // = -0xC000 and is taken for 2.
  const bool ok = (e.flags & neighbour) ? (d > -0x10000 && d < 0x20000) : ((p >> 16) == value);
  if (!ok) return value;
  *precise = true;
  return p / 65536.0;
}

}  // namespace

extern "C" {

void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t z, uint32_t word) {
  if (!g_active) return;
  ++g_stats.produced;
  PGXPValue v{};
  v.x = x;
  v.y = y;
  // A depth above 0x7FFF turns negative here (0xFFFF becomes -1), so a known depth is recognised
  // by being nonzero, not by its sign.
  v.z = static_cast<int16_t>(z);
  v.flags = PGXP_VALID_X | PGXP_VALID_Y | (z != 0 ? PGXP_VALID_Z : 0);
  v.word = word;
  v.generation = g_gen;
  fifo_push(v);
}

// Repeats the projection from the unrounded transform sums and yields 16.16 screen coordinates.
// Returns 0 with x and y untouched when the integer results do not follow directly from those
// sums, since the precise point would then differ from the one the guest sees.
int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int shift, int ir1, int ir2, uint16_t sz3,
                         uint32_t h, int32_t ofx, int32_t ofy, int64_t num, int64_t den, int32_t* x, int32_t* y) {
  if (den <= 0 || shift != 12) return 0;
  // An IR that differs from its shifted sum was clamped, and a precise value built from the
  // unclamped sum would not match it.
  if ((mac1 >> 12) != ir1 || (mac2 >> 12) != ir2) return 0;
  const int64_t z = mac3 >> 12;
  if (z < 1 || z > 0xFFFF || z != sz3) return 0;
  if (static_cast<int64_t>(h) >= 2 * z) return 0;
  // The 12 fraction bits of mac1 and mac3 cancel. With mac1 = 100 * 4096, mac3 = 200 * 4096 and h
  // = 256, k is 20.48 and mac1 * k is 8388608, which is 128.0 in 16.16.
  const double k = static_cast<double>(h) * 65536.0 / static_cast<double>(mac3);
  const double fx = ofx + static_cast<double>(mac1) * k * static_cast<double>(num) / static_cast<double>(den);
  const double fy = ofy + static_cast<double>(mac2) * k;
  auto fix = [](double v) -> int32_t {
    // Limits the result to -4096.0 up to just under 4096.0 pixels, which keeps the cast within
    // int32_t. Floor rounds negative values downwards, as the >> 16 in the integer tests does.
    if (v < -268435456.0) v = -268435456.0;
    v = std::floor(v);
    if (v > 268435455.0) return 0x0FFFFFFF;
    return static_cast<int32_t>(v);
  };
  if (x) *x = fix(fx);
  if (y) *y = fix(fy);
  return 1;
}

// Only judges and counts: both halves must pass without the neighbour allowance, and no shadow
// entry changes.
int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t word) {
  const int ix = static_cast<int16_t>(word & 0xFFFF), iy = static_cast<int16_t>(word >> 16);
  if (half_passes(x, ix, static_cast<uint16_t>(word), false) &&
      half_passes(y, iy, static_cast<uint16_t>(word >> 16), false)) {
    ++g_stats.ppp_produced;
    return 1;
  }
  ++g_stats.ppp_window_fallback;
  return 0;
}

// Call it after the push of the same vertex, because it attaches to whichever entry is newest.
// Later pushes then move the projection along with that entry.
void pgxp_gte_set_projection(const PGXPProjection* proj) {
  if (!g_active || !g_projection_tracking || proj == nullptr) return;
  g_gte_data[kSxy2].projection = *proj;
  g_gte_data[kSxy2].flags |= PGXP_VALID_PROJECTION;
  g_gte_data[kSxyP] = g_gte_data[kSxy2];
}

void pgxp_gte_reg_written(uint32_t reg, uint32_t value) {
  // Tests the suppression depth rather than g_active, so writes are also recorded while the
  // tracker is switched off.
  if (reg > 31 || g_suppress != 0) return;
  // Writing SXYP advances the FIFO, whereas writing SXY0, SXY1 or SXY2 replaces that entry in
  // place.
  if (reg == kSxyP) {
    PGXPValue v{};
    set_plain(&v, value);
    fifo_push(v);
    g_gte_data[kSxyP] = g_gte_data[kSxy2];
    return;
  }
  set_plain(&g_gte_data[reg], value);
  if (reg == kSxy2) g_gte_data[kSxyP] = g_gte_data[kSxy2];
}

void pgxp_store_gte_reg(uint32_t addr, uint32_t reg) {
  if (!g_active || reg > 31) return;
  PGXPValue* m = ptr_w(addr);
  if (m == nullptr || !current(g_gte_data[reg])) return;
  ++g_stats.swc2_stores;
  *m = g_gte_data[reg];
}

void pgxp_gte_op_end(uint32_t function) {
  if (!g_active) return;
  g_gte_data_s[kMac0].generation = 0;
  // These four functions lose only the MAC0 scalar. After the others, the scalars of IR0..IR3 and
  // MAC1..MAC3 go stale too, so none outlives the result it described.
  if (function == 0x06 || function == 0x12 || function == 0x2D || function == 0x2E) return;
  for (uint32_t r = kIr0; r <= 11; ++r) g_gte_data_s[r].generation = 0;
  for (uint32_t r = kMac1; r <= 27; ++r) g_gte_data_s[r].generation = 0;
}

// Repeats the matrix-vector product in doubles, taking each input's precise form where one
// matches, and returns how many of the three rows received a scalar.
int pgxp_gte_mvmva(const GteMvmvaRecord* r) {
  if (!g_active || r == nullptr) return 0;
  // These cases stay integer-only, but the result registers must still be marked plain, or they
  // would keep precision from an earlier operation.
  if (!g_cpu_mode || r->mx == 3 || r->cv == 2) {
    plain_result_registers(r);
    return 0;
  }
  bool any = false;
  // Matrix: five control registers per matrix, two elements each.
  const uint32_t base = static_cast<uint32_t>(r->mx) * 8;
  double m[9];
  // Elements are packed in pairs, low half first: k = 3 reads the high half of register base + 1,
  // and k = 8 the low half of base + 4.
  for (int k = 0; k < 9; ++k) m[k] = element(g_gte_ctrl[base + k / 2], k % 2, r->matrix[k], &any);
  // Vector.
  double v[3];
  if (r->vx < 3) {
    const uint32_t d = static_cast<uint32_t>(r->vx) * 2;
    v[0] = element(g_gte_data[d], 0, r->vector[0], &any);
    v[1] = element(g_gte_data[d], 1, r->vector[1], &any);
    v[2] = element(g_gte_data[d + 1], 0, r->vector[2], &any);
  } else {
    for (int i = 0; i < 3; ++i) {
      const uint32_t reg = 9 + static_cast<uint32_t>(i);
      const uint32_t val = static_cast<uint32_t>(static_cast<int32_t>(r->vector[i]));
      // The scalar is preferred; otherwise a 16.16 entry serves if its y equals the sign-extended
      // upper half of the word, which shows that the pair holds one number and not two
      // coordinates.
      if (scalar_usable(g_gte_data_s[reg], val)) {
        v[i] = g_gte_data_s[reg].value;
        any = true;
      } else if (current(g_gte_data[reg]) && g_gte_data[reg].word == val &&
                 (g_gte_data[reg].flags & (PGXP_VALID_X | PGXP_VALID_Y)) == (PGXP_VALID_X | PGXP_VALID_Y) &&
                 static_cast<uint32_t>(g_gte_data[reg].y) == (val & 0xFFFF0000u)) {
        v[i] = g_gte_data[reg].x / 65536.0;
        any = true;
      } else {
        v[i] = r->vector[i];
      }
    }
  }
  // Translation.
  double t[3];
  for (int i = 0; i < 3; ++i) {
    t[i] = static_cast<double>(r->add[i]);
    if (r->cv != 0 && r->cv != 1) continue;
    const uint32_t reg = (r->cv == 0 ? 5u : 13u) + static_cast<uint32_t>(i);
    // r->add carries 12 fraction bits, so it is shifted down to compare with the register's word,
    // and a precise replacement is scaled up by 4096.
    const int64_t tv = r->add[i] >> 12;
    const uint32_t tw = static_cast<uint32_t>(tv);
    double s = 0;
    if (scalar_usable(g_gte_ctrl_s[reg], tw)) {
      t[i] = g_gte_ctrl_s[reg].value * 4096.0;
      any = true;
    } else if (scalar_view(g_gte_ctrl[reg], tw, &s)) {
      t[i] = s * 4096.0;
      any = true;
    }
  }
  // This must come after the inputs are read: with vx of 3 the vector comes from IR1..IR3, whose
  // shadows are cleared here.
  plain_result_registers(r);
  if (!any) return 0;
  static const uint32_t kMacOverflow[3] = {0x48000000u, 0x24000000u, 0x12000000u};
  static const uint32_t kIrSaturated[3] = {0x1000000u, 0x800000u, 0x400000u};
  int rows = 0;
  for (int row = 0; row < 3; ++row) {
    if (r->flag & kMacOverflow[row]) continue;
    int64_t isum = r->add[row];
    for (int c = 0; c < 3; ++c) isum += static_cast<int64_t>(r->matrix[row * 3 + c]) * r->vector[c];
    // Repeats the row in integers. If that does not give the recorded MAC, the inputs do not
    // explain the result and the row stays plain.
    if ((isum >> r->shift) != r->mac[row]) continue;
    double psum = t[row];
    for (int c = 0; c < 3; ++c) psum += m[row * 3 + c] * v[c];
    // A matrix element of 4096 times a vector element of 10.25 sums to 41984; divided by 4096 that
    // is 10.25, where the MAC holds 10.
    const double value = r->shift == 12 ? psum / 4096.0 : psum;
    set_scalar(&g_gte_data_s[kMac1 + row], value, static_cast<uint32_t>(r->mac[row]));
    // A clamped IR no longer is the rounded form of value, so it gets no scalar even though its
    // MAC does.
    if (!(r->flag & kIrSaturated[row]) && r->ir[row] == r->mac[row])
      set_scalar(&g_gte_data_s[9 + row], value, static_cast<uint32_t>(r->ir[row]));
    ++rows;
  }
  return rows;
}

// All three vertices must be precise and match the caller's words; one failure rejects the
// triangle, so precise and integer corners are never mixed.
int pgxp_gte_nclip_precise(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t* out) {
  if (!g_active) return 0;
  const uint32_t words[3] = {sxy0, sxy1, sxy2};
  int64_t x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    const PGXPValue& e = g_gte_data[kSxy0 + static_cast<uint32_t>(i)];
    if (!current(e) || (e.flags & (PGXP_VALID_X | PGXP_VALID_Y)) != (PGXP_VALID_X | PGXP_VALID_Y)) return 0;
    if (e.word != words[i]) return 0;
    if (accept(e.x, e.y, static_cast<int16_t>(words[i]), static_cast<int16_t>(words[i] >> 16), words[i], e.flags) != 0)
      return 0;
    x[i] = e.x;
    y[i] = e.y;
  }
  // Both factors are 16.16, so the result is scaled by 2^32: corners (0,0), (1,0), (0,1) give
  // 0x100000000, with the sign showing the winding.
  const int64_t v = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  ++g_stats.nclip_precise;
  if (out) *out = v;
  return 1;
}

int pgxp_get_gte_sxy_checked(uint32_t index, uint32_t word, int check, int32_t* x, int32_t* y) {
  if (index > 3) return 0;
  const PGXPValue& e = g_gte_data[kSxy0 + index];
  if (!current(e) || (e.flags & (PGXP_VALID_X | PGXP_VALID_Y)) != (PGXP_VALID_X | PGXP_VALID_Y)) return 0;
  if (check && e.word != word) return 0;
  if (x) *x = e.x;
  if (y) *y = e.y;
  return 1;
}

int pgxp_get_gte_sxy(uint32_t index, int32_t* x, int32_t* y) { return pgxp_get_gte_sxy_checked(index, 0, 0, x, y); }

int pgxp_get_gte_projection(uint32_t index, uint32_t word, PGXPProjection* out) {
  if (index > 3 || !g_projection_tracking) return 0;
  const PGXPValue& e = g_gte_data[kSxy0 + index];
  const uint16_t need = PGXP_VALID_X | PGXP_VALID_Y | PGXP_VALID_PROJECTION;
  if (!current(e) || e.word != word || (e.flags & need) != need) return 0;
  if (out) *out = e.projection;
  return 1;
}

// Looks up the projection that pgxp_store_gte_reg copied to memory. It needs g_enabled only, so it
// also answers during suppression.
int pgxp_load_projection(uint32_t addr, uint32_t word, PGXPProjection* out) {
  if (!g_enabled || !g_projection_tracking) return 0;
  const PGXPValue* e = ptr_r(addr);
  const uint16_t need = PGXP_VALID_X | PGXP_VALID_Y | PGXP_VALID_PROJECTION;
  if (e == nullptr || !current(*e) || e->word != word || (e->flags & need) != need) return 0;
  if (out) *out = e->projection;
  return 1;
}

// Handles a coordinate word that the guest stored with its own flags in the upper bits of each
// half; the entry moves to memory with its fraction and depth kept.
int pgxp_store_flagged_gte_sxy(uint32_t addr, uint32_t reg, uint32_t reg_word, uint32_t mem_word) {
  if (!g_active || reg < kSxy0 || reg > kSxyP || (addr & 3) != 0) return 0;
  // The words may differ only in the flag bits 11..15 of each half.
  if (((reg_word ^ mem_word) & ~0xF800F800u) != 0) return 0;
  const PGXPValue& e = g_gte_data[reg];
  const uint16_t need = PGXP_VALID_X | PGXP_VALID_Y | PGXP_VALID_Z;
  if (!current(e) || e.word != reg_word || e.z == 0 || (e.flags & need) != need) return 0;
  // Moves the precise value by the same whole number as the integer: 16.5 under 0x0010, stored as
  // 0x8010, shifts by -32768 to -32751.5. The sum is 64-bit so that the range test below sees any
  // overflow.
  const int64_t nx = static_cast<int64_t>(e.x) + (sext16(mem_word) - sext16(reg_word)) * 65536;
  const int64_t ny = static_cast<int64_t>(e.y) + (sext16(mem_word >> 16) - sext16(reg_word >> 16)) * 65536;
  if (nx < INT32_MIN || nx > INT32_MAX || ny < INT32_MIN || ny > INT32_MAX) return 0;
  PGXPValue* m = ptr_w(addr);
  if (m == nullptr) return 0;
  *m = e;
  m->word = mem_word;
  m->x = static_cast<int32_t>(nx);
  m->y = static_cast<int32_t>(ny);
  return 1;
}

}  // extern "C"
