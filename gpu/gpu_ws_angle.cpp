// Angle widening and the aspect cone: the guest's view-space culling. An
// angle site loads a constant half field-of-view angle, widened so that its
// tangent grows with the half screen; an aspect-cone site is a compare by
// which the guest rejects an object outside its view cone, recomputed with a
// cone widened by the margin, a hysteresis for objects near the edge and an
// optional guard against nearly full object queues.
#include <cmath>
#include <cstring>

#include "core/memory.h"
#include "gpu/gpu_ws_internal.h"
#include "support/frame_count.h"

using namespace ws_internal;

namespace {

constexpr int kCap = 256;
// Site addresses are compared with the top three bits dropped, so one entry matches whichever
// memory segment the code runs from.
constexpr uint32_t kMask29 = 0x1FFFFFFFu;
constexpr uint32_t kSlots = 512;

// An entry takes effect only when both its address and its instruction word match, so different
// code loaded at the same address is left alone.
struct AngleSite {
  uint32_t addr, word;
};
AngleSite s_angle[kCap];
int s_angle_n = 0;
uint64_t s_angle_calls = 0, s_angle_identity = 0;
uint32_t s_angle_max_vanilla = 0, s_angle_max_widened = 0;

// The order is the index into both counter arrays and the order of
// WidescreenDebugInfo::aspect_cone, so they must change together. A call that finds its site adds
// one to kCalls and one to exactly one of the other seven.
enum Counter { kCalls, kIdentity, kVanillaKeep, kVisibleKeep, kGuardKeep, kHysteresisKeep, kOutsideReject, kQueueReject };

struct ConeSite {
  uint32_t addr, word;
  // Cosine of the vanilla cone's half angle in units of 1/1024; psx_ws_aspect_cone_contains
  // accepts only 1 to 1023.
  int32_t threshold;
  uint8_t object_reg, x_reg, z_reg, y_reg;
  uint8_t queue_guard;
  uint64_t counters[8];
};
ConeSite s_cone[kCap];
int s_cone_n = 0;

// Guest address of three consecutive signed halfwords, the forward direction as x, z, y with 4096
// standing for 1.0.
uint32_t s_forward_addr = 0;
uint32_t s_type_offset = 0;
int s_hysteresis = 0;
// Queue entries held back from objects that only the outer part of the widened cone would admit.
int s_reserve = 0;
uint32_t s_queue_count_addr[3] = {};
uint32_t s_queue_capacity[3] = {};
uint32_t s_queue_mask[3] = {};

// A slot belongs to (site, object) and expires 121 frames after its last
// use; an expired slot of the same key starts over as not visible.
struct Slot {
  uint32_t addr, object, frame;
  uint8_t visible;
};
Slot s_slots[kSlots];
uint8_t s_wide_latched = 0;
uint64_t s_counters[8] = {};
uint32_t s_highwater[3] = {};

void count(ConeSite& s, Counter c) {
  ++s_counters[c];
  ++s.counters[c];
}

// An object of 0 marks a free slot, so filling the table with zeros empties it and a null object
// never gains hysteresis. The unsigned difference keeps ages right when the frame number wraps.
bool slot_live(const Slot& s, uint32_t frame) { return s.object != 0 && frame - s.frame <= 120; }

Slot& find_slot(uint32_t addr, uint32_t object, uint32_t frame) {
  // The probe covers eight slots from the hashed start and wraps at the end of the table; the mask
  // needs kSlots to be a power of two.
  const uint32_t start = ((object >> 2) * 433u ^ (addr >> 2) * 119u) & (kSlots - 1);
  Slot* oldest = nullptr;
  for (uint32_t k = 0; k < 8; ++k) {
    Slot& s = s_slots[(start + k) & (kSlots - 1)];
    if (s.addr == addr && s.object == object && slot_live(s, frame)) {
      s.frame = frame;
      return s;
    }
    if (!slot_live(s, frame)) {
      s = Slot{addr, object, frame, 0};
      return s;
    }
    // Reached only while the probed slot is live and belongs to another key. If all eight are like
    // that, the least recently used one is replaced and its object loses its hysteresis.
    if (oldest == nullptr || s.frame < oldest->frame) oldest = &s;
  }
  *oldest = Slot{addr, object, frame, 0};
  return *oldest;
}

int32_t read_i16(uint32_t addr) { return static_cast<int16_t>(psx_read_half(addr)); }

}  // namespace

namespace ws_internal {
bool angle_sites_live() { return s_angle_n > 0 || s_cone_n > 0; }
}  // namespace ws_internal

extern "C" {

// Angles count 4096 to a full turn, so 1024 is a right angle, where the tangent has no finite
// value; nonzero results stay within 1 to 1023 once m is positive. The half screen grows from 160
// to 160 + m pixels and the tangent by the same ratio: a = 512 (45 degrees) with m = 160 doubles
// the tangent to 2 and gives 722.
int psx_ws_widen_angle_q12(int a, int m) {
  if (m <= 0) return a;
  if (a == 0) return 0;
  // The unsigned compare also sends negative angles to 1023.
  if (static_cast<uint32_t>(a) > 1023) return 1023;
  const double theta = a * (6.283185307179586 * 0.000244140625);
  const double widened = std::atan(std::tan(theta) * (m + 160.0) / 160.0);
  double r = std::round(widened * 4096.0 / 6.283185307179586);
  if (r < 1) r = 1;
  if (r > 1023) r = 1023;
  return static_cast<int>(r);
}

int psx_ws_angle_widen(int angle) {
  ++s_angle_calls;
  const int m = psx_ws_x_margin();
  if (m <= 0) {
    ++s_angle_identity;
    return angle;
  }
  const int w = psx_ws_widen_angle_q12(angle, m);
  if (static_cast<uint32_t>(angle) > s_angle_max_vanilla) s_angle_max_vanilla = static_cast<uint32_t>(angle);
  if (static_cast<uint32_t>(w) > s_angle_max_widened) s_angle_max_widened = static_cast<uint32_t>(w);
  return w;
}

void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int count) {
  const int n = addresses == nullptr || expected == nullptr || count < 0 ? 0 : (count > kCap ? kCap : count);
  // The raise comes before the table is touched and the refresh after the count is stored, when
  // angle_sites_live already answers for the new list.
  if (n > 0) interp_live_raise();
  for (int i = 0; i < n; ++i) s_angle[i] = {addresses[i] & kMask29, expected[i]};
  s_angle_n = n;
  s_angle_calls = s_angle_identity = 0;
  s_angle_max_vanilla = s_angle_max_widened = 0;
  interp_live_refresh();
}

int psx_ws_angle_site(uint32_t pc, uint32_t word, int* out) {
  const uint32_t a = pc & kMask29;
  for (int i = 0; i < s_angle_n; ++i) {
    if (s_angle[i].addr != a || s_angle[i].word != word) continue;
    // The low half of the matched word is the immediate angle, sign-extended. With out null the
    // match is still reported, but nothing is widened or counted.
    if (out != nullptr) *out = psx_ws_angle_widen(static_cast<int16_t>(word & 0xFFFF));
    return 1;
  }
  return 0;
}

void gpu_ws_get_angle_stats(uint64_t* calls, uint64_t* identity, uint32_t* max_vanilla, uint32_t* max_widened) {
  if (calls) *calls = s_angle_calls;
  if (identity) *identity = s_angle_identity;
  if (max_vanilla) *max_vanilla = s_angle_max_vanilla;
  if (max_widened) *max_widened = s_angle_max_widened;
}

void gpu_ws_set_aspect_cone(const GpuWsAspectConeSite* sites, int count, const GpuWsAspectConeValues* values) {
  const int n = sites == nullptr || count < 0 ? 0 : (count > kCap ? kCap : count);
  if (n > 0) interp_live_raise();
  std::memset(s_cone, 0, sizeof s_cone);
  for (int i = 0; i < n; ++i) {
    const GpuWsAspectConeSite& c = sites[i];
    ConeSite& s = s_cone[i];
    s.addr = c.address & kMask29;
    s.word = c.expected;
    s.threshold = static_cast<int32_t>(c.cosine_threshold);
    // Masking keeps the later index into gpr within the 32 registers.
    s.object_reg = static_cast<uint8_t>(c.object_reg & 31);
    s.x_reg = static_cast<uint8_t>(c.x_reg & 31);
    s.z_reg = static_cast<uint8_t>(c.z_reg & 31);
    s.y_reg = static_cast<uint8_t>(c.y_reg & 31);
    s.queue_guard = c.queue_guard != 0 ? 1 : 0;
  }
  s_cone_n = n;
  const GpuWsAspectConeValues v = values != nullptr ? *values : GpuWsAspectConeValues{};
  s_forward_addr = v.forward_addr;
  s_type_offset = v.object_type_offset & 0xFFFF;
  s_hysteresis = static_cast<int>(v.hysteresis_pixels > 256 ? 256 : v.hysteresis_pixels);
  s_reserve = static_cast<int>(v.queue_reserve > 256 ? 256 : v.queue_reserve);
  for (int q = 0; q < 3; ++q) {
    s_queue_count_addr[q] = v.queue_count_addrs[q];
    s_queue_capacity[q] = v.queue_capacities[q];
    s_queue_mask[q] = v.queue_type_masks[q];
  }
  // Slots and counters belong to the replaced sites, so a new configuration starts them from zero.
  std::memset(s_slots, 0, sizeof s_slots);
  s_wide_latched = 0;
  std::memset(s_counters, 0, sizeof s_counters);
  std::memset(s_highwater, 0, sizeof s_highwater);
  interp_live_refresh();
}

// Splits the object's position into depth d along the forward vector, vertical offset v and
// sideways offset s, and compares both offsets with the cone's radius r at that depth. Only the
// sideways limit is widened. Looking along z with threshold 512 (tangent 1.732), an object at z =
// 1000, x = 2000 is outside the radius of 1732, but a widening of 53 raises the limit to about
// 2306 and it is inside.
int psx_ws_aspect_cone_contains(int x, int z, int y, int fx, int fz, int fy, int threshold, int widening) {
  if (threshold < 1 || threshold > 1023 || widening < 0) return 0;
  const double dfx = fx, dfz = fz, dfy = fy, dx = x, dz = z, dy = y;
  const double h = std::hypot(dfx, dfz);
  // The horizontal length is a divisor below, so a view straight up or down counts as containing
  // nothing.
  if (h < 1) return 0;
  const double d = (dx * dfx + dz * dfz + dy * dfy) * (1.0 / 4096.0);
  if (d <= 0) return 0;
  const double c = threshold / 1024.0;
  const double r = d * std::sqrt((1 - c * c) / (c * c));
  const double v = std::fabs((dfy * (dfx * dx + dfz * dz) - h * h * dy) / (4096.0 * h));
  if (v > r) return 0;
  const double s = std::fabs((dx * dfz - dz * dfx) / h);
  return s <= r * (widening + 160.0) / 160.0 ? 1 : 0;
}

// A verdict of 0 keeps the object, nonzero rejects it. At a widened site a vanilla keep stays a
// keep, yet it still marks the slot, so the object has hysteresis when it later leaves the vanilla
// cone.
int psx_ws_aspect_cone_result(uint32_t pc, int vanilla, uint32_t object, int x, int z, int y) {
  const uint32_t a = pc & kMask29;
  ConeSite* site = nullptr;
  for (int i = 0; i < s_cone_n && site == nullptr; ++i)
    if (s_cone[i].addr == a) site = &s_cone[i];
  if (site == nullptr) return vanilla;
  count(*site, kCalls);
  const int m = psx_ws_x_margin();
  if (m <= 0) {
    count(*site, kIdentity);
    // Back at no margin, the visibility remembered from the wide spell is dropped once; the latch
    // saves clearing the table on every call.
    if (s_wide_latched) {
      std::memset(s_slots, 0, sizeof s_slots);
      s_wide_latched = 0;
    }
    return vanilla;
  }
  s_wide_latched = 1;
  for (int q = 0; q < 3; ++q) {
    if (s_queue_count_addr[q] == 0) continue;
    const uint32_t c = psx_read_half(s_queue_count_addr[q]) & 0xFFFF;
    if (c > s_highwater[q]) s_highwater[q] = c;
  }
  Slot& slot = find_slot(a, object, static_cast<uint32_t>(frame_count()));
  if (vanilla == 0) {
    slot.visible = 1;
    count(*site, kVanillaKeep);
    return 0;
  }
  const int fx = read_i16(s_forward_addr), fz = read_i16(s_forward_addr + 2), fy = read_i16(s_forward_addr + 4);
  // The inner cone is narrower than the margin by g_cull_guard pixels, and objects inside it skip
  // the queue check. With m = 53 and a guard of 16 it is widened by 37.
  const int guard = m - g_cull_guard;
  if (psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->threshold, guard > 0 ? guard : 0)) {
    slot.visible = 1;
    count(*site, kVisibleKeep);
    return 0;
  }
  const bool inside = psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->threshold, m) != 0;
  // An object kept last time stays until it is beyond m + s_hysteresis, while a new one must come
  // within m, which stops flicker at the edge.
  if (!inside && !(slot.visible && psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->threshold, m + s_hysteresis))) {
    slot.visible = 0;
    count(*site, kOutsideReject);
    return 1;
  }
  if (site->queue_guard) {
    if (object == 0) {
      slot.visible = 0;
      count(*site, kQueueReject);
      return 1;
    }
    const uint32_t type = psx_read_byte(object + s_type_offset) & 0xFF;
    // The type is a bit number in a 32-bit mask, so larger types belong to no queue and pass. The
    // first queue whose mask has the bit decides alone.
    if (type <= 31) {
      for (int q = 0; q < 3; ++q) {
        if (!(s_queue_mask[q] & (1u << type))) continue;
        if (s_queue_capacity[q] != 0 && s_queue_count_addr[q] != 0) {
          const int cnt = static_cast<int>(psx_read_half(s_queue_count_addr[q]) & 0xFFFF);
          // A capacity of 64 with a reserve of 8 rejects from 56 entries on; a reserve as large as
          // the capacity rejects always.
          const int limit = static_cast<int>(s_queue_capacity[q]) - s_reserve;
          if (cnt >= (limit > 0 ? limit : 0)) {
            slot.visible = 0;
            count(*site, kQueueReject);
            return 1;
          }
        }
        break;
      }
    }
  }
  slot.visible = 1;
  count(*site, inside ? kGuardKeep : kHysteresisKeep);
  return 0;
}

int psx_ws_aspect_cone_site(CPUState* ctx, uint32_t pc, uint32_t word, int cond, int* out) {
  if (s_cone_n == 0 || ctx == nullptr) return 0;
  const uint32_t a = pc & kMask29;
  for (int i = 0; i < s_cone_n; ++i) {
    const ConeSite& s = s_cone[i];
    // A word of 0 skips the instruction check and matches by address alone.
    if (s.addr != a || (word != 0 && s.word != word)) continue;
    if (out != nullptr)
      *out = psx_ws_aspect_cone_result(pc, cond, ctx->gpr[s.object_reg], static_cast<int16_t>(ctx->gpr[s.x_reg]),
                                       static_cast<int16_t>(ctx->gpr[s.z_reg]), static_cast<int16_t>(ctx->gpr[s.y_reg]));
    return 1;
  }
  return 0;
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t addr, uint32_t* out) {
  if (out == nullptr) return 0;
  const uint32_t a = addr & kMask29;
  for (int i = 0; i < s_cone_n; ++i) {
    if (s_cone[i].addr != a) continue;
    // The caller's buffer must hold 18 words: the address, one word left untouched, then the eight
    // 64-bit counters.
    out[0] = a | 0x80000000u;
    std::memcpy(out + 2, s_cone[i].counters, sizeof s_cone[i].counters);
    return 1;
  }
  return 0;
}

void gpu_ws_get_aspect_cone_stats(uint64_t* counters8, uint32_t* highwater3) {
  if (counters8) std::memcpy(counters8, s_counters, sizeof s_counters);
  if (highwater3) std::memcpy(highwater3, s_highwater, sizeof s_highwater);
}

}  // extern "C"
