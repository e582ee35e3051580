// The controller source a mod may install for player 1.
#pragma once

// Drops the installed source (start-up calls it whenever the settings that
// mods own are reset).
void mod_controller_source_reset(void);
