// Float shadow re-mix of the SPU voices. The renderer fills one tap record
// per rendered frame while the shadow is on; spu_shadow_process re-mixes the
// chunk with cubic interpolation and, once the verifier (audio_shadow.h)
// judges it to match the integer mix, replaces the rendered frames with it.
// It reverts to the integer mix by itself when the two drift apart.
#pragma once

#include <cstdint>

extern "C" {

struct SpuShadowVoiceTap {
  int16_t s[4];       // samples s(p-1), s(p), s(p+1), s(p+2)
  float frac;         // pitch counter / 4096
  uint16_t env;       // envelope level used
  int16_t vol_l_half; // volumes in effect / 2
  int16_t vol_r_half;
  uint8_t played;     // 1 when the voice produced a sample this frame
  uint8_t pad;
};
static_assert(sizeof(SpuShadowVoiceTap) == 20, "voice tap is 20 bytes");

struct SpuShadowFrameTap {
  SpuShadowVoiceTap voices[48];
  int16_t main_l_half;
  int16_t main_r_half;
  uint32_t spu_enabled;  // SPUCNT bit 15
};
static_assert(sizeof(SpuShadowFrameTap) == 968, "frame tap is 968 bytes");

// Everything of a frame's output besides the dry voices, before the main
// volume: reverb output plus the CD-audio term. Kept beside the tap record so
// the re-mix carries reverb and CD audio as well.
struct SpuShadowWetTap {
  int32_t l;
  int32_t r;
};

struct SpuShadowInfo {
  int32_t enabled;
  int32_t active;
  uint64_t degrade_count;
  float last_correlation;
  float last_ratio;
  float gain;
  char reason[160];
  uint32_t pad;
};
static_assert(sizeof(SpuShadowInfo) == 192, "status record is 192 bytes");

void spu_shadow_set_enabled(int flag);
int spu_shadow_enabled(void);
void spu_shadow_reset(void);
void spu_shadow_process(int16_t* frames, int count);
void spu_shadow_get_info(SpuShadowInfo* out);
SpuShadowFrameTap* spu_shadow_tap_buffer(void);
int spu_shadow_tap_count(void);

// Renderer side: clears the tap records of a chunk of `frames` frames before
// it is rendered, and sets the number of records filled afterwards.
void spu_shadow_tap_begin(int frames);
void spu_shadow_set_tap_count(int n);
SpuShadowWetTap* spu_shadow_wet_buffer(void);

}  // extern "C"
