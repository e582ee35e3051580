// The mod runtime's record and its start-up: the package manager on the
// mods folder, the catalogue scan and state file, default texture-pack
// folders for HD-texture packages, and the fingerprints of the game
// executable and of disc images.
#include "mods/mod_runtime_state.h"

#include <cstdio>
#include <system_error>

#include "devices/disc_path.h"
#include "devices/iso_reader.h"
#include "mods/mod_machine_hooks.h"
#include "mods/mod_netplay_plans.h"
#include "mods/mod_packages.h"
#include "mods/mod_runtime.h"
#include "support/sha256.h"

namespace fs = std::filesystem;

namespace VelkarionV4 {

namespace {

// The buffer of 65 characters is 64 hex digits for 32 bytes plus the terminator.
std::string hex_digest(const uint8_t digest[32]) {
  char text[65];
  psx_sha256_hex(digest, text);
  return text;
}

// The result keeps the dot, so "Game.CHD" gives ".chd". The cast to unsigned char matters because
// tolower is undefined for negative char values.
std::string lower_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Every byte outside letters, digits, '-' and '_' becomes '_', so the id stays one path component:
// "AB:12/x" gives "AB_12_x". An empty id gives "game".
std::string pack_folder_name(const std::string& game_id) {
  if (game_id.empty()) return "game";
  std::string out = game_id;
  for (char& c : out) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!keep) c = '_';
  }
  return out;
}

// Needs the game id, the scanned catalogue and the loaded selections. A failure here is only
// printed and the next plugin is tried, so start-up goes on without that folder.
void bind_texture_pack_folders(RuntimeMods& s, const fs::path& mods_root) {
  ModPackageManager& m = s.package_manager;
  const std::string folder_name = pack_folder_name(s.game_id);
  for (const auto& [id, versions] : m.packages) {
    const ModPackage* p = m.selected_package(id);
    if (p == nullptr) continue;
    bool targeted = false;
    for (const ModTarget& t : p->targets) targeted = targeted || t.game_id == s.game_id || t.game_id == "*";
    if (!targeted) continue;
    for (const ModPlugin& plugin : p->plugins) {
      if (plugin.id != "psx.hd-textures") continue;
      // A path that already resolves, whether chosen by the user or supplied by the package, is
      // kept; the default only fills a gap.
      if (!m.feature_resource_path(id, plugin.feature, "pack").empty()) continue;
      const ModResource* pack = nullptr;
      for (const ModResource& r : p->resources) {
        if (r.feature == plugin.feature && r.id == "pack" && (r.format == "directory" || r.format == "folder")) {
          pack = &r;
          break;
        }
      }
      if (pack == nullptr) continue;
      std::error_code ec;
      // The path is made absolute so that the stored binding does not depend on the working
      // directory. From here one error code guards the chain: the first failure skips the steps
      // after it.
      const fs::path folder = fs::absolute(mods_root / "texture-packs" / folder_name, ec);
      // The folders must exist before the binding below, since set_feature_resource_path refuses a
      // path that is not a directory.
      if (!ec) fs::create_directories(folder / "replacements", ec);
      if (!ec) fs::create_directories(folder / "dumps", ec);
      if (ec) {
        std::fprintf(stderr, "velkarion: texture pack folder: %s\n", ec.message().c_str());
        continue;
      }
      std::string message;
      if (!m.set_feature_resource_path(id, plugin.feature, "pack", folder, &message)) {
        std::fprintf(stderr, "velkarion: texture pack folder: %s\n", message.c_str());
      }
    }
  }
}

}  // namespace

RuntimeMods& runtime_mods() {
  static RuntimeMods s;
  return s;
}

// The text is cleared first, so a caller that ignores the result sees an empty fingerprint after a
// failure, not an old one.
bool sha256_file(const fs::path& image, std::string& out, std::string* error) {
  out.clear();
  if (image.empty()) return true;
  const DiscPathResolution r = resolve_disc_path(image);
  uint8_t digest[32];
  // A ".chd" holds the image in compressed form, so its decoded sectors are hashed, 2352 bytes
  // each in LBA order. The digest then follows the disc's content and not the way the container
  // was packed.
  if (lower_extension(r.mount_path) == ".chd") {
    PS1::ISOReader reader;
    if (!reader.Open(r.mount_path.string())) {
      if (error != nullptr) *error = "cannot decode image fingerprint: " + r.mount_path.string();
      return false;
    }
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    uint8_t sector[2352];
    for (uint32_t lba = 0; lba < reader.GetSectorCount(); ++lba) {
      if (!reader.ReadRawSector(lba, sector)) {
        if (error != nullptr) *error = "cannot finish decoding image fingerprint: " + r.mount_path.string();
        return false;
      }
      psx_sha256_update(&ctx, sector, sizeof sector);
    }
    psx_sha256_final(&ctx, digest);
  } else {
    const int32_t result = psx_sha256_file(r.data_path, digest);
    if (result != 0) {
      if (error != nullptr) {
        *error = (result == 1 ? "cannot fingerprint image: " : "cannot finish fingerprinting image: ") +
                 r.data_path.string();
      }
      return false;
    }
  }
  out = hex_digest(digest);
  return true;
}

// Lines are tried in order until one yields a name. The keyword matches in either case and leading
// blanks and a trailing carriage return are ignored. With no usable line the result is false.
bool cue_first_file_name(const std::string& text, std::string& name) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.size() - i < 4) continue;
    std::string word = line.substr(i, 4);
    for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (word != "FILE") continue;
    i = line.find_first_not_of(" \t", i + 4);
    if (i == std::string::npos) continue;
    if (line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      if (close == std::string::npos) continue;
      // For the line FILE "a b.bin" BINARY the quotes stand at 5 and 13, so 13 - 5 - 1 = 7
      // characters are taken: a b.bin.
      name = line.substr(i + 1, close - i - 1);
    } else {
      const size_t stop = line.find_first_of(" \t", i);
      name = line.substr(i, stop == std::string::npos ? std::string::npos : stop - i);
    }
    if (name.empty()) continue;
    return true;
  }
  return false;
}

// Everything from an earlier run is cleared before the new root is set, so a failed start leaves
// no plan in force and initialized false.
bool mod_runtime_initialize(const std::string& mods_root, const std::string& game_id, uint32_t entry,
                            const std::string& exe_path, std::string* error) {
  RuntimeMods& s = runtime_mods();
  mod_runtime_register_machine_hooks();
  s.package_manager.set_root("");
  clear_function_entry_hooks();
  mod_runtime_reset_netplay();
  // The sector indexes, disc extents and audio tracks below refer to this plan's entries and
  // resource bytes, so they have to be emptied together with it.
  s.plan = ModResolution{};
  s.raw_write_index.clear();
  s.user_write_index.clear();
  s.raw_overlay_index.clear();
  s.user_overlay_index.clear();
  s.game_id.clear();
  s.last_error.clear();
  s.exe_sha256.clear();
  s.disc_sha256.clear();
  s.stock_disc_path.clear();
  s.effective_disc_path.clear();
  s.boot_entry = 0;
  s.initialized = false;
  s.main_writes_applied = false;
  s.main_writes_refused = false;
  s.disc_patches_enabled = false;
  s.disc_overlay_disabled = false;
  s.netplay_view_active = false;
  s.disc_extents.clear();
  s.audio_tracks.clear();
  s.extent_base = 0;

  s.package_manager.set_root(mods_root);
  s.game_id = game_id;
  // The mask drops the top three address bits, which select the memory segment: 0x80010000 and
  // 0xA0010000 both become 0x00010000.
  s.boot_entry = entry & 0x1FFFFFFFu;
  // The state file is read only after the scan has succeeded; the first failure leaves its reason
  // in last_error.
  if (!s.package_manager.scan(&s.last_error) || !s.package_manager.load_state(&s.last_error)) {
    if (error != nullptr) *error = s.last_error;
    return false;
  }
  for (const std::string& m : s.package_manager.ignored_manifests) {
    std::fprintf(stderr, "velkarion: mod manifest ignored: %s\n", m.c_str());
  }
  for (const std::string& id : s.package_manager.dormant_selections()) {
    std::printf("velkarion: mod selection kept but inactive: %s is not in this build's mod catalog\n", id.c_str());
  }
  bind_texture_pack_folders(s, mods_root);
  // A missing executable fingerprint does not stop start-up: both the digest and the error text
  // are cleared and the run continues.
  if (!sha256_file(exe_path, s.exe_sha256, &s.last_error)) {
    s.exe_sha256.clear();
    s.last_error.clear();
  }
  s.initialized = true;
  return true;
}

const std::string& mod_runtime_fingerprint(void) { return runtime_mods().plan.fingerprint; }
const fs::path& mod_runtime_root(void) { return runtime_mods().package_manager.root; }
std::string mod_runtime_effective_disc_path(void) { return runtime_mods().effective_disc_path.string(); }

}  // namespace VelkarionV4
