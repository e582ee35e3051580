// Test support: the program with its debug port in a private folder (a
// link to velkarion, the BIOS beside it, and a disc booting one
// guest program) that is also the working directory, run with a client on
// its own thread once the server listens. The including test target
// defines VELKARION and VELK_BIOS_FILE. A test may put configuration files
// into the folder and choose the program's presentation options before it
// starts the run.
#pragma once

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/debug_server/dbg_client.h"
#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"

namespace debug_run {

struct DebugRun {
  disc_builder::TempDir dir;
  std::filesystem::path exe;
  std::filesystem::path cue;
  int port = 0;
  // The options that choose how the program presents: headless unless a
  // test asks for a window and a renderer. Further arguments follow them.
  std::vector<std::string> presentation = {"--headless"};
  std::vector<std::string> extra_args;
  std::chrono::milliseconds timeout{180000};

  // The disc holds exe_path as NAME.EXE (name in capitals) in "<name>.cue",
  // with more files in its root and at least min_sectors sectors.
  DebugRun(const std::string& exe_path, const std::string& name, std::vector<disc_builder::IsoFile> more_files = {},
           uint32_t min_sectors = 64) {
    namespace fs = std::filesystem;
    exe = process_runner::place_program(dir.path(), VELKARION, VELK_BIOS_FILE);
    std::string upper = name;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    disc_builder::IsoSpec spec;
    spec.subdir.clear();
    const std::string cnf = "BOOT = cdrom:\\" + upper + ".EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
    spec.root_files.push_back({"SYSTEM.CNF", disc_builder::Bytes(cnf.begin(), cnf.end())});
    spec.root_files.push_back({upper + ".EXE", disc_builder::read_file(exe_path)});
    for (disc_builder::IsoFile& f : more_files) spec.root_files.push_back(std::move(f));
    spec.min_sectors = min_sectors;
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
    o.timeout = timeout;
    std::thread worker;
    o.on_output = [&](int pid, const std::string& out) {
      if (out.find("debug server LISTENING") == std::string::npos) return false;
      worker = std::thread(client, port, pid);
      return true;
    };
    std::vector<std::string> argv = {exe.string()};
    argv.insert(argv.end(), presentation.begin(), presentation.end());
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    for (const std::string& a : {std::string("--memcard-dir"), dir.path().string(), std::string("--disc"), cue.string(),
                                 std::string("--debug-port"), std::to_string(port)}) {
      argv.push_back(a);
    }
    auto r = process_runner::run(argv, o);
    if (worker.joinable()) worker.join();
    return r;
  }
};

}  // namespace debug_run
