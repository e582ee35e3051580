// The plugin audit: registered plugins against the ids the manifests of a
// folder tree declare, in process and through the program's
// "--audit-mod-plugins", with its exact output and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_audit.h"
#include "mods/mod_registry.h"
#include "tests/mods/manifest_test_util.h"
#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"

using namespace VelkarionV4;
namespace fs = std::filesystem;

namespace {

// The audit looks at which ids are registered, so the callbacks have nothing to do.
void noop() {}
void insn(CPUState*, uint32_t) {}

// A valid manifest declaring the given plugin ids.
std::string manifest_declaring(const std::vector<std::string>& ids) {
  mod_test::Manifest m;
  // Ids go into the TOML text without escaping, so they must not contain quotes or backslashes.
  for (const std::string& id : ids) m.tables += "[[plugin]]\nfeature = \"main\"\nid = \"" + id + "\"\n";
  return m.text();
}

void write_manifest(const fs::path& dir, const std::string& text) {
  fs::create_directories(dir);
  disc_builder::write_text(dir / "manifest.toml", text);
}

// The three registered plugins meet different fates: demo.one is declared, demo.unused is
// reported, and only.insn is missing from the id list that the audit compares against.
TEST(PluginAudit, WalksTheTreeAndComparesIds) {
  // The registry is shared by the process. Ids registered before this test would show up as
  // undeclared and break the exact comparisons.
  mod_clear_plugins_for_tests();
  ASSERT_TRUE(mod_register_activation_plugin("demo.one", noop));
  ASSERT_TRUE(mod_register_vblank_plugin("demo.unused", noop));
  ASSERT_TRUE(mod_register_instruction_plugin("only.insn", 0x80010000, 0, insn));

  disc_builder::TempDir root;
  disc_builder::TempDir elsewhere;
  // demo.one is declared again in the next manifest, and the result must list it once.
  write_manifest(root / "a" / "1.0.0", manifest_declaring({"demo.one", "demo.two"}));
  write_manifest(root / "b" / "1.0.0", manifest_declaring({"demo.one"}));
  // The package id breaks the id rule with its capital letter. Such a manifest yields an error
  // line and is not part of the manifest count.
  write_manifest(root / "c", "format_version = 1\nid = \"Bad\"\nversion = \"1.0.0\"\nname = \"C\"\n");
  fs::create_directories(root / "d" / "manifest.toml");  // a folder of that name is no manifest
  disc_builder::write_text(root / "d" / "other.toml", "not a manifest");
  // A link to a manifest counts; a link to a folder is not followed.
  write_manifest(elsewhere / "linked", manifest_declaring({"demo.linked"}));
  write_manifest(elsewhere / "folder", manifest_declaring({"demo.folder"}));
  fs::create_directories(root / "e");
  fs::create_symlink(elsewhere / "linked" / "manifest.toml", root / "e" / "manifest.toml");
  fs::create_directory_symlink(elsewhere / "folder", root / "f");
  disc_builder::write_text(root / "plain", "x");

  const std::string file = (root / "plain").string();
  const std::string missing = (root / "missing").string();
  // A plain file and a missing path give the same kind of error, and neither stops the walk of the
  // other folders.
  const ModPluginAudit audit = mod_audit_registered_plugins({root.path().string(), file, missing});
  // The three are a, b and the linked manifest in e. The one in c went to the errors, and the
  // folder named manifest.toml in d was passed over.
  EXPECT_EQ(audit.manifest_count, 3u);
  EXPECT_EQ(audit.declared, (std::vector<std::string>{"demo.linked", "demo.one", "demo.two"}));
  EXPECT_EQ(audit.errors, (std::vector<std::string>{(root / "c" / "manifest.toml").string() + ": invalid package id",
                                                    file + ": not a directory", missing + ": not a directory"}));
  // An id with only instruction hooks is never reported.
  EXPECT_EQ(audit.undeclared, std::vector<std::string>{"demo.unused"});

  // With no folders nothing is declared, so demo.one becomes undeclared too. An empty list is not
  // an error in itself.
  const ModPluginAudit none = mod_audit_registered_plugins({});
  EXPECT_EQ(none.manifest_count, 0u);
  EXPECT_TRUE(none.errors.empty());
  EXPECT_EQ(none.undeclared, (std::vector<std::string>{"demo.one", "demo.unused"}));
}

// The program runs as a child process in an empty working folder, so files lying around where the
// tests were started can't influence it. The folder object lives until the run has returned.
process_runner::Result audit(const char* program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program, "--headless", "--audit-mod-plugins"};
  argv.insert(argv.end(), args.begin(), args.end());
  process_runner::Options options;
  disc_builder::TempDir cwd;
  options.cwd = cwd.path().string();
  return process_runner::run(argv, options);
}

// The exit status is 1 as soon as there is a manifest error or an undeclared plugin, and the last
// line says FAIL in the same cases.
TEST(PluginAudit, ProgramReportsEveryLineForm) {
  disc_builder::TempDir root;
  write_manifest(root / "good" / "1.0.0", manifest_declaring({"demo.one"}));
  // Format 10 begins with the accepted digit 1, so a comparison of the first character alone would
  // let it through.
  write_manifest(root / "bad" / "1.0.0", "format_version = 10\nid = \"bad\"\nversion = \"1.0.0\"\nname = \"B\"\n");
  const std::string bad = (root / "bad" / "1.0.0" / "manifest.toml").string();

  // The program without compiled-in plugins.
  auto r = audit(VELKARION_NO_PLUGINS, {root.path().string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "mod plugin audit: 1 manifest(s), 1 declared id(s), 0 registered id(s)\n"
            "  manifest error: " + bad + ": unsupported format_version\n"
            "mod plugin audit: FAIL\n");

  fs::remove_all(root / "bad");
  // The extra option must not be taken for a folder, which would add a "not a directory" line and
  // turn the result into FAIL.
  r = audit(VELKARION_NO_PLUGINS, {root.path().string(), "--other-option"});
  EXPECT_EQ(r.exit_code, 0);
  // One id is declared and none is registered, yet this passes. The audit complains about plugins
  // without a manifest, not about manifests whose plugin isn't compiled in.
  EXPECT_EQ(r.out, "mod plugin audit: 1 manifest(s), 1 declared id(s), 0 registered id(s)\nmod plugin audit: PASS\n");

  // The program with the plugin "test.linked" compiled in.
  r = audit(VELKARION_WITH_PLUGIN, {root.path().string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "mod plugin audit: 1 manifest(s), 1 declared id(s), 1 registered id(s)\n"
            "  UNDECLARED (can never run): test.linked\n"
            "mod plugin audit: FAIL\n");
  write_manifest(root / "linked" / "1.0.0", manifest_declaring({"test.linked"}));
  // Counts add up over the folders given: one manifest in each makes 2 manifests and 2 declared
  // ids.
  r = audit(VELKARION_WITH_PLUGIN, {(root / "linked").string(), (root / "good").string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "mod plugin audit: 2 manifest(s), 2 declared id(s), 1 registered id(s)\nmod plugin audit: PASS\n");

  // No path at all, and a file instead of a folder.
  r = audit(VELKARION_WITH_PLUGIN, {});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "mod plugin audit: 0 manifest(s), 0 declared id(s), 1 registered id(s)\n"
            "  UNDECLARED (can never run): test.linked\n"
            "mod plugin audit: FAIL\n");
  // The file is a valid manifest, but the audit accepts folders alone and does not read it.
  const std::string file = (root / "good" / "1.0.0" / "manifest.toml").string();
  r = audit(VELKARION_NO_PLUGINS, {file});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "mod plugin audit: 0 manifest(s), 0 declared id(s), 0 registered id(s)\n  manifest error: " + file +
                       ": not a directory\nmod plugin audit: FAIL\n");

  // The program itself carries the built-in and game plugins.
  r = audit(VELKARION, {});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "mod plugin audit: 0 manifest(s), 0 declared id(s), 17 registered id(s)");
  EXPECT_NE(r.out.find("  UNDECLARED (can never run): korvalen.events\n"), std::string::npos);
  EXPECT_NE(r.out.find("  UNDECLARED (can never run): psx.hd-textures\n"), std::string::npos);
}

}  // namespace
