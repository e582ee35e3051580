// Verified donor media in their three formats, and resource preparation
// through a registered preparer with its refusals.
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/mod_files.h"
#include "mods/mod_media.h"
#include "mods/mod_packages.h"
#include "mods/mod_registry.h"
#include "tests/mods_plan/plan_test_util.h"

namespace fs = std::filesystem;
using namespace VelkarionV4;
using disc_builder::Bytes;

namespace {

std::string sha(const Bytes& b) { return fingerprint_text(b.data(), b.size()); }

bool load(const fs::path& file, const std::string& format, uint64_t size, const std::string& digest,
          std::shared_ptr<const ModBytes>& data, std::string* error) {
  return load_mod_media(file, format, size, digest, data, error);
}

// The same ROM in three byte orders must load as the big-endian image. The header 80 37 12 40
// reads 37 80 40 12 with byte pairs swapped and 40 12 37 80 with each 4-byte word reversed.
TEST(Media, N64ByteOrdersGiveOneImage) {
  disc_builder::TempDir dir;
  Bytes big = disc_builder::pattern(256, 7);
  big[0] = 0x80, big[1] = 0x37, big[2] = 0x12, big[3] = 0x40;
  Bytes swapped = big, little = big;
  for (size_t i = 0; i < big.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  for (size_t i = 0; i < big.size(); i += 4) {
    std::swap(little[i], little[i + 3]);
    std::swap(little[i + 1], little[i + 2]);
  }
  const std::string digest = sha(big);
  // The digest is that of the big-endian image in all three passes, so the loader has to reorder
  // the bytes before it hashes them.
  for (const Bytes* image : {&big, &swapped, &little}) {
    disc_builder::write_file(dir / "rom.z64", *image);
    std::shared_ptr<const ModBytes> data;
    std::string error;
    ASSERT_TRUE(load(dir / "rom.z64", "n64-rom", big.size(), digest, data, &error)) << error;
    EXPECT_EQ(*data, big);
  }
  Bytes odd = big;
  // A first byte of 12 fits none of the three known headers. The order is judged before the
  // digest, so the message is about byte order, and the caller's pointer stays null.
  odd[0] = 0x12;
  disc_builder::write_file(dir / "rom.z64", odd);
  std::shared_ptr<const ModBytes> data;
  std::string error;
  EXPECT_FALSE(load(dir / "rom.z64", "n64-rom", big.size(), digest, data, &error));
  EXPECT_EQ(error, "unrecognized N64 ROM byte order");
  EXPECT_EQ(data, nullptr);
}

TEST(Media, FileRefusals) {
  disc_builder::TempDir dir;
  const Bytes bytes = disc_builder::pattern(100, 1);
  disc_builder::write_file(dir / "d.bin", bytes);
  const std::string digest = sha(bytes);
  std::string upper = digest;
  // Digests are accepted in lower case only; the same value in capitals is refused as malformed,
  // not compared.
  for (char& c : upper) c = char(std::toupper(c));
  struct Case {
    const char* name;
    std::string format;
    uint64_t size;
    std::string digest;
    const char* error;
  };
  // Each row breaks one rule, and the message shows which check fires first. 536870913 is 512 MiB
  // plus one byte. The N64 row passes the size checks with 100 bytes and fails on its header; the
  // last row has a well-formed digest and so reaches the comparison.
  const Case cases[] = {
      {"upper-case digest", "file", 100, upper, "invalid donor size or SHA-256"},
      {"size zero", "file", 0, digest, "invalid donor size or SHA-256"},
      {"size above 512 MiB", "file", 536870913, digest, "invalid donor size or SHA-256"},
      {"one byte short", "file", 99, digest, "donor file size does not match"},
      {"other format", "zip", 100, digest, "unsupported donor media format"},
      {"n64 size", "n64-rom", 100, digest, "unrecognized N64 ROM byte order"},
      {"wrong digest", "file", 100, std::string(64, 'a'), "donor SHA-256 does not match"},
  };
  for (const Case& c : cases) {
    std::shared_ptr<const ModBytes> data;
    // Starts non-empty so that a refusal that forgot to write its message would be noticed.
    std::string error = "stale";
    EXPECT_FALSE(load(dir / "d.bin", c.format, c.size, c.digest, data, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  // The file really has 60 bytes, so it passes the general size check and is refused by the N64
  // size rule. The digest belongs to d.bin, but it is never reached.
  disc_builder::write_file(dir / "small.bin", Bytes(60, 0x80));
  std::shared_ptr<const ModBytes> data;
  std::string error;
  EXPECT_FALSE(load(dir / "small.bin", "n64-rom", 60, digest, data, &error));
  EXPECT_EQ(error, "invalid N64 ROM size");
  EXPECT_FALSE(load(dir / "missing.bin", "file", 60, digest, data, &error));
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(load(dir / "d.bin", "file", 100, digest, data, &error)) << error;
  // The string still held the message of the failed load above, so success has to clear it.
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(*data, bytes);
}

// Size and digest describe the 2048-byte user data of the data track, whatever the container. One
// digest therefore fits the plain image, both raw sector forms and a cue sheet.
TEST(Media, DiscDonorsHashTheirDataTrack) {
  disc_builder::TempDir dir;
  const Bytes cooked = disc_builder::build_iso(disc_builder::default_spec());
  const std::string digest = sha(cooked);
  disc_builder::write_file(dir / "cooked.iso", cooked);
  disc_builder::write_file(dir / "raw.bin", disc_builder::to_raw_mode2(cooked));
  disc_builder::write_file(dir / "mode1.bin", disc_builder::to_raw_mode1(cooked));
  // The audio track after the data must count neither towards the size nor the hash.
  const disc_builder::BinCue withaudio =
      disc_builder::write_bin_cue(dir.path(), "game", disc_builder::to_raw_mode2(cooked),
                                  {disc_builder::audio_track(200, 3)});
  for (const fs::path& image : {dir / "cooked.iso", dir / "raw.bin", dir / "mode1.bin", withaudio.cue}) {
    std::shared_ptr<const ModBytes> data;
    std::string error;
    ASSERT_TRUE(load(image, "psx-disc", cooked.size(), digest, data, &error)) << image << ": " << error;
    EXPECT_EQ(*data, cooked) << image;
  }
  // A data image declared as an audio track.
  disc_builder::write_file(dir / "audio.bin", disc_builder::to_raw_mode2(cooked));
  disc_builder::write_text(dir / "audio.cue", "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  struct Case {
    fs::path image;
    uint64_t size;
    const char* error;
  };
  Bytes notiso = cooked;
  // Sector 16 holds the primary volume descriptor, and its byte 1 is the first letter of "CD001".
  // Only that byte changes, so the size still matches and the volume check is the one that
  // refuses, ahead of the digest.
  notiso[16 * 2048 + 1] = 'X';
  disc_builder::write_file(dir / "notiso.iso", notiso);
  const Case cases[] = {
      {dir / "audio.cue", cooked.size(), "donor data-track size does not match"},
      {dir / "cooked.iso", cooked.size() - 2048, "donor data-track size does not match"},
      {dir / "notiso.iso", cooked.size(), "donor disc is not a 2048-byte ISO9660 volume"},
      {dir / "missing.iso", cooked.size(), "cannot open donor disc"},
  };
  for (const Case& c : cases) {
    std::shared_ptr<const ModBytes> data;
    std::string error;
    EXPECT_FALSE(load(c.image, "psx-disc", c.size, digest, data, &error)) << c.image;
    EXPECT_EQ(error, c.error) << c.image;
  }
}

// The test preparer: returns whatever the test put in g_outputs.
ModPreparedOutputs g_outputs;
// Copy of the context from the latest call, overwritten each time; with two packages switched on,
// it shows just the last one prepared.
ModPrepareContext g_seen;
int g_calls = 0;
// Outputs are filled in even when the call fails, so the tests can see that the manager does not
// keep them. A key named "fail" selects the refusal.
bool test_preparer(const ModPrepareContext& context, ModPreparedOutputs& outputs, std::string& error) {
  ++g_calls;
  g_seen = context;
  outputs = g_outputs;
  if (outputs.count("fail") != 0) {
    error = "preparer says no";
    return false;
  }
  return true;
}

// Four roles in one feature: donor is a required input, extra an optional input, made a required
// output with size and digest, and plain has neither input_only nor a digest, so it may not be
// returned as an output.
std::string prepared_package(const std::string& game = "*") {
  return "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
         "[[resource]]\nfeature = \"main\"\nid = \"donor\"\nlabel = \"Donor disc\"\ninput_only = true\nrequired = "
         "true\n"
         "[[resource]]\nfeature = \"main\"\nid = \"extra\"\nlabel = \"Extra\"\ninput_only = true\n"
         "[[resource]]\nfeature = \"main\"\nid = \"made\"\nlabel = \"Made\"\nrequired = true\nsize = 3\nsha256 = \"" +
         std::string(64, 'a') + "\"\n"
         "[[resource]]\nfeature = \"main\"\nid = \"plain\"\nlabel = \"Plain\"\n";
}

TEST(Prepare, PreparerOutputsBecomeResourcePaths) {
  ASSERT_TRUE(mod_register_media_preparer("test.prep", test_preparer, nullptr));
  disc_builder::TempDir dir;
  const fs::path root = dir / "mods";
  plan_test::write_package(root, "installed", "p", "1.0.0", prepared_package(), "prepare = \"test.prep\"");
  plan_test::write_package(root, "installed", "q", "1.0.0", prepared_package(),
                           "prepare = \"test.prep\"");
  plan_test::write_package(root, "installed", "other", "1.0.0", prepared_package(), "prepare = \"nothing.here\"");
  ModPackageManager m = plan_test::scanned(root);
  // A switched-off package is left alone.
  ASSERT_TRUE(m.set_feature_enabled("other", "main", false, nullptr));
  disc_builder::write_text(dir / "donor.bin", "d");
  // Only p gets its donor. q is left without one on purpose, to make a later package fail after p
  // has been prepared.
  ASSERT_TRUE(m.set_feature_resource_path("p", "main", "donor", dir / "donor.bin", nullptr));

  std::string error;
  g_outputs = {{"made", dir / "made.bin"}};
  EXPECT_FALSE(m.prepare_resources("GAME", "/discs/a.cue", "/imports", &error, false));
  EXPECT_EQ(error, "q name: select Donor disc") << "q has no donor bound";
  // The result is all or nothing: outputs are committed only when every package has succeeded.
  EXPECT_FALSE(m.selections["p"].features["main"].resources.count("made")) << "p's outputs are dropped too";

  ASSERT_TRUE(m.set_feature_resource_path("q", "main", "donor", dir / "donor.bin", nullptr));
  // A copy taken before the bad outputs, to show that the bindings are unchanged afterwards. The
  // valid "made" is dropped along with "plain".
  const auto before = m.selections;
  g_outputs = {{"made", dir / "made.bin"}, {"plain", dir / "plain.bin"}};
  EXPECT_FALSE(m.prepare_resources("GAME", "/discs/a.cue", "/imports", &error, false));
  EXPECT_EQ(error, "preparer returned an undeclared or unverified output");
  EXPECT_EQ(m.selections.at("p").features.at("main").resources, before.at("p").features.at("main").resources);
  g_outputs = {{"donor", dir / "x.bin"}};
  EXPECT_FALSE(m.prepare_resources("GAME", "/discs/a.cue", "/imports", &error, false));
  EXPECT_EQ(error, "preparer returned an undeclared or unverified output") << "an input is no output";
  g_outputs = {};
  EXPECT_FALSE(m.prepare_resources("GAME", "/discs/a.cue", "/imports", &error, false));
  EXPECT_EQ(error, "p name: preparer omitted Made");
  g_outputs = {{"fail", dir / "x"}};
  EXPECT_FALSE(m.prepare_resources("GAME", "/discs/a.cue", "/imports", &error, false));
  EXPECT_EQ(error, "p name: preparer says no");
  // The last argument asks for the secondary callback, which was registered as nullptr. The call
  // fails with nothing after the package name.
  EXPECT_FALSE(m.prepare_resources("GAME", "/discs/a.cue", "/imports", &error, true));
  EXPECT_EQ(error, "p name: ") << "no secondary callback";

  g_outputs = {{"made", dir / "made.bin"}};
  g_calls = 0;
  ASSERT_TRUE(m.prepare_resources("GAME", "/discs/a.cue", "/imports", &error, false)) << error;
  // One call each for p and q; the switched-off package is skipped although its preparer is not
  // registered. The counter was reset just before, so the failed attempts do not count.
  EXPECT_EQ(g_calls, 2);
  // The path is stored as text. made.bin is never written in this test, so preparation does not
  // check the output file against its declared size and digest.
  EXPECT_EQ(m.selections.at("p").features.at("main").resources.at("made"), (dir / "made.bin").string());
  EXPECT_EQ(g_seen.feature_id, "main");
  EXPECT_EQ(g_seen.source_disc, "/discs/a.cue");
  EXPECT_EQ(g_seen.imports_root, "/imports");
  // The program root handed to a preparer is the parent of the mods root, not the mods root
  // itself.
  EXPECT_EQ(g_seen.program_root, dir.path());
  ASSERT_EQ(g_seen.inputs.size(), 2u);
  EXPECT_EQ(g_seen.inputs.at("extra"), fs::path()) << "an unbound optional input arrives empty";

  // Switched on again, the package without a registered preparer fails.
  ASSERT_TRUE(m.set_feature_enabled("other", "main", true, nullptr));
  EXPECT_FALSE(m.prepare_resources("GAME", "/discs/a.cue", "/imports", &error, false));
  EXPECT_EQ(error, "other name: media preparer is not installed");
}

}  // namespace
