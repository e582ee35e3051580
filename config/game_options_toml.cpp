/*
 * Reads the [[option]] tables of a TOML file into a GameOptions list, in file order. Each entry is
 * checked before it is added, and the first bad one throws, so a caller gets the whole list or
 * none of it.
 */
#include "config/game_options_toml.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

#include <toml.hpp>

#include "config/toml_file.h"

#include "config/config_values.h"

namespace VelkarionV4 {

GameOptions load_game_options(const std::filesystem::path& path) {
  GameOptions result;
  if (path.empty()) return result;
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  // The file is optional: an empty path, an absent file or a failed status query gives an empty
  // list. Once the file is found, errors in its content throw.
  if (ec || !std::filesystem::exists(st)) return result;

  const toml::value doc = parse_toml_file(path.string());
  if (!doc.contains("option")) return result;
  for (const toml::value& e : toml::find(doc, "option").as_array()) {
    GameOption o;
    o.name = toml::find<std::string>(e, "name");
    o.addr = static_cast<uint32_t>(parse_hex(toml::find<std::string>(e, "addr"),
                                             fmt::format("game_options [[option]] '{}' addr", o.name)));
    const int32_t size = static_cast<int32_t>(static_cast<uint32_t>(toml::find<int64_t>(e, "size")));
    if (size != 1 && size != 2) {
      throw std::runtime_error(
          fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size));
    }
    o.size = static_cast<uint32_t>(size);
    if (e.contains("init_store_pc")) {
      o.init_store_pc = static_cast<uint32_t>(
          parse_hex(toml::find<std::string>(e, "init_store_pc"),
                    fmt::format("game_options '{}' init_store_pc", o.name)));
    }
    if (e.contains("max")) {
      o.max = toml::find<int64_t>(e, "max");
      // min is read only beside max and defaults to 0.
      o.min = e.contains("min") ? toml::find<int64_t>(e, "min") : 0;
      if (o.max < o.min) {
        throw std::runtime_error(
            fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
      }
      // The value is kept in the option's one or two bytes: a range that
      // reaches past them would load a value that the field cuts.
      const int64_t widest = o.size == 2 ? 0xFFFF : 0xFF;
      // With min <= max already checked, these two tests bound both ends. A one-byte field with
      // 0..300 is refused, because 300 (0x12C) would be stored as 0x2C, which is 44.
      if (o.min < 0 || o.max > widest) {
        throw std::runtime_error(fmt::format("game_options '{}' range {}..{} is wider than its {}-byte field (0..{})",
                                             o.name, o.min, o.max, o.size, widest));
      }
      o.has_range = true;
    } else {
      // Without max the limit is the field's full width, and has_range is not set, so a reader can
      // tell this from a written range.
      o.max = o.size == 2 ? 0xFFFF : 0xFF;
    }
    result.options.push_back(std::move(o));
  }
  return result;
}

}  // namespace VelkarionV4
