/*
 * Checks what happens to a TOML file before and around the real parse: a nesting limit, a UTF-8
 * check and the open error. The two scanners, toml_nesting_depth and utf8_error_offset, are first
 * tested on bare strings, then through parse_toml_file and the loaders. The same bad file is
 * reported differently by each loader, so the tests look for an exception, a flag or text on
 * stderr.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "config/config_loader.h"
#include "config/projection_scale_config.h"
#include "config/toml_file.h"
#include "config/user_settings.h"
#include "config_test_util.h"

using namespace VelkarionV4;

TEST(TomlFile, NestingDepthSkipsStringsAndComments) {
  // The expected number is the deepest point reached, not a sum over the file. In "{ b.c = 1, d =
  // [1.5, 2.5], e.f.g = 2 }" the brace gives 1 and e.f.g adds 2, making 3; the dot of b.c no
  // longer counts after its comma. Surplus closing brackets do not push the count below zero, so
  // "]]]][" still reaches 1.
  const std::pair<const char*, int> cases[] = {
      {"a = 1\n", 0},
      {"[game]\nx = [1, [2, [3]]]\n", 3},
      {"[[option]]\n", 2},
      {"a = { b = { c = [1] } }\n", 3},
      {"a = \"[[[[\" # [[[[\n", 0},
      {"a = '[[[[' \n", 0},
      {"a = \"\\\"[[\"\n", 0},
      {"a = \"\"\"\n[[[\n\\\"\"\"\"\nb = [1]\n", 1},
      {"a = '''\n{{{'''\n", 0},
      {"a = ]]]][\n", 1},
      // Dotted keys open one table per part, in keys, headers and inline
      // tables; a "." in a value does not.
      {"a.b.c = 1.5\n", 2},
      {"[a.b]\nc.d = [1]\n", 3},
      {"[[a.b]]\n", 3},
      {"x = 1.5\ny = 1979-05-27T07:32:00\n", 0},
      {"a = { b.c = 1, d = [1.5, 2.5], e.f.g = 2 }\n", 3},
      {"a = [ { b.c = 1 }, 2.5 ]\n", 3},
      {"\"a.b.c\" = 1\n", 0},
  };
  for (const auto& [text, depth] : cases) EXPECT_EQ(toml_nesting_depth(text), depth) << text;
}

TEST(TomlFile, DeepNestingIsASyntaxErrorNotACrash) {
  velk_test::TempDir dir;
  dir.write(".git", "");
  const int n = 100000;
  // The brackets balance, so depth is the only reason to refuse this text.
  const std::string deep = "a = " + std::string(n, '[') + std::string(n, ']') + "\n";
  const auto game = dir.write("game.toml", deep);
  try {
    load_game_config(game);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("TOML syntax error in " + game.string() + ": ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("nest deeper than 128 levels"), std::string::npos);
  }
  // Only load_game_config throws here; user settings set a flag, and the projection scale falls
  // back to 1.0 with a message on stderr.
  EXPECT_TRUE(load_user_settings(game).load_failed);
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_projection_scale_load_config(game.string().c_str()), 1.0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("nest deeper"), std::string::npos);

  // Dotted keys and table headers with as many parts build the same depth.
  std::string dotted = "a";
  for (int i = 0; i < n; ++i) dotted += ".a";
  for (const std::string& text : {dotted + " = 1\n", "[" + dotted + "]\n"}) {
    try {
      parse_toml_file(dir.write("dotted.toml", text).string());
      ADD_FAILURE();
    } catch (const toml::syntax_error& e) {
      EXPECT_NE(std::string(e.what()).find("nest deeper than 128 levels"), std::string::npos);
    }
  }

  // 128 levels are still read.
  const std::string ok = "x = " + std::string(128, '[') + std::string(128, ']') + "\n";
  EXPECT_NO_THROW(parse_toml_file(dir.write("ok.toml", ok).string()));
}

TEST(TomlFile, DirectoryIsAnOpenError) {
  velk_test::TempDir dir;
  try {
    load_game_config(dir.path());
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "toml::parse: file open error -> " + dir.path().string());
  }
}

TEST(TomlFile, Utf8IsCheckedBeforeParsing) {
  // The offset is that of the first byte of the bad sequence, and npos means the text is valid.
  // The byte order mark is a separate literal because the "a" after it would otherwise be read as
  // another hex digit of \xBF.
  const std::pair<std::string, size_t> cases[] = {
      {"a = \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"\n", std::string::npos},
      {"\xEF\xBB\xBF" "a = 1\n", std::string::npos},
      {"a = '\x97'\n", 5},
      {"ab\xC0\xAF", 2},          // overlong
      {"\xED\xA0\x80", 0},        // surrogate
      {"\xF4\x90\x80\x80", 0},    // above U+10FFFF
      {"x\xE2\x82", 1},           // cut short
  };
  for (const auto& [text, offset] : cases) EXPECT_EQ(utf8_error_offset(text), offset);

  // The input the fuzzer found: a literal string holding invalid UTF-8.
  velk_test::TempDir dir;
  const auto file = dir.write("settings.toml", "[video]\n'er\x97\x9D\xDF\xC2' = 1\n");
  EXPECT_TRUE(load_user_settings(file).load_failed);
  try {
    parse_toml_file(file.string());
    ADD_FAILURE();
  } catch (const toml::syntax_error& e) {
    // "[video]" and its line feed take bytes 0 to 7 and 'er takes 8 to 10, so \x97 is byte 11.
    EXPECT_NE(std::string(e.what()).find("invalid UTF-8 sequence at byte 11"), std::string::npos) << e.what();
  }
}
