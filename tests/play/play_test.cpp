// The program on a disc without a game description: save states keyed on
// the boot program's entry point (save, load, a refused slot file, a slot
// loaded at start), and a fatal stop's reports in the writable-state folder
// with the reason on stderr. Driven through the debug port.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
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

namespace {

struct TargetRun : debug_run::DebugRun {
  TargetRun() : debug_run::DebugRun(VELK_GUEST_DEBUG_TARGET, "dbg") {}
};

uint32_t word(int port, uint32_t addr) {
  char req[96];
  std::snprintf(req, sizeof req, R"({"cmd":"mem_words","addr":"0x%08X","count":1})", addr);
  const auto w = dbg_client::reply_words(request(port, req));
  return w.empty() ? 0xFFFFFFFFu : w[0];
}

// One byte (write_ram writes the low byte of its value).
void write_byte(int port, uint32_t addr, uint32_t value) {
  char req[128];
  std::snprintf(req, sizeof req, R"({"cmd":"write_ram","addr":"0x%08X","val":"%X"})", addr, value & 0xFF);
  request(port, req);
}

bool wait_for_guest(int port) {
  for (int i = 0; i < 600; ++i) {
    if (word(port, 0x800F0000) == 0xDB6C0DE5u) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

int status_int(const std::string& reply, const std::string& key) {
  std::smatch m;
  if (std::regex_search(reply, m, std::regex("\"" + key + "\":(-?[0-9]+)"))) return std::stoi(m[1]);
  return -99;
}

// Sends one save or load of the slot and waits until it is carried out;
// the status reply of its end ("" when it never ended).
std::string slot_op(int port, const char* op, int slot) {
  const int before = status_int(request(port, R"({"cmd":"savestate_status"})"), "generation");
  const std::string reply =
      request(port, std::string(R"({"cmd":"savestate","op":")") + op + R"(","slot":)" + std::to_string(slot) + "}");
  if (reply.find("\"ok\":true") == std::string::npos) return reply;
  for (int i = 0; i < 300; ++i) {
    const std::string s = request(port, R"({"cmd":"savestate_status"})");
    if (status_int(s, "generation") != before && status_int(s, "pending") == 0) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

fs::path find_slot_file(const fs::path& dir, const std::string& suffix) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return it->path();
    }
  }
  return {};
}

constexpr uint32_t kMarker = 0x800F0010;  // a word the guest never touches

TEST(PlayProgram, SaveStatesWorkOnADiscWithoutAGameDescription) {
  TargetRun run;
  std::string saved, loaded, refused;
  uint32_t marker_after_load = 1, marker_after_refusal = 0, c0 = 0, c1 = 0;
  fs::path slot_path;
  bool guest = false;
  const auto r = run.start([&](int port, int) {
    guest = wait_for_guest(port);
    if (!guest) return;
    write_byte(port, kMarker, 0);
    saved = slot_op(port, "save", 1);
    // What the guest's RAM holds after the save must not survive the load.
    write_byte(port, kMarker, 0x12u);
    loaded = slot_op(port, "load", 1);
    marker_after_load = word(port, kMarker);

    // A damaged slot file is refused and the game runs on untouched.
    slot_path = find_slot_file(run.dir.path(), "_slot01.pst");
    if (slot_path.empty()) return;
    const disc_builder::Bytes good = disc_builder::read_file(slot_path);
    disc_builder::Bytes bad = good;
    bad.resize(std::min<size_t>(bad.size(), 200));
    for (size_t i = 8; i < bad.size(); ++i) bad[i] = uint8_t(i * 7);
    disc_builder::write_file(slot_path, bad);
    write_byte(port, kMarker, 0x5Eu);
    refused = slot_op(port, "load", 1);
    marker_after_refusal = word(port, kMarker);
    c0 = word(port, 0x800F0004);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c1 = word(port, 0x800F0004);
    disc_builder::write_file(slot_path, good);
    request(port, R"({"cmd":"quit"})");
  });
  ASSERT_TRUE(guest) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::smatch entry;
  ASSERT_TRUE(std::regex_search(r.out, entry, std::regex("save states keyed on the disc's boot program \\(entry 0x([0-9A-F]{8})\\)")))
      << r.out;
  EXPECT_EQ(status_int(saved, "last_ok"), 1) << saved << r.err;
  EXPECT_EQ(status_int(loaded, "last_ok"), 1) << loaded << r.err;
  EXPECT_EQ(marker_after_load, 0u);
  ASSERT_FALSE(slot_path.empty());
  EXPECT_EQ(slot_path.filename().string(), "state_" + entry[1].str() + "_slot01.pst");
  EXPECT_EQ(status_int(refused, "last_ok"), 0) << refused;
  EXPECT_EQ(marker_after_refusal, 0x5Eu);
  EXPECT_GT(c1, c0);
  EXPECT_NE(r.err.find("boot_state: reject"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("savestate: LOAD FAILED slot 1"), std::string::npos) << r.err;

  // The next start loads the slot the variable names.
  bool guest2 = false;
  const auto r2 = run.start(
      [&](int port, int) {
        guest2 = wait_for_guest(port);
        for (int i = 0; i < 300 && word(port, kMarker) != 0; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        request(port, R"({"cmd":"quit"})");
      },
      {{"PSX_LOAD_SLOT", "1"}});
  ASSERT_TRUE(guest2) << r2.err;
  EXPECT_EQ(r2.exit_code, 0) << r2.err;
  EXPECT_NE(r2.out.find("PSX_LOAD_SLOT=1 staged"), std::string::npos) << r2.out;
  EXPECT_NE(r2.err.find("savestate: LOADED slot 1"), std::string::npos) << r2.err;
}

TEST(PlayProgram, AFatalStopTellsTheReasonAndReportsInTheStateFolder) {
  TargetRun run;
  disc_builder::TempDir start_dir;
  disc_builder::TempDir state_dir;
  // Dumps of earlier failed runs: only the newest few are kept.
  for (int i = 0; i < 8; ++i) {
    const fs::path old = state_dir.path() / ("psx_freeze_dump_old_" + std::to_string(i) + "_0.json");
    disc_builder::write_file(old, disc_builder::Bytes{'{', '}'});
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
  }
  process_runner::Options o;
  o.cwd = start_dir.path().string();
  process_runner::clear_start_env(o);
  o.env["PSX_EXIT_HALT"] = "1";
  std::thread worker;
  o.on_output = [&](int, const std::string& out) {
    if (out.find("debug server LISTENING") == std::string::npos) return false;
    worker = std::thread([&, port = run.port] {
      if (!wait_for_guest(port)) return;
      write_byte(port, 0x800F0008, 1);
      for (int i = 0; i < 600 && !fs::exists(state_dir.path() / "psx_last_run_report.json"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      request(port, R"({"cmd":"quit"})");
    });
    return true;
  };
  const auto r = process_runner::run({run.exe.string(), "--headless", "--memcard-dir", state_dir.path().string(),
                                      "--disc", run.cue.string(), "--debug-port", std::to_string(run.port)},
                                     o);
  if (worker.joinable()) worker.join();
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("velkarion: fatal: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("velkarion: fatal: report " + (state_dir.path() / "psx_last_run_report.json").string()),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(state_dir.path() / "psx_last_run_report.json"));
  std::string left;
  for (const auto& e : fs::directory_iterator(start_dir.path())) left += e.path().filename().string() + " ";
  EXPECT_EQ(left, "");
  int dumps = 0;
  bool newest_old_kept = false;
  for (const auto& e : fs::directory_iterator(state_dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("psx_freeze_dump_", 0) == 0) ++dumps;
    if (name == "psx_freeze_dump_old_7_0.json") newest_old_kept = true;
  }
  EXPECT_GE(dumps, 4);
  EXPECT_LE(dumps, 5);
  EXPECT_TRUE(newest_old_kept);
}

}  // namespace
