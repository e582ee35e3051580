// The hardware event ring: recording, wrap-around, clear, the file dump and
// the tail command's counts and errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "diag/debug_trace.h"
#include "diag/event_ring.h"
#include "tests/diag_rings/ring_test_util.h"
#include "tests/support/work_dir.h"

using ring_test::count;
using ring_test::number;
using ring_test::run;
using ring_test::slurp;

namespace {

// Records events straight into the ring and reads them back three ways: by index with
// event_ring_get, as JSON in a buffer or file, and through the debug commands. The ring, the
// interrupt registers and the globals that say where the guest was are shared by the whole
// process. A test that depends on sequence numbers therefore clears the ring first, which restarts
// them at 0. Tests that write files do so inside a scoped working directory, because the dump
// paths are relative.
TEST(EventRing, RecordsWhereTheGuestWas) {
  event_ring_clear();
  g_debug_last_store_pc = 0x80012340u;
  g_debug_current_func_addr = 0x80010000u;
  i_stat = 0x5;
  i_mask = 0xD;
  // The detail 0x1203 comes back as 3, its low byte, and the kind 0x10005 as 5. The aux value is
  // kept whole.
  event_ring_record_aux(0x10005, 0x1203, 0xCAFEu);  // kind and detail truncate
  event_ring_record(3, 2);
  EventRingEntry e{};
  ASSERT_EQ(event_ring_get(0, &e), 1);
  EXPECT_EQ(e.kind, 5);
  EXPECT_EQ(e.detail, 3);
  EXPECT_EQ(e.aux, 0xCAFEu);
  EXPECT_EQ(e.pc, 0x80012340u);
  EXPECT_EQ(e.func, 0x80010000u);
  EXPECT_EQ(e.istat, 5u);
  EXPECT_EQ(e.imask, 0xDu);
  EXPECT_EQ(e.mode, 1);  // compiled code
  // event_ring_record takes no aux value, so the entry must read 0 and not the 0xCAFE of the one
  // before.
  ASSERT_EQ(event_ring_get(1, &e), 1);
  EXPECT_EQ(e.aux, 0u);
  // Index 2 equals the number of events recorded, so there is no entry and the call returns 0.
  EXPECT_EQ(event_ring_get(2, &e), 0);
}

TEST(EventRing, FileDumpAfterWrapHoldsTheNewest65536) {
  work_dir::ScopedWorkDir wd;
  event_ring_clear();
  for (int i = 0; i < 70000; ++i) event_ring_record(9, 1);
  // A null path selects event_ring.json in the working directory. The return value is the number
  // of entries written.
  EXPECT_EQ(event_ring_dump_file(nullptr), 65536);
  const std::string text = slurp("event_ring.json");
  // 70000 - 65536 = 4464 events were overwritten, so the oldest one left has seq 4464.
  EXPECT_EQ(text.rfind("[{\"seq\":4464,", 0), 0u) << text.substr(0, 80);
  EXPECT_EQ(count(text, "{\"seq\":"), 65536u);
  EXPECT_NE(text.find(",\n{\"seq\":4465,"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), "}]\n");
  EXPECT_EQ(event_ring_dump_file("no_such_dir/x.json"), -1);
}

TEST(EventRing, ClearRestartsAtSeqZeroAndEmptyDumpIsAnEmptyArray) {
  work_dir::ScopedWorkDir wd;
  for (int i = 0; i < 10; ++i) event_ring_record(1, 0);
  event_ring_clear();
  EXPECT_EQ(event_ring_total(), 0u);
  EXPECT_EQ(event_ring_dump_file("e.json"), 0);
  EXPECT_EQ(slurp("e.json"), "[]\n");
  // Kinds 11 and 0 both come out under the name NONE.
  event_ring_record(11, 0);
  event_ring_record(0, 0);
  const std::string r = run(R"({"cmd":"event_ring_tail","id":3})");
  EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"ring\":{\"total\":2,\"events\":[{\"seq\":0,", 0), 0u) << r;
  EXPECT_EQ(count(r, "\"kind\":\"NONE\""), 2u);
  EXPECT_EQ(r.substr(r.size() - 4), "]}}\n");
}

// The table covers the lower limit (0 gives 1), decimal and hex numbers in strings ("0x10" gives
// 16), the upper limit (5000 gives 4000) and the default of 64.
TEST(EventRing, TailCountsAreClamped) {
  event_ring_clear();
  for (int i = 0; i < 5000; ++i) event_ring_record(5, 2);
  const struct {
    const char* request;
    size_t events;
  } cases[] = {
      {R"({"cmd":"event_ring_tail","id":1,"n":0})", 1},
      {R"({"cmd":"event_ring_tail","id":1,"n":"100"})", 100},
      {R"({"cmd":"event_ring_tail","id":1,"n":"0x10"})", 16},
      {R"({"cmd":"event_ring_tail","id":1,"n":5000})", 4000},
      {R"({"cmd":"event_ring_tail","id":1})", 64},
  };
  for (const auto& c : cases) {
    const std::string r = run(c.request);
    EXPECT_EQ(count(r, "{\"seq\":"), c.events) << c.request;
    // Seq 4999 is the last of the 5000 events, so its presence shows that a shortened tail keeps
    // the newest end.
    EXPECT_NE(r.find("\"seq\":4999,"), std::string::npos) << c.request;
    EXPECT_NE(r.find("\"kind\":\"DMA_KICK\",\"mode\":\"STATIC\""), std::string::npos);
  }
}

TEST(EventRing, DumpJsonStopsBeforeTheBufferEnds) {
  event_ring_clear();
  for (int i = 0; i < 100; ++i) event_ring_record(4, 0);
  char buf[2000];
  // 100 events don't fit in 2000 bytes. The dump must leave out whole entries and still close the
  // array and object, so a reader gets valid JSON.
  const int n = event_ring_dump_json(buf, sizeof buf, 100);
  EXPECT_LT(n, int(sizeof buf));
  const std::string text(buf, size_t(n));
  EXPECT_EQ(text.substr(text.size() - 2), "]}");
  EXPECT_GE(count(text, "{\"seq\":"), 1u);
  EXPECT_LT(count(text, "{\"seq\":"), 10u);
}

TEST(EventRing, DumpCommandWritesFileAndChecksPath) {
  work_dir::ScopedWorkDir wd;
  event_ring_clear();
  event_ring_record(10, 16);
  EXPECT_EQ(run(R"({"cmd":"event_ring_dump","id":2})"),
            "{\"id\":2,\"ok\":true,\"file\":\"event_ring.json\",\"entries\":1}\n");
  EXPECT_NE(slurp("event_ring.json").find("\"kind\":\"DEQ\""), std::string::npos);
  // The directory isn't created on demand: a relative path into a missing one passes the path
  // check and fails at the open.
  EXPECT_EQ(run(R"({"cmd":"event_ring_dump","id":2,"path":"missing/e.json"})"),
            "{\"id\":2,\"ok\":false,\"error\":\"event_ring file open failed\"}\n");
  // A parent step, an absolute path and a backslash are refused. In the raw string literal the
  // backslash reaches the command as written.
  for (const char* bad : {R"({"cmd":"event_ring_dump","id":2,"path":"../e.json"})",
                          R"({"cmd":"event_ring_dump","id":2,"path":"/tmp/e.json"})",
                          R"({"cmd":"event_ring_dump","id":2,"path":"a\b.json"})"}) {
    const std::string r = run(bad);
    EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":false,\"error\":", 0), 0u) << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(wd.path().parent_path() / "e.json"));
  std::filesystem::create_directory("sub");
  EXPECT_EQ(run(R"({"cmd":"event_ring_dump","id":2,"path":"sub/e.json"})"),
            "{\"id\":2,\"ok\":true,\"file\":\"sub/e.json\",\"entries\":1}\n");
  EXPECT_TRUE(std::filesystem::exists("sub/e.json"));
  EXPECT_EQ(run(R"({"cmd":"event_ring_clear","id":4})"), "{\"id\":4,\"ok\":true,\"cleared\":true}\n");
  EXPECT_EQ(event_ring_total(), 0u);
}

}  // namespace
