// The GPU, the presentation step and the diagnostics reach a renderer only
// through the installed backend table. A table whose feature and
// presentation slots are null is a renderer without those features: the GPU
// draws in software, the host shows the CPU picture and the recorders read
// the CPU copy of VRAM. A table that fills them gets the calls, with the
// arguments of the command stream, of the displayed frame or of the record.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "diag/debug_hooks.h"
#include "diag/debug_server_internal.h"
#include "diag/debug_trace.h"
#include "diag/frame_history.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "host/host_objects.h"
#include "host/host_settings.h"
#include "host/present_step.h"
#include "support/frame_count.h"
#include "tests/support/call_log.h"

namespace {

using call_log::g_calls;
using call_log::note;

int count(const std::string& prefix) {
  int n = 0;
  for (const std::string& c : g_calls) n += c.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
  return n;
}

int fake_pillarbox_bg_mode(void) { return 1; }
void fake_bg_snapshot(int x, int y, int w, int h) { note("bg_snapshot %d,%d %dx%d", x, y, w, h); }
int fake_bg_rect_fresh(void) { return 0; }
void fake_bg_from_rgba(const uint32_t* rgba, int w, int h, uint32_t) {
  note("bg_from_rgba %dx%d first %08X", w, h, rgba[0]);
}
int fake_texture_banks_supported(void) { return 1; }
int fake_pgxp_render_wanted(void) {
  note("pgxp_render_wanted");
  return 0;
}
void fake_wide_recovery(int flag) { note("wide_recovery %d", flag); }
int fake_frame_generation(void) {
  note("frame_generation");
  return 0;
}
void fake_present_blank(void) { note("present_blank"); }
void fake_present_vram(int x, int y, int w, int h, int aa, int flag43) {
  note("present_vram %d,%d %dx%d aa %d", x, y, w, h, aa);
  (void)flag43;
}
void fake_interp_suspended(int s) { note("interpolation_suspended %d", s); }
void fake_render_thread_sync(const char* tag) { note("render_thread_sync %s", tag); }
// The renderer's VRAM reads as pure red wherever the CPU copy stands.
int fake_vram_peek_rect(int x, int y, int w, int h, uint16_t* out) {
  note("vram_peek_rect %d,%d %dx%d", x, y, w, h);
  for (int i = 0; i < w * h; ++i) out[i] = 0x001F;
  return 1;
}

// The software renderer's table: every feature and presentation slot null.
GpuBackend bare_table() { return SW_BACKEND; }

// The software renderer drawing, with the feature and presentation slots
// recorded.
GpuBackend filled_table() {
  GpuBackend t = SW_BACKEND;
  t.pillarbox_bg_mode = fake_pillarbox_bg_mode;
  t.bg_snapshot = fake_bg_snapshot;
  t.bg_rect_fresh = fake_bg_rect_fresh;
  t.bg_from_rgba = fake_bg_from_rgba;
  t.texture_banks_supported = fake_texture_banks_supported;
  t.pgxp_render_wanted = fake_pgxp_render_wanted;
  t.note_wide_triangle_recovery = fake_wide_recovery;
  t.frame_generation = fake_frame_generation;
  t.present_blank = fake_present_blank;
  t.present_vram = fake_present_vram;
  t.set_interpolation_suspended = fake_interp_suspended;
  return t;
}

// The software renderer drawing, with the diagnostics' slots recorded.
GpuBackend diagnostics_table() {
  GpuBackend t = SW_BACKEND;
  t.render_thread_sync = fake_render_thread_sync;
  t.vram_peek_rect = fake_vram_peek_rect;
  return t;
}

void send(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

uint32_t vtx(int x, int y) { return (static_cast<uint32_t>(y) & 0x7FF) << 16 | (static_cast<uint32_t>(x) & 0x7FF); }

// A w x h block of VRAM at (x, y) written by a CPU-to-VRAM transfer, pixel
// (i, j) = pixel(i, j).
template <typename F>
void upload(int x, int y, int w, int h, F pixel) {
  send({0xA0000000u, vtx(x, y), static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w)});
  std::vector<uint16_t> px;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) px.push_back(pixel(i, j));
  for (size_t k = 0; k < px.size(); k += 2) gpu_write_gp0(uint32_t(px[k]) | uint32_t(px[k + 1]) << 16);
}

// Installs the table as the OpenGL renderer (number 1) and shows a 320x240
// display from VRAM (0, 0) with the drawing area over all of VRAM.
struct BackendTableFixture : testing::Test {
  GpuBackend table{};
  void install(const GpuBackend& t) {
    table = t;
    gr_install_backend(&table, 1);
    gpu_init();
    gpu_write_gp1(0x00000000u);
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
    send({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u});
    g_calls.clear();
  }
  void TearDown() override {
    g_gl_active = false;
    g_vk_active = false;
    gr_install_backend(nullptr, 0);
  }
};

using GpuSideDoors = BackendTableFixture;
using PresentThroughTable = BackendTableFixture;
using DiagnosticsThroughTable = BackendTableFixture;

// A full-screen rectangle followed by another drawing command: the
// background snapshot of the pillarbox fill.
void background_then_triangle() {
  send({0x64808080u, vtx(0, 0), 0u, 240u << 16 | 320u});
  send({0x200000FFu, vtx(10, 10), vtx(40, 10), vtx(10, 40)});
}

// The displayed columns match the background copy at (640, 256), which
// varies across the row: a picture the pillarbox fill takes at vblank.
void background_copy() {
  auto column = [](int i, int) { return static_cast<uint16_t>(i + 1); };
  upload(0, 0, 320, 240, column);
  upload(640, 256, 320, 240, column);
}

TEST_F(GpuSideDoors, EmptySlotsLeaveTheSoftwarePath) {
  install(bare_table());
  background_then_triangle();
  // The triangle reached VRAM through the software renderer.
  EXPECT_EQ(gpu_vram_peek(12, 12) & 0x7FFF, 0x001Fu);
  EXPECT_EQ(psx_mod_texture_banks_supported(), 0);
  background_copy();
  gpu_bgfill_vblank();
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(GpuSideDoors, FilledSlotsAreCalledFromTheCommandStream) {
  install(filled_table());
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  ASSERT_EQ(info.width, 320);
  ASSERT_EQ(info.height, 240);
  background_then_triangle();
  EXPECT_EQ(gpu_vram_peek(12, 12) & 0x7FFF, 0x001Fu);
  EXPECT_EQ(count("bg_snapshot 0,0 320x240"), 1);
  EXPECT_EQ(count("wide_recovery 0"), 1);
  EXPECT_EQ(count("frame_generation"), 1);
  EXPECT_EQ(count("pgxp_render_wanted"), 1);
  EXPECT_EQ(psx_mod_texture_banks_supported(), 1);
}

TEST_F(GpuSideDoors, BackgroundPictureGoesToTheSlotAtVblank) {
  install(filled_table());
  background_copy();
  g_calls.clear();
  gpu_bgfill_vblank();
  // Pixel 1 of VRAM, red 1, is 8 in the picture's red byte.
  EXPECT_EQ(g_calls, std::vector<std::string>({"bg_from_rgba 320x240 first FF000008"}));
}

TEST_F(PresentThroughTable, OpenGlFrameUsesThePresentSlotWhenFilled) {
  struct Case {
    const char* name;
    bool filled;
    bool presented;
  } cases[] = {
      {"filled: the renderer shows VRAM", true, true},
      // No present slot: the CPU picture goes to the SDL presenter, which
      // has no window here.
      {"empty: the CPU picture", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install(c.filled ? filled_table() : bare_table());
    g_gl_active = true;
    g_gl_fbo_present = false;
    g_video_aa = true;
    EXPECT_EQ(host_present_frame(), c.presented);
    if (c.filled) {
      EXPECT_EQ(count("present_vram 0,0 320x240 aa 1"), 1);
      EXPECT_EQ(count("interpolation_suspended"), 1);
    } else {
      EXPECT_TRUE(g_calls.empty());
    }
  }
}

TEST_F(PresentThroughTable, VulkanFrameUsesThePresentSlot) {
  install(filled_table());
  g_vk_active = true;
  g_video_aa = false;
  EXPECT_TRUE(host_present_frame());
  EXPECT_EQ(g_calls, std::vector<std::string>({"present_vram 0,0 320x240 aa 0"}));
}

TEST_F(PresentThroughTable, DisplayOffShowsTheBlankPictureThroughTheTable) {
  for (const bool filled : {true, false}) {
    SCOPED_TRACE(filled ? "filled" : "empty");
    install(filled ? filled_table() : bare_table());
    g_gl_active = true;
    gpu_write_gp1(0x03000001u);
    s_disabled_frame_presented = false;
    const uint64_t blanks = g_present_blank_count;
    EXPECT_TRUE(host_present_frame());
    EXPECT_EQ(g_present_blank_count, blanks + 1);
    EXPECT_EQ(count("present_blank"), filled ? 1 : 0);
  }
}

TEST_F(DiagnosticsThroughTable, TheDisplayRingTakesTheRenderersVramWhenTheSlotIsFilled) {
  CPUState cpu{};
  debug_server_set_cpu(&cpu);
  debug_frame_history_start();
  for (const bool filled : {false, true}) {
    SCOPED_TRACE(filled ? "filled" : "empty");
    install(filled ? diagnostics_table() : bare_table());
    // The CPU copy is green at the display's first pixel.
    gpu_get_vram_ptr()[0] = 0x03E0;
    frame_count_restore(3);
    debug_server_record_frame();
    const DebugDisplaySlot& slot = g_dbg_disp_ring.slots[3 % kDisplayRingSlots];
    ASSERT_EQ(slot.valid, 1);
    ASSERT_EQ(slot.width, 320);
    ASSERT_EQ(slot.height, 240);
    const uint16_t want = filled ? 0x001F : 0x03E0;
    EXPECT_EQ(slot.pixels[0], want);
    EXPECT_EQ(slot.vram[0], want);
    if (filled) {
      EXPECT_EQ(g_calls, std::vector<std::string>({"vram_peek_rect 0,0 320x240", "vram_peek_rect 0,0 1024x512"}));
    } else {
      EXPECT_TRUE(g_calls.empty());
    }
  }
  debug_server_set_cpu(nullptr);
}

TEST_F(DiagnosticsThroughTable, ThePresentImageRingHoldsTheRenderThreadThroughTheSlot) {
  for (const bool filled : {false, true}) {
    SCOPED_TRACE(filled ? "filled" : "empty");
    install(filled ? diagnostics_table() : bare_table());
    const std::string reply = debug_server_run_request(R"({"cmd":"present_image_ring_stats","id":1})");
    EXPECT_EQ(reply.rfind("{\"id\":1,\"ok\":true,", 0), 0u) << reply;
    if (filled) {
      EXPECT_EQ(g_calls, std::vector<std::string>({"render_thread_sync present_image_ring"}));
    } else {
      EXPECT_TRUE(g_calls.empty());
    }
  }
}

}  // namespace
