#include "config/toml_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace VelkarionV4 {

int toml_nesting_depth(const std::string& text) {
  // Each array, inline table and table header opens a level, and so does
  // each "." between the parts of a dotted key (a.b.c = 1 and [a.b.c] make
  // one table inside another per part). Key context is the start of a
  // top-level line and the start of each entry of an inline table; a "." in
  // a value (1.5, a date) is not a level.
  int depth = 0;
  int deepest = 0;
  std::vector<char> open;     // '[' (array or header) or '{', innermost last
  std::vector<int> key_base;  // dotted-key levels on the path when each '{' opened
  bool in_key = true;
  bool in_header = false;
  int header_dots = 0;
  int key_dots = 0;
  auto note = [&] { deepest = std::max(deepest, depth + header_dots + key_dots); };
  const size_t n = text.size();
  size_t i = 0;
  auto starts = [&](size_t at, const char* s) { return text.compare(at, std::char_traits<char>::length(s), s) == 0; };
  while (i < n) {
    const char c = text[i];
    if (c == '#') {
      while (i < n && text[i] != '\n') ++i;
    } else if (starts(i, "\"\"\"")) {
      i += 3;
      while (i < n && !starts(i, "\"\"\"")) i += text[i] == '\\' ? 2 : 1;
      i += 3;
    } else if (starts(i, "'''")) {
      i += 3;
      while (i < n && !starts(i, "'''")) ++i;
      i += 3;
    } else if (c == '"') {
      ++i;
      while (i < n && text[i] != '"' && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
      ++i;
    } else if (c == '\'') {
      ++i;
      while (i < n && text[i] != '\'' && text[i] != '\n') ++i;
      ++i;
    } else {
      if (c == '\n') {
        if (open.empty()) {
          in_key = true;
          key_dots = 0;
        }
      } else if (c == '[' || c == '{') {
        if (c == '[' && open.empty() && in_key && !in_header) {
          in_header = true;
          header_dots = 0;
        }
        if (c == '{') {
          key_base.push_back(key_dots);
          in_key = true;
        }
        open.push_back(c);
        ++depth;
        note();
      } else if ((c == ']' || c == '}') && depth > 0) {
        if (open.back() == '{') {
          key_dots = key_base.back();
          key_base.pop_back();
          in_key = false;
        }
        open.pop_back();
        --depth;
        if (in_header && open.empty()) {
          in_header = false;
          in_key = false;
        }
      } else if (c == '=') {
        in_key = false;
      } else if (c == ',' && !open.empty() && open.back() == '{') {
        in_key = true;
        key_dots = key_base.back();
      } else if (c == '.') {
        if (in_header) {
          ++header_dots;
          note();
        } else if (in_key) {
          ++key_dots;
          note();
        }
      }
      ++i;
    }
  }
  return deepest;
}

size_t utf8_error_offset(const std::string& text) {
  const size_t n = text.size();
  size_t i = 0;
  auto cont = [&](size_t at, unsigned lo, unsigned hi) {
    if (at >= n) return false;
    const unsigned c = static_cast<unsigned char>(text[at]);
    return c >= lo && c <= hi;
  };
  while (i < n) {
    const unsigned c = static_cast<unsigned char>(text[i]);
    size_t len = 0;
    if (c <= 0x7F) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = cont(i + 1, 0x80, 0xBF) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
      const unsigned hi = c == 0xED ? 0x9F : 0xBF;
      len = cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xBF) ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4) {
      const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
      const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
      len = cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xBF) && cont(i + 3, 0x80, 0xBF) ? 4 : 0;
    }
    if (len == 0) return i;
    i += len;
  }
  return std::string::npos;
}

toml::value parse_toml_file(const std::string& path) {
  std::error_code ec;
  std::ifstream in(path, std::ios::binary);
  if (!in.good() || std::filesystem::is_directory(path, ec)) {
    throw std::runtime_error("toml::parse: file open error -> " + path);
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A TOML document is UTF-8; the TOML reader mishandles some invalid
  // sequences inside literal strings, so they never reach it.
  if (const size_t bad = utf8_error_offset(text); bad != std::string::npos) {
    throw toml::syntax_error("[error] invalid UTF-8 sequence at byte " + std::to_string(bad),
                             toml::source_location());
  }
  if (toml_nesting_depth(text) > kTomlMaxNesting) {
    throw toml::syntax_error("[error] arrays, tables and dotted keys nest deeper than " +
                                 std::to_string(kTomlMaxNesting) + " levels",
                             toml::source_location());
  }
  std::istringstream is(std::move(text));
  return toml::parse(is, path);
}

}  // namespace VelkarionV4
