// The verifier that judges whether the float shadow mix matches the integer
// ("canon") SPU mix, frame by frame, from slow envelope followers.
#pragma once

#include <cstdint>

struct ShadowVerifier {
  float canon_env[2];
  float shadow_env[2];
  float canon_rec[1024][2];
  float shadow_rec[1024][2];
  int rec_count;
  uint32_t sample_counter;
  int bad_count;
  float gain;
  int calibrated;
  float ratio_ring[3];
  int ratio_count;
  int shadow_active;
  int required_good;
  int good_count;
  uint64_t degrade_count;
  char reason[160];
  int reason_pending;
  float last_correlation;
  float last_ratio;
  int low_correlation;
};

enum { SHADOW_VERDICT_NONE = 0, SHADOW_VERDICT_GOOD = 1, SHADOW_VERDICT_BAD = 2 };

void shadow_verifier_init(ShadowVerifier* v);
// Inputs in units of full scale (sample / 32,768). One call per stereo frame.
int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l,
                          float shadow_r);
