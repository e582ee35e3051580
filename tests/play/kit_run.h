// Test support: the program in a private folder booting the kit's disc of a
// release headless with its debug server, the folder being its working
// and writable-state folder; the client runs on its own thread once the
// server listens. Helpers for the kit game's state block and the save-slot
// requests of the debug port. The including target defines VELKARION and
// VELK_BIOS_FILE and links velk_launcher_kit and velk_process_runner.
#pragma once

#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/debug_server/dbg_client.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"
#include "tests/support/process_runner.h"

namespace kit_run {

namespace fs = std::filesystem;

// The words of the kit game's state block (tests/guest/kit_game.c): its
// frame counter and phase (1 title, 2 scene), the object's place, the
// buttons it saw held (1 = held), its card result (0 none yet, 1 saved and
// read back, negative: the step that failed) and its counters.
struct KitState {
  bool ok = false;
  std::string lang;
  uint32_t frame = 0, phase = 0;
  int32_t obj_x = 0, obj_y = 0;
  uint32_t buttons = 0;
  int32_t card_result = 0;
  uint32_t saves = 0, effects = 0, music_steps = 0, loaded = 0, scene_frame = 0;
};

// The bytes of a reply's "hex" field (found by hand: the field of a VRAM
// rectangle is too long for std::regex's recursion).
inline std::vector<uint8_t> hex_bytes(const std::string& reply) {
  std::vector<uint8_t> out;
  const size_t at = reply.find("\"hex\":\"");
  if (at == std::string::npos) return out;
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = at + 7; i + 1 < reply.size() && std::isxdigit(static_cast<unsigned char>(reply[i])); i += 2)
    out.push_back(uint8_t(digit(reply[i]) << 4 | digit(reply[i + 1])));
  return out;
}

// The little-endian word at `at`.
inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

inline KitState read_state(int port) {
  char req[96];
  std::snprintf(req, sizeof req, R"({"cmd":"read_ram","addr":"0x%08X","len":52})", launcher_kit::kKitStateAddr);
  const std::vector<uint8_t> b = hex_bytes(dbg_client::request(port, req));
  KitState s;
  if (b.size() != 52 || std::memcmp(b.data(), "KITG", 4) != 0) return s;
  s.ok = true;
  s.lang.assign(reinterpret_cast<const char*>(&b[4]), strnlen(reinterpret_cast<const char*>(&b[4]), 4));
  s.frame = le32(b, 8);
  s.phase = le32(b, 12);
  s.obj_x = int32_t(le32(b, 16));
  s.obj_y = int32_t(le32(b, 20));
  s.buttons = le32(b, 24);
  s.card_result = int32_t(le32(b, 28));
  s.saves = le32(b, 32);
  s.effects = le32(b, 36);
  s.music_steps = le32(b, 40);
  s.loaded = le32(b, 44);
  s.scene_frame = le32(b, 48);
  return s;
}

// Waits (a bounded number of polls) until the state satisfies `until`.
inline KitState wait_for(int port, const std::function<bool(const KitState&)>& until) {
  KitState s;
  for (int i = 0; i < 3000; ++i) {
    s = read_state(port);
    if (s.ok && until(s)) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return s;
}

inline int json_int(const std::string& reply, const std::string& key) {
  std::smatch m;
  if (std::regex_search(reply, m, std::regex("\"" + key + "\":(-?[0-9]+)"))) return std::stoi(m[1]);
  return -99;
}

// Sends one save or load of the slot through the debug port and waits until
// it is carried out; the status reply of its end, the refusal, or "" when it
// never ended.
inline std::string slot_op(int port, const char* op, int slot) {
  const int before = json_int(dbg_client::request(port, R"({"cmd":"savestate_status"})"), "generation");
  const std::string reply = dbg_client::request(
      port, std::string(R"({"cmd":"savestate","op":")") + op + R"(","slot":)" + std::to_string(slot) + "}");
  if (reply.find("\"ok\":true") == std::string::npos) return reply;
  for (int i = 0; i < 600; ++i) {
    const std::string s = dbg_client::request(port, R"({"cmd":"savestate_status"})");
    if (json_int(s, "generation") != before && json_int(s, "pending") == 0) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return "";
}

struct KitRun {
  disc_builder::TempDir dir;
  fs::path exe, cue;
  // The memory-card folder (--memcard-dir): the run's folder unless a test
  // names another.
  fs::path card_dir;
  int port = 0;
  // How the program presents: headless unless a test asks for a window.
  std::vector<std::string> presentation = {"--headless"};

  explicit KitRun(const std::string& release = "SCES-04471") {
    exe = process_runner::place_program(dir.path(), VELKARION, VELK_BIOS_FILE);
    cue = disc(release);
    port = dbg_client::free_port();
    card_dir = dir.path();
  }

  // The kit's disc of a release in the folder (named after the release).
  fs::path disc(const std::string& release) {
    disc_builder::TreeSpec spec;
    spec.files = launcher_kit::release_files(release);
    return launcher_kit::write_image(dir.path(), release, disc_builder::build_tree_iso(spec),
                                     launcher_kit::Format::BinCue);
  }

  // Runs the program on the disc; the client runs once the debug server
  // listens and the program is ended (SIGTERM) when it returns, unless the
  // client ended it itself. env sets (or removes) variables of the run.
  process_runner::Result run(const std::function<void(int port, int pid)>& client,
                             std::map<std::string, std::optional<std::string>> env = {},
                             const fs::path& on_disc = {}, const std::vector<std::string>& more_args = {}) {
    process_runner::Options o;
    o.cwd = dir.path().string();
    process_runner::clear_start_env(o, {"PSX_HOLD_PADS", "PSX_LOAD_SLOT", "PSX_REWIND", "PSX_RB_SELFCHECK"});
    for (auto& [k, v] : env) o.env[k] = v;
    o.timeout = std::chrono::milliseconds(300000);
    std::thread worker;
    o.on_output = [&](int pid, const std::string& out) {
      if (out.find("debug server LISTENING") == std::string::npos) return false;
      worker = std::thread([this, client, pid] {
        client(port, pid);
        kill(pid, SIGTERM);
      });
      return true;
    };
    std::vector<std::string> argv = {exe.string()};
    argv.insert(argv.end(), presentation.begin(), presentation.end());
    for (const std::string& a : {std::string("--memcard-dir"), card_dir.string(), std::string("--disc"),
                                 (on_disc.empty() ? cue : on_disc).string(), std::string("--debug-port"),
                                 std::to_string(port)}) {
      argv.push_back(a);
    }
    argv.insert(argv.end(), more_args.begin(), more_args.end());
    const process_runner::Result r = process_runner::run(argv, o);
    if (worker.joinable()) worker.join();
    return r;
  }
};

}  // namespace kit_run
