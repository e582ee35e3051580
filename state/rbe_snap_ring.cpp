// The snapshot ring (see rbe_snap_ring.h).
#include "state/rbe_snap_ring.h"

#include <cstdlib>

namespace {

// Keeps snapshots in a fixed array of slots that is searched linearly by tick, with each tick held
// at most once. Storing and saving hand a blob to the ring, peeking and loading lend it out, and
// replacing, evicting, dropping and clearing free it. The field count must equal the number of
// slots whose used flag is set, because a store trusts it to tell whether a free slot exists. The
// field next is only a starting point for that search and carries no age information.
void free_slot(RbeSnapRing* ring, uint32_t i) {
  RbeSnapSlot& s = ring->slots[i];
  std::free(s.blob);
  s.blob = nullptr;
  s.length = 0;
  if (s.used) {
    s.used = 0;
    --ring->count;
  }
}

int find_tick(const RbeSnapRing* ring, uint32_t tick) {
  if (ring == nullptr || ring->slots == nullptr) return -1;
  for (uint32_t i = 0; i < ring->depth; ++i) {
    if (ring->slots[i].used && ring->slots[i].tick == tick) return int(i);
  }
  return -1;
}

}  // namespace

extern "C" {

RbeSnapRing* rbe_snap_ring_create(uint32_t depth) {
  if (depth == 0) depth = 40;
  if (depth > 512) depth = 512;
  RbeSnapRing* ring = static_cast<RbeSnapRing*>(std::calloc(1, sizeof(RbeSnapRing)));
  if (ring == nullptr) return nullptr;
  ring->slots = static_cast<RbeSnapSlot*>(std::calloc(depth, sizeof(RbeSnapSlot)));
  if (ring->slots == nullptr) {
    std::free(ring);
    return nullptr;
  }
  ring->depth = depth;
  return ring;
}

void rbe_snap_ring_destroy(RbeSnapRing* ring) {
  if (ring == nullptr) return;
  rbe_snap_ring_clear(ring);
  std::free(ring->slots);
  std::free(ring);
}

void rbe_snap_ring_clear(RbeSnapRing* ring) {
  if (ring == nullptr || ring->slots == nullptr) return;
  for (uint32_t i = 0; i < ring->depth; ++i) {
    std::free(ring->slots[i].blob);
    ring->slots[i] = RbeSnapSlot{0, 0, nullptr, 0};
  }
  ring->count = 0;
  ring->next = 0;
}

uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring) { return ring != nullptr ? ring->depth : 0; }
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring) { return ring != nullptr ? ring->count : 0; }

int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, uint8_t* blob, uint64_t length) {
  if (ring == nullptr || blob == nullptr || length == 0) return 0;
  if (ring->slots == nullptr || ring->depth == 0) {
    std::free(blob);
    return 0;
  }
  // Storing a held tick again swaps the blob in place, so count, next and the other snapshots stay
  // as they were. A second slot with the same tick would be hidden behind the first match of
  // find_tick.
  const int same = find_tick(ring, tick);
  if (same >= 0) {
    RbeSnapSlot& s = ring->slots[same];
    std::free(s.blob);
    s.blob = blob;
    s.length = length;
    return 1;
  }
  uint32_t at = 0;
  // A count below depth guarantees an unused slot, so the search finds one. It starts at next and
  // wraps: with depth 4 and next 3 it tries slots 3, 0, 1, 2.
  if (ring->count < ring->depth) {
    for (uint32_t k = 0; k < ring->depth; ++k) {
      const uint32_t i = (ring->next + k) % ring->depth;
      if (!ring->slots[i].used) {
        at = i;
        break;
      }
    }
    ++ring->count;
  } else {
    // Full: the oldest tick goes.
    for (uint32_t i = 1; i < ring->depth; ++i) {
      if (ring->slots[i].tick < ring->slots[at].tick) at = i;
    }
    // The evicted slot stays used, so count does not change. The new tick is not compared: a ring
    // full with ticks 10 to 13 drops 10 even to take in tick 5.
    std::free(ring->slots[at].blob);
  }
  ring->slots[at] = RbeSnapSlot{1, tick, blob, length};
  ring->next = (at + 1) % ring->depth;
  return 1;
}

const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* length) {
  const int i = find_tick(ring, tick);
  if (length != nullptr) *length = i >= 0 ? ring->slots[i].length : 0;
  // The pointer is only lent: it dies when the tick is replaced, evicted, dropped or cleared.
  return i >= 0 ? ring->slots[i].blob : nullptr;
}

int rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick) { return find_tick(ring, tick) >= 0 ? 1 : 0; }

int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, RbeSnapProducer producer, void* user) {
  if (ring == nullptr || producer == nullptr) return 0;
  uint8_t* blob = nullptr;
  size_t length = 0;
  if (!producer(user, tick, &blob, &length) || blob == nullptr) return 0;
  if (!rbe_snap_ring_store(ring, tick, blob, length)) {
    // With slots present the store left the refused blob here, so it is freed. A ring without
    // slots may have freed it already, and a second free would corrupt the heap.
    if (ring->slots != nullptr && ring->depth != 0) std::free(blob);
    return 0;
  }
  return 1;
}

int rbe_snap_ring_load(RbeSnapRing* ring, uint32_t tick, RbeSnapConsumer consumer, void* user) {
  uint64_t length = 0;
  const uint8_t* blob = rbe_snap_ring_peek(ring, tick, &length);
  if (blob == nullptr || length == 0 || consumer == nullptr) return 0;
  return consumer(user, tick, blob, size_t(length));
}

int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick) {
  const int i = find_tick(ring, tick);
  if (i < 0) return 0;
  free_slot(ring, uint32_t(i));
  return 1;
}

uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick) {
  if (ring == nullptr || ring->slots == nullptr) return 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < ring->depth; ++i) {
    // Strictly newer: with ticks 10, 11 and 12 held, dropping after 11 frees only 12.
    if (ring->slots[i].used && ring->slots[i].tick > tick) {
      free_slot(ring, i);
      ++n;
    }
  }
  return n;
}

uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring) {
  if (ring == nullptr || ring->slots == nullptr || ring->count == 0) return 0;
  // Separates a minimum not yet set from a real tick 0. An empty ring also returns 0, so callers
  // need the count to tell the two apart.
  bool any = false;
  uint32_t t = 0;
  for (uint32_t i = 0; i < ring->depth; ++i) {
    if (ring->slots[i].used && (!any || ring->slots[i].tick < t)) {
      t = ring->slots[i].tick;
      any = true;
    }
  }
  return t;
}

uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring) {
  if (ring == nullptr || ring->slots == nullptr || ring->count == 0) return 0;
  uint32_t t = 0;
  for (uint32_t i = 0; i < ring->depth; ++i) {
    if (ring->slots[i].used && ring->slots[i].tick > t) t = ring->slots[i].tick;
  }
  return t;
}

}  // extern "C"
