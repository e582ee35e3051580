// Static overlay dispatch and code matching.
//
// For every guest address that starts a function or resume point in some
// overlay the image lists one or more variants, each with the RAM ranges it
// was translated from and their CRC-32. A variant may run only while RAM
// holds exactly those bytes. The match is memoised per variant and
// validated by the sum of the page write generations of its ranges, so the
// CRC is recomputed only after a write touched the pages.
#include "core/psx_overlay_static.h"

#include <cstring>
#include <vector>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "support/crc32.h"
#include "interp/overlay_loader.h"

extern "C" {
// Written only when a lookup succeeds, so after a failed one it still names the entry found
// before.
uint32_t psx_ov_found_entry = 0;
// Counts variant comparisons, not lookups. An entry with three variants where only the last
// matches, starting from variant 0, adds 3 checks and 2 variant misses.
uint64_t psx_ov_static_checks = 0;
uint64_t psx_ov_static_hits = 0;
uint64_t psx_ov_static_variant_misses = 0;
uint64_t psx_ov_static_address_misses = 0;
}

namespace {

// One memoised answer. The key is the list pointer, count and CRC together; gen_sum tells whether
// the answer still holds. A mismatch is kept too, as result 0. The list is read again later, so it
// must outlive the way.
struct MatchWay {
  const PsxCodeRange* list;  // null = empty way
  uint32_t count;
  uint32_t crc;
  uint32_t gen_sum;
  uint32_t result;
  uint32_t lo;  // lowest start (physical)
  uint32_t hi;  // highest end (physical, exclusive)
};

constexpr uint32_t kBuckets = 4096;
constexpr uint32_t kWays = 4;
MatchWay s_static_match_cache[kBuckets][kWays];
// Next way to replace per bucket, taken modulo 4. The 8-bit counter wraps at 256, a multiple of 4,
// so the rotation stays even.
uint8_t s_static_match_victim[kBuckets];
uint64_t s_static_match_rehashes = 0;
uint64_t s_static_match_crc_misses = 0;
uint64_t s_static_match_gen_fastpath = 0;
// Whether any way was ever filled since the last clear: the resident-CRC
// query scans every way, which an image without static overlays can skip.
bool s_static_match_any = false;

std::vector<uint16_t> s_last_hit;
std::vector<uint64_t> s_entry_hits;

// Sizes both tables to the entry count on first use; every function that indexes them must come
// through here first.
void ensure_state() {
  if (s_last_hit.size() != psx_ov_entry_count) {
    s_last_hit.assign(psx_ov_entry_count, 0);
    s_entry_hits.assign(psx_ov_entry_count, 0);
  }
}

// Drops the segment bits, then folds RAM mirrors: with a 2 MB mask 0x80212340 becomes 0x12340.
inline uint32_t masked_offset(uint32_t addr) { return (addr & 0x1FFFFFFFu) & g_psx_ram_mask; }

inline bool variant_matches(const PsxOverlayVariant& v) {
  return psx_overlay_static_code_matches(v.ranges, v.range_count, v.expected_crc) == 1;
}

// Has to add up the same ranges as psx_overlay_static_code_matches does, or a stored gen_sum would
// never compare equal.
uint32_t gen_sum_of(const MatchWay& w) {
  uint32_t s = 0;
  for (uint32_t i = 0; i < w.count; ++i) {
    s += overlay_watch_pagegen_sum(masked_offset(w.list[i].guest_addr), w.list[i].length);
  }
  return s;
}

}  // namespace

extern "C" {

int psx_overlay_static_code_matches(const PsxCodeRange* ranges, uint32_t count, uint32_t expected_crc) {
  const uint8_t* ram = memory_get_ram_ptr();
  if (count < 1 || count > 4096 || ranges == nullptr || ram == nullptr) {
    ++s_static_match_crc_misses;
    return 0;
  }
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t phys = ranges[i].guest_addr & 0x1FFFFFFFu;
    const uint32_t off = phys & g_psx_ram_mask;
    // Every range is checked before any RAM is read. Comparing the length with the room left after
    // off avoids an off + length that could wrap. Rejected lists count as CRC misses and are not
    // memoised.
    if (ranges[i].length == 0 || phys > 0x7FFFFFu || ranges[i].length > g_psx_ram_size - off) {
      ++s_static_match_crc_misses;
      return 0;
    }
    sum += overlay_watch_pagegen_sum(off, ranges[i].length);
  }
  // Only the low pointer bits pick the bucket; the full pointer is compared below, so a collision
  // costs a way but cannot give a wrong answer.
  const uint32_t p = uint32_t(reinterpret_cast<uintptr_t>(ranges));
  const uint32_t b = ((p >> 4) ^ (p >> 19) ^ expected_crc ^ (count * 0x9B9u)) & (kBuckets - 1);
  MatchWay* ways = s_static_match_cache[b];
  MatchWay* hit = nullptr;
  MatchWay* free_way = nullptr;
  for (uint32_t i = 0; i < kWays; ++i) {
    MatchWay& w = ways[i];
    if (w.list == nullptr) {
      if (free_way == nullptr) free_way = &w;
    } else if (hit == nullptr && w.list == ranges && w.count == count && w.crc == expected_crc) {
      hit = &w;
    }
  }
  // Unchanged generations return the stored answer, whether 1 or 0, without touching the RAM
  // bytes.
  if (hit != nullptr && hit->gen_sum == sum) {
    ++s_static_match_gen_fastpath;
    return int(hit->result);
  }
  // A stale way with the same key is refilled in place, so a key never occupies two ways.
  // Otherwise an empty way is used, and only a full bucket evicts.
  MatchWay* way = hit != nullptr ? hit : free_way;
  if (way == nullptr) way = &ways[s_static_match_victim[b]++ & 3];
  way->list = nullptr;
  uint32_t crc = 0xFFFFFFFFu;
  uint32_t lo = 0xFFFFFFFFu, hi = 0;
  // One CRC runs through all ranges in list order, so reordering a list changes the result. lo and
  // hi become the span around them: 0x1000 to 0x1100 plus 0x3000 to 0x3080 gives 0x1000 to 0x3080,
  // gap included.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t off = masked_offset(ranges[i].guest_addr);
    overlay_watch_set_range(off, ranges[i].length);
    crc = crc32_update(crc, ram + off, ranges[i].length);
    if (off < lo) lo = off;
    if (off + ranges[i].length > hi) hi = off + ranges[i].length;
  }
  ++s_static_match_rehashes;
  // The running CRC has not had its final inversion, so a match is the complement of the expected
  // value: 0x340BC6D9 matches 0xCBF43926.
  const uint32_t result = (crc ^ expected_crc) == 0xFFFFFFFFu ? 1 : 0;
  if (!result) ++s_static_match_crc_misses;
  *way = MatchWay{ranges, count, expected_crc, sum, result, lo, hi};
  s_static_match_any = true;
  return int(result);
}

const PsxOverlayVariant* psx_overlay_static_find_variant(uint32_t a) {
  // Accepts only 0x80000000 to 0x9FFFFFFF; 0x00010000 and 0xA0010000 are address misses. The test
  // for zero slots keeps slot_mask from becoming all ones.
  if (!(int32_t(a) < int32_t(0xA0000000u) && a >= 0x80000000u) || psx_ov_hash_slots == 0 ||
      psx_ov_entry_count == 0) {
    ++psx_ov_static_address_misses;
    return nullptr;
  }
  ensure_state();
  // The mask works as a modulus only for a power-of-two slot count.
  const uint32_t slot_mask = psx_ov_hash_slots - 1;
  const uint32_t h = (a >> 2) * 0x9E3779B1u;
  uint32_t slot = (h ^ (h >> 15)) & slot_mask;
  for (uint32_t probes = 0;; ++probes) {
    // Address 0 marks an empty slot and ends the linear probe. The probe limit stops a full table
    // from looping: with 8 slots, the ninth step gives up.
    if (psx_ov_hash_addr[slot] == 0 || probes > slot_mask) {
      ++psx_ov_static_address_misses;
      return nullptr;
    }
    if (psx_ov_hash_addr[slot] == a) break;
    slot = (slot + 1) & slot_mask;
  }
  const uint32_t e = psx_ov_hash_idx[slot];
  if (e >= psx_ov_entry_count) {
    ++psx_ov_static_address_misses;
    return nullptr;
  }
  const PsxOverlayEntry& entry = psx_ov_entries[e];
  const uint32_t n = entry.variant_count;
  if (n == 0 || entry.first_variant + n > psx_ov_variant_count) return nullptr;
  const PsxOverlayVariant* vars = &psx_ov_variants[entry.first_variant];
  // Tries the variant that matched last first, as the others each may cost a CRC. The index is
  // only a hint, since the match is still verified.
  const uint32_t start = s_last_hit[e] < n ? s_last_hit[e] : 0;
  ++psx_ov_static_checks;
  if (variant_matches(vars[start])) {
    if (n == 1) s_last_hit[e] = 0;
    psx_ov_found_entry = e;
    return &vars[start];
  }
  ++psx_ov_static_variant_misses;
  if (n == 1) return nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    if (i == start) continue;
    ++psx_ov_static_checks;
    if (variant_matches(vars[i])) {
      s_last_hit[e] = uint16_t(i);
      psx_ov_found_entry = e;
      return &vars[i];
    }
    ++psx_ov_static_variant_misses;
  }
  return nullptr;
}

int psx_overlay_dispatch(CPUState* ctx, uint32_t addr) {
  const PsxOverlayVariant* v = psx_overlay_static_find_variant(addr);
  if (v == nullptr || v->fn == nullptr) return 0;
  ++psx_ov_static_hits;
  // Credited before the call, because any lookup made while the variant runs may overwrite
  // psx_ov_found_entry.
  ++s_entry_hits[psx_ov_found_entry];
  v->fn(ctx);
  return 1;
}

// Does the full lookup, so it moves the check counters and the last-hit hint though nothing runs.
int psx_overlay_static_can_dispatch(uint32_t addr) { return psx_overlay_static_find_variant(addr) != nullptr; }

uint32_t psx_overlay_static_entry_count(void) { return psx_ov_entry_count; }

int psx_overlay_static_entry_stats(uint32_t index, uint32_t* addr, uint32_t* variant_count, uint64_t* hits) {
  if (index >= psx_ov_entry_count) return 0;
  ensure_state();
  if (addr != nullptr) *addr = psx_ov_entries[index].guest_addr;
  if (variant_count != nullptr) *variant_count = psx_ov_entries[index].variant_count;
  if (hits != nullptr) *hits = s_entry_hits[index];
  return 1;
}

void psx_overlay_static_get_stats(uint64_t* checks, uint64_t* hits, uint64_t* variant_misses,
                                  uint64_t* address_misses) {
  if (checks != nullptr) *checks = psx_ov_static_checks;
  if (hits != nullptr) *hits = psx_ov_static_hits;
  if (variant_misses != nullptr) *variant_misses = psx_ov_static_variant_misses;
  if (address_misses != nullptr) *address_misses = psx_ov_static_address_misses;
}

// Prefers a covering way that is still valid, then the first covering way in bucket order, then
// the loader's last CRC; the flag is 1 only in the first case.
uint32_t psx_overlay_resident_crc_at(uint32_t addr, uint8_t* resident) {
  uint8_t dummy = 0;
  uint8_t* flag = resident != nullptr ? resident : &dummy;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  const uint32_t off = phys & g_psx_ram_mask;
  if (phys > 0x7FFFFFu || off == g_psx_ram_size) {
    *flag = 0;
    return overlay_loader_last_crc();
  }
  bool have_other = false;
  uint32_t other = 0;
  for (uint32_t b = 0; s_static_match_any && b < kBuckets; ++b) {
    for (uint32_t i = 0; i < kWays; ++i) {
      const MatchWay& w = s_static_match_cache[b][i];
      if (w.list == nullptr || off < w.lo || off >= w.hi) continue;
      // Nothing is rehashed here: after a write to its pages a way counts as not resident, even
      // with identical bytes, until the next match refreshes it.
      if (w.result == 1 && gen_sum_of(w) == w.gen_sum) {
        *flag = 1;
        return w.crc;
      }
      if (!have_other) {
        have_other = true;
        other = w.crc;
      }
    }
  }
  *flag = 0;
  return have_other ? other : overlay_loader_last_crc();
}

// Zeroed ways have a null list and so read as empty. Statistics and last-hit hints survive.
void psx_overlay_static_memo_clear(void) {
  std::memset(s_static_match_cache, 0, sizeof s_static_match_cache);
  std::memset(s_static_match_victim, 0, sizeof s_static_match_victim);
  s_static_match_any = false;
}

void overlay_loader_static_match_stats(uint64_t* rehashes, uint64_t* crc_misses, uint64_t* memo_answers) {
  if (rehashes != nullptr) *rehashes = s_static_match_rehashes;
  if (crc_misses != nullptr) *crc_misses = s_static_match_crc_misses;
  if (memo_answers != nullptr) *memo_answers = s_static_match_gen_fastpath;
}

// An entry out of range gives 0, the same as variant 0 or no match yet.
uint32_t psx_overlay_static_last_hit(uint32_t entry) {
  ensure_state();
  return entry < s_last_hit.size() ? s_last_hit[entry] : 0;
}

}  // extern "C"
