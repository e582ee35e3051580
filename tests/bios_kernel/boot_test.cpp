// The BIOS booting discs, in process on its own compiled image: the image
// and its backend, tests/guest's alu.exe booted from every disc format and
// from a subfolder, the SYSTEM.CNF forms it accepts and the PSX.EXE it
// boots without one, the discs and boot files it refuses with a line on
// its console and status 1, the calls a program makes, and an empty drive
// it waits on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_bios_hle.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_generated.h"
#include "core/scheduler.h"
#include "devices/cdrom.h"
#include "support/crc32.h"
#include "tests/support/bios_boot.h"
#include "tests/support/chd_writer.h"
#include "tests/support/disc_builder.h"

namespace {

using disc_builder::Bytes;
using disc_builder::IsoFile;
using disc_builder::IsoSpec;
using disc_builder::TempDir;

// Far more than a boot of a small disc takes (about 12 million cycles).
constexpr uint64_t kBudget = 200'000'000;

struct Boot {
  bool returned = false;      // guest control ended by itself
  bool stopped = false;       // the cycle budget ran out first
  uint32_t status = 0xFFFF;   // the exit status the program or the BIOS gave
  std::string console;
  uint64_t cycles = 0;        // guest cycles of the whole run
  uint64_t entry_cycles = 0;  // guest cycles until the booted program's entry ran (0: never)
};

// Run state shared with the two hooks.
bool s_stop_wanted = false;
bool s_stopped = false;
uint64_t s_start = 0;
uint64_t s_budget_end = 0;
uint32_t s_entry_phys = 0;
uint64_t s_entry_cycles = 0;
CPUState s_ctx;

void cycle_sample(uint64_t count, uint32_t) {
  if (count >= s_budget_end) s_stop_wanted = true;
}

// Offered every dispatch: notes when the booted program's entry first runs,
// and ends a run over its budget at this safe point. It serves no call.
int watch_dispatch(CPUState*, uint32_t phys) {
  if (s_stop_wanted) {
    s_stopped = true;
    g_sched_escape = PsxSchedEscape{3, 0, 0};
    psx_scheduler_escape();
  }
  if (phys == s_entry_phys && s_entry_cycles == 0) s_entry_cycles = psx_get_cycle_count() - s_start;
  return 0;
}

// Powers the console on with the BIOS and the disc (null: an empty
// drive) and runs it until guest control ends or the budget runs out.
Boot power_on(const char* disc, uint32_t entry_phys, uint64_t budget) {
  CPUState* ctx = &s_ctx;
  EXPECT_EQ(bios_boot::power_on(ctx, disc), 1);

  s_stop_wanted = false;
  s_stopped = false;
  s_entry_phys = entry_phys;
  s_entry_cycles = 0;
  s_start = psx_get_cycle_count();
  s_budget_end = s_start + budget;
  g_psx_bios_hle_hook = watch_dispatch;
  psx_cycle_sample_period = 1u << 16;
  psx_cycle_sample_hook = cycle_sample;
  psx_scheduler_run(ctx);
  psx_cycle_sample_hook = nullptr;
  psx_cycle_sample_period = 0;
  g_psx_bios_hle_hook = nullptr;

  Boot b;
  b.stopped = s_stopped;
  b.returned = !s_stopped;
  psx_guest_exit_requested(&b.status);
  b.console = bios_boot::console_text();
  b.cycles = psx_get_cycle_count() - s_start;
  b.entry_cycles = s_entry_cycles;
  return b;
}

Bytes alu_exe() { return disc_builder::read_file(VELK_GUEST_ALU); }

IsoFile cnf(const std::string& text) { return {"SYSTEM.CNF", Bytes(text.begin(), text.end())}; }

// A disc booting alu.exe from its root.
IsoSpec alu_disc() {
  IsoSpec spec;
  spec.root_files = {cnf("BOOT = cdrom:\\ALU.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n"),
                     {"ALU.EXE", alu_exe()}};
  spec.subdir.clear();
  return spec;
}

enum class Format { CueBin, LoneBin, Chd };
void PrintTo(Format f, std::ostream* os) {
  *os << (f == Format::CueBin ? ".cue with .bin" : f == Format::LoneBin ? "lone .bin" : ".chd");
}

std::string write_disc(const TempDir& dir, const IsoSpec& spec, Format format) {
  const Bytes raw = disc_builder::to_raw_mode2(disc_builder::build_iso(spec));
  switch (format) {
    case Format::CueBin:
      return disc_builder::write_bin_cue(dir.path(), "game", raw, {}).cue.string();
    case Format::LoneBin:
      disc_builder::write_file(dir / "game.bin", raw);
      return (dir / "game.bin").string();
    case Format::Chd: {
      chd_writer::Track track;
      track.type = "MODE2_RAW";
      track.sectors = raw;
      disc_builder::write_file(dir / "game.chd", chd_writer::build({track}));
      return (dir / "game.chd").string();
    }
  }
  return {};
}

void put32(Bytes& v, size_t off, uint32_t w) {
  for (int i = 0; i < 4; ++i) v[off + i] = uint8_t(w >> (8 * i));
}

// A PS-X EXE loaded and entered at load, holding the given words.
Bytes exe_of(uint32_t load, const std::vector<uint32_t>& words) {
  Bytes v(2048 + 4 * words.size(), 0);
  std::memcpy(v.data(), "PS-X EXE", 8);
  put32(v, 0x10, load);
  put32(v, 0x18, load);
  put32(v, 0x1C, uint32_t(4 * words.size()));
  put32(v, 0x30, 0x801FFF00u);
  for (size_t i = 0; i < words.size(); ++i) put32(v, 2048 + 4 * i, words[i]);
  return v;
}

TEST(BiosImage, IsTheBundledBackendOfTheRomFile) {
  const Bytes rom = disc_builder::read_file(VELK_BIOS_FILE);
  ASSERT_EQ(rom.size(), 524288u);
  const PsxBiosBackend* backend = psx_bios_bundled();
  ASSERT_NE(backend, nullptr);
  EXPECT_STREQ(backend->image->image_id, "VELKARION");
  EXPECT_EQ(backend->image->size, 524288u);
  EXPECT_EQ(backend->image->crc32, crc32_compute(rom.data(), rom.size()));
  EXPECT_EQ(k_psx_game_dispatch_count, 0u);
  EXPECT_EQ(psx_ov_entry_count, 0u);
}

class BootFormats : public ::testing::TestWithParam<Format> {};

// alu.exe from the root of the disc in each image format: the BIOS finds
// and loads it, it prints "ok" through B(3Dh) and ends through A(3Ah) with 0.
TEST_P(BootFormats, BootsAluExe) {
  TempDir dir;
  const std::string disc = write_disc(dir, alu_disc(), GetParam());
  const Boot b = power_on(disc.c_str(), 0x10000, kBudget);
  EXPECT_TRUE(b.returned);
  EXPECT_EQ(b.console, "ok\n");
  EXPECT_EQ(b.status, 0u);
  EXPECT_GT(b.entry_cycles, 0u);
  std::printf("boot: %llu guest cycles to the program's entry, %llu in all\n",
              static_cast<unsigned long long>(b.entry_cycles), static_cast<unsigned long long>(b.cycles));
  RecordProperty("boot_cycles", std::to_string(b.entry_cycles));
}

INSTANTIATE_TEST_SUITE_P(Disc, BootFormats, ::testing::Values(Format::CueBin, Format::LoneBin, Format::Chd));

struct CnfCase {
  const char* name;
  const char* text;       // SYSTEM.CNF
  const char* subdir;     // the folder alu.exe is in ("" for the root)
  const char* file_name;  // its name on the disc
};

void PrintTo(const CnfCase& c, std::ostream* os) { *os << c.name; }
class BootLines : public ::testing::TestWithParam<CnfCase> {};

// The BOOT line forms a console BIOS accepts: a boot file in a subfolder,
// no spaces around '=', names in another case and without the version, a
// BOOT2 line (another console's) before it, a file name without extension.
TEST_P(BootLines, BootTheNamedFile) {
  const CnfCase c = GetParam();
  IsoSpec spec;
  spec.root_files = {cnf(c.text)};
  spec.subdir = c.subdir;
  std::vector<IsoFile>& files = spec.subdir.empty() ? spec.root_files : spec.subdir_files;
  files.push_back({c.file_name, alu_exe()});
  TempDir dir;
  const std::string disc = write_disc(dir, spec, Format::LoneBin);
  const Boot b = power_on(disc.c_str(), 0x10000, kBudget);
  EXPECT_TRUE(b.returned);
  EXPECT_EQ(b.console, "ok\n");
  EXPECT_EQ(b.status, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cnf, BootLines,
    ::testing::Values(CnfCase{"subfolder", "BOOT = cdrom:\\EXE\\ALU.EXE;1\r\n", "EXE", "ALU.EXE"},
                      CnfCase{"no spaces", "BOOT=cdrom:\\ALU.EXE;1\n", "", "ALU.EXE"},
                      CnfCase{"other case, no version", "  boot = CDROM:\\exe\\alu.exe\r\n", "EXE", "ALU.EXE"},
                      CnfCase{"after a BOOT2 line", "BOOT2 = cdrom0:\\NONE.ELF;1\r\nBOOT\t=\tcdrom:\\ALU.EXE;1\r\n", "",
                              "ALU.EXE"},
                      CnfCase{"no extension", "BOOT = cdrom:\\MAIN;1\r\n", "", "MAIN."}));

struct RefusalCase {
  const char* name;
  std::vector<IsoFile> files;  // the disc's root
  std::string line;            // what the console holds
  uint32_t zeroed_sector = 0;  // a sector of the volume wiped (0: none)
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// A disc the BIOS cannot boot: its console lines say why, the run ends
// with status 1, before any program code ran.
TEST_P(Refusals, PrintTheReasonAndExitWithOne) {
  const RefusalCase& c = GetParam();
  IsoSpec spec;
  spec.root_files = c.files;
  spec.subdir.clear();
  Bytes cooked = disc_builder::build_iso(spec);
  if (c.zeroed_sector != 0) std::fill_n(cooked.begin() + c.zeroed_sector * 2048, 2048, 0);
  TempDir dir;
  disc_builder::write_file(dir / "game.bin", disc_builder::to_raw_mode2(cooked));
  const Boot b = power_on((dir / "game.bin").c_str(), 0x10000, kBudget);
  EXPECT_TRUE(b.returned);
  EXPECT_EQ(b.console, c.line);
  EXPECT_EQ(b.status, 1u);
  EXPECT_EQ(b.entry_cycles, 0u);
}

const std::string kBootAlu = "BOOT = cdrom:\\ALU.EXE;1\r\n";

std::vector<RefusalCase> refusal_cases() {
  const std::string text = "this is not an executable";
  Bytes short_exe = exe_of(0x80010000u, {0, 0});
  put32(short_exe, 0x1C, 0x1000);  // claims more text than the file holds
  const Bytes over_rom = exe_of(0x8000F000u, {0, 0});  // into the kernel's RAM
  Bytes in_rom = exe_of(0x80010000u, {0, 0});
  put32(in_rom, 0x10, 0xBFC00000u);
  Bytes past_ram = exe_of(0x801FF800u, {0, 0});
  put32(past_ram, 0x1C, 0x1000);
  past_ram.resize(2048 + 0x1000);
  const std::string psx_missing = "BIOS: boot file not found: cdrom:\\PSX.EXE;1\n";
  return {
      {"no SYSTEM.CNF and no PSX.EXE", {{"ALU.EXE", alu_exe()}}, psx_missing.c_str()},
      {"no boot file", {cnf("BOOT = cdrom:\\MISSING.EXE;1\r\n"), {"ALU.EXE", alu_exe()}},
       "BIOS: boot file not found: cdrom:\\MISSING.EXE;1\n"},
      {"not a PS-X EXE", {cnf(kBootAlu), {"ALU.EXE", disc_builder::pattern(4096, 3)}},
       "BIOS: boot file cdrom:\\ALU.EXE;1 is not a PS-X EXE\n"},
      {"smaller than a header", {cnf(kBootAlu), {"ALU.EXE", Bytes(text.begin(), text.end())}},
       "BIOS: boot file cdrom:\\ALU.EXE;1 is not a PS-X EXE\n"},
      {"no BOOT line", {cnf("TCB = 4\r\nBOOT2 = cdrom0:\\X.ELF;1\r\n"), {"ALU.EXE", alu_exe()}},
       "BIOS: SYSTEM.CNF has no usable BOOT line; trying PSX.EXE\nBIOS: boot file not found: cdrom:\\PSX.EXE;1\n"},
      {"shorter than its header", {cnf(kBootAlu), {"ALU.EXE", short_exe}},
       "BIOS: boot file cdrom:\\ALU.EXE;1 is shorter than its header says\n"},
      {"into the kernel's RAM", {cnf(kBootAlu), {"ALU.EXE", over_rom}},
       "BIOS: boot file cdrom:\\ALU.EXE;1 does not fit in RAM\n"},
      {"past the end of RAM", {cnf(kBootAlu), {"ALU.EXE", past_ram}},
       "BIOS: boot file cdrom:\\ALU.EXE;1 does not fit in RAM\n"},
      {"entry in the ROM", {cnf(kBootAlu), {"ALU.EXE", in_rom}},
       "BIOS: boot file cdrom:\\ALU.EXE;1 has its entry point outside RAM\n"},
      {"no volume descriptor", {cnf(kBootAlu), {"ALU.EXE", alu_exe()}}, "BIOS: the disc has no ISO 9660 volume\n",
       16},
  };
}

INSTANTIATE_TEST_SUITE_P(Disc, Refusals, ::testing::ValuesIn(refusal_cases()));

// The calls a booted program makes: a C function the kernel does not have
// returns 0 in v0 and says so once on the console, putchar appends to it,
// exit ends the run with its code. The program calls C(30h) twice, prints
// 1,100 'x' and exits with v0 + 7.
TEST(BiosCalls, ServeTheProgram) {
  const std::vector<uint32_t> program = {
      0x240A00C0,  // li t2, 0xC0
      0x0140F809,  // jalr t2
      0x24090030,  //  li t1, 0x30
      0x24020055,  // li v0, 0x55
      0x240A00C0,  // li t2, 0xC0
      0x0140F809,  // jalr t2
      0x24090030,  //  li t1, 0x30
      0x00408821,  // move s1, v0
      0x2410044C,  // li s0, 1100
      0x24040078,  // loop: li a0, 'x'
      0x240A00B0,  // li t2, 0xB0
      0x0140F809,  // jalr t2
      0x2409003D,  //  li t1, 0x3D
      0x2610FFFF,  // addiu s0, s0, -1
      0x1600FFFA,  // bnez s0, loop
      0x00000000,  //  nop
      0x26240007,  // addiu a0, s1, 7
      0x240A00A0,  // li t2, 0xA0
      0x01400008,  // jr t2
      0x2409003A,  //  li t1, 0x3A
  };
  IsoSpec spec;
  spec.root_files = {cnf(kBootAlu), {"ALU.EXE", exe_of(0x80010000u, program)}};
  spec.subdir.clear();
  TempDir dir;
  const std::string disc = write_disc(dir, spec, Format::LoneBin);
  const Boot b = power_on(disc.c_str(), 0x10000, kBudget);
  EXPECT_TRUE(b.returned);
  EXPECT_EQ(b.status, 7u);
  EXPECT_EQ(b.console, "BIOS: unsupported C(30h)\n" + std::string(1100, 'x'));
}

// Without SYSTEM.CNF the BIOS boots PSX.EXE from the root, as the console
// does, with the default stack.
TEST(BiosBoot, BootsPsxExeWithoutSystemCnf) {
  IsoSpec spec;
  spec.root_files = {{"PSX.EXE", alu_exe()}};
  spec.subdir.clear();
  TempDir dir;
  const std::string disc = write_disc(dir, spec, Format::LoneBin);
  const Boot b = power_on(disc.c_str(), 0x10000, kBudget);
  EXPECT_TRUE(b.returned);
  EXPECT_EQ(b.console, "ok\n");
  EXPECT_EQ(b.status, 0u);
  EXPECT_GT(b.entry_cycles, 0u);
}

// With no disc the BIOS keeps polling the drive: after the budget it is
// still waiting, has printed nothing and has asked for no sector.
TEST(BiosEmptyDrive, WaitsForADisc) {
  const Boot b = power_on(nullptr, 0x10000, 20'000'000);
  EXPECT_TRUE(b.stopped);
  EXPECT_EQ(b.console, "");
  EXPECT_EQ(b.entry_cycles, 0u);
  const CdromCommandRecord* ring = nullptr;
  const uint64_t n = cdrom_debug_get_command_history(&ring);
  ASSERT_GT(n, 100u) << "the drive is polled again and again";
  uint64_t getstat = 0;
  for (uint64_t i = n > CDROM_COMMAND_RECORDS ? n - CDROM_COMMAND_RECORDS : 0; i < n; ++i) {
    const CdromCommandRecord& r = ring[i % CDROM_COMMAND_RECORDS];
    EXPECT_NE(r.command, 0x02) << "no Setloc without a disc";
    EXPECT_NE(r.command, 0x06) << "no ReadN without a disc";
    if (r.command == 0x01) ++getstat;
  }
  EXPECT_GT(getstat, 100u);
}

}  // namespace
