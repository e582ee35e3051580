/*
 * Checks and converts short texts, one per call; the functions share no state and can be called in
 * any order. Parsers report bad input through a false return, or through the valid flag for
 * versions. Characters go through small ASCII helpers, integers are accumulated with overflow
 * checks, and enumeration names must match exactly, case included.
 */
#include "mods/mod_text.h"

#include <filesystem>
#include <limits>

namespace VelkarionV4 {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Plain comparisons take any char value, whereas std::isspace needs negative ones cast first and
// follows the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A non-empty run of decimal digits (leading zeros allowed) as an int64.
bool parse_digit_run(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  int64_t v = 0;
  for (char c : text) {
    if (!is_digit(c)) return false;
    // The builtins return true on overflow, so a number past the int64 range is refused and value
    // keeps what it held.
    if (__builtin_mul_overflow(v, int64_t{10}, &v) || __builtin_add_overflow(v, int64_t(c - '0'), &v)) return false;
  }
  value = v;
  return true;
}

}  // namespace

bool mod_id_valid(const std::string& id) {
  // The empty test has to come first, as front() and back() need at least one character.
  if (id.empty() || id.size() > 96 || id.front() == '.' || id.back() == '.') return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '.' || c == '_' || c == '-')) return false;
  }
  return true;
}

bool mod_sha256_text_valid(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!(is_digit(c) || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool parse_canonical_int64(const std::string& text, int64_t& value) {
  // The conversion itself, as strtoll does it in base 10: leading white
  // space, an optional sign, then digits; accumulated towards the negative
  // side so that the smallest int64 converts too.
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t digits_start = i;
  int64_t v = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    // Digits are subtracted: "-9223372036854775808" reaches the smallest int64 exactly, while its
    // positive counterpart would not fit.
    if (__builtin_mul_overflow(v, int64_t{10}, &v) || __builtin_sub_overflow(v, int64_t(text[i] - '0'), &v)) {
      return false;
    }
  }
  if (i == digits_start) return false;
  if (!negative) {
    // The smallest int64 has no positive counterpart, so "9223372036854775808" is refused here,
    // before value is touched.
    if (v == std::numeric_limits<int64_t>::min()) return false;
    v = -v;
  }
  value = v;
  // Writing the number back and comparing catches every other spelling: "007" stores 7 but differs
  // from "7", and "-0" differs from "0".
  return i == text.size() && text == std::to_string(v);
}

SemanticVersion parse_semver(const std::string& text) {
  SemanticVersion out;
  std::string core = text;
  // The pre-release is cut off first because it may hold dots itself: "1.2.3-beta.1" splits into
  // "1.2.3" and "beta.1".
  if (const size_t dash = text.find('-'); dash != std::string::npos) {
    out.prerelease = text.substr(dash + 1);
    core = text.substr(0, dash);
  }
  const size_t dot1 = core.find('.');
  if (dot1 == std::string::npos) return out;
  const size_t dot2 = core.find('.', dot1 + 1);
  if (dot2 == std::string::npos) return out;
  if (!parse_digit_run(core.substr(0, dot1), out.major) ||
      !parse_digit_run(core.substr(dot1 + 1, dot2 - dot1 - 1), out.minor) ||
      !parse_digit_run(core.substr(dot2 + 1), out.patch)) {
    return out;
  }
  out.valid = true;
  return out;
}

bool parse_hex_bytes(const std::string& text, ModBytes& out) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (c != '_' && !is_space(c)) digits.push_back(c);
  }
  // An odd count returns before out is cleared, so the old bytes remain; a non-hex character found
  // later leaves the bytes decoded so far.
  if (digits.size() % 2 != 0) return false;
  out.clear();
  out.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int hi = hex_value(digits[i]);
    const int lo = hex_value(digits[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The first digit is the high half: "A5" gives 10 << 4 | 5 = 0xA5.
    out.push_back(uint8_t(hi << 4 | lo));
  }
  return true;
}

bool safe_archive_name(const std::string& name) {
  if (name.empty() || name.size() > 512) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  const bool letter = (name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z');
  if (name.size() >= 2 && letter && name[1] == ':') return false;
  // A name followed by ".." folds away, "." components drop out; whatever
  // is left must be plain names (a trailing "/" leaves an empty one).
  const std::filesystem::path normal = std::filesystem::path(name).lexically_normal();
  // "a/../b" becomes "b" and passes; "a/.." becomes "." and "../b" keeps its "..", so both are
  // refused.
  for (const std::filesystem::path& part : normal) {
    const std::string s = part.string();
    if (s.empty() || s == "." || s == "..") return false;
  }
  return true;
}

std::string mod_channel_name(ModChannel channel) {
  switch (channel) {
    case ModChannel::experimental:
      return "experimental";
    case ModChannel::developer:
      return "developer";
    default:
      return "stable";
  }
}

bool mod_channel_from_name(const std::string& name, ModChannel& out) {
  if (name == "stable") {
    out = ModChannel::stable;
  } else if (name == "experimental") {
    out = ModChannel::experimental;
  } else if (name == "developer") {
    out = ModChannel::developer;
  } else {
    return false;
  }
  return true;
}

bool parse_value_encoding(const std::string& name, ModValueEncoding& out) {
  if (name == "u8") {
    out = ModValueEncoding::u8;
  } else if (name == "u16le") {
    out = ModValueEncoding::u16le;
  } else if (name == "u32le") {
    out = ModValueEncoding::u32le;
  } else if (name == "mips_lui_ori_u32") {
    out = ModValueEncoding::mips_lui_ori_u32;
  } else {
    return false;
  }
  return true;
}

bool parse_integer_predicate_op(const std::string& name, ModIntegerPredicateOp& out) {
  // The position is cast to the enumeration, so this order must match its values: "gt" gives 4.
  static const char* const kNames[] = {"eq", "ne", "lt", "le", "gt", "ge"};
  for (int i = 0; i < 6; ++i) {
    if (name == kNames[i]) {
      out = ModIntegerPredicateOp(i);
      return true;
    }
  }
  return false;
}

}  // namespace VelkarionV4
