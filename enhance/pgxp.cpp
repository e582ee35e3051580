// Precise value shadow and the precise-vertex query.
//
// Every guest memory word and every CPU and GTE register can carry a precise
// screen position beside its integer value. Entries are trusted only while
// their generation is the current one and their word is the word the reader
// found, so making everything stale is one increment and guest stores need no
// tracking of their own.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/gte.h"
#include "core/memory.h"
#include "enhance/pgxp_internal.h"

namespace pgxp_internal {

// Holds the shadow entries and answers whether a vertex has a usable precise position. Memory
// entries are reached through ptr_r for reading and ptr_w for writing, the second also feeding the
// checkpoint log. A vertex query tries the shadow entry, then the position lookup keyed by the
// word, and passes the candidate through wrap_correct and accept before it replaces the integer.
// This array stays null until the first enable allocates it, and it is kept when the feature is
// switched off.
PGXPValue* g_main = nullptr;
PGXPValue g_scratch[kScratchEntries];
PGXPValue g_cpu[34];
PGXPValue g_gte_data[32];
PGXPValue g_gte_ctrl[32];
PGXPScalar g_cpu_s[34];
PGXPScalar g_gte_data_s[32];
PGXPScalar g_gte_ctrl_s[32];

// Starts at 1 because zeroed entries carry generation 0 and must count as stale.
uint32_t g_gen = 1;
int g_enabled = 0;
int g_suppress = 0;
// Remembers that an invalidation was asked for while g_suppress was set.
int g_deferred_invalidate = 0;
int g_active = 0;

int g_cpu_mode = 0;
int g_projection_tracking = 0;
int g_position_fallback = 1;
int g_preserve_projection = 0;
int g_culling = 0;
// In pixels. A negative value or NaN turns the distance test in accept off.
float g_tolerance = 0.5f;

PGXPStats g_stats = {};
int g_checkpoint_depth = 0;

namespace {

PGXPWordMiss s_miss_ring[PGXP_WORD_MISS_RING];
uint64_t s_miss_seq = 0;

// Main-array index of a physical address, or -1 for no entry there.
inline int64_t main_index(uint32_t phys) {
  // The three ranges are laid end to end in words: 0x00800004 gives 0x200001 and 0x1F000010 gives
  // 0x400004. RAM addresses are first folded by the RAM mask, so mirrors share one entry.
  if (phys < 0x00800000u) return (phys & g_psx_ram_mask) >> 2;
  if (phys < 0x01000000u) return 0x200000 + ((phys - 0x00800000u) >> 2);
  if (phys >= 0x1F000000u && phys < 0x1F100000u) return 0x400000 + ((phys - 0x1F000000u) >> 2);
  return -1;
}

// The mask drops the top three address bits, so 0x9F800010 matches as 0x1F800010 does, and the low
// ten bits, which cover the 1 KB block.
inline bool is_scratchpad(uint32_t addr) { return (addr & 0x1FFFFC00u) == 0x1F800000u; }

void note_miss(uint32_t addr, uint32_t word, uint32_t shadow_word, uint16_t flags, int live, uint8_t reason) {
  // The mask works as a modulo only for a ring size that is a power of two. The sequence number
  // keeps counting, so old records are overwritten in turn.
  PGXPWordMiss& m = s_miss_ring[s_miss_seq & (PGXP_WORD_MISS_RING - 1)];
  m.seq = s_miss_seq++;
  m.addr = addr;
  m.word = word;
  m.shadow_word = shadow_word;
  m.flags = static_cast<uint8_t>(flags);
  m.live = static_cast<uint8_t>(live);
  m.reason = reason;
}

inline int32_t sext16(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
// Moves bit 10 to the sign position and back: 0x7FF gives -1 and 0x400 gives -1024.
inline int32_t sext11(uint32_t v) { return static_cast<int32_t>((v & 0x7FF) << 21) >> 21; }

// The GPU wraps coordinates to 11 bits: a candidate for a half whose upper
// bits are not a sign extension moves by the wrap.
int32_t wrap_correct(int32_t candidate, int icoord, uint32_t half) {
  if (icoord != sext11(half) || icoord == sext16(half)) return candidate;
  const uint32_t top = (half >> 11) & 0x1F;
  const uint32_t sign = (half >> 15) & 1;
  if (top == (sign ? 0x1Fu : 0u)) return candidate;
  // A half of 0x0900 is 2304 as 16 bits but 256 as 11 bits. The delta is then -2048 pixels, and a
  // candidate of 2304.5 becomes 256.5.
  const uint32_t delta = static_cast<uint32_t>(icoord - sext16(half)) << 16;
  // Added as unsigned, where running over the range wraps instead of being signed overflow.
  return static_cast<int32_t>(static_cast<uint32_t>(candidate) + delta);
}

// The query of precise-vertex and probe: counting selects the counted forms.
int vertex_query(uint32_t addr, uint32_t word, int ix, int iy, int32_t* ox, int32_t* oy, uint16_t* oz,
                 bool count) {
  if (count) ++g_stats.lookups;
  int32_t cx = 0, cy = 0;
  uint16_t cz = 0, cflags = 0;
  int result = 0;
  // The address 0xFFFFFFFF stands for no address and skips the shadow, leaving the lookup by word.
  const PGXPValue* e = (addr != 0xFFFFFFFFu && g_enabled) ? ptr_r(addr) : nullptr;
  if (e != nullptr && current(*e) && (e->flags & (PGXP_VALID_X | PGXP_VALID_Y)) != 0) {
    if ((e->flags & (PGXP_VALID_X | PGXP_VALID_Y)) == (PGXP_VALID_X | PGXP_VALID_Y) && e->word == word) {
      cx = e->x;
      cy = e->y;
      cz = (e->flags & PGXP_VALID_Z) ? static_cast<uint16_t>(e->z) : 0;
      cflags = e->flags;
      result = 2;
    } else if (count) {
      // Counts a live entry that has at least one valid half but cannot serve, because the word
      // differs or the other half is missing.
      ++g_stats.value_mismatch;
    }
  }
  if (result == 0 && g_position_fallback) {
    int32_t gx = 0, gy = 0;
    // The probe form is used when nothing may be counted, so a probe leaves the statistics as they
    // were.
    const int hit = count ? gte_geometry_correction_lookup(word, &gx, &gy)
                          : gte_geometry_correction_lookup_probe(word, &gx, &gy);
    if (hit) {
      cx = gx;
      cy = gy;
      result = 1;
    }
  }
  bool native_counted = false;
  uint16_t out_z = 0;
  if (result != 0) {
    cx = wrap_correct(cx, ix, word & 0xFFFF);
    cy = wrap_correct(cy, iy, word >> 16);
    // A candidate from the lookup by word has cflags 0, so it does not get the wider neighbour
    // window.
    const int a = accept(cx, cy, ix, iy, word, cflags);
    if (a == 0) {
      if (count) {
        ++(result == 2 ? g_stats.dataflow_hit : g_stats.fallback_hit);
        if (cz != 0) ++g_stats.w_valid;
      }
      if (ox) *ox = cx;
      if (oy) *oy = cy;
      if (oz) *oz = cz;
      return result;
    }
    if (count) {
      if (a == 1) {
        ++g_stats.trunc_reject;
      } else {
        ++g_stats.tolerance_reject;
        if (cz != 0) ++g_stats.depth_only;
      }
      ++g_stats.native;
      native_counted = true;
    }
    // Only the position was too far off here, so the depth is still handed out although the result
    // is 0.
    if (a == 2) out_z = cz;
  }
  if (count && !native_counted) ++g_stats.native;
  // The integer goes out as 16.16 fixed point. The shift is done unsigned because ix and iy may be
  // negative: -3 becomes 0xFFFD0000.
  if (ox) *ox = static_cast<int32_t>(static_cast<uint32_t>(ix) << 16);
  if (oy) *oy = static_cast<int32_t>(static_cast<uint32_t>(iy) << 16);
  if (oz) *oz = out_z;
  return 0;
}

}  // namespace

PGXPValue* ptr_r(uint32_t addr) {
  if (is_scratchpad(addr)) return &g_scratch[(addr >> 2) & 0xFF];
  const int64_t i = main_index(addr & 0x1FFFFFFFu);
  if (i < 0 || g_main == nullptr) return nullptr;
  return &g_main[i];
}

// The pointer must lie in the scratchpad array or in g_main; scratchpad entries are numbered from
// kScratchBitBase.
uint32_t entry_bit(const PGXPValue* e) {
  if (e >= g_scratch && e < g_scratch + kScratchEntries) return kScratchBitBase + static_cast<uint32_t>(e - g_scratch);
  return static_cast<uint32_t>(e - g_main);
}

// Code about to change an entry has to fetch it here, so that the checkpoint log sees the entry
// before the change.
PGXPValue* ptr_w(uint32_t addr) {
  PGXPValue* e = ptr_r(addr);
  if (e != nullptr && g_checkpoint_depth > 0) checkpoint_log(e, entry_bit(e));
  return e;
}

void bump_generation() {
  if (g_suppress != 0) {
    g_deferred_invalidate = 1;
    return;
  }
  // One increment makes the older entries stale. On the wrap to 0, very old entries could match a
  // reused number, so the arrays are cleared and counting starts again at 1.
  if (++g_gen != 0) return;
  // The clearing below does not go through ptr_w, so an open checkpoint cannot log it entry by
  // entry.
  checkpoint_mark_lossy();
  if (g_main != nullptr) std::memset(static_cast<void*>(g_main), 0, sizeof(PGXPValue) * kMainEntries);
  std::memset(g_scratch, 0, sizeof g_scratch);
  std::memset(g_cpu, 0, sizeof g_cpu);
  std::memset(g_gte_data, 0, sizeof g_gte_data);
  std::memset(g_gte_ctrl, 0, sizeof g_gte_ctrl);
  std::memset(g_cpu_s, 0, sizeof g_cpu_s);
  std::memset(g_gte_data_s, 0, sizeof g_gte_data_s);
  std::memset(g_gte_ctrl_s, 0, sizeof g_gte_ctrl_s);
  g_gen = 1;
}

void validate(PGXPValue* v, uint32_t word) {
  if (!current(*v)) return;
  if (v->word != word) v->flags &= ~PGXP_VALID_PROJECTION;
  // Each half stands for one coordinate. If the word changes from 0x00100020 to 0x00100030, X goes
  // and Y stays; Z depends on both halves and goes with either.
  if (((v->word ^ word) & 0xFFFF) != 0 && (v->flags & PGXP_VALID_X))
    v->flags &= ~(PGXP_VALID_X | PGXP_VALID_Z | PGXP_X_NEIGHBOUR);
  if (((v->word ^ word) >> 16) != 0 && (v->flags & PGXP_VALID_Y))
    v->flags &= ~(PGXP_VALID_Y | PGXP_VALID_Z | PGXP_Y_NEIGHBOUR);
  // The surviving half now belongs to the new word and passes later word comparisons.
  v->word = word;
}

bool half_passes(int32_t px, int ix, uint16_t half, bool neighbour) {
  const int64_t d = static_cast<int64_t>(px) - static_cast<int64_t>(ix) * 65536;
  // For ix = 10 this admits values from just above 9 to just under 12.
  if (neighbour) return d >= -0xFFFF && d <= 0x1FFFF;
  const uint32_t sign = ix < 0 ? 1u : 0u;
  // The wider window needs bits 11 and 12 of the half to agree with the sign of ix. For ix = 10 it
  // runs from just above 6 to just under 15.
  if (g_preserve_projection && ix >= -1023 && ix <= 1022 && ((half >> 11) & 1) == sign && ((half >> 12) & 1) == sign)
    return d >= -0x3FFFF && d <= 0x4FFFF;
  // Without a window the whole part must be the integer itself: 10.75 passes for 10, and -0.25
  // belongs to -1.
  return (px >> 16) == ix;
}

// Returns 0 to take the precise value, 1 when a half falls outside its window and 2 when it passes
// but lies beyond the tolerance. The caller keeps the depth for 2 alone.
int accept(int32_t px, int32_t py, int ix, int iy, uint32_t word, uint16_t flags) {
  const bool nx = (flags & PGXP_X_NEIGHBOUR) != 0, ny = (flags & PGXP_Y_NEIGHBOUR) != 0;
  if (!half_passes(px, ix, static_cast<uint16_t>(word), nx) || !half_passes(py, iy, static_cast<uint16_t>(word >> 16), ny))
    return 1;
  const float tol = g_tolerance;
  if (std::isnan(tol) || tol < 0) return 0;
  // Distance of the precise value from the integer's pixel [i, i + 1]: a
  // value inside it (any fraction) is as good as the integer; only values the
  // preserve or neighbour windows let outside it are measured.
  auto distance = [](int64_t d) {
    const float h = static_cast<float>(d) / 65536.0f;
    if (h < 0) return -h;
    if (h > 1) return h - 1;
    return 0.0f;
  };
  // With a tolerance of 0.5 and ix = 10, 9.75 is 0.25 away and passes, while 12.25 is 1.25 away
  // and gives 2.
  if (distance(static_cast<int64_t>(px) - static_cast<int64_t>(ix) * 65536) > tol) return 2;
  if (distance(static_cast<int64_t>(py) - static_cast<int64_t>(iy) * 65536) > tol) return 2;
  return 0;
}

}  // namespace pgxp_internal

using namespace pgxp_internal;

extern "C" {

int pgxp_set_enabled(int on) {
  bool allocated = false;
  if (on) {
    store_ring_allocate();
    if (g_main == nullptr) {
      // calloc leaves generation 0 in each entry, so the new array starts out stale. If it fails,
      // the feature stays off and the return value says so.
      g_main = static_cast<PGXPValue*>(std::calloc(kMainEntries, sizeof(PGXPValue)));
      if (g_main == nullptr) on = 0;
      else allocated = true;
    }
  }
  const int want = on ? 1 : 0;
  // Repeating the present state returns early and keeps the entries; a real switch in either
  // direction makes them stale.
  if (!allocated && want == g_enabled) return g_enabled;
  g_enabled = want;
  bump_generation();
  refresh_active();
  return g_enabled;
}

int pgxp_enabled(void) { return g_enabled; }
int pgxp_active(void) { return g_active; }

void pgxp_invalidate_all(void) { bump_generation(); }

void pgxp_invalidate_word(uint32_t addr) {
  if (!g_active) return;
  PGXPValue* e = ptr_w(addr);
  // g_gen is never left at 0, so this entry cannot be current until it is written again.
  if (e != nullptr) e->generation = 0;
}

int pgxp_get_precise_vertex(uint32_t addr, uint32_t word, int x, int y, int* x16, int* y16, uint16_t* depth) {
  return vertex_query(addr, word, x, y, x16, y16, depth, true);
}

int pgxp_probe_precise_vertex(uint32_t addr, uint32_t word, int x, int y) {
  return vertex_query(addr, word, x, y, nullptr, nullptr, nullptr, false);
}

// Returns 1 only for a current entry with the same word, both coordinates and a depth other than
// 0. The tests run in that order, and the first to fail gives the miss its reason.
int pgxp_load_precise_word(uint32_t addr, uint32_t word, int32_t* x, int32_t* y, uint16_t* z) {
  if (!g_enabled) return 0;
  ++g_stats.word_lookups;
  const PGXPValue* e = ptr_r(addr);
  if (e == nullptr) {
    ++g_stats.word_untracked;
    note_miss(addr, word, 0, 0, 0, PGXP_MISS_UNTRACKED);
    return 0;
  }
  if (!current(*e)) {
    ++g_stats.word_untracked;
    note_miss(addr, word, e->word, e->flags, 0, PGXP_MISS_UNTRACKED);
    return 0;
  }
  if (e->word != word) {
    ++g_stats.word_mismatch;
    note_miss(addr, word, e->word, e->flags, 1, PGXP_MISS_MISMATCH);
    return 0;
  }
  if ((e->flags & (PGXP_VALID_X | PGXP_VALID_Y)) != (PGXP_VALID_X | PGXP_VALID_Y)) {
    ++g_stats.word_partial;
    note_miss(addr, word, word, e->flags, 1, PGXP_MISS_PARTIAL);
    return 0;
  }
  const uint16_t depth = (e->flags & PGXP_VALID_Z) ? static_cast<uint16_t>(e->z) : 0;
  // Written before the depth test, so an entry without depth returns 0 but still delivers x and y;
  // the earlier misses leave the outputs untouched.
  if (x) *x = e->x;
  if (y) *y = e->y;
  if (z) *z = depth;
  if ((e->flags & PGXP_VALID_Z) && e->z != 0) {
    ++g_stats.word_hit;
    return 1;
  }
  ++g_stats.word_no_z;
  note_miss(addr, word, e->word, e->flags, 1, PGXP_MISS_NO_Z);
  return 0;
}

void pgxp_get_stats(PGXPStats* out) {
  if (out != nullptr) *out = g_stats;
}

void pgxp_note_triangle(int precise_vertices) {
  // Three precise vertices count as precise, one or two as mixed, none as native.
  if (precise_vertices >= 3) ++g_stats.tri_precise;
  else if (precise_vertices >= 1) ++g_stats.tri_mixed;
  else ++g_stats.tri_native;
}

void pgxp_note_rect_bypass(int all_precise) { ++(all_precise ? g_stats.rect_bypass : g_stats.rect_partial); }

void pgxp_note_nclip(int disagree, int corrected) {
  if (disagree) ++g_stats.nclip_disagree;
  if (corrected) ++g_stats.nclip_corrected;
}

uint64_t pgxp_word_miss_ring(const PGXPWordMiss** ring, uint32_t* capacity) {
  if (ring) *ring = s_miss_ring;
  if (capacity) *capacity = PGXP_WORD_MISS_RING;
  // The number of misses so far, not the fill level: the newest record is at (count - 1) masked by
  // capacity - 1, and below one full round only the first count records are filled.
  return s_miss_seq;
}

}  // extern "C"
