/*
 * Keeps the rotation and translation behind a guest frame's perspective commands, pairs them with
 * the frame before, and swaps in blended ones when a render pass runs the same commands again. A
 * frame goes through capture_begin and capture_end, then replay_begin and replay_end inside a
 * pass; in between, psx_projection_command works as the hook for the one history in s_active. The
 * map and the used flags serve the previous frame while pairing and the current frame while
 * replaying, so replay depends on capture_end. The last two functions set the pass rate and run
 * the planned passes.
 */
#include "renderpass/projection_tracking.h"

#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/gte.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "host/host_api.h"
#include "mods/mod_interface.h"
#include "renderpass/motion_tracking.h"
#include "support/fnv.h"

namespace {

// In radians, about 69 degrees; the pairing test and the replay blend share it, so both judge a
// pair alike.
constexpr double kAngleLimit = 1.2;

// previous is to be used only with paired set, since a rejected record has it filled in too. key
// is a hash, so the raw inputs stay beside it to settle collisions.
struct ProjectionRecord {
  uint64_t key;
  uint32_t vxy[3];
  uint16_t vz[3];
  uint32_t ra;
  uint32_t op;
  PSXMotionMatrix current;
  PSXMotionMatrix previous;
  uint8_t paired;
};

}  // namespace

struct PSXProjectionHistory {
  PSXProjectionHistory* next = nullptr;
  uint32_t capacity = 0;
  std::vector<ProjectionRecord> current, previous;
  // Key to the first record with that key; next_same chains the others in
  // ascending order.
  std::unordered_map<uint64_t, uint32_t> map;
  std::vector<uint32_t> next_same;
  // Marks records already matched, so that identical draws take one partner each instead of
  // sharing the first.
  std::vector<uint8_t> used;
  PSXProjectionStats counters{};
  uint8_t capturing = 0, replaying = 0, has_previous = 0;
  double t = 1.0;
};

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

PSXProjectionHistory* s_histories = nullptr;
PSXProjectionHistory* s_active = nullptr;
int s_crossfade = -1;  // the interpolation blend the frame function set last

void start_hook(PSXProjectionHistory* h) {
  s_active = h;
  g_psx_projection_command = psx_projection_command;
}

void stop_hook() {
  s_active = nullptr;
  g_psx_projection_command = nullptr;
}

bool pass_running() { return g_psx_render_pass_active != 0; }

// Walks backwards so that the lowest index ends up at the head. With records 2 and 5 under one
// key, 5 enters the map first, then 2 replaces it and next_same[2] becomes 5.
void build_map(PSXProjectionHistory* h, const std::vector<ProjectionRecord>& records) {
  h->map.clear();
  h->next_same.assign(records.size(), kNone);
  for (uint32_t i = uint32_t(records.size()); i-- > 0;) {
    auto [it, inserted] = h->map.try_emplace(records[i].key, i);
    if (!inserted) {
      h->next_same[i] = it->second;
      it->second = i;
    }
  }
}

uint32_t first_with_key(const PSXProjectionHistory* h, uint64_t key) {
  const auto it = h->map.find(key);
  return it == h->map.end() ? kNone : it->second;
}

bool same_matrix(const PSXMotionMatrix& a, const PSXMotionMatrix& b) {
  for (int k = 0; k < 9; ++k) {
    if (a.rotation[k] != b.rotation[k]) return false;
  }
  for (int k = 0; k < 3; ++k) {
    if (a.translation[k] != b.translation[k]) return false;
  }
  return true;
}

// The whole arrays can be compared even for one-vertex commands, because record_of leaves the
// unused slots zero.
bool same_inputs(const ProjectionRecord& a, const ProjectionRecord& b) {
  return a.ra == b.ra && a.op == b.op && std::memcmp(a.vxy, b.vxy, sizeof a.vxy) == 0 &&
         std::memcmp(a.vz, b.vz, sizeof a.vz) == 0;
}

uint64_t step(uint64_t h, uint64_t v) {
  h ^= v;
  return h * PSX_FNV1A64_PRIME;
}

ProjectionRecord record_of(const CPUState* cpu, uint32_t command) {
  ProjectionRecord r{};
  const bool rtpt = (command & 0x3F) == 0x30;
  const int vertices = rtpt ? 3 : 1;
  for (int v = 0; v < vertices; ++v) {
    r.vxy[v] = cpu->cop2_data[2 * v];
    r.vz[v] = uint16_t(cpu->cop2_data[2 * v + 1]);
  }
  // Dropping the segment bits makes mirrored addresses one caller: 0x80012340 and 0xA0012340 both
  // give 0x00012340.
  r.ra = cpu->gpr[31] & 0x1FFFFFFFu;
  r.op = command;
  const uint32_t* c = cpu->cop2_ctrl;
  for (int k = 0; k < 4; ++k) {
    r.current.rotation[2 * k] = int16_t(c[k] & 0xFFFF);
    r.current.rotation[2 * k + 1] = int16_t(c[k] >> 16);
  }
  r.current.rotation[8] = int16_t(c[4] & 0xFFFF);
  for (int k = 0; k < 3; ++k) r.current.translation[k] = int32_t(c[5 + k]);
  uint64_t h = PSX_FNV1A64_INIT;
  h = step(h, r.ra);
  h = step(h, r.op);
  for (int v = 0; v < vertices; ++v) {
    h = step(h, r.vxy[v]);
    h = step(h, r.vz[v]);
  }
  r.key = h;
  return r;
}

void write_matrix_to_engine(CPUState* cpu, const PSXMotionMatrix& m) {
  for (int k = 0; k < 4; ++k) {
    // The uint16_t casts stop sign extension: a low element of -1 must become 0x0000FFFF, or it
    // would overwrite the high element's bits.
    gte_write_ctrl(cpu, uint8_t(k),
                   uint32_t(uint16_t(m.rotation[2 * k])) | uint32_t(uint16_t(m.rotation[2 * k + 1])) << 16);
  }
  gte_write_ctrl(cpu, 4, uint32_t(uint16_t(m.rotation[8])));
  for (int k = 0; k < 3; ++k) gte_write_ctrl(cpu, uint8_t(5 + k), uint32_t(m.translation[k]));
}

// Only ranks candidates. Rotation differences count a sixteenth, so a change of 4096 (1.0) weighs
// as much as 256 units of translation; working in double keeps far-apart translations from
// overflowing.
double distance_sq(const PSXMotionMatrix& a, const PSXMotionMatrix& b) {
  double d = 0;
  for (int k = 0; k < 9; ++k) {
    const double e = (double(a.rotation[k]) - double(b.rotation[k])) / 16.0;
    d += e * e;
  }
  for (int k = 0; k < 3; ++k) {
    const double e = double(a.translation[k]) - double(b.translation[k]);
    d += e * e;
  }
  return d;
}

void clear_history(PSXProjectionHistory* h) {
  if (s_active == h) stop_hook();
  h->current.clear();
  h->previous.clear();
  h->map.clear();
  h->next_same.clear();
  h->used.clear();
  h->counters = PSXProjectionStats{};
  h->capturing = h->replaying = h->has_previous = 0;
}

}  // namespace

extern "C" {

// Reserving everything here lets the hook append up to capacity records without reallocating. The
// history joins s_histories only after the last allocation succeeded, so a failure has nothing to
// unlink.
PSXProjectionHistory* psx_projection_create(uint32_t capacity) {
  if (capacity == 0 || capacity > kProjectionCapacityMax) return nullptr;
  PSXProjectionHistory* h = nullptr;
  try {
    h = new PSXProjectionHistory;
    h->capacity = capacity;
    h->current.reserve(capacity);
    h->previous.reserve(capacity);
    h->next_same.reserve(capacity);
    h->used.reserve(capacity);
    h->map.reserve(capacity);
  } catch (const std::bad_alloc&) {
    delete h;
    return nullptr;
  }
  h->next = s_histories;
  s_histories = h;
  return h;
}

void psx_projection_destroy(PSXProjectionHistory* history) {
  if (history == nullptr) return;
  // Releases the hook first; otherwise s_active could point at freed memory.
  psx_projection_invalidate(history);
  for (PSXProjectionHistory** p = &s_histories; *p != nullptr; p = &(*p)->next) {
    if (*p == history) {
      *p = history->next;
      break;
    }
  }
  delete history;
}

void psx_projection_invalidate(PSXProjectionHistory* history) {
  if (history != nullptr) clear_history(history);
}

void psx_projection_reset_session(void) {
  for (PSXProjectionHistory* h = s_histories; h != nullptr; h = h->next) clear_history(h);
  stop_hook();
}

void psx_projection_capture_begin(PSXProjectionHistory* h) {
  if (h == nullptr || pass_running()) return;
  h->previous.swap(h->current);
  h->current.clear();
  h->counters.records = h->counters.paired = h->counters.moving = 0;
  h->counters.unmatched = h->counters.rejected = h->counters.overflow = 0;
  h->capturing = 1;
  start_hook(h);
}

void psx_projection_capture_end(PSXProjectionHistory* h, uint32_t gap, double limit) {
  if (h == nullptr) return;
  h->capturing = 0;
  if (s_active == h) stop_hook();
  PSXProjectionStats& c = h->counters;
  c.records = uint32_t(h->current.size());
  h->map.clear();
  const bool overflowed = c.overflow != 0;
  // A gap out of range, no usable earlier frame or a truncated capture leaves all records
  // unpaired; record_of already zeroed their flag.
  if (gap < 1 || gap > 8 || !h->has_previous || overflowed) {
    c.unmatched += c.records;
  } else {
    build_map(h, h->previous);
    h->used.assign(h->previous.size(), 0);
    // The allowance applies per axis: limit 200 over a gap of 2 permits 400. Unlike in
    // PSXMotionLimits, a limit of 0 accepts only unchanged translations.
    const double jump = limit * double(gap);
    for (ProjectionRecord& r : h->current) {
      uint32_t best = kNone;
      double best_d = 0;
      // Takes the nearest unclaimed record with equal inputs; the strict comparison gives ties to
      // the earliest drawn.
      for (uint32_t i = first_with_key(h, r.key); i != kNone; i = h->next_same[i]) {
        const ProjectionRecord& p = h->previous[i];
        if (h->used[i] || !same_inputs(p, r)) continue;
        const double d = distance_sq(p.current, r.current);
        if (best == kNone || d < best_d) {
          best = i;
          best_d = d;
        }
      }
      if (best == kNone) {
        ++c.unmatched;
        continue;
      }
      // Claimed even if the pair is then rejected, so a later duplicate cannot take it.
      h->used[best] = 1;
      r.previous = h->previous[best].current;
      bool jumped = false;
      for (int k = 0; k < 3; ++k) {
        if (std::abs(double(r.current.translation[k]) - double(r.previous.translation[k])) > jump) jumped = true;
      }
      PSXMotionMatrix probe{};
      // The halfway blend is run only for its answer on the rotation limit; probe is thrown away.
      if (!jumped && psx_motion_blend_matrix(&r.previous, &r.current, &probe, 0.5, kAngleLimit)) {
        r.paired = 1;
        ++c.paired;
        if (!same_matrix(r.previous, r.current)) ++c.moving;
      } else {
        r.paired = 0;
        ++c.rejected;
      }
    }
  }
  // An empty or overflowed frame cannot serve as the next capture's previous one.
  h->has_previous = !overflowed && c.records > 0 ? 1 : 0;
  build_map(h, h->current);
}

void psx_projection_replay_begin(PSXProjectionHistory* h, uint32_t phase) {
  if (h == nullptr || !pass_running()) return;
  h->replaying = 1;
  h->capturing = 0;
  h->used.assign(h->current.size(), 0);
  // phase is a 16-bit fraction: 32768 gives 0.5, and 65536 or more is held at 1.0, the current
  // frame.
  h->t = double(phase < 65536 ? phase : 65536) / 65536.0;
  h->counters.replayed = 0;
  start_hook(h);
}

void psx_projection_replay_end(PSXProjectionHistory* h) {
  if (h == nullptr) return;
  h->replaying = 0;
  if (s_active == h) stop_hook();
}

void psx_projection_stats(const PSXProjectionHistory* h, PSXProjectionStats* out) {
  if (out == nullptr) return;
  *out = h != nullptr ? h->counters : PSXProjectionStats{};
}

int psx_projection_command(CPUState* cpu, uint32_t command) {
  PSXProjectionHistory* h = s_active;
  const uint32_t f = command & 0x3F;
  if (h == nullptr || cpu == nullptr || (f != 0x01 && f != 0x30)) return 0;
  const bool in_pass = pass_running();
  // A callback cut short by an abort does not reach replay_end; the first command outside the pass
  // ends the replay for it.
  if (h->replaying && !in_pass) {
    h->replaying = 0;
    stop_hook();
    return 0;
  }
  const ProjectionRecord r = record_of(cpu, command);
  if (!in_pass && h->capturing) {
    if (h->current.size() >= h->capacity) {
      ++h->counters.overflow;
    } else {
      h->current.push_back(r);
    }
    return 0;
  }
  if (!h->replaying || !in_pass) return 0;
  for (uint32_t i = first_with_key(h, r.key); i != kNone; i = h->next_same[i]) {
    ProjectionRecord& rec = h->current[i];
    // The live matrix must equal the captured one too, which ties this command to the same draw
    // before its matrix is replaced.
    if (h->used[i] || !same_inputs(rec, r) || !same_matrix(rec.current, r.current)) continue;
    h->used[i] = 1;
    if (!rec.paired || same_matrix(rec.previous, rec.current)) return 0;
    PSXMotionMatrix blended{};
    psx_motion_blend_matrix(&rec.previous, &rec.current, &blended, h->t, kAngleLimit);
    write_matrix_to_engine(cpu, blended);
    ++h->counters.replayed;
    return 1;
  }
  return 0;
}

int psx_mod_activate_render_pass_rate(const char* package_id, const char* feature_id, const char* option_key,
                                      int flip) {
  uint32_t rate = 0;
  if (package_id != nullptr && feature_id != nullptr && option_key != nullptr) {
    char value[16] = {};
    if (psx_mod_option_value(package_id, feature_id, option_key, value, sizeof value) > 0) {
      value[sizeof value - 1] = '\0';
      bool number = value[0] != '\0';
      uint64_t v = 0;
      for (const char* p = value; *p != '\0' && number; ++p) {
        if (*p < '0' || *p > '9') {
          number = false;
        } else {
          v = v * 10 + uint64_t(*p - '0');
          // Checked after each digit, so v never outgrows 64 bits; 4294967296 or any non-digit
          // leaves rate at 0.
          if (v > 0xFFFFFFFFull) number = false;
        }
      }
      if (number) rate = uint32_t(v);
    }
  }
  // With -1 the next psx_mod_render_pass_frame sets the blend again, since the value is changed
  // here without its knowledge.
  s_crossfade = -1;
  if (!psx_mod_set_frame_interpolation_source(1)) return 0;
  if (!psx_mod_set_render_pass_flip(flip)) return 0;
  if (!psx_mod_set_frame_interpolation_blend(2)) return 0;
  return psx_mod_set_frame_interpolation(rate);
}

int psx_mod_render_pass_frame(CPUState* cpu, const PSXModRenderFrame* request, PSXModRenderPassFn fn, void* user) {
  // Settled before the arguments are checked, so a refused request still updates the blend; the
  // setter is called only on a change.
  const uint32_t status = psx_mod_render_pass_status();
  const int blend = status == 2 || status == 3 ? 1 : 2;
  if (blend != s_crossfade) {
    psx_mod_set_frame_interpolation_blend(uint32_t(blend));
    s_crossfade = blend;
  }
  if (cpu == nullptr || request == nullptr || fn == nullptr || request->struct_size < sizeof(PSXModRenderFrame) ||
      request->period == 0 || request->w == 0 || request->h == 0) {
    return 0;
  }
  uint32_t phases[16];
  const uint32_t n = psx_mod_render_pass_plan(request->period, request->lead, phases, 16);
  int kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const PSXModRenderRect rect{sizeof(PSXModRenderRect), phases[i], request->x, request->y, request->w, request->h};
    kept += psx_mod_render_pass(cpu, &rect, fn, user);
  }
  return kept;
}

}  // extern "C"
