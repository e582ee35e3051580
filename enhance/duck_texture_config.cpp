// config.yaml of a replacements-folder pack: options, one per line, and the
// "Aliases" block of extra names for image files already in the pack. A
// small YAML subset; whatever it does not understand becomes a note.
#include <fstream>
#include <sstream>

#include "enhance/duck_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace duck_pack {

namespace {

// Reads the file line by line and turns it into pack options, cache limits and extra name entries.
// read_config splits each line at its first colon and sends indented lines to alias while an
// "Aliases" block is open, and top-level ones to option. alias shares the input stream with that
// loop, because a block marker makes it take the following line as well. A rejected line leaves a
// note and reading goes on, with earlier values kept.
constexpr uint64_t kMaxConfigBytes = 1u << 20;
constexpr size_t kMaxLineBytes = 4096;

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Quoted text loses its outer quotes and keeps everything between them, with no escapes handled.
// In unquoted text a comment needs a blank before the sign: "12 # note" gives "12", while "a#b"
// stays whole.
std::string unquote(const std::string& text) {
  std::string t = trim(text);
  if (t.size() >= 2 && ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\'')))
    return t.substr(1, t.size() - 2);
  const size_t comment = t.find(" #");
  if (comment != std::string::npos) t = trim(t.substr(0, comment));
  return t;
}

// Accepts digits alone, so a sign or a blank inside fails, and the output is written only on
// success.
bool parse_digits(const std::string& s, uint64_t limit, uint64_t* out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps v from overflowing however long the text is. With a limit of
    // 65535, "65536" fails at its last digit.
    if (v > limit) return false;
  }
  *out = v;
  return true;
}

// Takes a copy so that it can fold ASCII capitals; an unknown word leaves the output as it was.
bool parse_bool(std::string s, uint8_t* out) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (s == "true" || s == "1" || s == "yes" || s == "on") {
    *out = 1;
    return true;
  }
  if (s == "false" || s == "0" || s == "no" || s == "off") {
    *out = 0;
    return true;
  }
  return false;
}

// Keys match exactly, including case. Each group returns once its key is found, so a bad value
// gives one note and does not also reach the unsupported-option note at the end.
void option(DuckTexturePack* pack, const std::string& key, const std::string& value) {
  DuckTexturePackConfig& c = pack->config;
  const struct {
    const char* key;
    uint16_t* field;
  } integers[] = {
      {"MaxVRAMWriteSplits", &c.max_vram_write_splits},
      {"MaxVRAMWriteCoalesceWidth", &c.max_vram_write_coalesce_width},
      {"MaxVRAMWriteCoalesceHeight", &c.max_vram_write_coalesce_height},
      {"DumpTextureWidthThreshold", &c.dump_texture_width_threshold},
      {"DumpTextureHeightThreshold", &c.dump_texture_height_threshold},
      {"DumpVRAMWriteWidthThreshold", &c.dump_vram_write_width_threshold},
      {"DumpVRAMWriteHeightThreshold", &c.dump_vram_write_height_threshold},
  };
  for (const auto& o : integers)
    if (key == o.key) {
      uint64_t v = 0;
      if (parse_digits(value, 65535, &v))
        *o.field = static_cast<uint16_t>(v);
      else
        note(pack, "invalid config.yaml integer: " + key);
      return;
    }
  const struct {
    const char* key;
    uint8_t* field;
  } flags[] = {
      {"DumpTexturePages", &c.dump_texture_pages},
      {"DumpFullTexturePages", &c.dump_full_texture_pages},
      {"DumpTextureForceAlphaChannel", &c.dump_texture_force_alpha_channel},
      {"DumpVRAMWriteForceAlphaChannel", &c.dump_vram_write_force_alpha_channel},
      {"DumpC16Textures", &c.dump_c16_textures},
      {"ReducePaletteRange", &c.reduce_palette_range},
      {"ConvertCopiesToWrites", &c.convert_copies_to_writes},
      {"ReplacementScaleLinearFilter", &c.replacement_scale_linear_filter},
  };
  for (const auto& o : flags)
    if (key == o.key) {
      if (!parse_bool(value, o.field)) note(pack, "invalid config.yaml boolean: " + key);
      return;
    }
  if (key == "MaxHashCacheEntries" || key == "MaxHashCacheVRAMUsageMB" || key == "MaxReplacementCacheVRAMUsage") {
    uint64_t v = 0;
    if (!parse_digits(value, 0xFFFFFFFFull, &v)) {
      note(pack, "invalid config.yaml cache limit: " + key);
    } else if (key == "MaxHashCacheEntries") {
      pack->hash_cache_limit = std::min<uint64_t>(v, 4096);
    } else if (key == "MaxHashCacheVRAMUsageMB") {
      // Capped before the shift from megabytes to bytes: a value of 100 becomes 64, which is
      // 67108864 bytes.
      pack->tracking_budget = std::min<uint64_t>(v, 64) << 20;
    } else {
      // The budget belongs to the worker record, so it is written under that record's mutex.
      std::lock_guard<std::mutex> lock(pack->worker.mutex);
      pack->worker.budget = std::min<uint64_t>(v, 512) << 20;
    }
    return;
  }
  note(pack, "unsupported config.yaml option: " + key);
}

bool block_marker(const std::string& v) { return v == "|" || v == "|-" || v == ">" || v == ">-"; }

// Adds one more name for an image in the replacements folder. Every failure is a note and a
// return, so the rest of the file is still read.
void alias(DuckTexturePack* pack, const std::string& key_text, std::string path_text, std::istream& in) {
  DuckTextureKey key{};
  if (duck_texture_parse_name(key_text.c_str(), &key) == 0) {
    note(pack, "invalid alias key");
    return;
  }
  if (block_marker(path_text)) {
    std::string next;
    // This line is gone from the caller's stream even when the alias is then refused.
    if (!std::getline(in, next)) {
      note(pack, "unsupported alias block");
      return;
    }
    const size_t first = next.find_first_not_of(" \t");
    // The path must be indented by at least four blanks; "    a.png" has its first character at
    // index 4 and passes. A blank line gets through here but ends as an empty path, refused below.
    if (first != std::string::npos && first <= 3) {
      note(pack, "unsupported alias block");
      return;
    }
    path_text = trim(next);
  }
  const fs::path path(path_text);
  bool dotdot = false;
  for (const fs::path& part : path)
    if (part == "..") dotdot = true;
  // The path has to be relative, because joining an absolute path to replacements_dir would
  // replace the folder instead of extending it.
  if (path_text.empty() || path.has_root_directory() || path.has_root_name() || dotdot ||
      !image_extension(path_text)) {
    note(pack, "unsupported alias path");
    return;
  }
  const fs::path target = pack->replacements_dir / path;
  std::error_code ec;
  // The error_code form makes a missing or unreadable target return false instead of throwing.
  if (!fs::is_regular_file(target, ec)) {
    note(pack, "alias target missing");
    return;
  }
  // A key already in the index keeps its entry, and the alias is dropped without a note.
  if (pack->name_index.count(stem(key)) != 0) return;
  add_entry(pack, key, target.string());
}

}  // namespace

// A pack without this file is normal, so its absence leaves no note.
void read_config(DuckTexturePack* pack, const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) return;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxConfigBytes) {
    note(pack, "config.yaml exceeds 1 MiB");
    return;
  }
  std::string content;
  {
    std::ifstream file(path, std::ios::binary);
    if (file) {
      std::ostringstream all;
      all << file.rdbuf();
      content = all.str();
      // The file may have grown since its size was read, so the limit is applied again to what was
      // loaded.
      if (content.size() > kMaxConfigBytes) content.resize(kMaxConfigBytes);
    }
  }
  std::istringstream in(content);
  bool aliases = false;
  std::string raw;
  while (std::getline(in, raw)) {
    // The raw line is kept next to the trimmed one because its first character decides whether the
    // entry is nested.
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    if (raw.size() > kMaxLineBytes) {
      note(pack, "oversized config.yaml line");
      continue;
    }
    // Later colons stay in the value, while a key cannot contain one.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      note(pack, "unsupported config.yaml syntax");
      continue;
    }
    const std::string key = unquote(line.substr(0, colon));
    const std::string value = unquote(line.substr(colon + 1));
    if (raw[0] == ' ' || raw[0] == '\t') {
      if (aliases)
        alias(pack, key, value, in);
      else
        note(pack, "unsupported nested config.yaml option: " + key);
      continue;
    }
    if (key == "Aliases") {
      // The block stays open across blank, comment and malformed lines; the next top-level option
      // closes it. Text after the colon on this line is ignored.
      aliases = true;
      continue;
    }
    aliases = false;
    option(pack, key, value);
  }
}

}  // namespace duck_pack
