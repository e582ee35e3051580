// The VSync-query acceleration on a routine of the game's layout
// (tests/guest/vsync_query.c), linked here as compiled game code: the
// served call against the compiled routine (registers, stack words, guest
// cycles, interrupt checks), the calls it leaves to the compiled routine,
// the site lists, the event-horizon rule and a skip during a real ReadN,
// and the counters as JSON.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "core/psx_vsync_query.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "interp/fntrace.h"
#include "tests/support/disc_builder.h"

namespace {

// The first three words hold values the routine loads (two register addresses and a cached timer
// value) and kCounter is its result; power_on fills them and the configure calls pass the same
// addresses.
constexpr uint32_t kGpuStatPtr = 0x80090000u, kTimer1Ptr = 0x80090004u, kTimer1Cache = 0x80090008u,
                   kCounter = 0x8009000Cu;
constexpr uint32_t kReturn = 0x80010400u;  // where the routine returns to (a listed site or not)
constexpr uint32_t kSp = 0x801FFF00u;

disc_builder::Bytes s_exe;
uint32_t s_load = 0;
uint32_t s_func = 0;
// Resume addresses in the order the interrupt checks ran. It is a global because the observer is a
// plain function with no argument for a list of its own.
std::vector<uint32_t> s_checks;

void note_check(CPUState*, uint32_t resume) { s_checks.push_back(resume); }

// Reads a little-endian word without needing alignment. There is no bounds check, so the caller
// must keep off + 4 within the buffer.
uint32_t word_at(const disc_builder::Bytes& b, size_t off) {
  return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

// The console with the program loaded as the compiled game, the routine's
// variables in RAM and (optionally) a disc in the drive.
void power_on(CPUState* ctx, const char* disc = nullptr) {
  // The program is read and searched once, then reused by later tests. s_func stays 0 if the
  // search finds nothing, which the first test asserts against.
  if (s_exe.empty()) {
    s_exe = disc_builder::read_file(VELK_VSYNC_EXE);
    // The header's word at 0x18 is the load address of the bytes that follow the 2,048-byte
    // header, so file offset 2048 + n lands at s_load + n.
    s_load = word_at(s_exe, 0x18);
    for (size_t off = 2048; off + 8 <= s_exe.size(); off += 4) {
      // The routine is found by its first two instructions, lui v0,0x8009 and lw v0,0(v0), which
      // load the word at kGpuStatPtr. Moving that variable or changing how the guest routine
      // begins breaks the search; the first match wins.
      if (word_at(s_exe, off) == 0x3C028009u && word_at(s_exe, off + 4) == 0x8C420000u) {
        s_func = s_load + uint32_t(off - 2048);
        break;
      }
    }
  }
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  gpu_init();
  dma_init();
  mdec_init();
  timers_init();
  interrupts_init();
  sio_init();
  spu_init();
  cdrom_init(disc);
  psx_icache_reset();
  psx_cpu_state_reset(ctx);
  ctx->cop0[PSX_COP0_SR] = 0;
  // These hand out addresses inside ctx, so the same object must stay alive and in place for as
  // long as this console is used.
  memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&ctx->cop0[PSX_COP0_CAUSE]);
  psx_bios_activate(psx_bios_bundled());
  fntrace_restore_game_started(1);
  uint8_t* ram = memory_get_ram_ptr();
  // The mask turns a load address into an offset in the 2 MiB of RAM: 0x80010000 would become
  // 0x10000.
  const uint32_t text = s_load & 0x1FFFFFu;
  const uint32_t size = uint32_t(s_exe.size() - 2048);
  std::memcpy(ram + text, s_exe.data() + 2048, size);
  dirty_ram_mark_executable_range(text, size);
  dirty_ram_register_text_image(text, s_exe.data() + 2048, size);
  // Written after the program is copied, so the copy cannot overwrite them. The first two point at
  // the GPU status and timer 1 counter registers; 0x1234 and 777 are distinct marks that the tests
  // look for in v1 and v0.
  psx_write_word(kGpuStatPtr, 0x1F801814u);
  psx_write_word(kTimer1Ptr, 0x1F801110u);
  psx_write_word(kTimer1Cache, 0x1234u);
  psx_write_word(kCounter, 777u);
}

struct Call {
  CPUState ctx;
  uint32_t stack[3];  // the frame's saved s0, s1, ra
  uint64_t cycles;
  std::vector<uint32_t> checks;
};

// Calls the routine through the dispatcher as the game would.
Call call(CPUState* ctx, uint32_t a0) {
  // Each register starts with its own value (register 8 holds 0x1008), so a register that one path
  // changes and the other keeps shows up in a comparison. Register 0 is left alone because it
  // always reads zero.
  for (uint32_t r = 1; r < 32; ++r) ctx->gpr[r] = 0x1000u + r;
  ctx->gpr[PSX_REG_A0] = a0;
  ctx->gpr[PSX_REG_SP] = kSp;
  ctx->gpr[PSX_REG_RA] = kReturn;
  s_checks.clear();
  psx_check_interrupts_set_observer(note_check);
  const uint64_t before = psx_get_cycle_count();
  psx_dispatch_call(ctx, s_func, kReturn);
  Call c;
  // The cost is taken before the stack is read back, so those reads cannot add to it.
  c.cycles = psx_get_cycle_count() - before;
  psx_check_interrupts_set_observer(nullptr);
  // A copy, because a test may power on again and reset ctx before it compares two calls.
  c.ctx = *ctx;
  // The routine has returned, so its 32-byte frame lies just below kSp: the saved words are at
  // 0x801FFEF0, 0x801FFEF4 and 0x801FFEF8.
  for (int i = 0; i < 3; ++i) c.stack[i] = psx_read_word(kSp - 32 + 16 + 4 * i);
  c.checks = s_checks;
  return c;
}

// The buffer has to stay larger than the whole text, since longer text is cut to fit and searches
// for later fields would then fail.
std::string stats() {
  char buf[1024];
  psx_vsync_query_hle_stats_json(buf, sizeof buf);
  return buf;
}

TEST(VsyncQuery, ServedCallMatchesTheCompiledRoutine) {
  CPUState ctx{};
  power_on(&ctx);
  ASSERT_NE(s_func, 0u) << "routine found in the program";
  // Nothing in this test has configured the acceleration yet, so this call is the baseline from
  // the compiled routine.
  const Call compiled = call(&ctx, 0xFFFFFFFFu);

  // Both calls must start from the same machine state, or differences in device timing would show
  // up in the cycles and interrupt checks.
  power_on(&ctx);
  psx_vsync_query_hle_configure(s_func, kCounter, kGpuStatPtr, kTimer1Ptr, kTimer1Cache);
  const Call served = call(&ctx, 0xFFFFFFFFu);
  EXPECT_NE(stats().find("\"handled\":1,"), std::string::npos) << stats();

  EXPECT_EQ(served.ctx.gpr[PSX_REG_V0], 777u);
  EXPECT_EQ(compiled.ctx.gpr[PSX_REG_V0], 777u);
  EXPECT_EQ(served.ctx.gpr[PSX_REG_V1], 0x1234u);
  for (uint32_t r = 0; r < 32; ++r) EXPECT_EQ(served.ctx.gpr[r], compiled.ctx.gpr[r]) << "register " << r;
  EXPECT_EQ(served.ctx.pc, compiled.ctx.pc);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(served.stack[i], compiled.stack[i]) << "stack word " << i;
  EXPECT_EQ(served.stack[2], kReturn);
  EXPECT_EQ(served.cycles, compiled.cycles);
  EXPECT_EQ(served.checks, compiled.checks);
  EXPECT_EQ(std::memcmp(served.ctx.load_countdown, compiled.ctx.load_countdown, sizeof ctx.load_countdown), 0);
  EXPECT_EQ(served.ctx.pending_load_reg, compiled.ctx.pending_load_reg);
  // Offset 28 is the routine's eighth instruction: the debug record of the last store must name it
  // even though the call was served.
  EXPECT_EQ(g_debug_last_store_pc, s_func + 28);
}

TEST(VsyncQuery, OtherArgumentsAndLayoutsRunTheCompiledRoutine) {
  CPUState ctx{};
  power_on(&ctx);
  psx_vsync_query_hle_configure(s_func, kCounter, kGpuStatPtr, kTimer1Ptr, kTimer1Cache);
  EXPECT_EQ(call(&ctx, 0).ctx.gpr[PSX_REG_V0], 0u) << "the compiled routine returns its argument";
  psx_write_word(kGpuStatPtr, 0x1F801810u);
  // A served call would return 777 as well, so this value cannot tell which path ran; the counters
  // at the end do.
  EXPECT_EQ(call(&ctx, 0xFFFFFFFFu).ctx.gpr[PSX_REG_V0], 777u);
  // The first pointer is put back before the second is changed, so each call has just one
  // mismatch.
  psx_write_word(kGpuStatPtr, 0x1F801814u);
  psx_write_word(kTimer1Ptr, 0x1F801100u);
  EXPECT_EQ(call(&ctx, 0xFFFFFFFFu).ctx.gpr[PSX_REG_V0], 777u);
  psx_write_word(kTimer1Ptr, 0x1F801110u);
  psx_vsync_query_hle_set_enabled(0);
  call(&ctx, 0xFFFFFFFFu);
  psx_vsync_query_hle_set_enabled(1);
  call(&ctx, 0xFFFFFFFFu);
  // Five calls: argument 0 and the disabled call count as mode, the two wrong pointers as layout,
  // and the last one is handled, so 2 + 2 + 1 = 5.
  EXPECT_NE(stats().find("\"calls\":5,\"handled\":1,\"fallback_mode\":2,\"fallback_diagnostic\":0,"
                         "\"fallback_layout\":2,"),
            std::string::npos)
      << stats();

  // Without a configured routine nothing is offered.
  psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
  // The cleared routine address is 0 too, so a call to address 0 must not be taken as a match.
  EXPECT_EQ(psx_vsync_query_hle_try(&ctx, 0), 0);
  EXPECT_EQ(psx_vsync_query_hle_try(&ctx, s_func), 0);
}

TEST(VsyncQuery, SiteListsKeepFortyEightDistinctSites) {
  psx_vsync_query_hle_add_event_horizon_site(0);
  // With 0 before and a repeat after, that makes 51 additions holding 49 distinct nonzero
  // addresses, one more than the list keeps. The extra list has its own count, where the same
  // address twice counts once.
  for (uint32_t i = 1; i <= 49; ++i) psx_vsync_query_hle_add_event_horizon_site(0x80020000u + 4 * i);
  psx_vsync_query_hle_add_event_horizon_site(0x80020004u);
  psx_vsync_query_hle_add_extra_event_horizon_site(0x80030000u);
  psx_vsync_query_hle_add_extra_event_horizon_site(0x80030000u);
  EXPECT_NE(stats().find("\"horizon_sites\":48,"), std::string::npos) << stats();
  EXPECT_NE(stats().find("\"extra_horizon_sites\":1,"), std::string::npos) << stats();
}

struct HorizonCase {
  const char* name;
  uint32_t next_event, cdrom;
  uint32_t skipped;
};
void PrintTo(const HorizonCase& c, std::ostream* os) { *os << c.name; }
class VsyncHorizon : public ::testing::TestWithParam<HorizonCase> {};

TEST_P(VsyncHorizon, SkipToTheNextEvent) {
  EXPECT_EQ(psx_vsync_query_horizon_cycles(GetParam().next_event, GetParam().cdrom), GetParam().skipped);
}

// Up to 64 cycles the next event is too near and the CD-ROM distance is used instead, if it is
// worth skipping: 50 with 3,000 gives 3,000, but 50 with 20 gives 0. From 65 the event's own
// distance counts and the CD-ROM's is ignored, as 1,200,000 with 0 shows. An event too far off
// gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, VsyncHorizon,
    ::testing::Values(HorizonCase{"event 50, CD-ROM 3,000 away", 50, 3000, 3000},
                      HorizonCase{"event 50, CD-ROM 20 away", 50, 20, 0},
                      HorizonCase{"event 64, no CD-ROM event", 64, 0xFFFFFFFFu, 0},
                      HorizonCase{"event 64, CD-ROM farther than the limit", 64, 0xFFFFFFFEu, 0},
                      HorizonCase{"event 65", 65, 3000, 65}, HorizonCase{"event 1,200,000", 1200000, 0, 1200000},
                      HorizonCase{"event 2,000,000", 2000000, 3000, 0},
                      HorizonCase{"no enabled event", 0xFFFFFFFFu, 3000, 0}));

// A disc whose ReadN runs: the CD-ROM reads until paused.
std::string write_disc(const disc_builder::TempDir& dir) {
  disc_builder::IsoSpec spec;
  spec.root_files = {{"DATA.BIN", disc_builder::pattern(64 * 2048, 5)}};
  spec.subdir.clear();
  disc_builder::write_file(dir / "d.bin", disc_builder::to_raw_mode2(disc_builder::build_iso(spec)));
  return (dir / "d.bin").string();
}

// Sends a command and waits for its first answer, which it acknowledges.
void cd_command(uint8_t command, std::vector<uint8_t> params) {
  // The port at 0x1F801800 selects what the other three mean. Index 0 exposes the parameter and
  // command registers, and parameters must be queued before the command byte starts the command;
  // index 1 exposes the interrupt flags.
  psx_write_byte(0x1F801800u, 0);
  for (uint8_t p : params) psx_write_byte(0x1F801802u, p);
  psx_write_byte(0x1F801801u, command);
  psx_write_byte(0x1F801800u, 1);
  // Emulated time moves only when it is advanced, so the wait does that itself, for at most 4,000
  // steps of 1,000 cycles. The low three bits are nonzero once an answer has arrived.
  for (int i = 0; i < 4000 && (psx_read_byte(0x1F801803u) & 7) == 0; ++i) psx_advance_cycles(1000);
  ASSERT_NE(psx_read_byte(0x1F801803u) & 7, 0u) << "command " << int(command) << " answered";
  while ((psx_read_byte(0x1F801800u) & 0x20) != 0) psx_read_byte(0x1F801801u);
  psx_write_byte(0x1F801800u, 1);
  // Writing ones clears the flags; an answer left pending would be mistaken for that of the next
  // command.
  psx_write_byte(0x1F801803u, 0x1F);
}

void start_readn() {
  cd_command(0x01, {});                  // Getstat
  cd_command(0x0E, {0x00});              // Setmode: normal speed, 2048-byte sectors
  // The position is in BCD and the disc's first two seconds are not counted, so this is sector 2 *
  // 75 + 16 - 150 = 16.
  cd_command(0x02, {0x00, 0x02, 0x16});  // Setloc 00:02:16
  cd_command(0x06, {});                  // ReadN
}

uint64_t horizon_cycles() {
  uint64_t hits = 0, cycles = 0;
  psx_vsync_query_hle_horizon_totals(&hits, &cycles);
  return cycles;
}

// During a real ReadN a listed site jumps to the next event; the skip is
// the event-horizon rule applied to the distances the devices report.
TEST(VsyncQuery, ListedSiteSkipsDuringAReadN) {
  disc_builder::TempDir dir;
  const std::string disc = write_disc(dir);
  CPUState ctx{};
  power_on(&ctx, disc.c_str());
  psx_vsync_query_hle_configure(s_func, kCounter, kGpuStatPtr, kTimer1Ptr, kTimer1Cache);
  psx_vsync_query_hle_add_event_horizon_site(kReturn);

  // The site is already listed here, so the zero shows that listing alone causes no skip.
  call(&ctx, 0xFFFFFFFFu);
  EXPECT_EQ(horizon_cycles(), 0u) << "no load in progress";

  start_readn();
  ASSERT_EQ(cdrom_load_in_progress(), 1);
  psx_write_word(0x1F801074u, 0x05);  // I_MASK: VBlank and CD-ROM
  psx_cyc_batch_flush();
  // Read after the last register write and with nothing advancing time before the call, because
  // the skipped total must equal the prediction to the cycle.
  const uint32_t e = cycles_to_next_event();
  const uint32_t expected = psx_vsync_query_horizon_cycles(e, e <= 64 ? cdrom_cycles_to_irq(0xFFFFFFFFu) : 0);
  ASSERT_GT(expected, 0u) << "next event " << e;
  const uint64_t t0 = psx_get_cycle_count();
  const Call c = call(&ctx, 0xFFFFFFFFu);
  EXPECT_EQ(c.ctx.gpr[PSX_REG_V0], 777u);
  EXPECT_EQ(horizon_cycles(), expected);
  // Only a lower bound, as the call has a cost of its own on top of the skip.
  EXPECT_GE(psx_get_cycle_count() - t0, expected);
  EXPECT_NE(stats().find("\"horizon_hits\":1,\"horizon_cycles\":" + std::to_string(expected) + ","),
            std::string::npos)
      << stats();

  // An unlisted site skips only with horizon_any, or from the extra list
  // while that is on; nothing skips with horizon skipping off.
  psx_vsync_query_hle_configure(s_func, kCounter, kGpuStatPtr, kTimer1Ptr, kTimer1Cache);
  // call() returns to kReturn only, so this takes the return address, which is what the site lists
  // are matched against. The totals keep growing, hence the difference.
  auto skipped_from = [&](uint32_t ra) {
    const uint64_t before = horizon_cycles();
    for (uint32_t r = 1; r < 32; ++r) ctx.gpr[r] = 0;
    ctx.gpr[PSX_REG_A0] = 0xFFFFFFFFu;
    ctx.gpr[PSX_REG_SP] = kSp;
    ctx.gpr[PSX_REG_RA] = ra;
    psx_dispatch_call(&ctx, s_func, ra);
    return horizon_cycles() - before;
  };
  EXPECT_EQ(skipped_from(kReturn + 8), 0u);
  psx_vsync_query_hle_add_extra_event_horizon_site(kReturn + 8);
  EXPECT_GT(skipped_from(kReturn + 8), 0u);
  psx_vsync_query_hle_set_extra_horizon_enabled(0);
  EXPECT_EQ(skipped_from(kReturn + 8), 0u);
  psx_vsync_query_hle_set_horizon_any(1);
  // kReturn + 16 is in neither list, so only horizon_any can explain this skip.
  EXPECT_GT(skipped_from(kReturn + 16), 0u);
  psx_vsync_query_hle_set_horizon_enabled(0);
  // horizon_any is still on and kReturn was a listed site, yet the main switch overrules both.
  EXPECT_EQ(skipped_from(kReturn), 0u);
}

TEST(VsyncQuery, StatsJsonIsExact) {
  CPUState ctx{};
  power_on(&ctx);
  psx_vsync_query_hle_configure(s_func, kCounter, kGpuStatPtr, kTimer1Ptr, kTimer1Cache);
  psx_vsync_query_hle_add_event_horizon_site(0x80020000u);
  psx_vsync_query_hle_add_extra_event_horizon_site(0x80020004u);
  psx_vsync_query_hle_add_extra_event_horizon_site(0x80020008u);
  call(&ctx, 0xFFFFFFFFu);
  call(&ctx, 3);
  psx_vsync_query_hle_set_extra_horizon_enabled(0);
  // Argument 3 is the one mode fallback. Turning the extra list off does not empty it, so it still
  // reports two sites.
  EXPECT_EQ(stats(),
            "\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":0,\"horizon_any\":0,\"calls\":2,"
            "\"handled\":1,\"fallback_mode\":1,\"fallback_diagnostic\":0,\"fallback_layout\":0,"
            "\"horizon_sites\":1,\"horizon_hits\":0,\"horizon_cycles\":0,\"extra_horizon_sites\":2,"
            "\"extra_horizon_hits\":0,\"extra_horizon_cycles\":0");
  char small[16];
  // The result is the number of characters written, not the full length: 15 and the terminator
  // fill the 16 bytes.
  EXPECT_EQ(psx_vsync_query_hle_stats_json(small, sizeof small), 15u);
  EXPECT_STREQ(small, "\"enabled\":1,\"ho");
}

}  // namespace
