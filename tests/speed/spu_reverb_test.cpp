// The reverb reads each of its taps at (m * 8 + k + current - base) modulo
// the work area's size, past the base, with the offsets read from the
// registers once a chunk. Taps that wrap below the base or past the end of
// sound RAM, and a current address outside the work area (a restored state,
// a base written after the address), must read where that rule says, in a
// single tick and through a chunk of ticks.
//
// With the interrupt unarmed a tick reads and writes at the current address
// plus offsets that hold until some tap next wraps; an armed interrupt
// checks and wraps every access. A scene whose armed interrupt never fires
// must write the same work area and play the same output both ways.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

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

struct WindowScene {
  const char* name;
  uint16_t base;       // REV_BASE (8-byte units)
  uint16_t cfg[32];    // the reverb configuration registers
  bool writes;         // SPUCNT bit 7
  uint32_t start_cur;  // the current address the scene starts from
};

struct Heard {
  std::vector<int16_t> pcm;
  std::vector<uint8_t> ram;
  uint32_t rev_cur;
  uint16_t stat;
};

// Four voices into the reverb, played in chunks of uneven lengths so that
// taps wrap inside chunks and at their edges; with `armed` the interrupt
// watches a unit that nothing reads or writes.
Heard hear(const WindowScene& sc, bool armed) {
  reset_spu(0x8000);
  std::vector<int16_t> tone(28 * 4);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(std::lround(20000 * std::sin(static_cast<double>(i) * 0.29)));
  put_ram(0x2000, encode_adpcm(tone, {0x04, 0, 0, 0x03}));
  for (int v = 0; v < 4; ++v) setup_voice(v, 0x2000, static_cast<uint16_t>(0x0C00 + v * 0x123));
  W(0x198, 0x000F);  // every voice sends to the reverb
  W(0x184, 0x5000);
  W(0x186, 0x5000);
  W(0x1A2, sc.base);
  for (int i = 0; i < 32; ++i) W(0x1C0 + i * 2, sc.cfg[i]);
  W(0x1A4, 0x0800);  // 0x4000: between the sample and the work area
  W(0x1AA, static_cast<uint16_t>(0x8000 | (sc.writes ? 0x80 : 0) | (armed ? 0x40 : 0)));
  spu_detail::g_spu.rev_cur = sc.start_cur;
  W(0x188, 0x000F);
  Heard h;
  for (uint64_t frames : {1, 7, 300, 2048, 3, 999, 2048, 2048, 5, 4096}) {
    run_frames(frames);
    const std::vector<int16_t> pcm = pop_all();
    h.pcm.insert(h.pcm.end(), pcm.begin(), pcm.end());
  }
  h.ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
  h.rev_cur = spu_detail::g_spu.rev_cur;
  h.stat = R(0x1AE);
  return h;
}

TEST(SpuReverbWindow, UncheckedTicksWriteAndPlayAsCheckedTicks) {
  const WindowScene scenes[] = {
      {"room preset in a 0x1000-byte area",
       0xFE00,
       {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x01D6, 0x0133,
        0x01F0, 0x0127, 0x0174, 0x01EF, 0x0134, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
        0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000},
       true,
       0x7F000},
      {"taps at the area's last word and past it, delays longer than the area",
       0xFF00,
       {0x0200, 0x0123, 0x7FFF, 0x4000, 0xC000, 0x3000, 0xD000, 0x7FFF, 0x7000, 0x9000, 0x00FF, 0x0100,
        0x0001, 0x0000, 0x0080, 0x007F, 0x0101, 0x01FF, 0x00FE, 0x0002, 0x0040, 0x00C0, 0x00FF, 0x0100,
        0x0003, 0x00F0, 0x00FF, 0x0100, 0x0010, 0x0020, 0x7FFF, 0x8001},
       true,
       0x7FFFE},
      {"reads only, starting below the base",
       0xFE80,
       {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x0156, 0x0133,
        0x0170, 0x0127, 0x0174, 0x016F, 0x0134, 0x0155, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
        0x0000, 0x0000, 0x0154, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000},
       false,
       0x10000},
  };
  for (const WindowScene& sc : scenes) {
    SCOPED_TRACE(sc.name);
    const Heard fast = hear(sc, false);
    const Heard checked = hear(sc, true);
    EXPECT_EQ(checked.stat & 0x40, 0) << "the watched unit was touched: the scene checks nothing";
    EXPECT_EQ(fast.pcm, checked.pcm);
    EXPECT_TRUE(fast.ram == checked.ram);
    EXPECT_EQ(fast.rev_cur, checked.rev_cur);
    // The scene does reach the reverb: its output is not the dry mix alone.
    bool wet = false;
    for (size_t i = 0x3000; i < 0x80000 && !wet; i += 2) wet = fast.ram[i] != 0 || fast.ram[i + 1] != 0;
    EXPECT_EQ(wet, sc.writes);
  }
}

}  // namespace
