// Rewind: what start-up and the mod setters use.
#pragma once

extern "C" {
// The running title's rewind block; blocking closes an open rewind panel.
// Returns the new flag.
int psx_rewind_set_title_blocked(int blocked);
}
