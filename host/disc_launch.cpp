/*
 * Links a disc path to the roster, to g_disc_serials and to g_disc_netplay_fps through one key,
 * the upper-cased file stem, and decides from the disc's identity whether launch goes on.
 * Validation takes the expected serial, identifies the image and, when the identity reports no
 * mounted TOC, probes it with the drive's own reader. A warning it shows is also kept in two
 * variables, which the last two functions hand out.
 */
#include "host/disc_launch.h"

#include <cctype>

#include "devices/disc_path.h"
#include "devices/iso_reader.h"
#include "host/startup_messages.h"
#include "host/startup_state.h"
#include "support/paths.h"

namespace fs = std::filesystem;

namespace {

// The cast to unsigned char matters: toupper is undefined for negative values, which bytes above
// 0x7F can be in a plain char.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Set together by validate_disc_for_launch; a later validation that shows no warning leaves both
// as they were.
bool s_warning_shown = false;
std::string s_warning_reason;

}  // namespace

std::string disc_mount_failure_reason(const fs::path& mount) {
  if (mount.empty()) return {};
  PS1::ISOReader reader;
  if (reader.Open(mount.string())) return {};
  const std::string& why = reader.OpenError();
  // A reader that gives no text yields "The disc image cannot be read: it does not open."
  return "The disc image cannot be read: " + (why.empty() ? std::string("it does not open") : why) + ".";
}

std::string disc_stem_key(const fs::path& disc) { return upper(disc.stem().string()); }

fs::path resolve_persisted_disc_path(const fs::path& stored, const fs::path& base) {
  if (stored.empty()) return {};
  return VelkarionV4::resolve_disc_path(VelkarionV4::host_resolve(base, stored)).mount_path;
}

fs::path normalize_disc_path_for_launch(const fs::path& chosen) {
  return VelkarionV4::resolve_disc_path(chosen).mount_path;
}

int roster_index_for_disc(const std::vector<fs::path>& roster, const fs::path& disc) {
  if (disc.empty()) return -1;
  const std::string key = disc_stem_key(disc);
  for (size_t i = 0; i < roster.size(); ++i) {
    // With roster entries "a/Game1.cue" and "b/GAME1.bin", the disc "game1.chd" has the key GAME1
    // and gives 0, the first match.
    if (disc_stem_key(roster[i]) == key) return static_cast<int>(i);
  }
  return -1;
}

std::string expected_serial_for_disc(const fs::path& disc, const std::string& configured_serial) {
  if (g_disc_serials.empty()) return configured_serial;
  const auto it = g_disc_serials.find(disc_stem_key(disc));
  // An unlisted disc does not fall back to the configured serial; its empty result makes
  // validation accept any serial.
  return it != g_disc_serials.end() ? it->second : std::string();
}

VelkarionV4::NetplayDiscExpect netplay_expect_for_disc(const fs::path& disc) {
  // Works on a copy, so one disc's fingerprint does not leak into the shared expectation.
  VelkarionV4::NetplayDiscExpect expect = g_netplay_disc_expect;
  if (!g_disc_netplay_fps.empty()) {
    const auto it = g_disc_netplay_fps.find(disc_stem_key(disc));
    if (it != g_disc_netplay_fps.end()) expect.required_disc_fp = it->second;
  }
  return expect;
}

bool validate_disc_for_launch(const fs::path& disc, const std::string& configured_serial) {
  const std::string expected = expected_serial_for_disc(disc, configured_serial);
  const VelkarionV4::DiscIdentity id = VelkarionV4::identify_disc(disc, expected, 0, false, false, nullptr);
  const bool matched = expected.empty() || id.serial_matched;
  std::string message = id.message;
  if (id.opened && id.iso_header && !matched && message.empty()) {
    message = "The disc header is readable, but it does not contain the expected game ID " + upper(expected) +
              " in the early disc metadata.";
  }
  if (id.opened) {
    // An image the drive's reader cannot open: its reason (a FILE of the
    // sheet that is missing, an empty file) comes first, and the notice
    // does not promise a run that the mount will refuse.
    const std::string reason = id.toc_mounted ? std::string() : disc_mount_failure_reason(disc);
    // A mount failure takes precedence over a missing header or wrong serial, so only the reader's
    // reason is shown and stored.
    if (!reason.empty()) {
      s_warning_shown = true;
      s_warning_reason = reason;
      launcher_warning("Disc Image Warning",
                       reason + "\n\nThe CD-ROM drive cannot mount this image, so the game cannot start from it.");
    } else if (!id.iso_header || !matched) {
      s_warning_shown = true;
      s_warning_reason = message;
      launcher_warning("Disc Image Warning",
                       message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run "
                                 "it anyway.");
    }
    return true;
  }
  // This notice leaves the warning flag alone: disc_launch_warning_shown covers only images that
  // opened.
  launcher_warning("Disc Image Not Found", message + "\n\nSelected path:\n" + disc.string());
  return false;
}

bool disc_launch_warning_shown() { return s_warning_shown; }

const std::string& disc_launch_warning_reason() { return s_warning_reason; }
