// The parity and device traces: arming from the environment, the watched
// thread, the trigger's freeze, last writers, transitions and the dumps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "diag/device_trace.h"
#include "diag/parity_trace.h"
#include "support/frame_count.h"
#include "tests/diag_rings/ring_test_util.h"

using ring_test::count;
using ring_test::number;
using ring_test::run;

namespace {

// Feeds the parity and device traces with made-up guest state and checks what they record, through
// getters and debug commands. This map is the guest memory: read_word is handed to
// parity_trace_record, which uses it to look up the current thread and the watched words, and an
// address that was not set reads as 0. A parity test configures, arms, picks the current thread
// and then records, because nothing is stored while disarmed. The map is shared by the tests and
// is not emptied between them.
std::map<uint32_t, uint32_t> g_words;
uint32_t read_word(CPUState*, uint32_t addr) {
  auto it = g_words.find(addr);
  return it != g_words.end() ? it->second : 0;
}

// Thread control block 0x1000 is current; it is the watched one.
void set_current(uint32_t tcb) {
  // The recorder reaches the current thread in two reads: the word at 0x108 gives 0x2000, and the
  // word there is the address of the thread block.
  g_words[0x108] = 0x2000;
  g_words[0x2000] = tcb;
}

// A null string leaves the variable unset, which is a different case from "", set but empty. The
// output is compared as a whole, so an unexpected extra line fails the row.
struct ArmCase {
  const char* parity;
  const char* devtrace;
  int parity_armed;
  int device_armed;
  const char* output;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The null checks
// matter because streaming a null char pointer is undefined behaviour.
void PrintTo(const ArmCase& c, std::ostream* os) {
  *os << "trace=" << (c.parity ? c.parity : "unset") << ",devtrace=" << (c.devtrace ? c.devtrace : "unset");
}

class ParityArming : public ::testing::TestWithParam<ArmCase> {};

TEST_P(ParityArming, FromTheEnvironment) {
  const ArmCase& c = GetParam();
  // Rows with a null string rely on the variable not being set already, as nothing here unsets it.
  if (c.parity != nullptr) setenv("PSX_PARITY_TRACE", c.parity, 1);
  if (c.devtrace != nullptr) setenv("PSX_DEVTRACE", c.devtrace, 1);
  testing::internal::CaptureStdout();
  parity_trace_arm_from_env();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
  EXPECT_EQ(parity_trace_is_armed(), c.parity_armed);
  EXPECT_EQ(device_trace_is_armed(), c.device_armed);
}

// Both "0" and "" leave a trace off. Arming the parity trace arms the device trace with it, as the
// last row shows, but the device trace alone does not arm the parity trace.
INSTANTIATE_TEST_SUITE_P(
    Table, ParityArming,
    ::testing::Values(
        ArmCase{"0", nullptr, 0, 0, ""}, ArmCase{"", nullptr, 0, 0, ""},
        ArmCase{nullptr, "1", 0, 1, "velkarion: device-event trace ARMED\n"},
        ArmCase{"0", "0", 0, 0, ""},
        ArmCase{"1", nullptr, 1, 1,
                "velkarion: parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 (6 watch)\n"
                "velkarion: device-event trace ARMED\n"}));

TEST(ParityTrace, WatchListItemsAndNumbers) {
  setenv("PSX_PARITY_TRACE", "yes", 1);
  setenv("PSX_PARITY_TCB", "0x1000", 1);
  setenv("PSX_PARITY_TRIGGER", "", 1);  // empty: the default
  // The empty item between the two commas is skipped, so the message counts 2 watched words.
  setenv("PSX_PARITY_WATCH", "0x80000010,,0x80000020", 1);
  testing::internal::CaptureStdout();
  parity_trace_arm_from_env();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "velkarion: parity trace ARMED tcb=0x00001000 trigger=0x800CD3F8 (2 watch)\n"
            "velkarion: device-event trace ARMED\n");
  // Nine items are not accepted as a list; the count goes back to 6, the same as when no list is
  // given.
  setenv("PSX_PARITY_WATCH", "1,2,3,4,5,6,7,8,9", 1);
  testing::internal::CaptureStdout();
  parity_trace_arm_from_env();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("(6 watch)"), std::string::npos);
}

TEST(ParityTrace, RecordsTheWatchedThreadAndFreezesOnTheTrigger) {
  const uint32_t watch[2] = {0x80000010u, 0x80000020u};
  // 136 and 4 are offsets into the thread block: epc is read from 0x1000 + 136 and state from
  // 0x1000 + 4, which is why the next lines fill those words.
  parity_trace_config(0x1000, 0x80099000u, 136, 4, watch, 2);
  g_words[0x1000 + 136] = 0x80012345u;
  g_words[0x1000 + 4] = 7;
  g_words[0x80000010u] = 0xAA;
  parity_trace_record(0, 0x80010000u, 1, 2, 0x80010000u, read_word, nullptr);  // disarmed
  EXPECT_EQ(parity_trace_total(), 0u);
  parity_trace_arm(1);
  set_current(0x3000);  // another thread
  parity_trace_record(0, 0x80010000u, 1, 2, 0x80010000u, read_word, nullptr);
  EXPECT_EQ(parity_trace_total(), 0u);
  set_current(0x1000);
  // Set before the write is noted, because the frame number goes both into the writer's entry
  // (wwf) and into the record itself.
  frame_count_restore(12);
  // Watched words are configured as 0x8000xxxx but writes arrive as physical addresses, and the
  // two still match. The word at 0x10 covers 0x10 to 0x13, so this single byte hits it.
  parity_trace_note_write(0x00000013u, 1, 0x80050000u);  // the last byte of the first word
  parity_trace_note_write(0x0000001Cu, 4, 0x80051111u);  // ends exactly where the second begins
  parity_trace_record(0, 0x80010000u, 1, 2, 0x80010000u, read_word, nullptr);
  ParityRecord r[4] = {};
  // This has to be an ASSERT, since the checks below read r[0] and mean nothing if no record was
  // returned.
  ASSERT_EQ(parity_trace_get(r, 4), 1u);
  EXPECT_EQ(r[0].cur_tcb, 0x1000u);
  EXPECT_EQ(r[0].epc, 0x80012345u);
  EXPECT_EQ(r[0].state, 7u);
  EXPECT_EQ(r[0].w[0], 0xAAu);
  EXPECT_EQ(r[0].frame, 12u);
  EXPECT_EQ(r[0].wwpc[0], 0x80050000u);
  EXPECT_EQ(r[0].wwf[0], 12u);
  EXPECT_EQ(r[0].wwpc[1], 0u);
  // The trigger: stored as "trigger", then nothing more is recorded.
  parity_trace_record(3, 0x80020000u, 1, 2, 0x80099000u, read_word, nullptr);
  // The freeze comes from the fifth argument, 0x80099000, which equals the configured trigger.
  // That record is still stored, so the total reaches 2 before recording stops.
  EXPECT_EQ(parity_trace_is_frozen(), 1);
  parity_trace_record(0, 0x80010000u, 1, 2, 0x80010000u, read_word, nullptr);
  parity_trace_note_write(0x00000020u, 4, 0x80052222u);
  EXPECT_EQ(parity_trace_total(), 2u);
  std::string d = run(R"({"cmd":"parity_dump","id":1})");
  EXPECT_EQ(d.rfind("{\"id\":1,\"ok\":true,\"total\":2,\"armed\":1,\"frozen\":1,\"count\":2,\"entries\":[{\"seq\":0,\"frame\":12,", 0),
            0u)
      << d;
  // Kind 3 is otherwise printed as "yield"; the match with the trigger replaces that name.
  EXPECT_NE(d.find("\"reps\":1,\"kind\":\"trigger\""), std::string::npos);
  EXPECT_NE(d.find("\"wwpc\":[\"0x80050000\",\"0x00000000\","), std::string::npos);
  EXPECT_NE(d.find("],\"emitted\":2}\n"), std::string::npos);
  // parity_ctl resets (and keeps the arming); recording resumes.
  EXPECT_EQ(run(R"({"cmd":"parity_ctl","id":2,"reset":1})"),
            "{\"id\":2,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":0}\n");
  parity_trace_record(0, 0x80010000u, 1, 2, 0x80010000u, read_word, nullptr);
  EXPECT_EQ(parity_trace_total(), 1u);
  EXPECT_EQ(run(R"({"cmd":"parity_ctl","id":2,"arm":0})"), "{\"id\":2,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":1}\n");
  // An arm value of 5 is not taken as "on": the trace stays disarmed.
  EXPECT_EQ(run(R"({"cmd":"parity_ctl","id":2,"arm":5})"), "{\"id\":2,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":1}\n");
}

TEST(ParityTrace, TransitionsCollapseRunsOfEqualDispatches) {
  const uint32_t watch[1] = {0x80000010u};
  // A thread block of 0 turns the thread filter off, so records made under 0x1000 are kept. A
  // trigger of 0 does not match either, although the fifth argument below is 0; otherwise the
  // first record would freeze the ring.
  parity_trace_config(0, 0, 136, 0, watch, 1);
  parity_trace_arm(1);
  set_current(0x1000);
  // The second argument differs in each of these five records, yet they collapse into one run, so
  // it is not part of the comparison. The new run after them starts because the watched word
  // changes from 0 to 1.
  for (int i = 0; i < 5; ++i) parity_trace_record(0, 0x80010000u + uint32_t(i), 0, 0, 0, read_word, nullptr);
  g_words[0x80000010u] = 1;
  for (int i = 0; i < 3; ++i) parity_trace_record(0, 0x80020000u, 0, 0, 0, read_word, nullptr);
  parity_trace_record(3, 0x80030000u, 0, 0, 0, read_word, nullptr);
  std::string d = run(R"({"cmd":"parity_dump","transitions":1})");
  // Nine records become three lines of 5, 3 and 1. A line carries the sequence number of the last
  // record in its run, hence 4 for the first and 7 for the second.
  EXPECT_EQ(number(d, "emitted"), 3);
  EXPECT_NE(d.find("{\"seq\":4,\"frame\":0,\"cycle\":0,\"reps\":5,\"kind\":\"dispatch\""), std::string::npos) << d;
  EXPECT_NE(d.find("{\"seq\":7,\"frame\":0,\"cycle\":0,\"reps\":3,"), std::string::npos);
  EXPECT_NE(d.find("\"reps\":1,\"kind\":\"yield\""), std::string::npos);
  // A count of 0 is raised to 1, so one entry still comes back.
  d = run(R"({"cmd":"parity_dump","count":0})");
  EXPECT_EQ(number(d, "count"), 1);
  EXPECT_EQ(count(d, "\"reps\":1"), 1u);
}

TEST(ParityTrace, ReadsOfWatchedWords) {
  const uint32_t watch[2] = {0x80000010u, 0x80000020u};
  parity_trace_config(0, 0, 136, 0, watch, 2);
  parity_trace_arm(1);
  // 0x22 lies inside the word at 0x20 to 0x23, the second watch, so the value lands in w[1]. The
  // read at 0x40 touches neither word and is dropped.
  parity_trace_note_read(0x00000022u, 0x55, 0x80010000u);
  parity_trace_note_read(0x00000040u, 0x55, 0x80010000u);
  ParityRecord r{};
  ASSERT_EQ(parity_trace_reads_get(&r, 1), 1u);
  EXPECT_EQ(parity_trace_reads_total(), 1u);
  // In the read log, ra holds the address that was read and target holds the value.
  EXPECT_EQ(r.ra, 0x22u);
  EXPECT_EQ(r.target, 0x55u);
  EXPECT_EQ(r.w[1], 0x55u);
  EXPECT_EQ(r.w[0], 0u);
}

TEST(DeviceTrace, RecordsWhileArmedAndFilters) {
  device_trace_note(2, 1);
  EXPECT_EQ(device_trace_total(), 0u);
  EXPECT_EQ(run(R"({"cmd":"devtrace_ctl","id":1,"arm":1})"), "{\"id\":1,\"ok\":true,\"armed\":1,\"total\":0}\n");
  // Sources repeat as 0, 1, 2, so source 2 gets events 2, 5 and 8. In the dump "count" is the 10
  // events looked at, while "emitted" is the 3 that pass the filter.
  for (uint32_t i = 0; i < 10; ++i) device_trace_note(i % 3, i);
  std::string d = run(R"({"cmd":"devtrace_dump","id":2,"src":2})");
  EXPECT_EQ(d, "{\"id\":2,\"ok\":true,\"total\":10,\"armed\":1,\"count\":10,\"events\":["
               "{\"seq\":2,\"cycle\":0,\"frame\":0,\"srcn\":2,\"src\":\"cdrom\",\"detail\":2},"
               "{\"seq\":5,\"cycle\":0,\"frame\":0,\"srcn\":2,\"src\":\"cdrom\",\"detail\":5},"
               "{\"seq\":8,\"cycle\":0,\"frame\":0,\"srcn\":2,\"src\":\"cdrom\",\"detail\":8}],\"emitted\":3}\n");
  // These events all carry cycle 0, so a range of 5 to 5 leaves none.
  EXPECT_EQ(number(run(R"({"cmd":"devtrace_dump","cyc_lo":"5","cyc_hi":"5"})"), "emitted"), 0);
  EXPECT_EQ(number(run(R"({"cmd":"devtrace_dump","count":4})"), "emitted"), 4);
  EXPECT_STREQ(device_source_str(10), "pio");
  EXPECT_STREQ(device_source_str(11), "?");
  EXPECT_EQ(run(R"({"cmd":"devtrace_ctl","id":3,"reset":1,"arm":0})"), "{\"id\":3,\"ok\":true,\"armed\":0,\"total\":0}\n");
}

}  // namespace
