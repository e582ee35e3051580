// The reverb reads each of its taps at (m * 8 + k + current - base) modulo
// the work area's size, past the base, with the offsets read from the
// registers once a chunk. Taps that wrap below the base or past the end of
// sound RAM, and a current address outside the work area (a restored state,
// a base written after the address), must read where that rule says, in a
// single tick and through a chunk of ticks.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/spu_internal.h"
#include "tests/devices/spu_test_util.h"

using namespace spu_test;

namespace {

struct WrapCase {
  const char* name;
  uint16_t base;  // REV_BASE (8-byte units)
  uint16_t m;     // mLAPF2 (8-byte units)
  uint16_t d;     // dAPF2 (8-byte units)
  uint32_t cur;   // the current address
};

// Where the tick reads the second left all-pass filter's source.
uint32_t expected_addr(const WrapCase& c) {
  const int64_t base = int64_t(c.base) * 8, size = 0x80000 - base;
  int64_t off = int64_t(c.m) * 8 - int64_t(c.d) * 8 + int64_t(c.cur) - base;
  off %= size;
  if (off < 0) off += size;
  return uint32_t(base + off) & 0x7FFFE;
}

// Sound RAM zero but for a marker at the expected address; every volume 0
// but the reverb's left output, so rev_out_l is the sample read there.
void set_up(const WrapCase& c, int16_t marker) {
  reset_spu(0x8000);
  W(0x1A2, c.base);
  W(0x1F8, c.m);   // mLAPF2
  W(0x1C2, c.d);   // dAPF2
  W(0x184, 0x7FFF);
  std::memset(spu_get_ram_ptr(), 0, spu_get_ram_bytes());
  std::memcpy(spu_get_ram_ptr() + expected_addr(c), &marker, 2);
  spu_detail::g_spu.rev_cur = c.cur;
}

TEST(SpuReverbPlan, TapsWrapAsTheModuloRuleSays) {
  const WrapCase cases[] = {
      {"inside the work area", 0xE000, 0x0100, 0x0010, 0x70200},
      {"source below the base wraps to the end", 0xE000, 0x0004, 0x0010, 0x70000},
      {"tap past the end wraps to the base", 0xE000, 0x1FFF, 0x0000, 0x7F000},
      {"tap exactly one work area on", 0xF000, 0x1000, 0x0000, 0x78000},
      {"tap and current address summing to the area's size", 0xF000, 0x0800, 0x0000, 0x7C000},
      {"current address below the base", 0xF000, 0x0010, 0x0002, 0x10000},
      {"current address far below, small area", 0xFFF0, 0x0003, 0x0001, 0x00006},
      {"base 0: the whole of sound RAM", 0x0000, 0xFFFF, 0x0001, 0x7FFFE},
      {"delay larger than the work area", 0xFF00, 0x0002, 0x0400, 0x7F810},
  };
  const int16_t kMarker = 12345;
  const int32_t out = (kMarker * 0x7FFF) >> 15;
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_up(c, kMarker);
    spu_detail::reverb_step(0, 0, 0);
    EXPECT_EQ(spu_detail::g_spu.rev_out_l, out);
    const uint32_t base = uint32_t(c.base) * 8;
    EXPECT_EQ(spu_detail::g_spu.rev_cur, std::max(base, (c.cur + 2) & 0x7FFFEu));
  }
}

TEST(SpuReverbPlan, AChunkOfTicksReadsWhereSingleTicksRead) {
  // The reverb ticks every other frame inside a rendered chunk, on the
  // chunk's plan; at each tick the current address moves on by 2.
  const WrapCase start = {"chunk", 0xFF00, 0x0001, 0x0003, 0x7FFF0};
  int32_t single[16];
  for (int i = 0; i < 16; ++i) {
    WrapCase c = start;
    c.cur = 0x7F800 + ((start.cur - 0x7F800 + 2u * i) % 0x800u);
    set_up(c, int16_t(1000 + i));
    spu_detail::reverb_step(0, 0, 0);
    single[i] = spu_detail::g_spu.rev_out_l;
  }
  // The same markers at once, each where its tick reads, then 32 frames in
  // one chunk: the reverb output of the last tick is the last marker's.
  set_up(start, 0);
  for (int i = 0; i < 16; ++i) {
    WrapCase c = start;
    c.cur = 0x7F800 + ((start.cur - 0x7F800 + 2u * i) % 0x800u);
    const int16_t marker = int16_t(1000 + i);
    std::memcpy(spu_get_ram_ptr() + expected_addr(c), &marker, 2);
  }
  W(0x1AA, 0x8000);
  spu_detail::g_spu.rev_cur = start.cur;
  spu_detail::g_spu.rev_phase = 0;
  run_frames(32);
  EXPECT_EQ(spu_detail::g_spu.rev_out_l, single[15]);
  EXPECT_EQ(spu_detail::g_spu.rev_cur, 0x7F800u + ((start.cur - 0x7F800u + 32u) % 0x800u));
}

}  // namespace
