// Segment-miss records: a ring of recent events and a table of distinct
// addresses with counts. Diagnostics only; no dispatch decision reads them.
#include "interp/segment_miss.h"

#include <algorithm>
#include <vector>

namespace {

constexpr uint32_t kRing = 4096;
constexpr uint32_t kUnique = 1024;

// Open-addressed table keyed by addr. Entries are not removed singly, so an empty slot ends a
// probe.
struct UniqueSlot {
  uint32_t addr;  // 0 = empty
  uint32_t home;
  uint32_t kind;
  uint64_t count;
};

PsxSegmentMissEvent s_ring[kRing];
uint64_t s_seq = 0;
UniqueSlot s_unique[kUnique];
uint32_t s_unique_count = 0;

}  // namespace

extern "C" {

// Every event enters the ring, overwriting the oldest once it is full. Address 0 stops there,
// since it marks an empty slot in the table.
void psx_segment_miss_record_kind(uint32_t addr, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind) {
  s_ring[s_seq % kRing] = {s_seq, addr, home, ra, sp, frame, kind};
  ++s_seq;
  if (addr == 0) return;
  // Linear probing: 0x80010000 and 0x80011000 both start at slot 0, so the second goes to slot 1
  // if that is free. When all 1,024 slots are taken, a new address is dropped from the table, but
  // known ones still count.
  uint32_t slot = (addr >> 2) % kUnique;
  for (uint32_t i = 0; i < kUnique; ++i, slot = (slot + 1) % kUnique) {
    UniqueSlot& u = s_unique[slot];
    // A repeat raises only the count; home and kind stay those of the first event.
    if (u.addr == addr) {
      ++u.count;
      return;
    }
    if (u.addr == 0) {
      u = {addr, home, kind, 1};
      ++s_unique_count;
      return;
    }
  }
}

void psx_segment_miss_record(uint32_t addr, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame) {
  psx_segment_miss_record_kind(addr, home, ra, sp, frame, 0);
}

// Looks for the entry under the same physical address in another segment and records the miss. If
// a is 0xA0010000 and only 0x80010000 is an entry, it returns 0x80010000. 0 means that a is itself
// an entry or that no alias is.
uint32_t psx_segment_miss_note(uint32_t a, PsxEntryPredicate is_entry, uint32_t ra, uint32_t sp, uint32_t frame) {
  if (is_entry == nullptr || is_entry(a)) return 0;
  const uint32_t phys = a & 0x1FFFFFFFu;
  uint32_t home = 0;
  if (a >= 0x20000000u && is_entry(phys)) {
    if (phys == 0) return 0;
    home = phys;
  } else if ((phys | 0x80000000u) != a && is_entry(phys | 0x80000000u)) {
    home = phys | 0x80000000u;
  } else if ((phys | 0xA0000000u) != a && is_entry(phys | 0xA0000000u)) {
    home = phys | 0xA0000000u;
  } else {
    return 0;
  }
  psx_segment_miss_record_kind(a, home, ra, sp, frame, 0);
  return home;
}

// The same search without a record, and without first asking whether a itself is an entry.
uint32_t psx_segment_miss_home(uint32_t a, PsxEntryPredicate is_entry) {
  if (is_entry == nullptr) return 0;
  const uint32_t phys = a & 0x1FFFFFFFu;
  if (a >= 0x20000000u && phys != a && is_entry(phys)) return phys;
  const uint32_t k0 = phys | 0x80000000u;
  if (k0 != a && is_entry(k0)) return k0;
  const uint32_t k1 = phys | 0xA0000000u;
  if (k1 != a && is_entry(k1)) return k1;
  return 0;
}

uint64_t psx_segment_miss_total(void) { return s_seq; }
uint32_t psx_segment_miss_unique(void) { return s_unique_count; }

void psx_segment_miss_get(PsxSegmentMissEvent* out, uint32_t index) {
  // The index is a ring position, not an age; the event's sequence number tells which event the
  // slot now holds. Unused slots read as zeros.
  if (out != nullptr) *out = s_ring[index % kRing];
}

const char* psx_segment_miss_kind_name(uint32_t kind) { return kind == 1 ? "bios" : "game"; }

void psx_segment_miss_reset(void) {
  for (auto& e : s_ring) e = {};
  for (auto& u : s_unique) u = {};
  s_seq = 0;
  s_unique_count = 0;
}

int psx_segment_miss_summary(uint32_t* addrs, uint32_t* homes, uint64_t* counts, uint32_t* kinds, int max_n) {
  if (max_n <= 0) return 0;
  std::vector<const UniqueSlot*> v;
  v.reserve(s_unique_count);
  for (const auto& u : s_unique) {
    if (u.addr != 0) v.push_back(&u);
  }
  // Highest count first, ties by lower address, so the order does not depend on probing.
  std::sort(v.begin(), v.end(), [](const UniqueSlot* x, const UniqueSlot* y) {
    return x->count != y->count ? x->count > y->count : x->addr < y->addr;
  });
  const int n = std::min<int>(max_n, int(v.size()));
  for (int i = 0; i < n; ++i) {
    if (addrs != nullptr) addrs[i] = v[i]->addr;
    if (homes != nullptr) homes[i] = v[i]->home;
    if (counts != nullptr) counts[i] = v[i]->count;
    if (kinds != nullptr) kinds[i] = v[i]->kind;
  }
  return n;
}

}  // extern "C"
