// Shadow verification in diff mode: the interpreted call stands, the native
// side runs on a copy fed from the recording, and the two are compared.
#include <gtest/gtest.h>

#include "core/psx_bios_registry.h"
#include "core/psx_dispatch.h"
#include "core/psx_generated.h"
#include "interp/lockstep.h"
#include "interp/overlay_exec.h"
#include "interp/overlay_loader.h"
#include "interp/overlay_loader_internal.h"
#include "interp/overlay_shadow.h"
#include "tests/native/native_fixture.h"

namespace {

namespace li = overlay_loader_internal;

uint64_t shadow_calls() {
  uint64_t n = 0;
  overlay_loader_get_shadow_summary(&n, nullptr, nullptr);
  return n;
}
uint64_t shadow_divs() {
  uint64_t n = 0;
  overlay_loader_get_shadow_summary(nullptr, &n, nullptr);
  return n;
}
uint64_t served() {
  uint64_t n = 0;
  overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr);
  return n;
}
std::string dump() {
  std::vector<char> b(1 << 20);
  overlay_loader_dump_shadow(b.data(), int(b.size()));
  return b.data();
}

class Shadow : public Loader {
 protected:
  void SetUp() override {
    Loader::SetUp();
    g_psx_cps_mode = 1;
    ctx.gpr[29] = 0x801FFF00u;
  }
  void load_ovl() {
    store_overlay_bytes();
    place(VELK_OVL_A_LIB, tier("gcc"), "00100000_00000001", ovl_manifest());
    init();
    overlay_loader_set_diff_mode(1);
    ASSERT_EQ(try_load_region(0x80000000u, 0x100000u), 1);
  }
  // "jr ra; nop" at addr, and a hand-written library claiming it.
  int contract_at(uint32_t addr, const char* stem) {
    psx_write_word(addr, 0x03E00008u);
    psx_write_word(addr + 4, 0);
    char m[128];
    std::snprintf(m, sizeof m, "F %08X %08X\nR %08X 8\n", addr,
                  crc32_compute(memory_get_ram_ptr() + (addr & 0x1FFFFFu), 8), addr);
    const fs::path so = place(contract_lib("good"), tmp / stem / "gcc", "00100000_00000001", m);
    if (!overlay_loader_is_active()) init();
    overlay_loader_set_diff_mode(1);
    return load_one_dll(so.c_str(), nullptr);
  }
  // Calls f1 of the overlay (jr ra; v1 = 7) from a return address.
  int call_f1() {
    ctx.gpr[31] = 0x80100014u;
    ctx.gpr[3] = 0;
    ctx.pc = 0;
    return overlay_loader_dispatch(&ctx, 0x8010001Cu);
  }
};

TEST_F(Shadow, AnAgreeingFunctionIsComparedExactly32TimesThenRunsNatively) {
  load_ovl();
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(call_f1(), 1) << i;
    ASSERT_EQ(ctx.gpr[3], 7u);
    ASSERT_EQ(ctx.pc, 0x80100014u);
  }
  EXPECT_EQ(shadow_calls(), 32u);
  EXPECT_EQ(shadow_divs(), 0u) << dump();
  const uint64_t before = served();
  ASSERT_EQ(call_f1(), 1);
  EXPECT_EQ(ctx.gpr[3], 7u);
  EXPECT_EQ(shadow_calls(), 32u);
  EXPECT_EQ(served(), before + 1) << "trusted: run natively";
  EXPECT_EQ(li::candidate(li::index_first(0x10001Cu))->diff_passes, 32u);
}

TEST_F(Shadow, ADivergingRegisterIsRecordedOnceThenRefused) {
  ASSERT_EQ(contract_at(0x80100AB0u, "a"), 1);
  ctx.gpr[31] = 0x80100400u;
  ctx.gpr[2] = 0;
  ASSERT_EQ(overlay_loader_dispatch(&ctx, 0x80100AB0u), 1);
  EXPECT_EQ(ctx.gpr[2], 0u) << "the interpreted result stands";
  EXPECT_EQ(ctx.pc, 0x80100400u);
  EXPECT_EQ(shadow_divs(), 1u);
  const std::string d = dump();
  EXPECT_NE(d.find("\"addr\":\"0x00100AB0\",\"kind\":2,\"index\":2,\"reg\":2,\"reg_native\":\"0x00000AB0\","
                   "\"reg_interp\":\"0x00000000\""),
            std::string::npos)
      << d;
  // Refused from now on, and never compared again.
  EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80100AB0u), 0);
  EXPECT_EQ(shadow_calls(), 1u);
  char detail[1024];
  overlay_loader_dump_shadow_detail(detail, sizeof detail);
  EXPECT_EQ(std::string(detail),
            "{\"captured\":1,\"addr\":\"0x00100AB0\",\"regs\":[{\"r\":2,\"name\":\"v0\",\"native\":\"0x00000AB0\","
            "\"interp\":\"0x00000000\"}],\"hi\":{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"},"
            "\"lo\":{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"}}");
}

TEST_F(Shadow, AnExtraCycleDivergesWithKind15) {
  load_ovl();
  OverlayCandidate* c = li::candidate(li::index_first(0x10001Cu));
  static PsxCompiledFn real;
  real = c->fn;
  c->fn = [](CPUState* x) {
    real(x);
    overlay_cpu_charge(1);
  };
  ASSERT_EQ(call_f1(), 1);
  EXPECT_EQ(ctx.gpr[3], 7u);
  const std::string d = dump();
  EXPECT_NE(d.find("\"kind\":15,"), std::string::npos) << d;
  EXPECT_EQ(c->device_touch, 1u);
}

TEST_F(Shadow, AThreadSwitchOnTheNativeSideBlacklists) {
  load_ovl();
  OverlayCandidate* c = li::candidate(li::index_first(0x10001Cu));
  static PsxCompiledFn real;
  real = c->fn;
  c->fn = [](CPUState* x) {
    real(x);
    EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 1);
  };
  ASSERT_EQ(call_f1(), 1);
  EXPECT_NE(dump().find("\"kind\":18,"), std::string::npos) << dump();
  EXPECT_EQ(c->state, 2);
  EXPECT_EQ(overlay_loader_last_msg(), std::string("blacklist shadow scheduler divergence 0x0010001C"));
  EXPECT_EQ(g_psx_call_bail, 0);
  EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 0) << "no comparison running";
}

TEST_F(Shadow, NothingBelow0x10000IsVerified) {
  ASSERT_EQ(contract_at(0x80008000u, "k"), 1);
  ctx.gpr[31] = 0x80100400u;
  const uint64_t before = served();
  ASSERT_EQ(overlay_loader_dispatch(&ctx, 0x80008000u), 1);
  EXPECT_EQ(shadow_calls(), 0u);
  EXPECT_EQ(served(), before + 1);
}

TEST_F(Shadow, RecordsAreCappedAt16PerEntry) {
  ASSERT_EQ(contract_at(0x80100AB0u, "a"), 1);
  OverlayCandidate* c = li::candidate(0);
  for (int i = 0; i < 20; ++i) {
    c->device_touch = 0;
    ctx.gpr[31] = 0x80100400u;
    ASSERT_EQ(overlay_loader_dispatch(&ctx, 0x80100AB0u), 1);
  }
  EXPECT_EQ(shadow_divs(), 20u);
  const std::string d = dump();
  size_t n = 0;
  for (size_t p = d.find("\"seq\""); p != std::string::npos; p = d.find("\"seq\"", p + 1)) ++n;
  EXPECT_EQ(n, 16u);
  // Dumps stay within their buffer, down to 0 and 1.
  for (int size : {0, 1, 2, 100, 300}) {
    std::vector<char> b(size_t(size) + 4, '#');
    const int w = overlay_loader_dump_shadow(b.data(), size);
    EXPECT_LE(w, size > 0 ? size - 1 : 0);
    EXPECT_EQ(b[size_t(size)], '#');
    std::fill(b.begin(), b.end(), '#');
    const int w2 = overlay_loader_dump_shadow_detail(b.data(), size);
    EXPECT_LE(w2, size > 0 ? size - 1 : 0);
    EXPECT_EQ(b[size_t(size)], '#');
  }
}

// m0 (0x80100000) keeps a stack frame and calls m1 (0x80100028), which
// multiplies a0 by a1; m0 reads LO and HI after the call.
class ShadowCallOut : public Shadow {
 protected:
  static constexpr uint32_t kM0 = 0x80100000u, kM1 = 0x80100028u, kBack = 0x80100400u;
  // Stores an overlay fixture's bytes at 0x80100000 and loads its library
  // in diff mode.
  void load_fixture(const char* bin_path, const char* lib, const char* ranges) {
    const std::string bin = slurp(bin_path);
    for (size_t i = 0; i + 4 <= bin.size(); i += 4) {
      uint32_t w;
      std::memcpy(&w, bin.data() + i, 4);
      psx_write_word(0x80100000u + uint32_t(i), w);
    }
    place(lib, tier("gcc"), "00100000_00000001", slurp(ranges));
    init();
    overlay_loader_set_diff_mode(1);
    // Calls the native side makes go through the runtime's dispatcher.
    ASSERT_EQ(psx_bios_activate(psx_bios_registry(0)), 1);
    try_load_region(0x80000000u, 0x100000u);
  }
  void load_ovl_m() {
    load_fixture(VELK_OVL_M_BIN, VELK_OVL_M_LIB, VELK_OVL_M_RANGES);
    ASSERT_NE(cand(kM0), nullptr);
    ASSERT_NE(cand(kM1), nullptr);
  }
  OverlayCandidate* cand(uint32_t addr) { return li::candidate(li::index_first(addr & 0x1FFFFFFFu)); }
  // One call of addr with a0 = x, a1 = y, ending at kBack.
  int call(uint32_t addr, uint32_t x, uint32_t y) {
    ctx.gpr[4] = x;
    ctx.gpr[5] = y;
    ctx.gpr[31] = kBack;
    ctx.pc = 0;
    return overlay_loader_dispatch(&ctx, addr);
  }
  // Calls m0 32 times with varying operands (so the multiply's latency
  // varies too) and checks each result.
  void call_m0_32_times() {
    for (uint32_t i = 0; i < 32; ++i) {
      const uint32_t x = 3u + i * 0x01234567u, y = 0x00010001u * (i + 1);
      ASSERT_EQ(call(kM0, x, y), 1) << i;
      const int64_t p = int64_t(int32_t(x)) * int64_t(int32_t(y));
      ASSERT_EQ(ctx.gpr[2], uint32_t(uint64_t(p))) << i;
      ASSERT_EQ(ctx.gpr[3], uint32_t(uint64_t(p) >> 32)) << i;
      ASSERT_EQ(ctx.gpr[29], 0x801FFF00u) << i;
      ASSERT_EQ(ctx.pc, kBack) << i;
    }
  }
};

TEST_F(ShadowCallOut, ACallerOfAnInterpretedMultiplyAgrees32TimesThenRunsNatively) {
  load_ovl_m();
  call_m0_32_times();
  EXPECT_EQ(shadow_divs(), 0u) << dump();
  EXPECT_EQ(cand(kM0)->diff_passes, 32u) << dump();
  // Trusted: through the dispatcher, m0 runs natively and its call to m1
  // comes back into it.
  const uint64_t before = served();
  const uint64_t calls = shadow_calls();
  ctx.gpr[4] = 6;
  ctx.gpr[5] = 7;
  ctx.gpr[31] = kBack;
  psx_dispatch_call(&ctx, kM0, kBack);
  EXPECT_EQ(ctx.gpr[2], 42u);
  EXPECT_EQ(ctx.gpr[29], 0x801FFF00u);
  EXPECT_GT(served(), before) << "trusted: run natively";
  EXPECT_EQ(shadow_calls(), calls + 1) << "only m1, not yet trusted, is compared";
}

TEST_F(ShadowCallOut, ACallerOfATrustedNativeMultiplyAgrees32Times) {
  load_ovl_m();
  for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(call(kM1, i, 5), 1);
  ASSERT_EQ(cand(kM1)->diff_passes, 32u) << dump();
  ASSERT_EQ(shadow_divs(), 0u) << dump();
  call_m0_32_times();
  EXPECT_EQ(shadow_divs(), 0u) << dump();
  EXPECT_EQ(cand(kM0)->diff_passes, 32u) << dump();
}

TEST_F(ShadowCallOut, AnExtraCycleAfterTheCallStillDivergesWithKind15) {
  load_ovl_m();
  OverlayCandidate* c = cand(kM0);
  static PsxCompiledFn real;
  real = c->fn;
  c->fn = [](CPUState* x) {
    const bool resumed = x->pc != 0;
    real(x);
    if (resumed) overlay_cpu_charge(1);
  };
  ASSERT_EQ(call(kM0, 6, 7), 1);
  EXPECT_EQ(ctx.gpr[2], 42u) << "the interpreted result stands";
  const std::string d = dump();
  EXPECT_NE(d.find("\"kind\":15,"), std::string::npos) << d;
  EXPECT_EQ(shadow_divs(), 1u);
  EXPECT_EQ(c->diff_passes, 0u);
}

// r0 (0x80100000) calls r1 (0x80100034) three times; its return point
// 0x80100014 is an entry of its own, whose code begins below it at the call.
// Reached as a native r1 returns there (ra is the entry itself), its call of
// r1 cannot be resumed natively inside it, so the native side runs the call
// through the dispatcher to where the interpreted side ended. r1's load
// leaves the scoreboard's absorb slot set as it returns, which the native
// side's interpreted call must keep as the interpreted side does.
class ShadowReturnPoint : public ShadowCallOut {
 protected:
  static constexpr uint32_t kR0 = 0x80100000u, kBackEntry = 0x80100014u, kR1 = 0x80100034u;
  void SetUp() override {
    ShadowCallOut::SetUp();
    load_fixture(VELK_OVL_R_BIN, VELK_OVL_R_LIB, VELK_OVL_R_RANGES);
    ASSERT_NE(cand(kBackEntry), nullptr);
    ASSERT_EQ(cand(kBackEntry)->entry, kBackEntry & 0x1FFFFFFFu);
    psx_write_word(0x80001000u, 5);
  }
  // The loop entered at its return point with s0 rounds done: it runs the
  // remaining rounds' calls and leaves through r0's return.
  int resume(uint32_t s0) {
    ctx.gpr[16] = s0;
    ctx.gpr[4] = 0x80001000u;
    ctx.gpr[2] = 0;
    ctx.gpr[3] = 0;
    ctx.gpr[31] = kBackEntry;
    ctx.pc = 0;
    return overlay_loader_dispatch(&ctx, kBackEntry);
  }
};

TEST_F(ShadowReturnPoint, AgreesWithTheInterpreterAndIsTrustedAfter32Comparisons) {
  for (uint32_t i = 0; i < 32; ++i) {
    ASSERT_EQ(resume(i % 2), 1) << i << dump();
    ASSERT_EQ(ctx.gpr[2], 1u) << "one call of r1 before the stop at ra";
    ASSERT_EQ(ctx.gpr[3], 5u);
    ASSERT_EQ(ctx.pc, kBackEntry);
  }
  EXPECT_EQ(shadow_divs(), 0u) << dump();
  EXPECT_EQ(cand(kBackEntry)->diff_passes, 32u) << dump();
  // The same again with r1 trusted first, so its call runs natively.
  for (uint32_t i = 0; i < 32; ++i) {
    ctx.gpr[4] = 0x80001000u;
    ctx.gpr[31] = kBack;
    ASSERT_EQ(overlay_loader_dispatch(&ctx, kR1), 1);
  }
  EXPECT_EQ(cand(kR1)->diff_passes, 32u) << dump();
  EXPECT_EQ(shadow_divs(), 0u) << dump();
}

// t0 runs on into t1, an entry of its own, and t2 jumps to it; t1 returns
// for both. t3 calls t4, which leaves for the B0 vector, and cannot resume
// at its return point, an entry of its own. Each native side leaves its own
// code for good, so the rest runs through the dispatcher to where the
// interpreted side ended: t1's return, or the vector.
class ShadowLeaving : public ShadowCallOut {
 protected:
  void SetUp() override {
    ShadowCallOut::SetUp();
    load_fixture(VELK_OVL_T_BIN, VELK_OVL_T_LIB, VELK_OVL_T_RANGES);
    psx_write_word(0x80001000u, 5);
  }
  int run(uint32_t addr) {
    ctx.gpr[4] = 0x80001000u;
    ctx.gpr[2] = 0;
    ctx.gpr[3] = 0;
    ctx.gpr[31] = kBack;
    ctx.gpr[29] = 0x801FFF00u;
    ctx.pc = 0;
    return overlay_loader_dispatch(&ctx, addr);
  }
};

TEST_F(ShadowLeaving, RunningOnJumpingOrCallingOutAgreesAndIsTrusted) {
  struct Case {
    uint32_t addr, v0, v1, pc, sp;
  };
  const Case cases[] = {
      {0x80100000u, 4, 9, kBack, 0x801FFF00u},        // runs on into t1
      {0x8010001Cu, 6, 6, kBack, 0x801FFF00u},        // jumps to t1
      {0x80100028u, 0, 0, 0xB0u, 0x801FFF00u - 8u},  // t4 leaves for the vector inside t3's frame
  };
  for (const Case& k : cases) {
    ASSERT_NE(cand(k.addr), nullptr);
    for (uint32_t i = 0; i < 32; ++i) {
      ASSERT_EQ(run(k.addr), 1) << std::hex << k.addr << " " << i;
      ASSERT_EQ(ctx.gpr[2], k.v0);
      ASSERT_EQ(ctx.gpr[3], k.v1);
      ASSERT_EQ(ctx.pc, k.pc);
      ASSERT_EQ(ctx.gpr[29], k.sp);
    }
    EXPECT_EQ(shadow_divs(), 0u) << dump();
    EXPECT_EQ(cand(k.addr)->diff_passes, 32u) << std::hex << k.addr << dump();
  }
  EXPECT_EQ(ctx.gpr[9], 0x3Du);
  EXPECT_EQ(ctx.gpr[31], 0x80100038u);
}

TEST(ShadowDiffAddr, ADiffAddressVerifiesItsFunctionAtEveryCall) {
  setenv("PSX_OVERLAY_DIFF_ADDR", "0x8010001C", 1);
  setenv("PSX_OVERLAY_DIFF", "1", 1);
  // The fixture's init reads the switches.
  class T : public Shadow {
   public:
    void TestBody() override {}
    void run() {
      SetUp();
      store_overlay_bytes();
      place(VELK_OVL_A_LIB, tier("gcc"), "00100000_00000001", ovl_manifest());
      init();
      for (int i = 0; i < 40; ++i) ASSERT_EQ(call_f1(), 1);
      EXPECT_EQ(shadow_calls(), 40u) << "never trusted";
      // The unrelated f0 runs natively.
      const uint64_t before = served();
      ctx.gpr[4] = 0x80001000u;
      ctx.gpr[31] = 0x80000500u;
      ASSERT_EQ(overlay_loader_dispatch(&ctx, 0x80100000u), 1);
      EXPECT_EQ(shadow_calls(), 40u);
      EXPECT_EQ(served(), before + 1);
      TearDown();
    }
  } t;
  t.run();
}

}  // namespace
