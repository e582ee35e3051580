// The block verifier: a "compiled" block recorded between two block starts
// is replayed by the interpreter up to the next block and compared with the
// state the compiled code reached there. Each case runs in its own process,
// because the first divergence latches for the life of the process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "interp/dirty_ram_interp.h"
#include "interp/fntrace.h"
#include "interp/lockstep.h"
#include "support/frame_count.h"

namespace {

// Block A: lw v0, 0(a0); addiu v0, v0, 1; sw v0, 4(a0); block B follows.
constexpr uint32_t kBlockA = 0x80040000u, kBlockB = 0x8004000Cu;

void faithful(CPUState* c) {
  c->gpr[2] = psx_read_word(c->gpr[4]) + 1;
  psx_write_word(c->gpr[4] + 4, c->gpr[2]);
}

struct BlockCase {
  const char* name;
  void (*run)(CPUState*);  // what the compiled block does
  const char* head;        // the report's beginning
  const char* detail;      // a further part of the report
};

const BlockCase kCases[] = {
    {"faithful", faithful, "{\"found\":0,\"kind\":\"none\",", "\"blocks_checked\":1,\"window\":[2,9],"},
    {"other_register",
     [](CPUState* c) {
       faithful(c);
       c->gpr[3] = 5;
     },
     "{\"found\":1,\"kind\":\"reg\",\"frame\":3,\"block\":\"0x80040000\",\"pc\":\"0x8004000C\",\"addr\":\"0x00000000\","
     "\"interp_expected\":\"0x00000000\",\"compiled_actual\":\"0x00000005\",\"reg\":3,\"blocks_checked\":1,"
     "\"window\":[2,9],\"div_idx\":2,\"trace\":[\"R4:80001000=00001234\",\"W4:80001004=00001235\"]}",
     ""},
    {"result_register",
     [](CPUState* c) {
       faithful(c);
       c->gpr[2] += 1;
     },
     "{\"found\":1,\"kind\":\"reg\",",
     "\"interp_expected\":\"0x00001235\",\"compiled_actual\":\"0x00001236\",\"reg\":2,"},
    {"hi",
     [](CPUState* c) {
       faithful(c);
       c->hi = 9;
     },
     "{\"found\":1,\"kind\":\"hi\",", "\"compiled_actual\":\"0x00000009\",\"reg\":-1,"},
    {"lo",
     [](CPUState* c) {
       faithful(c);
       c->lo = 1;
     },
     "{\"found\":1,\"kind\":\"lo\",", "\"compiled_actual\":\"0x00000001\","},
    {"write_value",
     [](CPUState* c) {
       c->gpr[2] = psx_read_word(c->gpr[4]) + 1;
       psx_write_word(c->gpr[4] + 4, 7);
     },
     "{\"found\":1,\"kind\":\"write-val\",",
     "\"addr\":\"0x80001004\",\"interp_expected\":\"0x00001235\",\"compiled_actual\":\"0x00000007\","},
    {"read_address",
     [](CPUState* c) {
       c->gpr[2] = psx_read_word(c->gpr[4] + 8) + 1;
       psx_write_word(c->gpr[4] + 4, c->gpr[2]);
     },
     "{\"found\":1,\"kind\":\"read-addr\",",
     "\"addr\":\"0x80001000\",\"interp_expected\":\"0x80001000\",\"compiled_actual\":\"0x80001008\","},
    {"write_address",
     [](CPUState* c) {
       c->gpr[2] = psx_read_word(c->gpr[4]) + 1;
       psx_write_word(c->gpr[4] + 8, c->gpr[2]);
     },
     "{\"found\":1,\"kind\":\"write-addr\",",
     "\"addr\":\"0x80001004\",\"interp_expected\":\"0x80001004\",\"compiled_actual\":\"0x80001008\","},
    {"extra_access",
     [](CPUState* c) {
       faithful(c);
       psx_read_word(c->gpr[4]);
     },
     "{\"found\":1,\"kind\":\"compiled-extra-ops\",", "\"div_idx\":2,"},
    {"missing_store", [](CPUState* c) { c->gpr[2] = psx_read_word(c->gpr[4]) + 1; },
     "{\"found\":1,\"kind\":\"trace-exhausted\",", "\"div_idx\":1,"},
};

class BlockFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    psx_cycles_reset_for_boot();
    interrupts_init();
    psx_cpu_state_reset(&ctx);
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    psx_write_word(0x80001000u, 0x1234);
    const uint32_t words[] = {0x8C820000u, 0x24420001u, 0xAC820004u};
    std::memcpy(memory_get_ram_ptr() + 0x40000, words, sizeof words);
    ctx.gpr[4] = 0x80001000u;
    frame_count_restore(3);
    ls_set_window(2, 9);
  }
  // Runs block A as the compiled code does and reaches block B.
  void run_block(void (*run)(CPUState*)) {
    ls_at_leader(kBlockA, &ctx);
    run(&ctx);
    ls_at_leader(kBlockB, &ctx);
  }
  std::string report() {
    char b[4096];
    ls_get_diverge_json(b, sizeof b);
    return b;
  }
  CPUState ctx{};
};

class BlockVerifier : public BlockFixture, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockVerifier, ReplaysTheBlockAndComparesWithTheCompiledRun) {
  const BlockCase& c = GetParam();
  run_block(c.run);
  const std::string j = report();
  // After a faithful block the next one is being recorded; a closed window
  // ends that. After a divergence nothing more is recorded.
  EXPECT_EQ(g_ls_mode, std::strcmp(c.name, "faithful") == 0 ? 1 : 0);
  ls_set_window(0, 0);
  EXPECT_EQ(g_ls_mode, 0);
  EXPECT_EQ(g_ls_replay_active, 0);
  EXPECT_EQ(j.rfind(c.head, 0), 0u) << j;
  EXPECT_NE(j.find(c.detail), std::string::npos) << j;
  // The replay never touched memory: the store there is the compiled one.
  EXPECT_EQ(psx_read_word(0x80001000u), 0x1234u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockVerifier, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BlockCase>& i) { return std::string(i.param.name); });

using BlockVerifierRules = BlockFixture;

TEST_F(BlockVerifierRules, TheFirstDivergenceLatches) {
  run_block([](CPUState* c) {
    faithful(c);
    c->gpr[3] = 5;
  });
  // The next block diverges differently; the first report stays.
  ls_at_leader(kBlockA, &ctx);
  ctx.hi = 1;
  ls_at_leader(kBlockB, &ctx);
  EXPECT_EQ(report().rfind("{\"found\":1,\"kind\":\"reg\",", 0), 0u) << report();
  // After a divergence nothing more is recorded, so the native shadow
  // comparison can record again.
  EXPECT_EQ(g_ls_mode, 0);
  EXPECT_EQ(ls_shadow_record_begin(), 1);
  ls_shadow_abort();
}

TEST_F(BlockVerifierRules, SkipsWhatCannotBeCompared) {
  const auto wrong = [](CPUState* c) {
    c->gpr[2] = psx_read_word(c->gpr[4]) + 1;
    psx_write_word(c->gpr[4] + 4, 7);
  };
  // Each case starts afresh: closing the window drops the recording of the
  // block that follows.
  const auto restart = [] {
    ls_set_window(0, 0);
    ls_set_window(2, 9);
  };
  // Record-only: recorded, never replayed.
  ls_set_record_only(1);
  run_block(wrong);
  ls_set_record_only(0);
  restart();
  // An exception entered while the block ran.
  ls_at_leader(kBlockA, &ctx);
  wrong(&ctx);
  ls_note_exception_entry();
  ls_at_leader(kBlockB, &ctx);
  restart();
  // Raw memory writes made the run unreplayable.
  ls_at_leader(kBlockA, &ctx);
  wrong(&ctx);
  ls_shadow_record_unreplayable();
  ls_at_leader(kBlockB, &ctx);
  restart();
  // Outside the frame window, and below 0x10000, nothing is recorded.
  ls_set_window(4, 9);
  ls_at_leader(kBlockA, &ctx);
  EXPECT_EQ(g_ls_mode, 0);
  ls_set_window(2, 9);
  ls_at_leader(0x8000F000u, &ctx);
  EXPECT_EQ(g_ls_mode, 0);
  EXPECT_EQ(report().rfind("{\"found\":0,\"kind\":\"none\",", 0), 0u) << report();
  EXPECT_NE(report().find("\"blocks_checked\":0,"), std::string::npos) << report();
}

TEST_F(BlockVerifierRules, ABlockThatNeverReachesTheNextIsCappedAndOthersWait) {
  // While a block is recorded, the shadow comparison and the function
  // verifier cannot start.
  ls_func_set_window(0, 1000);
  ls_at_leader(kBlockA, &ctx);
  EXPECT_EQ(ls_shadow_record_begin(), 0);
  ls_shadow_abort();  // a shadow escape does not end the block's recording
  EXPECT_EQ(g_ls_mode, 1);
  ls_func_enter(kBlockA, 1);
  char f[2048];
  ls_get_func_json(f, sizeof f);
  EXPECT_NE(std::string(f).find("\"skipped_conflict\":1,"), std::string::npos) << f;
  faithful(&ctx);
  // The interpreter runs on through the zero words after the block and
  // never reaches 0x80041000 within 512 instructions.
  ls_at_leader(0x80041000u, &ctx);
  EXPECT_EQ(report().rfind("{\"found\":1,\"kind\":\"path-cap\",", 0), 0u) << report();
}

// The instruction log's marker: sequence, address, value, frame and kind +
// 200, until the log is frozen.
TEST(InsnLogMarker, WritesMarkersUntilFrozen) {
  frame_count_restore(12);
  dirty_ram_log_marker(0x80040000u, 0xAABBu, 1);
  dirty_ram_log_marker(0x80040010u, 0xCCDDu, 3);
  EXPECT_EQ(g_dirty_ram_insn_log_seq, 2u);
  EXPECT_EQ(g_dirty_ram_insn_log.seq, 1u);
  EXPECT_EQ(g_dirty_ram_insn_log.pc, 0x80040010u);
  EXPECT_EQ(g_dirty_ram_insn_log.insn, 0xCCDDu);
  EXPECT_EQ(g_dirty_ram_insn_log.frame, 12u);
  EXPECT_EQ(g_dirty_ram_insn_log.transferred, 203);
  EXPECT_EQ(g_dirty_ram_insn_log.sp, 0u);
  g_insn_log_frozen = 1;
  dirty_ram_log_marker(0x80040020u, 1, 0);
  EXPECT_EQ(g_dirty_ram_insn_log_seq, 2u);
  EXPECT_EQ(g_dirty_ram_insn_log.pc, 0x80040010u);
}

}  // namespace
