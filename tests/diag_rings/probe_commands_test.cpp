// The debug server's cycle watch (anchor and region modes), PC probe arming,
// the empty MMIO and GP1 traces with the read-range table, and the capture
// freeze frame.
#include <gtest/gtest.h>

#include "diag/debug_hooks.h"
#include "diag/debug_server_internal.h"
#include "support/frame_count.h"
#include "tests/diag_rings/ring_test_util.h"

using ring_test::count;
using ring_test::number;
using ring_test::run;

namespace {

// Sends JSON commands to the debug server, feeds observations where needed, and compares the
// replies, mostly byte for byte. A cycle watch is armed first, then fed through
// debug_cyc_watch_observe, then dumped; the probe and trace tests check arming, limits and empty
// listings. Addresses from different segments are folded to one physical address before they are
// compared or stored. Expected slots and totals are absolute, so the tests need server state that
// starts out fresh.
TEST(CycWatch, AnchorModeAndClamp) {
  EXPECT_EQ(run(R"({"cmd":"cyc_watch","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"cyc_watch requires pc\"}\n");
  // An end whose physical address is 0 leaves the watch in anchor mode (region 0), just like
  // leaving the end out. The requested 5000 hits are cut to 1024.
  EXPECT_EQ(run(R"({"cmd":"cyc_watch","id":1,"pc":"0x80010000","end":"0x80000000","n":5000})"),
            "{\"id\":1,\"ok\":true,\"anchor\":\"0x80010000\",\"anchor_phys\":\"0x00010000\",\"end\":\"0x80000000\","
            "\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":1024}\n");
  // Arming again replaces the earlier watch. The pc is read as hexadecimal with or without the 0x
  // prefix.
  run(R"({"cmd":"cyc_watch","pc":"80010000","n":2})");
  debug_cyc_watch_observe(0x80010000u, 100);
  debug_cyc_watch_observe(0x80010000u, 100);  // the same observation again
  debug_cyc_watch_observe(0x80020000u, 150);
  debug_cyc_watch_observe(0xA0010000u, 200);  // the same physical anchor
  debug_cyc_watch_observe(0x80010000u, 300);  // full: disarmed already
  // Of the five observations only those at cycles 100 and 200 count. The second one reaches
  // max_hits and disarms the watch, so the one at 300 finds it off.
  EXPECT_EQ(run(R"({"cmd":"cyc_watch_dump","id":2})"),
            "{\"id\":2,\"ok\":true,\"anchor\":\"0x80010000\",\"anchor_phys\":\"0x00010000\",\"end\":\"0x00000000\","
            "\"end_phys\":\"0x00000000\",\"region\":0,\"armed\":0,\"max_hits\":2,\"hits\":2,\"entries\":[\n"
            "{\"hit_index\":0,\"pc\":\"0x00010000\",\"cycles\":100}\n,{\"hit_index\":1,\"pc\":\"0x00010000\",\"cycles\":200}\n"
            "]}\n");
}

TEST(CycWatch, RegionModeMeasuresAnchorToEnd) {
  // An end above the anchor selects region mode, in which a hit is a completed pass from anchor to
  // end.
  run(R"({"cmd":"cyc_watch","pc":"0x80010000","end":"0x80010100","n":3})");
  debug_cyc_watch_observe(0x80010100u, 50);  // end outside a region: nothing
  debug_cyc_watch_observe(0x80010000u, 100);
  debug_cyc_watch_observe(0x80010000u, 120);  // already inside
  debug_cyc_watch_observe(0x80010100u, 170);
  const std::string r = run(R"({"cmd":"cyc_watch_dump"})");
  EXPECT_NE(r.find("\"region\":1,\"armed\":1,\"max_hits\":3,\"hits\":1,"), std::string::npos) << r;
  // The region opened at cycle 100 and closed at 170, so the hit holds the difference, 70, and the
  // pc of the end. The second anchor at 120 does not restart it; otherwise the result would be 50.
  EXPECT_NE(r.find("{\"hit_index\":0,\"pc\":\"0x00010100\",\"cycles\":70}"), std::string::npos) << r;
  EXPECT_EQ(run(R"({"cmd":"cyc_watch_clear","id":3})"), "{\"id\":3,\"ok\":true}\n");
  // Clearing disarms the watch and drops its hits, but max_hits keeps the 3 it was armed with.
  EXPECT_NE(run(R"({"cmd":"cyc_watch_dump"})").find("\"armed\":0,\"max_hits\":3,\"hits\":0,\"entries\":[\n]}"),
            std::string::npos);
}

TEST(PcProbe, ArmingAndAFailedArmClears) {
  // The blank after the comma in the list is accepted, and the sample limit of 99 is cut to 64.
  EXPECT_EQ(run(R"({"cmd":"pc_probe_arm","id":1,"pcs":"0x80010000, 0x80010010","n":99})"),
            "{\"id\":1,\"ok\":true,\"armed\":1,\"n_pcs\":2,\"sample_max\":64,\"qv_intro\":0}\n");
  std::string d = run(R"({"cmd":"pc_probe_dump","id":2})");
  EXPECT_EQ(d.rfind("{\"id\":2,\"ok\":true,\"armed\":1,\"n_pcs\":2,\"sample_max\":64,\"samples_n\":0,\"slots\":[\n{\"pc\":"
                    "\"0x00010000\",\"count\":0,",
                    0),
            0u)
      << d;
  EXPECT_NE(d.find("\n,{\"pc\":\"0x00010010\","), std::string::npos);
  EXPECT_EQ(d.substr(d.size() - 17), "],\"samples\":[\n]}\n");  // the probe keeps physical PCs
  EXPECT_EQ(run(R"({"cmd":"pc_probe_arm","id":3})"),
            "{\"id\":3,\"ok\":false,\"error\":\"pc_probe_arm needs pcs=... and/or qv_intro=1..5\"}\n");
  // The refused command has still wiped the two probes armed earlier, so after an error a caller
  // must arm again.
  EXPECT_EQ(g_dbg_probes.armed, 0);
  EXPECT_EQ(g_dbg_probes.count, 0);
  // qv_intro is enough to arm by itself, without a pcs list.
  const std::string q = run(R"({"cmd":"pc_probe_arm","id":4,"qv_intro":1})");
  EXPECT_NE(q.find("\"qv_intro\":1}"), std::string::npos) << q;
  EXPECT_EQ(run(R"({"cmd":"pc_probe_clear","id":5})"), "{\"id\":5,\"ok\":true}\n");
  EXPECT_EQ(g_dbg_probes.count, 0);
}

TEST(MmioTraces, EmptyListingsAndReadRanges) {
  EXPECT_EQ(run(R"({"cmd":"mmio_dump","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"mmio trace not initialized\"}\n");
  EXPECT_EQ(run(R"({"cmd":"rtrace_dump","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"rtrace not initialized\"}\n");
  EXPECT_EQ(run(R"({"cmd":"gp1_dump","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"gp1 trace not initialized\"}\n");
  // Until this call the three dump commands answer with an error; after it, an empty trace is a
  // normal reply with no entries.
  debug_probe_traces_start();
  // The largest count asks for no 128 MiB: the listing is sized by what is there.
  EXPECT_EQ(run(R"({"cmd":"mmio_dump","id":2,"count":262144})"),
            "{\"id\":2,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n");
  EXPECT_EQ(run(R"({"cmd":"gp1_dump","id":2,"count":524288})"),
            "{\"id\":2,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n");
  EXPECT_EQ(run(R"({"cmd":"rtrace_dump","id":2,"addr":"0x1F801070"})"),
            "{\"id\":2,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n");
  EXPECT_EQ(run(R"({"cmd":"rtrace_arm","id":3,"hi":"0x1F801104"})"), "{\"id\":3,\"ok\":false,\"error\":\"missing lo\"}\n");
  EXPECT_EQ(run(R"({"cmd":"rtrace_arm","id":3,"lo":"0x1F801100"})"), "{\"id\":3,\"ok\":false,\"error\":\"missing hi\"}\n");
  // The new range gets slot 2 because slots 0 and 1 are filled with preset ranges, listed further
  // down. The lo address 0xBF801100 is stored in its physical form, 0x1F801100.
  EXPECT_EQ(run(R"({"cmd":"rtrace_arm","id":3,"lo":"0xBF801100","hi":"1F801104"})"),
            "{\"id\":3,\"ok\":true,\"slot\":2,\"lo\":\"0x1F801100\",\"hi\":\"0x1F801104\"}\n");
  // Two presets, the range above and these five make 8, which fills the table. Equal ranges are
  // not merged; each takes a slot of its own.
  for (int i = 0; i < 5; ++i) run(R"({"cmd":"rtrace_arm","lo":"0x100","hi":"0x200"})");
  EXPECT_EQ(run(R"({"cmd":"rtrace_arm","id":4,"lo":"0x100","hi":"0x200"})"),
            "{\"id\":4,\"ok\":false,\"error\":\"max ranges reached\"}\n");
  const std::string r = run(R"({"cmd":"rtrace_ranges","id":5})");
  EXPECT_EQ(r.rfind("{\"id\":5,\"ok\":true,\"count\":8,\"ranges\":[\n{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
                    "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n",
                    0),
            0u)
      << r;
  EXPECT_EQ(run(R"({"cmd":"rtrace_stats","id":6})"),
            "{\"id\":6,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":8}\n");
  EXPECT_EQ(run(R"({"cmd":"mmio_clear","id":7})"), "{\"id\":7,\"ok\":true}\n");
  EXPECT_EQ(run(R"({"cmd":"rtrace_clear","id":7})"), "{\"id\":7,\"ok\":true}\n");
}

TEST(CaptureFreeze, StoresTheFrame) {
  frame_count_restore(10);
  // A freeze frame of 0 means no freeze, so frozen stays 0 although the current frame, 10, is
  // already past it.
  EXPECT_EQ(run(R"({"cmd":"capture_freeze","id":1,"frame":0})"),
            "{\"id\":1,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":10,\"frozen\":0}\n");
  EXPECT_EQ(run(R"({"cmd":"capture_freeze","id":1,"frame":10})"),
            "{\"id\":1,\"ok\":true,\"freeze_frame\":10,\"cur_frame\":10,\"frozen\":1}\n");
  // A negative frame leaves the stored value alone, so the command then only reports the state.
  EXPECT_EQ(run(R"({"cmd":"capture_freeze","id":1,"frame":-5})"),
            "{\"id\":1,\"ok\":true,\"freeze_frame\":10,\"cur_frame\":10,\"frozen\":1}\n");
  // Frozen is worked out from the current frame: 10 has not reached 11 yet, so moving the freeze
  // frame forward lifts the freeze.
  EXPECT_EQ(number(run(R"({"cmd":"capture_freeze","frame":11})"), "frozen"), 0);
}

}  // namespace
