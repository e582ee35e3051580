// The small parsers and checks the manifest reader, the selection model and
// the resolver share: canonical integers, semantic versions, hex bytes,
// package-relative names, channel names, option values, ordering
// constraints and entry conditions.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mods/mod_options.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_text.h"

using namespace VelkarionV4;

namespace {

// The return value and the output answer different questions. The return value says whether the
// text is the canonical spelling of a number, while the output is written as soon as the
// conversion finds a number that fits. "05" returns false yet leaves 5 behind, and
// "9223372036854775808" returns false and writes nothing. A caller has to test the return value
// and can't take a changed output as success. The last row carries a NUL after the digit, which
// counts as trailing text like the x in "5x".
TEST(ModParsers, CanonicalInt64) {
  struct Row {
    std::string text;
    bool ok;
    bool stored;  // the value was written (the conversion itself succeeded)
    int64_t value;
  };
  const Row rows[] = {
      {"0", true, true, 0},
      {"42", true, true, 42},
      {"-7", true, true, -7},
      {"9223372036854775807", true, true, INT64_MAX},
      {"-9223372036854775808", true, true, INT64_MIN},
      {"-0", false, true, 0},
      {"+5", false, true, 5},
      {"05", false, true, 5},
      {" 5", false, true, 5},
      {"5 ", false, true, 5},
      {"5x", false, true, 5},
      {"9223372036854775808", false, false, 0},
      {"-9223372036854775809", false, false, 0},
      {"", false, false, 0},
      {"-", false, false, 0},
      {"x", false, false, 0},
      {std::string("5\0", 2), false, true, 5},
  };
  for (const Row& r : rows) {
    // The start value 12345 is one that no row expects, so an untouched output can be told from a
    // stored 0, which "-0" really writes.
    int64_t v = 12345;
    EXPECT_EQ(parse_canonical_int64(r.text, v), r.ok) << r.text;
    EXPECT_EQ(v, r.stored ? r.value : 12345) << r.text;
  }
}

// Three numeric parts are required, and the limit is on their value, not their digit count: 24
// digits that amount to 1 pass, while 99999999999999999999 doesn't fit in int64 and fails. The
// first hyphen after the patch number starts the prerelease, which takes the rest of the text,
// further hyphens and plus signs included. So "1.2.3-rc.1+build" yields "rc.1+build", but
// "1.2.3+build" has no hyphen and is invalid. "1.2.3-" is valid and gives the same fields as
// "1.2.3".
TEST(ModParsers, SemanticVersions) {
  struct Row {
    const char* text;
    bool valid;
    int64_t major, minor, patch;
    const char* prerelease;
  };
  const Row rows[] = {
      {"1.2.3", true, 1, 2, 3, ""},
      {"01.002.3", true, 1, 2, 3, ""},
      {"1.2.3-rc.1+build", true, 1, 2, 3, "rc.1+build"},
      {"1.2.3-", true, 1, 2, 3, ""},
      {"1.2.3-a-b", true, 1, 2, 3, "a-b"},
      {"0.0.9223372036854775807", true, 0, 0, INT64_MAX, ""},
      {"000000000000000000000001.0.0", true, 1, 0, 0, ""},
      {"1.2", false, 0, 0, 0, ""},
      {"1.2.3.4", false, 0, 0, 0, ""},
      {"1.2.3.", false, 0, 0, 0, ""},
      {"1..3", false, 0, 0, 0, ""},
      {"v1.2.3", false, 0, 0, 0, ""},
      {"1.2.3+build", false, 0, 0, 0, ""},
      {"", false, 0, 0, 0, ""},
      {" 1.2.3", false, 0, 0, 0, ""},
      {"1.2.99999999999999999999", false, 0, 0, 0, ""},
  };
  for (const Row& r : rows) {
    const SemanticVersion v = parse_semver(r.text);
    EXPECT_EQ(v.valid, r.valid) << r.text;
    // The zeros in the invalid rows are fillers. What the number fields hold after a refused parse
    // is not pinned down by this test.
    if (!r.valid) continue;
    EXPECT_EQ(v.major, r.major) << r.text;
    EXPECT_EQ(v.minor, r.minor) << r.text;
    EXPECT_EQ(v.patch, r.patch) << r.text;
    EXPECT_EQ(v.prerelease, r.prerelease) << r.text;
  }
}

// Underscores and whitespace are dropped wherever they stand, even between the two digits of one
// byte, and the remaining digits are paired from the left. Text with no digits at all is a valid
// empty byte list.
TEST(ModParsers, HexBytes) {
  struct Row {
    const char* text;
    bool ok;
    ModBytes bytes;  // what the output holds afterwards
  };
  const Row rows[] = {
      {"ab_CD", true, {0xAB, 0xCD}},
      {" a b\tc\nd\r\v\f_ ", true, {0xAB, 0xCD}},
      {"0123456789abcdefABCDEF", true, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}},
      {"", true, {}},
      {"__ ", true, {}},
      {"abc", false, {0x99}},         // odd: the output is not touched
      {"ab0g", false, {0xAB}},        // the pairs converted before the bad one
      {"0x12", false, {}},
  };
  for (const Row& r : rows) {
    // The start byte 0x99 separates three outcomes. Success replaces it, even with an empty list
    // for "__ ". An odd digit count keeps it, so that check comes before the output is cleared. A
    // bad digit is met after clearing: "ab0g" leaves AB, and "0x12" leaves nothing because its
    // very first pair is "0x".
    ModBytes out = {0x99};
    EXPECT_EQ(parse_hex_bytes(r.text, out), r.ok) << r.text;
    EXPECT_EQ(out, r.bytes) << r.text;
  }
}

// The rows fit a check on the name after "." and ".." are resolved: "a/../b" comes down to "b" and
// passes, "a/.." names the folder itself and "a/../.." climbs out of it, so both fail. A name
// ending in a slash has no file part and fails as well. The length limit of 512 is inclusive. A
// colon matters after a leading letter, as in a drive name, which is why "1:x" passes. A backslash
// is refused at the start but is an ordinary character further in.
TEST(ModParsers, SafeArchiveNames) {
  const std::pair<std::string, bool> rows[] = {
      {"textures/hud.png", true},
      {"a/../b", true},
      {"./a", true},
      {"a//b", true},
      {"a\\..\\b", true},  // one plain name here: the backslash is no separator
      {std::string(512, 'x'), true},
      {std::string(513, 'x'), false},
      {"", false},
      {"/abs", false},
      {"\\abs", false},
      {"C:x", false},
      {"c:", false},
      {"1:x", true},
      {"..", false},
      {"../b", false},
      {"a/..", false},
      {"a/../..", false},
      {".", false},
      {"dir/", false},
      {"a/./", false},
  };
  for (const auto& [name, ok] : rows) EXPECT_EQ(safe_archive_name(name), ok) << name;
}

// An id has 1 to 96 characters from lower-case letters, digits, dot, underscore and hyphen, and no
// dot at either end. A hash text is exactly 64 lower-case hex digits, so a digest printed in upper
// case has to be lowered before it gets here.
TEST(ModParsers, IdsAndHashTexts) {
  EXPECT_TRUE(mod_id_valid("psx.pgxp"));
  EXPECT_TRUE(mod_id_valid("a_b-c.9"));
  EXPECT_TRUE(mod_id_valid(std::string(96, 'z')));
  // The explicit length 3 keeps the NUL inside the last id. Built from the bare literal, the
  // string would stop at "a" and test a different name.
  const std::vector<std::string> bad_ids = {".pgxp", "pgxp.", "PGXP", "ps x", "", std::string(97, 'z'), std::string("a\0b", 3)};
  for (const std::string& bad : bad_ids) {
    EXPECT_FALSE(mod_id_valid(bad)) << bad;
  }
  EXPECT_TRUE(mod_sha256_text_valid(std::string(32, '0') + std::string(32, 'f')));
  EXPECT_FALSE(mod_sha256_text_valid(std::string(63, '0')));
  EXPECT_FALSE(mod_sha256_text_valid(std::string(64, 'F')));
  EXPECT_FALSE(mod_sha256_text_valid(std::string(63, '0') + "g"));
}

// Turning a value into a name can't fail: a number outside the enumeration, such as 7, reads as
// "stable". Turning a name into a value can fail. It is case-sensitive, and a miss leaves the
// caller's value as it was.
TEST(ModParsers, ChannelNamesAndEnumerationNames) {
  EXPECT_EQ(mod_channel_name(ModChannel::stable), "stable");
  EXPECT_EQ(mod_channel_name(ModChannel::experimental), "experimental");
  EXPECT_EQ(mod_channel_name(ModChannel::developer), "developer");
  EXPECT_EQ(mod_channel_name(ModChannel(7)), "stable");
  // Starting from developer makes both results visible: the refused name must leave it alone, and
  // the accepted one must change it.
  ModChannel c = ModChannel::developer;
  EXPECT_FALSE(mod_channel_from_name("Stable", c));
  EXPECT_EQ(c, ModChannel::developer);
  EXPECT_TRUE(mod_channel_from_name("experimental", c));
  EXPECT_EQ(c, ModChannel::experimental);

  // The start values u8 and eq differ from the values expected below, so the comparisons prove
  // that the parsers wrote their output.
  ModValueEncoding e = ModValueEncoding::u8;
  EXPECT_TRUE(parse_value_encoding("mips_lui_ori_u32", e));
  EXPECT_EQ(e, ModValueEncoding::mips_lui_ori_u32);
  EXPECT_FALSE(parse_value_encoding("U8", e));
  ModIntegerPredicateOp op = ModIntegerPredicateOp::eq;
  EXPECT_TRUE(parse_integer_predicate_op("ge", op));
  EXPECT_EQ(op, ModIntegerPredicateOp::ge);
  EXPECT_FALSE(parse_integer_predicate_op(">=", op));
}

// No id, feature or label is set, which is enough for valid_option_value. ordering_package adds
// those fields itself.
ModOption integer_option(int64_t min, int64_t max, int64_t step) {
  ModOption o;
  o.type = ModOptionType::integer;
  o.min = min;
  o.max = max;
  o.step = step;
  return o;
}

// An integer value has to be canonical text, lie within min and max, and sit on the grid min + k *
// step. For 0 to 10 in steps of 5 that leaves 0, 5 and 10. "3" is in range but off the grid, and
// "05" has the right value in the wrong spelling.
TEST(ModParsers, OptionValues) {
  const ModOption steps = integer_option(0, 10, 5);
  for (const char* v : {"0", "5", "10"}) EXPECT_TRUE(valid_option_value(steps, v)) << v;
  for (const char* v : {"+5", "05", "3", "11", "-5", "", "5.0"}) EXPECT_FALSE(valid_option_value(steps, v)) << v;
  // The step grid starts at min, across the whole int64 range.
  const ModOption wide = integer_option(INT64_MIN, INT64_MAX, 2);
  // INT64_MIN is even, so a step of 2 admits even numbers and refuses 9223372036854775807. The
  // distance from min is 2^64 - 2 here, which overflows a signed 64-bit subtraction, so the grid
  // check needs unsigned arithmetic.
  EXPECT_TRUE(valid_option_value(wide, "9223372036854775806"));
  EXPECT_FALSE(valid_option_value(wide, "9223372036854775807"));
  // A step of 0 admits no value, not even min. It has to be caught before any remainder is taken,
  // since dividing by zero is undefined.
  EXPECT_FALSE(valid_option_value(integer_option(0, 10, 0), "0"));

  // A default-constructed option is a boolean one, and its values are exactly "true" and "false".
  // ConditionConflictsAndChecks relies on the same default for its flag option.
  ModOption flag;
  EXPECT_TRUE(valid_option_value(flag, "true"));
  EXPECT_TRUE(valid_option_value(flag, "false"));
  EXPECT_FALSE(valid_option_value(flag, "True"));
  EXPECT_FALSE(valid_option_value(flag, "1"));

  ModOption mode;
  mode.type = ModOptionType::choice;
  // A value is matched against the first string of a pair, with case respected. The second string
  // is not accepted as a value.
  mode.choices = {{"a", "A"}, {"b", "B"}};
  EXPECT_TRUE(valid_option_value(mode, "b"));
  EXPECT_FALSE(valid_option_value(mode, "B"));
  EXPECT_FALSE(valid_option_value(mode, ""));
}

// A package with options a ("First") and b ("Second") of feature "main",
// and c, which has no label to show.
ModPackage ordering_package() {
  ModPackage p;
  ModOption a = integer_option(0, 10, 1);
  a.feature = "main";
  a.id = "a";
  a.label = "First";
  // Copying a carries over the feature, the type and the range, so the two options differ in id
  // and label alone.
  ModOption b = a;
  b.id = "b";
  b.label = "Second";
  // The list holds a and b. Looking up c finds nothing, and the messages fall back to the bare id.
  p.options = {a, b};
  return p;
}

// Neighbours in the option list are compared in the listed order, equal values pass in both
// directions, and the message names the pair that broke the rule. With a = 5, b = 5, c = 6 and
// nonincreasing, a and b pass, then 5 >= 6 fails and the message speaks of Second and c. "02"
// counts as a non-integer because values must be canonical. A list of one option has no pair to
// compare and passes even with the value "x".
TEST(ModParsers, ConstraintMessages) {
  const ModPackage p = ordering_package();
  // The kind is left at its default, which has to be ordered_integer for the rows below to be
  // evaluated.
  ModConstraint c;
  c.feature = "main";
  c.options = {"a", "b"};
  struct Row {
    ModOrderDirection direction;
    std::vector<std::string> options;
    std::map<std::string, std::string> values;
    bool ok;
    const char* message;  // what the message holds afterwards
  };
  const Row rows[] = {
      {ModOrderDirection::nondecreasing, {"a", "b"}, {{"a", "3"}, {"b", "2"}}, false,
       "First must be less than or equal to Second"},
      {ModOrderDirection::nonincreasing, {"a", "b"}, {{"a", "2"}, {"b", "3"}}, false,
       "First must be greater than or equal to Second"},
      {ModOrderDirection::nondecreasing, {"a", "b"}, {{"a", "2"}, {"b", "02"}}, false,
       "constraint references a non-integer value"},
      {ModOrderDirection::nondecreasing, {"a", "b"}, {{"a", "2"}, {"b", "2"}}, true, "untouched"},
      {ModOrderDirection::nondecreasing, {"b", "c"}, {{"b", "5"}, {"c", "4"}}, false,
       "Second must be less than or equal to c"},
      {ModOrderDirection::nonincreasing, {"a", "b", "c"}, {{"a", "5"}, {"b", "5"}, {"c", "6"}}, false,
       "Second must be greater than or equal to c"},
      {ModOrderDirection::nondecreasing, {"a"}, {{"a", "x"}}, true, "untouched"},
  };
  for (const Row& r : rows) {
    c.direction = r.direction;
    c.options = r.options;
    std::string message = "untouched";
    // The lookup throws for an id without a value, so a row has to supply one for the options that
    // get compared.
    const auto value_of = [&](const std::string& id) { return r.values.at(id); };
    EXPECT_EQ(constraint_satisfied(p, c, value_of, &message), r.ok) << r.message;
    EXPECT_EQ(message, r.message);
    // The message pointer may be null, and the verdict must not depend on it.
    EXPECT_EQ(constraint_satisfied(p, c, value_of, nullptr), r.ok);
  }
  // Only ordered_integer constraints are evaluated here.
  c.kind = ModConstraintKind::requires_feature;
  std::string message = "untouched";
  // The lambda answers "1" for any option, which no ordering could object to, so the false comes
  // from the kind. The message stays untouched, so false does not promise a message.
  EXPECT_FALSE(constraint_satisfied(p, c, [](const std::string&) { return std::string("1"); }, &message));
  EXPECT_EQ(message, "untouched");
}

// A condition can be written as the pair when_option and when_value or as a when table, and both
// end up in one collection keyed by option. Naming mode = 'a' in both forms counts once, so that
// row with flag added gives 2. Two different values for mode are a conflict. One half of the pair
// without the other is an error, but two empty strings mean no condition.
TEST(ModParsers, ConditionConflictsAndChecks) {
  ModOption mode;
  mode.feature = "main";
  mode.id = "mode";
  mode.type = ModOptionType::choice;
  mode.choices = {{"a", "A"}, {"b", "B"}};
  ModOption flag;
  flag.feature = "main";
  flag.id = "flag";
  const std::vector<ModOption> options = {mode, flag};
  struct Row {
    const char* toml;
    const char* error;  // empty: read
    size_t count;
  };
  const Row rows[] = {
      {"when_option = 'mode'\nwhen_value = 'a'\nwhen = { mode = 'b' }", "patch has conflicting conditions for mode", 0},
      {"when_option = 'mode'\nwhen_value = 'a'\nwhen = { mode = 'a', flag = 'true' }", "", 2},
      {"when_option = 'mode'", "patch condition requires both when_option and when_value", 0},
      {"when_value = 'a'", "patch condition requires both when_option and when_value", 0},
      {"when_option = ''\nwhen_value = ''", "", 0},
      {"when = { size = '1' }", "patch references unknown option", 0},
      {"when = { mode = 'c' }", "patch condition has invalid option value", 0},
      {"when = { flag = 'yes' }", "patch condition has invalid option value", 0},
  };
  for (const Row& r : rows) {
    std::istringstream in(r.toml);
    const toml::value entry = toml::parse(in, "entry");
    ModConditions conditions;
    if (*r.error == '\0') {
      EXPECT_NO_THROW(read_conditions(entry, options, "main", conditions, "patch")) << r.toml;
      EXPECT_EQ(conditions.size(), r.count) << r.toml;
    } else {
      try {
        read_conditions(entry, options, "main", conditions, "patch");
        // Reached when nothing was thrown. It records a failure and lets the remaining rows run.
        ADD_FAILURE() << r.toml;
      } catch (const std::runtime_error& e) {
        // The messages start with the word passed as the last argument, here "patch", so callers
        // can name the kind of entry at fault.
        EXPECT_EQ(std::string(e.what()), r.error) << r.toml;
      }
    }
  }
  // Options of another feature are not found.
  std::istringstream in("when = { mode = 'a' }");
  ModConditions conditions;
  // The lookup needs feature and id to match. The option mode exists under "main" alone, so asking
  // for "other" makes it unknown.
  EXPECT_THROW(read_conditions(toml::parse(in, "entry"), options, "other", conditions, "plugin"), std::runtime_error);
}

// A new root drops packages, selections and source bindings. The list of ignored manifests and the
// developer setting survive, so a caller that wants a fresh message list has to clear it.
TEST(ModParsers, TheManagerKeepsMessagesAcrossARootChange) {
  ModPackageManager m("/mods");
  EXPECT_EQ(m.root, "/mods");
  EXPECT_TRUE(m.allow_developer_features);
  // The flag is moved away from its default of true, so that a reset inside set_root would show up
  // at the end.
  m.allow_developer_features = false;
  m.ignored_manifests.push_back("skipped");
  m.packages["a"]["1.0.0"] = ModPackage{};
  m.selections["a"] = ModSelection{};
  m.source_bindings["disc"] = "/discs/a.cue";
  m.set_root("/other");
  EXPECT_EQ(m.root, "/other");
  EXPECT_TRUE(m.packages.empty() && m.selections.empty() && m.source_bindings.empty());
  EXPECT_EQ(m.ignored_manifests, std::vector<std::string>{"skipped"});
  EXPECT_FALSE(m.allow_developer_features);
}

}  // namespace
