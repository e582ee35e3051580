#include "interp/interp_loop_bulk.h"

#include <algorithm>
#include <cstring>

#include "core/loop_bulk.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "core/psx_overlay_static.h"
#include "core/memory.h"
#include "interp/dirty_ram_interp.h"
#include "interp/interp_internal.h"

namespace {

// The loops met, by their first word's address: the shape read once per
// run of words. While no call out came since the site was last met with
// the same entries, the entries still hold RAM's words (the run is
// checked), so the words need no compare.
struct Site {
  uint32_t pc = 0;
  uint32_t n = 0;
  const InterpDecoded* e = nullptr;
  uint64_t calls_out = 0;
  uint32_t words[kPsxLoopShapeMaxInsns] = {};
  bool ok = false;
  uint32_t wait = 0;  // rounds to let go by before the next try (see below)
  PsxLoopShape shape;
};
// After a try that could do no round, the site's next rounds run one by one
// for a while at the cost of a test alone (what stopped the try mostly holds
// for the next rounds).
constexpr uint32_t kRetryAfter = 64;
constexpr uint32_t kSites = 64;
Site s_sites[kSites];

// The counters as the last round start at a loop left them.
struct Note {
  uint32_t pc = 0;
  uint64_t calls_out = 0;
  uint32_t count = 0;
  uint64_t insns = 0, cycles = 0, misses = 0, stores = 0, checks = 0;
};
Note s_note;

Site* site_for(uint32_t pc, const InterpDecoded* e, uint32_t n, uint64_t calls_out) {
  Site& s = s_sites[(pc >> 2) & (kSites - 1)];
  if (s.pc == pc && s.e == e && s.n == n && s.calls_out == calls_out) return &s;
  s.e = e;
  s.calls_out = calls_out;
  bool same = s.pc == pc && s.n == n;
  for (uint32_t k = 0; same && k < n; ++k) same = s.words[k] == e[k].word;
  if (!same) {
    s.pc = pc;
    s.n = n;
    for (uint32_t k = 0; k < n; ++k) s.words[k] = e[k].word;
    s.ok = psx_loop_shape_read(pc, s.words, n, &s.shape);
    s.wait = 0;
  }
  return &s;
}

}  // namespace

uint32_t interp_loop_bulk(CPUState* ctx, uint32_t pc, const InterpDecoded* e, uint32_t run_words, uint64_t calls_out,
                          uint32_t* count, uint32_t guard, bool* never) {
  const uint32_t n = run_words + 1;
  Site* const site = n > kPsxLoopShapeMaxInsns ? nullptr : site_for(pc, e, n, calls_out);
  if (site == nullptr || !site->ok) {
    // The shape is read from the words alone: the answer holds for them.
    if (never != nullptr) *never = true;
    return 0;
  }
  if (site->wait != 0) {
    --site->wait;
    return 0;
  }
  const Note was = s_note;
  s_note = Note{g_psx_cyc_batch == 0 ? pc : 0u, calls_out, *count, g_dirty_ram_insns_run, psx_cycle_count,
                psx_ov_static_address_misses, g_guest_store_count, g_psx_check_fast_count};
  // One round since the last note, and it ran through the quiet poll with
  // the batch flushed at both ends.
  if (was.pc != pc || was.calls_out != calls_out || g_psx_cyc_batch != 0 ||
      g_psx_check_fast_count - was.checks != 1 || g_guest_store_count - was.stores != 1 ||
      g_interp_last_poll_insns != g_dirty_ram_insns_run || (g_event_step_conservative | g_ls_replay_active) != 0 ||
      psx_in_device_service != 0) {
    return 0;
  }
  const uint32_t d = *count - was.count;
  const uint64_t insns = g_dirty_ram_insns_run - was.insns;
  const uint64_t misses = psx_ov_static_address_misses - was.misses;
  const uint64_t cycles = psx_cycle_count - was.cycles;
  if (d == 0 || cycles == 0 || cycles > 0xFFFFFFFFull) return 0;
  // Round j's branch sees the count *count + j * d - 1: it stays short of
  // the guard with the run's words, and of the next multiple of 4,096.
  const uint64_t c = *count;
  const uint64_t room = uint64_t(guard) > c + run_words + 1 ? (uint64_t(guard) - c - run_words - 1) / d : 0;
  const uint64_t next = (c / 4096 + 1) * 4096;
  const uint64_t most = std::min(room, (next - 1 - c) / d);
  if (most == 0) return 0;
  const uint32_t k = psx_loop_bulk_shape_rounds(ctx, &site->shape, uint32_t(cycles), most);
  if (k == 0) {
    site->wait = kRetryAfter;
    return 0;
  }
  *count += uint32_t(k * uint64_t(d));
  g_dirty_ram_insns_run += k * insns;
  g_interp_last_poll_insns = g_dirty_ram_insns_run;
  psx_ov_static_address_misses += k * misses;
  s_note = Note{pc, calls_out, *count, g_dirty_ram_insns_run, psx_cycle_count, psx_ov_static_address_misses,
                g_guest_store_count, g_psx_check_fast_count};
  return k;
}
