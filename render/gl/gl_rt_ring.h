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
  void (*context)(void* user, int on);
  void* user;
  uint64_t (*tick)(void* user, uint64_t now_ns);  // next deadline, 0 none; may be null
};

// The ring's statistics (the GL renderer's dynamic-resolution view of them
// is RtStats in gl_dynres.h).
struct RtRingStats {
  uint64_t records, bytes, frames_produced, frames_consumed, acquires, releases, oversize, frame_waits,
      ring_full_waits, frame_wait_ns, ring_full_wait_ns, acquire_ns, busy_ns, idle_ns, high_water;
  int32_t max_frames, running, held;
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
uint64_t rt_now_ns(void);
uint64_t rt_render_idle_ns(void);
uint64_t rt_backpressure_events(void);
int64_t rt_frames_ahead(void);
void rt_get_ring_stats(RtRingStats* out);
int rt_acquire_events(RtAcquireEvent* out, int max);

// Render thread only: brings the next tick earlier.
void rt_tick_at(uint64_t deadline_ns);
