// The deferred device steps against the reference that steps every device
// at every sync (PSX_DEVICE_SYNC_EAGER=1): every guest program is booted
// from a disc twice, and both runs must raise every interrupt on the same
// guest cycle, read the same value from every device register on the same
// cycle, print the same console and end with the same guest cycles and RAM.
// The programs with a compiled build are run compiled as well, with a game
// description naming the executable their code was compiled from, so that
// the compiled code runs while the guest RAM holds its bytes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/bios_kernel/kernel_run.h"
#include "tests/support/run_report.h"

namespace {

struct Trace {
  kernel_run::Run run;
  std::string irq_raises, irq_digest, io_reads, io_read_digest;
  std::string interpreted;  // guest instructions the interpreter ran from RAM without compiled code
};

std::string field(const std::string& report, const char* key) {
  const std::string name = std::string("\"") + key + "\": ";
  const char* hex = "0123456789ABCDEFx";
  const std::string quoted = run_report::after(report, name + "\"", hex);
  return quoted.empty() ? run_report::after(report, name, hex) : quoted;
}

// The runtime's closing line: "... dirty_insns=N ...".
std::string interpreted_count(const std::string& out) {
  return run_report::after(out, "dirty_insns=", "0123456789");
}

Trace boot(const std::string& program, const std::string& name, bool eager, bool compiled) {
  Trace t;
  kernel_run::Options o;
  o.env["PSX_DEVICE_SYNC_EAGER"] = eager ? std::optional<std::string>("1") : std::nullopt;
  o.env["PSX_RUN_DIGESTS"] = "1";
  // The game description arms the compiled code; the real BIOS intro is
  // kept, as the interpreted runs boot.
  if (compiled) o = kernel_run::armed(kernel_run::guest_exe(name), o);
  o.process.timeout = std::chrono::minutes(5);
  o.inspect = [&t](const std::filesystem::path& dir) {
    const std::string report = run_report::read_text(dir / "psx_last_run_report.json");
    t.irq_raises = field(report, "irq_raises");
    t.irq_digest = field(report, "irq_digest");
    t.io_reads = field(report, "io_reads");
    t.io_read_digest = field(report, "io_read_digest");
  };
  t.run = kernel_run::boot(program, kernel_run::guest_exe(name), o);
  t.interpreted = interpreted_count(t.run.result.out);
  return t;
}

void expect_lockstep(const std::string& program, const std::string& name, bool compiled) {
  const Trace ref = boot(program, name, true, compiled);
  const Trace fast = boot(program, name, false, compiled);
  ASSERT_GT(ref.run.cycles, 0u) << name << ": no run report\n" << ref.run.result.err;
  ASSERT_FALSE(ref.irq_digest.empty()) << name;
  ASSERT_FALSE(ref.io_read_digest.empty()) << name;
  EXPECT_EQ(fast.run.result.exit_code, ref.run.result.exit_code) << name;
  EXPECT_EQ(fast.run.console, ref.run.console) << name;
  EXPECT_EQ(fast.run.cycles, ref.run.cycles) << name;
  EXPECT_EQ(fast.run.ram_crc, ref.run.ram_crc) << name;
  EXPECT_EQ(fast.irq_raises, ref.irq_raises) << name;
  EXPECT_EQ(fast.irq_digest, ref.irq_digest) << name;
  EXPECT_EQ(fast.io_reads, ref.io_reads) << name;
  EXPECT_EQ(fast.io_read_digest, ref.io_read_digest) << name;
  EXPECT_EQ(fast.interpreted, ref.interpreted) << name;
  if (compiled) {
    // The compiled code ran: the game description armed it, and the
    // interpreter ran fewer of the program's instructions than when it runs
    // the whole program.
    EXPECT_NE(fast.run.result.out.find("text image guard armed"), std::string::npos) << name;
    EXPECT_GT(fast.run.compiled_entries, 0u) << name;
    const Trace plain = boot(VELKARION, name, false, false);
    ASSERT_FALSE(fast.interpreted.empty()) << name;
    ASSERT_FALSE(plain.interpreted.empty()) << name;
    EXPECT_LT(std::stoull(fast.interpreted), std::stoull(plain.interpreted)) << name;
  }
}

// The compiled build of a program: the benchmark's frame program and the
// polling-loop programs have their own; the kernel programs' are those of
// the BIOS kernel tests.
std::string compiled_program(const std::string& name) {
  if (name == "frame_bench") return VELK_LOCKSTEP_FRAME_BENCH;
  if (name == "poll_mix") return VELK_LOCKSTEP_POLL_MIX;
  if (name == "poll_serviced") return VELK_LOCKSTEP_POLL_SERVICED;
  return kernel_run::compiled_program(name);
}

std::vector<std::string> split(const char* list) {
  std::vector<std::string> out;
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

class Interpreted : public ::testing::TestWithParam<std::string> {};
class Compiled : public ::testing::TestWithParam<std::string> {};

TEST_P(Interpreted, RaisesAndReadsOnTheSameCyclesAsTheEagerReference) {
  expect_lockstep(VELKARION, GetParam(), false);
}

TEST_P(Compiled, RaisesAndReadsOnTheSameCyclesAsTheEagerReference) {
  expect_lockstep(compiled_program(GetParam()), GetParam(), true);
}

std::string case_name(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

INSTANTIATE_TEST_SUITE_P(DeviceSync, Interpreted, ::testing::ValuesIn(split(VELK_LOCKSTEP_PROGRAMS)), case_name);
INSTANTIATE_TEST_SUITE_P(DeviceSync, Compiled, ::testing::ValuesIn(split(VELK_LOCKSTEP_COMPILED)), case_name);

}  // namespace
