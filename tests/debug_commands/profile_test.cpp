// Profiling, acceleration switches, lockstep and module diagnostics: the
// phase sampler's buckets and hot tables read through phase_profile and
// phase_hot, the switch commands, ping, and the fixed or module-written
// replies.
#include <gtest/gtest.h>

#include <string>

#include "core/psx_cycle_scale.h"
#include "diag/debug_server_internal.h"
#include "diag/phase_sampler.h"
#include "support/frame_count.h"
#include "tests/debug_commands/command_fixture.h"

namespace {

using debug_commands_test::run;

// The text of a key's value in a reply, up to the next comma or brace.
std::string field(const std::string& reply, const std::string& key) {
  // Searching for the key with its quotes and colon keeps enabled from matching inside
  // horizon_enabled.
  const size_t at = reply.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  // The 3 covers two quotes and the colon. For "enabled":1 the key has 7 characters, so the value
  // starts 10 characters after the opening quote.
  const size_t from = at + key.size() + 3;
  return reply.substr(from, reply.find_first_of(",}", from) - from);
}

// The value is in milliseconds, the same unit as the first argument of phase_sampler_count, where
// 999500 falls into second 999.
uint64_t fixed_clock() { return 1000u * 1000u + 500u; }  // half-way through second 1000

TEST(Profile, PhaseProfileWindowsAndShares) {
  // With the time held still, the windows are the same on every run, and samples can be placed in
  // chosen seconds.
  phase_sampler_set_clock(fixed_clock);
  // Second 999 (the last complete one): 2 interpreter, 1 native in an
  // exception, 1 other. Second 938 (62 back): 1 static, 1 GPU. Second 937
  // and the running second 1000 never count.
  phase_sampler_count(999500, PHASE_INTERP, 0, 0, 0);
  phase_sampler_count(999501, PHASE_INTERP, 0, 0, 0);
  // The third argument marks the sample as taken inside an exception. The fourth is the native
  // address and the fifth the static one, which phase_hot lists separately.
  phase_sampler_count(999502, PHASE_NATIVE, 1, 0x80100000u, 0);
  phase_sampler_count(999503, 0, 0, 0, 0);
  phase_sampler_count(938000, PHASE_STATIC, 0, 0, 0x80010000u);
  phase_sampler_count(938001, PHASE_GPU, 0, 0, 0);
  // This sample and the next stay outside every window but still enter the running totals, hence
  // samples_total 8 and interp_total 4 in all three replies.
  phase_sampler_count(937000, PHASE_INTERP, 0, 0, 0);
  phase_sampler_count(1000100, PHASE_INTERP, 0, 0, 0);

  // A window of 0 is raised to 1 second and 100 is cut to 62. With 62 seconds the window covers
  // 938 to 999 and holds 6 samples; with 61 it starts at 939 and holds 4. The exception share
  // overlaps the others: the native sample is counted in both, so the remaining five shares
  // already add up to 1.
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {R"({"cmd":"phase_profile","id":3,"window":0})",
       "{\"id\":3,\"ok\":true,\"window_s\":1,\"samples\":4,\"interp_samples\":2,\"interp_share\":0.5000,"
       "\"native_samples\":1,\"native_share\":0.2500,\"static_samples\":0,\"static_share\":0.0000,\"gpu_samples\":0,"
       "\"gpu_share\":0.0000,\"other_samples\":1,\"other_share\":0.2500,\"exc_samples\":1,\"exc_share\":0.2500,"
       "\"samples_total\":8,\"interp_total\":4}\n"},
      {R"({"cmd":"phase_profile","id":3,"window":100})",
       "{\"id\":3,\"ok\":true,\"window_s\":62,\"samples\":6,\"interp_samples\":2,\"interp_share\":0.3333,"
       "\"native_samples\":1,\"native_share\":0.1667,\"static_samples\":1,\"static_share\":0.1667,\"gpu_samples\":1,"
       "\"gpu_share\":0.1667,\"other_samples\":1,\"other_share\":0.1667,\"exc_samples\":1,\"exc_share\":0.1667,"
       "\"samples_total\":8,\"interp_total\":4}\n"},
      {R"({"cmd":"phase_profile","id":3,"window":61})",
       "{\"id\":3,\"ok\":true,\"window_s\":61,\"samples\":4,\"interp_samples\":2,\"interp_share\":0.5000,"
       "\"native_samples\":1,\"native_share\":0.2500,\"static_samples\":0,\"static_share\":0.0000,\"gpu_samples\":0,"
       "\"gpu_share\":0.0000,\"other_samples\":1,\"other_share\":0.2500,\"exc_samples\":1,\"exc_share\":0.2500,"
       "\"samples_total\":8,\"interp_total\":4}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
  // Takes fixed_clock out again, so that it doesn't stay installed for a test that runs later in
  // the same process.
  phase_sampler_set_clock(nullptr);
}

// A total of 0 requires a process in which no sample has been counted, so this can't share one
// with the test above. It also fixes the default window at 10 seconds and shows that shares of
// zero samples print as 0.0000.
TEST(Profile, PhaseProfileBeforeAnySample) {
  EXPECT_EQ(run(R"({"cmd":"phase_profile"})"),
            "{\"id\":0,\"ok\":true,\"window_s\":10,\"samples\":0,\"interp_samples\":0,\"interp_share\":0.0000,"
            "\"native_samples\":0,\"native_share\":0.0000,\"static_samples\":0,\"static_share\":0.0000,"
            "\"gpu_samples\":0,\"gpu_share\":0.0000,\"other_samples\":0,\"other_share\":0.0000,\"exc_samples\":0,"
            "\"exc_share\":0.0000,\"samples_total\":0,\"interp_total\":0}\n");
}

TEST(Profile, PhaseHotTablesOrderAndDrops) {
  // Seventeen addresses 0x4000 apart share one home slot: the sixteen
  // probed slots take the first sixteen, the seventeenth is a drop.
  for (uint32_t k = 0; k < 17; ++k) phase_sampler_count(5000, PHASE_STATIC, 0, 0, 0x80020000u + k * 0x4000u);
  // This address is already in the table as the second of the seventeen, so it gains a sample
  // without needing a slot.
  phase_sampler_count(5000, PHASE_STATIC, 0, 0, 0x80024000u);  // 2 samples
  phase_sampler_count(5000, PHASE_STATIC, 0, 0, 0);            // counted in the total only
  phase_sampler_count(5000, PHASE_NATIVE, 0, 0x80300000u, 0);
  // The total is 17 + 1 + 1 = 19, including the dropped sample and the one without an address. The
  // shares use that total: 2 / 19 = 0.1053 and 1 / 19 = 0.0526. Entries with more samples come
  // first, and the two with one sample each appear with the lower address first.
  EXPECT_EQ(run(R"({"cmd":"phase_hot","set":"static","top":3})"),
            "{\"id\":0,\"ok\":true,\"set\":\"static\",\"phase_samples_total\":19,\"hash_drops\":1,\"top\":["
            "{\"addr\":\"0x80024000\",\"samples\":2,\"share\":0.1053},"
            "{\"addr\":\"0x80020000\",\"samples\":1,\"share\":0.0526},"
            "{\"addr\":\"0x80028000\",\"samples\":1,\"share\":0.0526}]}\n");
  // The dropped address is never listed, even with every entry asked for.
  const std::string all = run(R"({"cmd":"phase_hot","set":"s","top":1000})");
  // The seventeenth address is 0x80020000 + 16 * 0x4000 = 0x80060000. The sixteenth, 0x8005C000,
  // took the last probed slot and must be listed. The set name "s" is enough to select the static
  // table.
  EXPECT_EQ(all.find("0x80060000"), std::string::npos) << all;
  EXPECT_NE(all.find("0x8005C000"), std::string::npos) << all;
  // An unknown name and a plain number both select the native table, and a top of 0 still lists
  // one entry.
  for (const char* set : {R"("native")", R"("xyz")", "7"}) {
    EXPECT_EQ(run(std::string(R"({"cmd":"phase_hot","top":0,"set":)") + set + "}"),
              "{\"id\":0,\"ok\":true,\"set\":\"native\",\"phase_samples_total\":1,\"hash_drops\":0,\"top\":["
              "{\"addr\":\"0x80300000\",\"samples\":1,\"share\":1.0000}]}\n")
        << set;
  }
}

TEST(Profile, SwitchCommandsChangeOnlyWhatTheyAreGiven) {
  // The horizon value is left open here because this request sets only the main switch.
  const std::string before = run(R"({"cmd":"vsync_query_hle","enable":1})");
  EXPECT_NE(before.find("\"enabled\":1,\"horizon_enabled\":"), std::string::npos) << before;
  const std::string after = run(R"({"cmd":"vsync_query_hle","horizon":0})");
  EXPECT_EQ(after.rfind("{\"id\":0,\"ok\":true,\"enabled\":1,\"horizon_enabled\":0,", 0), 0u) << after;
  // An extra value of 7 must leave that switch as it was, so it is compared with the value from
  // the previous reply.
  const std::string extra = run(R"({"cmd":"vsync_query_hle","horizon":1,"extra":7})");
  EXPECT_NE(extra.find("\"horizon_enabled\":1,"), std::string::npos) << extra;
  EXPECT_EQ(field(extra, "extra_horizon_enabled"), field(after, "extra_horizon_enabled"));

  EXPECT_EQ(run(R"({"cmd":"idle_skip","enable":1})"),
            "{\"id\":0,\"ok\":true,\"enabled\":1,\"skips\":0,\"cycles_skipped\":0,\"last_pc\":\"0x00000000\","
            "\"last_quantum\":0}\n");
  // A value of 2 leaves the switch at 1, while the string "0" on the next line is read as a number
  // and turns it off.
  EXPECT_NE(run(R"({"cmd":"idle_skip","enable":2})").find("\"enabled\":1,"), std::string::npos);
  EXPECT_NE(run(R"({"cmd":"idle_skip","enable":"0"})").find("\"enabled\":0,"), std::string::npos);
  // Checks the variable itself, so a reply that merely echoed the request would not pass.
  EXPECT_EQ(g_idle_skip_enabled, 0);

  EXPECT_NE(run(R"({"cmd":"data_shards","enable":1})").find("{\"id\":0,\"ok\":true,\"enabled\":1,"), std::string::npos);
  EXPECT_NE(run(R"({"cmd":"data_shards","enable":3})").find("{\"id\":0,\"ok\":true,\"enabled\":1,"), std::string::npos);
  const std::string warm = run(R"({"cmd":"warm_cd_route","id":4})");
  EXPECT_EQ(warm.rfind("{\"id\":4,\"ok\":true,", 0), 0u);
  // This reply ends in an empty line, unlike the idle_skip reply above, which ends in one newline.
  EXPECT_EQ(warm.substr(warm.size() - 3), "}\n\n") << warm;
}

TEST(Profile, FixedAndEchoedReplies) {
  EXPECT_EQ(run(R"({"cmd":"starv_ring","count":0,"kind":2})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n");
  // 4294967295 is the largest 32-bit value, printed unsigned; it stands in cur_frame while the
  // frame list is still empty.
  EXPECT_EQ(run(R"({"cmd":"ce_profile","id":2})"),
            "{\"id\":2,\"ok\":true,\"ce\":{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":"
            "{\"frame\":0,\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}}\n");
  // The trip frame may be given as hexadecimal text: "0x10" is reported as 16.
  EXPECT_EQ(run(R"({"cmd":"xprobe_arm","frame_trip":"0x10","stk_kb":48})"),
            "{\"id\":0,\"ok\":true,\"frame_trip\":16,\"stk_kb\":48,\"warmup\":0}\n");
  EXPECT_EQ(run(R"({"cmd":"xprobe_watch"})"),
            "{\"id\":0,\"ok\":true,\"count\":0,\"watching\":[],\"note\":\"no targets watched - the xprobe watched dump "
            "will be empty regardless of what the game calls; pass targets=0x... to watch\"}\n");
  // The targets are one comma-separated string, and the watch list shows them without their
  // segment bits: 0x80011000 becomes 0x00011000.
  EXPECT_EQ(run(R"({"cmd":"xprobe_watch","targets":"0x80011000,0x80012000"})"),
            "{\"id\":0,\"ok\":true,\"count\":2,\"watching\":[\"0x00011000\",\"0x00012000\"]}\n");
  // The emulation thread's ping, asked as a bare line.
  frame_count_restore(77);
  EXPECT_EQ(run("ping"),
            "{\"id\":0,\"ok\":true,\"frame\":77,\"dispatch_miss_total\":0,\"dispatch_miss_unique\":0,"
            "\"segment_miss_total\":0}\n");
  // Nothing loaded: the translator's list of untranslated strings is empty.
  EXPECT_EQ(run(R"({"cmd":"xlate","sub":"todo"})"), "{\"id\":0,\"ok\":true,\"xlate\":[]}\n");
  for (const char* cmd : {"lockstep", "lockstep_func", "vk_perf", "game_options", "stack_profile", "xprobe"}) {
    // These replies are only checked for their shape. The quote after the comma requires at least
    // one more key behind ok, and the word null must not appear anywhere.
    const std::string r = run(std::string(R"({"cmd":")") + cmd + R"(","lo":100})");
    EXPECT_EQ(r.rfind("{\"id\":0,\"ok\":true,\"", 0), 0u) << cmd << r;
    EXPECT_EQ(r.find("null"), std::string::npos) << cmd << r;
  }
}

}  // namespace
