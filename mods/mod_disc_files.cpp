// Game-disc files as the console sees them once the committed plan is
// applied: each call mounts the effective disc on a reader of its own,
// reads user sectors through the plan's patch routine and walks the ISO
// 9660 directories from the root. Nothing is cached between calls.
#include <cctype>
#include <cstring>
#include <exception>

#include "devices/iso_reader.h"
#include "mods/mod_disc.h"
#include "mods/mod_runtime_state.h"

namespace VelkarionV4 {
namespace {

constexpr uint32_t kUser = 2048;
constexpr uint32_t kMaxFileBytes = 737280000u;  // 360,000 user sectors

// ISO 9660 stores these numbers in both byte orders, little-endian first, so reading the first
// four bytes is enough.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool read_effective_user_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out) {
  uint8_t raw[2352];
  if (reader.ReadRawSector(lba, raw)) {
    // The mode is read before patching and also picks the user data offset: 16 for Mode 1, 24 for
    // Mode 2 Form 1. Other sectors are refused because they hold no 2048-byte user area of this
    // kind.
    const bool mode1 = raw[15] == 1;
    const bool form1 = raw[15] == 2 && (raw[18] & 0x20) == 0;
    if (!mode1 && !form1) return false;
    patch_committed_disc_sector(lba, true, raw, sizeof raw);
    std::memcpy(out, raw + (mode1 ? 16 : 24), kUser);
    // The raw call runs its own user pass only for Mode 2 Form 1, so Mode 1 needs this one. Doing
    // it for both would check the guards a second time, against bytes already replaced.
    if (mode1) patch_committed_disc_sector(lba, false, out, kUser);
  } else {
    // Without a raw sector only user-level patches can apply.
    if (!reader.ReadSector(lba, out)) return false;
    patch_committed_disc_sector(lba, false, out, kUser);
  }
  // A guard failure on any earlier sector also makes this false, so callers never go on with a
  // partly patched disc.
  return !runtime_mods().disc_overlay_disabled;
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, hence the cast.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool find_effective_file(PS1::ISOReader& reader, const std::string& path, uint32_t& lba, uint32_t& size,
                         bool& directory) {
  uint8_t sector[kUser];
  if (!read_effective_user_sector(reader, 16, sector)) return false;
  // Sector 16 must be the primary volume descriptor: type 1, then "CD001". Its root directory
  // record is at byte 156, with the extent LBA at +2 and the size at +10.
  if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
  lba = le32(sector + 156 + 2);
  size = le32(sector + 156 + 10);
  directory = true;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find_first_of("/\\", pos);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(pos, end - pos);
    pos = end + 1;
    // Empty parts are skipped, so "/DATA//A.BIN" and "DATA/A.BIN" find the same file. An empty
    // path ends at the root directory.
    if (component.empty()) continue;
    // More path remains but the last match was a file.
    if (!directory) return false;
    const std::string want = upper(component);
    // Rounds up: 2049 bytes take 2 sectors.
    const uint32_t sectors = uint32_t((uint64_t(size) + kUser - 1) / kUser);
    bool found = false;
    for (uint32_t i = 0; i < sectors && !found; ++i) {
      if (!read_effective_user_sector(reader, lba + i, sector)) return false;
      uint32_t at = 0;
      while (at < kUser) {
        const uint32_t length = sector[at];
        // Records do not cross sectors; a zero length means the rest of this one is padding, and
        // the search goes on in the next.
        if (length == 0) break;
        // 33 fixed bytes plus at least one name byte make 34. These checks keep the reads below
        // inside the sector.
        if (length < 34 || at + length > kUser) return false;
        const uint32_t name_length = sector[at + 32];
        if (name_length + 33 > length) return false;
        std::string name(reinterpret_cast<const char*>(sector + at + 33), name_length);
        // The one-byte names 0 and 1 stand for the directory itself and its parent.
        const bool self_or_parent = name_length == 1 && (name[0] == '\0' || name[0] == '\1');
        const size_t semi = name.find(';');
        if (semi != std::string::npos) name.resize(semi);
        if (!self_or_parent && upper(name) == want) {
          lba = le32(sector + at + 2);
          size = le32(sector + at + 10);
          directory = (sector[at + 25] & 0x02) != 0;
          found = true;
          break;
        }
        at += length;
      }
    }
    if (!found) return false;
  }
  return true;
}

// Opens the effective disc and finds a file (not a directory) of a
// supported size.
bool open_and_find(PS1::ISOReader& reader, const char* path, uint32_t& lba, uint32_t& size) {
  const std::filesystem::path disc = effective_disc_image();
  if (disc.empty() || !reader.Open(disc.string())) return false;
  bool directory = false;
  if (!find_effective_file(reader, path, lba, size, directory)) return false;
  // Empty files are refused, so a successful call never reports size 0.
  return !directory && size != 0 && size <= kMaxFileBytes;
}

}  // namespace

bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t max_size, std::vector<uint8_t>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error) {
  out.clear();
  lba = 0;
  size = 0;
  // Each failure empties out, but lba and size may keep what the directory walk found.
  auto report = [&](const std::string& reason) {
    if (error != nullptr) *error = path + ": " + reason;
    out.clear();
    return false;
  };
  try {
    const std::filesystem::path disc = effective_disc_image();
    if (disc.empty()) return report("no disc mounted");
    PS1::ISOReader reader;
    if (!reader.Open(disc.string())) return report("cannot open disc");
    bool directory = false;
    // An unreadable directory sector gives this same message.
    if (!find_effective_file(reader, path, lba, size, directory) || directory) return report("not found on the disc");
    // A max_size of 0 sets no extra limit.
    if (size == 0 || size > kMaxFileBytes || (max_size != 0 && size > max_size)) {
      return report("unsupported size " + std::to_string(size));
    }
    const uint32_t sectors = uint32_t((uint64_t(size) + kUser - 1) / kUser);
    // out is longer than the file unless its size is a multiple of 2048: 5000 bytes give 3 sectors
    // and 6144 bytes, while size stays 5000.
    out.resize(size_t(sectors) * kUser);
    for (uint32_t i = 0; i < sectors; ++i) {
      if (!read_effective_user_sector(reader, lba + i, out.data() + size_t(i) * kUser)) {
        return report("unreadable sector " + std::to_string(lba + i));
      }
    }
    return true;
  } catch (const std::exception& e) {
    return report(e.what());
  }
}

}  // namespace VelkarionV4

using namespace VelkarionV4;

extern "C" {

int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size) {
  if (lba != nullptr) *lba = 0;
  if (size != nullptr) *size = 0;
  if (path == nullptr || path[0] == '\0' || lba == nullptr || size == nullptr) return 0;
  try {
    PS1::ISOReader reader;
    // Locals keep a failed search from leaving half a result in the caller's outputs.
    uint32_t l = 0, s = 0;
    if (!open_and_find(reader, path, l, s)) return 0;
    *lba = l;
    *size = s;
    return 1;
  } catch (...) {
    return 0;
  }
}

int psx_mod_read_disc_file(const char* path, void* buffer, uint32_t buffer_size, uint32_t* size) {
  if (size != nullptr) *size = 0;
  if (path == nullptr || path[0] == '\0' || size == nullptr || (buffer == nullptr && buffer_size != 0)) return 0;
  try {
    PS1::ISOReader reader;
    uint32_t lba = 0, bytes = 0;
    if (!open_and_find(reader, path, lba, bytes)) return 0;
    if (buffer == nullptr) {
      *size = bytes;
      return 1;
    }
    // A buffer that is too small fails with *size still 0; the needed size comes from a call with
    // a null buffer.
    if (buffer_size < bytes) return 0;
    uint8_t sector[kUser];
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0, left = bytes; left > 0; ++i) {
      // A failure here leaves earlier sectors in the buffer, so only the return value and *size
      // tell whether it is complete.
      if (!read_effective_user_sector(reader, lba + i, sector)) return 0;
      const uint32_t n = left < kUser ? left : kUser;
      // Going through sector keeps the last copy within the file's size: 5000 bytes are copied as
      // 2048, 2048 and 904.
      std::memcpy(out + size_t(i) * kUser, sector, n);
      left -= n;
    }
    *size = bytes;
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
