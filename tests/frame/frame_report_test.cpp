// The frame report and the runtime cadence line print the figures of their
// sources: in process after the render thread's ring, the pacer and the
// overlay loader's counters moved, and in the program drawing a guest on
// the hidden OpenGL context with the render thread and frame generation on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/frame_diag.h"
#include "host/frame_pacing.h"
#include "host/sdl/sdl_adapter.h"
#include "render/gl/gl_rt_ring.h"
#include "support/frame_count.h"
#include "support/sleep.h"
#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"
#include "tests/support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

// The "name=value" fields of every line that begins with prefix, values
// read as numbers (a trailing '%' or unit is ignored).
std::vector<std::map<std::string, double>> line_fields(const std::string& text, const std::string& prefix) {
  std::vector<std::map<std::string, double>> out;
  const std::regex field("([a-z_]+)=([-+]?[0-9.]+)");
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    const std::string line = text.substr(at, text.find('\n', at) - at);
    std::map<std::string, double> f;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), field); it != std::sregex_iterator(); ++it) {
      f[(*it)[1]] = std::strtod((*it)[2].str().c_str(), nullptr);
    }
    out.push_back(f);
  }
  return out;
}

// The largest value of a field over the lines.
double largest(const std::vector<std::map<std::string, double>>& lines, const std::string& name) {
  double best = 0.0;
  for (const auto& f : lines) {
    const auto it = f.find(name);
    if (it != f.end() && it->second > best) best = it->second;
  }
  return best;
}

// The render thread's executor for the in-process case: every record takes
// a little time, so the ring counts busy time.
void slow_exec(void*, const RtRecordHeader*, const void*) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }
int no_context(void*, int) { return 1; }

TEST(FrameReport, PrintsTheRenderThreadsBusyTimeAndThePacerWaits) {
  setenv("PSX_FRAME_REPORT_MS", "1", 1);
  testing::internal::CaptureStdout();
  frame_count_restore(0);
  frame_diag_tick();  // the announcement and the baselines
  RtConfig config{};
  config.ring_bytes = 1u << 20;
  config.max_frames = 2;
  config.exec = slow_exec;
  config.context = no_context;
  ASSERT_NE(rt_start(&config), 0);
  for (int frame = 0; frame < 4; ++frame) {
    for (int i = 0; i < 4; ++i) {
      ASSERT_NE(rt_cmd_begin(1, 0, 16), nullptr);
      rt_cmd_commit();
    }
    rt_frame_end();
    frame_count_restore(frame_count() + 1);
  }
  rt_drain();
  // A pacer wait of the frames: the report counts it as time the main thread
  // was not busy.
  const uint64_t freq = sdl::GetPerformanceFrequency();
  g_frame_report_wait_ticks += freq / 1000;
  psx_host_sleep_ms(3);
  frame_diag_tick();
  rt_stop();
  const std::string out = testing::internal::GetCapturedStdout();
  unsetenv("PSX_FRAME_REPORT_MS");
  const auto lines = line_fields(out, "velkarion: frames=");
  ASSERT_EQ(lines.size(), 1u) << out;
  const auto& f = lines[0];
  EXPECT_EQ(f.at("frames"), 4.0);
  EXPECT_GT(f.at("render_busy"), 0.0) << out;
  EXPECT_LT(f.at("emu_busy"), 100.0) << out;
  EXPECT_EQ(f.at("gen_fps"), 0.0);  // nothing was generated
}

// The cooked image of a disc whose SYSTEM.CNF boots DRAW.EXE.
fs::path write_draw_cue(const fs::path& dir) {
  disc_builder::IsoSpec spec;
  spec.subdir.clear();
  const std::string cnf = "BOOT = cdrom:\\DRAW.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
  spec.root_files.push_back({"SYSTEM.CNF", disc_builder::Bytes(cnf.begin(), cnf.end())});
  spec.root_files.push_back({"DRAW.EXE", disc_builder::read_file(VELK_GUEST_FRAME_DRAW)});
  return disc_builder::write_bin_cue(dir, "draw", disc_builder::to_raw_mode2(disc_builder::build_iso(spec)), {}).cue;
}

TEST(FrameReport, TheProgramReportsRenderThreadGenerationAndUploads) {
  xvfb::XvfbDisplay display;
  ASSERT_TRUE(display.started()) << display.error();
  disc_builder::TempDir dir;
  const fs::path exe = process_runner::place_program(dir.path(), VELKARION, VELK_BIOS_FILE);
  const fs::path cue = write_draw_cue(dir.path());

  process_runner::Options options;
  options.cwd = dir.path().string();
  process_runner::windowed(options);
  process_runner::clear_start_env(options, {"PSX_BENCH_WINDOW", "PSX_FPS_TELEMETRY"});
  options.env["PSX_RENDER_THREAD"] = "1";
  options.env["PSX_FRAME_GEN"] = "1";
  options.env["PSX_FRAME_GEN_FORCE"] = "1";
  options.env["PSX_HOST_REFRESH_HZ"] = "120";
  options.env["PSX_FRAME_REPORT_MS"] = "250";
  options.env["PSX_RUNTIME_PERF_DIAG"] = "1";
  options.env["PSX_RUNTIME_PERF_DIAG_MS"] = "250";
  const auto r = process_runner::run(
      {exe.string(), "--hidden-window", "--renderer", "opengl", "--memcard-dir", dir.path().string(), "--disc", cue.string()}, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("velkarion runtime: execution completed, PC=0x00000000\n"), std::string::npos) << r.out;
  const auto report = line_fields(r.out, "velkarion: frames=");
  ASSERT_FALSE(report.empty()) << r.out;
  EXPECT_GT(largest(report, "render_busy"), 0.0) << r.out;
  EXPECT_GT(largest(report, "gen_fps"), 0.0) << r.out;
  EXPECT_GT(largest(report, "real_fps"), 0.0) << r.out;
  // The cadence line's GL upload figures: flushes and rectangles per second.
  double calls = 0.0, rects = 0.0;
  const std::regex upload("GL upload=([0-9.]+) calls/s ([0-9.]+) rect/s");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), upload); it != std::sregex_iterator(); ++it) {
    calls = std::max(calls, std::strtod((*it)[1].str().c_str(), nullptr));
    rects = std::max(rects, std::strtod((*it)[2].str().c_str(), nullptr));
  }
  EXPECT_GT(calls, 0.0) << r.out;
  EXPECT_GT(rects, 0.0) << r.out;
}

}  // namespace
