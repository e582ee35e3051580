// CPU-mode precision tracking: the hooks one instruction at a time (loads,
// stores, ALU, multiply/divide, COP2 moves), and an interpreted guest run,
// with the decoded step and with the reference step, in which the hooks
// carry a projected vertex through LW, ADDIU and SW.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "enhance/pgxp.h"
#include "enhance/pgxp_session.h"
#include "interp/dirty_ram_interp.h"
#include "tests/interp/child_run.h"
#include "tests/widescreen/pgxp_test_util.h"

using namespace pgxp_test;
using pgxp_internal::g_cpu;
using pgxp_internal::g_cpu_s;

namespace {

constexpr uint16_t kXY = PGXP_VALID_X | PGXP_VALID_Y;

uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
uint32_t rtype(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
uint32_t cop2(uint32_t sub, uint32_t rt, uint32_t rd) { return (0x12u << 26) | (sub << 21) | (rt << 16) | (rd << 11); }

constexpr uint32_t kT0 = 8, kT1 = 9, kT2 = 10, kA0 = 4;
constexpr uint32_t kLW = 0x23, kLH = 0x21, kSW = 0x2B, kSH = 0x29, kSB = 0x28, kADDIU = 0x09, kANDI = 0x0C;

double scalar(uint32_t r) {
  return g_cpu_s[r].generation == pgxp_internal::g_gen ? g_cpu_s[r].value : -99999.0;
}

class CpuHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    ASSERT_EQ(pgxp_set_enabled(1), 1);
    pgxp_set_cpu_mode(1);
  }
  // The interpreter's order: the guest effect, then the hook.
  void lw(uint32_t rt, uint32_t addr) {
    ctx.gpr[rt] = psx_read_word(addr);
    psx_pgxp_load(&ctx, itype(kLW, kA0, rt, 0), addr, ctx.gpr[rt]);
  }
  void sw(uint32_t rt, uint32_t addr, uint32_t op = kSW) {
    psx_pgxp_store(&ctx, itype(op, kA0, rt, 0), addr, ctx.gpr[rt]);
  }
  void alu_i(uint32_t op, uint32_t rt, uint32_t rs, uint32_t imm, uint32_t result) {
    const uint32_t a = ctx.gpr[rs];
    ctx.gpr[rt] = result;
    psx_pgxp_alu(&ctx, itype(op, rs, rt, imm), result, a, imm);
  }
  void alu_r(uint32_t fn, uint32_t rd, uint32_t rs, uint32_t rt, uint32_t sa, uint32_t result) {
    const uint32_t a = ctx.gpr[rs], b = ctx.gpr[rt];
    ctx.gpr[rd] = result;
    const bool shift = fn <= 0x07;
    psx_pgxp_alu(&ctx, rtype(rs, rt, rd, sa, fn), result, shift ? b : a, shift ? (fn >= 4 ? a : sa) : b);
  }
  CPUState ctx{};
};

TEST_F(CpuHooks, LoadsRevalidateAgainstTheWordFound) {
  const uint32_t addr = 0x80001000;
  seed_word(addr, xy(100, 50), 100 * 65536 + 0x4000, 50 * 65536 + 0x2000, 77);
  // The guest changed the high half after the projection.
  psx_write_word(addr, xy(100, 51));
  lw(kT0, addr);
  EXPECT_EQ(g_cpu[kT0].flags, PGXP_VALID_X);
  EXPECT_EQ(g_cpu[kT0].x, 100 * 65536 + 0x4000);
  EXPECT_EQ(entry(addr)->flags, PGXP_VALID_X) << "the memory entry is revalidated in place";
  EXPECT_EQ(entry(addr)->word, xy(100, 51));

  // LH of the low half: x precise, y exact from the extension.
  seed_word(0x80001010, xy(-20, 30), -20 * 65536 + 0x8000, 30 * 65536, 5, PGXP_X_NEIGHBOUR);
  psx_write_word(0x80001010, xy(-20, 30));
  ctx.gpr[kT1] = 0xFFFFFFEC;
  psx_pgxp_load(&ctx, itype(kLH, kA0, kT1, 0), 0x80001010, 0xFFFFFFEC);
  EXPECT_EQ(g_cpu[kT1].flags, kXY | PGXP_X_NEIGHBOUR);
  EXPECT_EQ(g_cpu[kT1].x, -20 * 65536 + 0x8000);
  EXPECT_EQ(g_cpu[kT1].y, static_cast<int32_t>(0xFFFF0000u));
  // LH of the high half takes y as x.
  psx_pgxp_load(&ctx, itype(kLH, kA0, kT1, 2), 0x80001012, 30);
  EXPECT_EQ(g_cpu[kT1].x, 30 * 65536);
  // A byte load is plain; register 0 is never written.
  psx_pgxp_load(&ctx, itype(0x24, kA0, kT1, 0), 0x80001010, 0xEC);
  EXPECT_EQ(g_cpu[kT1].flags, 0);
  psx_pgxp_load(&ctx, itype(kLW, kA0, 0, 0), addr, 1);
  EXPECT_EQ(g_cpu[0].generation, 0u);
}

TEST_F(CpuHooks, StoresOfWordsHalvesAndBytes) {
  const uint32_t src = 0x80002000, dst = 0x80002100;
  seed_word(src, xy(12, 34), 12 * 65536 + 0x1000, 34 * 65536 + 0x3000, 9);
  psx_write_word(src, xy(12, 34));
  lw(kT0, src);
  ctx.gpr[kT0] = xy(12, 34);
  sw(kT0, dst);
  EXPECT_EQ(entry(dst)->x, 12 * 65536 + 0x1000);
  EXPECT_EQ(entry(dst)->z, 9);
  // SH of the low half into the high half of another word keeps that word's
  // low half as it was.
  seed_word(0x80002200, xy(5, 6), 5 * 65536 + 0x100, 6 * 65536 + 0x200, 0);
  sw(kT0, 0x80002202, kSH);
  const PGXPValue* e = entry(0x80002200);
  EXPECT_EQ(e->word, xy(5, 12));
  EXPECT_EQ(e->y, 12 * 65536 + 0x1000);
  EXPECT_EQ(e->x, 5 * 65536 + 0x100);
  EXPECT_EQ(e->flags & kXY, kXY);
  EXPECT_EQ(e->flags & PGXP_VALID_Z, 0);
  // SB into the high half clears y's precision only.
  ctx.gpr[kT1] = 0x77;
  sw(kT1, 0x80002203, kSB);
  EXPECT_EQ(entry(0x80002200)->flags, PGXP_VALID_X);
  EXPECT_EQ(entry(0x80002200)->word, (xy(5, 12) & 0x00FFFFFFu) | 0x77000000u);
  // A partial SWL makes the entry stale; SW of register 0 makes it plain.
  sw(kT0, 0x80002101, 0x2A);
  EXPECT_FALSE(live(*entry(dst)));
  sw(0, dst);
  EXPECT_TRUE(live(*entry(dst)));
  EXPECT_EQ(entry(dst)->flags, 0);
  // The store ring saw the word and half-word stores.
  const PGXPStoreRecord* ring = nullptr;
  uint32_t cap = 0;
  const uint64_t n = pgxp_store_ring(&ring, &cap);
  EXPECT_EQ(cap, 262144u);
  ASSERT_GE(n, 3u);
  EXPECT_EQ(ring[(n - 1) & (cap - 1)].opcode, kSW);
  EXPECT_EQ(ring[(n - 1) & (cap - 1)].addr, dst);
}

TEST_F(CpuHooks, ArithmeticCarriesPositionsAndScalars) {
  const uint32_t addr = 0x80003000;
  // x = 100.25 in a word with y = 0.
  seed_word(addr, 100, 100 * 65536 + 0x4000, 0, 0);
  psx_write_word(addr, 100);
  lw(kT0, addr);
  alu_i(kADDIU, kT1, kT0, 10, 110);
  EXPECT_EQ(g_cpu[kT1].flags & kXY, kXY);
  EXPECT_EQ(g_cpu[kT1].x, 110 * 65536 + 0x4000);
  EXPECT_DOUBLE_EQ(scalar(kT1), 110.25);
  // A carry out of the low half gives a plain value.
  ctx.gpr[kT2] = 0xFFFF;
  seed_word(0x80003004, 0xFFFF, -65536 + 0x8000, 0, 0);
  psx_write_word(0x80003004, 0xFFFF);
  lw(kT2, 0x80003004);
  alu_i(kADDIU, kT2, kT2, 1, 0x10000);
  EXPECT_EQ(g_cpu[kT2].flags, 0);
  // ANDI 0x07FF of a vertex word with flag bits keeps x moved by them.
  seed_word(0x80003008, 0xF805, -2043 * 65536 + 0x3000, 0, 0);
  psx_write_word(0x80003008, 0xF805);
  lw(kT2, 0x80003008);
  alu_i(kANDI, kT2, kT2, 0x07FF, 0x0005);
  EXPECT_EQ(g_cpu[kT2].flags & PGXP_VALID_X, PGXP_VALID_X);
  EXPECT_EQ(g_cpu[kT2].x, 5 * 65536 + 0x3000);
  // SLL by 16 moves x up; x becomes exactly 0.
  alu_r(0x00, kT2, 0, kT0, 16, 100u << 16);
  EXPECT_EQ(g_cpu[kT2].flags & kXY, kXY);
  EXPECT_EQ(g_cpu[kT2].y, 100 * 65536 + 0x4000);
  EXPECT_EQ(g_cpu[kT2].x, 0);
  // ADDU of two positions.
  alu_r(0x21, kT2, kT0, kT1, 0, 210);
  EXPECT_EQ(g_cpu[kT2].x, 210 * 65536 + 0x8000);
  EXPECT_DOUBLE_EQ(scalar(kT2), 210.5);
  // Without CPU mode ADDIU gives a plain value and no scalar.
  pgxp_set_cpu_mode(0);
  alu_i(kADDIU, kT1, kT0, 10, 110);
  EXPECT_EQ(g_cpu[kT1].flags, 0);
  EXPECT_EQ(scalar(kT1), -99999.0);
  // OR with register 0 copies the position in any mode.
  alu_r(0x25, kT1, kT0, 0, 0, 100);
  EXPECT_EQ(g_cpu[kT1].x, 100 * 65536 + 0x4000);
}

TEST_F(CpuHooks, DivisionScalarStoresAsACoordinate) {
  seed_word(0x80004000, 7, 7 * 65536 + 0x8000, 0, 0);
  psx_write_word(0x80004000, 7);
  lw(kT0, 0x80004000);
  ctx.gpr[kT1] = 2;
  psx_pgxp_muldiv(&ctx, rtype(kT0, kT1, 0, 0, 0x1A), 1, 3, 7, 2);
  EXPECT_DOUBLE_EQ(pgxp_internal::g_cpu_s[pgxp_internal::kLo].value, 3.75);
  alu_r(0x12, kT2, 0, 0, 0, 3);  // MFLO
  EXPECT_DOUBLE_EQ(scalar(kT2), 3.75);
  ctx.gpr[kT2] = 3;
  sw(kT2, 0x80004010);
  const PGXPValue* e = entry(0x80004010);
  EXPECT_EQ(e->x, 3 * 65536 + 0xC000);
  EXPECT_EQ(e->flags, kXY) << "floor 3 equals the stored 3: no neighbour flag";
  // 7.5 * 3 = 22.5 stored as 22: in its pixel.
  ctx.gpr[kT1] = 3;
  psx_pgxp_muldiv(&ctx, rtype(kT0, kT1, 0, 0, 0x18), 0, 21, 7, 3);
  EXPECT_DOUBLE_EQ(pgxp_internal::g_cpu_s[pgxp_internal::kLo].value, 22.5);
  // MULTU with an operand of 0x80000000 or more leaves no scalar.
  psx_pgxp_muldiv(&ctx, rtype(kT0, kT1, 0, 0, 0x19), 3, 0x80000000u, 7, 0x80000000u);
  EXPECT_NE(pgxp_internal::g_cpu_s[pgxp_internal::kLo].generation, pgxp_internal::g_gen);
}

TEST_F(CpuHooks, Cop2MovesMirrorTheScreenRegisters) {
  CPUState gte_ctx{};
  seed_word(0x80005000, xy(40, 41), 40 * 65536 + 0x1234, 41 * 65536 + 0x10, 300);
  psx_write_word(0x80005000, xy(40, 41));
  lw(kT0, 0x80005000);
  // MTC2 to SXYP: the GTE pushed a plain value; the hook then gives SXYP and
  // SXY2 the register's precise vertex.
  gte_write_data(&gte_ctx, 15, xy(40, 41));
  psx_pgxp_cop2(&ctx, cop2(4, kT0, 15), xy(40, 41), 0);
  int32_t x = 0;
  EXPECT_EQ(pgxp_get_gte_sxy_checked(2, xy(40, 41), 1, &x, nullptr), 1);
  EXPECT_EQ(x, 40 * 65536 + 0x1234);
  EXPECT_EQ(pgxp_get_gte_sxy_checked(3, xy(40, 41), 1, &x, nullptr), 1);
  // MFC2 back into a register, LWC2 and SWC2 through memory.
  psx_pgxp_cop2(&ctx, cop2(0, kT1, 14), xy(40, 41), 0);
  EXPECT_EQ(g_cpu[kT1].x, 40 * 65536 + 0x1234);
  psx_pgxp_cop2(&ctx, itype(0x3A, kA0, 14, 0), xy(40, 41), 0x80005100);
  EXPECT_EQ(entry(0x80005100)->x, 40 * 65536 + 0x1234);
  psx_pgxp_cop2(&ctx, itype(0x32, kA0, 12, 0), xy(40, 41), 0x80005100);
  EXPECT_EQ(pgxp_get_gte_sxy_checked(0, xy(40, 41), 1, &x, nullptr), 1);
  // CFC2 without CPU mode leaves a plain register.
  pgxp_set_cpu_mode(0);
  psx_pgxp_cop2(&ctx, cop2(2, kT1, 0), 0x1000, 0);
  EXPECT_EQ(g_cpu[kT1].flags, 0);
}

TEST_F(CpuHooks, HooksDoNothingWhileTrackingIsInactive) {
  seed_word(0x80006000, xy(1, 2), 65536, 2 * 65536, 0);
  pgxp_suppress_begin();
  ctx.gpr[kT0] = 5;
  sw(kT0, 0x80006000);
  EXPECT_EQ(entry(0x80006000)->word, xy(1, 2));
  pgxp_suppress_end();
}

// ---------------------------------------------------------------------------
// An interpreted guest run
// ---------------------------------------------------------------------------

// Runs lw t1,0(a0); addiu t1,t1,10; sw t1,4(a0); jr ra through the
// interpreter with a precise vertex at a0, and reports what the query
// answers for the stored word and whether the tracker was active in the run.
std::string guest_run(int cpu_mode, int enable_between_runs) {
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  interrupts_init();
  psx_icache_reset();
  CPUState ctx{};
  psx_cpu_state_reset(&ctx);
  memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
  dirty_ram_ld_delay_discard();
  dirty_ram_mark_executable_range(0, g_psx_ram_size);
  const uint32_t code = 0x80030000, data = 0x80040000;
  const uint32_t words[] = {itype(kLW, kA0, kT1, 0), itype(kADDIU, kT1, kT1, 10), itype(kSW, kA0, kT1, 4),
                            rtype(31, 0, 0, 0, 8), 0};
  std::memcpy(memory_get_ram_ptr() + (code & 0x1FFFFF), words, sizeof words);
  const uint32_t vertex = xy(100, 60);
  std::memcpy(memory_get_ram_ptr() + (data & 0x1FFFFF), &vertex, 4);
  ctx.gpr[kA0] = data;
  ctx.gpr[31] = 0xBFC00000;
  if (enable_between_runs) {
    // A first run with tracking off: the decoded step must read the switch
    // again at the next run.
    dirty_ram_dispatch(&ctx, code, 0);
    ctx.gpr[kA0] = data;
    ctx.gpr[31] = 0xBFC00000;
  }
  pgxp_set_enabled(1);
  pgxp_set_cpu_mode(cpu_mode);
  seed_word(data, vertex, 100 * 65536 + 0x6000, 60 * 65536 + 0x1000, 400);
  dirty_ram_dispatch(&ctx, code, 0);
  const uint32_t stored = psx_read_word(data + 4);
  int x = 0, y = 0;
  uint16_t z = 0;
  const int r = pgxp_get_precise_vertex(data + 4, stored, static_cast<int16_t>(stored), static_cast<int16_t>(stored >> 16),
                                        &x, &y, &z);
  char buf[128];
  std::snprintf(buf, sizeof buf, "stored %08X result %d x %d y %d z %u", stored, r, x, y, z);
  return buf;
}

struct GuestCase {
  int decoded;
  int cpu_mode;
  int enable_between_runs;
  const char* want;
};

class GuestRun : public ::testing::TestWithParam<GuestCase> {};

TEST_P(GuestRun, HooksCarryTheVertexThroughInterpretedCode) {
  const GuestCase& c = GetParam();
  EXPECT_EQ(in_child(c.decoded, [&] { return guest_run(c.cpu_mode, c.enable_between_runs); }), c.want);
}

// 110.375 with CPU mode (depth carried by ADDIU); without it the ADDIU'd
// word has no precise value and the query falls back to the integer.
const GuestCase kGuestCases[] = {
    {1, 1, 0, "stored 003C006E result 2 x 7233536 y 3936256 z 400"},
    {0, 1, 0, "stored 003C006E result 2 x 7233536 y 3936256 z 400"},
    {1, 1, 1, "stored 003C006E result 2 x 7233536 y 3936256 z 400"},
    {1, 0, 0, "stored 003C006E result 0 x 7208960 y 3932160 z 0"},
    {0, 0, 0, "stored 003C006E result 0 x 7208960 y 3932160 z 0"},
};

INSTANTIATE_TEST_SUITE_P(Steps, GuestRun, ::testing::ValuesIn(kGuestCases),
                         [](const ::testing::TestParamInfo<GuestCase>& i) {
                           return std::string(i.param.decoded ? "decoded" : "reference") +
                                  (i.param.cpu_mode ? "_cpu_mode" : "_no_cpu_mode") +
                                  (i.param.enable_between_runs ? "_enabled_between_runs" : "");
                         });

}  // namespace
