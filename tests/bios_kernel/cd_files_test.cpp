// The BIOS kernel's files on the CD-ROM, its CD calls and its program
// loading, on discs built here and booted by velkarion headless: guest
// programs (tests/guest/bk_*.c) call the kernel and print what they got;
// each test compares the whole console text with what the disc holds, and
// the run's exit status with the program's. Each program also runs in a
// build with its code compiled in (velk_compiled_program), which must end
// with the same console, status, guest cycles and RAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/bios_kernel/kernel_run.h"
#include "tests/support/disc_builder.h"

namespace fs = std::filesystem;
using disc_builder::Bytes;

namespace {

// DATA.BIN spans several sectors and ends inside one: 10000 bytes are four full 2048-byte sectors
// and 1808 bytes of a fifth. INNER.BIN, at 3000 bytes, fills one sector and 952 bytes of the next.
// Whole-file reads therefore cross sector boundaries and stop in a part sector. The expected texts
// hold 10000 and 3000 as literals, so a change here must be made there too.
constexpr uint32_t kDataSeed = 0x11;
constexpr uint32_t kDataBytes = 10000;
constexpr uint32_t kInnerSeed = 0x22;
constexpr uint32_t kInnerBytes = 3000;
const std::string kNote = "Hello from the disc.\n";

// Byte i of a file made with seed, as tests/guest/bios_kernel.h has it.
Bytes seeded(uint32_t n, uint32_t seed) {
  // The first term repeats after 256 bytes, and the second changes it from one such stretch to the
  // next, so data read from the wrong sector does not pass for the right one. With seed 0x11, byte
  // 0 is 0x11, while byte 256 is 0 ^ 1 ^ 0x11 = 0x10. The guest programs check against the same
  // formula, so the two must change together.
  Bytes b(n);
  for (uint32_t i = 0; i < n; ++i) b[i] = uint8_t((i * 31) ^ (i >> 8) ^ seed);
  return b;
}

// Takes the characters without a terminating zero, so NOTE.TXT is 21 bytes long and its last byte
// is the newline.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Takes the name without its extension and returns the file's bytes, for putting on a disc.
// kernel_run::guest_exe, used further down, is a separate function.
Bytes guest_exe(const std::string& name) { return disc_builder::read_file(fs::path(VELK_GUEST_DIR) / (name + ".exe")); }

using BootRun = kernel_run::Run;

// velkarion in a private folder (a link to the program, the ROM beside it)
// booting the disc of spec, with the call emulation switched as hle asks
// (nullopt: not set).
BootRun boot(const disc_builder::TreeSpec& spec, std::optional<std::string> hle = std::nullopt,
             const std::string& program = VELKARION) {
  // The variable is set when hle has a value and otherwise left out of the options, which is not
  // the same as passing "0".
  kernel_run::Options options;
  options.tree = spec;
  if (hle) options.env["PSX_BIOS_HLE"] = *hle;
  return kernel_run::boot(program, "", options);
}

// The same disc booted by the build with the boot program compiled in
// ends as the interpreted run did.
void expect_same_compiled(const BootRun& interpreted, const disc_builder::TreeSpec& spec, const std::string& program,
                          std::optional<std::string> hle = std::nullopt) {
  // spec and hle have to be the ones the interpreted run was given. Otherwise the two runs differ
  // by their setup, and the comparison says nothing about the compiled code.
  kernel_run::Options options = kernel_run::armed(kernel_run::guest_exe(program));
  options.tree = spec;
  if (hle) options.env["PSX_BIOS_HLE"] = *hle;
  const kernel_run::Run compiled = kernel_run::boot(kernel_run::compiled_program(program), "", options);
  // Guards against an empty success: a run that never entered compiled code could still match the
  // interpreted one in everything compared below. The check does not stop the test, so the
  // comparison is reported as well.
  EXPECT_GT(compiled.compiled_entries, 0u) << program << ": the compiled code never ran\n" << compiled.result.out;
  kernel_run::expect_same_run(compiled, interpreted);
}

// The disc the file programs boot: the guest program (built as
// <program>.exe) as boot_name.EXE started by SYSTEM.CNF, and files in the
// root, in SUB, in SUB/DEEP and an empty folder.
disc_builder::TreeSpec files_disc(const std::string& boot_name, const std::string& program) {
  // boot_name goes into both the BOOT line and the file's own name, so the two cannot drift apart.
  // program selects the guest executable whose bytes are stored under that name.
  disc_builder::TreeSpec spec;
  const std::string cnf = "BOOT = cdrom:\\" + boot_name + ".EXE;1\r\n";
  // The executable is built for 4096 bytes of text and then cut, which leaves its 2048-byte header
  // unchanged with 1024 bytes after it. LoadTest has to refuse it.
  Bytes short_exe = disc_builder::psx_exe(0x80010000, 4096);
  short_exe.resize(2048 + 1024);
  // The three small .DAT files serve the wildcard listings: A?.DAT matches A1 and A2, while ?1.DAT
  // matches A1 and B1. Adding or renaming a file here can change those literal lines in the
  // expected text. The full listings are computed from this list and follow by themselves.
  spec.files = {
      {"SYSTEM.CNF", text(cnf)},
      {boot_name + ".EXE", guest_exe(program)},
      {"DATA.BIN", seeded(kDataBytes, kDataSeed)},
      {"NOTE.TXT", text(kNote)},
      {"A1.DAT", seeded(100, 1)},
      {"A2.DAT", seeded(200, 2)},
      {"B1.DAT", seeded(300, 3)},
      {"SHORT.EXE", short_exe},
      {"SUB/INNER.BIN", seeded(kInnerBytes, kInnerSeed)},
      {"SUB/DEEP/LEAF.TXT", text("leaf\n")},
  };
  // SUB and SUB/DEEP come from the paths of the files in them. A folder without files has to be
  // named here.
  spec.dirs = {"EMPTY"};
  return spec;
}

// " NAME SIZE @LBA" lines of a folder's listing, in the disc's record
// order (sorted by identifier, ";1" on files), then the end line.
std::string listing(const disc_builder::TreeSpec& spec, const disc_builder::TreePlacement& at,
                    const std::string& folder) {
  // id is the identifier used for sorting, with ";1" on files, and name is what the guest prints,
  // without it.
  struct Entry {
    std::string id, name;
    uint32_t size, lba;
  };
  std::vector<Entry> entries;
  const std::string prefix = folder.empty() ? "" : folder + "/";
  // Keeps the direct children of folder. For "SUB" the prefix is "SUB/": the path "SUB" itself
  // does not match, "SUB/DEEP" leaves "DEEP", and a remainder that still has a slash lies deeper
  // and is skipped. For the root the prefix is empty, so the root's own empty path needs its
  // separate check.
  for (const auto& [path, where] : at.dirs) {
    if (path.empty() || path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = path.substr(prefix.size());
    if (rest.find('/') != std::string::npos) continue;
    // A folder's placement counts sectors, hence the factor 2048, while a file's placement below
    // already holds its size in bytes.
    entries.push_back({rest, rest, where.second * 2048, where.first});
  }
  for (const auto& f : spec.files) {
    if (f.path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = f.path.substr(prefix.size());
    if (rest.find('/') != std::string::npos) continue;
    const auto& where = at.files.at(f.path);
    entries.push_back({rest + ";1", rest, where.second, where.first});
  }
  // Sorting by name instead could give another order, because ';' comes after '.' in ASCII:
  // "A.B;1" sorts before "A;1", although "A" sorts before "A.B". In the root, the folder SUB falls
  // between SHORT.EXE;1 and SYSTEM.CNF;1.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
  std::string out;
  for (const Entry& e : entries) {
    out += " " + e.name + " " + std::to_string(e.size) + " @" + std::to_string(e.lba) + "\n";
  }
  return out + " next after end 0\n";
}

std::string hex8(uint32_t v) {
  // Eight digits and the terminating zero.
  char b[9];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// Reads a little-endian word: bytes 00 00 10 80 give 0x80100000. The casts come before the shifts
// because a byte of 80h or more shifted by 24 does not fit in a signed int. Nothing checks the
// range, so b must hold at least at + 4 bytes.
uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::string bcd(uint32_t v) {
  char b[9];
  // Puts the tens in the high four bits and the units in the low four, so 42 becomes 42h and
  // prints as "42". Hundreds are dropped, so v has to stay below 100.
  std::snprintf(b, sizeof b, "%02X", (((v / 10) % 10) << 4) | (v % 10));
  return b;
}

TEST(CdromFiles, ReadsSeeksListsAndChangesFolder) {
  const disc_builder::TreeSpec spec = files_disc("BK_FILES", "bk_files");
  disc_builder::TreePlacement at;
  // Built for the placements it stores in at; the returned image is not used. The boot gets the
  // same spec, so the sector numbers expected below hold as long as building it twice gives the
  // same layout.
  disc_builder::build_tree_iso(spec, &at);
  const uint32_t inner = at.files.at("SUB/INNER.BIN").first;
  const uint32_t data = at.files.at("DATA.BIN").first;

  const BootRun r = boot(spec);
  EXPECT_EQ(r.result.exit_code, 0) << r.result.err;
  // The four pieces, 100 + 2000 + 3000 + 4900, add up to the file's 10000 bytes, and the 16 bytes
  // read from 2040 cross the sector boundary at 2048. Seeking to 20000 succeeds, and it is the
  // read after it that fails. A failed cd must leave the current folder alone, which is why
  // LEAF.TXT still opens after cd to NOPE.
  const std::string want =
      "open DATA.BIN fd=2\n"
      "read all 10000 ok\n"
      "read at end -1 errno=16 error=16\n"
      "close 2\n"
      "piece 100 ok\n"
      "piece 2000 ok\n"
      "piece 3000 ok\n"
      "piece 4900 ok\n"
      "lseek set 2040\n"
      "read 16 ok\n"
      "lseek cur 2048\n"
      "read 4 ok\n"
      "lseek end 9900\n"
      "read 100 ok\n"
      "lseek before start -1 errno=16\n"
      "lseek whence 3 -1 errno=16 error=16\n"
      "lseek past end 20000\n"
      "read -1 errno=16\n"
      "getc \"Hello from the disc.\\n\" then -1 errno=16\n"
      "SUB\\INNER.BIN 3000 ok\n"
      "sub/deep/leaf.txt 5 leaf\n"
      "list cdrom:\\*\n" +
      listing(spec, at, "") +
      "list cdrom:\\A?.DAT: A1.DAT A2.DAT\n"
      "list cdrom:\\A*: A1.DAT A2.DAT\n"
      "list cdrom:\\?1.DAT;1: A1.DAT B1.DAT\n"
      "list cdrom:\\SUB\\*: DEEP INNER.BIN\n"
      "list cdrom:\\sub\\deep\\l*: LEAF.TXT\n"
      "list cdrom:\\A1.DAT?:\n"
      "list cdrom:\\EMPTY\\*:\n"
      "list cdrom:\\NOPE\\*:\n"
      "list nodev:*:\n"
      "errno after listings errno=02\n"
      "cd cdrom:\\SUB 1\n"
      "open cdrom:INNER.BIN size 3000\n"
      "list cdrom:*\n" +
      listing(spec, at, "SUB") +
      "open cdrom:DEEP\\LEAF.TXT size 5\n"
      "open cdrom:\\DATA.BIN size 10000\n"
      "open cdrom:DATA.BIN -1 errno=02\n"
      "cd cdrom:deep 1\n"
      "open cdrom:LEAF.TXT;1 size 5\n"
      "cd cdrom:\\NOPE 0 errno=02\n"
      "open cdrom:LEAF.TXT size 5\n"
      "cd cdrom:\\DATA.BIN 0 errno=02\n"
      "cd nodev:\\SUB 0 errno=13\n"
      "cd cdrom:\\ 1\n"
      "open cdrom:DATA.BIN size 10000\n"
      "open cdrom:D?TA.BI? size 10000\n"
      "open cdrom:DATA.* -1 errno=02\n"
      "lbn SUB\\INNER.BIN " +
      std::to_string(inner) + " \\DATA.BIN;1 " + std::to_string(data) +
      "\n"
      "testdevice cdrom: 1\n"
      "testdevice nodev: 0 errno=13\n"
      "done\n";
  EXPECT_EQ(r.console, want);
  expect_same_compiled(r, spec, "bk_files");
}

TEST(CdromFiles, BadInputGetsTheCallsErrorResults) {
  const disc_builder::TreeSpec spec = files_disc("BK_BAD", "bk_bad");
  const BootRun r = boot(spec);
  EXPECT_EQ(r.result.exit_code, 0) << r.result.err;
  // "close 2 errno=16" is a successful close that still shows the error of the reads before it.
  // Descriptors start at 2, so 14 open files end at 15 and one more fails with 18. The final read
  // of 4096 bytes shows that file reading still works after all the refused calls.
  EXPECT_EQ(r.console,
            "open null -1 errno=13\n"
            "open missing -1 errno=02\n"
            "open folder -1 errno=02\n"
            "open missing folder -1 errno=02\n"
            "open file as folder -1 errno=02\n"
            "open root -1 errno=02\n"
            "open unknown device -1 errno=13\n"
            "open no device -1 errno=13\n"
            "read null -1 errno=16\n"
            "error of fd 16\n"
            "read past RAM -1 errno=16\n"
            "read outside RAM -1 errno=16\n"
            "read nothing -1 errno=16\n"
            "write to cdrom 0\n"
            "close 2 errno=16\n"
            "close again -1 errno=09\n"
            "read fd 9 -1 errno=09\n"
            "read fd -1 -1 errno=09\n"
            "read fd 99 -1 errno=09\n"
            "lseek fd 9 -1 errno=09\n"
            "close fd 9 -1 errno=09\n"
            "error of fd 9 FFFFFFFF\n"
            "opened 14 last fd 15\n"
            "open one more -1 errno=18\n"
            "lbn null -1\n"
            "lbn missing -1\n"
            "lbn folder -1\n"
            "read sector null -1\n"
            "read sector misaligned -1\n"
            "read sector past RAM -1\n"
            "read sector none -1\n"
            "async read null 0\n"
            "async read past RAM 0\n"
            "async seek null 0\n"
            "async seek not BCD 0\n"
            "async status null 0\n"
            "firstfile null name 0\n"
            "firstfile null entry 0\n"
            "nextfile null entry 0\n"
            "LoadTest missing 0\n"
            "LoadTest not an EXE 0\n"
            "LoadTest short EXE 0\n"
            "LoadTest null header 0\n"
            "Load null name 0\n"
            "Exec null header 0\n"
            "Exec entry 0 0\n"
            "Exec zero-fill in the kernel 0\n"
            "still reads 4096 ok\n"
            "done\n");
  expect_same_compiled(r, spec, "bk_bad");
}

// The kernel's events, the synchronous and asynchronous CD calls, a
// program's own CD-ROM handler, _96_remove and _96_init; with the event
// calls served by the kernel and by the call emulation.
class CdCalls : public ::testing::TestWithParam<const char*> {};

TEST_P(CdCalls, EndWithTheirEvents) {
  const disc_builder::TreeSpec spec = files_disc("BK_CDCALLS", "bk_cdcalls");
  disc_builder::TreePlacement at;
  disc_builder::build_tree_iso(spec, &at);
  const uint32_t data = at.files.at("DATA.BIN").first;
  // Disc addresses run 150 sectors, or two seconds at 75 sectors a second, ahead of the volume's
  // sector numbers. A minute is 4500 sectors. If DATA.BIN began at sector 30, abs would be 180,
  // which is 0 minutes, 2 seconds and 30 frames, and the header "00023002" with the mode byte 02
  // at its end.
  const uint32_t abs = data + 150;
  const std::string header = bcd(abs / 4500) + bcd((abs / 75) % 60) + bcd(abs % 75) + "02";
  // status is the first of the two values after the spec; the 2000 at the end of the line is
  // fixed. The text expects "0000" after _96_remove and "2000" again once _96_init has run.
  auto events = [](const char* status) {
    std::string s;
    const char* specs[] = {"0010", "0020", "0040", "0080", "8000"};
    for (int i = 0; i < 5; ++i) {
      s += "event " + std::to_string(i) + " F0000003 " + specs[i] + " " + status + " 2000\n";
    }
    return s;
  };

  // Both parameter values are held to the same expected text, so the kernel and the call emulation
  // must agree on every line. The chain goes from 3 entries to 4 with the program's own handler,
  // falls to 1 after the dequeue and is back at 3 after the enqueue.
  const BootRun r = boot(spec, std::string(GetParam()));
  EXPECT_EQ(r.result.exit_code, 0) << r.result.err;
  EXPECT_EQ(r.console, events("2000") +
                           "chain 0 length 3\n"
                           "first event F1000005\n"
                           "lbn " +
                           std::to_string(data) +
                           "\n"
                           "plain read sector 3 ok status 02\n"
                           "events after synchronous calls 2 handler 2\n"
                           "seek 1 end 20 dma 0\n"
                           "read busy 0 pending 1\n"
                           "read 1 end 20 dma 1 ok\n"
                           "read on 1 end 20 dma 1 ok\n"
                           "seek 1 end 20 dma 0\n"
                           "whole sector 1 end 20 dma 1 header " +
                           header +
                           " ok\n"
                           "seek 1 end 20 dma 0\n"
                           "short sector 1 end 8000 dma 0\n"
                           "status 1 end 20 dma 0 02\n"
                           "setmode 1 end 20 dma 0\n"
                           "handler ran 8 I_MASK 00\n"
                           "chain 0 length 4\n"
                           "own handler read sector 3 ok status 02\n"
                           "own handler file 5000 ok stolen 0\n"
                           "dequeue 1 async 0\n"
                           "chain 0 length 1\n"
                           "enqueue 1 1\n"
                           "chain 0 length 3\n"
                           "status 1 end 20 dma 0 02\n"
                           "96_remove 1 async 0\n"
                           "removed read sector 3 ok status 02\n" +
                           events("0000") + "96_init 1\n" + events("2000") +
                           "status 1 end 20 dma 0 02\n"
                           "done\n");
  // The compiled run needs the same setting as the interpreted one, so the parameter is passed
  // again.
  expect_same_compiled(r, spec, "bk_cdcalls", std::string(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(EventCalls, CdCalls, ::testing::Values("0", "1"));

TEST(ProgramCalls, LoadExecAndTheBootFileStartingAgain) {
  // This disc has its own SYSTEM.CNF because the test needs a STACK line: 801B0000 is the stack
  // pointer the child prints on its second run.
  disc_builder::TreeSpec spec;
  spec.files = {
      {"SYSTEM.CNF", text("BOOT = cdrom:\\BK_EXEC.EXE;1\r\nSTACK = 801B0000\r\n")},
      {"BK_EXEC.EXE", guest_exe("bk_exec")},
      {"BK_HIGH.EXE", guest_exe("bk_high")},
      {"BK_CHILD.EXE", guest_exe("bk_child")},
  };
  const Bytes high = guest_exe("bk_high");
  std::string header = "header";
  // Ten words from header offset 0x10 up to and including 0x34, read from the executable itself,
  // so the expected line follows a rebuilt bk_high.
  for (size_t i = 0; i < 10; ++i) header += " " + hex8(le32(high, 0x10 + 4 * i));
  // These three stop the test before the boot if bk_high was linked differently from what the
  // expected text relies on. Without a zero-filled area, the "bss 00000000" results would prove
  // nothing.
  ASSERT_EQ(le32(high, 0x18), 0x80100000u) << "the high program's text address";
  ASSERT_EQ(le32(high, 0x30), 0x801E0000u) << "the high program's stack";
  ASSERT_NE(le32(high, 0x2C), 0u) << "the high program has a zero-filled area";

  const BootRun r = boot(spec);
  EXPECT_EQ(r.result.exit_code, 0) << r.result.err;
  // The start number rises each time the boot file runs again: after either child, and also after
  // the LoadExec of a file that does not exist, which prints the BIOS line first.
  EXPECT_EQ(r.console,
            "first start\n"
            "LoadTest 1\n" +
                header +
                "\n"
                "Load 1 text ok\n"
                "header stack exec 1 a0 7 a1 9 sp ok bss 00000000\n"
                "saved ra sp\n"
                "given stack exec 1 a0 7 a1 9 sp ok bss 00000000\n"
                "no stack exec 1 a0 7 a1 9 sp ok bss 00000000\n"
                "child a0 1 a1 0 sp 801C0080\n"
                "start 2 a0 1 a1 0 bss 0\n"
                "child a0 1 a1 0 sp 801B0000\n"
                "start 3 a0 1 a1 0 bss 0\n"
                "BIOS: LoadExec: cdrom:\\NOPE.EXE not found\n"
                "start 4 a0 1 a1 0 bss 0\n"
                "done\n");
  expect_same_compiled(r, spec, "bk_exec");
}

}  // namespace
