// UI texts: the table's invariants, lookups with placeholders, the language
// rule (with SDL's real locale query), level titles and the UTF-8 decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "launcher/kr_launcher.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"

namespace {

// Returns the names sorted, so a translation may place them in another order, but repeats are kept
// and must match in number.
std::vector<std::string> placeholders(const std::string& t) {
  std::vector<std::string> out;
  static const std::regex ph("\\{[a-z]+\\}");
  for (auto it = std::sregex_iterator(t.begin(), t.end(), ph); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  std::sort(out.begin(), out.end());
  return out;
}

// Counts bytes, which is right for the ASCII characters asked for: no byte of a multi-byte UTF-8
// character equals one.
size_t count(const std::string& t, char c) { return size_t(std::count(t.begin(), t.end(), c)); }

// Texts under these keys may also use a to z; those under the kSame keys must equal the English
// text in every language.
const std::set<std::string> kSentenceCase = {"next_level", "prev_level", "save_label", "start_here"};
const std::set<std::string> kSame = {"ingame.keys.1", "ingame.keys.2", "kb.circle", "kb.cross", "kb.l1",
                                     "kb.l2", "kb.r1", "kb.r2", "kb.select", "kb.square", "kb.start",
                                     "kb.triangle", "opt.skip_intro", "val.hero_hd", "val.hero_redraw"};

// The code points a text may hold.
bool in_repertoire(char32_t c, bool sentence) {
  if (c == U' ' || (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z')) return true;
  if (std::u32string(U"!%'()+,-./:?{|}").find(c) != std::u32string::npos) return true;
  if (std::u32string(U"¡¿ÀÁÂÄÇÈÉÊÌÍÑÒÓÖÙÚÛÜàäé○□△").find(c) != std::u32string::npos) return true;
  return sentence && c >= U'a' && c <= U'z';
}

// Gives the capital whose glyph stands for a small letter in the font check. It covers a to z and
// the three accented small letters that in_repertoire() accepts; any other character passes
// unchanged.
char32_t upper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  if (c == U'à') return U'À';
  if (c == U'ä') return U'Ä';
  if (c == U'é') return U'É';
  return c;
}

TEST(LauncherTexts, EveryLanguageHasTheSameKeysAndShapes) {
  ASSERT_EQ(kr::kStrings.size(), 5u);
  const auto& en = kr::kStrings.at("en");
  ASSERT_EQ(en.size(), 204u);
  // Fonts of every release, built from the kit's strips.
  std::vector<kr::Font> fonts;
  // Fonts are added in the order of kReleases, so the same index later names the release that
  // lacks a glyph.
  for (const kr::Release& r : kr::kReleases) {
    kr::Font f;
    std::string err;
    ASSERT_TRUE(kr::build_font(launcher_kit::hud_strip(r.id), f, &err, r.id)) << r.id << ": " << err;
    fonts.push_back(std::move(f));
  }
  for (const auto& [lang, texts] : kr::kStrings) {
    ASSERT_EQ(texts.size(), 204u) << lang;
    for (const auto& [key, text] : texts) {
      SCOPED_TRACE(lang + " " + key);
      // Together with the equal sizes, this proves that both key sets are the same: 204 unique
      // keys, each found in English.
      ASSERT_TRUE(en.count(key));
      EXPECT_TRUE(std::regex_match(key, std::regex("[a-z0-9._]+")));
      const std::string& e = en.at(key);
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(placeholders(text), placeholders(e));
      EXPECT_EQ(count(text, '\n'), count(e, '\n'));
      EXPECT_EQ(count(text, '|'), count(e, '|'));
      if (kSame.count(key)) {
        EXPECT_EQ(text, e);
      }
      const bool sentence = kSentenceCase.count(key) > 0;
      // Placeholder names are filled in before drawing.
      const std::string shown = std::regex_replace(text, std::regex("\\{[a-z]+\\}"), "{}");
      // Works on code points, so an accented letter is one character. The placeholder names are
      // already gone, or their small letters would fail the capitals-only rule.
      for (char32_t c : kr::utf32(shown)) {
        if (c == U'\n') continue;
        EXPECT_TRUE(in_repertoire(c, sentence)) << "U+" << std::hex << uint32_t(c);
        // Braces and the split mark are allowed in a text but need no glyph in the fonts.
        if (c == U'{' || c == U'}' || c == U'|') continue;
        for (size_t f = 0; f < fonts.size(); ++f)
          EXPECT_TRUE(fonts[f].cells.count(upper(c))) << kr::kReleases[f].id << " lacks U+" << std::hex << uint32_t(c);
      }
    }
    // Line breaks and the "|" split are where the table says.
    for (const char* k : {"help_load", "touch.help", "touch.help_levels", "touch.help_load"})
      EXPECT_EQ(count(texts.at(k), '\n'), 1u) << lang << " " << k;
    for (int i = 0; i <= 12; ++i) EXPECT_EQ(count(texts.at("ingame.keys." + std::to_string(i)), '|'), 1u);
  }
  // Language names are looked up without upper(), so each of their characters needs a cell of its
  // own.
  for (const kr::Lang& l : kr::kLangs)
    for (char32_t c : kr::utf32(l.name))
      for (const kr::Font& f : fonts) EXPECT_TRUE(f.cells.count(c));
}

TEST(LauncherTexts, PlaceholdersFillInNameOrder) {
  kr::App app;
  app.store.values["language"] = "en";
  struct Case {
    const char* lang;
    const char* key;
    std::map<std::string, std::string> values;
    const char* want;
  };
  // Values go in by name order, each replacing one occurrence. In the first "disc.wrong" case
  // "got" puts in "{id}", then "id" turns that first "{id}" into "A", and the text's own "{id}"
  // stays. A placeholder without a value stays as written, a value without a placeholder is
  // ignored, and an unknown key returns itself.
  const Case cases[] = {
      {"en", "slot", {{"n", "3"}}, "SLOT 3"},
      {"en", "slot", {}, "SLOT {n}"},
      {"de", "of", {{"i", "2"}, {"n", "12"}}, "2 VON 12"},
      {"en", "menu.9", {}, "menu.9"},
      {"en", "menu.9", {{"n", "1"}}, "menu.9"},
      {"en", "disc.wrong", {{"got", "{id}"}, {"id", "A"}, {"lang", "B"}}, "THIS IS DISC A. B NEEDS {id}."},
      {"de", "disc.wrong", {{"got", "X"}, {"id", "Y"}, {"lang", "Z"}}, "DAS IST DIE DISC X. FÜR Z WIRD Y GEBRAUCHT."},
      {"en", "slot", {{"zz", "9"}}, "SLOT {n}"},
      {"fr", "hd_progress", {{"p", "40"}, {"eta", "2 MIN"}}, "HD 40 %  ENCORE 2 MIN"},
  };
  for (const Case& c : cases) {
    app.store.values["language"] = c.lang;
    EXPECT_EQ(app.T(c.key, c.values), c.want) << c.key;
  }
}

TEST(LauncherTexts, StoredLanguageOrTheSystems) {
  // Set before the first lang() call, because an App keeps the system language it found. The
  // environment outlasts a test, so tests that depend on the locale set both variables themselves.
  setenv("LANG", "it_IT.UTF-8", 1);
  unsetenv("LANGUAGE");
  kr::App app;
  // Only an exact supported code counts as a choice: an empty value, "auto", the capitals "EN" and
  // the unsupported "pt" all fall back to the system's language.
  for (const char* v : {"", "auto", "EN", "pt"}) {
    app.store.values["language"] = v;
    EXPECT_EQ(app.lang(), "it") << v;
  }
  app.store.values["language"] = "fr";
  EXPECT_EQ(app.lang(), "fr");
  EXPECT_EQ(app.lang_name(), "FRANÇAIS");
  app.store.values["language"] = "it";
  EXPECT_EQ(app.release_for_ui(), "SCES-04474");
  app.store.values["language"] = "es";
  EXPECT_EQ(app.lang_name(), "ESPAÑOL");
  EXPECT_EQ(app.release_for_ui(), "SCES-04475");
  app.store.values["language"] = "de";
  EXPECT_EQ(app.release_for_ui(), "SCES-04473");
}

TEST(LauncherTexts, SystemLanguageWalksThePreferredLocales) {
  // SDL reads LANG first, then the LANGUAGE list.
  setenv("LANG", "pt_BR.UTF-8", 1);
  setenv("LANGUAGE", "fr_FR:en_US", 1);
  // The preferred list starts with Portuguese, which has no texts, so the next entry, French, is
  // taken. With LANGUAGE gone nothing in the list fits and English is the fallback, as it is with
  // no locale at all.
  EXPECT_EQ(kr::system_language(), "fr");
  unsetenv("LANGUAGE");
  EXPECT_EQ(kr::system_language(), "en");
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(kr::system_language(), "de");
  unsetenv("LANG");
  EXPECT_EQ(kr::system_language(), "en");
}

TEST(LauncherTexts, InGameMenuHasItsOwnLanguageAndCache) {
  setenv("LANG", "es_ES.UTF-8", 1);
  unsetenv("LANGUAGE");
  kr::App app;
  EXPECT_EQ(app.lang(), "es");  // fills the launcher's cache
  setenv("LANG", "de_DE.UTF-8", 1);
  // This must be the first time the process asks for the menu's language, or the cache would
  // already hold an earlier locale.
  EXPECT_EQ(kr::ingame::menu_lang(), "de");  // its own cache, filled now
  EXPECT_EQ(app.lang(), "es");
  EXPECT_EQ(kr::ingame::T("ingame.resume"), "WEITERSPIELEN");
  // A stored language takes effect at the next lookup, over the cached system one. The context is
  // shared, so this value remains after the test.
  kr::ingame::context().store.values["language"] = "it";
  EXPECT_EQ(kr::ingame::T("ingame.resume"), "RIPRENDI");
  EXPECT_EQ(kr::ingame::T("ingame.none"), "ingame.none");
}

TEST(LauncherTexts, LevelNames) {
  kr::App app;
  app.store.values["language"] = "en";
  // Titles are numbered without gaps while the values skip 4: up to 3 the title is the value less
  // one, from 5 on it is the value less two, so "11" gives levels.9. "off" shares the title of
  // "1".
  const std::pair<const char*, const char*> cases[] = {
      {"off", "levels.0"}, {"1", "levels.0"}, {"2", "levels.1"}, {"3", "levels.2"},  {"5", "levels.3"},
      {"6", "levels.4"},   {"9", "levels.7"}, {"10", "levels.8"}, {"11", "levels.9"},
  };
  for (const auto& [v, key] : cases) EXPECT_EQ(app.level_name(v), kr::kStrings.at("en").at(key)) << v;
  // Values without a title come back unchanged. "01" is among them, so the text is matched and not
  // its number.
  for (const char* v : {"4", "0", "12", "", "01"}) EXPECT_EQ(app.level_name(v), v);
  std::set<std::string> titles;
  for (int i = 0; i < 10; ++i) titles.insert(app.T("levels." + std::to_string(i)));
  EXPECT_EQ(titles.size(), 10u);
}

TEST(LauncherTexts, Utf32) {
  struct Case {
    std::string in;
    std::u32string want;
  };
  // The decoder accepts malformed input and never reports an error. A stray 0x80 is read as a
  // four-byte lead, and the next bytes give their low six bits unchecked: 0, 1, 2, 3 make 0x1083.
  // A sequence cut short yields the bits read so far: E2 96 gives 2 * 64 + 0x16 = 0x96, and a lone
  // FF gives 7.
  const Case cases[] = {
      {"FRANÇAIS", U"FRANÇAIS"},
      {"△", U"\u25B3"},
      {std::string("\x41\xC3", 2), U"\u0041\u0003"},
      {std::string("\x80\x41\x42\x43", 4), std::u32string(1, char32_t(0x1083))},
      {std::string("\xF0\x9F\x98\x80", 4), U"\U0001F600"},
      {std::string("\xFF", 1), std::u32string(1, char32_t(7))},
      {std::string("\xE2\x96", 2), std::u32string(1, char32_t(0x96))},
      {"", U""},
  };
  for (const Case& c : cases) EXPECT_EQ(kr::utf32(c.in), c.want);
  // Eight code points from nine bytes, as Ç takes two; it sits at index 4 because the result is
  // indexed by character.
  EXPECT_EQ(kr::utf32("FRANÇAIS").size(), 8u);
  EXPECT_EQ(kr::utf32("FRANÇAIS")[4], U'Ç');
}

}  // namespace
