// The function-trace filter and its (empty) rings, the interpreter's watch
// commands and the call/return watch on its real ring.
#include <gtest/gtest.h>

#include "diag/debug_server_internal.h"
#include "interp/dirty_ram_interp.h"
#include "interp/fntrace.h"
#include "tests/diag_rings/ring_test_util.h"

using ring_test::count;
using ring_test::number;
using ring_test::run;

namespace {

// Sends commands to the debug server and compares the replies byte for byte, including the double
// newline that some of them end with. The filter, watch and freeze settings are process-wide and
// outlast a request, so many checks depend on what an earlier command in the same test left
// behind. No guest code runs here: where a watch needs data, the test writes the interpreter's
// globals itself. The first test also needs a process in which the function-trace rings haven't
// been started yet.
TEST(FnTrace, RingsBeforeAndAfterTheServerStarts) {
  EXPECT_EQ(run(R"({"cmd":"fn_entry_dump","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"not initialized\"}\n");
  EXPECT_EQ(run(R"({"cmd":"fn_exit_dump","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"not initialized\"}\n");
  EXPECT_EQ(run(R"({"cmd":"fn_entry_tail","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"not initialized\"}\n");
  // Unlike the dumps, clearing succeeds even while the rings don't exist.
  EXPECT_EQ(run(R"({"cmd":"fn_clear","id":2})"), "{\"id\":2,\"ok\":true}\n");
  debug_fn_trace_start_rings();
  // The bounds are echoed as given, in decimal or hex: "0x10" becomes 16 and isn't cut down to the
  // empty ring's total.
  EXPECT_EQ(run(R"({"cmd":"fn_entry_dump","id":3,"seq_lo":"5","seq_hi":"0x10"})"),
            "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":5,\"seq_hi\":16,\"entries\":[],\"emitted\":0}\n");
  EXPECT_EQ(run(R"({"cmd":"fn_exit_dump","id":3})"),
            "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
  EXPECT_EQ(run(R"({"cmd":"fn_entry_tail","id":4,"count":9999})"),
            "{\"id\":4,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n");
}

TEST(FnTrace, FilterAndStats) {
  EXPECT_EQ(run(R"({"cmd":"fn_filter","id":1,"lo":"0x80010000","hi":"0x80020000"})"),
            "{\"id\":1,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"active\":1}\n\n");
  // A request with only hi keeps the lo of the request before, so the window grows instead of
  // starting again from 0.
  EXPECT_EQ(run(R"({"cmd":"fn_filter","id":1,"hi":"0x80030000"})"),
            "{\"id\":1,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80030000\",\"active\":1}\n\n");
  // The window in this reply is the one the two filter requests above left. The zero counters hold
  // only while no function has been traced in the process.
  EXPECT_EQ(run(R"({"cmd":"fn_stats","id":2})"),
            "{\"id\":2,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,\"unmatched_returns\":0,"
            "\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":262144,\"exit_capacity\":262144,\"filter_lo\":"
            "\"0x80010000\",\"filter_hi\":\"0x80030000\",\"active\":1,\"direct_seen\":0,\"direct_no_cpu\":0,"
            "\"direct_filtered\":0}\n\n");
  // Disabling is reported as active 0, the same flag that fn_filter set to 1.
  EXPECT_EQ(run(R"({"cmd":"fn_disable","id":3})"), "{\"id\":3,\"ok\":true,\"active\":0}\n\n");
  EXPECT_EQ(run(R"({"cmd":"card_mgr_trace","id":4,"count":5})"),
            "{\"id\":4,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}\n");
  EXPECT_EQ(run(R"({"cmd":"card_mgr_clear","id":4})"), "{\"id\":4,\"ok\":true}\n");
}

TEST(InterpWatches, GateFreezeAndSnapshots) {
  // The lower bound is given without 0x and is still read as hex.
  EXPECT_EQ(run(R"({"cmd":"dirty_insn_gate","id":1,"lo":"80010000","hi":"0x80020000"})"),
            "{\"id\":1,\"ok\":true,\"gate_lo\":\"0x80010000\",\"gate_hi\":\"0x80020000\"}\n\n");
  // The address loses its segment bits: 0x80012340 is kept as 0x00012340. The freeze target
  // further down keeps its top bits.
  EXPECT_EQ(run(R"({"cmd":"insn_freeze","id":2,"addr":"0x80012340","nth":3})"),
            "{\"id\":2,\"ok\":true,\"freeze_addr\":\"0x00012340\",\"nth\":3}\n\n");
  // Stands in for an interpreter that met the address three times and froze its log, so that the
  // status reply and the later reset have something to show.
  g_insn_freeze_count = 3;
  g_insn_log_frozen = 1;
  EXPECT_EQ(run(R"({"cmd":"insn_freeze_status","id":3})"),
            "{\"id\":3,\"ok\":true,\"freeze_addr\":\"0x00012340\",\"nth\":3,\"count\":3,\"frozen\":1,\"insn_log_seq\":0}\n\n");
  // Without addr the address stays; count, frozen and nth (1) reset.
  EXPECT_EQ(run(R"({"cmd":"insn_freeze","id":2})"), "{\"id\":2,\"ok\":true,\"freeze_addr\":\"0x00012340\",\"nth\":1}\n\n");
  EXPECT_EQ(g_insn_freeze_count, 0u);
  EXPECT_EQ(g_insn_log_frozen, 0);
  EXPECT_EQ(run(R"({"cmd":"insn_freeze_target","id":4,"target":"0x80030000"})"),
            "{\"id\":4,\"ok\":true,\"freeze_on_target\":\"0x80030000\"}\n\n");
  // No freeze has captured anything, so valid is 0 and the registers read zero. The target field
  // still shows the address set just before.
  const std::string snap = run(R"({"cmd":"insn_freeze_snapshot","id":5})");
  EXPECT_EQ(snap.rfind("{\"id\":5,\"ok\":true,\"valid\":0,\"pc\":\"0x00000000\",\"insn\":\"0x00000000\",\"tcb\":\"0x00000000\","
                       "\"target\":\"0x80030000\",\"regs\":{\"zero\":\"0x00000000\",\"at\":",
                       0),
            0u)
      << snap;
  EXPECT_NE(snap.find(",\"fp\":\"0x00000000\",\"ra\":\"0x00000000\"}}\n\n"), std::string::npos);
  // Four hex fields (pc, insn, tcb, target) and 32 registers make 36.
  EXPECT_EQ(count(snap, "\":\"0x"), 36u);
  // s3 watch: lo without hi stores hi 0 and is not armed.
  EXPECT_EQ(run(R"({"cmd":"s3_smear_watch","id":6,"lo":"0x100"})"),
            "{\"id\":6,\"ok\":true,\"armed\":false,\"lo\":\"0x00000100\",\"hi\":\"0x00000000\",\"excl\":\"0x00000000\","
            "\"valid\":0,\"pc\":\"0x00000000\",\"insn\":\"0x00000000\",\"s3_old\":\"0x00000000\",\"s3_new\":\"0x00000000\","
            "\"call_target\":\"0x00000000\",\"frame\":0}\n\n");
  EXPECT_NE(run(R"({"cmd":"s3_smear_watch","lo":"0x100","hi":"0x200"})").find("\"armed\":true"), std::string::npos);
  // Without bounds the command is a plain query and must leave the armed window as it was.
  EXPECT_NE(run(R"({"cmd":"s3_smear_watch"})").find("\"armed\":true,\"lo\":\"0x00000100\",\"hi\":\"0x00000200\""),
            std::string::npos);
  // The prefix shows the watched value stored and nothing captured yet. Counting the hex fields
  // then checks the size of the rest without spelling it out.
  const std::string ra = run(R"({"cmd":"ra_load_watch","id":7,"value":"0x8001ABCD"})");
  EXPECT_EQ(ra.rfind("{\"id\":7,\"ok\":true,\"watch\":\"0x8001ABCD\",\"valid\":0,\"load_pc\":", 0), 0u) << ra;
  EXPECT_EQ(count(ra, "\":\"0x"), 37u);
}

// The rows run in order and share one window, so they can't be reordered. Row 2 fails and must
// report row 1's window untouched. In row 3 disarm is 0 and has no effect, and the reversed window
// is stored but not armed. Row 4 disarms through lo = 0 alone. In row 5 disarm = 1 wins over a
// window that would be valid. Row 6 only asks, and finds the cleared state.
TEST(CallRetWatch, Rules) {
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {R"({"cmd":"callret_watch","id":1,"lo":"80010000","hi":"80020000"})",
       "{\"id\":1,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"armed\":true}\n\n"},
      {R"({"cmd":"callret_watch","id":1,"lo":"80030000"})",
       "{\"id\":1,\"ok\":false,\"error\":\"lo without hi\",\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\","
       "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}\n\n"},
      {R"({"cmd":"callret_watch","id":1,"disarm":0,"lo":"80020000","hi":"80010000"})",
       "{\"id\":1,\"ok\":true,\"lo\":\"0x80020000\",\"hi\":\"0x80010000\",\"armed\":false,\"note\":\"empty window (hi <= lo) "
       "- NOT recording\"}\n\n"},
      {R"({"cmd":"callret_watch","id":1,"lo":"0"})",
       "{\"id\":1,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\",\"note\":\"disarmed (legacy lo=0 "
       "spelling; prefer disarm=true)\"}\n\n"},
      {R"({"cmd":"callret_watch","id":1,"disarm":1,"lo":"80010000","hi":"80020000"})",
       "{\"id\":1,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n\n"},
      {R"({"cmd":"callret_watch","id":1})",
       "{\"id\":1,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\",\"total\":0,\"entries\":[]}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
}

TEST(CallRetWatch, NewestSixtyFourOfSeventy) {
  // Only the armed state and the bounds in the reply come from this request. The records are
  // written by hand below.
  run(R"({"cmd":"callret_watch","lo":"80010000","hi":"80020000"})");
  for (uint32_t i = 0; i < 70; ++i) {
    // The ring has 64 slots, so records 64 to 69 replace records 0 to 5 in slots 0 to 5.
    CallRetRecord& r = g_callret_ring[i % 64];
    r = CallRetRecord{};
    r.cycle = 100 + i;
    r.pc = 0x80010000u + 4 * i;
    r.target = 0x80040000u;
  }
  // The reader takes the total and the place of the oldest record from this counter, so it must
  // match the number of records written.
  g_callret_seq = 70;
  const std::string r = run(R"({"cmd":"callret_watch","id":2})");
  // The oldest record left is i = 70 - 64 = 6: cycle 100 + 6 = 106 and pc 0x80010000 + 4 * 6 =
  // 0x80010018.
  EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"total\":70,"
                    "\"entries\":[{\"cyc\":106,\"f\":0,\"pc\":\"0x80010018\",",
                    0),
            0u)
      << r.substr(0, 200);
  EXPECT_EQ(count(r, "{\"cyc\":"), 64u);
  // The newest record, i = 69, has cycle 169.
  EXPECT_NE(r.find("{\"cyc\":169,"), std::string::npos);
  EXPECT_EQ(r.substr(r.size() - 3), "]}\n");
}

}  // namespace
