/*
 * Turns a BIOS name into a file and a file into an active backend. resolve_bios_path works on
 * names and locations, while validate_bios_for_launch judges the content, through the size and
 * CRC-32 that bios_backend_for_file measures. If no registered backend matches, the module service
 * is asked whether it knows the image and can supply a backend for it; failing that, the player
 * gets a notice built with bios_accepted_images.
 */
#include "host/bios_launch.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "config/bios_rom_name.h"
#include "core/psx_bios_module.h"
#include "core/psx_bios_registry.h"
#include "support/crc32.h"
#include "host/host_paths.h"
#include "host/startup_messages.h"
#include "host/startup_state.h"
#include "support/exe_dir.h"
#include "support/paths.h"

namespace fs = std::filesystem;

namespace {

fs::path absolute_or_self(const fs::path& p) {
  std::error_code ec;
  // If the path cannot be made absolute, the original is still usable and is returned.
  fs::path a = VelkarionV4::host_absolute(p, ec);
  return ec ? p : a;
}

// Size and CRC-32 of a file, read in chunks so that a huge file named by
// mistake never has to fit in memory. Only a regular file (or a link to one)
// is opened: a FIFO would block start-up, and a folder or device has no size
// to take. *opened says whether the size was taken; the result whether the
// whole file was read into the CRC.
bool measure_file(const fs::path& file, bool* opened, uint64_t* size_out, uint32_t* crc_out) {
  *opened = false;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  // Opened at its end so that tellg yields the size; reading starts after the seek back.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in.is_open()) return false;
  const std::streamoff end = in.tellg();
  if (end < 0) return false;
  *opened = true;
  const uint64_t size = static_cast<uint64_t>(end);
  *size_out = size;
  // An empty file counts as opened with size 0 but has no CRC, so it matches nothing.
  if (size == 0) return false;
  in.seekg(0, std::ios::beg);
  std::vector<char> chunk(1u << 16);
  // Standard CRC-32 starts from all ones and is inverted at the end; crc32_update carries the
  // running value between chunks.
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t got = 0;
  while (got < size) {
    const uint64_t want = std::min<uint64_t>(chunk.size(), size - got);
    in.read(chunk.data(), static_cast<std::streamsize>(want));
    const std::streamsize n = in.gcount();
    // A file that shrinks or fails during the read gives no result rather than the CRC of a part.
    if (n <= 0) return false;
    crc = crc32_update(crc, chunk.data(), static_cast<size_t>(n));
    got += static_cast<uint64_t>(n);
  }
  *crc_out = ~crc;
  return true;
}

}  // namespace

// Tries from the most literal reading to the loosest and returns at the first hit, so an exact
// file wins over a respelled one.
fs::path resolve_bios_path(const char* name, const char* argv0) {
  if (name == nullptr || name[0] == '\0') return {};
  const fs::path n(name);
  if (VelkarionV4::host_path_exists(n)) return absolute_or_self(n);
  const fs::path r = VelkarionV4::resolve_bios_rom(n);
  if (r != n) return absolute_or_self(r);
  // A rooted name already fixes its place, so joining it to other folders makes no sense.
  if (n.has_root_directory()) return n;

  const fs::path exe_dir = exe_dir_from_argv(argv0);
  fs::path d = find_upward(exe_dir, n);
  if (!d.empty()) return d / n;

  // An image of the same model under another spelling, beside the
  // executable or in a folder above it.
  for (fs::path f = absolute_or_self(exe_dir);;) {
    if (host_folder_is_private(f)) {
      const fs::path joined = f / n;
      const fs::path hit = VelkarionV4::resolve_bios_rom(joined);
      if (hit != joined && VelkarionV4::host_path_exists(hit)) return hit;
    }
    // At the root, parent_path returns the path itself; without this test the climb would not end.
    if (!f.has_parent_path() || f.parent_path() == f) break;
    f = f.parent_path();
  }

  const fs::path nested = fs::path("velkarion-v4") / n;
  d = find_upward(exe_dir, nested);
  if (!d.empty()) return d / nested;
  return n;
}

const PsxBiosBackend* bios_backend_for_file(const fs::path& file, uint32_t* crc_out, uint64_t* size_out) {
  bool opened = false;
  uint64_t size = 0;
  uint32_t crc = 0;
  const bool whole = measure_file(file, &opened, &size, &crc);
  // Handed out even if the read failed later, so a message can still state the size.
  if (opened && size_out != nullptr) *size_out = size;
  if (!whole) return nullptr;
  if (crc_out != nullptr) *crc_out = crc;
  const uint32_t count = psx_bios_registry_count();
  for (uint32_t i = 0; i < count; ++i) {
    const PsxBiosBackend* b = psx_bios_registry(i);
    if (b == nullptr || b->image == nullptr) continue;
    // Both must agree, since a backend is compiled from one exact image.
    if (b->image->size == size && b->image->crc32 == crc) return b;
  }
  return nullptr;
}

std::string bios_accepted_images() {
  std::string text;
  const uint32_t count = psx_bios_registry_count();
  for (uint32_t i = 0; i < count; ++i) {
    const PsxBiosBackend* b = psx_bios_registry(i);
    // Bundled images are left out, as the player does not have to supply them.
    if (b == nullptr || b->image == nullptr || b->image->bundled != 0) continue;
    if (!text.empty()) text += ", ";
    text += b->image->image_id != nullptr ? b->image->image_id : "";
    text += " (" + std::to_string(b->image->size / 1024) + " KB)";
  }
  if (!s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str()) != 0) {
    for (const PsxKnownBiosImage& k : psx_known_bios_images) {
      // Skips an image whose name is already in the list, so one that is both registered and
      // buildable appears once.
      if (text.find(k.display_name) != std::string::npos) continue;
      if (!text.empty()) text += ", ";
      text += std::string(k.display_name) + " (" + std::to_string(k.size / 1024) + " KB, built on first use)";
    }
  }
  if (text.empty()) text = "(this build ships its own BIOS)";
  return text;
}

bool validate_bios_for_launch(const fs::path& file) {
  uint64_t size = 0;
  uint32_t crc = 0;
  const PsxBiosBackend* backend = bios_backend_for_file(file, &crc, &size);
  if (backend != nullptr) return psx_bios_activate(backend) != 0;

  const char* known = nullptr;
  // The size limit guards the narrowing below: a file of 4 GiB plus 524288 bytes would otherwise
  // pass as 524288.
  if (!s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str()) != 0 &&
      size <= UINT32_MAX) {
    known = psx_bios_module_known_id(crc, static_cast<uint32_t>(size));
  }
  if (known != nullptr) {
    const std::string path = file.string();
    // The notice about the long wait is shown just when a build is really due; a cached module
    // loads without it.
    if (psx_bios_module_is_cached(path.c_str(), s_bios_exe_dir.c_str()) == 0) {
      launcher_info("Preparing your BIOS",
                    std::string(known) +
                        " is not part of this build, so it will be compiled from your own image now. This "
                        "happens once and can take a minute; the game starts when it finishes.");
    }
    char reason[256] = "";
    backend = psx_bios_module_acquire(path.c_str(), s_bios_exe_dir.c_str(), 1, reason, sizeof reason);
    if (backend != nullptr) return psx_bios_activate(backend) != 0;
    launcher_warning("BIOS Not Prepared",
                     std::string("Could not build a backend for this BIOS: ") + reason +
                         "\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled "
                         "OpenBIOS.");
    // A known image that could not be built stops here, so the mismatch notice does not follow the
    // first warning.
    return false;
  }

  // snprintf cuts the text at 511 characters, so a long list of images may lose its end. A file
  // that could not be opened shows as 0 bytes.
  char text[512];
  std::snprintf(text, sizeof text,
                "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis build "
                "accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                static_cast<unsigned long long>(size), crc, bios_accepted_images().c_str());
  launcher_warning("BIOS Mismatch", text);
  return false;
}
