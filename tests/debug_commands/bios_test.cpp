// BIOS call, HLE, serial interrupt, card and EvCB commands: the distinct
// call table filtered by table number, the HLE window after 20,000 calls,
// EvCB snapshots of kernel tables of 27 and 2,000 bytes, and the fixed and
// error answers.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/memory.h"
#include "core/psx_bios_hle.h"
#include "diag/debug_records.h"
#include "diag/debug_server_internal.h"
#include "diag/debug_trace.h"
#include "tests/debug_commands/command_fixture.h"
#include "tests/support/disc_builder.h"

namespace {

using debug_commands_test::run;
using debug_commands_test::ZeroBiosRam;

// The search resumes one character after each hit, so overlapping matches would be counted too.
// The patterns passed below are JSON key fragments that cannot overlap themselves.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The counts belong to the process, not to a fixture: the first answer holds only while no BIOS
// call has been recorded before this test.
TEST(Bios, CallTableFilteredByTableAndIndex) {
  EXPECT_EQ(run(R"({"cmd":"bioscall_dump"})"), "{\"id\":0,\"ok\":true,\"total\":0,\"unique\":0,\"counts\":[]}\n\n");
  // Two identical records fold into one distinct call with count 2. With the A0 call and the index
  // 6 call that makes total 4 but unique 3, and neither number is reduced by the filter in the
  // request.
  psx_bioscall_record(0xB0, 5, 0x1000, 1, 2, 3, 4, 0x80010000);
  psx_bioscall_record(0xB0, 5, 0x1000, 1, 2, 3, 4, 0x80010000);
  psx_bioscall_record(0xA0, 5, 0x2000, 0, 0, 0, 0, 0x80010000);
  psx_bioscall_record(0xB0, 6, 0x3000, 0, 0, 0, 0, 0x80010000);
  const std::string want =
      "{\"id\":0,\"ok\":true,\"total\":4,\"unique\":3,\"counts\":[{\"table\":\"0x000000B0\",\"index\":5,\"count\":2}]}\n\n";
  // The table number may come as hexadecimal text or as a plain number: "0xB0" and 176 must give
  // the same reply.
  EXPECT_EQ(run(R"({"cmd":"bioscall_dump","index":5,"table":"0xB0"})"), want);
  EXPECT_EQ(run(R"({"cmd":"bioscall_dump","index":5,"table":176})"), want);
  // A tail of 10 is cut to the 4 calls recorded. The table filter then drops the A0 entry from
  // that window, so the reply says tail 4 yet lists 3 entries, oldest first.
  const std::string tail = run(R"({"cmd":"bioscall_dump","tail":10,"table":"0xB0"})");
  EXPECT_EQ(tail.rfind("{\"id\":0,\"ok\":true,\"total\":4,\"tail\":4,\"entries\":[{\"seq\":0,\"table\":\"0x000000B0\","
                       "\"index\":5,\"func\":\"0x00001000\",",
                       0),
            0u)
      << tail;
  EXPECT_EQ(count_of(tail, "\"seq\":"), 3u);
}

class WithRam : public ZeroBiosRam {};

// The ring keeps the newest 16384 calls, so after 20000 the oldest one left is 20000 - 16384 =
// 3616. A since of 0 is moved up to that number, and since wins over the tail of 1, which would
// have given a single entry.
TEST_F(WithRam, HleWindowSinceAfterTwentyThousandCalls) {
  static CPUState ctx;
  psx_cpu_state_reset(&ctx);
  for (uint32_t i = 0; i < 20000; ++i) {
    ctx.gpr[4] = i;  // every call differs, so none folds into another
    // The function number cycles through 0 to 127, which gives the fn filter below a known set of
    // matches.
    hle_record(&ctx, 0xB0, i & 0x7F, PSX_HLE_SERVED, 0);
  }
  ASSERT_EQ(psx_hle_ring_seq(), 20000u);
  const std::string r = run(R"({"cmd":"hle_dump","tail":1,"since":0})");
  EXPECT_EQ(r.rfind("{\"id\":0,\"ok\":true,\"total\":20000,\"start\":3616,\"entries\":[{\"seq\":3616,", 0), 0u)
      << r.substr(0, 200);
  EXPECT_EQ(count_of(r, "{\"seq\":"), 16384u);
  EXPECT_EQ(r.substr(r.size() - 18), "],\"truncated\":0}\n\n");
  // A since beyond the total is no error: it is echoed as the start and the list is empty.
  EXPECT_EQ(run(R"({"cmd":"hle_dump","tail":5,"since":25000})"),
            "{\"id\":0,\"ok\":true,\"total\":20000,\"start\":25000,\"entries\":[],\"truncated\":0}\n\n");
  // The tail is taken before the filter: the last 300 calls are 19700 to 19999, and those whose
  // low seven bits are 3 number three. Searching the whole ring for fn 3 would have found 128.
  EXPECT_EQ(count_of(run(R"({"cmd":"hle_dump","tail":300,"fn":3})"), "{\"seq\":"), 3u);  // 19715, 19843, 19971
  EXPECT_NE(run(R"({"cmd":"hle_dump"})").find(",\"total\":20000}\n\n"), std::string::npos);
}

// The error answer has to be asked for first, since it depends on no CPU having been registered.
// The CPU state is static so that the address handed to the server stays valid after the test
// returns.
TEST_F(WithRam, EvcbSnapshotOfSmallAndLargeTables) {
  EXPECT_EQ(run(R"({"cmd":"evcb_snapshot"})"), "{\"id\":0,\"ok\":false,\"error\":\"no cpu ptr\"}\n");
  static CPUState cpu{};
  cpu.gpr[2] = 0x11;
  debug_server_set_cpu(&cpu);
  // The snapshot finds the table through two guest words: its address at 0x80000120 and its size
  // in bytes at 0x80000124. An entry takes 28 bytes, so 27 bytes hold no whole entry.
  psx_write_word(0x80000120u, 0x80004000u);
  psx_write_word(0x80000124u, 27);
  std::string r = run(R"({"cmd":"evcb_snapshot"})");
  EXPECT_NE(r.find("\"evcb_total_bytes\":27,\"entry_count\":0,"), std::string::npos) << r;
  EXPECT_NE(r.find("\"entries\":[\n]}\n}\n\n"), std::string::npos) << r;

  // 2000 / 28 gives 71 whole entries, but a snapshot stops at 32, so index 31 is the last one
  // listed.
  psx_write_word(0x80000124u, 2000);
  psx_write_word(0x80004000u + 28 * 31, 0xF0000010u);  // class of the 32nd
  r = run(R"({"cmd":"evcb_snapshot"})");
  EXPECT_NE(r.find("\"entry_count\":32,"), std::string::npos);
  EXPECT_NE(r.find("{\"i\":31,\"class\":\"0xF0000010\","), std::string::npos) << r;
  EXPECT_EQ(r.find("{\"i\":32,"), std::string::npos);
  EXPECT_NE(r.find("\"v0\":\"0x00000011\""), std::string::npos);
  // Both sequence fields hold the largest unsigned 64-bit value, so a reader must not parse them
  // as signed numbers.
  EXPECT_NE(r.find("\"seq\":18446744073709551615,\"fn_entry_seq\":18446744073709551615,\"tag\":\"entry\""),
            std::string::npos);
}

// Apart from the EvCB ring, which has to be started before its dump works, the rings here answer
// while empty. The exact totals of 0 need a process in which nothing has filled them.
TEST(Bios, FixedAndErrorAnswers) {
  EXPECT_EQ(run(R"({"cmd":"evcb_walk_dump"})"), "{\"id\":0,\"ok\":false,\"error\":\"evcb ring not allocated\"}\n");
  debug_evcb_start_ring();
  EXPECT_EQ(run(R"({"cmd":"evcb_walk_dump","count":3})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,\"snapshots\":[\n]}\n\n");
  EXPECT_EQ(run(R"({"cmd":"evcb_walk_stats"})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
            "\"pending_active\":0,\"ring_cap\":4096,\"max_entries\":32}\n\n");
  // Zero and negative tails both come back as 0 with an empty dump, not as an error.
  for (const char* tail : {"0", "-3"}) {
    EXPECT_EQ(run(std::string(R"({"cmd":"guest_tty_dump","tail":)") + tail + "}"),
              "{\"id\":0,\"ok\":true,\"total\":0,\"tail\":0,\"hex\":\"\"}\n\n");
  }
  EXPECT_EQ(run(R"({"cmd":"sio_irq_window"})"), "{\"id\":0,\"ok\":false,\"error\":\"missing byte_seq\"}\n");
  // A negative byte_seq counts as missing, so both requests get the same error.
  EXPECT_EQ(run(R"({"cmd":"sio_irq_window","byte_seq":-1})"), "{\"id\":0,\"ok\":false,\"error\":\"missing byte_seq\"}\n");
  EXPECT_EQ(run(R"({"cmd":"sio_irq_window","byte_seq":5,"before":0})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":5,\"src_filter\":-1,\"entries\":[\n],"
            "\"emitted\":0}\n\n");
  EXPECT_EQ(run(R"({"cmd":"card_handoff","count":0})"),
            "{\"id\":0,\"ok\":true,\"armed\":0,\"total\":0,\"count\":0,\"entries\":[\n]}\n\n");
  // The count is cut to 65536, and giving one address bound is enough to set filtered to 1.
  EXPECT_EQ(run(R"({"cmd":"card_trace_dump","count":99999,"addr_lo":"0x10"})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"count\":65536,\"filtered\":1,\"entries\":[]}\n\n");
  EXPECT_EQ(run(R"({"cmd":"card_txn_dump","slot":1})"),
            "{\"id\":0,\"ok\":true,\"total_closed\":0,\"open\":false,\"slot_filter\":1,\"count\":0,\"entries\":[\n],"
            "\"emitted\":0}\n\n");
  EXPECT_EQ(run(R"({"cmd":"sio_irq_dump","src":2})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"shown\":0,\"src_filter\":2,\"entries\":[\n],\"emitted\":0}\n\n");
  const std::string info = run(R"({"cmd":"bios_info"})");
  EXPECT_EQ(info.rfind("{\"id\":0,\"ok\":true,\"image_id\":\"", 0), 0u) << info;
  // The checksum and the match flag depend on the loaded image, so their form is checked and not
  // their values. The pattern also pins them as the last members of the reply.
  EXPECT_TRUE(std::regex_search(info, std::regex(R"("loaded_wordsum":"[0-9A-F]{8}","match":[01]\}\n\n$)"))) << info;
  EXPECT_NE(run(R"({"cmd":"imask_trace","only_b7c":1})").find("\"entries\":[\n]}\n\n"), std::string::npos);
}

}  // namespace
