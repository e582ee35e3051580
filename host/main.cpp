// velkarion: the program's entry point. main runs the whole start-up in a
// fixed order on the main thread (audit mode, crash handlers, command line,
// launcher hand-off, configuration, mods, disc and BIOS choice, devices,
// host side), enters the guest scheduler, and shuts down after it returns.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "config/broken_settings.h"
#include "config/config_hash.h"
#include "config/config_loader.h"
#include "config/game_options.h"
#include "config/game_options_toml.h"
#include "config/user_settings.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/poll_forward.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_generated.h"
#include "core/scheduler.h"
#include "diag/build_info.h"
#include "diag/crash_trace.h"
#include "diag/debug_link.h"
#include "diag/debug_trace.h"
#include "diag/fatal.h"
#include "diag/freeze_heartbeat.h"
#include "diag/launch_timing.h"
#include "diag/report_file.h"
#include "diag/starvation_ring.h"
#include "gpu/gpu.h"
#include "host/bios_launch.h"
#include "host/device_startup.h"
#include "host/disc_launch.h"
#include "host/game_launcher.h"
#include "host/host_frame.h"
#include "host/launch_choice.h"
#include "host/host_paths.h"
#include "host/host_settings.h"
#include "host/mod_owned.h"
#include "host/present_shot.h"
#include "host/settings_apply.h"
#include "host/shutdown.h"
#include "host/startup_messages.h"
#include "host/startup_options.h"
#include "host/startup_state.h"
#include "host/game_option_args.h"
#include "interp/dirty_ram_interp.h"
#include "interp/fntrace.h"
#include "interp/overlay_loader.h"
#include "interp/overlay_startup.h"
#include "interp/precise_slice.h"
#include "mods/mod_audit.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "host/netplay_host.h"
#include "host/netplay_mods.h"
#include "state/netplay.h"
#include "support/exe_dir.h"
#include "support/frame_count.h"

namespace fs = std::filesystem;

namespace {

// Plug-in audit mode: the compiled-in plug-ins against what the manifests
// declare; PASS needs at least one path, no manifest error and no
// undeclared plug-in.
int run_plugin_audit(const std::vector<std::string>& paths) {
  const VelkarionV4::ModPluginAudit audit = VelkarionV4::mod_audit_registered_plugins(paths);
  const std::vector<std::string> registered = VelkarionV4::mod_registered_plugin_ids();
  std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n",
              audit.manifest_count, audit.declared.size(), registered.size());
  for (const std::string& e : audit.errors) std::printf("  manifest error: %s\n", e.c_str());
  for (const std::string& u : audit.undeclared) std::printf("  UNDECLARED (can never run): %s\n", u.c_str());
  const bool pass = !paths.empty() && audit.errors.empty() && audit.undeclared.empty();
  std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}

// A game description that cannot be loaded ends the run; a player who
// started the program from the desktop sees it in a box (a headless run
// keeps the line on standard error only). Titled "velkarion", the box's
// line on standard error is the run's usual "velkarion: failed to load".
void report_broken_game_description(const std::string& path, const char* why) {
  launcher_warning("velkarion", "failed to load --game " + path + ": " + why);
}

// What the start-up phases of main share: the parsed command line, the game
// description and the settings' choices, the folders, disc and BIOS chosen.
struct MainRun {
  int argc = 0;
  char** argv = nullptr;
  StartupOptions opt;
  PsxNetplayConfig* netplay = nullptr;
  const char* argv0 = nullptr;
  fs::path exe_dir;
  std::string game_path;
  bool game_beside_exe_or_given = false;
  VelkarionV4::GameConfig game_config;
  const VelkarionV4::GameConfig* game = nullptr;
  StartupChoices choices;
  std::string window_title = "Korvalen Recompiled";
  std::string disc_path;
  fs::path state_dir;
  fs::path game_state_dir;      // [runtime] memcard_dir of the game description
  fs::path settings_state_dir;  // [memcard] dir of the settings, as written
  std::vector<fs::path> roster;
  bool disc_option = false;
  int disc_index = 1;
  std::string card_path[2];
  bool card_inserted[2] = {true, true};
  std::string disc;
  std::string bios;
  std::string mount;
};

// Output set-up: line-buffered, 8 KiB each; the first lines of the run.
void open_output(void) {
  static char s_out_buf[8192];
  static char s_err_buf[8192];
  std::setvbuf(stdout, s_out_buf, _IOLBF, sizeof s_out_buf);
  std::setvbuf(stderr, s_err_buf, _IOLBF, sizeof s_err_buf);
  std::fprintf(stderr, "velkarion: main() entered\n");
  std::fprintf(stderr, "velkarion: execution=%s identity=%s\n", "ENHANCED", velk_build_identity());
  std::fflush(stderr);
}

// The crash handlers, the netplay configuration, the option warnings and the
// headless and window flags of the command line.
void apply_command_line(MainRun* r) {
  StartupOptions& opt = r->opt;
  psx_crash_trace_install_handlers();

  psx_netplay_config_defaults(r->netplay);
  psx_netplay_apply_env(r->netplay);

  for (const std::string& line : opt.warnings) std::fputs(line.c_str(), stderr);
  startup_options_apply_netplay(opt, r->netplay);
  g_headless = opt.headless;
  g_headless_opengl = opt.headless_opengl;
  g_hidden_window = opt.hidden_window;
}

// Launcher hand-off. The replacement argument vector must outlive it. False
// when the run ends here with *exit_code.
bool hand_off_to_launcher(MainRun* r, int* exit_code) {
  StartupOptions& opt = r->opt;
  static std::string s_launch_disc;
  static char* s_launch_vector[4] = {nullptr, nullptr, nullptr, nullptr};
  if (startup_launcher_wanted(opt, g_game_launcher != nullptr)) {
    const int result = g_game_launcher(r->argc, r->argv);
    const char* launch = std::getenv("PSX_LAUNCH_DISC");
    if (result != kLaunchInProcess) {
      *exit_code = result;
      return false;
    }
    if (launch == nullptr || launch[0] == '\0') {
      std::fprintf(stderr,
                   "velkarion: the launcher asked to start the game in this process, but PSX_LAUNCH_DISC is %s; "
                   "exiting.\n",
                   launch == nullptr ? "not set" : "empty");
      *exit_code = kLaunchInProcess;
      return false;
    }
    s_launch_disc = launch;
    s_launch_vector[0] = r->argv[0];
    s_launch_vector[1] = const_cast<char*>("--disc");
    s_launch_vector[2] = s_launch_disc.data();
    r->argc = 3;
    r->argv = s_launch_vector;
    opt.disc = s_launch_disc;
    opt.has_disc = true;
    g_launcher_disc_path = s_launch_disc;
  }
  return true;
}

// The program's folder (where reports go for now) and the game description:
// found, loaded, its discs, netplay expectations, text and window title
// taken. False when the description cannot be loaded.
bool load_game_description(MainRun* r) {
  const StartupOptions& opt = r->opt;
  r->argv0 = r->argv[0];
  const char* argv0 = r->argv0;
  r->exe_dir = exe_dir_from_argv(argv0);
  const fs::path& exe_dir = r->exe_dir;

  // The game description.
  std::string& game_path = r->game_path;
  bool& game_beside_exe_or_given = r->game_beside_exe_or_given;
  if (opt.has_game && !opt.game.empty()) {
    game_path = opt.game;
    if (!fs::path(game_path).has_root_directory()) {
      const std::string found = resolve_existing_runtime_path(game_path.c_str(), argv0);
      if (!found.empty()) game_path = found;
    }
    game_beside_exe_or_given = true;
  } else {
    game_path = resolve_existing_runtime_path("game.toml", argv0);
    std::error_code ec;
    game_beside_exe_or_given =
        !game_path.empty() && fs::equivalent(fs::path(game_path).parent_path(), exe_dir, ec);
  }
  static std::string s_active_config;
  VelkarionV4::GameConfig& game_config = r->game_config;
  if (!game_path.empty()) {
    s_active_config = game_path;
    g_active_config_path = s_active_config.c_str();
    try {
      game_config = VelkarionV4::load_game_config(game_path);
    } catch (const std::exception& e) {
      report_broken_game_description(game_path, e.what());
      return false;
    }
    r->game = &game_config;
    if (!game_config.name.empty()) s_picker_game_name = game_config.name;
    g_disc_serials.clear();
    g_disc_netplay_fps.clear();
    for (size_t i = 0; i < game_config.discs.size(); ++i) {
      const std::string key = disc_stem_key(game_config.discs[i]);
      if (i < game_config.disc_serials.size() && !game_config.disc_serials[i].empty()) {
        g_disc_serials[key] = game_config.disc_serials[i];
      }
      if (i < game_config.required_disc_fps.size() && !game_config.required_disc_fps[i].empty()) {
        g_disc_netplay_fps[key] = game_config.required_disc_fps[i];
      }
    }
    g_netplay_disc_expect.require_cue = game_config.require_cue;
    g_netplay_disc_expect.required_tracks = game_config.required_tracks;
    g_netplay_disc_expect.check_leadout = game_config.has_required_leadout_lba;
    g_netplay_disc_expect.required_leadout_lba = uint32_t(game_config.required_leadout_lba);
    g_netplay_disc_expect.required_disc_fp = game_config.required_disc_fp;
    try {
      text_xlate_init(game_config.project_root.c_str(), game_config.runtime.language.c_str());
    } catch (const std::exception& e) {
      report_broken_game_description(game_path, e.what());
      return false;
    }
    r->roster = game_config.discs;
    if (game_config.runtime.has_window_title) r->window_title = game_config.runtime.window_title;
    if (game_config.runtime.has_memcard_dir) r->game_state_dir = game_config.runtime.memcard_dir;
    if (!r->roster.empty()) r->disc_path = r->roster.front().string();
    settings_apply_game_config(game_config, &r->choices);
  }
  return true;
}

// The player's settings: a broken settings.toml is moved aside (or kept when
// every older copy slot is taken) and the run goes on with the defaults.
void load_player_settings(MainRun* r) {
  const fs::path file = r->exe_dir / "settings.toml";
  VelkarionV4::UserSettings settings = VelkarionV4::load_user_settings(file);
  if (settings.load_failed) {
    fs::path where;
    bool full = false;
    const bool moved = VelkarionV4::move_broken_settings(file, &where, &full);
    // With every older copy slot taken the file stays, so that no kept
    // copy is lost; the box says why.
    const std::string full_note =
        full ? "\n\n" + std::to_string(VelkarionV4::kBrokenSettingsGenerations) +
                   " older broken copies (settings.toml.bad.1 to settings.toml.bad." +
                   std::to_string(VelkarionV4::kBrokenSettingsGenerations) +
                   ") are kept already, so this one was not moved; remove the ones you no longer need."
             : std::string();
    launcher_warning("Settings file ignored",
                     std::string("settings.toml has a TOML syntax error, so ALL settings in it were ignored this "
                                 "run (renderer, BIOS/disc paths, everything).\n\n") +
                         (moved ? "The broken file was preserved as:\n" : "The broken file was left at:\n") +
                         where.string() + full_note +
                         "\n\nFix the syntax error and restore the file, or set your options again from the "
                         "launcher (a fresh settings.toml will be written).");
    settings = VelkarionV4::UserSettings{};
  }
  settings_apply_user_settings(settings, &r->choices);
}

// The settings' BIOS, disc and memory-card choices, then the rules mods own
// and the environment's overrides.
void apply_settings_choices(MainRun* r) {
  StartupOptions& opt = r->opt;
  const StartupChoices& choices = r->choices;
  const char* argv0 = r->argv0;
  const std::vector<fs::path>& roster = r->roster;
  std::string& disc_path = r->disc_path;
  int& disc_index = r->disc_index;
  std::string* card_path = r->card_path;
  if (!opt.bios_given && choices.has_settings_bios_path && !choices.settings_bios_path.empty()) {
    opt.bios = anchor_on_exe_dir(argv0, choices.settings_bios_path).string();
    opt.bios_given = true;
  }
  r->disc_option = opt.has_disc && !opt.disc.empty();
  const bool disc_option = r->disc_option;
  if (choices.has_settings_disc_path && !choices.settings_disc_path.empty() && !disc_option) {
    disc_path = resolve_persisted_disc_path(choices.settings_disc_path, r->exe_dir).string();
  }
  disc_index = startup_disc_index(roster.size(), choices.has_settings_disc_selected, choices.settings_disc_selected);
  if (!disc_option && roster.size() >= 2) {
    std::string candidate;
    if (!choices.has_settings_disc_selected) {
      const int at = roster_index_for_disc(roster, disc_path);
      if (at >= 0) disc_index = 1 + at;
    } else if (choices.settings_disc_selected >= 1 && choices.settings_disc_selected <= int(roster.size())) {
      const fs::path& entry = roster[size_t(choices.settings_disc_selected - 1)];
      const bool same = choices.has_settings_disc_path && !choices.settings_disc_path.empty() &&
                        disc_stem_key(choices.settings_disc_path) == disc_stem_key(entry);
      candidate = same ? disc_path : entry.string();
    } else {
      candidate = disc_path;
    }
    if (!candidate.empty()) disc_path = normalize_disc_path_for_launch(candidate).string();
  }
  if (choices.has_settings_memcard_dir) r->settings_state_dir = choices.settings_memcard_dir;
  if (choices.has_settings_card1) card_path[0] = anchor_on_exe_dir(argv0, choices.settings_card1).string();
  if (choices.has_settings_card2) card_path[1] = anchor_on_exe_dir(argv0, choices.settings_card2).string();
  r->card_inserted[0] = choices.settings_enable1;
  r->card_inserted[1] = choices.settings_enable2;
  settings_apply_mod_owned_rules();
  settings_apply_env_overrides();
}

// The writable-state folder: the command line's (created here), else the
// description's or the settings', else the program's; reports, shots and
// freeze dumps move there. False when the command line's cannot be created.
bool choose_state_folder(MainRun* r) {
  const StartupOptions& opt = r->opt;
  const fs::path& exe_dir = r->exe_dir;
  fs::path& state_dir = r->state_dir;
  fs::path cli_dir;
  if (opt.has_memcard_dir && !opt.memcard_dir.empty()) {
    fs::path dir = opt.memcard_dir;
    if (!dir.has_root_directory()) dir = exe_dir / dir;
    dir = dir.lexically_normal();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      std::fprintf(stderr, "velkarion: cannot create --memcard-dir %s: %s\n", dir.c_str(), ec.message().c_str());
      return false;
    }
    std::printf("velkarion: CLI writable-state directory = %s\n", dir.c_str());
    cli_dir = dir;
    r->card_path[0].clear();
    r->card_path[1].clear();
  }
  state_dir = startup_state_folder(exe_dir, r->game_state_dir, r->settings_state_dir, cli_dir);
  present_shot_set_state_dir(state_dir);
  report_file_set_dir(state_dir.c_str());
  freeze_dump_prune(state_dir.c_str(), kFreezeDumpsKept - 1);
  // Dumps of runs that stopped before their state folder was known (and of
  // launcher sessions) lie beside the program: they are kept to the same
  // number.
  std::error_code ec;
  if (!fs::equivalent(state_dir, exe_dir, ec)) freeze_dump_prune(exe_dir.c_str(), kFreezeDumpsKept - 1);
  // What a run stopped in the middle of a write left there goes first.
  startup_remove_leftover_temps(state_dir, r->game != nullptr ? VelkarionV4::game_options_file_name(r->game->id) : "");
  return true;
}

// Game options: persistence armed for a game whose game_options.toml lists
// any; a broken file is reported and ignored.
void arm_game_options(const MainRun& r) {
  const VelkarionV4::GameConfig* game = r.game;
  const fs::path& state_dir = r.state_dir;
  if (game != nullptr) {
    try {
      const VelkarionV4::GameOptions options =
          VelkarionV4::load_game_options(game->config_path.parent_path() / "game_options.toml");
      // Persistence is armed only for a game that lists options; the file
      // name is made from the game id so that it stays in the state folder.
      if (!options.options.empty()) {
        static std::string s_options_path;
        s_options_path = (state_dir / VelkarionV4::game_options_file_name(game->id)).string();
        const GameOptionArgs args = game_option_args(options);
        game_options_configure(s_options_path.c_str(), args.addrs.data(), args.sizes.data(), args.names.data(),
                               args.mins.data(), args.maxs.data(), args.count);
        std::printf("velkarion: game options persistence armed (%d field(s)) -> %s\n", int(options.options.size()),
                    s_options_path.c_str());
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velkarion: game_options.toml ignored: %s\n", e.what());
    }
  }
}

// The mod runtime: the mods folder beside the program, with the game id,
// the entry point and the executable of the game description. A run
// without a description learns them from its disc, so it initialises
// once the disc is chosen (choose_disc_and_mods).
void initialize_mods(const fs::path& exe_dir, const std::string& game_id, uint32_t entry, const std::string& exe) {
  std::string error;
  if (!VelkarionV4::mod_runtime_initialize((exe_dir / "mods").string(), game_id, entry, exe, &error)) {
    std::fprintf(stderr, "velkarion: mods unavailable: %s\n", error.c_str());
  }
}

// The mod runtime of a run with a game description.
void start_described_mods(const MainRun& r) {
  if (r.game != nullptr) initialize_mods(r.exe_dir, r.game->id, r.game->entry_pc, r.game->exe_path.string());
}

// The overlay system, on its own thread, joined at once. False when it
// failed to start.
bool start_overlays(const MainRun& r) {
  const VelkarionV4::GameConfig* game = r.game;
  if (game != nullptr && game->runtime.overlay_cache) {
    // Compile commands run through the shell: only a description the player
    // put beside the program or named with --game may supply them.
    OverlayStartupConfig oc = startup_overlay_config(*game, r.game_beside_exe_or_given);
    oc.program_path = r.argv0;
    std::exception_ptr failure;
    {
      VelkarionV4::HostLaunchTimingScope scope(HOST_LAUNCH_OVERLAY_JOIN, nullptr, nullptr,
                                               VelkarionV4::host_launch_timing_ring());
      std::thread worker([&] {
        try {
          overlay_cache_startup(oc);
        } catch (...) {
          failure = std::current_exception();
        }
      });
      worker.join();
      scope.record.ok = failure == nullptr ? 1 : 0;
    }
    if (failure != nullptr) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "velkarion: overlay cache init failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "velkarion: overlay cache init failed: %s\n", "unknown error");
      }
      return false;
    }
  }
  return true;
}

// Disc choice, and for a run without a game description the mod runtime
// started from the disc. False when no disc was selected where one is needed.
bool choose_disc_and_mods(MainRun* r) {
  const VelkarionV4::GameConfig* game = r->game;
  const bool disc_option = r->disc_option;
  DiscChoiceInputs disc_in;
  disc_in.argv0 = r->argv0;
  disc_in.have_game = game != nullptr;
  disc_in.disc_option = disc_option ? r->opt.disc : std::string();
  disc_in.configured_disc = r->disc_path;
  disc_in.serial = game != nullptr ? game->id : "";
  r->disc = choose_disc(disc_in);
  const std::string& disc = r->disc;
  // A refused --disc ends the run as a game's missing disc does: booting an
  // empty drive instead would leave a headless run going for good.
  if ((game != nullptr || disc_option) && disc.empty()) {
    std::fprintf(stderr, "velkarion: no disc image selected; exiting.\n");
    return false;
  }
  // Without a game description the disc says which game runs: the boot
  // serial disc identity reads from it is the game id the packages' targets
  // are matched against, and the program the BIOS boots from it is the
  // executable whose entry point decides the guarded writes. No executable
  // file is named, so packages that require an executable hash do not match.
  if (game == nullptr) initialize_mods(r->exe_dir, startup_disc_game_id(disc), startup_boot_exe_entry(disc), "");
  return true;
}

// The mod plan for that disc (a netplay plan when netplay is requested),
// the settings mods own, the plug-ins. False when the plan is refused.
bool commit_mod_plan(MainRun* r) {
  const std::string& disc = r->disc;
  const PsxNetplayConfig& net = *r->netplay;
  std::string error;
  bool committed;
  bool negotiated = false;
  {
    VelkarionV4::HostLaunchTimingScope scope(HOST_LAUNCH_RUNTIME_COMMIT, nullptr, nullptr,
                                             VelkarionV4::host_launch_timing_ring());
    if (net.enabled != 0) {
      committed = startup_commit_netplay_mods(disc, &error, &negotiated);
    } else {
      committed = VelkarionV4::mod_runtime_commit(disc.empty() ? nullptr : disc.c_str(), &error, true);
    }
    scope.record.ok = committed ? 1 : 0;
  }
  if (!committed) {
    if (net.enabled != 0) {
      startup_netplay_mods_refused(error, negotiated);
    } else {
      std::fprintf(stderr, "velkarion: cannot launch with selected mods: %s\n", error.c_str());
    }
    return false;
  }
  mod_owned_reset();
  mod_runtime_activate_plugins();
  mod_owned_apply_after_activation(&r->choices.p1_pad_mode);
  if (net.enabled != 0) startup_netplay_mods_activated();
  apply_netplay_local_viewport_aspect(net.enabled != 0);
  return true;
}

// Late overrides of the command line.
void apply_late_overrides(MainRun* r) {
  const StartupOptions& opt = r->opt;
  text_xlate_set_language(r->choices.language.c_str());
  if (opt.renderer_override >= 0) g_video_renderer = opt.renderer_override;
  // A word that names no renderer is not taken silently: the line says
  // which renderer the run uses in its place.
  for (const std::string& word : opt.unknown_renderers) {
    static const char* const kNames[3] = {"software", "opengl", "vulkan"};
    const int used = g_video_renderer >= 0 && g_video_renderer <= 2 ? g_video_renderer : 0;
    std::fprintf(stderr,
                 "velkarion: --renderer \"%s\" is not a renderer (software, opengl or vulkan); using %s\n",
                 word.c_str(), kNames[used]);
  }
  if (opt.has_window_title) r->window_title = opt.window_title;
}

// BIOS choice. False when none was selected.
bool choose_bios_image(MainRun* r) {
  const StartupOptions& opt = r->opt;
  BiosChoiceInputs bios_in;
  bios_in.argv0 = r->argv0;
  bios_in.bios_option = opt.bios;
  bios_in.bios_given = opt.bios_given;
  bios_in.openbios_allowed = r->choices.openbios_allowed;
  r->bios = choose_bios(bios_in);
  if (r->bios.empty()) {
    std::fprintf(stderr, "velkarion: no BIOS selected; exiting.\n");
    return false;
  }
  return true;
}

// A headless run without a disc could only power on an empty drive that no
// one sees and that never ends by itself: it ends here. A window without a
// disc shows the empty drive and says so on screen (device start-up).
bool headless_run_has_disc(const MainRun& r) {
  if (!g_headless || !r.disc.empty()) return true;
  std::fprintf(stderr, "velkarion: no disc image given\n");
  return false;
}

// The disc to mount: the mod plan's private disc, when it has one.
void choose_disc_to_mount(MainRun* r) {
  const std::string& disc = r->disc;
  std::string& mount = r->mount;
  mount = disc;
  {
    const std::string mod_disc = VelkarionV4::mod_runtime_effective_disc_path();
    if (!mod_disc.empty()) {
      std::printf("velkarion: stock disc remains %s; mounting private mod cache %s\n", disc.c_str(), mod_disc.c_str());
      mount = mod_disc;
    }
  }
}

// BIOS activation and guest memory, after the run-wide counters are reset.
// False when the BIOS image cannot be activated.
bool activate_bios(const MainRun& r) {
  const std::string& bios = r.bios;
  std::printf("velkarion runtime: loading BIOS from %s\n", bios.c_str());
  psx_cycles_reset_for_boot();
  starvation_ring_reset();
  host_frame_reset_for_run();
  gpu_vblank_clear_deferred_present();
  psx_netplay_cold_reset();
  frame_count_restore(0);
  g_debug_current_func_addr = 0;
  g_debug_last_store_pc = 0;
  g_call_unit_depth = 0;
  g_psx_dispatch_depth = 0;
  if (!validate_bios_for_launch(bios)) {
    std::fprintf(stderr, "velkarion: BIOS activate failed for %s\n", bios.c_str());
    return false;
  }
  memory_init(bios.c_str());
  return true;
}

// Devices and the host side, from what the phases above decided, on the CPU
// record. False when device start-up failed.
bool start_devices(MainRun* r, CPUState* cpu) {
  DeviceStartupPlan plan;
  plan.argv0 = r->argv0;
  plan.exe_dir = r->exe_dir;
  plan.game = r->game;
  plan.disc_to_mount = r->mount;
  plan.chosen_disc = r->disc;
  plan.roster = r->roster;
  plan.disc_index = r->disc_index;
  plan.state_dir = r->state_dir;
  plan.card_path[0] = r->card_path[0];
  plan.card_path[1] = r->card_path[1];
  plan.card_inserted[0] = r->card_inserted[0];
  plan.card_inserted[1] = r->card_inserted[1];
  plan.window_title = r->window_title;
  plan.choices = &r->choices;
  plan.netplay = r->netplay;
  return device_startup(plan, cpu) == 0;
}

#ifdef VELK_DEBUG_SERVER_START
// Only the test build with the boot ROM starts the debug server; the
// shipped program accepts "--debug-port" and drops it.
void start_debug_server(const StartupOptions& opt) {
  if (opt.has_debug_port) {
    char* end = nullptr;
    const long port = std::strtol(opt.debug_port.c_str(), &end, 10);
    if (end == opt.debug_port.c_str() || *end != '\0' || port < 1 || port > 65535) {
      std::fprintf(stderr, "velkarion: --debug-port '%s' is not a port (1..65535); debug server not started\n",
                   opt.debug_port.c_str());
    } else {
      debug_link_start(int(port));
    }
  }
}
#endif

// The guest returned: the exit trace and the completion lines. Returns the
// run's exit status.
int report_run_end(const CPUState& cpu) {
  write_exit_trace(&cpu);
  if (env_flag_on(std::getenv("PSX_EXIT_HALT"))) {
    psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
  }
  std::printf("velkarion runtime: execution completed, PC=0x%08X\n", cpu.pc);
  std::printf(
      "velkarion runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
      "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
      static_cast<unsigned long long>(g_slice_fired), static_cast<unsigned long long>(g_slice_irq_taken),
      static_cast<unsigned long long>(g_dirty_ram_insns_run), g_slice_exit_pc, g_slice_exit_reason,
      g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text, g_slice_exit_want);
  {
    uint64_t rounds = 0, skips = 0;
    psx_poll_forward_stats(&rounds, &skips);
    std::printf("velkarion runtime: [poll forward] rounds=%llu skips=%llu\n", static_cast<unsigned long long>(rounds),
                static_cast<unsigned long long>(skips));
  }
  // A program that ended through the BIOS's exit (or the expansion port's
  // exit register) gives the run its status; any other end counts as 0.
  uint32_t guest_status = 0;
  if (psx_guest_exit_requested(&guest_status)) {
    std::printf("velkarion runtime: the program ended with status %u\n", guest_status);
  }
  // After a warning about the disc, a guest that returned before the game
  // (or, without a game description, the disc's boot program) started never
  // ran the disc: that is a failed run, not a completed one.
  int status = int(guest_status);
  // The player is told why in a box (a window run closes right after), and
  // the last line, which a launcher that started the game reads, names the
  // cause the disc warning found.
  if (disc_launch_warning_shown() && fntrace_is_game_started() == 0 && fntrace_boot_entry_reached() == 0) {
    const std::string& why = disc_launch_warning_reason();
    launcher_warning("Disc Did Not Boot", "The game did not start from this disc, so the run ends.\n\n" + why);
    std::fprintf(stderr, "velkarion: the disc did not boot (PC=0x%08X): %s\n", cpu.pc, why.c_str());
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  open_output();

  // The options are parsed before anything else runs (the parse only reads);
  // their lines are printed where the command line is handled.
  MainRun run;
  run.argc = argc;
  run.argv = argv;
  run.opt = startup_options_parse(argc, argv);
  if (run.opt.audit_mod_plugins) return run_plugin_audit(run.opt.audit_manifests);

  static PsxNetplayConfig s_netplay;
  run.netplay = &s_netplay;
  // Crash and run reports go beside the program (the launcher's home and the
  // writable-state folder until another is known), never into the folder
  // the player started from: a launcher session's exit report lands there.
  report_file_set_dir(exe_dir_from_argv(argv[0]).c_str());
  apply_command_line(&run);
  int launcher_exit = 0;
  if (!hand_off_to_launcher(&run, &launcher_exit)) return launcher_exit;

  // A quit signal during start-up ends it between its steps (the host
  // frame takes it once the game runs).
  host_exit_if_soft_exit_pending();
  if (!load_game_description(&run)) return 1;
  load_player_settings(&run);
  apply_settings_choices(&run);
  if (!choose_state_folder(&run)) return 1;
  arm_game_options(run);
  start_described_mods(run);
  if (!start_overlays(run)) return 1;
  host_exit_if_soft_exit_pending();
  if (!choose_disc_and_mods(&run)) return 1;
  if (!commit_mod_plan(&run)) return 1;
  host_exit_if_soft_exit_pending();
  apply_late_overrides(&run);
  if (!choose_bios_image(&run)) return 1;
  if (!headless_run_has_disc(run)) return 1;
  choose_disc_to_mount(&run);
  if (!activate_bios(run)) return 1;
  host_exit_if_soft_exit_pending();

  // Devices, the host side, and the guest. The CPU record outlives main: the
  // exit report reads it from the exit handlers.
  static CPUState s_cpu;
  if (!start_devices(&run, &s_cpu)) return 1;
#ifdef VELK_DEBUG_SERVER_START
  start_debug_server(run.opt);
#endif

  psx_scheduler_run(&s_cpu);

  // The guest returned: the exit trace, the completion lines, the shut-down.
  const int status = report_run_end(s_cpu);
  shutdown_runtime();
  host_teardown();
  return status;
}
