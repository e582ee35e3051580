// The memory-card read summary and the card data-write catcher with their
// commands, and the hooks that record nothing (starvation ring, debugging
// interpreter) and the intro ordering-table hints.
#include <gtest/gtest.h>

#include "core/psx_generated.h"
#include "diag/card_data_writes.h"
#include "diag/card_read_summary.h"
#include "diag/debug_trace.h"
#include "diag/qv_intro_ot.h"
#include "diag/starvation_ring.h"
#include "diag/stub_interpreter.h"
#include "tests/diag_rings/ring_test_util.h"

using ring_test::count;
using ring_test::number;
using ring_test::run;

namespace {

// Recording stops once the table is full, so the earliest reads survive and later ones are
// dropped. With 40 reads and room for 32, the last entry is seq 31 with sector 0x100 + 31 = 0x11F.
TEST(CardReadSummary, KeepsTheFirst32Reads) {
  uint8_t data[128];
  for (int i = 0; i < 128; ++i) data[i] = uint8_t(0xA0 + i);
  g_debug_current_func_addr = 0x80012000u;
  // Only the first read passes a data pointer. The null in the others is accepted and leaves their
  // data_peek as zeros.
  for (uint32_t i = 0; i < 40; ++i) card_read_summary_record(i & 1, 0x52, 0x100 + i, 0x5A, 0x7F, i == 0 ? data : nullptr);
  CardReadRecord* t = nullptr;
  ASSERT_EQ(card_read_summary_get(&t), 32u);
  EXPECT_EQ(t[31].seq, 31u);
  EXPECT_EQ(t[31].sector, 0x11Fu);
  // The destination goes to the last kept entry, seq 31, even though eight more reads came after
  // it. The check below that ends in the list's closing brackets pins it there.
  card_read_summary_set_dest(0x80100000u);
  std::string r = run(R"({"cmd":"card_read_summary","id":1})");
  // rfind with position 0 is a prefix test. The expected text stops at the cycle count, whose
  // value this test does not fix.
  EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"count\":32,\"cap\":32,\"entries\":[{\"seq\":0,\"cyc\":", 0), 0u) << r;
  EXPECT_NE(r.find("\"slot\":0,\"cmd\":\"0x52\",\"sector\":256,\"checksum\":\"0x5A\",\"data_idx\":127,\"current_func\":"
                   "\"0x80012000\",\"last_store_pc\":"),
            std::string::npos)
      << r;
  // The peek holds the first 16 of the 128 bytes, 0xA0 to 0xAF.
  EXPECT_NE(r.find("\"data_peek\":\"A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\"}"), std::string::npos);
  EXPECT_NE(r.find("\"dest_ram\":\"0x80100000\",\"data_peek\":\"00000000000000000000000000000000\"}]}\n"),
            std::string::npos);
  EXPECT_EQ(count(r, "{\"seq\":"), 32u);
  EXPECT_EQ(run(R"({"cmd":"card_read_summary_reset","id":2})"), "{\"id\":2,\"ok\":true}\n");
  // A reset makes room again and restarts seq at 0.
  card_read_summary_record(1, 0x52, 7, 0, 0, nullptr);
  ASSERT_EQ(card_read_summary_get(&t), 1u);
  EXPECT_EQ(t[0].seq, 0u);
  EXPECT_EQ(t[0].sector, 7u);
}

TEST(CardDataWrites, OneShotWatchCatchesTheMatchingStore) {
  EXPECT_EQ(card_data_writes_check(0x100, 0x41, 1), 0);  // not armed
  // The arguments are the byte to watch for, then the mc_state, mc_idx and slot that are copied
  // into the record when the watch fires.
  card_data_writes_arm(0x41, 11, 5, 1);
  EXPECT_EQ(card_data_writes_check(0x100, 0x42, 1), 0);   // another byte
  // Set before the matching store because the record takes its store_pc from this global.
  g_debug_last_store_pc = 0x80033330u;
  EXPECT_EQ(card_data_writes_check(0x102, 0x1241, 2), 1);  // halfword whose low byte matches
  EXPECT_EQ(card_data_writes_check(0x104, 0x41, 1), 0);    // disarmed
  const std::string r = run(R"({"cmd":"card_data_writes","id":3})");
  EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"total_seq\":1,\"avail\":1,\"count\":1,\"entries\":[{\"seq\":0,\"cyc\":", 0), 0u)
      << r;
  EXPECT_NE(r.find("\"addr\":\"0x00000102\",\"value\":\"0x00001241\",\"width\":2,\"mc_state\":11,\"mc_idx\":5,\"slot\":1,"
                   "\"store_pc\":\"0x80033330\","),
            std::string::npos)
      << r;
  // A new arm replaces an unfired one.
  card_data_writes_arm(0x10, 10, 0, 0);
  card_data_writes_arm(0x20, 10, 1, 0);
  // The replaced byte 0x10 no longer matches, and this miss leaves the watch for 0x20 armed.
  EXPECT_EQ(card_data_writes_check(0x200, 0x10, 1), 0);
  EXPECT_EQ(card_data_writes_check(0x200, 0x20, 1), 1);
  EXPECT_EQ(run(R"({"cmd":"card_data_writes_reset","id":4})"), "{\"id\":4,\"ok\":true}\n");
  // All three output pointers may be null when only the count is wanted.
  EXPECT_EQ(card_data_writes_get(nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(card_data_writes_check(0x200, 0x20, 1), 0);  // the reset disarms
}

// The totals count from an empty ring, which the preceding test leaves behind by resetting.
TEST(CardDataWrites, NewestRecordsAfterWrap) {
  for (uint32_t i = 0; i < 5000; ++i) {
    // Each hit disarms the watch, so it has to be armed again for every store.
    card_data_writes_arm(i & 0xFF, 10, 0, 0);
    ASSERT_EQ(card_data_writes_check(i, i & 0xFF, 4), 1);
  }
  std::string r = run(R"({"cmd":"card_data_writes","id":5,"count":10})");
  // Of 5,000 records the newest 4,096 remain. A count of 10 returns seq 4990 to 4999, oldest
  // first.
  EXPECT_EQ(r.rfind("{\"id\":5,\"ok\":true,\"total_seq\":5000,\"avail\":4096,\"count\":10,\"entries\":[{\"seq\":4990,", 0), 0u)
      << r.substr(0, 120);
  EXPECT_NE(r.find("{\"seq\":4999,"), std::string::npos);
  EXPECT_EQ(count(r, "{\"seq\":"), 10u);
  // A count of 0 is raised to 1, a missing count means 256, and one that is too large is cut to
  // the 4,096 available.
  EXPECT_EQ(number(run(R"({"cmd":"card_data_writes","count":0})"), "count"), 1);
  EXPECT_EQ(number(run(R"({"cmd":"card_data_writes"})"), "count"), 256);
  r = run(R"({"cmd":"card_data_writes","count":99999})");
  EXPECT_EQ(number(r, "count"), 4096);
  // 4,096 records do not fit 64 KiB: the list stops early but stays JSON.
  EXPECT_LT(count(r, "{\"seq\":"), 4096u);
  EXPECT_EQ(r.substr(r.size() - 4), "}]}\n");
}

TEST(QuietHooks, StarvationAndDebuggingInterpreterReportNothing) {
  starvation_ring_record(1, 2, 3, 4, 5, 6);
  starvation_watchdog_check();
  starvation_watchdog_heartbeat();
  StarvationRecord rec{};
  EXPECT_EQ(starvation_ring_total(), 0u);
  EXPECT_EQ(starvation_ring_get(0, &rec), 0);
  interp_init();
  EXPECT_EQ(interp_break_add(0x80010000u), -1);
  EXPECT_EQ(interp_step(nullptr), 0);
  EXPECT_EQ(interp_trace_count(), 0);
  // The add above was refused with -1, so the same address does not report a hit.
  EXPECT_EQ(interp_hit_breakpoint(0x80010000u), 0);
}

TEST(QuietHooks, IntroOrderingTableHints) {
  EXPECT_EQ(psx_qv_wood_batch_ot(), 0u);
  psx_qv_note_wood_batch_ot(0x800F8000u);  // past the 32 KiB
  psx_qv_note_wood_batch_ot(0x800F0102u);  // not word-aligned
  EXPECT_EQ(psx_qv_wood_batch_ot(), 0u);
  // The highest accepted word: 0x800F7FFC + 4 is 0x800F8000, the excluded end.
  psx_qv_note_wood_batch_ot(0x800F7FFCu);
  EXPECT_EQ(psx_qv_wood_batch_ot(), 0x800F7FFCu);
  // Tags are four ASCII characters with the first in the lowest byte, so 0x42 is the B.
  psx_qv_note_wood_batch_ot_tagged(0x800F0100u, 0x5F584F42u);  // "BOX_"
  psx_qv_note_wood_batch_ot_tagged(0x800F0200u, 0x574F4C47u);  // "GLOW"
  // An untagged hint does not displace the GLOW one, while the later CODE hint does.
  psx_qv_note_wood_batch_ot(0x800F0300u);
  EXPECT_EQ(psx_qv_wood_batch_ot(), 0x800F0200u);
  psx_qv_note_wood_batch_ot_tagged(0x800F0400u, 0x45444F43u);  // "CODE"
  EXPECT_EQ(psx_qv_wood_batch_ot(), 0x800F0400u);
  // The sibling hint is stored apart from the wood batch one, so it is still 0 here, and it
  // rejects unaligned addresses too.
  psx_qv_note_sibling_ot_hint(0x800F0001u);
  EXPECT_EQ(psx_qv_sibling_ot_hint(), 0u);
  psx_qv_note_sibling_ot_hint(0x800F0010u);
  EXPECT_EQ(psx_qv_sibling_ot_hint(), 0x800F0010u);
}

}  // namespace
