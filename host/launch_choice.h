// The disc and the BIOS a run starts with, chosen from the command line, the
// launcher, the game description, the settings and the cached choices.
#pragma once

#include <filesystem>
#include <string>

struct DiscChoiceInputs {
  const char* argv0 = nullptr;
  bool have_game = false;        // a game description is in use
  std::string disc_option;       // "--disc" or the launcher's disc
  std::string configured_disc;   // from the game description or the settings
  std::string serial;            // the boot serial the game description expects
};

// The disc to mount, or empty when none was chosen (the player is told why).
// An explicit disc that fails validation is never replaced by another source.
std::string choose_disc(const DiscChoiceInputs& in);

struct BiosChoiceInputs {
  const char* argv0 = nullptr;
  std::string bios_option;      // "--bios", the first positional argument or the settings
  bool bios_given = false;
  bool openbios_allowed = true;  // [runtime] openbios of the game description
};

// The BIOS image to load, with its backend already active; empty when none
// could be chosen (the player is told why).
std::string choose_bios(const BiosChoiceInputs& in);

// The save-state folder token ("openbios" or "scph1001") of the BIOS that
// choose_bios picks for these inputs, found by the same rules without
// activating anything or telling the player anything: the launcher lists
// the states of the BIOS the game it starts will run with.
const char* bios_token_for_choice(const BiosChoiceInputs& in);

// The disc number (from 1) a run of a roster of roster_size discs starts
// from before the disc it mounts moves it: the settings' selection clamped
// to the roster, else 1.
int startup_disc_index(size_t roster_size, bool has_selected, int selected);
