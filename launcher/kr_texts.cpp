// UI texts in five languages, the UI language rule, placeholders, level
// titles and the UTF-8 decoder of all text drawing.
#include <array>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_launcher.h"

namespace kr {

namespace {

// Turns the table rows into one map of texts per language and finds the text of a key by the UI
// language. build_strings fills kStrings at start-up; lang() takes the stored language when
// kStrings has it and the system's otherwise, and T, lang_name, release_for_ui and level_name
// build on that answer. The ingame functions follow the same rule with the store of context().
struct TextRow {
  const char* key;
  std::array<const char*, 5> text;  // en, de, fr, es, it
};

const TextRow kTextRows[] = {
#include "launcher/kr_texts_table.inc"
};

std::map<std::string, std::map<std::string, std::string>> build_strings() {
  // This is the column order of TextRow::text. A row needs all five texts, since a column left out
  // is a null pointer, from which no std::string may be built.
  static const char* const order[5] = {"en", "de", "fr", "es", "it"};
  std::map<std::string, std::map<std::string, std::string>> t;
  for (const TextRow& r : kTextRows)
    for (int i = 0; i < 5; ++i) t[order[i]][r.key] = r.text[size_t(i)];
  return t;
}

// The release of each UI language.
struct LangRelease {
  const char* lang;
  const char* id;
};
const LangRelease kLangReleases[] = {
    {"de", "SCES-04473"}, {"en", "SCES-04471"}, {"fr", "SCES-04472"}, {"it", "SCES-04474"}, {"es", "SCES-04475"},
};

// A key without a text comes back itself. at() throws for an unknown language, so callers pass
// only what lang() or menu_lang() returned.
std::string text_of(const std::string& lang, const std::string& key) {
  const auto& texts = kStrings.at(lang);
  auto it = texts.find(key);
  return it == texts.end() ? key : it->second;
}

}  // namespace

const std::map<std::string, std::map<std::string, std::string>> kStrings = build_strings();

const Lang kLangs[5] = {
    {"de", "DEUTSCH"}, {"en", "ENGLISH"}, {"fr", "FRANÇAIS"}, {"es", "ESPAÑOL"}, {"it", "ITALIANO"},
};

std::string system_language() {
  std::string result = "en";
  int count = 0;
  sdl::Locale** locales = sdl::GetPreferredLocales(&count);
  if (locales == nullptr) return result;
  for (int i = 0; i < count; ++i) {
    const sdl::Locale* l = locales[i];
    if (l == nullptr || l->language == nullptr) continue;
    // The list is in the user's order of preference, so the first language with texts wins: pt,
    // fr, en gives fr.
    if (kStrings.count(l->language)) {
      result = l->language;
      break;
    }
  }
  sdl::free(locales);
  return result;
}

std::string App::lang() const {
  const std::string v = store.get("language");
  if (kStrings.count(v)) return v;
  // The system is asked once per run; a later change of its language shows after a restart.
  static const std::string sys = system_language();
  return sys;
}

std::string App::T(const std::string& key, const std::map<std::string, std::string>& values) const {
  std::string r = text_of(lang(), key);
  for (const auto& [name, value] : values) {
    const std::string ph = "{" + name + "}";
    // Only the first place of each placeholder is filled.
    const size_t at = r.find(ph);
    if (at != std::string::npos) r.replace(at, ph.size(), value);
  }
  return r;
}

std::string App::lang_name() const {
  const std::string l = lang();
  for (const Lang& row : kLangs)
    if (l == row.code) return row.name;
  return l;
}

std::string App::release_for_ui() const {
  const std::string l = lang();
  for (const LangRelease& row : kLangReleases)
    if (l == row.lang) return row.id;
  return "SCES-04471";
}

std::string App::level_name(const std::string& value) const {
  static const char* const kValues[10] = {"1", "2", "3", "5", "6", "7", "8", "9", "10", "11"};
  const std::string v = value == "off" ? "1" : value;
  // The position in kValues names the text, not the value: 5 stands at index 3 and gives levels.3,
  // while 4 is not listed and comes back unchanged.
  for (int i = 0; i < 10; ++i)
    if (v == kValues[i]) return T("levels." + std::to_string(i));
  return value;
}

std::u32string utf32(const std::string& text) {
  std::u32string out;
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    const uint8_t b = uint8_t(text[pos]);
    uint32_t v;
    size_t len;
    if (b < 0x80) {
      v = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      v = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      v = b & 0x0F;
      len = 3;
    } else {
      v = b & 0x07;
      len = 4;
    }
    // Each following byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 = 0xE9. The
    // second condition stops at the end of a text cut inside a character.
    for (size_t i = 1; i < len && pos + i < n; ++i) v = (v << 6) | (uint8_t(text[pos + i]) & 0x3F);
    out.push_back(char32_t(v));
    pos += len;
  }
  return out;
}

namespace ingame {

std::string menu_lang() {
  const std::string v = context().store.get("language");
  if (kStrings.count(v)) return v;
  static const std::string sys = system_language();
  return sys;
}

std::string T(const std::string& key) { return text_of(menu_lang(), key); }

}  // namespace ingame

}  // namespace kr
