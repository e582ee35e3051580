// Native overlay dispatch: decides whether a guest address that neither the
// compiled image nor the static overlays serve is served by a function of a
// loaded native library, and runs it. A function runs only while the guest
// bytes it was compiled from are unchanged: page-generation stamps answer
// the common case, a CRC-32 and the delay-slot check the rest. In the
// continuation-passing form a resume point inside a function is served by
// the function whose ranges contain it.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "interp/overlay_exec.h"
#include "support/bounded_text.h"
#include "interp/overlay_loader.h"
#include "interp/overlay_loader_internal.h"
#include "interp/overlay_shadow.h"
#include "interp/overlay_validate.h"

namespace li = overlay_loader_internal;

namespace {

// Looks an address up among the candidates of its segment, by exact entry and, in
// continuation-passing mode, by containing range, then hands a candidate whose bytes still match
// to the gates that run, shadow or refuse it. A candidate's state (0 valid, 1 stale, 2 skipped)
// and generation stamp persist between calls, so bytes are hashed only when the stamp no longer
// settles the matter. A library load restarts the search once, and a fruitless search in the
// overlay region goes into the miss cache that later dispatches ask first. The rest is
// diagnostics: counters, a one-address probe and JSON dumps.
uint64_t s_diffgate_interp = 0;
uint64_t s_segment_native = 0;
uint64_t s_segment_alias_interp = 0;

// Range-path probe.
uint32_t s_cps_probe_pc = 0;
// Dispatches of the probed address since the probe was set; calls answered by the miss cache
// return before this is counted.
uint32_t s_probe_count = 0;
uint32_t s_probe_found = 0;
// -2 means the range lookup was not reached, another negative value that it found nothing;
// otherwise this is the candidate's index.
int s_probe_cand = -2;
int s_probe_nranges = -1;
int s_probe_matched = -1;
// 0 no range candidate, 1 its bytes no longer match, 2 served, 3 matched but it touches a device,
// 4 native execution off or blocked, 5 left to the interpreter by the shadow gate. -1 stays when
// none of these was reached.
int s_probe_outcome = -1;
int s_probe_in_range = 0;

// Only addresses accepted here use the miss cache and ask for a library load; the others can still
// reach a candidate that is already loaded.
bool overlay_region(uint32_t phys) {
  return phys < 0x10000u || phys >= g_overlay_region_floor || dirty_ram_is_dirty(phys) != 0;
}

// The generation is stored even when the check fails, so the exact search can skip a stale
// candidate until one of its pages changes. State and valid count are left to the caller, which
// must change both together.
bool revalidate(OverlayCandidate* c, uint32_t gen) {
  int ok = 0;
  const uint32_t crc = overlay_ranges_crc(c->range_start, c->range_len, c->range_count, &ok);
  ++li::rehashes();
  li::last_crc() = crc;
  c->stamp = gen;
  return ok && crc == c->crc && ranges_delay_slots_hashed(c->range_start, c->range_len, c->range_count);
}

// A 0 from any of these gates ends the dispatch without a miss-cache entry, so the same address is
// examined again next time and a changed switch takes effect.
int run_exact(CPUState* ctx, int ci, uint32_t addr) {
  OverlayCandidate* c = li::candidate(ci);
  if (c->device_touch != 0) return 0;
  if (li::diff_mode() && overlay_shadow_selects(ci)) {
    // No shadow comparison is started inside a guest exception; the call falls back to the
    // interpreter and is counted.
    if (psx_get_in_exception()) {
      ++s_diffgate_interp;
      return 0;
    }
    return overlay_shadow_run(ctx, ci, addr);
  }
  if (!overlay_loader_get_native_exec()) {
    ++*li::would_run_counter();
    return 0;
  }
  if (overlay_native_blocked(c->entry)) {
    ++*li::would_run_counter();
    return 0;
  }
  return overlay_exec_run(ctx, ci, addr, 0);
}

int run_range(CPUState* ctx, int ci, uint32_t addr, uint32_t phys) {
  OverlayCandidate* c = li::candidate(ci);
  // For a candidate on the native side of a shadow run both gates are skipped, so a resume
  // continues natively even with native execution switched off.
  if (!overlay_shadow_native_side_of(ci)) {
    if (li::diff_mode() && phys >= 0x10000u && overlay_shadow_range_gated(ci)) {
      ++s_diffgate_interp;
      if (phys == s_cps_probe_pc) s_probe_outcome = 5;
      return 0;
    }
    // A block may name the function's entry or the resume address itself, so both are asked.
    if (!overlay_loader_get_native_exec() || overlay_native_blocked(c->entry) || overlay_native_blocked(phys)) {
      ++*li::would_run_counter();
      if (phys == s_cps_probe_pc) s_probe_outcome = 4;
      return 0;
    }
  }
  const int served = overlay_exec_run(ctx, ci, addr, 1);
  if (phys == s_cps_probe_pc && served) s_probe_outcome = 2;
  return served;
}

int dispatch(CPUState* ctx, uint32_t addr) {
  // The top three bits select the segment and the rest is the physical address: 0x80012340 gives
  // segment 0x80000000 and physical 0x00012340. An address such as 0xC0000000 is refused below.
  const uint32_t seg = addr & 0xE0000000u;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) return 0;
  const bool region = overlay_region(phys);
  if (region && li::miss_cached(addr)) return 0;
  const bool probe = phys == s_cps_probe_pc && phys != 0;
  if (probe) {
    ++s_probe_count;
    s_probe_found = 0;
    s_probe_cand = -2;
    s_probe_nranges = -1;
    s_probe_matched = -1;
    s_probe_outcome = -1;
    s_probe_in_range = 0;
  }
  // The second pass happens only after a library was loaded in the first, so that its new
  // candidates are seen; loading is not tried again there.
  for (int pass = 0; pass < 2; ++pass) {
    // Exact candidates of this segment.
    int first = -1;
    // The chain is keyed by physical address and can mix segments, so the first candidate of the
    // wanted segment decides whether the exact or the lazy branch is taken.
    for (int c = li::index_first(phys); c >= 0; c = li::candidate(c)->next) {
      if (li::candidate(c)->segment == seg) {
        first = c;
        break;
      }
    }
    if (first >= 0) {
      for (int ci = first; ci >= 0; ci = li::candidate(ci)->next) {
        OverlayCandidate* c = li::candidate(ci);
        if (c->segment != seg || c->state == 2) continue;
        const uint32_t gen = overlay_ranges_pagegen(c->range_start, c->range_len, c->range_count);
        // Example: a valid candidate stamped 12 runs at once while the generation is 12. At 13 it
        // is hashed again: with equal bytes it is stamped 13 and runs, otherwise it becomes state
        // 1 with stamp 13 and is skipped until the generation moves on.
        if (c->state == 0 && gen == c->stamp) {
          ++li::gen_fastpath();
          return run_exact(ctx, ci, addr);
        }
        if (c->state == 1 && gen == c->stamp) continue;
        if (revalidate(c, gen)) {
          if (c->state != 0) {
            ++li::revalidations();
            c->state = 0;
            li::valid_count_add(1);
          }
          return run_exact(ctx, ci, addr);
        }
        ++li::rehash_miss();
        // The valid count moves only when the state really changes, since a stale candidate may
        // fail several times in a row.
        if (c->state == 0) {
          ++li::invalidations();
          li::valid_count_add(-1);
        }
        c->state = 1;
        ++li::stale_blocked();
      }
    } else {
      // The lazy step.
      int range_cand = -2;  // not asked yet
      if (region) {
        bool lazy_match = false;
        // The list is found by physical address, but the manifest entry is compared with the full
        // address, so an alias in another segment does not count as a match.
        for (int l = li::lazy_entry_head(phys); l >= 0 && !lazy_match; l = li::lazy_manifest(l)->next_entry) {
          lazy_match = li::lazy_manifest(l)->man.entry == addr;
        }
        bool want_load = true;
        if (g_psx_cps_mode) {
          range_cand = overlay_find_by_range(seg, phys);
          // A function already loaded that contains the address is preferred to a load, unless it
          // touches a device and a manifest names exactly this address.
          want_load = range_cand < 0 || (lazy_match && li::candidate(range_cand)->device_touch != 0);
        }
        if (want_load && pass == 0 && try_load_region(seg, phys)) continue;
      }
      // The range step: a resume point inside a function.
      if (g_psx_cps_mode) {
        if (range_cand == -2) range_cand = overlay_find_by_range(seg, phys);
        if (probe) {
          s_probe_cand = range_cand;
          s_probe_outcome = range_cand < 0 ? 0 : -1;
        }
        if (range_cand >= 0) {
          OverlayCandidate* c = li::candidate(range_cand);
          if (probe) {
            s_probe_found = c->entry;
            s_probe_nranges = c->range_count;
            for (int k = 0; k < li::candidate_count(); ++k) {
              const OverlayCandidate* o = li::candidate(k);
              if (o->state != 2 && overlay_candidate_contains(o, phys)) ++s_probe_in_range;
            }
          }
          const uint32_t gen = overlay_ranges_pagegen(c->range_start, c->range_len, c->range_count);
          bool match = c->state == 0 && gen == c->stamp;
          if (match) {
            ++li::gen_fastpath();
          } else if (revalidate(c, gen)) {
            if (c->state != 0) li::valid_count_add(1);
            c->state = 0;
            match = true;
          }
          if (probe) s_probe_matched = match ? 1 : 0;
          if (match && c->device_touch == 0) return run_range(ctx, range_cand, addr, phys);
          if (probe) s_probe_outcome = match ? 3 : 1;
        }
      }
    }
    // Late load, then the miss.
    if (pass == 0 && region && try_load_region(seg, phys)) continue;
    // Reached only when no candidate matched and no load helped. Outside the overlay region
    // nothing is cached, so those addresses are searched on each call.
    if (region) li::miss_store(addr);
    return 0;
  }
  return 0;
}

}  // namespace

extern "C" {

int overlay_loader_dispatch(CPUState* ctx, uint32_t addr) {
  if (!li::active()) return 0;
  const int served = dispatch(ctx, addr);
  if (!served) ++*li::disp_interp_counter();
  // Counts calls outside 0x80000000 to 0x9FFFFFFF separately; addresses refused for their segment
  // land in the interpreter count too.
  if (addr < 0x80000000u || addr >= 0xA0000000u) {
    if (served) ++s_segment_native;
    else ++s_segment_alias_interp;
  }
  return served;
}

uint64_t overlay_loader_segment_native(void) { return s_segment_native; }
uint64_t overlay_loader_segment_alias_interp(void) { return s_segment_alias_interp; }
uint64_t overlay_loader_diffgate_interp(void) { return s_diffgate_interp; }

// The segment bits are dropped, so every alias of the address is probed; address 0 switches the
// per-dispatch recording off.
void overlay_loader_cps_probe_set(uint32_t addr) {
  s_cps_probe_pc = addr & 0x1FFFFFFFu;
  s_probe_count = 0;
  s_probe_found = 0;
  s_probe_cand = -2;
  s_probe_nranges = -1;
  s_probe_matched = -1;
  s_probe_outcome = -1;
  s_probe_in_range = 0;
}

void overlay_loader_cps_probe_get(uint32_t* addr, uint32_t* count, uint32_t* found, int* cand, int* nranges,
                                  int* matched, int* outcome, int* in_range) {
  if (addr != nullptr) *addr = s_cps_probe_pc;
  if (count != nullptr) *count = s_probe_count;
  if (found != nullptr) *found = s_probe_found;
  if (cand != nullptr) *cand = s_probe_cand;
  if (nranges != nullptr) *nranges = s_probe_nranges;
  if (matched != nullptr) *matched = s_probe_matched;
  if (outcome != nullptr) *outcome = s_probe_outcome;
  if (in_range != nullptr) *in_range = s_probe_in_range;
}

namespace {

// A bounded JSON writer: never past size, always NUL-terminated when size
// is at least 1.
struct Json {
  char* buf;
  int size;
  int n = 0;
  void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    bounded_vput(buf, size, &n, fmt, ap);
    va_end(ap);
  }
  int left() const { return size - n; }
};

// The bytes are hashed afresh without touching the candidate. "match" compares the CRC alone,
// while revalidation also demands the delay-slot check; "live" is 0 when the ranges could not be
// hashed.
void candidate_json(Json& j, int ci, bool extended) {
  const OverlayCandidate* c = li::candidate(ci);
  int ok = 0;
  const uint32_t live = overlay_ranges_crc(c->range_start, c->range_len, c->range_count, &ok);
  const uint32_t gen = overlay_ranges_pagegen(c->range_start, c->range_len, c->range_count);
  j.put("{");
  if (extended) j.put("\"index\":%d,", ci);
  j.put("\"addr\":\"0x%08X\",", c->entry);
  if (extended) j.put("\"seg\":\"0x%08X\",", c->segment);
  j.put("\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,"
        "\"dll\":%d,\"diff_passes\":%u",
        c->state, c->range_count, c->crc, ok ? live : 0u, ok && live == c->crc ? 1 : 0, c->stamp, gen, c->dll,
        c->diff_passes);
  if (extended) j.put(",\"device_touch\":%u", c->device_touch);
  j.put("}");
}

}  // namespace

int overlay_loader_dump_candidates(char* buf, int size) {
  Json j{buf, size};
  if (buf != nullptr && size > 0) buf[0] = '\0';
  j.put("[");
  for (int ci = 0; ci < li::candidate_count(); ++ci) {
    // A short buffer yields fewer entries rather than an error; the test is made before the comma
    // so that the list does not end in one.
    if (j.left() < 160) break;
    if (ci > 0) j.put(",");
    candidate_json(j, ci, false);
  }
  j.put("]");
  return j.n;
}

int overlay_loader_dump_candidates_at(uint32_t addr, char* buf, int size) {
  Json j{buf, size};
  if (buf != nullptr && size > 0) buf[0] = '\0';
  const uint32_t phys = addr & 0x1FFFFFFFu;
  j.put("[");
  bool first = true;
  for (int ci = 0; ci < li::candidate_count(); ++ci) {
    // Compares physical entries, so candidates of all segments are listed and the extended form
    // adds the segment to tell them apart.
    if (li::candidate(ci)->entry != phys) continue;
    if (j.left() < 180) break;
    // The index cannot decide the comma here, because skipped candidates may come before the first
    // one written.
    if (!first) j.put(",");
    first = false;
    candidate_json(j, ci, true);
  }
  j.put("]");
  return j.n;
}

}  // extern "C"
