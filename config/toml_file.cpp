#include "config/toml_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace VelkarionV4 {

int toml_nesting_depth(const std::string& text) {
  int depth = 0;
  int deepest = 0;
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
      if (c == '[' || c == '{') {
        if (++depth > deepest) deepest = depth;
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      }
      ++i;
    }
  }
  return deepest;
}

toml::value parse_toml_file(const std::string& path) {
  std::error_code ec;
  std::ifstream in(path, std::ios::binary);
  if (!in.good() || std::filesystem::is_directory(path, ec)) {
    throw std::runtime_error("toml::parse: file open error -> " + path);
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (toml_nesting_depth(text) > kTomlMaxNesting) {
    throw toml::syntax_error("[error] arrays and inline tables nest deeper than " +
                                 std::to_string(kTomlMaxNesting) + " levels",
                             toml::source_location());
  }
  std::istringstream is(std::move(text));
  return toml::parse(is, path);
}

}  // namespace VelkarionV4
