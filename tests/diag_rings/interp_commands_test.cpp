// The interpreter, function-trace and unknown-dispatch commands on the real
// recorders: empty logs and their files, dirty_ram_stats' selection and
// bitmaps, fntrace arming, ranges and limits, and the unknown-dispatch
// tail and summary.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "diag/dispatch_records.h"
#include "interp/dirty_ram_interp.h"
#include "interp/fntrace.h"
#include "tests/diag_rings/ring_test_util.h"
#include "tests/support/disc_builder.h"
#include "tests/support/work_dir.h"

using ring_test::count;
using ring_test::number;
using ring_test::run;
using ring_test::slurp;

namespace {

// Runs the interpreter, function-trace and unknown-dispatch commands against the recorders' global
// state and compares the JSON replies and dump files. The fixture supplies memory with a blank
// BIOS image and a CPU whose registers dispatch() fills before it calls the trace recorder. Logs,
// the armed-target list and the per-PC table live outside the fixture, so a new fixture object
// does not reset them. The expected zeros and sequence numbers therefore need recorders that are
// empty at the start of a test, and a test that installs global state has to remove it again.
class InterpCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // 524288 bytes is the 512 KiB size of a PlayStation BIOS. The file must exist before
    // memory_init() opens it.
    disc_builder::write_file(rom_dir / "bios.bin", disc_builder::Bytes(524288, 0));
    memory_set_sr_ptr(&sr);
    memory_init((rom_dir / "bios.bin").c_str());
  }
  // One dispatch through the runtime's function-entry trace.
  void dispatch(uint32_t target, uint32_t ra) {
    // The recorder takes ra from gpr[31], so this must be set before the call; the dump later
    // shows it for each entry.
    cpu.gpr[31] = ra;
    cpu.gpr[29] = 0x801FFF00u;
    fntrace_record(&cpu, target, 0);
  }
  disc_builder::TempDir rom_dir;
  // Handed to the memory code by address, so it has to be a member that lasts as long as the test.
  uint32_t sr = 0;
  CPUState cpu{};
};

TEST_F(InterpCommands, EmptyLogsAndTheirFiles) {
  work_dir::ScopedWorkDir wd;
  // With no bounds in the request the filter covers the full 32-bit range. Replies of this group
  // end in two newlines, while their error replies end in one.
  EXPECT_EQ(run(R"({"cmd":"dirty_block_log","id":1})"),
            "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x00000000\",\"target_hi\":\"0xFFFFFFFF\","
            "\"entries\":[],\"emitted\":0}\n\n");
  EXPECT_EQ(run(R"({"cmd":"dirty_flow_log","id":1,"target_lo":"0x80000000"})"),
            "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x80000000\",\"target_hi\":\"0xFFFFFFFF\","
            "\"entries\":[],\"emitted\":0}\n\n");
  EXPECT_EQ(run(R"({"cmd":"dirty_insn_log","id":1,"changed_only":1})"),
            "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000000\",\"pc_hi\":\"0xFFFFFFFF\","
            "\"changed_only\":1,\"entries\":[],\"emitted\":0}\n\n");
  // Without a path the dump goes to a default name in the working directory; an empty log still
  // writes a valid JSON array.
  EXPECT_EQ(run(R"({"cmd":"dirty_insn_dump_file","id":2})"),
            "{\"id\":2,\"ok\":true,\"file\":\"dirty_insn_log.json\",\"entries\":0}\n\n");
  EXPECT_EQ(slurp("dirty_insn_log.json"), "[]\n");
  EXPECT_EQ(run(R"({"cmd":"dirty_block_dump_file","id":2,"path":"b.json"})"),
            "{\"id\":2,\"ok\":true,\"file\":\"b.json\",\"entries\":0}\n\n");
  EXPECT_EQ(slurp("b.json"), "[]\n");
  EXPECT_EQ(run(R"({"cmd":"dirty_insn_dump_file","id":2,"path":"missing/x.json"})"),
            "{\"id\":2,\"ok\":false,\"error\":\"open failed\"}\n");
  // A path that leaves the working directory gets the same message as one that cannot be opened.
  EXPECT_EQ(run(R"({"cmd":"dirty_block_dump_file","id":2,"path":"../x.json"})"),
            "{\"id\":2,\"ok\":false,\"error\":\"open failed\"}\n");
  const std::string u = run(R"({"cmd":"dirty_ram_unsupported","id":3})");
  EXPECT_EQ(u.rfind("{\"id\":3,\"ok\":true,\"aborts\":0,\"midblock\":0,\"entry\":\"0x00000000\",", 0), 0u) << u;
  EXPECT_NE(u.find("\"reason\":\"\"}\n\n"), std::string::npos);
}

TEST_F(InterpCommands, DirtyRamStatsSelectionAndBitmaps) {
  // calloc leaves the unused slots at zero hits, which the command skips, so only the slots filled
  // below can appear.
  g_dirty_ram_pc_table = static_cast<DirtyRamPcEntry*>(std::calloc(DIRTY_RAM_PC_TABLE_SIZE, sizeof(DirtyRamPcEntry)));
  g_dirty_ram_pc_table[5] = DirtyRamPcEntry{0x00010000u, 0x80010100u, 3, 30, 2, 0xABCDu, 1};
  g_dirty_ram_pc_table[9] = DirtyRamPcEntry{0x00020000u, 0, 1, 4, 1, 0, 0};
  g_dirty_ram_pc_table[12] = DirtyRamPcEntry{0x00030000u, 0, 7, 8, 1, 0, 0};
  // An address alone is not enough to be listed: with zero hits this slot is left out, hence three
  // matching entries and not four.
  g_dirty_ram_pc_table[20] = DirtyRamPcEntry{0x00040000u, 0, 0, 0, 0, 0, 0};  // no hits
  // A skip beyond the end is reported as the number actually passed over, 3 and not 5.
  std::string r = run(R"({"cmd":"dirty_ram_stats","id":4,"skip":5})");
  EXPECT_NE(r.find("\"per_pc\":[],\"per_pc_matching\":3,\"per_pc_skipped\":3,\"per_pc_emitted\":0,"), std::string::npos) << r;
  // The bounds carry the 0x80000000 segment bit while the table stores physical addresses, and
  // they still match. Slots 9 and 12 are in range; skip drops the first in table order and leaves
  // 0x00030000.
  r = run(R"({"cmd":"dirty_ram_stats","id":4,"lo":"0x80020000","hi":"0x80030001","skip":1})");
  EXPECT_NE(r.find("\"per_pc\":[{\"pc\":\"0x00030000\",\"hits\":7,\"insns\":8,\"entries\":1,\"occ_crc\":\"0x00000000\","
                   "\"occ_ok\":0,\"ext_ra\":\"0x00000000\"}],\"per_pc_matching\":2,\"per_pc_skipped\":1,"
                   "\"per_pc_emitted\":1,"),
            std::string::npos)
      << r;
  // 2 MiB of RAM: 16 words in each bitmap array.
  const size_t at = r.find("\"dirty_bitmap_words\":[");
  ASSERT_NE(at, std::string::npos);
  // The substring stops at the array's closing bracket, so words of the other bitmaps are not
  // counted.
  EXPECT_EQ(count(r.substr(at, r.find(']', at) - at), "\"0x"), 16u);
  // Three bitmaps of 16 zero words give 48. Two of the other five zeros are occ_crc and ext_ra in
  // the single listed row.
  EXPECT_EQ(count(r, "\"0x00000000\""), 16u * 3 + 5);
  EXPECT_EQ(r.substr(r.size() - 3), "}\n\n");
  std::free(g_dirty_ram_pc_table);
  // The table is a global that the command reads, so the pointer must not be left aimed at freed
  // memory.
  g_dirty_ram_pc_table = nullptr;
}

TEST_F(InterpCommands, FntraceArmingAndDump) {
  EXPECT_EQ(run(R"({"cmd":"fntrace_dump","id":1})"),
            "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"seq_lo\":0,\"seq_hi\":0,\"target_lo\":\"0x00000000\","
            "\"target_hi\":\"0xFFFFFFFF\",\"armed\":0,\"entries\":[],\"emitted\":0}\n\n");
  EXPECT_EQ(run(R"({"cmd":"fntrace_arm","id":2})"), "{\"id\":2,\"ok\":false,\"error\":\"missing target\"}\n");
  EXPECT_EQ(run(R"({"cmd":"fntrace_arm","id":2,"target":"0x80010000"})"),
            "{\"id\":2,\"ok\":true,\"target\":\"0x80010000\",\"armed\":1}\n");
  // Arming the same target again adds no second entry; the count stays at 1.
  EXPECT_EQ(run(R"({"cmd":"fntrace_arm","id":2,"target":"0x80010000"})"),
            "{\"id\":2,\"ok\":true,\"target\":\"0x80010000\",\"armed\":1}\n");
  // Offers 39 more distinct targets to a list that holds 32. The first 31 fit beside 0x80010000
  // and the rest are not added.
  for (uint32_t i = 1; i < 40; ++i) {
    char req[80];
    std::snprintf(req, sizeof req, R"({"cmd":"fntrace_arm","target":"0x%08X"})", 0x80020000u + 16 * i);
    run(req);
  }
  // A full list is not reported as an error: the reply is ok, and only the armed count staying at
  // 32 shows that nothing was added.
  EXPECT_EQ(run(R"({"cmd":"fntrace_arm","id":3,"target":"0x80090000"})"),
            "{\"id\":3,\"ok\":true,\"target\":\"0x80090000\",\"armed\":32}\n");
  std::string r = run(R"({"cmd":"fntrace_armed","id":4})");
  EXPECT_EQ(r.rfind("{\"id\":4,\"ok\":true,\"count\":32,\"targets\":[\"0x80010000\",", 0), 0u) << r;
  EXPECT_EQ(count(r, "\"0x8"), 32u);
  // Target 0 is a request to disarm everything, answered without the target and armed fields.
  EXPECT_EQ(run(R"({"cmd":"fntrace_arm","id":5,"target":"0"})"), "{\"id\":5,\"ok\":true}\n");
  EXPECT_EQ(run(R"({"cmd":"fntrace_armed","id":4})"), "{\"id\":4,\"ok\":true,\"count\":0,\"targets\":[]}\n");

  run(R"({"cmd":"fntrace_arm","target":"0x80010000"})");
  // Each call has its own ra, so an entry can be matched to its sequence number: entry 10 shows
  // 0x8005000A.
  for (uint32_t i = 0; i < 15; ++i) dispatch(0x80010000u, 0x80050000u + i);
  dispatch(0x80011000u, 0);  // not armed
  // seq_hi is exclusive and is cut to the total: 20 becomes 15, which leaves entries 10 to 14,
  // oldest first.
  r = run(R"({"cmd":"fntrace_dump","id":6,"seq_lo":"10","seq_hi":"20"})");
  EXPECT_EQ(r.rfind("{\"id\":6,\"ok\":true,\"total\":15,\"available\":15,\"seq_lo\":10,\"seq_hi\":15,", 0), 0u) << r;
  EXPECT_EQ(number(r, "emitted"), 5);
  EXPECT_NE(r.find("\"entries\":[{\"seq\":10,\"target\":\"0x80010000\",\"ra\":\"0x8005000A\","), std::string::npos) << r;
  // Without a range: newest first, at most count.
  r = run(R"({"cmd":"fntrace_dump","count":3})");
  EXPECT_NE(r.find("\"entries\":[{\"seq\":14,"), std::string::npos);
  EXPECT_EQ(number(r, "emitted"), 3);
  // The lower bound lies one above the only recorded target, so nothing passes the filter.
  EXPECT_EQ(number(run(R"({"cmd":"fntrace_dump","target_lo":"0x80010001"})"), "emitted"), 0);
  // Emptying the log and disarming the targets are separate commands; this one resets the total to
  // 0.
  EXPECT_EQ(run(R"({"cmd":"fntrace_clear","id":7})"), "{\"id\":7,\"ok\":true}\n");
  EXPECT_EQ(number(run(R"({"cmd":"fntrace_dump"})"), "total"), 0);
  EXPECT_EQ(run(R"({"cmd":"fntrace_arm_clear","id":8})"), "{\"id\":8,\"ok\":true}\n");
}

TEST(UnknownDispatch, TailAndSummary) {
  // The loop index goes into a0, so every entry can be told apart in the reply.
  for (uint32_t i = 0; i < 3; ++i) psx_unknown_dispatch_record(0x80100000u + 4 * i, 0x100000u + 4 * i, 0x80010000u, i, 0);
  // A tail longer than the log is cut to the 3 entries held, and they are listed oldest first.
  std::string r = run(R"({"cmd":"unknown_dispatch_log","id":1,"tail":5})");
  EXPECT_EQ(r, "{\"id\":1,\"ok\":true,\"total\":3,\"unique\":3,\"tail\":3,\"entries\":["
               "{\"seq\":0,\"addr\":\"0x80100000\",\"phys\":\"0x00100000\",\"ra\":\"0x80010000\",\"a0\":\"0x00000000\","
               "\"a1\":\"0x00000000\",\"frame\":0},"
               "{\"seq\":1,\"addr\":\"0x80100004\",\"phys\":\"0x00100004\",\"ra\":\"0x80010000\",\"a0\":\"0x00000001\","
               "\"a1\":\"0x00000000\",\"frame\":0},"
               "{\"seq\":2,\"addr\":\"0x80100008\",\"phys\":\"0x00100008\",\"ra\":\"0x80010000\",\"a0\":\"0x00000002\","
               "\"a1\":\"0x00000000\",\"frame\":0}]}\n\n");
  // A tail of 0 and one that is not a number both select the summary.
  for (const char* req : {R"({"cmd":"unknown_dispatch_log","tail":0})", R"({"cmd":"unknown_dispatch_log","tail":"x"})"}) {
    EXPECT_NE(run(req).find("\"summary\":["), std::string::npos) << req;
  }
}

TEST(UnknownDispatch, SummaryListsTheHeaviest200AndRebuildsFromTheRing) {
  // 250 distinct addresses; address k dispatched k + 1 times.
  for (uint32_t k = 0; k < 250; ++k)
    for (uint32_t n = 0; n <= k; ++n) psx_unknown_dispatch_record(0x80000000u | (0x1000u * (k + 1)), 0x1000u * (k + 1), 0, 0, 0);
  // The sum 1 + 2 + ... + 250 is 250 * 251 / 2 = 31375.
  const uint64_t total = s_unknown_seq;  // 31,375: all still in the ring
  std::string r = run(R"({"cmd":"unknown_dispatch_log","id":2})");
  // The heaviest address is k = 249, dispatched 250 times, with physical address 0x1000 * 250 =
  // 0x000FA000.
  EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"total\":" + std::to_string(total) +
                        ",\"unique\":250,\"summary\":[{\"phys\":\"0x000FA000\",\"count\":250},{\"phys\":\"0x000F9000\",\"count\":249},",
                    0),
            0u)
      << r.substr(0, 200);
  // The list stops at 200 while unique still says 250; the 50 addresses with the lowest counts, 1
  // to 50, are left out.
  EXPECT_EQ(count(r, "{\"phys\":"), 200u);
  // The rebuilt table gives the same answer.
  EXPECT_EQ(run(R"({"cmd":"unknown_dispatch_log","id":2})"), r);
}

}  // namespace
