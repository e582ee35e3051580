// Test support: the program with its debug port in a private folder (a
// link to velkarion, the BIOS beside it, and a disc booting one
// guest program) that is also the working directory, run with a client on
// its own thread once the server listens. The including test target
// defines VELKARION and VELK_BIOS_FILE.
#pragma once

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "tests/debug_server/dbg_client.h"
#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"

namespace debug_run {

struct DebugRun {
  disc_builder::TempDir dir;
  std::filesystem::path exe;
  std::filesystem::path cue;
  int port = 0;

  // The disc holds exe_path as NAME.EXE (name in capitals) in "<name>.cue".
  DebugRun(const std::string& exe_path, const std::string& name) {
    namespace fs = std::filesystem;
    exe = dir / "velkarion";
    fs::create_symlink(VELKARION, exe);
    fs::create_directories(dir / "bios");
    fs::copy_file(VELK_BIOS_FILE, dir / "bios" / "openbios.bin");
    std::string upper = name;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    disc_builder::IsoSpec spec;
    spec.subdir.clear();
    const std::string cnf = "BOOT = cdrom:\\" + upper + ".EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
    spec.root_files.push_back({"SYSTEM.CNF", disc_builder::Bytes(cnf.begin(), cnf.end())});
    spec.root_files.push_back({upper + ".EXE", disc_builder::read_file(exe_path)});
    cue = disc_builder::write_bin_cue(dir.path(), name, disc_builder::to_raw_mode2(disc_builder::build_iso(spec)), {})
              .cue;
    port = dbg_client::free_port();
  }

  // Runs the program; the client runs on its own thread once the server
  // listens. The launch variables the program would obey are removed
  // unless env sets them.
  process_runner::Result start(const std::function<void(int port, int pid)>& client,
                               std::map<std::string, std::optional<std::string>> env = {}) {
    process_runner::Options o;
    o.cwd = dir.path().string();
    o.env = std::move(env);
    for (const char* name : {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_LAUNCH_DISC", "PSX_EXIT_HALT", "PSX_BIOS_HLE"}) {
      if (o.env.count(name) == 0) o.env[name] = std::nullopt;
    }
    o.timeout = std::chrono::milliseconds(180000);
    std::thread worker;
    o.on_output = [&](int pid, const std::string& out) {
      if (out.find("debug server LISTENING") == std::string::npos) return false;
      worker = std::thread(client, port, pid);
      return true;
    };
    auto r = process_runner::run({exe.string(), "--headless", "--memcard-dir", dir.path().string(), "--disc",
                                  cue.string(), "--debug-port", std::to_string(port)},
                                 o);
    if (worker.joinable()) worker.join();
    return r;
  }
};

}  // namespace debug_run
