// The JSON reader (see boot_json.h): recursive descent over the text.
#include "bench/boot_json.h"

#include <cstdint>

namespace {

// Bounds the recursion, and with it the stack a hostile or broken text can use: 64 nested arrays
// parse when the innermost is empty, but an element inside the 64th is at depth 64 and fails.
constexpr int kMaxDepth = 64;

// Holds a reference to the text, so the text must outlive the parser. Parsing methods move pos
// forward as they consume, and a false return ends the whole parse.
struct Parser {
  const std::string& s;
  size_t pos = 0;
  std::string error;

  // Keeps the first message only. The byte offset counts from 0 and is wherever pos stands at the
  // failure.
  bool fail(const char* what) {
    if (error.empty()) error = std::string(what) + " at byte " + std::to_string(pos);
    return false;
  }
  void blanks() {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) ++pos;
  }
  // Blanks are skipped even when c is not found, so after a false return pos is at the next
  // significant character and another eat can test it.
  bool eat(char c) {
    blanks();
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }

  // Four hex digits give at most 0xFFFF, so three bytes are enough. For example, 0xE9 becomes C3
  // A9.
  static void put_utf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
      out->push_back(char(cp));
    } else if (cp < 0x800) {
      out->push_back(char(0xC0 | (cp >> 6)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(char(0xE0 | (cp >> 12)));
      out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    }
  }

  // Appends to *out, which callers pass in empty. Bytes other than quotes and backslashes are
  // copied unchanged, so UTF-8 text passes through.
  bool string(std::string* out) {
    if (!eat('"')) return fail("expected a string");
    for (;;) {
      if (pos >= s.size()) return fail("unterminated string");
      const char c = s[pos++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos >= s.size()) return fail("unterminated escape");
      const char e = s[pos++];
      switch (e) {
        case '"': case '\\': case '/': out->push_back(e); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          // Checked before the loop, which reads four characters without testing the end again.
          if (s.size() - pos < 4) return fail("short \\u escape");
          uint32_t cp = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = s[pos++];
            const int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                          : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (d < 0) return fail("bad \\u escape");
            cp = cp * 16 + uint32_t(d);
          }
          put_utf8(out, cp);  // surrogate halves are kept as they are
          break;
        }
        default: return fail("unknown escape");
      }
    }
  }

  // Keeps the source text instead of converting it, so a large 64-bit count loses no digits here.
  bool number(JsonValue* out) {
    const size_t start = pos;
    if (pos < s.size() && s[pos] == '-') ++pos;
    size_t digits = 0;
    while (pos < s.size() && ((s[pos] >= '0' && s[pos] <= '9') || s[pos] == '.' || s[pos] == 'e' ||
                              s[pos] == 'E' || s[pos] == '+' || s[pos] == '-')) {
      ++pos;
      ++digits;
    }
    // Any character that starts no other kind of value also ends up here, as value() sends it to
    // number().
    if (digits == 0) return fail("expected a value");
    out->kind = JsonValue::Number;
    out->text = s.substr(start, pos - start);
    return true;
  }

  bool literal(const char* word, JsonValue::Kind kind, JsonValue* out) {
    const std::string w = word;
    // compare() stops at the end of the text, so a cut-off "tru" is a mismatch and not an overrun.
    if (s.compare(pos, w.size(), w) != 0) return fail("expected a value");
    pos += w.size();
    out->kind = kind;
    out->text = w;
    return true;
  }

  bool value(JsonValue* out, int depth) {
    if (depth >= kMaxDepth) return fail("nesting too deep");
    blanks();
    if (pos >= s.size()) return fail("expected a value");
    const char c = s[pos];
    if (c == '{') {
      ++pos;
      out->kind = JsonValue::Object;
      // Testing for the brace first lets an empty object through without asking for a key.
      while (!eat('}')) {
        std::string key;
        JsonValue v;
        if (!string(&key)) return false;
        if (!eat(':')) return fail("expected ':'");
        if (!value(&v, depth + 1)) return false;
        // Members stay in text order and a repeated key is stored again, not merged.
        out->members.emplace_back(std::move(key), std::move(v));
        if (!eat(',')) {
          if (!eat('}')) return fail("expected ',' or '}'");
          break;
        }
      }
      return true;
    }
    if (c == '[') {
      ++pos;
      out->kind = JsonValue::Array;
      while (!eat(']')) {
        JsonValue v;
        if (!value(&v, depth + 1)) return false;
        out->items.push_back(std::move(v));
        if (!eat(',')) {
          if (!eat(']')) return fail("expected ',' or ']'");
          break;
        }
      }
      return true;
    }
    if (c == '"') {
      out->kind = JsonValue::String;
      return string(&out->text);
    }
    if (c == 't') return literal("true", JsonValue::Bool, out);
    if (c == 'f') return literal("false", JsonValue::Bool, out);
    if (c == 'n') return literal("null", JsonValue::Null, out);
    return number(out);
  }
};

}  // namespace

// A linear search: the first of several equal keys wins. The pointer refers into this value's own
// members, so it lasts only while they are left unchanged.
const JsonValue* JsonValue::member(const std::string& key) const {
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

bool json_parse(const std::string& text, JsonValue* out, std::string* error) {
  Parser p{text, 0, {}};
  // Parsed into a local and moved out at the end, so a failure leaves *out untouched.
  JsonValue v;
  if (!p.value(&v, 0)) {
    *error = p.error;
    return false;
  }
  p.blanks();
  // Only blanks may follow the value: "{} x" fails at byte 3.
  if (p.pos != text.size()) {
    p.fail("text after the value");
    *error = p.error;
    return false;
  }
  *out = std::move(v);
  return true;
}
