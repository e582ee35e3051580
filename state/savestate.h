// Save states: what start-up and the mod setters use.
#pragma once

extern "C" {
// The running title's save-state block; blocking fails pending save and
// load requests. Returns the new flag.
int savestate_set_title_blocked(int blocked);
}
