// The packages that ship with the program in the running program's
// catalogue: the selections the launcher writes are all found there; on the
// disc kit's release discs, which boot the kit's own game, the game's own
// mods resolve for the release, are refused at boot by their guard on the
// game's executable and the game plays on unmodified while a built-in
// plugin selected alongside acts; a disc the game's mods do not target is
// refused by the resolver with its own message; a built-in plugin acts on a
// disc without a game description. The program runs from a folder with the
// shipped mods tree beside it, as a release folder has it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/kr_settings.h"
#include "tests/debug_server/dbg_client.h"
#include "tests/debug_server/debug_run.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"
#include "tests/support/process_runner.h"

namespace fs = std::filesystem;
using dbg_client::request;

namespace {

void link_shipped_mods(const fs::path& dir) {
  fs::create_directories(dir / "mods");
  fs::create_directory_symlink(VELK_BUNDLED_MODS, dir / "mods" / "bundled");
}

struct ModsRun : debug_run::DebugRun {
  ModsRun() : debug_run::DebugRun(VELK_GUEST_DEBUG_TARGET, "dbg") { link_shipped_mods(dir.path()); }
  void state(const std::string& text) { disc_builder::write_text(dir.path() / "mods" / "state.toml", text); }
};

// The file the launcher writes before it starts a new game.
std::string launcher_state(const fs::path& dir) {
  kr::Ctx ctx;
  ctx.dir = dir;
  ctx.home = dir;
  ctx.store.values["start_level"] = "off";
  ctx.store.values["aspect_ratio"] = "16:9";
  return kr::mod_state_text(ctx, {}, true);
}

// The fast-loading built-in at 8x, selected next to the launcher's choices.
constexpr const char* kFastLoading8x =
    "\n[[package]]\nid = \"psx.enhancement.fast-loading\"\n\n"
    "[[feature]]\npackage_id = \"psx.enhancement.fast-loading\"\nid = \"fast-loading\"\n"
    "enabled = true\n\n[feature.values]\nmultiplier = \"8\"\n";
constexpr const char* kFastLoadingLine = "velkarion: mod selected 8x load acceleration (0 release frames)\n";

// The game mods the launcher always switches on.
constexpr const char* kLauncherGameMods[] = {"korvalen.widescreen", "korvalen.skip-intro", "korvalen.events"};

// The frame counter in the kit game's state block (word 2), or -1 when the
// block cannot be read.
int64_t kit_frame(int port) {
  char req[96];
  std::snprintf(req, sizeof req, R"({"cmd":"read_ram","addr":"0x%08X","len":12,"id":1})", launcher_kit::kKitStateAddr);
  const std::string reply = request(port, req);
  const size_t at = reply.find("\"hex\":\"");
  if (at == std::string::npos || reply.size() < at + 7 + 24) return -1;
  const std::string hex = reply.substr(at + 7, 24);
  if (hex.substr(0, 8) != "4b495447") return -1;  // "KITG"
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint32_t(std::stoul(hex.substr(size_t(16 + 2 * i), 2), nullptr, 16));
  return v;
}

// Polls (a bounded number of times) until the kit game's frame counter is
// past `after`; returns the last value read.
int64_t wait_frame_past(int port, int64_t after) {
  int64_t f = -1;
  for (int i = 0; i < 3000; ++i) {
    f = kit_frame(port);
    if (f > after) return f;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f;
}

// The program in a private folder, the shipped mods tree beside it, booting
// a disc of the kit headless with its debug server.
struct KitModsRun {
  disc_builder::TempDir dir;
  fs::path exe, cue;
  int port = 0;

  KitModsRun(const std::string& stem, const std::vector<disc_builder::TreeFile>& files) {
    exe = process_runner::place_program(dir.path(), VELKARION, VELK_BIOS_FILE);
    link_shipped_mods(dir.path());
    disc_builder::TreeSpec spec;
    spec.files = files;
    cue = launcher_kit::write_image(dir.path(), stem, disc_builder::build_tree_iso(spec), launcher_kit::Format::BinCue);
    port = dbg_client::free_port();
  }
  void state(const std::string& text) { disc_builder::write_text(dir.path() / "mods" / "state.toml", text); }

  // The client runs on its own thread once the server listens; the program
  // is ended when it returns. Without a client the program runs to its own
  // end.
  process_runner::Result run(const std::function<void(int port)>& client = {}) {
    process_runner::Options o;
    o.cwd = dir.path().string();
    process_runner::clear_start_env(o, {"PSX_HOLD_PADS"});
    o.timeout = std::chrono::milliseconds(300000);
    std::thread worker;
    o.on_output = [&](int pid, const std::string& out) {
      if (!client || out.find("debug server LISTENING") == std::string::npos) return false;
      worker = std::thread([this, client, pid] {
        client(port);
        kill(pid, SIGTERM);
      });
      return true;
    };
    const process_runner::Result r =
        process_runner::run({exe.string(), "--headless", "--memcard-dir", dir.path().string(), "--disc", cue.string(),
                             "--debug-port", std::to_string(port)},
                            o);
    if (worker.joinable()) worker.join();
    return r;
  }
};

// The boot program of a release disc with the word the game's executable
// holds at 0x800211E8 (its tick-rate store) put there, past the kit game's
// own code: a program the game mods' guard accepts.
std::vector<disc_builder::TreeFile> with_tick_store(std::vector<disc_builder::TreeFile> files) {
  constexpr uint32_t kLoad = 0x80010000, kAt = 0x800211E8, kWord = 0xAC2279AC;
  for (disc_builder::TreeFile& f : files) {
    if (f.path != "SCES_044.71") continue;
    const uint32_t load = uint32_t(f.data[0x18]) | uint32_t(f.data[0x19]) << 8 | uint32_t(f.data[0x1A]) << 16 |
                          uint32_t(f.data[0x1B]) << 24;
    if (load != kLoad || f.data.size() > 2048 + size_t(kAt - kLoad)) {
      ADD_FAILURE() << "the kit game's image reaches 0x800211E8 or loads elsewhere";
      continue;
    }
    const size_t text = (size_t(kAt - kLoad) + 4 + 2047) / 2048 * 2048;
    f.data.resize(2048 + text, 0);
    for (int i = 0; i < 4; ++i) f.data[2048 + (kAt - kLoad) + size_t(i)] = uint8_t(kWord >> (8 * i));
    const uint32_t size = uint32_t(f.data.size() - 2048);
    for (int i = 0; i < 4; ++i) f.data[0x1C + size_t(i)] = uint8_t(size >> (8 * i));
  }
  return files;
}

// A release disc of the kit with the launcher's choices and a built-in
// plugin beside them: the plan resolves (every package is in the catalogue
// and targets the release). The kit's game is not the game's executable, so
// the boot dispatch refuses the plan with the guard's message at the
// tick-rate store and the game runs on unmodified, frame after frame; a
// boot program that holds the game's word there gets the plan applied. The
// built-in plugin takes effect either way.
TEST(PlayMods, OnAKitDiscTheGameModsAreRefusedByTheirGuardAndTheGamePlays) {
  struct Case {
    const char* release;
    bool tick_store;
  };
  for (const Case& c : {Case{"SCES-04471", false}, Case{"SCES-04473", false}, Case{"SCES-04471", true}}) {
    SCOPED_TRACE(std::string(c.release) + (c.tick_store ? " with the tick-rate store" : ""));
    std::vector<disc_builder::TreeFile> files = launcher_kit::release_files(c.release);
    if (c.tick_store) files = with_tick_store(std::move(files));
    KitModsRun run(c.release, files);
    run.state(launcher_state(run.dir.path()) + kFastLoading8x);
    int64_t first = -1, later = -1;
    std::string turbo;
    const process_runner::Result r = run.run([&](int port) {
      first = wait_frame_past(port, 0);
      later = wait_frame_past(port, first + 10);
      turbo = request(port, R"({"cmd":"turbo_loads"})");
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("not in this build's mod catalog"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("cannot launch with selected mods"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("package does not target this game/image"), std::string::npos) << r.err;
    static const std::regex refused(
        "velkarion: mod plan [0-9a-f]{64} rejected at 0x800211E8 \\(expected-byte guard failed; booting "
        "unmodified\\)\n");
    static const std::regex applied("velkarion: applied mod plan [0-9a-f]{64}\n");
    EXPECT_EQ(std::regex_search(r.err, refused), !c.tick_store) << r.err;
    EXPECT_EQ(std::regex_search(r.out, applied), c.tick_store) << r.out;
    // The game plays.
    EXPECT_GT(first, 0);
    EXPECT_GT(later, first + 10);
    // The built-in plugin acted.
    EXPECT_NE(r.out.find(kFastLoadingLine), std::string::npos) << r.out;
    EXPECT_NE(turbo.find("\"enabled\":1"), std::string::npos) << turbo;
  }
}

// A disc whose boot serial the game's mods do not name (another game's
// disc, a disc with no serial at all): the launcher's game mods are refused
// by the resolver, each with its own message, and the start stops with the
// reason; the program never reaches the guard.
TEST(PlayMods, ADiscTheGameModsDoNotTargetIsRefusedByTheResolver) {
  const auto check = [](const process_runner::Result& r) {
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("not in this build's mod catalog"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("velkarion: cannot launch with selected mods: "), std::string::npos) << r.err;
    for (const char* id : kLauncherGameMods) {
      EXPECT_NE(r.err.find(std::string("package does not target this game/image: ") + id), std::string::npos)
          << id << "\n"
          << r.err;
    }
    EXPECT_EQ(r.err.find("expected-byte guard failed"), std::string::npos) << r.err;
  };
  {
    SCOPED_TRACE("another game's disc");
    KitModsRun run("SLES-01234", launcher_kit::foreign_files());
    run.state(launcher_state(run.dir.path()));
    check(run.run());
  }
  {
    SCOPED_TRACE("a disc without a serial");
    ModsRun run;
    run.state(launcher_state(run.dir.path()));
    check(run.start([](int port, int) { request(port, R"({"cmd":"quit"})"); }));
  }
}

TEST(PlayMods, ABuiltInPluginActsOnADiscWithoutAGameDescription) {
  struct Case {
    const char* values;
    const char* line;
  };
  const Case cases[] = {
      {"multiplier = \"8\"\n", kFastLoadingLine},
      {"uncapped = \"true\"\nmultiplier = \"8\"\n", "velkarion: mod selected uncapped load acceleration (0 release frames)\n"},
  };
  for (const Case& c : cases) {
    ModsRun run;
    run.state(std::string("format_version = 2\n\n[[package]]\nid = \"psx.enhancement.fast-loading\"\n\n"
                          "[[feature]]\npackage_id = \"psx.enhancement.fast-loading\"\nid = \"fast-loading\"\n"
                          "enabled = true\n\n[feature.values]\n") +
              c.values);
    std::string turbo;
    const auto r = run.start([&](int port, int) {
      turbo = request(port, R"({"cmd":"turbo_loads"})");
      request(port, R"({"cmd":"quit"})");
    });
    EXPECT_EQ(r.exit_code, 0) << c.values << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.values << r.out << r.err;
    EXPECT_NE(turbo.find("\"enabled\":1"), std::string::npos) << turbo;
  }
}

TEST(PlayMods, WithoutTheShippedTreeTheSelectionStaysInactive) {
  // The same selection on a program folder without the shipped packages:
  // the program says which selection it cannot serve and runs unmodified.
  debug_run::DebugRun run(VELK_GUEST_DEBUG_TARGET, "dbg");
  fs::create_directories(run.dir.path() / "mods");
  disc_builder::write_text(run.dir.path() / "mods" / "state.toml",
                           "format_version = 2\n\n[[package]]\nid = \"psx.enhancement.fast-loading\"\n\n"
                           "[[feature]]\npackage_id = \"psx.enhancement.fast-loading\"\nid = \"fast-loading\"\n"
                           "enabled = true\n");
  std::string turbo;
  const auto r = run.start([&](int port, int) {
    turbo = request(port, R"({"cmd":"turbo_loads"})");
    request(port, R"({"cmd":"quit"})");
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("psx.enhancement.fast-loading is not in this build's mod catalog"), std::string::npos) << r.out;
  EXPECT_NE(turbo.find("\"enabled\":0"), std::string::npos) << turbo;
}

}  // namespace
