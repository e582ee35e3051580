// Float shadow re-mix of the SPU output (cubic re-interpolation of every
// voice), engaged and disengaged by the verifier.
#include "devices/spu_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/audio_shadow.h"

namespace {

// Re-mixes each rendered chunk in float from per-voice tap records and lets a verifier compare the
// result with the integer mix. The renderer clears the records, fills them, sets their count, and
// then processing runs over at most that many frames. Every shadow frame is judged against its
// integer counterpart. The integer frames are overwritten only if the verifier is active after the
// last one.
constexpr int kTapFrames = 2048;

SpuShadowFrameTap s_taps[kTapFrames];
SpuShadowWetTap s_wet[kTapFrames];
int s_tap_count = 0;

// Cached so the environment is read once; spu_shadow_set_enabled puts it back to -1, which makes
// the next query decide again.
int s_enabled = -1;  // decision, -1 until first asked
int s_cfg = 0;       // the configured value
SpuShadowInfo s_info;
ShadowVerifier s_verifier;

bool env_says_on(const char* value) {
  return value[0] != '\0' && std::strchr("1yYtToO", value[0]) != nullptr;
}

void update_info() {
  s_info.enabled = 1;
  s_info.active = s_verifier.shadow_active;
  s_info.degrade_count = s_verifier.degrade_count;
  s_info.last_correlation = s_verifier.last_correlation;
  s_info.last_ratio = s_verifier.last_ratio;
  s_info.gain = s_verifier.gain;
}

// Cubic through four samples: frac 0 gives s1 and frac 1 would give s2. With samples 0, 0, 16384,
// 16384 and frac 0.5 the result is 0.25.
inline float cubic(const SpuShadowVoiceTap& t) {
  const float s0 = t.s[0] / 32768.0f, s1 = t.s[1] / 32768.0f, s2 = t.s[2] / 32768.0f,
              s3 = t.s[3] / 32768.0f;
  const float f = t.frac;
  const float a3 = 1.5f * s1 - 0.5f * s0 - 1.5f * s2 + 0.5f * s3;
  const float a2 = s0 - 2.5f * s1 + 2.0f * s2 - 0.5f * s3;
  const float a1 = 0.5f * s2 - 0.5f * s0;
  return ((a3 * f + a2) * f + a1) * f + s1;
}

// The clamp is needed because the cubic can overshoot its samples, and converting an out-of-range
// float to int16_t is undefined.
inline int16_t to_pcm(float x) {
  float v = x * 32768.0f;
  if (v > 32767.0f) v = 32767.0f;
  if (v < -32768.0f) v = -32768.0f;
  return static_cast<int16_t>(v);  // truncates toward zero
}

float s_shadow_frames[kTapFrames * 2];

}  // namespace

extern "C" {

void spu_shadow_set_enabled(int flag) {
  s_cfg = flag != 0 ? 1 : 0;
  s_enabled = -1;
}

int spu_shadow_enabled(void) {
  if (s_enabled < 0) {
    const char* env = std::getenv("PSX_AUDIO_SHADOW");
    // A variable that is set wins over the configured value, even when it says off.
    s_enabled = env != nullptr ? (env_says_on(env) ? 1 : 0) : s_cfg;
  }
  return s_enabled;
}

void spu_shadow_reset(void) {
  shadow_verifier_init(&s_verifier);
  std::memset(&s_info, 0, sizeof(s_info));
  s_info.enabled = spu_shadow_enabled();
  s_info.gain = 1.0f;
  s_tap_count = 0;
}

void spu_shadow_get_info(SpuShadowInfo* out) {
  if (out != nullptr) *out = s_info;
}

SpuShadowFrameTap* spu_shadow_tap_buffer(void) { return s_taps; }
int spu_shadow_tap_count(void) { return s_tap_count; }
SpuShadowWetTap* spu_shadow_wet_buffer(void) { return s_wet; }

// Clearing makes a voice or frame the renderer does not fill count as not played or disabled. The
// zero count keeps spu_shadow_process idle until the new count is set.
void spu_shadow_tap_begin(int frames) {
  const int n = frames < 0 ? 0 : (frames > kTapFrames ? kTapFrames : frames);
  std::memset(s_taps, 0, sizeof(s_taps[0]) * static_cast<size_t>(n));
  std::memset(s_wet, 0, sizeof(s_wet[0]) * static_cast<size_t>(n));
  s_tap_count = 0;
}

void spu_shadow_set_tap_count(int n) { s_tap_count = n < 0 ? 0 : (n > kTapFrames ? kTapFrames : n); }

void spu_shadow_process(int16_t* frames, int count) {
  if (!spu_shadow_enabled() || frames == nullptr || count <= 0 || s_tap_count <= 0) return;
  const int n = count < s_tap_count ? count : s_tap_count;
  // Read before judging, so one gain holds for the whole chunk. It scales the voices only, not the
  // wet part.
  const float gain = s_verifier.gain;
  for (int i = 0; i < n; ++i) {
    const SpuShadowFrameTap& t = s_taps[i];
    if (t.spu_enabled == 0) {
      s_shadow_frames[i * 2] = s_shadow_frames[i * 2 + 1] = 0.0f;
      continue;
    }
    float l = 0.0f, r = 0.0f;
    for (const SpuShadowVoiceTap& v : t.voices) {
      if (!v.played) continue;
      const float x = cubic(v) * (static_cast<float>(v.env) / 32768.0f);
      l += x * (static_cast<float>(v.vol_l_half * 2) / 32768.0f);
      r += x * (static_cast<float>(v.vol_r_half * 2) / 32768.0f);
    }
    // Reverb and CD audio are exact already; they join the re-mixed voices
    // before the main volume, as in the integer mix.
    l = l * gain + static_cast<float>(s_wet[i].l) / 32768.0f;
    r = r * gain + static_cast<float>(s_wet[i].r) / 32768.0f;
    s_shadow_frames[i * 2] = l * (static_cast<float>(t.main_l_half * 2) / 32768.0f);
    s_shadow_frames[i * 2 + 1] = r * (static_cast<float>(t.main_r_half * 2) / 32768.0f);
  }
  // Kept from before the judging so that a switch from active to inactive within this chunk can be
  // seen.
  const int was_active = s_verifier.shadow_active;
  for (int i = 0; i < n; ++i)
    shadow_verifier_judge(&s_verifier, frames[i * 2] / 32768.0f, frames[i * 2 + 1] / 32768.0f,
                          s_shadow_frames[i * 2], s_shadow_frames[i * 2 + 1]);
  update_info();
  // Returning here leaves the whole chunk as the integer mix, and clearing the pending flag stops
  // the same reason being reported twice.
  if (was_active && !s_verifier.shadow_active && s_verifier.reason_pending) {
    std::memcpy(s_info.reason, s_verifier.reason, sizeof(s_info.reason));
    std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix — %s\n",
                 s_verifier.reason);
    s_verifier.reason_pending = 0;
    return;
  }
  // The state after the last judged frame decides for all n frames; any frames past n keep the
  // integer mix.
  if (s_verifier.shadow_active)
    for (int i = 0; i < n * 2; ++i) frames[i] = to_pcm(s_shadow_frames[i]);
}

}  // extern "C"
