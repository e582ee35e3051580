// Voice-by-voice rendering of a chunk: the fast twin of the frame-by-frame
// voice stage in spu.cpp (render_voices_one_frame).
//
// Within a chunk no register changes, and a voice depends only on its own
// registers, its sample data and the noise generator. So each voice runs
// through all frames of the chunk at once with its state in locals: the
// decoded block beside the history, so that interpolation reads four
// neighbours without bounds checks; the envelope's counter increment worked
// out once per level step instead of every frame; the pitch carried into the
// position without a loop. The per-frame mixer in spu.cpp then only reads
// the sums.
//
// What the frame order would change is kept out or put back:
// - Loop-end events are held with their frame and recorded by the mixer in
//   frame order, voice order within a frame.
// - Volume sweeps tick in every frame in which some voice is active; that
//   span is known only after the last voice, so the sweeps of voices that
//   stopped early catch up afterwards.
// - A block read from sound RAM that the chunk itself writes (capture
//   buffers; the reverb work area while reverb writes are on), or that the
//   armed interrupt watches, would see the writes or raise the interrupt in
//   the middle of the frame order. Such a chunk is given back to the
//   frame-by-frame loop with every voice and sweep restored.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "devices/spu_internal.h"

namespace spu_detail {

namespace {

// The Gaussian weights of each phase i in the order they multiply
// s(p - 3), s(p - 2), s(p - 1), s(p).
struct Gauss4 {
  int32_t w[256][4];
};

Gauss4 make_gauss4() {
  Gauss4 g{};
  for (int i = 0; i < 256; ++i) {
    g.w[i][0] = spu_gauss_table[255 - i];
    g.w[i][1] = spu_gauss_table[511 - i];
    g.w[i][2] = spu_gauss_table[256 + i];
    g.w[i][3] = spu_gauss_table[i];
  }
  return g;
}

const Gauss4 kGauss4 = make_gauss4();  // built at start-up from spu_gauss_table

// s points at s(p - 3) of a history-then-block buffer.
inline int32_t interpolate(const int16_t* s, uint32_t pitch_counter) {
  const int32_t* w = kGauss4.w[(pitch_counter >> 4) & 0xFF];
  return (w[0] * s[0] + w[1] * s[1] + w[2] * s[2] + w[3] * s[3]) >> 15;
}

// The same weights as 16-bit lanes, for interpolate_pairs.
struct alignas(8) Gauss4h {
  int16_t w[256][4];
};

Gauss4h make_gauss4h() {
  Gauss4h g{};
  for (int i = 0; i < 256; ++i)
    for (int k = 0; k < 4; ++k) g.w[i][k] = static_cast<int16_t>(kGauss4.w[i][k]);
  return g;
}

const Gauss4h kGauss4h = make_gauss4h();

// interpolate with the four products summed in pairs by one multiply-add
// of 16-bit lanes. Every product and sum is exact in 32 bits (the weights
// lie in -1..22963 and the four of a phase sum to at most 32643 in
// magnitude), so the sum is the same in any order.
inline int32_t interpolate_pairs(const int16_t* s, uint32_t pitch_counter) {
#if defined(__SSE2__)
  const __m128i samples = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
  const __m128i weights = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGauss4h.w[(pitch_counter >> 4) & 0xFF]));
  const __m128i pairs = _mm_madd_epi16(samples, weights);
  return (_mm_cvtsi128_si32(pairs) + _mm_cvtsi128_si32(_mm_srli_epi64(pairs, 32))) >> 15;
#else
  return interpolate(s, pitch_counter);
#endif
}

#if defined(__SSE2__)
// run_by_fours (spu_internal.h), inlined into the voice loop. Every value lies in 16 bits where a multiply-add of 16-bit lanes takes it:
// an interpolated sample (its weights sum to at most 32643 in magnitude),
// the level (0 to 0x7FFF over the whole run, checked here, else no frame is
// played), the output (the sample scaled by at most 0x7FFF / 0x8000) and the
// volume (a 16-bit level, its lane's high half cleared). So a lane pairing
// a value with one of those and a zero high half is the exact product, and
// each result is the one the frame-by-frame arithmetic gives.
//
// The pitch counters of four frames sit in the lanes of one vector, whose
// shifts give each frame's sample index and weight phase at once; both are
// below 65536 (inside the block), so each is read out of its lane's low
// 16 bits. A run's last one to three frames go through the same arithmetic
// with the counters past the run held at its last frame's (so no read goes
// past the block), and only the run's own lanes are added in.
inline int run_by_fours_impl(const int16_t* base, uint32_t counter, uint32_t pitch, int frames, int32_t level,
                             int32_t step, int32_t vol_l, int32_t vol_r, int32_t* sum_l, int32_t* sum_r,
                             int32_t* copy) {
  const int64_t last = int64_t(level) + int64_t(step) * (frames - 1);
  if (frames < 1 || level < 0 || level > 0x7FFF || last < 0 || last > 0x7FFF) return 0;
  const __m128i vl = _mm_set1_epi32(vol_l & 0xFFFF);
  const __m128i vr = _mm_set1_epi32(vol_r & 0xFFFF);
  __m128i lev = _mm_setr_epi32(level, level + step, level + 2 * step, level + 3 * step);
  const __m128i lev_step = _mm_set1_epi32(4 * step);
  const __m128i phase_mask = _mm_set1_epi32(0xFF);
  // The four frames' outputs for the pitch counters in the lanes of at.
  const auto four = [base, phase_mask](__m128i at, __m128i lev) __attribute__((always_inline)) {
    const __m128i idx = _mm_srli_epi32(at, 12);
    const __m128i ph = _mm_and_si128(_mm_srli_epi32(at, 4), phase_mask);
    const auto pair = [base](int s0, int s1, int w0, int w1) __attribute__((always_inline)) {
      const __m128i s = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + s0)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + s1)));
      const __m128i w = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGauss4h.w[w0])),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGauss4h.w[w1])));
      return _mm_madd_epi16(s, w);
    };
    const __m128 p01 = _mm_castsi128_ps(pair(_mm_cvtsi128_si32(idx), _mm_extract_epi16(idx, 2),
                                             _mm_cvtsi128_si32(ph), _mm_extract_epi16(ph, 2)));
    const __m128 p23 = _mm_castsi128_ps(pair(_mm_extract_epi16(idx, 4), _mm_extract_epi16(idx, 6),
                                             _mm_extract_epi16(ph, 4), _mm_extract_epi16(ph, 6)));
    const __m128i lo = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i hi = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i sample = _mm_srai_epi32(_mm_add_epi32(lo, hi), 15);
    return _mm_srai_epi32(_mm_madd_epi16(sample, lev), 15);
  };
  __m128i at = _mm_setr_epi32(static_cast<int32_t>(counter), static_cast<int32_t>(counter + pitch),
                              static_cast<int32_t>(counter + 2 * pitch), static_cast<int32_t>(counter + 3 * pitch));
  const __m128i at_step = _mm_set1_epi32(static_cast<int32_t>(4 * pitch));
  int k = 0;
  for (; k + 4 <= frames; k += 4) {
    const __m128i out = four(at, lev);
    at = _mm_add_epi32(at, at_step);
    lev = _mm_add_epi32(lev, lev_step);
    __m128i* const l = reinterpret_cast<__m128i*>(sum_l + k);
    __m128i* const r = reinterpret_cast<__m128i*>(sum_r + k);
    _mm_storeu_si128(l, _mm_add_epi32(_mm_loadu_si128(l), _mm_srai_epi32(_mm_madd_epi16(out, vl), 15)));
    _mm_storeu_si128(r, _mm_add_epi32(_mm_loadu_si128(r), _mm_srai_epi32(_mm_madd_epi16(out, vr), 15)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + k), out);
  }
  if (k < frames) {
    const int rest = frames - k;
    const uint32_t a = counter + static_cast<uint32_t>(k) * pitch;
    const uint32_t end = a + static_cast<uint32_t>(rest - 1) * pitch;
    const __m128i tail_at = _mm_setr_epi32(static_cast<int32_t>(a), static_cast<int32_t>(rest > 1 ? a + pitch : end),
                                           static_cast<int32_t>(end), static_cast<int32_t>(end));
    const __m128i out = four(tail_at, lev);
    alignas(16) int32_t o[4], add_l[4], add_r[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(o), out);
    _mm_store_si128(reinterpret_cast<__m128i*>(add_l), _mm_srai_epi32(_mm_madd_epi16(out, vl), 15));
    _mm_store_si128(reinterpret_cast<__m128i*>(add_r), _mm_srai_epi32(_mm_madd_epi16(out, vr), 15));
    for (int i = 0; i < rest; ++i) {
      sum_l[k + i] += add_l[i];
      sum_r[k + i] += add_r[i];
      copy[k + i] = o[i];
    }
  }
  return frames;
}
#endif

#if defined(__x86_64__)
// The outputs of eight frames of a run for the pitch counters in the lanes
// of at and the levels in the lanes of lev.
__attribute__((target("avx2"), always_inline)) inline __m256i eight_frames(const int16_t* base, __m256i at,
                                                                          __m256i lev) {
  const __m256i phase_mask = _mm256_set1_epi32(0xFF);
  // Two frames' samples and their weights, as run_by_fours_impl pairs them.
  struct Pair {
    __m128i first, second;
  };
  const auto pair = [base](int s0, int s1, int w0, int w1) __attribute__((always_inline)) {
    const __m128i sv = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + s0)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + s1)));
    const __m128i wv = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGauss4h.w[w0])),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGauss4h.w[w1])));
    return Pair{sv, wv};
  };
  const __m256i idx = _mm256_srli_epi32(at, 12);
  const __m256i ph = _mm256_and_si256(_mm256_srli_epi32(at, 4), phase_mask);
  const __m128i idx_lo = _mm256_castsi256_si128(idx), idx_hi = _mm256_extracti128_si256(idx, 1);
  const __m128i ph_lo = _mm256_castsi256_si128(ph), ph_hi = _mm256_extracti128_si256(ph, 1);
  const auto p01 = pair(_mm_cvtsi128_si32(idx_lo), _mm_extract_epi16(idx_lo, 2), _mm_cvtsi128_si32(ph_lo),
                        _mm_extract_epi16(ph_lo, 2));
  const auto p23 = pair(_mm_extract_epi16(idx_lo, 4), _mm_extract_epi16(idx_lo, 6), _mm_extract_epi16(ph_lo, 4),
                        _mm_extract_epi16(ph_lo, 6));
  const auto p45 = pair(_mm_cvtsi128_si32(idx_hi), _mm_extract_epi16(idx_hi, 2), _mm_cvtsi128_si32(ph_hi),
                        _mm_extract_epi16(ph_hi, 2));
  const auto p67 = pair(_mm_extract_epi16(idx_hi, 4), _mm_extract_epi16(idx_hi, 6), _mm_extract_epi16(ph_hi, 4),
                        _mm_extract_epi16(ph_hi, 6));
  const __m256i m0 = _mm256_madd_epi16(_mm256_set_m128i(p45.first, p01.first), _mm256_set_m128i(p45.second, p01.second));
  const __m256i m1 = _mm256_madd_epi16(_mm256_set_m128i(p67.first, p23.first), _mm256_set_m128i(p67.second, p23.second));
  const __m256 f0 = _mm256_castsi256_ps(m0), f1 = _mm256_castsi256_ps(m1);
  const __m256i lo = _mm256_castps_si256(_mm256_shuffle_ps(f0, f1, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256i hi = _mm256_castps_si256(_mm256_shuffle_ps(f0, f1, _MM_SHUFFLE(3, 1, 3, 1)));
  const __m256i sample = _mm256_srai_epi32(_mm256_add_epi32(lo, hi), 15);
  return _mm256_srai_epi32(_mm256_madd_epi16(sample, lev), 15);
}

// A run's frames eight at a time with 256-bit lanes, where the CPU has
// AVX2: the arithmetic of run_by_fours_impl, each 128-bit half of a vector
// holding four frames' pairs as the four-frame form does (frames 0 to 3 in
// the low halves, 4 to 7 in the high ones). The last one to seven frames
// take the lanes of one more step, as the four-frame form's last frames do:
// the lanes past the run read at the run's last pitch counter, and only the
// run's own lanes are loaded and stored (masked). Returns the frames
// played: all of them, or 0 when a level of the run lies outside 0 to
// 0x7FFF (then the four-frame form refuses it too).
__attribute__((target("avx2"))) int run_by_eights_avx2(const int16_t* base, uint32_t counter, uint32_t pitch,
                                                       int frames, int32_t level, int32_t step, int32_t vol_l,
                                                       int32_t vol_r, int32_t* sum_l, int32_t* sum_r,
                                                       int32_t* copy) {
  const int64_t last = int64_t(level) + int64_t(step) * (frames - 1);
  if (frames < 1 || level < 0 || level > 0x7FFF || last < 0 || last > 0x7FFF) return 0;
  const __m256i vl = _mm256_set1_epi32(vol_l & 0xFFFF);
  const __m256i vr = _mm256_set1_epi32(vol_r & 0xFFFF);
  __m256i lev = _mm256_add_epi32(_mm256_set1_epi32(level), _mm256_mullo_epi32(_mm256_set1_epi32(step),
                                                                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
  const __m256i lev_step = _mm256_set1_epi32(8 * step);
  __m256i at = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(counter)),
                                _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int32_t>(pitch)),
                                                   _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
  const __m256i at_step = _mm256_set1_epi32(static_cast<int32_t>(8 * pitch));
  int k = 0;
  for (; k + 8 <= frames; k += 8) {
    const __m256i out = eight_frames(base, at, lev);
    at = _mm256_add_epi32(at, at_step);
    lev = _mm256_add_epi32(lev, lev_step);
    __m256i* const l = reinterpret_cast<__m256i*>(sum_l + k);
    __m256i* const r = reinterpret_cast<__m256i*>(sum_r + k);
    _mm256_storeu_si256(l, _mm256_add_epi32(_mm256_loadu_si256(l), _mm256_srai_epi32(_mm256_madd_epi16(out, vl), 15)));
    _mm256_storeu_si256(r, _mm256_add_epi32(_mm256_loadu_si256(r), _mm256_srai_epi32(_mm256_madd_epi16(out, vr), 15)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(copy + k), out);
  }
  if (k < frames) {
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i rest = _mm256_set1_epi32(frames - k);
    const __m256i lanes = _mm256_min_epi32(iota, _mm256_sub_epi32(rest, _mm256_set1_epi32(1)));
    const __m256i tail_at =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(counter + static_cast<uint32_t>(k) * pitch)),
                         _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int32_t>(pitch)), lanes));
    const __m256i out = eight_frames(base, tail_at, lev);
    const __m256i mask = _mm256_cmpgt_epi32(rest, iota);
    int* const l = sum_l + k;
    int* const r = sum_r + k;
    _mm256_maskstore_epi32(l, mask, _mm256_add_epi32(_mm256_maskload_epi32(l, mask),
                                                     _mm256_srai_epi32(_mm256_madd_epi16(out, vl), 15)));
    _mm256_maskstore_epi32(r, mask, _mm256_add_epi32(_mm256_maskload_epi32(r, mask),
                                                     _mm256_srai_epi32(_mm256_madd_epi16(out, vr), 15)));
    _mm256_maskstore_epi32(copy + k, mask, out);
  }
  return frames;
}

const bool kHaveAvx2 = [] {
  __builtin_cpu_init();  // may run before the library's own constructors
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

#if defined(__SSE2__)
// A run's frames eight at a time where the CPU allows it, else four at a
// time; the number of frames played as run_by_fours_impl gives it.
inline int run_by_lanes(const int16_t* base, uint32_t counter, uint32_t pitch, int frames, int32_t level,
                        int32_t step, int32_t vol_l, int32_t vol_r, int32_t* sum_l, int32_t* sum_r, int32_t* copy) {
  int done = 0;
#if defined(__x86_64__)
  if (kHaveAvx2) {
    done = run_by_eights_avx2(base, counter, pitch, frames, level, step, vol_l, vol_r, sum_l, sum_r, copy);
    if (done == frames) return done;
  }
#endif
  return done + run_by_fours_impl(base, counter + static_cast<uint32_t>(done) * pitch, pitch, frames - done,
                                  level + done * step, step, vol_l, vol_r, sum_l + done, sum_r + done, copy + done);
}
#endif

}  // namespace

int run_by_fours(const int16_t* base, uint32_t counter, uint32_t pitch, int frames, int32_t level, int32_t step,
                 int32_t vol_l, int32_t vol_r, int32_t* sum_l, int32_t* sum_r, int32_t* copy) {
#if defined(__SSE2__)
  return run_by_lanes(base, counter, pitch, frames, level, step, vol_l, vol_r, sum_l, sum_r, copy);
#else
  return 0;
#endif
}

namespace {

// The three history samples followed by the 28 samples of the block.
inline void load_block(const SpuVoice* v, int16_t* buf) {
  std::memcpy(buf, v->history, sizeof(v->history));
  std::memcpy(buf + 3, v->samples, sizeof(v->samples));
}

// What a voice's envelope does on its next ticks while no tick steps the
// level or changes the phase. The voice record keeps level and phase; the
// voice loop keeps only the counter.
struct EnvPlan {
  int64_t inc;   // the counter increment of a tick without a step; -1 when
                 // the next tick first changes phase
  bool settled;  // a step leaves level and phase as they are (sustain rising
                 // at the top, or falling at 0): it only restarts the counter
  bool stops;    // release at level 0: the voice stops after this tick
  // The ticks from now on that each step the level by ramp_step (see
  // adsr_ramp): a linear attack, sustain or release steps on every tick.
  int64_t ramp_ticks;
  int32_t ramp_step;
};

EnvPlan plan_envelope(const SpuVoice* v, uint16_t lo, uint16_t hi) {
  const bool rising = (hi & 0x4000) == 0;
  EnvPlan p{adsr_next_inc(v, lo, hi), v->env_phase == 2 && (rising ? v->env_level == 0x7FFF : v->env_level == 0),
            v->env_phase == 3 && v->env_level == 0, 0, 0};
  p.ramp_ticks = adsr_ramp(v, lo, hi, &p.ramp_step);
  return p;
}

// The envelope counter after `ticks` ticks of a settled envelope (see
// EnvPlan) from counter c < 0x8000: each tick adds inc (1 to 0x8000), and a
// sum that reaches bit 15 restarts the counter at 0 instead.
inline uint32_t settled_counter(uint32_t c, uint32_t inc, uint32_t ticks) {
  const uint32_t first = (0x8000 - c + inc - 1) / inc;  // ticks up to the first restart
  if (ticks < first) return c + ticks * inc;
  const uint32_t period = (0x8000 + inc - 1) / inc;  // ticks from one restart to the next
  return ((ticks - first) % period) * inc;
}

// A tick that steps the level or changes the phase: adsr_tick itself.
[[gnu::noinline]] EnvPlan envelope_step(SpuVoice* v, uint32_t counter, uint16_t lo, uint16_t hi) {
  v->env_counter = counter;
  adsr_tick(v, lo, hi);
  return plan_envelope(v, lo, hi);
}

// ---- Block decoder ---------------------------------------------------------

// adpcm_decode for one filter with its coefficients as constants. The
// decoded nibble joins the prediction before the shift by 6, as
// (a >> 6) + b == (a + b * 64) >> 6 for a whole b, so that each sample waits
// on its predecessor for one multiply, an add and the shift.
template <int kF0, int kF1>
void decode_filtered(const uint8_t* blk, int shift, int32_t h1, int32_t h2, int16_t* out) {
  auto next = [&](int nibble) {
    const int32_t sn = static_cast<int16_t>(static_cast<uint16_t>(nibble << 12)) >> shift;
    int32_t s = (kF0 * h1 + (kF1 * h2 + 32 + sn * 64)) >> 6;
    // Out of 16 bits only where the data clips: a branch off the chain.
    if (static_cast<uint32_t>(s + 32768) > 0xFFFF) [[unlikely]] s = s < 0 ? -32768 : 32767;
    h2 = h1;
    h1 = s;
    return static_cast<int16_t>(s);
  };
  for (int k = 0; k < 14; ++k) {
    const int byte = blk[2 + k];
    out[2 * k] = next(byte & 0xF);
    out[2 * k + 1] = next(byte >> 4);
  }
}

// A block of filter 0 (or of a filter above 4, which decodes as 0): no
// prediction, so each sample is its nibble in the top four bits of 16,
// shifted down arithmetically. With SSE2 each data byte widens to a 16-bit
// lane holding it in the high byte: the high nibble sample is that lane
// masked to its top four bits, the low nibble's the lane shifted up by 4;
// interleaved, they give the samples in block order.
inline void decode_unfiltered(const uint8_t* blk, int shift, int16_t* out) {
#if defined(__SSE2__)
  const __m128i data = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk)), 2);
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi16(static_cast<int16_t>(0xF000));
  const __m128i count = _mm_cvtsi32_si128(shift);
  const auto samples = [&](__m128i lanes, __m128i* lo, __m128i* hi) __attribute__((always_inline)) {
    const __m128i first = _mm_slli_epi16(lanes, 4), second = _mm_and_si128(lanes, top);
    *lo = _mm_sra_epi16(_mm_unpacklo_epi16(first, second), count);
    *hi = _mm_sra_epi16(_mm_unpackhi_epi16(first, second), count);
  };
  __m128i s0, s1, s2, s3;
  samples(_mm_unpacklo_epi8(zero, data), &s0, &s1);  // data bytes 0-7: samples 0-15
  samples(_mm_unpackhi_epi8(zero, data), &s2, &s3);  // bytes 8-13 (and 2 zero): 16-27
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), s1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), s2);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 24), s3);
#else
  for (int k = 0; k < 14; ++k) {
    const int byte = blk[2 + k];
    out[2 * k] = static_cast<int16_t>(static_cast<int16_t>((byte & 0xF) << 12) >> shift);
    out[2 * k + 1] = static_cast<int16_t>(static_cast<int16_t>((byte >> 4) << 12) >> shift);
  }
#endif
}

inline bool unfiltered(const uint8_t* blk) { return (blk[0] >> 4) == 0 || (blk[0] >> 4) > 4; }

// adpcm_decode, fast: filter 0 does not look back, so its samples are the
// shifted nibbles, which never need the clamp.
void adpcm_decode_fast(const uint8_t* blk, int16_t h1, int16_t h2, int16_t* out) {
  const int shift = std::min(blk[0] & 0x0F, 12);
  switch (blk[0] >> 4) {
    case 1: decode_filtered<60, 0>(blk, shift, h1, h2, out); return;
    case 2: decode_filtered<115, -52>(blk, shift, h1, h2, out); return;
    case 3: decode_filtered<98, -55>(blk, shift, h1, h2, out); return;
    case 4: decode_filtered<122, -60>(blk, shift, h1, h2, out); return;
    default: decode_unfiltered(blk, shift, out); return;
  }
}

// ---- Block decoder memo ----------------------------------------------------

// One remembered decode: the block's bytes and history, and the samples.
struct MemoEntry {
  uint8_t block[16];
  int16_t h1, h2;
  uint8_t used;
  int16_t samples[28];
};

constexpr int kMemoBits = 12;
MemoEntry s_memo[1 << kMemoBits];

inline uint32_t memo_slot(const uint8_t* blk, int16_t h1, int16_t h2) {
  uint64_t a, b;
  std::memcpy(&a, blk, 8);
  std::memcpy(&b, blk + 8, 8);
  const uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^
                     ((static_cast<uint64_t>(static_cast<uint16_t>(h1)) |
                       (static_cast<uint64_t>(static_cast<uint16_t>(h2)) << 16)) *
                      0x165667B19E3779F9ull);
  return static_cast<uint32_t>((h ^ (h >> 29)) >> (64 - kMemoBits - 3)) & ((1u << kMemoBits) - 1);
}

// Where a voice may read its blocks without changing the frame order.
struct BlockReads {
  uint32_t written_from;  // the reverb work area's start while reverb writes are on
  bool irq_armed;
  uint16_t irq_unit;      // the interrupt address register (8-byte units)
};

// A block read at sound RAM address a.
inline bool block_read_allowed_at(int64_t a, const BlockReads& reads) {
  if (a < 0x1000) return false;  // the capture buffers take four samples every frame
  if (a + 16 > reads.written_from) return false;
  if (reads.irq_armed && reads.irq_unit >= a / 8 && reads.irq_unit <= (a + 15) / 8) return false;
  return true;
}

bool block_read_allowed(int vi, const BlockReads& reads) {
  const int64_t a = next_block_ram_addr(vi);
  return a < 0 || block_read_allowed_at(a, reads);  // a sample bank, or sound RAM at a
}

struct VoiceRun {
  const int16_t* noise;  // generator value of each frame
  BlockReads reads;
  SpuShadowFrameTap* taps;
  VoiceChunk* chunk;
  // Loop-end events of this chunk in voice order, sorted by frame at the end.
  VoiceChunk::Event* held;
  int held_count;
};

int32_t s_discard[kBlockFrames];  // outputs of the voices the capture buffers do not take

// The blocks one run may span, and its buffer: the history, the samples of
// each block in turn and room for the last frame's four-sample read.
constexpr int kWideBlocks = 16;
constexpr int kWideSamples = 3 + 28 * kWideBlocks + 4;

// Widens a run of up to `len` frames of voice v (position and counter in its
// current block, whose history and samples buf holds; pitch 1 to 4096, so
// that a frame advances at most one sample and the frame-by-frame advance
// never stops at a block's end) over the blocks that follow: every block
// that some frame of the run starts in is decoded here, in order, as the
// frame-by-frame loop would decode it before that frame, with its loop-end
// event held at that frame. A block that follows a loop end without repeat
// (which enters release) is left to the voice loop, as is one past
// kWideBlocks. Returns the blocks the run spans, 1 when it stays in its own
// (nothing decoded, wide untouched), or -1 when a block read needs the frame
// order. For more than one, wide holds the history and the blocks' samples
// one after the other, where a frame's four neighbours read as across the
// history of each block.
int widen_run(int vi, SpuVoice* v, VoiceRun* run, const int16_t* buf, uint32_t position, uint32_t counter,
              uint32_t pitch, int64_t len, int f, int16_t* wide) {
  // The run's frame k starts at start + k * pitch (1/4096 samples from its
  // block's start); it starts in block j when that reaches 28 * 4096 * j.
  const uint32_t start = position * 4096 + counter;
  int blocks = 1;
  if (vi < kHwVoices && v->bank == 0) {
    // decode_block's steps for a voice of the chip reading sound RAM, with
    // each block decoded straight into wide: the voice record takes the
    // last block's samples and history at the end. The read is allowed, so
    // the interrupt does not watch the block.
    int16_t h1 = v->adpcm_h1, h2 = v->adpcm_h2;
    while (blocks < kWideBlocks) {
      const uint32_t first = ((28u * 4096u * static_cast<uint32_t>(blocks) - start) + pitch - 1) / pitch;
      if (first >= len) break;
      const uint8_t ended = v->block_flags & 0x03;
      if (ended == 0x01) break;  // a loop end without repeat: release
      uint32_t a = ((ended & 0x01) ? v->loop_addr : v->block_addr) & 0x7FFFF;
      if (a >= 0x7FFF1) a = 0;
      if (!block_read_allowed_at(a, run->reads)) return -1;
      if (blocks == 1) std::memcpy(wide, buf, sizeof(int16_t) * 31);
      if (ended & 0x01) {
        v->block_addr = v->loop_addr;
        run->held[run->held_count++] = {static_cast<uint16_t>(f + static_cast<int>(first)), static_cast<uint8_t>(vi),
                                        static_cast<uint8_t>(SPU_EVENT_END_LOOP), v->block_addr};
      }
      const uint8_t* const blk = &g_spu_ram[a];
      int16_t* const out = wide + 3 + 28 * blocks;
      adpcm_decode_memo(blk, h1, h2, out);
      h1 = out[27];
      h2 = out[26];
      const uint8_t flags = blk[1];
      if (flags & 0x04) {
        v->loop_addr = a;
        g_spu.regs[vi * 8 + 7] = static_cast<uint16_t>(a / 8);
      }
      v->block_flags = flags;
      v->block_addr = (a + 16) & 0x7FFFF;
      if (flags & 0x01) g_spu.endx_latch |= 1u << vi;
      ++blocks;
    }
    if (blocks > 1) {
      const int16_t* const last = wide + 28 * (blocks - 1);
      std::memcpy(v->history, last, sizeof(v->history));
      std::memcpy(v->samples, last + 3, sizeof(v->samples));
      v->adpcm_h1 = h1;
      v->adpcm_h2 = h2;
      v->position = 0;
    }
    return blocks;
  }
  while (blocks < kWideBlocks) {
    const uint32_t first = ((28u * 4096u * static_cast<uint32_t>(blocks) - start) + pitch - 1) / pitch;
    if (first >= len) break;
    if ((v->block_flags & 0x03) == 0x01) break;  // a loop end without repeat: release
    if (!block_read_allowed(vi, run->reads)) return -1;
    if (blocks == 1) std::memcpy(wide, buf, sizeof(int16_t) * 31);
    HeldEvent ev{};
    decode_block(vi, &ev, adpcm_decode_memo);
    if (ev.kind != 0) {
      run->held[run->held_count++] = {static_cast<uint16_t>(f + static_cast<int>(first)), static_cast<uint8_t>(vi),
                                      static_cast<uint8_t>(ev.kind), ev.addr};
    }
    std::memcpy(wide + 3 + 28 * blocks, v->samples, sizeof(v->samples));
    ++blocks;
  }
  return blocks;
}

// Renders n frames of voice vi from its current state, or fewer when it
// stops. Returns the number of frames it played, or -1 when a block read
// needs the frame order. Specialised on what stays the same for a chunk:
// noise or samples, volume sweeps, shadow taps, reverb send.
template <bool kNoise, bool kSweep, bool kTaps, bool kSend>
int run_voice(int vi, int n, VoiceRun* run) {
  SpuVoice* v = &g_spu.voices[vi];
  const uint16_t* r = voice_regs(vi);
  const uint16_t vol_reg_l = r[0], vol_reg_r = r[1];
  const uint32_t pitch = r[2] & 0x3FFF;
  const uint16_t lo = r[4], hi = r[5];
  SweepEnv* sweep = g_spu.sweep_voice[vi];
  VoiceChunk* const chunk = run->chunk;
  const int16_t* const noise = run->noise;
  int32_t* const copy = vi == 1 ? chunk->out1 : (vi == 3 ? chunk->out3 : s_discard);

  int16_t buf[31];
  int16_t wide[kWideSamples];
  load_block(v, buf);
  uint32_t position = v->position;
  uint32_t counter = v->pitch_counter;
  uint32_t env_counter = v->env_counter;
  uint16_t env_level = v->env_level;
  EnvPlan env = plan_envelope(v, lo, hi);
  int32_t vol_l = sweep[0].level, vol_r = sweep[1].level;

  // A frame's volume sweeps, and its output mixed into the chunk at frame
  // at (the capture copy, and the dry sums of the voices without reverb
  // send or the reverb sums of those with it, which join the dry sums at
  // the end of the chunk): the same for the frames of a run and those
  // played one by one.
  const auto step_sweeps = [&]() __attribute__((always_inline)) {
    if (kSweep) {
      sweep_step(&sweep[0], vol_reg_l);
      sweep_step(&sweep[1], vol_reg_r);
      vol_l = sweep[0].level;
      vol_r = sweep[1].level;
    }
  };
  int32_t* const sum_l = kSend ? chunk->rev_l : chunk->dry_l;
  int32_t* const sum_r = kSend ? chunk->rev_r : chunk->dry_r;
  const auto mix = [&](int at, int32_t out) __attribute__((always_inline)) {
    sum_l[at] += (vol_l * out) >> 15;
    sum_r[at] += (vol_r * out) >> 15;
    copy[at] = out;
  };

  int f = 0;
  while (f < n) {
    if (position > 27) {
      // The frame starts in the next block: decoded first, as the
      // frame-by-frame voice does it, so that the frame can join a run.
      v->position = position;
      v->pitch_counter = counter;
      v->env_counter = env_counter;
      if (!block_read_allowed(vi, run->reads)) return -1;
      // The plan follows the envelope's phase and level alone; only a loop
      // end that enters release changes them here.
      const uint8_t phase_before = v->env_phase;
      const uint16_t level_before = v->env_level;
      HeldEvent ev{};
      decode_block(vi, &ev, adpcm_decode_memo);
      if (ev.kind != 0) {
        run->held[run->held_count++] = {static_cast<uint16_t>(f), static_cast<uint8_t>(vi),
                                        static_cast<uint8_t>(ev.kind), ev.addr};
      }
      load_block(v, buf);
      position = 0;
      env_counter = v->env_counter;  // a loop end without repeat enters release at 0
      env_level = v->env_level;
      if (v->env_phase != phase_before || env_level != level_before) env = plan_envelope(v, lo, hi);
    }
    // A run of frames inside the block in which the envelope ticks only add
    // to its counter and no advance goes past the block's end: the level
    // stays, so each frame's position and phase follow from the frame's
    // index alone and the frames do not wait on each other. The run may end
    // with the frame that ends the block (the next one decodes the next
    // block above and starts a run there). A frame that steps the envelope
    // or stops the voice takes the frame-by-frame path below, as does the
    // first frame after a block entered with more than one sample's worth
    // carried in the counter.
    // On a ramp (every tick steps the level by the same amount) the level
    // of each frame follows from its index too; a settled envelope's counter
    // after the run follows from the run's length.
    if (!kTaps && position <= 27 && counter < 4096 && env.inc >= 0 && !env.stops && env_counter < 0x8000) {
      const bool ramp = env.ramp_ticks > 0;
      // A settled envelope's ticks restart its counter and leave the level:
      // they do not end a run.
      bool settled = false;
      int64_t len = n - f;
      if (ramp) {
        len = std::min<int64_t>(len, env.ramp_ticks);
      } else if (env.inc > 0) {
        // Ticks before the counter's bit 15, in 32 bits: the counter lies
        // below 0x8000 and the increment is a 32-bit value.
        const int64_t ticks = (0x7FFFu - env_counter) / static_cast<uint32_t>(env.inc);
        settled = ticks < len && env.settled && env.inc <= 0x8000;
        if (!settled) len = std::min<int64_t>(len, ticks);
      }
      // The run's frames read from base (the block after its history, or
      // the wide buffer of the blocks that follow it).
      const int16_t* base = buf + position;
      int blocks = 1;
      if (!kNoise && !kSweep && pitch > 0 && pitch <= 4096 && len > 1) {
        blocks = widen_run(vi, v, run, buf, position, counter, pitch, len, f, wide);
        if (blocks < 0) return -1;
        if (blocks > 1) base = wide + position;
      }
      if (pitch > 0) {
        // Every frame but the last reads inside the run's blocks and ends
        // there; the last one reads inside them too (its counter below
        // `room`) and may end at the last block's end, at most one sample
        // past its last (where the frame-by-frame advance stops without a
        // clamp).
        const int64_t room = int64_t(28 * blocks - static_cast<int>(position)) * 4096 - int64_t(counter);
        // room is at most 28 * kWideBlocks * 4096: the quotients in 32 bits.
        const uint32_t r = room <= 0 ? 0 : static_cast<uint32_t>(room);
        len = r == 0 ? 0 : std::min<int64_t>({len, (r - 1) / pitch + 1, (r + 4095) / pitch});
      }
      if (len > 0) {
        const int frames = static_cast<int>(len);
        // A ramp steps the level every frame; otherwise it stays (step 0).
        const int32_t step = ramp ? env.ramp_step : 0;
        int32_t level = env_level;
        int k = 0;
#if defined(__SSE2__)
        if (!kNoise && !kSweep) {
          k = run_by_lanes(base, counter, pitch, frames, level, step, vol_l, vol_r, sum_l + f, sum_r + f, copy + f);
          level += k * step;
        }
#endif
        for (; k < frames; ++k) {
          step_sweeps();
          const uint32_t at = counter + static_cast<uint32_t>(k) * pitch;
          const int32_t sample = kNoise ? noise[f + k] : interpolate_pairs(base + (at >> 12), at);
          const int32_t out = (sample * level) >> 15;
          mix(f + k, out);
          level += step;
        }
        if (ramp) {
          // Each tick stepped and set the counter back to 0.
          env_level = static_cast<uint16_t>(level);
          env_counter = 0;
          v->env_level = env_level;
          v->env_counter = 0;
          env = plan_envelope(v, lo, hi);
        } else if (settled) {
          env_counter = settled_counter(env_counter, static_cast<uint32_t>(env.inc), static_cast<uint32_t>(frames));
        } else {
          env_counter += static_cast<uint32_t>(frames) * static_cast<uint32_t>(env.inc);
        }
        const uint32_t end = counter + static_cast<uint32_t>(frames) * pitch;
        // The position in the last block decoded (the voice record's).
        position += (end >> 12) - 28 * static_cast<uint32_t>(blocks - 1);
        counter = end & 0xFFF;
        f += frames;
        if (blocks > 1) load_block(v, buf);
        continue;
      }
    }
    step_sweeps();
    const int32_t sample = kNoise ? noise[f] : interpolate(buf + position, counter);
    const int32_t out = (sample * static_cast<int32_t>(env_level)) >> 15;
    if (kTaps) {
      SpuShadowVoiceTap* tap = &run->taps[f].voices[vi];
      tap->vol_l_half = static_cast<int16_t>(vol_l / 2);
      tap->vol_r_half = static_cast<int16_t>(vol_r / 2);
      const int p = static_cast<int>(position);
      tap->s[0] = buf[3 + std::max(p - 1, 0)];
      tap->s[1] = buf[3 + p];
      tap->s[2] = buf[3 + std::min(p + 1, 27)];
      tap->s[3] = buf[3 + std::min(p + 2, 27)];
      tap->frac = static_cast<float>(counter) / 4096.0f;
      tap->env = env_level;
      tap->played = 1;
    }

    // Envelope tick: adsr_tick itself only for a step or a phase change.
    bool step = env.inc < 0;
    if (!step) {
      const uint32_t c = env_counter + static_cast<uint32_t>(env.inc);
      if ((c & 0x8000) == 0) env_counter = c;
      else if (env.settled) env_counter = 0;
      else step = true;
    }
    if (step) {
      env = envelope_step(v, env_counter, lo, hi);
      env_counter = v->env_counter;
      env_level = v->env_level;
    }

    counter += pitch;
    const uint32_t steps = std::min(counter >> 12, 28 - position);
    position += steps;
    counter -= steps << 12;

    mix(f, out);
    ++f;
    if (env.stops) {
      v->active = 0;
      break;
    }
  }
  v->position = position;
  v->pitch_counter = counter;
  v->env_counter = env_counter;
  return f;
}

using RunVoiceFn = int (*)(int, int, VoiceRun*);

template <bool kNoise, bool kSweep, bool kTaps>
constexpr RunVoiceFn kRunVoiceSend[2] = {run_voice<kNoise, kSweep, kTaps, false>,
                                         run_voice<kNoise, kSweep, kTaps, true>};

// By noise, sweeps, taps and reverb send.
constexpr const RunVoiceFn* kRunVoice[2][2][2] = {
    {{kRunVoiceSend<false, false, false>, kRunVoiceSend<false, false, true>},
     {kRunVoiceSend<false, true, false>, kRunVoiceSend<false, true, true>}},
    {{kRunVoiceSend<true, false, false>, kRunVoiceSend<true, false, true>},
     {kRunVoiceSend<true, true, false>, kRunVoiceSend<true, true, true>}},
};

// The noise generator's value in each frame of the chunk, from a run of the
// generator that is then undone (the mixer ticks it for real).
void noise_values(int n, uint16_t cnt, int16_t* values) {
  const uint16_t lfsr = g_spu.noise_lfsr;
  const int32_t timer = g_spu.noise_timer;
  for (int f = 0; f < n; ++f) {
    values[f] = static_cast<int16_t>(g_spu.noise_lfsr);
    noise_tick(cnt);
  }
  g_spu.noise_lfsr = lfsr;
  g_spu.noise_timer = timer;
}

SpuCore s_saved;
int16_t s_noise[kBlockFrames];
VoiceChunk::Event s_held[kAllVoices * kBlockFrames];
uint16_t s_frame_first[kBlockFrames + 1];

// Sorts the held events by frame into chunk->events, keeping voice order
// within a frame.
void sort_events(const VoiceChunk::Event* held, int count, int n, VoiceChunk* chunk) {
  chunk->event_count = count;
  if (count <= 64) {
    // A few (the usual case): insertion after the last event of an earlier
    // or the same frame, which keeps voice order within a frame.
    VoiceChunk::Event* const out = chunk->events;
    for (int i = 0; i < count; ++i) {
      int j = i;
      for (; j > 0 && out[j - 1].frame > held[i].frame; --j) out[j] = out[j - 1];
      out[j] = held[i];
    }
    return;
  }
  // Many: counted by frame.
  std::memset(s_frame_first, 0, sizeof(s_frame_first[0]) * (n + 1));
  for (int i = 0; i < count; ++i) ++s_frame_first[held[i].frame + 1];
  for (int f = 0; f < n; ++f) s_frame_first[f + 1] += s_frame_first[f];
  for (int i = 0; i < count; ++i) chunk->events[s_frame_first[held[i].frame]++] = held[i];
  chunk->event_count = count;
}

}  // namespace

void adpcm_decode_memo(const uint8_t* blk, int16_t h1, int16_t h2, int16_t* out) {
  // A block without prediction decodes faster than the memo finds it.
  if (unfiltered(blk)) {
    decode_unfiltered(blk, std::min(blk[0] & 0x0F, 12), out);
    return;
  }
  MemoEntry* e = &s_memo[memo_slot(blk, h1, h2)];
  if (e->used && e->h1 == h1 && e->h2 == h2 && std::memcmp(e->block, blk, 16) == 0) {
    std::memcpy(out, e->samples, sizeof(e->samples));
    return;
  }
  adpcm_decode_fast(blk, h1, h2, out);
  std::memcpy(e->block, blk, 16);
  e->h1 = h1;
  e->h2 = h2;
  e->used = 1;
  std::memcpy(e->samples, out, sizeof(e->samples));
}

bool render_voices_by_voice(int n, uint16_t cnt, int nvoices, const bool* reverb_sends,
                            const bool* noise_voices, SpuShadowFrameTap* taps, VoiceChunk* chunk) {
  // Only the sums some active voice adds to start cleared; the other side
  // is set at the end. The outputs of voices 1 and 3 are stored in every
  // frame they play; the frames after they stop are cleared at the end.
  const size_t bytes = sizeof(int32_t) * static_cast<size_t>(n);
  bool any_noise = false, any_dry = false, any_send = false;
  for (int vi = 0; vi < nvoices; ++vi) {
    if (!g_spu.voices[vi].active) continue;
    any_noise |= noise_voices[vi];
    (reverb_sends[vi] ? any_send : any_dry) = true;
  }
  if (any_dry) {
    std::memset(chunk->dry_l, 0, bytes);
    std::memset(chunk->dry_r, 0, bytes);
  }
  if (any_send) {
    std::memset(chunk->rev_l, 0, bytes);
    std::memset(chunk->rev_r, 0, bytes);
  }
  chunk->event_count = 0;

  if (any_noise) noise_values(n, cnt, s_noise);

  VoiceRun run{};
  run.noise = s_noise;
  run.reads.written_from = (cnt & 0x80) ? g_spu.regs[0x1A2 / 2] * 8u : kRamBytes;
  run.reads.irq_armed = (cnt & 0x40) != 0 && g_spu.irq_flag == 0;
  run.reads.irq_unit = g_spu.regs[0x1A4 / 2];
  run.taps = taps;
  run.chunk = chunk;
  run.held = s_held;
  run.held_count = 0;

  s_saved = g_spu;
  int active_until[kAllVoices] = {};  // the frame in which each voice stopped, n if it did not
  for (int vi = 0; vi < nvoices; ++vi) {
    if (!g_spu.voices[vi].active) continue;
    const uint16_t* r = voice_regs(vi);
    const bool sweeps = ((r[0] | r[1]) & 0x8000) != 0;
    const RunVoiceFn fn = kRunVoice[noise_voices[vi]][sweeps][taps != nullptr][reverb_sends[vi]];
    const int until = fn(vi, n, &run);
    if (until < 0) {
      g_spu = s_saved;
      return false;
    }
    active_until[vi] = until;
  }

  // Sweeps tick in every frame that began with some voice active, also for
  // the voices that were silent in it; the taps take every voice's volumes
  // in every frame.
  int any_active_until = 0;
  int idle[kAllVoices];
  int idle_count = 0;
  for (int vi = 0; vi < nvoices; ++vi) {
    any_active_until = std::max(any_active_until, active_until[vi]);
    if (active_until[vi] < n) idle[idle_count++] = vi;
  }
  const int idle_until = taps != nullptr ? n : any_active_until;
  for (int f = 0; f < idle_until && idle_count > 0; ++f) {
    for (int k = 0; k < idle_count; ++k) {
      const int vi = idle[k];
      if (f < active_until[vi]) continue;
      SweepEnv* sweep = g_spu.sweep_voice[vi];
      if (f < any_active_until) {
        const uint16_t* r = voice_regs(vi);
        sweep_step(&sweep[0], r[0]);
        sweep_step(&sweep[1], r[1]);
      }
      if (taps != nullptr) {
        taps[f].voices[vi].vol_l_half = static_cast<int16_t>(sweep[0].level / 2);
        taps[f].voices[vi].vol_r_half = static_cast<int16_t>(sweep[1].level / 2);
      }
    }
  }

  // The dry sums take the reverb sends too (a voice's product goes into
  // both; integer sums in any order are the same).
  if (any_dry && any_send) {
    for (int f = 0; f < n; ++f) {
      chunk->dry_l[f] += chunk->rev_l[f];
      chunk->dry_r[f] += chunk->rev_r[f];
    }
  } else if (any_send) {
    std::memcpy(chunk->dry_l, chunk->rev_l, bytes);
    std::memcpy(chunk->dry_r, chunk->rev_r, bytes);
  } else {
    if (!any_dry) {
      std::memset(chunk->dry_l, 0, bytes);
      std::memset(chunk->dry_r, 0, bytes);
    }
    std::memset(chunk->rev_l, 0, bytes);
    std::memset(chunk->rev_r, 0, bytes);
  }
  // Voices 1 and 3 silent from the frame they stopped in (0 when idle).
  std::memset(chunk->out1 + active_until[1], 0, sizeof(int32_t) * static_cast<size_t>(n - active_until[1]));
  std::memset(chunk->out3 + active_until[3], 0, sizeof(int32_t) * static_cast<size_t>(n - active_until[3]));

  sort_events(s_held, run.held_count, n, chunk);
  return true;
}

}  // namespace spu_detail
