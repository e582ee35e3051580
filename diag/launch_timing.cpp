/*
 * Times nested launch stages: a scope object stamps its start when it is built, and its destructor
 * turns the record into a ring entry with a duration. A marker for each thread names the innermost
 * open scope; it gives a new scope its parent and is put back at the end, so scopes on one thread
 * must close in the reverse order of opening. The ring's mutex guards the id counter, the total
 * and the slots. Entries are numbered as scopes end, so a nested scope comes before the one around
 * it.
 */
#include "diag/launch_timing.h"

#include <chrono>
#include <cstring>

namespace VelkarionV4 {

namespace {

// Zero-initialised static storage: usable from any static constructor.
constinit HostLaunchTimingRing s_ring;

// The innermost open scope of the current thread: (ring, scope id).
struct ScopeMarker {
  HostLaunchTimingRing* ring = nullptr;
  uint64_t scope_id = 0;
};

// Scopes opened on different threads never become each other's parents, and the marker needs no
// lock.
ScopeMarker& host_launch_timing_parent() {
  thread_local ScopeMarker marker;
  return marker;
}

uint64_t steady_now_us() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint64_t>(ns.count()) / 1000u;
}

// Copies at most 63 bytes of a label; true when it had to be cut.
bool copy_label(char (&out)[64], const char* label) {
  // Leaves out untouched; the constructor's record is zeroed, so a null label ends up as an empty
  // string.
  if (label == nullptr) return false;
  const size_t len = std::strlen(label);
  const size_t keep = len < sizeof out - 1 ? len : sizeof out - 1;
  std::memcpy(out, label, keep);
  out[keep] = '\0';
  return len >= sizeof out;
}

}  // namespace

HostLaunchTimingRing& host_launch_timing_ring() { return s_ring; }

HostLaunchTimingScope::HostLaunchTimingScope(HostLaunchStage stage, const char* package, const char* feature,
                                             HostLaunchTimingRing& r)
    : ring(r), record{} {
  const ScopeMarker saved = host_launch_timing_parent();
  saved_ring_ = saved.ring;
  saved_scope_id_ = saved.scope_id;
  {
    std::lock_guard<std::mutex> lock(ring.mutex);
    // Counted up before use, so ids in the shared ring start at 1 and 0 is free to mean no parent.
    record.scope_id = ++ring.next_scope_id;
  }
  // Ids are counted per ring, so an enclosing scope that belongs to another ring is not taken as
  // the parent.
  record.parent_id = saved.ring == &ring ? saved.scope_id : 0;
  record.stage = stage;
  const bool cut_package = copy_label(record.package, package);
  const bool cut_feature = copy_label(record.feature, feature);
  record.labels_truncated = (cut_package || cut_feature) ? 1u : 0u;
  record.start_us = steady_now_us();
  host_launch_timing_parent() = ScopeMarker{&ring, record.scope_id};
}

// A failure to lock the mutex throws out of this noexcept destructor and so
// ends the process: a ring that cannot be locked is unrecoverable.
HostLaunchTimingScope::~HostLaunchTimingScope() {
  // Taken before the lock, so waiting for the mutex does not add to the stage's time.
  record.duration_us = steady_now_us() - record.start_us;
  host_launch_timing_parent() = ScopeMarker{saved_ring_, saved_scope_id_};
  std::lock_guard<std::mutex> lock(ring.mutex);
  const uint64_t n = ring.total;
  ring.total = n + 1;
  HostLaunchTimingEntry& e = ring.slots[n % kHostLaunchTimingSlots];
  e.seq = n + 1;
  e.scope_id = record.scope_id;
  e.parent_id = record.parent_id;
  e.start_us = record.start_us;
  e.duration_us = record.duration_us;
  e.stage = record.stage;
  e.ok = record.ok;
  e.labels_truncated = record.labels_truncated;
  std::memcpy(e.package, record.package, sizeof e.package);
  std::memcpy(e.feature, record.feature, sizeof e.feature);
}

}  // namespace VelkarionV4

extern "C" const char* host_launch_timing_stage_name(uint32_t stage) {
  static const char* const kNames[] = {
      "provider_commit", "runtime_commit", "commit",         "disc_hash",
      "prepare_resources", "media_provider", "resolve",      "overlay_verify",
      "derived_disc",    "save_state",     "build_disc_index", "overlay_worker",
      "overlay_join",    "plugin_activation", "plugin_callback", "provider_netplay_commit",
  };
  return stage < sizeof kNames / sizeof kNames[0] ? kNames[stage] : "unknown";
}

extern "C" uint32_t host_launch_timing_snapshot(HostLaunchTimingEntry* out, uint32_t max, uint64_t* total,
                                                uint64_t* overwritten) {
  using VelkarionV4::kHostLaunchTimingSlots;
  VelkarionV4::HostLaunchTimingRing& ring = VelkarionV4::host_launch_timing_ring();
  std::lock_guard<std::mutex> lock(ring.mutex);
  if (total != nullptr) *total = ring.total;
  if (overwritten != nullptr) *overwritten = ring.total >= kHostLaunchTimingSlots ? ring.total - kHostLaunchTimingSlots : 0;
  // A null out still delivers the two counts above.
  if (out == nullptr) return 0;
  uint64_t k = max;
  if (k > kHostLaunchTimingSlots) k = kHostLaunchTimingSlots;
  if (k > ring.total) k = ring.total;
  // Copies the newest k entries, oldest of them first: with a total of 10 and k 3, the entries
  // with seq 8, 9 and 10.
  for (uint64_t i = 0; i < k; ++i) out[i] = ring.slots[(ring.total - k + i) % kHostLaunchTimingSlots];
  return uint32_t(k);
}
