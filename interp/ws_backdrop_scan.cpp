// The backdrop scanner's pattern search and its two backward data-flow
// searches, over a copied window of guest words.
#include "interp/ws_backdrop_scan.h"

namespace {

// Borrowed, not copied: the array must stay alive and unchanged while the searches use it. Being
// shared state, the window serves one scan at a time.
const uint32_t* s_words = nullptr;
int s_n = 0;

// The high word of x times this is about x * 2 / 5, and the shift right by 5 makes it x / 80: for
// 800 the high word is 320 and the result 10.
constexpr uint32_t kParallaxConstant = 0x66666667u;
constexpr uint32_t kCameraHalf = 0x1F800176u;
constexpr int kConstDepth = 4;
constexpr int kCameraDepth = 8;
// Words before the MULT that the backward searches may look at.
constexpr int kBackLimit = 48;

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t sa_of(uint32_t w) { return (w >> 6) & 31; }
inline uint32_t fn_of(uint32_t w) { return w & 63; }
inline int32_t simm_of(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }

bool is_call(uint32_t w) { return op_of(w) == 3 || (op_of(w) == 0 && fn_of(w) == 9); }
bool is_cond_branch(uint32_t w) { return op_of(w) == 1 || (op_of(w) >= 4 && op_of(w) <= 7); }
bool is_branch_or_jump(uint32_t w) {
  const uint32_t op = op_of(w);
  return op == 1 || (op >= 2 && op <= 7) || (op == 0 && (fn_of(w) == 8 || fn_of(w) == 9));
}
// ADDU or OR with exactly one operand other than register 0: that operand
// (else -1).
int copy_source(uint32_t w) {
  if (op_of(w) != 0 || (fn_of(w) != 0x21 && fn_of(w) != 0x25)) return -1;
  const uint32_t a = rs_of(w), b = rt_of(w);
  if ((a == 0) == (b == 0)) return -1;
  return static_cast<int>(a != 0 ? a : b);
}

// The register an instruction writes, or -1.
int dest_of(uint32_t w) {
  // Instructions such as stores, MULT and JR give -1. A NOP is an SLL to register 0 and gives 0,
  // which matches nothing because both searches settle register 0 before they look for a writer.
  const uint32_t op = op_of(w);
  if (op == 0) {
    switch (fn_of(w)) {
      case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07:
      case 0x09: case 0x10: case 0x12:
      case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
      case 0x2A: case 0x2B:
        return static_cast<int>(rd_of(w));
      default:
        return -1;
    }
  }
  if (op == 1) return (rt_of(w) == 0x10 || rt_of(w) == 0x11) ? 31 : -1;
  if (op == 3) return 31;
  if (op >= 0x08 && op <= 0x0F) return static_cast<int>(rt_of(w));
  if (op >= 0x20 && op <= 0x26) return static_cast<int>(rt_of(w));
  if ((op == 0x10 || op == 0x12) && (rs_of(w) == 0 || rs_of(w) == 2)) return static_cast<int>(rt_of(w));
  return -1;
}

// Walks back from the word before index to the writer of reg: its index,
// or -1 (a call that clobbers reg, an unresolvable path, the low end).
int find_writer(int index, int low, int reg) {
  int pos = index;  // the word the walk stands after
  // Following a branch can move the walk forward again, so the step count is bounded to end it on
  // a cycle.
  for (int steps = 0; steps <= s_n; ++steps) {
    // The word after a J's delay slot is reached only by a branch: go on
    // from the single conditional branch that targets it.
    if (pos - 2 >= 0 && pos - 2 < s_n && op_of(s_words[pos - 2]) == 2) {
      int from = -1;
      for (int b = 0; b < s_n; ++b) {
        // Targets count from the word after the branch: one at index 10 with offset 5 reaches 16.
        // If a J stands at 14, the walk from 16 goes on at 11, that branch's delay slot.
        if (is_cond_branch(s_words[b]) && b + 1 + simm_of(s_words[b]) == pos) {
          // Two branches to the same place could bring different values, so the path counts as
          // unresolvable.
          if (from >= 0) return -1;
          from = b;
        }
      }
      if (from < 0) return -1;
      pos = from + 2;  // the branch's delay slot runs on the way
    }
    const int i = pos - 1;
    if (i < low || i < 0 || i >= s_n) return -1;
    const uint32_t w = s_words[i];
    // Registers 16 to 23 are s0 to s7, which a callee preserves by convention, so the walk may
    // pass a call for them.
    if (is_call(w) && !(reg >= 16 && reg <= 23)) return -1;
    if (dest_of(w) == reg) return i;
    pos = i;
  }
  return -1;
}

// Finds the last writer of reg and evaluates it, recursing from the writer's own index so that an
// instruction such as ORI r,r reads the earlier value of r. LUI 0x6666 followed by ORI 0x6667
// gives 0x66666667. Loads and other arithmetic fail; a depth of 4 allows at most five writers in a
// chain.
bool constant(int index, int low, int reg, int depth, int32_t* value) {
  if (reg == 0) {
    *value = 0;
    return true;
  }
  if (depth < 0) return false;
  const int i = find_writer(index, low, reg);
  if (i < 0) return false;
  const uint32_t w = s_words[i];
  int32_t base = 0;
  switch (op_of(w)) {
    case 0x0F:
      *value = static_cast<int32_t>((w & 0xFFFFu) << 16);
      return true;
    case 0x0D:
      if (!constant(i, low, static_cast<int>(rs_of(w)), depth - 1, &base)) return false;
      *value = static_cast<int32_t>(static_cast<uint32_t>(base) | (w & 0xFFFFu));
      return true;
    case 0x09:
      if (!constant(i, low, static_cast<int>(rs_of(w)), depth - 1, &base)) return false;
      *value = static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(simm_of(w)));
      return true;
    default: {
      const int src = copy_source(w);
      if (src < 0) return false;
      return constant(i, low, src, depth - 1, value);
    }
  }
}

// Follows reg back through copies, added immediates, sums and differences to a halfword load whose
// address works out to the camera's. LUI 0x1F80 followed by LH with offset 0x176 matches. A value
// reloaded from another address, for instance a stack slot, is not followed further.
bool camera(int index, int low, int reg, int depth) {
  if (reg == 0 || depth < 0) return false;
  const int i = find_writer(index, low, reg);
  if (i < 0) return false;
  const uint32_t w = s_words[i];
  const uint32_t op = op_of(w);
  if (op == 0x21 || op == 0x25) {
    int32_t base = 0;
    if (!constant(i, low, static_cast<int>(rs_of(w)), kConstDepth, &base)) return false;
    return static_cast<uint32_t>(base) + static_cast<uint32_t>(simm_of(w)) == kCameraHalf;
  }
  if (op == 0x08 || op == 0x09) return camera(i, low, static_cast<int>(rs_of(w)), depth - 1);
  if (op == 0) {
    const uint32_t fn = fn_of(w);
    // Either operand of a sum may carry the camera value, so both are tried.
    if (fn == 0x21) {
      return camera(i, low, static_cast<int>(rs_of(w)), depth - 1) ||
             camera(i, low, static_cast<int>(rt_of(w)), depth - 1);
    }
    if (fn == 0x25 && (rs_of(w) == 0 || rt_of(w) == 0)) {
      const uint32_t src = rs_of(w) != 0 ? rs_of(w) : rt_of(w);
      return camera(i, low, static_cast<int>(src), depth - 1);
    }
    // Only the minuend is followed: camera minus something counts, something minus camera does
    // not.
    if (fn == 0x23) return camera(i, low, static_cast<int>(rs_of(w)), depth - 1);
  }
  return false;
}

void add_site(BackdropSite* sites, int* count, uint32_t address, uint8_t kind, uint16_t magnitude) {
  // Several MULTs can lead to the same instruction; the first entry stands, and later ones do not
  // change its kind or magnitude.
  for (int i = 0; i < *count; ++i) {
    if (sites[i].address == address) return;
  }
  if (*count >= kBackdropMaxSites) return;
  sites[(*count)++] = BackdropSite{address, kind, magnitude};
}

// The uses of the parallax value x after the SRA at index sra; true when
// the pattern completed (sites entered).
bool scan_uses(int sra, int x, uint32_t lo, BackdropSite* sites, int* count) {
  // Looks at eight words after the SRA at most. x is the register holding the value, r the
  // destination of the first use; a use is a copy (immediate 0) or an ADDI or ADDIU from x.
  int end = sra + 1 + 8;
  if (end > s_n) end = s_n;
  int r = -1;
  int site1 = -1, site2 = -1;
  int32_t a1 = 0, a2 = 0;
  auto complete = [&]() {
    if (a1 == a2) return false;
    const int32_t diff = a1 > a2 ? a1 - a2 : a2 - a1;
    // Immediates lie in -32768 to 32767, so the difference is at most 65535 and fits. With uses of
    // 0 and 5, the first site gets kind 1, the second kind 2, and both magnitude 5.
    const uint16_t mag = static_cast<uint16_t>(diff);
    const bool first_smaller = a1 < a2;
    add_site(sites, count, lo + 4u * static_cast<uint32_t>(site1), first_smaller ? 1 : 2, mag);
    add_site(sites, count, lo + 4u * static_cast<uint32_t>(site2), first_smaller ? 2 : 1, mag);
    return true;
  };
  for (int i = sra + 1; i < end; ++i) {
    const uint32_t w = s_words[i];
    const uint32_t op = op_of(w);
    if (op == 2) {
      // Only the jump's delay slot still belongs to this path, so the scan ends after it.
      if (i + 2 < end) end = i + 2;
      continue;
    }
    if (op == 3 || is_cond_branch(w) || (op == 0 && (fn_of(w) == 8 || fn_of(w) == 9))) break;
    const int src = copy_source(w);
    if (src >= 0 && src == x) {
      const int d = static_cast<int>(rd_of(w));
      if (d == x) break;
      if (site1 < 0) {
        const bool room = i + 6 <= s_n - 1;
        const uint32_t addiu = room ? s_words[i + 3] : 0;
        // Recognises a six-word clamp: copy x to d, shift x left by 16, BGEZ past the group with
        // ADDIU x,d in its delay slot, then clear d and repeat the ADDIU. It turns a negative
        // halfword into 0 before adding the immediate, and the copy is not taken as a use.
        if (room && s_words[i + 1] == ((static_cast<uint32_t>(x) << 16) | (static_cast<uint32_t>(x) << 11) | (16u << 6)) &&
            s_words[i + 2] == ((1u << 26) | (static_cast<uint32_t>(x) << 21) | (1u << 16) | 3u) &&
            op_of(addiu) == 0x09 && rt_of(addiu) == static_cast<uint32_t>(x) &&
            rs_of(addiu) == static_cast<uint32_t>(d) &&
            s_words[i + 4] == ((static_cast<uint32_t>(d) << 11) | 0x21u) && s_words[i + 5] == addiu) {
          const int copy = i;
          i += 5;
          // The scan resumes after the group, with eight words from there.
          end = copy + 14 < s_n ? copy + 14 : s_n;
          continue;
        }
        site1 = i;
        a1 = 0;
        r = d;
      } else if (d != r) {
        site2 = i;
        a2 = 0;
      }
    } else if (op == 0 && ((fn_of(w) == 0x21 && rs_of(w) != 0 && rt_of(w) != 0) || fn_of(w) == 0x23) &&
               (rs_of(w) == static_cast<uint32_t>(x) || rt_of(w) == static_cast<uint32_t>(x))) {
      // Before the first use, adding or subtracting another register just moves the tracked value
      // to the result. After it, the two uses would no longer share one base, so the search stops.
      if (site1 >= 0) break;
      x = static_cast<int>(rd_of(w));
    } else if ((op == 0x08 || op == 0x09) && rs_of(w) == static_cast<uint32_t>(x)) {
      const int t = static_cast<int>(rt_of(w));
      if (site1 < 0) {
        // An add back into x destroys the base before a second use could read it.
        if (t == x) return false;
        site1 = i;
        a1 = simm_of(w);
        r = t;
      } else {
        if (t == r) break;
        site2 = i;
        a2 = simm_of(w);
      }
    } else if (op >= 0x08 && op <= 0x0F &&
               (rt_of(w) == static_cast<uint32_t>(x) || (r >= 0 && rt_of(w) == static_cast<uint32_t>(r)))) {
      // The base or the first result is overwritten here, so a later use would not belong to the
      // pair.
      break;
    } else if (op == 0 && (rd_of(w) == static_cast<uint32_t>(x) || (r >= 0 && rd_of(w) == static_cast<uint32_t>(r)))) {
      break;
    }
    if (site1 >= 0 && site2 >= 0) return complete();
  }
  if (site1 >= 0 && site2 >= 0) return complete();
  return false;
}

// Steps 2 and 3 for the MULT at m: MFHI, SRA by 5, then the uses.
bool try_pattern(int m, uint32_t lo, BackdropSite* sites, int* count) {
  // No register until an MFHI is seen within 16 words of the MULT; a later MFHI replaces it. Any
  // branch or jump in between gives the pattern up.
  int product = -1;
  int end = m + 1 + 16;
  if (end > s_n) end = s_n;
  for (int i = m + 1; i < end; ++i) {
    const uint32_t w = s_words[i];
    if (is_branch_or_jump(w)) return false;
    if (op_of(w) == 0 && fn_of(w) == 0x10) {
      product = static_cast<int>(rd_of(w));
    } else if (product >= 0 && op_of(w) == 0 && fn_of(w) == 0x03 && sa_of(w) == 5 &&
               rt_of(w) == static_cast<uint32_t>(product)) {
      return scan_uses(i, static_cast<int>(rd_of(w)), lo, sites, count);
    }
  }
  return false;
}

}  // namespace

extern "C" {

void ws_backdrop_set_window(const uint32_t* words, int n) {
  s_words = words;
  s_n = n;
}

// *value is written only on success, and value may be null.
int psx_ws_bd_constant(int index, int low, int reg, int depth, int* value) {
  int32_t v = 0;
  if (s_words == nullptr || !constant(index, low, reg, depth, &v)) return 0;
  if (value != nullptr) *value = v;
  return 1;
}

int psx_ws_bd_camera(int index, int low, int reg, int depth) {
  return s_words != nullptr && camera(index, low, reg, depth) ? 1 : 0;
}

// sites must have room for kBackdropMaxSites entries, as the limit is applied while filling and
// not passed in.
int ws_backdrop_scan(const uint32_t* words, int n, uint32_t lo, BackdropSite* sites) {
  ws_backdrop_set_window(words, n);
  int count = 0;
  for (int m = 0; m + 1 < n; ++m) {
    const uint32_t w = words[m];
    if (op_of(w) != 0 || fn_of(w) != 0x18) continue;
    const int rs = static_cast<int>(rs_of(w)), rt = static_cast<int>(rt_of(w));
    if (rs == rt) continue;
    // A MULT at index 100 is searched back to index 52, one at index 20 to the start of the
    // window.
    const int low = m > kBackLimit ? m - kBackLimit : 0;
    // The constant may be either operand of the MULT, so both orders are tried; the camera search
    // runs only once the constant has matched.
    const int orders[2][2] = {{rs, rt}, {rt, rs}};
    for (const auto& o : orders) {
      int v = 0;
      if (!psx_ws_bd_constant(m, low, o[0], kConstDepth, &v) || static_cast<uint32_t>(v) != kParallaxConstant) continue;
      if (!psx_ws_bd_camera(m, low, o[1], kCameraDepth)) continue;
      if (try_pattern(m, lo, sites, &count)) break;
    }
  }
  return count;
}

}  // extern "C"
