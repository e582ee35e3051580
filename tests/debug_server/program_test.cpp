// The program with its debug port, driven by a real client over TCP:
// velkarion boots a disc whose program leaves a signature, fills
// the screen and counts until a client sets its flag word. The client reads
// and steers it, hostile clients try their worst meanwhile, and the run ends
// by the flag, by quit, and by quit after a fatal halt.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/debug_server/dbg_client.h"
#include "tests/debug_server/debug_run.h"
#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"

namespace fs = std::filesystem;
using dbg_client::request;
using disc_builder::TempDir;

namespace {

const std::string kPong = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";

std::string read_text(const fs::path& p) {
  const auto b = disc_builder::read_file(p);
  return std::string(b.begin(), b.end());
}

// The program with the debug target's disc in a private folder.
struct DebugRun : debug_run::DebugRun {
  DebugRun() : debug_run::DebugRun(VELK_GUEST_DEBUG_TARGET, "dbg") {}
};

// A JSON string member of a reply ("" when missing).
std::string member(const std::string& reply, const std::string& key) {
  std::smatch m;
  if (std::regex_search(reply, m, std::regex("\"" + key + "\":\"([^\"]*)\""))) return m[1];
  return "";
}

// Waits until the guest program has left its signature.
bool wait_for_guest(int port) {
  for (int i = 0; i < 600; ++i) {
    const auto w = dbg_client::reply_words(request(port, R"({"cmd":"mem_words","addr":"0x800F0000","count":2})"));
    if (!w.empty() && w[0] == 0xDB6C0DE5u) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

uint32_t counter(int port) {
  const auto w = dbg_client::reply_words(request(port, R"({"cmd":"mem_words","addr":"0x800F0004","count":1})"));
  return w.empty() ? 0 : w[0];
}

// The first pixel and the size of a PNG the server wrote, decoded with
// stb_image.
bool first_pixel(const fs::path& png, uint8_t rgb[3], uint32_t* width, uint32_t* height) {
  const auto f = disc_builder::read_file(png);
  int w = 0, h = 0, n = 0;
  stbi_uc* px = stbi_load_from_memory(f.data(), int(f.size()), &w, &h, &n, 3);
  if (px == nullptr) return false;
  *width = uint32_t(w);
  *height = uint32_t(h);
  std::memcpy(rgb, px, 3);
  stbi_image_free(px);
  return true;
}

struct Seen {
  bool guest = false;
  std::string pong, regs, ram, vram, shot, buffer, gpu, watch, dirty, dirty_state, step, set_input, pad, write;
  uint32_t c0 = 0, c1 = 0, c2 = 0;
  std::vector<std::string> hostile;
  std::string slow_ping;
  std::string busy_ping;
};

TEST(DebugServerProgram, AClientReadsAndSteersTheRunningGuest) {
  DebugRun run;
  TempDir outside;
  fs::create_directory_symlink(outside.path(), run.dir / "out");
  Seen s;
  const auto r = run.start([&](int port, int) {
    s.pong = request(port, R"({"cmd":"ping"})");
    s.guest = wait_for_guest(port);
    if (!s.guest) return;
    s.regs = request(port, R"({"cmd":"get_registers","id":1})");
    s.ram = request(port, R"({"cmd":"read_ram","addr":"0x800F0000","len":4,"id":2})");
    s.c0 = counter(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.c1 = counter(port);
    s.vram = request(port, R"({"cmd":"vram_peek","x":0,"y":0,"w":2})");
    s.shot = request(port, R"({"cmd":"screenshot_file","path":"shot.png","id":3})");
    s.buffer = request(port, R"({"cmd":"dump_buffer","path":"buf.png","id":4})");
    s.gpu = request(port, R"({"cmd":"gpu_state","id":5})");
    s.watch = request(port, R"({"cmd":"watch","addr":"0x800F0008","id":13})");
    s.dirty = request(port, R"({"cmd":"dirty_break_range","lo":"0x80010000","hi":"0x80020000","id":6})");
    s.dirty_state = request(port, R"({"cmd":"dirty_break_state","id":7})");
    s.step = request(port, R"({"cmd":"step","id":8})");
    s.set_input = request(port, R"({"cmd":"set_input","buttons":"0xFFBF","id":9})");
    s.pad = request(port, R"({"cmd":"pad_status","id":10})");

    // Hostile clients while the guest runs.
    s.hostile.push_back(request(port, std::string(100000, 'x')));
    s.hostile.push_back(request(port, std::string(R"({"cmd":"turbo",)") + '\0' + R"("enabled":1})"));
    s.hostile.push_back(request(port, R"({"cmd":)"));
    s.hostile.push_back(request(port, R"({"cmd":"turbo_state","x":"ping"})"));
    s.hostile.push_back(request(port, R"({"cmd":"nope","id":7})"));
    s.hostile.push_back(request(port, R"({"cmd":"screenshot_file","path":")" + (outside.path() / "a.png").string() + "\"}"));
    s.hostile.push_back(request(port, R"({"cmd":"screenshot_file","path":"../x.png"})"));
    s.hostile.push_back(request(port, R"({"cmd":"dump_buffer","path":"out/x.png"})"));
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) idle.push_back(dbg_client::connect_to(port));
    std::thread slow([port] {
      const int fd = dbg_client::connect_to(port);
      const std::string line = R"({"cmd":"turbo","enabled":1})";
      for (size_t i = 0; i < 6; ++i) {
        dbg_client::send_all(fd, line.substr(i, 1));
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      close(fd);
    });
    s.slow_ping = request(port, R"({"cmd":"ping"})", 5000);
    const int lazy = dbg_client::connect_to(port);
    dbg_client::send_all(lazy, R"({"cmd":"read_ram","addr":"0x80000000","len":1048576})" "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    s.busy_ping = request(port, R"({"cmd":"turbo_state","id":11})", 10000);
    slow.join();
    s.c2 = counter(port);
    for (size_t i = 1; i < idle.size(); ++i) close(idle[i]);  // one idle client stays to the end
    close(lazy);
    s.write = request(port, R"({"cmd":"write_ram","addr":"0x800F0008","val":"2A","id":12})");
  });
  EXPECT_EQ(r.exit_code, 42) << r.err << r.out.substr(0, 4000);  // the program ends with the flag the client wrote
  ASSERT_TRUE(s.guest) << r.out;
  EXPECT_EQ(s.pong, kPong);
  EXPECT_EQ(s.pong.size(), 48u);
  EXPECT_EQ(s.regs.rfind("{\"id\":1,\"ok\":true,\"frame\":", 0), 0u) << s.regs;
  EXPECT_NE(member(s.regs, "pc"), "") << s.regs;
  EXPECT_EQ(member(s.ram, "hex"), "e50d6cdb");
  EXPECT_GT(s.c1, s.c0);
  EXPECT_GT(s.c2, s.c1);
  EXPECT_EQ(member(s.vram, "hex"), "001f001f");
  EXPECT_EQ(s.shot, "{\"id\":3,\"ok\":true,\"path\":\"shot.png\",\"width\":320,\"height\":240}\n");
  EXPECT_EQ(s.buffer, "{\"id\":4,\"ok\":true,\"path\":\"buf.png\",\"y\":0}\n");
  for (const char* png : {"shot.png", "buf.png"}) {
    uint8_t px[3] = {};
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(first_pixel(run.dir / png, px, &w, &h)) << png;
    EXPECT_GE(px[0], 0xF0) << png;
    EXPECT_EQ(px[1], 0) << png;
    EXPECT_EQ(px[2], 0) << png;
  }
  EXPECT_NE(s.gpu.find("\"disabled\":0,"), std::string::npos) << s.gpu;
  EXPECT_EQ(s.watch, "{\"id\":13,\"ok\":true,\"slot\":0,\"addr\":\"0x800F0008\"}\n");
  EXPECT_EQ(s.dirty, "{\"id\":6,\"ok\":true,\"active\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"}\n");
  EXPECT_NE(s.dirty_state.find("\"active\":true"), std::string::npos);
  EXPECT_NE(s.step.find("step is removed"), std::string::npos);
  EXPECT_EQ(s.set_input, "{\"id\":9,\"ok\":true}\n");
  EXPECT_NE(s.pad.find("\"override\":65471,"), std::string::npos) << s.pad;

  ASSERT_EQ(s.hostile.size(), 8u);
  EXPECT_EQ(s.hostile[0], "{\"id\":0,\"ok\":false,\"error\":\"request too long\"}\n");
  EXPECT_EQ(s.hostile[1], "{\"id\":0,\"ok\":false,\"error\":\"malformed request\"}\n");
  EXPECT_EQ(s.hostile[2], "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
  EXPECT_EQ(s.hostile[3], "{\"id\":0,\"ok\":true,\"enabled\":0}\n");
  EXPECT_EQ(s.hostile[4], "{\"id\":7,\"ok\":false,\"error\":\"unknown command\"}\n");
  for (int i = 5; i < 8; ++i) {
    EXPECT_EQ(s.hostile[size_t(i)], "{\"id\":0,\"ok\":false,\"error\":\"path outside the working directory\"}\n") << i;
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_FALSE(fs::exists(run.dir.path().parent_path() / "x.png"));
  EXPECT_EQ(s.slow_ping, kPong);
  EXPECT_EQ(s.busy_ping, "{\"id\":11,\"ok\":true,\"enabled\":0}\n");
  EXPECT_EQ(s.write, "{\"id\":12,\"ok\":true}\n");

  // The flag ended the run normally, with the flag as the exit code.
  const std::string report = read_text(run.dir / "psx_last_run_report.json");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex("\"gpr\": \\[((\"0x[0-9A-F]{8}\",? ?){5})")));
  EXPECT_NE(m[1].str().find("\"0x0000002A\""), std::string::npos) << m[1];
  EXPECT_NE(r.out.find("execution completed"), std::string::npos);
}

TEST(DebugServerProgram, QuitAnswersAndEndsTheRun) {
  DebugRun run;
  std::string reply;
  const auto r = run.start([&](int port, int) {
    if (!wait_for_guest(port)) return;
    reply = request(port, R"({"cmd":"quit","id":21})");
  });
  EXPECT_EQ(reply, "{\"id\":21,\"ok\":true}\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string report = read_text(run.dir / "psx_last_run_report.json");
  EXPECT_NE(report.find("\"exit_origin\": \"tcp_quit\""), std::string::npos) << report.substr(0, 600);
}

TEST(DebugServerProgram, QuitAfterAFatalHaltExitsWithFailure) {
  DebugRun run;
  std::string quit_reply;
  const auto r = run.start(
      [&](int port, int) {
        if (!wait_for_guest(port)) return;
        request(port, R"({"cmd":"write_ram","addr":"0x800F0008","val":"1"})");
        // The halt writes its report, then serves queries.
        for (int i = 0; i < 600 && !fs::exists(run.dir / "psx_last_run_report.json"); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (request(port, R"({"cmd":"ping"})") != kPong) return;
        quit_reply = request(port, R"({"cmd":"quit","id":3})");
      },
      {{"PSX_EXIT_HALT", "1"}});
  EXPECT_EQ(quit_reply, "{\"id\":3,\"ok\":true}\n");
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("TCP debug server stays live on port " + std::to_string(run.port)), std::string::npos) << r.err;
}

TEST(DebugServerProgram, ASignalEndsARunWithTheServerListening) {
  DebugRun run;
  bool guest = false;
  const auto r = run.start([&](int port, int pid) {
    guest = wait_for_guest(port);
    kill(pid, SIGTERM);
  });
  EXPECT_TRUE(guest);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string report = read_text(run.dir / "psx_last_run_report.json");
  EXPECT_NE(report.find("\"exit_origin\": \"signal_sigterm\""), std::string::npos) << report.substr(0, 600);
}

TEST(DebugServerProgram, APortOutOfRangeStartsNoServer) {
  for (const char* port : {"70000", "0", "12ab"}) {
    DebugRun run;
    process_runner::Options o;
    o.cwd = run.dir.path().string();
    for (const char* name : {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_LAUNCH_DISC", "PSX_EXIT_HALT", "PSX_BIOS_HLE"}) {
      o.env[name] = std::nullopt;
    }
    // The guest counts for ever without a client: end it once it runs.
    o.on_output = [](int pid, const std::string& out) {
      if (out.find("executing from PC=") == std::string::npos) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kill(pid, SIGTERM);
      return true;
    };
    const auto r = process_runner::run({run.exe.string(), "--headless", "--memcard-dir", run.dir.path().string(),
                                        "--disc", run.cue.string(), "--debug-port", port},
                                       o);
    EXPECT_EQ(r.exit_code, 0) << port << r.err;
    EXPECT_NE(r.err.find(std::string("velkarion: --debug-port '") + port +
                         "' is not a port (1..65535); debug server not started\n"),
              std::string::npos)
        << port << r.err;
    EXPECT_EQ(r.out.find("LISTENING"), std::string::npos) << port;
  }
}

}  // namespace
