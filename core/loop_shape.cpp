/*
 * Runs a loop body once with symbolic registers and decides from the result whether it is a
 * one-word-per-round fill or copy. Each decoded instruction rewrites its destination as a constant
 * plus at most two entry registers, while the load, store and branch record their operands in that
 * form. The written registers are then sorted into stepped and temporary, and the recorded forms
 * are checked against both sets. A local shape reaches the caller only at the end, so a refusal
 * leaves an empty one.
 */
#include "core/loop_shape.h"

namespace {

// A register's value inside the round: a form of the entry registers, or
// the word the round's load brought.
struct Val {
  // While this is set, f stays empty and means nothing, so it must be tested before f is used.
  bool loaded = false;
  PsxLoopForm f;
};

// Packs the non-zero registers of both forms into two slots and refuses a third. The same register
// twice fills both slots, which is how r + r is held.
bool form_sum(const PsxLoopForm& x, const PsxLoopForm& y, PsxLoopForm* out) {
  uint8_t regs[4] = {x.a, x.b, y.a, y.b};
  uint8_t kept[2] = {0, 0};
  int n = 0;
  for (uint8_t r : regs) {
    if (r == 0) continue;
    if (n == 2) return false;
    kept[n++] = r;
  }
  out->c = x.c + y.c;
  out->a = kept[0];
  out->b = kept[1];
  return true;
}

bool form_uses(const PsxLoopForm& f, uint32_t mask) { return ((mask >> f.a) & 1u & (f.a != 0)) || ((mask >> f.b) & 1u & (f.b != 0)); }

// step[0] stays 0, so an empty slot adds nothing.
int32_t form_step(const PsxLoopShape& s, const PsxLoopForm& f) { return s.step[f.a] + s.step[f.b]; }

}  // namespace

// Example: SW r0,0(r4); ADDIU r4,r4,4; BNE r4,r5; NOP gives store_addr r4, step[4] = 4, cmp_l r4 +
// 4 and cmp_r r5.
bool psx_loop_shape_read(uint32_t pc, const uint32_t* words, uint32_t n, PsxLoopShape* out) {
  *out = PsxLoopShape{};
  if (n < 2 || n > kPsxLoopShapeMaxInsns) return false;
  Val v[32];
  for (uint32_t r = 1; r < 32; ++r) v[r].f.a = uint8_t(r);
  uint32_t written = 0;
  int load_at = -1, store_at = -1;
  int pending = 0;  // the register the previous instruction loaded (0: none)
  bool branch_seen = false;
  PsxLoopShape s;
  s.pc = pc;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t w = words[i];
    const uint32_t op = w >> 26, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u;
    const uint32_t simm = uint32_t(int32_t(int16_t(w & 0xFFFFu)));
    uint32_t reads = 0, dest = 0;
    Val res;
    const bool is_branch = i + 2 == n;
    if (w == 0) {
      // NOP.
    } else if (op == 0x09) {  // ADDIU
      reads = 1u << rs;
      dest = rt;
      if (v[rs].loaded) return false;
      res.f = v[rs].f;
      res.f.c += simm;
    } else if (op == 0x0F) {  // LUI
      dest = rt;
      res.f.c = (w & 0xFFFFu) << 16;
    } else if (op == 0x0D) {  // ORI of a constant
      reads = 1u << rs;
      dest = rt;
      if (v[rs].loaded || v[rs].f.a != 0 || v[rs].f.b != 0) return false;
      res.f.c = v[rs].f.c | (w & 0xFFFFu);
    } else if (op == 0 && (w & 0x7FFu) == 0x21) {  // ADDU
      reads = (1u << rs) | (1u << rt);
      dest = rd;
      if (v[rs].loaded || v[rt].loaded || !form_sum(v[rs].f, v[rt].f, &res.f)) return false;
    } else if (op == 0 && (w & 0x7FFu) == 0x25 && (rs == 0 || rt == 0)) {  // OR with r0: a move
      reads = (1u << rs) | (1u << rt);
      dest = rd;
      res = v[rs == 0 ? rt : rs];
    } else if (op == 0x23) {  // LW
      // A load in the delay slot would deliver its word only in the next round.
      if (load_at >= 0 || is_branch || i + 1 == n) return false;
      reads = 1u << rs;
      dest = rt;
      if (v[rs].loaded) return false;
      load_at = int(i);
      s.load_addr = v[rs].f;
      s.load_addr.c += simm;
      res.loaded = true;
    } else if (op == 0x2B) {  // SW
      if (store_at >= 0 || is_branch) return false;
      reads = (1u << rs) | (1u << rt);
      if (v[rs].loaded) return false;
      store_at = int(i);
      s.store_pc = pc + 4 * i;
      s.store_addr = v[rs].f;
      s.store_addr.c += simm;
      if (v[rt].loaded) {
        s.kind = PSX_LOOP_COPY;
      } else {
        s.kind = PSX_LOOP_FILL;
        s.fill = v[rt].f;
      }
    } else if ((op == 0x04 || op == 0x05) && is_branch) {  // BEQ / BNE back to pc
      reads = (1u << rs) | (1u << rt);
      // With the branch at i = 2, simm must be -3: pc + 12 - 12 = pc. Operands are taken before
      // the delay slot runs, so a step made there is not in them.
      if (pc + 4 * i + 4 + (simm << 2) != pc || v[rs].loaded || v[rt].loaded) return false;
      s.branch_ne = op == 0x05;
      s.cmp_l = v[rs].f;
      s.cmp_r = v[rt].f;
      branch_seen = true;
    } else {
      return false;
    }
    // The word a load brings is not there yet for the next instruction.
    if (pending != 0 && (((reads >> pending) & 1u) || dest == uint32_t(pending))) return false;
    pending = op == 0x23 ? int(rt) : 0;
    if (dest != 0) {
      v[dest] = res;
      written |= 1u << dest;
    }
  }
  // A load whose word is not the one stored is refused here.
  if (!branch_seen || store_at < 0 || (s.kind == PSX_LOOP_COPY) != (load_at >= 0)) return false;
  for (uint32_t r = 1; r < 32; ++r) {
    if (!((written >> r) & 1u)) continue;
    const Val& e = v[r];
    // The register ends as itself plus a constant; one changed and then restored counts as stepped
    // by 0.
    if (!e.loaded && ((e.f.a == r && e.f.b == 0) || (e.f.b == r && e.f.a == 0))) {
      s.stepped |= 1u << r;
      s.step[r] = int32_t(e.f.c);
    } else {
      s.temps |= 1u << r;
      if (e.loaded) s.loaded |= 1u << r;
      else s.temp_end[r] = e.f;
    }
  }
  // Every value the rounds use rests on invariant or stepped registers.
  const uint32_t t = s.temps;
  // A temporary's entry value is left over from the previous round, so no form may rest on it.
  if (form_uses(s.store_addr, t) || form_uses(s.fill, t) || form_uses(s.load_addr, t) || form_uses(s.cmp_l, t) ||
      form_uses(s.cmp_r, t)) {
    return false;
  }
  for (uint32_t r = 1; r < 32; ++r) {
    if (((t & ~s.loaded) >> r & 1u) && form_uses(s.temp_end[r], t)) return false;
  }
  // One word per round, the same way for both pointers; a fill's value
  // stays.
  const int32_t ss = form_step(s, s.store_addr);
  if (ss != 4 && ss != -4) return false;
  if (s.kind == PSX_LOOP_FILL && form_step(s, s.fill) != 0) return false;
  // Steps of +4 and -4 cancel in the sum, yet each register must stand still by itself.
  if (s.kind == PSX_LOOP_FILL && (s.fill.a != 0 && s.step[s.fill.a] != 0)) return false;
  if (s.kind == PSX_LOOP_FILL && (s.fill.b != 0 && s.step[s.fill.b] != 0)) return false;
  if (s.kind == PSX_LOOP_COPY && form_step(s, s.load_addr) != ss) return false;
  *out = s;
  return true;
}
