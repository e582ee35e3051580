// Archive install and version removal on real folders: the reader's
// refusals with the disk checked after each, the install itself (then a
// plan resolved from it), and the order of removal checks.
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/mod_files.h"
#include "mods/mod_packages.h"
#include "tests/mods_plan/plan_test_util.h"
#include "tests/mods_plan/zip_writer.h"

namespace fs = std::filesystem;
using namespace VelkarionV4;
using zip_writer::Bytes;
using zip_writer::Item;
using zip_writer::text;

namespace {

const std::string kDisc(64, 'd');

// The overlay's digest is computed from "abc", the same bytes that package_items stores as the
// payload. Change one without the other and the overlay no longer matches its declared sha256.
std::string overlay_manifest(const std::string& version = "1.0.0") {
  return plan_test::manifest("ovl", version,
                             plan_test::feature("main", true) +
                                 "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 100\nfile = "
                                 "\"data/payload.bin\"\nsha256 = \"" +
                                 fingerprint_text("abc") + "\"\n",
                             "", "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + kDisc + "\"\n");
}

// Mixes the awkward but legal shapes: an explicit folder entry, a backslash as separator, and
// entries passed with method 0 beside one with the default method. The install test expects the
// backslash name to land at data/payload.bin.
std::vector<Item> package_items() {
  return {text("manifest.toml", overlay_manifest()), text("data/", "", 0), text("data\\payload.bin", "abc", 0)};
}

// Paths come back relative to dir, and folders are listed as well as files. A folder that does not
// exist yields an empty list because the error_code form of the iterator does not throw, so an
// empty result can mean either an empty folder or none at all.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(fs::relative(it->path(), dir).string());
  }
  // Directory iteration order is unspecified, so the comparison with a literal list needs the
  // sort.
  std::sort(out.begin(), out.end());
  return out;
}

uint32_t& at32(Bytes& b, size_t pos) { return *reinterpret_cast<uint32_t*>(&b[pos]); }

TEST(ZipReader, DirectoryRefusals) {
  zip_writer::Layout lay;
  // The layout records where the end record and each central record begin, so the cases can patch
  // single fields of an otherwise valid archive.
  const Bytes good = zip_writer::build({text("manifest.toml", "x")}, "", &lay);
  struct Case {
    const char* name;
    Bytes archive;
    const char* error;
  };
  // Overwrites width bytes at pos, low byte first as ZIP stores its numbers: 4097 in two bytes
  // becomes 01 10. It works on a copy, so each case starts again from the good archive.
  auto patched = [&](size_t pos, uint32_t v, int width) {
    Bytes b = good;
    for (int i = 0; i < width; ++i) b[pos + size_t(i)] = uint8_t(v >> (8 * i));
    return b;
  };
  // A ZIP comment holds at most 65535 bytes, so the 22-byte end record can start no more than
  // 65557 bytes before the end of the file. With 65536 zeros appended it starts at 65558, one byte
  // outside the range worth searching.
  Bytes far_end = good;
  far_end.insert(far_end.end(), 65536, 0);
  Bytes many = zip_writer::build({text("manifest.toml", "x")});
  // The longest legal comment, which puts the end record at exactly the farthest position. This
  // archive must still be read, as the counterpart of far_end.
  Bytes with_comment = zip_writer::build({text("manifest.toml", "x")}, std::string(65535, 'c'));
  Item enc = text("manifest.toml", "x");
  // Bit 0 of the general purpose flags marks an entry as encrypted.
  enc.flags = 1;
  Item method = text("manifest.toml", "x");
  // Neither 0 (stored) nor 8 (deflate), the two methods the other archives here use.
  method.method = 12;
  // Offsets follow the ZIP format: in the end record, +10 is the total entry count and +16 the
  // directory offset; in a central record, +28 is the name length. A count of 2 with one record
  // makes the reader look for a second record where the end record stands, and a name length of
  // 0xFFFF runs past the file.
  const Case cases[] = {
      {"21 bytes", Bytes(21, 0), "not a ZIP archive"},
      {"no end record", disc_builder::pattern(5000, 1), "ZIP end record is missing"},
      {"end record too far back", far_end, "ZIP end record is missing"},
      {"4097 entries", patched(lay.end + 10, 4097, 2), "ZIP central directory is invalid"},
      {"directory beyond the file", patched(lay.end + 16, uint32_t(lay.end) + 1, 4), "ZIP central directory is invalid"},
      {"wrong record signature", patched(lay.central[0], 0x12345678, 4), "ZIP entry record is invalid"},
      {"more entries than records", patched(lay.end + 10, 2, 2), "ZIP entry record is invalid"},
      {"encrypted", zip_writer::build({enc}), "encrypted ZIP entries are not supported"},
      {"method", zip_writer::build({method}), "ZIP compression method is not supported"},
      {"name truncated", patched(lay.central[0] + 28, 0xFFFF, 2), "ZIP entry name is truncated"},
      {"only an end record", zip_writer::build({}), "archive root does not contain manifest.toml"},
      {"manifest in a folder", zip_writer::build({text("pkg/manifest.toml", "x")}),
       "archive root does not contain manifest.toml"},
      {"manifest as a folder", zip_writer::build({text("manifest.toml/", "", 0)}),
       "archive root does not contain manifest.toml"},
  };
  for (const Case& c : cases) {
    std::vector<ZipEntry> entries;
    std::string error;
    EXPECT_FALSE(zip_read_directory(c.archive.data(), c.archive.size(), entries, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  std::vector<ZipEntry> entries;
  std::string error;
  EXPECT_TRUE(zip_read_directory(with_comment.data(), with_comment.size(), entries, &error)) << error;
  // Names that are absolute, carry a drive letter, are empty or climb above the root. "a/../../x"
  // goes down one level and up two, so it ends outside; "a/../x" further down stays inside and is
  // accepted.
  for (const char* name : {"../x", "/x", "C:x", "a/../../x", "", "\\x"}) {
    const Bytes b = zip_writer::build({text("manifest.toml", "x"), text(name, "y")});
    EXPECT_FALSE(zip_read_directory(b.data(), b.size(), entries, &error)) << name;
    // The message carries the name after backslashes have become slashes, so "\x" is reported as
    // "/x". The conversion has to come before the safety check, or a backslash could hide an
    // absolute path.
    EXPECT_EQ(error, std::string("unsafe ZIP path: ") + (name[0] == '\\' ? "/x" : name)) << name;
  }
  const Bytes ok = zip_writer::build({text("manifest.toml", "x"), text("a/../x", "y"), text("b\\c", "z")});
  ASSERT_TRUE(zip_read_directory(ok.data(), ok.size(), entries, &error)) << error;
  // Entries keep archive order, so index 2 is the third item, and its name is returned with the
  // separator already normalised.
  EXPECT_EQ(entries[2].name, "b/c");
  // Declared sizes adding up to exactly 256 MiB pass; one byte more does not.
  for (uint32_t extra : {0u, 1u}) {
    Item big = text("big", "");
    // The manifest takes one byte of the limit, so this entry declares 268435455 and then
    // 268435456. No such data exists in the archive: the sum is taken from the sizes in the
    // directory, before anything is inflated.
    big.uncompressed_size = uint32_t(268435456u - 1u + extra);
    const Bytes b = zip_writer::build({text("manifest.toml", "x"), big});
    const bool passes = zip_read_directory(b.data(), b.size(), entries, &error);
    EXPECT_EQ(passes, extra == 0) << error;
    if (extra != 0) {
      EXPECT_EQ(error, "expanded archive exceeds the size limit");
    }
  }
}

class InstallFixture : public ::testing::Test {
 protected:
  // Archives go beside the mods root, not in it, so a test can still require that root does not
  // exist after a refusal. Calls with the default name overwrite the previous archive.
  fs::path write_archive(const Bytes& bytes, const std::string& name = "pkg.zip") {
    const fs::path p = dir / name;
    disc_builder::write_file(p, bytes);
    return p;
  }
  // Nothing left behind: no staging folder content, nothing installed.
  void expect_clean(const char* name) {
    EXPECT_TRUE(tree(root / ".staging").empty()) << name;
    EXPECT_FALSE(fs::exists(root / "installed" / "ovl")) << name;
    EXPECT_TRUE(m.packages.empty()) << name;
  }
  // Declaration order matters: root is built from dir and the manager from root, and members are
  // initialised in this order. Each test gets its own fixture, hence its own folder and manager.
  disc_builder::TempDir dir;
  fs::path root = dir / "mods";
  ModPackageManager m{root};
};

TEST_F(InstallFixture, DirectoryRefusalsWriteNothing) {
  std::string error;
  EXPECT_FALSE(m.install_archive(dir / "missing.zip", nullptr, nullptr, &error));
  EXPECT_EQ(error, "cannot open " + (dir / "missing.zip").string());
  // One archive without a manifest at its root and one with an escaping path. Both fail while the
  // directory is read, which must happen before any folder is made: even the mods root stays
  // absent.
  for (const std::vector<Item>& items : {std::vector<Item>{text("pkg/manifest.toml", "x")},
                                         std::vector<Item>{text("manifest.toml", "x"), text("../evil", "x")}}) {
    EXPECT_FALSE(m.install_archive(write_archive(zip_writer::build(items)), nullptr, nullptr, &error));
    EXPECT_FALSE(fs::exists(root)) << error;
  }
  // Left over from the last pass of the loop, the archive with the escaping name.
  EXPECT_EQ(error, "unsafe ZIP path: ../evil");
}

// These archives have a readable directory, so the failure comes only while entries are extracted
// or the manifest is parsed. By then a staging folder may exist, and each refusal has to remove
// it. All cases share one manager, so a leftover would also show up in the cases after it.
TEST_F(InstallFixture, EntryRefusalsRemoveTheStagingFolder) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    std::function<void(Bytes&, const zip_writer::Layout&)> damage;
    std::string error;
  };
  // Takes the item by value and returns the changed copy, so payload stays intact for the other
  // cases that use it.
  auto with = [](Item i, std::function<void(Item&)> f) {
    f(i);
    return i;
  };
  const Item payload = text("data/payload.bin", "abc");
  // Four bytes of content behind entries that declare another length: text "abc" declares 3, so
  // the stream yields too much, and "abcde" declares 5, so it yields too little. Both must fail,
  // not be cut or padded.
  const Bytes stream = zip_writer::deflate_raw(Bytes{'a', 'b', 'c', 'd'});
  const Case cases[] = {
      {"local header", package_items(), [](Bytes& b, const auto& l) { at32(b, l.central[2] + 42) = 0xFFFFFF; },
       "ZIP local entry is invalid"},
      {"payload beyond the file",
       {text("manifest.toml", overlay_manifest()), with(payload, [](Item& i) { i.compressed_size = 1u << 30; })},
       nullptr, "ZIP entry payload is invalid"},
      {"stored sizes differ",
       {text("manifest.toml", overlay_manifest()), with(text("x", "abc", 0), [](Item& i) { i.uncompressed_size = 2; })},
       nullptr, "stored ZIP entry has inconsistent size"},
      {"inflates to more",
       {text("manifest.toml", overlay_manifest()),
        with(text("x", "abc"), [&](Item& i) { i.payload = stream; })},
       nullptr, "cannot inflate ZIP entry: x"},
      {"inflates to fewer",
       {text("manifest.toml", overlay_manifest()),
        with(text("x", "abcde"), [&](Item& i) {
          i.payload = stream;
        })},
       nullptr, "cannot inflate ZIP entry: x"},
      {"checksum", {text("manifest.toml", overlay_manifest()), with(payload, [](Item& i) { i.crc = 1; })}, nullptr,
       "ZIP entry checksum failed: data/payload.bin"},
      {"file where a folder goes",
       {text("manifest.toml", overlay_manifest()), text("data", "x"), payload}, nullptr,
       "cannot create archive parent directory: Not a directory"},
      {"manifest refused", {text("manifest.toml", "format_version = 9\n")}, nullptr, ""},
  };
  for (const Case& c : cases) {
    Bytes b;
    zip_writer::Layout lay;
    b = zip_writer::build(c.items, "", &lay);
    // Most cases are already wrong in their items and leave damage null. The local header case
    // needs the finished layout: +42 in a central record is the local header offset, and 0xFFFFFF
    // points far beyond this small archive.
    if (c.damage) c.damage(b, lay);
    std::string error;
    EXPECT_FALSE(m.install_archive(write_archive(b), nullptr, nullptr, &error)) << c.name;
    // An empty expected text means the wording belongs to the manifest parser; only the mention of
    // manifest.toml is required then.
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error) << c.name;
    } else {
      EXPECT_NE(error.find("manifest.toml"), std::string::npos) << c.name << ": " << error;
    }
    expect_clean(c.name);
  }
}

TEST_F(InstallFixture, InstallThenResolveTheOverlay) {
  const fs::path archive = write_archive(zip_writer::build(package_items()));
  std::string id, version, error;
  ASSERT_TRUE(m.install_archive(archive, &id, &version, &error)) << error;
  EXPECT_EQ(id, "ovl");
  EXPECT_EQ(version, "1.0.0");
  const fs::path dest = root / "installed" / "ovl" / "1.0.0";
  // The exact list proves three things at once: the folder entry became a folder, the backslash
  // name became a path inside it, and nothing extra was published.
  EXPECT_EQ(tree(dest), (std::vector<std::string>{"data", "data/payload.bin", "manifest.toml"}));
  EXPECT_TRUE(tree(root / ".staging").empty());
  const ModPackage& p = m.packages.at("ovl").at("1.0.0");
  EXPECT_EQ(p.origin, ModPackageOrigin::installed);
  EXPECT_EQ(p.directory, dest);
  EXPECT_EQ(p.overlays.at(0).file, dest / "data/payload.bin") << "rebased out of the staging folder";
  // Resolving right after the install, with no scan between, shows that the manager's own record
  // is usable. The digest has to be kDisc because the manifest names it in its target.
  const ModResolution plan = m.resolve("GAME", "", kDisc, false);
  ASSERT_TRUE(plan.ok) << plan.errors.at(0);
  ASSERT_EQ(plan.overlays.size(), 1u);
  EXPECT_EQ(plan.overlays[0].payload, (ModBytes{'a', 'b', 'c'}));

  // The same archive again: refused, no staging folder left.
  EXPECT_FALSE(m.install_archive(archive, nullptr, nullptr, &error));
  EXPECT_EQ(error, "package version is already installed");
  EXPECT_TRUE(tree(root / ".staging").empty());
}

TEST_F(InstallFixture, StagingAndDestinationGuards) {
  const Bytes bytes = zip_writer::build(package_items());
  const fs::path archive = write_archive(bytes);
  // The staging folder is named after the CRC-32 of the whole archive, in decimal. The test
  // rebuilds that name to occupy it beforehand, so a change to the installer's naming must be made
  // here too.
  const fs::path staging = root / ".staging" / ("install-" + std::to_string(crc32(0, bytes.data(), uInt(bytes.size()))));
  fs::create_directories(staging / "keep");
  std::string error;
  EXPECT_FALSE(m.install_archive(archive, nullptr, nullptr, &error));
  EXPECT_EQ(error, "install staging path already exists; remove " + staging.string());
  // The existing folder is not the installer's to delete: the refusal must leave its content
  // alone, unlike the refusals that clean up a folder made by the same call.
  EXPECT_TRUE(fs::exists(staging / "keep"));
  fs::remove_all(root / ".staging");

  // A staging root that is a link to elsewhere is refused untouched.
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", root / ".staging");
  EXPECT_FALSE(m.install_archive(archive, nullptr, nullptr, &error));
  EXPECT_EQ(error.rfind("cannot create install staging root: ", 0), 0u) << error;
  EXPECT_TRUE(tree(dir / "elsewhere").empty());
  // Removes the link itself, not the folder it points to, so "elsewhere" can serve the next case.
  fs::remove(root / ".staging");

  // So is an installed id folder that links elsewhere.
  fs::create_directories(root / "installed");
  fs::create_directory_symlink(dir / "elsewhere", root / "installed" / "ovl");
  EXPECT_FALSE(m.install_archive(archive, nullptr, nullptr, &error));
  EXPECT_EQ(error.rfind("cannot create package directory: ", 0), 0u) << error;
  EXPECT_TRUE(tree(dir / "elsewhere").empty());
  // This refusal comes at the publishing step, so the extracted files must be cleared from staging
  // as well.
  EXPECT_TRUE(tree(root / ".staging").empty());
  fs::remove(root / "installed" / "ovl");

  // A shipped package of the same id and version: the installed one replaces it.
  plan_test::write_package(root, "bundled", "ovl", "1.0.0", plan_test::feature("main"));
  // The bundled package was written straight to disk, so the manager knows it only after a new
  // scan. The origin is asserted first; without that, the final check could pass with no
  // replacement having taken place.
  m = plan_test::scanned(root);
  ASSERT_EQ(m.packages.at("ovl").at("1.0.0").origin, ModPackageOrigin::bundled);
  ASSERT_TRUE(m.install_archive(archive, nullptr, nullptr, &error)) << error;
  EXPECT_EQ(m.packages.at("ovl").at("1.0.0").origin, ModPackageOrigin::installed);
}

// The packages are arranged so that each refusal has its own cause: a is on and depends on b, c is
// off but has a requirement on d, s is bundled, and e is unrelated to the rest. Later steps rely
// on the selections made by earlier ones.
TEST(RemoveVersion, ChecksInOrder) {
  disc_builder::TempDir dir;
  const fs::path root = dir.path();
  using plan_test::feature;
  plan_test::write_package(root, "installed", "b", "1.0.0", feature("main"));
  plan_test::write_package(root, "installed", "b", "1.2.0", feature("main"));
  plan_test::write_package(root, "installed", "a", "1.0.0",
                           feature("main", true) + "[[dependency]]\nid = \"b\"\nversion = \"^1.0.0\"\n");
  plan_test::write_package(root, "installed", "c", "1.0.0",
                           feature("main") + "[[requirement]]\nfeature = \"main\"\npackage = \"d\"\nrequires_feature = "
                                             "\"x\"\n");
  plan_test::write_package(root, "installed", "d", "1.0.0", feature("x"));
  plan_test::write_package(root, "bundled", "s", "1.0.0", feature("main"));
  plan_test::write_package(root, "installed", "e", "1.0.0", feature("main"));
  ModPackageManager m = plan_test::scanned(root);
  std::string error;
  // With 1.2.0 selected, 1.0.0 is not the active version, so the refusal below can come only from
  // a's dependency.
  ASSERT_TRUE(m.select_version("b", "1.2.0", nullptr));
  EXPECT_FALSE(m.remove_version("b", "1.0.0", &error));
  EXPECT_EQ(error, "cannot remove a version required by a") << "only the removed version is tested";
  // 1.9.9 satisfies ^1.0.0, so the dependency check refuses it before the check for an installed
  // version is reached.
  EXPECT_FALSE(m.remove_version("b", "1.9.9", &error));
  EXPECT_EQ(error, "cannot remove a version required by a") << "even when it is not installed";
  EXPECT_FALSE(m.remove_version("a", "1.0.0", &error));
  EXPECT_EQ(error, "cannot remove an active package version");
  // c's requirement belongs to its main feature and counts once that feature is on. The message
  // therefore names c/main, while a package-wide dependency names just the package.
  ASSERT_TRUE(m.set_feature_enabled("c", "main", true, nullptr));
  EXPECT_FALSE(m.remove_version("d", "1.0.0", &error));
  EXPECT_EQ(error, "cannot remove a version required by c/main");
  EXPECT_FALSE(m.remove_version("e", "2.0.0", &error));
  EXPECT_EQ(error, "package version is not installed");
  EXPECT_FALSE(m.remove_version("s", "1.0.0", &error));
  EXPECT_EQ(error, "cannot remove a bundled package; it ships with the game");
  // The selected version with every feature off goes; the id with it.
  ASSERT_TRUE(m.remove_version("e", "1.0.0", &error)) << error;
  EXPECT_EQ(m.packages.count("e"), 0u);
  EXPECT_FALSE(fs::exists(root / "installed" / "e" / "1.0.0"));
  // Once a is off, b 1.0.0 may go; 1.2.0 stays.
  ASSERT_TRUE(m.set_feature_enabled("a", "main", false, nullptr));
  ASSERT_TRUE(m.remove_version("b", "1.0.0", &error)) << error;
  EXPECT_EQ(m.packages.at("b").size(), 1u);
}

}  // namespace

namespace {

// The manifest has no feature table, which makes this a legacy package. The patch path was first
// resolved while the files lay in staging, so it must be moved to the published folder or it would
// point at a folder that is gone.
TEST(Install, DerivedDiscPatchIsRebasedIntoThePublishedFolder) {
  disc_builder::TempDir dir;
  const std::string manifest = plan_test::manifest(
      "legacy.pkg", "2.0.0",
      "[[derived_disc]]\npatch = \"patches/disc.vcdiff\"\npatch_sha256 = \"" + fingerprint_text("delta") +
          "\"\noutput_size = 10\noutput_sha256 = \"" + std::string(64, '0') + "\"\n");
  disc_builder::write_file(dir / "a.zip", zip_writer::build({text("manifest.toml", manifest),
                                                             text("patches/disc.vcdiff", "delta")}));
  ModPackageManager m(dir / "mods");
  std::string error;
  ASSERT_TRUE(m.install_archive(dir / "a.zip", nullptr, nullptr, &error)) << error;
  const ModPackage& p = m.packages.at("legacy.pkg").at("2.0.0");
  EXPECT_EQ(p.derived_discs.at(0).patch, dir / "mods/installed/legacy.pkg/2.0.0/patches/disc.vcdiff");
  EXPECT_TRUE(fs::exists(p.derived_discs.at(0).patch));
}

}  // namespace
