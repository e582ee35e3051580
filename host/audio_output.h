// Audio output: the SDL audio stream, its resampler and the pump that moves
// SPU output to the host.
#pragma once

#include <cstdint>

// What start-up asks of the audio device, and what it got.
struct PsxAudioSpec {
  int freq;        // frames per second
  int channels;    // interleaved channels
  int samples;     // buffer length in sample frames
  // Pull callback (userdata, byte buffer, byte count) of the resampled
  // mode; null selects the legacy queued mode.
  void (*callback)(void* userdata, uint8_t* stream, int len);
  void* userdata;
};

// The resampler state of the stream.
struct RabState;
struct RabConfig {
  int channels;
  double input_rate;
  double output_rate;
  int taps;
  int phases;
  double target_ms;
  double capacity_ms;
  double kp;
  double ki;
  double max_correction;
  double error_filter_ms;
  double slew_pct_per_s;
  double deadband_ms;
};

extern uint32_t sdl_audio_device;  // device id of the open stream; 0 = no audio
extern RabState s_drc;
extern bool s_drc_ready;
extern int32_t s_audio_gate;        // 0 normal, 1 muted, 2 turbo sink
extern int32_t g_audio_host_rate;

int rab_init(RabState* state, const RabConfig* config);
void rab_free(RabState* state);

uint32_t psx_sdl_audio_open(const PsxAudioSpec* desired, PsxAudioSpec* obtained);
int psx_sdl_audio_resume(uint32_t device, int rate);
void psx_sdl_audio_close(uint32_t device);
void psx_sdl_audio_clear(void);
bool audio_legacy_mode(void);
void sdl_drc_callback(void* userdata, uint8_t* stream, int len);
void sdl_audio_pump(bool turbo_sink);
void sdl_audio_pump_midframe(void);
int spu_output_suppressed(void);
