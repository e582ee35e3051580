// The latency ring and the input trace.
//
// The frame begins and the pacing mark come from the main thread, the swap
// marks from whichever thread swaps: the ring's words are relaxed atomics,
// so a mark always lands in the newest record without a lock and without
// a data race.
#include "diag/latency_ring.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "support/clock.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr uint64_t kRing = LATENCY_RING_FRAMES;

// The stamps of one host frame. A stamp of 0 means that point has not been marked, and seq tells
// which frame the slot holds now.
struct LatencyFrame {
  std::atomic<uint64_t> input{0};
  std::atomic<uint64_t> paced{0};
  std::atomic<uint64_t> swap_begin{0};
  std::atomic<uint64_t> swap_end{0};
  std::atomic<uint64_t> seq{0};
};

LatencyFrame s_ring[kRing];
// Frames begun so far, so the newest record is number s_head - 1 and 0 means there is none yet.
std::atomic<uint64_t> s_head{0};
char s_backend[16] = "?";
int s_present_mode = 1;
// Filled by collect and sorted in place by the summary. The next collect overwrites it, so one
// statistic must be finished before another is gathered.
double s_scratch[kRing];

// Input trace.
int s_it_on = -1;
// 0 idle, 1 an event was handled and the guest has yet to read a new press, 2 the press was read
// and swaps are being gathered. The release stores come after the plain fields below are written,
// and the acquire loads pair with them, so a thread that sees a state also sees the fields that go
// with it.
std::atomic<int> s_it_state{0};
uint64_t s_it_t_queued = 0, s_it_t_handled = 0, s_it_t_sampled = 0;
// s_it_cycle counts pad samples while the trace is on; the other two are copies of it taken at the
// handled event and at the press.
uint32_t s_it_cycle = 0, s_it_c_handled = 0, s_it_c_sampled = 0;
uint16_t s_it_prev_pressed = 0;
int s_it_nswaps = 0;
uint64_t s_it_swaps[8] = {};

uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

bool input_trace_on() {
  if (s_it_on < 0) {
    const char* v = std::getenv("PSX_INPUT_TRACE");
    s_it_on = (v != nullptr && v[0] == '1') ? 1 : 0;
  }
  return s_it_on == 1;
}

double ticks_to_us(uint64_t ticks) {
  return double(ticks) * 1000000.0 / double(kSupportClockFrequency);
}

// Compares instead of subtracting: a difference cast to int would make values less than 1
// microsecond apart look equal.
int dcmp(const void* a, const void* b) {
  const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// The order must match kNames in latency_ring_summary_json, which casts its loop index to this
// type.
enum Stat { FRAME_PERIOD, INPUT_TO_SWAP, SWAP_BLOCK, INPUT_TO_PACED };

// The record of frame s while it still holds it.
const LatencyFrame* frame_of(uint64_t s) {
  const LatencyFrame& f = s_ring[s % kRing];
  // Frame 4,096 reuses the slot of frame 0, after which a lookup of 0 finds seq 4,096 and gives
  // null.
  return f.seq.load(kRelaxed) == s ? &f : nullptr;
}

// Puts one statistic of the last window frames into s_scratch, in microseconds, and returns how
// many values it has. With head 1,000 and window 240 it looks at frames 760 to 999.
int collect(Stat stat, uint64_t head, uint64_t window) {
  int n = 0;
  for (uint64_t s = head > window ? head - window : 0; s < head && n < int(kRing); ++s) {
    const LatencyFrame* f = frame_of(s);
    if (f == nullptr) continue;
    uint64_t a = 0, b = 0;
    switch (stat) {
      case FRAME_PERIOD: {
        // A period needs two neighbouring records, so frame 0 and a frame whose predecessor is
        // overwritten give no value.
        const LatencyFrame* prev = s >= 1 ? frame_of(s - 1) : nullptr;
        if (prev == nullptr) continue;
        a = prev->input.load(kRelaxed);
        b = f->input.load(kRelaxed);
        break;
      }
      case INPUT_TO_SWAP:
        a = f->input.load(kRelaxed);
        b = f->swap_begin.load(kRelaxed);
        break;
      case SWAP_BLOCK:
        a = f->swap_begin.load(kRelaxed);
        b = f->swap_end.load(kRelaxed);
        break;
      case INPUT_TO_PACED:
        a = f->input.load(kRelaxed);
        b = f->paced.load(kRelaxed);
        break;
    }
    // Leaves out frames that have not reached both points, and pairs in the wrong order, whose
    // unsigned difference would wrap. Such a pair arises when the input is stamped again after the
    // pacing mark. The count can therefore be smaller than the window.
    if (a == 0 || b == 0 || b < a) continue;
    s_scratch[n++] = ticks_to_us(b - a);
  }
  return n;
}

}  // namespace

extern "C" {

void latency_ring_set_backend(const char* name) {
  if (name == nullptr) return;
  std::snprintf(s_backend, sizeof s_backend, "%s", name);
}

void latency_ring_set_present_mode(int interval) { s_present_mode = interval; }

uint64_t latency_ring_frame_begin(void) {
  const uint64_t head = s_head.load(kRelaxed);
  LatencyFrame& f = s_ring[head % kRing];
  const uint64_t now = support_clock_ns();
  // The slot may still hold the marks of the frame 4,096 earlier; without clearing them, a point
  // this frame never reaches would show that old time.
  f.paced.store(0, kRelaxed);
  f.swap_begin.store(0, kRelaxed);
  f.swap_end.store(0, kRelaxed);
  f.input.store(now, kRelaxed);
  f.seq.store(head, kRelaxed);
  s_head.store(head + 1, kRelaxed);
  return now;
}

void latency_ring_mark(int point) {
  const uint64_t head = s_head.load(kRelaxed);
  // Before the first frame begins there is no record to mark, and head - 1 would wrap.
  if (head == 0 || point < 1 || point > 3) return;
  LatencyFrame& f = s_ring[(head - 1) % kRing];
  const uint64_t now = support_clock_ns();
  if (point == 1) f.paced.store(now, kRelaxed);
  if (point == 2) f.swap_begin.store(now, kRelaxed);
  if (point == 3) {
    f.swap_end.store(now, kRelaxed);
    // The end of a swap also drives the input trace, so the caller needs only the one mark.
    input_trace_swap_end();
  }
}

// Replaces the input stamp of the newest frame, so its latencies count from the later sample. The
// frame periods on both sides of it shift too, as they are measured between input stamps.
void latency_ring_restamp_input(void) {
  const uint64_t head = s_head.load(kRelaxed);
  if (head == 0) return;
  s_ring[(head - 1) % kRing].input.store(support_clock_ns(), kRelaxed);
}

int latency_ring_summary_json(char* buf, int size, int window) {
  if (buf == nullptr || size <= 0) return 0;
  if (window < 1) window = 240;
  const uint64_t head = s_head.load(kRelaxed);
  const size_t cap = size_t(size);
  size_t len = 0;
  // snprintf returns the length the text would have had, so len is held at cap - 1. With cap 100
  // and len 90, a 30-character piece gives 99 and not 120, and cap - len never drops below 1 for
  // the next call.
  auto put = [&](int w) {
    if (w > 0) len += size_t(w);
    if (len >= cap) len = cap - 1;
  };
  put(std::snprintf(buf, cap, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_backend, s_present_mode,
                    static_cast<unsigned long long>(head)));
  static const char* const kNames[] = {"frame_period", "input_to_swap", "swap_block", "input_to_paced"};
  for (int k = 0; k < 4; ++k) {
    const int n = collect(Stat(k), head, uint64_t(window));
    // A statistic without values is reported as zeros with n 0, which also avoids dividing by 0.
    double mean = 0, mn = 0, mx = 0, p50 = 0, p95 = 0;
    if (n > 0) {
      std::qsort(s_scratch, size_t(n), sizeof(double), dcmp);
      double sum = 0;
      for (int i = 0; i < n; ++i) sum += s_scratch[i];
      mean = sum / n;
      mn = s_scratch[0];
      mx = s_scratch[n - 1];
      // Percentiles are picked by index without interpolation: 10 values give indexes 5 and 9, a
      // single value gives 0 for both.
      p50 = s_scratch[int(0.5 * n)];
      p95 = s_scratch[int(0.95 * n)];
    }
    put(std::snprintf(buf + len, cap - len,
                      "%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
                      k == 0 ? "" : ",", kNames[k], mean, mn, mx, p50, p95, n));
  }
  put(std::snprintf(buf + len, cap - len, "}"));
  return int(len);
}

int latency_ring_dump_json(char* buf, int size, int count) {
  if (buf == nullptr || size <= 0) return 0;
  if (count <= 0) count = 120;
  const uint64_t head = s_head.load(kRelaxed);
  const size_t cap = size_t(size);
  size_t len = 0;
  auto put = [&](int w) {
    if (w > 0) len += size_t(w);
    if (len >= cap) len = cap - 1;
  };
  put(std::snprintf(buf, cap, "["));
  bool first = true;
  uint64_t base = 0;
  for (uint64_t s = head > uint64_t(count) ? head - uint64_t(count) : 0; s < head; ++s) {
    // Keeps room for a further record and the closing bracket. Records are listed oldest first, so
    // a small buffer loses the newest ones.
    if (cap - len < 128) break;
    const LatencyFrame* f = frame_of(s);
    if (f == nullptr) continue;
    const uint64_t in = f->input.load(kRelaxed);
    if (first) base = in;
    // Times are relative to the input stamp of the first record listed, which therefore shows 0.0.
    // The branch gives earlier stamps a negative value where the unsigned difference would wrap,
    // and -1 stands for a point not marked.
    auto rel = [&](uint64_t t) { return t == 0 ? -1.0 : (t >= base ? ticks_to_us(t - base) : -ticks_to_us(base - t)); };
    put(std::snprintf(buf + len, cap - len, "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
                      first ? "" : ",", static_cast<unsigned long long>(s), rel(in), rel(f->paced.load(kRelaxed)),
                      rel(f->swap_begin.load(kRelaxed)), rel(f->swap_end.load(kRelaxed))));
    first = false;
  }
  put(std::snprintf(buf + len, cap - len, "]"));
  return int(len);
}

void input_trace_touch(uint64_t delay_ns) {
  // An event that arrives while a press is being followed is ignored, so its stamps cannot replace
  // those of the running trace.
  if (!input_trace_on() || s_it_state.load(std::memory_order_acquire) != 0) return;
  s_it_t_handled = now_ns();
  s_it_t_queued = s_it_t_handled - delay_ns;
  s_it_c_handled = s_it_cycle;
  s_it_state.store(1, std::memory_order_release);
}

void input_trace_sampled(uint16_t buttons) {
  if (!input_trace_on()) return;
  ++s_it_cycle;
  // The pad word is active low: 0xBFFF means that only bit 0x4000 is pressed. fresh keeps the bits
  // that were not pressed in the previous sample.
  const uint16_t pressed = uint16_t(~buttons);
  const uint16_t fresh = uint16_t(pressed & ~s_it_prev_pressed);
  // Updated even while the trace is idle, so a button already held when an event arrives does not
  // pass for a new press.
  s_it_prev_pressed = pressed;
  if (s_it_state.load(std::memory_order_acquire) != 1) return;
  if (fresh != 0) {
    s_it_t_sampled = now_ns();
    s_it_c_sampled = s_it_cycle;
    s_it_nswaps = 0;
    std::printf("input-trace press bits=%04x\n", unsigned(fresh));
    s_it_state.store(2, std::memory_order_release);
  } else if (s_it_cycle - s_it_c_handled > 30) {
    // Gives up when no new press follows the event: one handled at cycle 100 is dropped at cycle
    // 131, which frees the trace for the next event.
    s_it_state.store(0, std::memory_order_release);
  }
}

void input_trace_swap_end(void) {
  if (!input_trace_on() || s_it_state.load(std::memory_order_acquire) != 2) return;
  s_it_swaps[s_it_nswaps++] = now_ns();
  // The eighth swap prints the report and returns the state to idle, which keeps the index inside
  // s_it_swaps.
  if (s_it_nswaps < 8) return;
  std::printf("input-trace queued=%llu handled+%.1fms sio+%.1fms (cycles %u) swaps_after_sio_ms",
              static_cast<unsigned long long>(s_it_t_queued), double(s_it_t_handled - s_it_t_queued) / 1e6,
              double(s_it_t_sampled - s_it_t_handled) / 1e6, s_it_c_sampled - s_it_c_handled);
  for (uint64_t t : s_it_swaps) std::printf(" %.1f", double(int64_t(t - s_it_t_sampled)) / 1e6);
  std::printf(" swap_ns");
  for (uint64_t t : s_it_swaps) std::printf(" %llu", static_cast<unsigned long long>(t));
  std::printf("\n");
  std::fflush(stdout);
  s_it_nswaps = 0;
  s_it_state.store(0, std::memory_order_release);
}

}  // extern "C"

void handle_latency(int id, const char* req) {
  int64_t window = 240, raw = 0, count = 120;
  json_get_int(req, "window", &window);
  const bool with_raw = json_get_int(req, "raw", &raw) && raw != 0;
  json_get_int(req, "count", &count);
  // Clamped before the casts to int below. Hugely negative values become 0, which the ring
  // functions replace with their defaults of 240 and 120.
  if (window > 0x7FFFFFFF) window = 0x7FFFFFFF;
  if (window < -0x7FFFFFFF) window = 0;
  if (count > 0x7FFFFFFF) count = 0x7FFFFFFF;
  if (count < -0x7FFFFFFF) count = 0;
  static char summary[2048];
  latency_ring_summary_json(summary, sizeof summary, int(window));
  if (!with_raw) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
    return;
  }
  static char frames[16384];
  latency_ring_dump_json(frames, sizeof frames, int(count));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary, frames);
}
