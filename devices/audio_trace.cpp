// Audio trace: per-tap counters and the audio event ring.
#include "devices/audio_trace.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// A power of two, so seq % kEventRing stays continuous even if the sequence number wraps.
constexpr uint32_t kEventRing = 524288;

// Every counter of a tap is an atomic word: tap 2 is written on SDL's audio
// thread while the debug server reads all taps on the emulation thread.
constexpr auto kRelaxed = std::memory_order_relaxed;
struct Tap {
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> nonzero{0};
  std::atomic<uint64_t> loud{0};
  std::atomic<uint32_t> peak{0};
};

Tap s_taps[4];
int s_tap_rate[4] = {44100, 44100, 44100, 44100};
AudioTraceEvent s_events[kEventRing];
std::atomic<uint64_t> s_event_head{0};
std::atomic<uint32_t> s_noted_frame{0};
uint64_t s_pump_calls = 0, s_pump_skips = 0, s_underruns = 0, s_mute_events = 0,
         s_unmute_events = 0;
uint32_t s_queue_hiwater = 0;
// Starts at the maximum so that the first pump event sets it. audio_trace_get_stats reports this
// untouched value as 0.
uint32_t s_queue_lowater = 0xFFFFFFFFu;

}  // namespace

extern "C" {

// Old events stay in the ring but cannot be read once the head is 0. The tap rates are kept.
void audio_trace_init(void) {
  for (Tap& t : s_taps) {
    t.frames.exchange(0);
    t.nonzero.store(0, kRelaxed);
    t.loud.store(0, kRelaxed);
    t.peak.store(0, kRelaxed);
  }
  s_event_head.exchange(0);
  s_noted_frame.exchange(0);
  s_pump_calls = s_pump_skips = s_underruns = s_mute_events = s_unmute_events = 0;
  s_queue_hiwater = 0;
  s_queue_lowater = 0xFFFFFFFFu;
}

void audio_trace_set_tap_rate(int tap, int rate) {
  if (tap < 0 || tap > 3 || rate == 0) return;
  s_tap_rate[tap] = rate;
}

int audio_trace_tap_rate(int tap) {
  if (tap < 0 || tap > 3) return 44100;
  return s_tap_rate[tap];
}

void audio_trace_note_frame(uint32_t frame) { s_noted_frame.store(frame); }

}  // extern "C"

namespace {

// A tap's statistics of a run of frames: how many have a sample that is not
// 0, how many one above 256 in magnitude, and the largest magnitude.
struct PcmCounts {
  uint64_t nonzero, loud;
  uint32_t peak;
};

#if defined(__x86_64__)
// Asked once at start-up, so the vector path is entered only on a CPU that has AVX2.
const bool kHaveAvx2 = [] {
  __builtin_cpu_init();  // may run before the library's own constructors
  return __builtin_cpu_supports("avx2") != 0;
}();

// The frames 0 to count / 8 * 8 - 1 eight at a time: a frame is one 32-bit
// lane, its magnitudes the unsigned 16-bit absolute values (-32768 gives
// 32768), its larger one in the lane's low half.
__attribute__((target("avx2"))) int pcm_counts_avx2(const int16_t* frames, int count, PcmCounts* c) {
  const __m256i low = _mm256_set1_epi32(0xFFFF), loud = _mm256_set1_epi32(256);
  __m256i zeros = _mm256_setzero_si256(), louds = _mm256_setzero_si256(), peak = _mm256_setzero_si256();
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i a = _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(frames + 2 * i)));
    // The shift lays the second sample over the first, and the mask drops the upper half. A frame
    // of -300 and 5 leaves 300 in its lane.
    const __m256i m = _mm256_and_si256(_mm256_max_epu16(a, _mm256_srli_epi32(a, 16)), low);
    // A matching lane compares to -1, so subtracting the result adds one to that lane's count.
    zeros = _mm256_sub_epi32(zeros, _mm256_cmpeq_epi32(m, _mm256_setzero_si256()));
    louds = _mm256_sub_epi32(louds, _mm256_cmpgt_epi32(m, loud));
    // Signed compares are enough here because the mask keeps m within 0 to 32768.
    peak = _mm256_max_epi32(peak, m);
  }
  alignas(32) uint32_t z[8], l[8], p[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(z), zeros);
  _mm256_store_si256(reinterpret_cast<__m256i*>(l), louds);
  _mm256_store_si256(reinterpret_cast<__m256i*>(p), peak);
  uint64_t zero_frames = 0;
  for (int k = 0; k < 8; ++k) {
    zero_frames += z[k];
    c->loud += l[k];
    c->peak = std::max(c->peak, p[k]);
  }
  // Zero frames were counted, so the rest of the i frames are the nonzero ones.
  c->nonzero += static_cast<uint64_t>(i) - zero_frames;
  // Tells the caller where the scalar loop has to go on.
  return i;
}
#endif

// Adds to the counts in c and raises its peak, so the caller must have set all three fields.
void pcm_counts(const int16_t* frames, int count, PcmCounts* c) {
  int i = 0;
#if defined(__x86_64__)
  if (kHaveAvx2) i = pcm_counts_avx2(frames, count, c);
#endif
  // Takes the last 0 to 7 frames after the vector path, or all of them without it, and must count
  // by the same rules.
  for (; i < count; ++i) {
    // Widened before abs, so -32768 gives 32768.
    const uint32_t l = static_cast<uint32_t>(std::abs(static_cast<int32_t>(frames[i * 2])));
    const uint32_t r = static_cast<uint32_t>(std::abs(static_cast<int32_t>(frames[i * 2 + 1])));
    const uint32_t m = std::max(l, r);
    if (m != 0) ++c->nonzero;
    if (m > 256) ++c->loud;
    if (m > c->peak) c->peak = m;
  }
}

}  // namespace

extern "C" {

void audio_trace_pcm(int tap, const int16_t* frames, int count) {
  if (tap < 0 || tap > 3 || frames == nullptr || count <= 0) return;
  Tap& t = s_taps[tap];
  // The peak starts from the tap's stored value, so it carries over between calls, while the two
  // counts start at 0 and are added afterwards.
  PcmCounts c{0, 0, t.peak.load(kRelaxed)};
  pcm_counts(frames, count, &c);
  const uint64_t nonzero = c.nonzero, loud = c.loud;
  const uint32_t peak = c.peak;
  // One writer per tap: plain read-modify-write of the atomic words.
  t.nonzero.store(t.nonzero.load(kRelaxed) + nonzero, kRelaxed);
  t.loud.store(t.loud.load(kRelaxed) + loud, kRelaxed);
  t.peak.store(peak, kRelaxed);
  // Published last, with full ordering. A reader that loads frames first, as audio_trace_get_stats
  // does, then finds the other counters at least as recent as that total.
  t.frames.fetch_add(static_cast<uint64_t>(count));
}

void audio_trace_event(int type, uint32_t value, uint32_t aux) {
  // The sequence number also picks the slot: event 524,288 overwrites event 0.
  const uint64_t seq = s_event_head.fetch_add(1);
  AudioTraceEvent& e = s_events[seq % kEventRing];
  e.seq = seq;
  // Places the event on the audio time line by the frames tap 0 has counted so far.
  e.tap0_frames = s_taps[0].frames.load();
  e.host_frame = s_noted_frame.load();
  e.type = static_cast<uint16_t>(type);
  e.zero = 0;
  e.value = value;
  e.aux = aux;
  switch (type) {
    case AUDIO_EV_PUMP:
      ++s_pump_calls;
      // A pump event's aux feeds both marks, so it has to carry the queue level.
      s_queue_hiwater = std::max(s_queue_hiwater, aux);
      s_queue_lowater = std::min(s_queue_lowater, aux);
      break;
    case AUDIO_EV_PUMP_SKIP: ++s_pump_skips; break;
    case AUDIO_EV_UNDERRUN: ++s_underruns; break;
    case AUDIO_EV_MUTE: ++s_mute_events; break;
    case AUDIO_EV_UNMUTE: ++s_unmute_events; break;
    // Other types are stored in the ring without a counter of their own.
    default: break;
  }
}

void audio_trace_get_stats(AudioTraceStats* out) {
  if (out == nullptr) return;
  *out = AudioTraceStats{};
  for (int i = 0; i < 4; ++i) {
    // Loaded before the other counters of the tap, to pair with the order of the writer.
    out->taps[i].frames = s_taps[i].frames.load();
    out->taps[i].nonzero_frames = s_taps[i].nonzero.load(kRelaxed);
    out->taps[i].loud_frames = s_taps[i].loud.load(kRelaxed);
    out->taps[i].peak = s_taps[i].peak.load(kRelaxed);
  }
  out->pump_calls = s_pump_calls;
  out->pump_skips = s_pump_skips;
  out->underruns = s_underruns;
  out->queue_hiwater = s_queue_hiwater;
  out->queue_lowater = s_queue_lowater == 0xFFFFFFFFu ? 0 : s_queue_lowater;
  out->mute_events = s_mute_events;
  out->unmute_events = s_unmute_events;
  out->events_recorded = s_event_head.load();
}

uint64_t audio_trace_tap_total(int tap) {
  if (tap < 0 || tap > 3) return 0;
  return s_taps[tap].frames.load();
}

uint64_t audio_trace_events_total(void) { return s_event_head.load(); }

// Copies the newest events, oldest of them first, and returns how many. With a head of 10 and n of
// 4 it copies events 6 to 9. The count is limited to what was recorded and to the ring's size.
uint32_t audio_trace_events_get(AudioTraceEvent* dst, uint32_t n) {
  if (dst == nullptr) return 0;
  const uint64_t head = s_event_head.load();
  const uint32_t take =
      static_cast<uint32_t>(std::min<uint64_t>(std::min<uint64_t>(n, head), kEventRing));
  const uint64_t first = head - take;
  for (uint32_t i = 0; i < take; ++i) dst[i] = s_events[(first + i) % kEventRing];
  return take;
}

int audio_trace_dump_wav(int, const char*, uint64_t, uint64_t) { return -1; }

}  // extern "C"
