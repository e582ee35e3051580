// Reading a TOML file for the configuration readers.
#pragma once

#include <string>

#include <toml.hpp>

namespace VelkarionV4 {

// Arrays, inline tables and dotted-key tables nested deeper than this are
// refused: the TOML reader descends once per level on the stack (parsing,
// copying and destroying the value tree), and a crafted file could
// otherwise exhaust it. Real configuration files nest a few levels.
inline constexpr int kTomlMaxNesting = 128;

// Parses a whole file as toml::parse does, with the same errors (an open
// failure is std::runtime_error "toml::parse: file open error -> <path>", a
// syntax error is toml::syntax_error), and refuses text that is not UTF-8 or
// nests deeper than kTomlMaxNesting as a syntax error.
toml::value parse_toml_file(const std::string& path);

// Byte offset of the first invalid UTF-8 sequence, or std::string::npos.
size_t utf8_error_offset(const std::string& text);

// The deepest nesting of arrays, inline tables and dotted keys in TOML text
// (strings and comments skipped; table headers count as written, plus one
// level per "." of the header's key, which also holds for the keys under
// it).
int toml_nesting_depth(const std::string& text);

}  // namespace VelkarionV4
