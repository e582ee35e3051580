// Host, mod and netplay commands: the host profile's limits with no sampler,
// mod counters and their overflow, start-up timings with labels that need
// escaping, resident reads, the inert netplay state, the capture mark's
// freeze and release, the renderer statistics stand-ins, debug keys and the
// scanline switch.
#include <gtest/gtest.h>

#include <string>

#include "diag/debug_hooks.h"
#include "diag/debug_server_internal.h"
#include "diag/gpu_timeline.h"
#include "diag/launch_timing.h"
#include "diag/present_image_ring.h"
#include "host/frame_services.h"
#include "mods/mod_interface.h"
#include "support/frame_count.h"
#include "tests/debug_commands/command_fixture.h"
#include "tests/support/work_dir.h"

namespace {

using debug_commands_test::run;

// Both a top of 0 and a large one are accepted, and the since of 5 is not echoed: seq stays 0
// while there are no samples.
TEST(Host, ProfileWithoutASampler) {
  for (const char* top : {"0", "1000"}) {
    EXPECT_EQ(run(std::string(R"({"cmd":"host_profile","since":5,"top":)") + top + "}"),
              "{\"id\":0,\"ok\":true,\"supported\":0,\"seq\":0,\"image_base\":\"0x0\",\"samples\":0,\"unbinned\":0,"
              "\"top\":[]}\n");
  }
}

// The table has room for 128 names: the first one plus c0 to c126. A further name is not listed,
// and its amount is added to the overflow, which therefore reads 5 and not 1. The table is shared
// by the process, so names added earlier would shift these numbers.
TEST(Host, ModCountersAndTheirOverflow) {
  psx_mod_counter_add("first\"\\\tname", 3);
  for (int i = 0; i < 127; ++i) psx_mod_counter_add(("c" + std::to_string(i)).c_str(), 1);
  psx_mod_counter_add("one_too_many", 5);
  const std::string r = run(R"({"cmd":"mod_counters"})");
  // The quote, backslash and tab are dropped from the counter's name, not escaped as the launch
  // labels are.
  EXPECT_EQ(r.rfind("{\"id\":0,\"ok\":true,\"frame\":0,\"counters\":[{\"name\":\"firstname\",\"count\":3,", 0), 0u) << r;
  EXPECT_NE(r.find("{\"name\":\"c126\",\"count\":1,"), std::string::npos);
  EXPECT_EQ(r.find("one_too_many"), std::string::npos);
  EXPECT_EQ(r.substr(r.size() - 16), "],\"overflow\":5}\n");
}

TEST(Host, LaunchTimingsNewestOneAndEscapedLabels) {
  {
    // The inner blocks end each timing before the request is made, so both are complete when the
    // ring is read. Numbering starts at 1, which makes the second one seq 2.
    VelkarionV4::HostLaunchTimingScope a(HostLaunchStage(0), "pkg", "one", VelkarionV4::host_launch_timing_ring());
  }
  {
    VelkarionV4::HostLaunchTimingScope b(HostLaunchStage(1), "p\"k\\g", "tab\there",
                                         VelkarionV4::host_launch_timing_ring());
  }
  // A count of 0 is raised to 1, so the newest timing is listed alone while the total still says
  // 2.
  const std::string r = run(R"({"cmd":"host_launch_timings","count":0})");
  EXPECT_EQ(r.rfind("{\"id\":0,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":256,"
                    "\"total\":2,\"overwritten\":0,\"entries\":[{\"seq\":2,",
                    0),
            0u)
      << r;
  EXPECT_NE(r.find("\"package\":\"p\\\"k\\\\g\",\"feature\":\"tab\\u0009here\""), std::string::npos) << r;
  EXPECT_EQ(r.find("\"seq\":1,"), std::string::npos);
}

TEST(Host, ResidentAndNetplayReplies) {
  // Here a count of 0 is refused, unlike in the launch timings, where it is raised to 1. A
  // negative frame_hi, in contrast, is accepted and gives an empty list.
  EXPECT_EQ(run(R"({"cmd":"resident_events","count":0})"),
            "{\"id\":0,\"ok\":false,\"error\":\"count must be positive\"}\n");
  EXPECT_EQ(run(R"({"cmd":"resident_events","frame_hi":-5})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"capacity\":8192,\"entries\":[]}\n");
  EXPECT_EQ(run(R"({"cmd":"resident_status"})"), "{\"id\":0,\"ok\":true,\"packs\":[]}\n");
  EXPECT_EQ(run(R"({"cmd":"netplay_status"})"),
            "{\"id\":0,\"ok\":true,\"active\":0,\"host\":0,\"rollback\":0,\"architecture\":\"off\",\"max_players\":0,"
            "\"players\":0,\"tick\":0,\"resolved_through\":0,\"stall\":\"off\",\"remote_lead\":0,\"desync\":0,"
            "\"desync_tick\":0,\"local_hash\":0,\"remote_hash\":0}\n");
  // The render thread's status with the mode off: every member, no acquires.
  const std::string rt = run(R"({"cmd":"render_thread"})");
  EXPECT_EQ(rt.rfind("{\"id\":0,\"ok\":true,\"active\":0,\"held\":0,", 0), 0u) << rt;
  EXPECT_NE(rt.find(",\"presents\":0,\"presents_stale\":0,\"acquires\":0,"), std::string::npos) << rt;
  EXPECT_NE(rt.find(",\"recent_acquires\":[],\"present_thread\":{"), std::string::npos) << rt;
  const std::string fg = run(R"({"cmd":"frame_gen"})");
  EXPECT_EQ(fg.rfind("{\"id\":0,\"ok\":true,\"enabled\":0,\"active\":0,\"forced\":0,\"generated\":0,", 0), 0u) << fg;
  EXPECT_NE(fg.find(",\"end_phase\":0}\n"), std::string::npos) << fg;
}

TEST(Host, CaptureMarkFreezesUntilRelease) {
  // The mark answers with a relative image path, which resolves against the current directory, so
  // this guard has to outlive the requests.
  work_dir::ScopedWorkDir dir;
  // The operation names are case-sensitive: "MARK" is refused. Leaving op out means status, which
  // changes nothing.
  EXPECT_EQ(run(R"({"cmd":"capture_mark","op":"MARK"})"),
            "{\"id\":0,\"ok\":false,\"error\":\"op must be status|mark|release\"}\n");
  EXPECT_EQ(run(R"({"cmd":"capture_mark"})"),
            "{\"id\":0,\"ok\":true,\"frozen\":0,\"mark_frame\":0,\"count\":0,\"wide_path\":\"\",\"wide_ok\":0,"
            "\"display_ring\":[0,0],\"gp0_ring\":[0,0],\"frame\":0}\n");
  // The frame number ends up both in mark_frame and in the image's file name.
  frame_count_restore(40);
  const std::string marked = run(R"({"cmd":"capture_mark","op":"mark"})");
  EXPECT_EQ(marked.rfind("{\"id\":0,\"ok\":true,\"frozen\":1,\"mark_frame\":40,\"count\":1,"
                         "\"wide_path\":\"capture_mark_40_wide.png\",",
                         0),
            0u)
      << marked;
  EXPECT_EQ(g_dbg_capture.frozen, 1);
  // A second mark while frozen changes nothing.
  frame_count_restore(41);
  // The frame counter has moved to 41, so a second mark that took effect would show here as frame
  // 41 and count 2.
  EXPECT_NE(run(R"({"cmd":"capture_mark","op":"mark"})").find("\"mark_frame\":40,\"count\":1,"), std::string::npos);
  // Release clears the frozen flag and keeps the frame and count of the last mark. It also matters
  // for other tests: the flag is global and would otherwise stay set for the rest of the process.
  const std::string released = run(R"({"cmd":"capture_mark","op":"release"})");
  EXPECT_EQ(released.rfind("{\"id\":0,\"ok\":true,\"frozen\":0,\"mark_frame\":40,\"count\":1,", 0), 0u) << released;
  EXPECT_EQ(g_dbg_capture.frozen, 0);
}

TEST(Host, DebugKeysAndScanlines) {
  EXPECT_EQ(run(R"({"cmd":"debug_key","key":5})"),
            "{\"id\":0,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}\n");
  EXPECT_EQ(run(R"({"cmd":"debug_key","key":110})"),
            "{\"id\":0,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}\n");
  // These values also fail, but with an empty state text, so a client can tell them from keys
  // whose tools are unavailable. Text in place of a number is handled like -1.
  for (const char* key : {"50", "-1", "\"x\""}) {
    EXPECT_EQ(run(std::string(R"({"cmd":"debug_key","key":)") + key + "}"), "{\"id\":0,\"ok\":false,\"state\":\"\"}\n");
  }
  // 0.375 is exact in binary, so the product is exactly 37.5 and the check really meets the
  // rounding boundary.
  psx_video_set_scanlines(0, 0.375f);  // 37.5 rounds half up
  EXPECT_EQ(run(R"({"cmd":"scanline"})"), "{\"id\":0,\"ok\":true,\"scanlines\":0,\"strength_pct\":38}\n");
  // The two settings are handled separately: 150 is out of range and leaves the strength at 38,
  // yet the switch in the same request takes effect. In the next request 0 is a valid strength,
  // and the missing switch stays on.
  EXPECT_EQ(run(R"({"cmd":"scanline","on":1,"pct":150})"), "{\"id\":0,\"ok\":true,\"scanlines\":1,\"strength_pct\":38}\n");
  EXPECT_EQ(run(R"({"cmd":"scanline","pct":0})"), "{\"id\":0,\"ok\":true,\"scanlines\":1,\"strength_pct\":0}\n");
}

}  // namespace
