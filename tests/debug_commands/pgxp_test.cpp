// Precise-geometry commands over the real engine: the store ring before the
// engine was armed, the engine's switches and tolerance, the shadow spaces,
// the miss ring's count rule and NCLIP statistics shown before their reset.
#include <gtest/gtest.h>

#include <string>

#include "core/gte.h"
#include "diag/debug_server_internal.h"
#include "enhance/pgxp.h"
#include "gpu/gpu.h"
#include "support/frame_count.h"
#include "tests/debug_commands/command_fixture.h"

namespace {

using debug_commands_test::run;

// Commands go in through run, and their effect is checked both in the reply and through the
// getters of the GTE and GPU code. The engine starts unarmed, and a geometry request arms it,
// after which the store ring answers with a list instead of an error. The refusal checked here
// therefore needs a process in which nothing has enabled geometry yet. The later tests arm the
// engine themselves where they need it, then probe the limits of the listings and the order in
// which a statistics request answers and applies its changes.
TEST(Pgxp, StoreRingBeforeTheEngineWasArmed) {
  EXPECT_EQ(run(R"({"cmd":"pgxp_store_ring","id":6})"),
            "{\"id\":6,\"ok\":false,\"error\":\"pgxp store ring not allocated (engine never armed)\"}\n");
}

TEST(Pgxp, SwitchesAndTolerance) {
  // The texture switch is compared with its own earlier value, so the test doesn't depend on its
  // default.
  const int texture = gpu_texture_correction_enabled();
  std::string r = run(R"({"cmd":"pgxp","geometry":1})");
  EXPECT_EQ(gte_geometry_correction_enabled(), 1);
  EXPECT_EQ(gpu_texture_correction_enabled(), texture);
  EXPECT_EQ(r.rfind("{\"id\":0,\"ok\":true,\"enabled\":1,", 0), 0u) << r;

  // A tolerance sent as a string is parsed like a number, and a culling value of -1 is reported as
  // 0.
  r = run(R"({"cmd":"pgxp","tolerance":"0.75","cpu_mode":1,"culling":-1})");
  EXPECT_NE(r.find("\"cpu_mode\":1,\"tolerance\":0.750,"), std::string::npos) << r;
  EXPECT_NE(r.find("\"culling\":0,"), std::string::npos) << r;
  // A negative tolerance is kept as it is. The cpu_mode text is not a number, and the 1 set by the
  // previous request remains.
  r = run(R"({"cmd":"pgxp","tolerance":-1,"cpu_mode":"x"})");
  EXPECT_NE(r.find("\"cpu_mode\":1,\"tolerance\":-1.000,"), std::string::npos) << r;
  EXPECT_NE(r.find("\"depth_buffer\":0,\"depth_tris\":0,\"depth_clears\":0,\"seam_tris\":0,\"depth_clear_reasons\":"
                   "{\"config\":0,\"area\":0,\"fill\":0,\"threshold\":0,\"present\":0}}\n"),
            std::string::npos)
      << r;
  // Armed now: the store ring answers (empty).
  EXPECT_EQ(run(R"({"cmd":"pgxp_store_ring","count":0})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"count\":0,\"stores\":[]}\n");
  r = run(R"({"cmd":"geom_correction"})");
  EXPECT_EQ(r.rfind("{\"id\":0,\"ok\":true,\"geometry_correction\":1,", 0), 0u) << r;
  EXPECT_NE(r.find("\"word\":{\"lookups\":"), std::string::npos) << r;
  // Three braces close the nested objects, followed by a single newline.
  EXPECT_EQ(r.substr(r.size() - 4), "}}}\n");
}

TEST(Pgxp, ShadowSpacesAndRings) {
  run(R"({"cmd":"pgxp","geometry":1})");
  // Register spaces list consecutive indexes up to their end.
  std::string r = run(R"({"cmd":"pgxp_shadow","space":"gte","index":30,"count":5})");
  // Index 30 with a count of 5 would run to 34, but the listing stops at 31 (0x1F), so 0x20 must
  // be absent.
  EXPECT_NE(r.find("\"key\":\"0x0000001F\""), std::string::npos) << r;
  EXPECT_EQ(r.find("\"key\":\"0x00000020\""), std::string::npos) << r;
  // Upper case is not a register space: the memory shadow at address 0.
  r = run(R"({"cmd":"pgxp_shadow","space":"GPR","count":2})");
  // As a register space, a count of 2 would have listed key 1 next to key 0.
  EXPECT_EQ(r.find("\"key\":\"0x00000001\""), std::string::npos) << r;
  EXPECT_EQ(r.rfind("{\"id\":0,\"ok\":true,\"slots\":[", 0), 0u) << r;
  // The total is left open here; what matters is that a count of 0 returns no entries.
  EXPECT_EQ(run(R"({"cmd":"pgxp_miss_ring","count":0})").rfind("{\"id\":0,\"ok\":true,\"total\":", 0), 0u);
  EXPECT_NE(run(R"({"cmd":"pgxp_miss_ring","count":0})").find("\"entries\":[]}"), std::string::npos);
  EXPECT_EQ(run(R"({"cmd":"pgxp_tri_ring","count":100000,"x1":5})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"count\":0,\"tris\":[]}\n");
}

TEST(Pgxp, NclipStatsAnswerBeforeTheReset) {
  // The frame number set here comes back as the last value, 12, in the site's entry below.
  frame_count_restore(12);
  // Both calls use the same address with opposite signs, so they must share one site entry.
  gte_nclip_exact_sign(5, 0x80012340u);
  gte_nclip_exact_sign(-5, 0x80012340u);
  // The request turns exact off and asks for a reset, yet its reply still shows exact as 1 and the
  // recorded site. The reply is built before either change takes effect.
  EXPECT_EQ(run(R"({"cmd":"nclip_stats","reset":1,"exact":0})"),
            "{\"id\":0,\"ok\":true,\"enabled\":0,\"exact\":1,\"hits\":0,\"fallbacks\":0,\"disagreements\":0,"
            "\"funcs\":[],\"sites\":[[\"0x80012340\",2,0,2,12]]}\n");
  // The next request, which changes nothing, shows both effects: exact is 0 and the site list is
  // empty.
  EXPECT_EQ(run(R"({"cmd":"nclip_stats"})"),
            "{\"id\":0,\"ok\":true,\"enabled\":0,\"exact\":0,\"hits\":0,\"fallbacks\":0,\"disagreements\":0,"
            "\"funcs\":[],\"sites\":[]}\n");
}

}  // namespace
