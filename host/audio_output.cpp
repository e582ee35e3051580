/*
 * Carries the SPU's stereo frames to one SDL stream. The pump lets the SPU catch up, takes up to
 * 2048 frames into sdl_audio_buf, applies fade-in and volume, then hands them on. In resampled
 * mode they go into s_drc, and SDL's request for data comes back through psx_sdl3_audio_feed to
 * the callback given at open. In legacy mode they are appended to the stream itself. Because s_drc
 * is used from the pump and from SDL's thread, the push is made under the stream lock.
 */
#include "host/audio_output.h"

#include <cstdlib>
#include <cstring>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "host/host_osd.h"
#include "host/sdl/sdl_adapter.h"
#include "state/netplay.h"
#include "state/selfcheck.h"

uint32_t sdl_audio_device = 0;
RabState s_drc = {};
bool s_drc_ready = false;
int32_t s_audio_gate = 0;
int32_t g_audio_host_rate = 0;
// Frames of fade-in still to play; the count carries over from one pump to the next, so a ramp may
// span several.
int32_t sdl_audio_fadein_left = 0;
// A request to the next pump: discard the output gathered so far instead of delivering it.
bool g_audio_cycle_resync = false;
int32_t g_audio_unmute_resync = 0;
uint64_t g_turbo_audio_sink_frames = 0;
// Counts pumps that found the queue empty, not missing frames as the resampler's counter does.
uint64_t g_legacy_underruns = 0;
int16_t sdl_audio_buf[2048 * 2];

namespace {

// Must not exceed the frame capacity of sdl_audio_buf, which the pump fills with up to this many
// frames.
constexpr int kPumpFrames = 2048;
// 40 ms at 44,100 Hz.
constexpr int kFadeFrames = 1764;
// More than 200 ms of 44,100 Hz stereo 16-bit waiting in the legacy queue.
constexpr uint32_t kLegacyQueueCap = 35281;

sdl::AudioStream* s_audio_stream = nullptr;
void (*s_audio_callback)(void*, uint8_t*, int) = nullptr;
void* s_audio_userdata = nullptr;
// -1 until the environment has been read, then 0 for resampled pull or 1 for the legacy queue.
int s_legacy_mode = -1;
// Set by the first legacy delivery, so that the empty queue before it does not count as an
// underrun.
bool s_had_audio = false;
// The resampler's underrun count at the last look; the pump reports the growth since then.
uint64_t s_prev_underruns = 0;

}  // namespace

// Feeds the stream from the pull callback on SDL's audio thread (the stream
// locked by SDL), in chunks of at most 16 KiB.
static void psx_sdl3_audio_feed(void*, sdl::AudioStream* stream, int additional, int) {
  uint8_t chunk[16384];
  // A request for 40000 bytes is served as 16384, 16384 and 7232.
  while (additional > 0 && s_audio_callback != nullptr) {
    const int n = additional < int(sizeof chunk) ? additional : int(sizeof chunk);
    s_audio_callback(s_audio_userdata, chunk, n);
    if (!sdl::PutAudioStreamData(stream, chunk, n)) break;
    additional -= n;
  }
}

uint32_t psx_sdl_audio_open(const PsxAudioSpec* desired, PsxAudioSpec* obtained) {
  // A second open while a stream exists is refused with 0, the same result as a failure.
  if (desired == nullptr || s_audio_stream != nullptr) return 0;
  // Stored before the stream is created, so the feed finds its target from its first call; a
  // failed open takes them back.
  s_audio_callback = desired->callback;
  s_audio_userdata = desired->userdata;
  const sdl::AudioSpec spec{desired->format, desired->channels, desired->freq};
  s_audio_stream = sdl::OpenAudioDeviceStream(&spec, desired->callback != nullptr ? psx_sdl3_audio_feed : nullptr,
                                              nullptr, desired->samples);
  if (s_audio_stream == nullptr) {
    s_audio_callback = nullptr;
    s_audio_userdata = nullptr;
    return 0;
  }
  // The request is echoed as the result because an SDL3 stream converts to the device's own
  // format. The callback and userdata fields stay null.
  if (obtained != nullptr) {
    std::memset(obtained, 0, sizeof *obtained);
    obtained->freq = desired->freq;
    obtained->format = desired->format;
    obtained->channels = desired->channels;
    obtained->samples = desired->samples;
  }
  return sdl::GetAudioStreamDevice(s_audio_stream);
}

// SDL3 opens such a stream paused, so nothing sounds until this is called.
int psx_sdl_audio_resume(uint32_t, int) {
  if (s_audio_stream == nullptr) return -1;
  return sdl::ResumeAudioStreamDevice(s_audio_stream) ? 0 : -1;
}

void psx_sdl_audio_close(uint32_t) {
  if (s_audio_stream != nullptr) sdl::DestroyAudioStream(s_audio_stream);
  s_audio_stream = nullptr;
  s_audio_callback = nullptr;
  s_audio_userdata = nullptr;
}

void psx_sdl_audio_clear(void) {
  if (s_audio_stream != nullptr) sdl::ClearAudioStream(s_audio_stream);
}

void psx_sdl_audio_shutdown(void) {
  if (sdl_audio_device != 0) {
    // The stream goes before the resampler: once it is destroyed SDL no longer calls back, so
    // rab_free cannot pull the buffers away from under a running pull.
    psx_sdl_audio_clear();
    psx_sdl_audio_close(sdl_audio_device);
    sdl_audio_device = 0;
  }
  if (s_drc_ready) {
    rab_free(&s_drc);
    s_drc_ready = false;
  }
}

uint32_t psx_sdl_audio_queued_size(void) {
  if (s_audio_stream == nullptr) return 0;
  const int q = sdl::GetAudioStreamQueued(s_audio_stream);
  // SDL reports failure as a negative number, which becomes an empty queue here.
  return q > 0 ? uint32_t(q) : 0;
}

int psx_sdl_audio_queue(uint32_t, const void* data, uint32_t bytes) {
  if (s_audio_stream == nullptr) return -1;
  return sdl::PutAudioStreamData(s_audio_stream, data, int(bytes)) ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t) {
  if (s_audio_stream != nullptr) sdl::LockAudioStream(s_audio_stream);
}

void psx_sdl_audio_unlock(uint32_t) {
  if (s_audio_stream != nullptr) sdl::UnlockAudioStream(s_audio_stream);
}

bool audio_legacy_mode(void) {
  if (s_legacy_mode < 0) {
    const char* v = std::getenv("VELKARION_AUDIO_LEGACY");
    // "1" or "yes" selects legacy; unset, empty, "0" or "01" does not. The answer is cached, so
    // later changes to the environment have no effect.
    s_legacy_mode = v != nullptr && v[0] != '\0' && v[0] != '0' ? 1 : 0;
  }
  return s_legacy_mode == 1;
}

void sdl_drc_callback(void*, uint8_t* stream, int len) {
  if (stream == nullptr || len <= 0) return;
  if (!s_drc_ready) {
    std::memset(stream, 0, size_t(len));
    return;
  }
  // Four bytes make one stereo frame. A length of 4098 yields 1024 frames, and the 2 bytes left
  // over are zeroed below.
  const int frames = len / 4;
  rab_pull(&s_drc, reinterpret_cast<int16_t*>(stream), frames);
  if (len > frames * 4) std::memset(stream + frames * 4, 0, size_t(len - frames * 4));
  audio_trace_pcm(2, reinterpret_cast<const int16_t*>(stream), frames);
}

// Whether to deliver is settled first, from the state before new sound arrives. The frames are
// then popped even if they will not be delivered, so the SPU's output does not pile up during
// turbo or while the legacy queue is full.
void sdl_audio_pump(bool turbo) {
  const bool legacy = audio_legacy_mode();
  bool deliver = false;
  uint32_t trace_level = 0;
  if (!turbo) {
    if (legacy && sdl_audio_device != 0) {
      const uint32_t q = psx_sdl_audio_queued_size();
      trace_level = q;
      if (q == 0 && s_had_audio) {
        g_legacy_underruns += 1;
        audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
      }
      deliver = true;
      if (q >= kLegacyQueueCap) {
        audio_trace_event(AUDIO_EV_PUMP_SKIP, q, 0);
        deliver = false;
      }
    } else if (!legacy && sdl_audio_device != 0 && s_drc_ready) {
      deliver = true;
      const uint64_t under = s_drc.underrun_frames;
      // After a resync the present count becomes the new baseline, so shortages from the silent
      // stretch are not reported as new.
      if (g_audio_unmute_resync) {
        s_prev_underruns = under;
        g_audio_unmute_resync = 0;
      } else if (under > s_prev_underruns) {
        audio_trace_event(AUDIO_EV_UNDERRUN, uint32_t(under - s_prev_underruns), 1);
        s_prev_underruns = under;
      }
      trace_level = uint32_t(rab_fill_ms(&s_drc));
    }
  }

  // Must come before the flush, so that sound due up to this moment is discarded too.
  spu_catch_up();
  if (g_audio_cycle_resync) {
    spu_output_flush();
    g_audio_cycle_resync = false;
    if (legacy && sdl_audio_device != 0) {
      psx_sdl_audio_clear();
    } else {
      g_audio_unmute_resync = 1;
    }
    return;
  }

  int n = spu_output_available();
  if (n <= 0) return;
  if (n > kPumpFrames) {
    // The pump never carries more than 2048 frames (about 46 ms): the
    // oldest are dropped.
    spu_output_drop(n - kPumpFrames);
    // Dropped frames count as sunk: with 3000 available, 952 are added here and those popped are
    // added below.
    if (turbo) g_turbo_audio_sink_frames += uint64_t(n - kPumpFrames);
    n = kPumpFrames;
  }
  audio_trace_event(AUDIO_EV_PUMP, uint32_t(n), trace_level);
  const int frames = spu_output_pop(sdl_audio_buf, n);
  if (frames <= 0) return;

  if (turbo) {
    g_turbo_audio_sink_frames += uint64_t(frames);
    audio_trace_event(AUDIO_EV_PUMP_NOTE, uint32_t(frames), 0);
    return;
  }
  if (!deliver || sdl_audio_device == 0) return;

  if (sdl_audio_fadein_left > 0) {
    const int m = sdl_audio_fadein_left < frames ? sdl_audio_fadein_left : frames;
    // The gain follows from the frames left: 1764 left gives 0, 882 left gives 0.5. A count above
    // 1764 would start with a negative gain.
    float gain = 1.0f - float(sdl_audio_fadein_left) / float(kFadeFrames);
    const float step = 1.0f / float(kFadeFrames);
    for (int i = 0; i < m; ++i) {
      sdl_audio_buf[2 * i] = int16_t(float(sdl_audio_buf[2 * i]) * gain);
      sdl_audio_buf[2 * i + 1] = int16_t(float(sdl_audio_buf[2 * i + 1]) * gain);
      gain += step;
    }
    sdl_audio_fadein_left -= m;
  }
  const int v = host_volume_get();
  if (v < 100) {
    const float g = float(v) / 100.0f;
    for (int i = 0; i < frames * 2; ++i) sdl_audio_buf[i] = int16_t(float(sdl_audio_buf[i]) * g);
  }

  if (!legacy) {
    // SDL holds this same lock while it runs the callback, which gives the resampler the
    // serialised push and pull it requires.
    psx_sdl_audio_lock(sdl_audio_device);
    rab_push(&s_drc, sdl_audio_buf, frames);
    psx_sdl_audio_unlock(sdl_audio_device);
  } else {
    audio_trace_pcm(2, sdl_audio_buf, frames);
    psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, uint32_t(frames) * 4u);
    s_had_audio = true;
  }
}

void sdl_audio_pump_midframe(void) {
  // When muted, the SPU is not even caught up here; gate 2 pumps as turbo and discards.
  if (s_audio_gate == 1) return;
  sdl_audio_pump(s_audio_gate == 2);
}

int spu_output_suppressed(void) {
  // Resimulation runs emulated time again, so its sound would otherwise be queued a second time.
  // Gate 2 does not suppress, since the pump still pops and counts those frames.
  if (psx_netplay_is_resimulating() || psx_selfcheck_resim_active()) return 1;
  return s_audio_gate == 1 ? 1 : 0;
}

int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflows,
                        double* correction, int32_t* legacy, int32_t* host_rate) {
  const bool leg = audio_legacy_mode();
  if (legacy != nullptr) *legacy = leg ? 1 : 0;
  if (host_rate != nullptr) *host_rate = g_audio_host_rate;
  if (!leg && s_drc_ready) {
    if (fill_ms != nullptr) *fill_ms = s_drc.fill_ms;
    if (correction != nullptr) *correction = s_drc.correction;
    if (target_ms != nullptr) *target_ms = s_drc.cfg.target_ms;
    if (underruns != nullptr) *underruns = s_drc.underrun_frames;
    if (overflows != nullptr) *overflows = s_drc.overflow_frames;
    return 1;
  }
  const bool open = sdl_audio_device != 0;
  // 176400 bytes are one second of 44,100 Hz stereo 16-bit, so 17640 queued bytes read as 100 ms.
  if (fill_ms != nullptr) *fill_ms = open ? double(psx_sdl_audio_queued_size()) / 176400.0 * 1000.0 : 0.0;
  if (target_ms != nullptr) *target_ms = 0.0;
  if (underruns != nullptr) *underruns = g_legacy_underruns;
  if (overflows != nullptr) *overflows = 0;
  if (correction != nullptr) *correction = 0.0;
  return open ? 1 : 0;
}

// Leaves the stream, the device id and the resampler as they are.
void audio_output_reset_for_tests(void) {
  s_legacy_mode = -1;
  s_had_audio = false;
  s_prev_underruns = 0;
  sdl_audio_fadein_left = 0;
  g_audio_cycle_resync = false;
  g_audio_unmute_resync = 0;
  g_turbo_audio_sink_frames = 0;
  g_legacy_underruns = 0;
  s_audio_gate = 0;
}
