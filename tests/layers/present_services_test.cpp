// The renderers' host tables: with nothing installed every present service
// answers empty and every platform call fails, so a renderer alone (a test,
// a bench, a replay) comes up or refuses cleanly and presents without a
// crash; both renderers' presents read the one installed table; and the
// program's start-up installs the host's tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gpu/gpu.h"
#include "host/device_startup.h"
#include "host/present_services.h"
#include "host/sdl/sdl_adapter.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_probe.h"
#include "render/gl/gl_renderer.h"
#include "render/present_services.h"
#include "render/render_platform.h"
#include "render/vk/vk_renderer.h"
#include "tests/glvram/gl_fixture.h"
#include "tests/vk/vk_fixture.h"

namespace {

using ImageCall = int (*)(const uint32_t**, int*, int*);

// The outputs start with values that differ from the empty answer, because a caller may use a
// pointer or a size without looking at the returned 0; a getter that returned 0 and left them
// alone would fail here.
TEST(PresentServices, NothingInstalledAnswersEmpty) {
  const PresentServices* ps = present_services();
  // An ASSERT, since each later check calls through ps and would say nothing about the empty table
  // if another one were installed.
  ASSERT_EQ(ps, &kPresentServicesEmpty);
  static const uint32_t kStale = 0xDEADBEEF;
  // The image getters share one signature, so one loop checks them; a getter added to the table
  // has to be added to this list too.
  const ImageCall images[] = {ps->osd_image,       ps->volume_image,         ps->rewind_image,
                              ps->game_menu_image, ps->savestate_menu_image, ps->menu_hint_image,
                              ps->dbgov_image};
  for (ImageCall image : images) {
    const uint32_t* px = &kStale;
    int w = 7, h = 9;
    EXPECT_EQ(image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
  }
  EXPECT_EQ(ps->rewind_slide(), 0.0f);
  int x = 3, y = 4, w = 5, h = 6;
  uint32_t colour = 0;
  EXPECT_EQ(ps->dbgov_mark_rect(0, &x, &y, &w, &h), 0);
  EXPECT_EQ(ps->dbgov_highlight(&x, &y, &w, &h, &colour), 0);
  const sdl::Vertex* v = reinterpret_cast<const sdl::Vertex*>(&kStale);
  EXPECT_EQ(ps->touch_triangles(640, 480, &v), 0);
  EXPECT_EQ(v, nullptr);
  char path[16] = "stale";
  EXPECT_EQ(ps->shot_take(path, sizeof path), 0);
  EXPECT_EQ(path[0], '\0');
  EXPECT_EQ(ps->overlay_needs_present(), 0);
  EXPECT_EQ(ps->vsync_paced(), 0);
  // Returns nothing that could say there is no origin, so the zeros it writes are the whole
  // answer.
  ps->display_origin(&x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // The notifications do nothing.
  ps->dbgov_render_tick();
  ps->osd_present_done();
  ps->shot_done(1);
  ps->present_geometry(0, 0, 320, 240, 0, 0, 640, 480, 640, 480);
  // Null puts the empty table back.
  present_services_install(&kHostPresentServices);
  // The host table goes in first, so the check below sees a real change back and not the table
  // that was there from the start.
  present_services_install(nullptr);
  EXPECT_EQ(present_services(), &kPresentServicesEmpty);
}

TEST(PresentServices, NothingInstalledPlatformFailsAndRenderersStayOff) {
  const RenderPlatform* p = render_platform();
  ASSERT_EQ(p, &kRenderPlatformNone);
  EXPECT_FALSE(p->gl_set_attribute(kRenderGlDoubleBuffer, 1));
  EXPECT_EQ(p->gl_create_context(nullptr), nullptr);
  EXPECT_FALSE(p->gl_make_current(nullptr, nullptr));
  EXPECT_FALSE(p->gl_destroy_context(nullptr));
  EXPECT_EQ(p->gl_proc_address("glClear"), nullptr);
  EXPECT_FALSE(p->gl_set_swap_interval(1));
  int interval = 5;
  EXPECT_FALSE(p->gl_get_swap_interval(&interval));
  EXPECT_FALSE(p->gl_swap_window(nullptr));
  EXPECT_EQ(p->gl_current_window(), nullptr);
  int w = 7, h = 9;
  EXPECT_FALSE(p->window_size(nullptr, &w, &h));
  EXPECT_EQ(w + h, 0);
  // The sizes go back to non-zero values because the call above has just cleared them; otherwise
  // the next check would pass even if window_size_in_pixels wrote nothing.
  w = h = 7;
  EXPECT_FALSE(p->window_size_in_pixels(nullptr, &w, &h));
  EXPECT_EQ(w + h, 0);
  EXPECT_FALSE(p->vulkan_load_library(nullptr));
  EXPECT_EQ(p->vulkan_instance_proc_addr(), nullptr);
  uint32_t count = 3;
  EXPECT_EQ(p->vulkan_instance_extensions(&count), nullptr);
  EXPECT_EQ(count, 0u);
  uint64_t surface = 0;
  EXPECT_FALSE(p->vulkan_create_surface(nullptr, 0, &surface));
  ASSERT_NE(p->error_text(), nullptr);
  EXPECT_FALSE(p->set_hint("SDL_MAC_OPENGL_ASYNC_DISPATCH", "1"));
  p->thread_storage_cleanup();

  // Neither renderer gets a context; both refuse and every present after is
  // a no-op on the CPU copy.
  std::vector<uint16_t> vram(1024 * 512, 0);
  gpu_init();
  EXPECT_FALSE(gl_renderer_init_context(nullptr));
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_present_blank();
  // Shutdown has to cope with an init that was refused: no context was made here.
  gl_renderer_shutdown();
  EXPECT_FALSE(vk_renderer_init_context(nullptr));
  EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 0);
  vk_renderer_shutdown();
}

// The program's start-up hands the renderers the host's present services
// and the SDL adapter's platform; the host's display origin is the GPU's.
TEST(PresentServices, StartUpInstallsTheHostTables) {
  startup_install_render_services();
  EXPECT_EQ(present_services(), &kHostPresentServices);
  EXPECT_EQ(render_platform(), &kSdlRenderPlatform);
  gpu_init();
  // The word is 0x05008040: 64 sits in the bits from 0 up and 32, shifted by 10, gives 0x8000, so
  // a decoder that mixed up the two fields would return other numbers.
  gpu_write_gp1(0x05000000u | (64u << 0) | (32u << 10));  // display area start (64, 32)
  int x = -1, y = -1;
  present_services()->display_origin(&x, &y);
  EXPECT_EQ(x, 64);
  EXPECT_EQ(y, 32);
}

// A table that shows one on-screen display image and counts what the
// presents asked of it.
struct Counts {
  int osd_asked = 0;
  int osd_done = 0;
};
// Global because a lambda in the table has to convert to a plain function pointer and so cannot
// capture; the tests that use it reset it first.
Counts g_counts;
uint32_t g_osd_px[16 * 8];
// Starts from the empty table, so the slots not replaced here still give the empty answer.
// Installing keeps the caller's address, as the comparisons of present_services() with a table's
// address show, so the returned copy must outlive its time as the installed table.
PresentServices counting_services(void) {
  PresentServices s = kPresentServicesEmpty;
  s.osd_image = [](const uint32_t** px, int* w, int* h) {
    ++g_counts.osd_asked;
    *px = g_osd_px;
    *w = 16;
    *h = 8;
    return 1;
  };
  s.osd_present_done = [] { ++g_counts.osd_done; };
  return s;
}

class GlPresentServices : public gltest::GlFixture {};

TEST_F(GlPresentServices, PresentsWithNothingInstalled) {
  ASSERT_EQ(present_services(), &kPresentServicesEmpty);
  start_gl(1);
  gl_backend_get()->fill_rect(0, 0, 320, 240, 0x001F);
  for (int i = 0; i < 3; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_present_blank();
  std::vector<uint32_t> frame(320 * 240, 0xFF00FF00u);
  gl_renderer_present(frame.data(), 320, 240, 0, 1, 0);
  uint64_t skips = 0, swaps = 0, marks = 0;
  int32_t forced = 0;
  gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
  EXPECT_GT(swaps, 0u);
}

TEST_F(GlPresentServices, PresentsReadTheInstalledTable) {
  const PresentServices s = counting_services();
  g_counts = Counts{};
  present_services_install(&s);
  start_gl(1);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_present_blank();
  EXPECT_GT(g_counts.osd_asked, 0);
  // Two presents give exactly two notices, while a present may ask for the image more than once,
  // so that count has only a lower bound.
  EXPECT_EQ(g_counts.osd_done, 2);
  // Shut down before the table is taken out and s goes out of scope, so the renderer is not left
  // running with the address of a dead local.
  gl_renderer_shutdown();
  present_services_install(nullptr);
}

class VkPresentServices : public vktest::VkFixture {};

TEST_F(VkPresentServices, PresentsWithNothingInstalled) {
  ASSERT_EQ(present_services(), &kPresentServicesEmpty);
  start_vulkan(1);
  vk_backend_get()->fill_rect(0, 0, 320, 240, 0x001F);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  vk_renderer_present_blank();
}

TEST_F(VkPresentServices, PresentsReadTheInstalledTable) {
  const PresentServices s = counting_services();
  g_counts = Counts{};
  present_services_install(&s);
  start_vulkan(1);
  EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  vk_renderer_present_blank();
  // Here the count is exact: the VRAM present and the blank one ask once each.
  EXPECT_EQ(g_counts.osd_asked, 2);
  EXPECT_EQ(g_counts.osd_done, 2);
  vk_renderer_shutdown();
  present_services_install(nullptr);
}

}  // namespace
