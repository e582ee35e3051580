// What an accepted manifest becomes: the package record field by field,
// with its defaults, the implicit "legacy" feature, patch orders and the
// first condition of a patch.
#include <gtest/gtest.h>

#include <string>

#include "mods/mod_options.h"
#include "tests/mods/manifest_test_util.h"

using mod_test::kAbcSha256;
using mod_test::kZeroSha256;
using mod_test::Manifest;
using namespace VelkarionV4;

namespace {

// Writes the manifest text into the package folder, has the real reader parse it and returns the
// record by value. EXPECT_TRUE is used because ASSERT macros need a void function, so a rejected
// manifest fails the test but still hands back whatever the reader left in the record. Callers
// therefore assert a list's size before indexing into it.
ModPackage read_ok(const mod_test::PackageDir& pkg, const Manifest& m) {
  ModPackage out;
  std::string error;
  EXPECT_TRUE(pkg.read(m.text(), out, &error)) << error;
  return out;
}

TEST(ManifestRecords, AFreshRecordHoldsTheDefaults) {
  const ModPackage p;
  EXPECT_EQ(p.format_version, 0);
  EXPECT_EQ(p.resolver, "declarative");
  EXPECT_EQ(p.save_compatibility, "shared");
  EXPECT_EQ(p.channel, ModChannel::stable);
  EXPECT_EQ(p.origin, ModPackageOrigin::installed);
  EXPECT_FALSE(p.updates_bundled);
  // All lists share one expectation, so a failure here does not tell which of them was filled.
  EXPECT_TRUE(p.targets.empty() && p.features.empty() && p.options.empty() && p.patches.empty() &&
              p.overlays.empty() && p.plugins.empty() && p.resources.empty() && p.derived_discs.empty() &&
              p.constraints.empty() && p.requirements.empty() && p.dependencies.empty() && p.conflicts.empty() &&
              p.author_links.empty());
  EXPECT_EQ(ModFeature{}.group, "General");
  EXPECT_EQ(ModOption{}.step, 1);
  EXPECT_EQ(ModResource{}.format, "file");
  EXPECT_EQ(ModRequirement{}.version, "*");
  EXPECT_EQ(ModOverlay{}.target, ModPatchTarget::disc_raw);
  // The overlay test writes enabled = false so that its value differs from this default and must
  // have come from the manifest.
  EXPECT_TRUE(ModOverlay{}.when_feature.enabled);
  EXPECT_EQ(ModDerivedDisc{}.kind, "vcdiff");
  // The enumerations' values are shared with other records and files.
  EXPECT_EQ(int(ModValueEncoding::mips_lui_ori_u32), 3);
  // These pin numbers, not names: a new or moved enumerator ahead of one of them shifts its value
  // and fails here, while the checks by name in the other tests would still pass.
  EXPECT_EQ(int(ModIntegerPredicateOp::ge), 5);
  EXPECT_EQ(int(ModPatchTarget::disc_user), 2);
}

TEST(ManifestRecords, PackageKeysAndDefaults) {
  mod_test::PackageDir pkg;
  Manifest m;
  // Root keys go into top, which text() puts ahead of the first table header. In TOML a key after
  // a header belongs to that table, so the same text in tables would no longer set the package's
  // own keys.
  m.top =
      "author = \"Ann\"\nsource_url = \"https://example.org/demo\"\nchannel = \"experimental\"\nconflicts = "
      "[\"other\"]\nprepare = \"prep\"\nsave_compatibility = \"isolated\"";
  // The first dependency leaves out its version and the second gives one, so a single read covers
  // both the "*" default and a stated range.
  m.tables = "[[dependency]]\nid = \"base\"\n[[dependency]]\nid = \"lib\"\nversion = \">=1.0.0\"\n";
  const ModPackage p = read_ok(pkg, m);
  EXPECT_EQ(p.format_version, 9);
  EXPECT_EQ(p.id, "demo.pkg");
  EXPECT_EQ(p.version, "1.0.0");
  EXPECT_EQ(p.name, "Demo");
  EXPECT_EQ(p.author, "Ann");
  // The manifest gives a source_url but no source_name, so this label is a default and not text
  // from the file.
  EXPECT_EQ(p.source_name, "Project page");
  EXPECT_EQ(p.source_url, "https://example.org/demo");
  EXPECT_EQ(p.channel, ModChannel::experimental);
  // The key is called prepare in the manifest but prepare_provider in the record.
  EXPECT_EQ(p.prepare_provider, "prep");
  EXPECT_EQ(p.save_compatibility, "isolated");
  EXPECT_EQ(p.resolver, "declarative");
  // The directory is the folder that holds manifest.toml, not the path of the manifest itself.
  EXPECT_EQ(p.directory, pkg.dir.path());
  ASSERT_EQ(p.targets.size(), 1u);
  EXPECT_EQ(p.targets[0].game_id, "SLUS-00001");
  // The base target states only a disc hash; an executable hash left out stays an empty string and
  // is no error.
  EXPECT_EQ(p.targets[0].exe_sha256, "");
  EXPECT_EQ(p.targets[0].disc_sha256, kZeroSha256);
  ASSERT_EQ(p.dependencies.size(), 2u);
  EXPECT_EQ(p.dependencies[0].version, "*");
  EXPECT_EQ(p.dependencies[1].version, ">=1.0.0");
  EXPECT_EQ(p.conflicts, std::vector<std::string>{"other"});
  // The feature takes the package's channel; nothing else is enabled or hidden.
  ASSERT_EQ(p.features.size(), 1u);
  EXPECT_EQ(p.features[0].channel, ModChannel::experimental);
  EXPECT_EQ(p.features[0].group, "General");
  EXPECT_FALSE(p.features[0].default_enabled || p.features[0].hidden || p.features[0].legacy);
}

TEST(ManifestRecords, LegacyPackagesOwnOneImplicitFeature) {
  mod_test::PackageDir pkg;
  Manifest m;
  // With legacy set, text() writes neither the [[feature]] table nor the base options, so the two
  // options below are the whole list and the feature can only come from the reader.
  m.legacy = true;
  m.top = "author = \"Ann\"\ndescription = \"About\"\nchannel = \"developer\"";
  // One option names a feature that is declared nowhere and the other names none; both must still
  // end up under "legacy". The step is a string on purpose, and "fast" has no default, which has
  // to read as "false".
  m.tables =
      "[[option]]\nfeature = \"ignored\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 0\nmax = "
      "10\nstep = \"2\"\ndefault = 9\n"
      "[[option]]\nid = \"fast\"\nlabel = \"Fast\"\ntype = \"boolean\"\n"
      "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" +
      kAbcSha256 + "\"\noutput_size = 700\noutput_sha256 = \"" + kZeroSha256 +
      "\"\nwhen = { speed = \"3\", fast = \"true\" }\n";
  const ModPackage p = read_ok(pkg, m);
  ASSERT_EQ(p.features.size(), 1u);
  const ModFeature& f = p.features[0];
  EXPECT_EQ(f.id, "legacy");
  EXPECT_TRUE(f.legacy);
  EXPECT_FALSE(f.default_enabled);
  EXPECT_FALSE(f.hidden);
  // Name, author, description and channel of the implicit feature are taken from the package's
  // root keys.
  EXPECT_EQ(f.name, "Demo");
  EXPECT_EQ(f.author, "Ann");
  EXPECT_EQ(f.description, "About");
  EXPECT_EQ(f.group, "General");
  EXPECT_EQ(f.channel, ModChannel::developer);
  ASSERT_EQ(p.options.size(), 2u);
  for (const ModOption& o : p.options) EXPECT_EQ(o.feature, "legacy");
  // A "step" of the wrong type falls back to 1; the default is canonical text.
  EXPECT_EQ(p.options[0].step, 1);
  EXPECT_EQ(p.options[0].default_value, "9");
  EXPECT_EQ(p.options[1].default_value, "false");
  ASSERT_EQ(p.derived_discs.size(), 1u);
  const ModDerivedDisc& d = p.derived_discs[0];
  EXPECT_EQ(d.kind, "vcdiff");
  // The record holds the path inside the package folder, not the bare name the manifest gives.
  EXPECT_EQ(d.patch, pkg.dir / "delta.vcdiff");
  EXPECT_EQ(d.output_size, 700);
  // The table lists speed before fast, yet fast is the first condition because the keys are taken
  // in sorted order. Both conditions stay in the list counted below.
  EXPECT_EQ(d.when_option, "fast");
  EXPECT_EQ(d.when_value, "true");
  EXPECT_EQ(d.conditions.size(), 2u);
  // Comparing addresses shows that the lookups return pointers into the package's own vectors, so
  // a result must not be used after those vectors change or the package is gone.
  EXPECT_EQ(find_feature(p, "legacy"), &p.features[0]);
  EXPECT_EQ(find_option(p, "legacy", "fast"), &p.options[1]);
  // Feature and option id must both match: "fast" exists, but under "legacy", so asking for it
  // under "main" gives null.
  EXPECT_EQ(find_option(p, "main", "fast"), nullptr);
}

TEST(ManifestRecords, BooleanDefaultsGivenAsTomlBooleansKeepTheirValue) {
  mod_test::PackageDir pkg;
  Manifest m;
  // Without the base options the four below sit at indexes 0 to 3.
  m.base_options = false;
  m.tables =
      "[[option]]\nfeature = \"main\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\ndefault = true\n"
      "[[option]]\nfeature = \"main\"\nid = \"off\"\nlabel = \"Off\"\ntype = \"boolean\"\ndefault = false\n"
      "[[option]]\nfeature = \"main\"\nid = \"text\"\nlabel = \"Text\"\ntype = \"boolean\"\ndefault = \"true\"\n"
      "[[option]]\nfeature = \"main\"\nid = \"odd\"\nlabel = \"Odd\"\ntype = \"boolean\"\ndefault = 1\n";
  const ModPackage p = read_ok(pkg, m);
  ASSERT_EQ(p.options.size(), 4u);
  EXPECT_EQ(p.options[0].default_value, "true");
  EXPECT_EQ(p.options[1].default_value, "false");
  EXPECT_EQ(p.options[2].default_value, "true");
  // The integer 1 is neither a boolean nor a string, so it does not count as true; the manifest is
  // accepted and the option falls back to "false".
  EXPECT_EQ(p.options[3].default_value, "false");
}

TEST(ManifestRecords, FeaturesOptionsResourcesAndConstraints) {
  mod_test::PackageDir pkg;
  Manifest m;
  m.top = "prepare = \"prep\"";
  // Some entries test what is accepted: "level" has an empty label and is disabled by "on", which
  // is declared only after it, and "pick" lists the value "x" twice.
  m.tables =
      "[[feature]]\nid = \"extra\"\nname = \"Extra\"\ngroup = \"Looks\"\ndefault_enabled = true\nhidden = "
      "\"yes\"\nchannel = \"developer\"\n"
      "[[option]]\nfeature = \"extra\"\nid = \"level\"\nlabel = \"\"\ntype = \"integer\"\nmin = -10\nmax = 10\nstep = "
      "5\ndefault = -5\ndisabled_by = \"on\"\n"
      "[[option]]\nfeature = \"extra\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\n"
      "[[option]]\nfeature = \"extra\"\nid = \"pick\"\nlabel = \"Pick\"\ntype = \"choice\"\ndefault = \"y\"\nchoice = "
      "[{ value = \"x\", label = \"X\" }, { value = \"y\", label = \"Y\" }, { value = \"x\", label = \"X again\" }]\n"
      "[[resource]]\nfeature = \"extra\"\nid = \"disc\"\nlabel = \"Disc\"\nformat = \"psx-disc\"\nsize = 1024\nsha256 "
      "= \"" +
      kZeroSha256 +
      "\"\nrequired = true\n"
      "[[resource]]\nfeature = \"extra\"\nid = \"input\"\nlabel = \"Input\"\ninput_only = true\nshared_source = "
      "\"donor\"\nhidden = true\ndescription = 5\n"
      "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"extra\"\n"
      "[[requirement]]\nfeature = \"extra\"\npackage = \"other\"\nrequires_feature = \"base\"\nversion = 2\nwhen = { "
      "pick = \"x\" }\n";
  const ModPackage p = read_ok(pkg, m);
  ASSERT_EQ(p.features.size(), 2u);
  // Index 0 is the "main" feature that text() writes ahead of these tables.
  const ModFeature& f = p.features[1];
  EXPECT_EQ(f.group, "Looks");
  EXPECT_TRUE(f.default_enabled);
  EXPECT_FALSE(f.hidden);  // not a boolean: the default
  EXPECT_EQ(f.channel, ModChannel::developer);

  // Looked up by id because the four base options of "main" come first in the list.
  const ModOption* level = find_option(p, "extra", "level");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->type, ModOptionType::integer);
  EXPECT_EQ(level->default_value, "-5");
  EXPECT_EQ(level->min, -10);
  EXPECT_EQ(level->max, 10);
  EXPECT_EQ(level->step, 5);
  EXPECT_EQ(level->disabled_by, "on");
  const ModOption* pick = find_option(p, "extra", "pick");
  ASSERT_NE(pick, nullptr);
  // The repeated value "x" is kept as a third choice and not merged with the first.
  ASSERT_EQ(pick->choices.size(), 3u);
  EXPECT_EQ(pick->choices[2].label, "X again");
  EXPECT_EQ(pick->default_value, "y");

  ASSERT_EQ(p.resources.size(), 2u);
  EXPECT_EQ(p.resources[0].size, 1024);
  EXPECT_EQ(p.resources[0].sha256, kZeroSha256);
  EXPECT_TRUE(p.resources[0].required);
  EXPECT_EQ(p.resources[1].size, 0);
  EXPECT_TRUE(p.resources[1].input_only);
  EXPECT_TRUE(p.resources[1].hidden);
  EXPECT_EQ(p.resources[1].shared_source, "donor");
  // The description was given as the number 5; a value of the wrong type reads as if the key were
  // missing.
  EXPECT_EQ(p.resources[1].description, "");
  EXPECT_EQ(p.resources[1].format, "file");

  ASSERT_EQ(p.constraints.size(), 1u);
  EXPECT_EQ(p.constraints[0].kind, ModConstraintKind::requires_feature);
  EXPECT_EQ(p.constraints[0].requires_feature, "extra");
  ASSERT_EQ(p.requirements.size(), 1u);
  EXPECT_EQ(p.requirements[0].version, "*");  // not a string: the default
  EXPECT_EQ(p.requirements[0].conditions, (ModConditions{{"pick", "x"}}));
}

TEST(ManifestRecords, PatchesKeepTheirFormsOrdersAndFirstCondition) {
  mod_test::PackageDir pkg;
  Manifest m;
  m.tables =
      "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"3412023c "
      "78564234\"\nreplace_from = { option = \"byte\", encoding = \"mips_lui_ori_u32\", omit_when_default = true }\n"
      "when = { mode = \"b\", flag = \"true\" }\n"
      "[[patch]]\nfeature = \"main\"\ntarget = \"disc\"\noffset = 4704\nexpected = \"00 11 22 33\"\nfields = [{ "
      "offset = \"2\", replace = \"ff\" }, { offset = 2, option = \"level\", encoding = \"u16le\", addend = 3 }]\n"
      "order = 7\n"
      "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 10\nexpected = \"aa\"\nreplace = \"BB\"\n"
      "when_integer = { option = \"level\", op = \"le\", value = 4 }\n";
  const ModPackage p = read_ok(pkg, m);
  ASSERT_EQ(p.patches.size(), 3u);

  const ModPatch& a = p.patches[0];
  EXPECT_EQ(a.target, ModPatchTarget::main_exe);
  EXPECT_EQ(a.address, 0x80010000);
  // Two hex digits make a byte and the space between groups is skipped, so the text yields eight
  // bytes. Lower case is accepted here and upper case in the third patch.
  EXPECT_EQ(a.expected, (ModBytes{0x34, 0x12, 0x02, 0x3C, 0x78, 0x56, 0x42, 0x34}));
  // With replace_from the new bytes depend on an option's value, so the record names the option
  // and encoding and has no literal replacement.
  EXPECT_TRUE(a.replace.empty());
  EXPECT_EQ(a.replace_from_option, "byte");
  EXPECT_EQ(a.replace_from_encoding, ModValueEncoding::mips_lui_ori_u32);
  EXPECT_TRUE(a.omit_when_default);
  // The manifest gives mode first; the first condition is the first key.
  EXPECT_EQ(a.when_option, "flag");
  EXPECT_EQ(a.when_value, "true");
  EXPECT_EQ(a.conditions.size(), 2u);
  EXPECT_EQ(a.order, 0);

  const ModPatch& b = p.patches[1];
  EXPECT_EQ(b.target, ModPatchTarget::disc_raw);
  // Disc patches give an offset in the manifest, but it is stored in the same address field that
  // holds a memory address for main_exe.
  EXPECT_EQ(b.address, 4704);
  ASSERT_EQ(b.fields.size(), 2u);
  // Were the string "2" taken as a number, this field would start on the same byte as the next
  // one.
  EXPECT_EQ(b.fields[0].offset, 0);  // not an integer: the default
  EXPECT_EQ(b.fields[0].replace, ModBytes{0xFF});
  EXPECT_EQ(b.fields[1].offset, 2);
  EXPECT_EQ(b.fields[1].option, "level");
  EXPECT_EQ(b.fields[1].encoding, ModValueEncoding::u16le);
  EXPECT_EQ(b.fields[1].addend, 3);
  EXPECT_EQ(b.order, 7);
  EXPECT_TRUE(b.when_option.empty());

  // The default order counts entries, whatever their own order.
  const ModPatch& c = p.patches[2];
  // The third entry gets its index, 2, and not 8 as it would if counting went on from the explicit
  // 7 before it.
  EXPECT_EQ(c.order, 2);
  EXPECT_EQ(c.target, ModPatchTarget::disc_user);
  EXPECT_EQ(c.replace, ModBytes{0xBB});
  EXPECT_TRUE(c.has_when_integer);
  EXPECT_EQ(c.when_integer_option, "level");
  EXPECT_EQ(c.when_integer_op, ModIntegerPredicateOp::le);
  EXPECT_EQ(c.when_integer_value, 4);
}

TEST(ManifestRecords, OverlaysPluginsAndTheirPayloads) {
  mod_test::PackageDir pkg;
  Manifest m;
  // The first overlay reaches payload.bin by a detour and states its condition as a when_option
  // and when_value pair; the second has an explicit negative order.
  m.tables =
      "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 4096\nfile = \"./sub/../payload.bin\"\nsha256 "
      "= \"" +
      kAbcSha256 + "\"\nexpected_sha256 = \"" + kZeroSha256 +
      "\"\nwhen_feature = { package = \"other\", feature = \"f\", enabled = false }\nwhen_option = \"mode\"\nwhen_value "
      "= \"b\"\n"
      "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\nsha256 = \"" +
      kAbcSha256 +
      "\"\norder = -1\n"
      "[[plugin]]\nfeature = \"main\"\nid = \"demo.plugin\"\nnetplay = \"local_view\"\n"
      "[[plugin]]\nfeature = \"main\"\nid = \"demo.plugin\"\nnetplay = \"input\"\norder = 9\n"
      "[[plugin]]\nfeature = \"main\"\nid = \"other.plugin\"\nnetplay = 4\n";
  const ModPackage p = read_ok(pkg, m);
  ASSERT_EQ(p.overlays.size(), 2u);
  const ModOverlay& o = p.overlays[0];
  EXPECT_EQ(o.target, ModPatchTarget::disc_user);
  EXPECT_EQ(o.offset, 4096);
  // The name is normalised as text: "sub/.." cancels out without the file system being asked,
  // which could not resolve a missing folder.
  EXPECT_EQ(o.file, pkg.dir / "payload.bin");  // "sub" does not exist
  EXPECT_EQ(o.size, 3u);
  EXPECT_EQ(o.sha256, kAbcSha256);
  EXPECT_EQ(o.expected_sha256, kZeroSha256);
  EXPECT_TRUE(o.when_feature.present);
  EXPECT_EQ(o.when_feature.package, "other");
  EXPECT_EQ(o.when_feature.feature, "f");
  EXPECT_FALSE(o.when_feature.enabled);
  // The when_option and when_value pair ends up in the same condition list that a when table
  // fills.
  EXPECT_EQ(o.conditions, (ModConditions{{"mode", "b"}}));
  EXPECT_EQ(o.order, 0);
  EXPECT_EQ(p.overlays[1].order, -1);
  EXPECT_FALSE(p.overlays[1].when_feature.present);

  // Plugin ids need not be unique; "netplay" of another type counts as absent.
  ASSERT_EQ(p.plugins.size(), 3u);
  EXPECT_TRUE(p.plugins[0].netplay_local_view);
  EXPECT_FALSE(p.plugins[0].netplay_input);
  EXPECT_EQ(p.plugins[0].order, 0);
  EXPECT_TRUE(p.plugins[1].netplay_input);
  EXPECT_EQ(p.plugins[1].order, 9);
  EXPECT_FALSE(p.plugins[2].netplay_local_view || p.plugins[2].netplay_input);
  // The position decides again: index 2 gives order 2, although the plugin before it asked for 9.
  EXPECT_EQ(p.plugins[2].order, 2);
}

TEST(ManifestRecords, TheRecordIsResetOnceTheFileHasParsed) {
  mod_test::PackageDir pkg;
  ModPackage out;
  out.id = "stale";
  out.resolver = "builtin:x";
  std::string error;
  // A file that does not parse leaves the record alone...
  EXPECT_FALSE(pkg.read("x = = 1\n", out, &error));
  EXPECT_EQ(out.id, "stale");
  // ...one that parses starts from a fresh record even when it is rejected.
  EXPECT_FALSE(pkg.read("format_version = 1\nid = \"a\"\nversion = \"1.0.0\"\nname = \"\"\n", out, &error));
  // The id was stored before the rejection, so after a false return the record may be partly
  // filled and must not be taken for a package.
  EXPECT_EQ(out.id, "a");
  // This is the proof of the reset: the text has no resolver key, so only a fresh record can have
  // replaced "builtin:x".
  EXPECT_EQ(out.resolver, "declarative");
}

}  // namespace
