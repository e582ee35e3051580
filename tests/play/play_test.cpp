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
using dbg_client::word;
using dbg_client::write_byte;

namespace {

// Each test starts the program on a disc, acts on the running guest from a callback or worker
// thread through the debug port, and leaves replies and RAM words in locals that are checked once
// the run has ended. The guest's words from 0x800F0000 on are the shared state: a signature that
// says it is up, a frame count, and words the tests write to steer it. Everything else waits for
// the signature first. Waits are bounded polls, so a guest that hangs shows as a failed
// expectation with the program's output beside it.
struct TargetRun : debug_run::DebugRun {
  TargetRun() : debug_run::DebugRun(VELK_GUEST_DEBUG_TARGET, "dbg") {}
};

// Sleeps 600 times 100 ms at most, about a minute besides the requests themselves. Until the
// signature is there, the other words cannot be taken for the guest's.
bool wait_for_guest(int port) {
  for (int i = 0; i < 600; ++i) {
    if (word(port, 0x800F0000) == 0xDB6C0DE5u) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The key goes into the pattern unescaped, so it must hold no regex characters, and the number
// must follow the colon without a space. A missing key or an empty reply gives -99, which matches
// neither 0 nor 1: a check of "last_ok" fails on it whichever outcome it expects.
int status_int(const std::string& reply, const std::string& key) {
  std::smatch m;
  if (std::regex_search(reply, m, std::regex("\"" + key + "\":(-?[0-9]+)"))) return std::stoi(m[1]);
  return -99;
}

// Sends one save or load of the slot and waits until it is carried out;
// the status reply of its end ("" when it never ended).
std::string slot_op(int port, const char* op, int slot) {
  // Read before the request goes out: an operation that finishes before the first poll would
  // otherwise already be counted in it, and the loop would wait for a change that never comes.
  const int before = status_int(request(port, R"({"cmd":"savestate_status"})"), "generation");
  const std::string reply =
      request(port, std::string(R"({"cmd":"savestate","op":")") + op + R"(","slot":)" + std::to_string(slot) + "}");
  if (reply.find("\"ok\":true") == std::string::npos) return reply;
  for (int i = 0; i < 300; ++i) {
    const std::string s = request(port, R"({"cmd":"savestate_status"})");
    // Both conditions are needed: a changed generation tells this operation from an earlier one,
    // and pending at 0 tells that nothing is still queued. The loop sleeps 15 seconds at most.
    if (status_int(s, "generation") != before && status_int(s, "pending") == 0) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

// Gives the first match in directory order, which is unspecified, so the suffix should fit one
// file only. The error_code forms keep a missing folder from throwing; it ends in an empty path,
// as does finding nothing.
fs::path find_slot_file(const fs::path& dir, const std::string& suffix) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length test comes first because the subtraction is unsigned and would wrap for a name
    // shorter than the suffix.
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
  // The starting values are ones the checks reject: 1 where 0 is expected, 0 where 0x5E is
  // expected, and two equal counts where the second must be greater. A callback that returns early
  // therefore cannot pass.
  uint32_t marker_after_load = 1, marker_after_refusal = 0, c0 = 0, c1 = 0;
  fs::path slot_path;
  bool guest = false;
  const auto r = run.start([&](int port, int) {
    guest = wait_for_guest(port);
    if (!guest) return;
    // Only the lowest byte is written while the checks read the whole word, so they also rely on
    // the upper three bytes being zero.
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
    // The first 8 bytes stay as saved; the rest, up to the cut at 200, becomes a pattern that
    // wraps at a byte: index 8 gives 56, index 37 gives 259, stored as 3.
    for (size_t i = 8; i < bad.size(); ++i) bad[i] = uint8_t(i * 7);
    disc_builder::write_file(slot_path, bad);
    // A third value, neither the 0 in the slot nor the 0x12 written before the first load, so a
    // refused load that still touched RAM would show.
    write_byte(port, kMarker, 0x5Eu);
    refused = slot_op(port, "load", 1);
    marker_after_refusal = word(port, kMarker);
    c0 = word(port, 0x800F0004);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c1 = word(port, 0x800F0004);
    // The second start below loads this same slot, so the intact bytes must be back before this
    // run ends.
    disc_builder::write_file(slot_path, good);
    request(port, R"({"cmd":"quit"})");
  });
  ASSERT_TRUE(guest) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::smatch entry;
  // Fatal to the test when absent, since the captured entry point is used below to build the slot
  // file's expected name.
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
        // The slot was saved with the marker at 0, so that is the value waited for, 15 seconds at
        // most. The load itself is judged by the program's output after the run.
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

struct PlayRun : debug_run::DebugRun {
  PlayRun() : debug_run::DebugRun(VELK_GUEST_PLAY_TARGET, "play") {}
};

// A nonzero hold word makes the guest stand still, and the value put in the flag word becomes the
// program's exit status.
constexpr uint32_t kFrames = 0x800F0004, kFlag = 0x800F0008, kHold = 0x800F000C;

// What the guest shows and keeps: its words and both display buffers.
std::string digest(int port) {
  // 32 bytes reach from the signature to 0x800F001F, so the frame count, flag, hold and marker
  // words are all in the digest.
  std::string d = request(port, R"({"cmd":"read_ram","addr":"0x800F0000","len":32})");
  for (int top : {0, 256}) {
    for (int y = 0; y < 240; y += 120) {
      // Blocks of 128 by 120 start at x 0, 128 and 256, so the last one reaches to 384, past the
      // 320 columns. That makes six requests for each buffer, twelve in all.
      for (int x = 0; x < 320; x += 128) {
        char req[128];
        std::snprintf(req, sizeof req, R"({"cmd":"vram_peek","x":%d,"y":%d,"w":128,"h":120})", x, top + y);
        const std::string r = request(port, req);
        const size_t at = r.find("\"hex\":\"");
        // Only the part from the hex data on is kept; a reply without any goes in whole, so its
        // text appears in a failed comparison.
        d += at == std::string::npos ? r : r.substr(at);
      }
    }
  }
  return d;
}

// The guest holds still from the next frame on.
void hold(int port, uint32_t on) {
  write_byte(port, kHold, on);
  const uint32_t f = word(port, kFrames);
  // Only taking hold waits for the count to stand; a release returns at once and the caller
  // watches the count itself.
  for (int i = 0; i < 100 && on != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (word(port, kFrames) == f) break;
  }
}

TEST(PlayProgram, TheFrameAfterALoadIsTheFrameAfterTheSave) {
  PlayRun run;
  std::string saved, loaded, at_save, played, at_load;
  bool guest = false;
  const auto r = run.start([&](int port, int) {
    guest = wait_for_guest(port);
    if (!guest) return;
    for (int i = 0; i < 300 && word(port, kFrames) < 60; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The hold comes before the save so that the digest taken afterwards describes the very frame
    // in the slot. A running guest would have moved on between the two.
    hold(port, 1);
    saved = slot_op(port, "save", 1);
    at_save = digest(port);
    hold(port, 0);
    const uint32_t f = word(port, kFrames);
    // Thirty more frames make the guest differ from the saved moment. Without that, a load that
    // did nothing would also give equal digests.
    for (int i = 0; i < 300 && word(port, kFrames) < f + 30; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    played = digest(port);
    // The slot holds the guest held: after the load it stands still again.
    loaded = slot_op(port, "load", 1);
    at_load = digest(port);
    // Returning from main after the load ends the program with its status.
    write_byte(port, kHold, 0);
    // No quit request follows: the guest ends the program itself, and the 5 written here is the
    // exit code expected below.
    write_byte(port, kFlag, 5);
  });
  ASSERT_TRUE(guest) << r.out << r.err;
  EXPECT_EQ(status_int(saved, "last_ok"), 1) << saved << r.err;
  EXPECT_EQ(status_int(loaded, "last_ok"), 1) << loaded << r.err;
  EXPECT_NE(played, at_save);
  EXPECT_EQ(at_load, at_save);
  EXPECT_NE(at_save.find("\"hex\":\""), std::string::npos) << at_save;
  EXPECT_EQ(r.exit_code, 5) << r.out << r.err;
  EXPECT_NE(r.out.find("velkarion runtime: the program ended with status 5"), std::string::npos) << r.out;
}

TEST(PlayProgram, TheDeterminismSelfCheckRunsOnADiscWithoutAGameDescription) {
  // A fault injected into the first replay's record must show as a cold
  // mismatch at its frame.
  struct Case {
    const char* fault;
    const char* verdict;
  };
  // The warm comparison must come out 32 of 32 in both cases; only the cold count moves, from 0 to
  // 1, with the injected fault.
  for (const Case c : {Case{"0", "velkarion: selfcheck win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=0/32"},
                       Case{"1", "velkarion: selfcheck win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=1/32"}}) {
    PlayRun run;
    bool guest = false;
    uint32_t frames = 0;
    const auto r = run.start(
        [&](int port, int) {
          guest = wait_for_guest(port);
          // The first window opens at frame boundary 900 and replays its
          // frames four times; the guest's count goes back with each replay.
          for (int i = 0; guest && i < 1200 && (frames = word(port, kFrames)) < 1200; ++i) {
            // Sleeps a minute at most. With a span of 32 frames the first window is over well
            // before the count of 1200 that ends the wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          request(port, R"({"cmd":"quit"})");
        },
        {{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_FAULT", c.fault}});
    ASSERT_TRUE(guest) << r.err;
    EXPECT_GE(frames, 1200u) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("velkarion: selfcheck enabled interval=600 span=32 fault=" + std::string(c.fault)),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.verdict), std::string::npos) << c.fault << "\n" << r.err;
    EXPECT_EQ(r.err.find("selfcheck win#1 aborted"), std::string::npos) << r.err;
  }
}

TEST(PlayProgram, AFatalStopTellsTheReasonAndReportsInTheStateFolder) {
  TargetRun run;
  // The working folder is kept apart from the state folder and starts empty, so any file the
  // program drops beside itself instead of in the state folder shows up in the listing below.
  disc_builder::TempDir start_dir;
  disc_builder::TempDir state_dir;
  // Dumps of earlier failed runs: only the newest few are kept.
  for (int i = 0; i < 8; ++i) {
    const fs::path old = state_dir.path() / ("psx_freeze_dump_old_" + std::to_string(i) + "_0.json");
    disc_builder::write_file(old, disc_builder::Bytes{'{', '}'});
    // Ages run from 10 hours for index 0 down to 3 hours for index 7, which makes number 7 the
    // newest of the old dumps.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
  }
  process_runner::Options o;
  o.cwd = start_dir.path().string();
  process_runner::clear_start_env(o);
  o.env["PSX_EXIT_HALT"] = "1";
  std::thread worker;
  o.on_output = [&](int, const std::string& out) {
    if (out.find("debug server LISTENING") == std::string::npos) return false;
    // This must run once only, as assigning to a std::thread that is still joinable terminates the
    // process.
    worker = std::thread([&, port = run.port] {
      if (!wait_for_guest(port)) return;
      // On this guest, a 1 in the flag word brings about the fatal stop.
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
  // There is no thread to join when the listening line never appeared. When there is one, it must
  // end before the locals it refers to are read or destroyed.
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
  // Eight old dumps were laid down, so at most five left means that at least three of them were
  // removed, and number 7 must not be among those.
  EXPECT_GE(dumps, 4);
  EXPECT_LE(dumps, 5);
  EXPECT_TRUE(newest_old_kept);
}

}  // namespace
