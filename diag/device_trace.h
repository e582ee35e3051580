// The device trace: every interrupt raised by the emulated devices, while
// armed (1,048,576 records).
#pragma once

#include <cstdint>

extern "C" {

enum { DEVICE_TRACE_RING = 1048576 };

struct DeviceTraceRecord {
  uint64_t seq;
  uint64_t cycle;
  uint32_t frame;
  uint32_t srcn;  // interrupt line
  uint32_t detail;
};

void device_trace_note(uint32_t source, uint32_t value);
void device_trace_arm(int on);
int device_trace_is_armed(void);
uint64_t device_trace_total(void);
void device_trace_reset(void);
// "vblank", "gpu", "cdrom", "dma", "timer0".."timer2", "sio0", "sio1",
// "spu", "pio"; "?" above 10.
const char* device_source_str(uint32_t srcn);
// The newest min(n, total, ring) records, oldest first; the count copied.
uint32_t device_trace_get(DeviceTraceRecord* out, uint32_t n);
}
