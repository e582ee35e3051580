// The records the execution core publishes for the debug server, made by
// the real paths and read back through the debug commands: interrupt
// deliveries (irqctx_ring, irq_exc_stats, fmv_state, the freeze dump),
// nested deliveries refused by reason (freeze_check), the watched word
// (d44_ring), the device service loop's cycle counters and the yields of
// both thread schedulers in the parity trace (parity_dump).
//
// The machine is the whole runtime over the small hand-written image of the
// core tests: its kernel row at 0x540 is the exception handler, and each
// test gives it a body of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/plp_cycle_diag.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "core/scheduler.h"
#include "diag/debug_trace.h"
#include "diag/freeze_heartbeat.h"
#include "diag/parity_trace.h"
#include "host/post_load_probe.h"
#include "support/frame_count.h"
#include "tests/core/test_image.h"
#include "tests/diag_rings/ring_test_util.h"
#include "tests/support/work_dir.h"

using ring_test::count;
using ring_test::number;
using ring_test::run;

namespace {

constexpr uint32_t kResume = 0x80010000u;  // where the interrupted code goes on
constexpr uint32_t kIStat = 0x1F801070u;
constexpr uint32_t kHandlerCycles = 300;

std::function<void(CPUState*)> g_handler;

// The handler: whatever the test asks, then the flow ends (no RFE).
void image_body(CPUState* c, uint32_t row) {
  if (row != kImgKernelFn) return;
  if (g_handler) g_handler(c);
  c->pc = 0;
}

// Acknowledges the given I_STAT bits as a guest handler does and spends
// some guest time.
void ack(uint32_t bits) {
  psx_write_word(kIStat, ~bits);
  psx_advance_cycles(kHandlerCycles);
}

class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/velk_bios_XXXXXX";
    const int fd = mkstemp(path);
    std::vector<uint8_t> zeros(524288);
    ASSERT_EQ(write(fd, zeros.data(), zeros.size()), ssize_t(zeros.size()));
    close(fd);
    bios_ = path;
    psx_cpu_state_reset(&ctx);
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    memory_init(bios_.c_str());
    psx_cycles_reset_for_boot();
    interrupts_init();
    dma_init();
    ASSERT_EQ(psx_bios_activate(psx_bios_bundled()), 1);
    debug_server_set_cpu(&ctx);
    g_image_calls.clear();
    g_image_body = image_body;
    g_handler = nullptr;
    // RAM vector: lui k0, 0x8000 / addiu k0, k0, 0x540 -> the kernel row.
    psx_host_write_word(0x80000080u, 0x3C1A8000u);
    psx_host_write_word(0x80000084u, 0x275A0540u);
    ctx.cop0[PSX_COP0_SR] = 0x401;
  }
  void TearDown() override {
    g_image_body = nullptr;
    g_handler = nullptr;
    std::remove(bios_.c_str());
  }
  // One interrupt line raised and checked at kResume after any cooldown.
  void deliver_line(uint32_t line) {
    psx_advance_cycles(10000);
    psx_irq_raise(line, 0);
    psx_check_interrupts_at(&ctx, kResume);
  }
  std::string bios_;
  CPUState ctx{};
};

// The entries of an irqctx_ring reply, one string each.
std::vector<std::string> entries(const std::string& reply) {
  std::vector<std::string> out;
  const std::regex e(R"(\{"seq":[^{}]*\})");
  for (auto it = std::sregex_iterator(reply.begin(), reply.end(), e); it != std::sregex_iterator(); ++it) {
    out.push_back(it->str());
  }
  return out;
}

std::string text(const std::string& json, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + "\":\"([^\"]*)\""))) return "";
  return m[1];
}

TEST_F(Machine, DeliveriesFillTheInterruptContextRing) {
  i_mask = 0x5;  // VBlank and CD-ROM
  ctx.gpr[PSX_REG_SP] = 0x801FFF00u;
  g_handler = [](CPUState*) { ack(1); };
  deliver_line(0);

  // A CD-ROM stream towards RAM that waits for the drive's request (no
  // disc, and no bit 28 to force it): channel 3 active.
  psx_write_word(0x1F8010F0u, 0x8000u);       // DPCR: channel 3 enabled
  psx_write_word(0x1F8010B0u, 0x00100000u);   // MADR
  psx_write_word(0x1F8010B4u, 0x00010200u);   // BCR: 512 words
  psx_write_word(0x1F8010B8u, 0x01000000u);   // CHCR: start, to RAM
  ASSERT_EQ(dma_cdrom_transfer_active(), 1);
  g_handler = [](CPUState*) { ack(4); };
  deliver_line(2);

  const std::string r = run(R"({"cmd":"irqctx_ring","id":7})");
  EXPECT_EQ(number(r, "total"), 2) << r;
  const auto e = entries(r);
  ASSERT_EQ(e.size(), 2u) << r;
  EXPECT_EQ(number(e[0], "vblank"), 1);
  EXPECT_EQ(number(e[0], "cdrom_active"), 0);
  EXPECT_EQ(text(e[0], "istat"), "0x00000001");
  EXPECT_EQ(number(e[1], "vblank"), 0);
  EXPECT_EQ(number(e[1], "cdrom_active"), 1) << "the CD-ROM DMA was running";
  EXPECT_EQ(text(e[1], "istat"), "0x00000004");
  EXPECT_EQ(text(e[1], "imask"), "0x00000005");
  for (const std::string& x : e) {
    EXPECT_EQ(number(x, "dma_depth"), 0) << "no DMA was moving data at the check";
    EXPECT_EQ(text(x, "take_pc"), "0x80010000");
    EXPECT_EQ(text(x, "real_epc"), "0x80010000");
    EXPECT_EQ(text(x, "sr"), "0x00000401");
    EXPECT_EQ(text(x, "entry_sp"), "0x801FFF00");
    EXPECT_EQ(text(x, "exit_pc"), "0x00000000") << "the handler's flow ended";
    EXPECT_GE(number(x, "exit_cycle"), number(x, "cycle") + kHandlerCycles) << x;
  }
  EXPECT_EQ(number(e[1], "seq"), 1);
}

TEST_F(Machine, DeliveryCountersAndTheBailAnomaly) {
  work_dir::ScopedWorkDir dir;
  i_mask = 0x4;
  g_handler = [](CPUState*) { ack(4); };
  deliver_line(2);
  // A software interrupt (Cause IP0 with SR IM0) while a synchronous call's
  // bail is still armed: counted as an anomaly and cleared.
  g_handler = [](CPUState* c) {
    c->cop0[PSX_COP0_CAUSE] &= ~0x100u;
    psx_advance_cycles(kHandlerCycles);
  };
  psx_advance_cycles(10000);
  ctx.cop0[PSX_COP0_SR] = 0x101;
  ctx.cop0[PSX_COP0_CAUSE] |= 0x100u;
  g_psx_call_bail = 1;
  psx_check_interrupts_at(&ctx, kResume);
  EXPECT_EQ(g_psx_call_bail, 0);
  ASSERT_EQ(g_image_calls.size(), 2u);

  const std::string s = run(R"({"cmd":"irq_exc_stats","id":1})");
  EXPECT_EQ(number(s, "deliveries"), 2) << s;
  EXPECT_EQ(number(s, "exits"), 2);
  EXPECT_GE(number(s, "exc_cycles"), 2 * kHandlerCycles);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(s, m, std::regex(R"("cdrom":\{"n":1,"cyc":([0-9]+)\})"))) << s;
  EXPECT_GE(std::stoll(m[1]), kHandlerCycles);
  ASSERT_TRUE(std::regex_search(s, m, std::regex(R"("sw":\{"n":1,"cyc":([0-9]+)\})"))) << s;
  EXPECT_GE(std::stoll(m[1]), kHandlerCycles);
  EXPECT_NE(s.find("\"vblank\":{\"n\":0,\"cyc\":0}"), std::string::npos);

  EXPECT_NE(run(R"({"cmd":"fmv_state","id":2})").find("\"cd_irq_delivered\":1,"), std::string::npos);

  freeze_heartbeat_start("whole");
  freeze_heartbeat_fatal_dump("test");
  std::string dump;
  for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
    if (f.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) dump = ring_test::slurp(f.path().string());
  }
  EXPECT_NE(dump.find("\"bail_anomaly\":1,"), std::string::npos) << dump.substr(0, 1500);
}

TEST_F(Machine, RefusedNestedDeliveriesAreCountedByReason) {
  i_mask = 0x1 | 0x4 | 0x10;  // VBlank, CD-ROM, timer 0
  // Each case is one outer delivery whose handler raises the CD-ROM line
  // and checks again.
  auto nested_check = [](CPUState* c) {
    psx_irq_raise(2, 0);
    psx_check_interrupts_at(c, 0x80000550u);
  };
  // Interrupts still disabled in the handler.
  g_handler = [&](CPUState* c) {
    nested_check(c);
    ack(0x15);
  };
  deliver_line(0);
  // An RFE executed: its escape is pending.
  g_handler = [&](CPUState* c) {
    c->cop0[PSX_COP0_SR] |= 1u;
    psx_rfe_mark_escape();
    nested_check(c);
    ack(0x15);
  };
  deliver_line(0);
  // The delivery took the sentinel (no resume address): its escape reason
  // is set.
  g_handler = [&](CPUState* c) {
    c->cop0[PSX_COP0_SR] |= 1u;
    nested_check(c);
    ack(0x15);
  };
  psx_advance_cycles(10000);
  psx_irq_raise(0, 0);
  ctx.pc = 0x1F801000u;  // neither RAM nor ROM
  psx_check_interrupts(&ctx);
  // Nested twice: the second level re-enables too and is refused by depth.
  g_handler = [&](CPUState* c) {
    c->cop0[PSX_COP0_SR] |= 1u;
    if (psx_exception_nest_depth() == 1) {
      ack(1);
      nested_check(c);  // delivered: the second level
      ack(0x15);
    } else {
      psx_irq_raise(4, 0);
      psx_check_interrupts_at(c, 0x80000560u);
      ack(0x14);
    }
  };
  deliver_line(0);

  const std::string r = run(R"({"cmd":"freeze_check","id":3})");
  EXPECT_EQ(number(r, "nestgate_depth"), 1) << r;
  EXPECT_EQ(number(r, "nestgate_rfepend"), 1);
  EXPECT_EQ(number(r, "nestgate_escreason"), 1);
  EXPECT_EQ(number(r, "nestgate_iec"), 1);
  EXPECT_EQ(number(r, "exception_reentry_blocks"), 3) << "the three refusals the evaluation made";
  EXPECT_EQ(number(r, "exception_entries"), 5);
}

TEST_F(Machine, WatchedWordStoresOfTheGuestAndOfDma) {
  EXPECT_EQ(run(R"({"cmd":"d44_ring","id":1})"), "{\"id\":1,\"ok\":true,\"total\":0,\"entries\":[]}\n");
  // The guest's own store: lui t0, 0x8008 / ori t1, zero, 0x1234 /
  // sw t1, -0x62BC(t0) / jr zero / nop, interpreted from RAM.
  const uint32_t code[] = {0x3C088008u, 0x34091234u, 0xAD099D44u, 0x00000008u, 0};
  for (uint32_t i = 0; i < 5; ++i) psx_host_write_word(0x80060000u + 4 * i, code[i]);
  dirty_ram_mark_executable_range(0x60000, sizeof code);  // loaded code, as a DMA load marks it
  const uint32_t old = 0x55u;
  std::memcpy(memory_get_ram_ptr() + 0x79D44, &old, 4);
  frame_count_restore(9);
  psx_dispatch(&ctx, 0x80060000u);
  ASSERT_EQ(psx_read_word(0x80079D44u), 0x1234u);
  // An ordering-table clear by DMA channel 6 over the word: two entries,
  // the second (the list end) lands on it.
  frame_count_restore(10);
  psx_write_word(0x1F8010F0u, 0x08000000u);  // DPCR: channel 6 enabled
  psx_write_word(0x1F8010E0u, 0x80079D48u);
  psx_write_word(0x1F8010E4u, 2u);
  psx_write_word(0x1F8010E8u, 0x11000002u);
  ASSERT_EQ(psx_read_word(0x80079D44u), 0x00FFFFFFu);

  const std::string r = run(R"({"cmd":"d44_ring","id":2})");
  EXPECT_EQ(number(r, "total"), 2) << r;
  EXPECT_NE(r.find("{\"seq\":0,\"frame\":9,\"old\":\"0x00000055\",\"new\":\"0x00001234\",\"store_pc\":\"0x80060008\","
                   "\"dma_depth\":0,"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("{\"seq\":1,\"frame\":10,\"old\":\"0x00001234\",\"new\":\"0x00FFFFFF\","), std::string::npos) << r;
  // MADR holds the address's 24 bits.
  EXPECT_NE(r.find("\"dma_depth\":1,\"dma_ch\":6,\"dma_madr\":\"0x00079D48\",\"dma_bcr\":\"0x00000002\"}]}"),
            std::string::npos)
      << r;
}

TEST_F(Machine, DeviceServiceLoopCountsItsCyclesOnlyWhileSwitchedOn) {
  psx_advance_cycles(1000);
  EXPECT_EQ(g_plp_adv_calls, 0u) << "off: nothing counted";
  EXPECT_EQ(g_plp_svc_calls, 0u);
  g_plp_cycle_diag_set(1);
  // Root counter 0 interrupts at its target 100 cycles on and again 200
  // cycles on; 5000 cycles cross both.
  psx_write_word(0x1F801108u, 100);       // target
  psx_write_word(0x1F801104u, 0x0058u);   // reset at target, IRQ at target, repeat
  const uint64_t start = psx_get_cycle_count();
  psx_advance_cycles(5000);
  const uint64_t advanced = psx_get_cycle_count() - start;
  EXPECT_EQ(advanced, 5000u);
  EXPECT_EQ(g_plp_adv_sum, advanced) << "every advanced cycle is counted once";
  EXPECT_GE(g_plp_adv_calls, 4u) << "the events split the advance";
  EXPECT_GT(g_plp_adv_max_chunk, 0u);
  EXPECT_LE(g_plp_adv_max_chunk, 100u) << "no advance runs past the next timer event";
  EXPECT_GE(g_plp_svc_calls, 1u);
  g_plp_cycle_diag_set(0);
  const uint64_t calls = g_plp_adv_calls;
  psx_advance_cycles(5000);
  EXPECT_EQ(g_plp_adv_calls, calls);
}

TEST_F(Machine, PostLoadProbePrintsTheServiceLoopsAdvances) {
  setenv("PSX_POST_LOAD_PROBE", "1", 1);
  post_load_probe_reset();
  testing::internal::CaptureStderr();
  post_load_probe_arm();
  for (int i = 0; i < 3; ++i) {
    psx_advance_cycles(20000);
    post_load_probe_step(0, 1);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("PSX_POST_LOAD_PROBE");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(adv\(n=([0-9]+) sum=([0-9]+) max=([0-9]+) svc=([0-9]+)\))")))
      << err;
  EXPECT_GT(std::stoll(m[1]), 0);
  EXPECT_EQ(std::stoll(m[2]), 20000);
  EXPECT_GT(std::stoll(m[3]), 0);
  EXPECT_GT(std::stoll(m[4]), 0);
}

// ---- Thread switches in the parity trace ------------------------------------

constexpr uint32_t kPcb = 0x80001000u;
constexpr uint32_t kBase = 0x80002000u;
constexpr uint32_t kA = kBase, kB = kBase + 192;
constexpr uint32_t kRa = 0x80003000u;  // A resumes here: jr zero / nop

void threads(void) {
  psx_host_write_word(0x108, kPcb);
  psx_host_write_word(0x110, kBase);
  psx_host_write_word(0x114, 192 * 4);
  psx_host_write_word(kPcb, kA);
  psx_host_write_word(kA, 0x4000);
  psx_host_write_word(kB, 0x4000);
  psx_host_write_word(kRa, 0x00000008u);
  psx_host_write_word(kRa + 4, 0);
}

// A asks for B (SYSCALL with a0 = 3, a1 = B); B's flow ends at once.
void change_to_b(CPUState* c) {
  c->gpr[PSX_REG_A0] = 3;
  c->gpr[PSX_REG_A1] = kB;
  c->gpr[PSX_REG_RA] = kRa;
  c->gpr[PSX_REG_SP] = 0x801FFE00u;
  c->pc = kImgKernelFn + 0x10;
  if (psx_syscall(c, 0) == 0) c->pc = 0;
}

std::vector<std::string> yields(const std::string& dump) {
  std::vector<std::string> out;
  const std::regex e(R"(\{[^{}]*"kind":"yield"[^{}]*\})");
  for (auto it = std::sregex_iterator(dump.begin(), dump.end(), e); it != std::sregex_iterator(); ++it) {
    out.push_back(it->str());
  }
  return out;
}

class ParityYield : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    threads();
    // Armed as the server start arms it, following every thread.
    setenv("PSX_PARITY_TRACE", "1", 1);
    setenv("PSX_PARITY_TCB", "0", 1);
    testing::internal::CaptureStdout();
    parity_trace_arm_from_env();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(parity_trace_is_armed(), 1);
  }
  void TearDown() override {
    unsetenv("PSX_PARITY_TRACE");
    unsetenv("PSX_PARITY_TCB");
    unsetenv("PSX_HLE_SCHEDULER");
    Machine::TearDown();
  }
};

TEST_F(ParityYield, DeterministicScheduler) {
  psx_host_write_word(kA + 136, kImgKernelFn);
  psx_host_write_word(kB + 136, kImgKernelResume);
  g_image_body = [](CPUState* c, uint32_t row) {
    c->pc = 0;
    if (row == kImgKernelFn) change_to_b(c);
  };
  // Asking for the running thread records nothing.
  ctx.gpr[PSX_REG_A0] = 3;
  ctx.gpr[PSX_REG_A1] = kA;
  EXPECT_EQ(psx_syscall(&ctx, 0), 0);
  psx_scheduler_run(&ctx);
  const std::string d = run(R"({"cmd":"parity_dump","id":2})");
  const auto y = yields(d);
  ASSERT_EQ(y.size(), 1u) << d;
  EXPECT_NE(y[0].find("\"target\":\"0x800020C0\""), std::string::npos) << y[0];
  EXPECT_NE(y[0].find("\"ra\":\"0x80003000\""), std::string::npos) << y[0];
  EXPECT_NE(y[0].find("\"sp\":\"0x801FFE00\""), std::string::npos) << y[0];
}

TEST_F(ParityYield, HostFibers) {
  setenv("PSX_HLE_SCHEDULER", "0", 1);
  psx_host_write_word(kB + 136, kImgKernelResume);
  g_image_body = [](CPUState* c, uint32_t) { c->pc = 0; };
  ctx.gpr[PSX_REG_A0] = 3;
  ctx.gpr[PSX_REG_A1] = kA;
  EXPECT_EQ(psx_syscall(&ctx, 0), 0) << "the running thread: no switch";
  ctx.gpr[PSX_REG_A1] = kB;
  ctx.gpr[PSX_REG_RA] = kRa;
  ctx.gpr[PSX_REG_SP] = 0x801FFE00u;
  EXPECT_EQ(psx_syscall(&ctx, 0), 0);
  ASSERT_EQ(g_image_calls.size(), 1u) << "B ran on its fiber";
  const std::string d = run(R"({"cmd":"parity_dump","id":3})");
  const auto y = yields(d);
  ASSERT_EQ(y.size(), 1u) << d;
  EXPECT_NE(y[0].find("\"target\":\"0x800020C0\""), std::string::npos) << y[0];
  EXPECT_NE(y[0].find("\"ra\":\"0x80003000\""), std::string::npos) << "the caller's registers" << y[0];
}

}  // namespace
