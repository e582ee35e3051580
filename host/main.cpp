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
#include "diag/debug_server.h"
#include "diag/fatal.h"
#include "diag/freeze_heartbeat.h"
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
#include "host/launch_timing.h"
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

}  // namespace

int main(int argc, char** argv) {
  // Output set-up: line-buffered, 8 KiB each.
  static char s_out_buf[8192];
  static char s_err_buf[8192];
  std::setvbuf(stdout, s_out_buf, _IOLBF, sizeof s_out_buf);
  std::setvbuf(stderr, s_err_buf, _IOLBF, sizeof s_err_buf);
  std::fprintf(stderr, "velkarion: main() entered\n");
  std::fprintf(stderr, "velkarion: execution=%s identity=%s\n", "ENHANCED", velk_build_identity());
  std::fflush(stderr);

  // The options are parsed before anything else runs (the parse only reads);
  // their lines are printed where the command line is handled.
  StartupOptions opt = startup_options_parse(argc, argv);
  if (opt.audit_mod_plugins) return run_plugin_audit(opt.audit_manifests);

  psx_crash_trace_install_handlers();

  static PsxNetplayConfig s_netplay;
  psx_netplay_config_defaults(&s_netplay);
  psx_netplay_apply_env(&s_netplay);

  for (const std::string& line : opt.warnings) std::fputs(line.c_str(), stderr);
  startup_options_apply_netplay(opt, &s_netplay);
  g_headless = opt.headless;
  g_headless_opengl = opt.headless_opengl;
  g_hidden_window = opt.hidden_window;

  // Launcher hand-off. The replacement argument vector must outlive it.
  static std::string s_launch_disc;
  static char* s_launch_vector[4] = {nullptr, nullptr, nullptr, nullptr};
  if (startup_launcher_wanted(opt, g_game_launcher != nullptr)) {
    const int result = g_game_launcher(argc, argv);
    const char* launch = std::getenv("PSX_LAUNCH_DISC");
    if (result != kLaunchInProcess) return result;
    if (launch == nullptr || launch[0] == '\0') {
      std::fprintf(stderr,
                   "velkarion: the launcher asked to start the game in this process, but PSX_LAUNCH_DISC is %s; "
                   "exiting.\n",
                   launch == nullptr ? "not set" : "empty");
      return kLaunchInProcess;
    }
    s_launch_disc = launch;
    s_launch_vector[0] = argv[0];
    s_launch_vector[1] = const_cast<char*>("--disc");
    s_launch_vector[2] = s_launch_disc.data();
    argc = 3;
    argv = s_launch_vector;
    opt.disc = s_launch_disc;
    opt.has_disc = true;
    g_launcher_disc_path = s_launch_disc;
  }

  const char* argv0 = argv[0];
  const fs::path exe_dir = exe_dir_from_argv(argv0);
  // Crash and run reports go beside the program until the writable-state
  // folder is known, never into the folder the player started from.
  report_file_set_dir(exe_dir.c_str());

  // The game description.
  std::string game_path;
  bool game_beside_exe_or_given = false;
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
  VelkarionV4::GameConfig game_config;
  const VelkarionV4::GameConfig* game = nullptr;
  StartupChoices choices;
  std::string window_title = "Korvalen Recompiled";
  std::string disc_path;
  fs::path state_dir;
  std::vector<fs::path> roster;
  if (!game_path.empty()) {
    s_active_config = game_path;
    g_active_config_path = s_active_config.c_str();
    try {
      game_config = VelkarionV4::load_game_config(game_path);
    } catch (const std::exception& e) {
      report_broken_game_description(game_path, e.what());
      return 1;
    }
    game = &game_config;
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
      return 1;
    }
    roster = game_config.discs;
    if (game_config.runtime.has_window_title) window_title = game_config.runtime.window_title;
    if (game_config.runtime.has_memcard_dir) state_dir = game_config.runtime.memcard_dir;
    if (!roster.empty()) disc_path = roster.front().string();
    settings_apply_game_config(game_config, &choices);
  }

  // The player's settings.
  {
    const fs::path file = exe_dir / "settings.toml";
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
    settings_apply_user_settings(settings, &choices);
  }

  // The settings' BIOS, disc and memory-card choices.
  if (!opt.bios_given && choices.has_settings_bios_path && !choices.settings_bios_path.empty()) {
    opt.bios = anchor_on_exe_dir(argv0, choices.settings_bios_path).string();
    opt.bios_given = true;
  }
  const bool disc_option = opt.has_disc && !opt.disc.empty();
  if (choices.has_settings_disc_path && !choices.settings_disc_path.empty() && !disc_option) {
    disc_path = resolve_persisted_disc_path(choices.settings_disc_path, exe_dir).string();
  }
  int disc_index = 1;
  if (!roster.empty() && choices.has_settings_disc_selected) {
    disc_index = std::clamp(choices.settings_disc_selected, 1, int(roster.size()));
  }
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
  std::string card_path[2];
  if (choices.has_settings_memcard_dir && !choices.settings_memcard_dir.empty()) {
    state_dir = anchor_on_exe_dir(argv0, choices.settings_memcard_dir);
  }
  if (choices.has_settings_card1) card_path[0] = anchor_on_exe_dir(argv0, choices.settings_card1).string();
  if (choices.has_settings_card2) card_path[1] = anchor_on_exe_dir(argv0, choices.settings_card2).string();
  const bool card_inserted[2] = {choices.settings_enable1, choices.settings_enable2};
  settings_apply_mod_owned_rules();
  settings_apply_env_overrides();

  // The writable-state folder.
  if (opt.has_memcard_dir && !opt.memcard_dir.empty()) {
    fs::path dir = opt.memcard_dir;
    if (!dir.has_root_directory()) dir = exe_dir / dir;
    dir = dir.lexically_normal();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      std::fprintf(stderr, "velkarion: cannot create --memcard-dir %s: %s\n", dir.c_str(), ec.message().c_str());
      return 1;
    }
    std::printf("velkarion: CLI writable-state directory = %s\n", dir.c_str());
    state_dir = dir;
    card_path[0].clear();
    card_path[1].clear();
  }
  if (state_dir.empty()) state_dir = exe_dir;
  present_shot_set_state_dir(state_dir);
  report_file_set_dir(state_dir.c_str());
  freeze_dump_prune(state_dir.c_str(), kFreezeDumpsKept - 1);

  // Game options.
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

  // The mod runtime: the mods folder beside the program, with the game id,
  // the entry point and the executable of the game description. A run
  // without a description learns them from its disc, so it initialises
  // once the disc is chosen (below).
  const auto initialize_mods = [&exe_dir](const std::string& game_id, uint32_t entry, const std::string& exe) {
    std::string error;
    if (!VelkarionV4::mod_runtime_initialize((exe_dir / "mods").string(), game_id, entry, exe, &error)) {
      std::fprintf(stderr, "velkarion: mods unavailable: %s\n", error.c_str());
    }
  };
  if (game != nullptr) initialize_mods(game->id, game->entry_pc, game->exe_path.string());

  // The overlay system, on its own thread, joined at once.
  if (game != nullptr && game->runtime.overlay_cache) {
    // Compile commands run through the shell: only a description the player
    // put beside the program or named with --game may supply them.
    OverlayStartupConfig oc = startup_overlay_config(*game, game_beside_exe_or_given);
    oc.program_path = argv0;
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
      return 1;
    }
  }

  // Disc choice.
  DiscChoiceInputs disc_in;
  disc_in.argv0 = argv0;
  disc_in.have_game = game != nullptr;
  disc_in.disc_option = disc_option ? opt.disc : std::string();
  disc_in.configured_disc = disc_path;
  disc_in.serial = game != nullptr ? game->id : "";
  const std::string disc = choose_disc(disc_in);
  // A refused --disc ends the run as a game's missing disc does: booting an
  // empty drive instead would leave a headless run going for good.
  if ((game != nullptr || disc_option) && disc.empty()) {
    std::fprintf(stderr, "velkarion: no disc image selected; exiting.\n");
    return 1;
  }
  // Without a game description the disc says which game runs: the boot
  // serial disc identity reads from it is the game id the packages' targets
  // are matched against, and the program the BIOS boots from it is the
  // executable whose entry point decides the guarded writes. No executable
  // file is named, so packages that require an executable hash do not match.
  if (game == nullptr) initialize_mods(startup_disc_game_id(disc), startup_boot_exe_entry(disc), "");

  // The mod plan for that disc (a netplay plan when netplay is requested),
  // the settings mods own, the plug-ins.
  {
    std::string error;
    bool committed;
    bool negotiated = false;
    {
      VelkarionV4::HostLaunchTimingScope scope(HOST_LAUNCH_RUNTIME_COMMIT, nullptr, nullptr,
                                               VelkarionV4::host_launch_timing_ring());
      if (s_netplay.enabled != 0) {
        committed = startup_commit_netplay_mods(disc, &error, &negotiated);
      } else {
        committed = VelkarionV4::mod_runtime_commit(disc.empty() ? nullptr : disc.c_str(), &error, true);
      }
      scope.record.ok = committed ? 1 : 0;
    }
    if (!committed) {
      if (s_netplay.enabled != 0) {
        startup_netplay_mods_refused(error, negotiated);
      } else {
        std::fprintf(stderr, "velkarion: cannot launch with selected mods: %s\n", error.c_str());
      }
      return 1;
    }
    mod_owned_reset();
    mod_runtime_activate_plugins();
    mod_owned_apply_after_activation(&choices.p1_pad_mode);
    if (s_netplay.enabled != 0) startup_netplay_mods_activated();
    apply_netplay_local_viewport_aspect(s_netplay.enabled != 0);
  }

  // Late overrides of the command line.
  text_xlate_set_language(choices.language.c_str());
  if (opt.renderer_override >= 0) g_video_renderer = opt.renderer_override;
  if (opt.has_window_title) window_title = opt.window_title;

  // BIOS choice.
  BiosChoiceInputs bios_in;
  bios_in.argv0 = argv0;
  bios_in.bios_option = opt.bios;
  bios_in.bios_given = opt.bios_given;
  bios_in.openbios_allowed = choices.openbios_allowed;
  const std::string bios = choose_bios(bios_in);
  if (bios.empty()) {
    std::fprintf(stderr, "velkarion: no BIOS selected; exiting.\n");
    return 1;
  }

  // The disc to mount: the mod plan's private disc, when it has one.
  std::string mount = disc;
  {
    const std::string mod_disc = VelkarionV4::mod_runtime_effective_disc_path();
    if (!mod_disc.empty()) {
      std::printf("velkarion: stock disc remains %s; mounting private mod cache %s\n", disc.c_str(), mod_disc.c_str());
      mount = mod_disc;
    }
  }

  // BIOS activation and guest memory.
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
    return 1;
  }
  memory_init(bios.c_str());

  // Devices, the host side, and the guest. The CPU record outlives main: the
  // exit report reads it from the exit handlers.
  static CPUState s_cpu;
  DeviceStartupPlan plan;
  plan.argv0 = argv0;
  plan.exe_dir = exe_dir;
  plan.game = game;
  plan.disc_to_mount = mount;
  plan.chosen_disc = disc;
  plan.roster = roster;
  plan.disc_index = disc_index;
  plan.state_dir = state_dir;
  plan.card_path[0] = card_path[0];
  plan.card_path[1] = card_path[1];
  plan.card_inserted[0] = card_inserted[0];
  plan.card_inserted[1] = card_inserted[1];
  plan.window_title = window_title;
  plan.choices = &choices;
  plan.netplay = &s_netplay;
  if (device_startup(plan, &s_cpu) != 0) return 1;
#ifdef VELK_DEBUG_SERVER_START
  // Only the test build with the boot ROM starts the debug server; the
  // shipped program accepts "--debug-port" and drops it.
  if (opt.has_debug_port) {
    char* end = nullptr;
    const long port = std::strtol(opt.debug_port.c_str(), &end, 10);
    if (end == opt.debug_port.c_str() || *end != '\0' || port < 1 || port > 65535) {
      std::fprintf(stderr, "velkarion: --debug-port '%s' is not a port (1..65535); debug server not started\n",
                   opt.debug_port.c_str());
    } else {
      debug_server_init(int(port));
    }
  }
#endif

  psx_scheduler_run(&s_cpu);

  // The guest returned: the exit trace, the completion lines, the shut-down.
  write_exit_trace(&s_cpu);
  if (env_flag_on(std::getenv("PSX_EXIT_HALT"))) {
    psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
  }
  std::printf("velkarion runtime: execution completed, PC=0x%08X\n", s_cpu.pc);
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
  if (disc_launch_warning_shown() && fntrace_is_game_started() == 0 && fntrace_boot_entry_reached() == 0) {
    std::fprintf(stderr, "velkarion runtime: the disc did not boot (PC=0x%08X)\n", s_cpu.pc);
    status = 1;
  }
  shutdown_runtime();
  host_teardown();
  return status;
}
