// Helpers for the SPU tests: guest-clock driving, register access by offset,
// a small ADPCM encoder and snapshot field access.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/psx_cycles.h"
#include "devices/spu.h"

namespace spu_test {

constexpr uint32_t kBase = 0x1F801C00;

inline void W(uint32_t off, uint16_t v) { spu_write(kBase + off, v); }
inline uint16_t R(uint32_t off) { return spu_read(kBase + off); }

// Moves guest time on by `cycles` and lets the SPU catch up.
inline void run_cycles(uint64_t cycles) {
  psx_cycle_count += cycles;
  spu_catch_up();
}
inline void run_frames(uint64_t frames) { run_cycles(frames * 768); }

// Fresh SPU, enabled, main volume at full, guest clock at 0 and the render
// clock started there.
inline void reset_spu(uint16_t spucnt = 0x8000) {
  psx_cycle_count = 0;
  spu_init();
  spu_catch_up();
  W(0x1AA, spucnt);
  W(0x180, 0x3FFF);
  W(0x182, 0x3FFF);
}

inline std::vector<int16_t> pop_all() {
  std::vector<int16_t> out(static_cast<size_t>(spu_output_available()) * 2);
  const int n = spu_output_pop(out.data(), spu_output_available());
  out.resize(static_cast<size_t>(n) * 2);
  return out;
}

// Encodes samples (a multiple of 28) as filter-0 ADPCM blocks, choosing the
// smallest step that holds each block. flags[i] is the flag byte of block i
// (missing entries 0).
inline std::vector<uint8_t> encode_adpcm(const std::vector<int16_t>& pcm,
                                         const std::vector<uint8_t>& flags) {
  std::vector<uint8_t> out;
  for (size_t b = 0; b * 28 < pcm.size(); ++b) {
    int peak = 0;
    for (int i = 0; i < 28; ++i) peak = std::max(peak, std::abs(static_cast<int>(pcm[b * 28 + i])));
    int k = 0;  // step 2^k, shift 12 - k
    while (k < 12 && peak > 7 * (1 << k)) ++k;
    uint8_t blk[16] = {};
    blk[0] = static_cast<uint8_t>(12 - k);
    blk[1] = b < flags.size() ? flags[b] : 0;
    for (int i = 0; i < 28; ++i) {
      long nib = std::lround(static_cast<double>(pcm[b * 28 + i]) / (1 << k));
      nib = std::clamp(nib, -8L, 7L);
      blk[2 + i / 2] |= static_cast<uint8_t>((nib & 0xF) << ((i & 1) * 4));
    }
    out.insert(out.end(), blk, blk + 16);
  }
  return out;
}

inline void put_ram(uint32_t addr, const std::vector<uint8_t>& bytes) {
  std::memcpy(spu_get_ram_ptr() + addr, bytes.data(), bytes.size());
}

// Sets up voice v with a fast envelope (attack at once, sustain at the top)
// and fixed full volume on both sides.
inline void setup_voice(int v, uint32_t start_addr, uint16_t pitch) {
  const uint32_t o = static_cast<uint32_t>(v) * 16;
  W(o + 0, 0x3FFF);
  W(o + 2, 0x3FFF);
  W(o + 4, pitch);
  W(o + 6, static_cast<uint16_t>(start_addr / 8));
  W(o + 8, 0x00FF);
  W(o + 10, 0x0000);
}

inline void key_on(int v) {
  if (v < 16) W(0x188, static_cast<uint16_t>(1u << v));
  else W(0x18A, static_cast<uint16_t>(1u << (v - 16)));
}

inline std::vector<uint8_t> snapshot() {
  std::vector<uint8_t> buf(spu_snapshot_bytes());
  spu_snapshot_write(buf.data());
  return buf;
}

template <typename T>
T field(const std::vector<uint8_t>& snap, size_t offset) {
  T v;
  std::memcpy(&v, snap.data() + offset, sizeof(T));
  return v;
}
template <typename T>
void set_field(std::vector<uint8_t>* snap, size_t offset, T v) {
  std::memcpy(snap->data() + offset, &v, sizeof(T));
}

// Offsets in the SPU state image.
constexpr size_t kVoiceRec = 114;
inline size_t voice_off(int v) { return 512 + static_cast<size_t>(v) * kVoiceRec; }
constexpr size_t kSamplesOff = 20, kPositionOff = 82, kBankOff = 12, kEnvPhaseOff = 101;
constexpr size_t kTransferAddrOff = 3248, kNoiseLfsrOff = 3269, kRevCurOff = 3275,
                 kCapturePosOff = 3296, kIrqFlagOff = 3268;

}  // namespace spu_test
