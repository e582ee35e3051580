// The resampling audio buffer between the emulated SPU (pushes at the
// console's pace) and the audio device (pulls at its own rate on its own
// thread): a ring of input frames read through a windowed-sinc filter
// whose step a small controller steers so that the ring stays near a
// target fill. Shortages fade out over 3 ms instead of clicking.
//
// No locking: push and pull of one state must be serialised by the caller.
#pragma once

#include <cstdint>

struct RabConfig {
  int32_t channels;          // 1 or 2, interleaved
  double input_rate;         // input frames per second
  double output_rate;        // output frames per second
  int32_t taps;              // filter length, even, at least 4
  int32_t phases;            // sub-sample phases, at least 16
  double target_ms;          // fill the controller holds, ms of input
  double capacity_ms;        // lower bound of the ring size, ms of input
  double kp;                 // proportional gain
  double ki;                 // integral gain per second
  double max_correction;     // largest relative rate change
  double error_filter_ms;    // time constant of the error low-pass
  double slew_pct_per_s;     // largest change of the correction, %/s
  double deadband_ms;        // half-width of the no-error band
};

struct RabState {
  RabConfig cfg;
  int32_t half;
  float* table;       // phases x taps coefficients
  float* ring;        // capacity x channels samples
  int64_t capacity;   // ring size in frames
  uint64_t write_pos; // frames ever written
  double read_pos;    // input position of the next output frame
  double step;        // input frames per output frame
  double err_filtered;
  double correction;
  double integral;
  double gain;        // output fade gain 0..1
  int32_t ready;      // the fill reached the target once
  float last[2];      // last interpolated frame
  uint64_t frames_pushed;
  uint64_t frames_pulled;
  uint64_t underrun_frames;
  uint64_t overflow_frames;
  double fill_ms;     // fill at the last pull
};

struct RabStats {
  uint64_t frames_pushed;
  uint64_t frames_pulled;
  uint64_t underrun_frames;
  uint64_t overflow_frames;
  double fill_ms;
  double correction;
};

void rab_config_defaults(RabConfig* cfg);
// 0 ok; 1 missing argument, 2 channels, 3 taps, 4 phases, 5 rates, 6 the
// table, 7 the ring could not be allocated (nothing stays allocated).
int32_t rab_init(RabState* st, const RabConfig* cfg);
void rab_free(RabState* st);
void rab_push(RabState* st, const int16_t* samples, int32_t frames);
// Writes exactly frames output frames.
void rab_pull(RabState* st, int16_t* out, int32_t frames);
double rab_fill_ms(const RabState* st);
void rab_get_stats(const RabState* st, RabStats* out);
