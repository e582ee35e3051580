// Widescreen commands over the real widescreen layer and geometry engine:
// argument checks that change nothing, the squash seen through a projected
// vertex, the presented aspect rules, backdrop tuning and the census.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/gte.h"
#include "core/gte_services.h"
#include "diag/debug_server_internal.h"
#include "gpu/gpu_ws.h"
#include "tests/debug_commands/command_fixture.h"
#include "tests/core/gte_test_util.h"
#include "tests/support/work_dir.h"

namespace {

using debug_commands_test::run;

// The full refusal line for a request without an id, which is answered with id 0.
std::string err(const char* text) { return std::string("{\"id\":0,\"ok\":false,\"error\":\"") + text + "\"}\n"; }

TEST(Widescreen, RequiredArgumentsAndTheirErrors) {
  // Most rows miss acceptance by one detail: 4:5 is narrower than 4:3, 100 is above the largest
  // term 99, 63 is below the smallest side 64, and "ON" is not the lower-case "on". The 640 by 480
  // size is within the limits and is refused for want of a window.
  const struct {
    const char* request;
    const char* error;
  } cases[] = {
      {R"({"cmd":"ws_margin","value":-2})", "missing value (>=0 to force, -1 to clear)"},
      {R"({"cmd":"ws_margin"})", "missing value (>=0 to force, -1 to clear)"},
      {R"({"cmd":"ws_hud_mode","tag_rects":"x"})", "missing tag_rects (0|1)"},
      {R"({"cmd":"ws_aspect_cone_site"})", "missing address"},
      {R"({"cmd":"ws_aspect_cone_site","address":"0x80012345"})", "aspect-cone site not configured"},
      {R"({"cmd":"ws_aspect","num":16})", "need num>0 den>0 (4 3 = squash off)"},
      {R"({"cmd":"ws_aspect","num":0,"den":9})", "need num>0 den>0 (4 3 = squash off)"},
      {R"({"cmd":"display_aspect","num":4,"den":5})", "invalid display aspect (4:3 or wider, terms 1..99)"},
      {R"({"cmd":"display_aspect","num":100,"den":9})", "invalid display aspect (4:3 or wider, terms 1..99)"},
      {R"({"cmd":"display_aspect"})", "invalid display aspect (4:3 or wider, terms 1..99)"},
      {R"({"cmd":"window_size","w":63,"h":480})", "need a window and 64<=w,h<=16384"},
      {R"({"cmd":"window_size","w":640,"h":480})", "need a window and 64<=w,h<=16384"},
      {R"({"cmd":"ws_census","action":"ON"})", "missing start/end (or action on|off)"},
      {R"({"cmd":"ws_census","start":1})", "missing start/end (or action on|off)"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.request), err(c.error)) << c.request;
  // The margin override took none of the refused values.
  EXPECT_EQ(run(R"({"cmd":"ws_margin","value":12})").rfind("{\"id\":0,\"ok\":true,\"override\":12,", 0), 0u);
}

TEST(Widescreen, AspectSquashSeenInAProjectedVertex) {
  // A copy, so the replaced entry does not alter the default services.
  GteServices services = *gte_services_default();
  // Fixes this answer at 0, so the projection below does not depend on what the GPU layer would
  // say.
  services.gpu_ws_present_native_43 = [] { return 0; };
  gte_services_set(&services);
  // Builds a new context for each call, so the two results differ only by the aspect set in
  // between. Data register 14 holds the newest screen point of the geometry engine, and its x is
  // returned.
  auto project_x = [] {
    CPUState ctx = gte_test::identity_context(0x200);
    gte_test::set_vertex(&ctx, 0, 400, 7, 0x200);
    gte_execute(&ctx, gte_test::kRtps | gte_test::kSf);
    return gte_test::sx_of(gte_read_data(&ctx, 14));
  };
  EXPECT_EQ(run(R"({"cmd":"ws_aspect","num":16,"den":9})"), "{\"id\":0,\"ok\":true,\"num\":16,\"den\":9}\n");
  // The squash is 4:3 divided by 16:9, which is 3/4, and 400 * 3/4 = 300.
  EXPECT_EQ(project_x(), 300);  // squash 3:4
  run(R"({"cmd":"ws_aspect","num":4,"den":3})");
  EXPECT_EQ(project_x(), 400);  // 1:1, squash off
  // The services set above are a local object, so they have to be taken back before the test
  // returns.
  gte_services_set(nullptr);
}

TEST(Widescreen, PresentedAspect) {
  EXPECT_EQ(run(R"({"cmd":"display_aspect","num":16,"den":9})"),
            "{\"id\":0,\"ok\":true,\"num\":16,\"den\":9,\"adaptive\":0}\n");
  // Zero terms are accepted together with adaptive; the next request shows that they are refused
  // without it, so adaptive is not remembered from one request to the next.
  EXPECT_EQ(run(R"({"cmd":"display_aspect","num":0,"den":0,"adaptive":1})"),
            "{\"id\":0,\"ok\":true,\"num\":0,\"den\":0,\"adaptive\":1}\n");
  EXPECT_EQ(run(R"({"cmd":"display_aspect","num":0,"den":0})"),
            err("invalid display aspect (4:3 or wider, terms 1..99)"));
}

TEST(Widescreen, BackdropTuning) {
  EXPECT_EQ(run(R"({"cmd":"ws_backdrop_margin"})"), "{\"id\":0,\"ok\":true,\"margin\":0,\"mode\":\"off\"}\n");
  // Negative values choose a mode instead of a width: -1 is the whole row, and -2 or anything
  // lower is adaptive, reported as -2 even for -123456789.
  const struct {
    const char* m;
    const char* reply;
  } margins[] = {
      {"-2", "{\"id\":0,\"ok\":true,\"margin\":-2,\"mode\":\"adaptive\"}\n"},
      {"-123456789", "{\"id\":0,\"ok\":true,\"margin\":-2,\"mode\":\"adaptive\"}\n"},
      {"-1", "{\"id\":0,\"ok\":true,\"margin\":-1,\"mode\":\"whole-row\"}\n"},
      {"8", "{\"id\":0,\"ok\":true,\"margin\":8,\"mode\":\"widen-cols\"}\n"},
  };
  for (const auto& c : margins) EXPECT_EQ(run(std::string(R"({"cmd":"ws_backdrop_margin","m":)") + c.m + "}"), c.reply);

  // The request names neither on nor mode, yet both are reported as 1. The negative threshold is
  // not taken over: the reply says 24.
  EXPECT_EQ(run(R"({"cmd":"ws_backdrop_stretch","pct":40,"thresh":-1})"),
            "{\"id\":0,\"ok\":true,\"on\":1,\"pct\":40,\"thresh\":24,\"mode\":1,\"dbg\":{\"applied\":0,\"prims\":0,"
            "\"wide_cur\":0,\"base\":0,\"wide_w\":0,\"off\":0,\"bd_lo\":\"00000000\",\"bd_hi\":\"00000000\","
            "\"src_lo\":\"ffffffff\",\"src_hi\":\"00000000\"}}\n");
  // Switched off here so that the "on":1 in the next reply can only come from ws_dbg_stretch
  // itself; the 40 percent set earlier is kept.
  run(R"({"cmd":"ws_backdrop_stretch","on":0,"mode":0})");
  // Both addresses lose their top three bits, so 0x80100000 becomes 00100000 and FFFFFFFF becomes
  // 1fffffff, with or without the 0x prefix. The clut keeps its low 16 bits: 0x12345 becomes 2345.
  EXPECT_EQ(run(R"({"cmd":"ws_dbg_stretch","mode":2,"lo":"0x80100000","hi":"FFFFFFFF","clut":"0x12345"})"),
            "{\"id\":0,\"ok\":true,\"mode\":2,\"on\":1,\"pct\":40,\"lo\":\"00100000\",\"hi\":\"1fffffff\",\"clut\":"
            "\"2345\",\"matched\":0,\"matched_tagged\":0,\"applied\":0}\n");
  EXPECT_EQ(g_ws_bd_phase_mode, 1);
}

TEST(Widescreen, DepthStatisticsDomeAndFreshFix) {
  run(R"({"cmd":"ws_far_threshold","t":900})");
  // Without t the command only reports, so this reads back the 900 set by the request before it.
  EXPECT_EQ(run(R"({"cmd":"ws_far_threshold"})"),
            "{\"id\":0,\"ok\":true,\"threshold\":900,\"sz_min\":0,\"sz_max\":0,\"sz_n\":0,\"sz_far\":0}\n");
  EXPECT_EQ(run(R"({"cmd":"ws_dome"})"), "{\"id\":0,\"ok\":true,\"on\":1,\"num\":16,\"den\":9}\n");
  // The request that switches the probe on also returns its list, which is still empty.
  EXPECT_EQ(run(R"({"cmd":"ws_dome_probe","on":1,"thr":10})"), "{\"id\":0,\"ok\":true,\"n\":0,\"funcs\":[]}\n");
  EXPECT_NE(run(R"({"cmd":"vorn4_freshfix","validate":0})").find("\"validate_total\":0,\"validate_bad\":-1}\n"),
            std::string::npos);
}

TEST(Widescreen, CensusSwitchAndDumpPaths) {
  work_dir::ScopedWorkDir dir;
  // No census ever taken: no file is opened, 0 rows.
  EXPECT_EQ(run(R"({"cmd":"ws_census","start":0,"end":10})"),
            "{\"id\":0,\"ok\":true,\"rows\":0,\"path\":\"psx_census.csv\",\"seq\":0}\n");
  // The reply names the default path even when nothing was written, so a client cannot take the
  // path as proof of a file.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "psx_census.csv"));
  EXPECT_EQ(run(R"({"cmd":"ws_census","action":"on"})"), "{\"id\":0,\"ok\":true,\"on\":1,\"seq\":0}\n");
  // Position 8 is right behind {"id":0, and so pins ok as the second member. A path that climbs
  // out of the working directory is refused, and so is the absolute one below.
  EXPECT_EQ(run(R"({"cmd":"ws_census","start":0,"end":10,"out":"../c.csv"})").find("\"ok\":false"), 8u);
  EXPECT_EQ(run(R"({"cmd":"ws_census","start":0,"end":10,"out":"/tmp/c.csv"})").find("\"ok\":false"), 8u);
  // A plain file name is accepted, and with no primitive recorded the answer is still 0 rows.
  EXPECT_EQ(run(R"({"cmd":"ws_census","start":0,"end":10,"out":"c.csv"})"),
            "{\"id\":0,\"ok\":true,\"rows\":0,\"path\":\"c.csv\",\"seq\":0}\n");
  // The switch outlives a request, so the census is turned off again before the test ends.
  EXPECT_EQ(run(R"({"cmd":"ws_census","action":"off"})"), "{\"id\":0,\"ok\":true,\"on\":0,\"seq\":0}\n");
}

}  // namespace
