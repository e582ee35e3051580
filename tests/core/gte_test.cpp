// GTE register forms, command arithmetic edge cases, timing and the fatal
// stop on an unknown function number.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/gte.h"
#include "tests/support/work_dir.h"
#include "core/psx_cycles.h"
#include "gte_test_util.h"

using namespace gte_test;
using Velkarion::GTE::GTEState;

namespace {

// --- register file ---------------------------------------------------------

TEST(GteRegisters, DataWriteFormsReadBackCanonical) {
  struct Case {
    uint8_t reg;
    uint32_t value;
    uint8_t read_reg;
    uint32_t expected;
  } cases[] = {
      {9, 0x00018000, 9, 0xFFFF8000},   // IR1 sign-extended from 16 bits
      {9, 0x00018000, 29, 0x00000000},  // ... and ORGB has R = 0
      {1, 0x12348001, 1, 0xFFFF8001},   // VZ0 sign-extended
      {7, 0xFFFF1234, 7, 0x00001234},   // OTZ zero-extended
      {17, 0x8001FFFF, 17, 0x0000FFFF}, // SZ1 zero-extended
      {8, 0x0000F000, 8, 0xFFFFF000},   // IR0
      {10, 0x00000F80, 29, 0x000003E0}, // IR2 = 0xF80 gives G = 31
      {11, 0x00000F7F, 28, 0x00007800}, // IR3 = 0xF7F gives B = 30
      {29, 0x12345678, 29, 0x00000000}, // ORGB writes are ignored
      {31, 0x00000005, 31, 0x00000020}, // LZCR writes are ignored (LZCS = 0)
      {23, 0xDEADBEEF, 23, 0xDEADBEEF}, // RES1 plain
  };
  for (const Case& c : cases) {
    CPUState ctx{};
    gte_write_data(&ctx, c.reg, c.value);
    EXPECT_EQ(gte_read_data(&ctx, c.read_reg), c.expected)
        << "write r" << int(c.reg) << " = 0x" << std::hex << c.value << ", read r" << std::dec
        << int(c.read_reg);
  }
}

TEST(GteRegisters, IrgbSetsAllThreeIrAndBothColourRegisters) {
  CPUState ctx{};
  gte_write_data(&ctx, 28, 0x7FFF);
  for (uint8_t r : {9, 10, 11}) EXPECT_EQ(gte_read_data(&ctx, r), 0xF80u);
  EXPECT_EQ(gte_read_data(&ctx, 28), 0x7FFFu);
  EXPECT_EQ(gte_read_data(&ctx, 29), 0x7FFFu);
  gte_write_data(&ctx, 28, 0xFFFF8421);  // bits above 14 are dropped
  EXPECT_EQ(gte_read_data(&ctx, 9), 0x1u << 7);
  EXPECT_EQ(gte_read_data(&ctx, 10), 0x1u << 7);
  EXPECT_EQ(gte_read_data(&ctx, 11), 0x1u << 7);
  EXPECT_EQ(gte_read_data(&ctx, 28), 0x0421u);
}

TEST(GteRegisters, ScreenFifoWrites) {
  CPUState ctx{};
  gte_write_data(&ctx, 12, 0x11111111);
  gte_write_data(&ctx, 13, 0x22222222);
  gte_write_data(&ctx, 14, 0x33333333);
  EXPECT_EQ(gte_read_data(&ctx, 15), 0x33333333u) << "SXY2 write also sets SXYP";
  gte_write_data(&ctx, 15, 0x44444444);
  EXPECT_EQ(gte_read_data(&ctx, 12), 0x22222222u);
  EXPECT_EQ(gte_read_data(&ctx, 13), 0x33333333u);
  EXPECT_EQ(gte_read_data(&ctx, 14), 0x44444444u);
  EXPECT_EQ(gte_read_data(&ctx, 15), 0x44444444u);
}

TEST(GteRegisters, LeadingCountOfLzcs) {
  struct {
    uint32_t lzcs, lzcr;
  } cases[] = {{0, 32}, {0xFFFFFFFF, 32}, {1, 31}, {0x80000000, 1}, {0x40000000, 1},
               {0xC0000000, 2}, {0x0000FFFF, 16}, {0xFFFF0000, 16}};
  for (auto c : cases) {
    CPUState ctx{};
    gte_write_data(&ctx, 30, c.lzcs);
    EXPECT_EQ(gte_read_data(&ctx, 31), c.lzcr) << std::hex << c.lzcs;
    EXPECT_EQ(gte_read_data(&ctx, 30), c.lzcs);
  }
}

TEST(GteRegisters, ControlWriteForms) {
  struct {
    uint8_t reg;
    uint32_t value, expected;
  } cases[] = {
      {26, 0x00008000, 0xFFFF8000},  // H is stored sign-extended
      {4, 0x1234F000, 0xFFFFF000},   // R33
      {12, 0x00007FFF, 0x00007FFF},  // L33
      {20, 0x00018000, 0xFFFF8000},  // LB3
      {27, 0x0000FFFF, 0xFFFFFFFF},  // DQA
      {29, 0x00010001, 0x00000001},  // ZSF3
      {30, 0x0000C000, 0xFFFFC000},  // ZSF4
      {0, 0x80018002, 0x80018002},   // a matrix pair is a plain word
      {28, 0x80000001, 0x80000001},  // DQB plain
      {31, 0x00000FFF, 0x00000000},  // FLAG: low 12 bits always zero
      {31, 0x00400000, 0x00400000},  // bit 22 alone sets no summary
      {31, 0x00002000, 0x80002000},  // bit 13 sets the summary
      {31, 0x80000000, 0x00000000},  // bit 31 itself is derived
      {31, 0x00800000, 0x80800000},  // bit 23 counts
      {31, 0x00080000, 0x00080000},  // bit 19 does not
  };
  for (auto c : cases) {
    CPUState ctx{};
    gte_write_ctrl(&ctx, c.reg, c.value);
    EXPECT_EQ(gte_read_ctrl(&ctx, c.reg), c.expected)
        << "ctrl " << int(c.reg) << " = 0x" << std::hex << c.value;
  }
}

TEST(GteRegisters, NumbersAbove31ReadZeroAndIgnoreWrites) {
  CPUState ctx{};
  CPUState before = ctx;
  for (unsigned r : {32u, 63u, 255u}) {
    gte_write_data(&ctx, static_cast<uint8_t>(r), 0xFFFFFFFF);
    gte_write_ctrl(&ctx, static_cast<uint8_t>(r), 0xFFFFFFFF);
    EXPECT_EQ(gte_read_data(&ctx, static_cast<uint8_t>(r)), 0u);
    EXPECT_EQ(gte_read_ctrl(&ctx, static_cast<uint8_t>(r)), 0u);
  }
  EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
}

TEST(GteRegisters, CanonicalisationRepairsRawStores) {
  // Compiled code stores plain words directly; a side-effect write brings
  // every register with a canonical form back to it.
  CPUState ctx{};
  ctx.cop2_data[1] = 0x0001FFFF;   // VZ0 raw
  ctx.cop2_data[7] = 0xABCD0001;   // OTZ raw
  ctx.cop2_data[9] = 0x00000F80;   // IR1 raw, IRGB/ORGB stale
  ctx.cop2_data[14] = 0x00050006;  // SXY2 raw, SXYP stale
  ctx.cop2_data[30] = 0x00000001;  // LZCS raw, LZCR stale
  ctx.cop2_ctrl[26] = 0x00018000;  // H raw
  ctx.cop2_ctrl[31] = 0x00000FFF;  // FLAG is left alone
  gte_cpu_canonicalize_backing(&ctx);
  EXPECT_EQ(ctx.cop2_data[1], 0xFFFFFFFFu);
  EXPECT_EQ(ctx.cop2_data[7], 0x0001u);
  EXPECT_EQ(ctx.cop2_data[28], 0x1Fu);
  EXPECT_EQ(ctx.cop2_data[29], 0x1Fu);
  EXPECT_EQ(ctx.cop2_data[15], 0x00050006u);
  EXPECT_EQ(ctx.cop2_data[31], 31u);
  EXPECT_EQ(ctx.cop2_ctrl[26], 0xFFFF8000u);
  EXPECT_EQ(ctx.cop2_ctrl[31], 0x00000FFFu);
}

TEST(GteRegisters, RecordFormAccessors) {
  GTEState s{};
  Velkarion::GTE::gte_mtc2(&s, 28, 0x7FFF);  // IRGB sets IR1..IR3 only
  EXPECT_EQ(s.ir[1], 0xF80);
  EXPECT_EQ(s.ir[3], 0xF80);
  EXPECT_EQ(Velkarion::GTE::gte_mfc2(&s, 29), 0x7FFFu);
  Velkarion::GTE::gte_mtc2(&s, 30, 0x00F00000);
  EXPECT_EQ(s.lzcr, 8);
  Velkarion::GTE::gte_mtc2(&s, 31, 5);
  EXPECT_EQ(s.lzcr, 8) << "LZCR writes are ignored";
  Velkarion::GTE::gte_ctc2(&s, 26, 0x8000);
  EXPECT_EQ(s.h, 0x8000);
  EXPECT_EQ(Velkarion::GTE::gte_cfc2(&s, 26), 0xFFFF8000u);
  Velkarion::GTE::gte_ctc2(&s, 1, 0xFFFE0003);  // R13 = 3, R21 = -2
  EXPECT_EQ(s.rt[2], 3);
  EXPECT_EQ(s.rt[3], -2);
  EXPECT_EQ(Velkarion::GTE::gte_cfc2(&s, 1), 0xFFFE0003u);
  Velkarion::GTE::gte_ctc2(&s, 31, 0x00002FFF);
  EXPECT_EQ(Velkarion::GTE::gte_cfc2(&s, 31), 0x80002000u);
}

// --- command execution -----------------------------------------------------

TEST(GteExecute, ChargesLatencyOnlyThroughGteExecute) {
  CPUState ctx = identity_context(0x100);
  uint64_t now = psx_get_cycle_count();
  psx_hle_gte_execute(&ctx, kRtps | kSf);
  EXPECT_EQ(ctx.gte_ready_cycle, 0u) << "the HLE form charges nothing";
  EXPECT_EQ(psx_get_cycle_count(), now);
  gte_execute(&ctx, kRtpt | kSf);
  EXPECT_GT(ctx.gte_ready_cycle, now);
}

TEST(GteExecute, LatencyTable) {
  struct {
    uint32_t cmd, cycles;
  } cases[] = {{0x01, 14}, {0x06, 7}, {0x0C, 5}, {0x12, 7}, {0x16, 43}, {0x28, 4},
               {0x30, 22}, {0x3F, 38}, {0x02, 0}, {0x1A, 7}, {0x00, 14}, {0x7E0016, 43}};
  for (auto c : cases) EXPECT_EQ(psx_gte_cmd_latency(c.cmd), c.cycles) << std::hex << c.cmd;
}

TEST(GteExecuteDeathTest, UnknownFunctionHaltsNamingFunctionAndPc) {
  work_dir::ScopedWorkDir dir;
  for (uint32_t f : {0x00u, 0x1Au, 0x3Cu}) {
    CPUState ctx{};
    ctx.pc = 0x80012340;
    EXPECT_EXIT(gte_execute(&ctx, f | kSf), ::testing::ExitedWithCode(1), "");
    EXPECT_THAT(work_dir::last_run_report_reason(),
                ::testing::MatchesRegex(".*unknown function 0x" +
                                        std::string(f == 0 ? "00" : (f == 0x1A ? "1A" : "3C")) +
                                        ".*pc 0x80012340.*"));
  }
}

int g_hook_calls = 0;
int rewrite_translation(CPUState* ctx, uint32_t) {
  ++g_hook_calls;
  ctx->cop2_ctrl[7] = 0x200;  // TRZ for this command only
  return 1;
}

TEST(GteExecute, ProjectionHookRewritesForOneCommand) {
  CPUState ctx = identity_context(0x100);
  set_vertex(&ctx, 0, 0, 0, 0x100);
  g_psx_projection_command = rewrite_translation;
  gte_execute(&ctx, kRtps | kSf);
  gte_execute(&ctx, kNclip);  // not a projection: the hook is not called
  g_psx_projection_command = nullptr;
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_EQ(gte_read_data(&ctx, 19), 0x300u) << "SZ3 saw the rewritten TRZ";
  EXPECT_EQ(gte_read_ctrl(&ctx, 7), 0u) << "the guest never sees the rewritten matrix";
}

// --- command arithmetic ----------------------------------------------------

TEST(GteCommands, DivisionTable) {
  const uint8_t expected[][2] = {{0, 255}, {1, 253}, {2, 251}, {3, 249}, {255, 0}, {128, 84}};
  for (auto e : expected) EXPECT_EQ(Velkarion::GTE::gte_division_table_entry(e[0]), e[1]) << int(e[0]);
  EXPECT_EQ(Velkarion::GTE::gte_division_table_entry(256), 0);
  for (int i = 0; i < 256; ++i) {
    int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
    EXPECT_EQ(Velkarion::GTE::gte_division_table_entry(i), v < 0 ? 0 : v) << i;
  }
}

TEST(GteCommands, RtpsProjectionCases) {
  struct Case {
    const char* what;
    uint32_t h;
    int32_t ofx, ofy;
    int32_t vx, vy, vz;
    int32_t expect_sx, expect_sy;
    uint16_t expect_sz3;
    uint32_t flag_set, flag_clear;
  } cases[] = {
      {"H = SZ3 = 0x100 divides to exactly 1.0", 0x100, 5 << 16, -3 << 16, 40, -20, 0x100,
       45, -23, 0x100, 0, 0xFFFFFFFF},
      {"SZ3 = 0 overflows the division", 0x100, 0, 0, 3, -2, 0, 5, -4, 0,
       (1u << 17) | (1u << 31), 1u << 18},
      {"H >= 2 * SZ3 overflows", 0x200, 0, 0, 0, 0, 0x100, 0, 0, 0x100, (1u << 17) | (1u << 31),
       0},
      {"H < 2 * SZ3 does not", 0x1FF, 0, 0, 0, 0, 0x100, 0, 0, 0x100, 0, 1u << 17},
      {"negative depth saturates SZ3", 0x100, 0, 0, 0, 0, -5, 0, 0, 0, (1u << 18) | (1u << 17),
       0},
      {"screen X saturates high", 0x100, 0, 0, 0x400, 0, 0x100, 0x3FF, 0, 0x100,
       (1u << 14) | (1u << 31), 1u << 13},
  };
  for (const Case& c : cases) {
    CPUState ctx = identity_context(c.h, c.ofx, c.ofy);
    set_vertex(&ctx, 0, c.vx, c.vy, c.vz);
    gte_execute(&ctx, kRtps | kSf);
    uint32_t sxy2 = gte_read_data(&ctx, 14);
    EXPECT_EQ(sx_of(sxy2), c.expect_sx) << c.what;
    EXPECT_EQ(sy_of(sxy2), c.expect_sy) << c.what;
    EXPECT_EQ(gte_read_data(&ctx, 19), c.expect_sz3) << c.what;
    EXPECT_EQ(flag(&ctx) & c.flag_set, c.flag_set) << c.what;
    EXPECT_EQ(flag(&ctx) & c.flag_clear & ~c.flag_set, 0u) << c.what;
  }
}

TEST(GteCommands, ProjectionUsesHUnsigned) {
  // H = 0x8000 reads back as 0xFFFF8000 but divides as 0x8000: with SZ3 =
  // 0x3000 the division overflows (0x8000 >= 0x6000).
  CPUState ctx = identity_context(0x8000);
  set_vertex(&ctx, 0, 0, 0, 0x3000);
  gte_execute(&ctx, kRtps | kSf);
  EXPECT_EQ(gte_read_ctrl(&ctx, 26), 0xFFFF8000u);
  EXPECT_NE(flag(&ctx) & (1u << 17), 0u);
  // With SZ3 = 0x4001 it divides: 0x8000 / 0x4001 is just under 2.0.
  set_vertex(&ctx, 0, 0x100, 0, 0x4001);
  gte_execute(&ctx, kRtps | kSf);
  EXPECT_EQ(flag(&ctx) & (1u << 17), 0u);
  EXPECT_EQ(sx_of(gte_read_data(&ctx, 14)), 0x1FF);
}

TEST(GteCommands, RtpsIr3FlagFollowsDepthNotLimit) {
  // sf = 0, lm = 0: MAC3 = 0x9000 is limited to 0x7FFF but 0x9000 >> 12 fits,
  // so bit 22 stays clear.
  CPUState ctx = identity_context(0x100);
  set_vertex(&ctx, 0, 0, 0, 0);
  set_translation(&ctx, 0, 0, 0);
  gte_write_ctrl(&ctx, 4, 0x1000);
  set_vertex(&ctx, 0, 0, 0, 0);
  // MAC3 = TRZ << 12 + 4096 * VZ with VZ = 9 -> 0x9000.
  set_vertex(&ctx, 0, 0, 0, 9);
  gte_execute(&ctx, kRtps);
  EXPECT_EQ(gte_read_data(&ctx, 27), 0x9000u);
  EXPECT_EQ(gte_read_data(&ctx, 11), 0x7FFFu);
  EXPECT_EQ(flag(&ctx) & (1u << 22), 0u);
  // sf = 1 with sum3 = 0x8000000: sum3 >> 12 = 0x8000 does not fit.
  set_vertex(&ctx, 0, 0, 0, 0x7FFF);
  set_translation(&ctx, 0, 0, 1);
  gte_execute(&ctx, kRtps | kSf);
  EXPECT_EQ(gte_read_data(&ctx, 11), 0x7FFFu);
  EXPECT_NE(flag(&ctx) & (1u << 22), 0u);
}

TEST(GteCommands, ScreenXLimitBoundary) {
  // X = IR1 * n + OFX with n = 1.0 (H = SZ3 = 0x100): choose OFX so that X
  // lands exactly on -0x4000000 and one below.
  for (int32_t below : {0, 1}) {
    CPUState ctx = identity_context(0x100, -0x4000000 - below, 0);
    set_vertex(&ctx, 0, 0, 0, 0x100);
    gte_execute(&ctx, kRtps | kSf);
    EXPECT_EQ(sx_of(gte_read_data(&ctx, 14)), -0x400);
    EXPECT_EQ((flag(&ctx) >> 14) & 1, static_cast<uint32_t>(below)) << below;
  }
}

TEST(GteCommands, RtptLastVertexGivesDepthCue) {
  CPUState ctx = identity_context(0x100);
  set_vertex(&ctx, 0, 1, 1, 0x100);
  set_vertex(&ctx, 1, 2, 2, 0x200);
  set_vertex(&ctx, 2, 3, 3, 0x400);
  gte_write_ctrl(&ctx, 27, 0x100);     // DQA
  gte_write_ctrl(&ctx, 28, 0x100000);  // DQB
  gte_execute(&ctx, kRtpt | kSf);
  EXPECT_EQ(gte_read_data(&ctx, 17), 0x100u);
  EXPECT_EQ(gte_read_data(&ctx, 18), 0x200u);
  EXPECT_EQ(gte_read_data(&ctx, 19), 0x400u);
  // n for V2 = 0x100 / 0x400 = 0x4000 (16.16): MAC0 = 0x4000 * 0x100 + 0x100000.
  EXPECT_EQ(gte_read_data(&ctx, 24), 0x500000u);
  EXPECT_EQ(gte_read_data(&ctx, 8), 0x500u);
}

TEST(GteCommands, NclipOrientation) {
  struct {
    uint32_t a, b, c;
    int sign;
  } cases[] = {
      {xy(0, 0), xy(10, 10), xy(20, 20), 0},
      {xy(0, 0), xy(10, 0), xy(0, 10), 1},
      {xy(0, 0), xy(0, 10), xy(10, 0), -1},
  };
  for (auto c : cases) {
    CPUState ctx{};
    gte_write_data(&ctx, 12, c.a);
    gte_write_data(&ctx, 13, c.b);
    gte_write_data(&ctx, 14, c.c);
    gte_execute(&ctx, kNclip);
    int32_t mac0 = static_cast<int32_t>(gte_read_data(&ctx, 24));
    EXPECT_EQ((mac0 > 0) - (mac0 < 0), c.sign);
  }
  // The largest screen coordinates overflow MAC0's 32 bits.
  CPUState ctx{};
  gte_write_data(&ctx, 12, xy(-0x8000, -0x8000));
  gte_write_data(&ctx, 13, xy(0x7FFF, -0x8000));
  gte_write_data(&ctx, 14, xy(-0x8000, 0x7FFF));
  gte_execute(&ctx, kNclip);
  EXPECT_NE(flag(&ctx) & (1u << 16), 0u);
  EXPECT_NE(flag(&ctx) & (1u << 31), 0u) << "MAC0 overflow counts in the summary";
}

TEST(GteCommands, AverageDepth) {
  struct {
    int16_t zsf3;
    uint16_t sz1, sz2, sz3;
    uint32_t otz, flag18;
  } cases[] = {{-1, 1, 2, 3, 0, 1}, {-5, 0, 0, 0, 0, 0}, {0x555, 0x1000, 0x1000, 0x1000, 0xFFF, 0},
               {0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 1}};
  for (auto c : cases) {
    CPUState ctx{};
    gte_write_ctrl(&ctx, 29, static_cast<uint16_t>(c.zsf3));
    gte_write_data(&ctx, 17, c.sz1);
    gte_write_data(&ctx, 18, c.sz2);
    gte_write_data(&ctx, 19, c.sz3);
    gte_execute(&ctx, kAvsz3);
    EXPECT_EQ(gte_read_data(&ctx, 7), c.otz) << c.zsf3;
    EXPECT_EQ((flag(&ctx) >> 18) & 1, c.flag18) << c.zsf3;
  }
}

TEST(GteCommands, MvmvaOperandSelection) {
  CPUState ctx{};
  gte_write_ctrl(&ctx, 0, 0x00020001);  // RT11 = 1, RT12 = 2
  gte_write_ctrl(&ctx, 1, 0x00040003);  // RT13 = 3, RT21 = 4
  gte_write_ctrl(&ctx, 2, 0x00060005);  // RT22 = 5, RT23 = 6
  gte_write_ctrl(&ctx, 3, 0x00080007);
  gte_write_ctrl(&ctx, 4, 9);
  gte_write_data(&ctx, 6, 0x10);        // R = 0x10
  gte_write_data(&ctx, 8, 7);           // IR0
  gte_write_data(&ctx, 9, 1);
  gte_write_data(&ctx, 10, 2);
  gte_write_data(&ctx, 11, 3);
  // mx = 3 (substitute matrix), vx = 3 (IR), cv = 3 (none), sf = 0:
  // row 1 = (-0x100, 0x100, IR0), row 2 = RT13 x3, row 3 = RT22 x3.
  gte_execute(&ctx, kMvmva | (3u << 17) | (3u << 15) | (3u << 13));
  EXPECT_EQ(static_cast<int32_t>(gte_read_data(&ctx, 25)), -0x100 + 0x200 + 21);
  EXPECT_EQ(static_cast<int32_t>(gte_read_data(&ctx, 26)), 3 * 6);
  EXPECT_EQ(static_cast<int32_t>(gte_read_data(&ctx, 27)), 5 * 6);

  // cv = 2: the far colour and the first product are dropped from MAC but
  // still raise the IR flag.
  gte_write_ctrl(&ctx, 21, 0x100000);  // RFC large enough to saturate IR1
  gte_write_data(&ctx, 9, 1);
  gte_write_data(&ctx, 10, 2);
  gte_write_data(&ctx, 11, 3);
  gte_execute(&ctx, kMvmva | (0u << 17) | (3u << 15) | (2u << 13));
  EXPECT_EQ(static_cast<int32_t>(gte_read_data(&ctx, 25)), 2 * 2 + 3 * 3);
  EXPECT_NE(flag(&ctx) & (1u << 24), 0u);
}

TEST(GteCommands, GplWithoutMacOverflowTest) {
  CPUState ctx{};
  gte_write_data(&ctx, 25, 0x7FFFFFFF);
  gte_write_data(&ctx, 8, 0x1000);
  gte_write_data(&ctx, 9, 0x7FFF);
  gte_execute(&ctx, kGpl | kSf);
  int64_t sum = (int64_t{0x7FFFFFFF} << 12) + int64_t{0x7FFF} * 0x1000;
  EXPECT_EQ(gte_read_data(&ctx, 25), static_cast<uint32_t>(sum >> 12));
  EXPECT_EQ(flag(&ctx) & 0x7E000000u, 0u) << "no MAC flag";
}

TEST(GteCommands, ColourPushLimits) {
  struct {
    int16_t ir;
    uint8_t out;
    bool flagged;
  } cases[] = {{4095, 255, false}, {4096, 255, true}, {-1, 0, true}, {16, 1, false}};
  for (auto c : cases) {
    // GPF with IR0 = 1 and sf = 0: MAC1 = IR1.
    CPUState ctx{};
    gte_write_data(&ctx, 8, 1);
    gte_write_data(&ctx, 9, static_cast<uint16_t>(c.ir));
    gte_execute(&ctx, kGpf);
    EXPECT_EQ(gte_read_data(&ctx, 22) & 0xFF, c.out) << c.ir;
    EXPECT_EQ((flag(&ctx) >> 21) & 1, c.flagged ? 1u : 0u) << c.ir;
  }
}

}  // namespace
