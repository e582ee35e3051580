// A native overlay library written by the recompiler's overlay flavour and
// built as a shared object: its exports, and its code running against a
// callback table of recording fakes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cpu_state.h"

namespace {

uint8_t g_ram[0x1000];
uint32_t g_store_pc = 0;
uint64_t g_charged = 0;
std::vector<uint32_t> g_checks, g_fetches, g_bad;

// The mask wraps any guest address into the 4 KiB array and aligns it to a word: 0x80000104 and
// 0x104 both reach offset 0x104.
uint32_t ram_read(uint32_t a) {
  uint32_t v;
  std::memcpy(&v, g_ram + (a & 0xFFC), 4);
  return v;
}
void ram_write(uint32_t a, uint32_t v) { std::memcpy(g_ram + (a & 0xFFC), &v, 4); }

void ci_at(CPUState*, uint32_t t) { g_checks.push_back(t); }
void charge(uint32_t n) { g_charged += n; }
// Charges 5 itself, so a load's cost shows up apart from the cycles the compiled code reports
// through charge.
uint32_t load_word(CPUState*, uint32_t a, uint32_t, uint32_t) {
  g_charged += 5;
  return ram_read(a);
}
void fetch(CPUState*, uint32_t pc) { g_fetches.push_back(pc); }
void bad_entry(CPUState*, uint32_t, uint32_t token) { g_bad.push_back(token); }

class OverlayLibrary : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body but not TearDown, which is why TearDown checks lib
  // for null.
  void SetUp() override {
    lib = dlopen(VELK_OVERLAY_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // Slots not filled below stay null, so overlay code that starts to use another callback needs
    // a fake for it here.
    slots.assign(52, nullptr);
    slots[2] = reinterpret_cast<void*>(ci_at);
    slots[3] = reinterpret_cast<void*>(charge);
    slots[16] = reinterpret_cast<void*>(bad_entry);
    slots[17] = reinterpret_cast<void*>(load_word);
    slots[21] = reinterpret_cast<void*>(fetch);
    // This slot holds the address of a variable, not a function.
    slots[46] = &g_store_pc;
    auto init = reinterpret_cast<int (*)(const void*)>(dlsym(lib, "overlay_init"));
    ASSERT_NE(init, nullptr);
    // The table must be handed over before any overlay function runs, since the code reaches the
    // fakes through it.
    init(slots.data());
    f0 = reinterpret_cast<PsxCompiledFn>(dlsym(lib, "func_80100000"));
    ASSERT_NE(f0, nullptr);
    ctx.read_word = ram_read;
    ctx.write_word = ram_write;
    // Registers are numbered 0 to 31, so 32 means that no load is in flight.
    ctx.pending_load_reg = 32;
    ctx.last_retired_load = 32;
    // Cleared after overlay_init, so a test sees only what its own calls record. g_ram is not
    // cleared; a test writes the words it depends on.
    g_checks.clear();
    g_fetches.clear();
    g_bad.clear();
    g_charged = 0;
  }
  void TearDown() override {
    if (lib != nullptr) dlclose(lib);
  }
  void* lib = nullptr;
  // A member, so the table outlives SetUp and stays valid while the tests call into the library.
  std::vector<void*> slots;
  PsxCompiledFn f0 = nullptr;
  CPUState ctx{};
};

TEST_F(OverlayLibrary, ExportsTheAbiPairIdInitFlushAndEveryFunction) {
  auto abi = reinterpret_cast<uint32_t (*)()>(dlsym(lib, "overlay_abi"));
  auto pair = reinterpret_cast<uint64_t (*)()>(dlsym(lib, "overlay_pair_id"));
  ASSERT_NE(abi, nullptr);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(abi(), 30u);
  EXPECT_EQ(pair(), 0x1234ABCDull);
  EXPECT_NE(dlsym(lib, "overlay_flush_cycles"), nullptr);
  EXPECT_NE(dlsym(lib, "func_80100028"), nullptr) << "the call target in the range is a function too";
  EXPECT_EQ(dlsym(lib, "func_80100004"), nullptr);
}

TEST_F(OverlayLibrary, RunsThroughTheCallbackTableAndLeavesCallsThroughPc) {
  // The 40 in RAM and the 2 in a1 give 42 in the word after it, and v0 ends at 43. The call isn't
  // made inside f0: ra gets the return point and pc the target, for the caller to dispatch.
  ram_write(0x100, 40);
  ctx.gpr[4] = 0x80000100u;
  ctx.gpr[5] = 2;
  f0(&ctx);
  EXPECT_EQ(ram_read(0x104), 42u);
  EXPECT_EQ(ctx.gpr[2], 43u);
  EXPECT_EQ(ctx.gpr[31], 0x80100020u);
  EXPECT_EQ(ctx.pc, 0x80100028u);
  EXPECT_EQ(g_store_pc, 0x80100008u);
  // Block exits check interrupts at their continuation; every cycle reached
  // the runtime by the time the outermost function returned.
  EXPECT_EQ(g_checks, (std::vector<uint32_t>{0x80100014u, 0x80100028u}));
  EXPECT_EQ(g_fetches.front(), 0x80100000u);
  EXPECT_EQ(g_charged, 5u + 7u) << "the fake load charges 5, each of the 7 other instructions 1";
  // Resuming at the call's return point runs the return.
  ctx.pc = 0x80100020u;
  // A new ra shows that the resumed code returns through the register and not to a remembered
  // address.
  ctx.gpr[31] = 0x80200000u;
  f0(&ctx);
  EXPECT_EQ(ctx.pc, 0x80200000u);
}

TEST_F(OverlayLibrary, AnUnknownResumeTokenIsReportedAndLeftInPc) {
  // This address lies in the overlay but is no resume point. The token must come back unchanged,
  // and the empty g_checks shows that no block exit was reached.
  ctx.pc = 0x80100004u;
  f0(&ctx);
  EXPECT_EQ(g_bad, (std::vector<uint32_t>{0x80100004u}));
  EXPECT_EQ(ctx.pc, 0x80100004u);
  EXPECT_TRUE(g_checks.empty());
}

}  // namespace
