// The multi-entry body of sum_to (tests/recomp/multi_entry.S at 0x80010018,
// loop head 0x8001001C, tail 0x8001002C) called directly: through its entry
// stubs, with a resume token, and with an entry it has no label for.
#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "tests/recomp/harness.h"

extern "C" {
void psx_alias_body_80010018(CPUState* ctx, uint32_t entry);
void func_8001001C(CPUState* ctx);
void func_8001002C(CPUState* ctx);
}

namespace {

CPUState fresh_context() {
  CPUState c{};
  c.pending_load_reg = PSX_LOAD_SLOT_NONE;
  c.last_retired_load = PSX_LOAD_SLOT_NONE;
  c.read_word = psx_read_word;
  c.write_word = psx_write_word;
  c.read_half = psx_read_half;
  c.write_half = psx_write_half;
  c.read_byte = psx_read_byte;
  c.write_byte = psx_write_byte;
  c.gpr[4] = 3;             // a0
  c.gpr[2] = 100;           // v0
  c.gpr[31] = 0x80012340u;  // ra
  return c;
}

TEST(MultiEntryBody, StubsEnterAtTheirLabelTokensFirstUnknownEntriesDoNothing) {
  // Runs the program once so that RAM, timing and interrupts are set up.
  const GuestRun run = harness_run_compiled(VELK_EXE, 4000000000ull, false);
  ASSERT_EQ(run.exit_code, 0) << run.error;
  struct Case {
    const char* name;
    void (*stub)(CPUState*);  // or the body called with `entry`
    uint32_t entry;
    uint32_t token;
    uint32_t want_v0, want_pc, want_last_entry;
    bool charges;
  };
  const Case cases[] = {
      {"loop head", func_8001001C, 0, 0, 106, 0x80012340u, 0x8001001Cu, true},
      {"tail", func_8001002C, 0, 0, 100, 0x80012340u, 0x8001002Cu, true},
      {"token before entry", nullptr, 0x8001001Cu, 0x8001002Cu, 100, 0x80012340u, 0x11111111u, true},
      {"unknown entry", nullptr, 0x80010020u, 0, 100, 0, 0x11111111u, false},
      {"own start is no secondary entry", nullptr, 0x80010018u, 0, 100, 0, 0x11111111u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPUState ctx = fresh_context();
    ctx.pc = c.token;
    g_psx_last_fn_entry = 0x11111111u;
    const int defer = g_psx_cyc_bb_defer;
    const uint64_t before = psx_get_cycle_count();
    if (c.stub != nullptr) c.stub(&ctx);
    else psx_alias_body_80010018(&ctx, c.entry);
    EXPECT_EQ(ctx.gpr[2], c.want_v0);
    EXPECT_EQ(ctx.pc, c.want_pc);
    EXPECT_EQ(g_psx_last_fn_entry, c.want_last_entry);
    EXPECT_EQ(g_psx_cyc_bb_defer, defer) << "bodies and stubs leave the compiled-frame count alone";
    EXPECT_EQ(psx_get_cycle_count() > before, c.charges) << "all charges flushed on the way out, none when unknown";
    EXPECT_EQ(ctx.gpr[4], c.want_v0 == 106 ? 0u : 3u);
  }
}

}  // namespace
