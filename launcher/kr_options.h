// The options model: the catalogue of the player's launcher settings in
// pages, the values each may take and their labels, the two presets, and
// the functions that turn a stored value back into a position in its list.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "launcher/kr_launcher.h"

namespace kr {

using Choices = std::vector<std::pair<std::string, std::string>>;  // value, label

// One setting: its Store key (title: text key "opt." + key) and its values
// in display order. No choices: an action row.
struct Row {
  std::string key;
  Choices choices;
};

using Page = std::pair<std::string, std::vector<Row>>;  // name (title "pages." + name), rows

// ("true", "on"), ("false", "off").
extern const Choices kOnOff;
// Preset name -> Store key -> value ("hd", "original").
extern const std::map<std::string, std::map<std::string, std::string>> kPresets;

// The full catalogue (six pages, "hd_mobile" included), new on every call.
std::vector<Page> all_pages();
// The catalogue that screens show: all_pages() without "hd_mobile".
std::vector<Page> pages();
// One choice per number: value "%g", label "=" + the number x 100 rounded.
Choices pct(const std::vector<double>& numbers);
// The position the stored value selects: an exact match, else the nearest
// number (C strtod prefixes), else 0.
size_t choice_index(const std::string& value, const Choices& choices);
// The row's present value: the UI language for "language", the matching
// preset or "custom" for "preset", else the Store value.
std::string current(const App& app, const std::string& key);
// A label as screen text: "=" shows the rest literally, "on" and "off" are
// text keys, every other label is looked up as "val." + label.
std::string label_text(const std::string& label, const std::function<std::string(const std::string&)>& T);

}  // namespace kr
