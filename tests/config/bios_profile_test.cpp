/*
 * Writes BIOS profiles as TOML into a temporary project folder, loads them with load_bios_config()
 * and checks the fields or the exact error text. The first test covers a full profile with its
 * defaults, then a few accepted variants. The second runs a table of broken texts through
 * error_of(), which turns the exception into a string to compare. Both build on the same two text
 * fragments, so a change to either fragment affects both tests.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "config/bios_profile.h"
#include "config_test_util.h"

using namespace VelkarionV4;
namespace fs = std::filesystem;

namespace {

// Gives both rom and exe to show which one counts, and leaves out entry_pc so that its default can
// be checked.
const char* const kProgram = R"([program]
name = "OpenBIOS"
id = "openbios"
rom = "bios/image.BIN"
exe = "ignored.exe"
load_address = "0xBFC00000"
text_size = "0x80000"
)";
// Subtables of [recompiler] can be appended to this text, but not a second [recompiler] header,
// which TOML forbids. The full profile therefore writes its own block instead of using this one.
const char* const kRecompiler = "[recompiler]\nseeds = \"bios_seeds.toml\"\n";

class BiosProfileTest : public ::testing::Test {
 protected:
  // Profiles lie one level down in profiles/, yet the expected project root is the folder that
  // holds this CMakeLists.txt.
  void SetUp() override { dir.write("CMakeLists.txt", ""); }
  // Each call writes to the same file, the one path() names, so error messages can be compared
  // with a known path.
  fs::path write(const std::string& text) { return dir.write("profiles/bios.toml", text); }
  std::string path() const { return (dir.path() / "profiles/bios.toml").string(); }
  // Catches std::runtime_error only. Another type, such as std::out_of_range, escapes and fails
  // the test, which is why the missing-key case at the end uses EXPECT_THROW. A text that loads
  // gives "(no error)", which matches none of the expected messages.
  std::string error_of(const std::string& text) {
    try {
      load_bios_config(write(text));
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "(no error)";
  }
  velk_test::TempDir dir;
};

}  // namespace

TEST_F(BiosProfileTest, FullProfile) {
  const BiosProfile p = load_bios_config(write(std::string(kProgram) + R"(
[program.image]
sha256 = "ABC"
redistributable = true

[recompiler]
seeds = "bios_seeds.toml"
strict = false

[[recompiler.bios_vectors]]
ram_addr = "0xA0"
index_reg = 9
table_rom_addr = "0xBFC10000"
table_count = 0x1_0000_0010

[[recompiler.bios_aliases]]
ram_addr = "0x80001000"
target_key = "0xBFC02000"

[recompiler.address_model]
normalize_mask = "0x1fffffff"

[[recompiler.address_model.copy]]
name = "kernel"
rom_lo = "0xBFC10000"
rom_hi = "0xBFC20000"
ram_lo = "0x500"
runtime_base = "0x80000500"
dispatch_key = "ram"
kernel_bless = true

[[recompiler.address_model.copy]]
name = "shell"
rom_lo = "1"
rom_hi = "2"
ram_lo = "3"
runtime_base = "4"
dispatch_key = "rom"

[[recompiler.install_slots]]
ram_addr = "0x80001234"

[[recompiler.install_slots]]
ram_addr = "0x80001240"
len = "0x20"
resume = "none"

[recompiler.runtime_exports]
shell_entry_phys = "0x30000"
deliver_event_ret = "0x1234"
)"));
  EXPECT_EQ(p.project_root, dir.path());
  EXPECT_EQ(p.name, "OpenBIOS");
  EXPECT_EQ(p.id, "openbios");
  EXPECT_EQ(p.rom_path, dir.path() / "bios/image.BIN");  // rom wins over exe
  EXPECT_EQ(p.load_address, 0xBFC00000u);
  // The profile sets no entry_pc, so the load address takes its place.
  EXPECT_EQ(p.entry_pc, 0xBFC00000u);
  EXPECT_EQ(p.text_size, 0x80000u);
  EXPECT_EQ(p.sha256, "ABC");
  EXPECT_TRUE(p.redistributable);
  EXPECT_EQ(p.seeds, dir.path() / "bios_seeds.toml");
  // Not set in the profile either: the default is a folder under the project root.
  EXPECT_EQ(p.out_dir, dir.path() / "generated");
  EXPECT_FALSE(p.strict);
  // The stem is the image's file name without folder or extension: bios/image.BIN gives "image".
  EXPECT_EQ(p.out_stem, "image");
  ASSERT_EQ(p.bios_vectors.size(), 1u);
  EXPECT_EQ(p.bios_vectors[0].index_reg, 9);
  // The profile says 0x1_0000_0010, which doesn't fit in 32 bits. Only the low 32 bits are kept,
  // 0x10 or 16, and no error is raised.
  EXPECT_EQ(p.bios_vectors[0].table_count, 16);
  EXPECT_EQ(p.bios_vectors[0].table_ram_addr, 0u);
  ASSERT_EQ(p.bios_aliases.size(), 1u);
  EXPECT_EQ(p.bios_aliases[0].target_key, 0xBFC02000u);
  ASSERT_EQ(p.address_copies.size(), 2u);
  EXPECT_TRUE(p.address_copies[0].dispatch_ram);
  EXPECT_TRUE(p.address_copies[0].kernel_bless);
  EXPECT_FALSE(p.address_copies[1].dispatch_ram);
  EXPECT_FALSE(p.address_copies[1].kernel_bless);
  ASSERT_EQ(p.install_slots.size(), 2u);
  // The first slot gives only its address, so it shows the defaults: length 16 and resume 0. The
  // second sets both, with "none" read as 2.
  EXPECT_EQ(p.install_slots[0].len, 16u);
  EXPECT_EQ(p.install_slots[0].resume, 0u);
  EXPECT_EQ(p.install_slots[1].len, 0x20u);
  EXPECT_EQ(p.install_slots[1].resume, 2u);
  EXPECT_EQ(p.shell_entry_phys, 0x30000u);
  EXPECT_EQ(p.deliver_event_ret, 0x1234u);

  // [game] in place of [program]; with both, [program] is read.
  EXPECT_EQ(load_bios_config(write("[game]\nname=\"G\"\nexe=\"x.bin\"\nload_address=\"1\"\ntext_size=\"2\"\n" +
                                   std::string(kRecompiler)))
                .out_stem,
            "x");
  // This [game] block has a name but no image, so reading it instead would give an error or the
  // name "G".
  EXPECT_EQ(load_bios_config(write(std::string(kProgram) + "[game]\nname=\"G\"\n" + kRecompiler)).name,
            "OpenBIOS");
  // The mask is also accepted without the 0x prefix and in uppercase; the full profile writes it
  // in lowercase with the prefix.
  EXPECT_EQ(load_bios_config(write(std::string(kProgram) + kRecompiler +
                                   "[recompiler.address_model]\nnormalize_mask = \"1FFFFFFF\"\n"))
                .name,
            "OpenBIOS");
}

TEST_F(BiosProfileTest, Errors) {
  // A complete, valid profile. Cases that start from it add one bad entry, so the message can only
  // come from that entry.
  const std::string ok = std::string(kProgram) + kRecompiler;
  // with_path() puts the profile's path in place of $P before the comparison.
  const std::string runtime_message =
      "$P: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. "
      "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is "
      "expressed by [recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, "
      "deliver_event_ret enables the kernel-call HLE tier.)";
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"runtime before program", "[runtime]\n", runtime_message},
      {"no program", kRecompiler, "$P: missing [program] (or [game]) block"},
      {"no rom", "[game]\nname=\"G\"\n", "$P: [program] missing 'rom' or 'exe' field"},
      {"no recompiler", kProgram, "$P: missing [recompiler] block"},
      {"no seeds", std::string(kProgram) + "[recompiler]\n", "$P: [recompiler] missing 'seeds' field"},
      {"mask", ok + "[recompiler.address_model]\nnormalize_mask = \"0x1FFFFFFC\"\n",
       "$P: address_model.normalize_mask must be 0x1FFFFFFF"},
      {"dispatch key", ok + "[[recompiler.address_model.copy]]\nname=\"k\"\nrom_lo=\"1\"\nrom_hi=\"2\"\nram_lo=\"3\"\n"
                            "runtime_base=\"4\"\ndispatch_key=\"RAM\"\n",
       "$P: address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
      {"resume", ok + "[[recompiler.install_slots]]\nram_addr=\"0x1234\"\nresume=\"JALR\"\n",
       "$P: install_slots 0x00001234: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'JALR'"},
      {"hex", ok + "[[recompiler.bios_aliases]]\nram_addr=\"0x1\"\ntarget_key=\"t\"\n",
       "config field 'bios_aliases.target_key': expected hex string, got 't' (stoul)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.text), velk_test::with_path(c.message, path())) << c.what;
  }
  const std::string syntax = error_of("[program\n");
  // Only the start is compared, because the rest of the message is the parser's own wording.
  EXPECT_EQ(syntax.rfind("TOML syntax error in " + path() + ": ", 0), 0u);
  try {
    load_bios_config(dir.path() / "none.toml");
    // Reached only if loading a missing file throws nothing.
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "config file not found: " + (dir.path() / "none.toml").string());
  }
  // This vector has no index_reg. The missing key surfaces as std::out_of_range, not as a
  // runtime_error with a message of the kind listed above.
  EXPECT_THROW(load_bios_config(write(ok + "[[recompiler.bios_vectors]]\nram_addr=\"1\"\ntable_rom_addr=\"2\"\n"
                                           "table_count=1\n")),
               std::out_of_range);
}
