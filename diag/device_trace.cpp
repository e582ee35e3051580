// The device trace. The ring sits in zero-initialised static storage,
// untouched until the trace is armed and an interrupt is raised.
#include "diag/device_trace.h"

#include <cstring>

#include "interp/fntrace.h"

namespace {

static_assert(sizeof(DeviceTraceRecord) == 32, "device trace records are 32 bytes");
constexpr uint32_t kRing = DEVICE_TRACE_RING;

int s_armed = 0;
uint64_t s_seq = 0;
DeviceTraceRecord s_ring[kRing];

}  // namespace

extern "C" {

void device_trace_note(uint32_t source, uint32_t value) {
  if (s_armed == 0) return;
  // The slot follows from the sequence number, so once the ring is full each new record replaces
  // the oldest one.
  DeviceTraceRecord& r = s_ring[s_seq % kRing];
  r.seq = s_seq;
  r.cycle = parity_host_cycle();
  r.frame = parity_host_frame();
  r.srcn = source;
  r.detail = value;
  ++s_seq;
}

void device_trace_arm(int on) { s_armed = on != 0 ? 1 : 0; }
int device_trace_is_armed(void) { return s_armed; }
uint64_t device_trace_total(void) { return s_seq; }

void device_trace_reset(void) {
  // Slots fill from 0 upward, so the first min(s_seq, kRing) of them cover everything written, and
  // a short trace leaves the rest of the array untouched.
  std::memset(s_ring, 0, size_t(s_seq < kRing ? s_seq : kRing) * sizeof(DeviceTraceRecord));
  s_seq = 0;
}

const char* device_source_str(uint32_t srcn) {
  static const char* const kNames[] = {"vblank", "gpu", "cdrom", "dma", "timer0", "timer1",
                                       "timer2", "sio0", "sio1",  "spu", "pio"};
  return srcn <= 10 ? kNames[srcn] : "?";
}

uint32_t device_trace_get(DeviceTraceRecord* out, uint32_t n) {
  if (out == nullptr || n == 0) return 0;
  uint64_t m = n;
  if (m > s_seq) m = s_seq;
  if (m > kRing) m = kRing;
  // With s_seq at 1,048,580 and n = 3, this copies records 1,048,577 to 1,048,579 from slots 1, 2
  // and 3.
  for (uint64_t i = 0; i < m; ++i) out[i] = s_ring[(s_seq - m + i) % kRing];
  return uint32_t(m);
}

}  // extern "C"
