// Launch timing: a process-wide ring of the last 256 timed start-up stages
// (mod commit, disc hashing, overlay start-up, plug-in activation, ...),
// filled by scoped timers on any thread and read by the diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

extern "C" {

// The named start-up stages; the numbers are part of the diagnostics output.
enum HostLaunchStage : uint32_t {
  HOST_LAUNCH_PROVIDER_COMMIT = 0,
  HOST_LAUNCH_RUNTIME_COMMIT = 1,
  HOST_LAUNCH_COMMIT = 2,
  HOST_LAUNCH_DISC_HASH = 3,
  HOST_LAUNCH_PREPARE_RESOURCES = 4,
  HOST_LAUNCH_MEDIA_PROVIDER = 5,
  HOST_LAUNCH_RESOLVE = 6,
  HOST_LAUNCH_OVERLAY_VERIFY = 7,
  HOST_LAUNCH_DERIVED_DISC = 8,
  HOST_LAUNCH_SAVE_STATE = 9,
  HOST_LAUNCH_BUILD_DISC_INDEX = 10,
  HOST_LAUNCH_OVERLAY_WORKER = 11,
  HOST_LAUNCH_OVERLAY_JOIN = 12,
  HOST_LAUNCH_PLUGIN_ACTIVATION = 13,
  HOST_LAUNCH_PLUGIN_CALLBACK = 14,
  HOST_LAUNCH_PROVIDER_NETPLAY_COMMIT = 15,
};

// One timed scope as the scope fills it: everything but the ring position.
struct HostLaunchTimingRecord {
  uint64_t scope_id;          // 1, 2, 3, ... in opening order
  uint64_t parent_id;         // innermost open scope of the same ring on this thread, 0 none
  uint64_t start_us;          // steady clock at opening, whole microseconds
  uint64_t duration_us;       // steady-clock microseconds from opening to closing
  uint32_t stage;             // a HostLaunchStage
  uint32_t ok;                // 1 when the owner marked the stage successful
  uint32_t labels_truncated;  // 1 when a label was longer than 63 bytes
  char package[64];           // first label, NUL-terminated, empty when none
  char feature[64];           // second label, likewise
};
static_assert(offsetof(HostLaunchTimingRecord, scope_id) == 0);
static_assert(offsetof(HostLaunchTimingRecord, parent_id) == 8);
static_assert(offsetof(HostLaunchTimingRecord, start_us) == 16);
static_assert(offsetof(HostLaunchTimingRecord, duration_us) == 24);
static_assert(offsetof(HostLaunchTimingRecord, stage) == 32);
static_assert(offsetof(HostLaunchTimingRecord, ok) == 36);
static_assert(offsetof(HostLaunchTimingRecord, labels_truncated) == 40);
static_assert(offsetof(HostLaunchTimingRecord, package) == 44);
static_assert(offsetof(HostLaunchTimingRecord, feature) == 108);
static_assert(sizeof(HostLaunchTimingRecord) == 176);

// One finished scope in the ring: its 1-based append position, then the
// record the scope filled.
struct HostLaunchTimingEntry {
  uint64_t seq;
  uint64_t scope_id;
  uint64_t parent_id;
  uint64_t start_us;
  uint64_t duration_us;
  uint32_t stage;
  uint32_t ok;
  uint32_t labels_truncated;
  char package[64];
  char feature[64];
};
static_assert(offsetof(HostLaunchTimingEntry, scope_id) == 8);
static_assert(offsetof(HostLaunchTimingEntry, stage) == 40);
static_assert(offsetof(HostLaunchTimingEntry, package) == 52);
static_assert(offsetof(HostLaunchTimingEntry, feature) == 116);
static_assert(sizeof(HostLaunchTimingEntry) == 184);

// The stage's name ("runtime_commit", ...); "unknown" above 15.
const char* host_launch_timing_stage_name(uint32_t stage);

// Copies the min(max, 256, total) most recent entries of the process-wide
// ring into out, oldest first, and returns how many; total and overwritten
// (total - 256, or 0) are stored when not null. A null out copies nothing.
uint32_t host_launch_timing_snapshot(HostLaunchTimingEntry* out, uint32_t max, uint64_t* total,
                                     uint64_t* overwritten);

}  // extern "C"

namespace VelkarionV4 {

inline constexpr uint32_t kHostLaunchTimingSlots = 256;

// Slot n mod 256 holds the (n+1)-th entry appended; every access to the
// slots and counters holds the mutex.
struct HostLaunchTimingRing {
  std::mutex mutex;
  HostLaunchTimingEntry slots[kHostLaunchTimingSlots] = {};
  uint64_t next_scope_id = 0;  // the last id handed out
  uint64_t total = 0;          // entries ever appended
};

// The process-wide ring.
HostLaunchTimingRing& host_launch_timing_ring();

// Times one stage from construction to destruction and then appends it to
// the ring. Scopes nest per thread: a scope opened while another scope of
// the same ring is open on this thread records that one as its parent. The
// owner sets record.ok to 1 before the scope closes when the work succeeded.
class HostLaunchTimingScope {
 public:
  // Labels may be null; each keeps at most 63 bytes.
  HostLaunchTimingScope(HostLaunchStage stage, const char* package, const char* feature,
                        HostLaunchTimingRing& ring);
  ~HostLaunchTimingScope();
  HostLaunchTimingScope(const HostLaunchTimingScope&) = delete;
  HostLaunchTimingScope& operator=(const HostLaunchTimingScope&) = delete;

  HostLaunchTimingRing& ring;
  HostLaunchTimingRecord record;

 private:
  // The thread's innermost open scope when this one opened.
  HostLaunchTimingRing* saved_ring_;
  uint64_t saved_scope_id_;
};

}  // namespace VelkarionV4
