// The host's side of save states: result and refusal messages, the input
// guard, the reset after a restore, the mod frame hooks, and the post-load
// probe on scripted samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dynres/dynres_host.h"
#include "host/audio_output.h"
#include "host/frame_services.h"
#include "host/post_load_probe.h"
#include "host/present_step.h"
#include "host/savestate_frontend.h"
#include "tests/hostapi/host_api_fakes.h"

using hostapi_test::calls;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

// Calls the save-state callbacks directly and reads their effects from the call log of the fakes,
// from global flags and from the probe's lines on stderr. SavestateFrontend installs the fakes and
// resets the probe around each test. Probe builds on it and feeds the probe from script(): a test
// changes a field there, then steps the probe one VBlank at a time. The variable
// PSX_POST_LOAD_PROBE, the hook list and the probe are shared by the whole process, so each change
// of the variable is followed by post_load_probe_reset().
class SavestateFrontend : public ::testing::Test {
 protected:
  void SetUp() override {
    hostapi_test::install_fakes();
    unsetenv("PSX_POST_LOAD_PROBE");
    post_load_probe_reset();
  }
  void TearDown() override {
    hostapi_test::remove_fakes();
    unsetenv("PSX_POST_LOAD_PROBE");
    post_load_probe_reset();
  }
};

// The arguments are 0 for a save or 1 for a load, the slot counted from zero, and success. The
// message counts slots from one, so slot 11 is shown as "slot 12".
TEST_F(SavestateFrontend, ResultMessages) {
  psx_frontend_on_savestate_notify(0, 11, 1);
  psx_frontend_on_savestate_notify(0, 0, 0);
  psx_frontend_on_savestate_notify(1, 2, 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"osd(Saved slot 12,2000)", "osd(Save failed slot 1,2000)",
                                               "osd(Load failed slot 3,2000)"}))
      << "a failed load neither resets the mouse nor arms the guard";
  calls().clear();
  psx_frontend_on_savestate_notify(1, 2, 1);
  // The log keeps the order of calls: the mouse reset and the input guard come before the message.
  EXPECT_EQ(calls(), (std::vector<std::string>{"psx_local_mouse_reset()", "savestate_input_guard_arm()",
                                               "osd(Loaded slot 3,2000)"}));
  calls().clear();
  psx_frontend_on_savestate_refused(1, 4, "Rewind is unavailable here");
  // A refusal without a text still shows a message, an empty one, and refusals stay up for 3000 ms
  // where results get 2000.
  psx_frontend_on_savestate_refused(0, 4, nullptr);
  EXPECT_EQ(calls(), (std::vector<std::string>{"osd(Rewind is unavailable here,3000)", "osd(,3000)"}));
}

TEST_F(SavestateFrontend, RestoreResetsThePresentationAndHoldsDynamicResolution) {
  // Each value starts as the opposite of what the restore must leave, so no check below can pass
  // on a leftover.
  g_dynres.pending_load_hold_s = 0.0;
  s_force_present_after_load = false;
  s_disabled_frame_presented = true;
  g_audio_cycle_resync = false;
  CaptureStderr();
  psx_frontend_on_savestate_loaded();
  EXPECT_EQ(GetCapturedStderr(), "") << "no probe without PSX_POST_LOAD_PROBE";
  EXPECT_DOUBLE_EQ(g_dynres.pending_load_hold_s, 2.0);
  EXPECT_TRUE(s_force_present_after_load);
  EXPECT_FALSE(s_disabled_frame_presented);
  EXPECT_TRUE(g_audio_cycle_resync);
  EXPECT_EQ(post_load_probe_left(), 0);
  EXPECT_EQ(calls(), std::vector<std::string>{"psx_local_mouse_reset()"});
  // The full restore has just set this flag; cleared, it shows whether the rollback snapshot sets
  // it again.
  s_force_present_after_load = false;
  psx_frontend_on_rb_snap_loaded();
  EXPECT_FALSE(s_force_present_after_load) << "no movie involved";
}

// Returns a copy, so that a list taken earlier does not change when more hooks are registered.
std::vector<PsxModFrameHook> snapshot() {
  int n = 0;
  const PsxModFrameHook* list = mod_frame_hooks(&n);
  return std::vector<PsxModFrameHook>(list, list + n);
}

// The bodies are empty because the test compares only the addresses and their order.
void hook_a() {}
void hook_b() {}

TEST_F(SavestateFrontend, FrameHooksInRegistrationOrder) {
  // Hooks registered earlier in the process are still in the list, so the test counts from its
  // present length.
  const size_t before = snapshot().size();
  mod_register_frame_hook(nullptr);
  mod_register_frame_hook(hook_a);
  mod_register_frame_hook(hook_b);
  mod_register_frame_hook(hook_a);
  const std::vector<PsxModFrameHook> hooks = snapshot();
  // Four registrations add three entries: null is ignored, while the second hook_a is kept as an
  // entry of its own.
  ASSERT_EQ(hooks.size(), before + 3);
  EXPECT_EQ(hooks[before], hook_a);
  EXPECT_EQ(hooks[before + 1], hook_b);
  EXPECT_EQ(hooks[before + 2], hook_a);
}

// ---- The post-load probe on scripted samples ---------------------------------

struct Script {
  // A running total, as the probe expects; a total that does not grow between two samples is what
  // counts as a stall.
  uint64_t gp0 = 0;
  bool stall = false;
  uint32_t irq_pc = 0x80010000;
  // The last value passed to the cycle diagnostics switch, or -1 as long as it has not been
  // called.
  int diag = -1;
};
// The state sits behind a function because the probe's hooks are plain function pointers and
// cannot carry a fixture with them.
Script& script() {
  static Script s;
  return s;
}

void scripted_read(PlpSample* out) {
  *out = PlpSample{};
  // Five more per sample unless stalled, so 300 samples without a stall end at the 1500 of the
  // DONE line.
  if (!script().stall) script().gp0 += 5;
  out->gp0 = script().gp0;
  out->irq_pc = script().irq_pc;
  out->pc = 0x80020000;
  out->func = 0x80030000;
  out->host_freq = 1000;
}

class Probe : public SavestateFrontend {
 protected:
  void SetUp() override {
    SavestateFrontend::SetUp();
    script() = Script{};
    g_plp_read = scripted_read;
    saved_diag_ = g_plp_cycle_diag_set;
    g_plp_cycle_diag_set = [](int on) { script().diag = on; };
    // Must come after the base SetUp, which removes the variable, and before the reset.
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    post_load_probe_reset();
  }
  void TearDown() override {
    // The real switch goes back first, so that the probe reset in the base TearDown no longer
    // reaches the script.
    g_plp_cycle_diag_set = saved_diag_;
    SavestateFrontend::TearDown();
  }
  void (*saved_diag_)(int) = nullptr;
};

// Collects the numbers of the detail lines, in order. The search text is 17 characters long, and
// atoi stops at the colon after the number. "STALL_END at #51" does not match, since there the "#"
// does not follow the probe's name directly.
std::vector<int> detail_numbers(const std::string& err) {
  std::vector<int> n;
  size_t at = 0;
  while ((at = err.find("post_load_probe #", at)) != std::string::npos) {
    at += 17;
    n.push_back(std::atoi(err.c_str() + at));
  }
  return n;
}

TEST_F(Probe, OffUnlessTheVariableStartsWithOne) {
  for (const char* v : {"0", "", "yes"}) {
    setenv("PSX_POST_LOAD_PROBE", v, 1);
    post_load_probe_reset();
    CaptureStderr();
    post_load_probe_arm();
    for (int i = 0; i < 5; ++i) post_load_probe_step(0, 1);
    EXPECT_EQ(GetCapturedStderr(), "") << v;
    // diag starts at -1, so 0 shows that the diagnostics were switched off and not merely left
    // alone.
    EXPECT_EQ(script().diag, 0);
  }
}

TEST_F(Probe, WithoutStallsPrintsTheFirst32ThenEvery15thAndDone) {
  CaptureStderr();
  psx_frontend_on_savestate_loaded();
  EXPECT_EQ(script().diag, 1);
  // Ten steps more than the 300 the probe runs for; the extra ones must print nothing.
  for (int i = 0; i < 310; ++i) post_load_probe_step(1, 0);
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(err.rfind("savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n",
                      0),
            0u);
  std::vector<int> expected;
  for (int i = 1; i <= 32; ++i) expected.push_back(i);
  // The first multiple of 15 after 32 is 45, which makes 32 + 18 = 50 detail lines.
  for (int i = 45; i <= 300; i += 15) expected.push_back(i);
  EXPECT_EQ(detail_numbers(err), expected);
  EXPECT_NE(err.find("post_load_probe #1: live=0x80020000 "), std::string::npos);
  EXPECT_NE(err.find(" turbo=1 reached=0 "), std::string::npos);
  EXPECT_NE(err.find(" gp0=5 "), std::string::npos);
  EXPECT_NE(err.find("post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=1500\n"),
            std::string::npos);
  EXPECT_EQ(err.find("STALL"), std::string::npos);
  EXPECT_EQ(script().diag, 0) << "cycle diagnostics off after the last VBlank";
  EXPECT_EQ(post_load_probe_left(), 0);
}

TEST_F(Probe, StallsCountTheirPcsAndANinthIsDropped) {
  post_load_probe_arm();
  // Forty quiet steps take the probe past its first 32 lines, so that from #41 on a line appears
  // only for a stall or a multiple of 15.
  for (int i = 0; i < 40; ++i) post_load_probe_step(0, 1);  // probe #40
  CaptureStderr();
  script().stall = true;
  // Nine distinct interrupt-check PCs, the first one twice.
  const uint32_t pcs[10] = {0x80001000, 0x80001000, 0x80002000, 0x80003000, 0x80004000,
                            0x80005000, 0x80006000, 0x80007000, 0x80008000, 0x80009000};
  for (uint32_t pc : pcs) {
    script().irq_pc = pc;
    post_load_probe_step(0, 1);
  }
  // The stall table holds the current function and seven interrupt PCs: the
  // eighth and ninth distinct PCs find it full.
  post_load_probe_stall_pc_dump("now");
  script().stall = false;
  // The first sample with a growing total ends the stall: it prints the summary, lists the PCs and
  // empties the tables.
  post_load_probe_step(0, 1);
  const std::string err = GetCapturedStderr();
  // A line for every stalled VBlank (#45 is one anyway); none for #51,
  // which is neither a stall nor a multiple of 15.
  EXPECT_EQ(detail_numbers(err), (std::vector<int>{41, 42, 43, 44, 45, 46, 47, 48, 49, 50}));
  // Entries stand in the order first seen: the first stall enters its interrupt PC, then the
  // function, which all ten stalls share. The bytes C3 97 are the UTF-8 multiplication sign. The
  // literal is split after them because a hex escape takes every hex digit that follows and would
  // swallow the count.
  EXPECT_NE(err.find("post_load_probe stall_pcs (now): 0x80001000\xC3\x97"
                     "2 0x80030000\xC3\x97"
                     "10 0x80002000\xC3\x97"
                     "1 0x80003000\xC3\x97"
                     "1 0x80004000\xC3\x97"
                     "1 0x80005000\xC3\x97"
                     "1 0x80006000\xC3\x97"
                     "1 0x80007000\xC3\x97"
                     "1\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("post_load_probe STALL_END at #51 after 10 vblanks (irq_pc=0x80009000 resume=0x00000000 "
                     "func=0x80030000 live=0x80020000 ra=0x00000000 unit=0 disp=0)\n"),
            std::string::npos);
  EXPECT_NE(err.find("post_load_probe live_pcs (end): 0x80020000\xC3\x97"
                     "10\n"),
            std::string::npos);
  CaptureStderr();
  post_load_probe_stall_pc_dump("after");
  EXPECT_EQ(GetCapturedStderr(), "") << "an empty table prints nothing";
}

}  // namespace
