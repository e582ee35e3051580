// The launch-timing ring: labels cut at 63 bytes, the 257th record
// overwriting the first slot, and parents of nested scopes per thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "diag/launch_timing.h"

using VelkarionV4::HostLaunchTimingRing;
using VelkarionV4::HostLaunchTimingScope;

namespace {

// Opens timing scopes on a ring and reads back the entries they leave. A scope takes its id and
// its parent when it opens, and its entry goes into the next slot when it closes, so slots follow
// closing order. Ids and sequence numbers start at 1 and count per ring, while the current open
// scope is tracked per thread. The label test records on the shared ring and expects it to be
// empty; the later tests build rings of their own, so they never add to its count of 2.
TEST(LaunchTiming, StageNames) {
  EXPECT_STREQ(host_launch_timing_stage_name(HOST_LAUNCH_PROVIDER_COMMIT), "provider_commit");
  EXPECT_STREQ(host_launch_timing_stage_name(HOST_LAUNCH_RUNTIME_COMMIT), "runtime_commit");
  EXPECT_STREQ(host_launch_timing_stage_name(HOST_LAUNCH_BUILD_DISC_INDEX), "build_disc_index");
  EXPECT_STREQ(host_launch_timing_stage_name(HOST_LAUNCH_OVERLAY_JOIN), "overlay_join");
  EXPECT_STREQ(host_launch_timing_stage_name(HOST_LAUNCH_PROVIDER_NETPLAY_COMMIT), "provider_netplay_commit");
  EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");
  EXPECT_STREQ(host_launch_timing_stage_name(0xFFFFFFFFu), "unknown");
}

TEST(LaunchTiming, LabelsOf63And64Bytes) {
  HostLaunchTimingRing& ring = VelkarionV4::host_launch_timing_ring();
  // The 64-byte label ends in X, so a cut made one byte late would show. The 63-byte one must come
  // back whole, without the truncation mark.
  const std::string l63(63, 'p'), l64 = std::string(63, 'f') + "X";
  {
    HostLaunchTimingScope s(HOST_LAUNCH_PLUGIN_CALLBACK, l63.c_str(), nullptr, ring);
    // ok is set while the scope is still open, because closing it is what puts the record in the
    // ring. The second scope leaves it alone and reads back as 0.
    s.record.ok = 1;
  }
  { HostLaunchTimingScope s(HOST_LAUNCH_PLUGIN_CALLBACK, "pkg", l64.c_str(), ring); }
  ASSERT_EQ(ring.total, 2u);
  const HostLaunchTimingEntry& a = ring.slots[0];
  EXPECT_EQ(a.seq, 1u);
  EXPECT_EQ(std::string(a.package), l63);
  EXPECT_STREQ(a.feature, "");
  EXPECT_EQ(a.labels_truncated, 0u);
  EXPECT_EQ(a.ok, 1u);
  EXPECT_EQ(a.stage, uint32_t(HOST_LAUNCH_PLUGIN_CALLBACK));
  const HostLaunchTimingEntry& b = ring.slots[1];
  EXPECT_EQ(b.seq, 2u);
  EXPECT_STREQ(b.package, "pkg");
  EXPECT_EQ(std::string(b.feature), std::string(63, 'f'));
  EXPECT_EQ(b.labels_truncated, 1u);
  EXPECT_EQ(b.ok, 0u);
}

TEST(LaunchTiming, The257thRecordOverwritesTheFirstSlot) {
  HostLaunchTimingRing ring;
  // Each scope closes at the end of its pass, so record n lands in slot (n - 1) % 256: record 256
  // in slot 255, record 257 back in slot 0.
  for (int i = 0; i < 256; ++i) {
    const std::string label = "s" + std::to_string(i);
    HostLaunchTimingScope s(HOST_LAUNCH_COMMIT, label.c_str(), nullptr, ring);
  }
  EXPECT_EQ(ring.total, 256u);
  EXPECT_EQ(ring.slots[0].seq, 1u);
  EXPECT_EQ(ring.slots[255].seq, 256u);
  { HostLaunchTimingScope s(HOST_LAUNCH_RESOLVE, "s256", nullptr, ring); }
  EXPECT_EQ(ring.total, 257u);
  EXPECT_EQ(ring.slots[0].seq, 257u);
  EXPECT_EQ(ring.slots[0].scope_id, 257u);
  EXPECT_STREQ(ring.slots[0].package, "s256");
  EXPECT_EQ(ring.slots[0].stage, uint32_t(HOST_LAUNCH_RESOLVE));
  EXPECT_EQ(ring.slots[1].seq, 2u) << "the second slot is untouched";
}

TEST(LaunchTiming, NestedScopesRecordTheirParents) {
  HostLaunchTimingRing ring;
  HostLaunchTimingRing other;
  {
    HostLaunchTimingScope outer(HOST_LAUNCH_RUNTIME_COMMIT, nullptr, nullptr, ring);  // id 1
    {
      HostLaunchTimingScope inner(HOST_LAUNCH_COMMIT, nullptr, nullptr, ring);  // id 2
      EXPECT_EQ(inner.record.parent_id, 1u);
      {
        // A scope of another ring does not become a parent of this ring's scopes.
        HostLaunchTimingScope foreign(HOST_LAUNCH_DISC_HASH, nullptr, nullptr, other);
        EXPECT_EQ(foreign.record.parent_id, 0u);
        HostLaunchTimingScope innermost(HOST_LAUNCH_DISC_HASH, nullptr, nullptr, ring);  // id 3
        EXPECT_EQ(innermost.record.parent_id, 0u) << "the innermost open scope belongs to another ring";
      }
      // Closing foreign made inner the current scope again, although foreign belongs to the other
      // ring. Its id came from that ring too, so this scope gets 4, not 5.
      HostLaunchTimingScope sibling(HOST_LAUNCH_RESOLVE, nullptr, nullptr, ring);  // id 4
      EXPECT_EQ(sibling.record.parent_id, 2u) << "closing scopes restores the thread's current scope";
    }
    // Another thread's first scope has no parent, even while this one is open.
    uint64_t thread_parent = 99, thread_id = 0;
    std::thread t([&] {
      HostLaunchTimingScope s(HOST_LAUNCH_OVERLAY_WORKER, nullptr, nullptr, ring);
      thread_parent = s.record.parent_id;
      thread_id = s.record.scope_id;
    });
    // The join makes the worker's two values readable here and puts its entry in the ring before
    // that of scope 6.
    t.join();
    EXPECT_EQ(thread_parent, 0u);
    EXPECT_EQ(thread_id, 5u);
    HostLaunchTimingScope after(HOST_LAUNCH_OVERLAY_JOIN, nullptr, nullptr, ring);  // id 6
    EXPECT_EQ(after.record.parent_id, 1u);
  }
  // Closing order: 3, 4, 2, 5, 6, 1; an outer scope lasts at least as long
  // as the scopes inside it.
  ASSERT_EQ(ring.total, 6u);
  const uint64_t ids[] = {3, 4, 2, 5, 6, 1};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ring.slots[i].scope_id, ids[i]) << i;
    EXPECT_EQ(ring.slots[i].seq, uint64_t(i + 1));
  }
  // Slot 5 holds outer (id 1) and slot 2 holds inner (id 2). Equal times pass, since both can fall
  // in the same microsecond.
  EXPECT_GE(ring.slots[5].duration_us, ring.slots[2].duration_us);
  EXPECT_LE(ring.slots[5].start_us, ring.slots[2].start_us);
  HostLaunchTimingScope fresh(HOST_LAUNCH_COMMIT, nullptr, nullptr, ring);
  EXPECT_EQ(fresh.record.parent_id, 0u) << "nothing open any more";
}

}  // namespace
