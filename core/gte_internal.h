// Shared inside the GTE module: the arithmetic helpers of the commands and
// the seams between the command code, the projection adjustments and the
// precision hooks.
#pragma once

#include <cstdint>

#include "core/gte.h"

namespace Velkarion::GTE {

inline constexpr int64_t kMacMax = (int64_t{1} << 43) - 1;
inline constexpr int64_t kMacMin = -(int64_t{1} << 43);
// FLAG bits that make up the error summary (bit 31).
inline constexpr uint32_t kFlagErrorMask = 0x7F87E000u;

inline uint32_t flag_summarise(uint32_t flag) {
  return (flag & kFlagErrorMask) != 0 ? (flag | 0x80000000u) : flag;
}

// Tests a partial sum of accumulator n (1..3) and wraps it to 44 bits.
inline int64_t mac_test_wrap(GTEState* s, int n, int64_t v) {
  if (v > kMacMax) {
    s->flag |= 1u << (31 - n);
  } else if (v < kMacMin) {
    s->flag |= 1u << (28 - n);
  }
  return static_cast<int64_t>(static_cast<uint64_t>(v) << 20) >> 20;
}

inline int16_t ir_limit(GTEState* s, int n, int64_t v, int32_t lo) {
  if (v < lo) {
    s->flag |= 1u << (25 - n);
    return static_cast<int16_t>(lo);
  }
  if (v > 0x7FFF) {
    s->flag |= 1u << (25 - n);
    return 0x7FFF;
  }
  return static_cast<int16_t>(v);
}

// SZ3 and OTZ saturate to 0..0xFFFF and share one flag bit.
inline uint16_t z_limit(GTEState* s, int32_t z) {
  if (z < 0) {
    s->flag |= 1u << 18;
    return 0;
  }
  if (z > 0xFFFF) {
    s->flag |= 1u << 18;
    return 0xFFFF;
  }
  return static_cast<uint16_t>(z);
}

inline void mac0_test(GTEState* s, int64_t v) {
  if (v > 0x7FFFFFFFLL) {
    s->flag |= 1u << 16;
  } else if (v < -0x80000000LL) {
    s->flag |= 1u << 15;
  }
}

inline void store_mac_ir(GTEState* s, int n, int64_t sum, int sh, int32_t lo) {
  int64_t w = mac_test_wrap(s, n, sum);
  s->mac[n] = static_cast<int32_t>(w >> sh);
  s->ir[n] = ir_limit(s, n, s->mac[n], lo);
}

inline uint8_t color_limit(GTEState* s, int n, int32_t m) {
  int32_t c = m >> 4;
  if (c < 0) {
    s->flag |= 1u << (22 - n);
    return 0;
  }
  if (c > 255) {
    s->flag |= 1u << (22 - n);
    return 255;
  }
  return static_cast<uint8_t>(c);
}

inline void color_push(GTEState* s, int32_t m1, int32_t m2, int32_t m3) {
  uint32_t r = color_limit(s, 1, m1);
  uint32_t g = color_limit(s, 2, m2);
  uint32_t b = color_limit(s, 3, m3);
  s->rgb[0] = s->rgb[1];
  s->rgb[1] = s->rgb[2];
  s->rgb[2] = r | (g << 8) | (b << 16) | (uint32_t{s->rgbc[3]} << 24);
}

// IR >> 7 limited to 0..31: 0 for IR of 0 or less, 31 from 0xF80 up.
// Written as a clamp without branches: the register write path computes it
// on every MTC2 and CTC2, with IR values that change from write to write.
inline uint32_t orgb_component(int32_t ir) {
  const int32_t low = ir < 0 ? 0 : ir;
  return static_cast<uint32_t>(low > 0xF80 ? 0xF80 : low) >> 7;
}

inline uint32_t orgb_from_ir(int32_t ir1, int32_t ir2, int32_t ir3) {
  return orgb_component(ir1) | (orgb_component(ir2) << 5) | (orgb_component(ir3) << 10);
}

inline int cmd_sh(uint32_t cmd) { return (cmd & (1u << 19)) ? 12 : 0; }
inline int32_t cmd_lo(uint32_t cmd) { return (cmd & (1u << 10)) ? 0 : -0x8000; }

// Per-command context of a projection.
struct ProjectionContext {
  uint32_t cmd;
  uint32_t hs;         // effective projection distance
  bool sandbox;        // replay sandbox on: no side effects beyond the registers
};

}  // namespace Velkarion::GTE

// Seams between the module's files.
namespace Velkarion::GTE::detail {

// Replay sandbox and speculative depth (precision state).
bool sandbox_active();
bool speculative_active();

// Precision hooks of one projected vertex: X and Y are the 16.16 screen
// position before the final shift, sums the unshifted row sums.
struct VertexPrecision {
  int64_t x;
  int64_t y;
  int64_t sum[3];
  int64_t frac_num;
  int64_t frac_den;
  bool pose_override;
};
void precision_vertex(GTEState* s, const ProjectionContext* pc, const VertexPrecision* vp);

// Whether precision_vertex would do nothing for any vertex of this command:
// the replay sandbox, or the real services with precise geometry off and no
// geometry correction to record.
bool precision_vertex_quiet(const ProjectionContext* pc);

// NCLIP precision steps, after the console arithmetic set MAC0.
void precision_nclip(GTEState* s);

// Frame-generation note of a finished RTPS/RTPT.
void fgsrc_note_command(const GTEState* s, uint32_t function, uint32_t site);
bool fgsrc_enabled();

// RTPS (three false) or RTPT run straight on the register file, which is
// in read form, with no host adjustment, no frame-generation note and the
// precision hooks quiet (projection_in_place_ok): the registers, FLAG
// included, come out as the unpacked command leaves them.
// sandbox is set to whether the replay sandbox is on (the widescreen note
// and the precise-geometry end note are then still made).
bool projection_in_place_ok(bool* sandbox);
void projection_in_place(CPUState* ctx, uint32_t cmd, bool three);

// precision_vertex_quiet for any command, with the sandbox state handed back.
bool projection_hooks_quiet(bool* sandbox);

// What projection_in_place_ok decides from the module's own settings, held
// in one word so that a command reads it once instead of testing each
// setting: kInPlaceOpen (the real services with nothing recording: in place
// when precise geometry is off, which its own module switches and
// pgxp_active() tells), kInPlaceSandbox (in place, inside the replay
// sandbox) or kInPlaceClosed. Every setter of a setting it reads calls
// in_place_refresh.
enum : uint32_t { kInPlaceOpen = 0, kInPlaceSandbox = 1, kInPlaceClosed = 2 };
extern uint32_t g_in_place;
void in_place_refresh();

// The projection settings' part of it: no host adjustment and no
// frame-generation note.
bool projection_open();

// Division seed table, built once.
const uint8_t* division_table();

}  // namespace Velkarion::GTE::detail
