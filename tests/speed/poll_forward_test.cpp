// The fast-forward of pure polling loops: with it on, the frame benchmark
// and the polling-loop program skip rounds of their waits and still end
// with the same run report (guest cycles, RAM, console, every interrupt
// raise and every device register read with its value and cycle) as with
// it off, interpreted and compiled. The frame benchmark's figures are the
// ones its run has always given.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "bench/boot_disc.h"
#include "tests/bios_kernel/kernel_run.h"
#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"
#include "tests/support/run_report.h"

namespace {

struct Report {
  kernel_run::Run run;
  std::string irq_raises, irq_digest, io_reads, io_read_digest;
  uint64_t rounds = 0;  // rounds of polling loops skipped
  uint64_t skips = 0;
  std::string interpreted;
};

std::string field(const std::string& text, const std::string& re_text) {
  std::smatch m;
  const std::regex re(re_text);
  return std::regex_search(text, m, re) ? m[1].str() : std::string();
}

std::string report_field(const std::string& report, const char* key) {
  return field(report, std::string("\"") + key + "\": \"?([0-9A-Fx]+|off)\"?");
}

void read_report(const std::filesystem::path& dir, Report* r) {
  const std::string report = run_report::read_text(dir / "psx_last_run_report.json");
  r->irq_raises = report_field(report, "irq_raises");
  r->irq_digest = report_field(report, "irq_digest");
  r->io_reads = report_field(report, "io_reads");
  r->io_read_digest = report_field(report, "io_read_digest");
}

void read_output(Report* r) {
  const std::string& out = r->run.result.out;
  const std::string rounds = field(out, "\\[poll forward\\] rounds=([0-9]+)");
  const std::string skips = field(out, "\\[poll forward\\] rounds=[0-9]+ skips=([0-9]+)");
  r->rounds = rounds.empty() ? UINT64_MAX : std::stoull(rounds);
  r->skips = skips.empty() ? UINT64_MAX : std::stoull(skips);
  r->interpreted = field(out, "dirty_insns=([0-9]+)");
}

// The frame benchmark's program booted as velk_bench_boot boots it: from
// the benchmark's own disc, the compiled build armed by a game description
// with the real BIOS intro kept.
Report boot_bench_disc(const std::string& program, bool compiled, bool forward, bool digests = true) {
  Report r;
  disc_builder::TempDir dir;
  std::filesystem::path cue;
  std::string error;
  EXPECT_TRUE(boot_disc_write(dir.path(), kernel_run::guest_exe("frame_bench"), &cue, &error)) << error;
  const std::filesystem::path link = process_runner::place_program(dir.path(), program, VELK_BIOS_FILE);
  process_runner::Options p;
  p.cwd = dir.path().string();
  p.timeout = std::chrono::minutes(5);
  process_runner::clear_start_env(p, {"PSX_BIOS_HLE_KEEP_INTRO", "PSX_LOAD_SLOT", "PSX_HOLD_PADS", "PSX_KEYBINDS_INI"});
  p.env["PSX_POLL_FORWARD"] = forward ? std::nullopt : std::optional<std::string>("0");
  p.env["PSX_RUN_DIGESTS"] = digests ? std::optional<std::string>("1") : std::nullopt;
  if (compiled) {
    p.env["PSX_BIOS_HLE_KEEP_INTRO"] = "1";
    disc_builder::write_text(dir / "game.toml", "[game]\nname = \"frame benchmark\"\nexe = \"" +
                                                    kernel_run::guest_exe("frame_bench") +
                                                    "\"\n[recompiler]\nseeds = \"seeds.txt\"\n");
  }
  r.run.result = process_runner::run(
      {link.string(), "--headless", "--memcard-dir", dir.path().string(), "--disc", cue.string()}, p);
  const std::string report = run_report::read_text(dir / "psx_last_run_report.json");
  r.run.console = run_report::console(report);
  r.run.cycles = run_report::guest_cycles(report);
  r.run.ram_crc = run_report::ram_crc32(report);
  r.run.compiled_entries = run_report::compiled_entries(report);
  read_report(dir.path(), &r);
  read_output(&r);
  return r;
}

Report boot(const std::string& program, const std::string& name, bool compiled, bool forward) {
  Report r;
  kernel_run::Options o;
  o.env["PSX_POLL_FORWARD"] = forward ? std::nullopt : std::optional<std::string>("0");
  o.env["PSX_RUN_DIGESTS"] = "1";
  if (compiled) o = kernel_run::armed(kernel_run::guest_exe(name), o);
  o.process.timeout = std::chrono::minutes(5);
  o.inspect = [&r](const std::filesystem::path& dir) { read_report(dir, &r); };
  r.run = kernel_run::boot(program, kernel_run::guest_exe(name), o);
  read_output(&r);
  return r;
}

void expect_same(const Report& on, const Report& off, const std::string& what) {
  ASSERT_GT(off.run.cycles, 0u) << what << ": no run report\n" << off.run.result.err;
  EXPECT_EQ(on.run.result.exit_code, off.run.result.exit_code) << what;
  EXPECT_EQ(on.run.console, off.run.console) << what;
  EXPECT_EQ(on.run.cycles, off.run.cycles) << what;
  EXPECT_EQ(on.run.ram_crc, off.run.ram_crc) << what;
  EXPECT_EQ(on.irq_raises, off.irq_raises) << what;
  EXPECT_EQ(on.irq_digest, off.irq_digest) << what;
  EXPECT_EQ(on.io_reads, off.io_reads) << what;
  EXPECT_EQ(on.io_read_digest, off.io_read_digest) << what;
  EXPECT_EQ(on.interpreted, off.interpreted) << what;
  EXPECT_EQ(off.rounds, 0u) << what << ": rounds skipped with the fast-forward off";
}

struct Case {
  const char* name;
  bool compiled;
};

class FrameBenchmark : public ::testing::TestWithParam<Case> {};

TEST_P(FrameBenchmark, RunReportIsTheSameWithAndWithoutTheFastForward) {
  const Case& c = GetParam();
  const std::string program = c.compiled ? std::string(VELK_FRAME_BENCH_PROGRAM) : std::string(VELKARION);
  const Report off = boot_bench_disc(program, c.compiled, false);
  const Report on = boot_bench_disc(program, c.compiled, true);
  expect_same(on, off, c.name);
  EXPECT_EQ(on.run.console, "frames 600\n");
  EXPECT_EQ(on.run.cycles, 419983217u);
  EXPECT_EQ(on.run.ram_crc, "0xE901150D");
  EXPECT_EQ(on.irq_digest, "0xB9BCF6C097475425");
  EXPECT_EQ(on.io_read_digest, "0x99365EFFAE470486");
  // Most of the 39 million reads of the VBlank wait are skipped, in a few
  // skips per service period.
  EXPECT_GT(on.rounds, 30000000u) << c.name;
  EXPECT_LT(on.skips, on.rounds / 100) << c.name;
  if (c.compiled) {
    EXPECT_GT(on.run.compiled_entries, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(PollForward, FrameBenchmark,
                         ::testing::Values(Case{"interpreted", false}, Case{"compiled", true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The run digests are diagnostics: without PSX_RUN_DIGESTS no device read
// is folded or counted and the report says the digests were off, while the
// run itself ends as the run with them does.
TEST(RunDigests, AreOffUnlessAskedForAndTheReportSaysSo) {
  const Report plain = boot_bench_disc(VELKARION, false, true, false);
  const Report asked = boot_bench_disc(VELKARION, false, true, true);
  ASSERT_GT(plain.run.cycles, 0u) << "no run report\n" << plain.run.result.err;
  EXPECT_EQ(plain.io_reads, "0");
  EXPECT_EQ(plain.irq_digest, "off");
  EXPECT_EQ(plain.io_read_digest, "off");
  // The values themselves are pinned by the frame benchmark's test above.
  EXPECT_TRUE(std::regex_match(asked.irq_digest, std::regex("0x[0-9A-F]{16}"))) << asked.irq_digest;
  EXPECT_TRUE(std::regex_match(asked.io_read_digest, std::regex("0x[0-9A-F]{16}"))) << asked.io_read_digest;
  EXPECT_NE(asked.io_reads, "0");
  EXPECT_EQ(plain.irq_raises, asked.irq_raises);
  EXPECT_EQ(plain.run.console, asked.run.console);
  EXPECT_EQ(plain.run.cycles, asked.run.cycles);
  EXPECT_EQ(plain.run.ram_crc, asked.run.ram_crc);
}

class PollingLoops : public ::testing::TestWithParam<Case> {};

// The pure waits (across VBlank, the drive's answer and a DMA list walk)
// are skipped through, the loops that are not pure run every round, and
// both runs end alike.
TEST_P(PollingLoops, PureWaitsAreSkippedAndEveryLoopEndsAsWithoutIt) {
  const Case& c = GetParam();
  const std::string program = c.compiled ? std::string(VELK_POLL_MIX_PROGRAM) : std::string(VELKARION);
  const Report off = boot(program, "poll_mix", c.compiled, false);
  const Report on = boot(program, "poll_mix", c.compiled, true);
  expect_same(on, off, c.name);
  // The pure waits' lines (the other loops' counts and what the rewritten
  // loop returns differ between the builds, and are compared above).
  EXPECT_EQ(on.run.console.substr(0, on.run.console.find("counting ")),
            "vblank 00000001\n"
            "cdrom 00000004 type 3 stat 02\n"
            "dma 00000008 chcr 00000401 dicr 84840000\n")
      << c.name;
  EXPECT_GT(on.rounds, 10000u) << c.name;
  EXPECT_GE(on.skips, 3u) << c.name;
  if (c.compiled) {
    EXPECT_GT(on.run.compiled_entries, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(PollForward, PollingLoops,
                         ::testing::Values(Case{"interpreted", false}, Case{"compiled", true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class ServicedWaits : public ::testing::TestWithParam<Case> {};

// Waits whose rounds cross device services that leave I_STAT as it was (a
// list walk with and without its end raising the DMA interrupt, a root
// counter raising an interrupt already pending, the drive's answer, the
// deadline horizon), each wait begun at three places against the services:
// the pure waits forward again right after each service, the wait that
// loads a RAM word and the counting one do not, and every run ends as with
// the fast-forward off.
TEST_P(ServicedWaits, EndAsWithoutTheFastForward) {
  const Case& c = GetParam();
  const std::string program = c.compiled ? std::string(VELK_POLL_SERVICED_PROGRAM) : std::string(VELKARION);
  const Report off = boot(program, "poll_serviced", c.compiled, false);
  const Report on = boot(program, "poll_serviced", c.compiled, true);
  expect_same(on, off, c.name);
  for (const char* line : {"list wait 0 phase 0: stat 00000001 word 0 rounds - left 00000000\n",
                           "list\\+irq wait 1 phase 2: stat 00000009 word 5 rounds - left 84840000\n",
                           "timer wait 0 phase 1: stat 00000041 word 0 rounds - left [0-9A-F]{8}\n",
                           "drive wait 2 phase 0: stat 00000000 word 0 rounds many left 00000003\n"}) {
    EXPECT_TRUE(std::regex_search(on.run.console, std::regex(line))) << c.name << ": no line " << line << " in\n"
                                                                      << on.run.console;
  }
  EXPECT_GT(on.rounds, 100000u) << c.name;
  if (c.compiled) {
    EXPECT_GT(on.run.compiled_entries, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(PollForward, ServicedWaits,
                         ::testing::Values(Case{"interpreted", false}, Case{"compiled", true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
