// The disc scope of save slots.
#pragma once

extern "C" {
// n > 0 makes the save-slot disc token "_disc<n>"; 0 or less empties it.
void savestate_set_disc_scope(int n);
}
