// Quitting while a texture pack is scanned for a live switch: the scan runs
// on a builder thread beside the game, and the program's exit does not wait
// for it. The pack here is one whose scan never ends: its Hashes.ini is a
// FIFO nobody writes, so the builder waits in its read for good (as the scan
// of a pack on a stalled network share would). The program, told to quit by
// SIGTERM or by the debug command, still ends soon and in order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/debug_server/dbg_client.h"
#include "tests/debug_server/debug_run.h"
#include "tests/edges/edge_run.h"
#include "tests/support/disc_builder.h"

namespace fs = std::filesystem;
using dbg_client::request;

namespace {

uint32_t frames(int port) {
  const auto w = dbg_client::reply_words(request(port, R"({"cmd":"mem_words","addr":"0x800F0004","count":1})"));
  return w.empty() || w[0] == 0xFFFFFFFFu ? 0 : w[0];
}

// The installed mod package "edge" with the built-in HD-texture plugin on
// its "pack" folder, selected in the mods state file.
void write_texture_mod(const fs::path& dir) {
  const fs::path package = dir / "mods" / "installed" / "edge" / "1.0.0";
  fs::create_directories(package / "pack");
  disc_builder::write_text(package / "manifest.toml",
                           "format_version = 9\nid = \"edge\"\nversion = \"1.0.0\"\nname = \"Edge\"\n\n"
                           "[[target]]\ngame_id = \"*\"\n\n"
                           "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n\n"
                           "[[plugin]]\nfeature = \"main\"\nid = \"psx.hd-textures\"\n\n"
                           "[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\n"
                           "format = \"folder\"\ndefault = \"pack\"\n");
  disc_builder::write_text(dir / "mods" / "state.toml",
                           "format_version = 2\n[[package]]\nid = \"edge\"\nenabled = true\nversion = \"1.0.0\"\n");
}

TEST(PackScan, AQuitDuringALiveSwitchScanIsNotHeldByIt) {
  const struct {
    const char* way;
    bool by_signal;
    const char* origin;
  } ways[] = {{"SIGTERM", true, "signal_sigterm"}, {"the quit command", false, "tcp_quit"}};
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    debug_run::DebugRun run(VELK_GUEST_PLAY_TARGET, "play");
    write_texture_mod(run.dir.path());
    // The pack to switch to: a numeric PNG in its folder (the Hashes.ini
    // layout), the Hashes.ini beside the folder a FIFO.
    const fs::path packs = run.dir / "packs";
    fs::create_directories(packs / "endless");
    disc_builder::write_text(packs / "endless" / "0000abcd-00001234.png", "not read before the names");
    ASSERT_EQ(mkfifo((packs / "Hashes.ini").c_str(), 0600), 0);
    std::string configured, switched, during;
    bool ended = false;
    const process_runner::Result r = run.start([&](int port, int pid) {
      if (!edge_run::wait_until([&] { return frames(port) > 30; })) return;
      configured = request(port, R"({"cmd":"hd_textures"})");
      const std::string req =
          R"({"cmd":"hd_textures","replacements":1,"switch_root":")" + (packs / "endless").string() + R"("})";
      switched = request(port, req);
      // The game plays on while the builder waits in its scan.
      const uint32_t at = frames(port);
      edge_run::wait_until([&] { return frames(port) > at + 30; });
      during = request(port, R"({"cmd":"hd_textures"})");
      if (w.by_signal) {
        kill(pid, SIGTERM);
      } else {
        request(port, R"({"cmd":"quit"})");
      }
      ended = edge_run::ends_within(pid);
    });
    ASSERT_NE(configured.find("/mods/installed/edge/1.0.0/pack\""), std::string::npos) << configured << r.err;
    ASSERT_NE(switched.find("\"ok\":true"), std::string::npos) << switched;
    // Still the first pack: the switch never finished.
    EXPECT_NE(during.find("/mods/installed/edge/1.0.0/pack\""), std::string::npos) << during;
    EXPECT_TRUE(ended) << "the exit waited for the scan";
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
    EXPECT_EQ(edge_run::report_member(run.dir.path(), "reason"), "atexit");
    EXPECT_EQ(edge_run::report_member(run.dir.path(), "exit_origin"), w.origin);
    EXPECT_EQ(edge_run::freeze_dumps(run.dir.path()), 0);
  }
}

}  // namespace
