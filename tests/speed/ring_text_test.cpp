// Loops of a few blocks as the recompiler writes them: each block's fast
// body gets a warm copy, entered only at the loop's closing edge after a
// whole cold round from the loop's first block (every fetch found cached,
// every store plain, nothing serviced); the warm copies go from one to the
// next with no fetch test, the loads' address test alone and the flush that
// knows the batch empty, and count their quiet checks in locals, which every
// way out adds to the counters first. They also hold the registers the loop
// changes in locals for the whole stay: every way out, and a device service
// in a flush, writes them back first. That the code runs as the interpreter
// does is the ring_loops equivalence test's part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/speed/recomp_text.h"

namespace {

using recomp_text::contains;
using recomp_text::game_code;
using recomp_text::part;

// 80010000: lui a0,0x8002 / addiu a1,zero,100 / b 8001001C / move v0,zero
// 80010010: sw v0,0(a0) / beqz a1,80010030 / addiu a0,a0,4
// 8001001C: lw t0,0(a0) / <second> / sltu t1,t0,a2 / bnez t1,80010010 / addu v0,v0,t0
// 80010030: jr ra / nop
std::vector<uint32_t> two_blocks(uint32_t second) {
  return {0x3C048002u, 0x24050064u, 0x10000004u, 0x00001021u, 0xAC820000u, 0x10A00006u, 0x24840004u,
          0x8C880000u, second,      0x0106482Bu, 0x1520FFF9u, 0x00481021u, 0x03E00008u, 0};
}

TEST(RingLoops, ATwoBlockLoopGetsWarmCopiesEnteredAfterAWholeColdRound) {
  const std::string code = game_code(two_blocks(0x24A5FFFFu));  // addiu a1,a1,-1
  const std::string head = part(code, "F_80010010");
  const std::string tail = part(code, "F_8001001C");
  const std::string warm_head = part(code, "W_80010010");
  const std::string warm_tail = part(code, "W_8001001C");
  ASSERT_FALSE(head.empty()) << code;
  ASSERT_FALSE(tail.empty()) << code;
  ASSERT_FALSE(warm_head.empty()) << code;
  ASSERT_FALSE(warm_tail.empty()) << code;
  // A cold round starts at the head; a way into the second block from
  // anywhere but the head's body is not a whole round.
  EXPECT_TRUE(contains(head, "  F_80010010:\n    st_ = false;\n")) << head;
  EXPECT_TRUE(contains(head, "st_ |= RC_STORE_CHAIN(ad_, r2_, 4u, 0x80010010u);")) << head;
  const size_t l = code.find("  L_8001001C:\n");
  ASSERT_NE(l, std::string::npos);
  EXPECT_TRUE(contains(code.substr(l, 300), "rc_qk_ = false; rc_sm_ = false; st_ = true;")) << code.substr(l, 300);
  // The cold round's end enters the warm copies, when the countdown the
  // round holds in a local (the absorbing slot 0) has run out; nothing else
  // enters them.
  EXPECT_TRUE(contains(tail, "if (!srv_ && !st_ && lc0_ == 0 && !g_psx_precise_slice) { wk_ = ~0u; RC_RING_ENTER(); goto W_80010010; }"))
      << tail;
  EXPECT_TRUE(contains(tail, "if (lc0_ == 0 && !st_) { wk_ = ~0u; RC_RING_ENTER(); goto W_80010010; }")) << tail;
  const std::string cold_head = head.substr(0, head.find("  W_80010010:"));
  EXPECT_FALSE(contains(cold_head, "goto W_")) << cold_head;
  // The warm copies go on round the loop with neither fetch nor mode test,
  // their quiet checks counted in locals; a full check counts them first.
  // The registers the loop writes (v0, a0, a1, t0, t1), written back on
  // the ways out of the stay only: the quiet way round neither writes nor
  // reads them.
  const std::string wb = "ctx->gpr[2] = r2_; ctx->gpr[4] = r4_; ctx->gpr[5] = r5_; ctx->gpr[8] = r8_; ctx->gpr[9] = r9_; ";
  EXPECT_TRUE(contains(warm_head, "if (!srv_ && RC_RING_AGAIN_QUIET()) { goto W_8001001C; } " + wb +
                                      "RC_RING_COUNT(); if (RC_CHECK_QUIET_AT(0x8001001Cu))"))
      << warm_head;
  // (The way round to the first block goes through B_, which works out
  // the whole rounds the unchecked copy may run.)
  EXPECT_TRUE(contains(warm_tail, "if (!srv_ && RC_RING_AGAIN_QUIET()) { goto B_; } " + wb +
                                      "RC_RING_COUNT(); if (RC_CHECK_QUIET_AT(0x80010010u))"))
      << warm_tail;
  EXPECT_TRUE(contains(warm_tail, "RC_RAM_ADDR_OK(ad_)")) << warm_tail;
  for (const std::string* w : {&warm_head, &warm_tail}) {
    // That countdown is 0 through the stay: each instruction's cycle is
    // charged with the edge's, with no test of it.
    const std::string warm_part = w->substr(w->find("  W_"), w->find("  G_") - w->find("  W_"));
    EXPECT_FALSE(contains(warm_part, "lc0_")) << warm_part;
    // The edge is written twice: past a quiet flush with srv_ false, and
    // past a device service (the registers written back first) with srv_
    // true; both copies are the same ways.
    const std::string quiet_at = "    if (!RC_RING_DUE()) { const bool srv_ = false;\n";
    const std::string served_at = "    } else { " + wb + "RC_RING_SERVICE(); const bool srv_ = true;\n";
    const size_t q = w->find(quiet_at), s = w->find(served_at);
    ASSERT_NE(q, std::string::npos) << *w;
    ASSERT_NE(s, std::string::npos) << *w;
    ASSERT_LT(q, s) << *w;
    const std::string quiet_edge = w->substr(q + quiet_at.size(), s - q - quiet_at.size());
    EXPECT_TRUE(contains(quiet_edge, "goto W_")) << quiet_edge;
    EXPECT_EQ(w->substr(s + served_at.size(), quiet_edge.size()), quiet_edge) << *w;
    // Every way out of the stay writes the registers back before it leaves;
    // nothing in the stay reads them, and no line but a way out writes them.
    const std::string stay_text = w->substr(w->find("  W_"));
    size_t ways = 0;
    for (size_t at = 0, end; at < stay_text.size(); at = end + 1) {
      end = stay_text.find('\n', at);
      if (end == std::string::npos) end = stay_text.size();
      const std::string l = stay_text.substr(at, end - at);
      if (l.rfind("    { k_ = ", 0) == 0) continue;  // an unchecked block's way out should it run off its end
      size_t first_out = std::string::npos;
      // (goto O_: a way out of the unchecked copy, below.)
      for (const char* out : {"goto G_", "goto O_", "RC_CHECK_AT(", "RC_CHECK_QUIET_AT(", "RC_CHECK_AGAIN_QUIET()",
                              "RC_RING_SERVICE()"}) {
        first_out = std::min(first_out, l.find(out));
      }
      if (first_out == std::string::npos) {
        EXPECT_FALSE(contains(l, "ctx->gpr[")) << l;
        continue;
      }
      ++ways;
      EXPECT_TRUE(contains(l.substr(0, first_out), wb)) << l;
      EXPECT_FALSE(contains(l.substr(0, first_out), "= ctx->gpr[")) << l;
    }
    EXPECT_GE(ways, 4u) << *w;
    for (const char* not_warm : {"RC_FETCH_FREE(", "RC_RAM_OK(", "RC_STORE_CHAIN(", "RC_FLUSH_CHAIN(", "RC_FLUSH_AGAIN("}) {
      EXPECT_FALSE(contains(*w, not_warm)) << not_warm << "\n" << *w;
    }
    // Every way out (a hand-over to the straightforward body, a check
    // that is not a quiet one of the stay) counts the stay's checks first:
    // no quiet check of the stay and no way in lies between its count and it
    // (in the unchecked copy the count is rc_ring_count's, below).
    const std::string stay = w->substr(w->find("  W_"));
    for (const char* out : {"goto G_", "RC_CHECK_AT(", "RC_CHECK_QUIET_AT(", "RC_CHECK_AGAIN_QUIET()"}) {
      for (size_t at = stay.find(out); at != std::string::npos; at = stay.find(out, at + 1)) {
        const size_t checked = stay.rfind("RC_RING_COUNT(); ", at), unchecked = stay.rfind("rc_ring_count(", at);
        const size_t count = checked == std::string::npos   ? unchecked
                             : unchecked == std::string::npos ? checked
                                                              : std::max(checked, unchecked);
        ASSERT_NE(count, std::string::npos) << out << " at " << at << "\n" << stay;
        const std::string between = stay.substr(count, at - count);
        for (const char* moves : {"RC_RING_AGAIN_QUIET()", "RC_RING_ENTER()", "  W_", "  X_", "  B_"}) {
          EXPECT_FALSE(contains(between, moves)) << out << " at " << at << "\n" << stay;
        }
      }
    }
  }
  // Left warm at a way that is not quiet, the second block's cold body
  // runs, and that round is not whole.
  EXPECT_TRUE(contains(warm_head, "st_ = true; ")) << warm_head;
}

// A warm copy starts with the context holding its start board (the way in
// wrote the board back), so a load's countdown that its round runs back
// down to the value it started from needs no write at the round's end: the
// cold round, which did not know what the context held, writes it, the
// warm copies do not, on their way round nor on their ways out. Their
// loads and stores test the address aligned before they reach RAM (the
// access then clears no low bits of it).
TEST(RingLoops, AWarmRoundWritesNoCountdownItBringsBackAndTestsEveryAccessAligned) {
  // ring3 of the ring_loops guest (see below) as well: loads in delay
  // slots, whose countdowns cross the edges (and are written there).
  const std::vector<std::vector<uint32_t>> loops = {
      two_blocks(0x24A5FFFFu),
      {0x00001025u, 0x00001825u, 0x8C880000u, 0, 0x00481021u, 0xAC820000u, 0x24A5FFFFu, 0x10A00009u, 0x8C8A0004u,
       0x24840004u, 0x0146482Bu, 0x11200005u, 0x8C880000u, 0x006A1826u, 0x000358C2u, 0x1000FFF4u, 0x006B1821u,
       0x00431021u, 0x03E00008u, 0}};
  for (size_t n = 0; n < loops.size(); ++n) {
    const std::string code = game_code(loops[n]);
    const size_t stay = code.find("RC_STAY_FN int ");
    ASSERT_NE(stay, std::string::npos) << code;
    const std::string stay_text = code.substr(stay, code.find("\n}\n", stay) - stay);
    if (n == 0) {
      // The second block's lw t0 leaves slot 8 at 0 again by the edge.
      const std::string cold = part(code, "F_8001001C");
      EXPECT_TRUE(contains(cold.substr(0, cold.find("  W_")), "ctx->load_countdown[8] = 0;")) << cold;
      EXPECT_FALSE(contains(stay_text, "ctx->load_countdown[")) << stay_text;
    }
    size_t accesses = 0;
    for (const char* access : {"RC_RING_RAM_W(", "RC_STORE_RING_ONE(ad_", "RC_STORE_RING(ad_"}) {
      for (size_t at = stay_text.find(access); at != std::string::npos; at = stay_text.find(access, at + 1)) {
        ++accesses;
        // The instruction's text, from its comment on.
        const size_t from = stay_text.rfind("    // 8", at);
        ASSERT_NE(from, std::string::npos) << stay_text;
        const std::string insn = stay_text.substr(from, at - from);
        // In a delay slot the test is made before the branch, on the
        // address's expression.
        const bool tested = contains(insn, "(ad_) & 3u) == 0 && ") ||
                            contains(stay_text.substr(0, from).substr(from > 1200 ? from - 1200 : 0), "u) & 3u) == 0 && ");
        EXPECT_TRUE(tested) << access << " at " << at << "\n" << stay_text;
      }
    }
    EXPECT_GE(accesses, 2u) << stay_text;
  }
}

// ring3 of the ring_loops guest at 80010000: three blocks, the last of
// which (xor, srl, b, addu) touches only v1, t2 and t3.
// 80010000: move v0,zero / move v1,zero / lw t0,0(a0) / nop
// 80010010: addu v0,v0,t0 / sw v0,0(a0) / addiu a1,a1,-1 / beqz a1,80010044 / lw t2,4(a0)
// 80010024: addiu a0,a0,4 / sltu t1,t2,a2 / beqz t1,80010044 / lw t0,0(a0)
// 80010034: xor v1,v1,t2 / srl t3,v1,3 / b 80010010 / addu v1,v1,t3
// 80010044: addu v0,v0,v1 / jr ra / nop
TEST(RingLoops, TheWayIntoTheWarmStayLoadsEveryRegisterTheStayHolds) {
  const std::string code =
      game_code({0x00001025u, 0x00001825u, 0x8C880000u, 0, 0x00481021u, 0xAC820000u, 0x24A5FFFFu, 0x10A00009u,
                 0x8C8A0004u, 0x24840004u, 0x0146482Bu, 0x11200005u, 0x8C880000u, 0x006A1826u, 0x000358C2u,
                 0x1000FFF4u, 0x006B1821u, 0x00431021u, 0x03E00008u, 0});
  const std::string last = part(code, "F_80010034");
  ASSERT_FALSE(last.empty()) << code;
  ASSERT_FALSE(part(code, "W_80010010").empty()) << code;
  // The cold round's end holds only what its last block read and wrote:
  // into the warm copies it loads the rest of what the stay holds (v0, a0,
  // a1, a2, t0, t1), into the head's cold body only what that body reads.
  const std::string cold = last.substr(0, last.find("  W_80010034:"));
  EXPECT_TRUE(contains(cold, "RC_RING_ENTER(); r2_ = ctx->gpr[2]; r4_ = ctx->gpr[4]; r5_ = ctx->gpr[5]; "
                             "r6_ = ctx->gpr[6]; r8_ = ctx->gpr[8]; r9_ = ctx->gpr[9]; goto W_80010010; }"))
      << cold;
  EXPECT_TRUE(contains(cold, "} r2_ = ctx->gpr[2]; r4_ = ctx->gpr[4]; r5_ = ctx->gpr[5]; r8_ = ctx->gpr[8]; goto F_80010010; }"))
      << cold;
  // The warm copies themselves load nothing on their way round.
  for (const char* w : {"W_80010010", "W_80010024", "W_80010034"}) {
    const std::string warm = part(code, w);
    ASSERT_FALSE(warm.empty()) << w;
    EXPECT_TRUE(contains(warm, "RC_RING_AGAIN_QUIET()) { goto W_")) << warm;
  }
}

// The warm stay of a ring, and of a self loop, runs as a static function of
// its own, so that the large guest function's other values no longer take
// the host registers its rounds need. What it must keep: every local the
// stay's code uses goes in at the call and comes back out on every way out
// (a local left behind is a stale register, cycle count or check count in
// the guest function); every way out it returns by is one the call's
// switch takes (else the guest function would run on from the call); and
// the only way back into its rounds from within is the quiet one, with no
// call on it (a way back in after a full check or a device service leaves
// and is called again).
TEST(RingLoops, AWarmStayRunsAsItsOwnFunctionAndHandsEveryLocalBack) {
  const std::vector<std::pair<std::string, std::vector<uint32_t>>> loops = {
      {"ring", two_blocks(0x24A5FFFFu)},
      // 80010000: lbu v0,0(a0) / addiu a1,a1,-1 / addu v1,v1,v0 / bne a1,zero,80010000 /
      //           addiu a0,a0,1 / jr ra / nop
      {"self loop", {0x90820000u, 0x24A5FFFFu, 0x00621821u, 0x14A0FFFCu, 0x24840001u, 0x03E00008u, 0}},
  };
  for (const auto& [what, words] : loops) {
    SCOPED_TRACE(what);
    const std::string code = game_code(words);
    const size_t fn = code.find("static RC_STAY_FN int func_");
    ASSERT_NE(fn, std::string::npos) << code;
    const size_t fn_end = code.find("\n}\n", fn);
    const std::string stay = code.substr(fn, fn_end - fn);
    const std::string name = stay.substr(stay.find("func_"), stay.find('(') - stay.find("func_"));
    // Written before the guest function that calls it, which holds no warm
    // copy of its own any more.
    const std::string guest = code.substr(fn_end);
    EXPECT_TRUE(contains(guest, "extern \"C\" RC_EXPORT void func_")) << guest;
    EXPECT_FALSE(contains(guest, "RC_RING_AGAIN_QUIET()")) << guest;
    // The context and the record, used only on the ways out and at a
    // device service, are kept out of the rounds' host registers.
    EXPECT_TRUE(contains(stay, "(CPUState* ctx_in_, RcStay* s_in_, int e_) {\n  CPUState* volatile ctx = ctx_in_;\n"
                               "  RcStay* volatile s_ = s_in_;\n"))
        << stay;
    // Its locals: each comes in from the record and goes back out. The
    // check count q0_ and the next service cycle ns_ are no locals: the
    // stay names them in the record itself, through the record's pointer,
    // and writes them back nowhere.
    std::vector<std::pair<std::string, std::string>> locals;  // name, record field
    for (size_t at = stay.find(" = s_->"); at != std::string::npos; at = stay.find(" = s_->", at + 1)) {
      const size_t name_at = stay.rfind(' ', at - 1) + 1;
      const size_t semi = stay.find(';', at);
      locals.emplace_back(stay.substr(name_at, at - name_at), stay.substr(at + 7, semi - at - 7));
    }
    ASSERT_GE(locals.size(), 10u) << stay;
    const size_t out_at = stay.find("  O_: {\n    RcStay* const o_ = s_;\n");
    ASSERT_NE(out_at, std::string::npos) << stay;
    const std::string way_out = stay.substr(out_at);
    // The stores the rounds counted in sc_ are counted on the way out (every
    // way out counts them before it goes on, so this adds 0 but where one
    // did not).
    EXPECT_TRUE(contains(stay, "  int k_ = 0;\n  uint32_t sc_ = 0;\n")) << stay;
    EXPECT_TRUE(contains(way_out, "    g_guest_store_count += sc_;\n")) << way_out;
    for (const auto& [n, field] : locals) {
      EXPECT_NE(n, "q0_");
      EXPECT_NE(n, "ns_");
      EXPECT_TRUE(contains(way_out, "    o_->" + field + " = " + n + ";\n")) << field << way_out;
    }
    for (const char* f : {"q0", "ns"}) {
      EXPECT_TRUE(contains(stay, std::string("#define ") + f + "_ (s_->" + f + ")\n")) << stay;
      EXPECT_TRUE(contains(way_out, std::string("\n#undef ") + f + "_")) << way_out;
      EXPECT_FALSE(contains(way_out, std::string("o_->") + f + " = ")) << way_out;
    }
    // Every call: the same locals in and out, and a case for every way out.
    std::set<std::string> ways;
    for (size_t at = stay.find("{ k_ = "); at != std::string::npos; at = stay.find("{ k_ = ", at + 1)) {
      ways.insert(stay.substr(at + 7, stay.find(';', at) - at - 7));
    }
    EXPECT_TRUE(ways.count("0")) << stay;
    size_t calls = 0;
    for (size_t at = guest.find(name + "(ctx, &s_, "); at != std::string::npos; at = guest.find(name + "(ctx, &s_, ", at + 1)) {
      ++calls;
      const size_t open = guest.rfind("RcStay s_;", at);
      const size_t close = guest.find("\n  }\n", at);
      ASSERT_NE(open, std::string::npos);
      const std::string call = guest.substr(open, close - open);
      std::vector<std::pair<std::string, std::string>> record = locals;
      record.emplace_back("q0_", "q0");
      record.emplace_back("ns_", "ns");
      for (const auto& [n, field] : record) {
        EXPECT_TRUE(contains(call, " s_." + field + " = " + n + ";")) << n << "\n" << call;
        EXPECT_TRUE(contains(call, " " + n + " = s_." + field + ";")) << n << "\n" << call;
      }
      EXPECT_TRUE(contains(call, "      case 0: RC_EXIT();\n")) << call;
      for (const std::string& k : ways) EXPECT_TRUE(contains(call, "      case " + k + ": ")) << k << "\n" << call;
    }
    EXPECT_GE(calls, 1u) << guest;
    // Within the function the rounds go on only the quiet way round: on
    // round the checked copies, into B_ (which works out the whole rounds
    // the unchecked copy may run, and calls nothing), or on round the
    // unchecked copy and from its last round back into the checked copies,
    // with no call between the way and the jump.
    const size_t b_at = stay.find("  B_:\n");
    ASSERT_NE(b_at, std::string::npos) << stay;
    const size_t b_end = stay.find("  X_", b_at);
    for (const char* into : {"goto W_", "goto X_", "goto B_"}) {
      for (size_t at = stay.find(into); at != std::string::npos; at = stay.find(into, at + 1)) {
        if (at > b_at && at < b_end) continue;  // B_ itself
        size_t open = stay.rfind('{', at);
        const std::string jump = stay.substr(stay.rfind('\n', open), at - stay.rfind('\n', open));
        if (contains(jump, "case ")) continue;  // the way in
        // The unchecked copy's next round: its stream pointers' steps, on
        // the quiet way.
        const std::string next_round = "--nr_ != 0, 1)) {";
        if (open >= next_round.size() - 1 && stay.compare(open + 1 - next_round.size(), next_round.size(), next_round) == 0) {
          open = stay.rfind('{', open - 1);
        }
        const size_t from = open - std::min<size_t>(open, 23);
        const std::string way = stay.substr(from, open + 1 - from);
        const std::string between = stay.substr(open, at - open);
        EXPECT_TRUE(contains(way, "RC_RING_AGAIN_QUIET()) {") || contains(way, "(!srv_ && true) {"))
            << stay.substr(open - 200, 300);
        for (const char* call : {"RC_", "rc_", "psx_"}) EXPECT_FALSE(contains(between, call)) << between;
      }
    }
  }
}

// The unchecked rounds of a warm stay: when the cycles left before the
// next device service and the quiet checks left before the polling one
// cover whole rounds, that many run in a copy of the blocks whose edges
// charge, count and test nothing but the rounds left; every way out of the
// copy first brings the cycles and the checks left to where the checked
// copies would have them at that point (the rounds run since, times a
// round's cycles and checks, and what the round ran before the way out).
// That the runs come out the same is the ring_loops equivalence test's
// part (a device read and a store into the loop's own code page leave the
// copy in the middle of its rounds); here, that each way out of it makes
// up for what it passed.
TEST(RingLoops, TheUncheckedRoundsMakeUpOnEveryWayOutForTheCyclesAndChecksTheyPassed) {
  const std::string code = game_code(two_blocks(0x24A5FFFFu));
  const size_t fn = code.find("static RC_STAY_FN int func_");
  ASSERT_NE(fn, std::string::npos) << code;
  const std::string stay = code.substr(fn, code.find("\n}\n", fn) - fn);
  // Each block's cycles, from its checked copy's edge.
  auto edge_cycles = [&](const std::string& label) -> unsigned {
    const std::string block = part(stay, label);
    const size_t due = block.find("    if (!RC_RING_DUE())");
    const size_t add = block.rfind("bat_ += ", due);
    if (due == std::string::npos || add == std::string::npos) return 0;
    return unsigned(std::strtoul(block.c_str() + add + 8, nullptr, 10));
  };
  const unsigned first = edge_cycles("W_80010010"), second = edge_cycles("W_8001001C");
  ASSERT_GT(first, 0u) << stay;
  ASSERT_GT(second, 0u) << stay;
  const unsigned round = first + second;
  // B_: as many pairs of rounds as both the cycles and the checks left
  // cover whole, at least one; else the checked copies go on.
  const std::string b = part(stay, "B_");
  EXPECT_TRUE(contains(b, "if (int64_t(cc_) >= " + std::to_string(2 * round) + " && ql_ > 4u) {")) << b;
  EXPECT_TRUE(contains(b, "a_ = cc_ / " + std::to_string(round) + "u, b_ = (ql_ - 1u) / 2u;")) << b;
  EXPECT_TRUE(contains(b, "nr0_ = nr_ = uint32_t(n_ / 2u);\n      if (nr_ != 0) goto X_80010010;\n    }\n    goto W_80010010;\n"))
      << b;
  // Each way out of the copies, before and past each block's edge: the
  // cycles and checks of this pair it passed (table), on top of the pairs
  // run since the copies' way in.
  struct Case {
    const char* block;
    bool past_edge;
    unsigned cycles, checks;
  };
  const Case cases[] = {
      {"X_80010010", false, 0, 0},
      {"X_80010010", true, first, 0},
      {"X_8001001C", false, first, 1},
      {"X_8001001C", true, round, 1},
      {"Y_80010010", false, round, 2},
      {"Y_80010010", true, round + first, 2},
      {"Y_8001001C", false, round + first, 3},
      {"Y_8001001C", true, 2 * round, 3},
  };
  // A block of the copy: from its label to the next label.
  auto copy_block = [&](const std::string& label) -> std::string {
    const size_t at = stay.find("  " + label + ":\n");
    if (at == std::string::npos) return "";
    size_t end = at + 1;
    do {
      end = stay.find("\n  ", end + 1);
    } while (end != std::string::npos && !(std::isupper(uint8_t(stay[end + 3])) && stay[end + 4] == '_'));
    return stay.substr(at, end == std::string::npos ? std::string::npos : end - at);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.block) + (c.past_edge ? " past its edge" : " before its edge"));
    const std::string block = copy_block(c.block);
    ASSERT_FALSE(block.empty()) << stay;
    // The copy's edge: its cycles cleared, no test, no service.
    const size_t edge = block.find("    bat_ = 0; { const bool srv_ = false;\n");
    ASSERT_NE(edge, std::string::npos) << block;
    for (const char* checked : {"RC_RING_DUE()", "RC_RING_AGAIN_QUIET()", "RC_RING_SERVICE()", "RC_RING_COUNT()"}) {
      EXPECT_FALSE(contains(block, checked)) << checked << "\n" << block;
    }
    const std::string side = c.past_edge ? block.substr(edge) : block.substr(0, edge);
    const std::string cycles = "(" + std::to_string(2 * round) + "ull * (nr0_ - nr_) + " + std::to_string(c.cycles) + "u)";
    const std::string checks = "(4u * (nr0_ - nr_) + " + std::to_string(c.checks) + "u)";
    size_t outs = 0;
    for (size_t at = side.find("goto O_;"); at != std::string::npos; at = side.find("goto O_;", at + 1)) {
      ++outs;
      const size_t open = side.rfind('{', at);
      EXPECT_EQ(side.substr(open, at - open), "{ cc_ -= " + cycles + "; ql_ -= " + checks + "; ") << side;
    }
    EXPECT_GE(outs, 1u) << side;
    // The counts a way out makes, and the way back in after a full check
    // (which takes fresh counts: the way out's make-up must cancel).
    size_t counts = 0;
    for (size_t at = side.find("rc_ring_count("); at != std::string::npos; at = side.find("rc_ring_count(", at + 1)) {
      ++counts;
      EXPECT_EQ(side.substr(at, side.find(';', at) - at),
                "rc_ring_count(q0_, ql_ - " + checks + ", cc_ - " + cycles + ", ns_, sc_)")
          << side;
    }
    EXPECT_GE(counts, 1u) << side;
    for (size_t at = side.find("RC_RING_ENTER()"); at != std::string::npos; at = side.find("RC_RING_ENTER()", at + 1)) {
      EXPECT_EQ(side.substr(at - 1, side.find(';', at) - at + 1),
                "(RC_RING_ENTER(), cc_ += " + cycles + ", ql_ += " + checks + ")")
          << side;
    }
  }
  // The way on: the next block of the copy, from the even round's last
  // block the odd round, and from the odd round's last block the next pair
  // while one is left, else the checked copies with the rounds run taken
  // off.
  EXPECT_TRUE(contains(copy_block("X_80010010"), "{ if (!srv_ && true) { goto X_8001001C; }")) << stay;
  EXPECT_TRUE(contains(copy_block("X_8001001C"), "{ if (!srv_ && true) { goto Y_80010010; }")) << stay;
  EXPECT_TRUE(contains(copy_block("Y_80010010"), "{ if (!srv_ && true) { goto Y_8001001C; }")) << stay;
  EXPECT_TRUE(contains(copy_block("Y_8001001C"),
                       "{ if (!srv_ && true) { if (__builtin_expect(--nr_ != 0, 1)) { xp0_ += 8; xp1_ += 8; goto X_80010010; } "
                       "cc_ -= " +
                           std::to_string(2 * round) + "ull * nr0_; ql_ -= 4u * nr0_; goto W_80010010; }"))
      << stay;
  // The copies' store (sw v0,0(a0)) and load (lw t0,0(a0) after a0 moved
  // by 4) each go through a host pointer of their own, which B_ points at
  // the first round's address (the host base less the guest address, plus
  // the guest address at the round's start) and the way round to the next
  // pair moves by two rounds' steps; the odd round reaches a step past it.
  EXPECT_TRUE(contains(b, "xp0_ = reinterpret_cast<uint8_t*>(xb0_ + (r4_ + 0x00000000u));\n")) << b;
  EXPECT_TRUE(contains(b, "xp1_ = reinterpret_cast<uint8_t*>(xb1_ + (r4_ + 0x00000004u));\n")) << b;
  EXPECT_TRUE(contains(copy_block("X_80010010"), "RC_X_STORE_ONE(xp0_, ad_, r2_, 4u, 0x80010010u);")) << stay;
  EXPECT_TRUE(contains(copy_block("X_8001001C"), "r8_ = RC_X_RAM_W(xp1_, ad_);")) << stay;
  EXPECT_TRUE(contains(copy_block("Y_80010010"), "RC_X_STORE_ONE(xp0_ + (4), ad_, r2_, 4u, 0x80010010u);")) << stay;
  EXPECT_TRUE(contains(copy_block("Y_8001001C"), "r8_ = RC_X_RAM_W(xp1_ + (4), ad_);")) << stay;
}

TEST(RingLoops, ALoopWithACallGetsNoWarmCopies) {
  const std::string code = game_code(two_blocks(0x00A50018u));  // mult a1,a1
  ASSERT_FALSE(part(code, "F_80010010").empty()) << code;
  EXPECT_FALSE(contains(code, "  W_80010010:")) << code;
  EXPECT_FALSE(contains(code, "  W_8001001C:")) << code;
}

}  // namespace
