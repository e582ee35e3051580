// Plan resolution on real package folders: the table of messages of every
// stage, the typed encodings and sparse writes, collisions between writes,
// overlays and plugins, and a payload changed after installation.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "mods/mod_files.h"
#include "mods/mod_packages.h"
#include "mods/mod_registry.h"
#include "tests/mods_plan/plan_test_util.h"

namespace fs = std::filesystem;
using namespace VelkarionV4;
using plan_test::feature;

namespace {

// Given to resolve as the disc hash in several tests and written into the targets that name a
// disc, so both sides are the same 64 characters.
const std::string kDisc(64, 'd');

// Filled as an aggregate, in the order id, body, top, target, version. The top text holds bare
// keys such as conflicts, resolver and prepare. It is kept apart from body because a bare TOML key
// that follows a table header belongs to that table.
struct Pkg {
  std::string id;
  std::string body;
  std::string top;
  // The wildcard names no hash, so such a package also resolves when a test passes empty strings
  // for the executable and disc hashes.
  std::string target = "[[target]]\ngame_id = \"*\"\n";
  std::string version = "1.0.0";
};

// Writes every package before the one scan. A manifest that fails to parse would merely be missing
// from the catalogue and show up later as a puzzling plan, so the check on ignored_manifests
// reports it here. The streamed element is evaluated only when the check fails, so indexing the
// list is fine when it is empty.
ModPackageManager make(const fs::path& root, const std::vector<Pkg>& pkgs) {
  for (const Pkg& p : pkgs) plan_test::write_package(root, "installed", p.id, p.version, p.body, p.top, p.target);
  ModPackageManager m = plan_test::scanned(root);
  EXPECT_TRUE(m.ignored_manifests.empty()) << m.ignored_manifests[0];
  return m;
}

// The label is the id followed by " label", and that is the text the ordered_integer messages
// quote. The limits are int64_t because one test needs a maximum of 4000000000, beyond a 32-bit
// int.
std::string int_option(const std::string& id, int64_t def, int64_t max, const std::string& f = "main") {
  return "[[option]]\nfeature = \"" + f + "\"\nid = \"" + id + "\"\nlabel = \"" + id + " label\"\ntype = \"integer\"\n" +
         "default = " + std::to_string(def) + "\nmin = 0\nmax = " + std::to_string(max) + "\n";
}
// The feature's manifest default is on, so a package with this body takes part in a plan without
// any entry in selections.
const std::string kOn = feature("main", true);
std::string dep(const std::string& id, const std::string& v = "*") {
  return "[[dependency]]\nid = \"" + id + "\"\nversion = \"" + v + "\"\n";
}

// Only the registration of this callback matters here; no test in the file activates it.
void no_op() {}

TEST(Resolve, MessagesOfEveryStage) {
  // The "plugin owned twice" case needs psx.t to be known. Without the registration that case
  // would stop at "trusted plugin is unavailable" and never reach the collision.
  ASSERT_TRUE(mod_register_activation_plugin("psx.t", no_op));
  struct Case {
    const char* name;
    std::vector<Pkg> pkgs;
    // Null means the case runs on manifest defaults alone; the loop tests for that before calling.
    std::function<void(ModPackageManager&)> select;
    // The complete list in its exact order. An empty list means the plan must succeed.
    std::vector<std::string> errors;
  };
  // The defaults 1 and 2 already satisfy the rule, so only the 5 and 3 set by the "constraint"
  // case can break it.
  const std::string lohi = int_option("lo", 1, 10) + int_option("hi", 2, 10) +
                           "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = "
                           "\"nondecreasing\"\noptions = [\"lo\", \"hi\"]\n";
  // Some outcomes are easy to misread. A selection for an id with no package is no error. The
  // manifest's 64 'E' does not match the 64 'e' passed to resolve, so hash text is compared with
  // its letter case. A conflict is reported once from each side, but a cycle of two packages gives
  // one message. psx.t is claimed by main, more and main again: only more is refused, because main
  // meeting its own claim is no collision.
  const Case cases[] = {
      {"nothing selected", {{"x", feature("main")}}, nullptr, {}},
      {"dormant selection", {{"x", kOn}}, [](auto& m) { m.selections["ghost"] = {}; }, {}},
      {"version not installed",
       {{"x", kOn}},
       [](auto& m) { m.selections["x"].version = "9.9.9"; },
       {"selected package/version is not installed: x"}},
      {"other game",
       {{"x", kOn, "", "[[target]]\ngame_id = \"OTHER\"\n"}},
       nullptr,
       {"package does not target this game/image: x"}},
      {"exe hash letter case",
       {{"x", kOn, "", "[[target]]\ngame_id = \"*\"\nexe_sha256 = \"" + std::string(64, 'E') + "\"\n"}},
       nullptr,
       {"package does not target this game/image: x"}},
      {"disc hash", {{"x", kOn, "", "[[target]]\ngame_id = \"GAME\"\ndisc_sha256 = \"" + kDisc + "\"\n"}}, nullptr, {}},
      {"dependency off", {{"x", kOn + dep("y")}, {"y", feature("main")}}, nullptr, {"x requires enabled package y"}},
      {"dependency version",
       {{"x", kOn + dep("y", "^2.0.0")}, {"y", kOn}},
       nullptr,
       {"x requires y ^2.0.0"}},
      {"conflicts both ways",
       {{"x", kOn, "conflicts = [\"y\"]"}, {"y", kOn, "conflicts = [\"x\"]"}},
       nullptr,
       {"x conflicts with y", "y conflicts with x"}},
      {"cycle", {{"x", kOn + dep("y")}, {"y", kOn + dep("x")}}, nullptr, {"dependency cycle includes x"}},
      {"constraint",
       {{"x", kOn + lohi}},
       [](auto& m) { m.selections["x"].features["main"].values = {{"lo", "5"}, {"hi", "3"}}; },
       {"x/main: lo label must be less than or equal to hi label"}},
      {"invalid value",
       {{"x", kOn + int_option("level", 0, 10)}},
       [](auto& m) { m.selections["x"].features["main"].values["level"] = "11"; },
       {"x/main: invalid value for level"}},
      {"builtin resolver", {{"x", kOn, "resolver = \"builtin:nope\""}}, nullptr,
       {"x: built-in resolver is unavailable: nope"}},
      {"plugin unavailable",
       {{"x", kOn + "[[plugin]]\nfeature = \"main\"\nid = \"psx.none\"\n"}},
       nullptr,
       {"x/main: trusted plugin is unavailable: psx.none"}},
      {"plugin owned twice",
       {{"x", kOn + feature("more", true) + "[[plugin]]\nfeature = \"main\"\nid = \"psx.t\"\n[[plugin]]\nfeature = "
                                           "\"more\"\nid = \"psx.t\"\n[[plugin]]\nfeature = \"main\"\nid = \"psx.t\"\n"}},
       nullptr,
       {"x/more collides at plugin:psx.t with x/main"}},
      {"required resource",
       {{"x", kOn + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nrequired = true\n"}},
       nullptr,
       {"x/main: required resource not selected: r"}},
      {"requirement unmet",
       {{"x", kOn + "[[requirement]]\nfeature = \"main\"\npackage = \"y\"\nrequires_feature = \"nope\"\n"},
        {"y", feature("main")}},
       nullptr,
       {"x/main requires y/nope, but y 1.0.0 has no feature nope"}},
  };
  // Each case gets its own folder, because the ids x and y are reused and a package left over from
  // one case would join the next plan.
  for (const Case& c : cases) {
    disc_builder::TempDir dir;
    ModPackageManager m = make(dir.path(), c.pkgs);
    if (c.select) c.select(m);
    // A copy, not a reference, so that the comparison after resolve has something independent to
    // compare with.
    const auto before = m.selections;
    const ModResolution plan = m.resolve("GAME", std::string(64, 'e'), kDisc, false);
    EXPECT_EQ(plan.errors, c.errors) << c.name;
    EXPECT_EQ(plan.ok, c.errors.empty()) << c.name;
    // The fingerprint doubles as a sign of success: it is filled exactly when the plan is ok.
    EXPECT_EQ(plan.fingerprint.empty(), !plan.ok) << c.name;
    // A refused plan carries no partial results. Code that reads these lists without looking at ok
    // finds nothing to apply.
    if (!plan.ok) {
      EXPECT_TRUE(plan.packages.empty() && plan.writes.empty() && plan.plugins.empty() && plan.selections.empty())
          << c.name;
    }
    EXPECT_EQ(m.selections.size(), before.size()) << "resolve changes nothing: " << c.name;
  }
}

TEST(Resolve, TwoDerivedDiscsAreRefused) {
  disc_builder::TempDir dir;
  // The digest of the same text that is written to each delta.vcdiff below; the two must change
  // together.
  const std::string patch_sha = fingerprint_text("delta");
  const std::string derived = "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" + patch_sha +
                              "\"\noutput_size = 700\noutput_sha256 = \"" + std::string(64, '0') + "\"\n";
  // The patch files are put in place before make scans the folders, so the manifests never name a
  // file that does not exist yet.
  for (const char* id : {"d1", "d2"}) {
    fs::create_directories(dir / "installed" / id / "1.0.0");
    disc_builder::write_text(dir / "installed" / id / "1.0.0" / "delta.vcdiff", "delta");
  }
  // These bodies declare no feature, so the packages are switched on as a whole through enabled.
  // Both are installed, and the first plan must list only d1's disc because d2 is still off.
  ModPackageManager m = make(dir.path(), {{"d1", derived}, {"d2", derived}});
  m.selections["d1"].enabled = true;
  ModResolution plan = m.resolve("GAME", "", "", false);
  ASSERT_TRUE(plan.ok) << plan.errors[0];
  ASSERT_EQ(plan.derived_discs.size(), 1u);
  EXPECT_EQ(plan.derived_discs[0].output_size, 700u);
  EXPECT_EQ(plan.derived_discs[0].patch, dir / "installed/d1/1.0.0/delta.vcdiff");
  // Being installed was no problem; the second active provider is. One message names both ids, and
  // the whole plan is refused instead of one disc being picked.
  m.selections["d2"].enabled = true;
  plan = m.resolve("GAME", "", "", false);
  EXPECT_EQ(plan.errors, std::vector<std::string>{"more than one derived-disc provider is active: d1, d2"});
}

TEST(Resolve, EncodingsSparseFieldsAndOrder) {
  disc_builder::TempDir dir;
  // Each patch tests one encoding, and expected is the guard, the bytes that must be there before
  // the write. The maximum of b32 is 4000000000 so that 0xdeadbeef, 3735928559, is still a valid
  // value later on.
  const std::string body =
      kOn + int_option("b8", 0, 255) + int_option("b16", 0, 65535) + int_option("b32", 7, 4000000000) +
      int_option("z", 0, 255) +
      "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00000000\"\n"
      "replace_from = { option = \"b8\", encoding = \"u8\", offset = 1 }\norder = 5\n"
      "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010010\nexpected = \"0000\"\n"
      "replace_from = { option = \"b16\", encoding = \"u16le\" }\n"
      "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010020\nexpected = \"00000000\"\n"
      "replace_from = { option = \"b32\", encoding = \"u32le\", addend = 1 }\n"
      "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010030\nexpected = \"0000083c00000835\"\n"
      "replace_from = { option = \"b32\", encoding = \"mips_lui_ori_u32\" }\n"
      "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010040\nexpected = \"07000000\"\n"
      "replace_from = { option = \"b32\", encoding = \"u32le\", omit_when_default = true }\n"
      "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010050\nexpected = \"00\"\n"
      "replace_from = { option = \"z\", encoding = \"u8\" }\n"
      "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010060\nexpected = \"aabbccdd\"\n"
      "fields = [{ offset = 0, replace = \"aa\" }, { offset = 2, option = \"b8\", encoding = \"u8\" }, { offset = 3, "
      "replace = \"ee\" }]\n"
      "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010070\nexpected = \"0000083c00000835\"\n"
      "fields = [{ offset = 0, option = \"b32\", encoding = \"mips_lui_ori_u32\" }]\n"
      "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010080\nexpected = \"01\"\nreplace = "
      "\"02\"\nwhen_integer = { option = \"b8\", op = \"gt\", value = 10 }\n";
  ModPackageManager m = make(dir.path(), {{"enc", body}});
  // In hex the values are 0x12, 0x1234 and 0xabcd, so every byte in the results can be traced to
  // its option. z is left at its default of 0.
  m.selections["enc"].features["main"].values = {{"b8", "18"}, {"b16", "4660"}, {"b32", "43981"}};
  ModResolution plan = m.resolve("GAME", "", "", false);
  ASSERT_TRUE(plan.ok) << plan.errors[0];
  struct Want {
    uint64_t address;
    std::string replacement;  // hex; empty for a sparse write
    std::string fields;       // offset=hex,...
  };
  // The first patch has order 5 and lands between the patches at places 4 and 6 of the list,
  // counted from 0. 0x80010050 is absent because z encodes to 00, which equals its guard. With the
  // addend, 0xabcd becomes 0xabce, written ce ab 00 00. The sparse patch at 0x80010060 loses its
  // field at offset 0, as aa is already the guard byte. At 0x80010070 the high half is 0000 like
  // the guard, so only the low half at offset 4 remains.
  const Want want[] = {
      {0x80010010, "3412", ""},
      {0x80010020, "ceab0000", ""},
      {0x80010030, "0000083ccdab0835", ""},
      {0x80010040, "cdab0000", ""},
      {0x80010000, "00120000", ""},
      {0x80010060, "", "2=12,3=ee,"},
      {0x80010070, "", "4=cdab,"},
      {0x80010080, "02", ""},
  };
  // This has to stop the test on a mismatch, because the loop indexes plan.writes by the length of
  // want.
  ASSERT_EQ(plan.writes.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const auto& w = plan.writes[i];
    EXPECT_EQ(w.address, want[i].address) << i;
    EXPECT_EQ(hex_bytes(w.replacement), want[i].replacement) << i;
    // Fields are flattened to text such as "2=12,3=ee," so that one comparison covers their
    // number, order, offsets and bytes.
    std::string fields;
    for (const auto& f : w.fields) fields += std::to_string(f.offset) + "=" + hex_bytes(f.bytes) + ",";
    EXPECT_EQ(fields, want[i].fields) << i;
  }
  // Defaults: the omit_when_default patch and the when_integer patch drop out.
  m.selections["enc"].features["main"].values = {{"b32", "7"}, {"b8", "10"}};
  // b32 is set explicitly to 7, its default, and is still omitted, so the value decides and not
  // whether the player stored one. b8 is exactly 10, and "gt" 10 is strict, so that patch drops
  // out at the boundary.
  plan = m.resolve("GAME", "", "", false);
  ASSERT_TRUE(plan.ok);
  for (const auto& w : plan.writes) {
    EXPECT_NE(w.address, 0x80010040u);
    EXPECT_NE(w.address, 0x80010080u);
  }
  // A high half with its top bit set is written unchanged.
  m.selections["enc"].features["main"].values = {{"b32", "3735928559"}};  // 0xdeadbeef
  // The low half 0xbeef has its top bit set as well. The ori instruction zero-extends its
  // immediate, so the high half needs no carry correction and stays 0xdead, stored as ad de.
  plan = m.resolve("GAME", "", "", false);
  ASSERT_TRUE(plan.ok);
  for (const auto& w : plan.writes) {
    if (w.address == 0x80010030) {
      EXPECT_EQ(hex_bytes(w.replacement), "adde083cefbe0835");
    }
  }
}

// The address is written in decimal, which TOML reads as the same integer as the hex form used
// elsewhere.
std::string exe_patch(uint64_t address, const std::string& expected, const std::string& replace) {
  return "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " + std::to_string(address) +
         "\nexpected = \"" + expected + "\"\nreplace = \"" + replace + "\"\n";
}

TEST(Resolve, WriteCollisions) {
  const uint64_t x = 0x80010100;
  struct Case {
    const char* name;
    std::string first, second;
    // Checked only for cases without an error.
    size_t writes;
    std::string error;
    std::string resource;
  };
  // With x at 0x80010100, the second package often starts one byte later. In "bytes disagree", c1
  // puts 02 at 0x80010101 and c2 wants 05 there, hence the range 0x80010101-0x80010102, whose end
  // is exclusive. In "guards disagree" the guards are 11 and 22 at that byte, and the guard
  // message is the one reported although c2 would change nothing. Agreeing overlaps stay two
  // writes; only a fully identical write is dropped.
  const Case cases[] = {
      {"identical", exe_patch(x, "0000", "0102"), exe_patch(x, "0000", "0102"), 1, "", ""},
      {"same values where they meet", exe_patch(x, "000000", "010203"), exe_patch(x + 1, "0000", "0203"), 2, "", ""},
      {"guards disagree", exe_patch(x, "0011", "0111"), exe_patch(x + 1, "22", "22"), 1,
       "c2/main has an incompatible guard at main_exe:0x80010101-0x80010102 with c1/main",
       "main_exe:0x80010101-0x80010102"},
      {"bytes disagree", exe_patch(x, "0000", "0102"), exe_patch(x + 1, "00", "05"), 1,
       "c2/main collides at main_exe:0x80010101-0x80010102 with c1/main", "main_exe:0x80010101-0x80010102"},
      {"sparse owns only its fields",
       "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " + std::to_string(x) +
           "\nexpected = \"000000\"\nfields = [{ offset = 0, replace = \"01\" }]\n",
       exe_patch(x + 1, "0000", "0909"), 2, "", ""},
  };
  for (const Case& c : cases) {
    disc_builder::TempDir dir;
    // c1 is planned first, so it owns the bytes, and c2 is the one named as colliding.
    ModPackageManager m = make(dir.path(), {{"c1", kOn + c.first}, {"c2", kOn + c.second}});
    const ModResolution plan = m.resolve("GAME", "", "", false);
    if (c.error.empty()) {
      ASSERT_TRUE(plan.ok) << c.name << ": " << plan.errors[0];
      EXPECT_EQ(plan.writes.size(), c.writes) << c.name;
      EXPECT_EQ(plan.writes[0].package_id, "c1") << c.name;
    } else {
      EXPECT_EQ(plan.errors, std::vector<std::string>{c.error}) << c.name;
      // The diagnostic carries the same facts as the message in separate fields: the refused
      // package, the earlier owner and the contested range.
      ASSERT_EQ(plan.diagnostics.size(), 1u) << c.name;
      EXPECT_EQ(plan.diagnostics[0].resource, c.resource);
      EXPECT_EQ(plan.diagnostics[0].package_id, "c2");
      EXPECT_EQ(plan.diagnostics[0].other_package_id, "c1");
    }
  }
}

TEST(Resolve, OverlaysAgainstWritesAndChangedPayloads) {
  disc_builder::TempDir dir;
  const std::string target = "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + kDisc + "\"\n";
  // The payload "abc" covers offsets 100 to 102. The recorded digest is taken from that same text,
  // which is what the edited file at the end of the test no longer matches.
  const std::string overlay = "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 100\nfile = "
                              "\"payload.bin\"\nsha256 = \"" + fingerprint_text("abc") + "\"\n";
  for (const char* id : {"o1", "o2"}) {
    fs::create_directories(dir / "installed" / id / "1.0.0");
    disc_builder::write_text(dir / "installed" / id / "1.0.0" / "payload.bin", "abc");
  }
  // Offset 101 is the payload's second byte, 'b' or 0x62, so the patch writes what the overlay
  // already puts there.
  const std::string agreeing = "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 101\nexpected = "
                               "\"00\"\nreplace = \"62\"\n";
  // Offset 102 is the payload's third byte, 'c' or 0x63, and the patch wants 00. In hex that
  // offset is 0x66, the start of the range in the expected message.
  const std::string clashing = "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 102\nexpected = "
                               "\"00\"\nreplace = \"00\"\n";
  ModPackageManager m = make(dir.path(), {{"o1", kOn + overlay + agreeing, "", target},
                                          {"o2", kOn + overlay, "", target}});
  ModResolution plan = m.resolve("GAME", "", kDisc, false);
  ASSERT_TRUE(plan.ok) << plan.errors[0];
  // The agreeing patch stays in the plan as a write of its own beside the overlay.
  EXPECT_EQ(plan.writes.size(), 1u);
  ASSERT_EQ(plan.overlays.size(), 1u) << "the second, identical overlay is dropped silently";
  // The plan holds the payload's bytes and not just its path.
  EXPECT_EQ(plan.overlays[0].payload, (ModBytes{'a', 'b', 'c'}));
  EXPECT_EQ(plan.overlays[0].package_id, "o1");

  // A second root lets another o1 exist without touching the packages behind m, which are resolved
  // again below.
  disc_builder::TempDir dir2;
  fs::create_directories(dir2 / "installed" / "o1" / "1.0.0");
  disc_builder::write_text(dir2 / "installed" / "o1" / "1.0.0" / "payload.bin", "abc");
  ModPackageManager clash = make(dir2.path(), {{"o1", kOn + overlay + clashing, "", target}});
  // Both claims come from o1/main, so being the same owner does not excuse bytes that differ.
  plan = clash.resolve("GAME", "", kDisc, false);
  EXPECT_EQ(plan.errors,
            std::vector<std::string>{"o1/main collides at disc_user:0x66-0x67 with o1/main"});
  // The payload edited after the scan: same size, other bytes.
  disc_builder::write_text(dir / "installed" / "o2" / "1.0.0" / "payload.bin", "abd");
  // There is no new scan, so resolve itself reads the payload again. o2 is refused even though its
  // overlay was the duplicate dropped from the first plan: the content check applies to it as
  // well.
  plan = m.resolve("GAME", "", kDisc, false);
  EXPECT_EQ(plan.errors, std::vector<std::string>{"o2/main: overlay payload changed after installation"});
}

}  // namespace

namespace {

TEST(Resolve, VerifiedMediaAndPreparedPackages) {
  disc_builder::TempDir dir;
  const std::string media = "donor bytes";
  disc_builder::write_text(dir / "donor.bin", media);
  // The resource pins both size and digest, each computed from the text that was just written to
  // donor.bin.
  const std::string res = "[[resource]]\nfeature = \"main\"\nid = \"donor\"\nlabel = \"Donor\"\nrequired = true\nsize = " +
                          std::to_string(media.size()) + "\nsha256 = \"" + fingerprint_text(media) + "\"\n";
  // The two packages need the same resource and differ only in the prepare key, so a difference in
  // the results comes from that key.
  ModPackageManager m = make(dir.path(), {{"media", kOn + res}, {"prep", kOn + res, "prepare = \"some.preparer\""}});
  m.selections["media"].features["main"].resources["donor"] = (dir / "donor.bin").string();
  // Only media has its donor bound. With true as the last argument the plan succeeds although prep
  // lacks a required resource; with false, the same selections are refused below.
  ModResolution plan = m.resolve("GAME", "", "", true);
  ASSERT_TRUE(plan.ok) << plan.errors.at(0);
  ASSERT_EQ(plan.resources.size(), 1u) << "the prepared package's resources are skipped";
  // The plan carries the file's content, which the next line compares with the donor text.
  ASSERT_NE(plan.resources[0].bytes, nullptr);
  EXPECT_EQ(std::string(plan.resources[0].bytes->begin(), plan.resources[0].bytes->end()), media);
  plan = m.resolve("GAME", "", "", false);
  EXPECT_EQ(plan.errors, std::vector<std::string>{"prep/main: required resource not selected: donor"});
  m.selections["prep"].features["main"].resources["donor"] = (dir / "donor.bin").string();
  // The new text is also 11 bytes long, so the size still agrees and only the digest can reveal
  // the change. Both packages are bound to this file, and each reports it for itself instead of
  // the first failure ending the check.
  disc_builder::write_text(dir / "donor.bin", "donor bytez");
  plan = m.resolve("GAME", "", "", false);
  EXPECT_EQ(plan.errors, (std::vector<std::string>{"media/main: donor: donor SHA-256 does not match",
                                                   "prep/main: donor: donor SHA-256 does not match"}));
}

}  // namespace
