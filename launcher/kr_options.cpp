// The options model: pages, rows, presets and the value lookups shared by
// the options screen and the in-game menu.
#include "launcher/kr_options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kr {

const Choices kOnOff = {{"true", "on"}, {"false", "off"}};

// A preset covers just the keys it lists, both when it is applied and when current() looks for a
// match. "hd" leaves out scanline_strength and perspective_texturing, so these keep their value
// when it is chosen and cannot turn it into "custom".
const std::map<std::string, std::map<std::string, std::string>> kPresets = {
    {"original",
     {{"internal_resolution", "native"},
      {"texture_filtering", "nearest"},
      {"antialiasing", "false"},
      {"crt_filter", "crt"},
      {"scanlines", "true"},
      {"crt_sim", "true"},
      {"scanline_strength", "0.35"},
      {"hd_sprites", "false"},
      {"hero_style", "original"},
      {"hd_levels", "false"},
      {"hd_hud", "false"},
      {"perspective_texturing", "false"}}},
    {"hd",
     {{"internal_resolution", "1080p"},
      {"texture_filtering", "nearest"},
      {"antialiasing", "false"},
      {"crt_filter", "raw"},
      {"scanlines", "false"},
      {"crt_sim", "false"},
      {"hd_sprites", "true"},
      {"hero_style", "redraw"},
      {"hd_levels", "true"},
      {"hd_hud", "true"}}},
};

Choices pct(const std::vector<double>& numbers) {
  Choices out;
  for (double x : numbers) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%g", x);
    // The product is rounded because a fraction such as 0.35 has no exact binary form, and cutting
    // it off could lose a whole percent. 0.35 gives the value "0.35" with the label "=35"; 1.0
    // gives the value "1".
    out.emplace_back(buf, "=" + std::to_string(std::llround(x * 100.0)));
  }
  return out;
}

std::vector<Page> all_pages() {
  Choices langs;
  for (const Lang& l : kLangs) langs.emplace_back(l.code, std::string("=") + l.name);
  // The order of the choices is the order in which the options screen steps through them. The
  // values of "preset" other than "custom" must be keys of kPresets, or choosing them changes
  // nothing.
  return {
      {"general",
       {{"language", langs},
        {"skip_intro", {{"false", "show"}, {"true", "skip"}}},
        {"ntsc_speed", {{"false", "=50 FPS"}, {"true", "=60 FPS"}}},
        {"updates", kOnOff},
        {"share_events", {{"no", "off"}, {"yes", "on"}}}}},
      {"video",
       {{"internal_resolution",
         {{"native", "native"}, {"720p", "=720P"}, {"1080p", "=1080P"}, {"1440p", "=1440P"}, {"4k", "=4K"}}},
        {"aspect_ratio", {{"4:3", "ratio43"}, {"16:9", "ratio169"}, {"21:9", "ratio219"}}},
        {"fullscreen", {{"0", "window"}, {"1", "full"}, {"2", "exclusive"}}},
        {"vsync", {{"on", "on"}, {"adaptive", "adaptive"}, {"vrr", "=VRR"}, {"off", "off"}}},
        {"preset", {{"original", "p_original"}, {"hd", "p_hd"}, {"custom", "p_custom"}}}}},
      {"hd",
       {{"hd_build", {}},
        {"hd_mobile", kOnOff},
        {"hero_style", {{"original", "hero_orig"}, {"hd", "hero_hd"}, {"redraw", "hero_redraw"}}},
        {"hd_levels", kOnOff},
        {"hd_hud", kOnOff}}},
      {"gfx",
       {{"texture_filtering", {{"nearest", "sharp"}, {"bilinear", "soft"}, {"xbr", "=XBR"}}},
        {"antialiasing", kOnOff},
        {"perspective_texturing", kOnOff},
        {"geometry_correction", kOnOff}}},
      {"filter",
       {{"crt_sim", kOnOff},
        {"crt_mask", pct({0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0})},
        {"crt_bloom", pct({0, 0.1, 0.2, 0.3, 0.35, 0.4, 0.5, 0.6, 0.8, 1.0})},
        {"scanlines", kOnOff},
        {"scanline_strength", pct({0.1, 0.2, 0.3, 0.35, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0})},
        {"crt_filter", {{"raw", "raw"}, {"crt", "tube"}, {"composite", "=COMPOSITE"}, {"trinitron", "=TRINITRON"}}}}},
      {"sound",
       {{"frequency", {{"48000", "=HD"}, {"44100", "=CD"}, {"32000", "=SD"}}},
        {"spu_hq", {{"true", "high"}, {"false", "normal"}}},
        {"auto_skip_fmv", {{"false", "show"}, {"true", "skip"}}},
        {"rewind", kOnOff}}},
  };
}

std::vector<Page> pages() {
  std::vector<Page> out = all_pages();
  // Row positions differ from all_pages() after this: the "hd" page has four rows here and five
  // there. An index taken from one list must not be used on the other.
  for (Page& p : out) std::erase_if(p.second, [](const Row& r) { return r.key == "hd_mobile"; });
  return out;
}

size_t choice_index(const std::string& value, const Choices& choices) {
  // Exact text goes first because the numeric reading below sees only a prefix: "16:9" would count
  // as 16 and "4k" as 4.
  for (size_t i = 0; i < choices.size(); ++i)
    if (choices[i].first == value) return i;
  const char* start = value.c_str();
  char* end = nullptr;
  const double x = std::strtod(start, &end);
  // Text without a leading number selects the first choice. An empty list also gives 0, which is
  // no valid position, so callers check for empty choices before they index.
  if (end == start || choices.empty()) return 0;
  size_t best = 0;
  double best_d = 1e9;
  for (size_t i = 0; i < choices.size(); ++i) {
    // A value without a numeric prefix reads as 0, as strtod gives it.
    const double d = std::fabs(std::strtod(choices[i].first.c_str(), nullptr) - x);
    // The strict comparison keeps the earlier choice on a tie, and a NaN never passes it, which
    // leaves position 0. For crt_bloom a stored "0.33" is 0.03 from "0.3" and 0.02 from "0.35", so
    // it selects "0.35". A stored "1.0" finds "1" in the same way.
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

std::string current(const App& app, const std::string& key) {
  if (key == "language") return app.lang();
  if (key == "preset") {
    // The preset is worked out from the stored values on each call, so changing a single listed
    // setting by hand is enough to show "custom".
    for (const auto& [name, values] : kPresets) {
      bool match = true;
      for (const auto& [k, v] : values)
        if (app.store.get(k) != v) match = false;
      if (match) return name;
    }
    return "custom";
  }
  return app.store.get(key);
}

std::string label_text(const std::string& label, const std::function<std::string(const std::string&)>& T) {
  if (!label.empty() && label[0] == '=') return label.substr(1);
  if (label == "on" || label == "off") return T(label);
  return T("val." + label);
}

}  // namespace kr
