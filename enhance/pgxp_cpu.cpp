// CPU-mode precision tracking: the five hooks the interpreter (and native
// overlay code) calls after loads, stores, ALU, multiply/divide and COP2
// instructions. They carry precise positions through word and half-word
// moves and bitwise operations whenever tracking is active, and in CPU mode
// also exact real values (scalars) through additions, shifts, products and
// quotients, so that a vertex word rebuilt by CPU code still finds its
// sub-pixel position. They never change guest state.
#include <cmath>

#include "enhance/pgxp_internal.h"

using namespace pgxp_internal;

namespace {

// Generation 0 marks a value as invalid, so this entry never counts as current. It stands in for
// register 0 and for immediate operands, which carry no precise position.
constexpr PGXPValue kNoShadow = {};
constexpr uint16_t kXY = PGXP_VALID_X | PGXP_VALID_Y;

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline int32_t simm_of(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
inline int32_t sext16(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
// Accepts a 16-bit value in either extension: 0x0000FFFF and 0xFFFF8000 pass, while 0x00010000 and
// 0xFFFF7FFF fail.
inline bool is16(uint32_t v) { return v <= 0xFFFF || static_cast<int32_t>(v) == sext16(v); }
// Rounds down, also below zero: -0.25 becomes 0xFFFFC000. Going through int64_t lets a value above
// the int32_t range keep its low 32 bits, so 40000.5 becomes 0x9C408000.
inline uint32_t fix16(double s) { return static_cast<uint32_t>(static_cast<int64_t>(std::floor(s * 65536.0))); }

inline const PGXPValue& gpr(uint32_t r) { return r == 0 ? kNoShadow : g_cpu[r]; }

// Copies a current source, re-read under the destination's word; else plain.
void copy_or_plain(PGXPValue* dst, const PGXPValue& src, uint32_t word) {
  if (!current(src)) {
    set_plain(dst, word);
    return;
  }
  // The check runs on a local copy, so the source entry keeps its own word and flags, and dst may
  // be the same entry as src.
  PGXPValue v = src;
  validate(&v, word);
  *dst = v;
}

// The exact value of register r holding v: its scalar, else the scalar view
// of its entry (both precise), else v.
double operand(uint32_t r, uint32_t v, bool* precise) {
  // `precise` is only ever set to true here, so callers must start it at false. The fallback reads
  // v as a signed integer.
  double out = 0;
  if (r != 0) {
    if (scalar_usable(g_cpu_s[r], v)) {
      *precise = true;
      return g_cpu_s[r].value;
    }
    if (scalar_view(g_cpu[r], v, &out)) {
      *precise = true;
      return out;
    }
  }
  return static_cast<int32_t>(v);
}

// The scalar or scalar view of register r for v (no integer fallback).
bool gpr_scalar(uint32_t r, uint32_t v, double* out) {
  if (r == 0) return false;
  if (scalar_usable(g_cpu_s[r], v)) {
    *out = g_cpu_s[r].value;
    return true;
  }
  return scalar_view(g_cpu[r], v, out);
}

// Only the low half has to agree, so x outlives a change to the high half: an entry for 0x00200010
// still matches 0x00300010 here but fails match_high.
inline bool match_low(const PGXPValue& e, uint32_t v) {
  return current(e) && (e.flags & PGXP_VALID_X) && ((e.word ^ v) & 0xFFFF) == 0;
}
inline bool match_high(const PGXPValue& e, uint32_t v) {
  return current(e) && (e.flags & PGXP_VALID_Y) && ((e.word ^ v) >> 16) == 0;
}
// Depth belongs to the whole vertex, so both halves must be valid and the full word must match; a
// zero z counts as no depth.
inline bool complete_with_depth(const PGXPValue& e, uint32_t v) {
  return current(e) && e.word == v && (e.flags & (kXY | PGXP_VALID_Z)) == (kXY | PGXP_VALID_Z) && e.z != 0;
}
inline bool has_depth(const PGXPValue& e) { return current(e) && (e.flags & PGXP_VALID_Z) && e.z != 0; }

// The neighbour flags of the matching halves of a source.
uint16_t derived_bits(const PGXPValue& e, uint32_t v) {
  uint16_t f = 0;
  if (match_low(e, v) && (e.flags & PGXP_X_NEIGHBOUR)) f |= PGXP_X_NEIGHBOUR;
  if (match_high(e, v) && (e.flags & PGXP_Y_NEIGHBOUR)) f |= PGXP_Y_NEIGHBOUR;
  return f;
}

// One half of a bitwise result from the first source whose half is precise
// for its operand and agrees with the result in the half's low 11 bits.
// Returns the source (0 or 1) that gave it, 2 for an exact zero half, -1.
int carry_field(const PGXPValue* src[2], const uint32_t val[2], uint32_t r, int half, PGXPValue* dst) {
  const int shift = half * 16;
  const uint16_t valid = half == 0 ? PGXP_VALID_X : PGXP_VALID_Y;
  const uint16_t neighbour = half == 0 ? PGXP_X_NEIGHBOUR : PGXP_Y_NEIGHBOUR;
  const uint32_t rh = (r >> shift) & 0xFFFF;
  for (int i = 0; i < 2; ++i) {
    const PGXPValue& e = *src[i];
    const uint32_t vh = (val[i] >> shift) & 0xFFFF;
    if (!current(e) || !(e.flags & valid) || ((e.word >> shift) & 0xFFFF) != vh) continue;
    const int32_t p = half == 0 ? e.x : e.y;
    if (!half_passes(p, sext16(vh), static_cast<uint16_t>(vh), (e.flags & neighbour) != 0)) continue;
    // The result may differ from the operand in bits 11 to 15 of the half only, which lets masking
    // or filling of the sign bits pass while a changed coordinate is refused.
    if (((vh ^ rh) & 0x7FF) != 0) continue;
    // Shifts the position by the whole-pixel difference and keeps its fraction. With operand half
    // 0xF810 (-2032) and result half 0x0010 (16) the difference is 2048, so -2031.5 becomes 16.5.
    // Unsigned arithmetic avoids signed overflow.
    const uint32_t moved = static_cast<uint32_t>(p) + (static_cast<uint32_t>(sext16(rh) - sext16(vh)) << 16);
    (half == 0 ? dst->x : dst->y) = static_cast<int32_t>(moved);
    dst->flags |= valid | (e.flags & neighbour);
    return i;
  }
  // Tried only after both sources, so a zero half that still has a precise source keeps its
  // fraction. The return value 2 names no source, which stops the caller from taking a depth on
  // the strength of this half.
  if (rh == 0) {
    (half == 0 ? dst->x : dst->y) = 0;
    dst->flags |= valid;
    return 2;
  }
  return -1;
}

// The operation itself is not passed in: carry_field compares each operand half with the result,
// so AND, OR, XOR and NOR share this path and a half survives only where the operation left its
// low bits alone.
void alu_bitwise(PGXPValue* dst, const PGXPValue& a, uint32_t va, const PGXPValue& b, uint32_t vb, uint32_t r) {
  const PGXPValue* src[2] = {&a, &b};
  uint32_t val[2] = {va, vb};
  // Puts the source with a depth first, because carry_field takes the first one that fits. The
  // operand values must be swapped along with the entries.
  if (!has_depth(a) && has_depth(b)) {
    src[0] = &b;
    src[1] = &a;
    val[0] = vb;
    val[1] = va;
  }
  PGXPValue out{};
  set_plain(&out, r);
  const int lo = carry_field(src, val, r, 0, &out);
  const int hi = carry_field(src, val, r, 1, &out);
  // Depth follows only when both halves came from the same source and the other source has no
  // depth of its own. Halves joined from two vertices, or one half plus an exact zero, get none.
  if (lo == hi && lo >= 0 && lo < 2 && has_depth(*src[lo]) && !has_depth(*src[1 - lo])) {
    out.z = src[lo]->z;
    out.flags |= PGXP_VALID_Z;
  }
  *dst = out;
}

// ADD/ADDU/SUB/SUBU of two positions whose low halves do not carry.
void alu_add(PGXPValue* dst, const PGXPValue& a, uint32_t va, const PGXPValue& b, uint32_t vb, uint32_t r, bool sub,
             bool depth_from_b) {
  const uint32_t la = va & 0xFFFF, lb = vb & 0xFFFF;
  // A carry or borrow out of the low half would change the high half behind y's back: 0x0001FFFF +
  // 0x00000001 gives a high half of 2, while the two y values add up to 1. Such a result is
  // tracked as plain.
  const bool carry = sub ? la < lb : la + lb > 0xFFFF;
  const bool any = match_low(a, va) || match_high(a, va) || match_low(b, vb) || match_high(b, vb);
  if (carry || !any) {
    set_plain(dst, r);
    return;
  }
  // A half without a precise match takes part as its integer with a zero fraction, so 10.5 plus an
  // untracked 3 gives 0x000A8000 + 0x00030000 = 0x000D8000, or 13.5. The sums are unsigned so that
  // they wrap instead of overflowing.
  const uint32_t ax = match_low(a, va) ? static_cast<uint32_t>(a.x) : la << 16;
  const uint32_t bx = match_low(b, vb) ? static_cast<uint32_t>(b.x) : lb << 16;
  const uint32_t ay = match_high(a, va) ? static_cast<uint32_t>(a.y) : va & 0xFFFF0000u;
  const uint32_t by = match_high(b, vb) ? static_cast<uint32_t>(b.y) : vb & 0xFFFF0000u;
  PGXPValue out{};
  set_plain(&out, r);
  out.x = static_cast<int32_t>(sub ? ax - bx : ax + bx);
  out.y = static_cast<int32_t>(sub ? ay - by : ay + by);
  // One precise half among the four is enough to mark both result halves valid, since the others
  // entered as their integers. A neighbour flag on either operand passes to the result.
  out.flags = kXY | derived_bits(a, va) | derived_bits(b, vb);
  // The first operand's depth wins. The second one's is used only if the caller allows it, which
  // it does for additions and not for subtractions.
  if (complete_with_depth(a, va)) {
    out.z = a.z;
    out.flags |= PGXP_VALID_Z;
  } else if (depth_from_b && complete_with_depth(b, vb)) {
    out.z = b.z;
    out.flags |= PGXP_VALID_Z;
  }
  *dst = out;
}

void addiu(PGXPValue* dst, const PGXPValue& a, uint32_t va, int32_t k, uint32_t r) {
  // The low half plus k must stay within 0 to 0xFFFF, or the high half would change too. For
  // 0x00200010, k = 5 gives x + 5 and leaves y alone, while k = -0x20 gives -16 and falls back to
  // a plain value.
  const int64_t low = static_cast<int64_t>(va & 0xFFFF) + k;
  const bool ml = match_low(a, va), mh = match_high(a, va);
  if (low < 0 || low > 0xFFFF || !(ml || mh)) {
    set_plain(dst, r);
    return;
  }
  PGXPValue out{};
  const uint32_t word = va + static_cast<uint32_t>(k);
  set_plain(&out, word);
  out.x = static_cast<int32_t>((ml ? static_cast<uint32_t>(a.x) : (va & 0xFFFF) << 16) + (static_cast<uint32_t>(k) << 16));
  out.y = static_cast<int32_t>(mh ? static_cast<uint32_t>(a.y) : va & 0xFFFF0000u);
  out.flags = kXY | (ml ? (a.flags & PGXP_X_NEIGHBOUR) : 0) | (mh ? (a.flags & PGXP_Y_NEIGHBOUR) : 0);
  if (complete_with_depth(a, va)) {
    out.z = a.z;
    out.flags |= PGXP_VALID_Z;
  }
  // A result that is not rs plus k (a rewritten instruction) keeps only the
  // halves that still hold.
  validate(&out, r);
  *dst = out;
}

void shift16(PGXPValue* dst, const PGXPValue& t, uint32_t vt, bool left, uint32_t r) {
  // A shift by 16 moves one half into the other: 0x00200010 shifted left becomes 0x00100000, so
  // the old x becomes y and the new x is exactly 0. On a right shift the old y becomes x, and y is
  // read from the result itself, which covers both zero fill and sign fill. Depth is not carried
  // over.
  PGXPValue out{};
  set_plain(&out, r);
  if (left) {
    out.x = 0;
    out.y = static_cast<int32_t>(r & 0xFFFF0000u);
    if (match_low(t, vt)) {
      out.y = t.x;
      out.flags = kXY | ((t.flags & PGXP_X_NEIGHBOUR) ? PGXP_Y_NEIGHBOUR : 0);
    } else {
      out.flags = PGXP_VALID_X;
    }
  } else {
    out.y = static_cast<int32_t>(r & 0xFFFF0000u);
    if (match_high(t, vt)) {
      out.x = t.y;
      out.flags = kXY | ((t.flags & PGXP_Y_NEIGHBOUR) ? PGXP_X_NEIGHBOUR : 0);
    } else {
      out.flags = PGXP_VALID_Y;
    }
  }
  *dst = out;
}

inline void stale(PGXPScalar* s) { s->generation = 0; }

// Store of a scalar as a coordinate: value - 1 < s < value + 2.
bool scalar_store(uint32_t rt, uint32_t v, PGXPValue* m) {
  if (!g_cpu_mode || rt == 0 || !scalar_usable(g_cpu_s[rt], v) || !is16(v)) return false;
  const double s = g_cpu_s[rt].value;
  const double value = static_cast<int32_t>(v);
  // For v = 100 this admits 99.5 and 101.9 but not 99 or 102. Written as a negated test, it also
  // rejects NaN. On every false return the memory entry is left as the caller prepared it.
  if (!(s > value - 1 && s < value + 2)) return false;
  set_plain(m, v);
  m->x = static_cast<int32_t>(fix16(s));
  m->y = static_cast<int32_t>(v & 0xFFFF0000u);
  // The flag records that the scalar lies in another pixel than the stored integer: 99.5 stored as
  // 100 sets it, 100.5 does not.
  m->flags = kXY | (std::floor(s) != value ? PGXP_X_NEIGHBOUR : 0);
  return true;
}

}  // namespace

extern "C" {

void psx_pgxp_load(CPUState*, uint32_t word, uint32_t addr, uint32_t value) {
  if (!g_active) return;
  const uint32_t rt = rt_of(word);
  if (rt == 0) return;
  // None of the load paths below produces a scalar, so the one describing the overwritten register
  // is dropped first.
  stale(&g_cpu_s[rt]);
  const uint32_t op = op_of(word);
  PGXPValue* dst = &g_cpu[rt];
  // LWL at byte 3 and LWR at byte 0 transfer all four bytes on this little-endian machine, so they
  // count as a full LW. At other offsets they merge bytes and end in the plain value at the
  // bottom.
  const bool whole = op == 0x23 || (op == 0x22 && (addr & 3) == 3) || (op == 0x26 && (addr & 3) == 0);
  if (whole) {
    PGXPValue* e = ptr_w(addr);
    if (e != nullptr && current(*e)) {
      // The memory entry itself is checked against the loaded value before it is copied, so memory
      // and register end up with the same record.
      validate(e, value);
      *dst = *e;
    } else {
      set_plain(dst, value);
    }
    return;
  }
  // LH and LHU put either memory half into the register's low half, so the position always lands
  // in x. Loading 0x0020 from the upper half of 0x00200010 takes the entry's y as the new x; the
  // new y is just the sign or zero fill.
  if (op == 0x21 || op == 0x25) {
    set_plain(dst, value);
    dst->y = static_cast<int32_t>(value & 0xFFFF0000u);
    dst->flags = PGXP_VALID_Y;
    const PGXPValue* e = ptr_r(addr);
    const uint32_t h = (addr >> 1) & 1;
    const uint16_t valid = h == 0 ? PGXP_VALID_X : PGXP_VALID_Y;
    const uint16_t neighbour = h == 0 ? PGXP_X_NEIGHBOUR : PGXP_Y_NEIGHBOUR;
    if (e != nullptr && current(*e) && (e->flags & valid) && ((e->word >> (16 * h)) & 0xFFFF) == (value & 0xFFFF)) {
      dst->x = h == 0 ? e->x : e->y;
      dst->flags = kXY | ((e->flags & neighbour) ? PGXP_X_NEIGHBOUR : 0);
    }
    return;
  }
  set_plain(dst, value);
}

void psx_pgxp_store(CPUState*, uint32_t word, uint32_t addr, uint32_t value) {
  if (!g_active) return;
  PGXPValue* m = ptr_w(addr);
  if (m == nullptr) return;
  const uint32_t op = op_of(word), rt = rt_of(word);
  const bool whole = op == 0x2B || (op == 0x2A && (addr & 3) == 3) || (op == 0x2E && (addr & 3) == 0);
  if (whole) {
    if (rt == 0) {
      set_plain(m, value);
    } else if (current(g_cpu[rt])) {
      validate(&g_cpu[rt], value);
      *m = g_cpu[rt];
    } else {
      set_plain(m, value);
    }
    // Must follow the copy above: a usable scalar replaces the position just written, and if it is
    // refused that position stays.
    scalar_store(rt, value, m);
    store_ring_note(addr, value, static_cast<uint8_t>(op), static_cast<uint8_t>(rt), &gpr(rt), m);
    return;
  }
  if (op == 0x29) {
    const uint32_t h = (addr >> 1) & 1;
    const uint32_t shift = 16 * h;
    const uint32_t v = value & 0xFFFF;
    const uint16_t valid = h == 0 ? PGXP_VALID_X : PGXP_VALID_Y;
    const uint16_t neighbour = h == 0 ? PGXP_X_NEIGHBOUR : PGXP_Y_NEIGHBOUR;
    if (!current(*m)) set_plain(m, v << shift);
    m->word = (m->word & ~(0xFFFFu << shift)) | (v << shift);
    // A halfword store replaces one half and leaves the position of the other intact. Depth and
    // projection described the old vertex as a whole, so they go as well.
    m->flags &= ~(valid | neighbour | PGXP_VALID_Z | PGXP_VALID_PROJECTION);
    m->z = 0;
    int32_t* half = h == 0 ? &m->x : &m->y;
    bool done = false;
    if (g_cpu_mode && rt != 0) {
      const PGXPScalar& s = g_cpu_s[rt];
      const double sv = sext16(v);
      // Only the low 16 bits of the scalar's integer are compared, because SH drops the rest. The
      // scalar must still lie near the signed halfword: for 0xFFFE it has to be above -3 and below
      // 0.
      if (s.generation == g_gen && (static_cast<uint32_t>(s.integer) & 0xFFFF) == v && s.value > sv - 1 &&
          s.value < sv + 2) {
        *half = static_cast<int32_t>(fix16(s.value));
        m->flags |= valid | (std::floor(s.value) != sv ? neighbour : 0);
        done = true;
      }
    }
    if (!done && rt != 0) {
      const PGXPValue& r = g_cpu[rt];
      // SH always stores the register's low half, so x is the source even when the destination is
      // the upper half, where it becomes y.
      if (current(r) && (r.flags & PGXP_VALID_X) && (r.word & 0xFFFF) == v) {
        *half = r.x;
        m->flags |= valid | ((r.flags & PGXP_X_NEIGHBOUR) ? neighbour : 0);
      }
    }
    store_ring_note(addr, value, static_cast<uint8_t>(op), static_cast<uint8_t>(rt), &gpr(rt), m);
    return;
  }
  // A byte store never brings a position with it. The tracked word is kept in step so that the
  // untouched half can still match; the half that was hit loses its validity, and the depth is
  // cleared.
  if (op == 0x28) {
    if (!current(*m)) return;
    const uint32_t shift = 8 * (addr & 3);
    m->word = (m->word & ~(0xFFu << shift)) | ((value & 0xFF) << shift);
    const bool high = (addr & 2) != 0;
    m->flags &= ~((high ? (PGXP_VALID_Y | PGXP_Y_NEIGHBOUR) : (PGXP_VALID_X | PGXP_X_NEIGHBOUR)) | PGXP_VALID_Z |
                  PGXP_VALID_PROJECTION);
    m->z = 0;
    return;
  }
  // Other stores, among them SWL and SWR that write only part of the word, drop the whole entry.
  m->generation = 0;
}

// Operand order depends on the instruction: op1 is the rs value for immediate and two-register
// operations, but for shifts it is the rt value, with the shift count in op2.
void psx_pgxp_alu(CPUState*, uint32_t word, uint32_t result, uint32_t op1, uint32_t op2) {
  if (!g_active) return;
  const uint32_t op = op_of(word), rs = rs_of(word), rt = rt_of(word);
  const bool cpu = g_cpu_mode != 0;
  if (op != 0) {
    if (op < 0x08 || op > 0x0F || rt == 0) return;
    // Copied by value, since rt may be the same register as rs and writing dst would then alter
    // the operand.
    const PGXPValue a = gpr(rs);
    PGXPValue* dst = &g_cpu[rt];
    PGXPScalar* ds = &g_cpu_s[rt];
    const uint32_t zimm = word & 0xFFFF;
    const int32_t k = simm_of(word);
    double sv = 0;
    switch (op) {
      case 0x08:
      case 0x09:
        // Adding 0 is a register move, so the position is carried even outside CPU mode.
        if (k == 0) copy_or_plain(dst, a, result);
        else if (cpu) addiu(dst, a, op1, k, result);
        else set_plain(dst, result);
        // The 64-bit comparison refuses a wrapped sum: 0x7FFFFFFF + 1 gives a negative word, which
        // a scalar near 2147483648 would no longer describe.
        if (cpu && rs != 0 && gpr_scalar(rs, op1, &sv) &&
            static_cast<int64_t>(static_cast<int32_t>(op1)) + k == static_cast<int64_t>(static_cast<int32_t>(result)))
          set_scalar(ds, sv + k, result);
        else
          stale(ds);
        return;
      case 0x0C:
      case 0x0D:
      case 0x0E:
        alu_bitwise(dst, a, op1, kNoShadow, zimm, result);
        // ORI into an empty low half makes x exactly the immediate. After LUI 0x0020, ORI 0x0010
        // yields 0x00200010 with x = 16.0, a change carry_field refuses because the low bits
        // differ.
        if (op == 0x0D && (op1 & 0xFFFF) == 0 && !(dst->flags & PGXP_VALID_X)) {
          dst->x = static_cast<int32_t>(zimm << 16);
          dst->flags |= PGXP_VALID_X;
        }
        stale(ds);
        return;
      case 0x0F:
        set_plain(dst, result);
        dst->y = static_cast<int32_t>(result & 0xFFFF0000u);
        dst->flags = kXY;
        stale(ds);
        return;
      default:  // SLTI, SLTIU
        set_plain(dst, result);
        stale(ds);
        return;
    }
  }
  const uint32_t funct = word & 63, rd = rd_of(word);
  // MTHI and MTLO write HI or LO.
  if (funct == 0x11 || funct == 0x13) {
    const uint32_t t = funct == 0x11 ? kHi : kLo;
    if (cpu && rs != 0 && current(g_cpu[rs])) copy_or_plain(&g_cpu[t], g_cpu[rs], result);
    else set_plain(&g_cpu[t], result);
    double sv = 0;
    if (cpu && gpr_scalar(rs, op1, &sv)) set_scalar(&g_cpu_s[t], sv, result);
    else stale(&g_cpu_s[t]);
    return;
  }
  // MTHI and MTLO have to be handled before this test, because their rd field is zero.
  if (rd == 0) return;
  // Copies again, as rd may name either source register.
  const PGXPValue a = gpr(rs), b = gpr(rt);
  PGXPValue* dst = &g_cpu[rd];
  PGXPScalar* ds = &g_cpu_s[rd];
  double sv = 0;
  switch (funct) {
    case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: {
      const uint32_t sh = op2 & 31;
      const bool left = funct == 0x00 || funct == 0x04;
      // Only a shift by exactly 16 maps one half onto the other. For other counts the position is
      // lost, though the scalar below may still survive.
      if (cpu && sh == 16 && rt != 0 && current(g_cpu[rt])) shift16(dst, b, op1, left, result);
      else set_plain(dst, result);
      const bool logical = funct == 0x02 || funct == 0x06;
      if (cpu && gpr_scalar(rt, op1, &sv)) {
        // A left shift keeps its scalar only if no significant bit is lost: 0x40000000 shifted by
        // 1 turns negative as a signed word, so it is refused.
        if (left) {
          if ((static_cast<int64_t>(static_cast<int32_t>(op1)) * (int64_t{1} << sh)) ==
              static_cast<int64_t>(static_cast<int32_t>(result))) {
            set_scalar(ds, std::ldexp(sv, static_cast<int>(sh)), result);
            return;
          }
        } else if (!logical || static_cast<int32_t>(op1) >= 0) {
          // Keeps the fraction the integer shift discards: 5 >> 1 leaves 2 in the register and 2.5
          // in the scalar. Logical shifts of negative words are excluded because zero fill makes
          // the result a large positive number.
          set_scalar(ds, std::ldexp(sv, -static_cast<int>(sh)), result);
          return;
        }
      }
      stale(ds);
      return;
    }
    case 0x10: case 0x12: {
      const uint32_t t = funct == 0x10 ? kHi : kLo;
      if (cpu && current(g_cpu[t])) copy_or_plain(dst, g_cpu[t], result);
      else set_plain(dst, result);
      if (cpu && scalar_usable(g_cpu_s[t], result)) set_scalar(ds, g_cpu_s[t].value, result);
      else stale(ds);
      return;
    }
    case 0x20: case 0x21: case 0x22: case 0x23: {
      const bool sub = funct >= 0x22;
      // With register 0 as an operand this is a move and works outside CPU mode too. For a
      // subtraction only rt may be register 0, since 0 - b is a negation.
      if (rt == 0) copy_or_plain(dst, a, result);
      else if (!sub && rs == 0) copy_or_plain(dst, b, result);
      else if (cpu) alu_add(dst, a, op1, b, op2, result, sub, !sub);
      else set_plain(dst, result);
      if (cpu) {
        bool pa = false, pb = false;
        const double x = operand(rs, op1, &pa), y = operand(rt, op2, &pb);
        const int64_t ia = static_cast<int32_t>(op1), ib = static_cast<int32_t>(op2);
        // Needs at least one precise operand, as two plain integers would add nothing to the
        // result word, and a signed result that did not wrap.
        if ((pa || pb) && (sub ? ia - ib : ia + ib) == static_cast<int64_t>(static_cast<int32_t>(result))) {
          set_scalar(ds, sub ? x - y : x + y, result);
          return;
        }
      }
      stale(ds);
      return;
    }
    case 0x24: case 0x26: case 0x27:
      alu_bitwise(dst, a, op1, b, op2, result);
      stale(ds);
      return;
    case 0x25:
      if (rs != 0 && rt != 0) {
        alu_bitwise(dst, a, op1, b, op2, result);
        stale(ds);
        return;
      }
      {
        // OR with register 0 is a move from the other register. If both are register 0, gpr
        // returns the empty entry and the result is plain.
        const uint32_t other = rs != 0 ? rs : rt;
        const uint32_t ov = rs != 0 ? op1 : op2;
        copy_or_plain(dst, gpr(other), result);
        if (cpu && gpr_scalar(other, ov, &sv)) set_scalar(ds, sv, result);
        else stale(ds);
      }
      return;
    default:
      set_plain(dst, result);
      stale(ds);
      return;
  }
}

void psx_pgxp_muldiv(CPUState*, uint32_t word, uint32_t hi, uint32_t lo, uint32_t rsv, uint32_t rtv) {
  if (!g_active) return;
  // HI and LO are reset before any early return, so results of the previous operation cannot
  // outlive this one, even outside CPU mode.
  set_plain(&g_cpu[kHi], hi);
  set_plain(&g_cpu[kLo], lo);
  stale(&g_cpu_s[kHi]);
  stale(&g_cpu_s[kLo]);
  if (!g_cpu_mode) return;
  const uint32_t funct = word & 63, rs = rs_of(word), rt = rt_of(word);
  const bool unsigned_op = funct == 0x19 || funct == 0x1B;
  // Scalars are signed, so an unsigned operand with its top bit set would be read as negative.
  // Below that limit, signed and unsigned results agree.
  if (unsigned_op && (rsv >= 0x80000000u || rtv >= 0x80000000u)) return;
  bool pa = false, pb = false;
  const double a = rs == 0 ? 0.0 : operand(rs, rsv, &pa);
  const double b = rt == 0 ? 0.0 : operand(rt, rtv, &pb);
  if (!pa && !pb) return;
  if (funct == 0x18 || funct == 0x19) {
    // The product must fit in LO as a signed word. 0x10000 * 0x10000 leaves 0 in LO and is
    // refused. HI never receives a scalar.
    const int64_t p = static_cast<int64_t>(static_cast<int32_t>(rsv)) * static_cast<int32_t>(rtv);
    if (p == static_cast<int64_t>(static_cast<int32_t>(lo))) set_scalar(&g_cpu_s[kLo], a * b, lo);
  } else if (funct == 0x1A || funct == 0x1B) {
    // Both tests are needed, because a precise divisor can be 0.0 while its register holds a
    // nonzero integer.
    if (rtv == 0 || b == 0.0) return;
    // The quotient of this pair is 2147483648, which does not fit in a signed word, so LO cannot
    // match it.
    if (!unsigned_op && rsv == 0x80000000u && rtv == 0xFFFFFFFFu) return;
    // The quotient stays unrounded: 7 / 2 leaves 3 in LO and 3.5 in the scalar.
    set_scalar(&g_cpu_s[kLo], a / b, lo);
  }
}

void psx_pgxp_cop2(CPUState*, uint32_t word, uint32_t value, uint32_t addr) {
  if (!g_active) return;
  const uint32_t op = op_of(word), rt = rt_of(word);
  const bool cpu = g_cpu_mode != 0;
  // Data registers 14 and 15 name the same screen position, so a write to either entry is copied
  // to the other.
  auto mirror = [](uint32_t reg) {
    if (reg == 15) g_gte_data[14] = g_gte_data[15];
    else if (reg == 14) g_gte_data[15] = g_gte_data[14];
  };
  if (op == 0x12) {
    const uint32_t sub = rs_of(word), rd = rd_of(word);
    switch (sub) {
      case 0:  // MFC2
        if (rt == 0) return;
        // Data registers pass positions to the CPU in both modes; control registers, in the CFC2
        // and CTC2 cases, do so only in CPU mode.
        copy_or_plain(&g_cpu[rt], g_gte_data[rd], value);
        if (cpu && scalar_usable(g_gte_data_s[rd], value)) set_scalar(&g_cpu_s[rt], g_gte_data_s[rd].value, value);
        else stale(&g_cpu_s[rt]);
        return;
      case 2:  // CFC2
        if (rt == 0) return;
        if (cpu) copy_or_plain(&g_cpu[rt], g_gte_ctrl[rd], value);
        else set_plain(&g_cpu[rt], value);
        if (cpu && scalar_usable(g_gte_ctrl_s[rd], value)) set_scalar(&g_cpu_s[rt], g_gte_ctrl_s[rd].value, value);
        else stale(&g_cpu_s[rt]);
        return;
      case 4:  // MTC2
        if (rt != 0 && current(g_cpu[rt])) {
          validate(&g_cpu[rt], value);
          g_gte_data[rd] = g_cpu[rt];
        } else {
          set_plain(&g_gte_data[rd], value);
        }
        // Scalars enter only data registers 8 to 15, and only with a value that fits in 16 bits.
        // For other registers any older scalar is dropped.
        if (cpu && rt != 0 && rd >= 8 && rd <= 15 && scalar_usable(g_cpu_s[rt], value) && is16(value))
          set_scalar(&g_gte_data_s[rd], g_cpu_s[rt].value, value);
        else
          stale(&g_gte_data_s[rd]);
        mirror(rd);
        return;
      case 6:  // CTC2
        if (cpu && rt != 0) {
          copy_or_plain(&g_gte_ctrl[rd], g_cpu[rt], value);
          if (scalar_usable(g_cpu_s[rt], value)) set_scalar(&g_gte_ctrl_s[rd], g_cpu_s[rt].value, value);
          else stale(&g_gte_ctrl_s[rd]);
        } else {
          set_plain(&g_gte_ctrl[rd], value);
          stale(&g_gte_ctrl_s[rd]);
        }
        return;
      default:
        return;
    }
  }
  if (op == 0x32) {  // LWC2
    PGXPValue* e = ptr_w(addr);
    if (e != nullptr && current(*e)) {
      validate(e, value);
      g_gte_data[rt] = *e;
    } else {
      set_plain(&g_gte_data[rt], value);
    }
    stale(&g_gte_data_s[rt]);
    mirror(rt);
    return;
  }
  if (op == 0x3A) {  // SWC2
    PGXPValue* m = ptr_w(addr);
    if (m == nullptr) return;
    PGXPValue& r = g_gte_data[rt];
    // The register entry is checked against the stored value first and then copied, so a later
    // load of this word can pick up its position. This needs no CPU mode.
    if (current(r)) {
      validate(&r, value);
      *m = r;
    } else {
      set_plain(m, value);
    }
    store_ring_note(addr, value, 0x3A, static_cast<uint8_t>(rt), &r, m);
  }
}

}  // extern "C"
