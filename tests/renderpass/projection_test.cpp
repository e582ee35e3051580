// Projection capture and replay: pairing of captured commands across
// frames, its refusals, and a live guest program whose projection inside a
// render pass lands halfway between two frames.
#include <gtest/gtest.h>

#include <string>

#include "core/gte.h"
#include "core/psx_cycles.h"
#include "interp/precise_slice.h"
#include "renderpass/projection_tracking.h"
#include "tests/renderpass/renderpass_fixture.h"

namespace rp_test {
namespace {

// Checks projection histories in two ways. Most tests hand made-up RTPS commands straight to the
// capture function, close the frame with a gap and a limit, and read the pairing from the
// statistics. The live tests run guest code or callbacks through render passes, where a replay
// started inside the pass alters the projection. Capture and replay share one global command hook,
// so several tests check that it is cleared again. The last tests cover the frame call that plans
// passes and the blend mode it prints.
constexpr uint32_t kOut = kData + 0x10;

// Each test gets its own history with room for 64 records, destroyed before the base class takes
// the renderer table away.
class Projection : public Machine {
 protected:
  void TearDown() override {
    psx_projection_destroy(history);
    Machine::TearDown();
  }
  // One RTPS as the engine would announce it, with translation x.
  int command(int32_t tx, uint32_t vxy = 0x00100010u, uint32_t ra = 0x80030000u) {
    // The command is built in a local CPU state with an identity rotation, so the test's ctx is
    // untouched. It names no history: it goes to whichever one has a capture open.
    CPUState c{};
    c.gpr[31] = ra;
    c.cop2_data[0] = vxy;
    c.cop2_data[1] = 50;
    c.cop2_ctrl[0] = 4096;
    c.cop2_ctrl[2] = 4096;
    c.cop2_ctrl[4] = 4096;
    c.cop2_ctrl[5] = uint32_t(tx);
    c.cop2_ctrl[7] = 1000;
    return psx_projection_command(&c, kRtps);
  }
  // Gap and limit are given when the capture closes, since that is when the frame is compared with
  // the one before.
  void frame(std::initializer_list<int32_t> txs, uint32_t gap = 1, double limit = 1000.0) {
    psx_projection_capture_begin(history);
    for (int32_t tx : txs) command(tx);
    psx_projection_capture_end(history, gap, limit);
  }
  PSXProjectionStats stats_now() const {
    PSXProjectionStats s{};
    psx_projection_stats(history, &s);
    return s;
  }
  PSXProjectionHistory* history = psx_projection_create(64);
};

TEST_F(Projection, CapacityLimits) {
  EXPECT_EQ(psx_projection_create(0), nullptr);
  EXPECT_EQ(psx_projection_create(262145), nullptr);
  PSXProjectionHistory* big = psx_projection_create(262144);
  EXPECT_NE(big, nullptr);
  psx_projection_destroy(big);
  // Starts with ones, so that the zeros below show that the call cleared the struct even without a
  // history.
  PSXProjectionStats s{1, 1, 1, 1, 1, 1, 1};
  psx_projection_stats(nullptr, &s);
  EXPECT_EQ(s.records + s.paired + s.replayed, 0u);
}

TEST_F(Projection, FramesPairByKeyAndNearestMatrix) {
  // All four commands have the same vertex and caller, so the key alone cannot tell them apart and
  // the nearest matrix has to decide: 10 is near 0, and 505 is near 500.
  frame({0, 500});
  frame({10, 505});
  PSXProjectionStats s = stats_now();
  EXPECT_EQ(s.records, 2u);
  EXPECT_EQ(s.paired, 2u);
  EXPECT_EQ(s.moving, 2u);
  EXPECT_EQ(s.unmatched, 0u);
  EXPECT_EQ(g_psx_projection_command, nullptr);
  // An unchanged frame pairs without moving; another caller does not pair.
  psx_projection_capture_begin(history);
  command(10);
  // Translation and vertex equal those of a command in the previous frame. Only the return address
  // differs, which shows that it is part of the key.
  command(505, 0x00100010u, 0x80040000u);
  psx_projection_capture_end(history, 1, 1000.0);
  s = stats_now();
  EXPECT_EQ(s.paired, 1u);
  EXPECT_EQ(s.moving, 0u);
  EXPECT_EQ(s.unmatched, 1u);
}

TEST_F(Projection, AnOverflowingFrameIsNotPaired) {
  PSXProjectionHistory* small = psx_projection_create(2);
  psx_projection_capture_begin(small);
  for (int i = 0; i < 2; ++i) command(0);
  psx_projection_capture_end(small, 1, 1000.0);
  psx_projection_capture_begin(small);
  // The third command does not fit. The two records already held are kept and counted, but the
  // frame is marked as overflowed and both stay unmatched.
  for (int i = 0; i < 3; ++i) command(1);
  psx_projection_capture_end(small, 1, 1000.0);
  PSXProjectionStats s{};
  psx_projection_stats(small, &s);
  EXPECT_EQ(s.overflow, 1u);
  EXPECT_EQ(s.records, 2u);
  EXPECT_EQ(s.paired, 0u);
  EXPECT_EQ(s.unmatched, 2u);
  // The overflowed frame is no previous frame for the next one.
  psx_projection_capture_begin(small);
  command(2);
  psx_projection_capture_end(small, 1, 1000.0);
  psx_projection_stats(small, &s);
  EXPECT_EQ(s.unmatched, 1u);
  psx_projection_destroy(small);
}

TEST_F(Projection, GapsOutsideOneToEightLeaveEverythingUnmatched) {
  for (uint32_t gap : {0u, 9u}) {
    psx_projection_invalidate(history);
    frame({0, 1});
    frame({0, 1}, gap);
    EXPECT_EQ(stats_now().unmatched, 2u) << gap;
    EXPECT_EQ(stats_now().paired, 0u) << gap;
  }
  // The frame before was closed with a gap of 9 and paired with nothing, yet it serves as the
  // previous frame here. A gap of 8 is still accepted.
  frame({0, 1}, 8);
  EXPECT_EQ(stats_now().paired, 2u);
}

TEST_F(Projection, AJumpOverTheLimitTimesTheGapIsRejected) {
  frame({0}, 1, 100.0);
  // The limit is 100 for each frame of the gap, so two frames allow 200 inclusive. A move of 201
  // finds its partner and is counted as rejected, not as unmatched.
  frame({201}, 2, 100.0);
  EXPECT_EQ(stats_now().rejected, 1u);
  psx_projection_invalidate(history);
  frame({0}, 1, 100.0);
  frame({200}, 2, 100.0);
  EXPECT_EQ(stats_now().paired, 1u);
}

// Returns with the replay still open, so the hook outlives the pass. The user pointer is the
// history itself.
int replay_and_leave_open(CPUState*, void* user, uint32_t phase) {
  psx_projection_replay_begin(static_cast<PSXProjectionHistory*>(user), phase);
  return 1;
}

TEST_F(Projection, AnRtpsOutsideAPassStopsReplay) {
  frame({0});
  frame({100});
  psx_projection_replay_begin(history, 32768);  // outside a pass: ignored
  EXPECT_EQ(g_psx_projection_command, nullptr);
  const PSXModRenderRect r = rect(32768);
  ASSERT_EQ(psx_mod_render_pass(&ctx, &r, replay_and_leave_open, history), 1);
  EXPECT_EQ(g_psx_projection_command, psx_projection_command);
  // Called after the pass has returned, the hook answers 0, removes itself and counts no replay.
  EXPECT_EQ(command(100), 0);
  EXPECT_EQ(g_psx_projection_command, nullptr);
  EXPECT_EQ(stats_now().replayed, 0u);
}

TEST_F(Projection, ResetSessionForgetsEveryHistory) {
  frame({0});
  frame({5});
  // The capture is left open on purpose: the reset has to clear the hook in the middle of a
  // capture as well.
  psx_projection_capture_begin(history);
  psx_projection_reset_session();
  EXPECT_EQ(g_psx_projection_command, nullptr);
  EXPECT_EQ(stats_now().paired, 0u);
  frame({6});
  EXPECT_EQ(stats_now().unmatched, 1u);  // no previous frame after a reset
}

// Guest code: loads a translation from kData, an identity rotation and a
// projection distance, projects vertex (0, 0, 0) with RTPS and stores SXY2.
uint32_t place_rtps_program() {
  // The three loads come first, so that each loaded register is past its delay slot when ctc2
  // reads it. The identity matrix uses 0x1000 on the diagonal, the screen offsets are 0 and the
  // projection distance is 200. A translation of (100, -40, 1000) therefore lands near (20, -8).
  // The word without a helper is mfc2, which fetches SXY2 into register 14 for the store at kOut.
  return code(kCode, {
                         lui(8, 0x8012),       lw(9, 8, 0),          lw(10, 8, 4),      lw(11, 8, 8),
                         ctc2(9, 5),           ctc2(10, 6),          ctc2(11, 7),       addiu(12, 0, 0x1000),
                         ctc2(12, 0),          ctc2(0, 1),           ctc2(12, 2),       ctc2(0, 3),
                         ctc2(12, 4),          addiu(13, 0, 200),    ctc2(13, 26),      ctc2(0, 24),
                         ctc2(0, 25),          mtc2(0, 0),           mtc2(0, 1),        kNop,
                         cop2(kRtps),          kNop,                 kNop,              (0x12u << 26) | (14u << 16) | (14u << 11),
                         kNop,                 sw(14, 8, 0x10),      kNop,
                     });
}

void set_translation(int32_t x, int32_t y, int32_t z) {
  const uint32_t w[3] = {uint32_t(x), uint32_t(y), uint32_t(z)};
  std::memcpy(memory_get_ram_ptr() + (kData & 0x1FFFFFu), w, sizeof w);
}

// Carries the history and code span into the pass callback and the projected point back out.
struct Replay {
  PSXProjectionHistory* history;
  uint32_t start, end;
  uint32_t sxy = 0;
};

int replay_pass(CPUState* cpu, void* user, uint32_t phase) {
  auto* r = static_cast<Replay*>(user);
  psx_projection_replay_begin(r->history, phase);
  EXPECT_EQ(psx_mod_run_guest_span(cpu, r->start, r->end), 1);
  // Read inside the callback, because the guest's registers are put back once the pass is over.
  r->sxy = cpu->cop2_data[14];
  psx_projection_replay_end(r->history);
  return 1;
}

TEST_F(Projection, LiveReplayProjectsHalfwayBetweenTwoFrames) {
  const uint32_t end = place_rtps_program();
  ctx.gpr[31] = 0x80030000u;
  auto run = [&]() -> uint32_t {
    EXPECT_TRUE(dirty_ram_run_span(&ctx, kCode, end, 10000));
    return ram_word(kOut);
  };
  // The expected point is made by the guest program itself, run plainly with the midpoint of the
  // two translations, so rounding in the projection cannot upset the comparison.
  set_translation(50, -20, 1000);
  const uint32_t halfway = run();
  set_translation(100, -40, 1000);
  const uint32_t second = run();
  ASSERT_NE(halfway, second);

  // Two captured frames, from (0, 0) to (100, -40) at the same depth. They run the same code with
  // the same return address, which lets their single commands pair.
  set_translation(0, 0, 1000);
  psx_projection_capture_begin(history);
  const uint32_t first = run();
  psx_projection_capture_end(history, 1, 1000.0);
  set_translation(100, -40, 1000);
  psx_projection_capture_begin(history);
  EXPECT_EQ(run(), second);
  psx_projection_capture_end(history, 1, 1000.0);
  EXPECT_EQ(stats_now().paired, 1u);
  EXPECT_EQ(stats_now().moving, 1u);
  EXPECT_NE(first, second);

  Replay replay{history, kCode, end};
  // 32768 is half of 65536, so the replayed translation is (50, -20, 1000), the one used for the
  // expected point.
  const PSXModRenderRect r = rect(32768);
  ASSERT_EQ(psx_mod_render_pass(&ctx, &r, replay_pass, &replay), 1);
  EXPECT_EQ(replay.sxy, halfway);
  EXPECT_EQ(stats_now().replayed, 1u);
  // The guest's own state is back: its translation registers and RAM.
  EXPECT_EQ(int32_t(ctx.cop2_ctrl[5]), 100);
  EXPECT_EQ(ram_word(kOut), second);
  // At phase 65,536 the projection is the current frame's.
  const PSXModRenderRect full = rect(65535);
  // The same Replay is used again. Its sxy still holds the halfway point, so the check below also
  // fails if the callback does not run.
  ASSERT_EQ(psx_mod_render_pass(&ctx, &full, replay_pass, &replay), 1);
  EXPECT_NE(replay.sxy, halfway);
}

// Raises the counter that the pass reads through fake_leaks. It reports success, so the counter is
// the only sign of trouble.
int leak(CPUState*, void*, uint32_t) {
  g_fake.leaks += 1;
  return 1;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  // Moves on by one character after each hit, so overlapping matches count: "aa" occurs twice in
  // "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(Projection, DisabledPassesSwitchTheBlendToClarityOnce) {
  const PSXModRenderRect r = rect(100);
  testing::internal::CaptureStderr();
  // Leaking passes in a row bring the status to 3. From then on the frame call runs no pass and
  // returns 0, and the change of blend is printed on the first of the two calls only.
  for (int i = 0; i < 8; ++i) psx_mod_render_pass(&ctx, &r, leak, nullptr);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(psx_mod_render_pass_status(), 3u);
  const PSXModRenderFrame req{20, 1, 0, 0, 0, 320, 240};
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_mod_render_pass_frame(&ctx, &req, leak, nullptr), 0);
  EXPECT_EQ(psx_mod_render_pass_frame(&ctx, &req, leak, nullptr), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count(out, "frame-interpolation blend = motion-adaptive clarity"), 1) << out;
}

int keep(CPUState*, void*, uint32_t) { return 1; }

TEST_F(Projection, FrameRunsOnePassPerPlannedPhase) {
  testing::internal::CaptureStdout();
  const PSXModRenderFrame req{20, 1, 0, 0, 0, 320, 240};
  // The fake plans three phases, which gives three passes and three commits. The calls below must
  // leave the commits at 3.
  EXPECT_EQ(psx_mod_render_pass_frame(&ctx, &req, keep, nullptr), 3);
  EXPECT_EQ(g_fake.commits, 3);
  PSXModRenderFrame bad = req;
  bad.struct_size = 16;
  EXPECT_EQ(psx_mod_render_pass_frame(&ctx, &bad, keep, nullptr), 0);
  // Starts again from the good request, so that just one field is wrong at a time.
  bad = req;
  bad.period = 0;
  EXPECT_EQ(psx_mod_render_pass_frame(&ctx, &bad, keep, nullptr), 0);
  bad = req;
  bad.h = 0;
  EXPECT_EQ(psx_mod_render_pass_frame(&ctx, &bad, keep, nullptr), 0);
  EXPECT_EQ(psx_mod_render_pass_frame(nullptr, &req, keep, nullptr), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count(out, "frame-interpolation blend = hold"), 1) << out;
  EXPECT_EQ(g_fake.commits, 3);
}

TEST_F(Projection, ActivatingThePassRate) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The last argument decides: 2 is refused even with names given, while 1 is accepted with null
  // names.
  EXPECT_EQ(psx_mod_activate_render_pass_rate("pkg", "feature", "rate", 2), 0);
  EXPECT_EQ(psx_mod_activate_render_pass_rate(nullptr, nullptr, nullptr, 1), 1);
  testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_fake.flip_shown, 1);
  EXPECT_NE(out.find("frame-interpolation source = guest frame flips"), std::string::npos) << out;
  EXPECT_NE(out.find("frame-interpolation blend = hold"), std::string::npos) << out;
}

}  // namespace
}  // namespace rp_test
