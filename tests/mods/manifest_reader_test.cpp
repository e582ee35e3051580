// The manifest reader on one table of cases: a manifest in a temporary
// package folder is either accepted or rejected with exactly one message,
// "<path>: <reason>". The first failing check in the reader's fixed order
// decides the reason. Errors of the TOML reader itself are pinned by their
// "<path>: " prefix only (their wording is the TOML library's).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mods/manifest_test_util.h"

using mod_test::kAbcSha256;
using mod_test::kZeroSha256;
using mod_test::Manifest;
using VelkarionV4::ModPackage;

namespace {

// Marks, in expect, a rejection whose wording belongs to the TOML library. The loop below compares
// expect with this exact text and then checks only the failure and the path prefix. It covers
// broken syntax, as in key = = 1, and also a key that is missing or has the wrong type, such as an
// option without a label or id = 5. It must differ from every real reason, or that reason would
// lose its exact check.
const std::string kToml = "<toml error>";

// One manifest and its verdict. The entries fill the members by position, so the order label,
// manifest, expectation must stay. A new entry should keep everything but its own subject valid,
// since the reader reports its first failing check and a second mistake could hide the one meant.
// Entries that do carry two mistakes pin the order of the checks: format_version 10 together with
// the id Bad has to report the version.
struct Case {
  // Printed with a failed check. The whole table runs inside one test, so this label is what tells
  // which entry broke; two entries with the same label could not be told apart in the output.
  const char* what;
  // Entries name only the members they change. The id, name and version go into the file as raw
  // TOML, so a string value carries its own quotes: .id = "5" is an integer and gives a type
  // error, while .name = "\"\"" is an empty string and gets as far as the reader's own message.
  // With .name = "" there is no value at all, which is an error of the TOML kind. Designators have
  // to follow the order in which Manifest declares its members, or the table does not compile.
  Manifest m;
  // Holds the reason alone; the loop puts the path and the colon in front. A reason that itself
  // contains the package folder writes {dir} for it, since that path is known only at run time.
  // When a message in the reader is reworded, the text here has to change with it, because the
  // comparison is for the whole string.
  std::string expect;  // empty: accepted
};

// Builds an overlay that is accepted as it stands, as the entry at format 1 shows, so an argument
// brings in just the mistake under test. The parameters come in the order extra, file, sha, which
// is why an entry that changes only the hash has to repeat payload.bin. Entries about the feature,
// the target or the offset write the whole table themselves: those keys are fixed here, and a key
// given twice is a TOML error that would come before the reader's own check.
std::string overlay(const std::string& extra = "", const std::string& file = "payload.bin",
                    const std::string& sha = kAbcSha256) {
  // extra goes last and so still belongs to this [[overlay]] table; that is how expected_sha256
  // and when_feature are added, and it brings its own line end. The offset of 0 keeps clear of the
  // range check. The overflow entry uses 9223372036854775806, one below the int64 maximum: a
  // payload of a single byte would still end at the maximum, and a longer one goes past it.
  return "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"" + file + "\"\nsha256 = \"" +
         sha + "\"\n" + extra;
}

// Supplies the table header and a known feature; target, position, guard and replacement come from
// body. The limits are tested in pairs. A disc_user sector has 2048 bytes, so 2 bytes at 2046 just
// fit and 3 cross into the next; disc_raw does the same at 2350 of 2352. Offset 8796093020160 is
// sector 4294967295, the last that fits 32 bits, and 2048 bytes further is refused. In main_exe,
// 4294967292 plus 4 bytes ends exactly at 2^32 and passes, plus 5 does not.
std::string patch(const std::string& body) { return "[[patch]]\nfeature = \"main\"\n" + body; }

// Both hashes have a valid form, so an entry fails on what its body says. The body has to bring
// patch and output_size. Entries that mean to get past the first check also set .legacy, because a
// feature-style package is refused for having this table at all, whatever is in it.
std::string derived(const std::string& body) {
  // The entry with a bad patch hash does not use this text: patch_sha256 is already given here,
  // and TOML does not allow a second one in the same table. That entry also has an output_size of
  // 0, and the hash message it expects shows that the hashes are checked before the size.
  return "[[derived_disc]]\npatch_sha256 = \"" + kAbcSha256 + "\"\noutput_sha256 = \"" + kZeroSha256 + "\"\n" + body;
}

// id and label are left to the body, so two calls joined with + give the duplicate id entry.
// Verified media may have at most 536870912 bytes, which is 512 * 1024 * 1024: that size passes
// and 536870913 fails, as does 0. An input-only resource needs a prepare key in the package, but
// its shared_source is checked first, so the entry with both a bad shared_source and no preparer
// reports the shared_source.
std::string resource(const std::string& body) { return "[[resource]]\nfeature = \"main\"\n" + body; }

// Options "low" (default 5) and "high" (default 3) for ordering constraints.
const std::string kLowHigh =
    "[[option]]\nfeature = \"main\"\nid = \"low\"\nlabel = \"Low\"\ntype = \"integer\"\ndefault = 5\nmin = 0\nmax = "
    "9\n"
    "[[option]]\nfeature = \"main\"\nid = \"high\"\nlabel = \"High\"\ntype = \"integer\"\ndefault = 3\nmin = 0\nmax = "
    "9\n";
// A second feature with an option, for requires_feature constraints.
const std::string kExtraFeature =
    "[[feature]]\nid = \"extra\"\nname = \"Extra\"\n"
    "[[option]]\nfeature = \"extra\"\nid = \"size\"\nlabel = \"Size\"\ntype = \"integer\"\ndefault = 2\nmin = 0\nmax = "
    "4\nstep = 2\n";

// LUI $2, 0x1234 and ORI $2, $2, 0x5678 as little-endian words.
const std::string kLuiOri = "3412023c 78564234";

// The version gates are tested one below the format that brings a feature in: replace_from at 1,
// constraints at 2, sparse fields and when_integer at 3, resources and plugins at 4, a feature's
// channel at 5, requirements at 6, psx-disc media at 7 and source bindings at 8. An entry that
// leaves format_version out gets one that passes these gates, as the accepted input-only resource
// needs 9. A new gate should get such an entry, because otherwise a gate set too low goes
// unnoticed.
std::vector<Case> cases() {
  // The longest id that is accepted; the entry after it adds one letter to reach 97 and is
  // refused. The letters are all lower case, so the length is the only thing that can fail.
  const std::string id96(96, 'a');
  // An integer default must be min plus whole steps: with 0..10 and step 3 these are 0, 3, 6 and
  // 9, so 9 passes and 10 fails although it is in bounds. Over the whole int64 range the distance
  // from min to default is 2^64 - 1, odd and so no multiple of step 2, and too large for a signed
  // subtraction. For replace_from the whole range plus the addend must fit: 0..255 plus 1 reaches
  // 256 and fails u8, while -1..10 plus 1 is 0..11 and passes.
  return {
      // Package keys, in the order they are read and checked.
      {"minimal feature-style package", {.format_version = 1}, ""},
      {"minimal legacy package", {.format_version = 1, .legacy = true}, ""},
      {"format_version 10", {.format_version = 10}, "unsupported format_version"},
      {"format_version 0", {.format_version = 0}, "unsupported format_version"},
      {"format_version negative", {.format_version = -3}, "unsupported format_version"},
      {"format_version checked before the id", {.format_version = 10, .id = "\"Bad\""}, "unsupported format_version"},
      {"channel validated when read, before the range checks",
       {.format_version = 10, .top = "channel = \"Stable\""},
       "channel must be stable, experimental or developer"},
      {"missing name", {.name = ""}, kToml},
      {"id of the wrong type", {.id = "5"}, kToml},
      {"id of 96 characters", {.id = "\"" + id96 + "\""}, ""},
      {"id of 97 characters", {.id = "\"" + id96 + "a\""}, "invalid package id"},
      {"id with an upper-case letter", {.id = "\"Demo\""}, "invalid package id"},
      {"id with a space", {.id = "\"de mo\""}, "invalid package id"},
      {"id with a leading dot", {.id = "\".demo\""}, "invalid package id"},
      {"id with a trailing dot", {.id = "\"demo.\""}, "invalid package id"},
      {"pre-release version", {.version = "\"1.2.3-beta\""}, ""},
      {"two-part version", {.version = "\"1.2\""}, "invalid semantic version"},
      {"empty name", {.name = "\"\""}, "package name is empty"},
      {"ftp source URL", {.top = "source_url = \"ftp://example.org\""}, "source URL must use http or https"},
      {"resolver builtin: with nothing after it", {.top = "resolver = \"builtin:\""}, ""},
      {"resolver Builtin:", {.top = "resolver = \"Builtin:x\""}, "resolver must be declarative or builtin:<id>"},
      {"save_compatibility", {.top = "save_compatibility = \"private\""}, "save_compatibility must be shared or isolated"},
      {"duplicate author link",
       {.tables = "[[author_link]]\nname = \"Site\"\nurl = \"https://a\"\n[[author_link]]\nname = \"Site\"\nurl = "
                  "\"https://b\"\n"},
       "empty or duplicate author link name"},
      {"empty author link name", {.tables = "[[author_link]]\nname = \"\"\nurl = \"https://a\"\n"},
       "empty or duplicate author link name"},
      {"author link URL", {.tables = "[[author_link]]\nname = \"Site\"\nurl = \"ftp://a\"\n"},
       "author link URL must use http or https"},
      {"no targets", {.target = ""}, "package has no [[target]] entries"},
      {"no targets is checked after the package id", {.id = "\"Bad\"", .target = ""}, "invalid package id"},
      {"empty target array", {.top = "target = []", .target = ""}, "package has no [[target]] entries"},
      {"empty target game_id", {.target = "[[target]]\ngame_id = \"\"\n"}, "target game_id is empty"},
      {"target is not an array", {.top = "target = 1", .target = ""}, kToml},
      {"dependency id", {.tables = "[[dependency]]\nid = \"Other\"\n"}, "invalid dependency id"},
      {"conflict id", {.top = "conflicts = [\"other\", \"Other\"]"}, "invalid conflict id"},
      {"conflicts not an array", {.top = "conflicts = \"other\""}, kToml},
      {"prepare below format 9", {.format_version = 8, .top = "prepare = \"prep\""},
       "media preparation requires format_version 9 and a valid provider id"},
      {"prepare with a bad id", {.top = "prepare = \"Prep\""},
       "media preparation requires format_version 9 and a valid provider id"},
      {"prepare of another type is ignored", {.format_version = 1, .top = "prepare = 5"}, ""},

      // Features and options.
      {"empty feature array", {.legacy = true, .top = "feature = []"}, "package has no [[feature]] entries"},
      {"duplicate feature id", {.tables = "[[feature]]\nid = \"main\"\nname = \"Again\"\n"},
       "invalid or duplicate feature id"},
      {"empty feature name", {.tables = "[[feature]]\nid = \"second\"\nname = \"\"\n"}, "feature name is empty"},
      {"feature channel below format 6",
       {.format_version = 5, .tables = "[[feature]]\nid = \"second\"\nname = \"S\"\nchannel = \"developer\"\n"},
       "per-feature channel requires format_version 6"},
      {"feature channel at format 6",
       {.format_version = 6, .tables = "[[feature]]\nid = \"second\"\nname = \"S\"\nchannel = \"developer\"\n"}, ""},
      {"unknown feature channel",
       {.format_version = 6, .tables = "[[feature]]\nid = \"second\"\nname = \"S\"\nchannel = \"nightly\"\n"},
       "channel must be stable, experimental or developer"},
      {"legacy option naming a feature that does not exist",
       {.legacy = true,
        .tables = "[[option]]\nfeature = \"nowhere\"\nid = \"flag\"\nlabel = \"F\"\ntype = \"boolean\"\n"},
       ""},
      {"option of an unknown feature",
       {.tables = "[[option]]\nfeature = \"nowhere\"\nid = \"Bad\"\nlabel = \"F\"\ntype = \"boolean\"\n"},
       "option references unknown feature"},
      {"duplicate option id", {.tables = "[[option]]\nfeature = \"main\"\nid = \"flag\"\nlabel = \"\"\ntype = \"boolean\"\n"},
       "invalid or duplicate option id"},
      {"option without label", {.tables = "[[option]]\nfeature = \"main\"\nid = \"x\"\ntype = \"boolean\"\n"}, kToml},
      {"unknown option type", {.tables = "[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\ntype = \"float\"\n"},
       "unknown option type"},
      {"boolean default yes",
       {.tables = "[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\ndefault = \"yes\"\n"},
       "boolean default must be true or false"},
      {"integer 0..10 step 3 default 9",
       {.tables = "[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\ntype = \"integer\"\nmin = 0\nmax = "
                  "10\nstep = 3\ndefault = 9\n"},
       ""},
      {"integer 0..10 step 3 default 10",
       {.tables = "[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\ntype = \"integer\"\nmin = 0\nmax = "
                  "10\nstep = 3\ndefault = 10\n"},
       "invalid integer bounds/default"},
      {"integer min above max",
       {.tables = "[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\ntype = \"integer\"\nmin = 5\nmax = "
                  "4\ndefault = 5\n"},
       "invalid integer bounds/default"},
      {"integer step 0",
       {.tables = "[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\ntype = \"integer\"\nmin = 0\nmax = "
                  "4\nstep = 0\ndefault = 0\n"},
       "invalid integer bounds/default"},
      {"integer over the whole int64 range",
       {.tables = "[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\ntype = \"integer\"\nmin = "
                  "-9223372036854775808\nmax = 9223372036854775807\nstep = 2\ndefault = 9223372036854775807\n"},
       "invalid integer bounds/default"},
      {"integer without min",
       {.tables = "[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\ntype = \"integer\"\nmax = 4\ndefault = 0\n"},
       kToml},
      {"choice default not declared",
       {.tables = "[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\ntype = \"choice\"\ndefault = \"c\"\n"
                  "choice = [{ value = \"a\", label = \"A\" }]\n"},
       "choice default is not declared"},
      {"empty choice list",
       {.tables = "[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\ntype = \"choice\"\ndefault = \"\"\nchoice "
                  "= []\n"},
       "choice default is not declared"},
      {"disabled_by itself",
       {.tables = "[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\ndisabled_by = \"x\"\n"},
       "option disabled_by references itself"},
      {"disabled_by an integer option",
       {.tables = "[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\ndisabled_by = "
                  "\"level\"\n"},
       "option disabled_by must name a boolean option in the same feature"},
      {"disabled_by a boolean option of another feature",
       {.tables = "[[feature]]\nid = \"other\"\nname = \"O\"\n[[option]]\nfeature = \"other\"\nid = \"x\"\nlabel = "
                  "\"X\"\ntype = \"boolean\"\ndisabled_by = \"flag\"\n"},
       "option disabled_by must name a boolean option in the same feature"},
      {"disabled_by a boolean option",
       {.tables = "[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\ndisabled_by = "
                  "\"flag\"\n"},
       ""},

      // Resources.
      {"resource below format 5, even an empty array", {.format_version = 4, .top = "resource = []"},
       "resources require format_version 5"},
      {"plain resource", {.format_version = 5, .tables = resource("id = \"r\"\nlabel = \"R\"\ndefault = \"data/r.bin\"\n")},
       ""},
      {"psx-disc without size at format 8", {.format_version = 8, .tables = resource("id = \"r\"\nlabel = \"R\"\nformat = \"psx-disc\"\n")},
       kToml},
      {"psx-disc at format 7", {.format_version = 7, .tables = resource("id = \"r\"\nlabel = \"R\"\nformat = \"psx-disc\"\n")},
       "verified media requires format_version 8"},
      {"verified media of 512 MiB",
       {.format_version = 8,
        .tables = resource("id = \"r\"\nlabel = \"R\"\nsize = 536870912\nsha256 = \"" + kZeroSha256 + "\"\n")},
       ""},
      {"verified media one byte larger",
       {.format_version = 8,
        .tables = resource("id = \"r\"\nlabel = \"R\"\nsize = 536870913\nsha256 = \"" + kZeroSha256 + "\"\n")},
       "invalid verified media identity or format"},
      {"verified media of size 0",
       {.format_version = 8, .tables = resource("id = \"r\"\nlabel = \"R\"\nsize = 0\nsha256 = \"" + kZeroSha256 + "\"\n")},
       "invalid verified media identity or format"},
      {"verified media hash in upper case",
       {.format_version = 8,
        .tables = resource("id = \"r\"\nlabel = \"R\"\nsize = 1\nsha256 = \"" + std::string(64, 'A') + "\"\n")},
       "invalid verified media identity or format"},
      {"verified media of format directory",
       {.format_version = 8,
        .tables = resource("id = \"r\"\nlabel = \"R\"\nformat = \"directory\"\nsize = 1\nsha256 = \"" + kZeroSha256 +
                           "\"\n")},
       "invalid verified media identity or format"},
      {"absolute resource default", {.tables = resource("id = \"r\"\nlabel = \"R\"\ndefault = \"/etc/passwd\"\n")},
       "resource default must be a safe package-relative file or folder"},
      {"resource default leaving the package", {.tables = resource("id = \"r\"\nlabel = \"R\"\ndefault = \"../x\"\n")},
       "resource default must be a safe package-relative file or folder"},
      {"resource default with a trailing slash", {.tables = resource("id = \"r\"\nlabel = \"R\"\ndefault = \"dir/\"\n")},
       "resource default must be a safe package-relative file or folder"},
      {"default on an input-only resource",
       {.top = "prepare = \"prep\"", .tables = resource("id = \"r\"\nlabel = \"R\"\ninput_only = true\ndefault = \"r.bin\"\n")},
       "resource default must be a safe package-relative file or folder"},
      {"hidden resource at format 8", {.format_version = 8, .tables = resource("id = \"r\"\nlabel = \"R\"\nhidden = true\n")},
       "source bindings require format_version 9"},
      {"input-only resource without a preparer", {.tables = resource("id = \"r\"\nlabel = \"R\"\ninput_only = true\n")},
       "source inputs require a trusted preparer"},
      {"input-only resource with a bad shared source and no preparer",
       {.tables = resource("id = \"r\"\nlabel = \"R\"\ninput_only = true\nshared_source = \"Bad Id\"\n")},
       "shared_source requires an input resource and valid id"},
      {"input-only resource with a preparer",
       {.top = "prepare = \"prep\"", .tables = resource("id = \"r\"\nlabel = \"R\"\ninput_only = true\nshared_source = \"disc\"\n")},
       ""},
      {"shared source below format 9", {.format_version = 8, .tables = resource("id = \"r\"\nlabel = \"R\"\nshared_source = \"disc\"\n")},
       "source bindings require format_version 9"},
      {"shared source without input_only", {.tables = resource("id = \"r\"\nlabel = \"R\"\nshared_source = \"disc\"\n")},
       "shared_source requires an input resource and valid id"},
      {"resource of an unknown feature", {.tables = "[[resource]]\nfeature = \"nowhere\"\nid = \"r\"\nlabel = \"R\"\n"},
       "resource references unknown feature"},
      {"empty label and a bad id", {.tables = resource("id = \"R R\"\nlabel = \"\"\n")}, "invalid or duplicate resource id"},
      {"duplicate resource id", {.tables = resource("id = \"r\"\nlabel = \"R\"\n") + resource("id = \"r\"\nlabel = \"R\"\n")},
       "invalid or duplicate resource id"},
      {"empty resource label", {.tables = resource("id = \"r\"\nlabel = \"\"\n")}, "resource label is empty"},
      {"resource format zip", {.tables = resource("id = \"r\"\nlabel = \"R\"\nformat = \"zip\"\n")}, "unsupported resource format"},

      // Constraints.
      {"constraint below format 3",
       {.format_version = 2, .tables = kLowHigh + "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\n"},
       "constraints require format_version 3"},
      {"constraint defaults out of order",
       {.format_version = 3,
        .tables = kLowHigh + "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = "
                             "\"nondecreasing\"\noptions = [\"low\", \"high\"]\n"},
       "constraint defaults are invalid: Low must be less than or equal to High"},
      {"constraint defaults in order",
       {.format_version = 3,
        .tables = kLowHigh + "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = "
                             "\"nonincreasing\"\noptions = [\"low\", \"high\"]\n"},
       ""},
      {"constraint of one option",
       {.tables = kLowHigh + "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = "
                             "\"nonincreasing\"\noptions = [\"low\"]\n"},
       "ordered_integer requires at least two options"},
      {"constraint over a choice option",
       {.tables = kLowHigh + "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = "
                             "\"nonincreasing\"\noptions = [\"low\", \"mode\"]\n"},
       "ordered_integer must reference same-feature integer options"},
      {"constraint listing an option twice",
       {.tables = kLowHigh + "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = "
                             "\"nonincreasing\"\noptions = [\"low\", \"high\", \"low\"]\n"},
       "ordered_integer contains a duplicate option"},
      {"constraint direction",
       {.tables = kLowHigh + "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = "
                             "\"up\"\noptions = [\"low\", \"high\"]\n"},
       "ordered_integer direction must be nondecreasing or nonincreasing"},
      {"constraint kind", {.tables = "[[constraint]]\nfeature = \"main\"\nkind = \"exclusive\"\n"}, "unknown constraint kind"},
      {"constraint of an unknown feature", {.tables = "[[constraint]]\nfeature = \"nowhere\"\nkind = \"exclusive\"\n"},
       "constraint references unknown feature"},
      {"requires_feature below format 4",
       {.format_version = 3,
        .tables = kExtraFeature + "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = "
                                  "\"extra\"\n"},
       "requires_feature constraints require format_version 4"},
      {"requires_feature with an option value",
       {.format_version = 4,
        .tables = kExtraFeature + "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = "
                                  "\"extra\"\nrequires_option = \"size\"\nrequires_value = \"4\"\n"},
       ""},
      {"requires_feature of an unknown feature",
       {.tables = "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"nowhere\"\n"},
       "requires_feature references unknown feature"},
      {"requires_feature with only a value",
       {.tables = kExtraFeature + "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = "
                                  "\"extra\"\nrequires_value = \"4\"\n"},
       "requires_feature option constraint requires both requires_option and requires_value"},
      {"requires_feature of an option of another feature",
       {.tables = kExtraFeature + "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = "
                                  "\"extra\"\nrequires_option = \"level\"\nrequires_value = \"4\"\n"},
       "requires_feature references unknown option"},
      {"requires_feature off the option's step",
       {.tables = kExtraFeature + "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = "
                                  "\"extra\"\nrequires_option = \"size\"\nrequires_value = \"3\"\n"},
       "requires_feature references invalid option value"},

      // Requirements.
      {"requirement in a legacy package", {.legacy = true, .tables = "[[requirement]]\nfeature = \"legacy\"\n"},
       "requirements require explicit [[feature]] ownership"},
      {"requirement below format 7", {.format_version = 6, .tables = "[[requirement]]\nfeature = \"main\"\n"},
       "requirements require format_version 7"},
      {"requirement with a key named optional",
       {.tables = "[[requirement]]\noptional = true\n"}, "requirement has unknown field: optional"},
      {"requirement of an unknown feature",
       {.tables = "[[requirement]]\nfeature = \"nowhere\"\npackage = \"other\"\nrequires_feature = \"f\"\n"},
       "requirement references unknown feature"},
      {"requirement naming a bad package id",
       {.tables = "[[requirement]]\nfeature = \"main\"\npackage = \"Other\"\nrequires_feature = \"f\"\n"},
       "requirement references an invalid id"},
      {"requirement naming its own package",
       {.tables = "[[requirement]]\nfeature = \"main\"\npackage = \"demo.pkg\"\nrequires_feature = \"f\"\n"},
       "requirement names its own package; use a requires_feature [[constraint]] instead"},
      {"requirement with an empty version",
       {.tables = "[[requirement]]\nfeature = \"main\"\npackage = \"other\"\nrequires_feature = \"f\"\nversion = \"\"\n"},
       "requirement version is empty"},
      {"requirement with half a condition",
       {.tables = "[[requirement]]\nfeature = \"main\"\npackage = \"other\"\nrequires_feature = \"f\"\nwhen_option = "
                  "\"flag\"\n"},
       "requirement condition requires both when_option and when_value"},
      {"requirement with a condition",
       {.tables = "[[requirement]]\nfeature = \"main\"\npackage = \"other\"\nrequires_feature = \"f\"\nwhen = { flag = "
                  "\"true\" }\n"},
       ""},

      // Patches: forms, targets and guards.
      {"patch of an unknown feature",
       {.tables = "[[patch]]\nfeature = \"nowhere\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = "
                  "\"01\"\n"},
       "patch references unknown feature"},
      {"patch target disc", {.tables = patch("target = \"disc\"\noffset = 0\nexpected = \"00\"\nreplace = \"01\"\n")}, ""},
      {"patch target DISC", {.tables = patch("target = \"DISC\"\noffset = 0\nexpected = \"00\"\nreplace = \"01\"\n")},
       "patch target must be main_exe, disc_raw, or disc_user"},
      {"disc patch without offset", {.tables = patch("target = \"disc_user\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n")},
       kToml},
      {"negative address", {.tables = patch("target = \"main_exe\"\naddress = -4\nexpected = \"00\"\nreplace = \"01\"\n")},
       "patch address is negative"},
      {"negative offset", {.tables = patch("target = \"disc_raw\"\noffset = -1\nexpected = \"00\"\nreplace = \"01\"\n")},
       "patch offset is negative"},
      {"expected in pairs with underscore and space",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"aa_bb cc\"\nreplace = \"010203\"\n")}, ""},
      {"expected of three digits", {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"abc\"\nreplace = \"01\"\n")},
       "patch expected must be non-empty hex"},
      {"empty expected", {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"\"\nreplace = \"\"\n")},
       "patch expected must be non-empty hex"},
      {"replace and fields",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nfields = []\n")},
       "patch requires exactly one of replace, replace_from, or fields"},
      {"no replacement at all", {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n")},
       "patch requires exactly one of replace, replace_from, or fields"},
      {"replace of another length", {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nreplace = \"01\"\n")},
       "patch expected/replace must be equal-length non-empty hex"},
      {"disc_user at 2046 with 2 bytes", {.tables = patch("target = \"disc_user\"\noffset = 2046\nexpected = \"0000\"\nreplace = \"0101\"\n")},
       ""},
      {"disc_user at 2046 with 3 bytes",
       {.tables = patch("target = \"disc_user\"\noffset = 2046\nexpected = \"000000\"\nreplace = \"010101\"\n")},
       "disc patch may not cross a sector boundary"},
      {"disc_raw at 2350 with 2 bytes", {.tables = patch("target = \"disc_raw\"\noffset = 2350\nexpected = \"0000\"\nreplace = \"0101\"\n")},
       ""},
      {"disc_raw at 2350 with 3 bytes",
       {.tables = patch("target = \"disc_raw\"\noffset = 2350\nexpected = \"000000\"\nreplace = \"010101\"\n")},
       "disc patch may not cross a sector boundary"},
      {"last sector of a 32-bit LBA",
       {.tables = patch("target = \"disc_user\"\noffset = 8796093020160\nexpected = \"00\"\nreplace = \"01\"\n")}, ""},
      {"sector beyond a 32-bit LBA",
       {.tables = patch("target = \"disc_user\"\noffset = 8796093022208\nexpected = \"00\"\nreplace = \"01\"\n")},
       "disc patch LBA exceeds runtime index range"},
      {"main_exe at 4294967292 with 4 bytes",
       {.tables = patch("target = \"main_exe\"\naddress = 4294967292\nexpected = \"00000000\"\nreplace = \"01010101\"\n")}, ""},
      {"main_exe at 4294967292 with 5 bytes",
       {.tables = patch("target = \"main_exe\"\naddress = 4294967292\nexpected = \"0000000000\"\nreplace = \"0101010101\"\n")},
       "main_exe patch exceeds 32-bit guest address space"},
      {"main_exe at 2^32", {.tables = patch("target = \"main_exe\"\naddress = 4294967296\nexpected = \"00\"\nreplace = \"01\"\n")},
       "main_exe patch exceeds 32-bit guest address space"},

      // replace_from.
      {"replace_from below format 2",
       {.format_version = 1, .tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = { option = \"byte\", encoding = \"u8\" }\n")},
       "replace_from requires format_version 2"},
      {"replace_from u8 over 0..255",
       {.format_version = 2, .tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = { option = \"byte\", encoding = \"u8\" }\n")},
       ""},
      {"replace_from u8 over 0..255 plus 1",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = { option = \"byte\", encoding = \"u8\", addend = 1 }\n")},
       "replace_from option range/addend does not fit encoding"},
      {"replace_from u8 over -1..10 plus 1",
       {.tables = "[[option]]\nfeature = \"main\"\nid = \"signed\"\nlabel = \"S\"\ntype = \"integer\"\ndefault = 0\nmin = -1\nmax = 10\n" +
                  patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = { option = \"signed\", encoding = \"u8\", addend = 1 }\n")},
       ""},
      {"replace_from addend overflowing int64",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00000000\"\nreplace_from = { option = \"byte\", encoding = \"u32le\", addend = 9223372036854775807 }\n")},
       "replace_from option range/addend does not fit encoding"},
      {"replace_from u16le at 3 of 4 bytes",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00000000\"\nreplace_from = { option = \"byte\", encoding = \"u16le\", offset = 3 }\n")},
       "replace_from value exceeds expected byte range"},
      {"replace_from negative offset",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = { option = \"byte\", encoding = \"u8\", offset = -1 }\n")},
       "replace_from offset must not be negative"},
      {"replace_from encoding u24",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = { option = \"byte\", encoding = \"u24\" }\n")},
       "replace_from encoding is unsupported"},
      {"replace_from with a key named extra",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = { extra = 1 }\n")},
       "replace_from has unknown field: extra"},
      {"replace_from that is not a table",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = 1\n")}, kToml},
      {"replace_from of a choice option",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = { option = \"mode\", encoding = \"u8\" }\n")},
       "replace_from must reference a same-feature integer option"},
      {"omit_when_default at format 2",
       {.format_version = 2, .tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = { option = \"byte\", encoding = \"u8\", omit_when_default = true }\n")},
       "typed MIPS encodings and omit_when_default require format_version 3"},
      {"LUI/ORI at format 2",
       {.format_version = 2, .tables = patch("target = \"main_exe\"\naddress = 0x80010000\nexpected = \"" + kLuiOri + "\"\nreplace_from = { option = \"byte\", encoding = \"mips_lui_ori_u32\" }\n")},
       "typed MIPS encodings and omit_when_default require format_version 3"},
      {"LUI/ORI of one register",
       {.format_version = 3, .tables = patch("target = \"main_exe\"\naddress = 0x80010000\nexpected = \"" + kLuiOri + "\"\nreplace_from = { option = \"byte\", encoding = \"mips_lui_ori_u32\" }\n")},
       ""},
      {"LUI/ORI reading another register",
       {.tables = patch("target = \"main_exe\"\naddress = 0x80010000\nexpected = \"3412023c 78566234\"\nreplace_from = { option = \"byte\", encoding = \"mips_lui_ori_u32\" }\n")},
       "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
      {"LUI of register 0",
       {.tables = patch("target = \"main_exe\"\naddress = 0x80010000\nexpected = \"3412003c 78560034\"\nreplace_from = { option = \"byte\", encoding = \"mips_lui_ori_u32\" }\n")},
       "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
      {"LUI/ORI at an address 2 modulo 4",
       {.tables = patch("target = \"main_exe\"\naddress = 0x80010002\nexpected = \"" + kLuiOri + "\"\nreplace_from = { option = \"byte\", encoding = \"mips_lui_ori_u32\" }\n")},
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
      {"LUI/ORI on the disc",
       {.tables = patch("target = \"disc_user\"\noffset = 0\nexpected = \"" + kLuiOri + "\"\nreplace_from = { option = \"byte\", encoding = \"mips_lui_ori_u32\" }\n")},
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},

      // Sparse fields.
      {"fields below format 4",
       {.format_version = 3, .tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{ replace = \"01\" }]\n")},
       "sparse patch fields require format_version 4"},
      {"empty fields", {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = []\n")},
       "sparse patch fields must not be empty"},
      {"fields that are not an array", {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = 1\n")}, kToml},
      {"u16le field overlapping a literal byte",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00000000\"\nfields = [{ option = \"byte\", encoding = \"u16le\" }, { offset = 1, replace = \"01\" }]\n")},
       "sparse patch fields overlap"},
      {"LUI/ORI field beside a literal field in its gap",
       {.tables = patch("target = \"main_exe\"\naddress = 0x80010000\nexpected = \"" + kLuiOri + "\"\nfields = [{ option = \"byte\", encoding = \"mips_lui_ori_u32\" }, { offset = 2, replace = \"0202\" }]\n")},
       ""},
      {"field with only an addend",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{ addend = 1 }]\n")},
       "sparse dynamic field requires option and encoding"},
      {"field literal and dynamic",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{ replace = \"01\", option = \"byte\" }]\n")},
       "sparse patch field requires exactly one of literal replace or option encoding"},
      {"field neither literal nor dynamic",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{ offset = 0 }]\n")},
       "sparse patch field requires exactly one of literal replace or option encoding"},
      {"field with a key named extra",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{ extra = 1 }]\n")},
       "sparse patch field has unknown field: extra"},
      {"field with a negative offset",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{ offset = -1, replace = \"01\" }]\n")},
       "sparse patch field offset must not be negative"},
      {"empty literal field",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{ replace = \"\" }]\n")},
       "sparse patch literal field must be non-empty hex"},
      {"field encoding u24",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{ option = \"byte\", encoding = \"u24\" }]\n")},
       "sparse dynamic field encoding is unsupported"},
      {"field of a boolean option",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{ option = \"flag\", encoding = \"u8\" }]\n")},
       "sparse dynamic field must reference a same-feature integer option"},
      {"field range with addend",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{ option = \"byte\", encoding = \"u8\", addend = 1 }]\n")},
       "sparse dynamic field option range/addend does not fit encoding"},
      {"LUI/ORI field with an addend",
       {.tables = patch("target = \"main_exe\"\naddress = 0x80010000\nexpected = \"" + kLuiOri + "\"\nfields = [{ option = \"level\", encoding = \"mips_lui_ori_u32\", addend = 1 }]\n")},
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
      {"LUI/ORI field past the guard's end",
       {.tables = patch("target = \"main_exe\"\naddress = 0x80010000\nexpected = \"" + kLuiOri + "\"\nfields = [{ offset = 4, option = \"level\", encoding = \"mips_lui_ori_u32\" }]\n")},
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
      {"field beyond the guard",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{ offset = 1, option = \"byte\", encoding = \"u16le\" }]\n")},
       "sparse patch field exceeds expected guard"},

      // Conditions and when_integer.
      {"patch condition on an unknown option",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_option = \"nothing\"\nwhen_value = \"1\"\n")},
       "patch references unknown option"},
      {"patch condition with an invalid value",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_option = \"level\"\nwhen_value = \"05\"\n")},
       "patch condition has invalid option value"},
      {"patch conditions in conflict",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_option = \"mode\"\nwhen_value = \"a\"\nwhen = { mode = \"b\" }\n")},
       "patch has conflicting conditions for mode"},
      {"patch condition table of integers",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen = { level = 1 }\n")}, kToml},
      {"when_integer below format 4",
       {.format_version = 3, .tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"level\", op = \"eq\", value = 2 }\n")},
       "when_integer requires format_version 4"},
      {"when_integer op ==",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"level\", op = \"==\" }\n")},
       "when_integer op must be eq, ne, lt, le, gt, or ge"},
      {"when_integer with a key named extra",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_integer = { extra = 1 }\n")},
       "when_integer has unknown field: extra"},
      {"when_integer of a choice option",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"mode\", op = \"eq\", value = 1 }\n")},
       "when_integer must reference a same-feature integer option"},
      {"when_integer outside the bounds",
       {.tables = patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"level\", op = \"gt\", value = 11 }\n")},
       "when_integer value is outside option bounds"},
      {"when_integer eq off the step",
       {.tables = kExtraFeature + "[[patch]]\nfeature = \"extra\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"size\", op = \"eq\", value = 3 }\n"},
       "when_integer equality value is not selectable"},
      {"when_integer ge off the step",
       {.tables = kExtraFeature + "[[patch]]\nfeature = \"extra\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"size\", op = \"ge\", value = 3 }\n"},
       ""},

      // Overlays.
      {"overlay in a legacy package", {.legacy = true, .tables = overlay()}, "disc overlays require explicit [[feature]] ownership"},
      {"overlay at format 1", {.format_version = 1, .tables = overlay()}, ""},
      {"overlay of an unknown feature", {.tables = "[[overlay]]\nfeature = \"nowhere\"\n"}, "overlay references unknown feature"},
      {"overlay target disc",
       {.tables = "[[overlay]]\nfeature = \"main\"\ntarget = \"disc\"\noffset = 0\nfile = \"payload.bin\"\nsha256 = \"" + kAbcSha256 + "\"\n"},
       "overlay target must be disc_raw or disc_user"},
      {"overlay negative offset",
       {.tables = "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = -1\nfile = \"payload.bin\"\nsha256 = \"" + kAbcSha256 + "\"\n"},
       "overlay offset is negative"},
      {"overlay file leaving the package", {.tables = overlay("", "../payload.bin")}, "overlay file path is unsafe"},
      {"overlay file by absolute path", {.tables = overlay("", "/etc/passwd")}, "overlay file path is unsafe"},
      {"overlay hash in upper case", {.tables = overlay("expected_sha256 = \"" + std::string(64, 'A') + "\"\n")},
       "overlay hashes must be lowercase SHA-256"},
      {"overlay hash too short", {.tables = overlay("", "payload.bin", "abc")}, "overlay hashes must be lowercase SHA-256"},
      {"overlay payload missing", {.tables = overlay("", "missing.bin")}, "cannot open {dir}/missing.bin"},
      {"overlay payload empty", {.tables = overlay("", "empty.bin")}, "overlay payload is empty"},
      {"overlay checksum", {.tables = overlay("", "payload.bin", kZeroSha256)}, "overlay payload checksum failed"},
      {"overlay without a disc_sha256 on a target",
       {.tables = "[[target]]\ngame_id = \"SLUS-00002\"\n" + overlay()},
       "feature disc overlays require an exact disc_sha256 on every [[target]]"},
      {"no overlay and no disc_sha256", {.target = "[[target]]\ngame_id = \"SLUS-00002\"\n"}, ""},
      {"overlay range overflowing",
       {.tables = "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 9223372036854775806\nfile = \"payload.bin\"\nsha256 = \"" + kAbcSha256 + "\"\n"},
       "overlay range overflows"},
      {"overlay when_feature below format 4",
       {.format_version = 3, .tables = overlay("when_feature = { package = \"demo.pkg\", feature = \"main\", enabled = true }\n")},
       "overlay when_feature requires format_version 4"},
      {"overlay when_feature on this package",
       {.format_version = 4, .tables = overlay("when_feature = { package = \"demo.pkg\", feature = \"main\", enabled = false }\n")}, ""},
      {"overlay when_feature without enabled",
       {.tables = overlay("when_feature = { package = \"other\", feature = \"main\" }\n")}, kToml},
      {"overlay when_feature with a key named optional",
       {.tables = overlay("when_feature = { package = \"other\", feature = \"main\", enabled = true, optional = 1 }\n")},
       "overlay when_feature has unknown field: optional"},
      {"overlay when_feature with a bad id",
       {.tables = overlay("when_feature = { package = \"Other\", feature = \"main\", enabled = true }\n")},
       "overlay when_feature references an invalid id"},

      // Plugins.
      {"plugin in a legacy package", {.legacy = true, .tables = "[[plugin]]\nid = \"p\"\n"}, "plugins require explicit [[feature]] ownership"},
      {"plugin below format 5", {.format_version = 4, .tables = "[[plugin]]\nfeature = \"main\"\nid = \"p\"\n"}, "plugins require format_version 5"},
      {"plugin of an unknown feature", {.tables = "[[plugin]]\nfeature = \"nowhere\"\nid = \"p\"\n"}, "plugin references unknown feature"},
      {"plugin id", {.tables = "[[plugin]]\nfeature = \"main\"\nid = \"P\"\n"}, "invalid plugin id"},
      {"plugin netplay empty", {.tables = "[[plugin]]\nfeature = \"main\"\nid = \"p\"\nnetplay = \"\"\n"}, ""},
      {"plugin netplay host", {.tables = "[[plugin]]\nfeature = \"main\"\nid = \"p\"\nnetplay = \"host\"\n"},
       "plugin netplay must be \"local_view\" or \"input\""},
      {"plugin with half a condition", {.tables = "[[plugin]]\nfeature = \"main\"\nid = \"p\"\nwhen_value = \"true\"\n"},
       "plugin condition requires both when_option and when_value"},

      // Derived discs.
      {"derived disc", {.legacy = true, .tables = derived("patch = \"delta.vcdiff\"\noutput_size = 1\n")}, ""},
      {"derived disc in a feature-style package", {.tables = derived("patch = \"delta.vcdiff\"\noutput_size = 1\n")},
       "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
      {"derived disc that is not an array", {.legacy = true, .top = "derived_disc = 1"}, kToml},
      {"derived disc kind", {.legacy = true, .tables = derived("kind = \"xdelta\"\npatch = \"delta.vcdiff\"\noutput_size = 1\n")},
       "derived_disc kind must be vcdiff"},
      {"derived disc patch leaving the package", {.legacy = true, .tables = derived("patch = \"a/../../delta.vcdiff\"\noutput_size = 1\n")},
       "derived_disc patch path is unsafe"},
      {"derived disc of size 0 with a bad hash",
       {.legacy = true,
        .tables = "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"x\"\noutput_sha256 = \"" + kZeroSha256 + "\"\noutput_size = 0\n"},
       "derived_disc hashes must be lowercase SHA-256"},
      {"derived disc of size 0", {.legacy = true, .tables = derived("patch = \"delta.vcdiff\"\noutput_size = 0\n")},
       "derived_disc output_size must be positive"},
      {"derived disc asset missing", {.legacy = true, .tables = derived("patch = \"missing.vcdiff\"\noutput_size = 1\n")},
       "derived_disc patch asset is missing: missing.vcdiff"},
      {"derived disc condition on an unknown option",
       {.legacy = true, .tables = derived("patch = \"delta.vcdiff\"\noutput_size = 1\nwhen_option = \"x\"\nwhen_value = \"1\"\n")},
       "derived_disc references unknown option"},

      // TOML itself.
      {"syntax error", {.top = "key = = 1"}, kToml},
      {"deep nesting", {.top = "deep = " + std::string(200, '[') + std::string(200, ']')}, kToml},
  };
}

// Writes each manifest into a package folder of its own, reads it back and judges the result by
// expect, which has one of three forms: empty for accepted, kToml for an error of the TOML kind,
// or the exact reason. The checks are EXPECT and not ASSERT, so one failed entry does not stop the
// loop and a single run shows every entry that broke. What the reader stored in out is not looked
// at; this test is about the verdict and its message.
TEST(ManifestReader, AcceptsOrRejectsWithTheFirstFailingCheck) {
  // The vector that cases() returns lives until the loop ends, because a range-for binds its range
  // to a reference and so extends the life of the temporary. c can therefore be a reference, and
  // no manifest text is copied.
  for (const Case& c : cases()) {
    // Made anew in each pass, so nothing written for one manifest can affect the next. Several
    // entries depend on what the folder holds beside the manifest: payload.bin with the content
    // that hashes to kAbcSha256, an empty.bin of zero bytes, and delta.vcdiff. missing.bin and
    // missing.vcdiff must not be there, as their entries expect the failure to find them.
    mod_test::PackageDir pkg;
    // Fresh in each pass, so the verdict does not depend on whether the reader clears it first.
    // Features or options left from an earlier manifest could otherwise show up as duplicate ids.
    ModPackage out;
    // Empty at the start of each pass. If the reader refuses a manifest without writing a message,
    // this stays empty and both rejection branches notice; with one string for the whole loop, an
    // earlier entry's message could still be in it.
    std::string error;
    // text() turns the entry into TOML and read runs the reader on it as a file in the folder, so
    // the path handling is tested along with the content. The result is kept in a variable because
    // the three branches judge it differently, and error is complete before any of them prints or
    // compares it.
    const bool ok = pkg.read(c.m.text(), out, &error);
    // Built from the folder object that the manifest was read through, so the comparison holds
    // whatever name the temporary folder got. The path has to be spelled just as the reader spells
    // it: one made absolute or given other separators on the way would no longer match.
    const std::string prefix = pkg.manifest().string() + ": ";
    // The order of the branches matters. An empty expect has to be caught first, because in the
    // last branch it would demand a refusal whose message is nothing but the prefix. kToml comes
    // next, because compared as a plain reason its text would not match what the library says.
    if (c.expect.empty()) {
      // error holds the reader's reason when a manifest is wrongly refused, so it is printed
      // beside the label; without it the output would say only that false came back where true was
      // expected.
      EXPECT_TRUE(ok) << c.what << ": " << error;
    } else if (c.expect == kToml) {
      // The verdict is checked apart from the message: a reader that wrote an error and still
      // returned true would pass the prefix check alone.
      EXPECT_FALSE(ok) << c.what;
      // rfind with position 0 can match only at the very start, so this is a starts-with test: 0
      // is a match, and npos means the message begins with something else. What follows the prefix
      // is left free, so a TOML library with other wording does not break these entries. An empty
      // error fails here too, because the prefix is never empty.
      EXPECT_EQ(error.rfind(prefix, 0), 0u) << c.what << ": " << error;
    } else {
      // A copy, because c is const and the folder's path may have to be put in. A reason without
      // {dir} goes through unchanged.
      std::string reason = c.expect;
      // at is declared in the if itself and is used only when {dir} was found; replace called with
      // npos as its position would throw std::out_of_range. The overlay whose payload is missing
      // is the entry that needs this, as its expected reason is cannot open {dir}/missing.bin.
      if (const size_t at = reason.find("{dir}"); at != std::string::npos) {
        // 5 is the length of {dir}, so the slash after it stays: with the folder /tmp/p the reason
        // becomes cannot open /tmp/p/missing.bin. Only the first {dir} is replaced; a reason that
        // named the folder twice would need a loop here.
        reason.replace(at, 5, pkg.dir.path().string());
      }
      // Does not end the pass, so the message below is compared even when the reader wrongly
      // accepts. The two results together tell a check that did not run from one that reported its
      // reason and still returned true.
      EXPECT_FALSE(ok) << c.what;
      // Equality and not a search, so the reader has to give this one reason with nothing before
      // or after it. An entry with two mistakes thereby also proves that the second was not added:
      // the id Bad with no target has to give the prefix and invalid package id, without a word on
      // the targets.
      EXPECT_EQ(error, prefix + reason) << c.what;
    }
  }
}

// Covers what the table does not: a manifest file that is not there, bytes that are not valid
// text, a key too long to write out, and a caller that passes no error string. One folder and one
// error string serve all the steps, so each check relies on the call just before it having
// replaced the message.
TEST(ManifestReader, FileErrorsAndGuardedTextCarryThePath) {
  // Shared by all the steps. The first asks for a file that was not written, and the later ones
  // give pkg.read a new text each time, so no step may depend on the manifest of the step before.
  mod_test::PackageDir pkg;
  ModPackage out;
  // Not cleared between the steps. The searches look for different words, first invalid UTF-8 and
  // then nest deeper than, so a message left over from the step before makes the next check fail
  // instead of passing it by accident.
  std::string error;
  // Calls the reader directly, because pkg.read takes the text of a manifest and so cannot ask for
  // a file that is absent. The name has to be one that the folder does not hold, or the reader
  // would get as far as the content.
  EXPECT_FALSE(VelkarionV4::ModPackageManager::read_manifest(pkg.dir / "absent.toml", out, &error));
  // The path must be that of absent.toml, the file that was asked for, and not that of the
  // folder's usual manifest. Only this beginning is pinned, so the words that explain why the file
  // could not be read are free to differ.
  EXPECT_EQ(error.rfind((pkg.dir / "absent.toml").string() + ": ", 0), 0u) << error;

  // Text that is not UTF-8, and a dotted key of thousands of parts, get the
  // guarded reader's error instead of reaching the TOML library.
  EXPECT_FALSE(pkg.read("format_version = 1\nid = 'bad\x97'\n", out, &error));
  // The id ends in the byte 0x97, which UTF-8 allows only as a continuation after a lead byte;
  // behind the d of bad it has none, so the text is invalid. In the C++ literal the quote after
  // \x97 ends the escape, since it is not a hex digit. The path may stand anywhere in the message
  // here, as npos is the only result refused.
  EXPECT_NE(error.find(pkg.manifest().string() + ": "), std::string::npos);
  // The path alone would not show which check refused the text, since an ordinary syntax error
  // carries it as well. These words tie the refusal to the encoding.
  EXPECT_NE(error.find("invalid UTF-8"), std::string::npos) << error;
  // Grows to a key of 100001 parts and 200001 characters: one a, then 100000 times a dot and an a.
  // In TOML each dot in a key leads into a table inside the one before, so this nests deeply
  // without a single bracket. The table's deep nesting entry covers the brackets, with 200 of
  // them.
  std::string dotted = "a";
  // The count has to stay above the reader's depth limit. A key below it would be parsed and then
  // refused for the missing package keys, and the search for the depth message would fail.
  for (int i = 0; i < 100000; ++i) dotted += ".a";
  // A parser that recurses takes stack for each level, so a key like this could end the process
  // instead of returning false if its depth were not checked first. The value added at the end
  // completes the line as a key and value, so the depth is what is wrong with its form and not the
  // syntax.
  EXPECT_FALSE(pkg.read(dotted + " = 1\n", out, &error));
  // The limit itself is not part of the searched words, so it can be changed without touching this
  // test as long as the key above stays deeper.
  EXPECT_NE(error.find("nest deeper than"), std::string::npos) << error;

  // The error pointer may be null.
  EXPECT_FALSE(pkg.read("format_version = 10\n", out, nullptr));
}

}  // namespace
