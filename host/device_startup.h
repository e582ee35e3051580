// Device and host-side start-up: everything between guest memory holding the
// BIOS and the entry into the guest scheduler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "core/cpu_state.h"
#include "core/psx_generated.h"
#include "host/settings_apply.h"
#include "interp/overlay_startup.h"
#include "state/netplay.h"

// What the earlier phases of start-up decided, as the device start-up takes
// it.
struct DeviceStartupPlan {
  const char* argv0 = nullptr;
  std::filesystem::path exe_dir;
  // The game description, null when none is in use.
  const VelkarionV4::GameConfig* game = nullptr;
  // The disc to mount (the mod plan's private disc when it has one); empty
  // for an empty drive. The chosen disc is the one the player picked.
  std::string disc_to_mount;
  std::string chosen_disc;
  std::vector<std::filesystem::path> roster;
  int disc_index = 1;
  // Where memory cards, save states and game options live; the explicit
  // card images of the settings (empty: the folder's default files) and
  // whether each slot is inserted.
  std::filesystem::path state_dir;
  std::string card_path[2];
  bool card_inserted[2] = {true, true};
  std::string window_title;
  // What the settings transfers decided (player 1, the BIOS plan's
  // requests, the post-GPU video settings' inputs).
  StartupChoices* choices = nullptr;
  PsxNetplayConfig* netplay = nullptr;
};

// The boot file a SYSTEM.CNF names: after its first "cdrom:" (any letter
// case), leading slashes and backslashes skipped, up to a NUL, blank, line
// end or ';', at most 65 characters, then cut to the part after its last
// slash or backslash. Empty when there is no "cdrom:".
std::string startup_boot_file_from_system_cnf(const std::string& text);

// The folder of an input file ("input.ini", "keybinds.ini"): the program's
// folder when the file is there or the folder is writable, else the
// writable-state folder.
std::filesystem::path startup_input_folder(const std::filesystem::path& exe_dir,
                                           const std::filesystem::path& state_dir, const char* name);

// The text of the "Disc Could Not Be Mounted" notice for a disc the drive
// did not mount: the reader's reason first, then the chosen and mounted
// paths and where to look.
std::string startup_disc_mount_text(const std::string& disc);

// Registers the compiled game text's reference bytes with the interpreter:
// those of the game's own PS-X EXE when the description names one, else
// those of the disc's boot file; says which, or that none was found.
void startup_arm_text_image_guard(const VelkarionV4::GameConfig& game, const std::string& disc);

// The entry point (pc0) in the PS-X EXE header of the program the BIOS boots
// from the disc image: the file SYSTEM.CNF names, else PSX.EXE; 0 when there
// is no disc, no such file or no valid header.
uint32_t startup_boot_exe_entry(const std::string& disc);

// The game's entry point a run keys its save states, rewind and self-check
// on: the game description's (described_entry, 0 without one), else the
// disc's boot program's; 0 when neither gives one (no save states).
uint32_t startup_save_entry(uint32_t described_entry, const std::string& disc);

// The game id of a disc run without a game description: the boot serial
// (AAAA-NNNNN) that disc identity reads from the image, as disc validation
// compares it; empty when there is no disc or it names no serial.
std::string startup_disc_game_id(const std::string& disc);

// The game window's size for the display aspect num:den: from a width
// setting (at least 640), else from the usable display height (known: the
// display's usable bounds were read), never wider or taller than the usable
// area; 640 wide without a usable display.
void startup_window_size(bool known, int usable_w, int usable_h, int width_setting, int num, int den,
                         int* out_w, int* out_h);

// The folder of the active BIOS's save states: "openbios" for the built-in
// OpenBIOS, "scph1001" for every other BIOS image (the one token the slot
// migration and the launcher use too).
const char* startup_savestate_bios_token(const PsxBiosImage& image);

// The overlay system's start-up values from the game description. The
// overlay compile commands run through the shell, so they are taken only
// from a trusted description (beside the program or named with --game).
OverlayStartupConfig startup_overlay_config(const VelkarionV4::GameConfig& game, bool trusted);

// The exit handlers of a run: at exit the game options are saved first and
// the memory cards flushed second.
void startup_register_exit_handlers(void);

// Runs the device and host-side start-up on the CPU record, up to the
// moment the guest can run. Returns 0 when the scheduler may be entered, 1
// after printing the reason when start-up failed.
int device_startup(const DeviceStartupPlan& plan, CPUState* cpu);

// Hands the renderers the program's services: the SDL adapter's platform,
// the host's present services, the OpenXR service and the mods' render-pass
// netplay permission; and hands the texture-pack front end the OpenGL
// renderer's side. Start-up calls it before a renderer opens its context.
void startup_install_render_services(void);
