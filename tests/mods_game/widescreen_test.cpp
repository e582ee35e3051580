// The game's widescreen mod on its code checks laid out in guest RAM, with a
// fake host for the aspect, the view margin, HUD anchors and guest calls.
#include <gtest/gtest.h>

#include "mods/korvalen_memory_map.h"
#include "tests/mods_game/game_test_util.h"

using namespace korvalen;
using game_test::counter;
using game_test::FakeHostScope;
using game_test::joined;
using VelkarionV4::mod_invoke_activation_plugin;
using VelkarionV4::mod_invoke_vblank_plugin;

namespace {

constexpr const char* kId = "korvalen.widescreen";

// The zeroing pass runs first, so afterwards one module's signature is in guest RAM, or none when
// m is null. Without it, a module chosen earlier in the same test would still look loaded.
void only(const Module* m) {
  for (const Module& x : k_modules) psx_mod_write_word(x.signature_address, 0);
  if (m != nullptr) psx_mod_write_word(m->signature_address, m->signature_word);
}

}  // namespace

TEST(Widescreen, AspectOption) {
  struct Case {
    const char* option;  // nullptr: none
    // What the fake host answers to the fixed() call; 0 is a refusal, which the mod counts.
    int result;
    const char* calls;
    // A running total, not a count per row: the counter carries on from one FakeHostScope to the
    // next, so 3:4 gives 1 and 120:9 after it gives 2. New refused rows must go on from there.
    uint64_t refused;
  };
  const Case cases[] = {
      {"21:9", 1, "fixed(21:9)", 0}, {"16", 1, "fixed(16:9)", 0},     {"wide", 1, "fixed(16:9)", 0},
      {nullptr, 1, "fixed(16:9)", 0}, {"3:4", 0, "fixed(3:4)", 1},    {"120:9", 0, "fixed(120:9)", 2},
  };
  for (const Case& c : cases) {
    FakeHostScope scope;
    if (c.option != nullptr) scope.fake.options["aspect"] = c.option;
    scope.fake.result = c.result;
    mod_invoke_activation_plugin(kId);
    EXPECT_EQ(joined(scope.fake.calls), c.calls) << (c.option ? c.option : "none");
    EXPECT_EQ(counter("korvalen.widescreen.aspect_refused"), c.refused);
  }
}

TEST(Widescreen, TitleClampFollowsTheTitleAndThePlayersChoice) {
  FakeHostScope scope;
  scope.fake.aspect_num = 16;
  scope.fake.aspect_den = 9;
  only(&kTitle);
  mod_invoke_vblank_plugin(kId);
  EXPECT_EQ(joined(scope.fake.calls), "live(4:3)");
  EXPECT_EQ(counter("korvalen.widescreen.title_4_3"), 1u);
  mod_invoke_vblank_plugin(kId);
  EXPECT_EQ(scope.fake.calls.size(), 1u) << "stays clamped on the title";
  // The player picks 21:9 while clamped: that becomes the aspect to restore.
  scope.fake.aspect_num = 21;
  scope.fake.aspect_den = 9;
  mod_invoke_vblank_plugin(kId);
  EXPECT_EQ(scope.fake.calls.back(), "live(4:3)");
  only(&kEngine1);
  mod_invoke_vblank_plugin(kId);
  EXPECT_EQ(scope.fake.calls.back(), "live(21:9)");
  EXPECT_EQ(scope.fake.aspect_num, 21u);
  // Once 21:9 is back, a further vblank with the same module must make no new call, so the count
  // is taken before it and compared after.
  const size_t n = scope.fake.calls.size();
  mod_invoke_vblank_plugin(kId);
  EXPECT_EQ(scope.fake.calls.size(), n);
}

TEST(Widescreen, FourThreePlayerAspectNeverClamps) {
  FakeHostScope scope;
  only(&kTitle);
  for (int i = 0; i < 3; ++i) mod_invoke_vblank_plugin(kId);
  EXPECT_TRUE(scope.fake.calls.empty());
}

TEST(Widescreen, HudAnchorsByCaller) {
  FakeHostScope scope;
  CPUState cpu{};
  cpu.gpr[29] = 0x801FFE00u;
  cpu.gpr[16] = 0x800A0000u;
  psx_mod_write_word(0x80049FFCu, 0x0C005F43u);
  struct Case {
    uint32_t ra;
    const char* call;
  };
  // Return addresses from 0x8004913C up to but not including 0x80049FB0 get an anchor call.
  // Offsets 1068 and 3288 give 1 as its last argument, the other two rows in the window -1;
  // 2148139008 is 0x800A0000, the value put in register 16.
  const Case cases[] = {
      {0x8004913Cu + 1068, "anchor(2148139008,1)"},
      {0x8004913Cu + 3288, "anchor(2148139008,1)"},
      {0x8004913Cu + 1000, "anchor(2148139008,-1)"},
      {0x8004913Cu, "anchor(2148139008,-1)"},
      {0x80049FB0u, ""},  // window end is exclusive
      {0x80010000u, ""},
  };
  for (const Case& c : cases) {
    scope.fake.calls.clear();
    // The hook takes its caller from the return address saved at sp + 44 in the guest stack frame,
    // not from the ra register, which stays 0 here.
    psx_mod_write_word(cpu.gpr[29] + 44, c.ra);
    game_test::run_instruction_hook(kId, 0x8004A064u, &cpu);
    EXPECT_EQ(joined(scope.fake.calls), c.call) << std::hex << c.ra;
  }
  scope.fake.calls.clear();
  psx_mod_write_word(0x80049FFCu, 0);
  psx_mod_write_word(cpu.gpr[29] + 44, 0x8004913Cu + 1068);
  game_test::run_instruction_hook(kId, 0x8004A064u, &cpu);
  EXPECT_TRUE(scope.fake.calls.empty()) << "code check failed";
}

TEST(Widescreen, BackdropColumnsFromTheMargin) {
  FakeHostScope scope;
  scope.fake.margin = 20;  // X = 3, Y = 27
  CPUState cpu{};
  cpu.gpr[23] = 100;
  game_test::run_instruction_hook(kId, 0x8003D3C4u, &cpu);
  // The margin's X = 3 adds 3 * 16 = 48 to 100.
  EXPECT_EQ(cpu.gpr[23], 148u);
  cpu.gpr[23] = 1;
  cpu.gpr[19] = 10;
  game_test::run_instruction_hook(kId, 0x8003C300u, &cpu);
  EXPECT_EQ(cpu.gpr[23], 8u) << "(1 - 3) mod 10";
  // Register 2 receives the result of a comparison with Y = 27: 26 is below it and gives 1, while
  // 27 itself gives 0.
  cpu.gpr[13] = 26;
  game_test::run_instruction_hook(kId, 0x8003D4C0u, &cpu);
  EXPECT_EQ(cpu.gpr[2], 1u);
  cpu.gpr[13] = 27;
  game_test::run_instruction_hook(kId, 0x8003C4D4u, &cpu);
  EXPECT_EQ(cpu.gpr[2], 0u);
  EXPECT_EQ(counter("korvalen.widescreen.backdrop_cols"), 1u);
  scope.fake.margin = 0;
  cpu.gpr[23] = 100;
  game_test::run_instruction_hook(kId, 0x8003D3C4u, &cpu);
  EXPECT_EQ(cpu.gpr[23], 100u) << "no margin, no change";
}

TEST(Widescreen, PanoramaSideCopies) {
  FakeHostScope scope;
  scope.fake.margin = 32;
  psx_mod_write_word(0x8006892Cu, 0x0C00600Eu);
  psx_mod_write_word(0x80068960u, 0x34020064u);
  CPUState cpu{};
  const uint32_t sp = 0x801FFD00u;
  cpu.gpr[29] = sp;
  cpu.gpr[31] = 0x80031000u;
  // Sets up a call the MIPS way: four arguments in registers 4 to 7, the next three on the stack
  // from sp + 16. All are written again each time, so what one hook run changes in them cannot
  // reach the next.
  auto call = [&](uint32_t width, uint32_t v, uint32_t page) {
    cpu.gpr[4] = 400;
    cpu.gpr[5] = 7;
    cpu.gpr[6] = width;
    cpu.gpr[7] = 9;
    psx_mod_write_word(sp + 16, 5);
    psx_mod_write_word(sp + 20, v);
    psx_mod_write_word(sp + 24, page);
    scope.fake.calls.clear();
    game_test::run_entry_hook(kId, 0x800688D8u, &cpu);
  };
  call(256, 1, 2);  // no side piece remembered: two copies
  // 2147911896 is 0x800688D8, the hooked routine itself, and 2147684352 is the return address
  // 0x80031000. The copies go one width to either side: 400 - 256 = 144 and 400 + 256 = 656.
  EXPECT_EQ(joined(scope.fake.calls),
            "call(2147911896,2147684352,144,7,256,9) call(2147911896,2147684352,656,7,256,9)");
  call(128, 1, 2);  // a narrower piece: remembered, the routine runs
  EXPECT_TRUE(scope.fake.calls.empty());
  call(256, 1, 2);  // same texture coordinates as the remembered piece
  EXPECT_EQ(scope.fake.calls.size(), 2u);
  call(128, 1, 2);
  call(256, 3, 4);  // other coordinates: a 512-wide panorama, four copies
  // The outer pair lies two widths out: 400 - 512 = -112 and 400 + 512 = 912.
  EXPECT_EQ(joined(scope.fake.calls),
            "call(2147911896,2147684352,144,7,256,9) call(2147911896,2147684352,656,7,256,9) "
            "call(2147911896,2147684352,-112,7,256,9) call(2147911896,2147684352,912,7,256,9)");
  EXPECT_EQ(psx_mod_read_word(sp + 20), 3u) << "stack words put back";
  EXPECT_EQ(counter("korvalen.widescreen.panorama_512"), 1u);
  EXPECT_EQ(counter("korvalen.widescreen.panorama"), 3u);
  EXPECT_EQ(cpu.gpr[6], 256u);
  psx_mod_write_word(0x80068960u, 0);
  call(256, 1, 2);
  EXPECT_TRUE(scope.fake.calls.empty()) << "code check failed";
}

TEST(Widescreen, ArenaWidensOnlyLevel6UnderEngine1) {
  FakeHostScope scope;
  scope.fake.margin = 16;
  CPUState cpu{};
  struct Case {
    const Module* module;
    uint8_t level;
    uint32_t count, start;
  };
  // The margin is 16 in each row, so module and level alone decide. When both match, the range
  // grows by 6 at either end: the start moves from 20 to 14 and the count rises by 12, from 32 to
  // 44.
  const Case cases[] = {{&kEngine1, 6, 44, 14}, {&kEngine3, 6, 32, 20}, {&kEngine1, 5, 32, 20}};
  for (const Case& c : cases) {
    only(c.module);
    psx_mod_write_byte(kLevelByte, c.level);
    cpu.gpr[2] = 32;
    game_test::run_instruction_hook(kId, 0x80045520u, &cpu);
    EXPECT_EQ(cpu.gpr[2], c.count);
    cpu.gpr[2] = 20;
    game_test::run_instruction_hook(kId, 0x800455D0u, &cpu);
    EXPECT_EQ(cpu.gpr[2], c.start);
  }
}
