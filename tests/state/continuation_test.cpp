// Savestate continuation on a real guest program (tests/guest/state_walk.c):
// a run that saves a slot mid-way ends exactly as an uninterrupted run, and a
// fresh run that loads that slot early ends with the same registers, RAM,
// VRAM, SPU RAM, digests, cycle count and the TTY printed after the resume
// point. Each run is a child process, so no run inherits another's statics.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/psx_exceptions.h"
#include "state/netplay_state_digest.h"
#include "core/interrupts.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"
#include "tests/guest/runner/guest_runner.h"
#include "tests/state/continuation_support.h"
#include "tests/state/machine_fixture.h"
#include "tests/support/disc_builder.h"

using namespace state_test;

namespace {

uint64_t s_save_at = 0;
uint64_t s_load_at = 0;
bool s_reload_after_save = false;
bool s_requested = false;
bool s_reloaded = false;
uint64_t s_rewind_at = 0;  // open the strip and pick a snapshot from here on
uint64_t s_vblanks_seen = 0;

// Requests at chosen guest cycles, made from the interrupt check (the
// polls then carry them out at the same safe point or a later one).
void observer(CPUState*, uint32_t) {
  if (s_rewind_at != 0) {
    // The host frame's share of rewind: one counted frame per VBlank.
    if (g_vblank_raise_count != s_vblanks_seen) {
      s_vblanks_seen = g_vblank_raise_count;
      psx_rewind_note_frame();
    }
    if (!s_requested && psx_get_cycle_count() >= s_rewind_at && psx_rewind_snap_count() >= 8) {
      // Back to the snapshot half-way along the strip.
      s_requested = psx_rewind_toggle() != 0;
      psx_rewind_move(-int(psx_rewind_snap_count() / 2));
      psx_rewind_accept();
    }
    return;
  }
  if (s_reload_after_save && s_requested && !s_reloaded && savestate_last_save_pc() != 0) {
    s_reloaded = savestate_request_load(3) != 0;
  }
  if (s_requested) return;
  const uint64_t now = psx_get_cycle_count();
  if (s_save_at != 0 && now >= s_save_at) s_requested = savestate_request_save(3) != 0;
  if (s_load_at != 0 && now >= s_load_at) s_requested = savestate_request_load(3) != 0;
}

// Runs the program in a child; its end state comes back through a file.
RunEnd run_child(const disc_builder::TempDir& dir, const std::string& name, uint64_t save_at, uint64_t load_at,
                 bool reload_after_save = false, uint64_t rewind_at = 0) {
  const std::string out = (dir / (name + ".end")).string();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    prepare_devices();
    savestate_configure(dir.path().c_str(), 0, 0x80010000u, "openbios", 0);
    s_save_at = save_at;
    s_load_at = load_at;
    s_reload_after_save = reload_after_save;
    s_rewind_at = rewind_at;
    if (rewind_at != 0) {
      setenv("PSX_REWIND", "1", 1);
      setenv("PSX_REWIND_INTERVAL", "4", 1);
      psx_rewind_configure(0, 0x80010000u);
    }
    psx_check_interrupts_set_observer(observer);
    const guest_runner::Result r = guest_runner::run_file(VELK_STATE_WALK_EXE, 4000000000ull, false);
    if (r.exit_code != 0) {
      std::fprintf(stderr, "run %s: exit %d %s\n", name.c_str(), r.exit_code, r.error.c_str());
      _exit(2);
    }
    write_run_end(out, guest_runner::last_context(), r.output, r.insns);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
  return read_run_end(out);
}

}  // namespace

TEST(Continuation, SaveMidRunThenLoadInAFreshRun) {
  disc_builder::TempDir dir;
  const RunEnd plain = run_child(dir, "plain", 0, 0);
  ASSERT_FALSE(plain.tty.empty());
  ASSERT_NE(plain.tty.find("sum "), std::string::npos) << plain.tty;
  const uint64_t mid = plain.cycles / 2;
  std::printf("plain run: %llu cycles, %llu instructions interpreted\n", (unsigned long long)plain.cycles,
              (unsigned long long)plain.interpreted);
#ifdef VELK_STATE_COMPILED
  // The compiled image runs the program: the interpreter sees little of it.
  EXPECT_LT(plain.interpreted * 20, plain.cycles);
#endif

  const RunEnd saved = run_child(dir, "saved", mid, 0);
  ASSERT_TRUE(std::filesystem::exists(dir / "openbios" / "state_80010000_slot03.pst"));
  ASSERT_TRUE(std::filesystem::exists(dir / "openbios" / "state_80010000_slot03.thumb"));
  expect_same_end(plain, saved, "saving mid-run");
  EXPECT_EQ(saved.tty, plain.tty);

  const RunEnd loaded = run_child(dir, "loaded", 0, 200000);
  expect_same_end(plain, loaded, "loading early");
  // Only what was printed after the save point: a proper suffix of the plain run's TTY.
  ASSERT_FALSE(loaded.tty.empty());
  ASSERT_LT(loaded.tty.size(), plain.tty.size());
  EXPECT_EQ(plain.tty.substr(plain.tty.size() - loaded.tty.size()), loaded.tty);

  // Saving and loading straight back in the same run changes nothing either.
  const RunEnd again = run_child(dir, "again", mid, 0, true);
  expect_same_end(plain, again, "reloading right after the save");
  EXPECT_EQ(again.tty, plain.tty);
}

// Rewinding late in the run to a snapshot from its middle: the run then
// ends exactly as the uninterrupted one, and its TTY is the plain run's up
// to the rewind followed by the plain run's from the snapshot on.
TEST(Continuation, RewindToTheMiddleAndPlayOn) {
  disc_builder::TempDir dir;
  const RunEnd plain = run_child(dir, "plain", 0, 0);
  const RunEnd rewound = run_child(dir, "rewound", 0, 0, false, plain.cycles * 3 / 4);
  expect_same_end(plain, rewound, "rewinding");
  ASSERT_GT(rewound.tty.size(), plain.tty.size());
  size_t common = 0;
  while (common < plain.tty.size() && plain.tty[common] == rewound.tty[common]) ++common;
  const size_t tail = rewound.tty.size() - common;
  ASSERT_LE(tail, plain.tty.size());
  EXPECT_EQ(rewound.tty.substr(common), plain.tty.substr(plain.tty.size() - tail));
}
