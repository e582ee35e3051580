// The options model: the catalogue as screens get it, the value lookups
// (exact, nearest number, first), the percentage lists and the presets.
#include <gtest/gtest.h>

#include "launcher/kr_options.h"
#include "tests/support/disc_builder.h"

namespace {

// Finds a setting's row on whichever page holds it. The reference points into the caller's vector,
// so that vector must stay alive while the row is used. An unknown key gives a shared empty row,
// which a test recognises by its empty key.
const kr::Row& row(const std::vector<kr::Page>& pages, const std::string& key) {
  for (const kr::Page& p : pages)
    for (const kr::Row& r : p.second)
      if (r.key == key) return r;
  static const kr::Row none;
  return none;
}

TEST(LauncherOptions, CatalogueAsScreensGetIt) {
  const std::vector<kr::Page> all = kr::all_pages();
  const std::vector<kr::Page> shown = kr::pages();
  // An ASSERT, because the loop below indexes six pages and would read past the end of a shorter
  // list.
  ASSERT_EQ(shown.size(), 6u);
  const std::pair<const char*, size_t> sizes[] = {{"general", 5}, {"video", 5}, {"hd", 4},
                                                  {"gfx", 4},     {"filter", 6}, {"sound", 4}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(shown[i].first, sizes[i].first);
    EXPECT_EQ(shown[i].second.size(), sizes[i].second) << sizes[i].first;
  }
  // The full catalogue has five rows on the hd page and the screens get four. hd_mobile, second in
  // the full list, is the one left out, so hero_style moves up into its place.
  EXPECT_EQ(all[2].second.size(), 5u);
  EXPECT_EQ(all[2].second[1].key, "hd_mobile");
  EXPECT_EQ(shown[2].second[0].key, "hd_build");
  EXPECT_TRUE(shown[2].second[0].choices.empty());
  EXPECT_EQ(shown[2].second[1].key, "hero_style");
  EXPECT_TRUE(row(shown, "hd_mobile").key.empty());
  // Every shown setting other than the action row and the preset exists in
  // the Store table.
  for (const kr::Page& p : shown)
    for (const kr::Row& r : p.second) {
      if (r.key == "hd_build" || r.key == "preset") continue;
      bool known = false;
      // Walks the whole Store table for each key. A row whose key is missing there would have no
      // stored setting behind it.
      for (const kr::Setting& s : kr::kSettings) known |= r.key == s.key;
      EXPECT_TRUE(known) << r.key;
    }
  const kr::Choices& langs = row(shown, "language").choices;
  ASSERT_EQ(langs.size(), 5u);
  EXPECT_EQ(langs[2], (std::pair<std::string, std::string>{"fr", "=FRANÇAIS"}));
  EXPECT_EQ(row(shown, "crt_mask").choices.size(), 11u);
  EXPECT_EQ(row(shown, "crt_bloom").choices.size(), 10u);
  EXPECT_EQ(row(shown, "scanline_strength").choices.front().first, "0.1");
}

TEST(LauncherOptions, PercentLists) {
  // The first text is the number with six significant digits, the second is the number times 100,
  // rounded. Halves go up: 0.125 gives 12.5 and so 13. The last entry shows that the label comes
  // from the number and not from its shortened text, which would give 12345700000, and that it
  // does not overflow 32 bits.
  const kr::Choices c = kr::pct({0, 0.1, 0.35, 1.0, 0.005, 0.125, 2.5e-5, 123456789});
  const kr::Choices want = {{"0", "=0"},         {"0.1", "=10"},     {"0.35", "=35"},
                            {"1", "=100"},       {"0.005", "=1"},    {"0.125", "=13"},
                            {"2.5e-05", "=0"},   {"1.23457e+08", "=12345678900"}};
  EXPECT_EQ(c, want);
}

TEST(LauncherOptions, ChoiceIndex) {
  const std::vector<kr::Page> p = kr::pages();
  struct Case {
    const char* key;
    const char* value;
    size_t index;
  };
  // An exact text wins; otherwise the leading number picks the nearest choice, so 0.33 lands on
  // 0.35 and "2abc" counts as 2. Numbers outside the list land on its nearest end. Text without a
  // number, and nan, inf or the overflowing 1e400, give index 0.
  const Case cases[] = {
      {"vsync", "adaptive", 1},             {"vsync", "off", 3},
      {"vsync", "ON", 0},                   {"scanline_strength", "0.33", 3},
      {"scanline_strength", "0.35", 3},     {"fullscreen", "0.5", 0},  // equally near: the earlier
      {"scanline_strength", "9", 10},       {"scanline_strength", "-4", 0},
      {"fullscreen", "1.4", 1},             {"fullscreen", "2abc", 2},
      {"internal_resolution", "720", 1},    {"internal_resolution", "1080", 2},
      {"internal_resolution", "0", 0},      {"internal_resolution", "4k", 4},
      {"aspect_ratio", "16", 1},            {"aspect_ratio", "21:9", 2},
      {"share_events", "ask", 0},           {"share_events", "", 0},
      {"frequency", "44000", 1},            {"frequency", "nan", 0},
      {"frequency", "inf", 0},              {"frequency", "1e400", 0},
      {"crt_bloom", "0.36", 4},             {"crt_mask", " 0.7", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(kr::choice_index(c.value, row(p, c.key).choices), c.index) << c.key << " " << c.value;
  // An empty list also gives 0, so a caller must check for choices before indexing with the
  // result.
  EXPECT_EQ(kr::choice_index("3", {}), 0u);
  EXPECT_EQ(kr::choice_index("x", {}), 0u);
}

TEST(LauncherOptions, CurrentPresetAndLanguage) {
  disc_builder::TempDir home;
  kr::App app;
  app.store.path = home / "launcher.ini";
  app.store.load();
  EXPECT_EQ(kr::current(app, "preset"), "hd");
  // One setting that differs from the preset is enough to make it "custom".
  app.store.values["hd_hud"] = "false";
  EXPECT_EQ(kr::current(app, "preset"), "custom");
  for (const auto& [k, v] : kr::kPresets.at("original")) app.store.values[k] = v;
  // vsync and aspect_ratio are not part of this preset, so changing them leaves it recognised.
  app.store.values["vsync"] = "off";
  app.store.values["aspect_ratio"] = "21:9";
  EXPECT_EQ(kr::current(app, "preset"), "original");
  // A setting the preset names but the Store lacks counts as a difference.
  app.store.values.erase("scanline_strength");
  EXPECT_EQ(kr::current(app, "preset"), "custom");
  EXPECT_EQ(kr::current(app, "vsync"), "off");
  EXPECT_EQ(kr::current(app, "nothing"), "");
  // The language in use, not the stored text.
  app.store.values["language"] = "";
  // With nothing stored the language is chosen elsewhere, so the test asks only that it is one
  // with strings.
  const std::string lang = kr::current(app, "language");
  EXPECT_TRUE(kr::kStrings.count(lang)) << lang;
  app.store.values["language"] = "it";
  EXPECT_EQ(kr::current(app, "language"), "it");
  app.store.values["language"] = "xx";
  EXPECT_EQ(kr::current(app, "language"), app.lang());
  EXPECT_EQ(kr::kPresets.at("original").size(), 12u);
  EXPECT_EQ(kr::kPresets.at("hd").size(), 10u);
  EXPECT_EQ(kr::kPresets.begin()->first, "hd");
}

TEST(LauncherOptions, LabelText) {
  auto T = [](const std::string& k) { return "<" + k + ">"; };
  EXPECT_EQ(kr::label_text("=50 FPS", T), "50 FPS");
  EXPECT_EQ(kr::label_text("=", T), "");
  EXPECT_EQ(kr::label_text("on", T), "<on>");
  EXPECT_EQ(kr::label_text("off", T), "<off>");
  EXPECT_EQ(kr::label_text("ratio43", T), "<val.ratio43>");
}

}  // namespace
