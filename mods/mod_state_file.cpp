// "state.toml" in the mods root: the player's selected versions, switched-on
// packages and features, option values, resource bindings and shared-source
// bindings between runs. The reader also takes the launcher's shorter form
// (package entries holding only an id).
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

#include <toml.hpp>

#include "config/toml_file.h"
#include "mods/mod_options.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_packages.h"
#include "mods/mod_text.h"

namespace fs = std::filesystem;

namespace VelkarionV4 {

namespace {

// Raised for faults the reader finds itself. As a std::runtime_error it lands in load_state's
// catch of std::exception beside the parser's own errors, and its text follows the file path in
// *error.
struct StateFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A scalar value as its text: booleans "true"/"false", integers decimal,
// strings themselves.
void read_values(const toml::value& table, std::map<std::string, std::string>& out, const char* fault) {
  // The kind of scalar is not kept: 12 and "12" both become the text 12, and 0x10 becomes 16.
  // write_values later writes such a value as a quoted string, which reads back to the same text.
  for (const auto& [key, value] : table.as_table()) {
    if (value.is_boolean()) {
      out[key] = value.as_boolean() ? "true" : "false";
    } else if (value.is_integer()) {
      out[key] = std::to_string(value.as_integer());
    } else if (value.is_string()) {
      out[key] = value.as_string().str;
    } else {
      // Floats, dates, arrays and nested tables are not accepted; one of them ends the whole load.
      throw StateFault(fault);
    }
  }
}

// An empty map leaves no header behind. A header such as [package.values] belongs to the latest
// [[package]] element in TOML, so the call must come right after that entry's own keys. The sorted
// map makes equal values give equal text, which state_matches_disk depends on.
void write_values(std::string& text, const char* header, const std::map<std::string, std::string>& values) {
  if (values.empty()) return;
  text += header;
  text += '\n';
  for (const auto& [key, value] : values) text += quote_toml(key) + " = " + quote_toml(value) + "\n";
}

const ModSelection kEmptySelection;

}  // namespace

std::string quote_toml(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, a byte of 0x80 or more would be negative and count as below 0x20. As
    // unsigned it reaches the last branch, and UTF-8 text passes unchanged.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // TOML basic strings carry no control character but the tab.
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

bool ModPackageManager::load_state(std::string* error) {
  selections.clear();
  source_bindings.clear();
  const fs::path path = root / "state.toml";
  std::error_code ec;
  const bool present = fs::exists(path, ec);
  // A missing file does not set ec. Only a failed lookup does, and that must not pass for an empty
  // state.
  if (ec) {
    if (error != nullptr) *error = path.string() + ": " + ec.message();
    return false;
  }
  if (!present) return true;
  try {
    const toml::value doc = parse_toml_file(path.string());
    // The key is required: toml::find throws when it is absent, and the catch below turns that
    // into a false return.
    const int64_t format_version = toml::find<toml::integer>(doc, "format_version");
    if (format_version != 1 && format_version != 2) throw StateFault("unsupported state format_version");
    if (doc.contains("sources")) {
      const toml::value& sources = toml::find(doc, "sources");
      if (!sources.is_table()) throw StateFault("invalid shared source binding");
      for (const auto& [key, value] : sources.as_table()) {
        if (!mod_id_valid(key) || !value.is_string()) throw StateFault("invalid shared source binding");
        source_bindings[key] = fs::path(value.as_string().str);
      }
    }
    if (doc.contains("package")) {
      for (const toml::value& e : toml::find<toml::array>(doc, "package")) {
        const std::string id = toml::find<std::string>(e, "id");
        if (!mod_id_valid(id)) throw StateFault("invalid state package id");
        ModSelection s;
        // Optional keys fall back to off and to an empty version, which is what lets an entry with
        // only an id load.
        s.enabled = toml::find_or<toml::boolean>(e, "enabled", false);
        s.version = toml::find_or<std::string>(e, "version", "");
        if (e.contains("values")) {
          const toml::value& values = toml::find(e, "values");
          if (!values.is_table()) throw StateFault("state option values must be scalar");
          read_values(values, s.values, "state option values must be scalar");
        }
        // A repeated id replaces the earlier entry whole, its values included.
        selections[id] = std::move(s);
      }
    }
    // Features must be read after the packages: the assignment above replaces a whole ModSelection
    // and would wipe features already stored in it. In a version 1 file feature entries are
    // ignored.
    if (format_version == 2 && doc.contains("feature")) {
      for (const toml::value& e : toml::find<toml::array>(doc, "feature")) {
        const std::string package_id = toml::find<std::string>(e, "package_id");
        const std::string id = toml::find<std::string>(e, "id");
        if (!mod_id_valid(package_id) || !mod_id_valid(id)) throw StateFault("invalid state feature identity");
        ModFeatureSelection f;
        // Unlike a package's, this key is required, so a feature read from the file always counts
        // as an explicit choice.
        f.enabled = toml::find<toml::boolean>(e, "enabled");
        f.enabled_set = true;
        if (e.contains("values")) {
          const toml::value& values = toml::find(e, "values");
          if (!values.is_table()) throw StateFault("state feature option values must be scalar");
          read_values(values, f.values, "state feature option values must be scalar");
        }
        if (e.contains("resources")) {
          const toml::table& resources = toml::find<toml::table>(e, "resources");
          for (const auto& [key, value] : resources) {
            if (!mod_id_valid(key)) throw StateFault("invalid state feature resource id");
            if (!value.is_string()) throw StateFault("state feature resource paths must be strings");
            f.resources[key] = value.as_string().str;
          }
        }
        // A feature whose package has no entry of its own creates one here, with default fields;
        // state_text then writes a [[package]] for it too.
        selections[package_id].features[id] = std::move(f);
      }
    }
    return true;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = path.string() + ": " + e.what();
    return false;
  }
}

// Builds the whole file in memory for both save_state and state_matches_disk. After a change of
// layout here, files written earlier compare as different until they are saved again.
std::string ModPackageManager::state_text() const {
  std::string text = "format_version = 2\n";
  if (!source_bindings.empty()) {
    text += "\n[sources]\n";
    for (const auto& [key, path] : source_bindings) text += quote_toml(key) + " = " + quote_toml(path.string()) + "\n";
  }
  for (const auto& [id, s] : selections) {
    text += "\n[[package]]\nid = " + quote_toml(id) + "\n";
    if (!s.version.empty()) text += "version = " + quote_toml(s.version) + "\n";
    const ModPackage* p = find_selected(packages, id, s);
    // Only a package whose single feature is marked legacy carries its switch and values at
    // package level; for others they are held per feature below.
    if (p != nullptr && p->features.size() == 1 && p->features[0].legacy) {
      text += std::string("enabled = ") + (s.enabled ? "true" : "false") + "\n";
      write_values(text, "[package.values]", s.values);
    }
  }
  for (const auto& [id, s] : selections) {
    const ModPackage* p = find_selected(packages, id, s);
    for (const auto& [fid, f] : s.features) {
      bool on = f.enabled;
      // With no choice made, the manifest's default is written out. load_state sets enabled_set
      // for what it reads, so from the next load on this value counts as chosen. If package or
      // feature is not found, f.enabled is written.
      if (!f.enabled_set && p != nullptr) {
        if (const ModFeature* feature = find_feature(*p, fid)) on = feature->default_enabled;
      }
      text += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(fid) + "\nenabled = " +
              (on ? "true" : "false") + "\n";
      write_values(text, "[feature.values]", f.values);
      write_values(text, "[feature.resources]", f.resources);
    }
  }
  return text;
}

bool ModPackageManager::state_matches_disk() const {
  const std::string text = state_text();
  const fs::path file = root / "state.toml";
  std::error_code ec;
  // With nothing selected or bound, state_text gives just this line, so a missing file matches
  // only that state. The literal must follow any change to the first line there.
  if (!fs::exists(fs::symlink_status(file, ec))) return text == "format_version = 2\n";
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::string disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !in.bad() && disk == text;
}

bool ModPackageManager::save_state(std::string* error) const {
  std::error_code ec;
  fs::create_directories(root, ec);
  // The return value would not do as a test: create_directories also returns false when the
  // directory already exists.
  if (ec) {
    if (error != nullptr) *error = "cannot create mods directory: " + ec.message();
    return false;
  }
  const std::string text = state_text();
  // The temporary file sits beside its target, so the rename replaces a name within one directory.
  // "wb" truncates whatever an earlier failed save left.
  const fs::path tmp = root / "state.toml.tmp";
  FILE* out = std::fopen(tmp.c_str(), "wb");
  if (out == nullptr) {
    if (error != nullptr) *error = "cannot write " + tmp.string();
    return false;
  }
  // Each result is taken on its own line so that fclose runs even after a failed write. Buffered
  // data may fail only at the flush or the close, hence all three count.
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  const bool flushed = std::fflush(out) == 0;
  const bool closed = std::fclose(out) == 0;
  if (!written || !flushed || !closed) {
    if (error != nullptr) *error = "cannot finish " + tmp.string();
    return false;
  }
  // One rename: on failure the previous state.toml stays as it was.
  fs::rename(tmp, root / "state.toml", ec);
  if (ec) {
    if (error != nullptr) *error = "cannot publish state: " + ec.message();
    return false;
  }
  return true;
}

}  // namespace VelkarionV4
