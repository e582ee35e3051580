// The recording table without GL: every operation's record (opcode, flags,
// payload), the recording-side copies that answer queries, the opcode-33
// memory, the present record with its overlays, and refused records that
// fall back to the direct operation and are counted. The ring runs with a
// render thread whose executor only keeps copies of the records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "enhance/ws_settings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_backend_ops.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_dynres_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_projected.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_rth.h"

namespace {

struct Rec {
  int opcode = 0, flags = 0;
  uint32_t size = 0, payload = 0;
  std::vector<uint32_t> words;
};
std::mutex g_mu;
std::vector<Rec> g_recs;

void keep(void*, const RtRecordHeader* h, const void* payload) {
  Rec r;
  r.opcode = h->opcode;
  r.flags = h->flags;
  r.size = h->size;
  r.payload = h->payload;
  const uint32_t n = std::min<uint32_t>(h->payload, 4096) / 4;
  r.words.assign(static_cast<const uint32_t*>(payload), static_cast<const uint32_t*>(payload) + n);
  std::lock_guard<std::mutex> l(g_mu);
  g_recs.push_back(std::move(r));
}
int no_context(void*, int) { return 1; }

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    vram_.assign(1024 * 512, 0);
    GL_BACKEND.init(vram_.data());
    s_rth.on = 1;
    for (uint64_t& f : s_rth.fallbacks) f = 0;
    rth_take_copies();
    start_ring();
  }
  void TearDown() override {
    rt_stop();
    s_rth.on = 0;
    s_rth.m_wide_w = 0;
    gpu_ws_set_nw_flat_backdrop(0);
    gl_present_set_host(nullptr);
    std::lock_guard<std::mutex> l(g_mu);
    g_recs.clear();
  }
  void start_ring() {
    RtConfig c{};
    c.ring_bytes = 33554432;
    c.max_frames = 2;
    c.exec = keep;
    c.context = no_context;
    ASSERT_EQ(rt_start(&c), 1);
  }
  std::vector<Rec> take() {
    rt_drain();
    std::lock_guard<std::mutex> l(g_mu);
    std::vector<Rec> out;
    out.swap(g_recs);
    return out;
  }
  std::vector<uint16_t> vram_;
};

uint32_t fbits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

struct Case {
  const char* name;
  std::function<void()> call;
  int opcode;
  std::vector<uint32_t> words;
};

// Every recorded operation of the table, its opcode and payload words.
TEST_F(Recording, EveryOperationWritesItsRecord) {
  const GpuBackend& b = GL_RT_BACKEND;
  const std::vector<Case> cases = {
      {"semi", [&] { b.set_semi_transparency(1, 2); }, 1, {1, 2}},
      {"mask", [&] { b.set_mask_bits(1, 0); }, 2, {1, 0}},
      {"window", [&] { b.set_texture_window(0xABCDE); }, 3, {0xABCDE}},
      {"modulation", [&] { b.set_color_modulation(1, 2, 3, 1); }, 4, {1, 2, 3, 1}},
      {"precise", [&] { b.set_precise_triangle(1, 65536, -2, 3, 4, 5, 6); }, 5, {1, 65536, 0xFFFFFFFEu, 3, 4, 5, 6}},
      {"perspective", [&] { b.set_perspective_triangle(1, 1.f, 2.f, 0.5f); }, 6,
       {1, fbits(1.f), fbits(2.f), fbits(0.5f)}},
      {"fill", [&] { b.fill_rect(1, 2, 3, 4, 0x8001); }, 7, {1, 2, 3, 4, 0x8001}},
      {"copy", [&] { b.copy_rect(1, 2, 3, 4, 5, 6); }, 8, {1, 2, 3, 4, 5, 6}},
      {"flat", [&] { b.draw_flat_triangle(1, 2, 3, 4, 5, 6, 0x7FFF); }, 9, {1, 2, 3, 4, 5, 6, 0x7FFF}},
      {"gouraud", [&] { b.draw_gouraud_triangle(1, 2, 3, 4, 5, 6, 7, 8, 9); }, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"textured", [&] { b.draw_textured_triangle(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }, 11,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"shaded textured",
       [&] { b.draw_shaded_textured_triangle(1, 2, 3, 4, 0xFFFFFF, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 1); },
       12, {1, 2, 3, 4, 0xFFFFFF, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 1}},
      {"flat rect", [&] { b.draw_flat_rect(1, 2, 3, 4, 5); }, 13, {1, 2, 3, 4, 5}},
      {"textured rect", [&] { b.draw_textured_rect(1, 2, 3, 4, 5, 6, 7, 8, 9); }, 14, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"scaled rect", [&] { b.draw_textured_rect_scaled(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11); }, 15,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"line", [&] { b.draw_line(1, 2, 3, 4, 5); }, 16, {1, 2, 3, 4, 5}},
      {"shaded line", [&] { b.draw_shaded_line(1, 2, 3, 4, 5, 6); }, 17, {1, 2, 3, 4, 5, 6}},
      {"vram write", [&] { b.vram_write(1, 2, 0xFFFF); }, 18, {1, 2, 0xFFFF}},
      {"area", [&] { b.set_draw_area(1, 2, 3, 4); }, 20, {1, 2, 3, 4}},
      {"offset", [&] { b.set_draw_offset(-1, 2); }, 21, {0xFFFFFFFFu, 2}},
      {"wide view", [&] { b.wide_set_view(1, 2, 3, 4); }, 23, {1, 2, 3, 4}},
      {"wide target", [&] { b.wide_set_target(640); }, 24, {640}},
      {"wide disable", [&] { b.wide_disable_target(); }, 25, {0}},
      {"wide clear", [&] { b.wide_clear(1, 2, 3, 0xFFFF); }, 26, {1, 2, 3, 0xFFFF}},
      {"wide margins", [&] { b.wide_clear_margins(1, 2, 3, 4, 5); }, 27, {1, 2, 3, 4, 5}},
      {"depth", [&] { b.set_depth_triangle(1, 1.f, 2.f, 3.f); }, 39, {1, fbits(1.f), fbits(2.f), fbits(3.f)}},
      {"hd note", [&] { b.hd_texture_note(3, 1, 2, 3, 4, -5, 6); }, 40, {3, 1, 2, 3, 4, 0xFFFFFFFBu, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call();
    const std::vector<Rec> r = take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].opcode, c.opcode);
    EXPECT_EQ(r[0].flags, 0);
    EXPECT_EQ(r[0].payload, 4 * c.words.size());
    EXPECT_EQ(r[0].words, c.words);
  }
  uint64_t fb[7];
  gl_renderer_render_thread_fallbacks(fb);
  for (uint64_t f : fb) EXPECT_EQ(f, 0u);
}

// Transfers: the pixels follow the four words; w = 0 has none; a whole
// VRAM is one record of 1,048,592 bytes.
TEST_F(Recording, TransferPayloads) {
  const uint16_t px[6] = {1, 2, 3, 4, 5, 6};
  GL_RT_BACKEND.vram_transfer_in(10, 20, 3, 2, px);
  GL_RT_BACKEND.vram_transfer_in(10, 20, 0, 5, px);
  std::vector<uint16_t> all(1024 * 512, 7);
  GL_RT_BACKEND.vram_transfer_in(0, 0, 1024, 512, all.data());
  const std::vector<Rec> r = take();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].opcode, 19);
  EXPECT_EQ(r[0].payload, 28u);
  EXPECT_EQ(r[0].words, (std::vector<uint32_t>{10, 20, 3, 2, 0x00020001, 0x00040003, 0x00060005}));
  EXPECT_EQ(r[1].payload, 16u);
  EXPECT_EQ(r[1].size, 32u);
  EXPECT_EQ(r[2].payload, 1048592u);
  uint64_t fb[7];
  gl_renderer_render_thread_fallbacks(fb);
  EXPECT_EQ(fb[kRthFbTransfer], 0u);
}

// Reading the draw area while recording answers the last recorded area
// before the render thread executed it; the scale answers the copy.
TEST_F(Recording, QueriesAnswerFromTheRecordingCopies) {
  GL_RT_BACKEND.set_draw_area(5, 6, 300, 200);
  int a[4] = {0, 0, 0, 0};
  GL_RT_BACKEND.get_draw_area(&a[0], &a[1], &a[2], &a[3]);
  EXPECT_EQ(std::vector<int>(a, a + 4), (std::vector<int>{5, 6, 300, 200}));
  s_rth.m_scale = 3;
  EXPECT_EQ(GL_RT_BACKEND.scale(), 3);
  take();
}

// A dynamic-resolution step is recorded with the display description and
// becomes the scale the main thread answers (table slot 3 and the dynamic
// resolution statistics) before the render thread has run it; a step to the
// scale already recorded records nothing.
TEST_F(Recording, DynamicResolutionStepsMoveTheRecordedScale) {
  s_rth.m_scale = 2;
  ASSERT_EQ(dyn_record_step(3), 1);
  EXPECT_EQ(GL_RT_BACKEND.scale(), 3);
  GlDynresStats st{};
  gl_renderer_dynres_stats(&st);
  EXPECT_EQ(st.scale, 3);
  EXPECT_EQ(st.pending, 0);
  EXPECT_EQ(dyn_record_step(3), 1);
  ASSERT_EQ(dyn_record_step(1), 1);
  EXPECT_EQ(GL_RT_BACKEND.scale(), 1);
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  const std::vector<uint32_t> disp = {d.disabled != 0 ? 1u : 0u, static_cast<uint32_t>(d.display_x),
                                      static_cast<uint32_t>(d.display_y), static_cast<uint32_t>(d.width),
                                      static_cast<uint32_t>(d.height)};
  const std::vector<Rec> r = take();
  ASSERT_EQ(r.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(r[i].opcode, 36);
    EXPECT_EQ(r[i].payload, 24u);
    ASSERT_EQ(r[i].words.size(), 6u);
    EXPECT_EQ(std::vector<uint32_t>(r[i].words.begin() + 1, r[i].words.end()), disp);
  }
  EXPECT_EQ(r[0].words[0], 3u);
  EXPECT_EQ(r[1].words[0], 1u);
}

// HD-texture notes go through the ring with the records around them and
// reach the HD texture service on the render thread in stream order, kinds
// mapped to their calls: an upload is tracked once its pixels are in the
// render thread's VRAM, a copy ends once it was made, an invalidation comes
// after the fill it describes. While the main thread holds the context a
// note goes to the service at once.
struct HdCall {
  std::string call;
  std::vector<int> args;
  int on_render = 0;
  uint16_t seen = 0;  // the VRAM word the call looks at, when it has one
};
std::vector<HdCall> g_hd;  // written by whichever thread has the context
uint16_t vram_at(int x, int y) { return s_gl.vram[static_cast<size_t>(y) * 1024 + static_cast<size_t>(x)]; }
void hd_log(const char* call, std::vector<int> args, uint16_t seen) {
  g_hd.push_back(HdCall{call, std::move(args), rt_on_render_thread(), seen});
}
const GlHdNoteService kFakeHd = {
    [](int x, int y, int w, int h, const uint16_t* px) {
      EXPECT_EQ(px, nullptr);
      hd_log("track", {x, y, w, h}, vram_at(x, y));
    },
    [](int x, int y, int w, int h) { hd_log("begin_upload", {x, y, w, h}, vram_at(x, y)); },
    [](int sx, int sy, int dx, int dy, int w, int h) { hd_log("begin_copy", {sx, sy, dx, dy, w, h}, vram_at(dx, dy)); },
    [] { hd_log("end_copy", {}, vram_at(100, 50)); },
    [](int x, int y, int w, int h) { hd_log("invalidate", {x, y, w, h}, vram_at(x, y)); },
};

TEST_F(Recording, HdNotesReachTheServiceInStreamOrderOnTheRenderThread) {
  rt_stop();
  g_hd.clear();
  gl_set_hd_note_service(&kFakeHd);
  RtConfig c{};
  c.ring_bytes = 33554432;
  c.max_frames = 2;
  c.exec = gl_rth_exec;
  c.context = no_context;
  ASSERT_EQ(rt_start(&c), 1);
  const GpuBackend& b = GL_RT_BACKEND;
  const uint16_t px[2] = {0x1234, 0x5678};
  b.hd_texture_note(2, 10, 20, 2, 1, 0, 0);
  b.vram_transfer_in(10, 20, 2, 1, px);
  b.hd_texture_note(1, 10, 20, 2, 1, 0, 0);
  b.hd_texture_note(3, 100, 50, 2, 1, 10, 20);
  b.copy_rect(10, 20, 100, 50, 2, 1);
  b.hd_texture_note(4, 0, 0, 0, 0, 0, 0);
  b.fill_rect(0, 0, 4, 4, 0x7C00);
  b.hd_texture_note(0, 0, 0, 4, 4, 0, 0);
  b.hd_texture_note(9, 1, 2, 3, 4, 0, 0);
  rt_drain();
  // Held by the main thread: straight to the service.
  rt_acquire("test");
  b.hd_texture_note(0, 5, 6, 7, 8, 0, 0);
  EXPECT_EQ(g_hd.back().on_render, 0);
  rt_release();
  rt_stop();
  gl_set_hd_note_service(nullptr);
  const std::vector<std::string> calls = {"begin_upload", "track",      "begin_copy", "end_copy",
                                          "invalidate",   "invalidate", "invalidate"};
  ASSERT_EQ(g_hd.size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_hd[i].call, calls[i]);
    EXPECT_EQ(g_hd[i].on_render, i + 1 < calls.size() ? 1 : 0);
  }
  EXPECT_EQ(g_hd[0].args, (std::vector<int>{10, 20, 2, 1}));
  EXPECT_EQ(g_hd[0].seen, 0);       // before the upload
  EXPECT_EQ(g_hd[1].seen, 0x1234);  // after it
  EXPECT_EQ(g_hd[2].args, (std::vector<int>{10, 20, 100, 50, 2, 1}));
  EXPECT_EQ(g_hd[2].seen, 0);       // before the copy
  EXPECT_EQ(g_hd[3].seen, 0x1234);  // after it
  EXPECT_EQ(g_hd[4].args, (std::vector<int>{0, 0, 4, 4}));
  EXPECT_EQ(g_hd[4].seen, 0x7C00);  // after the fill
  EXPECT_EQ(g_hd[5].args, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(g_hd[6].args, (std::vector<int>{5, 6, 7, 8}));
  start_ring();
}

// Whether projected triangles can be drawn: while recording, the wide
// target is the recording side's, not the render thread's live one.
TEST_F(Recording, ProjectiveSupportReadsTheRecordedWideTarget) {
  const auto raster = s_gl.raster_ok;
  s_gl.raster_ok = 1;
  for (const auto& [recorded, live, want] : std::vector<std::tuple<int, int, int>>{{1, 0, 1}, {0, 1, 0}}) {
    s_rth.m_cur = recorded;
    s_gl.wide_cur = live;
    EXPECT_EQ(gl_renderer_projective_supported(), want) << recorded << live;
  }
  s_gl.raster_ok = raster;
  s_gl.wide_cur = 0;
  s_rth.m_cur = 0;
}

// With a wide width, the backdrop values go with the first primitive and
// again only when one of them changes; primitive records carry the
// primitive-context flags only with backdrop stretching on.
TEST_F(Recording, BackdropValuesAreSentOnChange) {
  s_rth.m_wide_w = 428;
  for (int i = 0; i < 3; ++i) GL_RT_BACKEND.draw_flat_rect(0, 0, 4, 4, 1);
  gpu_ws_set_nw_flat_backdrop(1);
  GL_RT_BACKEND.draw_flat_rect(0, 0, 4, 4, 1);
  const std::vector<Rec> r = take();
  std::vector<int> ops;
  for (const Rec& x : r) ops.push_back(x.opcode);
  EXPECT_EQ(ops, (std::vector<int>{33, 13, 13, 13, 33, 13}));
  EXPECT_EQ(r[0].words, (std::vector<uint32_t>{0, static_cast<uint32_t>(gpu_ws_netplay_local_viewport_width()), 0}));
  EXPECT_EQ(r[4].words[0], 1u);
}

// The present record: a head of 92 bytes and the overlays' pixels in order;
// the menu hint stands in for the menus; the on-screen display's request is
// consumed once the record is written.
TEST_F(Recording, PresentRecordCarriesTheOverlays) {
  static int done = 0;
  static const uint32_t osd[2] = {0x11111111, 0x22222222};
  static const uint32_t hint[3] = {0x33, 0x44, 0x55};
  done = 0;
  GlPresentHost h = kGlPresentHostServices;
  auto none = [](const uint32_t**, int*, int*) { return 0; };
  h.osd_image = [](const uint32_t** p, int* w, int* hh) {
    *p = osd;
    *w = 2;
    *hh = 1;
    return 1;
  };
  h.volume_image = none;
  h.rewind_image = none;
  h.game_menu_image = none;
  h.savestate_menu_image = none;
  h.menu_hint_image = [](const uint32_t** p, int* w, int* hh) {
    *p = hint;
    *w = 1;
    *hh = 3;
    return 1;
  };
  h.dbgov_image = none;
  h.rewind_slide = [] { return 0.5f; };
  h.overlay_needs_present = [] { return 1; };
  h.osd_present_done = [] { ++done; };
  h.display_origin = [](int* x, int* y) {
    *x = 0;
    *y = 0;
  };
  gl_present_set_host(&h);
  const int32_t args[6] = {0, 0, 320, 240, 1, 1};
  ASSERT_EQ(rth_record_present(kRthPresentVram, 6, args), 1);
  EXPECT_EQ(done, 1);
  h.osd_image = none;
  h.menu_hint_image = none;
  ASSERT_EQ(rth_record_present(kRthPresentVram, 6, args), 1);
  const std::vector<Rec> r = take();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].payload, 92u + 8u + 12u);
  const std::vector<uint32_t>& w = r[0].words;
  EXPECT_EQ(w[0], 1u);        // needs present
  EXPECT_EQ(w[1], 1u | 8u);   // overlays 0 and 3
  EXPECT_EQ(w[2], 2u);        // width of 0
  EXPECT_EQ(w[7], 1u);        // height of 0
  EXPECT_EQ(w[5], 1u);        // width of 3
  EXPECT_EQ(w[10], 3u);       // height of 3
  EXPECT_EQ(w[12], fbits(0.5f));
  EXPECT_EQ(w[21], 6u);       // argument words
  EXPECT_EQ(w[22], 1u);       // menu hint
  EXPECT_EQ(w[23], 0x11111111u);
  EXPECT_EQ(w[24], 0x22222222u);
  EXPECT_EQ(w[25], 0x33u);
  EXPECT_EQ(w[27], 0x55u);
  EXPECT_EQ(r[1].payload, 92u);
  EXPECT_EQ(r[1].size, 112u);
}

// Records the ring refuses (here: the ring does not run) are carried out
// by the direct operation and counted by kind, state, draw and wide ones
// included.
TEST_F(Recording, RefusedRecordsFallBackAndAreCounted) {
  rt_stop();
  const GpuBackend& b = GL_RT_BACKEND;
  b.set_semi_transparency(1, 3);
  b.set_mask_bits(1, 0);
  b.fill_rect(0, 0, 4, 4, 0x1F);
  b.draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x1F);
  b.draw_line(0, 0, 8, 8, 0x1F);
  b.wide_set_view(0, 0, 0, 0);
  b.wide_disable_target();
  b.vram_write(3, 3, 0x7C00);
  uint64_t fb[7];
  gl_renderer_render_thread_fallbacks(fb);
  EXPECT_EQ(fb[kRthFbState], 2u);
  EXPECT_EQ(fb[kRthFbDraw], 3u);
  EXPECT_EQ(fb[kRthFbWide], 2u);
  EXPECT_EQ(fb[kRthFbTransfer], 1u);
  // The direct operations ran: the drawing state is the renderer's own.
  EXPECT_EQ(s_gl.semi_en, 1);
  EXPECT_EQ(s_gl.semi_mode, 3);
  EXPECT_EQ(s_gl.mask_set, 1);
  start_ring();
}

}  // namespace
