// Rewind: settings, captures and loads in the poll, the strip's navigation
// and animation (see psx_rewind.h).
#include "state/psx_rewind.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "core/scheduler.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "state/boot_state.h"
#include "state/netplay.h"
#include "state/rbe_snap_ring.h"
#include "state/savestate.h"
#include "state/state_frontend.h"

namespace {

// Keeps a bounded history of machine snapshots and lets the player return to one of them. Counting
// a frame only marks a capture as due, and accepting a moment only marks a load; the poll does the
// work, where the guest's context is at hand. Ring, tick list and thumbnails describe the same
// moments, the lists oldest first, and have to change together. Nothing is captured or loaded
// until psx_rewind_configure has succeeded.
int s_enabled = -1;
// Here -1 means that no preference was given, and settle() uses its defaults; in s_enabled it
// means that settle() has not run yet.
int s_enabled_pref = -1, s_depth_pref = -1, s_interval_pref = -1;
uint32_t s_depth = 50;
uint32_t s_interval = 15;
uint32_t s_fmv_interval = 4;
int s_title_blocked = 0;
bool s_env_forces = false;  // PSX_REWIND is set: the preference cannot change it

uint32_t s_bios = 0, s_entry = 0;
RbeSnapRing* s_ring = nullptr;
// The first s_count entries hold frame numbers in ascending order, and s_thumbs runs parallel to
// them. Both arrays have s_depth entries.
uint32_t* s_ticks = nullptr;
RewindThumb* s_thumbs = nullptr;
uint32_t s_count = 0;
uint32_t s_sel = 0;
int s_configured = 0;
uint32_t s_frame = 0;
// Signed and 64 bits wide so that -1, for no capture yet, cannot collide with a 32-bit frame
// number.
int64_t s_last_capture_frame = -1;
int s_capture_due = 0;
int s_open = 0;
int s_load_pending = 0;
// Holds a frame number, not an index; do_load looks the index up again.
uint32_t s_load_tick = 0;
float s_slide = 0.0f;
int s_anim_dir = 0;
double s_anim_t0 = 0;
int s_left_was = 0, s_right_was = 0, s_acc_was = 0, s_can_was = 0;
int s_rep_dir = 0;
double s_rep_next = 0;
uint8_t s_panel_dirty = 0;  // 1 while the strip image is current
uint64_t s_held_bytes = 0;  // bytes of every blob in the ring

// Picks the choice nearest to v: an interval of 6 is equally far from 4 and 8 and becomes 4, and a
// depth of 130 becomes 150.
uint32_t snap_to(const uint32_t* choices, int n, long v) {
  uint32_t best = choices[0];
  long best_d = std::labs(v - long(choices[0]));
  for (int i = 1; i < n; ++i) {
    const long d = std::labs(v - long(choices[i]));
    if (d < best_d) {  // a tie keeps the smaller choice
      best = choices[i];
      best_d = d;
    }
  }
  return best;
}

constexpr uint32_t kDepths[] = {50, 100, 150, 200};
constexpr uint32_t kIntervals[] = {1, 4, 8, 12, 15};
uint32_t snap_depth(long v) { return snap_to(kDepths, 4, v); }
uint32_t snap_interval(long v) { return snap_to(kIntervals, 5, v); }

// A decimal environment value; false when unset, empty or not a number.
bool env_long(const char* name, long* out) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] == '\0') return false;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  // Fails only when no digits were read at all; trailing text is ignored, so "8x" gives 8.
  if (end == v) return false;
  *out = n;
  return true;
}

// Fixes the live settings on first use, each from the environment if set, else from the
// preference, else from a default. Later calls return at once, so the setters must update the live
// values themselves.
void settle() {
  if (s_enabled >= 0) return;
  const char* on = std::getenv("PSX_REWIND");
  if (on != nullptr && on[0] != '\0') {
    s_enabled = on[0] != '0' ? 1 : 0;
    s_env_forces = true;
  } else {
    s_enabled = s_enabled_pref > 0 ? 1 : 0;
  }
  long interval = s_interval_pref >= 0 ? s_interval_pref : 15;
  long v = 0;
  // Below 2 is 1; above 60, and negative, is 60.
  if (env_long("PSX_REWIND_INTERVAL", &v)) interval = (v < 0 || v > 60) ? 60 : (v < 2 ? 1 : v);
  // The clamped number still goes to the nearest supported interval: 60 becomes 15, and 10 lies
  // between 8 and 12 and becomes 8.
  s_interval = snap_interval(interval);
  s_fmv_interval = 4;
  // Only clamped to 1 to 16, not snapped to the list, so a value such as 5 is kept.
  if (env_long("PSX_REWIND_FMV_INTERVAL", &v)) s_fmv_interval = v < 0 || v > 16 ? 16 : (v < 2 ? 1 : uint32_t(v));
  long depth = s_depth_pref >= 0 ? s_depth_pref : 50;
  // The limits matter little after snapping: anything up to 75 becomes 50, and 200 is the greatest
  // depth.
  if (env_long("PSX_REWIND_DEPTH", &v)) depth = v < 0 || v > 200 ? 200 : (v < 5 ? 4 : v);
  s_depth = snap_depth(depth);
}

bool wanted() {
  settle();
  return s_enabled == 1;
}

bool usable() { return wanted() && s_configured && s_ring != nullptr; }

// Clears the pointers and counts so that it can run again at any time. It leaves s_configured to
// its callers, which matters because psx_rewind_note_frame tests that flag and not the ring.
void free_all() {
  rbe_snap_ring_destroy(s_ring);
  s_ring = nullptr;
  std::free(s_ticks);
  s_ticks = nullptr;
  std::free(s_thumbs);
  s_thumbs = nullptr;
  s_count = 0;
  s_sel = 0;
  s_held_bytes = 0;
}

void start_anim(int dir) {
  s_anim_dir = dir;
  // Zero means not started: psx_rewind_present_tick stamps the start with its own clock, so this
  // code needs no time source.
  s_anim_t0 = 0;
}

void close_strip() {
  // Guarded so that closing a closed strip does not start a second closing animation.
  if (s_open) {
    s_open = 0;
    start_anim(-1);
  }
}

void capture_thumb(RewindThumb* t) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  const int w = info.width > 0 ? info.width : 320;
  const int h = info.height > 0 ? info.height : 240;
  for (uint32_t y = 0; y < 96; ++y) {
    for (uint32_t x = 0; x < 128; ++x) {
      // Takes the nearest source pixel: with a 320-wide picture, thumbnail column 64 reads column
      // 160. A disabled display gives fully transparent pixels, while a live one gets its alpha
      // forced to opaque.
      t->px[y * 128 + x] =
          info.disabled ? 0u : (gpu_display_pixel_argb(&info, int(x * w / 128), int(y * h / 96)) | 0xFF000000u);
    }
  }
}

// The ring keeps the newest moment as a whole raw container and every older
// one as its difference from the next newer one (the bytes exclusive-or'ed,
// the older one's length, deflated at level 1): moments a few frames apart
// differ in little, so the depth costs a small part of whole containers. A
// moment is rebuilt bit for bit by walking back from the newest. Evicting
// the oldest needs nothing else; a load makes the chosen moment the newest
// whole container again.
constexpr uint32_t kDeltaMagic = 0x58445752u;  // "RWDX"
constexpr size_t kDeltaHeader = 16;             // magic, older length (u64), reserved

// Copying through memcpy avoids misaligned access. Host byte order is enough, as differences are
// written and read by the same running program.
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// older XOR newer (newer zero-extended) into out (older_len bytes).
void xor_into(uint8_t* out, const uint8_t* older, size_t older_len, const uint8_t* newer, size_t newer_len) {
  const size_t common = older_len < newer_len ? older_len : newer_len;
  for (size_t i = 0; i < common; ++i) out[i] = older[i] ^ newer[i];
  // Exclusive-or with the missing, zero-extended bytes changes nothing, so the rest is copied as
  // it is.
  if (older_len > common) std::memcpy(out + common, older + common, older_len - common);
}

// The difference of older from newer; null when an allocation fails.
uint8_t* make_delta(const uint8_t* older, size_t older_len, const uint8_t* newer, size_t newer_len, size_t* out_len) {
  uint8_t* x = static_cast<uint8_t*>(std::malloc(older_len == 0 ? 1 : older_len));
  if (x == nullptr) return nullptr;
  xor_into(x, older, older_len, newer, newer_len);
  // The worst-case size for this input, so deflate cannot run out of room even when the data does
  // not shrink.
  uLongf packed = compressBound(uLong(older_len));
  uint8_t* d = static_cast<uint8_t*>(std::malloc(kDeltaHeader + packed));
  if (d == nullptr || compress2(d + kDeltaHeader, &packed, x, uLong(older_len), 1) != Z_OK) {
    std::free(x);
    std::free(d);
    return nullptr;
  }
  std::free(x);
  put32(d, kDeltaMagic);
  const uint64_t len64 = older_len;
  std::memcpy(d + 4, &len64, 8);
  put32(d + 12, 0);
  *out_len = kDeltaHeader + packed;
  uint8_t* fit = static_cast<uint8_t*>(std::realloc(d, *out_len));
  // If shrinking fails the original block is still valid and is returned with the same length.
  return fit != nullptr ? fit : d;
}

// The older container from its difference and the newer one; null when the
// difference is damaged or an allocation fails.
uint8_t* apply_delta(const uint8_t* delta, size_t delta_len, const uint8_t* newer, size_t newer_len, size_t* out_len) {
  if (delta_len < kDeltaHeader || get32(delta) != kDeltaMagic) return nullptr;
  uint64_t older_len = 0;
  std::memcpy(&older_len, delta + 4, 8);
  // The length is bounded before the allocation, so a damaged header cannot ask for an enormous
  // buffer.
  if (older_len == 0 || older_len > BOOT_STATE_MAX_BYTES) return nullptr;
  uint8_t* out = static_cast<uint8_t*>(std::malloc(size_t(older_len)));
  if (out == nullptr) return nullptr;
  uLongf got = uLongf(older_len);
  // A stream that inflates cleanly but to fewer bytes than the header promised is refused as well.
  if (uncompress(out, &got, delta + kDeltaHeader, uLong(delta_len - kDeltaHeader)) != Z_OK || got != older_len) {
    std::free(out);
    return nullptr;
  }
  const size_t common = size_t(older_len) < newer_len ? size_t(older_len) : newer_len;
  // The same exclusive-or undoes itself: 0x5A against 0x33 was stored as 0x69, and 0x69 against
  // 0x33 gives 0x5A again.
  for (size_t i = 0; i < common; ++i) out[i] ^= newer[i];
  *out_len = size_t(older_len);
  return out;
}

void recount_held() {
  // Summed afresh because a capture changes two sizes at once, shrinking the former newest entry
  // and adding a new one, and may evict a third.
  s_held_bytes = 0;
  for (uint32_t i = 0; i < s_count; ++i) {
    uint64_t len = 0;
    if (rbe_snap_ring_peek(s_ring, s_ticks[i], &len) != nullptr) s_held_bytes += len;
  }
}

// The whole raw container of the moment at list index `at` (a new heap
// buffer), rebuilt from the newest; null when it cannot be.
uint8_t* rebuild(uint32_t at, size_t* out_len) {
  if (s_count == 0 || at >= s_count) return nullptr;
  uint64_t len = 0;
  const uint8_t* newest = rbe_snap_ring_peek(s_ring, s_ticks[s_count - 1], &len);
  if (newest == nullptr) return nullptr;
  uint8_t* cur = static_cast<uint8_t*>(std::malloc(size_t(len)));
  if (cur == nullptr) return nullptr;
  // Works on a copy: the ring keeps its block, while this one is freed or handed to the caller.
  std::memcpy(cur, newest, size_t(len));
  size_t cur_len = size_t(len);
  // Each step needs the container just rebuilt. With five moments and at = 2, the walk starts from
  // whole entry 4, applies the difference of 3, then that of 2. The cost grows with the distance
  // from the newest.
  for (uint32_t i = s_count - 1; i > at; --i) {
    uint64_t dlen = 0;
    const uint8_t* d = rbe_snap_ring_peek(s_ring, s_ticks[i - 1], &dlen);
    size_t older_len = 0;
    uint8_t* older = d != nullptr ? apply_delta(d, size_t(dlen), cur, cur_len, &older_len) : nullptr;
    // The newer container is finished with whether or not the step worked, so it is freed before
    // the test.
    std::free(cur);
    if (older == nullptr) return nullptr;
    cur = older;
    cur_len = older_len;
  }
  *out_len = cur_len;
  return cur;
}

void do_capture(CPUState* ctx, uint32_t hint) {
  if (psx_netplay_active() || s_title_blocked || ctx == nullptr) return;
  const uint32_t pc = savestate_pick_resume_pc(ctx, hint, nullptr);
  if (pc == 0 || !psx_irq_resume_context_snapshot_safe_at(pc)) return;  // stays due
  // The resume pc goes into a copy, so the running guest's context is not altered by a capture.
  CPUState copy = *ctx;
  copy.pc = pc;
  uint8_t* blob = nullptr;
  size_t len = 0;
  if (!boot_state_save_buffer_raw(&copy, s_bios, s_entry, &blob, &len)) return;
  // The raw buffer starts large: only what it holds is kept.
  if (uint8_t* fit = static_cast<uint8_t*>(std::realloc(blob, len)); fit != nullptr) blob = fit;
  // The newest whole container so far becomes its difference from this one.
  if (s_count > 0 && s_ticks[s_count - 1] != s_frame) {
    uint64_t prev_len = 0;
    const uint8_t* prev = rbe_snap_ring_peek(s_ring, s_ticks[s_count - 1], &prev_len);
    size_t dlen = 0;
    uint8_t* delta = prev != nullptr ? make_delta(prev, size_t(prev_len), blob, len, &dlen) : nullptr;
    // A successful store passes the heap block to the ring. After a failure both blocks still
    // belong to this function and are freed.
    if (delta == nullptr || !rbe_snap_ring_store(s_ring, s_ticks[s_count - 1], delta, dlen)) {
      std::free(delta);
      std::free(blob);
      return;
    }
  }
  if (!rbe_snap_ring_store(s_ring, s_frame, blob, len)) {
    std::free(blob);
    return;
  }
  uint32_t at = s_count;
  for (uint32_t i = 0; i < s_count; ++i) {
    // A moment already listed for this frame is overwritten in place, which keeps the ticks free
    // of duplicates.
    if (s_ticks[i] == s_frame) at = i;
  }
  if (at == s_count) {
    // With full lists the oldest entry is shifted out: at depth 50, 49 entries move down and the
    // new one takes index 49.
    if (s_count == s_depth) {
      std::memmove(s_ticks, s_ticks + 1, sizeof(uint32_t) * (s_count - 1));
      std::memmove(s_thumbs, s_thumbs + 1, sizeof(RewindThumb) * (s_count - 1));
      --s_count;
    }
    at = s_count++;
  }
  s_ticks[at] = s_frame;
  s_thumbs[at].frame = s_frame;
  capture_thumb(&s_thumbs[at]);
  recount_held();
  s_sel = at;
  s_panel_dirty = 0;
  s_last_capture_frame = s_frame;
  s_capture_due = 0;
}

// Runs inside the guest's interrupt check; a successful load resumes the
// guest and does not return, so nothing here owns a destructor.
void do_load(CPUState* ctx) {
  // Cleared before anything can fail, so a refused load is not tried again on each poll.
  s_load_pending = 0;
  close_strip();
  if (ctx == nullptr) return;
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "velkarion: rewind load needs HLE scheduler\n");
    return;
  }
  // If the tick is no longer listed, at stays equal to s_count, which rebuild() rejects.
  uint32_t at = s_count;
  for (uint32_t i = 0; i < s_count; ++i) {
    if (s_ticks[i] == s_load_tick) at = i;
  }
  size_t len = 0;
  uint8_t* blob = rebuild(at, &len);
  if (blob == nullptr) return;
  uint32_t bad_pc = 0;
  // Refused containers (and a pc that cannot be resumed) leave the machine
  // as it was: the guest simply goes on.
  if (boot_state_load_buffer_checked(blob, len, s_bios, s_entry, ctx, savestate_resume_pc_ok, &bad_pc) != 1) {
    std::free(blob);
    return;
  }
  // Must follow rebuild(), which starts from the newest entry, one of those dropped here. The list
  // below is cut to match.
  rbe_snap_ring_drop_after(s_ring, s_load_tick);
  // The loaded moment is the newest now: kept whole.
  if (!rbe_snap_ring_store(s_ring, s_load_tick, blob, len)) std::free(blob);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < s_count; ++i) {
    if (s_ticks[i] <= s_load_tick) {
      // Entries move only towards the front, and skipping kept == i avoids a memcpy of a thumbnail
      // onto itself.
      if (kept != i) {
        s_ticks[kept] = s_ticks[i];
        std::memcpy(&s_thumbs[kept], &s_thumbs[i], sizeof(RewindThumb));
      }
      ++kept;
    }
  }
  s_count = kept;
  recount_held();
  if (s_sel >= s_count) s_sel = s_count > 0 ? s_count - 1 : 0;
  s_panel_dirty = 0;
  // Time goes back to the loaded frame, so new captures continue from its tick and the list stays
  // ascending. The next one falls due a full interval later.
  s_frame = s_load_tick;
  s_last_capture_frame = s_load_tick;
  psx_cycles_resync_after_restore(ctx);
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  state_frontend_on_savestate_loaded();
  state_frontend_osd_push("Rewind loaded", 1200);
  // Has to stay last, since the steps above would not run once the guest resumes.
  psx_scheduler_resume_at(ctx->pc);
}

}  // namespace

// Hands out a rebuilt container as a heap buffer that the caller must free. For an unknown frame
// it returns null with a length of 0.
uint8_t* psx_rewind_snapshot(uint32_t frame, size_t* out_len) {
  if (out_len == nullptr) return nullptr;
  *out_len = 0;
  for (uint32_t i = 0; i < s_count; ++i) {
    if (s_ticks[i] == frame) return rebuild(i, out_len);
  }
  return nullptr;
}

uint64_t psx_rewind_bytes_held(void) {
  // Thumbnails and ticks, four bytes each, are counted for the full depth because they are
  // allocated up front, while the blobs count as they are held.
  return s_ring != nullptr ? s_held_bytes + uint64_t(s_depth) * sizeof(RewindThumb) + uint64_t(s_depth) * 4 : 0;
}

const RewindThumb* psx_rewind_thumb_list(uint32_t* count, uint32_t* selected) {
  if (count != nullptr) *count = s_count;
  if (selected != nullptr) *selected = s_sel;
  return s_thumbs;
}

// Code here only ever clears the flag, to ask for a new strip image; setting it to 1 after drawing
// falls to whoever holds this pointer.
uint8_t* psx_rewind_panel_current_flag(void) { return &s_panel_dirty; }

extern "C" {

void psx_rewind_set_enabled(int enabled) {
  s_enabled_pref = enabled != 0 ? 1 : 0;
  // When PSX_REWIND is set the preference is recorded but does not reach the live switch.
  if (s_enabled >= 0 && !s_env_forces) s_enabled = s_enabled_pref;
}

// The live depth sizes the ring and the lists: it changes until they are
// allocated, and a later psx_rewind_configure takes the new value.
void psx_rewind_set_depth(int snapshots) {
  // A negative count is stored as 0, since -1 would mean no preference; 0 then snaps to 50.
  s_depth_pref = snapshots < 0 ? 0 : snapshots;
  if (s_enabled >= 0 && !s_configured) s_depth = snap_depth(s_depth_pref);
}

void psx_rewind_set_interval(int frames) {
  s_interval_pref = frames < 0 ? 0 : frames;
  // Takes effect at once, as no allocation depends on the interval.
  if (s_enabled >= 0) s_interval = snap_interval(s_interval_pref);
}

int psx_rewind_configure(uint32_t bios_checksum, uint32_t entry) {
  // The old history goes first, even if rewind turns out to be off: its moments were saved under
  // the former checksum and entry.
  free_all();
  s_configured = 0;
  s_bios = bios_checksum;
  s_entry = entry;
  if (!wanted()) return 0;
  s_ring = rbe_snap_ring_create(s_depth);
  s_ticks = static_cast<uint32_t*>(std::calloc(s_depth, sizeof(uint32_t)));
  s_thumbs = static_cast<RewindThumb*>(std::calloc(s_depth, sizeof(RewindThumb)));
  if (s_ring == nullptr || s_ticks == nullptr || s_thumbs == nullptr) {
    free_all();
    std::printf("velkarion: rewind alloc failed \xE2\x80\x94 disabled\n");
    // Set to 0 and not -1, so settle() does not switch rewind on again by itself.
    s_enabled = 0;
    return 0;
  }
  s_frame = 0;
  s_last_capture_frame = -1;
  s_capture_due = 0;
  s_load_pending = 0;
  s_open = 0;
  s_slide = 0;
  s_anim_dir = 0;
  s_panel_dirty = 0;
  s_configured = 1;
  // The printed span assumes 60 frames a second: depth 50 at interval 15 covers 12.5 seconds.
  std::printf("velkarion: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) \xE2\x80\x94 F8 / View / L3\n", s_interval,
              s_fmv_interval, s_depth, double(s_depth) * s_interval / 60.0);
  return 1;
}

void psx_rewind_shutdown(void) {
  free_all();
  s_configured = 0;
  s_frame = 0;
  s_last_capture_frame = -1;
  s_capture_due = 0;
  s_open = 0;
  s_load_pending = 0;
  s_slide = 0;
  s_anim_dir = 0;
  s_rep_dir = 0;
  s_panel_dirty = 0;
}

int psx_rewind_enabled(void) { return usable() ? 1 : 0; }
int psx_rewind_is_open(void) { return s_open; }
uint32_t psx_rewind_snap_count(void) { return s_count; }
int psx_rewind_title_blocked(void) { return s_title_blocked; }
// Stays true after the strip is closed until it has slid out, or the closing animation would not
// be drawn.
int psx_rewind_needs_present(void) { return s_anim_dir != 0 || s_slide > 0.01f || s_open; }
uint32_t psx_rewind_depth(void) {
  settle();
  return s_depth;
}
uint32_t psx_rewind_interval(void) {
  settle();
  return s_interval;
}
uint32_t psx_rewind_fmv_interval(void) {
  settle();
  return s_fmv_interval;
}

int psx_rewind_set_title_blocked(int blocked) {
  s_title_blocked = blocked != 0;
  if (s_title_blocked) {
    // Drops a capture that was due but not yet taken. The moments already held are kept.
    s_capture_due = 0;
    close_strip();
  }
  return s_title_blocked;
}

void psx_rewind_note_frame(void) {
  // Frames pass uncounted while the strip is open, so intervals measure played frames only.
  if (!wanted() || !s_configured || s_open || psx_netplay_active() || s_title_blocked) return;
  ++s_frame;
  uint32_t interval = s_interval;
  if (gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active()) {
    // Video playback may shorten the interval but never lengthen it: 15 becomes 4, while 1 stays
    // 1.
    interval = s_fmv_interval < s_interval ? s_fmv_interval : s_interval;
  }
  if (s_last_capture_frame < 0 || int64_t(s_frame) - s_last_capture_frame >= int64_t(interval)) s_capture_due = 1;
}

void psx_rewind_poll(CPUState* ctx, uint32_t resume_pc) {
  if (!usable()) return;
  // A pending load comes first and uses up the poll, so no capture is squeezed in before it.
  if (s_load_pending) {
    do_load(ctx);
    return;
  }
  if (s_capture_due && !s_open) do_capture(ctx, resume_pc);
}

int psx_rewind_toggle(void) {
  if (!usable()) {
    state_frontend_osd_push("Rewind is off \xE2\x80\x94 enable it in Settings", 1800);
    return 0;
  }
  if (psx_netplay_active()) {
    state_frontend_osd_push("Rewind off during netplay", 1500);
    return 0;
  }
  // An open strip gets past this test, so it can still be closed in a blocked mode.
  if (s_title_blocked && !s_open) {
    state_frontend_osd_push("Rewind is off in this mode", 1500);
    return 0;
  }
  if (s_open) {
    close_strip();
    return 1;
  }
  s_open = 1;
  start_anim(1);
  // Treats all four buttons as already held: one that is down while the strip opens must be
  // released before it counts as a press.
  s_left_was = s_right_was = s_acc_was = s_can_was = 1;
  s_rep_dir = 0;
  s_sel = s_count > 0 ? s_count - 1 : 0;
  s_panel_dirty = 0;
  state_frontend_osd_push(s_count == 0 ? "Rewind (no snaps yet)" : "Rewind", 1200);
  return 1;
}

void psx_rewind_move(int delta) {
  if (s_count == 0) return;
  // Signed arithmetic lets a step left of 0 become -1 and be clamped, where an unsigned index
  // would wrap.
  long sel = long(s_sel) + delta;
  if (sel < 0) sel = 0;
  if (sel > long(s_count) - 1) sel = long(s_count) - 1;
  if (uint32_t(sel) != s_sel) {
    s_sel = uint32_t(sel);
    s_panel_dirty = 0;
  }
}

void psx_rewind_cancel(void) { close_strip(); }

void psx_rewind_accept(void) {
  if (!s_open || s_count == 0) return;
  s_load_tick = s_ticks[s_sel];
  s_load_pending = 1;
  close_strip();
}

void psx_rewind_nav_held(int left, int right, int accept, int cancel, double now_ms) {
  if (!s_open) return;
  left = left != 0;
  right = right != 0;
  accept = accept != 0;
  cancel = cancel != 0;
  // A press is a change from up to down since the last call. All four states are saved before any
  // early return, so no edge is seen twice.
  const bool left_pressed = left && !s_left_was, right_pressed = right && !s_right_was;
  const bool acc_pressed = accept && !s_acc_was, can_pressed = cancel && !s_can_was;
  s_left_was = left;
  s_right_was = right;
  s_acc_was = accept;
  s_can_was = cancel;
  // At most one action is taken per call, with cancel ahead of accept, then left, then right.
  if (can_pressed) {
    psx_rewind_cancel();
    return;
  }
  if (acc_pressed) {
    if (s_count > 0) psx_rewind_accept();
    return;
  }
  if (left_pressed) {
    psx_rewind_move(-1);
    s_rep_dir = -1;
    // The first repeat waits 280 ms and later ones 70 ms: a press at 1000 moves again at 1280 and
    // 1350.
    s_rep_next = now_ms + 280;
    return;
  }
  if (right_pressed) {
    psx_rewind_move(1);
    s_rep_dir = 1;
    s_rep_next = now_ms + 280;
    return;
  }
  // Only the direction pressed last repeats. If right is released while an earlier left is still
  // held, nothing moves until left is pressed anew.
  if (left && s_rep_dir == -1) {
    if (now_ms >= s_rep_next) {
      psx_rewind_move(-1);
      s_rep_next = now_ms + 70;
    }
  } else if (right && s_rep_dir == 1) {
    if (now_ms >= s_rep_next) {
      psx_rewind_move(1);
      s_rep_next = now_ms + 70;
    }
  } else if (!left && !right) {
    s_rep_dir = 0;
  }
}

void psx_rewind_present_tick(double now_ms) {
  if (s_anim_dir == 0) return;
  // A clock of 0 is recorded as 1, because 0 would look like an animation that has not started.
  if (s_anim_t0 == 0) s_anim_t0 = now_ms != 0 ? now_ms : 1;
  double p = (now_ms - s_anim_t0) / 180.0;
  if (p < 0) p = 0;
  if (p > 1) p = 1;
  // Starts fast and slows down: after 90 of the 180 ms, p is 0.5 and ease is 0.75, so a closing
  // strip is at 0.25.
  const double ease = 1.0 - (1.0 - p) * (1.0 - p);
  s_slide = float(s_anim_dir > 0 ? ease : 1.0 - ease);
  // Snapping to the exact end value and clearing the direction lets psx_rewind_needs_present
  // settle.
  if (s_anim_dir > 0 && s_slide >= 0.999f) {
    s_slide = 1.0f;
    s_anim_dir = 0;
    s_anim_t0 = 0;
  } else if (s_anim_dir < 0 && s_slide <= 0.001f) {
    s_slide = 0.0f;
    s_anim_dir = 0;
    s_anim_t0 = 0;
  }
}

float psx_rewind_slide(void) { return s_slide; }

}  // extern "C"
