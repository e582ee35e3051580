// Guest time models around the CPU: the instruction cache, the guest cycle
// scale and idle skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/interrupts.h"
#include "core/psx_cycle_scale.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "tests/core/core_fixture.h"

namespace {

class ICache : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    psx_icache_reset();
  }
  uint64_t fetch(uint32_t pc) {
    const uint64_t before = psx_get_cycle_count();
    psx_icache_fetch(&ctx, pc);
    return psx_get_cycle_count() - before;
  }
};

TEST_F(ICache, LineFillFromTheMissedWord) {
  EXPECT_EQ(fetch(0x80010008u), 5u) << "word 2 of the line";
  EXPECT_EQ(g_psx_icache_tv[2], 0x80010008u);
  EXPECT_EQ(g_psx_icache_tv[3], 0x8001000Cu);
  EXPECT_EQ(g_psx_icache_tv[0], 0x80010002u) << "filled line, word not valid";
  EXPECT_EQ(fetch(0x8001000Cu), 0u) << "hit";
  EXPECT_EQ(fetch(0x80010000u), 7u) << "the words before the missed one were not fetched";
  EXPECT_EQ(fetch(0x80010004u), 0u);
}

TEST_F(ICache, AliasesFourKiBApartEvictEachOther) {
  EXPECT_EQ(fetch(0x80010000u) + fetch(0x80011000u) + fetch(0x80010000u), 21u);
  EXPECT_EQ(fetch(0x00010000u), 7u) << "the KUSEG alias is another tag";
}

TEST_F(ICache, UncachedFetchesAlwaysCost) {
  EXPECT_EQ(fetch(0xBFC00000u), 4u);
  EXPECT_EQ(fetch(0xBFC00000u), 4u);
  EXPECT_EQ(g_psx_icache_tv[0], 1u) << "never filled";
}

TEST_F(ICache, AMissDischargesTheAbsorbingLoadSlot) {
  ctx.load_countdown[9] = 3;
  ctx.absorb_index = 9;
  fetch(0x80010000u);
  EXPECT_EQ(ctx.load_countdown[9], 0u);
  EXPECT_EQ(ctx.absorb_index, 0u);
}

TEST_F(ICache, ScaledCost) {
  psx_guest_cycle_scale_set(2);
  EXPECT_EQ(fetch(0x80010000u), 3u) << "7 / 2, half a cycle carried";
  EXPECT_EQ(fetch(0x80020000u), 4u);
}

TEST(ICacheOff, NothingIsCharged) {
  setenv("PSX_ICACHE", "0", 1);
  psx_icache_reset();
  CPUState ctx{};
  const uint64_t before = psx_get_cycle_count();
  psx_icache_fetch(&ctx, 0x80010000u);
  psx_icache_fetch(&ctx, 0xBFC00000u);
  EXPECT_EQ(psx_get_cycle_count(), before);
  psx_icache_isc_store(0x804, 0x80010000u, 0xF);
  EXPECT_EQ(g_psx_icache_tv[0], 1u);
}

TEST_F(ICache, IsolatedStoresWriteTags) {
  psx_icache_isc_store(0x804, 0x80010010u, 0x0000000Fu);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(g_psx_icache_tv[4 + k], 0x80010010u + 4 * k) << k;
  psx_icache_isc_store(0x804, 0x80010011u, 0x00000005u);  // byte 1: shifted by 8, no valid bits
  EXPECT_EQ(g_psx_icache_tv[4], 0x80010012u);
  psx_icache_isc_store(0x804, 0x80010010u, 0x00000005u);
  EXPECT_EQ(g_psx_icache_tv[4], 0x80010010u);
  EXPECT_EQ(g_psx_icache_tv[5], 0x80010016u);
  psx_icache_isc_store(0x802, 0x80010010u, 0x0000000Fu);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(g_psx_icache_tv[4 + k], (0x80010010u + 4 * k) | 2u) << k;
  psx_icache_isc_store(0x004, 0x80010010u, 0x0000000Fu);  // cache not enabled in the control word
  EXPECT_EQ(g_psx_icache_tv[4], 0x80010012u);
}

TEST_F(ICache, ShadowReplayLeavesTheLiveTable) {
  fetch(0x80010000u);
  uint32_t before[1024];
  std::memcpy(before, g_psx_icache_tv, sizeof before);
  EXPECT_EQ(psx_icache_shadow_replay_begin(), 0) << "nothing recorded";
  EXPECT_EQ(psx_icache_shadow_record_begin(), 1);
  EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
  fetch(0x80020000u);
  uint32_t live[1024];
  std::memcpy(live, g_psx_icache_tv, sizeof live);
  EXPECT_EQ(psx_icache_shadow_replay_begin(), 1);
  EXPECT_EQ(std::memcmp(g_psx_icache_tv, before, sizeof before), 0) << "the replay starts from the recorded table";
  fetch(0x80030000u);
  psx_icache_shadow_replay_end();
  EXPECT_EQ(std::memcmp(g_psx_icache_tv, live, sizeof live), 0);
  EXPECT_EQ(psx_icache_shadow_record_begin(), 1);
  EXPECT_EQ(psx_icache_shadow_replay_begin(), 1);
  fetch(0x80040000u);
  psx_icache_shadow_abort();
  EXPECT_EQ(std::memcmp(g_psx_icache_tv, live, sizeof live), 0);
}

// ---------------------------------------------------------------------------

TEST(CycleScale, ThirdsCarryTheFraction) {
  EXPECT_EQ(psx_guest_cycle_scale_set(3), 3u);
  EXPECT_EQ(g_psx_gcs_recip_q16, 21845u);
  uint64_t t[4];
  for (uint64_t& x : t) {
    const uint64_t before = psx_get_cycle_count();
    psx_cpu_charge(1);
    x = psx_get_cycle_count() - before;
  }
  EXPECT_EQ(t[0] + t[1] + t[2], 0u);
  EXPECT_EQ(t[3], 1u);
  EXPECT_EQ(g_psx_gcs_frac, 21844u);
  EXPECT_EQ(psx_guest_cycle_scale_set(0), 1u);
  EXPECT_EQ(psx_guest_cycle_scale_set(100), 64u);
  EXPECT_EQ(g_psx_gcs_recip_q16, 1024u);
}

TEST(CycleScale, GateAndSavedState) {
  psx_guest_cycle_scale_set(2);
  psx_guest_cycle_scale_set_gated(1);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u) << "gated, gate closed";
  psx_mod_set_guest_cycle_scale_gate(1);
  EXPECT_EQ(psx_guest_cycle_scale(), 2u);
  EXPECT_EQ(g_psx_gcs_recip_q16, 0x8000u);
  psx_cpu_charge(1);
  EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
  uint32_t frac, gate, ram;
  psx_guest_cycle_scale_snapshot(&frac, &gate, &ram);
  psx_guest_cycle_scale_gate_open(0);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  EXPECT_EQ(g_psx_gcs_frac, 0u) << "a change of the live scale zeroes the fraction";
  psx_guest_cycle_scale_restore(frac, gate, ram);
  EXPECT_EQ(psx_guest_cycle_scale(), 2u);
  EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
  psx_guest_cycle_scale_restore(frac, 0, ram);
  EXPECT_EQ(g_psx_gcs_frac, 0u) << "scale 1 keeps no fraction";
}

TEST(CycleScale, RamPredicates) {
  struct Case {
    uint32_t addr, size;
    int ok;
  } const cases[] = {
      {0x80012346u, 4, 0}, {0x80012346u, 2, 1}, {0x00900000u, 4, 0}, {0x80012345u, 1, 1},
      {0x80012344u, 3, 0}, {0xA0012344u, 4, 1},
  };
  psx_guest_cycle_scale_set(4);
  for (const Case& c : cases) {
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(c.addr, c.size, 0xFFFFFFFFu, 0x1234u), c.ok) << std::hex << c.addr;
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x1000, 4, 1, 1), 1);
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x1000, 4, 1, 1), 0) << "a ninth predicate";
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 1u) << "no reader: nothing evaluated";
  static uint32_t reads;
  psx_guest_cycle_scale_set_ram_reader([](uint32_t addr, uint32_t size) -> uint32_t {
    ++reads;
    if (addr == 0x12346u) return size == 2 ? 0x1234u : 0;
    if (addr == 0x12345u) return 0x34u;  // the mask was cut to 8 bits
    if (addr == 0x12344u) return 0x1234u;
    return 1u;
  });
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 4u) << "all predicates hold";
  psx_guest_cycle_scale_ram_gate_clear();
  ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x1000, 4, 0xFF, 2), 1);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u) << "a new predicate holds back the scale until the next VBlank";
  reads = 0;
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  EXPECT_EQ(reads, 1u);
}

// ---------------------------------------------------------------------------

class IdleSkip : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    g_idle_skip_enabled = 1;
    i_mask = 0x4;  // CD-ROM only
    g_fake.cdrom_to_irq = 10000;
  }
  // Iterations of a loop at one check point taking 40 cycles and counting
  // t0 down by 1; returns the iteration on which a skip happened (0 none).
  int run(int iterations, void (*body)(CPUState*) = nullptr) {
    for (int i = 1; i <= iterations; ++i) {
      ctx.gpr[PSX_REG_T0] -= 1;
      if (body != nullptr) body(&ctx);
      psx_advance_cycles(40);
      uint64_t before;
      psx_idle_skip_stats(&before, nullptr, nullptr, nullptr);
      psx_idle_note_check(&ctx, 0x80010100u);
      uint64_t after;
      psx_idle_skip_stats(&after, nullptr, nullptr, nullptr);
      if (after != before) return i;
    }
    return 0;
  }
};

TEST_F(IdleSkip, CountingRegisterBoundsTheSkip) {
  struct Case {
    uint32_t at_skip;  // t0 when the skipping check runs
    uint32_t left;
    uint64_t cycles;
  } const cases[] = {
      {100, 1, 99 * 40},       // min(250, 99)
      {1000, 750, 250 * 40},   // the event first
  };
  for (const Case& c : cases) {
    psx_idle_reset();
    ctx.gpr[PSX_REG_T0] = c.at_skip + 6;
    uint64_t skipped0;
    psx_idle_skip_stats(nullptr, &skipped0, nullptr, nullptr);
    const uint64_t t0 = psx_cycle_count;
    EXPECT_EQ(run(6), 6) << "the fourth iteration with the same pattern skips";
    uint64_t skipped;
    uint32_t last_q;
    psx_idle_skip_stats(nullptr, &skipped, nullptr, &last_q);
    EXPECT_EQ(skipped - skipped0, c.cycles);
    EXPECT_EQ(last_q, 40u);
    EXPECT_EQ(ctx.gpr[PSX_REG_T0], c.left);
    EXPECT_EQ(psx_cycle_count - t0, 6 * 40 + c.cycles);
  }
}

TEST_F(IdleSkip, NoSkipWithoutRoomInTheRegister) {
  // The register at 1, and a negative count (what an unsigned min would take
  // for a huge one): nothing is skipped and the register is left alone.
  for (uint32_t at_skip : {1u, 0xFFFFFFF0u}) {
    psx_idle_reset();
    ctx.gpr[PSX_REG_T0] = at_skip + 6;
    EXPECT_EQ(run(8), 0) << std::hex << at_skip;
    EXPECT_EQ(ctx.gpr[PSX_REG_T0], at_skip - 2);
  }
}

TEST_F(IdleSkip, LoopsThatTouchMemoryOrDevicesNeverSkip) {
  EXPECT_EQ(run(20, [](CPUState*) { psx_write_word(0x80100000u, 1); }), 0);
  EXPECT_EQ(run(20, [](CPUState*) { psx_read_word(0x1F801070u); }), 0);
}

TEST_F(IdleSkip, FarEventsAreNotSkipped) {
  g_fake.cdrom_to_irq = 2000000;
  ctx.gpr[PSX_REG_T0] = 1000000;
  EXPECT_EQ(run(10), 0) << "above 1,200,000 cycles";
}

TEST_F(IdleSkip, WithoutACountingRegister) {
  g_fake.cdrom_to_irq = 10010;
  for (int i = 0; i < 6; ++i) {
    psx_advance_cycles(40);
    psx_idle_note_check(&ctx, 0x80010100u);
  }
  uint64_t skipped;
  psx_idle_skip_stats(nullptr, &skipped, nullptr, nullptr);
  EXPECT_EQ(skipped, 251u * 40) << "ceil(10010 / 40) iterations, ending at the first boundary after the event";
}

TEST(IdleSkipSetting, OnOnlyWithOne) {
  setenv("PSX_IDLE_SKIP", "yes", 1);
  EXPECT_FALSE(psx_idle_skip_is_enabled());
}

}  // namespace
