// The device commands in a real run: velkarion boots a disc whose
// program sets a timer target, writes an SPU voice, reads the pad and runs
// DMA each frame, and a client reads the devices through the debug port.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "tests/debug_server/dbg_client.h"
#include "tests/debug_server/debug_run.h"

using dbg_client::request;

namespace {

uint32_t frames(int port) {
  const auto w = dbg_client::reply_words(request(port, R"({"cmd":"mem_words","addr":"0x800F0000","count":2})"));
  return w.size() == 2 && w[0] == 0x0DE71CE5u ? w[1] : 0;
}

TEST(DevicesProgram, TimersSpuDmaAndSerialPortOfARunningGuest) {
  debug_run::DebugRun run(VELK_GUEST_DEVICES_TARGET, "devices");
  std::string timers, voices, dma, sio;
  uint32_t seen = 0;
  auto client = [&](int p, int) {
    for (int i = 0; i < 600 && (seen = frames(p)) < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    timers = request(p, R"({"cmd":"timers_state","id":1})");
    voices = request(p, R"({"cmd":"spu_voices","id":2})");
    dma = request(p, R"({"cmd":"dma_trace_dump","id":3,"count":64})");
    sio = request(p, R"({"cmd":"sio_state","id":4})");
    request(p, R"({"cmd":"write_ram","addr":"0x800F0008","val":"1"})");
  };
  const auto r = run.start(client);
  ASSERT_GE(seen, 5u) << r.out << r.err;
  EXPECT_TRUE(std::regex_search(timers, std::regex(R"(\{"ch":1,"counter":[0-9]+,"mode":"0x0[0-9A-F]{3}","target":4660,)")))
      << timers;
  EXPECT_TRUE(std::regex_search(voices, std::regex(R"(\{"v":5,"active":[01],"vol_l":"0x3FFF","vol_r":"0x[0-9A-F]{4}","pitch":"0x1000","start":"0x02000",)")))
      << voices;
  EXPECT_TRUE(std::regex_search(dma, std::regex(R"("kind":"start","ch":6,"words":16,)"))) << dma.substr(0, 2000);
  EXPECT_NE(dma.find("\"kind\":\"complete\",\"ch\":6,"), std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(sio, m, std::regex(R"("tx_writes":([0-9]+),)"))) << sio;
  EXPECT_GE(std::stoi(m[1]), 4);
  EXPECT_NE(sio.find("\"last_ctrl_on_tx\":\"0x1003\"}"), std::string::npos) << sio;
}

}  // namespace
