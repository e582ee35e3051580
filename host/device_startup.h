// Device and host-side start-up: everything between guest memory holding the
// BIOS and the entry into the guest scheduler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "core/cpu_state.h"
#include "host/settings_apply.h"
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

// Runs the device and host-side start-up on the CPU record, up to the
// moment the guest can run. Returns 0 when the scheduler may be entered, 1
// after printing the reason when start-up failed.
int device_startup(const DeviceStartupPlan& plan, CPUState* cpu);
