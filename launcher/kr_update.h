// The launcher's update: the update script as a background child, the JSON
// members of its result files, the release notes of the UI language, the
// check of a downloaded update before anything of it runs, and the update
// screen.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/kr_launcher.h"

namespace kr {

// The value of member name in a flat JSON text: the first "name": (quote,
// name, quote, colon with nothing between); a string value with its escapes
// decoded, any other value as its trimmed text up to the next ',' or '}'.
// "" when the member is missing or has no value.
std::string json_field(const std::string& text, const std::string& name);

// The section of lang in the release notes ("## Deutsch", "## English",
// "## Français", "## Español", "## Italiano" start a language; lines before
// the first head are English), each line ending in "\n"; the English
// section when lang has none.
std::string notes_for(const std::string& notes, const std::string& lang);
// The notes as the launcher's font can show them: no heading marks, no
// emphasis marks, links as their text, and plain stand-ins for the arrows,
// dashes, ellipses, bullets and multiplication signs the font lacks.
std::string clean_notes(const std::string& section);

// A downloaded update waits in home/update/staging. Nothing of it runs
// unless staging/"manifest.txt" is signed: staging/"manifest.sig" holds its
// Ed25519 signature (128 hex digits), valid under the public key given (64
// hex digits); and every file it lists, one "<64 hex digits of SHA-256>
// <path relative to staging>" line each as sha256sum writes them, has that
// digest. The staged interpreter and script must be among them, and the
// folder holds nothing else: no file the list leaves out, no link.
bool staged_update_verified(const fs::path& staging, const std::string& public_key_hex);
// The key staged updates are checked against (64 hex digits): the build's
// VELK_UPDATE_PUBLIC_KEY, empty when none was given, so that no staged file
// ever runs. Tests set a key of their own.
const std::string& update_public_key();
void set_update_public_key(const std::string& hex);

// The staged update's paths, relative to the staging folder.
inline constexpr const char* kStagedPython = "overlay_toolchain/python/bin/python3";
inline constexpr const char* kStagedScript = "update/updater.py";

class UpdateScreen : public Screen {
 public:
  int32_t sel = 0;
  int32_t scroll = 0;

  void render(App& app) override;
  void key(App& app, Key k) override;
};

extern UpdateScreen g_update;

}  // namespace kr
