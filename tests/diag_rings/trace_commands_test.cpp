// The serial byte trace and thread context ring commands on the real
// recorders, and the fixed answers of the traces that record nothing.
#include <gtest/gtest.h>

#include "core/scheduler.h"
#include "devices/sio.h"
#include "tests/diag_rings/ring_test_util.h"

using ring_test::count;
using ring_test::number;
using ring_test::run;

namespace {

// Data and control registers of the PlayStation's controller port, by their bus addresses.
constexpr uint32_t kData = 0x1F801040, kCtrl = 0x1F80104A;

// One byte exchanged with the controller in port 1, as a BIOS does.
void exchange(uint8_t byte) {
  sio_write(kData, byte);
  // Emulated time moves only when the test advances it, so the transfer has to be run out here
  // before the received byte is read back.
  sio_advance(1088);
  (void)sio_read(kData);
  sio_advance(170);
  // Acknowledges by OR-ing bit 4 into the current control value, which keeps the enable and select
  // bits from SetUp for the next byte.
  sio_write(kCtrl, sio_peek_ctrl() | 0x10);
}

// Each test expects sequence numbers that count from 0, so no bytes of an earlier test may remain
// in the trace after SetUp.
class SioTraceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A sink that does nothing takes the port's interrupts. It is installed before sio_init and
    // removed in TearDown, because the setting is global and would outlast the fixture.
    sio_set_irq_sink_for_tests([](uint32_t, uint32_t) {});
    sio_init();
    sio_set_pad_connected(0, 1);
    sio_write(kCtrl, 0x1003);  // TX enable, select port 1
  }
  void TearDown() override { sio_set_irq_sink_for_tests(nullptr); }
};

TEST_F(SioTraceCommands, EmptyTraceThenTheNewestBytes) {
  EXPECT_EQ(run(R"({"cmd":"sio_trace","id":1})"),
            "{\"id\":1,\"ok\":true,\"total\":0,\"count\":0,\"entries\":[\n]}\n\n");
  // The five bytes get seqs 0 to 4, so the newest one is seq 4 with tx 0x00.
  for (uint8_t b : {0x01, 0x42, 0x00, 0x00, 0x00}) exchange(b);
  ASSERT_EQ(sio_get_seq(), 5u);
  // count 0 is raised to 1: the newest byte.
  std::string r = run(R"({"cmd":"sio_trace","id":2,"count":0})");
  // rfind with position 0 can match only at the start, so this checks the reply's opening. The
  // total stays 5 although one entry is listed.
  EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"total\":5,\"count\":1,\"entries\":[\n{\"seq\":4,\"tx\":\"0x00\",", 0), 0u) << r;
  r = run(R"({"cmd":"sio_trace","id":2,"count":3})");
  // Three of five bytes are seqs 2, 3 and 4, listed oldest first.
  EXPECT_EQ(count(r, "{\"seq\":"), 3u);
  EXPECT_NE(r.find("{\"seq\":2,\"tx\":\"0x00\""), std::string::npos);
  EXPECT_NE(r.find("}\n,\n{\"seq\":3,"), std::string::npos) << r;
  r = run(R"({"cmd":"sio_trace"})");
  EXPECT_EQ(count(r, "{\"seq\":"), 5u);
  // 0x41 is the low ID byte of a digital pad, so the reply came from the pad connected in SetUp.
  EXPECT_NE(r.find("{\"seq\":1,\"tx\":\"0x42\",\"rx\":\"0x41\""), std::string::npos) << r;
}

TEST_F(SioTraceCommands, WindowAroundAByte) {
  for (int i = 0; i < 10; ++i) exchange(0x01);
  EXPECT_EQ(run(R"({"cmd":"sio_trace_window","id":3})"), "{\"id\":3,\"ok\":false,\"error\":\"missing seq\"}\n");
  // The window runs from 5 - 2 = 3 to 5 + 1 = 6, both ends included, which makes four entries.
  std::string r = run(R"({"cmd":"sio_trace_window","id":3,"seq":5,"before":2,"after":1})");
  EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"total\":10,\"oldest\":0,\"seq\":5,\"entries\":[\n{\"seq\":3,", 0), 0u) << r;
  EXPECT_NE(r.find("],\"emitted\":4}\n\n"), std::string::npos);
  // Beyond the last byte: from seq - before to the end.
  r = run(R"({"cmd":"sio_trace_window","seq":20,"before":12})");
  // 20 - 12 = 8, and the last byte is seq 9, so 8 and 9 remain.
  EXPECT_EQ(number(r, "emitted"), 2);
  r = run(R"({"cmd":"sio_trace_window","seq":0,"before":-4,"after":0})");
  // A negative before counts as 0 and leaves seq 0 alone. Taken literally, the window would start
  // at 4, after its own end.
  EXPECT_EQ(number(r, "emitted"), 1);
}

TEST_F(SioTraceCommands, AFullTraceIsTooLargeForOneReply) {
  // Four bytes more than the ring holds: seqs 0 to 3 are overwritten and 4 becomes the oldest.
  for (uint32_t i = 0; i < 1048576 + 4; ++i) exchange(0x01);
  // Every record of a full ring would pass the reply limit: the server's
  // own refusal comes back, not a cut listing.
  EXPECT_EQ(run(R"({"cmd":"sio_trace","id":4,"count":1048576})"),
            "{\"id\":4,\"ok\":false,\"error\":\"reply too large\"}\n");
  // A small window is still answered from the same full ring, since the limit concerns the size of
  // the reply.
  const std::string r = run(R"({"cmd":"sio_trace_window","id":4,"seq":1,"before":0,"after":5})");
  EXPECT_EQ(number(r, "oldest"), 4);
  EXPECT_EQ(number(r, "emitted"), 3);  // seqs 4 to 6; 1..3 left the ring
}

// Fills the global ring by hand instead of switching threads. The first request needs the counter
// to be 0 on entry.
TEST(ThreadCtxRing, After300SwitchesTheNewest256) {
  EXPECT_EQ(run(R"({"cmd":"thread_ctx_ring","id":1})"),
            "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n\n");
  for (uint32_t s = 0; s < 300; ++s) {
    // Switches 256 to 299 overwrite slots 0 to 43, leaving seqs 44 to 299. Fields derive from s so
    // that each record can be recognised: s = 44 gives frame 22, an even op (save) and tcb
    // 0xA000E000 + 0x2C.
    g_thread_ctx_ring[s % 256] = PsxThreadCtxRecord{s, s / 2, uint8_t(s & 1), 0xA000E000u + s, 0x80010000u + s, 0x801FFF00u,
                                                    0x80020000u, 0x401u, 0x80030000u};
  }
  // The counter is the number of records ever written, not a slot index. The command derives total
  // and available from it.
  g_thread_ctx_ring_seq = 300;
  // Unlike sio_trace, a count of 0 is not raised to 1 here: the list is empty.
  EXPECT_EQ(run(R"({"cmd":"thread_ctx_ring","id":2,"count":0})"),
            "{\"id\":2,\"ok\":true,\"total\":300,\"available\":256,\"entries\":[]}\n\n");
  std::string r = run(R"({"cmd":"thread_ctx_ring","id":2,"count":256})");
  EXPECT_EQ(count(r, "{\"seq\":"), 256u);
  EXPECT_NE(r.find("\"entries\":[{\"seq\":44,\"frame\":22,\"op\":\"save\",\"tcb\":\"0xA000E02C\",\"resume_pc\":\"0x8001002C\","
                   "\"sp\":\"0x801FFF00\",\"ra\":\"0x80020000\",\"sr\":\"0x00000401\",\"epc\":\"0x80030000\"},{\"seq\":45,"),
            std::string::npos)
      << r.substr(0, 300);
  EXPECT_NE(r.find("{\"seq\":299,\"frame\":149,\"op\":\"restore\","), std::string::npos);
  // A count above the ring's size is cut to the 256 records available.
  EXPECT_EQ(count(run(R"({"cmd":"thread_ctx_ring","count":9999})"), "{\"seq\":"), 256u);
  // The ring is global, so the counter is put back for whatever runs later in this process.
  g_thread_ctx_ring_seq = 0;
}

TEST(FixedTraceAnswers, GoldenTable) {
  // Replies are compared byte for byte, so the differences between commands matter: some end in
  // one newline and others in two, and an empty list is either [] or has a line break inside. A
  // byte_seq of -1 is answered like a missing one.
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {R"({"cmd":"sio_pc_trace","id":7,"count":5})",
       "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
      {R"({"cmd":"sio_pc_window","id":7})", "{\"id\":7,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
      {R"({"cmd":"sio_pc_window","id":7,"byte_seq":5})",
       "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":5,\"entries\":[\n],\"emitted\":0}\n\n"},
      {R"({"cmd":"sio_ctrl_reg_window","id":7,"byte_seq":5})",
       "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":5,\"entries\":[\n],\"emitted\":0}\n\n"},
      {R"({"cmd":"sio_ctrl_reg_window","id":7,"byte_seq":-1})", "{\"id\":7,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
      {R"({"cmd":"sio_ctrl_reg_trace","id":7})", "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
      {R"({"cmd":"probe_trace","id":7})", "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
      {R"({"cmd":"restore_trace","id":7})", "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
      {R"({"cmd":"restore_trace_window","id":7,"byte_seq":5})",
       "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":5,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"restore_trace_window","id":7})", "{\"id\":7,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
      {R"({"cmd":"thread_trace","id":7,"tcb":"0x100"})",
       "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}\n"},
      {R"({"cmd":"sreg_trace_dump","id":7})",
       "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"sreg_trace_find","id":7})", "{\"id\":7,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n"},
      {R"({"cmd":"sreg_trace_stats","id":7})", "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}\n"},
      {R"({"cmd":"sio_ctrl_reg_clear","id":7})", "{\"id\":7,\"ok\":true}\n"},
      {R"({"cmd":"restore_trace_clear","id":7})", "{\"id\":7,\"ok\":true}\n"},
      {R"({"cmd":"thread_trace_clear","id":7})", "{\"id\":7,\"ok\":true}\n"},
      {R"({"cmd":"sreg_trace_clear","id":7})", "{\"id\":7,\"ok\":true}\n"},
      {R"({"cmd":"probe_clear","id":7})", "{\"id\":7,\"ok\":true}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
}

}  // namespace
