// freeze_check's keys in order, the watched-word and exception-delivery
// rings with their windows and frame bounds, the exception source counters
// and the FMV state without a configuration.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "core/cpu_state.h"
#include "core/diag_rings.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "support/frame_count.h"
#include "tests/diag_rings/ring_test_util.h"

using ring_test::count;
using ring_test::number;
using ring_test::run;

namespace {

// Sends debug commands as JSON text through run() and checks the replies, either as exact text or
// by single keys. The fixture builds a small guest machine with its exception handler in RAM, so
// deliver() causes real interrupt deliveries for the ring and the per-source counters to record.
// Frames are set by hand with frame_count_restore() before each event, which makes the frame
// numbers and frame filters predictable.
TEST(FreezeCheck, KeysInOrderAndWindowClamp) {
  const std::string r = run(R"({"cmd":"freeze_check","id":1,"window":0})");
  std::vector<std::string> keys;
  const std::regex key("\"([a-z0-9_]+)\":");
  // Keys inside nested objects would match too, so the list equals expected only while hist has no
  // elements.
  for (auto it = std::sregex_iterator(r.begin(), r.end(), key); it != std::sregex_iterator(); ++it) keys.push_back((*it)[1]);
  const std::vector<std::string> expected = {
      "id", "ok", "current_func", "last_store_pc", "total_checks", "dispatch_count", "in_exception",
      "post_exception_cooldown", "exception_entries", "exception_reentry_blocks", "sio_irq_pending", "sio_irq_countdown",
      "sio_stat", "sio_ctrl", "sio_card_active", "i_stat", "i_mask", "async_rfe_resume_pc", "dirty_safe_resume_pc",
      "async_rfe_set", "async_rfe_fire", "reach_dirty", "reach_traps", "reach_async", "dirty_ram_blocks",
      "dirty_ram_insns", "dirty_ram_aborts", "dirty_ram_guard_yields", "slice_fired", "slice_irq_taken", "slice_block",
      "slice_first_pc", "slice_first_insn", "slice_committed", "slice_istat", "slice_imask", "slice_sr",
      "slice_entry_deliverable", "fn_entry_total", "sio_irq_total", "sio_byte_seq", "mc_max_state", "mc_aborts",
      "mc_read_done", "tx_writes", "psx_cycle_count", "frame_count", "paused", "step_count", "run_to",
      "client_connected", "window", "recent_func_min", "recent_func_max", "recent_total", "pczero_count", "pczero_addr",
      "pczero_ra", "pczero_in_exc", "pczero_async_rfe", "pczero_dirty_safe", "nestgate_depth", "nestgate_rfepend",
      "nestgate_escreason", "nestgate_iec", "hist"};
  EXPECT_EQ(keys, expected) << r;
  // A window of 0 is raised to 1, and the 100000 further down is cut to 65536.
  EXPECT_EQ(number(r, "window"), 1);
  EXPECT_NE(r.find("\"hist\":[]}\n"), std::string::npos);
  EXPECT_EQ(number(run(R"({"cmd":"freeze_check","window":100000})"), "window"), 65536);
}

// A machine whose interrupts reach a handler in RAM that acknowledges
// everything and returns.
class CoreDiagRings : public ::testing::Test {
 protected:
  // memory_init() runs before the code is copied into RAM. The two pointer calls tie SR and CAUSE
  // to ctx, the same state that deliver() hands to the interrupt check.
  void SetUp() override {
    memory_init("/dev/zero");
    psx_cycles_reset_for_boot();
    interrupts_init();
    psx_cpu_state_reset(&ctx);
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    psx_bios_activate(psx_bios_bundled());
    // Vector: lui k0, 0x8000 / addiu k0, k0, 0x1000. Handler: lui k1,
    // 0x1F80 / sw zero, 0x1070(k1) / jr zero / nop.
    const uint32_t vec[] = {0x3C1A8000u, 0x275A1000u};
    const uint32_t handler[] = {0x3C1B1F80u, 0xAF601070u, 0x00000008u, 0};
    // The two vector words build 0x80001000 in k0, the address where the handler is placed, so
    // moving the handler means changing both.
    std::memcpy(memory_get_ram_ptr() + 0x80, vec, sizeof vec);
    std::memcpy(memory_get_ram_ptr() + 0x1000, handler, sizeof handler);
    dirty_ram_mark_executable_range(0x1000, sizeof handler);
    // Bit 0 enables interrupts and bit 10 unmasks the hardware interrupt input; with either one
    // clear, no interrupt exception would be taken.
    ctx.cop0[PSX_COP0_SR] = 0x401;
    // Bits 0 and 2 let through VBlank and CD-ROM, the two lines the test raises.
    i_mask = 0x5;
  }
  // Moves guest time on, raises the line and only then checks for interrupts. The handler's write
  // of zero to I_STAT clears the line, so the next call starts with nothing pending.
  void deliver(uint32_t line) {
    psx_advance_cycles(10000);
    psx_irq_raise(line, 0);
    psx_check_interrupts_at(&ctx, 0x80010000u);
  }
  CPUState ctx{};
};

TEST_F(CoreDiagRings, WatchedWordAndExceptionDeliveries) {
  EXPECT_EQ(run(R"({"cmd":"d44_ring","id":1})"), "{\"id\":1,\"ok\":true,\"total\":0,\"entries\":[]}\n");
  // Write s changes the word from s to s + 1 in frame s. Of the 40 writes the reply lists the last
  // 32, so it opens at sequence 40 - 32 = 8, where 8 becomes 9.
  for (uint32_t s = 0; s < 40; ++s) {
    frame_count_restore(s);
    psx_write_word(0x80079D44u, s + 1);
  }
  std::string r = run(R"({"cmd":"d44_ring","id":2})");
  EXPECT_EQ(count(r, "{\"seq\":"), 32u);
  EXPECT_NE(r.find("\"entries\":[{\"seq\":8,\"frame\":8,\"old\":\"0x00000008\",\"new\":\"0x00000009\","), std::string::npos) << r;
  // 20 deliveries, four per frame; the last 7 with the CD-ROM line.
  for (uint32_t s = 0; s < 20; ++s) {
    frame_count_restore(s / 4);
    deliver(s < 13 ? 0 : 2);
  }
  // A reversed frame range is not an error here: the reply is ok with no entries, and total still
  // counts all 20.
  EXPECT_EQ(run(R"({"cmd":"irqctx_ring","id":3,"frame_lo":10,"frame_hi":5})"),
            "{\"id\":3,\"ok\":true,\"total\":20,\"entries\":[],\"emitted\":0}\n");
  // Both bounds are inclusive: frames 2 and 3 hold deliveries 8 to 15, eight in all.
  r = run(R"({"cmd":"irqctx_ring","id":3,"frame_lo":2,"frame_hi":3})");
  EXPECT_EQ(number(r, "emitted"), 8);
  EXPECT_NE(r.find("\"entries\":[{\"seq\":8,"), std::string::npos);
  // A count of 0 is treated as 1.
  EXPECT_EQ(number(run(R"({"cmd":"irqctx_ring","count":0})"), "emitted"), 1);
  r = run(R"({"cmd":"irq_exc_stats","id":4})");
  EXPECT_NE(r.find("\"deliveries\":20,"), std::string::npos) << r;
  // The cycle cost is not pinned to a number; it must be non-zero for a source that fired and zero
  // for one that did not.
  EXPECT_TRUE(std::regex_search(r, std::regex(R"("vblank":\{"n":13,"cyc":[1-9][0-9]*\},"gpu":\{"n":0,"cyc":0\},"cdrom":\{"n":7,"cyc":[1-9][0-9]*\},"dma":)")))
      << r;
  EXPECT_NE(r.find("\"sw\":{\"n\":0,\"cyc\":0}}}\n"), std::string::npos);
}

TEST(FmvState, WithoutAConfiguration) {
  const std::string r = run(R"({"cmd":"fmv_state","id":5})");
  // Searching backwards from position 0 makes this a prefix test. The absent path is printed as
  // the literal text (null).
  EXPECT_EQ(r.rfind("{\"id\":5,\"ok\":true,\"config_path\":\"(null)\",\"auto_skip_fmv\":0,\"fmv_skip_no_xa_hold\":4,", 0), 0u)
      << r;
  EXPECT_NE(r.find(",\"cd_irq_delivered\":0,\"pad1\":\"0x"), std::string::npos);
}

}  // namespace
