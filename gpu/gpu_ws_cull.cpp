// Widescreen cull sites and the widened compare hooks. The game decides what
// to draw with integer tests against a 320-pixel screen; at the configured
// guest instruction addresses (per kind of test) the interpreter, compiled
// code and overlay libraries substitute the widened outcome, which depends
// on one number, the margin M (psx_ws_x_margin), read afresh on every call.
// With M <= 0 every hook gives the guest's own result.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/gte.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"

using namespace ws_internal;

namespace {

constexpr int kCap = 256;
// Clears the top three address bits so that the mirrors of one location compare equal: 0x80012340
// and 0xA0012340 both become 0x00012340.
constexpr uint32_t kMask29 = 0x1FFFFFFFu;

// The addresses are kept masked, sorted and without duplicates; in_list's binary search depends on
// it.
struct CullSiteList {
  uint32_t addr[kCap];
  int32_t count;
};

// Indexes both s_lists and kKeys, so a new kind needs its key at the same position, ahead of
// kKinds.
enum Kind {
  kBias,
  kBiasLower,
  kSlti,
  kSltiLower,
  kRange,
  kNegsub,
  kVxrange,
  kDepth,
  kPlaneNx,
  kXclipLoad,
  kBltz,
  kBgez,
  kBranchKeep,
  kClipEdgeXLoad,
  kKinds
};

const char* const kKeys[kKinds] = {"bias_sites",     "bias_lower_sites", "slti_sites",     "slti_lower_sites",
                                   "range_sites",    "negsub_sites",     "vxrange_sites",  "depth_sites",
                                   "plane_nx_sites", "xclip_load_sites", "bltz_sites",     "bgez_sites",
                                   "branch_keep_sites", "clip_edge_x_load_sites"};

CullSiteList s_lists[kKinds];

// This and the record types below apply only while the instruction at the address is still the
// recorded word, so other code loaded there isn't changed.
struct MaskedRejectSite {
  uint32_t addr, word, mask;
};
struct CullKeepSite {
  uint32_t addr, word, result;
};
struct CullScaleSite {
  // operand picks the side that is scaled: 0 for rs, 1 for rt.
  uint32_t addr, word, operand;
  int32_t half_extent;
};
struct NclipBranchSite {
  uint32_t addr, word, reserved;
};

MaskedRejectSite s_masked[kCap];
int s_masked_n = 0;
CullKeepSite s_keep[kCap];
int s_keep_n = 0;
CullScaleSite s_scale[kCap];
int s_scale_n = 0;
uint32_t s_signed_addr[64], s_signed_word[64];
int s_signed_n = 0;
NclipBranchSite s_nclip[kCap];
// Runs parallel to s_nclip: a set entry asks for the previous sign instead of the current one.
uint8_t s_nclip_previous[kCap];
int s_nclip_n = 0;
uint64_t s_nclip_rescues = 0;

int32_t s_w_imms[8] = {320, 321};
int s_w_n = 2;
int32_t s_h_imms[8] = {224, 241};
int s_h_n = 2;
int s_clip_edge_width = 320;
int s_auto_cull = 0;
int s_auto_backdrop = 0;

inline int margin() { return psx_ws_x_margin(); }
inline int32_t s16(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
inline uint32_t u16(uint32_t v) { return v & 0xFFFF; }

// Rounds num / den half away from zero (den > 0).
int64_t round_div(int64_t num, int64_t den) {
  // Works on magnitudes so that negatives mirror positives: 7 / 2 gives 4 and -7 / 2 gives -4.
  const int64_t q = (2 * (num < 0 ? -num : num) + den) / (2 * den);
  return num < 0 ? -q : q;
}

int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void set_list(Kind k, const uint32_t* sites, int count, bool warn) {
  CullSiteList& l = s_lists[k];
  // A null list or negative count clears the kind; the setters replace a list rather than add to
  // it.
  int n = sites == nullptr || count < 0 ? 0 : count;
  if (n > kCap) {
    if (warn)
      std::fprintf(stderr,
                   "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla in "
                   "interpreted code\n",
                   kKeys[k], n, kCap);
    n = kCap;
  }
  uint32_t tmp[kCap];
  // Sites are masked before sorting, because masking afterwards could break the order and hide
  // duplicates between mirrors.
  for (int i = 0; i < n; ++i) tmp[i] = sites[i] & kMask29;
  std::sort(tmp, tmp + n);
  const int m = static_cast<int>(std::unique(tmp, tmp + n) - tmp);
  // Raise the hook switch before the sites can answer.
  if (m > 0) interp_live_raise();
  std::copy(tmp, tmp + m, l.addr);
  l.count = m;
}

bool in_list(Kind k, uint32_t pc) {
  const CullSiteList& l = s_lists[k];
  const uint32_t a = pc & kMask29;
  const uint32_t* end = l.addr + l.count;
  const uint32_t* p = std::lower_bound(l.addr, end, a);
  return p != end && *p == a;
}

inline int record_count(int count, int cap) { return count < 0 ? 0 : (count > cap ? cap : count); }

// Covers primary opcodes 0x0A and 0x0B, the signed and unsigned immediate compares, in a single
// range.
bool is_slti_or_sltiu(uint32_t w) { return w >= 0x28000000u && w <= 0x2FFFFFFFu; }

bool in_imms(const int32_t* imms, int n, int32_t v) {
  for (int i = 0; i < n; ++i)
    if (imms[i] == v) return true;
  return false;
}

bool width_compare(uint32_t w) { return is_slti_or_sltiu(w) && in_imms(s_w_imms, s_w_n, static_cast<int32_t>(u16(w))); }

}  // namespace

namespace ws_internal {

// Any configured record or automatic hook counts here, since interp_live_refresh would otherwise
// turn the switch off while sites still wait for an answer.
bool cull_sites_live() {
  for (const CullSiteList& l : s_lists)
    if (l.count > 0) return true;
  return s_masked_n > 0 || s_keep_n > 0 || s_scale_n > 0 || s_signed_n > 0 || s_nclip_n > 0 || s_auto_cull != 0 ||
         s_auto_backdrop != 0;
}

}  // namespace ws_internal

extern "C" {

// ---- Setters ----

void gpu_ws_set_explicit_cull_sites(const uint32_t* bias_sites, int bias_count, const uint32_t* slti_sites,
                                    int slti_count, const uint32_t* range_sites, int range_count) {
  set_list(kBias, bias_sites, bias_count, true);
  set_list(kSlti, slti_sites, slti_count, true);
  set_list(kRange, range_sites, range_count, true);
  interp_live_refresh();
}

void gpu_ws_set_branch_cull_sites(const uint32_t* bltz_sites, int bltz_count, const uint32_t* bgez_sites,
                                  int bgez_count, const uint32_t* keep_sites, int keep_count) {
  set_list(kBltz, bltz_sites, bltz_count, true);
  set_list(kBgez, bgez_sites, bgez_count, true);
  set_list(kBranchKeep, keep_sites, keep_count, true);
  interp_live_refresh();
}

#define WS_LIST_SETTER(fn, kind, warn)           \
  void fn(const uint32_t* sites, int count) {    \
    set_list(kind, sites, count, warn);          \
    interp_live_refresh();                       \
  }
WS_LIST_SETTER(gpu_ws_set_slti_lower_cull_sites, kSltiLower, true)
WS_LIST_SETTER(gpu_ws_set_negsub_cull_sites, kNegsub, true)
WS_LIST_SETTER(gpu_ws_set_vxrange_cull_sites, kVxrange, true)
WS_LIST_SETTER(gpu_ws_set_depth_cull_sites, kDepth, true)
WS_LIST_SETTER(gpu_ws_set_plane_nx_sites, kPlaneNx, true)
WS_LIST_SETTER(gpu_ws_set_xclip_load_sites, kXclipLoad, true)
WS_LIST_SETTER(gpu_ws_set_bias_lower_cull_sites, kBiasLower, false)
#undef WS_LIST_SETTER

void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* sites, int count, int clip_edge_width) {
  set_list(kClipEdgeXLoad, sites, count, true);
  s_clip_edge_width = clip_edge_width != 0 ? clip_edge_width : 320;
  interp_live_refresh();
}

void gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* reject_masks,
                                    int count) {
  // Too many sites ends the process here, whereas the other record setters cut the count to their
  // capacity.
  if (count > kCap) {
    std::fprintf(stderr, "velkarion: invalid masked reject site count %d\n", count);
    std::exit(1);
  }
  const int n = addresses == nullptr || expected == nullptr || reject_masks == nullptr ? 0 : record_count(count, kCap);
  if (n > 0) interp_live_raise();
  for (int i = 0; i < n; ++i) s_masked[i] = {addresses[i] & kMask29, expected[i], reject_masks[i]};
  s_masked_n = n;
  interp_live_refresh();
}

void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* results,
                                int count) {
  const int n = addresses == nullptr || expected == nullptr || results == nullptr ? 0 : record_count(count, kCap);
  if (n > 0) interp_live_raise();
  // Any nonzero result is stored as 1, the value a compare instruction would produce.
  for (int i = 0; i < n; ++i) s_keep[i] = {addresses[i] & kMask29, expected[i], results[i] != 0 ? 1u : 0u};
  s_keep_n = n;
  interp_live_refresh();
}

void gpu_ws_set_cull_scale_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* operands,
                                 const int32_t* half_extents, int count) {
  const int n = addresses == nullptr || expected == nullptr || operands == nullptr || half_extents == nullptr
                    ? 0
                    : record_count(count, kCap);
  if (n > 0) interp_live_raise();
  for (int i = 0; i < n; ++i)
    s_scale[i] = {addresses[i] & kMask29, expected[i], operands[i] != 0 ? 1u : 0u, half_extents[i]};
  s_scale_n = n;
  interp_live_refresh();
}

void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int count) {
  const int n = addresses == nullptr || expected == nullptr ? 0 : record_count(count, 64);
  if (n > 0) interp_live_raise();
  for (int i = 0; i < n; ++i) {
    s_signed_addr[i] = addresses[i] & kMask29;
    s_signed_word[i] = expected[i];
  }
  s_signed_n = n;
  interp_live_refresh();
}

void gpu_ws_set_cull_imms(const uint32_t* width_imms, int width_count, const uint32_t* height_imms,
                          int height_count) {
  // A null or empty list leaves the current immediates in place; entries past eight are dropped.
  if (width_imms != nullptr && width_count > 0) {
    s_w_n = width_count > 8 ? 8 : width_count;
    for (int i = 0; i < s_w_n; ++i) s_w_imms[i] = static_cast<int32_t>(width_imms[i]);
  }
  if (height_imms != nullptr && height_count > 0) {
    s_h_n = height_count > 8 ? 8 : height_count;
    for (int i = 0; i < s_h_n; ++i) s_h_imms[i] = static_cast<int32_t>(height_imms[i]);
  }
}

void gpu_ws_set_auto_hooks(int cull_hooks, int backdrop_hooks) {
  if (cull_hooks || backdrop_hooks) interp_live_raise();
  s_auto_cull = cull_hooks ? 1 : 0;
  s_auto_backdrop = backdrop_hooks ? 1 : 0;
  interp_live_refresh();
}

int gpu_ws_auto_backdrop_on(void) { return s_auto_backdrop; }

void psx_mod_set_native_wide_nclip_sites(const uint32_t* addresses, const uint32_t* words, int count) {
  int n = 0;
  const int want = addresses == nullptr || words == nullptr ? 0 : record_count(count, kCap);
  for (int i = 0; i < want; ++i) {
    const uint32_t w = words[i], op = w >> 26, rt = (w >> 16) & 31;
    // Accepts BLTZ and BGEZ (opcode 1, rt 0 or 1) and BLEZ and BGTZ (opcodes 6 and 7 with rt 0);
    // other words are left out and the kept ones stay contiguous.
    const bool ok = (op == 1 && (rt == 0 || rt == 1)) || ((op == 6 || op == 7) && rt == 0);
    if (!ok) continue;
    if (n == 0) interp_live_raise();
    s_nclip[n] = {addresses[i] & kMask29, w, 0};
    // Registering sites clears the previous-sign marks, so
    // psx_mod_set_native_wide_nclip_previous_site has to be called afterwards.
    s_nclip_previous[n] = 0;
    ++n;
  }
  s_nclip_n = n;
  s_nclip_rescues = 0;
  interp_live_refresh();
}

void psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t word) {
  for (int i = 0; i < s_nclip_n; ++i) {
    if (s_nclip[i].addr == (address & kMask29) && s_nclip[i].word == word) {
      s_nclip_previous[i] = 1;
      return;
    }
  }
}

// ---- Site tests ----

int psx_ws_is_cull_bias_site(uint32_t pc) { return in_list(kBias, pc); }
int psx_ws_is_cull_bias_lower_site(uint32_t pc) { return in_list(kBiasLower, pc); }
int psx_ws_is_cull_slti_site(uint32_t pc) { return in_list(kSlti, pc); }
int psx_ws_is_cull_slti_lower_site(uint32_t pc) { return in_list(kSltiLower, pc); }
int psx_ws_is_cull_range_site(uint32_t pc) { return in_list(kRange, pc); }
int psx_ws_is_cull_negsub_site(uint32_t pc) { return in_list(kNegsub, pc); }
int psx_ws_is_cull_vxrange_site(uint32_t pc) { return in_list(kVxrange, pc); }
int psx_ws_is_cull_depth_site(uint32_t pc) { return in_list(kDepth, pc); }
int psx_ws_is_cull_plane_nx_site(uint32_t pc) { return in_list(kPlaneNx, pc); }
int psx_ws_is_cull_xclip_load_site(uint32_t pc) { return in_list(kXclipLoad, pc); }
int psx_ws_is_cull_bltz_site(uint32_t pc) { return in_list(kBltz, pc); }
int psx_ws_is_cull_bgez_site(uint32_t pc) { return in_list(kBgez, pc); }
int psx_ws_is_cull_branch_keep_site(uint32_t pc) { return in_list(kBranchKeep, pc); }
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc) { return in_list(kClipEdgeXLoad, pc); }

int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word) {
  const uint32_t a = pc & kMask29;
  for (int i = 0; i < s_signed_n; ++i)
    if (s_signed_addr[i] == a && s_signed_word[i] == word) return 1;
  return 0;
}

int psx_ws_clip_edge_width(void) { return s_clip_edge_width; }
int psx_ws_is_cull_w_imm(int imm) { return in_imms(s_w_imms, s_w_n, imm) ? 1 : 0; }
int psx_ws_auto_cull_on(void) { return s_auto_cull; }
uint64_t gpu_ws_native_wide_nclip_rescues(void) { return s_nclip_rescues; }

// ---- Value hooks ----

unsigned psx_ws_activation_margin(void) {
  const int m = margin();
  // The activation guard is added to an existing margin and doesn't create one by itself.
  return m > 0 ? static_cast<unsigned>(m + g_activation_guard) : 0u;
}

// At M <= 0 the three compares below give exactly the guest's SLTI and
// SLTIU (sign-extended immediate), not a truncated or zero-extended form.
int psx_ws_cull_slti(int v, int imm) {
  const int m = margin();
  if (m <= 0) return v < s16(static_cast<uint32_t>(imm)) ? 1 : 0;
  // Moves the right edge out: with M 53, x 350 passes a test against 320 because the limit is 373.
  // The 64-bit sum can't overflow near the ends of int.
  return static_cast<int64_t>(v) < static_cast<int64_t>(imm) + m ? 1 : 0;
}

int psx_ws_cull_slti_lower(int v, int imm16) {
  const int m = margin();
  // Moves a left edge the other way: with M 53 and immediate 0, x -30 is no longer below the
  // limit, which is now -53.
  return static_cast<int64_t>(v) < static_cast<int64_t>(s16(static_cast<uint32_t>(imm16))) - (m > 0 ? m : 0) ? 1 : 0;
}

int psx_ws_cull_sltiu(int v, unsigned imm) {
  const int m = margin();
  if (m <= 0) return static_cast<uint32_t>(v) < static_cast<uint32_t>(s16(imm)) ? 1 : 0;
  // One unsigned compare tests both edges. With M 53 and immediate 320, x -40 becomes 13, below
  // 426, and passes; x -60 becomes -7, a huge unsigned value, and fails.
  return static_cast<uint32_t>(s16(static_cast<uint32_t>(v)) + m) < static_cast<uint32_t>(imm + 2u * m) ? 1 : 0;
}

int psx_ws_cull_vxrange(unsigned v, int word) {
  const int m = margin();
  if (m <= 0) return v < static_cast<uint32_t>(s16(static_cast<uint32_t>(word))) ? 1 : 0;
  // The sum is cut to 16 bits so that a zero-extended negative coordinate wraps back: 0xFFD8 (-40)
  // plus 53 is 13.
  return u16(v + static_cast<uint32_t>(m)) < static_cast<uint32_t>(s16(static_cast<uint32_t>(word)) + 2 * m) ? 1 : 0;
}

int psx_ws_cull_bltz(int v) { return static_cast<int64_t>(v) < -static_cast<int64_t>(margin()) ? 1 : 0; }

int psx_ws_cull_bgez(int v) {
  const int m = margin();
  return static_cast<int64_t>(v) >= -static_cast<int64_t>(m > 0 ? m : 0) ? 1 : 0;
}

int psx_ws_cull_bltz_hi(int v) {
  const int m = margin();
  // The coordinate sits in the upper halfword, so the margin is scaled by 65536 to match.
  return static_cast<int64_t>(v) < -static_cast<int64_t>(m > 0 ? m : 0) * 65536 ? 1 : 0;
}

int psx_ws_cull_lui_hi(int imm) {
  const int m = margin();
  const int32_t v = s16(static_cast<uint32_t>(imm));
  if (m <= 0) return static_cast<int32_t>(static_cast<uint32_t>(v) << 16);
  // Zero has no outward direction and stays; 320 becomes 373 and -320 becomes -373 before the
  // shift.
  if (v == 0) return 0;
  const int64_t w = v > 0 ? static_cast<int64_t>(v) + m : static_cast<int64_t>(v) - m;
  return static_cast<int32_t>(static_cast<uint32_t>(w) << 16);
}

int psx_ws_clip_edge_x(int v, int width) {
  const int m = margin();
  if (m <= 0) return v;
  // Only values lying exactly on an edge move; any other coordinate passes unchanged.
  if (v == 0) return -m;
  if (v == width) return width + m;
  return v;
}

// With a margin the bound becomes the largest int, so no signed x lies beyond it.
int psx_ws_xclip_bound(int v) { return margin() <= 0 ? v : 0x7FFFFFFF; }

int psx_ws_screen_x_bound(int v) {
  const int m = margin();
  if (v < 0) return clamp32(static_cast<int64_t>(v) - m);
  if (v > 0) return clamp32(static_cast<int64_t>(v) + m);
  return 0;
}

int psx_ws_player_x_bound(int v) {
  const int m = margin();
  if (m <= 0) return v;
  // Scales in proportion to the widened screen: 160 with M 53 becomes 160 * 426 / 320 = 213.
  return clamp32(static_cast<int64_t>(v) * (2LL * m + 320) / 320);
}

int psx_ws_depth_bound(int v) {
  if (margin() <= 0 || g_cfg_den <= 0) return v;
  // Grows with the aspect relative to 4:3: at 16:9 a bound of 1000 becomes 1333. The size of M has
  // no effect beyond being positive.
  return clamp32(round_div(static_cast<int64_t>(v) * g_cfg_num * 3, static_cast<int64_t>(g_cfg_den) * 4));
}

int psx_ws_plane_nx(int v) {
  if (margin() <= 0) return v;
  int present = 0, offset = 0, half = 0;
  // Inside a local viewport the ratio comes from that viewport's own sizes rather than from the
  // configured aspect.
  if (ws_local_viewport_layout(nullptr, &half, nullptr, nullptr) && gpu_ws_local_viewport_present(&present, &offset)) {
    if (present <= 0) return v;
    return clamp32(round_div(static_cast<int64_t>(v) * half, present));
  }
  const int64_t div = 3LL * g_cfg_num;
  if (div <= 0) return v;
  // A wider aspect shrinks the value: 16:9 turns 4096 into 3072.
  return clamp32(round_div(static_cast<int64_t>(v) * 4 * g_cfg_den, div));
}

int psx_ws_cull_scale(int v, int h) {
  const int m = margin();
  if (m <= 0 || h <= 0) return v;
  // The test above keeps h from being zero here; a v of 160 with h 160 and M 53 gives 213, with
  // the division truncating toward zero.
  return clamp32(static_cast<int64_t>(v) * (static_cast<int64_t>(h) + m) / h);
}

int psx_ws_cull_keep_result(int vanilla, int keep) { return margin() > 0 ? (keep != 0 ? 1 : 0) : vanilla; }

// With a margin, only the bits in mask still reject: v 5 with mask 2 is kept, v 6 is rejected.
// Without one, any nonzero v rejects.
int psx_ws_masked_reject(int v, int mask) { return margin() > 0 ? ((v & mask) != 0 ? 1 : 0) : (v != 0 ? 1 : 0); }

// ---- Site hooks ----

int psx_ws_cull_keep_site(uint32_t pc, uint32_t word, int cond, int* out) {
  const uint32_t a = pc & kMask29;
  for (int i = 0; i < s_keep_n; ++i) {
    if (s_keep[i].addr != a || s_keep[i].word != word) continue;
    if (out != nullptr) *out = margin() > 0 ? static_cast<int>(s_keep[i].result) : cond;
    return 1;
  }
  return 0;
}

int psx_ws_cull_scale_site(uint32_t pc, uint32_t word, int rs, int rt, int* out) {
  const uint32_t a = pc & kMask29;
  for (int i = 0; i < s_scale_n; ++i) {
    const CullScaleSite& s = s_scale[i];
    if (s.addr != a || s.word != word) continue;
    if (s.operand) rt = psx_ws_cull_scale(rt, s.half_extent);
    else rs = psx_ws_cull_scale(rs, s.half_extent);
    // Function code 0x2A is the signed SLT; any other word is compared as unsigned.
    if (out != nullptr)
      *out = (word & 63) == 0x2A ? (rs < rt ? 1 : 0) : (static_cast<uint32_t>(rs) < static_cast<uint32_t>(rt) ? 1 : 0);
    return 1;
  }
  return 0;
}

int psx_ws_masked_reject_site(uint32_t pc, uint32_t word, int v, int taken) {
  const uint32_t a = pc & kMask29;
  for (int i = 0; i < s_masked_n; ++i)
    if (s_masked[i].addr == a && s_masked[i].word == word)
      return psx_ws_masked_reject(v, static_cast<int>(s_masked[i].mask));
  // No matching record leaves the guest's branch decision as it was.
  return taken;
}

int psx_ws_nclip_branch(uint32_t pc, uint32_t word, int v, int taken) {
  if (s_nclip_n == 0 || margin() <= 0 || !gpu_ws_precise_nclip_enabled()) return taken;
  const uint32_t a = pc & kMask29;
  for (int i = 0; i < s_nclip_n; ++i) {
    if (s_nclip[i].addr != a || s_nclip[i].word != word) continue;
    int s = 0;
    const int got = s_nclip_previous[i] ? gte_nclip_native_wide_previous_sign(v, &s) : gte_nclip_native_wide_sign(v, &s);
    // Without a precise sign the guest's own outcome stands.
    if (!got) return taken;
    const uint32_t op = word >> 26;
    bool precise;
    // Redoes the branch condition with the precise sign: BGTZ needs s > 0, BLEZ s <= 0, and for
    // opcode 1 the low bit of rt turns s < 0 into s >= 0.
    if (op == 7) precise = s > 0;
    else if (op == 6) precise = s <= 0;
    else precise = (((word >> 16) & 1) != 0) != (s < 0);
    // A rescue is counted only when the precise outcome differs from the guest's.
    if (precise != (taken != 0)) {
      ++s_nclip_rescues;
      return precise ? 1 : 0;
    }
    return taken;
  }
  return taken;
}

// ---- Automatic recognition ----

int psx_ws_func_has_screen_cull(const uint32_t* words, int n) {
  if (words == nullptr || n <= 0) return 0;
  bool w = false, h = false;
  for (int i = 0; i < n; ++i) {
    if (!is_slti_or_sltiu(words[i])) continue;
    const int32_t imm = static_cast<int32_t>(u16(words[i]));
    if (in_imms(s_w_imms, s_w_n, imm)) w = true;
    else if (in_imms(s_h_imms, s_h_n, imm)) h = true;
    // Both a width and a height immediate must turn up, such as 320 and 224, so a function that
    // merely compares with 320 isn't taken for a screen test.
    if (w && h) return 1;
  }
  return 0;
}

int psx_ws_cull_bltz_at(const uint32_t* words, int n, int i) {
  // The mask isolates opcode and rt, which leaves BLTZ whatever its register and offset.
  if (words == nullptr || i < 0 || i >= n || (words[i] & 0xFC1F0000u) != 0x04000000u) return 0;
  // A width compare directly after the branch, in its delay slot, is enough.
  if (i + 1 < n && width_compare(words[i + 1])) return 1;
  if (i == 0) return 0;
  const uint32_t addu = words[i - 1];
  // Otherwise the instruction before has to be an ADDU whose result register is the one the branch
  // tests.
  if ((addu & 0xFC00003Fu) != 0x21u || ((addu >> 11) & 31) != ((words[i] >> 21) & 31)) return 0;
  for (int k = i + 1; k <= i + 4 && k + 1 < n; ++k) {
    const uint32_t w = words[k];
    // Looks for a SUBU on the same two source registers within four instructions, then a width
    // compare one or two after it: the pair sum < 0 and difference < width is an object test
    // against both screen edges.
    if ((w & 0xFC00003Fu) != 0x23u || (w >> 16) != (addu >> 16)) continue;
    if (width_compare(words[k + 1])) return 1;
    if (k + 2 < n && width_compare(words[k + 2])) return 1;
  }
  return 0;
}

}  // extern "C"
