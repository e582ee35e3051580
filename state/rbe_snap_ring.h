// A bounded set of snapshot blobs keyed by a 32-bit tick (a frame number
// chosen by the caller). The ring owns every blob stored in it; when full it
// evicts the oldest tick. Main thread only, no lock.
#pragma once

#include <cstddef>
#include <cstdint>

struct RbeSnapSlot {
  uint32_t used;
  uint32_t tick;
  uint8_t* blob;
  uint64_t length;
};

struct RbeSnapRing {
  RbeSnapSlot* slots;
  uint32_t depth;  // requested depth, 40 for 0, at most 512
  uint32_t count;  // used slots
  uint32_t next;   // where the search for a free slot starts
};

extern "C" {
typedef int (*RbeSnapProducer)(void* user, uint32_t tick, uint8_t** blob, size_t* length);
typedef int (*RbeSnapConsumer)(void* user, uint32_t tick, const uint8_t* blob, size_t length);

RbeSnapRing* rbe_snap_ring_create(uint32_t depth);
void rbe_snap_ring_destroy(RbeSnapRing* ring);
void rbe_snap_ring_clear(RbeSnapRing* ring);
uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring);
// 1 when stored (the ring then owns the blob); 0 leaves it with the caller,
// except for a ring without slots, which frees it.
int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, uint8_t* blob, uint64_t length);
const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* length);
int rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick);
int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, RbeSnapProducer producer, void* user);
int rbe_snap_ring_load(RbeSnapRing* ring, uint32_t tick, RbeSnapConsumer consumer, void* user);
int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick);
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick);
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring);
}
