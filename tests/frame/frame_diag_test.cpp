// Host frame diagnostics: the environment values' rules, the FPS read-out's
// lines, the present-gap statistics and the frame report on its interval.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/frame_diag.h"
#include "host/frame_pacing.h"
#include "support/frame_count.h"
#include "support/sleep.h"

namespace {

// Both parsers take a whole string or refuse it: trailing characters are an error, not ignored.
TEST(FrameDiag, PerfIntervalAndBenchWindowRules) {
  struct Interval {
    const char* text;
    long ms;
  };
  // Numbers are clamped to 250 up to 600000, so 100 becomes 250, and a number too long for any
  // integer type still ends at the upper limit. Empty text, a sign, a leading blank or a unit
  // gives -1.
  for (const Interval& c : {Interval{"100", 250}, Interval{"5000", 5000}, Interval{"5s", -1}, Interval{"", -1},
                            Interval{"-5", -1}, Interval{" 10", -1}, Interval{"999999999", 600000},
                            Interval{"99999999999999999999999", 600000}, Interval{"250", 250}}) {
    EXPECT_EQ(runtime_perf_parse_interval(c.text), c.ms) << c.text;
  }
  struct Bench {
    const char* text;
    bool ok;
    uint64_t a, b;
  };
  // A window needs exactly two numbers, the first at least 1 and the second larger than the first.
  // That is why 0:10, 5:5 and 1:2:3 are all refused.
  for (const Bench& c : {Bench{"300:600", true, 300, 600}, Bench{"600:300", false, 0, 0}, Bench{"0:10", false, 0, 0},
                         Bench{"10", false, 0, 0}, Bench{"1:2", true, 1, 2}, Bench{"5:5", false, 0, 0},
                         Bench{"3:x", false, 0, 0}, Bench{":4", false, 0, 0}, Bench{"1:2:3", false, 0, 0}}) {
    uint64_t a = 0, b = 0;
    EXPECT_EQ(runtime_perf_parse_bench(c.text, &a, &b), c.ok) << c.text;
    // The outputs are checked only for accepted text; nothing is asserted about them after a
    // refusal.
    if (c.ok) {
      EXPECT_EQ(a, c.a);
      EXPECT_EQ(b, c.b);
    }
  }
}

TEST(FrameDiag, FpsReadoutLines) {
  char title[256], status[64];
  // The factor is the rate over the nominal rate of the standard: 50 / 50 for PAL here, 59.94 /
  // 59.94 for NTSC below. A display rate of 0 leaves out the display part.
  fps_readout_format(50.0, true, 0.0, "Korvalen Recompiled", title, int(sizeof title), status, int(sizeof status));
  EXPECT_STREQ(status, "Game 50 FPS  1.00x");
  EXPECT_STREQ(title, "Korvalen Recompiled  [Game 50 fps 1.00x]");
  fps_readout_format(59.94, false, 120.0, "T", title, int(sizeof title), status, int(sizeof status));
  EXPECT_STREQ(status, "Game 60 FPS  1.00x | Display 120 FPS");
  EXPECT_STREQ(title, "T  [Game 60 fps 1.00x | Display 120 fps]");
  // Starting from 7 shows that the call really writes its zeros when no gaps are recorded.
  uint32_t p95 = 7, max = 7;
  netplay_present_gap_stats(&p95, &max);
  EXPECT_EQ(p95, 0u);
  EXPECT_EQ(max, 0u);
}

TEST(FrameDiag, FrameReportOnItsInterval) {
  setenv("PSX_FRAME_REPORT_MS", "1", 1);
  testing::internal::CaptureStdout();
  frame_diag_tick();  // first call: the announcement
  // Moves the frame count on by one between the two ticks, so that the report has a frame to
  // cover.
  frame_count_restore(frame_count() + 1);
  psx_host_sleep_ms(3);  // past the 1 ms interval
  frame_diag_tick();
  const std::string out = testing::internal::GetCapturedStdout();
  unsetenv("PSX_FRAME_REPORT_MS");
  EXPECT_NE(out.find("velkarion: frame report every 1 ms\n"), std::string::npos) << out.substr(0, 200);
  EXPECT_NE(out.find("velkarion: frames="), std::string::npos);
  EXPECT_NE(out.find(" emu_busy="), std::string::npos);
}

// A value that is not a number gives neither an announcement nor a report on standard output,
// however often the tick runs.
TEST(FrameDiag, InvalidFrameReportValueSwitchesItOff) {
  setenv("PSX_FRAME_REPORT_MS", "soon", 1);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 1000; ++i) frame_diag_tick();
  const std::string out = testing::internal::GetCapturedStdout();
  unsetenv("PSX_FRAME_REPORT_MS");
  EXPECT_EQ(out, "");
}

TEST(FrameDiag, BenchWindowPrintsOnceAtItsEnd) {
  setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
  setenv("PSX_BENCH_WINDOW", "3:6", 1);
  // 100 lies below the smallest interval and is raised to 250, which the announcement must show.
  setenv("PSX_RUNTIME_PERF_DIAG_MS", "100", 1);
  testing::internal::CaptureStdout();
  // From 0 the loop takes the count through 1 to 10. It passes both ends of the window and then
  // runs four more frames, in which a second print would show up.
  frame_count_restore(0);
  for (int i = 0; i < 10; ++i) {
    frame_count_restore(frame_count() + 1);
    // Lives until the end of the pass, so the tick runs inside the frame it measures.
    RuntimePerfFrameScope scope;
    frame_diag_tick();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("velkarion: runtime perf diagnostics enabled: interval=250 ms, bench=3:6\n"), std::string::npos)
      << out;
  // The window 3:6 covers 6 - 3 = 3 frames: one end counts, the other does not.
  const size_t at = out.find("[BENCH] window=3:6 frames=3 wall_ms=");
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find("[BENCH]", at + 1), std::string::npos) << "once";
}

// Inputs of one netplay line. `guest` and `admit` are ticks summed over `timed` frames, and `freq`
// is ticks per second.
struct NetplayLineCase {
  double fps;
  bool pal;
  uint64_t frames, timed, guest, admit, replay;
  double freq;
  uint32_t p95, max;
  const char* expect;
};

TEST(FrameDiag, NetplayTimingLine) {
  // In the first case 100000 ticks at 1 MHz are 100 ms, over 50 frames 2.00 ms each, and 5 of 50
  // replayed is 10%. In the second, 29.97 / 59.94 gives the factor 0.50.
  const NetplayLineCase cases[] = {
      // 1 MHz ticks: 50 frames of 2 ms guest and 0.5 ms admission, 5 replayed.
      {50.0, true, 1234, 50, 100000, 25000, 5, 1e6, 17, 40,
       "[FPS] game: 50.0 fps (1.00x) | frames: 1234 | guest=2.00 ms/f admit=0.50 ms/f replay=10% "
       "present_gap_p95=17 ms max=40 ms (n=50)\n"},
      // NTSC speed, nanosecond ticks, no replay, no gaps.
      {29.97, false, 7, 3, 30000000, 0, 0, 1e9, 0, 0,
       "[FPS] game: 30.0 fps (0.50x) | frames: 7 | guest=10.00 ms/f admit=0.00 ms/f replay=0% "
       "present_gap_p95=0 ms max=0 ms (n=3)\n"},
      // More replayed ticks than frames reads above 100 %.
      {60.0, false, 1, 2, 0, 3, 5, 1000.0, 1, 2,
       "[FPS] game: 60.0 fps (1.00x) | frames: 1 | guest=0.00 ms/f admit=1.50 ms/f replay=250% "
       "present_gap_p95=1 ms max=2 ms (n=2)\n"},
  };
  for (const NetplayLineCase& c : cases) {
    char line[320];
    fps_netplay_line_format(line, sizeof line, c.fps, c.pal, c.frames, c.timed, c.guest, c.admit, c.replay, c.freq,
                            c.p95, c.max);
    EXPECT_STREQ(line, c.expect);
  }
  // A short buffer is cut, never overrun.
  char small[16];
  // 16 bytes hold 15 characters and the closing zero, so the text ends right after "50.".
  fps_netplay_line_format(small, sizeof small, 50.0, true, 1, 1, 0, 0, 0, 1e6, 0, 0);
  EXPECT_STREQ(small, "[FPS] game: 50.");
}

// The three calls build on each other: the first must leave the counters for the second, and the
// third sees what the second cleared.
TEST(FrameDiag, NetplayTimingTakesAndClearsItsCounters) {
  s_np_timing_frames = 4;
  s_np_guest_ticks = 8000;
  s_np_admit_ticks = 2000;
  // Unsorted on purpose of the check: only sorting puts 30 at index 3. There are five gaps but
  // four timed frames, and the n printed below is the number of frames.
  s_present_gaps_ms = {30, 10, 20, 40, 16};
  char line[320];
  // Timing off: the plain line, the counters stay for when it is on.
  fps_stderr_line(line, sizeof line, 50.0, true, 99, 1e6, false);
  EXPECT_STREQ(line, "[FPS] game: 50.0 fps (1.00x) | frames: 99\n");
  EXPECT_EQ(s_np_timing_frames, 4u);
  // Timing on: p95 is element 95 * 4 / 100 = 3 of the sorted gaps.
  fps_stderr_line(line, sizeof line, 50.0, true, 99, 1e6, true);
  EXPECT_STREQ(line,
               "[FPS] game: 50.0 fps (1.00x) | frames: 99 | guest=2.00 ms/f admit=0.50 ms/f replay=0% "
               "present_gap_p95=30 ms max=40 ms (n=4)\n");
  // Taking the counters to zero makes each timing line cover only the time since the one before
  // it.
  EXPECT_EQ(s_np_timing_frames, 0u);
  EXPECT_EQ(s_np_guest_ticks, 0u);
  EXPECT_EQ(s_np_admit_ticks, 0u);
  EXPECT_TRUE(s_present_gaps_ms.empty());
  // Nothing timed since: the plain line again.
  fps_stderr_line(line, sizeof line, 59.94, false, 100, 1e6, true);
  EXPECT_STREQ(line, "[FPS] game: 59.9 fps (1.00x) | frames: 100\n");
}

}  // namespace
