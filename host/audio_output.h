// Audio output: the one SDL playback stream, the pump that moves the SPU's
// rendered output to it, the pull callback SDL's audio thread runs, and the
// gate that tells the SPU when not to queue output at all.
//
// Two delivery modes, chosen once per run: resampled pull (the pump pushes
// into the adaptive resampler, SDL pulls through sdl_drc_callback) and, with
// VELKARION_AUDIO_LEGACY, the legacy queue (the pump appends to the stream).
#pragma once

#include <cstdint>

#include "host/audio_resampler.h"

// Signed 16-bit little-endian samples (SDL's value).
constexpr uint32_t kPsxAudioS16LSB = 0x8010u;

// What start-up asks of the audio device, and what it got.
struct PsxAudioSpec {
  int32_t freq;       // frames per second
  uint32_t format;    // SDL audio format
  uint8_t channels;   // interleaved channels
  uint16_t samples;   // buffer size in frames
  // Pull callback (userdata, byte buffer, byte count); null for the
  // legacy queued mode.
  void (*callback)(void* userdata, uint8_t* stream, int len);
  void* userdata;
};

extern uint32_t sdl_audio_device;  // device id of the open stream; 0 = no audio
extern RabState s_drc;
extern bool s_drc_ready;
extern int32_t s_audio_gate;        // 0 normal, 1 muted, 2 turbo sink
extern int32_t g_audio_host_rate;
extern int32_t sdl_audio_fadein_left;
extern bool g_audio_cycle_resync;
extern int32_t g_audio_unmute_resync;
extern uint64_t g_turbo_audio_sink_frames;
extern uint64_t g_legacy_underruns;
// The pump's transfer buffer: 2048 stereo frames.
extern int16_t sdl_audio_buf[2048 * 2];

uint32_t psx_sdl_audio_open(const PsxAudioSpec* desired, PsxAudioSpec* obtained);
int psx_sdl_audio_resume(uint32_t device, int rate);
void psx_sdl_audio_close(uint32_t device);
void psx_sdl_audio_clear(void);
// Closes the open stream (its queue cleared first) and frees the resampler:
// the sound of a session that ends.
void psx_sdl_audio_shutdown(void);
uint32_t psx_sdl_audio_queued_size(void);
int psx_sdl_audio_queue(uint32_t device, const void* data, uint32_t bytes);
void psx_sdl_audio_lock(uint32_t device);
void psx_sdl_audio_unlock(uint32_t device);
bool audio_legacy_mode(void);
void sdl_drc_callback(void* userdata, uint8_t* stream, int len);
void sdl_audio_pump(bool turbo_sink);
void sdl_audio_pump_midframe(void);
int spu_output_suppressed(void);
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflows,
                        double* correction, int32_t* legacy, int32_t* host_rate);
// Forgets the cached legacy-mode choice and the pump's memory (tests).
void audio_output_reset_for_tests(void);
