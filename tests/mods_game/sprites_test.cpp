// HD sprites, frame blend and NTSC speed on guest RAM with recording fakes.
#include <gtest/gtest.h>

#include "mods/korvalen_memory_map.h"
#include "tests/mods_game/game_test_util.h"

using namespace korvalen;
using game_test::counter;
using game_test::FakeHostScope;
using game_test::joined;
using VelkarionV4::mod_invoke_activation_plugin;

namespace {

constexpr const char* kId = "korvalen.hd-sprites";
constexpr uint32_t kGp = 0x80090000u;
constexpr uint32_t kSp = 0x801FFC00u;
constexpr uint32_t kStaging = 0x80100000u;
constexpr uint32_t kSizeByte = 0x800B0000u;

// A module loaded with its flush routine checks, staging pointer and a
// VRAM position table entry 0 of 0x0043.
void load(const Module& m) {
  // Without this, a module loaded earlier in the test would stay signed next to m.
  for (const Module& x : k_modules) psx_mod_write_word(x.signature_address, 0);
  psx_mod_write_word(m.signature_address, m.signature_word);
  psx_mod_write_word(m.flush_routine, m.flush_first_word);
  // The flush hook compares this word before it acts; with another value there it treats the
  // routine as foreign code.
  psx_mod_write_word(m.flush_check_address, kFlushCheckWord);
  // The staging pointer sits at an offset from gp, so the CPU state passed to the hooks needs kGp
  // in register 28, as decode_cpu sets it.
  psx_mod_write_word(kGp + m.staging_gp_offset, kStaging);
  psx_mod_write_half(m.sprite_vram_table, 0x0043);
}

// Builds the registers a decode hook reads: t1 (9), s1 (17), gp (28), sp (29), the size byte's
// address (30) and ra (31). The ra value comes back as the return address in the recorded guest
// calls. It also writes guest RAM, so call it before from_drawer.
CPUState decode_cpu(uint32_t t1, uint32_t s1, uint8_t size) {
  CPUState cpu{};
  cpu.gpr[9] = t1;
  cpu.gpr[17] = s1;
  cpu.gpr[28] = kGp;
  cpu.gpr[29] = kSp;
  cpu.gpr[30] = kSizeByte;
  cpu.gpr[31] = 0x80032000u;
  psx_mod_write_byte(kSizeByte, size);
  // Guest RAM outlives the CPU state, so a caller address left by from_drawer has to be wiped.
  psx_mod_write_word(kSp + 100, 0);  // not called from the sprite drawer
  return cpu;
}

// A decode called from the sprite drawer for object o with the effect flag.
void from_drawer(uint32_t object, bool effect) {
  // Fakes the drawer's stack: a return address at sp+100 that points to a word the hook
  // recognises, and the object at sp+64. It has to run after decode_cpu, which zeroes sp+100.
  psx_mod_write_word(kSp + 100, 0x80033000u);
  psx_mod_write_word(0x80033000u, 0x00401821u);
  psx_mod_write_word(kSp + 64, object);
  // The effect flag is the bit with value 4 in the word at object+84.
  psx_mod_write_word(object + 84, effect ? 4u : 0u);
}

}  // namespace

TEST(HdSprites, ActivationLoadsThePackWithItsOptions) {
  FakeHostScope scope;
  // With no options set, the defaults apply: replacements on and dump off.
  mod_invoke_activation_plugin(kId);
  scope.fake.options = {{"replacements", "no"}, {"dump", "true"}};
  mod_invoke_activation_plugin(kId);
  EXPECT_EQ(joined(scope.fake.calls), "hd(pack,1,0) hd(pack,0,1)");
}

TEST(HdSprites, BlockGeometryAndTheFlushUploads) {
  FakeHostScope scope;
  mod_invoke_activation_plugin(kId);
  load(kEngine1);
  // Fills the 32 x 32 block's pixels, which start 528 bytes into staging. Values wrap at 256, so
  // row 1 starts with 32 and row 8 with 0 again.
  for (uint32_t i = 0; i < 32 * 32; ++i) psx_mod_write_byte(kStaging + 528 + i, uint8_t(i));
  CPUState cpu = decode_cpu(0, 3, 15);  // s1 = 3, P = 0x0043: x 840, y 112, 32 x 32
  game_test::run_instruction_hook(kId, kEngine1.signature_address, &cpu);
  // Size byte 0 gives 8 x 8 where 15 gave 32 x 32. With s1 at 0 the block lies 8 further left and
  // 16 higher than the first.
  cpu = decode_cpu(0, 0, 0);  // 8 x 8 at x 832, y 96
  game_test::run_instruction_hook(kId, kEngine1.signature_address, &cpu);
  EXPECT_EQ(counter("korvalen.hd-sprites.decode"), 2u);
  // Drops anything recorded so far, so the comparison covers the flush alone.
  scope.fake.calls.clear();
  game_test::run_entry_hook(kId, kEngine1.flush_routine, &cpu);
  const std::string ra = std::to_string(0x80032000u), staging = std::to_string(kStaging);
  // The guest's own flush runs first, then a second guest routine, then a write and an image per
  // block in decode order, and finish last. Image widths are in 16-bit VRAM units: 32 bytes make
  // 16 and 8 bytes make 4. The writes are 32 x 32 = 1024 and 8 x 8 = 64 bytes.
  EXPECT_EQ(joined(scope.fake.calls), "call(" + std::to_string(kEngine1.flush_routine) + "," + ra + ",0,0,0,0) call(" +
                                          std::to_string(0x800189E8u) + "," + ra + ",0,0,0,0) write(" + staging +
                                          ",1024) image(840,112,16,32," + staging + ") write(" + staging +
                                          ",64) image(832,96,4,8," + staging + ") finish()");
  ASSERT_EQ(scope.fake.written.size(), 2u);
  EXPECT_EQ(scope.fake.written[0][0], 0u) << "row 0 starts at the source";
  EXPECT_EQ(scope.fake.written[0][32], 32u) << "row 1 starts 32 bytes on";
  EXPECT_EQ(counter("korvalen.hd-sprites.blocks"), 2u);
  EXPECT_EQ(counter("korvalen.hd-sprites.flush"), 1u);
  scope.fake.calls.clear();
  // The first flush emptied the list, so what remains is the routine's call and finish.
  game_test::run_entry_hook(kId, kEngine1.flush_routine, &cpu);
  EXPECT_EQ(scope.fake.calls.size(), 2u) << "an empty list: the routine runs and returns";
}

TEST(HdSprites, AFlushOfAnotherModuleOnlyEmptiesTheList) {
  FakeHostScope scope;
  mod_invoke_activation_plugin(kId);
  load(kEngine1);
  CPUState cpu = decode_cpu(0, 0, 0);
  game_test::run_instruction_hook(kId, kEngine1.signature_address, &cpu);
  // The recorded block belongs to kEngine1. Once another module is loaded, its pixels and position
  // no longer apply, so the flush discards it without a write or an image.
  load(kEngine3);
  scope.fake.calls.clear();
  game_test::run_entry_hook(kId, kEngine3.flush_routine, &cpu);
  EXPECT_EQ(joined(scope.fake.calls), "call(" + std::to_string(kEngine3.flush_routine) + "," +
                                          std::to_string(0x80032000u) + ",0,0,0,0) finish()");
  // With the check word gone the hook makes no call at all. Even finish is absent, which leaves
  // the guest's own routine to run.
  psx_mod_write_word(kEngine3.flush_check_address, 0);
  scope.fake.calls.clear();
  game_test::run_entry_hook(kId, kEngine3.flush_routine, &cpu);
  EXPECT_TRUE(scope.fake.calls.empty()) << "foreign code runs unchanged";
  EXPECT_EQ(counter("korvalen.hd-sprites.foreign_code"), 1u);
}

TEST(HdSprites, EffectSpritesAndTheOpaqueRing) {
  FakeHostScope scope;
  // Turns effect sprites off, so an effect is recorded only if its object was seen plain before.
  scope.fake.options["effects"] = "false";
  mod_invoke_activation_plugin(kId);
  load(kTitle);
  CPUState cpu = decode_cpu(0, 0, 0);
  from_drawer(0x800C0000u, true);  // an effect never seen plain: native
  game_test::run_instruction_hook(kId, kTitle.signature_address, &cpu);
  // This plain draw puts the object into the ring, so it must come before the flashing draw of the
  // same object.
  from_drawer(0x800C1000u, false);  // an ordinary sprite: recorded, into the ring
  game_test::run_instruction_hook(kId, kTitle.signature_address, &cpu);
  from_drawer(0x800C1000u, true);  // the same object flashing: recorded
  game_test::run_instruction_hook(kId, kTitle.signature_address, &cpu);
  EXPECT_EQ(counter("korvalen.hd-sprites.effect_native"), 1u);
  EXPECT_EQ(counter("korvalen.hd-sprites.flash_hd"), 1u);
  scope.fake.calls.clear();
  game_test::run_entry_hook(kId, kTitle.flush_routine, &cpu);
  // The plain and the flashing draw are uploaded; the effect that was left native is not.
  EXPECT_EQ(counter("korvalen.hd-sprites.blocks"), 2u);
}

TEST(HdSprites, AtMost256BlocksBetweenFlushes) {
  FakeHostScope scope;
  mod_invoke_activation_plugin(kId);
  load(kEngine1);
  CPUState cpu = decode_cpu(0, 0, 0);
  // The list holds 256 blocks, so the last two of 258 are dropped and counted as overflow.
  for (int i = 0; i < 258; ++i) game_test::run_instruction_hook(kId, kEngine1.signature_address, &cpu);
  EXPECT_EQ(counter("korvalen.hd-sprites.overflow"), 2u);
  // Refusing the uploads shows that blocks counts attempts: all 256 appear in both blocks and
  // upload_failed.
  scope.fake.result = 0;
  game_test::run_entry_hook(kId, kEngine1.flush_routine, &cpu);
  EXPECT_EQ(counter("korvalen.hd-sprites.blocks"), 256u);
  EXPECT_EQ(counter("korvalen.hd-sprites.upload_failed"), 256u);
}

TEST(FrameBlend, BlendModeFromTheOption) {
  struct Case {
    const char* blend;
    const char* calls;
  };
  // Only the exact text adaptive selects blend 1. A capital letter, a trailing space or no option
  // gives 0.
  for (const Case& c : {Case{"adaptive", "source(1) blend(1) interp(0)"}, Case{"Adaptive", "source(1) blend(0) interp(0)"},
                        Case{"adaptive ", "source(1) blend(0) interp(0)"}, Case{"", "source(1) blend(0) interp(0)"}}) {
    FakeHostScope scope;
    if (c.blend[0] != '\0') scope.fake.options["blend"] = c.blend;
    mod_invoke_activation_plugin("korvalen.frame-blend");
    EXPECT_EQ(joined(scope.fake.calls), c.calls) << c.blend;
  }
  EXPECT_EQ(counter("korvalen.frame-blend.refused"), 0u);
  // Created after the loop's scopes have ended, because two live scopes would share g_fake.
  FakeHostScope scope;
  scope.fake.result = 0;
  mod_invoke_activation_plugin("korvalen.frame-blend");
  // The activation adds one to the count, not one for each of its three setters.
  EXPECT_EQ(counter("korvalen.frame-blend.refused"), 1u);
}

TEST(NtscSpeed, TickRateFiftyBecomesSixty) {
  FakeHostScope scope;
  mod_invoke_activation_plugin("korvalen.ntsc-speed");
  EXPECT_EQ(joined(scope.fake.calls), "ntsc(1)");
  CPUState cpu{};
  // Register 2 holds the tick rate at the hooked address. The hook turns 50 into 60, and the
  // second run shows that it leaves 60 alone.
  cpu.gpr[2] = 50;
  game_test::run_instruction_hook("korvalen.ntsc-speed", 0x800211E8u, &cpu);
  EXPECT_EQ(cpu.gpr[2], 60u);
  game_test::run_instruction_hook("korvalen.ntsc-speed", 0x800211E8u, &cpu);
  EXPECT_EQ(cpu.gpr[2], 60u);
  EXPECT_EQ(counter("korvalen.ntsc-speed.ticks60"), 1u) << "already 60: not counted";
  EXPECT_EQ(counter("korvalen.ntsc-speed.refused"), 0u);
}
