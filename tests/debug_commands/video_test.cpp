// Video status, HD texture, debug overlay and dynamic-resolution commands
// on the software backend: the status line, the HD texture checks in their
// order, the panel text, the refusals of the controller, and the VRAM hash
// the consistency check compares, against a VRAM fixture.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "diag/debug_server_internal.h"
#include "gpu/gpu.h"
#include "tests/debug_commands/command_fixture.h"

namespace {

using debug_commands_test::run;

TEST(Video, VramHashOfAFixture) {
  gpu_init();
  uint16_t* vram = gpu_get_vram();
  for (uint32_t i = 0; i < 1024u * 512u; ++i) vram[i] = uint16_t(i * 2654435761u >> 16);
  // FNV-1a, 64-bit, row 0 first, each pixel low byte then high byte.
  uint64_t h = 0x14650FB0739D0383ull;
  for (uint32_t i = 0; i < 1024u * 512u; ++i) {
    h = (h ^ (vram[i] & 0xFF)) * 0x100000001B3ull;
    h = (h ^ (vram[i] >> 8)) * 0x100000001B3ull;
  }
  EXPECT_EQ(debug_vram_hash(), h);
  vram[1024 * 511 + 1023] ^= 1;
  EXPECT_NE(debug_vram_hash(), h);
  // Without runtime scale steps the check refuses, before touching VRAM.
  EXPECT_EQ(run(R"({"cmd":"dynres_check","seq":"1,2,1"})"),
            "{\"id\":0,\"ok\":false,\"error\":\"runtime scale steps are not available\"}\n");
  EXPECT_EQ(run(R"({"cmd":"dynres_check"})"), "{\"id\":0,\"ok\":false,\"error\":\"need seq\"}\n");
}

TEST(Video, StatusLineOnTheSoftwareBackend) {
  gpu_init();
  const std::string r = run(R"({"cmd":"video_info"})");
  EXPECT_EQ(r.rfind("{\"id\":0,\"ok\":true,\"dynamic\":0,\"level\":0,\"floor\":0,\"alloc_scale\":0,\"backend\":\"software\",", 0),
            0u)
      << r;
  // Without a context the renderer reports no GPU limit, so its reach is the
  // default 2,048 MiB budget's: 22.
  EXPECT_NE(r.find("\"gl\":0,\"gl_max_dim\":0,\"gl_max_scale\":22,\"gl_swap_interval\":-2,"), std::string::npos) << r;
  EXPECT_NE(r.find("\"window_w\":0,\"window_h\":0,\"drawable_w\":0,\"drawable_h\":0,"), std::string::npos);
}

TEST(Video, HdTexturesChecksInOrder) {
  const std::string plain = run(R"({"cmd":"hd_textures"})");
  EXPECT_EQ(plain.rfind("{\"id\":0,\"ok\":true,\"root\":\"\",\"active\":false,", 0), 0u) << plain;
  EXPECT_NE(plain.find("\"backend\":\"software\",\"replacement_backend_supported\":false,"), std::string::npos);
  EXPECT_EQ(run(R"({"cmd":"hd_textures","dump":2})"),
            "{\"id\":0,\"ok\":false,\"error\":\"replacements and dump must be 0 or 1\"}\n");
  EXPECT_EQ(run(R"({"cmd":"hd_textures","dump":1})"),
            "{\"id\":0,\"ok\":false,\"error\":\"no texture pack is configured; enable the mod and click Play\"}\n");
  // A root without any switch changes nothing.
  EXPECT_EQ(run(R"({"cmd":"hd_textures","switch_root":"/tmp/none"})"), plain);
}

TEST(Video, OverlayAndControllerAnswers) {
  EXPECT_EQ(run(R"({"cmd":"debug_overlay","x":5,"near":1})"), "{\"id\":0,\"ok\":true,\"panel\":\"\"}\n");
  // The controller's own status members, wrapped in the reply.
  const std::string dynres = run(R"({"cmd":"dynres"})");
  EXPECT_EQ(dynres.rfind("{\"id\":0,\"ok\":true,\"enabled\":0,\"requested\":0,", 0), 0u) << dynres;
  EXPECT_NE(dynres.find(",\"up_blocked\":{}}\n"), std::string::npos) << dynres;
  EXPECT_EQ(run(R"({"cmd":"dynres_force"})"), "{\"id\":0,\"ok\":false,\"error\":\"need scale (0 releases)\"}\n");
  EXPECT_EQ(run(R"({"cmd":"dynres_force","scale":0})"),
            "{\"id\":0,\"ok\":false,\"error\":\"dynamic resolution is not on\"}\n");
}

}  // namespace
