// Interrupt, timer, CD-ROM and DMA commands over the real devices: a disc
// read at two places fills the CD-ROM rings, and the commands' walk orders,
// filters, margins and clears are checked against it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/dma.h"
#include "core/interrupts.h"
#include "diag/debug_server_internal.h"
#include "tests/devices/cdrom_test_util.h"

using namespace cdtest;

namespace {

std::string ask(const std::string& request) { return debug_server_run_request(request.c_str()); }

// The values of one key, in reply order.
std::vector<std::string> values(const std::string& reply, const std::string& key) {
  // The key is found at any depth of the reply. Text values keep their quotes, so a caller
  // compares with "\"0x09\"", while numbers come back as bare digits. The key goes into the
  // pattern unescaped and must hold no regex characters.
  std::vector<std::string> out;
  const std::regex re("\"" + key + "\":(\"[^\"]*\"|-?[0-9]+)");
  for (auto it = std::sregex_iterator(reply.begin(), reply.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

class CdromCommands : public CdromTest {
 public:
  // The volume must reach past sector 4098, the last one read. The two start positions are chosen
  // for the filter test: 1000 as a decimal number and 1000 as hexadecimal text, which is 4096,
  // both name a sector that was read.
  void SetUp() override {
    CdromTest::SetUp();
    mount(write("disc.bin", raw_volume(4200)));
    read_at(1000, 2);
    read_at(0x1000, 3);
  }
  // Double speed, Setloc, ReadN, sectors acknowledged, then Pause.
  void read_at(int lba, int sectors) {
    // A failed ASSERT leaves just this helper, not SetUp, but GoogleTest then skips the test body
    // because SetUp recorded a fatal failure. Interrupt type 3 is the drive's acknowledgement and
    // type 1 announces a sector.
    exec(0x0E, {0x80});
    exec(0x02, msf_params(lba));
    ASSERT_EQ(exec(0x06).type, 3);
    for (int i = 0; i < sectors; ++i) ASSERT_EQ(wait_ack().type, 1) << lba << " sector " << i;
    exec(0x09);
    // Pause answers twice. Taking the second response here keeps it from being mistaken for the
    // answer to a later command.
    wait_ack();
  }
};

TEST_F(CdromCommands, SectorHistoryNewestFirstAndTheLbaFilter) {
  const std::string all = ask(R"({"cmd":"cdrom_sector_history"})");
  const auto lbas = values(all, "lba");
  // The reads ask for 2 + 3 sectors. At least is used since the drive may deliver a further sector
  // before Pause takes hold; the next check still requires 4098 to be the newest.
  ASSERT_GE(lbas.size(), 5u) << all;
  EXPECT_EQ(lbas.front(), std::to_string(0x1000 + 2)) << "newest first";
  const auto seqs = values(all, "seq");
  for (size_t i = 1; i < seqs.size(); ++i) EXPECT_GT(std::stoull(seqs[i - 1]), std::stoull(seqs[i]));
  EXPECT_EQ(values(all, "emitted").front(), std::to_string(seqs.size()));

  // Quoted text is hexadecimal, a bare number decimal.
  EXPECT_EQ(values(ask(R"({"cmd":"cdrom_sector_history","lba":"1000"})"), "lba"), std::vector<std::string>{"4096"});
  EXPECT_EQ(values(ask(R"({"cmd":"cdrom_sector_history","lba":1000})"), "lba"), std::vector<std::string>{"1000"});
  // An lba of -1 means no filter, and a count of 0 is raised to 1, so one entry comes back.
  EXPECT_EQ(values(ask(R"({"cmd":"cdrom_sector_history","lba":-1,"count":0})"), "lba").size(), 1u);
  const std::string one = ask(R"({"cmd":"cdrom_sector_history","count":1})");
  EXPECT_NE(one.find("\"bytes_len\":128,\"hex\":\""), std::string::npos);
  EXPECT_EQ(one.substr(one.size() - 15), "],\"emitted\":1}\n");
}

TEST_F(CdromCommands, CommandHistoryAndTraceWindows) {
  const std::string cmds = ask(R"({"cmd":"cdrom_command_history","count":2})");
  // Newest first: the last Pause, then the ReadN before it.
  EXPECT_EQ(values(cmds, "cmd"), (std::vector<std::string>{"\"0x09\"", "\"0x06\""})) << cmds;
  EXPECT_NE(cmds.find("\"kind\":\"exec\""), std::string::npos);

  // The trace window is the last count records, oldest first.
  const std::string trace = ask(R"({"cmd":"cdrom_trace_dump","count":5})");
  const auto seqs = values(trace, "seq");
  // The total is also the number the next record will get, so the last five records are total - 5
  // to total - 1. With a total of 40 they would be 35 to 39.
  const uint64_t total = std::stoull(values(trace, "total").front());
  ASSERT_EQ(seqs.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(std::stoull(seqs[i]), total - 5 + i);
  // A frame filter drops records inside the window only.
  EXPECT_NE(ask(R"({"cmd":"cdrom_trace_dump","count":5,"frame_lo":1})").find("\"entries\":[],\"emitted\":0}"),
            std::string::npos);

  // The state reports the same number as the trace total, which also shows that these queries add
  // no trace records themselves.
  EXPECT_NE(ask(R"({"cmd":"cdrom_state"})").find("\"seq\":" + std::to_string(total) + ","), std::string::npos);
  EXPECT_EQ(ask(R"({"cmd":"cdrom_trace_clear","id":2})"), "{\"id\":2,\"ok\":true}\n");
  EXPECT_EQ(ask(R"({"cmd":"cdrom_trace_dump"})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
  // Clearing the trace restarts its numbering at 0 but leaves the drive alone: the disc is still
  // mounted.
  EXPECT_NE(ask(R"({"cmd":"cdrom_state"})").find("{\"id\":0,\"ok\":true,\"seq\":0,\"has_disc\":1,"), std::string::npos);
  // The two history rings have clear commands of their own, and both are emptied before either is
  // checked.
  ask(R"({"cmd":"cdrom_sector_history_clear"})");
  ask(R"({"cmd":"cdrom_command_history_clear"})");
  EXPECT_EQ(ask(R"({"cmd":"cdrom_sector_history"})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
  EXPECT_EQ(ask(R"({"cmd":"cdrom_command_history"})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
}

TEST_F(CdromCommands, SectorDumpOfTheLastSector) {
  // A negative offset is raised to 0, and four bytes become eight hexadecimal digits. An offset
  // past the end of the sector gives length 0 and empty text instead of an error.
  const std::string r = ask(R"({"cmd":"cdrom_sector_dump","offset":-4,"len":4})");
  EXPECT_NE(r.find("\"last\":{\"lba\":4098,"), std::string::npos) << r;
  EXPECT_NE(r.find("\"offset\":0,\"len\":4,\"hex\":\""), std::string::npos) << r;
  EXPECT_EQ(std::regex_search(r, std::regex("\"hex\":\"[0-9a-f]{8}\"\\}\n$")), true) << r;
  EXPECT_NE(ask(R"({"cmd":"cdrom_sector_dump","offset":99999})").find("\"len\":0,\"hex\":\"\"}"), std::string::npos);
}

// No disc or CPU is set up here. The two interrupt registers are plain globals that keep these
// values after the test. Pending is their AND: 5 & 1 = 1, so the status bit the mask leaves out
// does not show, and the CPU fields read as zero.
TEST(Devices, RegisterSnapshotsWithoutACpu) {
  i_stat = 0x5;
  i_mask = 0x1;
  EXPECT_EQ(ask(R"({"cmd":"irq_state"})").rfind("{\"id\":0,\"ok\":true,\"i_stat\":\"0x00000005\",\"i_mask\":"
                                               "\"0x00000001\",\"pending\":\"0x00000001\",\"cop0_sr\":\"0x00000000\","
                                               "\"IEc\":0,\"IM2\":0,\"BEV\":0,",
                                               0),
            0u);
  EXPECT_EQ(ask(R"({"cmd":"timers_state"})").rfind("{\"id\":0,\"ok\":true,\"timers\":[{\"ch\":0,\"counter\":", 0), 0u);
  EXPECT_NE(ask(R"({"cmd":"vblank_rate"})").find("\"video_standard\":"), std::string::npos);
  EXPECT_NE(ask(R"({"cmd":"cycles_to_next_event"})").find("\"timers\":"), std::string::npos);
  EXPECT_EQ(ask(R"({"cmd":"dma_trace_dump","count":0})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
  const std::string st = ask(R"({"cmd":"dma_state"})");
  // The seven entries are the console's DMA channels 0 to 6.
  EXPECT_EQ(values(st, "ch").size(), 7u);
  EXPECT_NE(st.find("\"gpu_ot_cancels\":[]}\n"), std::string::npos) << st;
  EXPECT_EQ(ask(R"({"cmd":"dma_cdrom_history","newest":1})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
}

}  // namespace
