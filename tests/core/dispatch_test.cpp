// Guest dispatch and the BIOS backend registry, on the fixture image of
// tests/core/test_image.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/psx_bios_registry.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "diag/debug_trace.h"
#include "tests/core/core_fixture.h"
#include "tests/core/test_image.h"

namespace {

class Dispatch : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_EQ(psx_bios_activate(psx_bios_bundled()), 1);
    g_image_calls.clear();
    g_image_body = nullptr;
  }
  std::vector<uint32_t> rows() const {
    std::vector<uint32_t> out;
    for (const ImageCall& c : g_image_calls) out.push_back(c.row);
    return out;
  }
};

TEST(DispatchKey, FoldsMirrorsKernelSourceAndShell) {
  struct Case {
    uint32_t addr, key;
  } const cases[] = {
      {0xBFC1E51Cu, 0x548u},       // kernel source in ROM -> its RAM home
      {0x9FC1E4D4u, 0x500u},       // first byte of the ROM kernel copy
      {0xBFC22B74u, 0x1FC22B74u},  // one past the copy stays a ROM key
      {0x80000540u, 0x540u},
      {0x00200540u, 0x540u},       // RAM mirror
      {0x80030000u, 0x1FC0A500u},  // shell in RAM -> its ROM key
      {0x80043D40u, 0x1FC1E240u},  // last shell word
      {0x80043D44u, 0x43D44u},     // one past the shell
      {0xBFC00000u, 0x1FC00000u},
  };
  for (const Case& c : cases) EXPECT_EQ(psx_dispatch_key(c.addr), c.key) << std::hex << c.addr;
}

TEST(Registry, LimitsAndSelection) {
  EXPECT_EQ(psx_bios_registry_seeded_count(), 1u);
  EXPECT_EQ(psx_bios_has_selectable(), 0) << "only the compiled-in backend";
  const PsxBiosBackend* builtin = psx_bios_builtin_registry[0];
  EXPECT_EQ(psx_bios_register(builtin), 1) << "already present";
  EXPECT_EQ(psx_bios_registry_seeded_count(), 1u);
  EXPECT_EQ(psx_bios_register(nullptr), 0);
  const PsxBiosBackend no_image{};
  EXPECT_EQ(psx_bios_register(&no_image), 0);

  static PsxBiosImage images[8];
  static PsxBiosBackend backends[8];
  static char ids[8][8];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(ids[i], sizeof ids[i], "MOD%d", i);
    images[i] = PsxBiosImage{};
    images[i].image_id = ids[i];
    backends[i] = PsxBiosBackend{};
    backends[i].image = &images[i];
  }
  for (int i = 0; i < 7; ++i) EXPECT_EQ(psx_bios_register(&backends[i]), 1) << i;
  EXPECT_EQ(psx_bios_registry_seeded_count(), 8u);
  EXPECT_EQ(psx_bios_register(&backends[7]), 0) << "a ninth backend is refused";
  EXPECT_EQ(psx_bios_registry_seeded_count(), 8u);
  EXPECT_EQ(psx_bios_find("MOD3"), &backends[3]);
  EXPECT_EQ(psx_bios_find("MOD7"), nullptr);
  EXPECT_EQ(psx_bios_find(nullptr), nullptr);
  EXPECT_EQ(psx_bios_bundled(), builtin);
  EXPECT_EQ(psx_bios_has_selectable(), 1);
}

TEST(Registry, DispatchBeforeActivationRunsNothing) {
  g_image_calls.clear();
  CPUState ctx{};
  psx_dispatch(&ctx, 0xBFC00000u);
  psx_dispatch_call(&ctx, 0xBFC00000u, 0x80001000u);
  EXPECT_TRUE(g_image_calls.empty());
  EXPECT_EQ(psx_bios_activate(nullptr), 0);
}

TEST_F(Dispatch, ActivationCopiesTheImage) {
  EXPECT_STREQ(psx_bios_image.image_id, "TESTBIOS");
  EXPECT_EQ(psx_bios_kernel_body_count, 2u);
  EXPECT_EQ(psx_bios_kernel_patch_range_count, 1u);
}

TEST_F(Dispatch, KernelRowsFromEverySegment) {
  // The kernel RAM equals its ROM copy (both zero), so the rows are blessed.
  psx_dispatch(&ctx, 0xBFC1E51Cu);
  psx_dispatch(&ctx, 0x00000540u);
  psx_dispatch(&ctx, 0x80000540u);
  EXPECT_EQ(rows(), (std::vector<uint32_t>{0x548u, 0x540u, 0x540u}));
  EXPECT_EQ(g_dispatch_static_hits, 3u);
  EXPECT_EQ(g_debug_current_func_addr, 0x540u);
  EXPECT_EQ(fake_calls("segment_miss"),
            (std::vector<std::string>{"segment_miss(BFC1E51C,00000548,1)", "segment_miss(80000540,00000540,1)"}))
      << "KSEG forms of kernel keys are segment misses; the KUSEG form is not";
}

TEST_F(Dispatch, ChangedKernelBodyGoesToTheFallback) {
  psx_write_word(0x80000550u, 0x12345678u);  // inside the body [0x540, 0x560)
  g_fake.fallback = [](CPUState* c, uint32_t, uint32_t) {
    c->pc = 0;
    return 1;
  };
  psx_dispatch(&ctx, 0x80000540u);
  EXPECT_TRUE(g_image_calls.empty());
  EXPECT_EQ(fake_calls("dirty_ram_dispatch"), (std::vector<std::string>{"dirty_ram_dispatch(80000540,00000000)"}));
}

TEST_F(Dispatch, ShellWindowBeforeAndAfterGameStart) {
  g_fake.fallback = [](CPUState* c, uint32_t, uint32_t) {
    c->pc = 0;
    return 1;
  };
  psx_dispatch(&ctx, 0x80030000u);
  EXPECT_EQ(rows(), (std::vector<uint32_t>{kImgShell}));
  EXPECT_TRUE(fake_calls("dirty_ram_dispatch").empty());
  g_fake.game_started = 1;
  psx_dispatch(&ctx, 0x80030000u);
  EXPECT_EQ(rows().size(), 1u) << "after game start the shell window is the fallback's";
  EXPECT_EQ(fake_calls("dirty_ram_dispatch").size(), 1u);
}

TEST_F(Dispatch, MissGoesToFallbackThenUnknown) {
  setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
  psx_dispatch(&ctx, 0x80050000u);
  EXPECT_EQ(fake_calls("dirty_ram_dispatch"), (std::vector<std::string>{"dirty_ram_dispatch(80050000,00000000)"}));
  EXPECT_EQ(fake_calls("psx_unknown_dispatch_record"),
            (std::vector<std::string>{"psx_unknown_dispatch_record(80050000,00050000)"}));
  EXPECT_EQ(ctx.pc, 0u);
}

TEST_F(Dispatch, VectorStubsAreEmulated) {
  struct Case {
    uint32_t w[4];
    uint32_t t0;
    uint64_t cycles;
  } const cases[] = {
      // lui/addiu/jr/nop: four instructions, and the first fetch fills the
      // cold cache line (7 cycles).
      {{0x3C080000u, 0x25080540u, 0x01000008u, 0}, 0x540u, 4 + 7},
      {{0x24080540u, 0x01000008u, 0, 0}, 0x540u, 3},  // addiu/jr/nop/nop, line cached
  };
  setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) poke(0x800000B0u + 4 * i, c.w[i]);
    g_image_calls.clear();
    ctx.gpr[PSX_REG_T0] = 0;
    const uint64_t before = psx_get_cycle_count();
    uint64_t at_handler = 0;
    static uint64_t* seen;
    seen = &at_handler;
    g_image_body = [](CPUState*, uint32_t) { *seen = psx_get_cycle_count(); };
    psx_dispatch(&ctx, 0xB0u);
    EXPECT_EQ(rows(), (std::vector<uint32_t>{0x540u}));
    EXPECT_EQ(ctx.gpr[PSX_REG_T0], c.t0);
    EXPECT_EQ(at_handler - before, c.cycles) << "one cycle per emulated instruction and the fetch";
  }
  // Anything else at the vector is dispatched like any address.
  poke(0x800000B0u, 0);
  psx_dispatch(&ctx, 0xB0u);
  EXPECT_EQ(fake_calls("dirty_ram_dispatch").back(), "dirty_ram_dispatch(000000B0,00000000)");
}

TEST_F(Dispatch, SynchronousCallReturnsOrBails) {
  ctx.gpr[PSX_REG_SP] = 0x801FFF00u;
  ctx.gpr[PSX_REG_RA] = 0x80001000u;
  // The callee returns with pc 0, ra the return address and the caller's sp.
  psx_dispatch_call(&ctx, 0x80000540u, 0x80001000u);
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(g_psx_bail_first, 0u);
  EXPECT_EQ(g_psx_dispatch_depth, 0);

  // The same with another sp starts a bail; the outermost loop absorbs it and
  // continues at ra, where the fallback puts the stack back.
  g_image_body = [](CPUState* c, uint32_t) { c->gpr[PSX_REG_SP] = 0x801FFE00u; };
  g_fake.fallback = [](CPUState* c, uint32_t a, uint32_t) {
    if (a != 0x80001000u) return 0;
    c->gpr[PSX_REG_SP] = 0x801FFF00u;
    c->pc = 0;
    return 1;
  };
  psx_dispatch_call(&ctx, 0x80000540u, 0x80001000u);
  EXPECT_EQ(g_psx_bail_first, 1u);
  EXPECT_EQ(g_psx_bail_flattened, 1u);
  EXPECT_EQ(g_psx_call_bail, 0);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  EXPECT_EQ(fake_calls("dirty_ram_dispatch"), (std::vector<std::string>{"dirty_ram_dispatch(80001000,80001000)"}));
}

TEST_F(Dispatch, NestedBailUnwindsToTheMatchingCaller) {
  // The outer call runs the kernel function, which calls the resume stub
  // synchronously; the stub leaves for the outer return address on another
  // stack. The inner loop returns with the bail set and the outer resolves it
  // once the stack is back.
  ctx.gpr[PSX_REG_SP] = 0x801FFF00u;
  g_image_body = [](CPUState* c, uint32_t row) {
    if (row == kImgKernelFn) {
      c->gpr[PSX_REG_SP] = 0x801FFE00u;
      psx_dispatch_call(c, 0x548u, 0x80002000u);
      EXPECT_EQ(g_psx_call_bail, 1);
      c->gpr[PSX_REG_SP] = 0x801FFF00u;
    } else {
      c->gpr[PSX_REG_SP] = 0x801FFD00u;
      c->gpr[PSX_REG_RA] = 0x80001000u;
    }
  };
  psx_dispatch_call(&ctx, 0x540u, 0x80001000u);
  EXPECT_EQ(rows(), (std::vector<uint32_t>{kImgKernelFn, kImgKernelResume}));
  EXPECT_EQ(g_psx_bail_first, 1u);
  EXPECT_EQ(g_psx_bail_resolved, 1u);
  EXPECT_EQ(g_psx_call_bail, 0);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Dispatch, GameTableNeedsExactAddressAndUnchangedText) {
  std::vector<uint8_t> text(0x1000, 0);
  dirty_ram_register_text_image(0x10000, text.data(), uint32_t(text.size()));
  EXPECT_EQ(psx_game_text_native_ok(0x00010000u), 0) << "KUSEG alias of the entry";
  EXPECT_EQ(psx_game_text_native_ok(0xA0010000u), 0) << "KSEG1 alias";
  EXPECT_EQ(psx_game_text_native_ok(0x80010004u), 0) << "no row";
  EXPECT_EQ(psx_game_text_native_ok(0x80010002u), 0) << "misaligned";
  EXPECT_EQ(psx_game_text_native_ok(0x80010020u), 0) << "past the index";
  EXPECT_EQ(psx_game_text_native_ok(0x80010000u), 1);
  EXPECT_EQ(psx_game_is_function_entry(0x80010010u), 1);
  EXPECT_EQ(psx_game_is_function_entry(0x00010010u), 0);
  EXPECT_EQ(psx_game_address_in_text(0x00010FFCu), 1);
  EXPECT_EQ(psx_game_address_in_text(0x80011000u), 0);

  EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x80010010u), 1);
  ASSERT_EQ(g_image_calls.size(), 1u);
  EXPECT_EQ(g_image_calls[0].pc_on_entry, 0x80010010u) << "pc carries the resume token";

  psx_write_word(0x80010008u, 0x24020001u);  // the text changed under the row
  EXPECT_EQ(psx_game_text_native_ok(0x80010000u), 0);
  EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x80010000u), 0);
  EXPECT_EQ(g_image_calls.size(), 1u);
}

TEST_F(Dispatch, WrittenGameTextGoesToTheFallback) {
  dirty_ram_mark_executable_range(0x10000, 0x100);
  g_fake.fallback = [](CPUState* c, uint32_t, uint32_t) {
    c->pc = 0;
    return 1;
  };
  psx_dispatch(&ctx, 0x80010000u);
  EXPECT_EQ(fake_calls("dirty_ram_dispatch"), (std::vector<std::string>{"dirty_ram_dispatch(80010000,00000000)"}));
}

}  // namespace
