// The mod function interface: the buffer rule, plan queries under the
// current plugin, resources per feature, the named counters, the HD-texture
// refusals and the guest-memory forwarders.
#include <gtest/gtest.h>

#include <string>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "mods/mod_interface.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "tests/mods_plan/plan_test_util.h"
#include "tests/mods_runtime/runtime_test_util.h"

namespace fs = std::filesystem;
using namespace VelkarionV4;

namespace {

// A runtime on a mods root with one package of two features, each with a
// "name" option and a "pack" resource; feature "a" has the value "abcd".
class Interface : public ::testing::Test {
 protected:
  // Writes the package to disk and initializes the runtime on it, then commits a plan built by
  // hand, so the queries read exactly these values. Selections are filled in for feature "a" only;
  // "b" has a plugin and a resource but no option value.
  void SetUp() override {
    const fs::path mods = dir / "mods";
    std::string body;
    for (const char* f : {"a", "b"}) {
      body += plan_test::feature(f, true);
      body += std::string("[[option]]\nfeature = \"") + f +
              "\"\nid = \"name\"\nlabel = \"Name\"\ntype = \"choice\"\ndefault = \"\"\nchoice = [{ value = \"\", "
              "label = \"none\" }, { value = \"abcd\", label = \"A\" }]\n";
    }
    plan_test::write_package(mods, "installed", "pkg", "1.0.0", body);
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(mods.string(), "GAME", 0x80010000u, "", &error)) << error;
    ModResolution plan;
    plan.selections["pkg"].features["a"].values["name"] = "abcd";
    plan.plugins = {runtime_test::plugin("plug.a", "pkg", "a"), runtime_test::plugin("plug.b", "pkg", "b")};
    for (const char* f : {"a", "b"}) {
      ModResolution::Resource r;
      r.package_id = "pkg";
      r.feature_id = f;
      r.resource_id = "pack";
      r.path = std::string("/packs/") + f;
      plan.resources.push_back(r);
    }
    runtime_test::commit(plan);
  }
  disc_builder::TempDir dir;
};

// Output of the activation callbacks. The callback lambda captures nothing, so it needs a global
// to report through.
std::string s_seen;

}  // namespace

TEST_F(Interface, BufferRule) {
  struct Case {
    const char* option;
    uint32_t size;
    int result;
    const char* text;
  };
  // The size counts the terminating NUL: "abcd" needs 5 bytes. With 4 the value is not cut to
  // "abc"; the call returns 0 and leaves an empty string, so a caller can't mistake a fragment for
  // the value.
  const Case cases[] = {
      {"name", 5, 1, "abcd"},  // 4 + 1 fits exactly
      {"name", 4, 0, ""},      // one short: emptied
      {"missing", 16, 0, ""},  // unknown option: empty value
  };
  for (const Case& c : cases) {
    char buf[16];
    // The filler makes an emptied buffer distinguishable from an untouched one.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(psx_mod_option_value("pkg", "a", c.option, buf, c.size), c.result) << c.option << " " << c.size;
    EXPECT_STREQ(buf, c.text);
  }
  char buf[8] = "xxxxxxx";
  EXPECT_EQ(psx_mod_option_value("pkg", "b", "name", buf, sizeof buf), 0) << "an empty effective value";
  EXPECT_STREQ(buf, "");
  // A null package id and a null buffer are both answered with 0.
  EXPECT_EQ(psx_mod_option_value(nullptr, "a", "name", buf, sizeof buf), 0);
  EXPECT_EQ(psx_mod_option_value("pkg", "a", "name", nullptr, 8), 0);
  buf[0] = 'x';
  EXPECT_EQ(psx_mod_option_value("pkg", "a", "name", buf, 0), 0);
  EXPECT_EQ(buf[0], 'x') << "a size of 0 leaves the buffer alone";
  // The selections still hold "abcd" here; the query returns 0 because it honours plan.ok first.
  runtime_mods().plan.ok = false;
  EXPECT_EQ(psx_mod_option_value("pkg", "a", "name", buf, sizeof buf), 0);
}

TEST_F(Interface, CurrentPluginQueries) {
  char buf[32] = "xx";
  EXPECT_EQ(psx_mod_current_option_value("name", buf, sizeof buf), 0) << "outside any callback";
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(psx_mod_current_resource_path("pack", buf, sizeof buf), 0);
  // One callback serves both plugins and passes neither package nor feature, so a difference in
  // its output can only come from the plugin the runtime marks as current.
  auto report = [] {
    char v[32], p[32];
    psx_mod_current_option_value("name", v, sizeof v);
    psx_mod_current_resource_path("pack", p, sizeof p);
    s_seen += std::string(v) + ":" + p + ";";
  };
  ASSERT_TRUE(mod_register_activation_plugin("plug.a", report));
  ASSERT_TRUE(mod_register_activation_plugin("plug.b", report));
  mod_runtime_activate_plugins();
  // plug.a resolves to feature "a" and gives "abcd:/packs/a;". plug.b resolves to "b", whose
  // option is empty, and gives ":/packs/b;". Plan and registration list the two in the same order.
  EXPECT_EQ(s_seen, "abcd:/packs/a;:/packs/b;");
}

TEST_F(Interface, HdTexturePackRefusals) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_set_hd_texture_pack("pack", 1, 0), 0) << "no plugin callback runs";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "velkarion: HD textures require a selected pack folder\n");
  EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 0) << "no pack loaded";
}

TEST(Counters, NamesAreCopiedAndTheTableHolds128) {
  mod_runtime_on_vblank();
  std::string a = "events.a";
  psx_mod_counter_add(a.c_str(), 2);
  const std::string same = "events.a";
  psx_mod_counter_add(same.c_str(), 3);
  // The new text has the same length, so it normally overwrites the same storage; a counter
  // holding the caller's pointer would now read "changed!". The add through another string object
  // shows that counters are matched by text, not by address.
  a = "changed!";  // the caller's text goes away; the counter keeps its name
  psx_mod_counter_add("", 7);
  psx_mod_counter_add(nullptr, 7);
  // "events.a" plus c1 to c127 fill the 128 slots. The empty and null names took none, or c127
  // would not be at index 127. The two names that follow find no slot, and their amounts go to the
  // overflow total: 5 + 6 = 11, without the two 7s.
  for (int i = 1; i < 128; ++i) psx_mod_counter_add(("c" + std::to_string(i)).c_str(), 1);
  psx_mod_counter_add("the 129th", 5);
  psx_mod_counter_add("the 130th", 6);
  const char* names[200];
  uint64_t totals[200], vblanks[200], overflow = 0;
  EXPECT_EQ(psx_mod_counters_snapshot(names, totals, vblanks, 200, &overflow), 128);
  EXPECT_STREQ(names[0], "events.a");
  EXPECT_EQ(totals[0], 5u);
  EXPECT_EQ(vblanks[0], 1u);
  EXPECT_STREQ(names[127], "c127");
  EXPECT_EQ(overflow, 11u);
  // A capacity of 0 still returns the number of counters, and the overflow pointer may be null.
  EXPECT_EQ(psx_mod_counters_snapshot(names, totals, vblanks, 0, nullptr), 128);
}

TEST(GuestMemory, ForwardersAndCodeWords) {
  psx_mod_write_word(0x80030000u, 0x11223344u);
  // 0x8003xxxx and 0xA003xxxx are two segments over the same physical RAM, so a write through one
  // is read back through the other.
  EXPECT_EQ(psx_mod_read_word(0xA0030000u), 0x11223344u);
  EXPECT_EQ(psx_mod_read_half(0x80030002u), 0x1122u);
  psx_mod_write_byte(0x80030001u, 0x99);
  EXPECT_EQ(psx_mod_read_byte(0x80030001u), 0x99u);
  psx_mod_write_half(0x80030002u, 0xBEEF);
  // Memory is little-endian. 0x11223344 is stored as 44 33 22 11; the byte write at +1 makes it 44
  // 99 22 11, and the half write at +2 makes it 44 99 EF BE, which reads as 0xBEEF9944.
  EXPECT_EQ(psx_mod_read_word(0x80030000u), 0xBEEF9944u);
  // The dirty query takes the physical address, the write below the segment address. The check
  // before the write proves that the code-word write is what marks the location.
  EXPECT_EQ(dirty_ram_is_dirty(0x45000), 0);
  psx_mod_write_code_word(0x80045000u, 0x03E00008u);
  EXPECT_NE(dirty_ram_is_dirty(0x45000), 0);
  const uint32_t a = psx_mod_alloc_guest_memory(16, 16);
  // The mask checks that the block starts in the megabyte at 0x9F000000. GPU DMA memory comes from
  // a different range, 0x80800000 up to but not including 0x81000000.
  EXPECT_EQ(a & 0xFFF00000u, 0x9F000000u);
  EXPECT_EQ(psx_mod_read_word(a), 0u);
  const uint32_t g = psx_mod_alloc_gpu_dma_memory(64, 4);
  EXPECT_GE(g, 0x80800000u);
  EXPECT_LT(g, 0x81000000u);
}
