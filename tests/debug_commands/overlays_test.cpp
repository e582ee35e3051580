// Dispatch, overlay loader, capture and CD-ROM timing commands: changed RAM
// pages written below the working directory only, a loader whose cache
// folder and game id need escaping, the switches and their fixed answers,
// and the multi-line replies.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "support/crc32.h"
#include "diag/debug_server_internal.h"
#include "interp/overlay_loader.h"
#include "interp/segment_miss.h"
#include "tests/debug_commands/command_fixture.h"
#include "tests/support/disc_builder.h"
#include "tests/support/work_dir.h"

namespace fs = std::filesystem;

namespace {

using debug_commands_test::run;
using debug_commands_test::ZeroBiosRam;

// Each test sends one JSON command line through run and compares the answer with the expected
// text, often byte for byte, down to whether it ends in one newline or two. State is set up by
// calling the emulator's own functions: page bits and RAM for the dump, the loader's init call,
// and recorded segment misses. The commands then have to report that state back, and the dump must
// also leave matching files on disk. The expected totals are absolute numbers, so the tests need a
// process in which nothing else has been recorded.
class Overlays : public ZeroBiosRam {};

TEST_F(Overlays, OverlayDumpWritesChangedPagesBelowTheWorkingDirectory) {
  work_dir::ScopedWorkDir dir;
  // The text {"id":0, is eight characters long, so finding "ok":false at position 8 means it is
  // the first key after the id. A parent directory and an absolute path must both be refused.
  EXPECT_EQ(run(R"({"cmd":"overlay_dump","dir":"../o"})").find("\"ok\":false"), 8u);
  EXPECT_EQ(run(R"({"cmd":"overlay_dump","dir":"/tmp/o"})").find("\"ok\":false"), 8u);
  // This is where ../o would have landed, so the refusal must come before a directory is created.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "o"));
  // With no page marked as changed the command still succeeds, and it creates both levels of the
  // requested directory.
  EXPECT_EQ(run(R"({"cmd":"overlay_dump","dir":"a/b"})"), "{\"id\":0,\"ok\":true,\"regions\":[]}\n\n");
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b"));

  // Pages 2..3 (below the default start) and 200 changed.
  const uint32_t words = dirty_ram_get_bitmap_word_count();
  std::vector<uint32_t> bitmap(words, 0);
  // One bit stands for one 4096-byte page. 0xC sets bits 2 and 3, which cover addresses 0x2000 to
  // 0x3FFF.
  bitmap[0] = 0xCu;
  // Page 200 is bit 8 of word 6, and its address is 200 * 4096 = 0xC8000.
  bitmap[200 / 32] |= 1u << (200 % 32);
  dirty_ram_set_bitmap_words(bitmap.data(), words);
  uint8_t* ram = memory_get_ram_ptr();
  for (uint32_t i = 0; i < 8192; ++i) ram[0x2000 + i] = uint8_t(i);
  // Neighbouring changed pages are reported as one region, so the low checksum runs over both
  // pages together. The checksums are taken from live RAM before the dump and give the expected
  // file names as well.
  const uint32_t crc_low = crc32_compute(ram + 0x2000, 8192), crc_high = crc32_compute(ram + 200 * 4096, 4096);
  char want[256];
  std::snprintf(want, sizeof want, "{\"addr\":\"0x000C8000\",\"size\":4096,\"crc32\":\"0x%08X\",\"file\":\"%08X.bin\"}",
                crc_high, crc_high);
  // An exact match also proves that pages 2 and 3 are left out when the request gives no start
  // address.
  EXPECT_EQ(run(R"({"cmd":"overlay_dump"})"), std::string("{\"id\":0,\"ok\":true,\"regions\":[") + want + "]}\n\n");
  char low[16];
  std::snprintf(low, sizeof low, "%08X.bin", crc_low);
  // A start of 0 brings the low pages in, and the separate directory keeps these files apart from
  // those of the previous dump.
  const std::string from0 = run(R"({"cmd":"overlay_dump","lo":0,"dir":"all"})");
  EXPECT_NE(from0.find("{\"addr\":\"0x00002000\",\"size\":8192,"), std::string::npos) << from0;
  // The file carries the checksum of the whole 8192-byte region as its name, so a split into two
  // pages would fail here.
  EXPECT_EQ(fs::file_size(dir.path() / "all" / low), 8192u);
}

// The quote and the tab are the interesting characters: copied unescaped into the reply, either
// one would break the JSON.
TEST_F(Overlays, LoaderStatusEscapesItsTexts) {
  work_dir::ScopedWorkDir dir;
  fs::create_directories("cache\"dir");
  overlay_loader_init("cache\"dir", "SLES_\"x\"\t", 0);
  const std::string r = run(R"({"cmd":"overlay_loader_status"})");
  // The pattern has no closing quote, so the reported directory may continue after this name.
  EXPECT_NE(r.find("\"cache_dir\":\"cache\\\"dir"), std::string::npos) << r;
  EXPECT_NE(r.find("\"game_id\":\"SLES_\\\"x\\\"\\u0009\""), std::string::npos) << r;
  // The reply is one object a JSON reader accepts: every quote inside a
  // string is escaped, so the keys stay where they are.
  EXPECT_TRUE(std::regex_search(r, std::regex(R"(,"last_msg":"([^"\\]|\\.)*","regions":)"))) << r;
  EXPECT_EQ(r.substr(r.size() - 3), "}\n\n");
}

// The rows run in order against shared state, so they can't be shuffled freely: the row that
// blocks 0x80123456 expects a count of 1, and the row after it clears the list and expects 0. The
// blocked address comes back as 0x00123456, without its segment bits.
TEST(OverlaysFixed, SwitchesAndFixedReplies) {
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {R"({"cmd":"dispatch_check","addr":"0x80010000"})",
       "{\"id\":0,\"ok\":true,\"addr\":\"0x80010000\",\"found\":false,\"total\":0}\n\n"},
      {R"({"cmd":"dispatch_check"})", "{\"id\":0,\"ok\":true,\"addr\":\"0x00000000\",\"found\":true,\"total\":0}\n\n"},
      {R"({"cmd":"dispatch_tail","count":"5"})", "{\"id\":0,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[\n]}\n\n"},
      {R"({"cmd":"overlay_native_on"})", "{\"id\":0,\"ok\":true,\"native_exec\":1}\n\n"},
      {R"({"cmd":"overlay_diff_off"})", "{\"id\":0,\"ok\":true,\"diff_mode\":0}\n\n"},
      {R"({"cmd":"overlay_irq_ratelimit","n":0})", "{\"id\":0,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n\n"},
      {R"({"cmd":"overlay_irq_suppress_off"})",
       "{\"id\":0,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":0}\n\n"},
      {R"({"cmd":"overlay_native_event_granularity","mode":"Conservative"})",
       "{\"id\":0,\"ok\":true,\"event_granularity\":\"normal\"}\n\n"},
      {R"({"cmd":"overlay_native_event_granularity"})",
       "{\"id\":0,\"ok\":false,\"error\":\"missing mode (conservative|normal)\"}\n"},
      {R"({"cmd":"overlay_native_block","addr":"0x80123456"})",
       "{\"id\":0,\"ok\":true,\"count\":1,\"hits\":0,\"blocked\":[\"0x00123456\"]}\n\n"},
      {R"({"cmd":"overlay_native_block","clear":1})", "{\"id\":0,\"ok\":true,\"count\":0,\"hits\":0,\"blocked\":[]}\n\n"},
      {R"({"cmd":"overlay_static_entries","limit":0})",
       "{\"id\":0,\"ok\":true,\"entries\":0,\"total_hits\":0,\"range_lo\":\"0x00000000\",\"range_hi\":\"0x20000000\","
       "\"range_entries\":0,\"range_variants\":0,\"range_hits\":0,\"range_hit_entries\":0,\"top\":[]}\n"},
      {R"({"cmd":"cd_read_log","max_entries":0})", "{\"id\":0,\"ok\":true,\"total\":0,\"count\":0,\"entries\":[\n]}\n\n"},
      {R"({"cmd":"cd_overwrite"})",
       "{\"id\":0,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},\"last\":"
       "{\"prev_int\":0,\"new_int\":0,\"frame\":0}}\n\n"},
      {R"({"cmd":"cdrom_bursts","count":0})",
       "{\"id\":0,\"ok\":true,\"total\":0,\"instant_max_per_frame\":%RATE%,\"bursts\":[\n]}\n\n"},
  };
  // The current rate is read first because the cdrom_bursts reply contains it. The match results
  // point into this string, so it must stay alive until the loop has used m[1].
  const std::string rate = run(R"({"cmd":"cdrom_instant_rate","n":0})");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(rate, m, std::regex(R"("instant_max_per_frame":([0-9]+)\}\n\n$)"))) << rate;
  for (const auto& c : cases) {
    std::string want = c.reply;
    const size_t at = want.find("%RATE%");
    // The placeholder %RATE% is six characters long, and rows without it are compared unchanged.
    if (at != std::string::npos) want.replace(at, 6, m[1].str());
    EXPECT_EQ(run(c.request), want) << c.request;
  }
  // The table sent "Conservative" with a capital letter and got "normal", so mode names are
  // case-sensitive. The request without a mode was refused, and the flag is still 0 after both.
  EXPECT_EQ(g_event_step_conservative, 0);
  run(R"({"cmd":"overlay_native_event_granularity","mode":"conservative"})");
  EXPECT_EQ(g_event_step_conservative, 1);
  EXPECT_EQ(run(R"({"cmd":"cdrom_instant_rate","n":7})"), "{\"id\":0,\"ok\":true,\"instant_max_per_frame\":7}\n\n");
  // Only the start of the reply is compared; the timing values after it are left open.
  EXPECT_EQ(run(R"({"cmd":"cdrom_timing","reset":2})").rfind("{\"id\":0,\"ok\":true,", 0), 0u);
}

TEST(OverlaysFixed, SegmentMissesTailAndSummary) {
  // Two records with the same pc and home but different last arguments count as one unique miss.
  // With the third record this makes a total of 3 and 2 unique.
  psx_segment_miss_record(0x80010000u, 0x00010000u, 0x80020000u, 0x801FFF00u, 3);
  psx_segment_miss_record(0x80010000u, 0x00010000u, 0x80020000u, 0x801FFF00u, 4);
  // The last argument, 1, is what the replies show as "bios"; the two records made without a kind
  // show as "game".
  psx_segment_miss_record_kind(0xBFC00100u, 0x1FC00100u, 0, 0, 5, 1);
  // Five entries are asked for but three exist, so the reply says 3. Entries run from the oldest,
  // seq 0, to the newest, which is the one with frame 5.
  const std::string tail = run(R"({"cmd":"segment_misses","tail":5})");
  EXPECT_EQ(tail.rfind("{\"id\":0,\"ok\":true,\"total\":3,\"unique\":2,\"tail\":3,\"entries\":[{\"seq\":0,", 0), 0u) << tail;
  EXPECT_NE(tail.find("\"frame\":5,\"kind\":\"bios\"}]}\n\n"), std::string::npos) << tail;
  // Without a tail the command groups the misses by address, giving counts of 2 and 1.
  EXPECT_EQ(run(R"({"cmd":"segment_misses"})"),
            "{\"id\":0,\"ok\":true,\"total\":3,\"unique\":2,\"summary\":[{\"pc\":\"0x80010000\",\"home\":\"0x00010000\","
            "\"count\":2,\"kind\":\"game\"},{\"pc\":\"0xBFC00100\",\"home\":\"0x1FC00100\",\"count\":1,\"kind\":\"bios\"}]}"
            "\n\n");
  EXPECT_NE(run(R"({"cmd":"dispatch_stats"})").find("\"segment_miss_total\":3,\"segment_miss_unique\":2}"),
            std::string::npos);
}

}  // namespace
