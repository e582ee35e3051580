// Word fill and copy loops: which bodies the recogniser takes (core/
// loop_shape), and how far the bulk step (core/loop_bulk) goes from a given
// state: to the loop's exit, below the next device service, before the
// polling interrupt check, up to a page that is not plain as a whole, and
// for copies only while one move gives what word by word gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/loop_bulk.h"
#include "core/loop_shape.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/psx_exceptions.h"
#include "core/ram_store.h"

namespace {

// Base address given to the recogniser. The branches are relative, so no instruction word depends
// on it, but the expected store addresses do: word 0 is kPc, word 4 is kPc + 16.
constexpr uint32_t kPc = 0x80010400u;

// Instruction words.
uint32_t addiu(uint32_t rt, uint32_t rs, int16_t imm) { return (0x09u << 26) | (rs << 21) | (rt << 16) | uint16_t(imm); }
// Register form: the top six bits stay zero and the low ones, 0x21, pick the operation. The
// destination moves to bit 11, while addiu and lw have theirs at bit 16.
uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return (rs << 21) | (rt << 16) | (rd << 11) | 0x21u; }
// The cast to 16 bits keeps a negative offset out of the register fields: -4 becomes 0xFFFC, not a
// word with all its high bits set.
uint32_t lw(uint32_t rt, int16_t off, uint32_t rs) { return (0x23u << 26) | (rs << 21) | (rt << 16) | uint16_t(off); }
uint32_t sw(uint32_t rt, int16_t off, uint32_t rs) { return (0x2Bu << 26) | (rs << 21) | (rt << 16) | uint16_t(off); }
uint32_t sh(uint32_t rt, int16_t off, uint32_t rs) { return (0x29u << 26) | (rs << 21) | (rt << 16) | uint16_t(off); }
uint32_t sb(uint32_t rt, int16_t off, uint32_t rs) { return (0x28u << 26) | (rs << 21) | (rt << 16) | uint16_t(off); }
// A branch at index i of the body back to its start.
uint32_t bne_back(uint32_t rs, uint32_t rt, uint32_t i) {
  // A branch offset counts words from the delay slot, so index i needs -(i + 1). With i = 2 that
  // is -3, and 2 + 1 - 3 = 0. An i that is not the branch's real index makes it land off the
  // start, which the "branch elsewhere" case uses.
  return (0x05u << 26) | (rs << 21) | (rt << 16) | uint16_t(-int32_t(i + 1));
}
uint32_t beq_back(uint32_t rs, uint32_t rt, uint32_t i) {
  return (0x04u << 26) | (rs << 21) | (rt << 16) | uint16_t(-int32_t(i + 1));
}

// Hands over the whole body including the branch's delay slot; that slot may hold the store or a
// pointer step, so leaving it out would change the loop.
PsxLoopShape read(const std::vector<uint32_t>& w) {
  PsxLoopShape s;
  psx_loop_shape_read(kPc, w.data(), uint32_t(w.size()), &s);
  return s;
}

// The three loops of the memory benchmark and their kin.
const std::vector<uint32_t> kFill = {sw(3, 0, 2), addiu(2, 2, 4), bne_back(12, 2, 2), 0};
// r7 is destination minus source. r10 is formed before r2 steps, so the store in the delay slot
// uses offset 0 although r2 has already moved on.
const std::vector<uint32_t> kCopyDerived = {lw(11, 0, 2), addu(10, 2, 7), addiu(2, 2, 4), bne_back(6, 2, 3),
                                            sw(11, 0, 10)};
// Here r2 is the destination and r7 is source minus destination. r10 serves first as the source
// address, then as the loaded word. The store runs after r2 has stepped by 4, so offset -4 brings
// it back to this round's word.
const std::vector<uint32_t> kCopyBehind = {addu(10, 2, 7), lw(10, 0, 10), addiu(2, 2, 4), bne_back(6, 2, 3),
                                           sw(10, -4, 2)};

TEST(LoopShape, TakesWordFillsAndCopiesAndNothingElse) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    PsxLoopKind kind;
  };
  // Many of the rejected bodies are a small change away from an accepted one. The two load cases
  // turn on the load delay: an instruction right after lw still sees the old register, so a store
  // there writes the word of the round before, not this round's.
  const Case cases[] = {
      {"fill, store first", kFill, PSX_LOOP_FILL},
      {"copy to a derived pointer", kCopyDerived, PSX_LOOP_COPY},
      {"copy stored behind the stepped pointer", kCopyBehind, PSX_LOOP_COPY},
      {"fill counted down", {sw(3, 0, 2), addiu(5, 5, -1), bne_back(5, 0, 2), addiu(2, 2, 4)}, PSX_LOOP_FILL},
      {"fill downwards, store in the slot", {addiu(2, 2, -4), bne_back(2, 4, 1), sw(3, 0, 2)}, PSX_LOOP_FILL},
      {"fill while a register stays zero", {sw(3, 0, 2), addiu(2, 2, 4), beq_back(5, 0, 2), 0}, PSX_LOOP_FILL},
      {"half-word fill", {sh(3, 0, 2), addiu(2, 2, 2), bne_back(12, 2, 2), 0}, PSX_LOOP_NONE},
      {"byte fill", {sb(3, 0, 2), addiu(2, 2, 1), bne_back(12, 2, 2), 0}, PSX_LOOP_NONE},
      {"fill value stepped", {sw(3, 0, 2), addiu(3, 3, 1), addiu(2, 2, 4), bne_back(12, 2, 3), 0}, PSX_LOOP_NONE},
      {"fill of a stepped pointer", {sw(2, 0, 2), addiu(2, 2, 4), bne_back(12, 2, 2), 0}, PSX_LOOP_NONE},
      {"two words a round", {sw(3, 0, 2), sw(3, 4, 2), addiu(2, 2, 8), bne_back(12, 2, 3), 0}, PSX_LOOP_NONE},
      {"stride of two words", {sw(3, 0, 2), addiu(2, 2, 8), bne_back(12, 2, 2), 0}, PSX_LOOP_NONE},
      {"loaded word read by the next instruction",
       {lw(11, 0, 2), sw(11, 0, 10), addiu(2, 2, 4), addiu(10, 10, 4), bne_back(6, 2, 4), 0}, PSX_LOOP_NONE},
      {"store of the last round's load",
       {sw(11, 0, 10), lw(11, 0, 2), addiu(2, 2, 4), addiu(10, 10, 4), bne_back(6, 2, 4), 0}, PSX_LOOP_NONE},
      {"copy whose pointers step apart",
       {lw(11, 0, 2), addiu(2, 2, 4), addiu(10, 10, -4), bne_back(6, 2, 3), sw(11, 0, 10)}, PSX_LOOP_NONE},
      {"pointer from a register changed each round",
       {sw(3, 0, 10), addu(10, 10, 2), addiu(2, 2, 4), bne_back(12, 2, 3), 0}, PSX_LOOP_NONE},
      {"branch elsewhere", {sw(3, 0, 2), addiu(2, 2, 4), bne_back(12, 2, 5), 0}, PSX_LOOP_NONE},
      {"compare on the loaded word",
       {lw(11, 0, 2), addiu(2, 2, 4), 0, bne_back(11, 0, 3), sw(11, 0, 2)}, PSX_LOOP_NONE},
  };
  for (const Case& c : cases) {
    const PsxLoopShape s = read(c.words);
    EXPECT_EQ(s.kind, c.kind) << c.what;
  }
  // stepped, temps and loaded are masks with one bit per register number. In kCopyDerived r10 and
  // r11 are made anew each round, so both are temps, but only r11 comes from memory.
  const PsxLoopShape f = read(kFill);
  EXPECT_EQ(f.stepped, 1u << 2);
  EXPECT_EQ(f.step[2], 4);
  EXPECT_EQ(f.store_pc, kPc);
  const PsxLoopShape c = read(kCopyDerived);
  EXPECT_EQ(c.temps, (1u << 10) | (1u << 11));
  EXPECT_EQ(c.loaded, 1u << 11);
  EXPECT_EQ(c.store_pc, kPc + 16);
}

// Each test starts from cleared registers, cycle 1000 and a service too far off to matter, so that
// only the limit under test stops a run. Tests with a table of cases call SetUp again for each
// one.
class LoopBulk : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PSX_LOOP_BULK");
    psx_env_reset_for_tests();
    memory_init("/dev/zero");
    dirty_ram_reset_for_boot();
    std::memset(&ctx_, 0, sizeof ctx_);
    psx_cycle_count = 1000;
    psx_next_service_cycle = 1000000000ull;
    g_psx_check_fast_count = 0;
  }
  // A test may leave the switch at 0. The variable is removed first and the settings reset after
  // it, so that the next test does not inherit it.
  void TearDown() override {
    unsetenv("PSX_LOOP_BULK");
    psx_env_reset_for_tests();
  }
  // Takes an offset into RAM, not a guest address, and copies directly, so looking at memory does
  // not move the guest store count.
  uint32_t word(uint32_t off) const {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + off, 4);
    return v;
  }
  void set_word(uint32_t off, uint32_t v) { std::memcpy(memory_get_ram_ptr() + off, &v, 4); }
  // cycles is the cost of one round. The result is the number of rounds done in bulk; 0 means that
  // the state allowed none.
  uint32_t run(const std::vector<uint32_t>& w, uint32_t cycles) {
    const PsxLoopShape s = read(w);
    EXPECT_NE(s.kind, PSX_LOOP_NONE);
    return psx_loop_bulk_shape_rounds(&ctx_, &s, cycles);
  }
  CPUState ctx_;
};

TEST_F(LoopBulk, AFillStopsBeforeItsExitTheServiceThePollAndAPageNotWhole) {
  struct Case {
    const char* what;
    uint32_t start, end;   // r2 and r12 (the fill's pointer and its end)
    uint64_t service;      // psx_next_service_cycle
    uint64_t fast_count;   // g_psx_check_fast_count
    uint32_t want;         // rounds done
  };
  const uint32_t a = 0x80100000u;
  // The limits are strict. From cycle 1000 with service at 1041, ten rounds end at 1040 and an
  // eleventh would reach 1044. A poll count starting 4 short of the period allows 3 rounds, as the
  // fourth would reach it. From 0x80078000 the fill covers 0x1000 bytes, 1024 words, and stops
  // where the hooked word's page begins. A service cycle of 0 does not mean unlimited: no round is
  // done.
  const Case cases[] = {
      {"to the exit, the last round left to the loop", a, a + 4 * 5000, 1000000000ull, 0, 4999},
      {"none when the next round is the last", a, a + 4, 1000000000ull, 0, 0},
      {"below the service: 10 rounds of 4 reach 1040", a, a + 4 * 5000, 1041, 0, 10},
      {"a round that reaches the service is left out", a, a + 4 * 5000, 1040, 0, 9},
      {"no service scheduled", a, a + 4 * 5000, 0, 0, 0},
      {"before the polling check", a, a + 4 * 5000, 1000000000ull, PSX_CHECK_POLL_PERIOD - 4, 3},
      {"on to the always-hooked word's page", 0x80078000u, 0x8007A000u, 1000000000ull, 0, 1024},
      {"below the floor", 0x8000F000u, 0x80010400u, 1000000000ull, 0, 0},
      {"misaligned pointer", a + 2, a + 4 * 5000 + 2, 1000000000ull, 0, 0},
  };
  for (const Case& c : cases) {
    // Must come before the case's own service cycle and poll count are set, since it overwrites
    // both. It also clears the words written by the case before.
    SetUp();
    psx_next_service_cycle = c.service;
    g_psx_check_fast_count = c.fast_count;
    ctx_.gpr[2] = c.start;
    ctx_.gpr[3] = 0xCAFEF00Du;
    ctx_.gpr[12] = c.end;
    // SetUp does not reset this counter, so the check below compares the difference.
    const uint64_t stores = g_guest_store_count;
    EXPECT_EQ(run(kFill, 4), c.want) << c.what;
    EXPECT_EQ(ctx_.gpr[2], c.start + 4 * c.want) << c.what;
    EXPECT_EQ(psx_cycle_count, 1000 + 4ull * c.want) << c.what;
    EXPECT_EQ(g_psx_check_fast_count, c.fast_count + c.want) << c.what;
    EXPECT_EQ(g_guest_store_count, stores + c.want) << c.what;
    const uint32_t off = c.start & 0x1FFFFFu;
    if (c.want != 0) {
      EXPECT_EQ(word(off), 0xCAFEF00Du) << c.what;
      EXPECT_EQ(word(off + 4 * (c.want - 1)), 0xCAFEF00Du) << c.what;
    }
    // The first word past the bulk rounds must be untouched. With no rounds done this is the start
    // word itself.
    EXPECT_EQ(word(off + 4 * c.want), 0u) << c.what;
  }
}

TEST_F(LoopBulk, AFillStopsAtAPageWithCodeAndTheSwitchTurnsItOff) {
  ctx_.gpr[2] = 0x80100000u;
  ctx_.gpr[3] = 7;
  ctx_.gpr[12] = 0x80100000u + 4 * 3000;
  // The second page has executed code.
  g_dirty_ram_exec_page_bitmap[0x101 >> 5] |= 1u << (0x101 & 31);
  // The fill asks for 3000 words but ends at 0x80101000, after one page of 1024, and leaves r2
  // there for the second run.
  EXPECT_EQ(run(kFill, 4), 1024u);
  EXPECT_EQ(word(0x100FFC), 7u);
  EXPECT_EQ(word(0x101000), 0u);
  setenv("PSX_LOOP_BULK", "0", 1);
  psx_env_reset_for_tests();
  // Clearing the page's mark removes the reason for the first stop, so the 0 rounds expected next
  // can only come from the switch.
  g_dirty_ram_exec_page_bitmap[0x101 >> 5] = 0;
  EXPECT_EQ(run(kFill, 4), 0u);
  EXPECT_EQ(word(0x101000), 0u);
}

TEST_F(LoopBulk, ACopyLeavesItsRegistersAsTheLastRoundAndOverlapsOnlyWhenOneMoveIsTheSame) {
  // kCopyDerived: r11 = [r2]; r10 = r2 + r7; r2 += 4; [r10] = r11 until r2 == r6.
  struct Case {
    const char* what;
    int32_t dst_minus_src;  // r7
    uint32_t want;
  };
  // With the destination one word ahead, each round would read what the last one wrote and spread
  // the first word; a single move would not, so no round is taken. At 0x8000 bytes apart the 4000
  // bytes copied never meet.
  const Case cases[] = {
      {"apart", 0x8000, 999},
      {"destination one word behind", -4, 999},
      {"destination one word ahead", 4, 0},
      {"in place", 0, 999},
  };
  for (const Case& c : cases) {
    SetUp();
    const uint32_t src = 0x80120000u;
    for (uint32_t i = 0; i < 1100; ++i) set_word(0x120000 + 4 * i, 0x1000 + i);
    ctx_.gpr[2] = src;
    ctx_.gpr[7] = uint32_t(c.dst_minus_src);
    ctx_.gpr[6] = src + 4 * 1000;
    EXPECT_EQ(run(kCopyDerived, 9), c.want) << c.what;
    // Nothing ran, so there is no last round to compare, and c.want - 1 below would wrap.
    if (c.want == 0) continue;
    // Word by word: word i of the source lands at its destination.
    for (uint32_t i = 0; i < c.want; ++i) {
      ASSERT_EQ(word(0x120000 + uint32_t(c.dst_minus_src) + 4 * i), 0x1000 + i) << c.what << " word " << i;
    }
    EXPECT_EQ(ctx_.gpr[2], src + 4 * c.want) << c.what;
    // r10 holds the last round's destination, one word short of r2 + r7, because it was formed
    // before the final step. After 999 rounds r11 is likewise word 998 of the source.
    EXPECT_EQ(ctx_.gpr[10], src + 4 * (c.want - 1) + uint32_t(c.dst_minus_src)) << c.what;
    EXPECT_EQ(ctx_.gpr[11], 0x1000 + c.want - 1) << c.what;
    EXPECT_EQ(psx_cycle_count, 1000 + 9ull * c.want) << c.what;
  }
}

}  // namespace
