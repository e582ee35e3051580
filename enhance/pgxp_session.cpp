// Precision session and switches: start-up decides which precision features
// run (settings, the built-in precision mod's request, four environment
// variables); the GTE suspends tracking around speculative execution and
// replays; the host's render-pass checkpoints save and roll back the whole
// shadow; and the debug rings record prepared triangles and CPU-mode stores.
#include "enhance/pgxp_session.h"

#include <cstdlib>
#include <cstring>

#include "core/gte.h"
#include "enhance/pgxp_internal.h"
#include "gpu/gpu.h"

namespace pgxp_internal {
namespace {

// Mod request.
int s_mod_requested = 0;
int s_mod_cpu_mode = 0;
int s_mod_culling = 0;

// Checkpoint.
struct LogRecord {
  // Points into the live shadow, so a record is tied to the g_main array noted at the begin.
  PGXPValue* entry;
  uint32_t bit;
  PGXPValue old;
};
constexpr uint32_t kBits = kMainEntries + kScratchEntries;
// One bit per shadow entry, set once the entry is in the log. Rollback clears each bit as it takes
// the record off, which leaves the map empty for the next checkpoint.
uint8_t* s_ck_bits = nullptr;
LogRecord* s_ck_log = nullptr;
size_t s_ck_cap = 0;
size_t s_ck_n = 0;
PGXPValue s_ck_cpu[34], s_ck_gte_data[32], s_ck_gte_ctrl[32];
PGXPScalar s_ck_cpu_s[34], s_ck_gte_data_s[32], s_ck_gte_ctrl_s[32];
// Besides being restored on rollback, this is the generation that restore_word demands of a
// capture.
uint32_t s_ck_gen = 0;
int s_ck_suppress = 0;
int s_ck_deferred = 0;
PGXPValue* s_ck_main = nullptr;
// Set when the log cannot be relied on to undo every change; rollback then makes the shadow stale
// instead.
int s_ck_lossy = 0;

// Rings.
PGXPTriangleRecord s_tri_ring[PGXP_TRI_RING];
// Counts the records ever written. The slot is the count masked with PGXP_TRI_RING - 1, which
// needs a power-of-two size.
uint64_t s_tri_seq = 0;
PGXPStoreRecord* s_store_ring = nullptr;
uint64_t s_store_seq = 0;
// Borrowed pointers, read each time a record is noted, so their targets must outlive their use
// here.
const uint32_t* s_trace_pc = nullptr;
const uint64_t* s_trace_frame = nullptr;

inline uint32_t trace_frame() { return s_trace_frame != nullptr ? static_cast<uint32_t>(*s_trace_frame) : 0; }

// The variable's value: -1 unset, else 1 when its first character exists
// and is not "0", else 0 (an empty value counts as 0).
int env_switch(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return -1;
  // Only the first character decides: "false" counts as on, and "01" as off.
  return (v[0] != '\0' && v[0] != '0') ? 1 : 0;
}

// Word capture: a word-aligned address in RAM, the scratchpad or the mod
// GPU-DMA window, up to 0xBFFFFFFF.
bool capture_address(uint32_t addr) {
  // Segment bits are dropped before the range test: 0x80010000 becomes 0x00010000 and passes,
  // while 0x80010002 fails on alignment.
  if ((addr & 3) != 0 || addr > 0xBFFFFFFFu) return false;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  return phys < 0x01000000u || (phys & 0x1FFFFC00u) == 0x1F800000u;
}

// Puts a captured entry back, only inside an open checkpoint that is not lossy and only if the
// capture carries the generation the checkpoint began with. Returns 0 without changing the entry
// when a condition fails.
int restore_word(uint32_t addr, uint32_t word, const PGXPWordCapture* c, bool relocated) {
  if (c == nullptr || g_checkpoint_depth == 0 || s_ck_lossy) return 0;
  if (!capture_address(addr) || !capture_address(c->phys)) return 0;
  if (!relocated && (addr & 0x1FFFFFFFu) != c->phys) return 0;
  if (word != c->word || c->present > 1 || c->generation != s_ck_gen) return 0;
  if (c->present && !g_enabled) return 0;
  // ptr_w logs the old entry before it is overwritten, so a rollback undoes this restore as well.
  PGXPValue* e = ptr_w(addr);
  if (e == nullptr) return 0;
  if (c->present) {
    e->x = c->x;
    e->y = c->y;
    e->z = c->z;
    e->flags = c->flags;
    e->word = c->word;
    e->projection = c->projection;
    // Stamped with the present generation, which may have advanced since the capture; the captured
    // number could leave the entry stale.
    e->generation = g_gen;
  } else {
    *e = PGXPValue{};
  }
  return 1;
}

}  // namespace

void checkpoint_mark_lossy() {
  if (g_checkpoint_depth > 0) s_ck_lossy = 1;
}

// Saves an entry's value the first time it changes within a checkpoint. Later changes are skipped,
// because the first record already holds what rollback needs.
void checkpoint_log(PGXPValue* e, uint32_t bit) {
  if (s_ck_bits == nullptr || s_ck_lossy || g_main != s_ck_main) {
    s_ck_lossy = 1;
    return;
  }
  const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
  if (s_ck_bits[bit >> 3] & mask) return;
  if (s_ck_n == s_ck_cap) {
    const size_t cap = s_ck_cap == 0 ? 65536 : s_ck_cap * 2;
    // On failure realloc leaves the old block intact, so the pointer is replaced only on success
    // and the records already taken can still be rolled back.
    auto* grown = static_cast<LogRecord*>(std::realloc(s_ck_log, cap * sizeof(LogRecord)));
    if (grown == nullptr) {
      s_ck_lossy = 1;
      return;
    }
    s_ck_log = grown;
    s_ck_cap = cap;
  }
  // The bit is set only once a slot is certain, so a marked entry has a record.
  s_ck_bits[bit >> 3] |= mask;
  s_ck_log[s_ck_n++] = LogRecord{e, bit, *e};
}

// Repeated calls keep the existing ring. If allocation fails the pointer stays null and
// store_ring_note does nothing.
void store_ring_allocate() {
  if (s_store_ring == nullptr)
    s_store_ring = static_cast<PGXPStoreRecord*>(std::calloc(PGXP_STORE_RING, sizeof(PGXPStoreRecord)));
}

// src may be null, which is recorded as not live with no flags, but result must point to an entry.
void store_ring_note(uint32_t addr, uint32_t value, uint8_t opcode, uint8_t src_reg, const PGXPValue* src,
                     const PGXPValue* result) {
  if (s_store_ring == nullptr) return;
  PGXPStoreRecord& r = s_store_ring[s_store_seq & (PGXP_STORE_RING - 1)];
  r = PGXPStoreRecord{};
  r.seq = s_store_seq++;
  r.frame = trace_frame();
  r.pc = s_trace_pc != nullptr ? *s_trace_pc : 0;
  r.addr = addr;
  r.value = value;
  r.opcode = opcode;
  r.src_reg = src_reg;
  r.src_live = (src != nullptr && current(*src)) ? 1 : 0;
  r.src_flags = src != nullptr ? src->flags : 0;
  r.flags = result->flags;
  r.x = result->x;
  r.y = result->y;
}

}  // namespace pgxp_internal

using namespace pgxp_internal;

extern "C" {

// ---- Switches ----

void pgxp_set_cpu_mode(int on) { g_cpu_mode = on ? 1 : 0; }
int pgxp_cpu_mode(void) { return g_cpu_mode; }
void pgxp_set_projection_tracking(int on) {
  const int v = on ? 1 : 0;
  // Setting the same value again keeps the shadow. A real change makes it stale, so entries made
  // under the two settings are not mixed.
  if (v == g_projection_tracking) return;
  g_projection_tracking = v;
  bump_generation();
}
int pgxp_projection_tracking(void) { return g_projection_tracking; }
void pgxp_set_tolerance(float pixels) { g_tolerance = pixels; }
float pgxp_tolerance(void) { return g_tolerance; }
void pgxp_set_position_fallback(int on) { g_position_fallback = on ? 1 : 0; }
int pgxp_position_fallback(void) { return g_position_fallback; }
void pgxp_set_preserve_projection(int on) { g_preserve_projection = on ? 1 : 0; }
int pgxp_preserve_projection(void) { return g_preserve_projection; }
void pgxp_set_culling(int on) { g_culling = on ? 1 : 0; }
int pgxp_culling(void) { return g_culling; }

// ---- Session ----

void pgxp_mod_request(int enable, int cpu_mode, int culling) {
  // The CPU-mode and culling wishes are dropped unless enable is set, so a withdrawn request
  // leaves nothing behind.
  s_mod_requested = enable ? 1 : 0;
  s_mod_cpu_mode = (enable && cpu_mode) ? 1 : 0;
  s_mod_culling = (enable && culling) ? 1 : 0;
}

int pgxp_mod_requested(int* cpu_mode, int* culling) {
  if (cpu_mode) *cpu_mode = s_mod_cpu_mode;
  if (culling) *culling = s_mod_culling;
  return s_mod_requested;
}

// Reads the request and clears it, so one request affects only one session start.
int pgxp_mod_request_take(int* cpu_mode, int* culling) {
  const int r = pgxp_mod_requested(cpu_mode, culling);
  pgxp_mod_request(0, 0, 0);
  return r;
}

void psx_pgxp_session_reset(void) { pgxp_mod_request(0, 0, 0); }

// Works out each switch, applies it, and optionally reports the raw inputs behind the choice. Null
// settings act as an empty set.
PGXPSessionResult psx_pgxp_session_arm(const PGXPSessionSettings* settings, PGXPSessionInputs* inputs) {
  const PGXPSessionSettings st = settings != nullptr ? *settings : PGXPSessionSettings{};
  const int env_geom = env_switch("PSX_GEOMETRY_CORRECTION");
  const int env_persp = env_switch("PSX_PERSPECTIVE_TEXTURING");
  const int env_cpu = env_switch("PSX_PGXP_CPU_MODE");
  const int env_cull = env_switch("PSX_PGXP_CULLING");
  int mod_cpu = 0, mod_cull = 0;
  const int requested = pgxp_mod_request_take(&mod_cpu, &mod_cull);

  const int set_geom = st.geometry_correction ? 1 : 0;
  const int set_persp = st.perspective_texturing ? 1 : 0;
  const int set_cpu = st.cpu_mode ? 1 : 0;
  // The environment wins, even over mod_only. With a setting of 1, mod_only set and no request the
  // answer is 0; without mod_only it is 1.
  auto decide = [&](int env, int setting) {
    if (env != -1) return env;
    if (st.mod_only) return requested;
    return (setting || requested) ? 1 : 0;
  };
  PGXPSessionResult r{};
  r.geometry_correction = decide(env_geom, set_geom);
  r.perspective_texturing = decide(env_persp, set_persp);
  // The mod must ask for CPU mode by itself: with mod_only set, a request without mod_cpu gives 0
  // even if the setting is on.
  r.cpu_mode = env_cpu != -1 ? env_cpu : (((set_cpu && !st.mod_only) || (requested && mod_cpu)) ? 1 : 0);
  r.culling = 0;
  // Culling has no user setting, and even its environment variable cannot turn it on without
  // geometry correction or in a netplay session.
  if (r.geometry_correction && !st.netplay_session) r.culling = env_cull != -1 ? env_cull : (requested ? mod_cull : 0);

  // The _set flags separate "not given" from zero, so an explicit tolerance of 0 is kept and does
  // not become 0.5.
  pgxp_set_tolerance(st.tolerance_set ? st.tolerance : 0.5f);
  pgxp_set_position_fallback(st.position_fallback_set ? st.position_fallback : 1);
  pgxp_set_preserve_projection(st.preserve_projection);
  pgxp_set_culling(r.culling);
  gte_geometry_correction_set(r.geometry_correction);
  gpu_texture_correction_set(r.perspective_texturing);
  pgxp_set_cpu_mode(r.cpu_mode);

  if (inputs != nullptr) {
    inputs->settings_geometry_correction = set_geom;
    inputs->settings_perspective_texturing = set_persp;
    inputs->settings_cpu_mode = set_cpu;
    inputs->env_geometry_correction = env_geom;
    inputs->env_perspective_texturing = env_persp;
    inputs->env_cpu_mode = env_cpu;
    inputs->env_culling = env_cull;
    inputs->mod_requested = requested;
    inputs->mod_cpu_mode = mod_cpu;
    inputs->mod_culling = mod_cull;
    inputs->mod_only = st.mod_only ? 1 : 0;
    inputs->netplay_session = st.netplay_session ? 1 : 0;
  }
  return r;
}

// ---- Suppression ----

int pgxp_suppress_begin(void) {
  // Calls nest; tracking stays inactive until each begin has had its end.
  ++g_suppress;
  refresh_active();
  return g_active;
}

void pgxp_suppress_end(void) {
  // An end without a begin is ignored, so the depth cannot drop below zero.
  if (g_suppress == 0) return;
  // The depth must reach zero before the postponed bump runs, since bump_generation defers itself
  // while suppressed.
  if (--g_suppress == 0 && g_deferred_invalidate) {
    g_deferred_invalidate = 0;
    bump_generation();
  }
  refresh_active();
}

// ---- Checkpoints ----

void pgxp_checkpoint_begin(void) {
  // Only the outermost begin takes a snapshot. Register shadows are small and copied whole; memory
  // entries are saved one by one in checkpoint_log.
  if (g_checkpoint_depth++ > 0) return;
  if (s_ck_bits == nullptr) s_ck_bits = static_cast<uint8_t*>(std::calloc(kBits / 8, 1));
  // Without the bitmap nothing can be logged, so the checkpoint starts out lossy.
  s_ck_lossy = s_ck_bits == nullptr ? 1 : 0;
  s_ck_main = g_main;
  s_ck_n = 0;
  std::memcpy(s_ck_cpu, g_cpu, sizeof g_cpu);
  std::memcpy(s_ck_gte_data, g_gte_data, sizeof g_gte_data);
  std::memcpy(s_ck_gte_ctrl, g_gte_ctrl, sizeof g_gte_ctrl);
  std::memcpy(s_ck_cpu_s, g_cpu_s, sizeof g_cpu_s);
  std::memcpy(s_ck_gte_data_s, g_gte_data_s, sizeof g_gte_data_s);
  std::memcpy(s_ck_gte_ctrl_s, g_gte_ctrl_s, sizeof g_gte_ctrl_s);
  s_ck_gen = g_gen;
  s_ck_suppress = g_suppress;
  s_ck_deferred = g_deferred_invalidate;
}

// Returns 0 when no checkpoint is open. An inner rollback only lowers the depth and returns 1; the
// state goes back when the outermost level closes.
int pgxp_checkpoint_rollback(void) {
  if (g_checkpoint_depth == 0) return 0;
  if (--g_checkpoint_depth > 0) return 1;
  while (s_ck_n > 0) {
    const LogRecord& r = s_ck_log[--s_ck_n];
    *r.entry = r.old;
    s_ck_bits[r.bit >> 3] &= static_cast<uint8_t>(~(1u << (r.bit & 7)));
  }
  std::memcpy(g_cpu, s_ck_cpu, sizeof g_cpu);
  std::memcpy(g_gte_data, s_ck_gte_data, sizeof g_gte_data);
  std::memcpy(g_gte_ctrl, s_ck_gte_ctrl, sizeof g_gte_ctrl);
  std::memcpy(g_cpu_s, s_ck_cpu_s, sizeof g_cpu_s);
  std::memcpy(g_gte_data_s, s_ck_gte_data_s, sizeof g_gte_data_s);
  std::memcpy(g_gte_ctrl_s, s_ck_gte_ctrl_s, sizeof g_gte_ctrl_s);
  // Restored entries carry their old stamps, so the old generation must return with them or they
  // would look stale after a bump inside the checkpoint.
  g_gen = s_ck_gen;
  g_suppress = s_ck_suppress;
  g_deferred_invalidate = s_ck_deferred;
  refresh_active();
  // Entries that missed the log cannot be told from restored ones, so the bump retires them all.
  // It follows the restoring of g_suppress, so it is deferred if the checkpoint began suppressed.
  if (s_ck_lossy || g_main != s_ck_main) {
    // Everything since the begin becomes stale instead of restored.
    s_ck_lossy = 0;
    bump_generation();
  }
  return 1;
}

// ---- Rings and debug readers ----

void pgxp_note_triangle_detail(const PGXPTriangleRecord* record) {
  PGXPTriangleRecord& r = s_tri_ring[s_tri_seq & (PGXP_TRI_RING - 1)];
  // A null record still uses up a slot, as a blank one. The fields assigned below override
  // whatever the caller put there.
  r = record != nullptr ? *record : PGXPTriangleRecord{};
  r.seq = s_tri_seq++;
  r.frame = trace_frame();
  r.pass = g_checkpoint_depth > 0 ? 1 : 0;
  if (r.precise_vertices > 3) r.precise_vertices = 3;
}

// Returns the total ever written, not the number held. The newest record is at (total - 1) &
// (capacity - 1), and once total passes capacity only the last capacity records remain.
uint64_t pgxp_tri_ring(const PGXPTriangleRecord** ring, uint32_t* capacity) {
  if (ring) *ring = s_tri_ring;
  if (capacity) *capacity = PGXP_TRI_RING;
  return s_tri_seq;
}

// Before the ring is allocated this reports null with zero capacity and zero count.
uint64_t pgxp_store_ring(const PGXPStoreRecord** ring, uint32_t* capacity) {
  if (ring) *ring = s_store_ring;
  if (capacity) *capacity = s_store_ring != nullptr ? PGXP_STORE_RING : 0;
  return s_store_ring != nullptr ? s_store_seq : 0;
}

void pgxp_set_trace_sources(const uint32_t* pc, const uint64_t* frame) {
  s_trace_pc = pc;
  s_trace_frame = frame;
}

// Kind selects a guest address, a CPU register (32 is HI, 33 is LO) or a GTE data register. Stale
// entries are returned too, so check live before using the values.
int pgxp_debug_shadow(int kind, uint32_t key, int* live, uint32_t* word, uint16_t* flags, int32_t* x, int32_t* y,
                      int16_t* z) {
  const PGXPValue* e = nullptr;
  if (kind == 0) e = ptr_r(key);
  else if (kind == 1 && key < 34) e = &g_cpu[key];
  else if (kind == 2 && key < 32) e = &g_gte_data[key];
  if (e == nullptr) return 0;
  if (live) *live = current(*e) ? 1 : 0;
  if (word) *word = e->word;
  if (flags) *flags = e->flags;
  if (x) *x = e->x;
  if (y) *y = e->y;
  if (z) *z = e->z;
  return 1;
}

// ---- Test hooks ----

void pgxp_test_seed_gte_sxy(uint32_t index, uint32_t word, int32_t x, int32_t y, int16_t z, int live) {
  // Writes just the one entry without mirroring: seeding index 2 leaves SXYP (index 3) as it was.
  if (index > 3) return;
  PGXPValue& e = g_gte_data[12 + index];
  e = PGXPValue{};
  e.x = x;
  e.y = y;
  e.z = z;
  e.flags = PGXP_VALID_X | PGXP_VALID_Y | (z != 0 ? PGXP_VALID_Z : 0);
  e.word = word;
  e.generation = live ? g_gen : 0;
}

int pgxp_test_get_gte_sxy(uint32_t index, uint32_t* word, int32_t* x, int32_t* y, int16_t* z, int* live) {
  if (index > 3) return 0;
  const PGXPValue& e = g_gte_data[12 + index];
  if (word) *word = e.word;
  if (x) *x = e.x;
  if (y) *y = e.y;
  if (z) *z = e.z;
  if (live) *live = current(e) ? 1 : 0;
  return 1;
}

uint32_t pgxp_test_generation(void) { return g_gen; }
// Zero is replaced by 1 because entries marked stale with generation 0 would otherwise all become
// current.
void pgxp_test_set_generation(uint32_t generation) { g_gen = generation != 0 ? generation : 1; }
int pgxp_test_suppress_depth(void) { return g_suppress; }
int pgxp_test_active(void) { return g_active; }

// ---- Word capture and restore ----

int pgxp_capture_word_shadow(uint32_t addr, uint32_t word, PGXPWordCapture* out) {
  // Returns 1 for any capturable address, even without a matching entry. The capture then has
  // present = 0, and restoring it blanks the entry.
  if (out == nullptr || !capture_address(addr)) return 0;
  *out = PGXPWordCapture{};
  out->phys = addr & 0x1FFFFFFFu;
  out->word = word;
  out->generation = g_gen;
  const PGXPValue* e = g_enabled ? ptr_r(addr) : nullptr;
  if (e != nullptr && current(*e) && e->word == word) {
    out->present = 1;
    out->flags = e->flags;
    out->x = e->x;
    out->y = e->y;
    out->z = e->z;
    out->projection = e->projection;
  }
  return 1;
}

// The address must name the captured word, though another segment will do: a capture at 0x80010000
// restores at 0xA0010000, but 0x80020000 needs the relocated form below.
int pgxp_restore_word_shadow(uint32_t addr, uint32_t word, const PGXPWordCapture* capture) {
  return restore_word(addr, word, capture, false);
}

int pgxp_restore_relocated_word_shadow(uint32_t addr, uint32_t word, const PGXPWordCapture* capture) {
  return restore_word(addr, word, capture, true);
}

}  // extern "C"
