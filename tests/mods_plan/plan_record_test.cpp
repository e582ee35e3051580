// The plan's canonical text and fingerprint: a golden five-line plan with
// its digest, every section's form, escaping of free text, and the order
// of writes being part of the fingerprint.
#include <gtest/gtest.h>

#include "mods/mod_files.h"
#include "mods/mod_resolution.h"

using namespace VelkarionV4;

namespace {

// One option per feature, each with its own default, so the text shows whether a value was chosen
// or fell back.
ModPackage demo_package() {
  ModPackage p;
  p.id = "demo";
  p.version = "1.0.0";
  p.features = {{.id = "main"}, {.id = "off"}};
  p.options = {{.feature = "main", .id = "level", .default_value = "0"},
               {.feature = "off", .id = "note", .default_value = "x"}};
  return p;
}

// No fields are set, so the write is recorded in its whole form, expected>replacement. A write
// with fields gets the sparse form instead.
ModResolution::Write whole_write() {
  ModResolution::Write w;
  w.target = ModPatchTarget::main_exe;
  w.address = 0x80010000;
  w.expected = {0, 0};
  w.replacement = {1, 2};
  w.package_id = "demo";
  w.feature_id = "main";
  return w;
}

TEST(PlanRecord, GoldenTextAndDigest) {
  ModPackage p = demo_package();
  p.features.pop_back();
  p.options.pop_back();
  ModResolution plan;
  // The plan holds pointers to packages, so p has to outlive it.
  plan.packages = {&p};
  plan.writes = {whole_write()};
  std::map<std::string, ModSelection> eff;
  eff["demo"].features["main"] = {.enabled = true, .enabled_set = true, .values = {{"level", "5"}}};
  const std::string text = plan_canonical_text(plan, "abc", eff);
  EXPECT_EQ(text,
            "source_disc=abc\ndemo@1.0.0\nfeature:main=enabled\nfeature:main:level=5\n"
            "main_exe@80010000:0000>0102:demo:main\n");
  // Pins the exact bytes. Any change to wording, order or separators changes the fingerprint of
  // every plan, so this digest must be updated only on purpose.
  EXPECT_EQ(fingerprint_text(text), "87824bef3af9de22045c41cd2b92f98270191040d80f280225f1d12b1fc6fd13");
  // No package at all: the source line alone.
  EXPECT_EQ(fingerprint_text(plan_canonical_text(ModResolution{}, "", {})),
            "21030b12b8aebc0d759d56d37deff28f08b576762138d3cd6e28de73cd65c87b");
}

TEST(PlanRecord, EverySectionAndEscapedText) {
  const ModPackage p = demo_package();
  ModResolution plan;
  plan.packages = {&p};
  ModResolution::Write sparse;
  sparse.target = ModPatchTarget::disc_user;
  sparse.address = 0x930;
  sparse.expected = {0xaa, 0xbb, 0xcc};
  // Owns bytes 0 and 2 of a three-byte guard. Byte 1 is checked through the guard but not written,
  // hence owned=0=11,2=33, beside guard=aabbcc.
  sparse.fields = {{0, {0x11}}, {2, {0x33}}};
  sparse.package_id = "demo";
  sparse.feature_id = "main";
  // With no bytes at all the separators remain, giving "0:>:", so the number of fields in the line
  // does not vary.
  ModResolution::Write empty = whole_write();
  empty.target = ModPatchTarget::disc_raw;
  empty.address = 0;
  empty.expected.clear();
  empty.replacement.clear();
  plan.writes = {whole_write(), sparse, empty};
  plan.overlays = {{ModPatchTarget::disc_raw, 0x10, {1}, "s1", "", "demo", "main"},
                   {ModPatchTarget::disc_user, 0, {2}, "s2", "e2", "demo", "main"}};
  plan.derived_discs = {{"vcdiff", "/p/d.vcdiff", "ps", 700, "os", "demo"}};
  plan.plugins = {{"psx.test", "demo", "main", true, false}};
  // A resource without data is recorded by its path; one with data by format, byte count and
  // digest, here n64-rom:3:rs, so moving the file leaves the fingerprint alone. The derived disc's
  // patch path is left out in the same way.
  plan.resources = {{"demo", "main", "pack", "/p/q", "directory", "", nullptr},
                    {"demo", "main", "rom", "/r/rom.z64", "n64-rom", "rs",
                     std::make_shared<const ModBytes>(ModBytes{1, 2, 3})}};
  std::map<std::string, ModSelection> eff;
  // Only this value is chosen: neither feature is enabled, and level falls back to its default 0.
  // The real line break and backslash must come out escaped, or free text could forge extra lines
  // in the record.
  eff["demo"].features["off"].values["note"] = "line\nbreak\\";
  EXPECT_EQ(plan_canonical_text(plan, "a\\b\nc", eff),
            "source_disc=a\\\\b\\nc\n"
            "demo@1.0.0\n"
            "feature:main=disabled\nfeature:main:level=0\n"
            "feature:off=disabled\nfeature:off:note=line\\nbreak\\\\\n"
            "main_exe@80010000:0000>0102:demo:main\n"
            "sparse_disc_user@930:guard=aabbcc:owned=0=11,2=33,:demo:main\n"
            "disc_raw@0:>:demo:main\n"
            "disc_raw_overlay@10:s1::demo:main\n"
            "disc_user_overlay@0:s2:e2:demo:main\n"
            "derived_disc:vcdiff:ps:700:os:demo\n"
            "plugin:psx.test:demo:main\n"
            "resource:demo:main:pack=/p/q\n"
            "resource:demo:main:rom=n64-rom:3:rs\n");
  // The order of writes is part of the plan.
  const std::string a = plan_canonical_text(plan, "", eff);
  std::swap(plan.writes[0], plan.writes[1]);
  EXPECT_NE(a, plan_canonical_text(plan, "", eff));
}

TEST(PlanRecord, ByteResourceAndHex) {
  // Names a single byte as a half-open range, so the end is the address plus one: 0xff gives
  // 0xff-0x100.
  EXPECT_EQ(byte_resource(ModPatchTarget::main_exe, 0x80010000), "main_exe:0x80010000-0x80010001");
  EXPECT_EQ(byte_resource(ModPatchTarget::disc_user, 0), "disc_user:0x0-0x1");
  EXPECT_EQ(byte_resource(ModPatchTarget::disc_raw, 0xff), "disc_raw:0xff-0x100");
  EXPECT_EQ(hex_bytes({}), "");
  // Two lower-case digits per byte, leading zero kept, so 0f cannot be confused with f0.
  EXPECT_EQ(hex_bytes({0x00, 0xab, 0x0f}), "00ab0f");
}

}  // namespace
