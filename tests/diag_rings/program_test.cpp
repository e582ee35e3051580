// The recorders in a real run: velkarion boots a disc whose program
// polls VBlank and runs DMA, and a client reads the event ring and the
// guest cycle profile through the debug port.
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
  return w.size() == 2 && w[0] == 0xDB6C0DE5u ? w[1] : 0;
}

TEST(RingsProgram, EventRingAndCycleProfileOfARunningGuest) {
  debug_run::DebugRun run(VELK_GUEST_RING_TARGET, "ring");

  std::string tail, gcp, gcp_plain;
  uint32_t seen_frames = 0;
  auto client = [&](int p, int) {
    for (int i = 0; i < 600 && (seen_frames = frames(p)) < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tail = request(p, R"({"cmd":"event_ring_tail","id":1,"n":4000})");
    gcp_plain = request(p, R"({"cmd":"gcp_ring","id":2})");
    gcp = request(p, R"({"cmd":"gcp_ring","id":3,"key":"ra","top":8})");
    request(p, R"({"cmd":"write_ram","addr":"0x800F0008","val":"1"})");
  };
  const auto r = run.start(client, {{"PSX_GCP_PERIOD", std::nullopt}});
  ASSERT_GE(seen_frames, 20u) << r.out << r.err;
  EXPECT_NE(tail.find("\"kind\":\"ISTAT_RAISE\""), std::string::npos) << tail.substr(0, 2000);
  EXPECT_NE(tail.find("\"kind\":\"DMA_KICK\""), std::string::npos) << tail.substr(0, 2000);
  EXPECT_NE(tail.find("\"kind\":\"DMA_KICK\",\"mode\":\""), std::string::npos);
  EXPECT_NE(gcp_plain.find("\"period\":4096,"), std::string::npos) << gcp_plain;
  // Aggregated by return address: guest code addresses (main's calls of
  // its two helpers) are among the heaviest, beside the BIOS's own code in
  // the ROM, which ran the boot and serves the guest's calls.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(gcp, m, std::regex("\"top\":\\[.*\\{\"addr\":\"0x(8[0-9A-F]{7})\",\"weight\":([0-9]+)")))
      << gcp;
  EXPECT_GT(std::stoull(m[2]), 0u);
  EXPECT_NE(gcp.find("\"key\":\"ra\",\"rows\":"), std::string::npos);
}

}  // namespace
