// The slot file names (see slot_files.h).
#include "state/slot_files.h"

#include <cstdio>

std::string save_slot_root(const std::string& root) {
  // Repeated separators go too: "saves//" becomes "saves", while "/" stays "/" because the loop
  // stops at one character.
  std::string r = root;
  while (r.size() > 1 && (r.back() == '/' || r.back() == '\\')) r.pop_back();
  return r;
}

std::string save_slot_folder(const SaveSlotScope& scope) {
  const std::string root = save_slot_root(scope.root);
  if (root.empty() || scope.bios_token.empty()) return root;
  const std::string joined = root + "/" + scope.bios_token;
  // A joined path of exactly 511 characters is still used; from 512 on the slots lie in the root,
  // without the token.
  return joined.size() <= kSaveSlotPathMax ? joined : root;
}

std::string save_slot_disc_token(int disc) { return disc > 0 ? "_disc" + std::to_string(disc) : std::string(); }

std::string save_slot_file(const SaveSlotScope& scope, int slot, const std::string& ext) {
  if (slot < 0 || slot > 11) return {};
  char name[96];
  // Entry 0x80010000, disc 2, slot 3 and extension "pst" give "state_80010000_disc2_slot03.pst".
  // The dot belongs to the format, so ext comes without one.
  std::snprintf(name, sizeof name, "state_%08X%s_slot%02d.", scope.entry, save_slot_disc_token(scope.disc).c_str(),
                slot);
  const std::string folder = save_slot_folder(scope);
  std::string path = folder + (folder.empty() ? "" : "/") + name + ext;
  // Checked again here because a folder within the limit can still pass it once the file name is
  // added.
  if (path.size() > kSaveSlotPathMax) return {};
  return path;
}
