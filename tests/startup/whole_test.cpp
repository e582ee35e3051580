// Start-up's transfer of a loaded "game.toml" into the widescreen services:
// the clip-edge width that live widening uses is the one the native overlay
// code was hashed for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_hash.h"
#include "config/config_loader.h"
#include "host/host_settings.h"
#include "host/settings_apply.h"
#include "host/startup_services.h"
#include "tests/startup/startup_test_util.h"
#include "tests/support/disc_builder.h"

namespace {

using startup_test::calls_starting;
using startup_test::record;

const std::string kHead =
    "[game]\nname=\"K\"\nexe=\"e\"\nload_address=\"0x80010000\"\ntext_size=\"0x1000\"\n"
    "entry_pc=\"0x80010000\"\nstack_base=\"0x801FFFF0\"\n[recompiler]\nseeds=\"s\"\n"
    "[widescreen.cull]\nclip_edge_x_load_sites = [\"0x80010010\"]\n";

class ClipEdge : public ::testing::Test {
 protected:
  void SetUp() override {
    host_settings_reset();
    startup_test::calls().clear();
    g_startup_services = k_startup_services_real;
    g_startup_services.gpu_ws_set_clip_edge_x_load_sites = [](const uint32_t* sites, int n, int width) {
      record("clip_edge", n, n > 0 ? sites[0] : 0u, width);
    };
    disc_builder::write_text(dir / ".git", "");
  }
  void TearDown() override { g_startup_services = k_startup_services_real; }

  // The description's start-up call and its overlay code hash.
  std::pair<std::string, uint32_t> start(const std::string& name, const std::string& cull) {
    const std::filesystem::path file = dir / name;
    disc_builder::write_text(file, kHead + cull);
    const VelkarionV4::GameConfig g = VelkarionV4::load_game_config(file);
    StartupChoices choices;
    startup_test::calls().clear();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    settings_apply_game_config(g, &choices, startup_test::table_env({}));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    const std::vector<std::string> got = calls_starting("clip_edge");
    return {got.size() == 1 ? got[0] : "calls: " + std::to_string(got.size()), overlay_codegen_config_hash(g)};
  }

  disc_builder::TempDir dir;
};

TEST_F(ClipEdge, WithoutAWidthTheFirstScreenWidthImmediateIsTheEdge) {
  const auto first_width = start("a.toml", "screen_w_imms = [\"0x100\", \"0x140\"]\n");
  EXPECT_EQ(first_width.first, "clip_edge(1,2147549200,256)");
  // The same edge given explicitly: the same call and the same code hash.
  const auto explicit_width = start("b.toml", "screen_w_imms = [\"0x100\", \"0x140\"]\nclip_edge_width = 256\n");
  EXPECT_EQ(explicit_width.first, first_width.first);
  EXPECT_EQ(explicit_width.second, first_width.second);
  // Another explicit width wins over the immediates.
  EXPECT_EQ(start("c.toml", "screen_w_imms = [\"0x100\"]\nclip_edge_width = 300\n").first,
            "clip_edge(1,2147549200,300)");
}

TEST_F(ClipEdge, WithoutImmediatesTheEdgeIs320) {
  // The default list begins with 320; an empty list has no first value.
  const auto defaults = start("a.toml", "");
  EXPECT_EQ(defaults.first, "clip_edge(1,2147549200,320)");
  const auto empty = start("b.toml", "screen_w_imms = []\n");
  EXPECT_EQ(empty.first, "clip_edge(1,2147549200,320)");
  EXPECT_EQ(start("c.toml", "screen_w_imms = []\nclip_edge_width = 320\n").second, empty.second);
}

}  // namespace
