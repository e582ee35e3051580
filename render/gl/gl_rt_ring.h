// The render thread and its command ring: the main thread records renderer
// calls as records into a single-producer, single-consumer byte ring and one
// render thread, which normally owns the GL context, replays them in order.
// The ring knows nothing of GL or of the guest: an executor, a context
// switch and an optional timed tick are handed in at start. The ring also
// meters frames (the producer is held back when too many are queued) and
// lets the main thread borrow the context (drain, park the render thread
// without the context, work directly, give it back).
#pragma once

#include <cstdint>

// The 16-byte header at the start of every record; the payload follows.
struct RtRecordHeader {
  uint32_t size;      // header plus payload rounded up to 16: (payload + 31) & ~15
  uint16_t opcode;    // 0: a record that carries no call
  uint16_t flags;     // for opcode 0, bit 15 marks the frame-end marker
  uint32_t payload;   // payload bytes as requested
  uint32_t sequence;  // per-ring counter; 0 in filler records
};
static_assert(sizeof(RtRecordHeader) == 16, "record headers are 16 bytes");

enum : uint16_t { kRtFrameEndFlag = 0x8000 };

struct RtConfig {
  uint64_t ring_bytes;  // a power of two, at least 1 MiB
  int32_t max_frames;   // frames allowed in flight; below 2 gives 1
  void (*exec)(void* user, const RtRecordHeader* header, const void* payload);
  // on = 1 makes the GL context current on the calling thread, 0 releases
  // it; the result (non-zero on success) is the caller's to report, the
  // ring goes on either way.
  int (*context)(void* user, int on);
  void* user;
  uint64_t (*tick)(void* user, uint64_t now_ns);  // next deadline, 0 none; may be null
};

// The ring's statistics, filled by rt_get_stats.
struct RtStats {
  uint64_t records;            // records committed
  uint64_t bytes;              // bytes committed (rounded record sizes)
  uint64_t frames_produced;
  uint64_t frames_consumed;
  uint64_t acquires;
  uint64_t releases;
  uint64_t oversize;           // records refused as larger than half the ring
  uint64_t frame_waits;        // times the main thread waited for frames in flight
  uint64_t ring_full_waits;
  uint64_t frame_wait_ns;
  uint64_t ring_full_wait_ns;
  uint64_t acquire_ns;         // total time spent in rt_acquire
  uint64_t busy_ns;            // record execution plus ticks
  uint64_t idle_ns;            // render thread asleep
  uint64_t high_water;         // largest head - tail seen after a commit
  int32_t max_frames;
  int32_t running;
  int32_t held;
};

struct RtAcquireEvent {
  uint64_t frame;  // frames produced at the acquire
  uint64_t wait;   // nanoseconds the acquire took
  const char* reason;
};

// Main thread (the producer).
int rt_start(const RtConfig* config);
void rt_stop(void);
void* rt_cmd_begin(int opcode, int flags, uint32_t payload_bytes);
void rt_cmd_commit(void);
void rt_frame_end(void);
void rt_drain(void);
void rt_acquire(const char* reason);
void rt_release(void);

// Any thread.
int rt_running(void);
int rt_held(void);
int rt_on_render_thread(void);
// The ring's clock: the support clock in nanoseconds unless another was set.
uint64_t rt_now_ns(void);
// Replaces the clock that times waits, ticks and the render thread's timed
// sleep (null restores the support clock). The sleep itself still waits on
// CLOCK_MONOTONIC for the time this clock says is left until the deadline.
void rt_set_clock(uint64_t (*now_ns)(void));
uint64_t rt_render_idle_ns(void);
uint64_t rt_backpressure_events(void);
int64_t rt_frames_ahead(void);
void rt_get_stats(RtStats* out);
int rt_acquire_events(RtAcquireEvent* out, int max);

// Render thread only: brings the next tick earlier.
void rt_tick_at(uint64_t deadline_ns);
