// GTE precision hooks: precise vertices for the tracker, the
// geometry-correction cache keyed by native screen position, the precise
// NCLIP sign, speculative sections, the replay sandbox and checkpoints.
#include <cstdlib>
#include <cstring>

#include "core/gte.h"
#include "core/gte_internal.h"
#include "core/gte_services.h"
#include "enhance/pgxp.h"
#include "enhance/widescreen.h"
#include "interp/overlay_shadow.h"
#include "support/frame_count.h"

using namespace Velkarion::GTE;

namespace {

// These initialisers are positional, so their order has to match the field order of GteServices.
// The table's address matters too: several checks compare g_gte_services with &kDefaultServices to
// decide that hooks can be skipped, so a copy holding the same functions counts as replaced
// services.
const GteServices kDefaultServices = {
    pgxp_active,
    pgxp_projection_tracking,
    pgxp_position_fallback,
    pgxp_preserve_projection,
    pgxp_culling,
    pgxp_gte_push_sxy,
    pgxp_project_precise,
    pgxp_ppp_accept,
    pgxp_gte_set_projection,
    pgxp_gte_nclip_precise,
    pgxp_get_gte_sxy_checked,
    pgxp_note_nclip,
    pgxp_gte_mvmva,
    pgxp_gte_op_end,
    pgxp_gte_reg_written,
    pgxp_store_gte_reg,
    gpu_ws_present_native_43,
    gpu_ws_precise_nclip_enabled,
    psx_ws_note_gte_project,
};

// Timeline.
int s_speculative_depth = 0;
// Set when the timeline is invalidated inside speculation; the outermost
// gte_precision_speculative_end then drops the NCLIP records and advances the generation.
int s_speculative_timeline_invalidated = 0;
int s_gte_replay_sandbox = 0;
// A cache entry counts as recorded while its generation equals this one. Counting starts at 1, and
// again at 1 after a wrap, so a zero-filled entry does not match.
uint32_t s_geom_generation = 1;

// Geometry correction.
struct GeomEntry {
  int32_t x;
  int32_t y;
  uint32_t generation;
  uint32_t ambiguous;
};
static_assert(sizeof(GeomEntry) == 16);
// 2048 by 2048 screen positions, -1024..1023 on each axis. At 16 bytes an entry the cache takes 64
// MiB, so it is allocated when geometry correction is switched on.
constexpr uint32_t kGeomEntries = 0x400000;
int s_geom_enabled = 0;
uint32_t s_geom_lookups = 0;
uint32_t s_geom_hits = 0;
uint32_t s_geom_miss_unrec = 0;
uint32_t s_geom_miss_ambig = 0;
GeomEntry* s_geom_cache = nullptr;

// Checkpoint log.
struct GckRecord {
  GeomEntry* entry;
  GeomEntry old;
};
int s_gck_depth = 0;
// One bit per cache entry, set while that entry's old value is in the log. Rollback clears the
// bits one by one as it replays the log, which is why opening a checkpoint does not wipe them.
uint8_t* s_gck_bits = nullptr;
GckRecord* s_gck_log = nullptr;
size_t s_gck_cap = 0;
size_t s_gck_n = 0;
uint32_t s_gck_generation = 0;
GeomEntry* s_gck_cache = nullptr;
int s_gck_spec_depth = 0;
int s_gck_spec_invalidated = 0;
// 1 when a cache change could not be logged. Rollback then does not return to the old generation
// but makes the whole cache stale.
int s_gck_lossy = 0;

// NCLIP.
struct NclipRecord {
  // MAC0 as precision_nclip left it, after any sign correction. Queries pass in a MAC0 and get the
  // precise sign only if it equals this value.
  int32_t native;
  int precise_valid;
  int precise_sign;
  int horizontal_saturated;
  uint32_t generation;
};
int s_nclip_exact_enabled = 1;
NclipRecord s_nclip_last = {};
NclipRecord s_nclip_prev = {};
uint64_t s_nclip_precise_hits = 0;
uint64_t s_nclip_fallbacks = 0;
uint64_t s_nclip_disagreements = 0;
GteNclipStat s_nclip_func[256];
GteNclipStat s_nclip_site[256];
uint32_t s_nclip_func_dropped = 0;
uint32_t s_nclip_site_dropped = 0;

inline bool in_speculation() { return s_speculative_depth > 0; }

inline int32_t screen_index(int32_t sx, int32_t sy) { return (sy + 1024) * 2048 + (sx + 1024); }

void invalidate_nclip_records() {
  s_nclip_last.precise_valid = 0;
  s_nclip_prev.precise_valid = 0;
}

// Makes the whole cache stale without touching it, since lookups compare generations. On the wrap
// from 0xFFFFFFFF the table is really cleared, because old entries could otherwise match a reused
// number.
void advance_generation() {
  uint32_t old = s_geom_generation;
  s_geom_generation = old + 1;
  if (old == 0xFFFFFFFFu) {
    if (s_geom_cache != nullptr) std::memset(s_geom_cache, 0, kGeomEntries * sizeof(GeomEntry));
    s_geom_generation = 1;
  }
}

// The record of a key in one of the statistics tables, or null when full.
GteNclipStat* stat_slot(GteNclipStat* table, uint32_t* dropped, uint32_t key) {
  // Key 0 marks a free slot, so a caller's key 0 is folded into key 1 and shares its record.
  if (key == 0) key = 1;
  // The top eight bits of the product pick the first slot, and the steps then grow by one: key 1
  // starts at 0x9E = 158 and goes on to 159, 161, 164. The 128 probes reach 128 different slots of
  // the 256, so a key can be dropped while free slots remain.
  uint32_t base = (key * 0x9E3779B1u) >> 24;
  for (uint32_t i = 0; i < 128; ++i) {
    GteNclipStat* r = &table[(base + i * (i + 1) / 2) & 0xFF];
    if (r->key == key) return r;
    if (r->key == 0) {
      r->key = key;
      return r;
    }
  }
  ++*dropped;
  return nullptr;
}

inline int sign_of(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Logs a cache entry before its first change inside an open checkpoint.
void checkpoint_log(GeomEntry* e) {
  // The bits and the log belong to the cache that existed when the checkpoint opened. If the cache
  // was allocated after that, or there is no bit set, the change goes through unlogged.
  if (s_gck_cache != s_geom_cache || s_gck_bits == nullptr) {
    s_gck_lossy = 1;
    return;
  }
  size_t idx = static_cast<size_t>(e - s_geom_cache);
  uint8_t bit = static_cast<uint8_t>(1u << (idx & 7));
  // Rollback needs the value from before the checkpoint, so later changes to the same entry are
  // not logged.
  if ((s_gck_bits[idx >> 3] & bit) != 0) return;
  if (s_gck_n == s_gck_cap) {
    size_t cap = s_gck_cap == 0 ? 0x4000 : s_gck_cap * 2;
    auto* grown = static_cast<GckRecord*>(std::realloc(s_gck_log, cap * sizeof(GckRecord)));
    // A failed realloc leaves the old block valid, so the records logged so far can still be
    // replayed.
    if (grown == nullptr) {
      s_gck_lossy = 1;
      return;
    }
    s_gck_log = grown;
    s_gck_cap = cap;
  }
  s_gck_bits[idx >> 3] |= bit;
  s_gck_log[s_gck_n].entry = e;
  s_gck_log[s_gck_n].old = *e;
  ++s_gck_n;
}

// The caller guarantees an allocated cache and coordinates in range. The first position of a
// generation is kept; an equal repeat changes nothing, and a different one marks the pixel
// ambiguous until the generation changes. Logging comes first because it copies the entry's old
// contents.
void cache_write(int32_t sx, int32_t sy, int32_t x, int32_t y) {
  GeomEntry* e = &s_geom_cache[screen_index(sx, sy)];
  if (s_gck_depth > 0) checkpoint_log(e);
  if (e->generation == s_geom_generation) {
    if (e->x != x || e->y != y) e->ambiguous = 1;
  } else {
    e->x = x;
    e->y = y;
    e->ambiguous = 0;
    e->generation = s_geom_generation;
  }
}

// Returns 0 with *x and *y untouched on a miss. The packed word 0xFFF60014 means x = 20, y = -10
// and index 1014 * 2048 + 1044 = 2077716. The early returns come before the counting, so counted
// lookups equal hits plus the two kinds of miss.
int cache_lookup(uint32_t sxy, int32_t* x, int32_t* y, bool count) {
  if (s_geom_cache == nullptr || !s_geom_enabled || in_speculation()) return 0;
  int32_t sx = static_cast<int16_t>(sxy), sy = static_cast<int16_t>(sxy >> 16);
  if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return 0;
  if (count) ++s_geom_lookups;
  const GeomEntry* e = &s_geom_cache[screen_index(sx, sy)];
  if (e->generation != s_geom_generation) {
    if (count) ++s_geom_miss_unrec;
    return 0;
  }
  if (e->ambiguous != 0) {
    if (count) ++s_geom_miss_ambig;
    return 0;
  }
  if (count) ++s_geom_hits;
  if (x != nullptr) *x = e->x;
  if (y != nullptr) *y = e->y;
  return 1;
}

inline int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

const GteServices* g_gte_services = &kDefaultServices;

const GteServices* gte_services_default(void) { return &kDefaultServices; }

// The pointer is kept, not copied, so the table must outlive its use here; null brings back the
// defaults. The refresh is needed because g_in_place depends on which table is installed.
void gte_services_set(const GteServices* services) {
  g_gte_services = services != nullptr ? services : &kDefaultServices;
  Velkarion::GTE::detail::in_place_refresh();
}

namespace Velkarion::GTE::detail {

bool sandbox_active() { return s_gte_replay_sandbox != 0; }
bool speculative_active() { return s_speculative_depth > 0; }

void precision_vertex(GTEState* s, const ProjectionContext* pc, const VertexPrecision* vp) {
  const GteServices* sv = g_gte_services;
  // In 16.16 this limits the position to -4096 up to just under 4096 pixels, which also lets the
  // later casts to int32_t keep the value.
  int64_t x = clamp64(vp->x, -0x10000000LL, 0xFFFFFFFLL);
  int64_t y = clamp64(vp->y, -0x10000000LL, 0xFFFFFFFLL);
  const uint32_t word = s->sxy[2];
  // With the real services and precise geometry off, every hook of this
  // block returns at once without an effect (the pushed value, the precise
  // projection and the tracked projection are all dropped): their calls are
  // skipped.
  const bool hooks_quiet = sv == &kDefaultServices && pgxp_active() == 0;
  if (hooks_quiet) {
    // nothing to hand over
  } else if (vp->pose_override) {
    sv->pgxp_gte_push_sxy(static_cast<int32_t>(x), static_cast<int32_t>(y), s->sz[3], word);
  } else {
    // The precise projection replaces the clamped position only when it succeeds and is accepted
    // for this packed word. Whichever position wins is both pushed and recorded in the geometry
    // cache below.
    if (sv->pgxp_preserve_projection() && sv->pgxp_active()) {
      int32_t px = 0, py = 0;
      if (sv->pgxp_project_precise(vp->sum[0], vp->sum[1], vp->sum[2], cmd_sh(pc->cmd), s->ir[1],
                                   s->ir[2], s->sz[3], pc->hs, s->ofx, s->ofy, vp->frac_num,
                                   vp->frac_den, &px, &py) &&
          sv->pgxp_ppp_accept(px, py, word)) {
        x = px;
        y = py;
      }
    }
    sv->pgxp_gte_push_sxy(static_cast<int32_t>(x), static_cast<int32_t>(y), s->sz[3], word);
    const bool sf = (pc->cmd & (1u << 19)) != 0, lm = (pc->cmd & (1u << 10)) != 0;
    // X and Y are stored multiplied by depth, so dividing by w gives the screen position. With z =
    // 1000, OFX = 160 << 16, MAC1 = 100, hs = 200 and a fraction of 1, x is 160000 + 20000 =
    // 180000, and 180000 / 1000 = 180. The fraction scales X alone.
    if (sf && !lm && sv->pgxp_projection_tracking()) {
      double z = static_cast<double>(vp->sum[2] >> 12);
      double hs = static_cast<double>(pc->hs);
      double frac = static_cast<double>(vp->frac_num) / static_cast<double>(vp->frac_den);
      PGXPProjection proj;
      proj.x = static_cast<float>(z * s->ofx / 65536.0 + static_cast<double>(s->mac[1]) * hs * frac);
      proj.y = static_cast<float>(z * s->ofy / 65536.0 + static_cast<double>(s->mac[2]) * hs);
      proj.w = static_cast<float>(z);
      proj.half_h = static_cast<float>(hs / 2.0);
      sv->pgxp_gte_set_projection(&proj);
    }
  }

  if (!in_speculation() && s_geom_enabled && s_geom_cache != nullptr &&
      sv->pgxp_position_fallback()) {
    int32_t sx = static_cast<int16_t>(word), sy = static_cast<int16_t>(word >> 16);
    // Leaves out -1024 and 1023, the values saturated coordinates take: many different positions
    // collapse onto them, so they identify no single vertex.
    if (sx >= -1023 && sx <= 1022 && sy >= -1023 && sy <= 1022) {
      cache_write(sx, sy, static_cast<int32_t>(x), static_cast<int32_t>(y));
    }
  }
}

bool precision_vertex_quiet(const ProjectionContext* pc) {
  if (pc->sandbox) return true;
  const bool recording = !in_speculation() && s_geom_enabled && s_geom_cache != nullptr;
  return g_gte_services == &kDefaultServices && pgxp_active() == 0 && !recording;
}

uint32_t g_in_place = kInPlaceOpen;

void in_place_refresh() {
  const bool recording = !in_speculation() && s_geom_enabled && s_geom_cache != nullptr;
  // The order of the cases matters. A projection adjustment closes the fast path even inside the
  // sandbox, while the sandbox outranks replaced services and cache recording, since neither takes
  // effect there.
  if (!projection_open()) {
    g_in_place = kInPlaceClosed;
  } else if (s_gte_replay_sandbox != 0) {
    g_in_place = kInPlaceSandbox;
  } else if (g_gte_services != &kDefaultServices || recording) {
    g_in_place = kInPlaceClosed;
  } else {
    g_in_place = kInPlaceOpen;
  }
}

bool projection_hooks_quiet(bool* sandbox) {
  *sandbox = s_gte_replay_sandbox != 0;
  if (*sandbox) return true;
  const bool recording = !in_speculation() && s_geom_enabled && s_geom_cache != nullptr;
  return g_gte_services == &kDefaultServices && pgxp_active() == 0 && !recording;
}

void precision_nclip(GTEState* s) {
  const GteServices* sv = g_gte_services;
  const bool quiet = s_gte_replay_sandbox != 0 || in_speculation();

  // 1. Precise sign correction.
  if (s_geom_enabled && !quiet && !psx_overlay_shadow_diff_active()) {
    int64_t precise = 0;
    // A precise result of 0 never overrides the console's sign. With culling off, MAC0 stays as it
    // is and the disagreement is still reported through pgxp_note_nclip.
    if (sv->pgxp_gte_nclip_precise(s->sxy[0], s->sxy[1], s->sxy[2], &precise) && precise != 0 &&
        sign_of(precise) != sign_of(s->mac[0])) {
      int culling = sv->pgxp_culling() != 0 ? 1 : 0;
      if (culling) {
        // Negating as unsigned also handles the smallest int64_t. The magnitude is then divided by
        // 2^32 with rounding and held to 1..0x7FFFFFFF, so the sign survives: -0x180000000 gives a
        // magnitude of 2 and MAC0 = -2, and a tiny value still gives 1 or -1.
        uint64_t mag = precise < 0 ? 0 - static_cast<uint64_t>(precise) : static_cast<uint64_t>(precise);
        uint64_t m = (mag + 0x80000000ull) >> 32;
        if (m < 1) m = 1;
        if (m > 0x7FFFFFFF) m = 0x7FFFFFFF;
        s->mac[0] = static_cast<int32_t>(m) * sign_of(precise);
      }
      sv->pgxp_note_nclip(1, culling);
    }
  }

  // 2. Shift the records.
  s_nclip_prev = s_nclip_last;
  // Together with the reset of s_nclip_last below, one NCLIP in the sandbox or in speculation
  // leaves both records without a precise sign.
  if (quiet) s_nclip_prev.precise_valid = 0;
  s_nclip_last.native = s->mac[0];
  s_nclip_last.precise_valid = 0;
  s_nclip_last.horizontal_saturated = 0;

  // 3. Precise sign for native-wide rendering.
  if (quiet || !sv->gpu_ws_precise_nclip_enabled()) return;
  int32_t px[3], py[3];
  for (uint32_t i = 0; i < 3; ++i) {
    // A single vertex without a precise position ends the work, leaving precise_valid at 0 so that
    // queries fall back to the native sign.
    if (!sv->pgxp_get_gte_sxy_checked(i, s->sxy[i], 1, &px[i], &py[i])) {
      ++s_nclip_fallbacks;
      return;
    }
  }
  ++s_nclip_precise_hits;
  // Twice the signed area in 64 bits. Even a one-pixel right triangle gives 65536 * 65536 = 2^32
  // in 16.16, too large for int32_t.
  int64_t d = (int64_t{px[1]} - px[0]) * (int64_t{py[2]} - py[0]) -
              (int64_t{px[2]} - px[0]) * (int64_t{py[1]} - py[0]);
  s_nclip_last.precise_sign = sign_of(d);
  s_nclip_last.precise_valid = 1;
  s_nclip_last.generation = s_geom_generation;

  // 4. Horizontal saturation of the triangle.
  const uint32_t hs = gte_h_scaled(s->h);
  bool consistent = true, any_saturated = false, any_limit = false;
  for (int i = 0; i < 3; ++i) {
    int32_t sx = static_cast<int16_t>(s->sxy[i]), sy = static_cast<int16_t>(s->sxy[i] >> 16);
    // SXY0..SXY2 pair with SZ1..SZ3, hence the offset of one.
    uint32_t depth = s->sz[i + 1];
    if (sx == -1024 || sx == 1023 || sy == -1024 || sy == 1023) any_limit = true;
    // A limit value alone is not enough: the precise X must really lie beyond it. At sx = 1023
    // that means 1024 pixels or more, so 1023.5 is not saturated.
    bool saturated = (sx == 1023 && px[i] >= (1024 << 16)) || (sx == -1024 && px[i] < -(1024 << 16));
    int32_t ix = px[i] >> 16, iy = py[i] >> 16;
    // Checks that the precise position still describes this vertex: its whole part must match the
    // native Y, and the native X unless that saturated. The shift rounds down, so -0.5 becomes -1.
    // One vertex that fails clears horizontal_saturated for the triangle.
    bool ok = ix >= -4095 && ix <= 4095 && iy == sy && depth != 0 && depth >= hs / 2 &&
              (saturated || ix == sx);
    if (!ok) consistent = false;
    if (saturated) any_saturated = true;
  }
  s_nclip_last.horizontal_saturated = (consistent && any_saturated) ? 1 : 0;

  // 5. Statistics.
  bool disagree = (d < 0 && s->mac[0] >= 0) || (d > 0 && s->mac[0] <= 0);
  if (disagree) ++s_nclip_disagreements;
  GteNclipStat* r = stat_slot(s_nclip_func, &s_nclip_func_dropped, g_debug_last_store_pc);
  if (r != nullptr) {
    ++r->count;
    if (disagree) ++r->second;
    if (any_limit) ++r->third;
    r->frame = static_cast<uint32_t>(frame_count());
  }
}

}  // namespace Velkarion::GTE::detail

extern "C" {

int gte_precision_tracking_set(int on) { return pgxp_set_enabled(on); }

// Registers 12..15 are SXY0..SXY2 and SXYP, the ones that hold projected vertices; stores of other
// registers are ignored.
void gte_precision_store_word(uint32_t addr, uint8_t reg) {
  if (reg >= 12 && reg <= 15 && s_gte_replay_sandbox == 0) {
    g_gte_services->pgxp_store_gte_reg(addr, reg);
  }
}

int gte_precision_load_word(uint32_t addr, uint32_t word, int32_t* x, int32_t* y, uint16_t* z) {
  if (in_speculation()) return 0;
  return pgxp_load_precise_word(addr, word, x, y, z);
}

void gte_precision_invalidate_word(void) {}

// The tracker's data goes at once, even in speculation. The generation step waits for the
// outermost speculative end, and several invalidations inside one section collapse into a single
// step.
void gte_precision_timeline_invalidate(void) {
  pgxp_invalidate_all();
  if (in_speculation()) {
    s_speculative_timeline_invalidated = 1;
    return;
  }
  invalidate_nclip_records();
  advance_generation();
}

void gte_canonicalize_cpu_state(CPUState* ctx) {
  gte_cpu_canonicalize_backing(ctx);
  gte_precision_timeline_invalidate();
}

void gte_precision_speculative_begin(void) {
  // Cleared at the outermost level only, so a nested section cannot lose an invalidation already
  // pending.
  if (s_speculative_depth == 0) s_speculative_timeline_invalidated = 0;
  ++s_speculative_depth;
  pgxp_suppress_begin();
  Velkarion::GTE::detail::in_place_refresh();
}

void gte_precision_speculative_end(void) {
  if (s_speculative_depth == 0) return;
  pgxp_suppress_end();
  if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
    invalidate_nclip_records();
    advance_generation();
    s_speculative_timeline_invalidated = 0;
  }
  Velkarion::GTE::detail::in_place_refresh();
}

void gte_precision_checkpoint_begin(void) {
  pgxp_checkpoint_begin();
  // Nested checkpoints share the outermost snapshot. The tracker's own begin is called at each
  // level, matching the rollback call made at each level.
  if (s_gck_depth++ > 0) return;
  if (s_geom_cache != nullptr && s_gck_bits == nullptr) {
    s_gck_bits = static_cast<uint8_t*>(std::calloc(kGeomEntries / 8, 1));
  }
  s_gck_n = 0;
  s_gck_generation = s_geom_generation;
  s_gck_cache = s_geom_cache;
  s_gck_spec_depth = s_speculative_depth;
  s_gck_spec_invalidated = s_speculative_timeline_invalidated;
  // Without its bit set a checkpoint over a cache cannot log entries.
  s_gck_lossy = (s_geom_cache != nullptr && s_gck_bits == nullptr) ? 1 : 0;
}

void gte_precision_checkpoint_rollback(void) {
  if (s_gck_depth > 0 && --s_gck_depth == 0) {
    while (s_gck_n > 0) {
      --s_gck_n;
      GckRecord* r = &s_gck_log[s_gck_n];
      *r->entry = r->old;
      if (s_gck_bits != nullptr && s_gck_cache != nullptr) {
        size_t idx = static_cast<size_t>(r->entry - s_gck_cache);
        s_gck_bits[idx >> 3] &= static_cast<uint8_t>(~(1u << (idx & 7)));
      }
    }
    s_speculative_depth = s_gck_spec_depth;
    s_speculative_timeline_invalidated = s_gck_spec_invalidated;
    // With the old entries back, returning to the old generation makes them valid again. A smaller
    // current generation means the counter wrapped and the cache was cleared without logging, so
    // that case advances instead, as a lossy log does.
    if (!s_gck_lossy && s_gck_cache == s_geom_cache && s_geom_generation >= s_gck_generation) {
      s_geom_generation = s_gck_generation;
    } else {
      s_gck_lossy = 0;
      invalidate_nclip_records();
      advance_generation();
    }
  }
  pgxp_checkpoint_rollback();
  Velkarion::GTE::detail::in_place_refresh();
}

int gte_replay_side_effects_begin(void) {
  // The sandbox does not nest. A caller that gets 0 must not call gte_replay_side_effects_end,
  // which would switch off the sandbox of the outer caller.
  if (s_gte_replay_sandbox != 0) return 0;
  s_gte_replay_sandbox = 1;
  pgxp_suppress_begin();
  Velkarion::GTE::detail::in_place_refresh();
  return 1;
}

void gte_replay_side_effects_end(void) {
  if (s_gte_replay_sandbox == 0) return;
  pgxp_suppress_end();
  s_gte_replay_sandbox = 0;
  Velkarion::GTE::detail::in_place_refresh();
}

void gte_geometry_correction_set(int on) {
  s_geom_enabled = on != 0 ? 1 : 0;
  s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
  if (s_geom_enabled && s_geom_cache == nullptr) {
    s_geom_cache = static_cast<GeomEntry*>(std::calloc(kGeomEntries, sizeof(GeomEntry)));
    // A failed allocation leaves correction off, which gte_geometry_correction_enabled then
    // reports. Switching off keeps the memory for the next time.
    if (s_geom_cache == nullptr) s_geom_enabled = 0;
  }
  invalidate_nclip_records();
  advance_generation();
  gpu_pgxp_rederive_enable();
  Velkarion::GTE::detail::in_place_refresh();
}

int gte_geometry_correction_enabled(void) { return s_geom_enabled; }
int gte_geometry_correction_hits(void) { return static_cast<int>(s_geom_hits); }

void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_older,
                                   uint32_t* miss_ambiguous) {
  if (lookups != nullptr) *lookups = s_geom_lookups;
  if (hits != nullptr) *hits = s_geom_hits;
  if (miss_older != nullptr) *miss_older = s_geom_miss_unrec;
  if (miss_ambiguous != nullptr) *miss_ambiguous = s_geom_miss_ambig;
}

int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y) {
  return cache_lookup(sxy, x, y, true);
}

int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x, int32_t* y) {
  return cache_lookup(sxy, x, y, false);
}

void gte_nclip_exact_set_enabled(int on) { s_nclip_exact_enabled = on != 0 ? 1 : 0; }
int gte_nclip_exact_enabled(void) { return s_nclip_exact_enabled; }

// Uses the precise sign of the latest NCLIP when it is valid and MAC0 matches, otherwise the sign
// of native_mac0. The sandbox and speculation suppress only the statistics, not the answer.
int gte_nclip_exact_sign(int32_t native_mac0, uint32_t site) {
  int sign = sign_of(native_mac0);
  bool precise = s_nclip_exact_enabled && s_nclip_last.precise_valid &&
                 native_mac0 == s_nclip_last.native;
  int result = precise ? s_nclip_last.precise_sign : sign;
  if (s_gte_replay_sandbox == 0 && !in_speculation()) {
    GteNclipStat* r = stat_slot(s_nclip_site, &s_nclip_site_dropped, site);
    if (r != nullptr) {
      ++r->count;
      if (precise && result != sign) ++r->second;
      if (!precise) ++r->third;
      r->frame = static_cast<uint32_t>(frame_count());
    }
  }
  return result;
}

// Stricter than gte_nclip_exact_sign: the triangle must also be horizontally saturated and
// recorded in the current generation. On 0, *sign is untouched and the caller has to use its own
// sign.
static int native_wide_sign(const NclipRecord* rec, int32_t native_mac0, int* sign) {
  if (!rec->precise_valid || !rec->horizontal_saturated || rec->native != native_mac0 ||
      rec->generation != s_geom_generation || s_gte_replay_sandbox != 0 || in_speculation()) {
    return 0;
  }
  if (sign != nullptr) *sign = rec->precise_sign;
  return 1;
}

int gte_nclip_native_wide_sign(int32_t native_mac0, int* sign) {
  return native_wide_sign(&s_nclip_last, native_mac0, sign);
}

int gte_nclip_native_wide_previous_sign(int32_t native_mac0, int* sign) {
  return native_wide_sign(&s_nclip_prev, native_mac0, sign);
}

void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
  if (hits != nullptr) *hits = s_nclip_precise_hits;
  if (fallbacks != nullptr) *fallbacks = s_nclip_fallbacks;
  if (disagreements != nullptr) *disagreements = s_nclip_disagreements;
}

// Copies used records in slot order, not sorted by count. A null out just counts them, up to
// capacity.
static int copy_stats(const GteNclipStat* table, GteNclipStat* out, int capacity) {
  int n = 0;
  for (int i = 0; i < 256 && n < capacity; ++i) {
    if (table[i].key == 0) continue;
    if (out != nullptr) out[n] = table[i];
    ++n;
  }
  return n;
}

int gte_nclip_func_stats(GteNclipStat* out, int capacity) { return copy_stats(s_nclip_func, out, capacity); }
int gte_nclip_site_stats(GteNclipStat* out, int capacity) { return copy_stats(s_nclip_site, out, capacity); }

// Clears the two tables and their drop counts; the totals behind gte_nclip_precise_stats keep
// running.
void gte_nclip_stats_reset(void) {
  std::memset(s_nclip_func, 0, sizeof s_nclip_func);
  std::memset(s_nclip_site, 0, sizeof s_nclip_site);
  s_nclip_func_dropped = 0;
  s_nclip_site_dropped = 0;
}

uint32_t gte_rtp_ring_total(void) { return 0; }
uint32_t gte_latch_total(void) { return 0; }
uint32_t gte_intpl_ring_total(void) { return 0; }
uint32_t gte_get_exec_count(void) { return 0; }

// Leaves an empty string when there is room for the terminator, and reports a length of 0.
static int empty_json(char* buf, size_t cap) {
  if (buf != nullptr && cap != 0) buf[0] = '\0';
  return 0;
}

int gte_rtp_ring_dump_json(char* buf, size_t cap) { return empty_json(buf, cap); }
int gte_latch_dump_json(char* buf, size_t cap) { return empty_json(buf, cap); }
int gte_intpl_ring_dump_json(char* buf, size_t cap) { return empty_json(buf, cap); }
int gte_fstat_dump_json(char* buf, size_t cap) { return empty_json(buf, cap); }

}  // extern "C"
