// The counters and rings of features the headless sweep run leaves off,
// moving in runs of the program configured the way a player or a mod
// author turns the features on: a game description ("game.toml"), the
// player's settings ("settings.toml"), a translation file, a mod package
// selecting compiled-in plugins, the overlay toolchain beside the program,
// the environment of a 120 Hz display, a window on a private X server with
// the OpenGL or the Vulkan renderer, and debug commands. The guests are the
// sweep target (tests/guest/sweep_target.c, steered through its control
// word) and the overlay game playing until its flag is set; the tables of
// commands and checks are in sweep_classes.h.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/debug_commands/sweep_classes.h"
#include "tests/debug_commands/sweep_run.h"
#include "tests/debug_server/dbg_client.h"
#include "tests/debug_server/debug_run.h"
#include "tests/support/disc_builder.h"
#include "tests/support/xvfb_display.h"

namespace fs = std::filesystem;
using dbg_client::request;

namespace {

// The sweep target's control word and its bits.
constexpr const char* kControl = "0x800F0010";
constexpr unsigned kNoMdec = 1, kDepth24 = 2, kRead = 4;
constexpr const char* kFlag = "0x800F0008";

using Env = std::map<std::string, std::optional<std::string>>;

// The game description of a guest whose code is interpreted: no game code
// is compiled into the program, so the compiled text it describes lies where
// the guest has none (at text_lo), and the guest runs as code a game loads
// at run time. The entry is the guest's own.
std::string game_toml(const std::string& id, const std::string& exe, const std::string& text_lo,
                      const std::string& more) {
  return "[game]\nname = \"Sweep\"\nid = \"" + id + "\"\nexe = \"" + exe + "\"\nload_address = \"" + text_lo +
         "\"\ntext_size = \"0x100\"\nentry_pc = \"0x80010000\"\nstack_base = \"0x801FFF00\"\n"
         "[recompiler]\nseeds = \"seeds.txt\"\n" +
         more;
}

// An installed mod package "sweep" whose one feature, on by default, holds
// body (plugins, options, resources), selected in the mods state file.
void write_mod(const fs::path& dir, const std::string& body) {
  const fs::path package = dir / "mods" / "installed" / "sweep" / "1.0.0";
  fs::create_directories(package);
  disc_builder::write_text(package / "manifest.toml",
                           "format_version = 9\nid = \"sweep\"\nversion = \"1.0.0\"\nname = \"Sweep\"\n\n"
                           "[[target]]\ngame_id = \"*\"\n\n"
                           "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n\n" +
                               body);
  disc_builder::write_text(dir / "mods" / "state.toml",
                           "format_version = 2\n[[package]]\nid = \"sweep\"\nenabled = true\nversion = \"1.0.0\"\n");
}

std::string plugin(const std::string& id) { return "[[plugin]]\nfeature = \"main\"\nid = \"" + id + "\"\n\n"; }

// The environment of every run: no fail-fast stop at the sweep target's
// dispatch to an address without code, the dummy audio driver.
Env base_env() {
  Env env{{"PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0"}, {"SDL_AUDIODRIVER", "dummy"}};
  for (const char* name : {"APPIMAGE", "PSX_NETPLAY", "PSX_BENCH_WINDOW", "PSX_FPS_TELEMETRY", "PSX_IDLE_SKIP",
                           "PSX_LANG", "PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_CAPTURE_ROOT", "PSX_OVERLAY_AUTOCOMPILE_CMD",
                           "PSX_OVERLAY_AUTOCOMPILE_OFF", "PSX_OVERLAY_AUTOCOMPILE_CWD", "PSX_OVERLAY_BACKEND",
                           "PSX_OVERLAY_DIFF", "PSX_OVERLAY_NATIVE_OFF", "PSX_NATIVE_BLOCK", "PSX_RENDER_THREAD",
                           "PSX_FRAME_GEN", "PSX_INTERNAL_RESOLUTION", "PSX_AA_MODE"}) {
    env[name] = std::nullopt;
  }
  return env;
}

// The environment of a run in a window: a display refreshing at 120 Hz
// (Xvfb reports none), and no leak report from the sanitizers of the GL
// and Vulkan drivers' own allocations.
Env window_env() {
  Env env = base_env();
  env["PSX_HOST_REFRESH_HZ"] = "120";
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  return env;
}

// A game description turning on idle skipping and a warm CD route (armed at
// LBA 20, then LBA 22), a translation file relabelling the guest's "SWEEP"
// text, and a mod with the fast-loading plugin. The guest loads from the
// disc (control bit 2) and a save into slot 1 is asked for.
TEST(SweepConfigured, AGameDescriptionAndAModMoveIdleSkipTheRouteTranslationAndSaves) {
  debug_run::DebugRun run(VELK_GUEST_SWEEP_TARGET, "sweep", {}, 1024);
  disc_builder::write_text(run.dir / "game.toml",
                           game_toml("SWEEP", "SWEEP.EXE", "0x80180000",
                                     "[runtime]\nidle_skip = true\n"
                                     "[[runtime.warm_cd_routes]]\narm_lba = 20\nlbas = [22, 23]\n"));
  fs::create_directories(run.dir / "translations");
  disc_builder::write_text(run.dir / "translations" / "en.toml",
                           "[[glyph_label]]\naddr = 0x800F0020\nsrc_hex = \"5357454550\"\nwidth = 5\nen = \"Ok\"\n");
  write_mod(run.dir.path(), plugin("psx.fast-loading"));
  run.extra_args = {"--game", (run.dir / "game.toml").string()};
  std::map<std::string, std::string> replies;
  uint32_t seen = 0;
  std::string save;
  auto client = [&](int p, int) {
    seen = sweep::wait_frames(p, 10);
    sweep::write_byte(p, kControl, kRead);
    save = request(p, R"({"cmd":"savestate","slot":1,"op":"save"})");
    seen = sweep::wait_frames(p, seen + 120);
    sweep::ask(p, sweep::kGameDescriptionMoving, &replies);
    sweep::write_byte(p, kFlag, 1);
  };
  const auto r = run.start(client, base_env());
  ASSERT_GE(seen, 130u) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(save.find("\"ok\":true"), std::string::npos) << save;
  sweep::expect_moving(sweep::kGameDescriptionMoving, replies);
  EXPECT_TRUE(fs::exists(run.dir / "openbios" / "state_80010000_slot01.pst"));
}

// The overlay game from the disc: auto-capture writes what ran, the
// toolchain stand-in beside the program compiles it with the default
// command, and the loader runs the libraries natively; then shadow
// comparison, a blocked address and the continuation probe are armed by
// debug commands, with the fingerprint log on from the environment.
TEST(SweepConfigured, NativeOverlaysMoveTheLoaderAndCompileCounters) {
  debug_run::DebugRun run(VELK_GUEST_OVERLAY_GAME_SWEEP, "ovl",
                          {{"OV1.BIN", disc_builder::read_file(VELK_OVG1_BIN)},
                           {"OV2.BIN", disc_builder::read_file(VELK_OVG2_BIN)}});
  fs::copy(VELK_TOOLCHAIN_DIR, run.dir / "overlay_toolchain",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // The overlays at 0x80100000 lie above the described text.
  disc_builder::write_text(run.dir / "game.toml",
                           game_toml("OVLSWEEP", "OVL.EXE", "0x80014000",
                                     "[runtime]\noverlay_cache = true\noverlay_capture_history = true\n"
                                     "overlay_backend = \"gcc\"\n"));
  run.extra_args = {"--game", (run.dir / "game.toml").string()};
  run.timeout = std::chrono::minutes(8);
  std::map<std::string, std::string> replies;
  std::string native;
  auto client = [&](int p, int) {
    // Every capture after the first starts another compile, whose shard
    // counts begin at 0 again, and a compile of shards already built skips
    // them all: the compiler's counters are judged on the reply that showed
    // the first finished compile with its shards built. It is asked for on
    // every poll from the start, so that it is seen before the next capture
    // can start another compile.
    const std::string status = R"({"cmd":"autocompile_status","id":7})";
    auto built = [](const std::string& reply) {
      return reply.find(R"("state":"running")") == std::string::npos && sweep::first_number(reply, "shard_ok") > 0;
    };
    std::string compiled;
    auto note_compile = [&] {
      if (!compiled.empty()) return;
      const std::string reply = request(p, status);
      if (built(reply)) compiled = reply;
    };
    sweep::wait_frames(p, 1);
    native = sweep::wait_reply(p, R"({"cmd":"overlay_native_ring"})", [&](const std::string& reply) {
      note_compile();
      return sweep::first_number(reply, "calls_total") > 0;
    });
    request(p, R"({"cmd":"overlay_diff_on"})");
    request(p, R"({"cmd":"overlay_native_block","addr":"0x80110000"})");
    request(p, R"({"cmd":"overlay_cps_probe","addr":"0x80100000"})");
    const uint32_t batches = sweep::frames(p);
    sweep::wait_frames(p, batches + 200);
    if (compiled.empty()) compiled = sweep::wait_reply(p, status, built);
    sweep::ask(p, sweep::kOverlayMoving, &replies);
    replies["autocompile_status"] = compiled;
    sweep::write_byte(p, kFlag, 1);
  };
  Env env = base_env();
  env["PSX_OVERLAY_FP_LOG"] = "1";
  const auto r = run.start(client, env);
  ASSERT_GT(sweep::first_number(native, "calls_total"), 0) << native << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  sweep::expect_moving(sweep::kOverlayMoving, replies);
}

// The OpenGL renderer in a window with the render thread, frame generation
// and dynamic resolution between the native scale and 720 lines from the
// player's settings; one step is forced.
TEST(SweepConfigured, TheRenderThreadFrameGenerationAndDynamicResolutionMove) {
  xvfb::XvfbDisplay display;
  ASSERT_TRUE(display.started()) << display.error();
  debug_run::DebugRun run(VELK_GUEST_SWEEP_TARGET, "sweep");
  disc_builder::write_text(run.dir / "settings.toml",
                           "[video]\nrenderer = \"opengl\"\nrender_thread = true\nframe_generation = true\n"
                           "internal_resolution = \"720p\"\ndynamic_resolution = true\n"
                           "dynamic_resolution_min = \"native\"\n");
  run.presentation = {"--hidden-window", "--renderer", "opengl"};
  std::map<std::string, std::string> replies;
  uint32_t seen = 0;
  std::string forced;
  auto client = [&](int p, int) {
    seen = sweep::wait_frames(p, 10);
    forced = request(p, R"({"cmd":"dynres_force","scale":1})");
    seen = sweep::wait_frames(p, seen + 60);
    sweep::ask(p, sweep::kRenderThreadMoving, &replies);
    sweep::write_byte(p, kFlag, 1);
  };
  const auto r = run.start(client, window_env());
  ASSERT_GE(seen, 70u) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("velkarion: render thread on (OpenGL"), std::string::npos) << r.out;
  EXPECT_NE(forced.find("\"forced\":1"), std::string::npos) << forced;
  sweep::expect_moving(sweep::kRenderThreadMoving, replies);
}

// The OpenGL renderer in widescreen: a mod's widescreen plugin (16:9) and
// frame-blend plugin (interpolation to the display's 120 Hz), the
// fast-loading plugin and the HD-texture plugin with the package's pack
// folder, dumping; game.toml's native-wide widescreen with precise NCLIP
// and the GTE deciding 3D frames, edge anti-aliasing, FMV chroma smoothing
// and the precise depth buffer; geometry correction and rewind from the
// player's settings. Debug commands turn on the native-wide projection
// correction, the dome expansion and the debug stretch match, and later
// switch to scaled widescreen. The guest leaves out its MDEC decode (a
// movie would show at 4:3), then shows 24-bit frames, then loads.
TEST(SweepConfigured, WidescreenPrecisionGeometryAndPresentationMove) {
  xvfb::XvfbDisplay display;
  ASSERT_TRUE(display.started()) << display.error();
  debug_run::DebugRun run(VELK_GUEST_SWEEP_TARGET, "sweep", {}, 1024);
  disc_builder::write_text(run.dir / "settings.toml",
                           "[video]\nrenderer = \"opengl\"\ngeometry_correction = true\nrewind = true\n");
  disc_builder::write_text(run.dir / "game.toml",
                           game_toml("SWEEP", "SWEEP.EXE", "0x80180000",
                                     "[video]\nantialiasing_mode = \"fxaa\"\nfmv_chroma_smoothing = true\n"
                                     "pgxp_depth_buffer = true\n"
                                     "[widescreen]\nnative_wide = true\nprecise_nclip = true\ngte_game_mode = true\n"
                                     "auto_ui_squash = true\n"));
  write_mod(run.dir.path(), plugin("korvalen.widescreen") + plugin("korvalen.frame-blend") +
                                plugin("psx.fast-loading") + plugin("psx.hd-textures") +
                                "[[option]]\nfeature = \"main\"\nid = \"dump\"\nlabel = \"Dump\"\ntype = \"choice\"\n"
                                "default = \"true\"\nchoice = [{ value = \"true\", label = \"On\" }]\n\n"
                                "[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\n"
                                "format = \"folder\"\ndefault = \"pack\"\n");
  fs::create_directories(run.dir / "mods" / "installed" / "sweep" / "1.0.0" / "pack");
  run.presentation = {"--hidden-window", "--renderer", "opengl"};
  run.extra_args = {"--game", (run.dir / "game.toml").string()};
  std::map<std::string, std::string> replies;
  uint32_t seen = 0;
  auto client = [&](int p, int) {
    seen = sweep::wait_frames(p, 10);
    sweep::write_byte(p, kControl, kNoMdec);
    request(p, R"({"cmd":"ws_nw","projection_correction":1})");
    request(p, R"({"cmd":"ws_dome","on":1,"num":16,"den":9})");
    request(p, R"({"cmd":"ws_dbg_stretch","mode":7})");
    seen = sweep::wait_frames(p, seen + 60);
    sweep::ask(p, sweep::kWideMoving, &replies);
    request(p, R"({"cmd":"ws_nw","on":0})");
    seen = sweep::wait_frames(p, seen + 20);
    sweep::ask(p, sweep::kScaledMoving, &replies);
    sweep::write_byte(p, kControl, kNoMdec | kDepth24);
    seen = sweep::wait_frames(p, seen + 20);
    sweep::ask(p, sweep::kMovieMoving, &replies);
    sweep::write_byte(p, kControl, kRead);
    seen = sweep::wait_frames(p, seen + 60);
    sweep::ask(p, sweep::kWideEndMoving, &replies);
    sweep::write_byte(p, kFlag, 1);
  };
  const auto r = run.start(client, window_env());
  ASSERT_GE(seen, 170u) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("velkarion: mod selected fixed display aspect 16:9"), std::string::npos) << r.out;
  for (const auto* table : {&sweep::kWideMoving, &sweep::kScaledMoving, &sweep::kMovieMoving, &sweep::kWideEndMoving}) {
    sweep::expect_moving(*table, replies);
  }
}

// The Vulkan renderer in a window.
TEST(SweepConfigured, TheVulkanRendererRecordsItsFrames) {
  xvfb::XvfbDisplay display;
  ASSERT_TRUE(display.started()) << display.error();
  debug_run::DebugRun run(VELK_GUEST_SWEEP_TARGET, "sweep");
  run.presentation = {"--hidden-window", "--renderer", "vulkan"};
  std::map<std::string, std::string> replies;
  uint32_t seen = 0;
  auto client = [&](int p, int) {
    seen = sweep::wait_frames(p, 20);
    sweep::ask(p, sweep::kVulkanMoving, &replies);
    sweep::write_byte(p, kFlag, 1);
  };
  const auto r = run.start(client, window_env());
  ASSERT_GE(seen, 20u) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("velkarion: vulkan: instance/device/swapchain"), std::string::npos) << r.out;
  sweep::expect_moving(sweep::kVulkanMoving, replies);
}

}  // namespace
