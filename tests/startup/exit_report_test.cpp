// The exit report "psx_last_run_report.json": its whole text for a known
// machine state, the reason escaping, the RAM peeks, the record of
// dispatches to addresses without code, and how the file is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_dispatch.h"
#include "core/psx_generated.h"
#include "diag/debug_trace.h"
#include "support/crc32.h"
#include "diag/build_info.h"
#include "diag/crash_trace.h"
#include "diag/ram_peek.h"
#include "support/frame_count.h"
#include "tests/startup/report_text.h"
#include "tests/support/work_dir.h"

namespace fs = std::filesystem;

namespace {

// Sets up machine state in process-wide globals, has the crash trace write its report into a
// temporary working directory, and compares the text read back. Further tests call the parts
// behind the report directly: the address arithmetic of the RAM peeks, the ring and the count
// table of unknown dispatches, and the call-edge profile. Counters and tables are expected to
// start from zero and nothing here resets them, so each test needs a process in which no other
// test has used them. Guest RAM must already be allocated, since the tests write through its
// pointer.
constexpr const char* kReport = "psx_last_run_report.json";

// Takes an offset into RAM, not a guest address, and checks no range. The word is copied in host
// byte order, so on a little-endian host 0xEFBEADDE is stored as DE AD BE EF and shows up as
// "deadbeef" in a peek.
void put_word(uint32_t offset, uint32_t word) { std::memcpy(g_psx_ram + offset, &word, 4); }

using report_text::hex_run;
using report_text::zeros;

// The text of member key's value in the report: from after "key": to the end
// of its line.
std::string member_line(const std::string& report, const std::string& key) {
  // Finds the first member with that key anywhere in the text, so a key that appears in several
  // objects needs a report cut to the right place first. The leading quote keeps "reason" from
  // matching "autocompile_degraded_reason".
  const size_t at = report.find("\"" + key + "\": ");
  if (at == std::string::npos) return "";
  // The 4 covers the two quotes, the colon and the space. For a line holding "reason": "beq", the
  // result is "beq", with its quotes and trailing comma, which is why the expected values carry a
  // comma.
  const size_t start = at + key.size() + 4;
  return report.substr(start, report.find('\n', start) - start);
}

class ExitReport : public testing::Test {
 protected:
  work_dir::ScopedWorkDir dir;
  CPUState cpu{};
  // The global may point at this fixture's cpu, which is destroyed with the fixture; clearing it
  // keeps a later report from reading freed storage.
  void TearDown() override { debug_cpu_ptr = nullptr; }
};

TEST_F(ExitReport, WholeTextForAKnownMachine) {
  cpu.pc = 0x80012340;
  cpu.hi = 0x12345678;
  cpu.lo = 0x9ABCDEF0;
  cpu.cop0[PSX_COP0_SR] = 0x00000401;
  cpu.cop0[PSX_COP0_CAUSE] = 0x00000400;
  cpu.cop0[PSX_COP0_EPC] = 0x80012000;
  // Starts at 1 because register 0 is always zero on this CPU.
  for (uint32_t i = 1; i < 32; ++i) cpu.gpr[i] = i;
  // The s0 peek starts 16 bytes lower, at 0x1F8003E8, and would cover 48 bytes. The scratchpad
  // ends at 0x1F800400, so 24 are left: 8 zeros and the 16 bytes from 0xF0 up.
  cpu.gpr[16] = 0x1F8003F8;  // s0 near the scratchpad's end
  cpu.gpr[29] = 0x801FFF00;
  cpu.gpr[31] = 0x80010108;  // returns after the JAL at 0x80010100
  debug_server_set_cpu(&cpu);

  // First word of the ra window, which starts 0x20 bytes before ra: 0x80010108 - 0x20 =
  // 0x800100E8. The jal follows 24 bytes later, hence 4 bytes, 20 zeros, 4 bytes and 36 zeros in
  // the expected 64.
  put_word(0x100E8, 0xEFBEADDE);
  // The low 26 bits are 0x8000; shifted left by two they give 0x20000, and the top four bits come
  // from the call site, so the target peek reads the 64 counting bytes stored below.
  put_word(0x10100, 0x0C008000);  // jal 0x80020000
  for (int i = 0; i < 64; ++i) g_psx_ram[0x20000 + i] = uint8_t(i);
  std::memcpy(g_psx_ram + 0x165000, "VELK", 4);
  uint8_t* scratch = memory_get_scratchpad_ptr();
  for (int i = 0; i < 4; ++i) scratch[i] = uint8_t(i + 1);
  for (int i = 0; i < 16; ++i) scratch[0x3F0 + i] = uint8_t(0xF0 + i);

  // Each dispatch record is stamped with the frame count of its moment. Setting 1234 here and 1235
  // before the second record gives the two entries different frames, while the report's own
  // "frame" shows the later one.
  frame_count_restore(1234);
  g_debug_current_func_addr = 0x80010000;
  g_debug_last_store_pc = 0x80010010;
  g_psx_dispatch_depth = 2;
  psx_unknown_dispatch_record(0x80050000, 0x00050000, 0x80010108, 1, 2);
  frame_count_restore(1235);
  psx_unknown_dispatch_record(0xBFC01234, 0x1FC01234, 0x80010200, 3, 4);
  psx_crash_trace_set_exit_origin("game_menu_quit");

  psx_crash_trace_dump("golden");
  std::string report = work_dir::read_file(kReport);

  // The timestamp is the only member that depends on when the test runs.
  const std::string stamp_key = "\"timestamp\": \"";
  const size_t stamp_at = report.find(stamp_key);
  ASSERT_NE(stamp_at, std::string::npos) << report;
  const size_t stamp_start = stamp_at + stamp_key.size();
  // The stamp is 20 characters long. The 21st is the closing quote, taken along to prove that
  // nothing follows the Z.
  EXPECT_THAT(report.substr(stamp_start, 21),
              testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\""));
  report.replace(stamp_start, 20, "@STAMP@");

  const std::string gpr = report_text::gpr_list(cpu.gpr);
  // Room for "0x", eight digits and the terminating zero. The checksum is taken after the report
  // was written and must still equal the one inside it, so writing a report may not change guest
  // RAM.
  char ram_crc[11];
  std::snprintf(ram_crc, sizeof ram_crc, "0x%08X", crc32_compute(memory_get_ram_ptr(), memory_get_ram_bytes()));
  const std::string expected =
      std::string("{\n") +
      "  \"reason\": \"golden\",\n"
      "  \"exit_origin\": \"game_menu_quit\",\n"
      "  \"autocompile_degraded\": 0,\n"
      "  \"autocompile_degraded_reason\": \"\",\n"
      "  \"build\": \"" + velk_build_revision() + " (" + velk_build_time() + ")\",\n"
      "  \"timestamp\": \"@STAMP@\",\n"
      "  \"frame\": 1235,\n"
      "  \"dispatch_depth\": 2,\n"
      "  \"last_func_addr\": \"0x80010000\",\n"
      "  \"last_store_pc\": \"0x80010010\",\n"
      "  \"interp_unsupported\": {\n"
      "    \"midblock_count\": 0,\n"
      "    \"pc\": \"0x00000000\",\n"
      "    \"insn\": \"0x00000000\",\n"
      "    \"reason\": \"(none)\",\n"
      "    \"block_entry\": \"0x00000000\",\n"
      "    \"entry_ra\": \"0x00000000\",\n"
      "    \"entry_sp\": \"0x00000000\",\n"
      "    \"insns_into_block\": 0\n"
      "  },\n"
      "  \"cpu\": {\n"
      "    \"pc\": \"0x80012340\",\n"
      "    \"hi\": \"0x12345678\",\n"
      "    \"lo\": \"0x9ABCDEF0\",\n"
      "    \"sr\": \"0x00000401\",\n"
      "    \"cause\": \"0x00000400\",\n"
      "    \"epc\": \"0x80012000\",\n"
      "    \"iec\": 1,\n"
      "    \"im2\": 1,\n"
      "    \"gpr\": [" + gpr + "]\n"
      "  },\n"
      "  \"guest\": {\"cycles\": 0, \"ram_crc32\": \"" + ram_crc + "\", \"tty_total\": 0, \"tty_hex\": \"\", \"irq_raises\": 0, "
      "\"irq_digest\": \"off\", \"io_reads\": 0, \"io_read_digest\": \"off\", \"compiled_entries\": 0},\n"
      "  \"ram_peeks\": {"
      "\"ra\":{\"addr\":\"0x800100E8\",\"len\":64,\"hex\":\"deadbeef" + zeros(20) + "0080000c" + zeros(36) + "\"},"
      "\"s0\":{\"addr\":\"0x1F8003E8\",\"len\":24,\"hex\":\"" + zeros(8) + hex_run(0xF0, 16) + "\"},"
      "\"jal_target\":{\"addr\":\"0x80020000\",\"len\":64,\"hex\":\"" + hex_run(0, 64) + "\"},"
      "\"overlay_80165000\":{\"addr\":\"0x80165000\",\"len\":64,\"hex\":\"56454c4b" + zeros(60) + "\"},"
      "\"scratchpad\":{\"addr\":\"0x1F800000\",\"len\":1024,\"hex\":\"01020304" + zeros(0x3EC) + hex_run(0xF0, 16) +
      "\"}},\n"
      "  \"overlay_loader\": {\n"
      "    \"inprogress\": \"0x00000000\",\n"
      "    \"load_freeze\": 0,\n"
      "    \"resimulating\": 0,\n"
      "    \"loads_allowed\": 1,\n"
      "    \"active\": 0,\n"
      "    \"valid_count\": 0,\n"
      "    \"registered\": 0,\n"
      "    \"regions_checked\": 0,\n"
      "    \"last_crc\": \"0x00000000\",\n"
      "    \"last_file_found\": 0,\n"
      "    \"loads\": 0,\n"
      "    \"invalidations\": 0,\n"
      "    \"revalidations\": 0,\n"
      "    \"stale_blocked\": 0,\n"
      "    \"disp_native\": 0,\n"
      "    \"disp_interp\": 0\n"
      "  },\n"
      "  \"recursion_func\": \"0x00000000\",\n"
      "  \"recent_fn\": {\n"
      "    \"total\": 0,\n"
      "    \"count\": 0,\n"
      "    \"addrs\": []\n"
      "  },\n"
      "  \"reentry_interp_8001A954\": {\"max_per_frame\":0,\"cur_frame\":4294967295,\"cur_count\":0,\"history\":[]},\n"
      "  \"dispatch_8001A954\": {\"max_per_frame\":0,\"cur_frame\":4294967295,\"cur_count\":0,\"history\":[]},\n"
      "  \"dispatch_80046264\": {\"max_per_frame\":0,\"cur_frame\":4294967295,\"cur_count\":0,\"history\":[]},\n"
      "  \"stack_profile\": {\"now\":{\"f\":0,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":0,\"samples\":[]},\n"
      "  \"xprobe\": {\"tripped\":0,\"trip_frame\":0,\"mixed_depth_now\":0,\"first_depth_frame\":-1,"
      "\"first_depth_cycle\":0,\"frame_trip\":0,\"stk_kb_trip\":0,\"warmup\":0,\"watched\":[],\"summary\":[],"
      "\"detail\":[]},\n"
      "  \"ce_profile\": {\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,"
      "\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]},\n"
      "  \"dispatch_tail\": {\n"
      "    \"total\": 0,\n"
      "    \"count\": 0,\n"
      "    \"addrs\": []\n"
      "  },\n"
      "  \"unknown_dispatch_tail\": {\n"
      "    \"total\": 2,\n"
      "    \"count\": 2,\n"
      "    \"entries\": [{\"seq\":0,\"addr\":\"0x80050000\",\"phys\":\"0x00050000\",\"ra\":\"0x80010108\",\"a0\":"
      "\"0x00000001\",\"a1\":\"0x00000002\",\"frame\":1234},{\"seq\":1,\"addr\":\"0xBFC01234\",\"phys\":\"0x1FC01234\","
      "\"ra\":\"0x80010200\",\"a0\":\"0x00000003\",\"a1\":\"0x00000004\",\"frame\":1235}]\n"
      "  },\n"
      "  \"segment_misses\": {\n"
      "    \"total\": 0,\n"
      "    \"unique\": 0,\n"
      "    \"top\": []\n"
      "  },\n"
      "  \"dirty_block_tail\": {\n"
      "    \"total\": 0,\n"
      "    \"count\": 0,\n"
      "    \"entries\": []\n"
      "  }\n"
      "}\n";
  // Compares the complete text, so a member that is added, renamed or moved in the report has to
  // be changed in the expected string too.
  EXPECT_EQ(report, expected);
}

// With no CPU registered, ra and s0 count as 0, so both windows start at address 0 and show the
// bytes stored there, 64 for ra and 48 for s0. There is no call site to decode, so the jump target
// stays empty.
TEST_F(ExitReport, WithoutCpuRecordCpuIsNullAndPeeksReadFromZero) {
  std::memcpy(g_psx_ram, "\x11\x22\x33\x44", 4);
  psx_crash_trace_dump("early");
  const std::string report = work_dir::read_file(kReport);
  EXPECT_EQ(member_line(report, "cpu"), "null,");
  EXPECT_NE(report.find("\"ra\":{\"addr\":\"0x00000000\",\"len\":64,\"hex\":\"11223344" + zeros(60) + "\"}"),
            std::string::npos);
  EXPECT_NE(report.find(",\"s0\":{\"addr\":\"0x00000000\",\"len\":48,\"hex\":\"11223344" + zeros(44) + "\"}"),
            std::string::npos);
  EXPECT_NE(report.find(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}"), std::string::npos);
  EXPECT_EQ(member_line(report, "exit_origin"), "\"unknown\",");
}

TEST_F(ExitReport, ReasonIsEscapedAndCut) {
  const std::string long_plain(500, 'x');
  const std::string many_quotes(200, '"');
  std::string cut_quotes;
  // The limit of 383 bytes applies to the escaped text, and a pair is never split: 191 pairs take
  // 382 bytes and the last byte stays unused.
  for (int i = 0; i < 191; ++i) cut_quotes += "\\\"";  // a 192nd pair would pass 383 bytes
  const struct {
    const char* reason;
    std::string written;
  } cases[] = {
      {"a\"b\\c\nd", "a\\\"b\\\\cd"},
      {"tab\there\x01", "tabhere"},
      {"", "(unknown)"},
      {nullptr, "(unknown)"},
      {"GTE \xE2\x80\x94 halt", "GTE \xE2\x80\x94 halt"},
      {long_plain.c_str(), std::string(383, 'x')},
      {many_quotes.c_str(), cut_quotes},
  };
  // Quotes and backslashes gain a backslash, control characters such as newline and tab are
  // dropped, and bytes above 0x7F pass unchanged, so the UTF-8 dash survives. A null or empty
  // reason becomes "(unknown)".
  for (const auto& c : cases) {
    psx_crash_trace_dump(c.reason);
    EXPECT_EQ(member_line(work_dir::read_file(kReport), "reason"), "\"" + c.written + "\",")
        << (c.reason != nullptr ? c.reason : "(null)");
  }
}

TEST_F(ExitReport, JalTargetOnlyForJumpAndLinkBeforeRa) {
  cpu.gpr[31] = 0x80010108;
  debug_server_set_cpu(&cpu);
  put_word(0x10100, 0x10400003);  // beq v0, zero: not a jump
  psx_crash_trace_dump("beq");
  EXPECT_NE(work_dir::read_file(kReport).find(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}"),
            std::string::npos);

  // A plain j is decoded as well, despite the test's name. Its field 0x4000 shifted left by two is
  // 0x10000, and the call site adds the segment 0x80000000.
  put_word(0x10100, 0x08004000);  // j 0x80010000
  psx_crash_trace_dump("j");
  EXPECT_NE(work_dir::read_file(kReport).find(",\"jal_target\":{\"addr\":\"0x80010000\",\"len\":64,"),
            std::string::npos);
}

TEST(RamPeek, Windows) {
  const struct {
    uint32_t addr, len, got, offset;  // offset: of the source in RAM, or in the scratchpad for 0x1F8xxxxx
    bool scratch;
  } cases[] = {
      {0x80001000, 64, 64, 0x1000, false},
      {0xA0000010, 16, 16, 0x10, false},       // KSEG1 reads the same RAM
      {0x801FFFF0, 64, 16, 0x1FFFF0, false},   // cut at the end of 2 MiB RAM
      {0x80200000, 64, 64, 0, false},          // a mirror folds onto RAM
      {0x807FFFF8, 64, 8, 0x1FFFF8, false},    // the last mirror, cut at its end
      {0x00800000, 64, 0, 0, false},           // past the RAM window
      {0xBFC00000, 64, 0, 0, false},           // BIOS ROM is not peeked
      {0x1F800000, 1024, 1024, 0, true},
      {0x1F8003F0, 64, 16, 0x3F0, true},       // 16 bytes before the scratchpad's end
      {0x9F800100, 8, 8, 0x100, true},         // the scratchpad through KSEG0
      {0x1F801000, 4, 0, 0, false},            // I/O registers
  };
  for (const auto& c : cases) {
    const uint8_t* src = nullptr;
    EXPECT_EQ(ram_peek_resolve(c.addr, c.len, &src), c.got) << std::hex << c.addr;
    // A length of 0 means nothing may be read, so the source pointer is not looked at in that
    // case.
    if (c.got != 0) {
      const uint8_t* base = c.scratch ? memory_get_scratchpad_ptr() : g_psx_ram;
      EXPECT_EQ(src, base + c.offset) << std::hex << c.addr;
    }
  }
  uint8_t* const ram = g_psx_ram;
  // Takes RAM away to imitate the time before it is allocated. The pointer has to be put back,
  // because other code in this process reads RAM through it.
  g_psx_ram = nullptr;
  const uint8_t* src = nullptr;
  EXPECT_EQ(ram_peek_resolve(0x80001000, 64, &src), 0u);  // no RAM yet
  g_psx_ram = ram;
}

TEST(RamPeek, StartsAndJalTargets) {
  // The start is ra with its low two bits cleared, minus 32. When ra is below 32 nothing is
  // subtracted, so 31 gives 28, while 33 is aligned to 32 and gives 0.
  EXPECT_EQ(ram_peek_ra_start(0x80010108), 0x800100E8u);
  EXPECT_EQ(ram_peek_ra_start(0x8001010B), 0x800100E8u);
  EXPECT_EQ(ram_peek_ra_start(31), 28u);
  EXPECT_EQ(ram_peek_ra_start(33), 0u);
  // The same rule with 16 bytes: 15 lies below 16 and is merely aligned down to 12, and 0x80001010
  // moves back to 0x80001000.
  EXPECT_EQ(ram_peek_s0_start(15), 12u);
  EXPECT_EQ(ram_peek_s0_start(0x80001010), 0x80001000u);

  const struct {
    uint32_t ra, word_at, word;
    // 0 stands for "no target", so a jal to address 0 from the lowest segment looks the same as no
    // jump at all.
    uint32_t target;
  } cases[] = {
      {0x80010108, 0x10100, 0x0C008000, 0x80020000},  // jal
      {0x8001010B, 0x10100, 0x0C008000, 0x80020000},  // low bits of ra ignored
      {0x80010108, 0x10100, 0x08004000, 0x80010000},  // j
      {0xA0010108, 0x10100, 0x0C008000, 0xA0020000},  // the segment comes from the call site
      {0x80010108, 0x10100, 0x0C000000, 0x80000000},
      {0x00010108, 0x10100, 0x0C000000, 0},           // target 0
      {0x80010108, 0x10100, 0x10400003, 0},           // beq
      {0x80010108, 0x10100, 0x00000000, 0},           // nop
      {4, 0, 0x0C008000, 0},                          // ra below 8
      {0xBFC00108, 0, 0x0C008000, 0},                 // ROM is not read
  };
  for (const auto& c : cases) {
    put_word(c.word_at, c.word);
    EXPECT_EQ(ram_peek_jal_target(c.ra), c.target) << std::hex << c.ra << " " << c.word;
    // Clears the instruction again so that the next row cannot pass on a jump left behind by this
    // one.
    put_word(c.word_at, 0);
  }
  uint8_t* scratch = memory_get_scratchpad_ptr();
  const uint32_t jal = 0x0C008000;
  std::memcpy(scratch + 0x100, &jal, 4);
  // The call site is 0x1F800100, whose top four bits are 1, so the target is 0x10000000 + 0x20000.
  EXPECT_EQ(ram_peek_jal_target(0x1F800108), 0x10020000u);  // a call site in the scratchpad
}

TEST(UnknownDispatch, SeventyThousandKeepTheNewestFiftyInTheReport) {
  work_dir::ScopedWorkDir dir;
  for (uint32_t i = 0; i < 70000; ++i) {
    // A hundred records share a frame, so record 69,950, the first of the newest fifty, carries
    // frame 699.
    frame_count_restore(i / 100);
    psx_unknown_dispatch_record(0x80000000u + 4 * i, 4 * i, 0x80000000u + i, i, ~i);
  }
  EXPECT_EQ(crash_trace_unknown_seq_get(), 70000u);
  EXPECT_EQ(crash_trace_unknown_get(69999).seq, 69999u);
  EXPECT_EQ(crash_trace_unknown_get(69999).phys, 4u * 69999);
  // The ring has 65,536 slots and an index wraps around it. Records 65,536 to 69,999 replaced the
  // first 4,464, so index 0 now gives record 65,536, and 4,464 is the lowest slot still holding
  // its first record.
  EXPECT_EQ(crash_trace_unknown_get(0).seq, 65536u);     // slot 0 was reused
  EXPECT_EQ(crash_trace_unknown_get(4464).seq, 4464u);   // the oldest still held
  // All 70,000 physical addresses differ, yet the table of distinct ones stops at its 1,024 slots.
  EXPECT_EQ(s_unknown_unique_count, 1024u);

  psx_crash_trace_dump("many");
  const std::string report = work_dir::read_file(kReport);
  const size_t tail = report.find("\"unknown_dispatch_tail\": {\n    \"total\": 70000,\n    \"count\": 50,\n");
  ASSERT_NE(tail, std::string::npos);
  // The search starts at this object because member_line returns the first "entries" it meets, and
  // another object in the report has a member of that name. It is the object's last member, so no
  // comma follows the closing bracket checked below.
  const std::string entries = member_line(report.substr(tail), "entries");
  EXPECT_EQ(entries.rfind("[{\"seq\":69950,\"addr\":\"0x800444F8\",\"phys\":\"0x000444F8\",\"ra\":\"0x8001113E\","
                          "\"a0\":\"0x0001113E\",\"a1\":\"0xFFFEEEC1\",\"frame\":699},{\"seq\":69951,",
                          0),
            0u)
      << entries;
  EXPECT_NE(entries.find("{\"seq\":69999,\"addr\":\"0x800445BC\""), std::string::npos);
  EXPECT_EQ(entries.substr(entries.size() - 2), "}]");
  size_t items = 0;
  for (size_t at = entries.find("{\"seq\""); at != std::string::npos; at = entries.find("{\"seq\"", at + 1)) ++items;
  EXPECT_EQ(items, 50u);
}

TEST(UnknownDispatch, TableOfDistinctAddressesProbesPairsAndHoldsAtMost1024) {
  // Every multiple of 4,096 has home slot 0, so the n-th distinct one takes
  // slot n.
  for (uint32_t n = 0; n < 1024; ++n) psx_unknown_dispatch_record(0x80000000u | (n << 12), (n + 1) << 12, 0, 0, 0);
  EXPECT_EQ(s_unknown_unique_count, 1024u);
  for (uint32_t n = 0; n < 1024; ++n) {
    // Address and physical address disagree on purpose: record n passes n << 12 in the first and
    // (n + 1) << 12 in the second. The slots hold the second, so the table is keyed by physical
    // address.
    ASSERT_EQ(s_unknown_unique[n].phys, (n + 1) << 12) << n;
    ASSERT_EQ(s_unknown_unique[n].count, 1u) << n;
  }
  // The physical address 3 << 12 was first recorded with n = 2, so the repeat raises the count in
  // slot 2 and takes no new slot, although the full address differs from the first one.
  psx_unknown_dispatch_record(0x80003000, 3u << 12, 0, 0, 0);
  EXPECT_EQ(s_unknown_unique[2].count, 2u);
  // A full table leaves a new address uncounted; the ring still has it.
  psx_unknown_dispatch_record(0x80ABC000, 0xABC004, 0, 0, 0);
  EXPECT_EQ(s_unknown_unique_count, 1024u);
  // 1,024 first records, one repeat and the rejected newcomer make 1,026. The sequence counts
  // dispatches, not distinct addresses, so the newest record is number 1,025.
  EXPECT_EQ(crash_trace_unknown_seq_get(), 1026u);
  EXPECT_EQ(crash_trace_unknown_get(1025).phys, 0xABC004u);
  for (const UnknownDispatchCount& slot : s_unknown_unique) EXPECT_NE(slot.phys, 0xABC004u);
}

TEST(UnknownDispatch, HomeSlotAndWrapAndPhysicalAddressZero) {
  psx_unknown_dispatch_record(0x80000FFC, 0xFFC, 0, 0, 0);    // home slot 1023
  psx_unknown_dispatch_record(0x80001FFC, 0x1FFC, 0, 0, 0);   // home 1023 too: wraps to slot 0
  EXPECT_EQ(s_unknown_unique[1023].phys, 0xFFCu);
  EXPECT_EQ(s_unknown_unique[0].phys, 0x1FFCu);
  // Physical address 0 (KSEG0 base) keeps its slot and its count.
  psx_unknown_dispatch_record(0x80000000, 0, 0, 0, 0);
  psx_unknown_dispatch_record(0x80000000, 0, 0, 0, 0);
  psx_unknown_dispatch_record(0x80004000, 0x4000, 0, 0, 0);   // home slot 0 as well
  // Slot 0 is already taken by 0x1FFC, so address 0 moves on to slot 1. An unused slot also reads
  // as physical address 0; if this one were mistaken for free, 0x4000 would land here instead of
  // in slot 2.
  EXPECT_EQ(s_unknown_unique[1].phys, 0u);
  EXPECT_EQ(s_unknown_unique[1].count, 2u);
  EXPECT_EQ(s_unknown_unique[2].phys, 0x4000u);
  // Five records but four distinct addresses: 0xFFC, 0x1FFC, 0 and 0x4000.
  EXPECT_EQ(s_unknown_unique_count, 4u);
}

TEST(CallEdgeProfile, EmptyProfileAndItsLength) {
  const std::string expected =
      "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,\"base\":\"0x0\","
      "\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}";
  char buf[256];
  EXPECT_EQ(ce_profile_json(buf, sizeof buf), int(expected.size()));
  EXPECT_EQ(std::string(buf), expected);
  char small[16];
  // The buffer is larger than the size passed on and filled with a marker, so a write past the
  // tenth byte would show. Nine characters and the terminating zero fill bytes 0 to 9, and byte 10
  // must keep its '#'.
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(ce_profile_json(small, 10), int(expected.size()));  // as snprintf: the length it needs
  EXPECT_EQ(std::string(small), expected.substr(0, 9));
  EXPECT_EQ(small[10], '#');
  // With no dispatch recorded the sequence is 0, and reading an unused ring slot gives 0 as well.
  EXPECT_EQ(crash_trace_dispatch_seq_get(), 0u);
  EXPECT_EQ(crash_trace_dispatch_ring_get(7), 0u);
}

TEST_F(ExitReport, SymlinkInTheWorkingDirectoryIsReplacedNotFollowed) {
  {
    std::FILE* f = std::fopen("victim.txt", "w");
    std::fputs("keep", f);
    std::fclose(f);
  }
  fs::create_symlink("victim.txt", kReport);
  // The report has to take the place of the link itself. Opening the name for writing would follow
  // the link and overwrite "victim.txt".
  psx_crash_trace_dump("linked");
  EXPECT_EQ(work_dir::read_file("victim.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(kReport));
  EXPECT_EQ(work_dir::last_run_report_reason(), "linked");

  // A dangling link to a path elsewhere creates nothing there either.
  fs::remove(kReport);
  const fs::path elsewhere = dir.path() / "sub" / "planted.json";
  // The target's folder exists, so a write through the link would succeed and create the file; its
  // absence afterwards is therefore meaningful.
  fs::create_directory(dir.path() / "sub");
  fs::create_symlink(elsewhere, kReport);
  psx_crash_trace_dump("dangling");
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_EQ(work_dir::last_run_report_reason(), "dangling");
}

TEST_F(ExitReport, NoTemporaryFileIsLeftAndAnUnwritableDirectoryIsSkipped) {
  psx_crash_trace_dump("first");
  int files = 0;
  // Any name other than the report's fails here, so a file used while writing must be renamed or
  // removed by the time the dump returns.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    ++files;
    EXPECT_EQ(e.path().filename(), kReport);
  }
  EXPECT_EQ(files, 1);

  // A working directory that no longer exists: the report is skipped quietly.
  fs::create_directory("gone");
  fs::current_path("gone");
  // Linux lets a process remove its own working directory; after that no file can be created
  // through a relative path.
  fs::remove(dir.path() / "gone");
  psx_crash_trace_dump("nowhere");
  // Must come before the next read, which uses a relative path. The report still says "first", so
  // the failed dump left the earlier file untouched.
  fs::current_path(dir.path());
  EXPECT_EQ(work_dir::last_run_report_reason(), "first");
}

TEST(BuildIdentity, Forms) {
  EXPECT_THAT(velk_build_identity(), testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_THAT(velk_build_revision(), testing::MatchesRegex("[0-9a-f]{7}|unknown"));
  // The pattern has to match the whole string. A day below 10 is padded with a space, as in the
  // compiler's __DATE__, so the first day character may be a blank.
  EXPECT_THAT(velk_build_time(), testing::MatchesRegex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                       "[ 1-3][0-9] [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]"));
}

}  // namespace
