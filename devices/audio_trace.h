// Audio trace: cheap statistics of four PCM taps and a ring of timestamped
// audio events. It keeps no sample data.
//
// Taps: 0 SPU output, 1 CD-audio push, 2 host output, 3 voice sum.
// Event types: 1 SPU register write, 2 host pump (aux = queue level),
// 3 pump skipped, 4 underrun, 5 mute, 6 unmute, 7 CD-audio push, 8 DMA into
// SPU RAM, 9 run of silent CD-audio frames, 10 further pump note, 11 DMA out
// of SPU RAM.
//
// SDL's audio thread records on tap 2 while the main thread records on the
// others; the tap frame counters, the event head and the noted frame are
// atomic, the rest is advisory and unlocked.
#pragma once

#include <cstdint>

extern "C" {

enum {
  AUDIO_EV_SPU_WRITE = 1,
  AUDIO_EV_PUMP = 2,
  AUDIO_EV_PUMP_SKIP = 3,
  AUDIO_EV_UNDERRUN = 4,
  AUDIO_EV_MUTE = 5,
  AUDIO_EV_UNMUTE = 6,
  AUDIO_EV_CD_PUSH = 7,
  AUDIO_EV_DMA_WRITE = 8,
  AUDIO_EV_CD_SILENCE = 9,
  AUDIO_EV_PUMP_NOTE = 10,
  AUDIO_EV_DMA_READ = 11,
};

struct AudioTraceEvent {
  uint64_t seq;
  uint64_t tap0_frames;
  uint32_t host_frame;
  uint16_t type;
  uint16_t zero;
  uint32_t value;
  uint32_t aux;
};
static_assert(sizeof(AudioTraceEvent) == 32, "AudioTraceEvent is 32 bytes");

struct AudioTraceTapStats {
  uint64_t frames;
  uint64_t nonzero_frames;
  uint64_t loud_frames;
  uint32_t peak;
};

struct AudioTraceStats {
  AudioTraceTapStats taps[4];
  uint64_t pump_calls;
  uint64_t pump_skips;
  uint64_t underruns;
  uint32_t queue_hiwater;
  uint32_t queue_lowater;  // 0 if never set
  uint64_t mute_events;
  uint64_t unmute_events;
  uint64_t events_recorded;
};

void audio_trace_init(void);
void audio_trace_set_tap_rate(int tap, int rate);
int audio_trace_tap_rate(int tap);
void audio_trace_note_frame(uint32_t frame);
void audio_trace_pcm(int tap, const int16_t* frames, int count);
void audio_trace_event(int type, uint32_t value, uint32_t aux);
void audio_trace_get_stats(AudioTraceStats* out);
uint64_t audio_trace_tap_total(int tap);
uint64_t audio_trace_events_total(void);
uint32_t audio_trace_events_get(AudioTraceEvent* dst, uint32_t n);
// The taps keep no samples: always -1.
int audio_trace_dump_wav(int tap, const char* path, uint64_t start, uint64_t count);

}  // extern "C"
