// "Hashes.ini"-layout pack: finding the PNG folder, reading Hashes.ini,
// cataloguing the numeric PNGs and the identity of the key set.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string_view>

#include "enhance/hd_texture_pack_internal.h"

namespace fs = std::filesystem;
using hd_pack::EntryRecord;

namespace {

// Accepts either letter case and leaves *out alone on failure. The limit of 8 digits keeps the
// shifts below from pushing digits out of the 32-bit value; fewer digits mean leading zeros, so
// "1A" and "001a" both give 26.
bool hex_part(const std::string& text, uint32_t* out) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  *out = value;
  return true;
}

// "<hex>-<hex>", each part 1 to 8 hexadecimal digits.
bool parse_key_text(const std::string& text, uint64_t* key) {
  const size_t dash = text.find('-');
  // Exactly one dash is allowed. The key is written only after both halves parse: "1A-2" becomes
  // 0x0000001A00000002, texture CRC in the high half.
  if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos) return false;
  uint32_t tex = 0, clut = 0;
  if (!hex_part(text.substr(0, dash), &tex) || !hex_part(text.substr(dash + 1), &clut)) return false;
  *key = hd_pack::make_key(tex, clut);
  return true;
}

std::string lower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative char
  // values, which non-ASCII file names can produce.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool parse_png_filename(const fs::path& path, uint64_t* key) {
  if (lower(path.extension().string()) != ".png") return false;
  return parse_key_text(path.stem().string(), key);
}

std::string trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

// Uses the error_code overload, so a path that cannot be examined counts as not regular instead of
// throwing.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A path without a trailing separator, so that parent_path() is the parent.
fs::path without_trailing_separator(fs::path path) {
  while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
  return path;
}

// Maps keys to display names. A file that cannot be opened gives an empty map, which leaves the
// pack usable without names. Lines that are blank, start with '#' or '[', or lack a valid key or a
// value are skipped.
std::map<uint64_t, std::string> read_hashes_ini(const fs::path& path) {
  std::map<uint64_t, std::string> names;
  std::ifstream in(path, std::ios::binary);
  if (!in) return names;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    // Splits at the first '=', so a value may itself contain that character.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    uint64_t key = 0;
    if (!parse_key_text(trim(line.substr(0, eq)), &key)) continue;
    std::string value = trim(line.substr(eq + 1));
    if (value.empty()) continue;
    // A later line for the same key replaces the earlier one, even if its hex text differs in case
    // or leading zeros.
    names[key] = std::move(value);
  }
  return names;
}

// Hashes the keys alone; names, paths and ambiguity do not affect the result. Sorting comes first
// because the map's iteration order is unspecified and the same key set must give the same number.
uint32_t key_set_identity(const std::unordered_map<uint64_t, EntryRecord>& entries) {
  std::vector<uint64_t> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back(e.first);
  std::sort(keys.begin(), keys.end());
  uint32_t h = 0x811C9DC5u;
  for (uint64_t key : keys)
    for (int i = 0; i < 8; ++i) {
      // Takes the bytes lowest first by shifting, so the result does not depend on the host's byte
      // order.
      h ^= static_cast<uint8_t>(key >> (8 * i));
      h *= 0x01000193u;
    }
  // Zero is kept for a null pack, as hd_texture_pack_identity returns it, so a real hash of 0
  // becomes 1.
  return h == 0 ? 1 : h;
}

void put_error(char* error, size_t size, const char* text) {
  if (error != nullptr && size != 0) std::snprintf(error, size, "%s", text);
}

// Opens a pack; throws on file-system and memory failures, returns the
// message of a refusal through *message.
std::unique_ptr<HdTexturePack> open_pack(const char* root_arg, const char** message) {
  std::string root_text;
  if (root_arg != nullptr && root_arg[0] != '\0') {
    root_text = root_arg;
  } else {
    const char* env = std::getenv("VELKARION_HD_TEXTURE_ROOT");
    if (env == nullptr || env[0] == '\0') {
      *message = "HD asset root is unset (VELKARION_HD_TEXTURE_ROOT)";
      return nullptr;
    }
    root_text = env;
  }
  std::error_code ec;
  fs::path root = fs::absolute(fs::path(root_text), ec);
  // The cleaned path is stored back into root inside the condition. Without that, parent_path() of
  // "pack/" would be "pack" itself, and the search for Hashes.ini one level up would look in the
  // wrong folder.
  if (ec || !fs::is_directory(root = without_trailing_separator(root.lexically_normal()), ec)) {
    *message = "HD asset root is not a directory";
    return nullptr;
  }

  // Layout: numeric PNGs in the root itself, or Hashes.ini beside exactly
  // one "*-texture-replacements" folder.
  fs::path replacement_dir, hashes_ini;
  bool direct = false;
  {
    fs::directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      uint64_t key = 0;
      // One numeric PNG is enough to settle the layout; the full listing is made later, when
      // replacement_dir is known.
      if (parse_png_filename(it->path(), &key) && is_regular(it->path())) {
        direct = true;
        break;
      }
    }
  }
  if (direct) {
    replacement_dir = root;
    // The file inside the root wins over one in its parent. Neither has to exist in this layout.
    hashes_ini = is_regular(root / "Hashes.ini") ? root / "Hashes.ini" : root.parent_path() / "Hashes.ini";
  } else {
    if (!is_regular(root / "Hashes.ini")) {
      *message = "no numeric PNGs or Hashes.ini + replacement directory found";
      return nullptr;
    }
    std::vector<fs::path> found;
    std::error_code scan_ec;
    fs::directory_iterator it(root, scan_ec), end;
    for (; !scan_ec && it != end; it.increment(scan_ec)) {
      const std::string name = lower(it->path().filename().string());
      // No static string: a live switch's scan may still run while the
      // program's exit destroys the statics.
      constexpr std::string_view suffix = "-texture-replacements";
      std::error_code dir_ec;
      // The name was lowercased first, so the suffix matches in any case. A plain file with this
      // suffix is not counted.
      if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
          fs::is_directory(it->path(), dir_ec))
        found.push_back(it->path());
    }
    if (found.size() != 1) {
      *message = "pack root must contain exactly one *-texture-replacements directory";
      return nullptr;
    }
    replacement_dir = found[0];
    hashes_ini = root / "Hashes.ini";
  }

  auto pack = std::make_unique<HdTexturePack>();
  pack->root = root.string();
  pack->replacement_dir = replacement_dir.lexically_normal().string();

  const std::map<uint64_t, std::string> names = read_hashes_ini(hashes_ini);
  // Counts distinct keys with a usable name, not lines of the file.
  pack->hashes_entries = names.size();

  std::vector<fs::path> pngs;
  {
    std::error_code scan_ec;
    fs::directory_iterator it(replacement_dir, scan_ec), end;
    for (; !scan_ec && it != end; it.increment(scan_ec)) {
      uint64_t key = 0;
      if (parse_png_filename(it->path(), &key) && is_regular(it->path())) pngs.push_back(it->path());
    }
    // A listing that breaks off is refused, because a partial catalogue would have wrong counts
    // and a different identity.
    if (scan_ec) {
      *message = "failed to scan replacement directory";
      return nullptr;
    }
  }
  // Directory order is unspecified, so sorting decides which file represents a repeated key:
  // "01-2.png" sorts before "1-2.png" and supplies the record's path.
  std::sort(pngs.begin(), pngs.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  if (pngs.empty()) {
    *message = "replacement directory has no numeric PNGs";
    return nullptr;
  }
  for (const fs::path& png : pngs) {
    uint64_t key = 0;
    parse_png_filename(png, &key);
    ++pack->png_files;
    auto found = pack->entries.find(key);
    // Different spellings can name the same key. The first repeat marks the entry and counts the
    // key once; further ones add to png_files alone. Three files for one key give png_files 3, one
    // entry and ambiguous_keys 1.
    if (found != pack->entries.end()) {
      if (!found->second.ambiguous) {
        found->second.ambiguous = true;
        ++pack->ambiguous_keys;
      }
      continue;
    }
    EntryRecord record;
    record.tex_crc = static_cast<uint32_t>(key >> 32);
    record.clut_crc = static_cast<uint32_t>(key);
    record.path = png.lexically_normal().string();
    auto name = names.find(key);
    if (name != names.end()) record.name = name->second;
    pack->entries.emplace(key, std::move(record));
    // Ambiguous keys are included too, so hd_texture_pack_has_texture can return 1 for a texture
    // whose lookup gives 2.
    pack->texture_crcs.insert(static_cast<uint32_t>(key >> 32));
  }
  pack->identity = key_set_identity(pack->entries);
  return pack;
}

}  // namespace

extern "C" {

int hd_texture_pack_create(const char* root, HdTexturePack** out, char* error, size_t error_size) {
  if (error != nullptr && error_size != 0) error[0] = '\0';
  if (out == nullptr) {
    put_error(error, error_size, "out_pack is null");
    return 0;
  }
  *out = nullptr;
  const char* message = nullptr;
  // Exceptions must not cross the C interface, so they become a message and a 0 result, with *out
  // still null.
  try {
    std::unique_ptr<HdTexturePack> pack = open_pack(root, &message);
    if (!pack) {
      put_error(error, error_size, message != nullptr ? message : "HD asset root is not a directory");
      return 0;
    }
    *out = pack.release();
    return 1;
  } catch (const std::exception& e) {
    put_error(error, error_size, e.what());
  } catch (...) {
    put_error(error, error_size, "HD texture pack allocation failed");
  }
  return 0;
}

// Accepts null. The destructor stops and joins the decode thread before the members are destroyed.
void hd_texture_pack_destroy(HdTexturePack* pack) { delete pack; }

void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* info) {
  if (info == nullptr) return;
  *info = HdTexturePackInfo{};
  if (pack == nullptr) return;
  // The strings are borrowed from the pack and end with it. A null pack leaves every field zero,
  // including these pointers.
  info->root = pack->root.c_str();
  info->replacement_dir = pack->replacement_dir.c_str();
  info->png_files = pack->png_files;
  // Each ambiguous key owns exactly one entry, so this cannot fall below zero.
  info->replacements = pack->entries.size() - pack->ambiguous_keys;
  info->ambiguous = pack->ambiguous_keys;
  info->hashes_entries = pack->hashes_entries;
}

int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t tex_crc, uint32_t clut_crc,
                           HdTextureEntryInfo* info) {
  if (info != nullptr) *info = HdTextureEntryInfo{};
  if (pack == nullptr) return -1;
  auto it = pack->entries.find(hd_pack::make_key(tex_crc, clut_crc));
  if (it == pack->entries.end()) return 0;
  // Info stays zeroed for an ambiguous key, so its path is null; callers must test for a result of
  // 1 before using it.
  if (it->second.ambiguous) return 2;
  if (info != nullptr) {
    info->tex_crc = it->second.tex_crc;
    info->clut_crc = it->second.clut_crc;
    info->path = it->second.path.c_str();
    info->name = it->second.name.c_str();
  }
  return 1;
}

uint32_t hd_texture_pack_identity(const HdTexturePack* pack) { return pack != nullptr ? pack->identity : 0; }

int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t tex_crc) {
  return pack != nullptr && pack->texture_crcs.count(tex_crc) != 0 ? 1 : 0;
}

}  // extern "C"
