// The files the launcher writes for the game before each start: the release's
// "settings.toml" (its managed keys merged into the player's file) and the
// mods "state.toml" (rewritten whole).
#pragma once

#include <string>

#include "launcher/kr_launcher.h"

namespace kr {

// The thirteen Store keys copied into the [video] section, in table order.
extern const char* const kVideoKeys[13];

// A text as a TOML basic string: quoted, with a backslash before every
// backslash and double quote, control characters as \uXXXX and every byte
// that is not part of valid UTF-8 as U+FFFD, so the file always parses.
std::string toml_str(const std::string& text);

// The settings file text: existing (the file's bytes, possibly empty) with
// the nineteen managed keys of [audio], [controller], [launcher] and [video]
// set from the store and every other line kept byte for byte; renderer is
// the value written for [video] renderer.
std::string settings_text(const Store& store, const std::string& existing, const std::string& renderer = "opengl");
// Merges the managed keys into dir / "settings.toml". A file that does not
// parse is moved aside as start-up moves it and a fresh file is written; the
// renderer a parsable file names is kept. Empty when the file was written;
// otherwise why it was left as it is (a file larger than the reader takes,
// a broken file that cannot be kept aside because every older copy slot is
// taken).
std::string write_settings(const Ctx& ctx);
// The managed keys that "launcher.ini" does not hold take their values from
// the release's "settings.toml" when it parses and holds them, so that a
// fresh "launcher.ini" does not overwrite what the player set there.
void import_settings(Store& store, const fs::path& settings_toml);

// The mods "state.toml" for the pack folder pack (empty: none) and a new game
// or a loaded state.
std::string mod_state_text(const Ctx& ctx, const fs::path& pack, bool new_game);
// The empty stand-by pack beside the release's pack: made (its "replacements"
// folder and "config.yaml") and returned.
fs::path standby_pack(const Ctx& ctx);
// Rewrites dir / "mods" / "state.toml"; with no pack folder given and the
// release's pack complete, the stand-by pack is named instead.
void write_mod_state(const Ctx& ctx, const fs::path& pack, bool new_game);

}  // namespace kr
