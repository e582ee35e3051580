// The determinism self-check on a real guest program driven from VBlank:
// windows pass with and without warm-up replays, an injected fault shows as
// one cold mismatch and still passes, a save during recording aborts the
// window. Each run is a child process with its own environment; its
// standard error comes back through a file.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/interrupts.h"
#include "core/psx_exceptions.h"
#include "gpu/gpu.h"
#include "interp/fntrace.h"
#include "state/psx_selfcheck.h"
#include "state/savestate.h"
#include "tests/guest/runner/guest_runner.h"
#include "tests/state/continuation_support.h"
#include "tests/support/disc_builder.h"

using namespace state_test;

namespace {

// Doubles as the once-only latch for observer. Set only in a forked child, as are the two flags
// below, so every run_with starts again from these initial values.
CPUState* s_cpu_seen = nullptr;
bool s_save_in_recording = false;
bool s_saved = false;

// The host frame's share, at every VBlank in guest time: the frame
// boundary, then the present (which carries out a reload waiting for it).
void vblank() {
  // Phase 3 is the recording phase. s_saved latches only when the request returns non-zero, so a
  // refused request is tried again at the next VBlank, and an accepted one is never repeated in a
  // later window.
  if (s_save_in_recording && !s_saved && psx_selfcheck_phase() == 3) s_saved = savestate_request_save(1) != 0;
  psx_selfcheck_finish_frame(0);
  psx_selfcheck_flush_load();
}

// The guest's CPUState is only known once the runner is executing, so the first interrupt check
// does the setup: it hands that context to the self-check and hooks vblank. Later calls do
// nothing.
void observer(CPUState* ctx, uint32_t) {
  if (s_cpu_seen == nullptr) {
    s_cpu_seen = ctx;
    fntrace_restore_game_started(1);
    psx_selfcheck_init(ctx, 0, 0x80010000u);
    gpu_set_vblank_callback(vblank);
  }
}

// Runs the guest program in a forked child and returns what the child wrote to standard error. The
// fork keeps the environment changes, the device state and the statics above out of the test
// process, so runs can't affect one another.
std::string run_with(const disc_builder::TempDir& dir, const std::vector<std::pair<const char*, const char*>>& env,
                     bool save_in_recording = false) {
  const std::string log = (dir / "selfcheck.log").string();
  // Anything still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's exit code tells the failures apart: 3 when the log can't be opened, 2 when the
    // guest ends with an error, 0 otherwise.
    if (std::freopen(log.c_str(), "w", stderr) == nullptr) _exit(3);
    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv("PSX_RB_SELFCHECK_SPAN", "8", 1);
    // Applied after the two defaults and with overwriting on, so a test can replace even the span.
    // All of it has to be in place before observer calls psx_selfcheck_init, which takes its
    // settings from the environment.
    for (const auto& [k, v] : env) setenv(k, v, 1);
    prepare_devices();
    savestate_configure(dir.path().c_str(), 0, 0x80010000u, "openbios", 0);
    s_save_in_recording = save_in_recording;
    psx_check_interrupts_set_observer(observer);
    const guest_runner::Result r = guest_runner::run_file(VELK_STATE_WALK_LONG_EXE, 40000000000ull, false);
    std::fprintf(stderr, "run exit %d %s\n", r.exit_code, r.error.c_str());
    // _exit skips the stdio flush and the exit handlers, which belong to the parent's test run, so
    // the log has to be flushed by hand.
    std::fflush(stderr);
    _exit(r.exit_code == 0 ? 0 : 2);
  }
  int status = 0;
  // The log is complete only after the child has ended, so the wait comes before the read.
  waitpid(pid, &status, 0);
  std::ifstream f(log);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value. The message holds at most the last 3000 characters: a 5000-character log is cut from
  // offset 2000.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
  return text;
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

}  // namespace

TEST(Selfcheck, PassesWithoutWarmUp) {
  disc_builder::TempDir dir;
  const std::string log = run_with(dir, {{"PSX_RB_SELFCHECK_PRIME", "0"}});
  // Only span and prime are set for this run. The other numbers are the defaults, which show as
  // long as the inherited environment doesn't set them; the seed 12648430 is 0xC0FFEE.
  EXPECT_TRUE(has(log, "velkarion: selfcheck enabled interval=600 span=8 fault=0 prime=0 mash=0 rate=75 seed=12648430"))
      << log;
  EXPECT_TRUE(has(log, "velkarion: selfcheck win#1 snap boundary=")) << log;
  EXPECT_FALSE(has(log, "ambient-prime")) << log;
  EXPECT_TRUE(has(log, "velkarion: selfcheck win#1 replay#1 begin")) << log;
  EXPECT_TRUE(has(log, "velkarion: selfcheck win#1 replay#2 begin")) << log;
  EXPECT_TRUE(has(log, "post_load MATCH parts=-")) << log;
  // With a span of 8, all eight compared points must agree between replays 2 and 3, and none may
  // differ between replays 1 and 2. The two adjacent literals join into one search string.
  EXPECT_TRUE(has(log, "velkarion: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; "
                       "restore-drift 0/8 (pass=1 fail=0)"))
      << log;
}

TEST(Selfcheck, PassesAfterTwoWarmUpReplays) {
  disc_builder::TempDir dir;
  const std::string log = run_with(dir, {{"PSX_RB_SELFCHECK_PRIME", "2"}});
  const size_t first = log.find("velkarion: selfcheck win#1 ambient-prime pass done (1 left)");
  // The escapes are the UTF-8 bytes of a long dash. The space after them matters, since a hex
  // escape swallows every hex digit that follows it.
  const size_t done = log.find("velkarion: selfcheck win#1 ambient-prime done \xE2\x80\x94 starting counted resims");
  const size_t pass = log.find("velkarion: selfcheck win#1 PASS");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(done, std::string::npos) << log;
  ASSERT_NE(pass, std::string::npos) << log;
  // find gives the first position of each line, so comparing positions proves the order: one
  // warm-up pass with one left, the end of the warm-up, then the verdict.
  EXPECT_LT(first, done);
  EXPECT_LT(done, pass);
}

TEST(Selfcheck, InjectedFaultIsOneColdMismatchAndPasses) {
  disc_builder::TempDir dir;
  const std::string log = run_with(dir, {{"PSX_RB_SELFCHECK_PRIME", "0"}, {"PSX_RB_SELFCHECK_FAULT", "1"}});
  EXPECT_TRUE(has(log, "velkarion: selfcheck win#1 fault injected idx=4")) << log;
  EXPECT_TRUE(has(log, "velkarion: selfcheck win#1 COLD idx=4 parts=ram ")) << log;
  // The fault at index 4 counts in the cold comparison only (1/8). The warm comparison stays at
  // 8/8, and that is why the window still passes.
  EXPECT_TRUE(has(log, "velkarion: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=1/8;")) << log;
  EXPECT_FALSE(has(log, "DIVERGE")) << log;
}

TEST(Selfcheck, SaveDuringRecordingAbortsTheWindow) {
  disc_builder::TempDir dir;
  const std::string log = run_with(dir, {{"PSX_RB_SELFCHECK_PRIME", "0"}}, true);
  EXPECT_TRUE(has(log, "velkarion: selfcheck win#1 aborted (user savestate during record)")) << log;
  // Only the first window is checked. A later one may pass, because the save is requested
  // successfully just once.
  EXPECT_FALSE(has(log, "win#1 PASS")) << log;
}

// One row: a variable, a value outside its range, and the text the clamped value must produce.
struct ScEnv {
  const char* name;
  const char* value;
  const char* want;  // in the "enabled" line
};
class SelfcheckSettings : public ::testing::TestWithParam<ScEnv> {};
TEST_P(SelfcheckSettings, ClampToTheirRange) {
  // psx_selfcheck_init reads the environment on each call, so both variables have to be set first.
  // No guest runs here; a zeroed CPUState is enough for reading the settings.
  setenv("PSX_RB_SELFCHECK", "1", 1);
  setenv(GetParam().name, GetParam().value, 1);
  CPUState ctx{};
  testing::internal::CaptureStderr();
  psx_selfcheck_init(&ctx, 0, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(err, GetParam().want)) << err;
  EXPECT_TRUE(psx_selfcheck_enabled());
}
// The separators in the expected text are part of the check: " span=4 " can't match "span=40 ",
// and the seed, last on its line, is closed by the newline. These cases run under the name
// Table/SelfcheckSettings, so they don't clash with the plain TEST of the same suite name below.
INSTANTIATE_TEST_SUITE_P(
    Table, SelfcheckSettings,
    ::testing::Values(ScEnv{"PSX_RB_SELFCHECK_SPAN", "2", " span=4 "}, ScEnv{"PSX_RB_SELFCHECK_SPAN", "500", " span=120 "},
                      ScEnv{"PSX_RB_SELFCHECK_INTERVAL", "10", "interval=120 "},
                      ScEnv{"PSX_RB_SELFCHECK_PRIME", "9", " prime=4 "},
                      ScEnv{"PSX_RB_SELFCHECK_MASH_RATE", "0", " rate=1 "},
                      ScEnv{"PSX_RB_SELFCHECK_MASH_SEED", "0", " seed=1\n"},
                      ScEnv{"PSX_RB_SELFCHECK_FAULT", "7", " fault=1 "}));

TEST(SelfcheckSettings, OffUnlessSwitchedOn) {
  // "0yes" shows that text after a leading zero doesn't switch the check on.
  for (const char* v : {"", "0", "0yes"}) {
    setenv("PSX_RB_SELFCHECK", v, 1);
    CPUState ctx{};
    psx_selfcheck_init(&ctx, 0, 0);
    EXPECT_FALSE(psx_selfcheck_enabled()) << v;
  }
}

// The masher is a pure function of its seed: two runs give the same words,
// every word presses only pad buttons, and the sequence has edges.
TEST(SelfcheckMasher, SeedGivesARepeatableSequence) {
  setenv("PSX_RB_SELFCHECK", "1", 1);
  setenv("PSX_RB_SELFCHECK_MASH", "1", 1);
  CPUState ctx{};
  // Each call initialises the self-check anew, which restarts the sequence from the seed then in
  // the environment. The capture only keeps the "enabled" line out of the test output.
  auto words = [&ctx] {
    testing::internal::CaptureStderr();
    psx_selfcheck_init(&ctx, 0, 0);
    testing::internal::GetCapturedStderr();
    std::vector<uint16_t> out;
    for (int i = 0; i < 200; ++i) {
      psx_selfcheck_finish_frame(1);  // held: no window opens
      PsxNetPad pad{};
      EXPECT_EQ(psx_selfcheck_mash_override(&pad), 1);
      out.push_back(pad.buttons);
    }
    return out;
  };
  const std::vector<uint16_t> a = words();
  const std::vector<uint16_t> b = words();
  EXPECT_EQ(a, b);
  int pressed = 0, edges = 0, start = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Buttons are active low: a 0 bit is a pressed button and 0xFFFF is an idle pad. Inverting
    // 0xFFF7 gives 0x0008, bit 3 pressed; a press in bits 0 to 2 would survive the mask and fail.
    EXPECT_EQ(uint16_t(~a[i]) & ~0xFFF8u, 0u) << i;  // no bits outside the pad's buttons
    pressed += a[i] != 0xFFFF;
    start += (a[i] & 0x0008) == 0;
    // The first word has no predecessor, hence the test on i before a[i - 1] is read.
    edges += i > 0 && a[i] != a[i - 1];
  }
  EXPECT_GT(pressed, 60);   // rate 75 %, held for 1..3 frames
  EXPECT_GT(edges, 40);
  // Some pressed frames must leave bit 3 alone, so the masher can't be pressing that one button
  // every time.
  EXPECT_LT(start, pressed);
  // A different seed gives a different sequence.
  setenv("PSX_RB_SELFCHECK_MASH_SEED", "99", 1);
  EXPECT_NE(words(), a);
  // Without the masher the record is left alone.
  setenv("PSX_RB_SELFCHECK_MASH", "0", 1);
  testing::internal::CaptureStderr();
  psx_selfcheck_init(&ctx, 0, 0);
  testing::internal::GetCapturedStderr();
  // 0x1234 is a marker: it must still be there after the call, and the return value 0 says that
  // nothing was overridden.
  PsxNetPad pad{0x1234, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(psx_selfcheck_mash_override(&pad), 0);
  EXPECT_EQ(pad.buttons, 0x1234);
}
