// A small JSON reader for the run report the program leaves behind: the
// whole text into a tree of values. It accepts a comma before a closing
// bracket and raw control characters in strings, and limits nesting to 64
// levels; anything else malformed is refused with the byte offset.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct JsonValue {
  enum Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Null;
  std::string text;  // a string's contents, a number's or a literal's spelling
  std::vector<std::pair<std::string, JsonValue>> members;  // Object, in order
  std::vector<JsonValue> items;                            // Array

  // The first member with this key, or null (also for a non-object).
  const JsonValue* member(const std::string& key) const;
};

bool json_parse(const std::string& text, JsonValue* out, std::string* error);
