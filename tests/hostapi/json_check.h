// A strict check that a text is one JSON value (objects, arrays, strings,
// numbers, true, false, null), for the status replies.
#pragma once

#include <cctype>
#include <string>

namespace json_check {

// Recursive descent over one text: value() skips blanks, picks a branch by the first character and
// calls itself for each array element or object member. All methods share the index i, which only
// moves forward and marks what has been consumed. After a false result i may be left in the middle
// of a value, so the whole parse has to be given up, as valid() does. s is a reference, so the
// text must outlive the Parser.
struct Parser {
  const std::string& s;
  size_t i = 0;
  void ws() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  bool lit(const char* word) {
    const std::string w(word);
    if (s.compare(i, w.size(), w) != 0) return false;
    i += w.size();
    return true;
  }
  bool string() {
    if (i >= s.size() || s[i] != '"') return false;
    for (++i; i < s.size(); ++i) {
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == '"') {
        ++i;
        return true;
      } else if (static_cast<unsigned char>(s[i]) < 0x20) {
        return false;
      }
    }
    return false;
  }
  bool number() {
    const size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == 'e' ||
                            s[i] == 'E' || s[i] == '+' || s[i] == '-'))
      ++i;
    // The last character taken must be a digit, so "-" and "1." fail; i > start comes first so
    // that s[i - 1] is not read when nothing was taken.
    return i > start && std::isdigit(static_cast<unsigned char>(s[i - 1]));
  }
  bool value() {
    ws();
    if (i >= s.size()) return false;
    const char c = s[i];
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i;
      ws();
      // The empty container is settled here because the loop below demands an element on each
      // round; that is also why "[1,]" fails.
      if (i < s.size() && s[i] == close) {
        ++i;
        return true;
      }
      for (;;) {
        ws();
        if (c == '{') {
          if (!string()) return false;
          ws();
          if (i >= s.size() || s[i] != ':') return false;
          ++i;
        }
        if (!value()) return false;
        ws();
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == close) {
          ++i;
          return true;
        }
        return false;
      }
    }
    if (c == '"') return string();
    if (lit("true") || lit("false") || lit("null")) return true;
    return number();
  }
};

inline bool valid(const std::string& text) {
  Parser p{text};
  if (!p.value()) return false;
  p.ws();
  return p.i == text.size();
}

}  // namespace json_check
