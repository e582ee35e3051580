// The snapshot ring: replacement, eviction of the oldest tick, drops, the
// producer and consumer paths and the depth limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "state/rbe_snap_ring.h"

namespace {

// Blocks come from malloc because an accepted store hands them over to the ring. The tests
// therefore never free a stored blob, only a refused one.
uint8_t* blob(uint8_t fill, size_t n = 8) {
  uint8_t* b = static_cast<uint8_t*>(std::malloc(n));
  std::memset(b, fill, n);
  return b;
}

// Destroys the ring at the end of the scope, also when a failed ASSERT leaves the test early.
struct RingDeleter {
  void operator()(RbeSnapRing* r) const { rbe_snap_ring_destroy(r); }
};
using Ring = std::unique_ptr<RbeSnapRing, RingDeleter>;

}  // namespace

TEST(SnapRing, DepthLimits) {
  // A request for 0 gives the default depth of 40, and anything above 512 is cut to 512; 1 and 512
  // are kept as asked.
  const struct {
    uint32_t asked, got;
  } rows[] = {{0, 40}, {1, 1}, {50, 50}, {512, 512}, {1000, 512}};
  for (const auto& r : rows) {
    Ring ring(rbe_snap_ring_create(r.asked));
    EXPECT_EQ(rbe_snap_ring_depth(ring.get()), r.got) << r.asked;
  }
  // A null ring counts as one with no room and no entries, and destroying it is allowed.
  EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
  EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);
  rbe_snap_ring_destroy(nullptr);
}

TEST(SnapRing, SameTickReplacesTheBlob) {
  Ring ring(rbe_snap_ring_create(4));
  ASSERT_EQ(rbe_snap_ring_store(ring.get(), 7, blob(1), 8), 1);
  // The second blob differs in both fill and length, so the checks below notice if either one is
  // left over from the first.
  ASSERT_EQ(rbe_snap_ring_store(ring.get(), 7, blob(2, 16), 16), 1);
  EXPECT_EQ(rbe_snap_ring_count(ring.get()), 1u);
  uint64_t len = 0;
  const uint8_t* b = rbe_snap_ring_peek(ring.get(), 7, &len);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(b[0], 2);
}

TEST(SnapRing, FullRingEvictsTheOldestWhateverTheFillOrder) {
  // Tick 10 is stored first in one order and last in the other two. It must go each time, which
  // shows that eviction goes by tick and not by position or age of the store.
  const uint32_t orders[][3] = {{10, 20, 30}, {30, 20, 10}, {20, 30, 10}};
  for (const auto& order : orders) {
    Ring ring(rbe_snap_ring_create(3));
    for (uint32_t t : order) ASSERT_EQ(rbe_snap_ring_store(ring.get(), t, blob(uint8_t(t)), 8), 1);
    ASSERT_EQ(rbe_snap_ring_store(ring.get(), 40, blob(40), 8), 1);
    EXPECT_FALSE(rbe_snap_ring_has(ring.get(), 10));
    for (uint32_t t : {20u, 30u, 40u}) EXPECT_TRUE(rbe_snap_ring_has(ring.get(), t)) << t;
    EXPECT_EQ(rbe_snap_ring_count(ring.get()), 3u);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.get()), 20u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring.get()), 40u);
  }
  // Ticks compare unsigned.
  Ring ring(rbe_snap_ring_create(2));
  // Read as signed, 0x80000000 would be the lowest tick and would be evicted. Unsigned it is the
  // highest, so storing 6 in the full ring of two removes 5.
  rbe_snap_ring_store(ring.get(), 0x80000000u, blob(1), 8);
  rbe_snap_ring_store(ring.get(), 5, blob(2), 8);
  rbe_snap_ring_store(ring.get(), 6, blob(3), 8);
  EXPECT_FALSE(rbe_snap_ring_has(ring.get(), 5));
  EXPECT_EQ(rbe_snap_ring_newest_tick(ring.get()), 0x80000000u);
}

TEST(SnapRing, DropsFreeSlotsThatAreReusedBeforeEvicting) {
  Ring ring(rbe_snap_ring_create(4));
  for (uint32_t t : {10u, 20u, 30u, 40u}) rbe_snap_ring_store(ring.get(), t, blob(uint8_t(t)), 8);
  // The limit itself stays: dropping after 20 removes 30 and 40 and returns how many went.
  EXPECT_EQ(rbe_snap_ring_drop_after(ring.get(), 20), 2u);
  EXPECT_EQ(rbe_snap_ring_count(ring.get()), 2u);
  EXPECT_TRUE(rbe_snap_ring_has(ring.get(), 10));
  EXPECT_TRUE(rbe_snap_ring_has(ring.get(), 20));
  // Two entries are left in a ring of four, so 21 and 22 fit into the freed places and the count
  // is back at 4.
  rbe_snap_ring_store(ring.get(), 21, blob(21), 8);
  rbe_snap_ring_store(ring.get(), 22, blob(22), 8);
  EXPECT_EQ(rbe_snap_ring_count(ring.get()), 4u);
  EXPECT_TRUE(rbe_snap_ring_has(ring.get(), 10));  // nothing evicted yet
  EXPECT_EQ(rbe_snap_ring_drop_tick(ring.get(), 21), 1);
  // The tick is already gone, so the second drop returns 0 and changes nothing.
  EXPECT_EQ(rbe_snap_ring_drop_tick(ring.get(), 21), 0);
  EXPECT_EQ(rbe_snap_ring_count(ring.get()), 3u);
  rbe_snap_ring_clear(ring.get());
  EXPECT_EQ(rbe_snap_ring_count(ring.get()), 0u);
  // Both ends read 0 in an empty ring; the count is what tells that nothing is stored.
  EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.get()), 0u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(ring.get()), 0u);
}

TEST(SnapRing, RefusedStoresAndAbsentTicks) {
  Ring ring(rbe_snap_ring_create(2));
  // One block serves all the refused calls. This works only because a refused store doesn't take
  // ownership; otherwise the free below would release it twice.
  uint8_t* b = blob(1);
  EXPECT_EQ(rbe_snap_ring_store(nullptr, 1, b, 8), 0);
  EXPECT_EQ(rbe_snap_ring_store(ring.get(), 1, b, 0), 0);
  EXPECT_EQ(rbe_snap_ring_store(ring.get(), 1, nullptr, 8), 0);
  std::free(b);  // still the caller's
  // Starts non-zero so that the 0 checked below proves a missed peek writes the length too.
  uint64_t len = 99;
  EXPECT_EQ(rbe_snap_ring_peek(ring.get(), 5, &len), nullptr);
  EXPECT_EQ(len, 0u);
  // The consumer would return 1, so a result of 0 shows that its answer isn't used for an absent
  // tick.
  EXPECT_EQ(rbe_snap_ring_load(ring.get(), 5, [](void*, uint32_t, const uint8_t*, size_t) { return 1; }, nullptr), 0);
}

TEST(SnapRing, ProducerAndConsumer) {
  Ring ring(rbe_snap_ring_create(2));
  // Captureless lambdas convert to plain function pointers, so their state travels through the
  // user pointer. The producer allocates the block and the ring keeps it, as with a direct store.
  auto producer = [](void* user, uint32_t tick, uint8_t** out, size_t* len) {
    *static_cast<int*>(user) += 1;
    *out = blob(uint8_t(tick), 4);
    *len = 4;
    return 1;
  };
  int calls = 0;
  EXPECT_EQ(rbe_snap_ring_save(ring.get(), 9, producer, &calls), 1);
  EXPECT_EQ(calls, 1);
  // A producer that returns 0 must leave no entry behind, even though the ring still has a free
  // place.
  auto failing = [](void*, uint32_t, uint8_t**, size_t*) { return 0; };
  EXPECT_EQ(rbe_snap_ring_save(ring.get(), 10, failing, nullptr), 0);
  EXPECT_FALSE(rbe_snap_ring_has(ring.get(), 10));
  uint32_t seen = 0;
  auto consumer = [](void* user, uint32_t tick, const uint8_t* b, size_t len) {
    *static_cast<uint32_t*>(user) = tick + b[0] + uint32_t(len);
    return 7;
  };
  // Load passes the consumer's own result through, here 7. The sum 9 + 9 + 4 = 22 covers the tick,
  // the first blob byte and the length in one value.
  EXPECT_EQ(rbe_snap_ring_load(ring.get(), 9, consumer, &seen), 7);
  EXPECT_EQ(seen, 9u + 9u + 4u);
}
