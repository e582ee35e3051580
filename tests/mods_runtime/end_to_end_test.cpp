// The mod runtime end to end on a real guest program: a ZIP package built
// here is installed, selected, committed and activated, with test plugins
// registered in this binary, and the runner shows the changed output. Bad
// mods leave the program, the installed tree and "state.toml" untouched.
// Built twice: interpreted, and against the program's compiled image with
// its instruction site and hooked function as mod sites.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "mods/mod_interface.h"
#include "mods/mod_files.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "tests/guest/runner/guest_runner.h"
#include "tests/mods_plan/plan_test_util.h"
#include "tests/mods_plan/zip_writer.h"

namespace fs = std::filesystem;
using namespace VelkarionV4;

namespace {

// SetUp refills this from the stock run, so anything that reads it, such as register_plugin,
// good_patches or the case table, must run after SetUp. operator[] turns a name the program did
// not print into address 0. It has namespace scope because the VBlank callback, a lambda without
// captures, reads it while the guest runs.
std::map<std::string, uint32_t> s_addr;

// "A name hex" lines of the program's output.
std::map<std::string, uint32_t> addresses(const std::string& output) {
  std::map<std::string, uint32_t> out;
  std::istringstream in(output);
  std::string tag, name, hex;
  while (in >> tag) {
    // Drops the rest of any other line, such as the number in "C 00001111"; otherwise that number
    // would be read as the next tag. hex is only scratch space here.
    if (tag != "A") {
      std::getline(in, hex);
      continue;
    }
    in >> name >> hex;
    out[name] = uint32_t(std::stoul(hex, nullptr, 16));
  }
  return out;
}

// Keeps the result lines and drops those starting with 'A', so runs are compared by what the
// program computed. Only the first character is tested, and each kept line ends in one newline,
// even if the output's last line had none.
std::string values(const std::string& output) {
  std::string out;
  std::istringstream in(output);
  std::string l;
  while (std::getline(in, l)) {
    if (!l.empty() && l[0] != 'A') out += l + "\n";
  }
  return out;
}

// Writes the word as hex bytes in memory order, low byte first, as the manifest's expected and
// replace strings need: 0x8F000100 becomes "0001008f". The buffer holds eight digits and the
// terminator.
std::string le(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
  return b;
}

// Used both as an address in the manifest and as text in the expected rejection message, so the
// "0x" and the eight upper-case digits must match what the runtime prints.
std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// Registers three kinds of hook under the one id that manifest() lists as a plugin. The ASSERT
// macros leave only this helper on failure, not the calling test.
void register_plugin() {
  ASSERT_TRUE(mod_register_instruction_plugin("e2e.plugin", s_addr["pass_site"], 0x00801021u,
                                              [](CPUState* cpu, uint32_t) { cpu->gpr[4] = 0x3333; }));
  // Nothing in the stock program calls this address; the second patch of good_patches points the
  // guest there. The F line then shows a0 + 0x1111 = 0x4444 + 0x1111 = 0x5555.
  ASSERT_TRUE(mod_register_guest_function_plugin("e2e.plugin", 0x8F000100u,
                                                 [](CPUState* cpu, uint32_t) { cpu->gpr[2] = cpu->gpr[4] + 0x1111; }));
  // Changes the V line from 00000000 to 00006666. The address is looked up at each call, so s_addr
  // must keep its entries while the guest runs.
  ASSERT_TRUE(mod_register_vblank_plugin("e2e.plugin", [] { psx_mod_write_word(s_addr["vblank_word"], 0x6666); }));
}

// The plugin and the patches all name the feature "main", so they are selected together. Patch
// text goes last because every [[patch]] opens a new TOML table.
std::string manifest(const std::string& patches, const std::string& id = "e2e") {
  return plan_test::manifest(id, "1.0.0",
                             plan_test::feature("main", true) + "[[plugin]]\nfeature = \"main\"\nid = \"e2e.plugin\"\n" +
                                 patches);
}

// The first patch swaps the constant's two low bytes, 11 11 for 22 22, which moves the C line from
// 00001111 to 00002222. The second replaces the word stored at call_target, which must still hold
// call_value, with 0x8F000100. That number must stay equal to the address register_plugin gives
// its guest function.
std::string good_patches() {
  return "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " + hex32(s_addr["get_constant"]) +
         "\nexpected = \"11110224\"\nreplace = \"22220224\"\n"
         "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " +
         hex32(s_addr["call_target"]) + "\nexpected = \"" + le(s_addr["call_value"]) + "\"\nreplace = \"" +
         le(0x8F000100u) + "\"\n";
}

class EndToEnd : public ::testing::Test {
 protected:
  // Runs the program without mods first, for its addresses and its baseline. A fatal failure here
  // makes gtest skip the test body, so no test builds patches from missing addresses.
  void SetUp() override {
    const guest_runner::Result plain = guest_runner::run_file(kExe, ~0ull, false);
    ASSERT_EQ(plain.exit_code, 0) << plain.error;
    s_addr = addresses(plain.output);
    stock = values(plain.output);
    // Pins the baseline itself, so a changed guest program fails here and not as a puzzling
    // mismatch in a mod test.
    ASSERT_EQ(stock, "C 00001111\nF 00004445\nI 00001234\nV 00000000\n");
#ifdef VELK_MOD_TARGET_COMPILED
    EXPECT_EQ(plain.insns, 0u) << "the compiled image runs the whole program";
#else
    EXPECT_GT(plain.insns, 1000000u) << "the interpreter runs the program";
#endif
    mods = dir / "mods";
    fs::create_directories(mods);
  }
  // The counter gives p1.zip, p2.zip and so on, so a second package in one test does not overwrite
  // the first. The files lie beside mods, not in it, and so stay out of the tree() snapshots.
  fs::path archive(const std::vector<zip_writer::Item>& items) {
    const fs::path p = dir / ("p" + std::to_string(++archives) + ".zip");
    disc_builder::write_file(p, zip_writer::build(items));
    return p;
  }
  // Installs (when given), selects and commits; the message of the first
  // failing step.
  std::string apply(const std::vector<zip_writer::Item>& items) {
    // The steps depend on each other: initialize binds the package manager to the mods folder,
    // install and save_state record the package, and commit builds the plan that activation reads.
    // An empty string means that all of them succeeded.
    std::string error;
    if (!mod_runtime_initialize(mods.string(), "GAME", entry(), kExe, &error)) return error;
    if (!items.empty()) {
      std::string id;
      if (!runtime_mods().package_manager.install_archive(archive(items), &id, nullptr, &error)) return error;
      if (!runtime_mods().package_manager.save_state(&error)) return error;
    }
    if (!mod_runtime_commit(nullptr, &error, true)) return error;
    // Must follow a successful commit, since without a good plan activation sets up no hooks.
    mod_runtime_activate_plugins();
    return "";
  }
  // The entry address from the PS-X EXE header.
  static uint32_t entry() {
    // The header stores the address low byte first from offset 0x10, so bytes 00 00 01 80 give
    // 0x80010000. Each byte is widened before its shift, which keeps a top byte of 0x80 out of the
    // sign bit of int. The file must have at least 0x14 bytes.
    const disc_builder::Bytes exe = disc_builder::read_file(kExe);
    return uint32_t(exe[0x10]) | uint32_t(exe[0x11]) << 8 | uint32_t(exe[0x12]) << 16 | uint32_t(exe[0x13]) << 24;
  }
  static constexpr const char* kExe = VELK_MOD_TARGET_EXE;
  disc_builder::TempDir dir;
  fs::path mods;
  std::string stock;
  int archives = 0;
};

}  // namespace

TEST_F(EndToEnd, InstalledPackageChangesTheProgram) {
  register_plugin();
  const std::string text = manifest(good_patches());
  std::vector<zip_writer::Item> items(1);
  items[0].name = "manifest.toml";
  items[0].data.assign(text.begin(), text.end());
  // The capture spans both apply and the run, so the "applied mod plan" line is caught whichever
  // of them prints it.
  testing::internal::CaptureStdout();
  const std::string error = apply(items);
  ASSERT_EQ(error, "");
  const guest_runner::Result modded = guest_runner::run_file(kExe, ~0ull, false);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(modded.exit_code, 0) << modded.error;
#ifdef VELK_MOD_TARGET_COMPILED
  // Only the patched code (get_constant's page, marked as changed) leaves
  // the compiled image; the hooked instruction runs compiled.
  EXPECT_LT(modded.insns, 1000u);
#endif
  EXPECT_EQ(values(modded.output), "C 00002222\nF 00005555\nI 00003333\nV 00006666\n");
  EXPECT_NE(out.find("velkarion: applied mod plan " + runtime_mods().plan.fingerprint + "\n"), std::string::npos)
      << out;
}

namespace {

// Every file under root with its bytes.
std::map<std::string, disc_builder::Bytes> tree(const fs::path& root) {
  // Keys are relative paths in a sorted map, so two snapshots compare equal whatever order the
  // directory is listed in. Only regular files count: an empty directory leaves no trace. A
  // missing root gives an empty map.
  std::map<std::string, disc_builder::Bytes> out;
  std::error_code ec;
  // Uses increment(ec) because ++ would throw on a file system error; here an error ends the walk.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) out[fs::relative(it->path(), root).string()] = disc_builder::read_file(it->path());
  }
  return out;
}

zip_writer::Item text_item(const std::string& name, const std::string& text) {
  zip_writer::Item item;
  item.name = name;
  item.data.assign(text.begin(), text.end());
  return item;
}

}  // namespace

// Each case starts from an empty mods folder, takes a snapshot just before the step that must
// fail, and then runs the program. The output, the folder and the program file must all be as they
// were, besides the message being right.
TEST_F(EndToEnd, BadModsChangeNothing) {
  register_plugin();
  const std::string exe_hash_target = "[[target]]\ngame_id = \"*\"\nexe_sha256 = \"" + std::string(64, '0') + "\"\n";
  // Differs from the good patch only in its guard: get_constant starts with 11 11, and this
  // expects 12 34.
  const std::string bad_guard = "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " +
                                hex32(s_addr["get_constant"]) + "\nexpected = \"12340224\"\nreplace = \"22220224\"\n";
  // The guard covers bytes 0 and 1, while the field writes two bytes from offset 1, so it ends at
  // 3, one past the guard's end at 2.
  const std::string sparse = "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " +
                             hex32(s_addr["get_constant"]) +
                             "\nexpected = \"1111\"\nfields = [{ offset = 1, replace = \"2222\" }]\n";
  // Packages in installs must be accepted. If refused_install is filled, its rejection is the
  // whole test and no commit follows; otherwise the refusal has to come from the commit or the
  // run.
  struct Case {
    const char* name;
    std::vector<std::vector<zip_writer::Item>> installs;  // installed before the step that fails
    std::vector<zip_writer::Item> refused_install;        // empty: the commit or the boot refuses
    // An "@" stands for the plan's fingerprint, which is not known yet when the table is built.
    std::string message;                                  // part of the error or of the captured output
    bool edit_payload = false;                            // the installed payload is changed afterwards
  };
  const std::vector<Case> cases = {
      {"archive entry ../x",
       {},
       {text_item("manifest.toml", manifest(good_patches())), text_item("../x", "x")},
       "unsafe ZIP path: ../x"},
      {"manifest that is not TOML", {}, {text_item("manifest.toml", "id = [")}, "manifest.toml: [error] toml::parse_array"},
      {"sparse field outside its guard", {}, {text_item("manifest.toml", manifest(sparse))}, "sparse patch field exceeds expected guard"},
      {"conflicting packages",
       {{text_item("manifest.toml", manifest(good_patches() + "", "e2e"))},
        {text_item("manifest.toml", plan_test::manifest("other", "1.0.0", plan_test::feature("main", true),
                                                         "conflicts = [\"e2e\"]\n"))}},
       {},
       "other conflicts with e2e"},
      {"another program's exe hash",
       {{text_item("manifest.toml",
                   plan_test::manifest("e2e", "1.0.0", plan_test::feature("main", true) + good_patches(), "",
                                       exe_hash_target))}},
       {},
       "package does not target this game/image: e2e"},
      {"a guard not matching the code",
       {{text_item("manifest.toml", plan_test::manifest("e2e", "1.0.0", plan_test::feature("main", true) + bad_guard))}},
       {},
       "velkarion: mod plan " + std::string() + "@ rejected at " + hex32(s_addr["get_constant"]) +
           " (expected-byte guard failed; booting unmodified)\n"},
      {"a payload edited after install",
       {{text_item("manifest.toml",
                   plan_test::manifest("e2e", "1.0.0",
                                       plan_test::feature("main", true) + good_patches() +
                                           "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 100\n"
                                           "file = \"p.bin\"\nsha256 = \"" + fingerprint_text("zz") + "\"\n",
                                       "", "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + std::string(64, '0') + "\"\n")),
         text_item("p.bin", "zz")}},
       {},
       "manifest.toml: overlay payload checksum failed",
       true},
  };
  // Read once before the loop, so every case is compared with the first state and not with what
  // the previous case left.
  const disc_builder::Bytes exe_before = disc_builder::read_file(kExe);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the earlier case's packages, so they cannot cause or hide this one's refusal.
    fs::remove_all(mods);
    fs::create_directories(mods);
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(mods.string(), "GAME", entry(), kExe, &error)) << error;
    for (const auto& items : c.installs) {
      ASSERT_TRUE(runtime_mods().package_manager.install_archive(archive(items), nullptr, nullptr, &error)) << error;
    }
    ASSERT_TRUE(runtime_mods().package_manager.save_state(&error)) << error;
    // "zy" has the same length as "zz", so only the checksum can tell them apart. The edit comes
    // before the snapshot, so it does not count as a change made by the runtime.
    if (c.edit_payload) disc_builder::write_text(mods / "installed" / "e2e" / "1.0.0" / "p.bin", "zy");
    const auto before = tree(mods);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string message;
    if (!c.refused_install.empty()) {
      EXPECT_FALSE(runtime_mods().package_manager.install_archive(archive(c.refused_install), nullptr, nullptr,
                                                                  &message));
    } else {
      // Initializes again over the folder as it now is on disk, as a new start would. This has to
      // succeed even with the edited payload, so that refusal belongs to a later step.
      ASSERT_TRUE(mod_runtime_initialize(mods.string(), "GAME", entry(), kExe, &error)) << error;
      // A true commit is not a failure by itself: message then stays empty, and the refusal must
      // appear in the captured output.
      if (mod_runtime_commit(nullptr, &message, true)) mod_runtime_activate_plugins();
    }
    // Runs after a refused install too, to show that nothing from the rejected archive reached the
    // program.
    const guest_runner::Result run = guest_runner::run_file(kExe, ~0ull, false);
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    std::string want = c.message;
    const size_t at = want.find("@");
    if (at != std::string::npos) want.replace(at, 1, runtime_mods().plan.fingerprint);
    // The error text and both streams are joined, so a case need not say where its message
    // appears.
    EXPECT_NE((message + "\n" + out).find(want), std::string::npos) << message << "\n" << out;
    EXPECT_EQ(values(run.output), stock);
    EXPECT_EQ(tree(mods), before);
    EXPECT_EQ(disc_builder::read_file(kExe), exe_before);
    clear_function_entry_hooks();
  }
}
