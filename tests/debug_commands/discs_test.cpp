// Disc selection and load pacing over the real CD-ROM controller: the
// roster error, selecting within and past the roster, paths that need
// escaping, the lid cycle, and the turbo switches.
#include <gtest/gtest.h>

#include <string>

#include "devices/cdrom.h"
#include "diag/debug_server_internal.h"
#include "host/host_settings.h"
#include "tests/devices/cdrom_test_util.h"

using namespace cdtest;

namespace {

std::string ask(const std::string& request) { return debug_server_run_request(request.c_str()); }

// The roster error can be seen only before cdrom_disc_roster_set runs, so it is asked for first.
TEST_F(CdromTest, DiscSelectWithoutAndWithARoster) {
  EXPECT_EQ(ask(R"({"cmd":"disc_select","n":0})"),
            "{\"id\":0,\"ok\":false,\"error\":\"no multi-disc roster registered\"}\n");
  const auto a = write("a.bin", raw_volume(64));
  // The quote in the file name forces the reply to escape it. The expected list below escapes just
  // that name, so it relies on the temporary folder's path holding nothing that JSON has to
  // escape.
  const auto b = write("b\"2.bin", raw_volume(80));
  mount(a);
  const std::string pa = a.string(), pb = b.string();
  const char* paths[2] = {pa.c_str(), pb.c_str()};
  cdrom_disc_roster_set(paths, 2, 1);
  const std::string list = "\"discs\":[\"" + pa + "\",\"" + dir_.path().string() + "/b\\\"2.bin\"]";
  const std::string plain = ask(R"({"cmd":"disc_select"})");
  EXPECT_EQ(plain.rfind("{\"id\":0,\"ok\":true,\"count\":2,\"selected\":1," + list + ",\"has_disc\":true,", 0), 0u)
      << plain;
  // Disc numbers start at 1, so 3 is past this roster of two. The refusal still carries the full
  // list, and the selection stays at 1.
  EXPECT_EQ(ask(R"({"cmd":"disc_select","n":3})").rfind("{\"id\":0,\"ok\":false,\"count\":2,\"selected\":1," + list, 0),
            0u);
  EXPECT_EQ(ask(R"({"cmd":"disc_select","n":2})").rfind("{\"id\":0,\"ok\":true,\"count\":2,\"selected\":2,", 0), 0u);
  EXPECT_EQ(ask(R"({"cmd":"cd_reinsert"})"), "{\"id\":0,\"ok\":true,\"has_disc\":false}\n");
}

// The switch is forced on first, so the opening reply does not depend on its default. A request of
// 2 still reads back as 1.
TEST(Discs, TurboSwitchesAndTransitions) {
  g_turbo_loads_enabled = 1;
  EXPECT_EQ(ask(R"({"cmd":"turbo_loads","n":2})").rfind("{\"id\":0,\"ok\":true,\"enabled\":1,", 0), 0u);
  const std::string off = ask(R"({"cmd":"turbo_loads","n":0})");
  EXPECT_EQ(off.rfind("{\"id\":0,\"ok\":true,\"enabled\":0,", 0), 0u);
  EXPECT_EQ(off.substr(off.size() - 3), "}\n\n");
  EXPECT_EQ(g_turbo_loads_enabled, 0);
  // Enabling the sink does not make it active: with no load under way, nothing is discarded.
  EXPECT_EQ(ask(R"({"cmd":"turbo_audio_sink","n":1})"),
            "{\"id\":0,\"ok\":true,\"enabled\":1,\"active\":0,\"discarded_spu_frames\":0}\n\n");
  EXPECT_EQ(ask(R"({"cmd":"load_transitions","count":1})"), "{\"id\":0,\"ok\":true,\"total\":0,\"edges\":[\n]}\n\n");
}

}  // namespace
