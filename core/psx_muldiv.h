// Results of the R3000A divide instructions, for generated code and the
// interpreter alike. A plain C division is undefined for a zero divisor and
// traps on x86 for 0x80000000 / -1; the console defines both.
#pragma once

#ifdef __cplusplus
#include <cstdint>

struct PsxDivResult {
  uint32_t lo;  // quotient
  uint32_t hi;  // remainder
};

// DIV: a zero divisor gives hi = dividend and lo = -1 for a non-negative
// dividend, 1 for a negative one; 0x80000000 / -1 gives lo = 0x80000000,
// hi = 0.
inline PsxDivResult psx_div_s(uint32_t rs, uint32_t rt) {
  const int32_t n = int32_t(rs);
  const int32_t d = int32_t(rt);
  if (d == 0) return {n < 0 ? 1u : 0xFFFFFFFFu, rs};
  if (rs == 0x80000000u && d == -1) return {0x80000000u, 0};
  return {uint32_t(n / d), uint32_t(n % d)};
}

// DIVU: a zero divisor gives hi = dividend and lo = 0xFFFFFFFF.
inline PsxDivResult psx_div_u(uint32_t rs, uint32_t rt) {
  if (rt == 0) return {0xFFFFFFFFu, rs};
  return {rs / rt, rs % rt};
}

// Cycles a multiply takes by the size of its first operand (an unsigned
// magnitude: MULT passes |rs| as v ^ (v >> 31)): 14 above 20 significant
// bits, 10 above 11, else 7. Inline for generated code; the runtime's
// psx_mult_latency_s/u are these.
inline uint32_t psx_mult_latency_of(uint32_t magnitude) {
  static constexpr uint8_t kTab[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                       10, 10, 10, 10, 10, 10, 10, 10, 10, 7,  7,  7};
  return kTab[__builtin_clz(magnitude | 0x400)];
}
#else
// The same for native overlay libraries compiled as C (the tcc tier).
#include <stdint.h>

typedef struct PsxDivResult {
  uint32_t lo;
  uint32_t hi;
} PsxDivResult;

static inline PsxDivResult psx_div_s(uint32_t rs, uint32_t rt) {
  const int32_t n = (int32_t)rs;
  const int32_t d = (int32_t)rt;
  PsxDivResult r;
  if (d == 0) {
    r.lo = n < 0 ? 1u : 0xFFFFFFFFu;
    r.hi = rs;
  } else if (rs == 0x80000000u && d == -1) {
    r.lo = 0x80000000u;
    r.hi = 0;
  } else {
    r.lo = (uint32_t)(n / d);
    r.hi = (uint32_t)(n % d);
  }
  return r;
}

static inline PsxDivResult psx_div_u(uint32_t rs, uint32_t rt) {
  PsxDivResult r;
  r.lo = rt == 0 ? 0xFFFFFFFFu : rs / rt;
  r.hi = rt == 0 ? rs : rs % rt;
  return r;
}

static inline uint32_t psx_mult_latency_of(uint32_t magnitude) {
  static const uint8_t kTab[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                   10, 10, 10, 10, 10, 10, 10, 10, 10, 7,  7,  7};
  uint32_t m = magnitude | 0x400;
  int clz = 0;
  while ((m & 0x80000000u) == 0) {
    m <<= 1;
    ++clz;
  }
  return kTab[clz];
}
#endif  // __cplusplus
