// A whole machine with guest code placed in RAM and run by the interpreter,
// and a fake of the OpenGL renderer's transaction side that answers ready
// and records what it is asked.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/dirty_ram.h"
#include "core/psx_bios_registry.h"
#include "renderpass/render_pass.h"
#include "renderpass/render_pass_gl.h"
#include "tests/state/machine_fixture.h"

namespace rp_test {

// MIPS encodings for hand-placed guest code.
inline uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  // The mask keeps a negative immediate from spilling into the register fields. The other fields
  // are not masked, so op must fit 6 bits and the registers 5. For example, addiu(13, 0, 200)
  // gives 0x240D00C8.
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
inline uint32_t lui(uint32_t rt, uint32_t imm) { return i_type(0x0F, 0, rt, imm); }
inline uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(0x0D, rs, rt, imm); }
inline uint32_t addiu(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(0x09, rs, rt, imm); }
inline uint32_t lbu(uint32_t rt, uint32_t base, uint32_t off) { return i_type(0x24, base, rt, off); }
inline uint32_t lw(uint32_t rt, uint32_t base, uint32_t off) { return i_type(0x23, base, rt, off); }
inline uint32_t sw(uint32_t rt, uint32_t base, uint32_t off) { return i_type(0x2B, base, rt, off); }
// The offset counts instructions from the delay slot, so beq(0, 0, -1) branches to itself.
inline uint32_t beq(uint32_t rs, uint32_t rt, int16_t off) { return i_type(0x04, rs, rt, uint16_t(off)); }
// The general register comes first and the GTE register second: ctc2(9, 5) copies register 9 to
// control register 5. mtc2 differs only in the 4, which selects the data registers.
inline uint32_t ctc2(uint32_t rt, uint32_t rd) { return (0x12u << 26) | (6u << 21) | (rt << 16) | (rd << 11); }
inline uint32_t mtc2(uint32_t rt, uint32_t rd) { return (0x12u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
// Bit 25 marks a GTE command, so command must stay below it. cop2(kRtps) is 0x4A180001.
inline uint32_t cop2(uint32_t command) { return (0x12u << 26) | (1u << 25) | command; }
constexpr uint32_t kRtps = 0x00180001u;
constexpr uint32_t kNop = 0;

// What the fake renderer was asked, and what it answers.
struct FakeGl {
  int unavailable = 0;
  int begin_answer = 1;
  uint32_t leaks = 0;
  uint64_t ticks = 0;
  uint64_t tick_step = 1;
  int begins = 0, ends = 0, commits = 0, publishes = 0;
  uint32_t last_end_phase = 0;
  // -1 means not asked yet, since a real call may store 0. flip_shown starts the same way.
  int last_unchanged = -1;
  uint32_t plan_phases = 3;
  uint32_t plan_dropped = 0;
  int flip_shown = -1;
  int stereo_resets = 0;
};
// The renderer table holds plain function pointers with no user argument, so the fakes need one
// shared object to record into. SetUp replaces it before each test.
inline FakeGl g_fake;

inline int fake_unavailable() { return g_fake.unavailable; }
// Spreads the phases evenly and leaves out both ends: three phases give 16384, 32768 and 49152. It
// never writes more than capacity entries, and dropped must not be null.
inline int fake_plan(uint32_t period, uint32_t, uint32_t* phases, uint32_t capacity, uint32_t* dropped) {
  uint32_t n = g_fake.plan_phases < capacity ? g_fake.plan_phases : capacity;
  for (uint32_t i = 0; i < n; ++i) phases[i] = (65536u / (n + 1)) * (i + 1);
  *dropped = g_fake.plan_dropped;
  return int(n);
}
// Counts every request, including those that begin_answer then refuses.
inline int fake_pass_begin(int, int, int, int, int, uint32_t, int unchanged) {
  ++g_fake.begins;
  g_fake.last_unchanged = unchanged;
  return g_fake.begin_answer;
}
inline void fake_begin_diag(GlPassBeginDiag* d) {
  *d = GlPassBeginDiag{};
  d->reason = "fake_refusal";
  d->status = 2;
}
inline void fake_pass_end(uint32_t phase, int commit) {
  ++g_fake.ends;
  // Adds the flag itself, so commits is a count as long as callers pass 0 or 1. Stereo passes add
  // to the same counters.
  g_fake.commits += commit;
  g_fake.last_end_phase = phase;
}
inline uint32_t fake_leaks() { return g_fake.leaks; }
inline void fake_note_cost(uint64_t) {}
inline double fake_service() { return 0.0; }
inline int fake_flip(int shown) { return g_fake.flip_shown = shown != 0 ? 1 : 0; }
inline int fake_verify_vram() { return 1; }
inline int fake_stereo_begin(int, int, int, int, int) {
  ++g_fake.begins;
  return g_fake.begin_answer;
}
inline int fake_stereo_end(int, int commit) {
  ++g_fake.ends;
  g_fake.commits += commit;
  return 1;
}
inline int fake_publish(uint64_t, uint64_t, const int32_t[2][3]) {
  ++g_fake.publishes;
  return 1;
}
inline int fake_presentation(int) { return 1; }
inline void fake_stage_reset() {}
inline void fake_stereo_reset() { ++g_fake.stereo_resets; }
inline int fake_lv_begin(int, int, int, int) { return g_fake.begin_answer; }
inline int fake_lv_end(int) { return 1; }
// Time moves only when it is read. With the default step, two reads in a row are one millisecond
// apart; a larger tick_step makes the same work look slower.
inline uint64_t fake_ticks() { return g_fake.ticks += g_fake.tick_step; }
inline uint64_t fake_frequency() { return 1000; }  // one tick is a millisecond

// Filled by position, so the order must follow RenderPassGlApi. Entries with the same signature
// can trade places without a compile error. The first three queries share one answer.
inline const RenderPassGlApi kFakeGl = {
    fake_unavailable, fake_unavailable, fake_unavailable, fake_plan,      fake_pass_begin, fake_begin_diag,
    fake_pass_end,    fake_leaks,       fake_note_cost,   fake_service,   fake_flip,       fake_verify_vram,
    fake_stereo_begin, fake_stereo_end, fake_publish,     fake_presentation, fake_stage_reset, fake_stereo_reset,
    fake_lv_begin,    fake_lv_end,      fake_ticks,       fake_frequency,
};

// Guest code lives from kCode; the data the callbacks touch at kData.
constexpr uint32_t kCode = 0x80100000u;
// 0x20000 bytes above kCode, which leaves room for 32768 instructions before code would run into
// the data.
constexpr uint32_t kData = 0x80120000u;

// Places words at a guest address; returns the address after them.
inline uint32_t code(uint32_t addr, std::initializer_list<uint32_t> words) {
  // The mask turns any segment's address into an offset in 2 MB of RAM. Words are copied straight
  // into host memory, without going through a guest store, and nothing checks for the end of RAM.
  // The returned address keeps its segment: 27 words at kCode end at 0x8010006C.
  uint32_t off = addr & 0x1FFFFFu;
  for (uint32_t w : words) {
    std::memcpy(memory_get_ram_ptr() + off, &w, 4);
    off += 4;
  }
  return addr + uint32_t(words.size()) * 4;
}
inline uint32_t ram_word(uint32_t addr) {
  uint32_t v;
  std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFFu), 4);
  return v;
}

class Machine : public ::testing::Test {
 protected:
  // The fake and the render pass session live outside the fixture, so both are reset here or one
  // test's counts and status would reach the next. RAM from 0x10000 up is marked executable, which
  // covers kCode. The fake table is installed before the session reset.
  void SetUp() override {
    g_fake = FakeGl{};
    state_test::init_machine(&ctx);
    psx_bios_activate(psx_bios_bundled());
    dirty_ram_mark_executable_range(0x10000, g_psx_ram_size - 0x10000);
    ctx.gpr[29] = 0x801FFF00u;
    ctx.pc = 0x80010000u;
    render_pass_set_gl_api(&kFakeGl);
    render_pass_reset_session();
  }
  // A derived fixture that overrides this has to call it, or the fake table stays installed after
  // the test.
  void TearDown() override { render_pass_set_gl_api(nullptr); }

  // The phase is a fraction of 65536, so 32768 is halfway. The rectangle starts at the origin.
  static PSXModRenderRect rect(uint32_t phase, uint16_t w = 320, uint16_t h = 240) {
    return PSXModRenderRect{16, phase, 0, 0, w, h};
  }
  static RenderPassStats stats() {
    RenderPassStats s{};
    render_pass_get_stats(&s);
    return s;
  }

  CPUState ctx{};
};

}  // namespace rp_test
