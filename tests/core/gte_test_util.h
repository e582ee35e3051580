// Helpers shared by the GTE tests.
#pragma once

#include <cstdint>

#include "core/gte.h"

namespace gte_test {

constexpr uint32_t kSf = 1u << 19;
constexpr uint32_t kLm = 1u << 10;
constexpr uint32_t kRtps = 0x01, kNclip = 0x06, kMvmva = 0x12, kNcdt = 0x16, kAvsz3 = 0x2D,
                   kRtpt = 0x30, kGpl = 0x3E, kGpf = 0x3D;

inline uint32_t xy(int32_t x, int32_t y) {
  return static_cast<uint16_t>(x) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}
inline int32_t sx_of(uint32_t w) { return static_cast<int16_t>(w); }
inline int32_t sy_of(uint32_t w) { return static_cast<int16_t>(w >> 16); }

// A context whose rotation is the identity (1.0 = 4096) and translation 0,
// with H, OFX and OFY set; vertex V0 = (x, y, z).
inline CPUState identity_context(uint32_t h, int32_t ofx = 0, int32_t ofy = 0) {
  CPUState ctx{};
  gte_write_ctrl(&ctx, 0, 0x1000);  // R11 = 1.0, R12 = 0
  gte_write_ctrl(&ctx, 2, 0x1000);  // R22 = 1.0, R23 = 0
  gte_write_ctrl(&ctx, 4, 0x1000);  // R33 = 1.0
  gte_write_ctrl(&ctx, 24, static_cast<uint32_t>(ofx));
  gte_write_ctrl(&ctx, 25, static_cast<uint32_t>(ofy));
  gte_write_ctrl(&ctx, 26, h);
  return ctx;
}

inline void set_vertex(CPUState* ctx, int i, int32_t x, int32_t y, int32_t z) {
  gte_write_data(ctx, static_cast<uint8_t>(i * 2), xy(x, y));
  gte_write_data(ctx, static_cast<uint8_t>(i * 2 + 1), static_cast<uint32_t>(z));
}

inline void set_translation(CPUState* ctx, int32_t x, int32_t y, int32_t z) {
  gte_write_ctrl(ctx, 5, static_cast<uint32_t>(x));
  gte_write_ctrl(ctx, 6, static_cast<uint32_t>(y));
  gte_write_ctrl(ctx, 7, static_cast<uint32_t>(z));
}

inline uint32_t flag(CPUState* ctx) { return gte_read_ctrl(ctx, 31); }

}  // namespace gte_test
