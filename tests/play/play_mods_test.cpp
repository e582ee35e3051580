// The packages that ship with the program in the running program's
// catalogue: the selections the launcher writes are all found there, a
// built-in plugin acts on a disc without a game description, and the
// game's own mods, which name the game, are refused on another program
// with the resolver's own message. The program runs from a folder with the
// shipped mods tree beside it, as a release folder has it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/kr_settings.h"
#include "tests/debug_server/dbg_client.h"
#include "tests/debug_server/debug_run.h"
#include "tests/support/disc_builder.h"

namespace fs = std::filesystem;
using dbg_client::request;

namespace {

struct ModsRun : debug_run::DebugRun {
  ModsRun() : debug_run::DebugRun(VELK_GUEST_DEBUG_TARGET, "dbg") {
    fs::create_directories(dir.path() / "mods");
    fs::create_directory_symlink(VELK_BUNDLED_MODS, dir.path() / "mods" / "bundled");
  }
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

TEST(PlayMods, TheLauncherSelectionsAreInTheCatalogueAndTheGameModsNameTheGame) {
  ModsRun run;
  run.state(launcher_state(run.dir.path()));
  const auto r = run.start([](int port, int) { request(port, R"({"cmd":"quit"})"); });
  EXPECT_EQ(r.out.find("not in this build's mod catalog"), std::string::npos) << r.out;
  // The game mods the launcher switches on are refused on this program by
  // their target, and the start stops with the reason.
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("velkarion: cannot launch with selected mods: "), std::string::npos) << r.err;
  for (const char* id : {"korvalen.widescreen", "korvalen.skip-intro", "korvalen.events"}) {
    EXPECT_NE(r.err.find(std::string("package does not target this game/image: ") + id), std::string::npos)
        << id << "\n"
        << r.err;
  }
}

TEST(PlayMods, ABuiltInPluginActsOnADiscWithoutAGameDescription) {
  struct Case {
    const char* values;
    const char* line;
  };
  const Case cases[] = {
      {"multiplier = \"8\"\n", "velkarion: mod selected 8x load acceleration (0 release frames)\n"},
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
