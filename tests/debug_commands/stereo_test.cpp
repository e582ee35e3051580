// Stereo and OpenXR commands in a configuration without OpenXR: the stage
// before and after an enable attempt, the refused enable, the four lines of
// the views, the hands' age, empty stereo statistics and the dump's checks.
#include <gtest/gtest.h>

#include <string>

#include "diag/debug_server_internal.h"
#include "tests/debug_commands/command_fixture.h"

namespace {

using debug_commands_test::run;

// Without OpenXR compiled in, nearly everything these commands report is zero or empty, so the
// replies can be compared as fixed text. What does change is the stage, which an enable attempt
// moves from off to not_compiled; stats builds the full expected reply around it, with this
// constant as its tail. The remaining tests check how the longer replies are laid out and in which
// order stereo_dump checks its arguments.
const char kStatsTail[] =
    "\"last_failure\":\"\",\"last_failure_result\":0,\"view_flags\":0,\"waits\":0,\"submitted\":0,\"empty\":0,"
    "\"failures\":0,\"predicted_time\":0,\"ipd_m\":0.000000,\"units_per_meter\":0.000000,\"gl_version\":0,"
    "\"min_gl_version\":0,\"max_gl_version\":0,\"swapchain_format\":0,\"submitted_layer\":0,\"quad_submitted\":0,"
    "\"submitted_source\":0,\"native_submitted\":0,\"submitted_native_frame\":0,\"quad_distance_m\":0.000000,"
    "\"quad_width_m\":0.000000,\"quad_height_m\":0.000000,\"losses\":0}\n";

// The stage is the one field that varies between the replies compared here; the compiled flag is 0
// in all of them.
std::string stats(const char* stage) {
  return std::string("{\"id\":0,\"ok\":true,\"compiled\":0,\"enabled\":0,\"initialized\":0,\"running\":0,\"state\":0,"
                     "\"tracking\":0,\"frame_open\":0,\"result\":0,\"stage\":\"") +
         stage + "\",\"runtime\":\"\"," + kStatsTail;
}

// The order of requests matters. Recentering leaves the stage at off, while the refused enable
// answers with an error and still changes the stage. Disabling afterwards does not bring off back,
// so the stage keeps showing why the attempt failed.
TEST(Stereo, OpenXrStageAndRefusedEnable) {
  EXPECT_EQ(run(R"({"cmd":"openxr_stats"})"), stats("off"));
  EXPECT_EQ(run(R"({"cmd":"openxr_control","recenter":1})"), stats("off"));
  EXPECT_EQ(run(R"({"cmd":"openxr_control","enable":1})"),
            "{\"id\":0,\"ok\":false,\"error\":\"OpenXR enable refused (not compiled or rendering)\"}\n");
  EXPECT_EQ(run(R"({"cmd":"openxr_control","enable":0})"), stats("not_compiled"));
  EXPECT_EQ(run(R"({"cmd":"openxr_stats"})"), stats("not_compiled"));
}

TEST(Stereo, ViewsAreFourLinesOfOneObject) {
  const std::string r = run(R"({"cmd":"openxr_views","id":4})");
  int lines = 0;
  std::string joined;
  // Each pass takes one line without its newline, so joined ends up as the whole object on a
  // single line.
  for (size_t at = 0; at < r.size();) {
    const size_t nl = r.find('\n', at);
    joined += r.substr(at, nl - at);
    at = nl + 1;
    ++lines;
  }
  // The line breaks are part of the reply's format: a client that reads a single line would get
  // only a quarter of the lines.
  EXPECT_EQ(lines, 4) << r;
  EXPECT_EQ(joined.rfind("{\"id\":4,\"ok\":true,\"predicted_time\":0,", 0), 0u);
  EXPECT_NE(joined.find("\"eyes\":[{\"eye\":0,\"position_m\":[0.000000,0.000000,0.000000],"), std::string::npos);
  EXPECT_NE(joined.find("},{\"eye\":1,"), std::string::npos);
  EXPECT_EQ(joined.substr(joined.size() - 4), "]}]}");
}

TEST(Stereo, InputHandsAndStereoStatistics) {
  EXPECT_EQ(run(R"({"cmd":"openxr_input"})"),
            "{\"id\":0,\"ok\":true,\"sequence\":0,\"synthetic\":0,\"focused\":0,\"active\":[0,0],"
            "\"stick\":[[0.000000,0.000000],[0.000000,0.000000]],\"trigger\":[0.000000,0.000000],"
            "\"squeeze\":[0.000000,0.000000],\"trigger_active\":[0,0],\"squeeze_active\":[0,0],\"buttons\":[0,0],"
            "\"buttons_active\":[0,0],\"p1_source\":0}\n");
  const std::string hands = run(R"({"cmd":"openxr_hands"})");
  // The largest 32-bit value is the reported age while there has been no hand data.
  EXPECT_NE(hands.find("\"age_ms\":4294967295,"), std::string::npos) << hands;
  EXPECT_EQ(hands.substr(hands.size() - 5), "}]]}\n");
  const std::string st = run(R"({"cmd":"stereo_stats"})");
  EXPECT_EQ(st.rfind("{\"id\":0,\"ok\":true,\"attempts\":0,", 0), 0u) << st;
  // Both eye hashes are printed at their full width of 16 digits, even when they are zero.
  EXPECT_NE(st.find("\"eye_hashes\":[\"0000000000000000\",\"0000000000000000\"]"), std::string::npos);
  EXPECT_EQ(st.substr(st.size() - 15), "\"captures\":[]}\n");
}

TEST(Stereo, DumpChecks) {
  // The count of 101 is also out of range, but the missing path is reported first.
  EXPECT_EQ(run(R"({"cmd":"stereo_dump","count":101})"), "{\"id\":0,\"ok\":false,\"error\":\"missing path\"}\n");
  EXPECT_EQ(run(R"({"cmd":"stereo_dump","count":101,"path":"pairs"})"),
            "{\"id\":0,\"ok\":false,\"error\":\"count must be 1..100\"}\n");
  EXPECT_EQ(run(R"({"cmd":"stereo_dump","count":0,"path":"pairs"})"),
            "{\"id\":0,\"ok\":false,\"error\":\"count must be 1..100\"}\n");
  // 100 is the highest count accepted; 101 and 0 were refused above.
  EXPECT_EQ(run(R"({"cmd":"stereo_dump","count":100,"path":"pairs"})"), "{\"id\":0,\"ok\":true,\"count\":100}\n");
  // An absolute path is refused, with ok as the first key after the eight characters of the id.
  EXPECT_EQ(run(R"({"cmd":"stereo_dump","path":"/abs"})").find("\"ok\":false"), 8u);
  // When the request has no count, the reply reports 1.
  EXPECT_EQ(run(R"({"cmd":"stereo_dump","path":""})"), "{\"id\":0,\"ok\":true,\"count\":1}\n");
}

}  // namespace
