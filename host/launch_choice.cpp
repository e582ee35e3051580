#include "host/launch_choice.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "core/psx_bios_module.h"
#include "core/psx_bios_registry.h"
#include "devices/disc_path.h"
#include "host/bios_launch.h"
#include "host/device_startup.h"
#include "host/disc_launch.h"
#include "host/host_paths.h"
#include "host/startup_messages.h"
#include "host/startup_state.h"
#include "support/exe_dir.h"
#include "support/paths.h"

namespace fs = std::filesystem;

namespace {

// There is no graphical file picker: a missing disc or BIOS is a line on
// standard error naming the option that supplies it.
void print_no_picker(const std::string& prompt, const char* option) {
  if (g_headless || g_hidden_window) {
    std::fprintf(stderr,
                 "velkarion: headless \xE2\x80\x94 cannot prompt for '%s'.\n  Supply it on the command line:  %s "
                 "<path>   (or set it in game.toml).\n",
                 prompt.c_str(), option);
  } else {
    std::fprintf(stderr,
                 "velkarion: no graphical file picker on this platform \xE2\x80\x94 '%s'\n  must be supplied on the "
                 "command line:  %s <path>\n  Example:  ./<game-exe> --game game.toml --bios "
                 "/path/to/SCPH1001.BIN --disc /path/to/game.cue\n  (or set the path in game.toml). See the game's "
                 "README, \"Building From Source\".\n",
                 prompt.c_str(), option);
  }
}

std::string hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// The built-in BIOS: its image file must be present and be the compiled-in
// image. When it is not, the notice names which of the causes holds, since
// each needs something else of the player.
std::string choose_builtin(const char* argv0) {
  const PsxBiosBackend* builtin = psx_bios_bundled();
  const PsxBiosImage& image = *builtin->image;
  const fs::path file = resolve_bios_path(s_bundled_bios_rel.c_str(), argv0);
  uint32_t crc = 0;
  uint64_t size = 0;
  const bool present = VelkarionV4::host_path_exists(file);
  const PsxBiosBackend* match = present ? bios_backend_for_file(file, &crc, &size) : nullptr;
  if (image.size != 0 && match == builtin && psx_bios_activate(builtin) != 0) return file.string();
  const std::string rel = s_bundled_bios_rel.empty() ? std::string("(default path)") : s_bundled_bios_rel;
  std::string text = std::string("This build ships its own BIOS (") + image.image_id + "), but ";
  if (image.size == 0) {
    text +=
        "this build carries an empty compiled-in BIOS image, so it cannot run the game with any BIOS file: placing "
        "an image next to the executable changes nothing.\n\nRebuild the program with its BIOS.";
  } else if (!present) {
    const fs::path looked = file.has_root_directory() ? file : exe_dir_from_argv(argv0) / file;
    text += "the bundled image is missing.\n\nExpected next to the executable:\n" + rel + "\n(looked for " +
            looked.lexically_normal().string() + ")\n\nReinstall or rebuild.";
  } else {
    text += "the bundled image does not match the one this build was compiled with.\n\nFound:\n" + file.string() +
            "\n(" + std::to_string(size) + " bytes, CRC-32 " + hex32(crc) + "; this build expects " +
            std::to_string(image.size) + " bytes, CRC-32 " + hex32(image.crc32) + ")\n\nReinstall or rebuild.";
  }
  launcher_warning("Bundled BIOS Missing", text);
  return {};
}

// A BIOS image the player named that the run does not use: one line naming
// it with what it is, and what runs instead.
void say_builtin_instead(const fs::path& file) {
  uint32_t crc = 0;
  uint64_t size = 0;
  (void)bios_backend_for_file(file, &crc, &size);
  std::fprintf(stderr,
               "velkarion: the BIOS image %s (%llu bytes, CRC-32 %s) is not one this build can run; using the "
               "built-in OpenBIOS\n",
               file.c_str(), static_cast<unsigned long long>(size), hex32(crc).c_str());
}

// Whether the player's own BIOS images can run: a compiled-in backend for
// one, or BIOS modules built from them beside the program.
bool bios_selectable(const fs::path& exe_dir) {
  return psx_bios_has_selectable() != 0 ||
         (!exe_dir.empty() && psx_bios_module_supported(exe_dir.string().c_str()) != 0);
}

// The image a choice names: the command line's or the settings', else the
// one "bios.cfg" beside the program remembers; empty when none.
fs::path bios_candidate(const BiosChoiceInputs& in, const fs::path& exe_dir) {
  if (in.bios_given && !in.bios_option.empty()) return resolve_bios_path(in.bios_option.c_str(), in.argv0);
  if (VelkarionV4::host_path_exists(exe_dir / "bios.cfg")) return read_cached_path(in.argv0, "bios.cfg");
  return {};
}

// A BIOS image the player named that is not there.
void warn_bios_not_found(const fs::path& file) {
  launcher_warning("BIOS Image Not Found", "The BIOS image was not found:\n" + file.string());
}

}  // namespace

std::string choose_disc(const DiscChoiceInputs& in) {
  if (!in.have_game && in.disc_option.empty() && in.configured_disc.empty()) return {};
  if (!in.disc_option.empty()) {
    const std::string mount = VelkarionV4::resolve_disc_path(in.disc_option).mount_path.string();
    return validate_disc_for_launch(mount, in.serial) ? mount : std::string();
  }
  if (!in.configured_disc.empty()) {
    std::string p = in.configured_disc;
    if (!fs::path(p).has_root_directory()) {
      const std::string found = resolve_existing_runtime_path(p.c_str(), in.argv0);
      if (!found.empty()) p = found;
    }
    const std::string mount = VelkarionV4::resolve_disc_path(p).mount_path.string();
    if (VelkarionV4::host_path_exists(mount) && validate_disc_for_launch(mount, in.serial)) return mount;
  }
  const fs::path cached = read_cached_path(in.argv0, "disc.cfg");
  if (!cached.empty()) {
    const std::string mount = resolve_persisted_disc_path(cached, exe_dir_from_argv(in.argv0)).string();
    if (VelkarionV4::host_path_exists(mount) && validate_disc_for_launch(mount, in.serial)) return mount;
  }
  print_no_picker("Select " + s_picker_game_name + " disc image (.cue / .bin / .img / .iso / .car / .chd)", "--disc");
  return {};
}

std::string choose_bios(const BiosChoiceInputs& in) {
  const fs::path exe_dir = exe_dir_from_argv(in.argv0);
  s_bios_exe_dir = exe_dir.string();
  if (psx_bios_registry_count() == 0) {
    launcher_warning("Setup host \xE2\x80\x94 finish Generate & rebuild",
                     "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
                     "rebuild in the launcher. After that succeeds, open this same shortcut again \xE2\x80\x94 it "
                     "starts the game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
                     "build-release/<game>.exe directly.");
    return {};
  }
  const bool builtin_ok = in.openbios_allowed && psx_bios_bundled() != nullptr;
  const bool named = in.bios_given && !in.bios_option.empty();
  if (builtin_ok && !bios_selectable(exe_dir)) {
    // The built-in BIOS is used whatever was named, but a name that points
    // at nothing is still told.
    if (named) {
      const fs::path given = resolve_bios_path(in.bios_option.c_str(), in.argv0);
      if (!VelkarionV4::host_path_exists(given)) {
        warn_bios_not_found(given);
      } else if (bios_backend_for_file(given, nullptr, nullptr) != psx_bios_bundled()) {
        say_builtin_instead(given);
      }
    }
    return choose_builtin(in.argv0);
  }

  const fs::path candidate = bios_candidate(in, exe_dir);
  if (!candidate.empty()) {
    if (!VelkarionV4::host_path_exists(candidate)) {
      warn_bios_not_found(candidate);
    } else if (validate_bios_for_launch(candidate)) {
      return candidate.string();
    } else if (builtin_ok) {
      say_builtin_instead(candidate);
    }
    return builtin_ok ? choose_builtin(in.argv0) : std::string();
  }
  if (builtin_ok) return choose_builtin(in.argv0);
  const std::string accepted = bios_accepted_images();
  launcher_info((s_picker_game_name + " \xE2\x80\x94 PlayStation BIOS needed").c_str(),
                s_picker_game_name +
                    " requires a PlayStation BIOS.\n\nStep 1 of 2 \xE2\x80\x94 PlayStation BIOS\n\nIn the next window, "
                    "select your PlayStation BIOS dump. This build requires the exact image it was compiled from: " +
                    accepted +
                    ". Usually named SCPH1001.BIN and exactly 512 KB. Dump from your own console or otherwise "
                    "legally obtain it.\n\n(This is NOT the game disc \xE2\x80\x94 that is asked for next.)");
  print_no_picker(s_picker_game_name + " \xE2\x80\x94 Step 1 of 2: select PlayStation BIOS (" + accepted + ")", "--bios");
  return {};
}

const char* bios_token_for_choice(const BiosChoiceInputs& in) {
  PsxBiosImage other{};  // a player's image: not the built-in one
  const fs::path exe_dir = exe_dir_from_argv(in.argv0);
  const bool builtin_ok = in.openbios_allowed && psx_bios_bundled() != nullptr;
  if (psx_bios_registry_count() != 0 && !(builtin_ok && !bios_selectable(exe_dir))) {
    const fs::path candidate = bios_candidate(in, exe_dir);
    if (!candidate.empty() && VelkarionV4::host_path_exists(candidate)) {
      uint32_t crc = 0;
      uint64_t size = 0;
      if (const PsxBiosBackend* b = bios_backend_for_file(candidate, &crc, &size); b != nullptr && b->image != nullptr)
        return startup_savestate_bios_token(*b->image);
      const std::string dir = exe_dir.string();
      if (psx_bios_module_supported(dir.c_str()) != 0 && size <= UINT32_MAX &&
          psx_bios_module_known_id(crc, uint32_t(size)) != nullptr)
        return startup_savestate_bios_token(other);
    }
  }
  // The built-in BIOS, which a run also falls back to when the named image
  // cannot be used.
  return "openbios";
}

int startup_disc_index(size_t roster_size, bool has_selected, int selected) {
  if (roster_size == 0 || !has_selected) return 1;
  return std::clamp(selected, 1, int(roster_size));
}
