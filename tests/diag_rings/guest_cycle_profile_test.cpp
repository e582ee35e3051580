// The guest cycle profile: the period from the environment, the device
// service's weights, the ring's window, the CSV and the aggregation of
// gcp_ring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "diag/debug_trace.h"
#include "diag/guest_cycle_profile.h"
#include "support/frame_count.h"
#include "tests/diag_rings/ring_test_util.h"
#include "tests/support/work_dir.h"

using ring_test::count;
using ring_test::number;
using ring_test::run;
using ring_test::slurp;

namespace {

// Checks the sampling profiler from its setup to its reports. PSX_GCP_PERIOD is read at
// installation, which sets the global period and hook; psx_advance_cycles() then takes samples
// through the hook, while other tests call gcp_record() directly to control cycle and weight. The
// samples land in one ring, read back singly, as CSV or summed by address. The environment, the
// hook and the ring are shared by the whole process, so the variable must be set before
// installing, and exact totals need a ring that starts empty.
struct PeriodCase {
  const char* env;  // null: unset
  uint32_t period;
};

// googletest uses this to print the parameter. The null case needs its own text because streaming
// a null char pointer is undefined.
void PrintTo(const PeriodCase& c, std::ostream* os) { *os << "period=" << (c.env ? c.env : "unset"); }

class GcpPeriod : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(GcpPeriod, FromTheEnvironment) {
  // The unset case leaves the environment alone, so it relies on the variable not being set
  // outside the test.
  if (GetParam().env != nullptr) setenv("PSX_GCP_PERIOD", GetParam().env, 1);
  static CPUState cpu{};
  debug_server_set_cpu(&cpu);  // installs the profile
  EXPECT_EQ(guest_cycle_profile_period(), GetParam().period);
  EXPECT_EQ(psx_cycle_sample_period, GetParam().period);
  // A period of 0 turns the profile off by leaving the hook null.
  EXPECT_EQ(psx_cycle_sample_hook != nullptr, GetParam().period != 0);
}

// Unset and empty both fall back to 4096, hexadecimal is accepted, and only an explicit 0 disables
// sampling.
INSTANTIATE_TEST_SUITE_P(Table, GcpPeriod,
                         ::testing::Values(PeriodCase{nullptr, 4096}, PeriodCase{"", 4096}, PeriodCase{"0x1000", 4096},
                                           PeriodCase{"100", 100}, PeriodCase{"0", 0}));

TEST(Gcp, PeriodZeroLeavesTheRingEmpty) {
  setenv("PSX_GCP_PERIOD", "0", 1);
  guest_cycle_profile_install();
  psx_cycles_reset_for_boot();
  // 500,000 cycles pass without a sample, yet the command still answers ok and reports the ring's
  // capacity.
  for (int i = 0; i < 100; ++i) psx_advance_cycles(5000);
  EXPECT_EQ(guest_cycle_profile_total(), 0u);
  EXPECT_EQ(run(R"({"cmd":"gcp_ring","id":1})"),
            "{\"id\":1,\"ok\":true,\"period\":0,\"total\":0,\"capacity\":524288,\"oldest_frame\":0,\"newest_frame\":0,"
            "\"oldest_cycle\":0,\"newest_cycle\":0}\n");
}

TEST(Gcp, TwoAndAHalfPeriodsGiveOneSampleOfWeightThree) {
  setenv("PSX_GCP_PERIOD", "1000", 1);
  guest_cycle_profile_install();
  psx_cycles_reset_for_boot();
  psx_advance_cycles(10);    // the first sample point: 1010
  // One large step passes the points 1010, 2010 and 3010 but makes a single sample, stamped 3510,
  // with weight 1 + 2500 / 1000 = 3. The following point stays on the grid at 4010 and is not
  // counted from 3510.
  psx_advance_cycles(3500);  // 3510: 2.5 periods past it
  ASSERT_EQ(guest_cycle_profile_total(), 1u);
  GcpSample s{};
  ASSERT_EQ(guest_cycle_profile_get(0, &s), 1);
  EXPECT_EQ(s.weight, 3u);
  EXPECT_EQ(s.cycle, 3510u);
  psx_advance_cycles(499);  // 4009: the next point is 4010
  EXPECT_EQ(guest_cycle_profile_total(), 1u);
  psx_advance_cycles(1);
  EXPECT_EQ(guest_cycle_profile_total(), 2u);
  // Uninstalls the hook by hand, so later cycle advances in this process take no samples.
  psx_cycle_sample_period = 0;
  psx_cycle_sample_hook = nullptr;
}

TEST(Gcp, After600000SamplesTheOldestIs75712) {
  for (int i = 0; i < 600000; ++i) gcp_record(uint64_t(i), 1);
  // The ring holds 524288 samples: 600000 - 524288 = 75712. Sequence numbers keep counting and are
  // not renumbered when old samples are overwritten.
  EXPECT_EQ(guest_cycle_profile_oldest(), 75712u);
  GcpSample s{};
  EXPECT_EQ(guest_cycle_profile_get(75711, &s), 0);
  ASSERT_EQ(guest_cycle_profile_get(75712, &s), 1);
  EXPECT_EQ(s.cycle, 75712u);
  EXPECT_EQ(guest_cycle_profile_get(600000, &s), 0);
  const std::string r = run(R"({"cmd":"gcp_ring","id":1})");
  EXPECT_EQ(number(r, "oldest_cycle"), 75712);
  EXPECT_EQ(number(r, "newest_cycle"), 599999);
}

// Samples at frames 0..9 with fn 0x80010000 + 16 * (frame % 3) and weight
// frame + 1.
void record_ten() {
  // Static because the profile reads ra through this pointer at each sample, as the changing
  // gpr[31] below shows.
  static CPUState cpu{};
  // With period 0 the hook stays out, so the ring gains only the ten samples recorded by hand.
  setenv("PSX_GCP_PERIOD", "0", 1);
  debug_server_set_cpu(&cpu);
  for (uint32_t f = 0; f < 10; ++f) {
    frame_count_restore(f);
    g_psx_last_fn_entry = 0x80010000u + 16u * (f % 3);
    g_debug_current_func_addr = 0x80020000u;
    cpu.gpr[31] = 0x80030000u + f;
    gcp_record(1000u * f, f + 1);
  }
}

TEST(Gcp, CsvOfAFrameRange) {
  work_dir::ScopedWorkDir wd;
  record_ten();
  uint64_t rows = 0, weight = 0;
  // Frame bounds are inclusive, and weight is the sum over the rows written: 8 + 9 = 17. For frame
  // 7, 7 % 3 = 1 gives fn 0x80010010.
  ASSERT_EQ(guest_cycle_profile_write_csv("p.csv", 7, 8, &rows, &weight), 1);
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(weight, 17u);
  EXPECT_EQ(slurp("p.csv"),
            "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n"
            "7,7000,7,8,0,0,00000000,80010010,80030007,00000000,80020000\n"
            "8,8000,8,9,0,0,00000000,80010020,80030008,00000000,80020000\n");
  EXPECT_EQ(guest_cycle_profile_write_csv("nodir/p.csv", 0, 9, &rows, &weight), 0);
  // A negative lower bound counts as frame 0, leaving one row of weight 1.
  EXPECT_EQ(run(R"({"cmd":"gcp_ring","id":2,"path":"q.csv","frame_lo":-4,"frame_hi":0})"),
            "{\"id\":2,\"ok\":true,\"period\":0,\"total\":10,\"capacity\":524288,\"oldest_frame\":0,\"newest_frame\":9,"
            "\"oldest_cycle\":0,\"newest_cycle\":9000,\"rows\":1,\"weight\":1}\n");
  EXPECT_EQ(slurp("q.csv"), "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n"
                            "0,0,0,1,0,0,00000000,80010000,80030000,00000000,80020000\n");
  // The error reply has no rows field, which number() reports as -1.
  EXPECT_EQ(number(run(R"({"cmd":"gcp_ring","id":2,"path":"nodir/q.csv"})"), "rows"), -1);
  EXPECT_EQ(run(R"({"cmd":"gcp_ring","id":2,"path":"nodir/q.csv"})"),
            "{\"id\":2,\"ok\":false,\"error\":\"cannot open path\"}\n");
  EXPECT_EQ(run(R"({"cmd":"gcp_ring","id":2,"path":"../q.csv"})"),
            "{\"id\":2,\"ok\":false,\"error\":\"path outside the working directory\"}\n");
}

TEST(Gcp, AggregationByKey) {
  record_ten();
  // fn: 0x80010000 frames 0,3,6,9 (weights 1+4+7+10 = 22), +16: 1,4,7 (2+5+8 = 15), +32: 2,5,8 (3+6+9 = 18).
  std::string r = run(R"({"cmd":"gcp_ring","id":3,"key":"zz"})");
  // An unknown key groups by fn but is echoed as given. Entries come heaviest first, and share is
  // the part of the total weight: 22 / 55 = 0.4000.
  EXPECT_NE(r.find(",\"key\":\"zz\",\"rows\":10,\"weight\":55,\"drops\":0,\"top\":["
                   "{\"addr\":\"0x80010000\",\"weight\":22,\"share\":0.4000},"
                   "{\"addr\":\"0x80010020\",\"weight\":18,\"share\":0.3273},"
                   "{\"addr\":\"0x80010010\",\"weight\":15,\"share\":0.2727}]}\n"),
            std::string::npos)
      << r;
  // A top of 0 is raised to 1. Each sample has its own ra, so the heaviest is frame 9 with weight
  // 10.
  r = run(R"({"cmd":"gcp_ring","id":3,"key":"ra","top":0})");
  EXPECT_EQ(count(r, "{\"addr\":"), 1u);
  EXPECT_NE(r.find("{\"addr\":\"0x80030009\",\"weight\":10,"), std::string::npos) << r;
  // A reversed range selects nothing and is still answered with an empty list.
  r = run(R"({"cmd":"gcp_ring","id":3,"key":"disp","frame_lo":10,"frame_hi":5})");
  EXPECT_NE(r.find("\"rows\":0,\"weight\":0,\"drops\":0,\"top\":[]}"), std::string::npos) << r;
  // The key is echoed escaped.
  r = run(R"({"cmd":"gcp_ring","id":3,"key":n\x})");
  EXPECT_NE(r.find("\"key\":\"n\\\\x\""), std::string::npos) << r;
}

TEST(Gcp, CrowdedProbeWindowDropsWeight) {
  // 65 addresses on one start slot: (a >> 2) * 14769 & 0x3FFF is equal when
  // a >> 2 differs by a multiple of 16384.
  for (uint32_t i = 0; i < 65; ++i) {
    g_psx_last_fn_entry = 0x80000000u + i * 16384u * 4u;
    gcp_record(i, 2);
  }
  const std::string r = run(R"({"cmd":"gcp_ring","key":"fn","top":256})");
  // The first 64 addresses fill the probe window and the 65th finds no slot. drops counts its
  // weight of 2, not one sample, while the total still includes it: 65 * 2 = 130.
  EXPECT_EQ(number(r, "drops"), 2);
  EXPECT_EQ(number(r, "weight"), 130);
  EXPECT_EQ(count(r, "{\"addr\":"), 64u);
}

}  // namespace
