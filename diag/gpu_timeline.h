// The GPU timeline: an always-on ring of 32,768 GPU-side milestones stamped
// with the guest cycle and the host frame.
#pragma once

#include <cstdint>

extern "C" {

enum { GPU_TIMELINE_CAPACITY = 32768 };

struct GpuTimelineEntry {
  uint64_t cycle;  // guest cycle count without the open batch
  uint32_t frame;  // low 32 bits of the host frame count
  uint32_t detail;
  uint32_t value;
  uint8_t kind;
};

// Appends {cycle, frame, detail, value, kind} unless the ring is frozen.
// Kinds: 1 vblank, 2 disp_start, 3 draw_area, 4 ll_start, 5 ll_end,
// 6 present, 7 present_skip, 8 disp_capture, 9 fill.
void gpu_timeline_note(int kind, uint32_t detail, uint32_t value);
// While frozen (a capture mark holds) notes are dropped.
void gpu_timeline_set_frozen(int frozen);
// Records written so far (the next sequence number).
uint64_t gpu_timeline_total(void);
// Copies record seq; 1 when it is written and not yet overwritten.
int gpu_timeline_get(uint64_t seq, GpuTimelineEntry* out);
// The kind's name, "?" outside 1..9.
const char* gpu_timeline_kind_name(uint8_t kind);
}

// The debug server's commands on these records (entries of its command table).
void handle_gpu_timeline(int id, const char* req);
