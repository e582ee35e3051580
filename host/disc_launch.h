// Disc selection and validation for launch: turns a chosen or remembered
// disc into the image path to mount, finds its place in the multi-disc
// roster, tells which boot serial and netplay fingerprint it must show, and
// checks that it is readable and the expected game before any device starts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "devices/disc_identity.h"

// The roster key of a disc: its file stem upper-cased byte by byte, so a cue
// sheet and its track of the same stem, in any letter case and any folder,
// name the same disc. The per-disc serial and fingerprint maps use it too.
std::string disc_stem_key(const std::filesystem::path& disc);

// The path to mount for a stored disc path resolved against base (the
// executable folder for "disc.cfg"); empty for an empty stored path.
std::filesystem::path resolve_persisted_disc_path(const std::filesystem::path& stored,
                                                  const std::filesystem::path& base);

// The path to mount for the chosen disc (a lone track becomes the cue sheet
// that owns it, and so on).
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& chosen);

// The 0-based index of the first roster entry with the disc's file stem
// (folder, extension and letter case ignored), -1 when none or the disc path
// is empty.
int roster_index_for_disc(const std::vector<std::filesystem::path>& roster, const std::filesystem::path& disc);

// The boot serial the disc must show: the configured serial while the
// per-disc serial map is empty, else the disc's entry in it (empty when the
// disc has none).
std::string expected_serial_for_disc(const std::filesystem::path& disc, const std::string& configured_serial);

// What netplay requires of the disc: the game's expectation, with the disc's
// own TOC fingerprint when the per-disc map has one.
VelkarionV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path& disc);

// Identifies the disc: a readable image may go on (with the "Disc Image
// Warning" notice when it has no ISO header, is not the expected game or
// cannot be mounted by the drive); an image that cannot be opened gets "Disc
// Image Not Found" and false.
bool validate_disc_for_launch(const std::filesystem::path& disc, const std::string& configured_serial);

// Whether a validation of this process showed the "Disc Image Warning".
bool disc_launch_warning_shown();
// The cause that warning named (its first paragraph), empty without one.
const std::string& disc_launch_warning_reason();

// Why the CD-ROM drive's reader cannot open the image at mount, in the
// reader's own words (a FILE of the sheet that is missing, an empty image,
// a corrupt CHD, ...), as one sentence; empty when the reader opens it.
std::string disc_mount_failure_reason(const std::filesystem::path& mount);
