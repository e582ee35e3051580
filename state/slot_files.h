// Where a game's save slots lie: the one rule that names the slot files,
// used by the running game's save slots, by its pause menu and by the
// launcher's listing, so that all three find the same files for any disc.
// Pure text: nothing here touches the file system.
#pragma once

#include <cstdint>
#include <string>

// What the names depend on.
struct SaveSlotScope {
  std::string root;        // the writable-state folder; empty: bare names
  std::string bios_token;  // the per-BIOS folder ("openbios", "scph1001"); empty: the root itself
  uint32_t entry = 0;      // the game's entry address
  int disc = 0;            // the disc number of a game of two or more discs, else 0
};

// Paths are at most this long; a longer one is not formed.
inline constexpr size_t kSaveSlotPathMax = 511;

// The root without trailing "/" and "\" (one character is always kept).
std::string save_slot_root(const std::string& root);
// The slot folder: root "/" token; the root alone when the token is empty
// or the joined path would be too long; "" without a root.
std::string save_slot_folder(const SaveSlotScope& scope);
// "_disc<n>" for a disc number above 0, else "".
std::string save_slot_disc_token(int disc);
// One slot file: the folder, "/" (unless the folder is ""), then
// "state_%08X<disc token>_slot%02d." and the extension ("pst", "thumb",
// "hdres"). "" for a slot outside 0..11 or a path that would be too long.
std::string save_slot_file(const SaveSlotScope& scope, int slot, const std::string& ext);
