// The event lines as the uploader sends them: a strict JSON check of one
// line (an object, bounded in depth, valid UTF-8), so that one broken line
// cannot get a whole batch refused, and texts made into JSON strings.
#include <cstring>
#include <string>

#include "launcher/kr_events.h"

namespace kr {

namespace {

// A recursive descent over [p, end). On success a method leaves p just past what it read. After a
// false p may stand anywhere, so the whole check has to end there.
struct JsonCheck {
  const char* p;
  const char* end;

  void ws() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  }
  // Does not look at what follows the word: in "nullx" the x is refused by the caller, which
  // expects a comma, a closing bracket or a brace.
  bool lit(const char* word) {
    const size_t n = std::strlen(word);
    if (size_t(end - p) < n || std::memcmp(p, word, n) != 0) return false;
    p += n;
    return true;
  }
  static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  // One UTF-8 sequence (shortest form, no surrogates, at most U+10FFFF).
  bool utf8() {
    const auto b0 = static_cast<unsigned char>(*p);
    int n;
    uint32_t cp, min;
    if (b0 < 0x80) {
      ++p;
      return true;
    } else if ((b0 & 0xE0) == 0xC0) {
      n = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      n = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      n = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // The lead byte counts too, so n + 1 bytes must remain.
    if (end - p <= n) return false;
    for (int i = 1; i <= n; ++i) {
      const auto b = static_cast<unsigned char>(p[i]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // The bytes C0 80 give 0, below the minimum 0x80 for two bytes, and are refused. C3 A9 gives
    // 0xE9 and passes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += n + 1;
    return true;
  }
  bool string() {
    if (p >= end || *p != '"') return false;
    ++p;
    while (p < end) {
      const char c = *p;
      if (c == '"') {
        ++p;
        return true;
      }
      // A raw control character, even a tab, must be escaped inside a string.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        if (++p >= end) return false;
        const char e = *p++;
        if (e == 'u') {
          // Checks the four hex digits only; surrogate halves written as escapes are not paired
          // up.
          if (end - p < 4 || !hex(p[0]) || !hex(p[1]) || !hex(p[2]) || !hex(p[3])) return false;
          p += 4;
        } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
          // The zero byte needs its own test because strchr also finds the terminator of its list.
          return false;
        }
        continue;
      }
      if (!utf8()) return false;
    }
    return false;
  }
  bool digits() {
    const char* s = p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    return p > s;
  }
  bool number() {
    if (p < end && *p == '-') ++p;
    // A leading zero ends the integer part: in "01" the 1 is left over and the caller refuses it.
    if (p < end && *p == '0') {
      ++p;
    } else if (!digits()) {
      return false;
    }
    if (p < end && *p == '.') {
      ++p;
      if (!digits()) return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (!digits()) return false;
    }
    return true;
  }
  // Only objects and arrays raise the depth. Any character that starts no other value goes to
  // number, which refuses it.
  bool value(int depth) {
    ws();
    if (p >= end) return false;
    switch (*p) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string();
      case 't':
        return lit("true");
      case 'f':
        return lit("false");
      case 'n':
        return lit("null");
      default:
        return number();
    }
  }
  bool object(int depth) {
    // Also bounds the recursion, so a line of many opening brackets cannot exhaust the stack.
    if (depth > kEventDepth) return false;
    ++p;  // '{'
    ws();
    if (p < end && *p == '}') {
      ++p;
      return true;
    }
    for (;;) {
      ws();
      // A key is required after each comma, so a trailing comma fails. Repeated keys are accepted.
      if (!string()) return false;
      ws();
      if (p >= end || *p != ':') return false;
      ++p;
      if (!value(depth)) return false;
      ws();
      if (p >= end) return false;
      if (*p == '}') {
        ++p;
        return true;
      }
      if (*p != ',') return false;
      ++p;
    }
  }
  bool array(int depth) {
    if (depth > kEventDepth) return false;
    ++p;  // '['
    ws();
    if (p < end && *p == ']') {
      ++p;
      return true;
    }
    for (;;) {
      // After a comma a closing bracket is no value, so a trailing comma fails here as well.
      if (!value(depth)) return false;
      ws();
      if (p >= end) return false;
      if (*p == ']') {
        ++p;
        return true;
      }
      if (*p != ',') return false;
      ++p;
    }
  }
};

}  // namespace

// The outermost value must be an object, at depth 1, with nothing but blanks around it: a line
// with two objects is refused.
bool event_line_ok(const std::string& line) {
  JsonCheck j{line.data(), line.data() + line.size()};
  j.ws();
  if (j.p >= j.end || *j.p != '{') return false;
  if (!j.object(1)) return false;
  j.ws();
  return j.p == j.end;
}

// Returns the text with its quotes. Bytes from 0x80 up pass unchanged, so the result is valid
// UTF-8 only if the text is.
std::string json_string(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          // Two hex digits are enough as c is at most 0x7F here: 0x1F ends in 1f.
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace kr
