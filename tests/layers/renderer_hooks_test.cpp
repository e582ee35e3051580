// The renderer's tables into the upper layers: with nothing registered the
// OpenGL renderer draws as without them (no headset, no texture bank,
// render passes refused during netplay), a registered answer is what the
// renderer's own paths ask, and the upper layers' registrations install
// their real services.
#include "tests/glpass/gen_fixture.h"

#include <cstdint>
#include <cstring>

#include "host/device_startup.h"
#include "mods/mod_machine_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/mod_texture_banks.h"
#include "render/gl/gl_openxr.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_texture_banks.h"
#include "renderpass/render_pass.h"
#include "vr/psx_openxr.h"

namespace {

// ---------------------------------------------------------------------------
// The OpenXR host.

// A host that reports a running session and counts the requests it gets.
struct XrSeen {
  int enables = 0, recenters = 0, views = 0, inputs = 0, hands = 0, shutdowns = 0;
};
XrSeen s_xr;

const GlOpenXrHost kCountingHost = {
    kGlOpenXrHostNone.layer,
    [] { return 1; },
    [](int) { return ++s_xr.enables, 1; },
    [] { return ++s_xr.recenters, 3; },
    [](int, PsxOpenXrEye*) { return ++s_xr.views, 1; },
    [](PsxOpenXrInput*) { return ++s_xr.inputs, 1; },
    [](PsxOpenXrHands*) { return ++s_xr.hands, 1; },
    [] { ++s_xr.shutdowns; },
};

class RendererXrHost : public testing::Test {
 protected:
  void SetUp() override { s_xr = XrSeen{}; }
  void TearDown() override { psx_openxr_register_renderer(); }
};

TEST_F(RendererXrHost, NothingInstalledIsNoHeadset) {
  gl_openxr_install_host(nullptr);
  ASSERT_EQ(gl_openxr_host(), &kGlOpenXrHostNone);
  EXPECT_EQ(gl_openxr_session_active(), 0);
  EXPECT_EQ(psx_mod_openxr_enable(0), 0);
  EXPECT_EQ(psx_mod_openxr_enable(1), 0);
  EXPECT_EQ(psx_mod_openxr_recenter(), 0.0);
  PsxOpenXrEye eye{};
  PsxOpenXrInput input{};
  input.size = sizeof input;
  PsxOpenXrHands hands{};
  hands.size = sizeof hands;
  EXPECT_EQ(psx_mod_openxr_view(0, &eye), 0);
  EXPECT_EQ(psx_mod_openxr_input(&input), 0);
  EXPECT_EQ(psx_mod_openxr_hands(&hands), 0);
  EXPECT_EQ(psx_mod_openxr_begin(64, 64, 1.0), 0);
  EXPECT_EQ(psx_mod_openxr_end(1), 0);
  // Zeroed statistics: the layer is not compiled in, so no native surface.
  EXPECT_EQ(psx_mod_openxr_native_surface(2.0, 1.5, 100.0), 0);
  PsxOpenXrStats stats;
  std::memset(&stats, 0xA5, sizeof stats);
  kGlOpenXrHostNone.layer.stats(&stats);
  const PsxOpenXrStats zero{};
  EXPECT_EQ(std::memcmp(&stats, &zero, sizeof stats), 0);
  gl_openxr_host()->shutdown();
}

TEST_F(RendererXrHost, TheInstalledHostAnswersTheModEntriesAndTheSessionCheck) {
  gl_openxr_install_host(&kCountingHost);
  EXPECT_EQ(gl_openxr_session_active(), 1);
  EXPECT_EQ(psx_mod_openxr_enable(1), 1);
  EXPECT_EQ(psx_mod_openxr_recenter(), 3.0);
  PsxOpenXrEye eye{};
  PsxOpenXrInput input{};
  PsxOpenXrHands hands{};
  EXPECT_EQ(psx_mod_openxr_view(1, &eye), 1);
  EXPECT_EQ(psx_mod_openxr_input(&input), 1);
  EXPECT_EQ(psx_mod_openxr_hands(&hands), 1);
  EXPECT_EQ(s_xr.enables + s_xr.recenters + s_xr.views + s_xr.inputs + s_xr.hands, 5);
}

// The VR wing's registration (at load and at start-up) hands over its
// service: enabling is refused and disabling carried out, as it answers.
TEST_F(RendererXrHost, TheVrWingRegistersItsService) {
  gl_openxr_install_host(nullptr);
  startup_install_render_services();
  const GlOpenXrHost* host = gl_openxr_host();
  ASSERT_NE(host, &kGlOpenXrHostNone);
  EXPECT_EQ(host->session_active, &psx_openxr_session_active);
  EXPECT_EQ(host->layer.stats, &psx_openxr_stats);
  EXPECT_EQ(host->shutdown, &psx_openxr_shutdown);
  EXPECT_EQ(psx_mod_openxr_enable(1), 0);
  EXPECT_EQ(psx_mod_openxr_enable(0), 1);
  PsxOpenXrHands hands{};
  hands.size = sizeof hands;
  EXPECT_EQ(psx_mod_openxr_hands(&hands), 1);
  EXPECT_EQ(hands.age_ms, -1);
}

// ---------------------------------------------------------------------------
// The mod texture banks.

TEST(RendererTextureBanks, NothingRegisteredMeansNoBanks) {
  gl_renderer_set_texture_bank_hooks(nullptr);
  int w = 7, h = 9;
  EXPECT_EQ(gl_texture_bank_pixels(5, &w, &h), nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(gl_texture_bank_batchable(1, 0, 0), 0);
  EXPECT_EQ(gl_texture_bank_netplay_required(), 0);
}

TEST(RendererTextureBanks, TheModRuntimeRegistersItsBanks) {
  gl_renderer_set_texture_bank_hooks(nullptr);
  mod_runtime_register_machine_hooks();
  EXPECT_EQ(g_gl_texture_bank_hooks.pixels, &mod_texture_bank_pixels);
  EXPECT_EQ(g_gl_texture_bank_hooks.batchable, &mod_texture_bank_batchable);
  EXPECT_EQ(g_gl_texture_bank_hooks.netplay_requires_banks, &psx_mod_netplay_requires_texture_banks);
  const uint16_t px[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(psx_mod_define_texture_bank(0x10005u, 3, 2, px), 1);
  int w = 0, h = 0;
  const uint16_t* got = gl_texture_bank_pixels(5, &w, &h);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(std::memcmp(got, px, sizeof px), 0);
  EXPECT_EQ(gl_texture_bank_batchable(1, 0, 0), 0) << "batching is off until a mod turns it on";
  psx_mod_set_texture_bank_batching(1);
  EXPECT_EQ(gl_texture_bank_batchable(1, 0, 0), 1);
  EXPECT_EQ(gl_texture_bank_batchable(1, 1, 0), 0) << "the mask check keeps a draw alone";
  psx_mod_set_texture_bank_batching(0);
}

// ---------------------------------------------------------------------------
// Render passes during netplay (CPU-authoritative dual mode).

uint32_t allow_passes(void) { return 1; }

class RendererPassNetplay : public gentest::GenFixture {
 protected:
  void TearDown() override {
    gl_renderer_set_pass_netplay_query(nullptr);
    gl_renderer_set_cpu_auth_dual(false);
    GenFixture::TearDown();
  }
};

TEST_F(RendererPassNetplay, DualModeRefusesPassesUntilTheModsAllowThem) {
  start_interp();
  frame(0x7C00);
  ASSERT_EQ(gl_renderer_pass_unavailable(), 0);
  gl_renderer_set_cpu_auth_dual(true);
  EXPECT_EQ(gl_renderer_pass_unavailable(), 2) << "nothing registered: refused";
  gl_renderer_set_pass_netplay_query(allow_passes);
  EXPECT_EQ(gl_renderer_pass_unavailable(), 0);
  // The program's start-up registers the mod transaction layer's answer.
  startup_install_render_services();
  EXPECT_EQ(gl_renderer_pass_unavailable(), 2);
  psx_mod_set_render_pass_netplay(1);
  EXPECT_EQ(gl_renderer_pass_unavailable(), 0);
  psx_mod_set_render_pass_netplay(0);
  EXPECT_EQ(gl_renderer_pass_unavailable(), 2);
}

}  // namespace
