// The reset of the settings that mods own, before the plugins of a run are
// activated: a texture-bank resolver and batching left by an earlier
// activation no longer serve the GPU's textured packets (OpenGL renderer on
// Mesa's llvmpipe under a private Xvfb server).
#include <gtest/gtest.h>

#include "core/memory.h"
#include "gpu/gpu.h"
#include "host/mod_owned.h"
#include "host/startup_services.h"
#include "mods/mod_texture_banks.h"
#include "tests/glvram/gl_fixture.h"

namespace {

int g_resolver_calls = 0;
void counting_resolver(uint32_t, int*, int*) { ++g_resolver_calls; }

uint32_t vtx(int x, int y) { return (static_cast<uint32_t>(y) & 0x7FF) << 16 | (static_cast<uint32_t>(x) & 0x7FF); }

class BankReset : public gltest::GlFixture {
 protected:
  void TearDown() override {
    gr_set_table_for_tests(nullptr, 0);
    GlFixture::TearDown();
  }
  // A shaded textured triangle built in the arena, selecting bank 0x0203,
  // sent word by word as the GPU DMA sends it.
  static void send_packet(uint32_t arena) {
    const uint32_t words[9] = {0x34808080u, vtx(10, 10), 0x00000000u, 0x03808080u, vtx(40, 10),
                               0x00000010u, 0x02808080u, vtx(10, 40), 0x00001000u};
    for (uint32_t i = 0; i < 9; ++i) psx_write_word(arena + 4 * i, words[i]);
    for (uint32_t i = 0; i < 9; ++i) {
      gpu_set_gp0_source(arena + 4 * i);
      gpu_write_gp0(words[i]);
    }
    gpu_set_gp0_source(0xFFFFFFFFu);
  }
};

TEST_F(BankReset, TheNextTexturedPacketAsksNoResolverLeftByAnEarlierRun) {
  memory_init("/dev/zero");
  gpu_init();
  start_gl_on(1, gpu_get_vram());
  gr_set_table_for_tests(gl_backend_get(), 1);
  gpu_write_gp1(0x08000001);
  gpu_write_gp1(0x03000000);
  gpu_write_gp0(0xE3000000);
  gpu_write_gp0(0xE4000000 | (239u << 10) | 319u);
  const uint32_t arena = psx_mod_alloc_texture_packet_memory(64, 16);
  ASSERT_NE(arena, 0u);

  // A plugin of the earlier activation installed both.
  psx_mod_set_texture_bank_resolver(counting_resolver);
  psx_mod_set_texture_bank_batching(1);
  send_packet(arena);
  ASSERT_EQ(g_resolver_calls, 1) << "the undefined bank asked the resolver";
  EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 1);

  g_startup_services = k_startup_services_real;
  mod_owned_reset();
  send_packet(arena);
  EXPECT_EQ(g_resolver_calls, 1) << "no resolver is installed any more";
  EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0) << "batching is off again";
}

}  // namespace
