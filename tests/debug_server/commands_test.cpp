// Debug commands run through the dispatch on a powered-up bus and GPU:
// registers, memory reads and writes, VRAM, the GPU state, screenshots and
// VRAM dumps into the working directory, save-state requests, turbo and the
// retired execution-control commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "diag/debug_hooks.h"
#include "diag/debug_server_internal.h"
#include "diag/debug_trace.h"
#include "gpu/gpu.h"
#include "host/host_frame.h"
#include "host/startup_state.h"
#include "support/frame_count.h"
#include "tests/support/disc_builder.h"
#include "tests/support/work_dir.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a freshly initialised bus, GPU and interrupt controller. Other state of the
// debug server, such as the registered CPU, the watchpoints and the trace tables, is not reset
// here, so tests that depend on it set it up themselves or check it before changing it.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The image is 512 KiB, the size of the console's BIOS ROM, filled with zeros.
    disc_builder::write_file(rom_dir / "bios.bin", disc_builder::Bytes(524288, 0));
    // The memory layer gets the address of this fixture's own member, so a test must not use the
    // bus without going through SetUp first.
    memory_set_sr_ptr(&sr);
    memory_init((rom_dir / "bios.bin").c_str());
    gpu_init();
    interrupts_init();
  }
  // Hands the text straight to the dispatch and returns the reply, with no socket or client in
  // between.
  std::string run(const std::string& request) { return debug_server_run_request(request.c_str()); }

  // Separate from the working directory some tests switch to, so the BIOS image does not mix with
  // the files the commands write there.
  disc_builder::TempDir rom_dir;
  uint32_t sr = 0;
};

TEST_F(Commands, GetRegisters) {
  // This refusal appears only while no CPU is registered, so it has to be checked before
  // debug_server_set_cpu.
  EXPECT_EQ(run(R"({"cmd":"get_registers","id":5})"), "{\"id\":5,\"ok\":false,\"error\":\"no cpu\"}\n");
  // Static because the debug server keeps the pointer, as the last check shows, and would
  // otherwise be left with the address of a dead local.
  static CPUState cpu{};
  // Each register holds its own number plus 0x1000, so a swapped or shifted entry shows up;
  // register 31 must print as 0x0000101F right before the closing bracket.
  for (int r = 0; r < 32; ++r) cpu.gpr[r] = 0x1000u + uint32_t(r);
  cpu.pc = 0x80010040u;
  // Coprocessor 0 register 12 is the status register, reported as cop0_sr.
  cpu.cop0[12] = 0x40000401u;
  debug_server_set_cpu(&cpu);
  frame_count_restore(9);
  const std::string r = run(R"({"cmd":"get_registers","id":5})");
  EXPECT_EQ(r.rfind("{\"id\":5,\"ok\":true,\"frame\":9,\"gpr\":[\"0x00001000\",\"0x00001001\"", 0), 0u) << r;
  EXPECT_NE(r.find("\"0x0000101F\"],\"hi\":"), std::string::npos);
  EXPECT_NE(r.find("\"cop0_sr\":\"0x40000401\""), std::string::npos);
  EXPECT_NE(r.find("\"pc\":\"0x80010040\"}\n"), std::string::npos);
  EXPECT_EQ(debug_cpu_ptr, &cpu);
}

TEST_F(Commands, ReadRamLengthsAndAddressForms) {
  // Stored little-endian, so the bytes in address order are aa bb cc dd, which is how the hex text
  // lists them.
  psx_write_word(0x80000100u, 0xDDCCBBAAu);
  // A missing, zero, negative or non-numeric length is not an error: each reads one byte.
  for (const char* len : {"", ",\"len\":0", ",\"len\":-5", ",\"len\":\"x\""}) {
    EXPECT_EQ(run(std::string(R"({"cmd":"read_ram","addr":"80000100")") + len + "}"),
              "{\"id\":0,\"ok\":true,\"addr\":\"0x80000100\",\"len\":1,\"hex\":\"aa\"}\n")
        << len;
  }
  EXPECT_EQ(run(R"({"cmd":"dump_ram","addr":"0x80000100","len":4})"),
            "{\"id\":0,\"ok\":true,\"addr\":\"0x80000100\",\"len\":4,\"hex\":\"aabbccdd\"}\n");
  // The length is cut to 2097152 bytes, the 2 MiB of main RAM.
  const std::string all = run(R"({"cmd":"read_ram","addr":"0x80000000","len":99999999})");
  EXPECT_NE(all.find("\"len\":2097152,"), std::string::npos);
  // Checks that the reply was not truncated: 7 characters of "hex":" come before the digits, each
  // byte takes two digits, and a quote, a brace and a line feed follow.
  EXPECT_EQ(all.size(), all.find("\"hex\":\"") + 7 + 2 * 2097152 + 3);
  // Three spellings of the interrupt status register read the same byte.
  i_stat = 0x5;
  const std::string want = "\"hex\":\"05\"";
  // A quoted address is read as hex with or without a prefix in either case, while a bare number
  // is decimal: 528486512 is 0x1F801070.
  for (const char* addr : {R"("0X1F801070")", R"("1f801070")", "528486512"}) {
    EXPECT_NE(run(std::string(R"({"cmd":"read_ram","addr":)") + addr + "}").find(want), std::string::npos) << addr;
  }
  EXPECT_EQ(run(R"({"cmd":"read_ram"})"), "{\"id\":0,\"ok\":false,\"error\":\"missing addr\"}\n");
}

TEST_F(Commands, WriteRamStoresOneByte) {
  psx_write_word(0x80000200u, 0x11111111u);
  // Of 1FF only the low byte FF is stored, and the other three bytes of the word keep their 11.
  EXPECT_EQ(run(R"({"cmd":"write_ram","addr":"0x80000200","val":"1FF","id":2})"), "{\"id\":2,\"ok\":true}\n");
  EXPECT_EQ(psx_read_word(0x80000200u), 0x111111FFu);
  EXPECT_EQ(run(R"({"cmd":"write_ram","val":"1"})"), "{\"id\":0,\"ok\":false,\"error\":\"missing addr\"}\n");
  // Address 0 counts as given, so the complaint moves on to the missing value; addr is checked
  // before val.
  EXPECT_EQ(run(R"({"cmd":"write_ram","addr":"0"})"), "{\"id\":0,\"ok\":false,\"error\":\"missing val\"}\n");
}

TEST_F(Commands, MemWordsAndVramPeek) {
  const std::string many = run(R"({"cmd":"mem_words","addr":"0x80000000","count":1000})");
  // Each word is printed with one x from its 0x prefix, and the reply has one more x. The 1000
  // words asked for are cut to 256; without a count the command below gives 16.
  EXPECT_EQ(std::count(many.begin(), many.end(), 'x'), 1 + 256);
  const std::string dflt = run(R"({"cmd":"mem_words","addr":"0x80000000"})");
  EXPECT_EQ(std::count(dflt.begin(), dflt.end(), 'x'), 1 + 16);
  // VRAM is 1024 pixels wide, so a pixel lies at y * 1024 + x, and column 1023 is the last of its
  // row.
  gpu_get_vram_ptr()[5 * 1024 + 1020] = 0x7C1F;
  gpu_get_vram_ptr()[5 * 1024 + 1023] = 0x0001;
  // Eight pixels from column 1020 reach four columns past the right edge: the first four groups
  // are columns 1020 to 1023, the rest print as 0000. Each group is a 16-bit number with its high
  // byte first, unlike the byte order of read_ram.
  EXPECT_EQ(run(R"({"cmd":"vram_peek","x":1020,"y":5,"w":8})"),
            "{\"id\":0,\"ok\":true,\"x\":1020,\"y\":5,\"w\":8,\"h\":1,\"hex\":\"7c1f000000000001"
            "0000000000000000\"}\n");
}

TEST_F(Commands, GpuStateBeforeWidescreen) {
  const std::string r = run(R"({"cmd":"gpu_state","id":1})");
  EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"display_x\":", 0), 0u);
  EXPECT_NE(r.find("\"ws\":{\"configured\":0,"), std::string::npos);
  EXPECT_NE(r.find("\"squash\":[1,1]"), std::string::npos);
  // The rank is printed as an unsigned number, so a value with all 32 bits set appears as
  // 4294967295 and not as -1.
  EXPECT_NE(r.find("\"ot_rank\":4294967295"), std::string::npos);
  EXPECT_NE(r.find("\"short_frames\":0}}}\n"), std::string::npos);
}

TEST_F(Commands, ScreenshotsAndDumpsStayInTheWorkingDirectory) {
  // Has to come before the first command that writes, since the default file names are relative.
  work_dir::ScopedWorkDir wd;
  // After gpu_init the display is off, and the command refuses instead of writing an empty
  // picture.
  EXPECT_EQ(run(R"({"cmd":"screenshot_file"})"), "{\"id\":0,\"ok\":false,\"error\":\"display disabled\"}\n");
  // A 320 x 240 display, red.
  gpu_write_gp1(0x00000000u);
  gpu_write_gp1(0x08000001u);
  gpu_write_gp1(0x06C60260u);
  gpu_write_gp1(0x07040010u);
  gpu_write_gp1(0x03000000u);
  // Red occupies the low five bits of a 15-bit pixel, so 0x001F is full red.
  for (int i = 0; i < 320 * 240; ++i) gpu_get_vram_ptr()[(i / 320) * 1024 + i % 320] = 0x001F;
  EXPECT_EQ(run(R"({"cmd":"screenshot_file","id":3})"),
            "{\"id\":3,\"ok\":true,\"path\":\"psx_screenshot.png\",\"width\":320,\"height\":240}\n");
  // More than 230400 bytes for a picture of one colour means that the pixels are stored
  // uncompressed; a compressed file would be far smaller and fail here.
  EXPECT_GT(fs::file_size("psx_screenshot.png"), 320u * 240 * 3);
  // An absolute path, a leading parent step, a parent step hidden behind a directory, and the name
  // lib.so, which gets the same refusal although it names no other directory.
  for (const char* bad : {"/tmp/x.png", "../x.png", "a/../../x.png", "lib.so"}) {
    EXPECT_EQ(run(std::string(R"({"cmd":"screenshot_file","path":")") + bad + "\"}"),
              "{\"id\":0,\"ok\":false,\"error\":\"path outside the working directory\"}\n")
        << bad;
  }
  EXPECT_EQ(run(R"({"cmd":"dump_buffer","y":400,"path":"buf.png"})"),
            "{\"id\":0,\"ok\":true,\"path\":\"buf.png\",\"y\":400}\n");
  EXPECT_TRUE(fs::exists("buf.png"));
  EXPECT_EQ(run(R"({"cmd":"dump_buffer"})"), "{\"id\":0,\"ok\":true,\"path\":\"psx_buffer.png\",\"y\":0}\n");
  // The path is echoed escaped.
  fs::create_directory("q\"d");
  // The path is sent without quotes, so the quote inside it belongs to the value. The reply must
  // escape it to remain valid JSON, while the file is created under the unescaped name, as the
  // next check shows.
  EXPECT_EQ(run(R"({"cmd":"dump_buffer","path":q"d/x.png})"),
            "{\"id\":0,\"ok\":true,\"path\":\"q\\\"d/x.png\",\"y\":0}\n");
  EXPECT_TRUE(fs::exists("q\"d/x.png"));
}

TEST_F(Commands, SavestateTurboAndRetiredCommands) {
  // The rows run in order against the same state. For savestate the slot is checked first, then
  // the op, which must match in full and in case; only a well-formed request reaches the last
  // refusal, and a quoted slot "3" counts as a number. For turbo a negative enabled counts as
  // absent and on is used instead, and any other non-zero value becomes 1. The status row shows
  // that the refused requests left nothing pending.
  const struct {
    const char* request;
    const char* reply;
  } table[] = {
      {R"({"cmd":"savestate","slot":-1,"op":"save"})", "{\"id\":0,\"ok\":false,\"error\":\"missing slot\"}\n"},
      {R"({"cmd":"savestate","slot":"3"})", "{\"id\":0,\"ok\":false,\"error\":\"missing op\"}\n"},
      {R"({"cmd":"savestate","slot":3,"op":"Save"})", "{\"id\":0,\"ok\":false,\"error\":\"op must be save|load\"}\n"},
      {R"({"cmd":"savestate","slot":3,"op":"saved"})", "{\"id\":0,\"ok\":false,\"error\":\"op must be save|load\"}\n"},
      {R"({"cmd":"savestate","slot":"3","op":"save"})",
       "{\"id\":0,\"ok\":false,\"error\":\"savestate request refused (LLE run cannot load states; check slot / "
       "configuration / netplay host)\"}\n"},
      {R"({"cmd":"turbo","enabled":-1,"on":1})", "{\"id\":0,\"ok\":true,\"enabled\":1}\n"},
      {R"({"cmd":"turbo","enabled":7})", "{\"id\":0,\"ok\":true,\"enabled\":1}\n"},
      {R"({"cmd":"turbo","enabled":0})", "{\"id\":0,\"ok\":true,\"enabled\":0}\n"},
      {R"({"cmd":"turbo"})", "{\"id\":0,\"ok\":false,\"error\":\"missing enabled\"}\n"},
      {R"({"cmd":"savestate_status"})",
       "{\"id\":0,\"ok\":true,\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":-1}\n"},
      {R"({"cmd":"step","id":8})",
       "{\"id\":8,\"ok\":false,\"error\":\"step is removed; query a ring buffer over the window of interest instead "
       "of advancing N frames synchronously\"}\n"},
      {R"({"cmd":"continue"})",
       "{\"id\":0,\"ok\":false,\"error\":\"continue is removed (pause is removed; nothing to resume)\"}\n"},
      {R"({"cmd":"rewind_status"})",
       "{\"id\":0,\"ok\":true,\"enabled\":false,\"open\":false,\"title_blocked\":false,\"snaps\":0,"
       "\"depth\":50,\"bytes\":0}\n\n"},
  };
  for (const auto& c : table) EXPECT_EQ(run(c.request), c.reply) << c.request;
  // The last accepted turbo row sent 0, and the refused one after it must not have changed that.
  EXPECT_EQ(debug_server_turbo_enabled(), 0);
}

}  // namespace

namespace {

TEST_F(Commands, WatchpointsTakeTheLowestFreeSlot) {
  // The slots belong to the process and not to the fixture, so they are emptied before the
  // numbering is checked.
  debug_watchpoints_clear();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(run("{\"cmd\":\"watch\",\"addr\":\"0x8000010" + std::to_string(i) + "\"}"),
              "{\"id\":0,\"ok\":true,\"slot\":" + std::to_string(i) + ",\"addr\":\"0x8000010" + std::to_string(i) +
                  "\"}\n");
  }
  // All eight slots are taken; a ninth watch is refused and does not push out an older one.
  EXPECT_EQ(run(R"({"cmd":"watch","addr":"0x80000200"})"),
            "{\"id\":0,\"ok\":false,\"error\":\"all watchpoint slots full (max 8)\"}\n");
  EXPECT_EQ(run(R"({"cmd":"unwatch","addr":"0x80000103"})"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(run(R"({"cmd":"unwatch","addr":"0x80000103"})"),
            "{\"id\":0,\"ok\":false,\"error\":\"watchpoint not found\"}\n");
  // Address 0x80000103 had slot 3, so removing it leaves a gap in the middle, which is filled
  // first.
  EXPECT_EQ(run(R"({"cmd":"watch","addr":"0x80000200"})"),
            "{\"id\":0,\"ok\":true,\"slot\":3,\"addr\":\"0x80000200\"}\n");
  EXPECT_EQ(run(R"({"cmd":"watch"})"), "{\"id\":0,\"ok\":false,\"error\":\"missing addr\"}\n");
}

TEST_F(Commands, WriteTraceRangeTable) {
  // Before the server started no ring exists.
  EXPECT_EQ(run(R"({"cmd":"wtrace_dump"})"), "{\"id\":0,\"ok\":false,\"error\":\"trace not initialized\"}\n");
  EXPECT_EQ(run(R"({"cmd":"call_focus_dump"})"),
            "{\"id\":0,\"ok\":false,\"error\":\"call_focus not initialized\"}\n");
  EXPECT_EQ(run(R"({"cmd":"wtrace_all_reset"})"), "{\"id\":0,\"ok\":true}\n");
  // Extra ranges from the caller's environment would change the range counts expected below.
  unsetenv("PSX_WTRACE_BOOT_RANGES");
  debug_wtrace_start_rings();
  debug_wtrace_start_tables();
  // Starting the tables arms 22 ranges, in slots 0 to 21.
  const std::string ranges = run(R"({"cmd":"wtrace_ranges"})");
  EXPECT_EQ(ranges.rfind("{\"id\":0,\"ok\":true,\"count\":22,\"ranges\":[{\"slot\":0,\"lo\":\"0x00079EB0\",\"hi\":"
                         "\"0x00079EC0\"},{\"slot\":1,",
                         0),
            0u)
      << ranges;
  EXPECT_NE(ranges.find("{\"slot\":21,\"lo\":\"0x00007260\",\"hi\":\"0x00007270\"}]}\n"), std::string::npos);
  // The boot ring has a range table of its own, with one range while the variable is unset, apart
  // from the 22 above.
  EXPECT_EQ(run(R"({"cmd":"wtrace_boot_stats"})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":262144,\"newest_seq\":0,\"ranges\":1,"
            "\"full\":false,\"env_ranges\":0,\"env_error\":\"\"}\n");
  // Removing a slot moves the later ones down: the range at 0x00079DF0 becomes slot 0 and the last
  // valid slot is 20, so slot 21 is refused below. A client must read the table again before it
  // removes another one.
  EXPECT_EQ(run(R"({"cmd":"wtrace_disarm","slot":0})"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_NE(run(R"({"cmd":"wtrace_ranges"})").find("\"count\":21,\"ranges\":[{\"slot\":0,\"lo\":\"0x00079DF0\""),
            std::string::npos);
  EXPECT_EQ(run(R"({"cmd":"wtrace_del","slot":21})"), "{\"id\":0,\"ok\":false,\"error\":\"invalid slot\"}\n");
  // Both addresses are reduced to physical ones, so the cached 0x80010000 and the uncached
  // A0010010 name the same memory. The new range is appended as slot 21.
  EXPECT_EQ(run(R"({"cmd":"wtrace_arm","lo":"0x80010000","hi":"A0010010"})"),
            "{\"id\":0,\"ok\":true,\"slot\":21,\"lo\":\"0x00010000\",\"hi\":\"0x00010010\"}\n");
  // The two addresses differ only in their segment, so the physical range is empty. That is
  // accepted, and the table holds no ranges afterwards.
  EXPECT_EQ(run(R"({"cmd":"wtrace_range","lo":"0x80010000","hi":"0xA0010000"})"),
            "{\"id\":0,\"ok\":true,\"lo\":\"0x00010000\",\"hi\":\"0x00010000\"}\n");
  EXPECT_EQ(run(R"({"cmd":"wtrace_ranges"})"), "{\"id\":0,\"ok\":true,\"count\":0,\"ranges\":[]}\n");
  // The table takes 64 ranges, and equal ones are not merged, so the same range fills it and the
  // next add is refused.
  for (int i = 0; i < 64; ++i) run(R"({"cmd":"wtrace_add","lo":"1","hi":"2"})");
  EXPECT_NE(run(R"({"cmd":"wtrace_add","lo":"1","hi":"2"})").find("\"ok\":false"), std::string::npos);
  // An unprefixed bound is still hex, so "10" becomes 0x00000010, and the missing upper bound
  // defaults to the highest address.
  EXPECT_EQ(run(R"({"cmd":"wtrace_dump","pc_lo":"10","count":99999})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000010\",\"pc_hi\":\"0xFFFFFFFF\","
            "\"entries\":[],\"emitted\":0}\n");
  EXPECT_EQ(run(R"({"cmd":"wtrace_all_stats"})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"capacity\":4194304,\"oldest_seq\":0,\"newest_seq\":0}\n");
  // A lower bound above the upper one is answered with an empty list and not refused.
  EXPECT_EQ(run(R"({"cmd":"cdrom_timing_dump","lba_lo":100,"lba_hi":50})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"entries\":[\n]}\n\n");
}

// One value of the variable with the number of ranges it must add and the error it must cause; an
// empty error means the value is accepted.
struct EnvCase {
  const char* value;
  int env_ranges;
  const char* error;
};

TEST_F(Commands, BootRangesFromTheEnvironment) {
  // A list is taken whole or not at all: in 1-2,80000007-00000005 the first range is fine, yet
  // none is armed. Ranges are numbered from 1 in the errors and compared as physical addresses, so
  // 80000007 counts as 7 and lies above 5. Spaces may surround a number but do not separate
  // ranges, a trailing comma starts an empty second range, and equal ranges count one by one
  // towards the limit of 8.
  const EnvCase cases[] = {
      {"7500-7520, 80000-80100", 2, ""},
      {" 7500 - 7520 ,80000-80100 ", 2, ""},
      {"7520-7500", 0, "range 1: hi must exceed lo (physical)"},
      {"1-2,80000007-00000005", 0, "range 2: hi must exceed lo (physical)"},
      {"7500-7520,", 0, "range 2: expected hex lo-hi"},
      {"7500:7520", 0, "range 1: expected hex lo-hi"},
      {"1-2 3-4", 0, "range 1: expected hex lo-hi"},
      {"1-2,1-2,1-2,1-2,1-2,1-2,1-2,1-2", 8, ""},
      {"1-2,1-2,1-2,1-2,1-2,1-2,1-2,1-2,1-2", 0, "more than 8 ranges"},
  };
  // Each pass starts the tables again, and the count must not include ranges from the pass before.
  for (const EnvCase& c : cases) {
    setenv("PSX_WTRACE_BOOT_RANGES", c.value, 1);
    // The refusal is printed while the tables start, so the capture has to begin before that call.
    testing::internal::CaptureStdout();
    debug_wtrace_start_tables();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string stats = run(R"({"cmd":"wtrace_trans_stats"})");
    // The built-in boot range is counted in ranges but not in env_ranges, hence the 1 that is
    // added; two ranges from the variable give 3 and 2.
    EXPECT_NE(stats.find("\"ranges\":" + std::to_string(1 + c.env_ranges) + ",\"env_ranges\":" +
                         std::to_string(c.env_ranges) + ",\"env_error\":\"" + c.error + "\"}"),
              std::string::npos)
        << c.value << " " << stats;
    // A refusal appears on the console as well as in the statistics, with the same text; an
    // accepted value prints nothing.
    if (c.error[0] != '\0') {
      EXPECT_EQ(out, std::string("velkarion: PSX_WTRACE_BOOT_RANGES refused (") + c.error +
                         "); no extra write-ring ranges armed\n")
          << c.value;
    } else {
      EXPECT_EQ(out, "") << c.value;
    }
  }
  unsetenv("PSX_WTRACE_BOOT_RANGES");
}

}  // namespace

namespace {

TEST_F(Commands, GpuAndGteCaptures) {
  // Has to run before the first drawing word, while no opcode has been counted yet.
  EXPECT_EQ(run(R"({"cmd":"gpu_opcodes","id":1})"), "{\"id\":1,\"ok\":true,\"opcodes\":{}}\n");
  // A fill takes three words: the command with its colour, the position and the size. Only the
  // first may count as an opcode, so the 0x00 on top of the other two must not appear in the
  // reply.
  gpu_write_gp0(0x020000FFu);
  gpu_write_gp0(0x00000000u);
  gpu_write_gp0(0x00100010u);
  gpu_write_gp0(0xE1000000u);
  EXPECT_EQ(run(R"({"cmd":"gpu_opcodes","id":1})"), "{\"id\":1,\"ok\":true,\"opcodes\":{\"0x02\":1,\"0xE1\":1}}\n");
  // A negative frame counts as missing, while a count of 0 in the next request is taken as it is
  // and gives an empty list.
  EXPECT_EQ(run(R"({"cmd":"gpu_frame_dump","frame":-5})"), "{\"id\":0,\"ok\":false,\"error\":\"missing frame\"}\n");
  EXPECT_EQ(run(R"({"cmd":"gpu_frame_dump","frame":3,"count":0})"),
            "{\"id\":0,\"ok\":true,\"frame\":3,\"count\":0,\"max_words\":" +
                std::to_string(gpu_gp0_ring_max_words()) + ",\"entries\":[]}\n");
  EXPECT_EQ(run(R"({"cmd":"capture_quads"})"), "{\"id\":0,\"ok\":true}\n");
  const std::string q1 = run(R"({"cmd":"get_quads"})");
  // Reading the quads does not use them up, so the same request gives the same reply twice.
  EXPECT_EQ(q1, run(R"({"cmd":"get_quads"})"));
  EXPECT_EQ(q1.rfind("{\"id\":0,\"ok\":true,\"count\":", 0), 0u);
  const std::string a0 = run(R"({"cmd":"a0_history"})");
  EXPECT_EQ(a0.rfind("{\"id\":0,\"ok\":true,\"count\":", 0), 0u);
  EXPECT_EQ(a0.substr(a0.size() - 3), "]}\n");
  // Like get_registers, this needs a process in which no CPU has been registered yet.
  EXPECT_EQ(run(R"({"cmd":"gte_state"})"), "{\"id\":0,\"ok\":false,\"error\":\"no cpu\"}\n");
  static CPUState cpu{};
  // The first control register and the last data register are set, so the text next to the
  // brackets shows that both lists run in register order and are complete.
  cpu.cop2_ctrl[0] = 0x1234;
  cpu.cop2_data[31] = 0xABCD;
  debug_server_set_cpu(&cpu);
  const std::string gte = run(R"({"cmd":"gte_state"})");
  EXPECT_NE(gte.find("\"gte_ctrl\":[\"0x00001234\","), std::string::npos) << gte;
  EXPECT_NE(gte.find(",\"0x0000ABCD\"]}\n"), std::string::npos) << gte;
  EXPECT_EQ(run(R"({"cmd":"gte_ring_dump","count":99999,"render":5})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}\n");
  // A negative offset is raised to 0, and the reply reports the offset that was used.
  EXPECT_EQ(run(R"({"cmd":"gte_intpl_dump","offset":-4})"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":0,\"entries\":[]}\n");
  EXPECT_EQ(run(R"({"cmd":"gte_frame_stats"})"), "{\"id\":0,\"ok\":true,\"emitted\":0,\"frames\":[]}\n");
  EXPECT_EQ(run(R"({"cmd":"gte_latch_dump"})"),
            "{\"id\":0,\"ok\":true,\"latch_total\":0,\"emitted\":0,\"entries\":[]}\n");
}

}  // namespace

namespace {

TEST_F(Commands, DisplayShotsOnTheSoftwareBackend) {
  work_dir::ScopedWorkDir wd;
  // The same register writes as in the screenshot test above set up an enabled display of 320 by
  // 240; without them the plain screenshot would be refused as disabled.
  gpu_write_gp1(0x00000000u);
  gpu_write_gp1(0x08000001u);
  gpu_write_gp1(0x06C60260u);
  gpu_write_gp1(0x07040010u);
  gpu_write_gp1(0x03000000u);
  // Plain 4:3 output: screenshot is screenshot_file.
  EXPECT_EQ(run(R"({"cmd":"screenshot","id":1})"),
            "{\"id\":1,\"ok\":true,\"path\":\"psx_screenshot.png\",\"width\":320,\"height\":240}\n");
  EXPECT_TRUE(fs::exists("psx_screenshot.png"));
  // On the software backend the high-resolution picture has the native size and reports a scale of
  // 1.
  EXPECT_EQ(run(R"({"cmd":"screenshot_hires","path":"hi.png"})"),
            "{\"id\":0,\"ok\":true,\"path\":\"hi.png\",\"width\":320,\"height\":240,\"scale\":1}\n");
  EXPECT_TRUE(fs::exists("hi.png"));
  // The rows also fix the order of the checks. For display_ring_get the frame comes first, then
  // the path, then whether the ring runs. For wide_full and host_osd_shot a path outside the
  // working directory is reported before the missing surface or text image.
  const struct {
    const char* request;
    const char* error;
  } refusals[] = {
      {R"({"cmd":"wide_shot"})", "native-wide not engaged (extra=0; need a wide game frame)"},
      {R"({"cmd":"wide_full"})", "no wide surface (SW backend? native-wide engaged?)"},
      {R"({"cmd":"screenshot_wide_hires"})", "no wide surface (native-wide not engaged?)"},
      {R"({"cmd":"present_shot"})",
       "present_shot unavailable (headless, or the Vulkan backend which has no present readback)"},
      {R"({"cmd":"host_osd_shot"})", "need path"},
      {R"({"cmd":"host_osd_shot","path":"osd.png"})", "no host OSD text image"},
      {R"({"cmd":"display_ring_get","path":"r.png"})", "missing frame"},
      {R"({"cmd":"display_ring_get","frame":3})", "missing path"},
      {R"({"cmd":"display_ring_get","frame":3,"path":"r.png"})", "display ring not started"},
      {R"({"cmd":"display_ring_aux","frame":3,"path":"r.bin"})", "display ring not started"},
      {R"({"cmd":"wide_full","path":"../w.png"})", "path outside the working directory"},
      {R"({"cmd":"host_osd_shot","path":"/tmp/osd.png"})", "path outside the working directory"},
  };
  // The run is headless: the presenter's screenshot is refused.
  g_headless = true;
  for (const auto& r : refusals) {
    EXPECT_EQ(run(r.request), std::string("{\"id\":0,\"ok\":false,\"error\":\"") + r.error + "\"}\n") << r.request;
  }
  // A process-wide flag, put back so that later tests do not run as headless. The loop uses only
  // expectations that do not abort, so this line is reached even after a mismatch.
  g_headless = false;
  EXPECT_EQ(run(R"({"cmd":"display_ring_stats"})"),
            "{\"id\":0,\"ok\":true,\"capacity\":64,\"valid\":0,\"oldest_frame\":0,\"newest_frame\":0}\n");
  EXPECT_EQ(run(R"({"cmd":"present_shot_seq"})"), "{\"id\":0,\"ok\":true,\"seq\":0,\"wrote\":0}\n");
  // The capture mark freezes once; a second mark while frozen writes nothing.
  frame_count_restore(40);
  debug_server_capture_mark();
  // The mark leaves the capture frozen, and its file name carries the frame number, 40.
  EXPECT_EQ(g_dbg_capture.frozen, 1);
  EXPECT_EQ(g_dbg_capture.mark_count, 1u);
  EXPECT_STREQ(g_dbg_capture.wide_path, "capture_mark_40_wide.png");
  EXPECT_EQ(g_dbg_capture.wide_ok, 0);  // native-wide mode is off
  // The frame moves on so that a second mark, if it were taken, would show up in the count, the
  // stored frame and a file name with 41.
  frame_count_restore(41);
  debug_server_capture_mark();
  EXPECT_EQ(g_dbg_capture.mark_count, 1u);
  EXPECT_EQ(g_dbg_capture.mark_frame, 40u);
  EXPECT_FALSE(fs::exists("capture_mark_41_wide.png"));
  int w = 0;
  // The result is the error text itself, the same one that wide_shot reports above.
  EXPECT_STREQ(write_wide_png("w.png", &w, nullptr), "native-wide not engaged (extra=0; need a wide game frame)");
}

TEST(DebugSharedRoutines, WordArrayAndFunctionDumpKeys) {
  char buf[64];
  size_t pos = 0;
  const uint32_t words[] = {1, 0xDEADBEEF, 3, 4, 5};
  // The opening bracket takes 1 character, the first word 12 and each later one 13 with its comma,
  // so four words end at position 52. Only 12 of the 64 bytes then remain, and the closing bracket
  // still fits.
  append_word_array(buf, sizeof buf, &pos, words, 5);
  // A word starts only while 16 bytes remain: the fifth is dropped.
  EXPECT_STREQ(buf, "[\"0x00000001\",\"0xDEADBEEF\",\"0x00000003\",\"0x00000004\"]");
  EXPECT_EQ(pos, std::strlen(buf));
  // The outputs start at 9, which is neither a default nor an expected result, so one left
  // unwritten is noticed.
  uint64_t slo = 9, shi = 9;
  uint32_t alo = 9, ahi = 9;
  int count = 0;
  // Quoted values are hex, so "0x10" is 16, while the bare 20 stays decimal. The missing upper
  // address becomes the highest one, and the count is cut to 2048.
  fn_dump_parse(R"({"seq_lo":"0x10","seq_hi":20,"addr_lo":"80010000","count":99999})", &slo, &shi, &alo, &ahi, &count);
  EXPECT_EQ(slo, 16u);
  EXPECT_EQ(shi, 20u);
  EXPECT_EQ(alo, 0x80010000u);
  EXPECT_EQ(ahi, 0xFFFFFFFFu);
  EXPECT_EQ(count, 2048);
  // With no keys at all the values of the previous call must not survive: the lower bounds return
  // to 0 and the count to 256.
  fn_dump_parse("{}", &slo, &shi, &alo, &ahi, &count);
  EXPECT_EQ(slo, 0u);
  EXPECT_EQ(alo, 0u);
  EXPECT_EQ(count, 256);
}

}  // namespace

namespace {

TEST(DebugWideShot, AllocatesWhatTheBandNeeds) {
  // The capacity counts pixels: scale squared times width times the lines down to the end of the
  // band, y + h. At scale 4 that is 16 * 426 * (16 + 240). The third row would need 256 * 2560 *
  // 512 = 335544320 pixels and is held at 268435455, and an empty band still gives 1, so the size
  // is not 0.
  const struct {
    int scale;
    int64_t width;
    int y, h;
    int64_t want;
  } cases[] = {
      {1, 320, 0, 240, 320 * 240},          // 300 KiB of pixels, not 256 MiB
      {4, 426, 16, 240, 16 * 426 * 256},
      {16, 2560, 256, 256, 268435455},      // capped just under 1 GiB
      {1, 0, 0, 0, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_wide_hires_capacity(c.scale, c.width, c.y, c.h), c.want);
}

}  // namespace
