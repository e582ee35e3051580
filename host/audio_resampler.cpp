/*
 * Converts between two sample rates while holding the amount of buffered sound near a target.
 * rab_init builds a table of filter rows, one per sub-sample phase, and a ring; rab_push writes at
 * write_pos and rab_pull interpolates around the fractional read_pos. Before producing a block,
 * rab_pull measures the gap between the two positions and adjusts its step, reading slightly
 * faster when too much is waiting and slower when too little is.
 */
#include "host/audio_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// The values follow RabConfig's field order. With ki at 0 the integral never grows, so the default
// control is proportional, limited to 0.5 %.
void rab_config_defaults(RabConfig* cfg) {
  if (cfg == nullptr) return;
  *cfg = RabConfig{2, 48000.0, 48000.0, 32, 512, 180.0, 280.0, 0.02, 0.0, 0.005, 75.0, 0.75, 1.0};
}

int32_t rab_init(RabState* st, const RabConfig* cfg) {
  if (st == nullptr || cfg == nullptr) return 1;
  if (cfg->channels != 1 && cfg->channels != 2) return 2;
  if (cfg->taps < 4 || (cfg->taps & 1) != 0) return 3;
  if (cfg->phases < 16) return 4;
  // Written as negated comparisons so that NaN is rejected as well.
  if (!(cfg->input_rate > 0.0) || !(cfg->output_rate > 0.0)) return 5;

  // Wipes the pointers too, so a state that still owns buffers must go through rab_free first.
  std::memset(st, 0, sizeof *st);
  st->cfg = *cfg;
  const int taps = cfg->taps;
  const int phases = cfg->phases;
  st->half = taps / 2;
  st->table = static_cast<float*>(std::calloc(size_t(phases) * size_t(taps), sizeof(float)));
  if (st->table == nullptr) return 6;

  // The cutoff sits at 0.92 of the lower Nyquist limit to keep aliases out: 48000 to 44100 gives
  // about 0.845.
  const double fc = cfg->output_rate < cfg->input_rate ? 0.92 * cfg->output_rate / cfg->input_rate : 0.92;
  const double half = static_cast<double>(st->half);
  for (int p = 0; p < phases; ++p) {
    float* row = st->table + size_t(p) * size_t(taps);
    double sum = 0.0;
    for (int k = 0; k < taps; ++k) {
      // Distance from the tap's input frame to the output position. With 32 taps, tap 15 lies on
      // the position itself at phase 0.
      const double x = static_cast<double>(k - st->half + 1) - static_cast<double>(p) / phases;
      double w = 0.0;
      if (std::fabs(x / half) < 1.0) {
        // A Blackman window, 1 at the centre and falling to 0 at the ends.
        const double a = M_PI * (x / half + 1.0);
        w = 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
      }
      const double arg = x * fc;
      const double s = std::fabs(arg) < 1e-9 ? 1.0 : std::sin(M_PI * arg) / (M_PI * arg);
      const double c = w * s * fc;
      row[k] = static_cast<float>(c);
      sum += c;
    }
    if (sum > 1e-12) {
      // Scaled to a sum of 1, so a constant level keeps its loudness whichever phase is used.
      const float inv = static_cast<float>(1.0 / sum);
      for (int k = 0; k < taps; ++k) row[k] *= inv;
    }
  }

  const double ms = std::max(cfg->target_ms + 40.0, cfg->capacity_ms);
  // The defaults give 280 ms, or 13440 frames, plus 32 taps and 2 spare: 13474.
  st->capacity = static_cast<int64_t>(ms * cfg->input_rate / 1000.0) + taps + 2;
  st->ring = static_cast<float*>(std::calloc(size_t(st->capacity) * size_t(cfg->channels), sizeof(float)));
  if (st->ring == nullptr) {
    std::free(st->table);
    st->table = nullptr;
    return 7;
  }
  st->write_pos = 0;
  // Places the first filter window exactly on frame 0, so no tap reaches before the start.
  st->read_pos = static_cast<double>(st->half - 1);
  st->step = cfg->input_rate / cfg->output_rate;
  st->gain = 0.0;
  st->ready = 0;
  return 0;
}

void rab_free(RabState* st) {
  if (st == nullptr) return;
  std::free(st->table);
  std::free(st->ring);
  st->table = nullptr;
  st->ring = nullptr;
}

void rab_push(RabState* st, const int16_t* samples, int32_t frames) {
  if (st == nullptr || st->ring == nullptr || samples == nullptr || frames <= 0) return;
  const int ch = st->cfg.channels;
  for (int32_t i = 0; i < frames; ++i) {
    // A full ring moves the reader on by one frame, losing the oldest sound rather than the
    // newest.
    if (static_cast<double>(st->write_pos) - st->read_pos >= static_cast<double>(st->capacity - 1)) {
      st->read_pos += 1.0;
      st->overflow_frames += 1;
    }
    float* dst = st->ring + size_t(st->write_pos % uint64_t(st->capacity)) * size_t(ch);
    for (int c = 0; c < ch; ++c) dst[c] = static_cast<float>(samples[size_t(i) * ch + c]) * (1.0f / 32768.0f);
    st->write_pos += 1;
  }
  st->frames_pushed += uint64_t(frames);
}

double rab_fill_ms(const RabState* st) {
  if (st == nullptr || !(st->cfg.input_rate > 0.0)) return 0.0;
  // The reader starts ahead of the writer, so the difference can be negative at first.
  const double fill = std::max(0.0, static_cast<double>(st->write_pos) - st->read_pos);
  return fill * 1000.0 / st->cfg.input_rate;
}

namespace {

int16_t to_s16(float v, double gain) {
  double x = static_cast<double>(v) * gain * 32768.0;
  x = std::clamp(x, -32768.0, 32767.0);
  return static_cast<int16_t>(std::nearbyint(x));  // ties to even
}

}  // namespace

void rab_pull(RabState* st, int16_t* out, int32_t frames) {
  if (st == nullptr || out == nullptr || frames <= 0) return;
  const int ch = st->cfg.channels;
  if (st->ring == nullptr || st->table == nullptr) {
    std::memset(out, 0, size_t(frames) * size_t(ch) * sizeof(int16_t));
    return;
  }
  const RabConfig& c = st->cfg;
  const double fill_ms = rab_fill_ms(st);
  st->fill_ms = fill_ms;
  // Output stays silent until the target is first reached; after that a low fill does not clear
  // the flag.
  if (!st->ready && fill_ms >= c.target_ms) st->ready = 1;

  const double dt_ms = std::clamp(static_cast<double>(frames) * 1000.0 / c.output_rate, 0.1, 100.0);
  const double dt_s = dt_ms / 1000.0;
  double e = 0.0;
  // With a target of 180 ms, a fill of 200 gives 20 / 180, about 0.111; kp 0.02 turns that into
  // roughly 0.22 % faster reading once the filter settles.
  if (!(c.target_ms - c.deadband_ms < fill_ms && fill_ms < c.target_ms + c.deadband_ms)) {
    e = (fill_ms - c.target_ms) / c.target_ms;
  }
  st->err_filtered += (e - st->err_filtered) * dt_ms / (c.error_filter_ms + dt_ms);
  const double u = c.kp * st->err_filtered + st->integral;
  const double mc = c.max_correction;
  // The integral rests while the output is saturated, unless the error would bring it back;
  // otherwise it would wind up and overshoot.
  if ((u >= -mc && u <= mc) || (u > mc && st->err_filtered < 0.0) || (u < -mc && st->err_filtered > 0.0)) {
    st->integral = std::clamp(st->integral + c.ki * st->err_filtered * dt_s, -mc, mc);
  }
  const double wanted = std::clamp(u, -mc, mc);
  // At 0.75 % per second, a 10 ms block may change the correction by 0.000075, which keeps pitch
  // shifts gradual.
  const double limit = c.slew_pct_per_s / 100.0 * dt_s;
  st->correction += std::clamp(wanted - st->correction, -limit, limit);
  st->step = (1.0 + st->correction) * c.input_rate / c.output_rate;

  const double fade = 1.0 / (c.output_rate * 0.003);
  const int taps = c.taps;
  const int half = st->half;
  const int64_t cap = st->capacity;
  for (int32_t i = 0; i < frames; ++i) {
    const double d = std::floor(st->read_pos);
    const int64_t D = static_cast<int64_t>(d);
    const int64_t first = D - half + 1;
    double target;
    // The window needs frames up to D + half, so they must have been written already.
    if (st->ready && static_cast<uint64_t>(D + half) < st->write_pos && first >= 0) {
      // A read position of 100.25 with 512 phases picks row 128.
      int phase = static_cast<int>(c.phases * (st->read_pos - d));
      if (phase > c.phases - 1) phase = c.phases - 1;
      const float* row = st->table + size_t(phase) * size_t(taps);
      for (int ci = 0; ci < ch; ++ci) {
        float acc = 0.0f;
        for (int k = 0; k < taps; ++k) acc += row[k] * st->ring[size_t((first + k) % cap) * size_t(ch) + ci];
        st->last[ci] = acc;
      }
      st->read_pos += st->step;
      target = 1.0;
    } else {
      // On a shortage read_pos stands still and the last frame is held while its gain falls, so
      // sound resumes where it stopped.
      if (st->ready && D + half >= 0 && static_cast<uint64_t>(D + half) >= st->write_pos) st->underrun_frames += 1;
      target = 0.0;
    }
    if (st->gain < target) {
      st->gain = std::min(target, st->gain + fade);
    } else if (st->gain > target) {
      st->gain = std::max(target, st->gain - fade);
    }
    for (int ci = 0; ci < ch; ++ci) out[size_t(i) * ch + ci] = to_s16(st->last[ci], st->gain);
  }
  st->frames_pulled += uint64_t(frames);
}

void rab_get_stats(const RabState* st, RabStats* out) {
  if (st == nullptr || out == nullptr) return;
  *out = RabStats{st->frames_pushed, st->frames_pulled, st->underrun_frames, st->overflow_frames, st->fill_ms,
                  st->correction};
}
