// The SDL adapter's audio: SDL3's audio streams over SDL2 devices. With a
// callback the device pulls and the stream writes into the device buffer;
// without one the SDL2 device queue is the stream.
#include "host/sdl/sdl_adapter.h"

#include <SDL.h>

#include <cstring>

#include "host/sdl/sdl_internal.h"

namespace sdl {

// ---- Audio ------------------------------------------------------------------

// SDL3's stream over an SDL2 device. With a callback the device pulls: the
// SDL2 callback (which SDL2 runs with the device locked, as SDL3 runs the
// stream callback with the stream locked) asks for the buffer's bytes and
// PutAudioStreamData writes straight into the device buffer. Without one
// the SDL2 device queue is the stream. SDL2 converts to the hardware format
// itself (no changes allowed), so the device runs in the requested format.
struct AudioStream {
  SDL_AudioDeviceID device = 0;
  AudioStreamCallback callback = nullptr;
  void* userdata = nullptr;
  Uint8* out = nullptr;  // the device buffer while the callback runs
  int out_len = 0;
  int out_fill = 0;
};

namespace {

void SDLCALL stream_pull(void* userdata, Uint8* buf, int len) {
  auto* s = static_cast<AudioStream*>(userdata);
  s->out = buf;
  s->out_len = len;
  s->out_fill = 0;
  if (s->callback != nullptr) s->callback(s->userdata, s, len, len);
  if (s->out_fill < len) std::memset(buf + s->out_fill, 0, size_t(len - s->out_fill));
  s->out = nullptr;
  s->out_len = 0;
}

}  // namespace

AudioStream* OpenAudioDeviceStream(const AudioSpec* spec, AudioStreamCallback callback, void* userdata,
                                   int buffer_frames) {
  if (spec == nullptr || spec->channels <= 0 || spec->freq <= 0) {
    SDL_SetError("Parameter 'spec' is invalid");
    return nullptr;
  }
  if (spec->format != AUDIO_S16LE) {
    SDL_SetError("Unsupported audio format 0x%x", static_cast<unsigned>(spec->format));
    return nullptr;
  }
  auto* s = new AudioStream;
  s->callback = callback;
  s->userdata = userdata;
  SDL_AudioSpec want{};
  want.freq = spec->freq;
  want.format = AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(spec->channels);
  want.samples = static_cast<Uint16>(buffer_frames > 0 && buffer_frames <= 65535 ? buffer_frames : 1024);
  want.callback = callback != nullptr ? stream_pull : nullptr;
  want.userdata = s;
  SDL_AudioSpec got{};
  s->device = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
  if (s->device == 0) {
    delete s;
    return nullptr;
  }
  return s;
}

uint32_t GetAudioStreamDevice(AudioStream* stream) { return stream != nullptr ? stream->device : 0; }

bool ResumeAudioStreamDevice(AudioStream* stream) {
  if (stream == nullptr) {
    SDL_SetError("Invalid audio stream");
    return false;
  }
  SDL_PauseAudioDevice(stream->device, 0);
  return SDL_GetAudioDeviceStatus(stream->device) == SDL_AUDIO_PLAYING;
}

bool PutAudioStreamData(AudioStream* stream, const void* buf, int len) {
  if (stream == nullptr || buf == nullptr || len < 0) {
    SDL_SetError("Invalid audio stream data");
    return false;
  }
  if (stream->out != nullptr) {
    // Inside the pull: fill the device buffer; what does not fit is not
    // wanted (the callback asked for exactly the buffer's bytes).
    const int n = std::min(len, stream->out_len - stream->out_fill);
    if (n > 0) std::memcpy(stream->out + stream->out_fill, buf, size_t(n));
    stream->out_fill += std::max(n, 0);
    return true;
  }
  if (stream->callback != nullptr) return true;  // a pulled stream keeps nothing queued
  return SDL_QueueAudio(stream->device, buf, static_cast<Uint32>(len)) == 0;
}

int GetAudioStreamQueued(AudioStream* stream) {
  if (stream == nullptr || stream->callback != nullptr) return 0;
  return static_cast<int>(SDL_GetQueuedAudioSize(stream->device));
}

bool ClearAudioStream(AudioStream* stream) {
  if (stream == nullptr) return false;
  if (stream->callback == nullptr) SDL_ClearQueuedAudio(stream->device);
  return true;
}

bool LockAudioStream(AudioStream* stream) {
  if (stream == nullptr) return false;
  SDL_LockAudioDevice(stream->device);
  return true;
}

bool UnlockAudioStream(AudioStream* stream) {
  if (stream == nullptr) return false;
  SDL_UnlockAudioDevice(stream->device);
  return true;
}

void DestroyAudioStream(AudioStream* stream) {
  if (stream == nullptr) return;
  SDL_CloseAudioDevice(stream->device);
  delete stream;
}

const char* GetCurrentAudioDriver(void) { return SDL_GetCurrentAudioDriver(); }
}  // namespace sdl
