// The present thread's generic part with fake callbacks (slots, FIFO,
// fences, waits on an injected clock, stop and drain), and the renderer's
// present thread on llvmpipe under Xvfb: a shared context, pictures drawn
// into the slots and copied to the window by the other thread, and a slot
// whose framebuffer cannot be drawn into presented on the render thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/glpresent/present_fixture.h"
// clang-format off
#include "render/gl/gl_present_thread.h"
// clang-format on

namespace {

// ---- Fakes of the generic part ---------------------------------------------

std::atomic<uint64_t> g_clock{0};
uint64_t fake_clock(void) { return g_clock.load(); }

struct Fake {
  std::mutex mu;
  std::condition_variable cv;
  int gate = 1 << 20;  // presents allowed to finish
  int context_result = 1;
  uint64_t present_cost = 0;  // added to the clock by each present
  std::vector<int> presented;
  std::vector<uint64_t> render_fences;
  std::vector<uint64_t> disposed;
  std::vector<int> context_calls;
  std::atomic<int> in_present{0};
};
Fake* g_f = nullptr;

int fake_context(void*, int on) {
  std::lock_guard<std::mutex> l(g_f->mu);
  g_f->context_calls.push_back(on);
  return on != 0 ? g_f->context_result : 1;
}
uint64_t fake_present(void*, int slot, uint64_t fence) {
  std::unique_lock<std::mutex> l(g_f->mu);
  g_f->in_present.fetch_add(1);
  g_f->cv.wait(l, [] { return g_f->gate > 0; });
  --g_f->gate;
  g_f->presented.push_back(slot);
  g_f->render_fences.push_back(fence);
  g_clock.fetch_add(g_f->present_cost);
  return 100 + static_cast<uint64_t>(slot);
}
void fake_dispose(void*, uint64_t fence) {
  std::lock_guard<std::mutex> l(g_f->mu);
  g_f->disposed.push_back(fence);
}

class PtGeneric : public ::testing::Test {
 protected:
  void SetUp() override {
    g_f = &f_;
    g_clock = 0;
    pt_set_clock(fake_clock);
  }
  void TearDown() override {
    open_gate(1 << 20);
    pt_stop();
    pt_set_clock(nullptr);
    g_f = nullptr;
  }
  PtConfig config(int slots) { return PtConfig{slots, fake_context, fake_present, fake_dispose, nullptr}; }
  void open_gate(int n) {
    {
      std::lock_guard<std::mutex> l(f_.mu);
      f_.gate = n;
    }
    f_.cv.notify_all();
  }
  // Waits (without a time limit of its own) until pred holds.
  template <class P>
  static void until(P pred) {
    while (!pred()) std::this_thread::yield();
  }
  static PtStats stats() {
    PtStats s{};
    pt_get_stats(&s);
    return s;
  }
  Fake f_;
};

TEST_F(PtGeneric, StartRefusesBadConfigsAndAFailedContext) {
  EXPECT_EQ(pt_start(nullptr), 0);
  for (int slots : {0, 1, 5}) {
    PtConfig c = config(slots);
    EXPECT_EQ(pt_start(&c), 0) << slots;
  }
  PtConfig c = config(3);
  c.context = nullptr;
  EXPECT_EQ(pt_start(&c), 0);
  c = config(3);
  c.present = nullptr;
  EXPECT_EQ(pt_start(&c), 0);
  // The thread cannot make its context current: refused, and joined.
  f_.context_result = 0;
  c = config(3);
  EXPECT_EQ(pt_start(&c), 0);
  EXPECT_EQ(pt_running(), 0);
  EXPECT_EQ(f_.context_calls, std::vector<int>{1});
  // Not running: no slot, submits refused with the outs cleared.
  EXPECT_EQ(pt_current(), -1);
  uint64_t pf = 9, wn = 9;
  EXPECT_EQ(pt_submit(5, &pf, &wn), -1);
  EXPECT_EQ(pf, 0u);
  EXPECT_EQ(wn, 0u);
  pt_drain();
  pt_stop();
  // Started: a second start is refused while it runs.
  f_.context_result = 1;
  ASSERT_EQ(pt_start(&c), 1);
  EXPECT_EQ(pt_running(), 1);
  EXPECT_EQ(pt_current(), 0);
  EXPECT_EQ(pt_slot_state(0), kPtRendering);
  EXPECT_EQ(pt_start(&c), 0);
  pt_stop();
  EXPECT_EQ(pt_running(), 0);
  EXPECT_EQ(f_.context_calls, (std::vector<int>{1, 1, 0}));
}

// Slots rotate, each present gets its render fence, and the present fence
// of a slot is handed to the submit that chooses the slot again.
TEST_F(PtGeneric, SlotsRotateAndFencesTravel) {
  PtConfig c = config(3);
  ASSERT_EQ(pt_start(&c), 1);
  std::vector<int> next;
  std::vector<uint64_t> pfs;
  for (int i = 0; i < 5; ++i) {
    uint64_t pf = 0;
    next.push_back(pt_submit(1000 + static_cast<uint64_t>(i), &pf, nullptr));
    pt_drain();
    pfs.push_back(pf);
  }
  EXPECT_EQ(next, (std::vector<int>{1, 2, 0, 1, 2}));
  // Slots 1 and 2 had never been presented; slot 0 onwards carry a fence.
  EXPECT_EQ(pfs, (std::vector<uint64_t>{0, 0, 100, 101, 102}));
  EXPECT_EQ(f_.presented, (std::vector<int>{0, 1, 2, 0, 1}));
  EXPECT_EQ(f_.render_fences, (std::vector<uint64_t>{1000, 1001, 1002, 1003, 1004}));
  // Without an out the fence is disposed of by the submit.
  EXPECT_EQ(pt_submit(1005, nullptr, nullptr), 0);
  pt_drain();
  EXPECT_EQ(f_.disposed, std::vector<uint64_t>{100});
  // At the stop the fences still on slots (those of 1 and 2) are disposed.
  pt_stop();
  EXPECT_EQ(f_.disposed, (std::vector<uint64_t>{100, 101, 102}));
  const PtStats s = stats();
  EXPECT_EQ(s.submits, 6u);
  EXPECT_EQ(s.presents, 6u);
  EXPECT_EQ(s.waits, 0u);
  EXPECT_EQ(s.slots, 3);
  EXPECT_EQ(s.queued_high, 1);
}

// Two slots and a slow present: the second submit finds no free slot and
// waits once, for as long as the first present took on the clock.
TEST_F(PtGeneric, TwoSlotsWithASlowPresentWaitOnce) {
  open_gate(0);
  f_.present_cost = 7000;
  g_clock = 50;
  PtConfig c = config(2);
  ASSERT_EQ(pt_start(&c), 1);
  EXPECT_EQ(pt_submit(1, nullptr, nullptr), 1);
  until([&] { return f_.in_present.load() == 1; });
  uint64_t wait_ns = 0, pf = 0;
  int got = -2;
  std::thread second([&] { got = pt_submit(2, &pf, &wait_ns); });
  until([] { return stats().waits == 1; });
  open_gate(1);
  second.join();
  EXPECT_EQ(got, 0);
  EXPECT_EQ(wait_ns, 7000u);
  EXPECT_EQ(pf, 100u);
  open_gate(1 << 20);
  pt_drain();
  const PtStats s = stats();
  EXPECT_EQ(s.waits, 1u);
  EXPECT_EQ(s.wait_ns, 7000u);
  EXPECT_EQ(s.presents, 2u);
  EXPECT_EQ(s.swap_ns_total, 14000u);
  EXPECT_EQ(s.swap_ns_max, 7000u);
  EXPECT_EQ(s.queued_high, 1);
}

// A stop presents every queued slot first; the queue's high water counts.
TEST_F(PtGeneric, StopPresentsWhatIsQueued) {
  open_gate(0);
  PtConfig c = config(4);
  ASSERT_EQ(pt_start(&c), 1);
  EXPECT_EQ(pt_submit(1, nullptr, nullptr), 1);
  until([&] { return f_.in_present.load() == 1; });
  EXPECT_EQ(pt_submit(2, nullptr, nullptr), 2);
  EXPECT_EQ(pt_submit(3, nullptr, nullptr), 3);
  EXPECT_EQ(pt_slot_state(0), kPtPresenting);
  EXPECT_EQ(pt_slot_state(1), kPtQueued);
  EXPECT_EQ(pt_slot_state(3), kPtRendering);
  EXPECT_EQ(stats().queued_high, 2);
  std::thread stopper([] { pt_stop(); });
  open_gate(1 << 20);
  stopper.join();
  EXPECT_EQ(f_.presented, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(pt_running(), 0);
  EXPECT_EQ(f_.context_calls.back(), 0);
}

// ---- The renderer's present thread ---------------------------------------

using gltest::PresentFixture;

class PtRenderer : public PresentFixture {
 protected:
  void TearDown() override {
    pt_set_slot_format(0);
    pt_end();
    gl_renderer_set_present_thread(0, 3);
    PresentFixture::TearDown();
  }
  // The window on screen: only a mapped window keeps what was swapped.
  void show() {
    ASSERT_TRUE(sdl::ShowWindow(window_)) << sdl::GetError();
    sdl::SyncWindow(window_);
  }
  // The window's front buffer (what was last swapped) at (x, y) from the top
  // left, read on the renderer's context once the present thread is idle.
  uint32_t front_at(int x, int y) {
    pt_drain();
    glFinish();
    int W = 0, H = 0;
    present_window_size(&W, &H);
    uint8_t c[4] = {0, 0, 0, 0};
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, H - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, c);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadBuffer(GL_BACK);
    return (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2];
  }
  static PtStats stats() {
    PtStats s{};
    pt_get_stats(&s);
    return s;
  }
};

TEST(PtSettings, SlotCountsAreClamped) {
  const int cases[][2] = {{1, 2}, {2, 2}, {3, 3}, {4, 4}, {9, 4}, {-5, 2}};
  for (const auto& c : cases) {
    gl_renderer_set_present_thread(1, c[0]);
    EXPECT_EQ(pt_slots_wanted(), c[1]) << c[0];
    EXPECT_EQ(pt_wanted(), 1);
  }
  gl_renderer_set_present_thread(0, 3);
  EXPECT_EQ(pt_wanted(), 0);
  EXPECT_EQ(gl_renderer_present_thread_active(), 0);
  EXPECT_EQ(pt_target_fbo(), 0u);
}

// Not wanted, or no context: nothing starts and swaps stay where they are.
TEST_F(PtRenderer, SetupNeedsTheRequestAndAContext) {
  gl_renderer_set_present_thread(1, 3);
  EXPECT_EQ(pt_setup(), 0);  // no context yet
  start_gl(1);
  gl_renderer_set_present_thread(0, 3);
  EXPECT_EQ(pt_setup(), 0);
  EXPECT_EQ(gl_renderer_present_thread_active(), 0);
  // A driver without sync objects keeps the swaps on the render thread.
  gl_renderer_set_present_thread(1, 3);
  const PFNGLWAITSYNCPROC wait_sync = p_glWaitSync;
  p_glWaitSync = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(pt_setup(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "velkarion: present thread: no sync objects; swaps stay on the render thread\n");
  p_glWaitSync = wait_sync;
  EXPECT_EQ(gl_renderer_present_thread_active(), 0);
  EXPECT_EQ(pt_running(), 0);
  // Without the thread a swap stays here.
  EXPECT_EQ(pt_swap(), 0);
}

// Frames drawn into the slots reach the window through the present thread;
// the slots rotate; the statistics and the status JSON follow; the end
// frees the slots and leaves the renderer's context current.
TEST_F(PtRenderer, PicturesReachTheWindowThroughTheSlots) {
  use_window(320, 240);
  show();
  start_gl(1);
  GpuBackend* b = gl_backend_get();
  gl_renderer_set_present_thread(1, 3);
  testing::internal::CaptureStdout();
  ASSERT_EQ(pt_setup(), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("velkarion: present thread on (3 slots)\n"),
            std::string::npos);
  EXPECT_EQ(gl_renderer_present_thread_active(), 1);
  EXPECT_EQ(pt_current(), 0);
  const uint16_t colours[] = {0x001F, 0x03E0, 0x7C00, 0x7FFF};
  const uint32_t want[] = {0xF80000u, 0x00F800u, 0x0000F8u, 0xF8F8F8u};
  std::vector<int> slots;
  for (int i = 0; i < 4; ++i) {
    b->fill_rect(0, 0, 320, 240, colours[i]);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    slots.push_back(pt_current());
    // The fake host read the slot (framebuffer 0 is the slot now).
    EXPECT_EQ(fake_.centres.back(), want[i]) << i;
    EXPECT_EQ(front_at(160, 120), want[i]) << i;
    EXPECT_EQ(front_at(3, 3), want[i]) << i;
  }
  EXPECT_EQ(slots, (std::vector<int>{1, 2, 0, 1}));
  const PtStats s = stats();
  EXPECT_EQ(s.submits, 4u);
  EXPECT_EQ(s.presents, 4u);
  EXPECT_EQ(s.slots, 3);
  char json[512];
  const int n = gl_renderer_present_thread_json(json, sizeof json);
  ASSERT_GT(n, 0);
  ASSERT_LT(n, static_cast<int>(sizeof json));
  EXPECT_EQ(std::string(json).rfind("\"present_thread\":{\"active\":1,\"slots\":3,\"submits\":4,\"presents\":4,", 0),
            0u)
      << json;
  EXPECT_EQ(gl_renderer_present_thread_fallbacks(), 0u);
  pt_end();
  EXPECT_EQ(gl_renderer_present_thread_active(), 0);
  EXPECT_EQ(pt_running(), 0);
  EXPECT_EQ(sdl::GL_GetCurrentWindow(), window_);
  // Back on the render thread's own swaps.
  b->fill_rect(0, 0, 320, 240, 0x001F);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(front_at(160, 120), 0xF80000u);
  const int m = gl_renderer_present_thread_json(json, sizeof json);
  ASSERT_GT(m, 0);
  EXPECT_EQ(std::string(json).rfind("\"present_thread\":{\"active\":0,", 0), 0u) << json;
}

// A slot whose framebuffer cannot be drawn into is reported once, and its
// frames go to the window and are swapped on the render thread after the
// present thread has shown everything queued before them.
TEST_F(PtRenderer, IncompleteSlotIsReportedAndPresentedOnTheRenderThread) {
  use_window(320, 240);
  show();
  start_gl(1);
  GpuBackend* b = gl_backend_get();
  gl_renderer_set_present_thread(1, 3);
  ASSERT_EQ(pt_setup(), 1);
  // Slots 0 and 1 are made normally (slot 1 when the swap rebinds
  // framebuffer 0); the first frame presents through the thread.
  b->fill_rect(0, 0, 320, 240, 0x001F);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(front_at(160, 120), 0xF80000u);
  // Slot 2 gets a texture format nothing can be drawn into.
  pt_set_slot_format(GL_COMPRESSED_RED_RGTC1);
  testing::internal::CaptureStdout();
  const uint16_t colours[] = {0x03E0, 0x7C00, 0x7FFF};
  const uint32_t want[] = {0x00F800u, 0x0000F8u, 0xF8F8F8u};
  for (int i = 0; i < 3; ++i) {
    b->fill_rect(0, 0, 320, 240, colours[i]);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(fake_.centres.back(), want[i]) << i;
    EXPECT_EQ(front_at(160, 120), want[i]) << i;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string msg = "velkarion: present thread: slot FBO incomplete\n";
  ASSERT_NE(out.find(msg), std::string::npos) << out;
  EXPECT_EQ(out.find(msg, out.find(msg) + 1), std::string::npos) << "reported once per creation";
  // The green frame went through slot 1; blue and white were swapped here.
  EXPECT_EQ(gl_renderer_present_thread_fallbacks(), 2u);
  PtStats s = stats();
  EXPECT_EQ(s.submits, 2u);
  EXPECT_EQ(s.presents, 2u);
  EXPECT_EQ(pt_current(), 2);
  // A new size re-creates the slot; with a drawable format it presents
  // through the thread again.
  pt_set_slot_format(0);
  sdl::SetWindowSize(window_, 400, 300);
  sdl::SyncWindow(window_);
  int W = 0, H = 0;
  present_window_size(&W, &H);
  ASSERT_EQ(W, 400);
  b->fill_rect(0, 0, 320, 240, 0x001F);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  pt_drain();
  s = stats();
  EXPECT_EQ(s.submits, 3u);
  EXPECT_EQ(s.presents, 3u);
  EXPECT_EQ(gl_renderer_present_thread_fallbacks(), 2u);
  EXPECT_EQ(fake_.frame_w, 400);
  EXPECT_EQ(fake_.centres.back(), 0xF80000u);
}

}  // namespace
