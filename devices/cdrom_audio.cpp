// CD audio arithmetic: XA-ADPCM decoding, resampling to 44,100 Hz and the CD
// volume matrix.
#include <algorithm>
#include <cstdint>

#include "devices/cdrom_internal.h"

namespace cdrom_detail {

namespace {

// Turns XA-ADPCM sound groups into interleaved stereo frames, stretches them to 44,100 Hz by
// linear interpolation and mixes the channels through a 2x2 matrix. The exported functions work on
// the caller's buffers alone. The ADPCM history arrays are updated in place, so passing them again
// carries the waveform on into the next sector.
constexpr int32_t kK0[4] = {0, 60, 115, 98};
constexpr int32_t kK1[4] = {0, 0, -52, -55};

int16_t sat16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// Decodes the 28 samples of sound unit u of one 128-byte group; every sample
// goes to out[j * stride].
void decode_unit(const uint8_t* group, int u, int32_t hist[2], int16_t* out, int stride) {
  const uint8_t header = group[4 + u];
  const int range = header & 0x0F;
  const int filter = (header >> 4) & 3;
  const int shift = range > 12 ? 0 : 12 - range;
  for (int j = 0; j < 28; ++j) {
    // Two units share a byte column and a unit's samples lie four bytes apart: unit 5, sample 3 is
    // the high nibble of byte 16 + 2 + 12 = 30.
    const uint8_t byte = group[16 + (u / 2) + 4 * j];
    const int nibble = (u & 1) ? (byte >> 4) : (byte & 0x0F);
    const int32_t signed_nibble = static_cast<int32_t>(static_cast<int8_t>(static_cast<uint8_t>(nibble << 4))) >> 4;
    int32_t s = signed_nibble * (1 << shift);
    // Weights are in 64ths and the 32 rounds: filter 1 after a sample of 100 adds (6000 + 32) >> 6
    // = 94.
    s += (hist[0] * kK0[filter] + hist[1] * kK1[filter] + 32) >> 6;
    s = std::clamp(s, -32768, 32767);
    hist[1] = hist[0];
    hist[0] = s;
    out[j * stride] = static_cast<int16_t>(s);
  }
}

}  // namespace

int xa_decode_sector(const uint8_t* groups, bool stereo, int32_t hist_l[2], int32_t hist_r[2], int16_t* out) {
  int frames = 0;
  for (int g = 0; g < 18; ++g) {
    const uint8_t* group = groups + g * 128;
    if (stereo) {
      for (int pair = 0; pair < 4; ++pair) {
        decode_unit(group, pair * 2, hist_l, out + frames * 2, 2);
        decode_unit(group, pair * 2 + 1, hist_r, out + frames * 2 + 1, 2);
        frames += 28;
      }
    } else {
      for (int u = 0; u < 8; ++u) {
        decode_unit(group, u, hist_l, out + frames * 2, 2);
        for (int j = 0; j < 28; ++j) out[(frames + j) * 2 + 1] = out[(frames + j) * 2];
        frames += 28;
      }
    }
  }
  // Mono advances only the left history; the copy lets a following stereo sector start both
  // channels from the same samples.
  if (!stereo) {
    hist_r[0] = hist_l[0];
    hist_r[1] = hist_l[1];
  }
  return frames;
}

// The input position is i + p / 44100. It moves at most one frame per output frame, so rate must
// not exceed 44,100; 4,032 frames at 18,900 Hz give 9,408.
int xa_resample(const int16_t* in, int in_frames, int rate, int16_t* out, int max_out) {
  int i = 0, p = 0, n = 0;
  while (i < in_frames && n < max_out) {
    const int next = i + 1 < in_frames ? i + 1 : i;
    for (int c = 0; c < 2; ++c) {
      const int32_t a = in[i * 2 + c];
      const int32_t b = in[next * 2 + c];
      out[n * 2 + c] = static_cast<int16_t>(a + (b - a) * p / 44100);
    }
    ++n;
    p += rate;
    if (p >= 44100) {
      p -= 44100;
      ++i;
    }
  }
  return n;
}

void cd_apply_volume(int16_t* frames, int count, const uint8_t vol[4]) {
  if (vol[0] == 0x80 && vol[1] == 0 && vol[2] == 0 && vol[3] == 0x80) return;
  const int32_t ll = vol[0], lr = vol[1], rl = vol[2], rr = vol[3];
  // Four frames at a time, then the rest.
  int f = 0;
  for (; f + 4 <= count; f += 4) {
    for (int k = 0; k < 4; ++k) {
      int16_t* fr = frames + (f + k) * 2;
      const int32_t l = fr[0], r = fr[1];
      // Gains are in 128ths, so 0x40 turns 1000 into 500. Both inputs are read beforehand because
      // the mix is in place.
      fr[0] = sat16(((ll * l) >> 7) + ((rl * r) >> 7));
      fr[1] = sat16(((lr * l) >> 7) + ((rr * r) >> 7));
    }
  }
  for (; f < count; ++f) {
    int16_t* fr = frames + f * 2;
    const int32_t l = fr[0], r = fr[1];
    fr[0] = sat16(((ll * l) >> 7) + ((rl * r) >> 7));
    fr[1] = sat16(((lr * l) >> 7) + ((rr * r) >> 7));
  }
}

}  // namespace cdrom_detail
