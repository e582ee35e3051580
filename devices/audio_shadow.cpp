// Verifier of the float shadow mix against the integer SPU mix.
#include "devices/audio_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Must match the record arrays in ShadowVerifier, which are indexed up to this count.
constexpr int kRecords = 1024;
// One record per 64 frames makes a window 65,536 frames, about 1.5 seconds at 44,100 Hz.
constexpr int kRecordEvery = 64;
// Largest lag in records. Skipping as many canon records keeps the shadow index at 0 or above and
// compares 968 pairs at each lag.
constexpr int kLagSkip = 56;
constexpr float kFollow = 0.0075f;

// Pearson correlation of canon records [kLagSkip, kRecords) against shadow
// records shifted back by lag, for one channel. Returns false when either
// side is flat.
bool pearson(const ShadowVerifier* v, int ch, int lag, double* out) {
  const int n = kRecords - kLagSkip;
  double mc = 0, ms = 0;
  for (int i = 0; i < n; ++i) {
    mc += v->canon_rec[kLagSkip + i][ch];
    ms += v->shadow_rec[kLagSkip - lag + i][ch];
  }
  mc /= n;
  ms /= n;
  double cov = 0, vc = 0, vs = 0;
  for (int i = 0; i < n; ++i) {
    const double a = v->canon_rec[kLagSkip + i][ch] - mc;
    const double b = v->shadow_rec[kLagSkip - lag + i][ch] - ms;
    cov += a * b;
    vc += a * a;
    vs += b * b;
  }
  vc /= n;
  vs /= n;
  if (vc <= 1e-12 || vs <= 1e-12) return false;
  *out = (cov / n) / std::sqrt(vc * vs);
  return true;
}

// Judges one full window by the level ratio d and the best correlation c, then updates the
// calibration and the active state.
int evaluate(ShadowVerifier* v) {
  double canon_mean[2] = {0, 0}, shadow_mean[2] = {0, 0};
  for (int i = 0; i < kRecords; ++i) {
    for (int ch = 0; ch < 2; ++ch) {
      canon_mean[ch] += v->canon_rec[i][ch];
      shadow_mean[ch] += v->shadow_rec[i][ch];
    }
  }
  for (int ch = 0; ch < 2; ++ch) {
    canon_mean[ch] /= kRecords;
    shadow_mean[ch] /= kRecords;
  }
  const double a = (canon_mean[0] + canon_mean[1]) / 2;
  // Near silence gives no usable ratio, so the window leaves all state as it was.
  if (a < 0.002) return SHADOW_VERDICT_NONE;
  const double d = ((shadow_mean[0] + shadow_mean[1]) / 2) / a;
  double canon_var = 0;
  for (int i = 0; i < kRecords; ++i)
    for (int ch = 0; ch < 2; ++ch) {
      const double dev = v->canon_rec[i][ch] - canon_mean[ch];
      canon_var += dev * dev;
    }
  canon_var /= kRecords;
  double c;
  // A constant level has no defined correlation, so the level ratio alone decides.
  if (canon_var <= 1e-10) {
    c = 1.0;
  } else {
    c = 0.0;
    bool any = false;
    // Tries 29 lags up to 56 records (3,584 frames) and keeps the best channel average, so a fixed
    // delay of the shadow is not counted as a mismatch.
    for (int lag = 0; lag <= kLagSkip; lag += 2) {
      double sum = 0;
      int used = 0;
      for (int ch = 0; ch < 2; ++ch) {
        double r;
        if (pearson(v, ch, lag, &r)) {
          sum += r;
          ++used;
        }
      }
      if (used == 0) continue;
      const double value = sum / used;
      if (!any || value > c) c = value;
      any = true;
    }
    if (!any) c = 0.0;
  }
  v->last_correlation = static_cast<float>(c);
  v->last_ratio = static_cast<float>(d);

  // Gain calibration: a steady level mismatch with good correlation is a
  // driver's own mix level, corrected once.
  if (!v->calibrated && v->ratio_count <= 6) {
    if (c >= 0.7 && d >= 0.2 && d <= 5.0 && (d < 0.85 || d > 1.15)) {
      v->ratio_ring[v->ratio_count % 3] = static_cast<float>(d);
      ++v->ratio_count;
      if (v->ratio_count >= 3) {
        const float mean = (v->ratio_ring[0] + v->ratio_ring[1] + v->ratio_ring[2]) / 3.0f;
        bool steady = true;
        for (float r : v->ratio_ring)
          if (std::fabs(r - mean) > 0.1f * mean) steady = false;
        if (steady) {
          // Ratios 1.9, 2.0 and 2.1 lie within 10 % of their mean 2.0, so a gain of 1 becomes 0.5.
          // The verifier does not apply the gain to its inputs.
          float g = v->gain / mean;
          if (g < 0.25f) g = 0.25f;
          if (g > 4.0f) g = 4.0f;
          v->gain = g;
          v->calibrated = 1;
          v->bad_count = 0;
        }
      }
      return SHADOW_VERDICT_NONE;
    }
  }

  const bool level_good = d >= 0.55 && d <= 1.6;
  const bool good = level_good && c >= 0.5;
  if (v->shadow_active) {
    if (!good) {
      // Good windows take one strike back: bad, bad, good, bad, bad counts 1, 2, 1, 2, 3 and
      // deactivates the shadow.
      if (++v->bad_count >= 3) {
        std::snprintf(v->reason, sizeof(v->reason),
                      "shadow/canon correlation %.2f, level ratio %.2f (driver variant or "
                      "unsupported feature)",
                      c, d);
        v->reason_pending = 1;
        v->shadow_active = 0;
        v->good_count = 0;
        v->bad_count = 0;
        // Each deactivation doubles the good windows needed to return, from 1 up to 16.
        v->required_good = v->required_good * 2 > 16 ? 16 : v->required_good * 2;
        ++v->degrade_count;
      }
    } else if (v->bad_count > 0) {
      --v->bad_count;
    }
  } else if (good) {
    if (++v->good_count >= v->required_good) {
      v->shadow_active = 1;
      v->bad_count = 0;
    }
  } else {
    // One bad window restarts the count, so the good windows must be consecutive.
    v->good_count = 0;
  }
  v->low_correlation = (level_good && c < 0.5 && !good) ? 1 : 0;
  return good ? SHADOW_VERDICT_GOOD : SHADOW_VERDICT_BAD;
}

}  // namespace

void shadow_verifier_init(ShadowVerifier* v) {
  std::memset(v, 0, sizeof(*v));
  v->gain = 1.0f;
  // Must not be zero, because doubling would then never raise it.
  v->required_good = 1;
}

int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l,
                          float shadow_r) {
  v->canon_env[0] += (std::fabs(canon_l) - v->canon_env[0]) * kFollow;
  v->canon_env[1] += (std::fabs(canon_r) - v->canon_env[1]) * kFollow;
  v->shadow_env[0] += (std::fabs(shadow_l) - v->shadow_env[0]) * kFollow;
  v->shadow_env[1] += (std::fabs(shadow_r) - v->shadow_env[1]) * kFollow;
  // The counter may wrap: 2^32 is a multiple of 64, so the spacing of records holds.
  if (++v->sample_counter % kRecordEvery != 0) return SHADOW_VERDICT_NONE;
  v->canon_rec[v->rec_count][0] = v->canon_env[0];
  v->canon_rec[v->rec_count][1] = v->canon_env[1];
  v->shadow_rec[v->rec_count][0] = v->shadow_env[0];
  v->shadow_rec[v->rec_count][1] = v->shadow_env[1];
  if (++v->rec_count < kRecords) return SHADOW_VERDICT_NONE;
  // Windows do not overlap, but the envelopes run on into the next one.
  v->rec_count = 0;
  return evaluate(v);
}
