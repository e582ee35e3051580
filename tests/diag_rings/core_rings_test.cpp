// The dispatch and stack-switch rings read through disp_ring and sp_ring on
// the runtime's own dispatch trace, and the empty DMA hold and MDEC logs.
#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "interp/fntrace.h"
#include "tests/diag_rings/ring_test_util.h"
#include "tests/support/disc_builder.h"

using ring_test::count;
using ring_test::number;
using ring_test::run;

namespace {

// Feeds 200 made-up dispatches into the trace with fntrace_record, then reads them back as text
// through the debug commands, and checks the replies of the DMA hold and MDEC logs while nothing
// has run. The empty replies come from process-wide logs, so they hold only while nothing has been
// recorded. That is why disp_ring is asked once before the recording loop.
TEST(CoreRings, DispatchAndStackSwitchRings) {
  disc_builder::TempDir rom_dir;
  disc_builder::write_file(rom_dir / "bios.bin", disc_builder::Bytes(524288, 0));
  uint32_t sr = 0;
  memory_set_sr_ptr(&sr);
  memory_init((rom_dir / "bios.bin").c_str());
  EXPECT_EQ(run(R"({"cmd":"disp_ring","id":1})"), "{\"id\":1,\"ok\":true,\"total\":0,\"entries\":[]}\n");
  CPUState cpu{};
  for (uint32_t i = 0; i < 200; ++i) {
    cpu.gpr[31] = 0x80050000u + i;
    // The stack pointer moves at i = 0, 50, 100 and 150 and otherwise keeps its last value.
    cpu.gpr[29] = (i % 50 == 0) ? 0x80100000u + 0x20000u * (i / 50) : cpu.gpr[29];
    fntrace_record(&cpu, 0x80010000u + 4 * i, 0);
  }
  std::string r = run(R"({"cmd":"disp_ring","id":2,"count":500})");
  EXPECT_EQ(number(r, "total"), 200);
  EXPECT_EQ(count(r, "{\"seq\":"), 128u);
  // A count of 500 is cut to 128 entries, the newest ones: 200 - 128 = 72 is the first seq. The
  // last dispatch has i = 199, hence target 0x80010000 + 4 * 199 = 0x8001031C.
  EXPECT_NE(r.find("\"entries\":[{\"seq\":72,\"cycle\":"), std::string::npos) << r.substr(0, 200);
  EXPECT_NE(r.find("\"target\":\"0x8001031C\",\"ra\":\"0x800500C7\""), std::string::npos);
  r = run(R"({"cmd":"disp_ring","count":0})");
  EXPECT_EQ(count(r, "{\"seq\":"), 1u);
  // Four stack domains: three switches after the first.
  r = run(R"({"cmd":"sp_ring","id":3})");
  EXPECT_EQ(number(r, "total"), 3);
  // The first switch is seen at i = 50, so its target is 0x80010000 + 4 * 50.
  EXPECT_NE(r.find("\"prev_sp\":\"0x80100000\",\"new_sp\":\"0x80120000\",\"target\":\"0x800100C8\""), std::string::npos) << r;
}

TEST(CoreRings, EmptyDmaHoldAndMdecLogs) {
  EXPECT_EQ(run(R"({"cmd":"dma_hold_stats","id":1})"),
            "{\"id\":1,\"ok\":true,\"frame\":0,\"count\":0,\"held_cycles\":0,\"host_us\":0,\"words\":0,\"steps\":0,"
            "\"exc_count\":0,\"exc_held_cycles\":0,\"exc_host_us\":0}\n");
  EXPECT_EQ(run(R"({"cmd":"dma_hold_ring","id":2,"count":0})"),
            "{\"id\":2,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n");
  // With nothing logged the upper bound 9 comes back as 0, while the lower bound stays 5.
  EXPECT_EQ(run(R"({"cmd":"mdec_trace","id":3,"seq_lo":"5","seq_hi":"9"})"),
            "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":5,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
  EXPECT_EQ(run(R"({"cmd":"mdec_trace_clear","id":4})"), "{\"id\":4,\"ok\":true}\n");
  const std::string s = run(R"({"cmd":"mdec_state","id":5})");
  EXPECT_EQ(s.rfind("{\"id\":5,\"ok\":true,\"command\":\"0x", 0), 0u) << s;
  EXPECT_NE(s.find(",\"dma_read_underflows\":0,\"trace_total\":0}\n"), std::string::npos) << s;
}

}  // namespace
