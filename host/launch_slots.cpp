// The slot scope of a launched run (see launch_slots.h): every input is
// taken by the function start-up takes it with.
#include "host/launch_slots.h"

#include <optional>

#include "config/config_loader.h"
#include "config/user_settings.h"
#include "devices/disc_path.h"
#include "host/device_startup.h"
#include "host/host_paths.h"
#include "host/launch_choice.h"
#include "support/exe_dir.h"

namespace fs = std::filesystem;

SaveSlotScope launch_save_slot_scope(const fs::path& exe, const fs::path& cwd, const fs::path& disc) {
  const std::string argv0 = exe.string();
  const fs::path exe_dir = exe_dir_from_argv(argv0.c_str());
  // The game description the run finds and loads; one it cannot load ends
  // that run, so none is taken.
  std::optional<VelkarionV4::GameConfig> game;
  const std::string game_path = resolve_existing_runtime_path("game.toml", argv0.c_str(), cwd);
  if (!game_path.empty()) {
    try {
      game = VelkarionV4::load_game_config(game_path);
    } catch (const std::exception&) {
      game.reset();
    }
  }
  // The settings beside the program; a broken file counts as the defaults,
  // as the run takes it.
  VelkarionV4::UserSettings settings = VelkarionV4::load_user_settings(exe_dir / "settings.toml");
  if (settings.load_failed) settings = VelkarionV4::UserSettings{};

  SaveSlotScope scope;
  const fs::path game_dir = game && game->runtime.has_memcard_dir ? game->runtime.memcard_dir : fs::path();
  const fs::path settings_dir = settings.has_memcard_dir ? settings.memcard_dir : fs::path();
  scope.root = startup_state_folder(exe_dir, game_dir, settings_dir, {}).string();

  const std::string mount = disc.empty() ? std::string() : VelkarionV4::resolve_disc_path(disc).mount_path.string();
  scope.entry = startup_save_entry(game ? game->entry_pc : 0, mount);

  BiosChoiceInputs bios;
  bios.argv0 = argv0.c_str();
  const std::string bios_path =
      settings.has_bios_path && !settings.bios_path.empty() ? anchor_on_exe_dir(argv0.c_str(), settings.bios_path).string()
                                                            : std::string();
  bios.bios_option = bios_path;
  bios.bios_given = !bios_path.empty();
  bios.openbios_allowed = game ? game->runtime.openbios : true;
  scope.bios_token = bios_token_for_choice(bios);

  const size_t discs = game ? game->discs.size() : 0;
  scope.disc = discs >= 2 ? startup_disc_index(discs, settings.has_disc_selected, settings.disc_selected) : 0;
  return scope;
}
