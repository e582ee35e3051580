// Render transactions on a whole machine with the real core services: guest
// code run by the interpreter inside a pass callback is rolled back in full,
// device reads and endless loops abort it, faults disable passes, and bad
// records are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/gte.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "gpu/gpu.h"
#include "tests/renderpass/renderpass_fixture.h"

namespace rp_test {
namespace {

// Handed to the callbacks through the user pointer: the bounds of the guest code to interpret,
// with end as code() returned it, and the callback's own return value. With 1 the pass is
// committed, with 0 it is discarded.
struct Span {
  uint32_t start, end;
  int answer = 1;
};

int run_span(CPUState* cpu, void* user, uint32_t) {
  auto* s = static_cast<Span*>(user);
  psx_mod_run_guest_span(cpu, s->start, s->end);
  return s->answer;
}

// Runs the span again and again: a callback that never ends by itself.
int run_span_forever(CPUState* cpu, void* user, uint32_t) {
  auto* s = static_cast<Span*>(user);
  // This loop has no exit, yet psx_mod_render_pass returns to the test, so an abort has to leave
  // the callback from inside psx_mod_run_guest_span. Nothing placed after that call runs once a
  // fault has struck.
  for (;;) psx_mod_run_guest_span(cpu, s->start, s->end);
  return 1;
}

// Guest code that reads the CD-ROM status register.
uint32_t place_cd_status_read() {
  // lui puts 0x1F800000 in register 8 and lbu adds 0x1800, which gives a one-byte read at
  // 0x1F801800. The nops keep the load delay slot inside the span.
  return code(kCode, {lui(8, 0x1F80), lbu(9, 8, 0x1800), kNop, kNop});
}

// Guest code that loops on itself.
uint32_t place_endless_loop() { return code(kCode, {beq(0, 0, -1), kNop}); }

class Transactions : public Machine {};

TEST_F(Transactions, DeviceReadAbortsAndVerifiedStateIsUnchanged) {
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  state_test::fill_machine(&ctx, 7);
  ctx.pc = 0x80010100u;
  const uint32_t end = place_cd_status_read();
  // Taken after the filling, the pc and the code placement, so that setup changes do not show up
  // as differences left by the pass.
  const std::vector<uint8_t> before = state_test::fingerprint(&ctx);
  Span span{kCode, end};
  const PSXModRenderRect r = rect(32768);
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_render_pass(&ctx, &r, run_span, &span), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("velkarion: render pass device read=0x1F801800 pc="), std::string::npos) << err;
  EXPECT_NE(err.find("velkarion: render pass rolled back (read from an uncheckpointed device"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("VERIFY mismatch"), std::string::npos) << err;
  const RenderPassStats s = stats();
  EXPECT_EQ(s.device_reads, 1u);
  EXPECT_EQ(s.last_device_read, 0x1F801800u);
  EXPECT_EQ(s.last_device_read_width, 1u);
  EXPECT_EQ(s.aborted, 1u);
  // The state is verified after an aborted pass too, not only after one that ran to its end.
  EXPECT_EQ(s.verify_checks, 1u);
  EXPECT_EQ(s.verify_mismatch, 0u);
  // The abort left the interpreted span open: the checkpoint closed it again.
  EXPECT_NE(std::string(s.last_abort_detail).find("guest span"), std::string::npos) << s.last_abort_detail;
  EXPECT_EQ(g_fake.commits, 0);
  EXPECT_EQ(state_test::fingerprint(&ctx), before);
  EXPECT_EQ(g_psx_render_pass_active, 0);
  EXPECT_EQ(psx_mod_render_pass_status(), 0u);
}

// Writes RAM, the scratchpad, interrupt mask and GPU registers from the host
// and from guest code, and changes the CPU record.
int scribble(CPUState* cpu, void* user, uint32_t phase) {
  auto* s = static_cast<Span*>(user);
  EXPECT_EQ(psx_mod_run_guest_span(cpu, s->start, s->end), 1);
  // XOR changes the byte whatever the machine was filled with. A fixed value could equal the old
  // one and hide a restore that did not happen.
  memory_get_ram_ptr()[0x1234] ^= 0xFF;
  memory_get_scratchpad_ptr()[17] ^= 0x55;
  i_mask ^= 0x3;
  gpu_write_gp0(0xE1000123u);  // draw mode
  gpu_write_gp0(0xE3004020u);  // drawing area top left
  gpu_write_gp0(0xE5000808u);  // drawing offset
  cpu->gpr[4] = phase;
  cpu->cop2_ctrl[5] = 1234;
  return 1;
}

// Being committed concerns the renderer's result only: the machine is rolled back just as after a
// fault. The callback changes state both from the host and through guest code, because both ways
// have to be undone.
TEST_F(Transactions, CommittedPassLeavesNoTraceInTheMachine) {
  state_test::fill_machine(&ctx, 3);
  ctx.pc = 0x80010100u;
  // The guest code stores 0x1234 at 0x80120000 + 0x10 = 0x80120010, then builds 0xE1000456 in
  // register 11 and stores it at 0x1F800000 + 0x1810 = 0x1F801810, the GP0 port. That is a device
  // write, which does not abort the pass as a device read would.
  const uint32_t end = code(kCode, {lui(8, 0x8012), addiu(9, 0, 0x1234), sw(9, 8, 0x10), lui(10, 0x1F80),
                                    lui(11, 0xE100), ori(11, 11, 0x0456), sw(11, 10, 0x1810), kNop});
  const std::vector<uint8_t> before = state_test::fingerprint(&ctx);
  const uint64_t hash_gpu = gpu_pass_state_hash();
  Span span{kCode, end};
  const PSXModRenderRect r = rect(16384);
  EXPECT_EQ(psx_mod_render_pass(&ctx, &r, scribble, &span), 1);
  EXPECT_EQ(g_fake.commits, 1);
  EXPECT_EQ(g_fake.last_end_phase, 16384u);
  EXPECT_EQ(stats().passes, 1u);
  EXPECT_EQ(stats().spans, 1u);
  EXPECT_EQ(gpu_pass_state_hash(), hash_gpu);
  EXPECT_EQ(state_test::fingerprint(&ctx), before);
}

TEST_F(Transactions, EndlessLoopStopsAtTheWatchdog) {
  // beq(0, 0, -1) compares register 0 with itself, so it is always taken, and its target is the
  // delay slot's address minus 4, the branch itself. The interpreter therefore never reaches end.
  const uint32_t end = place_endless_loop();
  Span span{kCode, end};
  const uint64_t cycles = psx_get_cycle_count();
  const PSXModRenderRect r = rect(100);
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_render_pass(&ctx, &r, run_span_forever, &span), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("velkarion: render pass watchdog pc=0x"), std::string::npos) << err;
  EXPECT_NE(err.find("velkarion: render pass rolled back (guest-cycle watchdog"), std::string::npos) << err;
  const RenderPassStats s = stats();
  EXPECT_EQ(s.watchdog, 1u);
  EXPECT_EQ(s.watchdog_fired, 0u);
  // The limit is 8,000,000 guest cycles and the loop may overrun it by less than 0x10000, so the
  // count lies between 8,000,001 and 8,065,535.
  EXPECT_GT(s.guest_cycles_last, 8000000u);
  EXPECT_LT(s.guest_cycles_last, 8000000u + 0x10000u);
  // Time spent in the pass is not charged to the machine: millions of cycles ran, yet the counter
  // reads as before and guest time is no longer frozen.
  EXPECT_EQ(psx_get_cycle_count(), cycles);
  EXPECT_EQ(g_psx_guest_time_frozen, 0);
}

TEST_F(Transactions, LoweredWatchdogFromTheEnvironment) {
  setenv("PSX_RENDER_PASS_WATCHDOG", "1000", 1);
  const uint32_t end = place_endless_loop();
  Span span{kCode, end};
  const PSXModRenderRect r = rect(100);
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_render_pass(&ctx, &r, run_span_forever, &span), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("velkarion: render pass watchdog lowered to 1000 guest cycles (PSX_RENDER_PASS_WATCHDOG)"),
            std::string::npos)
      << err;
  EXPECT_EQ(stats().watchdog, 1u);
  EXPECT_GT(stats().guest_cycles_last, 1000u);
  EXPECT_LT(stats().guest_cycles_last, 1000u + 0x10000u);
}

// A result of 0 means that the default stays. Accepted are whole numbers from 1000 up to 7999999;
// 8000000 is the default itself and lowers nothing. Trailing characters, a minus sign and a number
// beyond 64 bits give 0 as well, instead of a partly read, wrapped or clamped value.
TEST(Watchdog, EnvironmentValuesOutsideTheRangeKeepTheDefault) {
  const struct {
    const char* text;
    uint64_t lowered;
  } cases[] = {{"999", 0},     {"1000", 1000}, {"7999999", 7999999}, {"8000000", 0},
               {"", 0},        {"12x", 0},     {"-5000", 0},         {"99999999999999999999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(render_pass_watchdog_parse(c.text), c.lowered) << c.text;
  EXPECT_EQ(render_pass_watchdog_parse(nullptr), 0u);
}

TEST_F(Transactions, EightFaultsDisablePassesUntilTheSessionIsReset) {
  const uint32_t end = place_cd_status_read();
  Span span{kCode, end};
  const PSXModRenderRect r = rect(1000);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 8; ++i) {
    // Checked before each pass, so the last round proves that seven faults are not yet enough: the
    // status is still 0 when the eighth begins.
    EXPECT_EQ(psx_mod_render_pass_status(), 0u) << i;
    EXPECT_EQ(psx_mod_render_pass(&ctx, &r, run_span, &span), 0);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("velkarion: render passes disabled for this session after 8 faults"), std::string::npos);
  EXPECT_EQ(psx_mod_render_pass_status(), 3u);
  EXPECT_EQ(psx_mod_render_stereo_status(), 3u);
  EXPECT_EQ(psx_mod_render_local_view_status(), 3u);
  EXPECT_EQ(psx_mod_render_pass(&ctx, &r, run_span, &span), 0);
  EXPECT_STREQ(stats().last_failure.reason, "status");
  EXPECT_EQ(stats().last_failure.status, 3u);
  EXPECT_EQ(stats().disabled, 1);
  render_pass_reset_session();
  EXPECT_EQ(psx_mod_render_pass_status(), 0u);
  EXPECT_EQ(stats().disabled, 0);
  EXPECT_EQ(g_fake.flip_shown, 0);
}

// The smallest callbacks: keep asks for the pass to be committed and decline for it to be
// discarded. Neither touches user, so tests pass a null pointer.
int keep(CPUState*, void*, uint32_t) { return 1; }
int decline(CPUState*, void*, uint32_t) { return 0; }

TEST_F(Transactions, BadPhasesAreRefusedAsArguments) {
  // The phase is a fraction in units of 1/65536 and has to lie strictly between 0 and 1. 65536 is
  // exactly 1.0 and is refused; 65535, used further down, is accepted.
  for (uint32_t phase : {0u, 70000u, 65536u}) {
    const PSXModRenderRect r = rect(phase);
    EXPECT_EQ(psx_mod_render_pass(&ctx, &r, keep, nullptr), 0) << phase;
    EXPECT_STREQ(stats().last_failure.reason, "arguments");
    EXPECT_EQ(stats().last_failure.alpha_q16, phase);
  }
  PSXModRenderRect small = rect(100);
  small.struct_size = 12;
  EXPECT_EQ(psx_mod_render_pass(&ctx, &small, keep, nullptr), 0);
  const PSXModRenderRect empty = rect(100, 0, 240);
  EXPECT_EQ(psx_mod_render_pass(&ctx, &empty, keep, nullptr), 0);
  const PSXModRenderRect good = rect(65535);
  EXPECT_EQ(psx_mod_render_pass(nullptr, &good, keep, nullptr), 0);
  EXPECT_EQ(psx_mod_render_pass(&ctx, &good, nullptr, nullptr), 0);
  // Three phases, the short record, the zero width, the null CPU and the null callback make seven.
  // They are refused before the renderer is asked to begin, and the next good call still succeeds.
  EXPECT_EQ(stats().argument_refused, 7u);
  EXPECT_EQ(g_fake.begins, 0);
  EXPECT_EQ(psx_mod_render_pass(&ctx, &good, keep, nullptr), 1);
}

TEST_F(Transactions, DeclinedCallbackDiscardsWithoutAFault) {
  const PSXModRenderRect r = rect(500);
  EXPECT_EQ(psx_mod_render_pass(&ctx, &r, decline, nullptr), 0);
  EXPECT_EQ(g_fake.ends, 1);
  EXPECT_EQ(g_fake.commits, 0);
  EXPECT_EQ(stats().discarded, 1u);
  EXPECT_EQ(stats().aborted, 0u);
}

int leak_vram(CPUState*, void*, uint32_t) {
  // Raises the fake renderer's count instead of touching VRAM. With two, the statistics can be
  // seen to hold the number of leaks and not merely the number of faulty passes.
  g_fake.leaks += 2;
  return 1;
}

TEST_F(Transactions, VramWritesOutsideTheRectangleAreAFault) {
  const PSXModRenderRect r = rect(500);
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_render_pass(&ctx, &r, leak_vram, nullptr), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("rolled back (VRAM write outside the pass rect)"),
            std::string::npos);
  EXPECT_EQ(stats().vram_leaks, 2u);
  EXPECT_EQ(g_fake.commits, 0);
}

TEST_F(Transactions, RendererRefusalsAndStatuses) {
  const PSXModRenderRect r = rect(500);
  // Here the status is fine and the renderer itself declines to begin; its own reason is passed
  // on. Further down the renderer is unavailable, which the status check catches and counts
  // separately.
  g_fake.begin_answer = 0;
  EXPECT_EQ(psx_mod_render_pass(&ctx, &r, keep, nullptr), 0);
  EXPECT_STREQ(stats().last_failure.reason, "fake_refusal");
  EXPECT_EQ(stats().last_failure.status, 2u);
  EXPECT_EQ(stats().begin_refused, 1u);
  g_fake.begin_answer = 1;
  g_fake.unavailable = 1;
  EXPECT_EQ(psx_mod_render_pass_status(), 1u);
  EXPECT_EQ(psx_mod_render_pass(&ctx, &r, keep, nullptr), 0);
  EXPECT_EQ(stats().status_refused, 1u);
  g_fake.unavailable = 0;
  // A local view needs a netplay session, which this configuration never has.
  EXPECT_EQ(psx_mod_render_local_view_status(), 4u);
  PSXModRenderRect outside = rect(0, 1000, 100);
  // 100 + 1000 = 1100 runs past the 1024 columns of VRAM. The reason is "arguments" although the
  // status is 4, so arguments are checked before the status.
  outside.x = 100;
  EXPECT_EQ(psx_mod_render_local_view(&ctx, &outside, keep, nullptr), 0);
  EXPECT_STREQ(stats().last_failure.reason, "arguments");
  EXPECT_EQ(stats().local_attempts, 1u);
}

TEST_F(Transactions, TheProgramsRendererIsNotReady) {
  render_pass_set_gl_api(nullptr);
  EXPECT_EQ(psx_mod_render_pass_status(), 1u);
  EXPECT_EQ(psx_mod_render_stereo_status(), 1u);
  uint32_t phases[4];
  EXPECT_EQ(psx_mod_render_pass_plan(1, 0, phases, 4), 0u);
}

TEST_F(Transactions, PlansAreCheckedAndCounted) {
  uint32_t phases[16];
  EXPECT_EQ(psx_mod_render_pass_plan(9, 0, phases, 16), 0u);
  EXPECT_EQ(psx_mod_render_pass_plan(0, 0, phases, 16), 0u);
  EXPECT_EQ(psx_mod_render_pass_plan(1, 9, phases, 16), 0u);
  EXPECT_EQ(psx_mod_render_pass_plan(1, 0, nullptr, 16), 0u);
  EXPECT_EQ(psx_mod_render_pass_plan(1, 0, phases, 0), 0u);
  EXPECT_EQ(stats().plans, 0u);
  // Room for two entries gives two phases, while the next call with room for 16 gives three, so
  // planned becomes 2 + 3 = 5. The refused calls above add nothing.
  EXPECT_EQ(psx_mod_render_pass_plan(8, 8, phases, 2), 2u);
  EXPECT_EQ(psx_mod_render_pass_plan(2, 0, phases, 16), 3u);
  EXPECT_EQ(stats().plans, 2u);
  EXPECT_EQ(stats().planned, 5u);
  g_fake.plan_phases = 0;
  g_fake.plan_dropped = 4;
  EXPECT_EQ(psx_mod_render_pass_plan(2, 0, phases, 16), 0u);
  EXPECT_EQ(stats().refused, 1u);
  EXPECT_EQ(stats().wanted, 4u);
}

TEST_F(Transactions, PassesAfterARollbackReuseTheRestoredState) {
  uint32_t phases[4];
  ASSERT_EQ(psx_mod_render_pass_plan(1, 0, phases, 4), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    const PSXModRenderRect r = rect(phases[i]);
    EXPECT_EQ(psx_mod_render_pass(&ctx, &r, keep, nullptr), 1);
    // The plan's first pass opens a new generation; the others find the
    // machine exactly as the last rollback left it.
    EXPECT_EQ(g_fake.last_unchanged, i == 0 ? 0 : 1) << i;
  }
}

// Carries the view into the callback and the results out. answer starts at -1 so that a callback
// that never ran is not mistaken for a refused view, which gives 0.
struct ViewProbe {
  PSXModRenderView view;
  int answer = -1;
  int32_t pose[19] = {};
};

int set_view(CPUState*, void* user, uint32_t) {
  auto* p = static_cast<ViewProbe*>(user);
  p->answer = psx_mod_render_view(&p->view);
  // The pose has to be read inside the callback, because it is back to its old value once the pass
  // has ended. Returning 1 even for a refused view keeps the pass itself successful.
  gte_render_pose_get(p->pose);
  return 1;
}

PSXModRenderView identity_view() {
  PSXModRenderView v{};
  v.struct_size = 76;
  // 4096 is 1.0 in the GTE's fixed point, and 0, 4 and 8 are the diagonal of the 3x3 matrix. A
  // struct_size of 72 instead of 76 is refused below.
  v.rotation[0] = v.rotation[4] = v.rotation[8] = 4096;
  return v;
}

TEST_F(Transactions, RenderViewIsCheckedAndOnlyTakenInsideAPass) {
  PSXModRenderView v = identity_view();
  v.translation[2] = 300;
  EXPECT_EQ(psx_mod_render_view(&v), 0);
  EXPECT_EQ(psx_mod_render_view_offset(1, 2, 3), 0);
  int32_t pose_before[19];
  gte_render_pose_get(pose_before);

  struct Case {
    const char* what;
    PSXModRenderView view;
    int accepted;
  };
  std::vector<Case> cases;
  cases.push_back({"valid", v, 1});
  PSXModRenderView bad = v;
  // 4097 is one step above 1.0, and -65537 below is one step beyond 65536 in size. Each bad case
  // starts again from the valid view, so only the named field can be the cause.
  bad.rotation[3] = 4097;
  cases.push_back({"rotation 4097", bad, 0});
  bad = v;
  bad.translation[0] = -65537;
  cases.push_back({"translation", bad, 0});
  bad = v;
  bad.mode = 1;
  // Focal lengths count only in mode 1: the valid view has mode 0 and fx 0. They are 16.16 fixed
  // point, so 100 << 16 is 100.0.
  bad.fx = 0;
  bad.fy = 100 << 16;
  cases.push_back({"mode 1 with fx 0", bad, 0});
  bad = v;
  bad.mode = 1;
  bad.fx = bad.fy = 200 << 16;
  cases.push_back({"mode 1", bad, 1});
  bad = v;
  bad.struct_size = 72;
  cases.push_back({"short record", bad, 0});
  bad = v;
  bad.ref_h = 0x10000;
  cases.push_back({"ref_h", bad, 0});
  for (const Case& c : cases) {
    ViewProbe probe{c.view};
    const PSXModRenderRect r = rect(1000);
    EXPECT_EQ(psx_mod_render_pass(&ctx, &r, set_view, &probe), 1) << c.what;
    EXPECT_EQ(probe.answer, c.accepted) << c.what;
    if (c.accepted) {
      EXPECT_EQ(probe.pose[12], c.view.translation[2]) << c.what;
    }
    int32_t pose_after[19];
    gte_render_pose_get(pose_after);
    EXPECT_EQ(std::memcmp(pose_after, pose_before, sizeof pose_after), 0) << c.what;
  }
}

TEST_F(Transactions, GuestSpanOnlyInsideAPass) {
  const uint32_t end = code(kCode, {addiu(2, 2, 1), kNop});
  EXPECT_EQ(psx_mod_run_guest_span(&ctx, kCode, end), 0);
  EXPECT_EQ(stats().spans + stats().span_failures, 0u);
}

int stereo_eye(CPUState*, void*, uint32_t eye) {
  const int32_t view[3] = {eye == 0 ? -32 : 32, 0, 0};
  psx_mod_render_view_offset(view[0], view[1], view[2]);
  g_fake.ticks += 1000;  // each eye costs a second of host time
  return 1;
}

TEST_F(Transactions, StereoPairOverBudgetIsSkipped29TimesAndTriedOnThe30th) {
  const PSXModRenderRect r = rect(1);
  EXPECT_EQ(psx_mod_render_stereo(&ctx, &r, stereo_eye, nullptr), 1);
  RenderStereoStats st{};
  render_stereo_get_stats(&st);
  EXPECT_EQ(st.pairs, 1u);
  EXPECT_EQ(st.eye_view[0][0], -32);
  EXPECT_EQ(st.eye_view[1][0], 32);
  EXPECT_GT(st.avg_pair_ms, 16.0);
  // Two eyes at 1000 ms each put the average far over 16 ms, so the next 29 calls are shed without
  // publishing and the 30th is tried. Attempts count the shed calls too: 1 + 29 + 1 = 31.
  for (int i = 0; i < 29; ++i) EXPECT_EQ(psx_mod_render_stereo(&ctx, &r, stereo_eye, nullptr), 0) << i;
  render_stereo_get_stats(&st);
  EXPECT_EQ(st.shed, 29u);
  EXPECT_EQ(g_fake.publishes, 1);
  EXPECT_EQ(psx_mod_render_stereo(&ctx, &r, stereo_eye, nullptr), 1);
  render_stereo_get_stats(&st);
  EXPECT_EQ(st.pairs, 2u);
  EXPECT_EQ(st.shed, 29u);
  EXPECT_EQ(st.attempts, 31u);
  EXPECT_EQ(psx_mod_render_stereo(&ctx, &r, stereo_eye, nullptr), 0);
}

TEST_F(Transactions, StereoRefusalsAndAFailedEye) {
  PSXModRenderRect r = rect(9);
  EXPECT_EQ(psx_mod_render_stereo(&ctx, &r, stereo_eye, nullptr), 0);
  r = rect(1, 100, 100);
  r.y = 500;
  EXPECT_EQ(psx_mod_render_stereo(&ctx, &r, stereo_eye, nullptr), 0);
  RenderStereoStats st{};
  render_stereo_get_stats(&st);
  EXPECT_EQ(st.refused, 2u);
  EXPECT_STREQ(st.last_failure, "arguments");
  r = rect(1);
  // The first eye's 0 fails the whole pair: eye 0 is recorded as the failed one and nothing is
  // published.
  EXPECT_EQ(psx_mod_render_stereo(&ctx, &r, decline, nullptr), 0);
  render_stereo_get_stats(&st);
  EXPECT_EQ(st.failed, 1u);
  EXPECT_STREQ(st.last_failed_reason, "eye_refused_or_discarded");
  EXPECT_EQ(st.last_failed_eye, 0);
  EXPECT_EQ(g_fake.publishes, 0);
}

TEST_F(Transactions, SettersAndTheSessionReset) {
  EXPECT_EQ(psx_mod_set_render_pass_flip(2), 0);
  EXPECT_EQ(psx_mod_set_render_pass_flip(1), 1);
  EXPECT_EQ(g_fake.flip_shown, 1);
  EXPECT_EQ(psx_mod_set_stereo_presentation(3), 0);
  EXPECT_EQ(psx_mod_set_stereo_presentation(1), 1);
  // 5 is accepted and read back as 1, whereas the flip setter above refuses 2 outright.
  EXPECT_EQ(psx_mod_set_render_pass_netplay(5), 1);
  EXPECT_EQ(render_pass_netplay_enabled(), 1u);
  const int resets = g_fake.stereo_resets;
  render_pass_reset_session();
  EXPECT_EQ(render_pass_netplay_enabled(), 0u);
  EXPECT_EQ(g_fake.flip_shown, 0);
  EXPECT_EQ(g_fake.stereo_resets, resets + 1);
  RenderStereoStats st{};
  render_stereo_get_stats(&st);
  EXPECT_EQ(st.last_eye, -1);
}

TEST_F(Transactions, DeviceReadsOutsideAPassAreAllowed) {
  // The same address and width abort a pass in the first test; with no pass active the read goes
  // through.
  EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801800u, 1), 1);
  EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801C00u, 2), 1);
}

}  // namespace
}  // namespace rp_test

namespace rp_test {
namespace {

// Leaves a host-side nesting value raised, as a callback that bailed out of
// a host store would.
int unbalance(CPUState*, void*, uint32_t) {
  ++g_host_store_depth;
  return 1;
}

TEST_F(Transactions, VerificationReportsUnbalancedNestingAndTheCheckpointRepairsIt) {
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  const int32_t depth = g_host_store_depth;
  const PSXModRenderRect r = rect(2000);
  testing::internal::CaptureStderr();
  // An imbalance is reported but is no fault: the pass still returns 1, and the nesting value is
  // put back to what it was before.
  EXPECT_EQ(psx_mod_render_pass(&ctx, &r, unbalance, nullptr), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("velkarion: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)"),
            std::string::npos)
      << err;
  EXPECT_EQ(stats().verify_mismatch, 1u);
  EXPECT_EQ(stats().verify_checks, 1u);
  EXPECT_EQ(g_host_store_depth, depth);
}

}  // namespace
}  // namespace rp_test
